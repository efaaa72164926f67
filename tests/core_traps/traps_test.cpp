// The CPU traps on the real bus: the SYSCALL services, the stops (BREAK, overflow, unaligned
// access, misaligned and undecodable jump targets), the trampolines an unknown address may hold
// and the bail ledger; then the span runner's refusals and runs, the dispatcher's interrupt polls,
// its instruction-guard yield and its recursion guard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/irq_diag.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "support/temp_dir.h"
#include "fakes/mips_encode.h"

namespace {

using namespace mips_encode;

enum : u32 { V0 = 2, A0 = 4, A1 = 5, T0 = 8, T1 = 9, T2 = 10, RA = 31 };

// Code above the overlay floor counts as dirty: the dispatcher interprets it.
constexpr u32 kDirty = 0x800A0000u;
constexpr u32 kStub = 0x80060000u;
// install_vector's stub builds this address by hand, 0x800A0000 plus 0x800, so the two must change
// together. 0x800 is below 0x8000, so ADDIU's sign extension does not disturb the sum.
constexpr u32 kHandler = kDirty + 0x800;

// Fixture for code that keeps its state in globals: SetUp puts back what the tests disturb, and
// each test then writes a small MIPS program into guest RAM and runs it on ctx. Counters that
// SetUp leaves alone, such as the bail ledger's, are compared as differences.
class Traps : public ::testing::Test {
protected:
    void SetUp() override {
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        g_psx_icache_active = 0;
        psx_cpu_prepare(&ctx);
        // With SR, i_stat and i_mask all zero no interrupt can be taken, so a test that wants one
        // has to set all three.
        ctx.cop0[PSX_COP0_SR] = 0;
        ram = memory_get_ram_ptr();
        // Zero words decode as NOP, so unwritten delay slots and the tails of short programs are
        // harmless. The first megabyte covers each address the tests write, the highest being the
        // long run's end near 0x800B4E20.
        std::memset(ram, 0, 0x100000);
        g_psx_call_bail = 0;
        g_unsupported_seen = 0;
        i_stat = 0;
        i_mask = 0;
        interrupts_set_cpu(&ctx);
        psx_irq_clear_resume_latches(); // a check an earlier test made must not look like this one's
        if (!psx_bios_active) psx_bios_activate(psx_bios_bundled());
    }
    // A RAM vector whose handler at once jumps to 0, which ends the dispatch.
    void install_vector() {
        // 0x80000080 is the general exception vector while SR's BEV bit is clear, as it is in
        // these tests. Register 26 is k0, which the MIPS convention leaves to the kernel, so no
        // program register is lost.
        const u32 stub[] = {LUI(26, 0x800A), ADDIU(26, 26, 0x800), JR(26), NOP};
        put_all(0x80000080u, stub, 4);
        put(kHandler, JR(0));
        put(kHandler + 4, NOP);
    }
    // Writes straight into host memory, not through the guest bus. The mask keeps the offset
    // within the 2 MB of RAM, so 0x800A0800 lands at 0xA0800 whichever segment the address names.
    void put(u32 addr, u32 v) { std::memcpy(ram + (addr & 0x1FFFFFu), &v, 4); }
    void put_all(u32 base, const u32 *w, size_t n) {
        for (size_t i = 0; i < n; ++i) put(base + 4 * static_cast<u32>(i), w[i]);
    }
    // The first output is a running total of poll entries, so callers subtract two readings; the
    // other five only give the call somewhere to write.
    static u64 poll_entries() {
        u64 e, a, b, c, d, f;
        psx_interrupt_check_path_diag(&e, &a, &b, &c, &d, &f);
        return e;
    }
    CPUState ctx{};
    u8 *ram = nullptr;
};

TEST_F(Traps, CriticalSectionSyscalls) {
    const struct {
        u32 a0, sr, want_sr, want_v0;
    } cases[] = {
        {1, 0x00000401u, 0x00000400u, 1}, // interrupts were on
        {1, 0x00000400u, 0x00000400u, 0}, // a second enter reports them off
        {2, 0x12340000u, 0x12340401u, 0}, // exit sets IEc and IM2, keeps the rest
    };
    // 0x401 is IEc (bit 0) with IM2 (bit 10). Enter clears IEc alone and reports in V0 whether
    // interrupts had been on; V0 is not checked for exit. The return value 0 with pc 0 and reason
    // 3 marks a service completed without entering a handler, and none is installed here.
    for (const auto &c : cases) {
        ctx.gpr[A0] = c.a0;
        ctx.gpr[V0] = 0;
        ctx.cop0[PSX_COP0_SR] = c.sr;
        ctx.pc = 0x80031000u;
        g_pc0_reason = 0;
        EXPECT_EQ(psx_syscall(&ctx, 0), 0);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], c.want_sr) << c.a0 << " " << std::hex << c.sr;
        if (c.a0 == 1) {
            EXPECT_EQ(ctx.gpr[V0], c.want_v0);
        }
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(g_pc0_reason, 3u);
    }
}

