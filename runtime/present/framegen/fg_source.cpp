// The switch and the source channel the GPU's triangle set-up uses, apart from the rest of frame
// generation so that what draws without a renderer thread does not link the render thread's side.
#include <cstring>

#include "fg_internal.h"
#include "gl_rth.h"

std::atomic<int> s_fg_on{0};

extern "C" int gl_renderer_frame_generation(void) { return s_fg_on.load(std::memory_order_relaxed); }

// Op 38: the next triangle's vertex sources, positions interleaved per vertex after the keys.
extern "C" void gl_renderer_fg_source(const u32 keys[3], const i32 view_xyz[9], const i32 h[3],
                                      const i32 x[3], const i32 y[3]) {
    if (!s_fg_on.load(std::memory_order_relaxed) || !rth_record_mode()) return;
    u32 w[21];
    std::memcpy(w, keys, 12);
    for (int k = 0; k < 3; ++k)
        w[3 + 2 * k] = (u32)x[k], w[4 + 2 * k] = (u32)y[k];
    std::memcpy(w + 9, view_xyz, 36);
    std::memcpy(w + 18, h, 12);
    if (void *p = rt_cmd_begin(38, 0, 84)) {
        std::memcpy(p, w, 84);
        rt_cmd_commit();
    }
}
