// The run-length block decoder against hand-computed coefficients: DC and AC dequantisation with
// the rounding term and the clamp, the special forms for a zero table entry or scale, runs, the
// end code and padding, and where a block ends.
#include <vector>

#include "mdec_test_support.h"

namespace {

using namespace mdectest;

// Each halfword holds six high bits and a signed ten-bit value v. In the DC word the high bits are
// the scale q; in later words they are the run of zeros to skip. So 0x1402 is run 5, v 2, and
// lands on position 0 + 5 + 1 = 6.
TEST(MdecRleBlock, DequantisesAndEndsAsDefined) {
    struct Case {
        const char *what;
        std::vector<u16> data;
        // DC uses only table[0] and ignores q, while AC multiplies v by its own entry and by q, so
        // the two are set apart.
        u8 t0, t;  // table[0], every other entry
        // Storage is transposed against the usual row-wise zigzag: position 1 is index 8 and
        // position 6 is index 24.
        int index; // storage index checked
        i16 value;
        // Includes skipped padding and the end code when one is reached: two padding words, DC and
        // end code make 4.
        u32 pos; // halfwords taken
        bool ac;
    } cases[] = {
        {"DC 0x0400 (q 1, v 0): no rounding term for zero", {0x0400}, 2, 2, 0, 0, 1, false},
        {"DC v 5, table 2: 5 * 2 * 16 - 8", {0x0405, kEnd}, 2, 2, 0, 152, 2, false},
        {"DC v -5, table 2: -(5 * 2 * 16) + 8", {0x07FB, kEnd}, 2, 2, 0, -152, 2, false},
        {"DC with table[0] 0: v * 32, no rounding", {0x0405}, 0, 2, 0, 160, 1, false},
        {"DC 511 * 255 * 16 clamps to 16383", {0x01FF}, 255, 2, 0, 16383, 1, false},
        {"DC -512 * 255 * 16 clamps to -16384", {0x0200}, 255, 2, 0, -16384, 1, false},
        {"AC v 1, table 3, q 1: 3 loses its low bits, 0 - 8", {0x0400, 0x0001, kEnd}, 2, 3, 8, -8, 3, true},
        {"AC v -1, table 3, q 1: -3 to -8, * 2 + 8", {0x0400, 0x03FF, kEnd}, 2, 3, 8, -8, 3, true},
        {"AC run 5, v 2, table 16, q 2: 128 - 8, zigzag 6", {0x0800, 0x1402, kEnd}, 2, 16, 24, 120, 3, true},
        {"AC v -2 likewise: -128 + 8", {0x0800, 0x17FE, kEnd}, 2, 16, 24, -120, 3, true},
        {"AC with q 0: v * 32 whatever the table", {0x0000, 0x0003, kEnd}, 2, 16, 8, 96, 3, true},
        {"AC 511 * 255 * 63 clamps to 16383", {0xFC00, 0x01FF, kEnd}, 2, 255, 8, 16383, 3, true},
        {"AC that dequantises to 0 leaves the block DC-only", {0x0400, 0x0000, kEnd}, 2, 2, 8, 0, 3, false},
        {"a run past position 63 ends the block, taken", {0x0400, 0xFC01, 0x0001}, 2, 2, 8, 0, 2, false},
        {"position 63 ends the block before the end code", {0x0400, 0xF801, kEnd}, 2, 16, 63, 24, 2, true},
        {"padding before the DC word is skipped", {kEnd, kEnd, 0x0405, kEnd}, 2, 2, 0, 152, 4, false},
        {"all padding: the last one is the DC word (q 63, v -512)", {kEnd, kEnd}, 2, 2, 0, -16376, 2, false},
        {"data used up inside the block", {0x0400, 0x0001}, 2, 3, 8, -8, 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        u8 table[64];
        std::memset(table, c.t, sizeof table);
        table[0] = c.t0;
        RleInput in{c.data.data(), static_cast<u32>(c.data.size()), 0};
        Block b;
        // Running out of data after the DC word still counts as a decoded block.
        ASSERT_EQ(decode_rle_block(&in, table, &b), 1);
        EXPECT_EQ(b.c[c.index], c.value);
        EXPECT_EQ(in.pos, c.pos);
        // Set by a nonzero AC result, not by the mere presence of an AC word.
        EXPECT_EQ(b.ac, c.ac);
        // Every AC case has a DC value of 0, which dequantises to 0, so at most one coefficient
        // may be nonzero.
        int nonzero = 0;
        for (i16 v : b.c)
            nonzero += v != 0;
        EXPECT_EQ(nonzero, c.value != 0 ? 1 : 0) << "only the checked coefficient is set";
    }
}

TEST(MdecRleBlock, CannotStartWithoutData) {
    const u16 data[] = {0x0405};
    RleInput in{data, 1, 1};
    u8 table[64] = {2};
    Block b;
    // A marker value, so that clearing the block before the check for data would show.
    b.c[0] = 77;
    EXPECT_EQ(decode_rle_block(&in, table, &b), 0);
    EXPECT_EQ(b.c[0], 77) << "the block is left alone";
    EXPECT_EQ(in.pos, 1u);
}

// Consecutive blocks: the end code after a block that reached position 63 is skipped as padding.
TEST(MdecRleBlock, EndCodeAfterAFullBlockIsPadding) {
    // 0xF801 is run 62, v 1: position 0 + 62 + 1 = 63.
    const u16 data[] = {0x0400, 0xF801, kEnd, 0x0405, kEnd};
    u8 table[64];
    std::memset(table, 2, sizeof table);
    RleInput in{data, 5, 0};
    Block a, b;
    ASSERT_EQ(decode_rle_block(&in, table, &a), 1);
    EXPECT_EQ(in.pos, 2u);
    // Starts on the leftover end code, skips it, then takes 0x0405 as DC: 5 * 2 * 16 - 8 = 152.
    ASSERT_EQ(decode_rle_block(&in, table, &b), 1);
    EXPECT_EQ(b.c[0], 152);
    EXPECT_EQ(in.pos, 5u);
}

} // namespace
