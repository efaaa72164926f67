// What the picture services share: the alpha-weighted box filter that scales flags and emoji,
// and the switch that picks the frame filters' loops.
#pragma once

#include <cstddef>
#include <cstdint>

namespace picture {

// Scales a w x h block of straight RGBA (rows stride_px pixels apart) to out_w x out_h pixels at
// out. Colours are averaged by coverage and alpha by area, so transparent surroundings do not
// darken edges; enlarging repeats source rows and columns.
void box_filter(const uint8_t *src, size_t stride_px, int w, int h, int out_w, int out_h, uint8_t *out);

// The width that keeps a w x h block's proportion at height out_h, rounded to nearest.
int scaled_width(int w, int h, int out_h);

// The frame filters' widest loops: 0 plain, 1 SSE2, 2 AVX2 (when the processor has it).
int vector_level();
inline bool force_scalar() { return vector_level() == 0; }

} // namespace picture
