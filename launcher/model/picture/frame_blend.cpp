// Frame blend: each frame shown as the per-byte floor mean of itself and the frame before, with
// the frame before kept in a buffer of ours. Runs on every presented frame, so rows go through
// SSE2 eight pixels a step (AVX2 sixteen where the processor has it: the loop is bound by its
// stores) and nothing is allocated once the buffer fits the frame.
#include <cstdlib>
#include <cstring>
#include <immintrin.h>

#include "launcher_services.h"
#include "picture_internal.h"

// The frame kept for the next blend: width x height pixels, tightly packed, when has_previous.
struct MorvekFrameBlend {
    uint32_t *previous;
    uint64_t capacity; // pixels previous can hold; only grows
    uint32_t width, height;
    int has_previous;
};

namespace {
// The floor mean byte by byte: no carry from one byte into the next.
inline uint32_t mean(uint32_t a, uint32_t b) { return (a & b) + (((a ^ b) >> 1) & 0x7F7F7F7Fu); }

inline __m128i mean4(__m128i a, __m128i b) {
    const __m128i half = _mm_and_si128(_mm_srli_epi32(_mm_xor_si128(a, b), 1), _mm_set1_epi32(0x7F7F7F7F));
    return _mm_add_epi32(_mm_and_si128(a, b), half);
}

#if defined(__GNUC__)
#define PICTURE_HAS_AVX2 1
__attribute__((target("avx2"))) size_t blend_row_avx2(uint32_t *__restrict frame, uint32_t *__restrict kept,
                                                      size_t n, bool hold) {
    const __m256i low7 = _mm256_set1_epi32(0x7F7F7F7F);
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        auto *f = reinterpret_cast<__m256i *>(frame + i);
        auto *k = reinterpret_cast<__m256i *>(kept + i);
        const __m256i a0 = _mm256_loadu_si256(f), a1 = _mm256_loadu_si256(f + 1);
        const __m256i b0 = _mm256_loadu_si256(k), b1 = _mm256_loadu_si256(k + 1);
        const __m256i m0 = _mm256_add_epi32(
            _mm256_and_si256(a0, b0), _mm256_and_si256(_mm256_srli_epi32(_mm256_xor_si256(a0, b0), 1), low7));
        const __m256i m1 = _mm256_add_epi32(
            _mm256_and_si256(a1, b1), _mm256_and_si256(_mm256_srli_epi32(_mm256_xor_si256(a1, b1), 1), low7));
        _mm256_storeu_si256(f, m0);
        _mm256_storeu_si256(f + 1, m1);
        if (!hold) {
            _mm256_storeu_si256(k, a0);
            _mm256_storeu_si256(k + 1, a1);
        }
    }
    return i;
}
#else
#define PICTURE_HAS_AVX2 0
#endif

bool overlaps(const void *a, const void *b, size_t bytes) {
    const auto x = reinterpret_cast<uintptr_t>(a), y = reinterpret_cast<uintptr_t>(b);
    return x < y + bytes && y < x + bytes;
}

// One row: frame = mean(frame, kept); the frame as it came goes to kept unless hold.
void blend_row(uint32_t *__restrict frame, uint32_t *__restrict kept, size_t n, bool hold) {
    size_t i = 0;
    const int level = picture::vector_level();
    if (level > 0 && !overlaps(frame, kept, n * 4)) {
#if PICTURE_HAS_AVX2
        if (level >= 2) i = blend_row_avx2(frame, kept, n, hold);
#endif
        for (; i + 8 <= n; i += 8) {
            auto *f = reinterpret_cast<__m128i *>(frame + i);
            auto *k = reinterpret_cast<__m128i *>(kept + i);
            const __m128i a0 = _mm_loadu_si128(f), a1 = _mm_loadu_si128(f + 1);
            const __m128i b0 = _mm_loadu_si128(k), b1 = _mm_loadu_si128(k + 1);
            _mm_storeu_si128(f, mean4(a0, b0));
            _mm_storeu_si128(f + 1, mean4(a1, b1));
            if (!hold) {
                _mm_storeu_si128(k, a0);
                _mm_storeu_si128(k + 1, a1);
            }
        }
    }
    for (; i < n; ++i) {
        const uint32_t cur = frame[i];
        frame[i] = mean(cur, kept[i]);
        if (!hold) kept[i] = cur;
    }
}

bool args_ok(const MorvekFrameBlend *s, const uint32_t *pixels, int width, int height, size_t pitch) {
    return s && pixels && width > 0 && height > 0 && pitch >= static_cast<size_t>(width) * 4;
}

// A new size: the buffer grows to fit and the history restarts. False when it cannot grow.
bool restart(MorvekFrameBlend *s, int width, int height) {
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (need > s->capacity) {
        if (need > SIZE_MAX / 4) return false;
        void *grown = std::realloc(s->previous, static_cast<size_t>(need) * 4);
        if (!grown) return false;
        s->previous = static_cast<uint32_t *>(grown);
        s->capacity = need;
    }
    s->width = static_cast<uint32_t>(width);
    s->height = static_cast<uint32_t>(height);
    s->has_previous = 0;
    return true;
}

bool same_size(const MorvekFrameBlend *s, int width, int height) {
    return s->previous && s->width == static_cast<uint32_t>(width) &&
           s->height == static_cast<uint32_t>(height);
}

// The shared worker: hold keeps the stored frame as it is.
int blend_frame(MorvekFrameBlend *s, uint32_t *pixels, int width, int height, size_t pitch, int hold) {
    if (!args_ok(s, pixels, width, height, pitch)) return 0;
    if (!same_size(s, width, height) && !restart(s, width, height)) return 0;
    const int result = s->has_previous;
    if (hold && !result) return 0;
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y) {
        auto *row = reinterpret_cast<uint32_t *>(reinterpret_cast<uint8_t *>(pixels) +
                                                 static_cast<size_t>(y) * pitch);
        uint32_t *kept = s->previous + static_cast<size_t>(y) * w;
        if (result)
            blend_row(row, kept, w, hold != 0);
        else
            std::memcpy(kept, row, w * 4);
    }
    if (!hold) s->has_previous = 1;
    return result;
}
} // namespace

extern "C" MorvekFrameBlend *morvek_frame_blend_create(void) {
    return static_cast<MorvekFrameBlend *>(std::calloc(1, sizeof(MorvekFrameBlend)));
}

extern "C" void morvek_frame_blend_destroy(MorvekFrameBlend *state) {
    if (!state) return;
    std::free(state->previous);
    std::free(state);
}

extern "C" void morvek_frame_blend_reset(MorvekFrameBlend *state) {
    if (state) state->has_previous = 0;
}

extern "C" int morvek_frame_blend_apply(MorvekFrameBlend *state, uint32_t *pixels, int width, int height,
                                        size_t pitch) {
    return blend_frame(state, pixels, width, height, pitch, 0);
}

extern "C" int morvek_frame_blend_apply_holding(MorvekFrameBlend *state, uint32_t *pixels, int width,
                                                int height, size_t pitch) {
    return blend_frame(state, pixels, width, height, pitch, 1);
}
