// The flash guard: a photosensitivity limiter over each presented frame. It follows the frame's
// channel means (sampled on one pixel in eight), counts a flash when a large swing turns back, and
// when the picture would move too far at once mixes the frame towards the last one shown. The
// mixing pass runs in SSE2 four pixels a step (AVX2 eight where the processor has it); nothing is
// allocated once the buffer fits.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#include "launcher_services.h"
#include "picture_internal.h"

namespace {
constexpr int kDefaultLimit = 12;
constexpr int kHoldFrames = 45; // limiting stays forced this long after a flash
constexpr int kFreeRun = 2;     // an isolated jump is softened over this many frames, then shown
} // namespace

// reference holds the last frame shown (width x height, tightly packed) when has_reference.
struct MorvekFlashGuard {
    uint32_t *reference;
    uint64_t capacity; // pixels reference can hold; only grows
    uint32_t width, height;
    int has_reference;
    int limit; // 0..255; 0 switches the guard off
    int reference_mean[3];
    int previous_mean[3]; // of the previous input frame
    int limited_run;      // frames limited in a row
    int direction;        // -1, 0, +1: the last change at or above the limit
    int hold;             // frames left with limiting forced
    uint64_t frames, limited_frames, flashes;
    int max_change;
};

namespace {
template <typename T> T *row_of(T *pixels, size_t pitch, int y) {
    using Byte = std::conditional_t<std::is_const_v<T>, const uint8_t, uint8_t>;
    return reinterpret_cast<T *>(reinterpret_cast<Byte *>(pixels) + static_cast<size_t>(y) * pitch);
}

// Channel sums over a sample grid of every fourth pixel of every second row.
struct Sums {
    uint64_t c[3] = {0, 0, 0};
    uint64_t n = 0;
    void means(int out[3]) const {
        const uint64_t d = std::max<uint64_t>(n, 1);
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<int>(c[i] / d);
    }
};

// Bytes 0..3 of the lowest pixel of v as four 32-bit lanes.
inline __m128i first_pixel(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(v, zero), zero);
}

// Folds a row's lane sums (bytes 0..2 of the sampled pixels) into the totals.
inline void fold(Sums &s, __m128i acc) {
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i *>(lanes), acc);
    for (int i = 0; i < 3; ++i)
        s.c[i] += lanes[i];
}

inline void sample_plain(Sums &s, uint32_t p) {
    s.c[0] += p & 0xFF;
    s.c[1] += (p >> 8) & 0xFF;
    s.c[2] += (p >> 16) & 0xFF;
}

// One sampled row: pixels 0, 4, 8, ... Each 16-byte step holds exactly one sample, its first pixel.
void sample_row(Sums &s, const uint32_t *row, size_t n) {
    size_t x = 0;
    if (!picture::force_scalar()) {
        __m128i acc = _mm_setzero_si128();
        for (; x + 4 <= n; x += 4)
            acc =
                _mm_add_epi32(acc, first_pixel(_mm_loadu_si128(reinterpret_cast<const __m128i *>(row + x))));
        fold(s, acc);
    }
    for (; x < n; x += 4)
        sample_plain(s, row[x]);
    s.n += (n + 3) / 4;
}

void channel_means(const uint32_t *pixels, int width, int height, size_t pitch, int out[3]) {
    Sums s;
    for (int y = 0; y < height; y += 2)
        sample_row(s, row_of(pixels, pitch, y), static_cast<size_t>(width));
    s.means(out);
}

int largest_gap(const int a[3], const int b[3]) {
    int m = 0;
    for (int i = 0; i < 3; ++i)
        m = std::max(m, std::abs(a[i] - b[i]));
    return m;
}

inline uint32_t mix(uint32_t cur, uint32_t ref, int factor) {
    uint32_t out = cur & 0xFF000000u;
    for (int s = 0; s < 24; s += 8) {
        const int c = static_cast<int>((cur >> s) & 0xFF), r = static_cast<int>((ref >> s) & 0xFF);
        out |= static_cast<uint32_t>(r + ((factor * (c - r)) >> 8)) << s;
    }
    return out;
}

// Eight 16-bit lanes: ref + floor(factor * (cur - ref) / 256). The difference shifted up by 7
// and the factor doubled keep both in 16 bits, and the high half of their product is the quotient.
// Byte 3's lanes get the factor 256 (512 doubled), which gives back the current value exactly.
inline __m128i mix8(__m128i cur, __m128i ref, __m128i factor2) {
    const __m128i d = _mm_slli_epi16(_mm_sub_epi16(cur, ref), 7);
    return _mm_add_epi16(ref, _mm_mulhi_epi16(d, factor2));
}

