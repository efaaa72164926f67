// The decoder's arithmetic as the console defines it: run-length blocks with their dequantisation,
// the two-pass integer transform and the YUV to RGB conversion. These scalar kernels are the
// reference the vector kernels are checked against, and the decoder's path where those are absent.
#include <cstring>

#include "mdec_internal.h"

namespace Velkaroth::Mdec {

const u8 kZigzagToLinear[64] = {0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,
                                33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,
                                28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,
                                23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

const u16 kUsualScaleHalfwords[64] = {
    0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x5A82, 0x7D8A, 0x6A6D, 0x471C, 0x18F8, 0xE707,
    0xB8E3, 0x9592, 0x8275, 0x7641, 0x30FB, 0xCF04, 0x89BE, 0x89BE, 0xCF04, 0x30FB, 0x7641, 0x6A6D, 0xE707,
    0x8275, 0xB8E3, 0x471C, 0x7D8A, 0x18F8, 0x9592, 0x5A82, 0xA57D, 0xA57D, 0x5A82, 0x5A82, 0xA57D, 0xA57D,
    0x5A82, 0x471C, 0x8275, 0x18F8, 0x6A6D, 0x9592, 0xE707, 0x7D8A, 0xB8E3, 0x30FB, 0x89BE, 0x7641, 0xCF04,
    0xCF04, 0x7641, 0x89BE, 0x30FB, 0x18F8, 0xB8E3, 0x6A6D, 0x8275, 0x7D8A, 0x9592, 0x471C, 0xE707};

void store_scale_table(const u16 halfwords[64], i16 stored[64]) {
    for (int n = 0; n < 64; ++n)
        stored[8 * (n % 8) + n / 8] = static_cast<i16>(static_cast<i16>(halfwords[n]) >> 3);
}

void idct_prepare(IdctMatrix *m, const i16 stored[64]) {
    std::memcpy(m->s, stored, sizeof m->s);
    for (int j = 0; j < 8; ++j) {
        for (int i = 0; i < 4; ++i)
            for (int n = 0; n < 4; ++n) {
                m->pairs[j][i][2 * n] = stored[8 * j + 2 * i];
                m->pairs[j][i][2 * n + 1] = stored[8 * j + 2 * i + 1];
            }
        m->col0[2 * j] = stored[8 * j];
        m->col0[2 * j + 1] = 0;
    }
}

// [SECTION] Run-length blocks ----------------------------------------------------------------

static constexpr u16 kPadding = 0xFE00;

static inline int sext10(u32 h) { return static_cast<int>(h << 22) >> 22; }
// Rounds the product toward zero: a positive value loses 8, a negative one gains 8.
static inline int round_term(int v) { return v == 0 ? 0 : v < 0 ? 8 : -8; }
static inline i16 clamp_coefficient(int v) {
    return static_cast<i16>(v < -16384 ? -16384 : v > 16383 ? 16383 : v);
}

int decode_rle_block(RleInput *in, const u8 table[64], Block *out) {
    const u16 *d = in->data;
    const u32 n = in->count;
    u32 p = in->pos;
    if (p >= n) return 0;
    std::memset(out->c, 0, sizeof out->c);
    out->ac = false;

    while (p + 1 < n && d[p] == kPadding)
        ++p;
    const u32 dc = d[p++];
    const int q = static_cast<int>(dc >> 10);
    const int v0 = sext10(dc);
    out->c[0] = clamp_coefficient(table[0] ? v0 * table[0] * 16 + round_term(v0) : v0 * 32);

    if (p < n) {
        int z = 0;
        for (;;) {
            const u32 h = d[p++];
            if (h == kPadding) break;
            z += static_cast<int>(h >> 10) + 1;
            if (z > 63) break;
            const int v = sext10(h);
            const int m = table[z] * q;
            const i16 c = clamp_coefficient(m ? 2 * ((v * m) & ~7) + round_term(v) : v * 32);
            out->c[kZigzagToLinear[z]] = c;
            out->ac |= c != 0;
            if (p >= n || z == 63) break;
        }
    }
    in->pos = p;
    return 1;
}

// [SECTION] Reference transform --------------------------------------------------------------

static inline i16 pass2_sample(u32 s) {
    const i32 v = static_cast<i32>((s << 8) + 0x400000u) >> 23;
    return static_cast<i16>(v < -128 ? -128 : v > 127 ? 127 : v);
}

// Sums wrap in 32 bits, as the console's do; unsigned arithmetic keeps that defined.
static void idct_reference(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    const i16 *S = m.s;
    i16 t[64];
    for (int c = 0; c < 8; ++c)
        for (int j = 0; j < 8; ++j) {
            u32 s = 0;
            for (int k = 0; k < 8; ++k)
                s += static_cast<u32>(in[8 * c + k] * S[8 * j + k]);
            t[8 * j + c] = static_cast<i16>(static_cast<i32>(s + 0x4000u) >> 15);
        }
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j) {
            u32 s = 0;
            for (int k = 0; k < 8; ++k)
                s += static_cast<u32>(t[8 * r + k] * S[8 * j + k]);
            out[8 * r + j] = pass2_sample(s);
        }
}

// With only X[0] set, the first pass leaves T[8r] = (X[0] * S[r][0] + 0x4000) >> 15 and zeros, and
// the second gives sample (r, j) from T[8r] * S[j][0].
static void idct_dc_only_portable(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    const i16 *S = m.s;
    for (int r = 0; r < 8; ++r) {
        const i32 t = static_cast<i16>(static_cast<i32>(static_cast<u32>(in[0] * S[8 * r]) + 0x4000u) >> 15);
        for (int j = 0; j < 8; ++j)
            out[8 * r + j] = pass2_sample(static_cast<u32>(t * S[8 * j]));
    }
}

// [SECTION] Reference colour conversion ------------------------------------------------------

// The sum wraps to 9 bits (-256..255) before it is clamped to a signed byte.
static inline int wrap_clamp(int c) {
    c = ((c + 256) & 511) - 256;
    return c < -128 ? -128 : c > 127 ? 127 : c;
}

static inline void pixel_rgb(int y, int cb, int cr, int rgb[3]) {
    rgb[0] = wrap_clamp(y + ((359 * cr + 128) >> 8));
    rgb[1] = wrap_clamp(y + ((((-88 * cb) & ~31) + -183 * cr + 128) >> 8));
    rgb[2] = wrap_clamp(y + ((454 * cb + 128) >> 8));
}

static inline u32 five_bits(int c) {
    const u32 v = ((static_cast<u32>(c + 128) & ~3u) + 4u) >> 3;
    return v > 31 ? 31 : v;
}

// Calls emit(pixel index in the macroblock, rgb) for all 256 pixels.
template <class Emit> static inline void for_each_pixel(const Macroblock &mb, Emit emit) {
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const i16 *yb = mb.y[(y >> 3) * 2 + (x >> 3)];
            const int chroma = (y >> 1) * 8 + (x >> 1);
            int rgb[3];
            pixel_rgb(yb[(y & 7) * 8 + (x & 7)], mb.cb[chroma], mb.cr[chroma], rgb);
            emit(y * 16 + x, rgb);
        }
}

