// The lockstep verifier's recording and replay over the real bus and interpreter. A "native" run
// is played by the test itself: it performs through the bus what the guest code at the segment
// does (or, to plant a fault, something slightly different) and leaves the registers it would
// leave; the verifier then replays the guest code in the interpreter and must find exactly the
// planted difference. Generated code proper is checked by the guest-level tests.
#include <gtest/gtest.h>

#include <string>

#include "core/lockstep.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "periphery_support.h"

namespace {

using namespace periphery;

// The guest code: t1 = [a0]; t1 += 1; [a0 + 4] = t1; return.
constexpr u32 kFn = kText + 0x200;
// Loading 41 from [a0], the code leaves 42 (0x2A) in t1 and at a0 + 4. The load sits at +0 and the
// store at +8, so a difference in the store is reported at pc 0x80030208.
const std::vector<u32> k_fn = {LW(T1, A0, 0), ADDIU(T1, T1, 1), SW(T1, A0, 4), JR(RA), NOP};
// Lies one page past the tests' game text, which covers 0x80030000 up to 0x80031000.
constexpr u32 kCaller = 0x80031000u;

// The returned length sizes the string, and the copy matters: the static buffer is overwritten by
// the next call, while a test may still hold an earlier report to compare with.
std::string func_json() {
    static char buf[8192];
    const int n = ls_get_func_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}
std::string block_json() {
    static char buf[8192];
    const int n = ls_get_diverge_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}
bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Plays the compiled side by hand. ctx is the native register state that the verifier sees at the
// leader and again at the exit, so a planted error is simply a wrong value in ctx or a wrong bus
// access.
class Lockstep : public ::testing::Test {
  protected:
    // Also called inside the case loops, where it drops the divergence and counters of the case
    // before. The verifier is reset first, so a window has to be set after this call, not before
    // it.
    void SetUp() override {
        reset_core(&ctx);
        ls_test_support_reset();
        put_words(kFn, k_fn);
        // A faithful run must therefore store 42 and leave 42 in t1.
        psx_host_write_word(kData, 41);
        ctx.gpr[A0] = kData;
        ctx.gpr[RA] = kCaller;
    }
    void TearDown() override { ls_test_support_reset(); }

