// The GTE register file and dispatcher: every read and write rule of the data and control
// registers, canonical form of raw-stored words, what moves report to precise geometry, latency
// on the guest clock, the projection-command hook, replay mode and the diagnostics entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "gte_internal.h"
#include "gte_known_answers.h"

namespace {

using gtetest::diff;
using gtetest::word;

// Checks GTE moves and commands by running them on a CPUState and comparing all 64 register words
// with an expected copy, so an unwanted change in an unrelated register also fails. Table-driven
// cases cover the register rules; the later tests drive the guest clock, the projection hook and
// replay mode, and read the calls recorded by the spies. The hook, the replay flag, the projection
// settings and the spy log are global, so the fixture resets them around each test. That also ends
// replay mode when a failed ASSERT leaves a test early.
class GteRegisters : public ::testing::Test {
  protected:
    void SetUp() override { gtetest::reset_gte_settings(); }
    void TearDown() override { gtetest::reset_gte_settings(); }
};

// A canonical context with a distinct value in every register.
CPUState canonical_base() {
    CPUState c{};
    // Derived registers must already agree with their sources, or the first write would change
    // them and show up as a false difference. SXYP repeats SXY2, and LZCR is 8 for LZCS
    // 0x00F00000. IR1 to IR3 are 0x100, 0x200 and 0x300; shifted right by 7 they give 2, 4 and 6,
    // packed as 2 | 4 << 5 | 6 << 10 = 0x1882 in IRGB and ORGB.
    const u32 data[32] = {0x00020001, 0x00000003, 0x00050004, 0xFFFFFFFA, 0x00080007, 0x00000009, 0x30201040,
                          0x00001234, 0x00000800, 0x00000100, 0x00000200, 0x00000300, 0x00100010, 0x00200020,
                          0x00300030, 0x00300030, 0x00000111, 0x00000222, 0x00000333, 0x00000444, 0x01020304,
                          0x05060708, 0x090A0B0C, 0x0D0E0F10, 0x11111111, 0x22222222, 0x33333333, 0x44444444,
                          0x00001882, 0x00001882, 0x00F00000, 0x00000008};
    for (u32 i = 0; i < 32; ++i) {
        c.gte_data[i] = data[i];
        c.gte_ctrl[i] = 0x01000100u * (i + 1);
    }
    // These control registers hold one signed half, so the two-half pattern above would not be
    // canonical: RT33 would start as 0x05000500 and any write would cut it to 0x500. A small
    // positive value such as 0x104 is its own sign extension.
    for (u32 n : {4u, 12u, 20u, 26u, 27u, 29u, 30u})
        c.gte_ctrl[n] = 0x100u + n;
    // FLAG starts at 0 so that the FLAG cases show exactly which bits a write can set.
    c.gte_ctrl[31] = 0;
    return c;
}

struct WordIs {
    u32 index; // 0..31 data, 32..63 control
    u32 value;
};

struct WriteCase {
    const char *name;
    bool control;
    u32 reg;
    u32 value;
    std::initializer_list<WordIs> changes; // every other word must stay as it was
};

TEST_F(GteRegisters, DataWritesFollowTheRegisterRules) {
    // Writing IRGB spreads its three 5-bit fields into IR1 to IR3, each shifted left by 7. For
    // 0x1234 the fields are 20, 17 and 4, giving 0xA00, 0x880 and 0x200. FLAG's bit 31 is derived
    // from other bits: bit 13 sets it, while bits 12 and 22 alone do not. An empty change list
    // means that the write must leave the whole context alone.
    const WriteCase cases[] = {
        {"VXY0 stores the word", false, 0, 0x12345678, {{0, 0x12345678}}},
        {"VZ0 sign-extends", false, 1, 0x12348765, {{1, 0xFFFF8765}}},
        {"VZ1 keeps a positive half", false, 3, 0xFFFF0012, {{3, 0x00000012}}},
        {"RGBC stores the word", false, 6, 0xA1B2C3D4, {{6, 0xA1B2C3D4}}},
        {"OTZ zero-extends", false, 7, 0xFFFF8234, {{7, 0x00008234}}},
        {"IR0 sign-extends and leaves IRGB", false, 8, 0x00018000, {{8, 0xFFFF8000}}},
        {"IR1 renews IRGB and ORGB", false, 9, 0x00000F80, {{9, 0xF80}, {28, 0x189F}, {29, 0x189F}}},
        {"IR3 negative is blue 0", false, 11, 0xFFFFFFFB, {{11, 0xFFFFFFFB}, {28, 0x0082}, {29, 0x0082}}},
        {"SXY0 stores the word", false, 12, 0xDEADBEEF, {{12, 0xDEADBEEF}}},
        {"SXY2 mirrors into SXYP", false, 14, 0xCAFE0001, {{14, 0xCAFE0001}, {15, 0xCAFE0001}}},
        {"SXYP pushes the screen FIFO",
         false,
         15,
         0x0BAD0005,
         {{12, 0x00200020}, {13, 0x00300030}, {14, 0x0BAD0005}, {15, 0x0BAD0005}}},
        {"SZ2 zero-extends", false, 18, 0xABCD1234, {{18, 0x1234}}},
        {"RGB1 stores the word", false, 21, 0xFFEEDDCC, {{21, 0xFFEEDDCC}}},
        {"RES1 stores the word", false, 23, 0x87654321, {{23, 0x87654321}}},
        {"MAC0 stores the word", false, 24, 0x80000001, {{24, 0x80000001}}},
        {"MAC3 stores the word", false, 27, 0xFFFFFFFF, {{27, 0xFFFFFFFF}}},
        {"IRGB 0x7FFF expands to 0xF80",
         false,
         28,
         0x7FFF,
         {{9, 0xF80}, {10, 0xF80}, {11, 0xF80}, {28, 0x7FFF}, {29, 0x7FFF}}},
        {"IRGB drops bit 15 and up",
         false,
         28,
         0xFFFF,
         {{9, 0xF80}, {10, 0xF80}, {11, 0xF80}, {28, 0x7FFF}, {29, 0x7FFF}}},
        {"IRGB mixed channels",
         false,
         28,
         0x1234,
         {{9, 0xA00}, {10, 0x880}, {11, 0x200}, {28, 0x1234}, {29, 0x1234}}},
        {"ORGB is not writable", false, 29, 0x7FFF, {}},
        {"LZCS renews LZCR", false, 30, 0x00000001, {{30, 1}, {31, 31}}},
        {"LZCR is not writable", false, 31, 0x00000002, {}},
        {"data register 32 does not exist", false, 32, 0x12345678, {}},
        {"number taken from the low 8 bits", false, 0x105, 0x0000F000, {{5, 0xFFFFF000}}},
        {"RT33 sign-extends", true, 4, 0x00018000, {{36, 0xFFFF8000}}},
        {"H sign-extends", true, 26, 0x00008000, {{58, 0xFFFF8000}}},
        {"DQA sign-extends", true, 27, 0x1234FFC0, {{59, 0xFFFFFFC0}}},
        {"ZSF4 keeps a positive half", true, 30, 0xFFFF0155, {{62, 0x155}}},
        {"TRX stores the word", true, 5, 0x80000000, {{37, 0x80000000}}},
        {"matrix pair stores the word", true, 8, 0x8001FFFF, {{40, 0x8001FFFF}}},
        {"FLAG keeps bits 12-30", true, 31, 0x00001000, {{63, 0x00001000}}},
        {"FLAG bit 31 is not writable", true, 31, 0x80000000, {}},
        {"FLAG bit 13 sets bit 31", true, 31, 0x00002000, {{63, 0x80002000}}},
        {"FLAG bit 22 alone leaves bit 31", true, 31, 0x00400000, {{63, 0x00400000}}},
        {"FLAG all bits", true, 31, 0xFFFFFFFF, {{63, 0xFFFFF000}}},
        {"control register 32 does not exist", true, 32, 0x12345678, {}},
    };
    for (const WriteCase &tc : cases) {
        // Each case starts from a fresh context, so rows do not depend on their order.
        CPUState got = canonical_base();
        CPUState want = got;
        for (const WordIs &w : tc.changes)
            word(want, w.index) = w.value;
        if (tc.control)
            gte_write_ctrl(&got, tc.reg, tc.value);
        else
            gte_write_data(&got, tc.reg, tc.value);
        EXPECT_EQ(diff(got, want), "") << tc.name;
    }
}

struct ReadCase {
    const char *name;
    bool control;
    u32 reg;
    std::initializer_list<WordIs> raw; // words stored straight into the context first
    u32 want;
};

TEST_F(GteRegisters, ReadsApplyTheRegisterRulesToRawWords) {
    // Raw words bypass the write rules, so these rows show what a read derives by itself. For the
    // IRGB and ORGB rows, IR1 is -5 and clamps to 0, IR2 0x1000 shifts to 32 and clamps to 31, and
    // IR3 0x0F7F shifts to 30: 31 << 5 | 30 << 10 = 0x7BE0.
    const ReadCase cases[] = {
        {"VZ0 upper half ignored", false, 1, {{1, 0x12345678}}, 0x00005678},
        {"VZ0 negative half", false, 1, {{1, 0x1234F678}}, 0xFFFFF678},
        {"OTZ zero-extended", false, 7, {{7, 0xFFFF8000}}, 0x00008000},
        {"IR2 sign-extended", false, 10, {{10, 0x00018001}}, 0xFFFF8001},
        {"SZ0 zero-extended", false, 16, {{16, 0x8000FFFF}}, 0x0000FFFF},
        {"SXYP reads SXY2", false, 15, {{14, 0x22222222}, {15, 0x11111111}}, 0x22222222},
        {"IRGB computed from IR", false, 28, {{9, 0xFFFFFFFB}, {10, 0x1000}, {11, 0x0F7F}, {28, 0}}, 0x7BE0},
        {"ORGB computed from IR", false, 29, {{9, 0xFFFFFFFB}, {10, 0x1000}, {11, 0x0F7F}, {29, 0}}, 0x7BE0},
        {"ORGB uses IR low halves", false, 29, {{9, 0x00010080}, {10, 0}, {11, 0}}, 0x0001},
        {"RGBC word", false, 6, {{6, 0xDEADBEEF}}, 0xDEADBEEF},
        {"data register 40 reads 0", false, 40, {}, 0},
        {"RT33 sign-extended", true, 4, {{36, 0x12348000}}, 0xFFFF8000},
        {"H read sign-extended", true, 26, {{58, 0x00008000}}, 0xFFFF8000},
        {"LB3 sign-extended", true, 20, {{52, 0x00017FFF}}, 0x00007FFF},
        {"ZSF3 sign-extended", true, 29, {{61, 0x0000FFFF}}, 0xFFFFFFFF},
        {"matrix pair word", true, 0, {{32, 0x8000FFFF}}, 0x8000FFFF},
        {"DQB word", true, 28, {{60, 0xFEDCBA98}}, 0xFEDCBA98},
        {"FLAG word", true, 31, {{63, 0x80001000}}, 0x80001000},
        {"control register 33 reads 0", true, 33, {}, 0},
    };
    for (const ReadCase &tc : cases) {
        CPUState c{};
        for (const WordIs &w : tc.raw)
            word(c, w.index) = w.value;
        // Taken after the raw words are stored, so the comparison below catches a read that
        // canonicalises the context as a side effect.
        const CPUState before = c;
        const u32 got = tc.control ? gte_read_ctrl(&c, tc.reg) : gte_read_data(&c, tc.reg);
        EXPECT_EQ(got, tc.want) << tc.name;
        EXPECT_EQ(diff(c, before), "") << tc.name << ": a read changed the context";
    }
}

TEST_F(GteRegisters, LeadingBitCount) {
    // The count covers leading bits equal to the sign bit, not just zeros: 0xF0000000 gives 4 and
    // 0x7FFFFFFF gives 1. When all bits are alike, as in 0 and 0xFFFFFFFF, the result is 32.
    const struct {
        u32 lzcs, lzcr;
    } cases[] = {{0, 32},          {0xFFFFFFFF, 32}, {1, 31},          {0x80000000, 1},
                 {0x40000000, 1},  {0x7FFFFFFF, 1},  {0x00010000, 15}, {0xFFFF0000, 16},
                 {0xFFFFFFFE, 31}, {0xF0000000, 4},  {0x0000FFFF, 16}};
    for (const auto &tc : cases) {
        CPUState c{};
        gte_write_data(&c, 30, tc.lzcs);
        EXPECT_EQ(gte_read_data(&c, 31), tc.lzcr) << std::hex << tc.lzcs;
        c.gte_data[31] = 0xDEAD; // stored straight: the read still derives it
        EXPECT_EQ(gte_read_data(&c, 31), tc.lzcr) << std::hex << tc.lzcs;
    }
}

// Canonical form of every word, as the save-state loader and every write establish it.
TEST_F(GteRegisters, CanonicalizeRestoresEveryStoredForm) {
    CPUState c{};
    // Fills every word with noise, so upper halves and derived registers start out wrong. Words
    // that the expectation below does not adjust, FLAG among them, must come through unchanged.
    for (u32 i = 0; i < 64; ++i)
        word(c, i) = 0x9E3779B9u * (i + 1);
    c.gte_data[9] = 0x00010F80; // IR1 low half 0x0F80
    c.gte_data[10] = 0xFFFF8000;
    c.gte_data[11] = 0x00000400;
    c.gte_data[30] = 0x0000FFFF;
    CPUState want = c;
    // Narrowing to i16 drops the upper half, and widening through i32 copies bit 15 upward:
    // 0x00018000 becomes 0xFFFF8000.
    auto sext = [](u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<i16>(v))); };
    for (u32 i : {1u, 3u, 5u, 8u, 9u, 10u, 11u})
        want.gte_data[i] = sext(c.gte_data[i]);
    for (u32 i : {7u, 16u, 17u, 18u, 19u})
        want.gte_data[i] = c.gte_data[i] & 0xFFFF;
    want.gte_data[15] = c.gte_data[14];
    // The colour fields come from the IR values chosen above: 0x0F80 >> 7 is 31, the negative IR2
    // clamps to 0, and 0x400 >> 7 is 8.
    want.gte_data[28] = want.gte_data[29] = 31u | (0u << 5) | (8u << 10);
    // LZCS is 0x0000FFFF, which has 16 leading zeros.
    want.gte_data[31] = 16;
    for (u32 n : {4u, 12u, 20u, 26u, 27u, 29u, 30u})
        want.gte_ctrl[n] = sext(c.gte_ctrl[n]);

    gte_canonicalize_cpu_state(&c);
    EXPECT_EQ(diff(c, want), "");
    EXPECT_EQ(gtespy::log().invalidate_all, 1) << "precise values of the old run must not survive";

    // Every write canonicalises the other words first.
    CPUState w{};
    w.gte_data[7] = 0xFFFF1234;
    w.gte_ctrl[26] = 0x00018000;
    // The write goes to VXY0, so a change in OTZ or H can come only from the canonicalising step.
    // The control write below checks the same for a data register.
    gte_write_data(&w, 0, 0x11112222);
    EXPECT_EQ(w.gte_data[7], 0x1234u);
    EXPECT_EQ(w.gte_ctrl[26], 0xFFFF8000u);
    CPUState x{};
    x.gte_data[1] = 0x00018000;
    gte_write_ctrl(&x, 5, 7);
    EXPECT_EQ(x.gte_data[1], 0xFFFF8000u);
}

