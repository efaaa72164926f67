// The vector fast path on SSE2: the transform on 16-bit multiply-adds (both passes in one form,
// with 8x8 transposes between them) and the colour conversion eight pixels at a time, the chroma
// terms computed once per chroma row. Every result equals the reference kernels'; mdec_init checks
// that before the guest runs. Without SSE2 the portable kernels stand in.
#include "mdec_internal.h"

#if defined(__SSE2__) || defined(_M_X64) || (defined(_M_IX86_FP) && _M_IX86_FP >= 2)
#define MDEC_HAVE_SSE2 1
#include <emmintrin.h>
#else
#define MDEC_HAVE_SSE2 0
#endif

namespace Velkaroth::Mdec {

#if MDEC_HAVE_SSE2
namespace {

inline __m128i load(const i16 *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline void store(void *p, __m128i v) { _mm_storeu_si128(static_cast<__m128i *>(p), v); }
inline __m128i pair32(i16 lo, i16 hi) {
    return _mm_set1_epi32(static_cast<int>(static_cast<u32>(static_cast<u16>(lo)) |
                                           static_cast<u32>(static_cast<u16>(hi)) << 16));
}
inline __m128i clamp_s8(__m128i v) {
    return _mm_min_epi16(_mm_max_epi16(v, _mm_set1_epi16(-128)), _mm_set1_epi16(127));
}

// Rows become columns (16-bit lanes).
inline void transpose(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The second pass's finish: ((s << 8) + 0x400000) >> 23, clamped to a signed byte. Its results lie
// within -256..255, so the saturating pack changes nothing.
inline __m128i finish_second(__m128i a, __m128i b) {
    const __m128i round = _mm_set1_epi32(0x400000);
    a = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(a, 8), round), 23);
    b = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(b, 8), round), 23);
    return clamp_s8(_mm_packs_epi32(a, b));
}

// out[j] lane c = finish(sum over k of S[j][k] * in[k] lane c). Sums wrap in 32 bits like the
// reference's; a pair of products never overflows since no operand is -32768 twice.
template <bool Second> inline void pass(const IdctMatrix &m, const __m128i in[8], __m128i out[8]) {
    __m128i lo[4], hi[4];
    for (int i = 0; i < 4; ++i) {
        lo[i] = _mm_unpacklo_epi16(in[2 * i], in[2 * i + 1]);
        hi[i] = _mm_unpackhi_epi16(in[2 * i], in[2 * i + 1]);
    }
    for (int j = 0; j < 8; ++j) {
        __m128i p = load(m.pairs[j][0]);
        __m128i a = _mm_madd_epi16(lo[0], p), b = _mm_madd_epi16(hi[0], p);
        for (int i = 1; i < 4; ++i) {
            p = load(m.pairs[j][i]);
            a = _mm_add_epi32(a, _mm_madd_epi16(lo[i], p));
            b = _mm_add_epi32(b, _mm_madd_epi16(hi[i], p));
        }
        if constexpr (Second) {
            out[j] = finish_second(a, b);
        } else {
            // (s + 0x4000) >> 15, keeping the low 16 bits as they are
            const __m128i round = _mm_set1_epi32(0x4000);
            a = _mm_srai_epi32(_mm_add_epi32(a, round), 15);
            b = _mm_srai_epi32(_mm_add_epi32(b, round), 15);
            a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
            b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
            out[j] = _mm_packs_epi32(a, b);
        }
    }
}

// First pass on the columns of X gives the rows of T; the second on the columns of T gives the
// columns of the result.
void idct_block_sse2(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    __m128i x[8], t[8];
    for (int r = 0; r < 8; ++r)
        x[r] = load(in + 8 * r);
    transpose(x);
    pass<false>(m, x, t);
    transpose(t);
    pass<true>(m, t, x);
    transpose(x);
    for (int r = 0; r < 8; ++r)
        store(out + 8 * r, x[r]);
}

// Row r of the result is T[8r] * S[j][0] over j, T[8r] from the DC coefficient alone.
void idct_block_dc_only(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    const __m128i c_lo = load(m.col0), c_hi = load(m.col0 + 8); // (S[j][0], 0) pairs
    for (int r = 0; r < 8; ++r) {
        const u32 s = static_cast<u32>(in[0] * m.s[8 * r]) + 0x4000u;
        const i16 t = static_cast<i16>(static_cast<i32>(s) >> 15);
        const __m128i tv = pair32(t, 0);
        store(out + 8 * r, finish_second(_mm_madd_epi16(c_lo, tv), _mm_madd_epi16(c_hi, tv)));
    }
}

// The chroma terms dR, dG, dB of one chroma row (8 samples), each duplicated into the 8-pixel
// halves of the two macroblock rows it covers: d[k][0] left half, d[k][1] right half.
inline void chroma_row(const i16 *cb, const i16 *cr, __m128i d[3][2]) {
    const __m128i CB = load(cb), CR = load(cr), one = _mm_set1_epi16(1), r128 = _mm_set1_epi32(128);
    const __m128i kr = pair32(359, 128), kb = pair32(454, 128), kg = pair32(1, -183);
    const __m128i dr = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(CR, one), kr), 8),
                                       _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(CR, one), kr), 8));
    const __m128i db = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(CB, one), kb), 8),
                                       _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(CB, one), kb), 8));
    const __m128i m = _mm_and_si128(_mm_mullo_epi16(CB, _mm_set1_epi16(-88)), _mm_set1_epi16(~31));
    const __m128i gl = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(m, CR), kg), r128);
    const __m128i gh = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(m, CR), kg), r128);
    const __m128i dg = _mm_packs_epi32(_mm_srai_epi32(gl, 8), _mm_srai_epi32(gh, 8));
    const __m128i all[3] = {dr, dg, db};
    for (int k = 0; k < 3; ++k) {
        d[k][0] = _mm_unpacklo_epi16(all[k], all[k]);
        d[k][1] = _mm_unpackhi_epi16(all[k], all[k]);
    }
}

