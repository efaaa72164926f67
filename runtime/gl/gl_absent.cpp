// Stand-in for the parts of the OpenGL renderer not built yet (the render and present threads,
// temporal blending, frame generation): these option setters keep nothing, every counter stays
// 0, the render thread is always refused and the swap timing is empty.
#include <initializer_list>

#include "gl.h"
#include "postfx.h"

extern "C" {
void gl_renderer_set_frame_generation(int) {}
int gl_renderer_set_interpolation_blend(int mode) { return mode == 2; }
int gl_renderer_render_thread_active(void) { return 0; }
int gl_renderer_render_thread_measure(int) { return 0; }
void gl_renderer_render_thread_costs(u64 out[6]) {
    if (out)
        for (int i = 0; i < 6; ++i)
            out[i] = 0;
}
void gl_renderer_set_interpolation_suspended(int) {}
void gl_renderer_set_interpolation(int, double, double, double, int) {}
int gl_renderer_render_thread_start(int) { return 0; }
void gl_renderer_render_thread_frame_boundary(void) {}
void gl_renderer_set_present_thread(int, int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
int gl_renderer_vendor_is_nvidia(void) { return 0; }
int gl_renderer_swap_timing_json(char *buf, int size) {
    if (buf && size > 0) buf[0] = 0;
    return 0;
}

void gl_renderer_set_interpolation_source(int) {}
}

// Frame generation (no frame is ever generated, so there is no cost to report and nothing to
// hold), the render thread (never running, so there is no context to take back), the
// precise-geometry renderer's switch, and the post-effect GL objects (none made).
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