// The working-record accessors agree with the moves on the context.
TEST_F(GteRegisters, WorkingRecordMovesAgreeWithContextMoves) {
    using namespace Velkaroth::GTE;
    CPUState raw{};
    for (u32 i = 0; i < 64; ++i)
        word(raw, i) = 0x85EBCA6Bu * (i + 3);
    // The working record masks FLAG's low bits, so the raw word starts without them; otherwise the
    // direct comparison of register 31 below could not hold.
    raw.gte_ctrl[31] &= 0x7FFFF000u;
    // Runs past 31 on purpose, so that both interfaces must also agree on the result for register
    // numbers that do not exist.
    for (u8 n = 0; n < 40; ++n) {
        const bool exists = n < 32; // moves to missing registers leave even raw words alone
        CPUState c = raw;
        GTEState s;
        gte_state_load(&s, &c);
        EXPECT_EQ(gte_mfc2(&s, n), gte_read_data(&c, n)) << "data " << int(n);
        EXPECT_EQ(gte_cfc2(&s, n), n == 31 ? raw.gte_ctrl[31] : gte_read_ctrl(&c, n)) << "control " << int(n);

        if (!exists) continue;
        const u32 v = 0xC2B2AE35u * (n + 1);
        // The same move is made along two paths from equal contexts: directly on the context, and
        // by loading the record, moving there and storing it back.
        CPUState by_move = c, by_record = c;
        gte_write_data(&by_move, n, v);
        gte_state_load(&s, &by_record);
        gte_mtc2(&s, n, v);
        gte_state_store(&s, &by_record);
        by_record.gte_ctrl[31] = by_move.gte_ctrl[31]; // the record masks FLAG's low bits
        EXPECT_EQ(diff(by_record, by_move), "") << "MTC2 " << int(n);

        by_move = c;
        by_record = c;
        gte_write_ctrl(&by_move, n, v);
        // The record still holds the result of the MTC2 above, so it must be loaded again before
        // the control move.
        gte_state_load(&s, &by_record);
        gte_ctc2(&s, n, v);
        gte_state_store(&s, &by_record);
        EXPECT_EQ(diff(by_record, by_move), "") << "CTC2 " << int(n);
    }
}