TEST_F(Traps, OtherSyscallsEnterTheHandler) {
    install_vector();
    ctx.gpr[A0] = 5;
    ctx.pc = 0x80031234u;
    ctx.cop0[PSX_COP0_SR] = 0x00000401u;
    // A stale exception code 4 is planted so that the check for 8 (syscall) shows the field being
    // replaced, not merely ORed into: 4 | 8 would read as 12. On the mode stack IEc moves to IEp,
    // so the low bits go from 0x01 to 0x04, and they stay so because the handler holds no RFE.
    ctx.cop0[PSX_COP0_CAUSE] = 0x80000000u | (4u << 2);
    EXPECT_EQ(psx_syscall(&ctx, 0), 1);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80031234u);
    EXPECT_EQ((ctx.cop0[PSX_COP0_CAUSE] >> 2) & 31, 8u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE] & 0x80000000u, 0x80000000u); // branch-delay bit untouched
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0x3Fu, 0x04u);                 // mode stack pushed
}

// Fatal stops write psx_crash.txt into the working folder: run them in a temporary one.
class TrapsDeath : public Traps {
protected:
    // Members are built in this order and destroyed in reverse, so the folder exists before cd
    // enters it and outlives cd.
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd{dir.path()};
};

// In the threadsafe style each death test starts the binary again, and the child goes through
// SetUp before it reaches its statement. The "no handler" row relies on that: the vector at
// 0x80000080 is zeroed and install_vector is not called. The "undecodable" row likewise finds only
// zero words at its target.
TEST_F(TrapsDeath, FatalTrapsStopTheRunWithTheirMessage) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *name, *pattern;
        void (*run)(CPUState *);
    } cases[] = {
        {"break", "BREAK @ PC=0x80031000, code=0x01C00", [](CPUState *c) { psx_break(c, 0x1C00, 0x80031000u); }},
        {"overflow", "OVERFLOW @ PC=0x80031004",
         [](CPUState *c) {
             c->pc = 0x80031004u;
             psx_arith_overflow(c);
         }},
        {"unaligned", "ADEL: addr=0x80040002 PC=0x80031008.*hit #1",
         [](CPUState *c) { psx_unaligned_access(c, 0x80040002u, 0x80031008u); }},
        {"no handler", "SYSCALL 7 with no handler",
         [](CPUState *c) {
             c->gpr[A0] = 7;
             psx_syscall(c, 0);
         }},
        {"misaligned target", "misaligned target 0x80060002", [](CPUState *c) { psx_unknown_dispatch(c, 0x80060002u, 0x60002u); }},
        {"undecodable", "FAIL-FAST unknown dispatch: addr=0x80060000",
         [](CPUState *c) { psx_unknown_dispatch(c, 0x80060000u, 0x60000u); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(&ctx), c.pattern);
    }
}