static void macroblock24_reference(const Macroblock &mb, u32 flags, u8 out[768]) {
    const int bias = (flags & kOutSigned) ? 0 : 128;
    for_each_pixel(mb, [&](int i, const int rgb[3]) {
        for (int k = 0; k < 3; ++k)
            out[3 * i + k] = static_cast<u8>(rgb[k] + bias);
    });
}

static void macroblock15_reference(const Macroblock &mb, u32 flags, u8 out[512]) {
    const u32 x = (flags & kOutSigned) ? 0x4210u : 0, set = (flags & kOutBit15) ? 0x8000u : 0;
    for_each_pixel(mb, [&](int i, const int rgb[3]) {
        const u32 px = ((five_bits(rgb[0]) | five_bits(rgb[1]) << 5 | five_bits(rgb[2]) << 10) ^ x) | set;
        out[2 * i] = static_cast<u8>(px);
        out[2 * i + 1] = static_cast<u8>(px >> 8);
    });
}

void luma_block(const i16 in[64], u32 flags, u8 out[64]) {
    const int bias = (flags & kOutSigned) ? 0 : 128;
    for (int i = 0; i < 64; ++i)
        out[i] = static_cast<u8>(in[i] + bias);
}

const Kernels kReferenceKernels = {"reference", idct_reference, idct_reference, macroblock24_reference,
                                   macroblock15_reference};

// The fast set where no vector kernels are built: the reference with the DC-only shortcut.
const Kernels kPortableKernels = {"portable", idct_reference, idct_dc_only_portable, macroblock24_reference,
                                  macroblock15_reference};

} // namespace Velkaroth::Mdec