TEST_F(GteRegisters, ScreenWritesAreReportedAfterThePush) {
    CPUState c = canonical_base();
    // Set before the first write, so that fifo_at_report and reg_written line up by index.
    gtespy::log().watch = &c;
    gte_write_data(&c, 12, 0x00010001);
    gte_write_data(&c, 14, 0x00030003);
    gte_write_data(&c, 15, 0x00040004);
    gte_write_data(&c, 16, 0x5); // not a screen register
    const auto &log = gtespy::log();
    ASSERT_EQ(log.reg_written.size(), 3u);
    EXPECT_EQ(log.reg_written[0], std::make_pair(12u, 0x00010001u));
    EXPECT_EQ(log.reg_written[1], std::make_pair(14u, 0x00030003u));
    EXPECT_EQ(log.reg_written[2], std::make_pair(15u, 0x00040004u));
    // The first two writes left 0x00010001, 0x00200020 and 0x00030003 in SXY0 to SXY2. Writing
    // SXYP shifts each down one place, dropping 0x00010001, and puts the new word in both SXY2 and
    // SXYP. Seeing this in the snapshot proves that the push precedes the report.
    const std::array<u32, 4> after_push = {0x00200020, 0x00030003, 0x00040004, 0x00040004};
    EXPECT_EQ(log.fifo_at_report[2], after_push);

    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    gte_write_data(&c, 15, 0x00050005);
    gte_replay_side_effects_end();
    EXPECT_EQ(log.reg_written.size(), 3u) << "replay mode reports no moves";
    EXPECT_EQ(c.gte_data[14], 0x00050005u) << "but still performs them";
}