TEST_F(TrapsDeath, FailFastOffSwallowsAnUndecodableAddress) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The call is expected to return, so the child turns what it sees into an exit code: 3 when pc
    // was cleared and the reason is 4, otherwise 4. Setting pc to 0x1234 first proves that the
    // call cleared it, and the environment change ends with the child.
    EXPECT_EXIT(
        {
            setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
            ctx.pc = 0x1234u;
            psx_unknown_dispatch(&ctx, kStub, kStub & 0x1FFFFFFFu);
            std::exit(ctx.pc == 0 && g_pc0_reason == 4 ? 3 : 4);
        },
        ::testing::ExitedWithCode(3), "");
}

TEST_F(Traps, TrampolinesAreFollowed) {
    constexpr u32 kTable = 0x80070000u;
    struct Case {
        const char *name;
        // Seven words hold the longest stub; shorter ones are padded with zeros, that is NOPs.
        u32 words[7];
        u32 want;
        u32 reg, reg_want; // a register the stub sets (0 = none)
    } cases[] = {
        {"jr", {JR(T1)}, 0x80012340u, 0, 0},
        {"j", {J(0x80023450u), ADDIU(A0, 0, 1)}, 0x80023450u, A0, 3}, // the slot is not run
        {"addiu+jr, slot sets a1", {ADDIU(T0, 0, 0x1230), JR(T0), ADDIU(A1, 0, 0xFFFF)}, 0x1230u, A1, 0xFFFFFFFFu},
        {"lui+addiu+jr", {LUI(T0, 0x8001), ADDIU(T0, T0, 0x1234), JR(T0)}, 0x80011234u, 0, 0},
        {"lui+ori, no sign extension", {LUI(T0, 0x8001), ORI(T0, T0, 0x8000), JR(T0)}, 0x80018000u, 0, 0},
        {"lui+addiu, sign extended", {LUI(T0, 0x8001), ADDIU(T0, T0, 0x8000), JR(T0)}, 0x80008000u, 0, 0},
        {"jump table",
         {LUI(T0, 0x8007), ADDIU(T0, T0, 0), SLL(T2, A0, 2), ADDU(T0, T0, T2), LW(T0, T0, 4), JR(T0)},
         0x80044444u, 0, 0},
        {"jump table, nop before jr",
         {LUI(T0, 0x8007), ORI(T0, T0, 0), SLL(T2, A0, 2), ADDU(T0, T0, T2), LW(T0, T0, 4), NOP, JR(T0)},
         0x80044444u, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::memset(ram + (kStub & 0x1FFFFFu), 0, 64);
        put_all(kStub, c.words, 7);
        // The jump table stubs scale A0 = 3 to 12 and add it to 0x80070000; the load's offset of 4
        // then reads 0x80070010, the word written here.
        put(kTable + 4 + 12, 0x80044444u); // entry 3, after the load's offset of 4
        // The registers are set again for each row, because a stub's delay slot may change them.
        // A0 = 3 is both the table index and the value the "j" row expects to survive, where a
        // slot that ran would leave 1.
        ctx.gpr[T1] = 0x80012340u;
        ctx.gpr[A0] = 3;
        ctx.gpr[A1] = 0;
        psx_unknown_dispatch(&ctx, kStub, kStub & 0x1FFFFFFFu);
        EXPECT_EQ(ctx.pc, c.want);
        if (c.reg) {
            EXPECT_EQ(ctx.gpr[c.reg], c.reg_want);
        }
    }
}

TEST_F(Traps, SpecialAddressesNeedNoDecoding) {
    const struct {
        u32 pc, key, async_resume, want_pc, want_reason;
    } cases[] = {
        {0, 0, 0, 0, 4},                                                // no address at all
        {0x80000E10u, 0xE10, 0, 0, 0},                                  // the quiet kernel key
        {PSX_EXCEPTION_SENTINEL, 0x48, 0x80031230u, 0x80031230u, 0},    // an asynchronous RFE resumes
    };
    // pc starts at a junk value, so each expected pc has to be written by the call. The reason
    // starts at 0, so the last two rows also show that no reason is recorded for them.
    for (const auto &c : cases) {
        ctx.pc = 0xDEADBEEFu;
        g_pc0_reason = 0;
        g_async_rfe_resume_pc = c.async_resume;
        psx_unknown_dispatch(&ctx, c.pc, c.key);
        EXPECT_EQ(ctx.pc, c.want_pc) << std::hex << c.pc;
        EXPECT_EQ(g_pc0_reason, c.want_reason);
    }
    // SetUp does not clear this latch, so it must not be left for a later test.
    g_async_rfe_resume_pc = 0;
}

// The ledger outlives a single test, so the number of distinct buckets is taken as a difference.
// Six records that differ only in r31 make two buckets, and the one with five hits is the top.
TEST_F(Traps, BailLedgerCountsPairsAndReportsTheTop) {
    u32 unique0 = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique0);
    for (int i = 0; i < 5; ++i) psx_bail_record(0x80051000u, 0x801FF000u, 0x80052000u, 0x801FEF00u);
    psx_bail_record(0x80051000u, 0x801FF000u, 0x80053000u, 0x801FEF00u); // other r31: its own bucket
    u32 ret = 0, r31 = 0, sp = 0, r29 = 0, unique = 0;
    u64 count = 0;
    // The outputs come as return address, r31, sp, r29, while psx_bail_record takes sp before r31;
    // mixing up the two orders would swap the values checked below.
    psx_bail_ledger_top(&ret, &r31, &sp, &r29, &count, &unique);
    EXPECT_EQ(unique - unique0, 2u);
    EXPECT_EQ(count, 5u);
    EXPECT_EQ(ret, 0x80051000u);
    EXPECT_EQ(r31, 0x80052000u);
    EXPECT_EQ(sp, 0x801FF000u);
    EXPECT_EQ(r29, 0x801FEF00u);
}

