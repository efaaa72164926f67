// Stand-ins until their owners are built: frame generation (no frame is ever generated, so there is
// no cost to report and nothing to hold), the render thread (never running, so there is no context
// to take back), the precise-geometry renderer's switch, and the post-effect GL objects (none made).
#include <initializer_list>

#include "postfx.h"
#include "present.h"

extern "C" {
u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    for (u64 *p : {generated, measured, cost_ns})
        if (p) *p = 0;
    return 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_render_thread_sync(const char *) {}
void gl_renderer_note_mask_wanted(int) {}
void pfx_stage_release_gl(PfxStage *) {}
}