// ---- Dispatch -----------------------------------------------------------------------------

TEST_F(GteRegisters, EachCommandChargesItsLatency) {
    // The last row is a code without a command: it adds no latency, yet the charged form still
    // sets gte_ready to the current cycle.
    const struct {
        u32 code, latency;
    } cases[] = {{0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},
                 {0x13, 18}, {0x14, 12}, {0x16, 43}, {0x1B, 16}, {0x1C, 10}, {0x1E, 13},
                 {0x20, 29}, {0x28, 4},  {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},
                 {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38}, {0x02, 0}};
    for (const auto &tc : cases) {
        CPUState c{};
        // The batch is cleared along with the counter, so that the clock reads exactly 1000 at
        // issue.
        g_psx_cyc_batch = 0;
        psx_cycle_count = 1000;
        c.gte_ready = 0;
        gte_execute(&c, tc.code);
        EXPECT_EQ(c.gte_ready, 1000u + tc.latency) << std::hex << tc.code;
        EXPECT_EQ(psx_get_cycle_count(), 1000u) << "an idle GTE costs nothing at issue";

        // Cleared again because the charged run left its finish time here, which would hide
        // whether the uncharged form writes it.
        c.gte_ready = 0;
        psx_hle_gte_execute(&c, tc.code);
        EXPECT_EQ(c.gte_ready, 0u) << "the uncharged form leaves the clock alone";
    }
}

