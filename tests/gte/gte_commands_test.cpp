// Every GTE command against the reference model's known answers (all 64 register words after the
// command), the table's coverage of each command's FLAG bits, the perspective division over every
// SZ3, and what MVMVA hands to precise-geometry tracking.
#include <gtest/gtest.h>

#include <map>

#include "gte_known_answers.h"

namespace {

using gtetest::apply;
using gtetest::context_with;
using gtetest::diff;

class GteCommands : public ::testing::Test {
  protected:
    void SetUp() override { gtetest::reset_gte_settings(); }
    void TearDown() override { gtetest::reset_gte_settings(); }
};

TEST_F(GteCommands, KnownAnswersMatchTheModel) {
    for (const GteKnownAnswer &k : kGteKnownAnswers) {
        CPUState got = context_with(k.in);
        CPUState want = got;
        apply(want, k.out);
        psx_hle_gte_execute(&got, k.cmd);
        EXPECT_EQ(diff(got, want), "") << k.name << " (command " << std::hex << k.cmd << ")";
    }
}

// GPL with sf=1 shifts the old MAC up 12 bits, so the base fills the 44-bit accumulator and
// IR * IR0 can carry the sum out of it. Worked by hand: MACi becomes bits 12-43 of the sum.
TEST_F(GteCommands, GplFlagsAccumulatorOverflowOfTheShiftedBase) {
    struct Case {
        const char *what;
        u32 cmd;
        int i; // 1..3
        u32 mac, ir, ir0;
        u32 mac_after, ir_after, flag;
    };
    const Case cases[] = {
        // 0x7FFFFFFF000 + 0xF80000 = 0x80000F7F000: above 2^43 - 1 (bit 30); MAC1 negative.
        {"positive", 0x008003Eu, 1, 0x7FFFFFFFu, 0xF80u, 0x1000u, 0x80000F7Fu, 0xFFFF8000u, 0xC1200000u},
        // -2^43 - 1 wraps to 2^43 - 1 (bit 26); MAC2 = 0x7FFFFFFF saturates IR2 and green.
        {"negative", 0x008003Eu, 2, 0x80000000u, 0xFFFFu, 1u, 0x7FFFFFFFu, 0x7FFFu, 0x84900000u},
        // Without the shift the same sum of 0xBFFF0000 stays far inside 44 bits.
        {"sf=0", 0x000003Eu, 1, 0x7FFFFFFFu, 0x7FFFu, 0x7FFFu, 0xBFFF0000u, 0xFFFF8000u, 0x81200000u},
    };
    for (const Case &tc : cases) {
        CPUState c{};
        c.gte_data[24 + tc.i] = tc.mac;
        c.gte_data[8 + tc.i] = tc.ir;
        c.gte_data[8] = tc.ir0;
        psx_hle_gte_execute(&c, tc.cmd);
        EXPECT_EQ(c.gte_data[24 + tc.i], tc.mac_after) << tc.what;
        EXPECT_EQ(c.gte_data[8 + tc.i], tc.ir_after) << tc.what;
        EXPECT_EQ(c.gte_ctrl[31], tc.flag) << tc.what;
    }
}

// The table must keep exercising every flag each command can raise, a case without any flag, and
// the bits that do not reach bit 31.
TEST_F(GteCommands, TableCoversEveryFlagEachCommandCanSet) {
    constexpr u32 mac = 0x7E000000u, ir = 0x01C00000u, colour = 0x00380000u;
    const std::map<u32, u32> can_set = {
        {0x01, mac | ir | 0x0007F000u},
        {0x30, mac | ir | 0x0007F000u},
        {0x06, 0x00018000u},
        {0x2D, 0x00058000u},
        {0x2E, 0x00058000u},
        {0x0C, ir},
        {0x28, ir},
        {0x12, mac | ir},
        {0x1E, mac | ir | colour},
        {0x20, mac | ir | colour},
        {0x1B, mac | ir | colour},
        {0x3F, mac | ir | colour},
        {0x13, mac | ir | colour},
        {0x16, mac | ir | colour},
        {0x1C, mac | ir | colour},
        {0x14, mac | ir | colour},
        {0x10, 0x0E000000u | ir | colour},
        {0x2A, 0x0E000000u | ir | colour},
        {0x29, mac | ir | colour},
        {0x11, mac | ir | colour},
        {0x3D, ir | colour},
        {0x3E, mac | ir | colour},
    };
    std::map<u32, u32> seen;
    std::map<u32, bool> unflagged;
    for (const GteKnownAnswer &k : kGteKnownAnswers) {
        CPUState after = context_with(k.in);
        apply(after, k.out);
        const u32 code = k.cmd & 0x3F, flag = after.gte_ctrl[31];
        if (!can_set.count(code)) continue;
        seen[code] |= flag;
        if (flag == 0) unflagged[code] = true;
        EXPECT_EQ(flag & ~(can_set.at(code) | 0x80000000u), 0u) << k.name << " sets a bit its command cannot";
    }
    for (const auto &[code, bits] : can_set) {
        EXPECT_EQ(seen[code] & 0x7FFFF000u, bits) << "command " << std::hex << code;
        EXPECT_TRUE(unflagged[code]) << "no case without flags for command " << std::hex << code;
    }
    // Bit 31 excludes IR3, the colour FIFO and IR0; each of them appears alone somewhere.
    for (u32 bit : {22u, 21u, 20u, 19u, 12u}) {
        bool alone = false;
        for (const GteKnownAnswer &k : kGteKnownAnswers) {
            CPUState after = context_with(k.in);
            apply(after, k.out);
            alone = alone || after.gte_ctrl[31] == (1u << bit);
        }
        EXPECT_TRUE(alone) << "bit " << bit;
    }
}

// RTPS with a zero matrix and TRZ = SZ3 makes MAC0 = DQB + DQA * q = q, and FLAG bit 17 the
// division overflow, so the quotient for every SZ3 can be checked against the model.
TEST_F(GteCommands, DivisionMatchesTheModelForEverySz3) {
    for (const GteDivisionDigest &dd : kGteDivisionDigests) {
        u64 fnv = 0xCBF29CE484222325ull;
        u32 overflows = 0;
        CPUState c{};
        for (u32 sz3 = 1; sz3 <= 0xFFFF; ++sz3) {
            for (u32 &w : c.gte_ctrl)
                w = 0;
            c.gte_ctrl[7] = sz3; // TRZ
            c.gte_ctrl[26] = dd.h;
            c.gte_ctrl[27] = 1; // DQA
            psx_hle_gte_execute(&c, 0x0180001);
            ASSERT_EQ(c.gte_data[19], sz3);
            const u32 over = (c.gte_ctrl[31] >> 17) & 1;
            overflows += over;
            const u32 w = c.gte_data[24] | (over << 31);
            for (int k = 0; k < 4; ++k) {
                fnv ^= (w >> (8 * k)) & 0xFF;
                fnv *= 0x100000001B3ull;
            }
        }
        EXPECT_EQ(fnv, dd.fnv) << "H = " << std::hex << dd.h;
        EXPECT_EQ(overflows, dd.overflows) << "H = " << std::hex << dd.h;
    }
}

TEST_F(GteCommands, MvmvaHandsItsInputsAndResultsToTracking) {
    struct Case {
        u32 cmd;
        i64 t1;  // translation term of row 1 as handed over
        i16 m12; // second element of row 1 as handed over
    };
    // cv 0 (TR), cv 2 (far colour, its term still reported), cv 3 (none); mx 3 the fixed matrix.
    const Case cases[] = {{0x0480012, 0x40 * 4096, 0x200},
                          {0x0484012, 0x10 * 4096, 0x200},
                          {0x0486012, 0, 0x200},
                          {0x04E0012, 0x40 * 4096, 0x3C0}};
    for (const Case &tc : cases) {
        CPUState c{};
        c.gte_ctrl[0] = 0x02001000; // RT11 0x1000, RT12 0x200
        c.gte_ctrl[5] = 0x40;       // TRX
        c.gte_ctrl[21] = 0x10;      // RFC
        c.gte_data[0] = 0x00200010; // V0 (0x10, 0x20)
        c.gte_data[6] = 0x3C;       // R, for the fixed matrix
        gtespy::reset();
        psx_hle_gte_execute(&c, tc.cmd);
        ASSERT_EQ(gtespy::log().mvmva.size(), 1u);
        const PGXPMvmvaRecord &r = gtespy::log().mvmva[0];
        EXPECT_EQ(r.mx, (tc.cmd >> 17) & 3);
        EXPECT_EQ(r.v, 0u);
        EXPECT_EQ(r.cv, static_cast<i32>((tc.cmd >> 13) & 3));
        EXPECT_EQ(r.shift, 12);
        EXPECT_EQ(r.matrix[1], tc.m12);
        EXPECT_EQ(r.vector[0], 0x10);
        EXPECT_EQ(r.vector[1], 0x20);
        EXPECT_EQ(r.translation[0], tc.t1);
        EXPECT_EQ(r.mac[0], static_cast<i32>(c.gte_data[25]));
        EXPECT_EQ(r.ir[0], static_cast<i32>(c.gte_data[9]));
        EXPECT_EQ(static_cast<u32>(r.flag), c.gte_ctrl[31]);
    }
}

} // namespace