TEST_F(Traps, BrokenCallContractBailsIntoTheLedgerAndUnwindsASpan) {
    u32 unique0 = 0, unique1 = 0;
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique0);
    ctx.gpr[RA] = 0x80066000u; // the callee came back somewhere else
    // The stack pointer equals the expected one, so r31 alone breaks the contract.
    ctx.gpr[29] = 0x801FFF00u;
    EXPECT_EQ(psx_call_contract(&ctx, 0x80065000u, 0x801FFF00u), 1);
    EXPECT_EQ(g_psx_call_bail, 1);
    psx_bail_ledger_top(nullptr, nullptr, nullptr, nullptr, nullptr, &unique1);
    EXPECT_EQ(unique1 - unique0, 1u);
    // a span run while the bail is pending stops at once and leaves no span behind
    const u32 loop[] = {BEQ(0, 0, 0xFFFF), NOP};
    put_all(kDirty, loop, 2);
    // The loop would never end by itself. Reason 3 shows that the pending bail stopped it, where
    // an exhausted budget gives reason 4 in SpanRunnerRuns.
    EXPECT_EQ(dirty_ram_run_span(&ctx, kDirty, kDirty + 0x100, 1000), 0);
    PsxSpanFailure f{};
    dirty_ram_span_last_failure(&f);
    EXPECT_EQ(f.reason, 3u);
    u32 lo = 1, hi = 1;
    dirty_ram_span_get(&lo, &hi);
    EXPECT_EQ(lo | hi, 0u);
    g_psx_call_bail = 0;
}

