// The start-up check of a kernel set against the reference arithmetic: transforms of fixed and
// pseudo-random blocks with the usual transform matrix, and colour conversion of pseudo-random
// macroblocks at both depths. The inputs are the same on every run.
#include <cstdio>
#include <cstring>

#include "mdec_internal.h"

namespace Velkaroth::Mdec {

namespace {

struct Random {
    u32 s = 0x2545F491u;
    u32 next() {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }
    int in(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<u32>(hi - lo + 1)); }
};

constexpr int kBlocks = 512, kDcBlocks = 8, kUnsignedMacroblocks = 16, kSignedMacroblocks = 4;

// Blocks 0..7 hold only DC 0, 100, .., 700; then dense blocks over the whole coefficient range
// (they reach the wrap of the second pass) alternate with sparse ones like real streams.
void test_block(int n, Random &rng, i16 out[64]) {
    std::memset(out, 0, 64 * sizeof(i16));
    if (n < kDcBlocks) {
        out[0] = static_cast<i16>(100 * n);
        return;
    }
    if (n % 2) {
        for (int i = 0; i < 64; ++i)
            out[i] = static_cast<i16>(rng.in(-16384, 16383));
        return;
    }
    out[0] = static_cast<i16>(rng.in(-16384, 16383));
    const int count = rng.in(0, 12);
    for (int i = 0; i < count; ++i)
        out[rng.in(1, 63)] = static_cast<i16>(rng.in(-2048, 2047));
}

void random_macroblock(Random &rng, Macroblock *mb) {
    for (int i = 0; i < 64; ++i) {
        mb->cr[i] = static_cast<i16>(rng.in(-128, 127));
        mb->cb[i] = static_cast<i16>(rng.in(-128, 127));
        for (auto &y : mb->y)
            y[i] = static_cast<i16>(rng.in(-128, 127));
    }
}

bool ac_zero(const i16 c[64]) {
    for (int i = 1; i < 64; ++i)
        if (c[i]) return false;
    return true;
}

} // namespace

int self_check(const Kernels &k, char *why, std::size_t why_size) {
    IdctMatrix m;
    i16 stored[64];
    store_scale_table(kUsualScaleHalfwords, stored);
    idct_prepare(&m, stored);

    Random rng;
    for (int n = 0; n < kBlocks; ++n) {
        alignas(16) i16 in[64], want[64], got[64];
        test_block(n, rng, in);
        kReferenceKernels.idct(m, in, want);
        (ac_zero(in) ? k.idct_dc_only : k.idct)(m, in, got);
        for (int i = 0; i < 64; ++i)
            if (got[i] != want[i]) {
                std::snprintf(why, why_size, "%s transform of test block %d: sample %d is %d, not %d", k.name,
                              n, i, got[i], want[i]);
                return 0;
            }
    }

    for (int n = 0; n < kUnsignedMacroblocks + kSignedMacroblocks; ++n) {
        alignas(16) Macroblock mb;
        random_macroblock(rng, &mb);
        const u32 flags = (n >= kUnsignedMacroblocks ? kOutSigned : 0) | (n % 2 ? kOutBit15 : 0);
        u8 want[768], got[768];
        for (int depth = 2; depth <= 3; ++depth) {
            const int size = depth == 2 ? 768 : 512;
            if (depth == 2) {
                kReferenceKernels.macroblock24(mb, flags, want);
                k.macroblock24(mb, flags, got);
            } else {
                kReferenceKernels.macroblock15(mb, flags, want);
                k.macroblock15(mb, flags, got);
            }
            for (int i = 0; i < size; ++i)
                if (got[i] != want[i]) {
                    std::snprintf(why, why_size,
                                  "%s %d-bit conversion of test macroblock %d: byte %d is 0x%02X, not 0x%02X",
                                  k.name, depth == 2 ? 24 : 15, n, i, got[i], want[i]);
                    return 0;
                }
        }
    }
    return 1;
}

} // namespace Velkaroth::Mdec