TEST_F(GteRegisters, CommandIssuedWhileBusyWaitsForThePreviousOne) {
    CPUState c{};
    g_psx_cyc_batch = 0;
    psx_cycle_count = 5000;
    gte_execute(&c, 0x0280030); // RTPT, ready at 5022
    psx_cycle_count = 5010;
    gte_execute(&c, 0x1400006); // NCLIP must first wait 12 cycles
    EXPECT_EQ(psx_get_cycle_count(), 5022u);
    // The 7 cycles of NCLIP count from the end of the wait, 5022 + 7, and not from its issue at
    // 5010.
    EXPECT_EQ(c.gte_ready, 5029u);
}

// A hook that moves the translation for one projection.
int shift_translation(CPUState *ctx, u32) {
    // Changes TRX in the caller's context. The answer 1 is what makes the command put the old
    // value back afterwards.
    ctx->gte_ctrl[5] += 0x40;
    return 1;
}
int shift_but_report_nothing(CPUState *ctx, u32) {
    ctx->gte_ctrl[5] += 0x40;
    return 0;
}
// The hook is a plain function pointer that carries no state, so its observations go into globals,
// which the test clears before use.
int s_hook_calls;
u32 s_hook_command;
int count_calls(CPUState *, u32 cmd) {
    ++s_hook_calls;
    s_hook_command = cmd;
    return 0;
}