#if defined(__GNUC__)
#define PICTURE_HAS_AVX2 1
__attribute__((target("avx2"))) inline __m256i mix16(__m256i cur, __m256i ref, __m256i factor2) {
    const __m256i d = _mm256_slli_epi16(_mm256_sub_epi16(cur, ref), 7);
    return _mm256_add_epi16(ref, _mm256_mulhi_epi16(d, factor2));
}

// The same eight pixels a step: unpacking and packing work within each 16-byte half, so the
// pixels come back in their order, and each half's first pixel is one sample.
template <bool kSample>
__attribute__((target("avx2"))) size_t mix_row_avx2(uint32_t *frame, uint32_t *ref, size_t n, int factor,
                                                    Sums *sums) {
    const __m256i zero = _mm256_setzero_si256();
    const auto f2 = static_cast<short>(factor * 2);
    const __m256i factor2 =
        _mm256_set_epi16(512, f2, f2, f2, 512, f2, f2, f2, 512, f2, f2, f2, 512, f2, f2, f2);
    __m256i acc = zero;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(frame + i));
        const __m256i r = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(ref + i));
        const __m256i lo = mix16(_mm256_unpacklo_epi8(c, zero), _mm256_unpacklo_epi8(r, zero), factor2);
        const __m256i hi = mix16(_mm256_unpackhi_epi8(c, zero), _mm256_unpackhi_epi8(r, zero), factor2);
        const __m256i out = _mm256_packus_epi16(lo, hi);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(frame + i), out);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(ref + i), out);
        if constexpr (kSample)
            acc = _mm256_add_epi32(acc, _mm256_unpacklo_epi16(_mm256_unpacklo_epi8(out, zero), zero));
    }
    if constexpr (kSample)
        fold(*sums, _mm_add_epi32(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1)));
    return i;
}
#else
#define PICTURE_HAS_AVX2 0
#endif

template <bool kSample>
size_t mix_row_vector(uint32_t *frame, uint32_t *ref, size_t i, size_t n, int factor, Sums *sums) {
    const __m128i zero = _mm_setzero_si128();
    const auto f2 = static_cast<short>(factor * 2);
    const __m128i factor2 = _mm_set_epi16(512, f2, f2, f2, 512, f2, f2, f2);
    __m128i acc = zero;
    for (; i + 4 <= n; i += 4) {
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i *>(frame + i));
        const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i *>(ref + i));
        const __m128i lo = mix8(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(r, zero), factor2);
        const __m128i hi = mix8(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(r, zero), factor2);
        const __m128i out = _mm_packus_epi16(lo, hi);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(frame + i), out);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(ref + i), out);
        if constexpr (kSample) acc = _mm_add_epi32(acc, first_pixel(out));
    }
    if constexpr (kSample) fold(*sums, acc);
    return i;
}

// One row mixed towards the reference; the result goes to both. On sampled rows (sums not null)
// the result's channel sums are gathered on the way, for the new reference means.
void mix_row(uint32_t *frame, uint32_t *ref, size_t n, int factor, Sums *sums) {
    size_t i = 0;
    const auto fa = reinterpret_cast<uintptr_t>(frame), ra = reinterpret_cast<uintptr_t>(ref);
    const int level = picture::vector_level();
    if (level > 0 && (fa + n * 4 <= ra || ra + n * 4 <= fa)) {
#if PICTURE_HAS_AVX2
        if (level >= 2)
            i = sums ? mix_row_avx2<true>(frame, ref, n, factor, sums)
                     : mix_row_avx2<false>(frame, ref, n, factor, sums);
#endif
        i = sums ? mix_row_vector<true>(frame, ref, i, n, factor, sums)
                 : mix_row_vector<false>(frame, ref, i, n, factor, sums);
    }
    for (; i < n; ++i) {
        frame[i] = ref[i] = mix(frame[i], ref[i], factor);
        if (sums && i % 4 == 0) sample_plain(*sums, ref[i]);
    }
    if (sums) sums->n += (n + 3) / 4;
}

void store_reference(MorvekFlashGuard *g, const uint32_t *pixels, int width, int height, size_t pitch) {
    const size_t w = static_cast<size_t>(width);
    for (int y = 0; y < height; ++y)
        std::memcpy(g->reference + static_cast<size_t>(y) * w, row_of(pixels, pitch, y), w * 4);
}

