// The kernel sets on their own: the start-up self-check passes for every set built here and
// catches a kernel that is wrong in one corner; the transforms equal the reference for extreme
// matrices and coefficients, and the DC-only path for every DC value.
#include <cstring>
#include <random>
#include <string>

#include "mdec_test_support.h"

namespace {

using namespace mdectest;

// Checks kernel sets in two ways: self_check takes a whole Kernels table and returns 1, or 0 with
// a description, while the transform tests call single kernels on a shared prepared matrix and
// compare all 64 outputs with the reference. The deliberately wrong kernels forward to the set
// behind g_base, so that pointer has to be set before one of them runs. Fixed random seeds make a
// failure repeat with the same inputs.
TEST(MdecKernels, SelfCheckPassesForEveryBuiltSet) {
    for (const Kernels *k : {&fast_kernels(), &kPortableKernels, &kReferenceKernels}) {
        char why[192] = "";
        EXPECT_EQ(self_check(*k, why, sizeof why), 1) << k->name << ": " << why;
    }
}

// Each broken set differs from the fast one in one kernel and only on some inputs.
const Kernels *g_base;
// An even DC passes through unchanged; with in[0] = 3 only the lowest bit of the last output
// flips, so a check has to compare all 64 outputs to notice.
void idct_off_for_odd_dc(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    g_base->idct(m, in, out);
    if (in[0] & 1) out[63] = static_cast<i16>(out[63] ^ 1);
}
// A DC of 500 still gives the right block, 501 makes out[0] one too large.
void dc_only_off_above_500(const IdctMatrix &m, const i16 in[64], i16 out[64]) {
    g_base->idct_dc_only(m, in, out);
    if (in[0] > 500) out[0] = static_cast<i16>(out[0] + 1);
}
// Differs from the base kernel only when the caller passes kOutBit15.
void mb15_without_bit15(const Macroblock &mb, u32 flags, u8 out[512]) {
    g_base->macroblock15(mb, flags & ~kOutBit15, out);
}
void mb24_always_unsigned(const Macroblock &mb, u32, u8 out[768]) { g_base->macroblock24(mb, 0, out); }

TEST(MdecKernels, SelfCheckCatchesAKernelWrongInOneCorner) {
    // Set before the table below, whose entries copy function pointers out of g_base.
    g_base = &fast_kernels();
    struct Case {
        const char *what;
        Kernels k;
        const char *named; // in the description
    } cases[] = {
        {"transform",
         {"broken", idct_off_for_odd_dc, g_base->idct_dc_only, g_base->macroblock24, g_base->macroblock15},
         "transform of test block"},
        {"DC-only transform",
         {"broken", g_base->idct, dc_only_off_above_500, g_base->macroblock24, g_base->macroblock15},
         "transform of test block 6"},
        {"15-bit conversion",
         {"broken", g_base->idct, g_base->idct_dc_only, g_base->macroblock24, mb15_without_bit15},
         "15-bit conversion of test macroblock 1"},
        {"24-bit conversion",
         {"broken", g_base->idct, g_base->idct_dc_only, mb24_always_unsigned, g_base->macroblock15},
         "24-bit conversion of test macroblock 16"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        char why[192] = "";
        EXPECT_EQ(self_check(c.k, why, sizeof why), 0);
        EXPECT_NE(std::string(why).find(c.named), std::string::npos) << why;
    }
}

TEST(MdecKernels, TransformsEqualTheReferenceForExtremeInputs) {
    const Kernels &fast = fast_kernels();
    std::mt19937 rng(7);
    IdctMatrix m;
    for (int run = 0; run < 64; ++run) {
        u16 h[64];
        for (u16 &v : h) // corners of the matrix range as well as the middle
            v = run % 4 == 0 ? static_cast<u16>(rng() % 2 ? 0x8000 : 0x7FFF) : static_cast<u16>(rng());
        // Raw halfwords go through the same two steps for both kernels, and one prepared matrix
        // then serves 64 blocks.
        i16 stored[64];
        store_scale_table(h, stored);
        idct_prepare(&m, stored);
        for (int b = 0; b < 64; ++b) {
            alignas(16) i16 in[64], want[64], got[64];
            // Both branches stay within -16384..16383. The unsigned subtraction may wrap, but the
            // cast brings it back: 0 - 16384 ends in 0xC000, which is -16384.
            for (i16 &v : in)
                v = b % 3 == 0 ? static_cast<i16>(rng() % 2 ? -16384 : 16383)
                               : static_cast<i16>(rng() % 32768 - 16384);
            kReferenceKernels.idct(m, in, want);
            fast.idct(m, in, got);
            ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "matrix " << run << ", block " << b;
        }
    }
}

TEST(MdecKernels, DcOnlyPathEqualsTheReferenceForEveryDcValue) {
    std::mt19937 rng(11);
    IdctMatrix m;
    for (int run = 0; run < 3; ++run) {
        u16 h[64];
        for (int i = 0; i < 64; ++i)
            h[i] = run == 0 ? kUsualScaleHalfwords[i] : static_cast<u16>(rng());
        i16 stored[64];
        store_scale_table(h, stored);
        idct_prepare(&m, stored);
        // The first matrix takes all 32768 DC values; the others step by 7, and 4681 steps from
        // -16384 land exactly on 16383, so both ends are covered.
        for (const Kernels *k : {&fast_kernels(), &kPortableKernels})
            for (int dc = -16384; dc <= 16383; dc += run == 0 ? 1 : 7) {
                // The initialiser leaves in[1] to in[63] zero, the condition under which the short
                // path may stand in for the full transform.
                alignas(16) i16 in[64] = {static_cast<i16>(dc)}, want[64], got[64];
                kReferenceKernels.idct(m, in, want);
                k->idct_dc_only(m, in, got);
                ASSERT_EQ(0, std::memcmp(got, want, sizeof got))
                    << k->name << ", matrix " << run << ", DC " << dc;
            }
    }
}

} // namespace
