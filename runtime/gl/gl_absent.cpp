// Stand-in for the parts of the OpenGL renderer not built yet (frame generation): these option
// setters keep nothing and every counter stays 0.
#include <initializer_list>

#include "gl.h"
#include "postfx.h"

extern "C" {
void gl_renderer_set_frame_generation(int) {}
void gl_renderer_set_frame_generation_method(int) {}
void gl_renderer_frame_gen_configure(double, double) {}
}

// Frame generation (no frame is ever generated, so there is no cost to report and nothing to
// hold) and the precise-geometry renderer's switch.
extern "C" {
u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    for (u64 *p : {generated, measured, cost_ns})
        if (p) *p = 0;
    return 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
void gl_renderer_note_mask_wanted(int) {}
}