// Eight pixels: Y plus each chroma term, wrapped to 9 bits, clamped to a signed byte.
inline void rgb8(const i16 *y, const __m128i d[3][2], int half, __m128i c[3]) {
    const __m128i Y = load(y);
    for (int k = 0; k < 3; ++k) {
        const __m128i v = _mm_add_epi16(Y, d[k][half]);
        c[k] = clamp_s8(_mm_srai_epi16(_mm_slli_epi16(v, 7), 7));
    }
}

// Four pixels held as R | G << 8 | B << 16 in 32-bit lanes, packed into the low 12 bytes.
inline __m128i pack12(__m128i p) {
    const __m128i m24 = _mm_set_epi32(0, 0xFFFFFF, 0, 0xFFFFFF);
    const __m128i m24hi =
        _mm_set_epi32(0xFFFF, static_cast<int>(0xFF000000u), 0xFFFF, static_cast<int>(0xFF000000u));
    const __m128i t = _mm_or_si128(_mm_and_si128(p, m24), _mm_and_si128(_mm_srli_epi64(p, 8), m24hi));
    const __m128i k0 = _mm_set_epi32(0, 0, 0xFFFF, -1);
    const __m128i k1 = _mm_set_epi32(0, -1, static_cast<int>(0xFFFF0000u), 0);
    return _mm_or_si128(_mm_and_si128(t, k0), _mm_and_si128(_mm_srli_si128(t, 2), k1));
}

// Eight pixels as 24 bytes R, G, B.
inline void mdec_encode_row24_sse2(const __m128i c[3], __m128i bias, u8 *out) {
    const __m128i ff = _mm_set1_epi16(0xFF);
    const __m128i r = _mm_and_si128(_mm_add_epi16(c[0], bias), ff);
    const __m128i g = _mm_and_si128(_mm_add_epi16(c[1], bias), ff);
    const __m128i b = _mm_and_si128(_mm_add_epi16(c[2], bias), ff);
    const __m128i rg = _mm_or_si128(r, _mm_slli_epi16(g, 8));
    const __m128i lo = pack12(_mm_unpacklo_epi16(rg, b)), hi = pack12(_mm_unpackhi_epi16(rg, b));
    store(out, _mm_or_si128(lo, _mm_slli_si128(hi, 12)));
    _mm_storel_epi64(reinterpret_cast<__m128i *>(out + 16), _mm_srli_si128(hi, 4));
}

// Eight pixels as 15-bit words.
inline void encode_row15(const __m128i c[3], __m128i x, __m128i set, u8 *out) {
    const __m128i b128 = _mm_set1_epi16(128), m = _mm_set1_epi16(~3), four = _mm_set1_epi16(4);
    const __m128i k31 = _mm_set1_epi16(31);
    __m128i f[3];
    for (int k = 0; k < 3; ++k)
        f[k] = _mm_min_epi16(
            _mm_srli_epi16(_mm_add_epi16(_mm_and_si128(_mm_add_epi16(c[k], b128), m), four), 3), k31);
    const __m128i px = _mm_or_si128(f[0], _mm_or_si128(_mm_slli_epi16(f[1], 5), _mm_slli_epi16(f[2], 10)));
    store(out, _mm_or_si128(_mm_xor_si128(px, x), set));
}

// Calls emit(row, half, c) for the 32 eight-pixel rows of the macroblock.
template <class Emit> inline void for_each_row8(const Macroblock &mb, Emit emit) {
    for (int cy = 0; cy < 8; ++cy) {
        __m128i d[3][2];
        chroma_row(mb.cb + 8 * cy, mb.cr + 8 * cy, d);
        for (int y = 2 * cy; y < 2 * cy + 2; ++y)
            for (int half = 0; half < 2; ++half) {
                __m128i c[3];
                rgb8(mb.y[(y >> 3) * 2 + half] + (y & 7) * 8, d, half, c);
                emit(y, half, c);
            }
    }
}

void macroblock24_sse2(const Macroblock &mb, u32 flags, u8 out[768]) {
    const __m128i bias = _mm_set1_epi16((flags & kOutSigned) ? 0 : 128);
    for_each_row8(mb, [&](int y, int half, const __m128i c[3]) {
        mdec_encode_row24_sse2(c, bias, out + 48 * y + 24 * half);
    });
}

void macroblock15_sse2(const Macroblock &mb, u32 flags, u8 out[512]) {
    const __m128i x = _mm_set1_epi16((flags & kOutSigned) ? 0x4210 : 0);
    const __m128i set = _mm_set1_epi16(static_cast<i16>((flags & kOutBit15) ? 0x8000 : 0));
    for_each_row8(
        mb, [&](int y, int half, const __m128i c[3]) { encode_row15(c, x, set, out + 32 * y + 16 * half); });
}

const Kernels kSse2Kernels = {"sse2", idct_block_sse2, idct_block_dc_only, macroblock24_sse2,
                              macroblock15_sse2};

} // namespace

const Kernels &fast_kernels() { return kSse2Kernels; }
#else
const Kernels &fast_kernels() { return kPortableKernels; }
#endif

} // namespace Velkaroth::Mdec