TEST_F(Traps, SpanRunnerRefusesBadArguments) {
    const struct {
        const char *name;
        u32 start, end;
        bool active, null_ctx;
    } cases[] = {
        {"empty", kDirty, kDirty, false, false},
        {"backwards", kDirty + 0x100, kDirty, false, false},
        {"segments differ", kDirty, 0xA00A0100u, false, false},
        {"unaligned", kDirty + 2, kDirty + 0x100, false, false},
        {"outside main RAM", 0x9F000000u, 0x9F000100u, false, false},
        {"span already active", kDirty, kDirty + 0x100, true, false},
        {"no context", kDirty, kDirty + 0x100, false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stands in for a span already running; the clearing at the end of the loop body keeps it
        // from refusing the next row for the wrong reason.
        if (c.active) dirty_ram_span_set(0x10000, 0x20000);
        const u64 before = g_dirty_ram_insns_run;
        EXPECT_EQ(dirty_ram_run_span(c.null_ctx ? nullptr : &ctx, c.start, c.end, 1000), 0);
        PsxSpanFailure f{};
        dirty_ram_span_last_failure(&f);
        EXPECT_EQ(f.reason, 6u);
        EXPECT_EQ(f.start, c.start);
        EXPECT_EQ(f.end, c.end);
        // The instruction count must not move: a refusal comes before anything is executed, yet
        // the failure record still holds the rejected bounds.
        EXPECT_EQ(g_dirty_ram_insns_run, before);
        dirty_ram_span_set(0, 0);
    }
}

TEST_F(Traps, SpanRunnerRuns) {
    constexpr u32 kSpan = 0x80010000u, kEnd = kSpan + 0x100, kCallee = kDirty;
    const u32 callee[] = {ADDIU(T1, T1, 1), JR(RA), NOP};
    put_all(kCallee, callee, 3);
    struct Case {
        const char *name;
        u32 code[4];
        int result;
        u32 reason;
    } cases[] = {
        {"call out and back", {JAL(kCallee), NOP, ADDIU(T0, 0, 7), J(kEnd)}, 1, 0},
        {"jump out", {J(kCallee), NOP}, 0, 2},
        {"endless loop", {BEQ(0, 0, 0xFFFF), NOP}, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // This also supplies the delay slot of the first row's final J, a fifth word that code[4]
        // does not hold.
        std::memset(ram + (kSpan & 0x1FFFFFu), 0, 0x100);
        put_all(kSpan, c.code, 4);
        ctx.gpr[T0] = ctx.gpr[T1] = 0;
        EXPECT_EQ(dirty_ram_run_span(&ctx, kSpan, kEnd, 10000), c.result);
        PsxSpanFailure f{};
        dirty_ram_span_last_failure(&f);
        if (c.result) {
            EXPECT_EQ(ctx.gpr[T0], 7u);
            EXPECT_EQ(ctx.gpr[T1], 1u);
        } else {
            EXPECT_EQ(f.reason, c.reason);
        }
        u32 lo = 1, hi = 1;
        dirty_ram_span_get(&lo, &hi);
        EXPECT_EQ(lo | hi, 0u);
    }
}

// A branch offset counts words from the delay slot, so BEQ with 1 goes to its own address + 8, the
// next pair. Ten pairs take 80 bytes, which makes kDirty + 80 the stop address. The count is a
// lower bound because the dispatch may poll at other points too.
TEST_F(Traps, EveryControlTransferPolls) {
    u32 prog[21];
    for (u32 i = 0; i < 10; ++i) {
        prog[2 * i] = BEQ(0, 0, 1); // to the next pair, past the slot
        prog[2 * i + 1] = NOP;
    }
    prog[20] = NOP;
    put_all(kDirty, prog, 21);
    const u64 e0 = poll_entries();
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kDirty + 80), 1);
    EXPECT_EQ(ctx.pc, kDirty + 80);
    EXPECT_GE(poll_entries() - e0, 10u);
}

TEST_F(Traps, ALongRunWithoutAPollPollsOnTheWayOut) {
    constexpr u32 kLong = kDirty + 0x10000;
    for (u32 i = 0; i < 5000; ++i) put(kLong + 4 * i, ADDIU(T0, T0, 1));
    put(kLong + 4 * 5000, 0x4C000000u); // unsupported: the run ends without its own poll
    const u64 p0 = g_dirty_pump_count, e0 = poll_entries();
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kLong, 0), 1);
    EXPECT_EQ(ctx.gpr[T0], 5000u);
    EXPECT_EQ(g_dirty_pump_count - p0, 1u);
    EXPECT_GE(poll_entries() - e0, 1u);
}

