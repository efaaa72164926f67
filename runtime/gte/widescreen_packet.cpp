/* Per-packet questions the GPU asks the widescreen layer that are neither tags nor transforms. */
#include "gpu.h"
#include "widescreen_internal.h"

extern "C" {

/* Horizontal extent of the current primitive: every vertex of a polygon, else word 1's x. */
void prim_sx_extent(u8 opcode, i32 *out_min, i32 *out_max) {
    int n = 0;
    const u32 *w = gpu_current_packet(&n, nullptr);
    auto x_of = [](u32 word) { return (i32)(word << 21) >> 21; };
    if (opcode < 0x20 || opcode > 0x3F) {
        *out_min = *out_max = x_of(w[1]);
        return;
    }
    const int stride = 1 + ((opcode >> 4) & 1) + ((opcode >> 2) & 1), count = (opcode & 8) ? 4 : 3;
    i32 lo = 0x7FFF, hi = -0x8000;
    for (int i = 0; i < count; i++) {
        const i32 x = x_of(w[(1 + i * stride) & 15]);
        lo = x < lo ? x : lo;
        hi = x > hi ? x : hi;
    }
    *out_min = lo;
    *out_max = hi;
}

} // extern "C"
