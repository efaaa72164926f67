// The alpha-weighted box filter the flag sheet and the emoji renderer scale their pixels with.
// Factors are single precision, so that a given size always gives the same blocks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "picture_internal.h"

namespace picture {
namespace {
// Upper bound on what vector_level() returns; a negative value passed to the test hook puts it
// back to 2.
int s_level_cap = 2; // lowered by a test to reach the narrower loops

// Rounds half up, so 127.5 becomes 128. The clamp has to come before the cast, because converting
// a float outside the byte range is undefined.
uint8_t clamp_byte(float v) {
    const float r = std::floor(v + 0.5f);
    return static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
}
} // namespace

// The processor is asked once, but the cap is read on each call, so a change made by the test hook
// takes effect at once.
int vector_level() {
#if defined(__GNUC__)
    static const int widest = __builtin_cpu_supports("avx2") ? 2 : 1;
#else
    static const int widest = 1;
#endif
    return widest < s_level_cap ? widest : s_level_cap;
}

// Width that keeps the aspect ratio, rounded to nearest: 136 x 128 at height 16 gives 17. h must
// be positive. The float constant rounds to 2^31, the first value an int can't hold; such results
// become 0, which the emoji renderer refuses as a width.
int scaled_width(int w, int h, int out_h) {
    const float v = static_cast<float>(out_h) * static_cast<float>(w) / static_cast<float>(h) + 0.5f;
    return v >= 2147483647.0f ? 0 : static_cast<int>(v);
}

// Reads straight RGBA with rows stride_px pixels apart, which may exceed w; writes out_h tightly
// packed rows of out_w pixels.
void box_filter(const uint8_t *src, size_t stride_px, int w, int h, int out_w, int out_h, uint8_t *out) {
    const float ky = static_cast<float>(h) / static_cast<float>(out_h);
    const float kx = static_cast<float>(w) / static_cast<float>(out_w);
    for (int y = 0; y < out_h; ++y) {
        uint8_t *row = out + static_cast<size_t>(y) * static_cast<size_t>(out_w) * 4;
        const int sy0 = static_cast<int>(std::floor(static_cast<float>(y) * ky));
        // Forcing at least one source row keeps enlarging from producing empty blocks. With h = 5
        // and out_h = 2, the blocks are rows 0-1 and 2-4.
        const int sy1 =
            std::min(h, std::max(sy0 + 1, static_cast<int>(std::floor(static_cast<float>(y + 1) * ky))));
        if (sy1 <= sy0) {
            std::memset(row, 0, static_cast<size_t>(out_w) * 4);
            continue;
        }
        for (int x = 0; x < out_w; ++x) {
            const int sx0 = static_cast<int>(std::floor(static_cast<float>(x) * kx));
            const int sx1 =
                std::min(w, std::max(sx0 + 1, static_cast<int>(std::floor(static_cast<float>(x + 1) * kx))));
            float s = 0, sr = 0, sg = 0, sb = 0;
            int n = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const uint8_t *p = src + (static_cast<size_t>(sy) * stride_px + static_cast<size_t>(sx0)) * 4;
                for (int sx = sx0; sx < sx1; ++sx, p += 4) {
                    // Colours are weighted by alpha so that transparent pixels don't darken edges:
                    // opaque red beside transparent black averages to pure red with alpha 128.
                    const float a = static_cast<float>(p[3]) / 255.0f;
                    s += a;
                    sr += a * p[0];
                    sg += a * p[1];
                    sb += a * p[2];
                    ++n;
                }
            }
            uint8_t *o = row + static_cast<size_t>(x) * 4;
            // Fully transparent blocks have no weight to divide by, so they are written as zeros.
            if (n == 0 || s <= 0) {
                std::memset(o, 0, 4);
                continue;
            }
            o[0] = clamp_byte(sr / s);
            o[1] = clamp_byte(sg / s);
            o[2] = clamp_byte(sb / s);
            // Alpha is the plain mean over the pixel count, unlike the colours, which divide by
            // the summed alpha.
            o[3] = clamp_byte(255.0f * s / static_cast<float>(n));
        }
    }
}

} // namespace picture

extern "C" void morvek_picture_loops_for_test(int widest) { picture::s_level_cap = widest < 0 ? 2 : widest; }
