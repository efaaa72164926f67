// Stand-ins for the command families that are not built yet: each handler answers its request
// with {"id":N,"ok":false,"error":"not built yet"}. A family that is built removes its handlers
// here; the one that removes the last deletes the file.
#include "debug_internal.h"

#define NOT_BUILT(handler)                                                                                   \
    void handler(int id, const char *) { debug_server_send_error(id, "not built yet"); }

extern "C" {

// Render thread, frame generation and stereo
NOT_BUILT(handle_render_thread)
NOT_BUILT(handle_frame_gen)
NOT_BUILT(handle_gl_interp)
NOT_BUILT(handle_render_pass_stats)
NOT_BUILT(handle_openxr_stats)
NOT_BUILT(handle_openxr_views)
NOT_BUILT(handle_openxr_control)
NOT_BUILT(handle_openxr_input)
NOT_BUILT(handle_openxr_hands)
NOT_BUILT(handle_stereo_stats)
NOT_BUILT(handle_stereo_dump)
NOT_BUILT(handle_render_pass_dump)
NOT_BUILT(handle_render_pass_refuse)

} // extern "C"