// A new size: the buffer grows to fit and the guard starts over. False when it cannot grow.
bool restart(MorvekFlashGuard *g, int width, int height) {
    const uint64_t need = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    if (need > g->capacity) {
        if (need > SIZE_MAX / 4) return false;
        void *grown = std::realloc(g->reference, static_cast<size_t>(need) * 4);
        if (!grown) return false;
        g->reference = static_cast<uint32_t *>(grown);
        g->capacity = need;
    }
    g->width = static_cast<uint32_t>(width);
    g->height = static_cast<uint32_t>(height);
    g->has_reference = 0;
    g->limited_run = g->direction = g->hold = 0;
    return true;
}

// A large change whose direction turns back is a flash; further turns while the hold runs only
// restart it, so one burst of flashing counts once.
void detect(MorvekFlashGuard *g, const int m[3]) {
    const int change = largest_gap(m, g->previous_mean);
    g->max_change = std::max(g->max_change, change);
    const int sum =
        (m[0] - g->previous_mean[0]) + (m[1] - g->previous_mean[1]) + (m[2] - g->previous_mean[2]);
    if (change < g->limit || sum == 0) return;
    const int dir = sum > 0 ? 1 : -1;
    if (g->direction != 0 && g->direction != dir) {
        if (g->hold == 0) ++g->flashes;
        g->hold = kHoldFrames;
    }
    g->direction = dir;
}
} // namespace

extern "C" MorvekFlashGuard *morvek_flash_guard_create(void) {
    auto *g = static_cast<MorvekFlashGuard *>(std::calloc(1, sizeof(MorvekFlashGuard)));
    if (g) g->limit = kDefaultLimit;
    return g;
}

extern "C" void morvek_flash_guard_destroy(MorvekFlashGuard *guard) {
    if (!guard) return;
    std::free(guard->reference);
    std::free(guard);
}

extern "C" void morvek_flash_guard_set_limit(MorvekFlashGuard *guard, int limit) {
    if (guard) guard->limit = std::clamp(limit, 0, 255);
}

extern "C" int morvek_flash_guard_get_limit(const MorvekFlashGuard *guard) {
    return guard ? guard->limit : 0;
}

extern "C" void morvek_flash_guard_reset(MorvekFlashGuard *guard) {
    if (!guard) return;
    guard->has_reference = 0;
    guard->limited_run = guard->direction = guard->hold = 0;
}

extern "C" int morvek_flash_guard_apply(MorvekFlashGuard *g, uint32_t *pixels, int width, int height,
                                        size_t pitch) {
    if (!g || !pixels || width <= 0 || height <= 0 || pitch < static_cast<size_t>(width) * 4 || g->limit <= 0)
        return 0;
    const bool same = g->reference && g->width == static_cast<uint32_t>(width) &&
                      g->height == static_cast<uint32_t>(height);
    if (!same && !restart(g, width, height)) return 0;
    ++g->frames;
    int m[3];
    channel_means(pixels, width, height, pitch, m);
    if (g->has_reference) detect(g, m);
    if (g->hold > 0) --g->hold;
    std::memcpy(g->previous_mean, m, sizeof m);

    if (!g->has_reference) {
        store_reference(g, pixels, width, height, pitch);
        std::memcpy(g->reference_mean, m, sizeof m);
        g->has_reference = 1;
        g->limited_run = 0;
        return 0;
    }
    const int step = largest_gap(m, g->reference_mean);
    if (step > g->limit && (g->limited_run < kFreeRun || g->hold > 0)) {
        const int factor = std::clamp(g->limit * 256 / step, 1, 255);
        const size_t w = static_cast<size_t>(width);
        Sums sums;
        for (int y = 0; y < height; ++y)
            mix_row(row_of(pixels, pitch, y), g->reference + static_cast<size_t>(y) * w, w, factor,
                    y % 2 == 0 ? &sums : nullptr);
        sums.means(g->reference_mean);
        ++g->limited_run;
        ++g->limited_frames;
        return 1;
    }
    g->limited_run = 0;
    store_reference(g, pixels, width, height, pitch);
    std::memcpy(g->reference_mean, m, sizeof m);
    return 0;
}

extern "C" void morvek_flash_guard_get_stats(const MorvekFlashGuard *guard, MorvekFlashGuardStats *out) {
    if (!out) return;
    *out = MorvekFlashGuardStats{};
    if (!guard) return;
    out->frames = guard->frames;
    out->limited_frames = guard->limited_frames;
    out->flashes = guard->flashes;
    out->max_change = guard->max_change;
    out->active = guard->hold > 0 ? 1 : 0;
}
