// Stand-in for frame generation until it is built: no frame is ever generated, so there is no cost
// to report and nothing to hold.
#include <initializer_list>

#include "present.h"

extern "C" {
u64 gl_renderer_frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    for (u64 *p : {generated, measured, cost_ns})
        if (p) *p = 0;
    return 0;
}
void gl_renderer_frame_gen_hold(int, double) {}
}