// Where the cycle of 64 stands at the start is not assumed: the lowest delta is the ordinary cost
// of an entry, and the first one above it sets the phase. If that is entry 10, the other extra
// poll must fall on entry 74.
TEST_F(Traps, EveryIdleEntryPollsOnceIn64) {
    const u32 prog[] = {ADDIU(T0, T0, 1), NOP};
    put_all(kDirty, prog, 2);
    u64 delta[130];
    u64 lo = ~0ull;
    for (u64 &d : delta) {
        const u64 e0 = poll_entries();
        ASSERT_EQ(dirty_ram_dispatch(&ctx, kDirty, kDirty + 4), 1);
        d = poll_entries() - e0;
        if (d < lo) lo = d;
    }
    int first = -1, extra = 0;
    for (int i = 0; i < 130; ++i)
        if (delta[i] > lo) {
            if (first < 0) first = i;
            EXPECT_EQ((i - first) % 64, 0) << i;
            ++extra;
        }
    EXPECT_EQ(extra, 2);
}

TEST_F(Traps, PendingInterruptIsTakenOnEntry) {
    put(kDirty, ADDIU(T0, 0, 1));
    // Must come before the handler's words below, since it writes its own handler to the same
    // address.
    install_vector();
    i_stat = 1;
    i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    // T1 becomes 0x10 if the interrupt is taken before the entry's instruction, and 0x11 if that
    // instruction has already set T0 to 1.
    put(kHandler, ADDIU(T1, T0, 0x10)); // the handler sees whether the entry ran first
    put(kHandler + 4, JR(0));
    put(kHandler + 8, NOP);
    ctx.gpr[T0] = ctx.gpr[T1] = 0;
    dirty_ram_dispatch(&ctx, kDirty, kDirty + 4);
    EXPECT_EQ(ctx.gpr[T1], 0x10u);
    i_stat = i_mask = 0;
    EXPECT_EQ(psx_get_in_exception(), 0);
}

TEST_F(Traps, EndlessLoopYieldsAfterAMillionInstructions) {
    // Offset 0xFFFF is -1 word from the delay slot, so the branch targets itself. The yield is no
    // failure: the dispatch returns 1 with pc at the loop, from where it can go on.
    const u32 loop[] = {BEQ(0, 0, 0xFFFF), NOP};
    put_all(kDirty, loop, 2);
    const u64 y0 = g_dirty_ram_guard_yields;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, 0), 1);
    EXPECT_EQ(g_dirty_ram_guard_yields - y0, 1u);
    EXPECT_EQ(ctx.pc, kDirty);
}

// The depth is preset instead of really nested, and the guard trips once it exceeds the limit. A
// setting of 5 still lets 32 pass and stops 33, so the effective limit there is 32; unset gives
// 256, and an empty value also trips at 257.
TEST_F(TrapsDeath, RecursionLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        const char *env; // null: unset
        int depth;
        bool trips;
    } cases[] = {
        {"5", 32, false}, {"5", 33, true}, {nullptr, 256, false}, {nullptr, 257, true}, {"", 257, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << (c.env ? c.env : "unset") << " depth " << c.depth);
        put(kDirty, JR(RA));
        // Runs only in the death test's child, so neither the environment nor the preset depth
        // reaches the next row. Exit code 5 means that the dispatch came back, 1 that the guard
        // ended the run.
        const auto run = [&] {
            if (c.env) setenv("PSX_RECURSION_LIMIT", c.env, 1);
            else unsetenv("PSX_RECURSION_LIMIT");
            g_psx_dispatch_depth = c.depth;
            dirty_ram_dispatch(&ctx, kDirty, 0);
            std::exit(5);
        };
        if (c.trips) EXPECT_EXIT(run(), ::testing::ExitedWithCode(1), "dispatch recursion guard tripped");
        else EXPECT_EXIT(run(), ::testing::ExitedWithCode(5), "");
    }
}

} // namespace
