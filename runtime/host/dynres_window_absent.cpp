// Stand-ins for what dynamic resolution reads of the game window and its frame until they are
// built: the resolution choices as the video settings hold them, no window (every size reads 0) and
// no frame ever fast-forwarded.
#include <initializer_list>

#include "dynres/dynres_internal.h"
#include "host.h"

extern "C" void psx_video_resolution_info(int *out_ir, int *out_ref_lines, int *out_requested_scale,
                                          int *out_hidpi, int *out_w, int *out_h, int *out_pixel_w,
                                          int *out_pixel_h) {
    const int ir = psx_video_effective_internal_res();
    if (out_ir) *out_ir = ir == -2 ? -1 : ir;
    if (out_ref_lines) *out_ref_lines = g_video_ref_lines;
    if (out_requested_scale) *out_requested_scale = g_video_requested_scale;
    if (out_hidpi) *out_hidpi = g_video_hidpi_window;
    for (int *p : {out_w, out_h, out_pixel_w, out_pixel_h})
        if (p) *p = 0;
}

int host_frame_presentation_fast_forward(void) { return 0; }