TEST_F(GteRegisters, ProjectionHookReplacesThePoseForOneCommand) {
    for (const GteKnownAnswer &k : kGteKnownAnswers) {
        if (std::strcmp(k.name, "rtps_plain") != 0) continue;
        CPUState moved = gtetest::context_with(k.in);
        moved.gte_ctrl[5] += 0x40;
        // The reference run gets the shifted TRX as ordinary input, while no hook is installed
        // yet. Subtracting 0x40 afterwards gives the expected context: results of the moved pose
        // with the original TRX.
        CPUState want = moved;
        psx_hle_gte_execute(&want, k.cmd);
        want.gte_ctrl[5] -= 0x40;

        CPUState got = gtetest::context_with(k.in);
        g_psx_projection_command = shift_translation;
        psx_hle_gte_execute(&got, k.cmd);
        EXPECT_EQ(diff(got, want), "") << "results use the hook's TRX, TRX itself is restored";
        EXPECT_EQ(gte_read_ctrl(&got, 5), gte_read_ctrl(&want, 5));

        CPUState kept = gtetest::context_with(k.in);
        g_psx_projection_command = shift_but_report_nothing;
        psx_hle_gte_execute(&kept, k.cmd);
        EXPECT_EQ(kept.gte_ctrl[5], want.gte_ctrl[5] + 0x40) << "a hook answering 0 gets no restore";
    }
    s_hook_calls = 0;
    g_psx_projection_command = count_calls;
    CPUState c{};
    psx_hle_gte_execute(&c, 0x1400006); // NCLIP
    psx_hle_gte_execute(&c, 0x0280030); // RTPT
    // NCLIP projects nothing and does not consult the hook. RTPT consults it once for the whole
    // command, not once per vertex, and passes the full command word.
    EXPECT_EQ(s_hook_calls, 1);
    EXPECT_EQ(s_hook_command, 0x0280030u);
}