    // The native side of one call of kFn: `stored` is what it writes, `t1` what it leaves.
    void native_call(u32 stored, u32 t1, bool read = true) {
        // The order is fixed: enter, leader, accesses, registers, exit. The leader comes before
        // the first access because a segment without one records nothing. Enter and exit take the
        // full address, the leader the physical one.
        ls_func_enter(kFn, 1);
        ls_at_leader(kFn & 0x1FFFFFFFu, &ctx);
        // Leaving the read out makes the store the first recorded access. The replay then meets
        // 0x80040004 where its load wants 0x80040000, which is reported as read-addr.
        if (read) (void)psx_read_word(kData);
        psx_write_word(kData + 4, stored);
        ctx.gpr[T1] = t1;
        // The native side has to end where the guest's JR would, at the return address.
        ctx.pc = ctx.gpr[RA];
        ls_func_exit(kFn, &ctx, 1);
    }
    CPUState ctx{};
};

TEST_F(Lockstep, FunctionModeFindsExactlyThePlantedDifference) {
    // kind is the verdict expected in the report, and detail a fragment that pins its numbers. In
    // the wrong store, 0x2A is the 42 the interpreter computes and 0x63 the 99 that was written.
    struct Case {
        const char *what;
        u32 stored, t1;
        bool read;
        const char *kind;
        const char *detail;
    } cases[] = {
        {"faithful", 42, 42, true, "none", "\"segments_checked\":1,"},
        {"a register left wrong", 42, 43, true, "gpr", "\"reg\":9,"},
        {"a store of the wrong value", 99, 42, true, "write-val",
         "\"pc\":\"0x80030208\",\"addr\":\"0x80040004\",\"interp_expected\":\"0x0000002A\",\"compiled_"
         "actual\":"
         "\"0x00000063\""},
        {"one read too few", 42, 42, false, "read-addr",
         "\"interp_expected\":\"0x80040000\",\"compiled_actual\":\"0x80040004\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A found divergence is kept until a reset, so without this the second case's verdict
        // would hide the later ones.
        SetUp();
        ls_func_set_window(0, 100);
        native_call(c.stored, c.t1, c.read);
        const std::string j = func_json();
        EXPECT_TRUE(has(j, (std::string("\"kind\":\"") + c.kind + "\"").c_str())) << j;
        EXPECT_TRUE(has(j, c.detail)) << j;
        // Among the kinds used here just "none" starts with n, so the first letter decides between
        // found 0 and found 1.
        EXPECT_TRUE(has(j, c.kind[0] == 'n' ? "\"found\":0" : "\"found\":1")) << j;
        EXPECT_EQ(g_ls_mode, 0);
        EXPECT_EQ(g_ls_replay_active, 0);
        // In the case that stores 99 the replay computes 42, yet RAM still holds 99 afterwards.
        EXPECT_EQ(ram_word(kData + 4), c.stored) << "the replay wrote nothing";
    }
}

TEST_F(Lockstep, AFoundDivergenceStaysAndSegmentsAreSkippedForTheirReasons) {
    ls_func_set_window(0, 100);
    // The accesses match and t1 is 7 instead of 42, so the difference is in the registers alone.
    native_call(42, 7);
    const std::string first = func_json();
    ASSERT_TRUE(has(first, "\"kind\":\"gpr\""));
    native_call(99, 42); // would be write-val, but the first divergence is kept
    EXPECT_EQ(func_json(), first);

    SetUp();
    ls_func_set_window(5, 100); // frame 0 lies outside
    native_call(42, 42);
    EXPECT_TRUE(has(func_json(), "\"skipped_disabled\":1,")) << func_json();
    ls_func_set_window(0, 100);
    // The exception is noted between enter and exit, so the segment counts under skipped_irq and
    // is not compared.
    ls_func_enter(kFn, 1);
    ls_note_exception_entry();
    ls_at_leader(kFn & 0x1FFFFFFFu, &ctx);
    ls_func_exit(kFn, &ctx, 1);
    ls_func_enter(kFn, 1);
    ls_func_exit(kFn, &ctx, 1); // no leader: nothing recorded
    // The exit names another address than the enter, so the pair does not match and the segment is
    // not checked.
    ls_func_enter(kFn, 1);
    ls_func_exit(kFn + 8, &ctx, 1);
    // Both values of the next call are wrong, and found still stays 0 below: recording alone gives
    // no verdict.
    ls_func_set_record_only(1);
    native_call(99, 99);
    const std::string j = func_json();
    EXPECT_TRUE(has(j, "\"found\":0")) << j;
    EXPECT_TRUE(has(j,
                    "\"segments_checked\":1,\"skipped_irq\":1,\"skipped_overflow\":0,\"skipped_unhandled\":1,"
                    "\"skipped_conflict\":1,"))
        << j;
}

TEST_F(Lockstep, AFullTraceOverflowsAndIsNeverReplayed) {
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    // One access more than the trace holds. The surplus one is not stored, so ops stops at the
    // capacity and the end call answers 0.
    for (u32 i = 0; i < PSX_LS_TRACE_CAP + 1; ++i)
        (void)psx_read_word(kData);
    u32 ops = 0;
    // Starts at 1 so that the 0 expected below proves the call wrote it.
    int exc = 1;
    EXPECT_EQ(ls_shadow_record_end(&ops, &exc), 0);
    EXPECT_EQ(ops, static_cast<u32>(PSX_LS_TRACE_CAP));
    EXPECT_EQ(exc, 0);
    EXPECT_EQ(ls_shadow_replay_begin(), 0) << "an overflowed trace cannot be replayed";

    ls_func_set_window(0, 100);
    // The same overflow inside a function segment: it is counted as skipped instead of being
    // compared with a cut-off trace.
    ls_func_enter(kFn, 1);
    ls_at_leader(kFn & 0x1FFFFFFFu, &ctx);
    for (u32 i = 0; i < PSX_LS_TRACE_CAP + 1; ++i)
        (void)psx_read_word(kData);
    ctx.pc = kCaller;
    ls_func_exit(kFn, &ctx, 1);
    EXPECT_TRUE(has(func_json(), "\"skipped_overflow\":1,")) << func_json();
}

TEST_F(Lockstep, ShadowModeRecordsThenReplaysTheInterpreterAgainstTheTrace) {
    // expected is what the replay computes and actual what was recorded. The recorded 40 against
    // the computed 42 gives kind 3; kind 0 goes with a match.
    struct Case {
        const char *what;
        u32 recorded_store;
        int matched, kind;
        u32 expected, actual;
    } cases[] = {
        {"same accesses", 42, 1, 0, 0, 0},
        {"another value written", 40, 0, 3, 42, 40},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ASSERT_EQ(ls_shadow_record_begin(), 1);
        EXPECT_EQ(ls_shadow_record_begin(), 0) << "one recording at a time";
        (void)psx_read_word(kData);
        psx_write_word(kData + 4, c.recorded_store);
        u32 ops = 0;
        ASSERT_EQ(ls_shadow_record_end(&ops, nullptr), 1);
        EXPECT_EQ(ops, 2u);
        // Clears the word after recording has ended, so that the check for 0 at the end of the
        // case can tell whether the replay's store reached RAM.
        psx_host_write_word(kData + 4, 0);
        ASSERT_EQ(ls_shadow_replay_begin(), 1);
        u32 pc = kFn;
        // Three steps cover the load, the add and the store; the range ends before the JR.
        // Stepping singly lets the replay pc be set ahead of each instruction, which is how the
        // mismatch gets its pc, kFn + 8.
        for (int i = 0; i < 3; ++i) {
            ls_set_replay_pc(pc);
            pc = interpret(&ctx, pc, kFn, kFn + 12, 1);
        }
        // The starting values 9 and -1 differ from the results expected, so an output left
        // unwritten would fail. idx comes out as 2 in both cases, even when the second access
        // differs.
        u32 idx = 9, pcs = 0, addr = 0, exp = 0, act = 0;
        int kind = -1;
        EXPECT_EQ(ls_shadow_replay_end(&idx, &kind, &pcs, &addr, &exp, &act), c.matched);
        EXPECT_EQ(idx, 2u);
        EXPECT_EQ(kind, c.kind);
        if (c.kind) {
            EXPECT_EQ(pcs, kFn + 8);
            EXPECT_EQ(addr, kData + 4);
            EXPECT_EQ(exp, c.expected) << "the replay's value";
            EXPECT_EQ(act, c.actual) << "the recorded value";
        }
        EXPECT_EQ(ram_word(kData + 4), 0u) << "the replay's store went to the trace only";
        EXPECT_EQ(g_ls_mode, 0);
    }
}

TEST_F(Lockstep, SuppressionNestsAndNeverGoesBelowZero) {
    // Two begins and one end leave the depth at 1, so the read after the recording starts is not
    // recorded. Of the two ends that follow, the first reaches 0 and the second must stay there,
    // or the next read would be lost too.
    ls_suppress_begin();
    ls_suppress_begin();
    ls_suppress_end();
    ASSERT_EQ(ls_shadow_record_begin(), 1);
    (void)psx_read_word(kData);
    ls_suppress_end();
    ls_suppress_end();
    EXPECT_EQ(g_ls_suppress_record, 0);
    (void)psx_read_word(kData);
    u32 ops = 0;
    ls_shadow_record_end(&ops, nullptr);
    EXPECT_EQ(ops, 1u) << "only the access made with suppression at 0";
}

TEST_F(Lockstep, BlockModeReplaysEachStretchAtTheNextLeader) {
    ls_set_window(0, 100);
    EXPECT_NE(g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS, 0) << "generated code reports its leaders";
    const u32 leader = kFn & 0x1FFFFFFFu;
    struct Case {
        const char *what;
        u32 stored;
        bool extra_read; // the compiled side read once more than the code does: ignored by the block mode
        const char *kind;
    } cases[] = {
        {"faithful", 42, false, "none"},
        {"extra trailing access", 42, true, "none"},
        {"wrong value", 43, false, "write-val"},
    };
    // The cases share one fixture state, and the mismatch comes last because the checks after the
    // loop read its report. t1 is never set to 42 here and the faithful case still expects "none",
    // so the verdict rests on the accesses.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ls_at_leader(leader, &ctx);
        EXPECT_EQ(g_ls_mode, 1);
        (void)psx_read_word(kData);
        psx_write_word(kData + 4, c.stored);
        if (c.extra_read) (void)psx_read_word(kData + 8);
        // Arriving here closes the stretch begun at kFn and has it compared; until then there is
        // no verdict for it.
        ls_at_leader(kCaller & 0x1FFFFFFFu, &ctx); // the return's target: the next leader
        const std::string j = block_json();
        EXPECT_TRUE(has(j, (std::string("\"kind\":\"") + c.kind + "\"").c_str())) << j;
    }
    const std::string j = block_json();
    // The block is given as a physical address and the pc with its segment. In the trace 0x29 is
    // the 41 loaded and 0x2B the wrong 43 stored.
    EXPECT_TRUE(has(j, "\"block\":\"0x00030200\",\"pc\":\"0x80030208\"")) << j;
    EXPECT_TRUE(has(j, "\"trace\":[\"R4:80040000=00000029\",\"W4:80040004=0000002B\"]}")) << j;
    // An empty window switches the mode off and takes back the leader bit that the first window
    // set.
    ls_set_window(0, 0);
    EXPECT_EQ(g_psx_precise_slice & PSX_PRECISE_SLICE_LEADERS, 0);
    EXPECT_EQ(g_ls_mode, 0);
}

} // namespace