TEST_F(GteRegisters, SideEffectsOfAProjectionOutsideAndInsideReplay) {
    const GteKnownAnswer *rtpt = nullptr;
    for (const GteKnownAnswer &k : kGteKnownAnswers)
        if (std::strcmp(k.name, "rtpt_plain") == 0) rtpt = &k;
    // Stops the test here if the table has no such case, before the pointer is used.
    ASSERT_NE(rtpt, nullptr);

    CPUState live = gtetest::context_with(rtpt->in);
    psx_hle_gte_execute(&live, rtpt->cmd);
    const auto &log = gtespy::log();
    // One note with the argument 3 covers the whole triple, whereas screen positions and pushes
    // are recorded per vertex.
    EXPECT_EQ(log.ws_project, std::vector<int>{3});
    ASSERT_EQ(log.ws_sxy.size(), 3u);
    ASSERT_EQ(log.pushes.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // RTPT leaves vertex i in SXY0 + i, but its depth in SZ1 + i, because SZ0 receives the old
        // SZ3; hence the bases 12 and 17.
        const u32 sxy = live.gte_data[12 + i];
        EXPECT_EQ(log.ws_sxy[i],
                  std::make_pair(int(static_cast<i16>(sxy)), int(static_cast<i16>(sxy >> 16))));
        EXPECT_EQ(log.pushes[i].word, sxy);
        EXPECT_EQ(log.pushes[i].z, live.gte_data[17 + i]);
    }
    EXPECT_EQ(log.op_end, std::vector<u32>{0x30});

    // The log reference taken above stays usable, since the reset refills the same object.
    gtespy::reset();
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    EXPECT_EQ(gte_replay_side_effects_begin(), 0) << "replay mode does not nest";
    CPUState replayed = gtetest::context_with(rtpt->in);
    psx_hle_gte_execute(&replayed, rtpt->cmd);
    psx_hle_gte_execute(&replayed, 0x04A6012); // MVMVA
    gte_replay_side_effects_end();
    // The second end has no mode left to close, so suppress_end must stay at 1.
    gte_replay_side_effects_end();
    EXPECT_TRUE(log.ws_project.empty());
    EXPECT_TRUE(log.pushes.empty());
    EXPECT_TRUE(log.mvmva.empty());
    // All three come from RTPT; MVMVA makes no screen-position note. The two end notices are one
    // for each command.
    EXPECT_EQ(log.ws_sxy.size(), 3u) << "the screen-position note is made in replay too";
    EXPECT_EQ(log.op_end.size(), 2u) << "so is the end-of-command notice";
    EXPECT_EQ(log.suppress_begin, 1);
    EXPECT_EQ(log.suppress_end, 1);
    // The comparison run happens outside replay and records calls of its own, so it has to follow
    // the checks on the log.
    CPUState expect = gtetest::context_with(rtpt->in);
    psx_hle_gte_execute(&expect, rtpt->cmd);
    psx_hle_gte_execute(&expect, 0x04A6012);
    EXPECT_EQ(diff(replayed, expect), "") << "replay computes the same registers";
}

TEST_F(GteRegisters, UnknownFunctionCodeTouchesNothing) {
    CPUState c = canonical_base();
    // A register write would reduce this to 0x00005678, so the word also reveals a canonicalising
    // step taken before the function code is rejected.
    c.gte_data[1] = 0x12345678; // not canonical, and stays so
    const CPUState before = c;
    // The added bits lie above the low six that select the function, so the codes stay unknown
    // with other command fields set.
    for (u32 code : {0x00u, 0x02u, 0x1Au, 0x3Cu})
        psx_hle_gte_execute(&c, code | 0x0180000);
    EXPECT_EQ(diff(c, before), "");
    EXPECT_TRUE(gtespy::log().op_end.empty());
}

TEST_F(GteRegisters, DiagnosticsReportNothing) {
    char buf[8] = "junk";
    EXPECT_EQ(gte_get_exec_count(), 0u);
    EXPECT_EQ(gte_rtp_ring_total() + gte_latch_total() + gte_intpl_ring_total(), 0u);
    for (auto dump :
         {gte_rtp_ring_dump_json, gte_intpl_ring_dump_json, gte_latch_dump_json, gte_fstat_dump_json}) {
        // Refilled for each dump, so that the empty string proves this call wrote a terminator and
        // is not left over from the previous one.
        std::strcpy(buf, "junk");
        EXPECT_EQ(dump(buf, sizeof buf), 0);
        EXPECT_STREQ(buf, "");
        // A null buffer of size 0 must also be accepted and give 0.
        EXPECT_EQ(dump(nullptr, 0), 0);
    }
}

} // namespace
