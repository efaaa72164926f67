// The interpreter one instruction at a time on the real bus and cycle code: the visible load delay
// of low RAM, delay slots, the multiply/divide edge values and latencies, the unaligned word
// forms, arithmetic without overflow traps, the misaligned accesses that stop the run (also in a
// delay slot), the address error of a misaligned jump and the coprocessor-0 writes; then the
// dirty-RAM dispatcher running such code to the caller's return address or the instruction guard,
// and the call contract of native callees.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/scheduler.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "debug.h"
#include "code_change_internal.h"
#include "interp_run.h"
#include "cycles_internal.h"
#include "fakes/mips_encode.h"

namespace {

// Encoders for the few forms the programs use.
using namespace mips_encode;

constexpr u32 kLow = 0x80001000u;  // first 64 KiB: loads are delayed
constexpr u32 kHigh = 0x80030000u; // ordinary RAM: loads land at once
constexpr u32 kData = 0x80040000u;
// Code above the overlay floor counts as dirty: the dispatcher interprets it.
constexpr u32 kDirty = 0x800A0000u;

enum : u32 { A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13, S0 = 16 };

class Interp : public ::testing::Test {
protected:
    void SetUp() override {
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        g_psx_icache_active = 0; // fetch timing off: only the instructions' own cycles count
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0; // BEV clear: exceptions enter 0x80000080
        ram = memory_get_ram_ptr();
        std::memset(ram, 0, 0x50000);
        g_unsupported_seen = 0;
    }
    void put(u32 addr, u32 v) { std::memcpy(ram + (addr & 0x1FFFFFu), &v, 4); }
    u32 word(u32 addr) const {
        u32 v;
        std::memcpy(&v, ram + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // Runs the program at base until the PC leaves it; returns the cycles it charged.
    u64 run(u32 base, const std::vector<u32> &prog) {
        for (size_t i = 0; i < prog.size(); ++i) put(base + 4 * static_cast<u32>(i), prog[i]);
        const u32 end = base + 4 * static_cast<u32>(prog.size());
        const u64 c0 = psx_cycle_count + g_psx_cyc_batch;
        u32 pc = base;
        for (int guard = 0; pc >= base && pc < end && guard < 1000; ++guard) {
            u32 next = pc + 4;
            pc = exec_one_fetched(&ctx, pc, fetch_word(pc), &next) ? ctx.pc : next;
        }
        exit_pc = pc;
        dirty_ram_ld_delay_flush(ctx.gpr);
        psx_cyc_batch_flush();
        return psx_cycle_count - c0;
    }
    CPUState ctx{};
    u8 *ram = nullptr;
    u32 exit_pc = 0;
};

TEST_F(Interp, LoadDelayOnlyInLowRamAndRom) {
    struct Case {
        u32 base;
        u32 seen_next, seen_after; // t1 (delay slot) and t2 (the instruction after it)
    } cases[] = {{kLow, 0x11111111u, 0xCAFEF00Du}, {kHigh, 0xCAFEF00Du, 0xCAFEF00Du}};
    for (const Case &c : cases) {
        SetUp();
        put(kData, 0xCAFEF00Du);
        ctx.gpr[A0] = kData;
        ctx.gpr[T0] = 0x11111111u;
        run(c.base, {LW(T0, A0, 0), ADDU(T1, T0, 0), ADDU(T2, T0, 0)});
        EXPECT_EQ(ctx.gpr[T1], c.seen_next) << std::hex << c.base;
        EXPECT_EQ(ctx.gpr[T2], c.seen_after) << std::hex << c.base;
    }
}

TEST_F(Interp, DelayedLoadBeatsAWriteInItsSlotAndFeedsLwl) {
    put(kData, 0x44332211u);
    put(kData + 4, 0x88776655u);
    ctx.gpr[A0] = kData;
    // the slot writes the loaded register: the load lands over it
    run(kLow, {LW(T0, A0, 0), ADDIU(T0, 0, 5), ADDU(T1, T0, 0)});
    EXPECT_EQ(ctx.gpr[T1], 0x44332211u);
    // LWL right after the load merges with the loaded value, not the old one
    ctx.gpr[T0] = 0;
    run(kLow, {LW(T0, A0, 0), LWL(T0, A0, 5)});
    EXPECT_EQ(ctx.gpr[T0], (0x88776655u << 16) | 0x2211u);
}

TEST_F(Interp, MulDivEdgeValuesAndLatencies) {
    struct Case {
        u32 fn, a, b, hi, lo;
    } cases[] = {
        {0x1A, 7, 0, 7, 0xFFFFFFFFu},                    // DIV by zero, dividend >= 0
        {0x1A, 0xFFFFFFF9u, 0, 0xFFFFFFF9u, 1},          // DIV by zero, negative dividend
        {0x1A, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u}, // the one quotient that overflows
        {0x1A, 0xFFFFFFF9u, 2, 0xFFFFFFFFu, 0xFFFFFFFDu}, // truncating: -7 / 2 = -3 rem -1
        {0x1B, 5, 0, 5, 0xFFFFFFFFu},                    // DIVU by zero
        {0x18, 0xFFFFFFFEu, 3, 0xFFFFFFFFu, 0xFFFFFFFAu}, // MULT signed
        {0x19, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1}, // MULTU
    };
    for (const Case &c : cases) {
        SetUp();
        ctx.gpr[T0] = c.a;
        ctx.gpr[T1] = c.b;
        const u64 cyc = run(kHigh, {R(c.fn, T0, T1, 0), MFLO(T2), MFHI(T3)});
        EXPECT_EQ(ctx.gpr[T3], c.hi) << "fn " << c.fn << " a " << c.a;
        EXPECT_EQ(ctx.gpr[T2], c.lo) << "fn " << c.fn << " a " << c.a;
        // the unit's result waits its latency: the issue cycle, then MFLO stalls to ready
        const u32 lat = c.fn >= 0x1A ? 37u : c.fn == 0x18 ? psx_mult_latency_s(static_cast<i32>(c.a))
                                                           : psx_mult_latency_u(c.a);
        EXPECT_EQ(cyc, 1u + lat + 1u) << "fn " << c.fn;
    }
}

TEST_F(Interp, UnalignedWordsMatchTheBytes) {
    const u8 bytes[12] = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87, 0x98, 0xA9, 0xBA, 0xCB};
    for (u32 k = 0; k < 4; ++k) {
        SetUp();
        std::memcpy(ram + (kData & 0x1FFFFFu), bytes, sizeof bytes);
        ctx.gpr[A0] = kData + k;
        ctx.gpr[T1] = 0xDEADBEEFu;
        run(kHigh, {LWL(T0, A0, 3), LWR(T0, A0, 0), SWL(T1, A0, 7), SWR(T1, A0, 4)});
        u32 want;
        std::memcpy(&want, bytes + k, 4);
        EXPECT_EQ(ctx.gpr[T0], want) << "offset " << k;
        u32 stored;
        std::memcpy(&stored, ram + (kData & 0x1FFFFFu) + 4 + k, 4);
        EXPECT_EQ(stored, 0xDEADBEEFu) << "offset " << k;
        // the bytes around the stored word are kept
        EXPECT_EQ(ram[(kData & 0x1FFFFFu) + 3 + k], bytes[3 + k]) << "offset " << k;
        if (k < 4) {
            EXPECT_EQ(ram[(kData & 0x1FFFFFu) + 8 + k], bytes[8 + k]) << "offset " << k;
        }
    }
}

TEST_F(Interp, AddWithOverflowWrapsWithoutATrap) {
    ctx.gpr[T0] = 0x7FFFFFFFu;
    ctx.gpr[T1] = 1;
    run(kHigh, {ADD(T2, T0, T1), ADDI(T3, T0, 1)});
    EXPECT_EQ(ctx.gpr[T2], 0x80000000u);
    EXPECT_EQ(ctx.gpr[T3], 0x80000000u);
    EXPECT_EQ(exit_pc, kHigh + 8);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0u);
}

// A jump to a misaligned target takes the CPU's address error in place.
TEST_F(Interp, AJumpToAMisalignedTargetEntersTheVector) {
    ctx.gpr[T1] = kData + 6;
    ctx.cop0[PSX_COP0_SR] = 0x5u; // IEc and KUc, pushed on entry
    run(kHigh, {JR(T1), NOP});
    EXPECT_EQ(exit_pc, 0x80000080u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], kHigh);
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 4u << 2);
    EXPECT_EQ(ctx.cop0[8], kData + 6);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x14u);
}

// A misaligned word or halfword load or store stops the run with the report generated code
// makes, naming the address and the access's own PC: one instruction at a time, in a delay slot,
// and in the dispatcher's runs (mid-run, in a slot, and in a stretch replayed before with its
// base aligned).
TEST_F(Interp, MisalignedAccessesStopTheRunWithTheReport) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    enum Way { kStepped, kDispatched, kReplayed };
    const struct Case {
        const char *what;
        Way way;
        std::vector<u32> prog;
        u32 at, addr; // the access's word index, its address
    } cases[] = {
        {"lw", kStepped, {LW(T0, A0, 2)}, 0, kData + 2},
        {"lh", kStepped, {LH(T0, A0, 1)}, 0, kData + 1},
        {"lhu", kStepped, {LHU(T0, A0, 3)}, 0, kData + 3},
        {"sw", kStepped, {SW(T0, A0, 1)}, 0, kData + 1},
        {"sh", kStepped, {SH(T0, A0, 5)}, 0, kData + 5},
        {"lw in a branch's slot", kStepped, {BEQ(0, 0, 4), LW(T0, A0, 2)}, 1, kData + 2},
        {"sh in a return's slot", kStepped, {JR(31), SH(T0, A0, 3)}, 1, kData + 3},
        {"sw in a call's slot", kStepped, {JAL(kHigh + 0x100), SW(T0, A0, 6)}, 1, kData + 6},
        {"lw mid-run", kDispatched, {ADDIU(T0, 0, 1), LW(T1, A0, 2), ADDIU(T2, 0, 2), JR(31), NOP}, 1,
         kData + 2},
        {"lhu in a run's branch slot", kDispatched,
         {ADDIU(T0, 0, 1), BNE(T0, 0, 2), LHU(T1, A0, 1), NOP, JR(31), NOP}, 2, kData + 1},
        {"sw in a run's return slot", kDispatched, {ADDIU(T0, 0, 1), JR(31), SW(T0, A0, 3)}, 2, kData + 3},
        {"lh in a replayed stretch", kReplayed,
         {LW(T1, A0, 0), ADDU(T2, T1, T0), LH(T3, T4, 0), SW(T2, A0, 8), SH(T3, A0, 12), J(kHigh),
          ADDIU(T0, T0, 1)},
         2, kData + 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const u32 base = c.way == kDispatched ? kDirty : kHigh, pc = base + 4 * c.at;
        char want[64];
        std::snprintf(want, sizeof want, "ADEL: addr=0x%08X PC=0x%08X ", c.addr, pc);
        ctx.gpr[A0] = kData;
        ctx.gpr[T4] = kData + 4;
        ctx.gpr[31] = base + 0x800;
        switch (c.way) {
        case kStepped: EXPECT_EXIT(run(base, c.prog), ::testing::ExitedWithCode(1), want); break;
        case kDispatched:
            for (size_t i = 0; i < c.prog.size(); ++i) put(base + 4 * static_cast<u32>(i), c.prog[i]);
            EXPECT_EXIT(dirty_ram_dispatch(&ctx, base, base + 0x800), ::testing::ExitedWithCode(1), want);
            break;
        case kReplayed: {
            for (size_t i = 0; i < c.prog.size(); ++i) put(base + 4 * static_cast<u32>(i), c.prog[i]);
            g_psx_icache_active = 1;
            const u64 replays = g_interp_plan_replays;
            for (int round = 0; round < 8; ++round)
                ASSERT_EQ(interp_run_plain(&ctx, base, base + 0x1000, 0, 1000).executed, 1u);
            EXPECT_GT(g_interp_plan_replays, replays) << "the stretch was replayed";
            ctx.gpr[T4] = kData + 5;
            EXPECT_EXIT(interp_run_plain(&ctx, base, base + 0x1000, 0, 1000), ::testing::ExitedWithCode(1),
                        want);
            break;
        }
        }
    }
}

TEST_F(Interp, DelaySlotsRunBeforeTheTarget) {
    // taken branch: the slot runs, the instruction after it does not
    run(kHigh, {BEQ(0, 0, 3), ADDIU(T0, 0, 1), ADDIU(T1, 0, 2), NOP, ADDIU(T2, 0, 3)});
    EXPECT_EQ(ctx.gpr[T0], 1u);
    EXPECT_EQ(ctx.gpr[T1], 0u);
    EXPECT_EQ(ctx.gpr[T2], 3u);
    // JR reads its target before the slot changes the register
    SetUp();
    ctx.gpr[T1] = kHigh + 12;
    run(kHigh, {JR(T1), ADDIU(T1, 0, 0), ADDIU(T0, 0, 7), ADDIU(T2, 0, 9)});
    EXPECT_EQ(ctx.gpr[T0], 0u);
    EXPECT_EQ(ctx.gpr[T2], 9u);
    // a transfer in the slot is recorded and skipped; the jump still happens
    SetUp();
    ctx.gpr[T1] = kHigh + 12;
    run(kHigh, {JR(T1), BEQ(0, 0, 8), NOP, ADDIU(T2, 0, 4)});
    EXPECT_EQ(g_unsupported_seen, 1);
    EXPECT_STREQ(g_unsupported_reason, "control-transfer in delay slot");
    EXPECT_EQ(ctx.gpr[T2], 4u);
}

TEST_F(Interp, Cop0WritesAndRfe) {
    ctx.gpr[T0] = 0xFFFFFFFFu;
    ctx.cop0[PSX_COP0_CAUSE] = 0x00000400u;
    run(kHigh, {MTC0(T0, PSX_COP0_CAUSE)});
    EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x00000700u);
    ctx.cop0[PSX_COP0_SR] = 0x3Cu;
    run(kHigh, {RFE});
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x3Fu);
    // a reserved SPECIAL code does nothing and goes on
    run(kHigh, {R(0x01, T0, T0, T0), ADDIU(T1, 0, 1)});
    EXPECT_EQ(ctx.gpr[T0], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.gpr[T1], 1u);
    EXPECT_EQ(g_unsupported_seen, 0);
}

// Register-only words take shorter paths than the full step, one at a time and inside a run
// (from the run's decoded slot, the same address holding each word in turn); all must leave the
// same context and charge the same cycles, from load-delay states where counters are running, a
// load is about to land, or nothing is pending.
TEST_F(Interp, RegisterOnlyWordsMatchTheFullStep) {
    const u32 words[] = {
        SLL(T2, T0, 7),  R(0x02, 0, T0, T2, 31), SRA(T2, T0, 4), R(0x04, T1, T0, T2), R(0x06, T1, T0, T2),
        R(0x07, T1, T0, T2), ADD(T2, T0, T1), ADDU(T0, T0, T0), R(0x22, T0, T1, T2), SUBU(T2, T1, T0),
        AND(T2, T0, T1), OR(T2, 0, T1), R(0x26, T0, T1, T2), R(0x27, T0, T1, T2), R(0x2A, T0, T1, T2),
        R(0x2B, T0, T1, T2), ADDU(0, T0, T1), ADDI(T2, T0, 0x8000), ADDIU(T2, 0, 0xFFFF),
        I(0x0A, T0, T2, 0xFFFF), I(0x0B, T0, T2, 0xFFFF), I(0x0A, T1, T2, 0x8000), I(0x0B, T1, T2, 0x8000),
        ANDI(T2, T0, 0xF0F0), ORI(T2, T1, 0x1234),
        I(0x0E, T0, T2, 0xFFFF), LUI(T2, 0xBEEF), I(0x0F, T1, T2, 1), ANDI(0, T0, 1),
    };
    struct Timing {
        const char *what;
        u8 absorbing, absorbing_count, pending;
    } timings[] = {{"settled", 0, 0, 32}, {"absorbing t0", T0, 3, 32}, {"t1 lands", T2, 2, T1}, {"r0 counter", 0, 4, 32}};
    for (const Timing &t : timings) {
        for (u32 w : words) {
            SetUp();
            ctx.gpr[T0] = 0x87654321u;
            ctx.gpr[T1] = 0x0000001Fu + 0x100u;
            ctx.gpr[T2] = 0x5A5A5A5Au;
            for (u32 r = 0; r < 33; ++r) ctx.load_counters[r] = static_cast<u8>(r % 5 + 1);
            ctx.load_counters[t.absorbing] = t.absorbing_count;
            ctx.absorbing_reg = t.absorbing;
            ctx.pending_load_reg = t.pending;
            ctx.pending_delay = 3;
            CPUState full, in_run;
            std::memcpy(&full, &ctx, sizeof ctx);
            std::memcpy(&in_run, &ctx, sizeof ctx);
            u32 next = 0;
            const u64 c0 = psx_cycle_count + g_psx_cyc_batch;
            ASSERT_EQ(exec_one_fetched(&ctx, kHigh, w, &next), 0);
            const u64 fast_cycles = psx_cycle_count + g_psx_cyc_batch - c0;
            EXPECT_EQ(next, kHigh + 4);
            const u64 c1 = psx_cycle_count + g_psx_cyc_batch;
            u32 full_next = 0;
            ASSERT_EQ(exec_one_fetched_inner(&full, kHigh, w, &full_next, w), 0);
            EXPECT_EQ(psx_cycle_count + g_psx_cyc_batch - c1, fast_cycles) << t.what << std::hex << " " << w;
            EXPECT_EQ(std::memcmp(&full, &ctx, sizeof ctx), 0) << t.what << std::hex << " " << w;
            // the same word as a run takes it, from its decoded slot
            put(kHigh, w);
            const u64 c2 = psx_cycle_count + g_psx_cyc_batch;
            const PsxPlainRun run = interp_run_plain(&in_run, kHigh, kHigh + 4, 0, 8);
            EXPECT_EQ(run.executed, 1u) << t.what << std::hex << " " << w;
            EXPECT_EQ(psx_cycle_count + g_psx_cyc_batch - c2, fast_cycles) << t.what << std::hex << " " << w;
            EXPECT_EQ(std::memcmp(&full, &in_run, sizeof ctx), 0) << t.what << std::hex << " " << w;
        }
    }
}

// A run long enough to fill the batch several times commits it as the full step does: the
// counter, the batch and its limit stand the same after every word, with the device deadline far
// off and close enough that a commit reaches it.
TEST_F(Interp, RunsCommitFullBatchesAsTheFullStep) {
    constexpr u32 kWords = 300;
    for (u32 i = 0; i < kWords; ++i) put(kHigh + 4 * i, ADDIU(T0, T0, 1));
    for (const u64 deadline_after : {u64{1} << 40, u64{150}}) {
        struct End {
            u64 count;
            u32 batch, limit;
        } ends[2];
        for (int way = 0; way < 2; ++way) {
            SetUp();
            for (u32 i = 0; i < kWords; ++i) put(kHigh + 4 * i, ADDIU(T0, T0, 1));
            psx_next_service_cycle = psx_cycle_count + deadline_after;
            if (way == 0) {
                u32 next = 0;
                for (u32 i = 0; i < kWords; ++i) ASSERT_EQ(exec_one_fetched(&ctx, kHigh + 4 * i, fetch_word(kHigh + 4 * i), &next), 0);
            } else {
                const PsxPlainRun r = interp_run_plain(&ctx, kHigh, kHigh + 4 * kWords, 0, kWords);
                ASSERT_EQ(r.ran + r.executed, kWords);
            }
            EXPECT_EQ(ctx.gpr[T0], kWords);
            ends[way] = {psx_cycle_count, g_psx_cyc_batch, g_psx_cyc_batch_limit};
        }
        EXPECT_EQ(ends[1].count, ends[0].count) << "deadline after " << deadline_after;
        EXPECT_EQ(ends[1].batch, ends[0].batch) << "deadline after " << deadline_after;
        EXPECT_EQ(ends[1].limit, ends[0].limit) << "deadline after " << deadline_after;
    }
}

// A stretch of register-only words, loads and stores, ending in a branch and its slot, run again
// and again from the same load-timing state, is replayed from what an earlier run of it did;
// round after round every register, the data, the counter, the batch and its limit, the
// load-timing fields and the cache tags stand as stepping leaves them. Also where a round's base
// sends a load or the slot's store away from RAM, misaligns the jump's target or stores
// into the stretch's own page, and where the batch fills (at any point of the stretch) or the
// device deadline comes inside the stretch; the replays' register-only words run either way.
TEST_F(Interp, RepeatedStretchesReplayAsStepping) {
    constexpr u32 kScratch = 0x1F800000u;
    enum : u32 { A1 = 5, T6 = 14, S1 = 17, S2 = 18, S3 = 19, T8 = 24, T9 = 25 };
    const std::vector<u32> bodies[] = {
        {ADDU(T5, T5, T0), LW(T1, A0, 0), ADDU(T2, T1, T0), LH(T3, A0, 4), SLL(T4, T3, 2), LHU(T5, A0, 6),
         ADDIU(T0, T0, 1), SW(T2, A0, 8), SH(T4, A0, 12), SB(T5, A0, 14), LW(T1, A0, 8), ADDU(T3, T1, T1),
         LW(T2, A0, 16), OR(T4, T3, T0), LH(T5, A0, 12), SW(T4, A0, 20), ADDIU(T0, T0, 3), J(kHigh),
         ADDU(T1, T1, T0)},
        {ADDU(T5, T5, T0), LW(T1, A0, 0), ADDU(T2, T1, T0), SW(T2, A0, 8), LBU(T3, A0, 5), LB(T4, A0, 6),
         ADDU(T4, T4, T3), JR(T6), SW(T4, A1, 0)},
        // the multiply unit: a multiply whose latency moves with the loaded operand (0 in the round
        // on the stretch's page), its stall, a divide, the moves both ways; then a move whose unit
        // is ready by its turn
        {LW(T1, A0, 0), MULT(T1, T0), ADDIU(T0, T0, 1), MFLO(T2), ADDU(T5, T5, T2), DIVU(T1, T0), MFHI(T3),
         MTLO(T4), MTHI(T2), MFLO(T4), SW(T3, A0, 8), MULTU(T2, T0), J(kHigh), ADDU(T1, T1, T0)},
        {MFHI(T3), ADDU(T4, T4, T3), MULT(T0, T0), ADDIU(T1, T1, 1), ADDIU(T1, T1, 2), ADDIU(T1, T1, 3),
         ADDIU(T1, T1, 4), ADDIU(T1, T1, 5), ADDIU(T1, T1, 6), ADDIU(T1, T1, 7), J(kHigh), ADDIU(T2, T2, 1)},
        // the unit's words in a jump's slot, their results moved at the next round's start (the
        // unit busy from before the stretch): a divide, and a multiply whose latency moves with
        // the loaded operand
        {MFHI(T3), ADDU(T4, T4, T3), LW(T1, A0, 0), ADDIU(T1, T1, 1), J(kHigh), DIVU(T1, T0)},
        {MFLO(T3), LW(T1, A0, 0), ADDU(T4, T4, T3), J(kHigh), MULT(T1, T0)},
        // long stretches: one that a plan holds with its branch, and one longer than a plan
        {LW(T1, A0, 0), ADDU(T2, T1, T0), SLL(T3, T2, 3), XOR(T4, T3, T1), SRL(T5, T4, 7), ADDU(T2, T2, T5),
         OR(T3, T3, T2), ADDIU(T0, T0, 5), SUBU(T4, T4, T0), SW(T4, A0, 8), ADDU(T5, T5, T4), SLL(T1, T1, 1),
         XOR(T2, T2, T1), ADDIU(T3, T3, 9), ADDU(T4, T4, T3), SRL(T5, T5, 2), OR(T1, T1, T5), ADDIU(T2, T2, -3),
         ADDU(T3, T3, T2), SUBU(T4, T4, T1), J(kHigh), ADDU(T5, T5, T0)},
        {ADDIU(T0, T0, 1), ADDIU(T1, T1, 2), ADDU(T2, T1, T0), ADDIU(T3, T3, 3), ADDU(T4, T3, T2),
         ADDIU(T5, T5, 4), ADDU(T1, T5, T4), ADDIU(T2, T2, 5), ADDU(T3, T2, T1), ADDIU(T4, T4, 6),
         ADDU(T5, T4, T3), ADDIU(T1, T1, 7), ADDU(T2, T1, T5), ADDIU(T3, T3, 8), ADDU(T4, T3, T2),
         ADDIU(T5, T5, 9), ADDU(T1, T5, T4), ADDIU(T2, T2, 10), ADDU(T3, T2, T1), ADDIU(T4, T4, 11),
         ADDU(T5, T4, T3), ADDIU(T1, T1, 12), ADDU(T2, T1, T5), ADDIU(T3, T3, 13), ADDU(T4, T3, T2),
         ADDIU(T5, T5, 14), LW(T1, A0, 4), J(kHigh), ADDU(T2, T1, T0)},
        // every register-only operation, on a loaded word, a negative one and shift counts that
        // pass 31 as the rounds go (one into r0)
        {LW(T1, A0, 0), LUI(T3, 0x8000), SUBU(T4, T0, T3), SLT(T5, T4, T1), SLTU(S0, T4, T1),
         SLTI(S1, T4, 0xFFFB), SLTIU(S2, T1, 0xFFFF), SRA(S3, T4, 31), SRL(T8, T4, 1), SLL(T9, T1, 0),
         SLLV(T2, T1, T0), SRLV(1, T4, T0), SRAV(2, T4, T0), NOR(3, T4, T1), XORI(6, T4, 0x8001),
         ANDI(7, T4, 0xF0F0), ORI(15, T1, 0x1234), ADDU(0, T1, T4), XOR(20, T1, T4), ADDIU(T0, T0, 1),
         J(kHigh), ADDU(T1, T1, T0)},
    };
    // each round's bases (loads and stores, the slot's store) and jump target: RAM, then the
    // scratchpad, the stretch's page, a misaligned target (a misaligned base stops the run: see
    // MisalignedAccessesStopTheRunWithTheReport)
    struct Round {
        u32 a0, a1, t6;
    };
    constexpr Round kPlain{kData, kData + 24, kHigh};
    const Round rounds[] = {kPlain, kPlain, kPlain, kPlain, kPlain, kPlain, {kScratch, kData + 24, kHigh},
                            kPlain, kPlain, kPlain, kPlain, kPlain, {kData, kScratch + 8, kHigh},
                            kPlain, kPlain, {kData, kData + 24, kHigh + 2},
                            kPlain, kPlain, {kHigh + 0x800, kData + 24, kHigh}, kPlain, kPlain};
    struct State {
        u32 gpr[32], hi, lo, pc, sr, epc;
        u64 ready; // the multiply unit's, from the round's start
        u8 timing[40];
        u64 count;
        u32 batch, limit;
        u8 data[32], scratch[32];
        u32 tags[1024];
        u32 marks[32], page_marks, clears; // the stretch's page: executed-code marks, their clears
    };
    // the stretch's cache lines at each round's start: as the last round left them, all taken by
    // code elsewhere (a stretch run once in a while, when the cache holds other code), or every
    // other line taken, the other ones from round to round
    enum Lines { kKept, kAllTaken, kHalfTaken };
    // and the replays' register-only words one jump each, or flat
    struct Run {
        std::vector<u32> body;
        u64 deadline_after;
        Lines lines;
        int flat;
    };
    std::vector<Run> runs;
    for (const auto &body : bodies)
        for (const Lines lines : {kKept, kAllTaken, kHalfTaken})
            for (const u64 deadline_after : {u64{1} << 40, u64{700}, u64{150}})
                for (const int flat : {0, 1}) runs.push_back({body, deadline_after, lines, flat});
    for (const auto &[body, deadline_after, lines, flat] : runs) {
        interp_replays_flat_force(flat);
        std::vector<State> ends[2];
        for (int way = 0; way < 2; ++way) {
            SetUp();
            // both ways meet the same device deadlines once the test's own have passed
            interrupts_set_cycles_since_vblank(0);
            g_psx_icache_active = 1;
            psx_next_service_cycle = psx_cycle_count + deadline_after;
            for (size_t i = 0; i < body.size(); ++i) put(kHigh + 4 * static_cast<u32>(i), body[i]);
            for (u32 i = 0; i < 32; i += 4) put(kData + i, 0x01020304u * (i + 1));
            std::memset(memory_get_scratchpad_ptr(), 0x5A, 64);
            ctx.gpr[T0] = 7;
            const u64 replays = g_interp_plan_replays;
            const u32 epoch0 = g_dirty_ram_exec_mark_epoch;
            for (u32 round = 0; round < 3 * std::size(rounds); ++round) {
                const Round &at = rounds[round % std::size(rounds)];
                ctx.gpr[A0] = at.a0;
                ctx.gpr[A1] = at.a1;
                ctx.gpr[T6] = at.t6;
                ctx.pc = 0;
                // from the third pass on, each round starts at another point of a 64-cycle batch,
                // or every fifth with no batch open, the limit of one left over and the device
                // deadline inside the round
                if (round >= 2 * std::size(rounds) && g_psx_cyc_batch) {
                    if (round % 5 == 0) {
                        g_psx_cyc_batch = 0;
                        psx_next_service_cycle = psx_cycle_count + 30;
                    } else {
                        g_psx_cyc_batch = 1 + (round * 13) % 62;
                    }
                    g_psx_cyc_batch_limit = 64;
                }
                for (u32 line = 0; lines != kKept && 16 * line < 4 * body.size(); ++line)
                    if (lines == kAllTaken || (line + round / 2) % 2 == 0)
                        for (u32 k = 0; k < 4; ++k) {
                            const u32 word_pc = kHigh + 16 * line + 4 * k;
                            g_psx_icache_tv[(word_pc & 0xFFCu) >> 2] = word_pc + 0x1000u;
                        }
                const u64 start = psx_cycle_count + g_psx_cyc_batch;
                if (way == 0) {
                    u32 pc = kHigh, next = 0;
                    for (int i = 0; i < 64 && !exec_one_fetched(&ctx, pc, fetch_word(pc), &next); ++i) pc = next;
                } else {
                    const PsxPlainRun r = interp_run_plain(&ctx, kHigh, kHigh + 0x1000, 0, 1000);
                    ASSERT_EQ(r.executed, 1u);
                }
                State e{};
                e.ready = ctx.muldiv_ready - std::min(ctx.muldiv_ready, start);
                std::memcpy(e.gpr, ctx.gpr, sizeof e.gpr);
                e.hi = ctx.hi;
                e.lo = ctx.lo;
                e.pc = ctx.pc;
                e.sr = ctx.cop0[PSX_COP0_SR];
                e.epc = ctx.cop0[PSX_COP0_EPC];
                std::memcpy(e.timing, ctx.load_counters, sizeof e.timing);
                e.count = psx_cycle_count;
                e.batch = g_psx_cyc_batch;
                e.limit = g_psx_cyc_batch_limit;
                std::memcpy(e.data, ram + (kData & 0x1FFFFFu), sizeof e.data);
                std::memcpy(e.scratch, memory_get_scratchpad_ptr(), sizeof e.scratch);
                std::memcpy(e.tags, g_psx_icache_tv, sizeof e.tags);
                const u32 phys = kHigh & 0x1FFFFFFFu;
                std::memcpy(e.marks, &g_dirty_ram_exec_pc_bitmap[phys >> 7], sizeof e.marks);
                e.page_marks = g_dirty_ram_exec_page_bitmap[phys >> 17];
                e.clears = g_dirty_ram_exec_mark_epoch - epoch0;
                ends[way].push_back(e);
                ctx.cop0[PSX_COP0_SR] = 0;
            }
            if (way == 1 && deadline_after > 2000 && lines != kHalfTaken) {
                EXPECT_GE(g_interp_plan_replays - replays, 4u);
            }
        }
        for (size_t r = 0; r < ends[0].size(); ++r) {
            const State &a = ends[0][r], &b = ends[1][r];
            const std::string at = "body of " + std::to_string(body.size()) + " words, deadline after " +
                                   std::to_string(deadline_after) + ", lines " + std::to_string(lines) +
                                   (flat ? ", flat" : "") + ", round " + std::to_string(r);
            EXPECT_EQ(std::memcmp(a.gpr, b.gpr, sizeof a.gpr), 0) << at;
            EXPECT_EQ(a.hi, b.hi) << at;
            EXPECT_EQ(a.lo, b.lo) << at;
            EXPECT_EQ(a.ready, b.ready) << at;
            EXPECT_EQ(a.pc, b.pc) << at;
            EXPECT_EQ(a.epc, b.epc) << at;
            EXPECT_EQ(a.sr, b.sr) << at;
            EXPECT_EQ(std::memcmp(a.timing, b.timing, sizeof a.timing), 0) << at;
            EXPECT_EQ(a.count, b.count) << at;
            EXPECT_EQ(a.batch, b.batch) << at;
            EXPECT_EQ(a.limit, b.limit) << at;
            EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0) << at;
            EXPECT_EQ(std::memcmp(a.scratch, b.scratch, sizeof a.scratch), 0) << at;
            EXPECT_EQ(std::memcmp(a.tags, b.tags, sizeof a.tags), 0) << at;
            EXPECT_EQ(std::memcmp(a.marks, b.marks, sizeof a.marks), 0) << at;
            EXPECT_EQ(a.page_marks, b.page_marks) << at;
            EXPECT_EQ(a.clears, b.clears) << at;
        }
    }
    interp_replays_flat_force(-1);
}

// Stretches whose words share a slot of the run's decoded words, 64 KiB apart, and one 8 KiB
// apart, all on the same cache lines, run in turn: each finds the slot holding another's word and
// its own line evicted, and must still leave what stepping leaves.
TEST_F(Interp, StretchesSharingDecodedSlotsRunAsStepping) {
    const u32 bases[] = {kHigh, kHigh - 0x10000u, kHigh + 0x2000u};
    const std::vector<u32> bodies[] = {
        {LW(T1, A0, 0), ADDU(T2, T1, T0), SLL(T3, T2, 3), MULT(T3, T1), ADDIU(T0, T0, 1), MFLO(T4), SW(T4, A0, 8),
         XOR(T5, T5, T4), ADDIU(T0, T0, 2), J(0), ADDU(T1, T1, T0)},
        {ADDIU(T0, T0, 3), LHU(T1, A0, 2), OR(T2, T2, T1), SRL(T3, T2, 1), SB(T3, A0, 13), ADDU(T5, T5, T3),
         LB(T4, A0, 13), SUBU(T5, T5, T4), ADDIU(T1, T1, 7), J(0), SW(T5, A0, 4)},
        {LW(T1, A0, 8), DIVU(T1, T0), ADDU(T2, T2, T1), ADDIU(T0, T0, 5), MFHI(T3), ADDU(T5, T5, T3), SH(T3, A0, 6),
         SLL(T4, T5, 2), ADDIU(T2, T2, -1), J(0), XOR(T4, T4, T2)},
    };
    struct State {
        u32 gpr[32], hi, lo, pc;
        u8 timing[40];
        u64 count;
        u32 batch;
        u8 data[16];
        u32 tags[1024];
    };
    std::vector<State> ends[2];
    for (int way = 0; way < 2; ++way) {
        SetUp();
        g_psx_icache_active = 1;
        for (size_t b = 0; b < std::size(bases); ++b)
            for (size_t i = 0; i < bodies[b].size(); ++i) {
                const u32 w = bodies[b][i];
                put(bases[b] + 4 * static_cast<u32>(i), (w >> 26) == 0x02 ? J(bases[b]) : w);
            }
        for (u32 i = 0; i < 16; i += 4) put(kData + i, 0x9E3779B9u * (i + 3));
        ctx.gpr[A0] = kData;
        ctx.gpr[T0] = 11;
        for (u32 round = 0; round < 24; ++round) {
            const u32 base = bases[(round * 7 / 3) % std::size(bases)];
            ctx.pc = 0;
            if (way == 0) {
                u32 pc = base, next = 0;
                for (int i = 0; i < 64 && !exec_one_fetched(&ctx, pc, fetch_word(pc), &next); ++i) pc = next;
            } else {
                const PsxPlainRun r = interp_run_plain(&ctx, base, base + 0x1000, 0, 1000);
                ASSERT_EQ(r.executed, 1u);
            }
            State e{};
            std::memcpy(e.gpr, ctx.gpr, sizeof e.gpr);
            e.hi = ctx.hi;
            e.lo = ctx.lo;
            e.pc = ctx.pc;
            std::memcpy(e.timing, ctx.load_counters, sizeof e.timing);
            e.count = psx_cycle_count;
            e.batch = g_psx_cyc_batch;
            std::memcpy(e.data, ram + (kData & 0x1FFFFFu), sizeof e.data);
            std::memcpy(e.tags, g_psx_icache_tv, sizeof e.tags);
            ends[way].push_back(e);
        }
    }
    for (size_t r = 0; r < ends[0].size(); ++r) {
        const State &a = ends[0][r], &b = ends[1][r];
        const std::string at = "round " + std::to_string(r);
        EXPECT_EQ(std::memcmp(a.gpr, b.gpr, sizeof a.gpr), 0) << at;
        EXPECT_EQ(a.hi, b.hi) << at;
        EXPECT_EQ(a.lo, b.lo) << at;
        EXPECT_EQ(a.pc, b.pc) << at;
        EXPECT_EQ(std::memcmp(a.timing, b.timing, sizeof a.timing), 0) << at;
        EXPECT_EQ(a.count, b.count) << at;
        EXPECT_EQ(a.batch, b.batch) << at;
        EXPECT_EQ(std::memcmp(a.data, b.data, sizeof a.data), 0) << at;
        EXPECT_EQ(std::memcmp(a.tags, b.tags, sizeof a.tags), 0) << at;
    }
}

// A stretch that stores into its own words: the words after the store run as stored, as stepping
// runs them. Most rounds store the word that is there already, so that the stretch replays; the
// others patch the word before its turn (it is put back by the next round's store).
TEST_F(Interp, StretchStoringIntoItselfRunsTheStoredWords) {
    enum : u32 { T7 = 15 };
    const u32 kept = ADDIU(T1, T0, 0), patched = ADDIU(T1, T0, 0x100);
    const std::vector<u32> body = {ADDIU(T0, T0, 1), SW(T7, A0, 0), ADDU(T3, T3, T0), kept,
                                   ADDU(T2, T2, T1), J(kHigh), ADDU(T4, T4, T2)};
    std::vector<u32> seen[2];
    for (int way = 0; way < 2; ++way) {
        SetUp();
        g_psx_icache_active = 1;
        psx_next_service_cycle = psx_cycle_count + (u64{1} << 40);
        for (size_t i = 0; i < body.size(); ++i) put(kHigh + 4 * static_cast<u32>(i), body[i]);
        ctx.gpr[A0] = kHigh + 12;
        const u64 replays = g_interp_plan_replays;
        for (u32 round = 0; round < 40; ++round) {
            ctx.gpr[T7] = round % 9 == 8 ? patched : kept;
            if (way == 0) {
                u32 pc = kHigh, next = 0;
                for (int i = 0; i < 16 && !exec_one_fetched(&ctx, pc, fetch_word(pc), &next); ++i) pc = next;
            } else {
                ASSERT_EQ(interp_run_plain(&ctx, kHigh, kHigh + 0x1000, 0, 1000).executed, 1u);
            }
            seen[way].insert(seen[way].end(), {ctx.gpr[T1], ctx.gpr[T2], ctx.gpr[T4], ctx.pc, word(kHigh + 12)});
            seen[way].push_back(static_cast<u32>(psx_cycle_count + g_psx_cyc_batch));
        }
        if (way == 1) {
            EXPECT_GE(g_interp_plan_replays - replays, 10u);
        }
    }
    EXPECT_EQ(seen[0], seen[1]);
}

// Two stretches of one following run, the first storing into a word of the second on every pass
// (every other time the word that is there): the second runs its words as stored, as stepping runs
// them, though the run found them before with nothing out of line since. The follow answers each
// transfer itself, changing nothing, until the last.
int s_follows_left;
int follow_on(CPUState *, const PsxFollowEnv *, u32, int) { return --s_follows_left > 0 ? 2 : 0; }

TEST_F(Interp, StretchPatchedByAnotherOfTheSameRunRunsTheStoredWords) {
    enum : u32 { T6 = 14, T7 = 15 };
    constexpr u32 kSecond = kHigh + 0x40, kTransfers = 61;
    const u32 kept = ADDIU(T1, T0, 0), patched = ADDIU(T1, T0, 0x10); // apart only in the low byte
    const struct {
        const char *what;
        u32 store;
    } stores[] = {{"word", SW(T7, A0, 0)}, {"byte", SB(T7, A0, 0)}};
    for (const auto &st : stores) {
        const std::vector<u32> first = {XOR(T7, T7, T6), st.store, ADDIU(T0, T0, 1), J(kSecond), ADDU(T3, T3, T0)};
        const std::vector<u32> second = {kept, ADDU(T2, T2, T1), J(kHigh), ADDU(T4, T4, T2)};
        std::vector<u32> seen[2];
        for (int way = 0; way < 2; ++way) {
            SetUp();
            g_psx_icache_active = 1;
            psx_next_service_cycle = psx_cycle_count + (u64{1} << 40);
            for (size_t i = 0; i < first.size(); ++i) put(kHigh + 4 * static_cast<u32>(i), first[i]);
            for (size_t i = 0; i < second.size(); ++i) put(kSecond + 4 * static_cast<u32>(i), second[i]);
            ctx.gpr[A0] = kSecond;
            ctx.gpr[T6] = kept ^ patched;
            ctx.gpr[T7] = patched;
            const u64 replays = g_interp_plan_replays;
            const u32 epoch0 = g_dirty_ram_exec_mark_epoch;
            if (way == 0) {
                u32 pc = kHigh, done = 0;
                for (int guard = 0; done < kTransfers && guard < 10000; ++guard) {
                    u32 next = pc + 4;
                    if (exec_one_fetched(&ctx, pc, fetch_word(pc), &next)) {
                        pc = ctx.pc;
                        ++done;
                    } else {
                        pc = next;
                    }
                }
                ASSERT_EQ(done, kTransfers) << st.what;
            } else {
                s_follows_left = kTransfers;
                const PsxFollowEnv env{0, 0, true, false}; // a stop after the transfer: follow asked at each
                u32 stopped = 0;
                (void)interp_run_follow(&ctx, kHigh, 0, 100000, follow_on, &env, &stopped);
                ASSERT_EQ(stopped, 1u) << st.what;
                EXPECT_GE(g_interp_plan_replays - replays, 20u) << st.what;
            }
            for (u32 r : {u32{T0}, u32{T1}, u32{T2}, u32{T3}, u32{T4}, u32{T7}}) seen[way].push_back(ctx.gpr[r]);
            seen[way].insert(seen[way].end(), {ctx.pc, word(kSecond), g_dirty_ram_exec_mark_epoch - epoch0});
            seen[way].push_back(static_cast<u32>(psx_cycle_count + g_psx_cyc_batch));
            const u32 phys = kHigh & 0x1FFFFFFFu;
            seen[way].insert(seen[way].end(), &g_dirty_ram_exec_pc_bitmap[phys >> 7],
                             &g_dirty_ram_exec_pc_bitmap[phys >> 7] + 32);
            seen[way].push_back(g_dirty_ram_exec_page_bitmap[phys >> 17]);
        }
        EXPECT_EQ(seen[0], seen[1]) << st.what;
    }
}

// A stretch first reached by a run whose budget ends inside it is planned once a later run from
// the same state can run all of it: the short run leaves no mark against a plan. The second word
// and the jump cannot start a plan of their own, so only the stretch's plan can replay.
TEST_F(Interp, StretchCutShortByTheBudgetIsPlannedLater) {
    const std::vector<u32> body = {ADDU(T1, T1, T0), ADDIU(T2, T2, 3), J(kHigh), ADDU(T3, T3, T1)};
    g_psx_icache_active = 1;
    psx_next_service_cycle = psx_cycle_count + (u64{1} << 40);
    for (size_t i = 0; i < body.size(); ++i) put(kHigh + 4 * static_cast<u32>(i), body[i]);
    // warm the cache lines and open a batch, then take the state every round starts from
    (void)interp_run_plain(&ctx, kHigh, kHigh + 0x1000, 0, 1000);
    u8 entry[40];
    std::memcpy(entry, ctx.load_counters, sizeof entry);
    const u64 replays = g_interp_plan_replays;
    for (u32 round = 0; round < 8; ++round) {
        std::memcpy(ctx.load_counters, entry, sizeof entry);
        if (!g_psx_cyc_batch) g_psx_cyc_batch = 1;
        (void)interp_run_plain(&ctx, kHigh, kHigh + 0x1000, 0, round == 0 ? 1 : 1000);
    }
    EXPECT_GE(g_interp_plan_replays - replays, 6u);
}

// A straight-line run ends after the instruction the caller must see (a transfer with its slot
// run, a system call, a coprocessor-0 move, a next PC of stop_pc or end_pc) or before the
// budget's end; registers and cycles are those of stepping one instruction at a time.
TEST_F(Interp, PlainRunsEndAfterWhatTheCallerHandles) {
    struct Case {
        const char *what;
        std::vector<u32> prog;
        u32 budget, end_off, stop_off;
        u32 ran, executed, r, pc_off; // pc_off: where the run stopped (or the executed word's offset)
        u32 counted;                  // instructions counted, a transfer's slot among them
    } cases[] = {
        {"taken branch", {ADDIU(T0, 0, 1), BEQ(0, 0, 3), ADDIU(T1, 0, 2), NOP, NOP}, 100, 0x1000, 0, 1, 1, 1, 4, 2},
        {"branch not taken", {BNE(0, 0, 3), ADDIU(T1, 0, 2), NOP}, 100, 0x1000, 0, 0, 1, 1, 0, 1},
        {"jump register", {ADDU(T2, T0, T0), JR(T3), SLL(T1, T0, 2)}, 100, 0x1000, 0, 1, 1, 1, 4, 2},
        {"jump", {J(kHigh + 0x40), ADDIU(T1, 0, 2)}, 100, 0x1000, 0, 0, 1, 1, 0, 1},
        {"cop0 move", {ADDIU(T0, 0, 1), MTC0(0, 3), NOP}, 100, 0x1000, 0, 1, 1, 0, 4, 1},
        {"budget", {ADDIU(T0, 0, 1), ADDIU(T1, 0, 2), ADDIU(T2, 0, 3)}, 2, 0x1000, 0, 2, 0, 0, 8, 2},
        {"budget past a load",
         {ADDIU(T0, 0, 1), LW(T1, A0, 0), ADDIU(T2, 0, 3), ADDIU(T3, 0, 4)}, 3, 0x1000, 0, 3, 0, 0, 12, 3},
        {"end of page", {ADDIU(T0, 0, 1), ADDIU(T1, 0, 2), ADDIU(T2, 0, 3)}, 100, 8, 0, 1, 1, 0, 4, 1},
        {"stop address", {ADDIU(T0, 0, 1), LW(T1, A0, 0), ADDIU(T2, 0, 3)}, 100, 0x1000, 8, 1, 1, 0, 4, 1},
    };
    for (const Case &c : cases) {
        const std::vector<u32> &prog = c.prog;
        const auto start = [&] {
            SetUp();
            put(kData, 0x13572468u);
            ctx.gpr[A0] = kData;
            ctx.gpr[T0] = 5;
            ctx.gpr[T3] = kHigh + 0x80;
            for (size_t i = 0; i < prog.size(); ++i) put(kHigh + 4 * static_cast<u32>(i), prog[i]);
        };
        // stepping: the reference state
        start();
        const u64 c0 = psx_cycle_count + g_psx_cyc_batch;
        const u32 steps = c.ran + c.executed;
        u32 pc = kHigh, next = 0, want_pc = 0;
        for (u32 i = 0; i < steps; ++i) {
            const int r = exec_one_fetched(&ctx, pc, fetch_word(pc), &next);
            want_pc = r ? ctx.pc : next;
            if (i + 1 < steps) pc = want_pc;
        }
        const u64 want_cycles = psx_cycle_count + g_psx_cyc_batch - c0;
        const CPUState want = ctx;
        // the run
        start();
        const u64 c1 = psx_cycle_count + g_psx_cyc_batch;
        const u64 counted = g_dirty_ram_insns_run;
        const PsxPlainRun run = interp_run_plain(&ctx, kHigh, kHigh + c.end_off, c.stop_off ? kHigh + c.stop_off : 0, c.budget);
        EXPECT_EQ(run.ran, c.ran) << c.what;
        EXPECT_EQ(g_dirty_ram_insns_run - counted, c.counted) << c.what;
        EXPECT_EQ(run.executed, c.executed) << c.what;
        EXPECT_EQ(run.pc, kHigh + c.pc_off) << c.what;
        if (c.executed) {
            EXPECT_EQ(run.word, prog[c.pc_off / 4]) << c.what;
            EXPECT_EQ(run.r, static_cast<int>(c.r)) << c.what;
            EXPECT_EQ(run.r ? ctx.pc : run.next, want_pc) << c.what;
        }
        EXPECT_EQ(psx_cycle_count + g_psx_cyc_batch - c1, want_cycles) << c.what;
        EXPECT_EQ(std::memcmp(ctx.gpr, want.gpr, sizeof want.gpr), 0) << c.what;
        EXPECT_EQ(std::memcmp(ctx.load_counters, want.load_counters, sizeof want.load_counters), 0) << c.what;
    }
}

TEST_F(Interp, DispatcherInterpretsDirtyCodeToTheReturnAddress) {
    const u64 before = g_dirty_ram_insns_run;
    ctx.gpr[31] = kDirty + 0x100;
    const u32 prog[] = {ADDIU(T0, 0, 0x55), JR(31), ADDIU(T1, 0, 0x66)};
    for (u32 i = 0; i < 3; ++i) put(kDirty + 4 * i, prog[i]);
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kDirty + 0x100), 1);
    EXPECT_EQ(ctx.pc, kDirty + 0x100);
    EXPECT_EQ(ctx.gpr[T0], 0x55u);
    EXPECT_EQ(ctx.gpr[T1], 0x66u);
    EXPECT_EQ(g_dirty_ram_insns_run - before, 3u);
}

TEST_F(Interp, DispatcherDeclinesWhatItCannotRun) {
    const struct {
        u32 pc, word;
    } cases[] = {
        {0x80050000u, 0xFFFFFFFFu}, // clean RAM between text and overlays, not code
        {kDirty, 0x4C000000u},      // dirty, but a primary opcode the CPU lacks
    };
    for (const auto &c : cases) {
        put(c.pc, c.word);
        g_text_image_lo = 0x10000;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, c.pc, 0), 0) << std::hex << c.pc;
    }
}

// A jump goes on into a page only while that page is dirty: a page that was dirty at the last
// jump into it and has since been cleared, or left the window that made it dirty, ends the run.
TEST_F(Interp, JumpsStopAtAPageThatNoLongerRunsInterpreted) {
    constexpr u32 kRet = kDirty + 0x2000;
    const struct {
        const char *what;
        void (*dirty)();
        void (*clean)();
    } cases[] = {
        {"bitmap restore", [] { dirty_ram_mark_executable_range(kHigh & 0x1FFFFFFFu, 4); },
         [] { dirty_ram_set_bitmap_words(nullptr, 0); }},
        {"boot reset", [] { dirty_ram_mark_executable_range(kHigh & 0x1FFFFFFFu, 4); },
         [] { dirty_ram_reset_for_boot(); }},
        {"text window", [] { g_text_image_lo = 0x40000; }, [] { g_text_image_lo = 0x10000; }},
    };
    const u32 saved_lo = g_text_image_lo;
    for (const auto &c : cases) {
        SetUp();
        g_text_image_lo = 0x10000;
        put(kDirty, J(kHigh));
        put(kDirty + 4, NOP);
        const u32 there[] = {ADDIU(T0, T0, 1), JR(31), NOP};
        for (u32 i = 0; i < 3; ++i) put(kHigh + 4 * i, there[i]);
        c.dirty();
        ctx.gpr[T0] = 0;
        ctx.gpr[31] = kRet;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1) << c.what;
        EXPECT_EQ(ctx.pc, kRet) << c.what;
        EXPECT_EQ(ctx.gpr[T0], 1u) << c.what;
        c.clean();
        ctx.gpr[31] = kRet;
        (void)dirty_ram_dispatch(&ctx, kDirty, kRet);
        EXPECT_EQ(ctx.pc, kHigh) << c.what;
        EXPECT_EQ(ctx.gpr[T0], 1u) << c.what;
    }
    g_text_image_lo = saved_lo;
}

TEST_F(Interp, EndlessDirtyLoopYieldsAtTheInstructionGuard) {
    put(kDirty, BEQ(0, 0, 0xFFFF)); // b . with a nop in its slot
    put(kDirty + 4, NOP);
    ctx.gpr[31] = 0;
    const u64 before = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, 0), 1);
    EXPECT_EQ(ctx.pc, kDirty);
    const u64 ran = g_dirty_ram_insns_run - before;
    EXPECT_GE(ran, 1000000u);
    EXPECT_LE(ran, 2000002u); // each guarded step is a branch and its slot
}

// The dispatcher runs straight-line code and the branches and jumps inside dirty pages in one go;
// what it leaves must be what one instruction at a time leaves: registers, the load-delay
// counters, the cycles, the exception state; and it counts each instruction it ran. Each program
// ends in JR ra and its slot.
TEST_F(Interp, StraightRunsMatchOneInstructionAtATime) {
    const struct Case {
        const char *what;
        u32 base;
        std::vector<u32> prog;
        u32 ran; // 0: all of it
    } cases[] = {
        {"register arithmetic", kDirty,
         {LUI(T0, 0x1234), ORI(T0, T0, 0x5678), R(0x00, 0, T0, T1, 4), R(0x03, 0, T0, T2, 31), R(0x2A, T2, T0, T3),
          R(0x27, T0, T1, T4), R(0x23, T1, T0, T5), ADDIU(T0, T5, 0x8000), JR(31), NOP},
         0},
        {"loads used at once, stores of every width", kDirty,
         {LW(T0, A0, 0), ADDU(T1, T0, T0), LB(T2, A0, 3), LBU(T3, A0, 3), LH(T4, A0, 2), SB(T0, A0, 9), SH(T2, A0, 10),
          SW(T1, A0, 12), LWL(T5, A0, 13), LWR(T5, A0, 10), LW(T0, A0, 8), JR(31), NOP},
         0},
        {"multiply and divide with their stalls", kDirty,
         {ADDIU(T0, 0, 0x7FFF), ADDIU(T1, 0, -3), R(0x18, T0, T1, 0), MFLO(T2), R(0x1A, T2, T1, 0), ADDU(T3, T0, T1),
          MFHI(T4), MFLO(T5), JR(31), NOP},
         0},
        {"across a page boundary", kDirty + 0xFF0,
         {ADDIU(T0, 0, 1), ADDIU(T0, T0, 2), LW(T1, A0, 0), ADDU(T2, T1, T0), SW(T2, A0, 4), ADDIU(T3, T2, 3), JR(31),
          NOP},
         0},
        {"every branch on a negative, zero and positive register, a load or store in its slot", kDirty,
         [] {
             // each test skips its own bit of T3 when taken
             std::vector<u32> p = {ADDIU(T0, 0, -1), ADDIU(T1, 0, 0), ADDIU(T2, 0, 1)};
             const u32 slots[] = {SW(T3, A0, 0), LW(T4, A0, 4), LBU(T5, A0, 1), ADDU(T5, T5, T3), SH(T3, A0, 6)};
             u32 bit = 0;
             const auto test = [&](u32 branch) {
                 p.insert(p.end(), {branch, slots[bit % 5], ORI(T3, T3, 1u << bit)});
                 ++bit;
             };
             for (const u32 r : {T0, T1, T2})
                 for (const u32 form : {I(0x06, r, 0, 2), I(0x07, r, 0, 2), I(0x01, r, 0, 2), I(0x01, r, 1, 2)})
                     test(form);
             test(BEQ(T1, 0, 2));
             test(BNE(T1, 0, 2));
             test(BEQ(T0, T2, 2));
             test(BNE(T0, T2, 2));
             p.insert(p.end(), {J(kDirty + 4 * static_cast<u32>(p.size() + 3)), LW(T4, A0, 8), ORI(T2, T2, 0x40)});
             p.insert(p.end(), {SW(T3, A0, 12), JR(31), LW(T4, A0, 0)});
             return p;
         }(),
         48}, // nine words skipped
        {"a call and its return inside the run, loads in both slots, the link register loaded before", kDirty,
         {ADDU(S0, 31, 0), LW(31, A0, 0), NOP, JAL(kDirty + 4 * 8), LW(T4, A0, 4), ADDU(T5, T4, T4), JR(S0), NOP,
          LBU(T2, A0, 1), ADDU(T2, T2, T4), JR(31), SW(T2, A0, 12)},
         0},
    };
    constexpr u32 kRet = kDirty + 0x2000;
    struct Outcome {
        u32 gpr[32], hi, lo, pc, epc, cause;
        u8 counters[sizeof(CPUState::load_counters)];
        u64 cycles;
        u32 data[4];
    };
    auto outcome = [&](u64 cycles) {
        Outcome o{};
        std::memcpy(o.gpr, ctx.gpr, sizeof o.gpr);
        o.hi = ctx.hi;
        o.lo = ctx.lo;
        o.pc = ctx.pc;
        o.epc = ctx.cop0[PSX_COP0_EPC];
        o.cause = ctx.cop0[PSX_COP0_CAUSE];
        std::memcpy(o.counters, ctx.load_counters, sizeof o.counters);
        o.cycles = cycles;
        for (u32 i = 0; i < 4; ++i) o.data[i] = word(kData + 4 * i);
        return o;
    };
    // fetch timing off, then on from a cold cache, so that lines miss inside the run: with the
    // device deadline far, and near enough for a miss's charge to reach it
    struct Fetching {
        bool cached;
        u64 deadline_after;
    } const fetchings[] = {{false, 0}, {true, u64{1} << 40}, {true, 12}};
    Fetching fetching{};
    auto prepare = [&] {
        SetUp();
        if (fetching.cached) {
            g_psx_icache_active = 1;
            psx_icache_reset();
            psx_next_service_cycle = psx_cycle_count + fetching.deadline_after;
        }
        put(kData, 0x8899AABBu);
        put(kData + 4, 0x11223344u);
        put(kData + 8, 0x55667788u);
        ctx.gpr[A0] = kData;
        ctx.gpr[31] = kRet;
    };
    u32 tags_stepped[1024];
    for (size_t k = 0; k < std::size(fetchings) * std::size(cases); ++k) {
        const Case &c = cases[k % std::size(cases)];
        fetching = fetchings[k / std::size(cases)];
        const std::string what = std::string(c.what) + (!fetching.cached                ? ""
                                                        : fetching.deadline_after < 100 ? ", cold cache, deadline near"
                                                                                        : ", cold cache");
        prepare();
        const u64 stepped = run(c.base, c.prog);
        ctx.pc = exit_pc;
        const Outcome one = outcome(stepped);
        std::memcpy(tags_stepped, g_psx_icache_tv, sizeof tags_stepped);

        prepare();
        for (size_t i = 0; i < c.prog.size(); ++i) put(c.base + 4 * static_cast<u32>(i), c.prog[i]);
        const u64 i0 = g_dirty_ram_insns_run;
        const u64 c0 = psx_cycle_count + g_psx_cyc_batch;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, c.base, kRet), 1) << what;
        psx_cyc_batch_flush();
        const Outcome run_whole = outcome(psx_cycle_count - c0);
        EXPECT_EQ(std::memcmp(tags_stepped, g_psx_icache_tv, sizeof tags_stepped), 0) << what;

        EXPECT_EQ(std::memcmp(one.gpr, run_whole.gpr, sizeof one.gpr), 0) << what;
        EXPECT_EQ(std::memcmp(one.counters, run_whole.counters, sizeof one.counters), 0) << what;
        EXPECT_EQ(std::memcmp(one.data, run_whole.data, sizeof one.data), 0) << what;
        EXPECT_EQ(one.hi, run_whole.hi) << what;
        EXPECT_EQ(one.lo, run_whole.lo) << what;
        EXPECT_EQ(one.pc, run_whole.pc) << what;
        EXPECT_EQ(one.epc, run_whole.epc) << what;
        EXPECT_EQ(one.cause, run_whole.cause) << what;
        EXPECT_EQ(one.cycles, run_whole.cycles) << what;
        EXPECT_EQ(g_dirty_ram_insns_run - i0, c.ran ? c.ran : c.prog.size()) << what;
    }
}

// Code rewritten after it ran is run as it now stands: a store over an instruction already run
// (through each of its addresses), a store over the next instruction of the same straight run,
// and a routine loaded again over one that ran.
TEST_F(Interp, RewrittenCodeRunsAsItNowStands) {
    constexpr u32 kRet = kDirty + 0x2000;
    constexpr u32 kNew = ADDIU(T0, T0, 0x100);
    // pass 1 runs the word at kDirty, rewrites it and loops; pass 2 runs the new word and returns
    const std::vector<u32> loop = {ADDIU(T0, T0, 1), BNE(T3, 0, 5), NOP,         SW(T2, A0, 0), ADDIU(T3, 0, 1),
                                   BEQ(0, 0, 0xFFFA),  NOP,        JR(31),       NOP};
    for (const u32 alias : {kDirty, kDirty + 0x20000000u, kDirty & 0x1FFFFFFFu, kDirty + 0x00200000u}) {
        SetUp();
        for (size_t i = 0; i < loop.size(); ++i) put(kDirty + 4 * static_cast<u32>(i), loop[i]);
        ctx.gpr[A0] = alias;
        ctx.gpr[T2] = kNew;
        ctx.gpr[31] = kRet;
        EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1);
        EXPECT_EQ(ctx.pc, kRet) << std::hex << alias;
        EXPECT_EQ(ctx.gpr[T0], 0x101u) << std::hex << alias;
    }

    SetUp();
    const std::vector<u32> ahead = {SW(T2, A0, 8), NOP, ADDIU(T0, T0, 1), JR(31), NOP};
    for (size_t i = 0; i < ahead.size(); ++i) put(kDirty + 4 * static_cast<u32>(i), ahead[i]);
    ctx.gpr[A0] = kDirty;
    ctx.gpr[T2] = kNew;
    ctx.gpr[31] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1);
    EXPECT_EQ(ctx.gpr[T0], 0x100u);

    // a loader's copy through the bus replaces a routine that ran
    SetUp();
    const std::vector<u32> first = {ADDIU(T0, 0, 7), JR(31), NOP};
    const std::vector<u32> second = {ADDIU(T0, 0, 9), ADDIU(T1, T0, 1), JR(31), NOP};
    for (size_t i = 0; i < first.size(); ++i) put(kDirty + 4 * static_cast<u32>(i), first[i]);
    ctx.gpr[31] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1);
    EXPECT_EQ(ctx.gpr[T0], 7u);
    for (size_t i = 0; i < second.size(); ++i) psx_write_word(kDirty + 4 * static_cast<u32>(i), second[i]);
    ctx.gpr[31] = kRet;
    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1);
    EXPECT_EQ(ctx.gpr[T0], 9u);
    EXPECT_EQ(ctx.gpr[T1], 10u);
}

// Each word a run executes carries its executed-code mark; a store into the page clears the
// page's marks, and what runs after it is marked again: the next run's words after a store from
// outside, the words after the store when the run itself makes it (every pass, every width),
// and the run's own store lands.
TEST_F(Interp, ExecutedCodeMarksFollowTheStoresThatClearThem) {
    constexpr u32 kRet = kDirty + 0x2000;
    const auto marks = [](u32 n) {
        std::string m;
        for (u32 i = 0; i < n; ++i) {
            const u32 p = (kDirty + 4 * i) & 0x1FFFFFFFu;
            m += (g_dirty_ram_exec_pc_bitmap[p >> 7] >> ((p >> 2) & 31)) & 1u ? '1' : '0';
        }
        return m;
    };
    const struct Case {
        const char *what;
        std::vector<u32> prog;
        const char *after_run, *after_outside_store;
        u32 width; // of the run's own store at kDirty + 0x40, 0 when none
    } cases[] = {
        {"no store", {ADDIU(T0, T0, 1), ADDIU(T1, T0, 2), JR(31), NOP}, "1111", "0000", 0},
        {"a word store of its own", {ADDIU(T0, T0, 1), SW(T0, A0, 0x40), ADDIU(T1, T0, 2), JR(31), NOP}, "00111", "00000", 4},
        {"a halfword store of its own", {ADDIU(T0, T0, 1), SH(T0, A0, 0x40), ADDIU(T1, T0, 2), JR(31), NOP}, "00111", "00000", 2},
        {"a byte store of its own", {ADDIU(T0, T0, 1), SB(T0, A0, 0x40), ADDIU(T1, T0, 2), JR(31), NOP}, "00111", "00000", 1},
    };
    for (const Case &c : cases) {
        SetUp();
        const u32 n = static_cast<u32>(c.prog.size());
        for (u32 i = 0; i < n; ++i) put(kDirty + 4 * i, c.prog[i]);
        ctx.gpr[A0] = kDirty;
        for (int pass = 0; pass < 3; ++pass) {
            ctx.gpr[31] = kRet;
            EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1) << c.what;
            EXPECT_EQ(marks(n), c.after_run) << c.what << " pass " << pass;
            if (c.width) {
                const u32 got = psx_read_word(kDirty + 0x40), keep = c.width == 4 ? ~0u : (1u << (8 * c.width)) - 1u;
                EXPECT_EQ(got & keep, ctx.gpr[T0] & keep) << c.what << " pass " << pass;
            }
            psx_write_word(kDirty + 0x80, pass);
            EXPECT_EQ(marks(n), c.after_outside_store) << c.what << " pass " << pass;
        }
    }
}

// A loop the dispatcher runs pass after pass, entered with a load in flight (its first pass starts
// from another load-timing state than the others), its slot storing a word each pass, one word on
// from the last: into another page, or into the loop's own page from below, reaching the loop's
// first word (which the remaining passes must run as stored) and then its second. Run twice, so
// that the second run finds what the first one planned. Registers, cycles, the words and the
// marks stand as stepping leaves them.
TEST_F(Interp, LoopPassesRunAsSteppingWhileTheirSlotStoresMarch) {
    constexpr u32 kRet = kDirty + 0x2000, kFill = 6; // the loop starts at word kFill
    enum : u32 { A1 = 5 };
    std::vector<u32> prog = {BEQ(0, 0, kFill - 1), LW(T2, A0, 0)};
    prog.resize(kFill, NOP);
    prog.insert(prog.end(), {ADDIU(T0, T0, 1), ADDIU(A1, A1, 4), ADDIU(T1, T1, -1), BNE(T1, 0, 0xFFFC),
                             SW(T3, A1, 0xFFFC), JR(31), NOP});
    const u32 n = static_cast<u32>(prog.size());
    for (const u32 stores_at : {kData, kDirty}) {
        struct End {
            u32 gpr[32];
            u64 cycles;
            std::vector<u32> words;
            u32 marks;
        } ends[2];
        for (int way = 0; way < 2; ++way) {
            SetUp();
            g_psx_icache_active = 1;
            psx_next_service_cycle = psx_cycle_count + (u64{1} << 40);
            for (u32 i = 0; i < n; ++i) put(kDirty + 4 * i, prog[i]);
            dirty_ram_mark_executable_range(kDirty & 0x1FFFFFFFu, 4 * n); // runs whole, transfers and all
            ctx.gpr[A0] = kData + 0x100;
            ctx.gpr[A1] = stores_at;
            ctx.gpr[T3] = ADDIU(T0, T0, 0x100);
            u64 cycles = 0;
            for (int again = 0; again < 3; ++again) {
                ctx.gpr[T1] = kFill + 3;
                ctx.gpr[31] = kRet;
                if (way == 0) {
                    std::vector<u32> now(n);
                    for (u32 i = 0; i < n; ++i) now[i] = word(kDirty + 4 * i);
                    cycles += run(kDirty, now);
                    EXPECT_EQ(exit_pc, kRet);
                } else {
                    const u64 c0 = psx_cycle_count + g_psx_cyc_batch;
                    EXPECT_EQ(dirty_ram_dispatch(&ctx, kDirty, kRet), 1);
                    EXPECT_EQ(ctx.pc, kRet);
                    dirty_ram_ld_delay_flush(ctx.gpr);
                    psx_cyc_batch_flush();
                    cycles += psx_cycle_count - c0;
                }
            }
            End &e = ends[way];
            std::memcpy(e.gpr, ctx.gpr, sizeof e.gpr);
            e.cycles = cycles;
            for (u32 i = 0; i < n; ++i) e.words.push_back(word(stores_at + 4 * i));
            e.marks = g_dirty_ram_exec_pc_bitmap[(kDirty & 0x1FFFFFFFu) >> 7];
        }
        const std::string at = stores_at == kDirty ? "into the loop's page" : "into another page";
        EXPECT_EQ(std::memcmp(ends[0].gpr, ends[1].gpr, sizeof ends[0].gpr), 0) << at;
        EXPECT_EQ(ends[0].cycles, ends[1].cycles) << at;
        EXPECT_EQ(ends[0].words, ends[1].words) << at;
        EXPECT_EQ(ends[0].marks, ends[1].marks) << at;
    }
}

// Every entry is counted per PC and marked in the entry bitmaps of its segment; a dispatch at the
// PC where the last run stopped continues it rather than counting as a fresh entry.
TEST_F(Interp, DispatcherCountsEntriesPerPcAndSegment) {
    const u32 pc = kDirty + 0x40;
    put(pc, ADDIU(T0, T0, 1));
    put(pc + 4, JR(31));
    put(pc + 8, NOP);
    const u32 phys = pc & 0x1FFFFFFFu, word = phys >> 7, bit = 1u << ((phys >> 2) & 31);
    std::memset(g_dirty_ram_pc_table, 0, sizeof g_dirty_ram_pc_table); // counts from earlier runs
    g_dirty_ram_dispatch_pc_bitmap[word] = 0;
    g_dirty_ram_dispatch_seg_bitmap[1 * 65536 + word] = 0;
    g_dirty_ram_dispatch_seg_bitmap[2 * 65536 + word] = 0;
    for (u32 seg_pc : {pc, pc | 0x20000000u}) { // KSEG0, then KSEG1
        ctx.gpr[31] = 0x80050000u;
        ASSERT_EQ(dirty_ram_dispatch(&ctx, seg_pc, 0x80050000u), 1);
    }
    const PsxDirtyPcRecord *rec = nullptr;
    for (const PsxDirtyPcRecord &r : g_dirty_ram_pc_table)
        if (r.pc == phys) rec = &r;
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->entries, 2u);
    EXPECT_EQ(rec->fresh, 2u);
    EXPECT_EQ(rec->r31, 0x80050000u);
    EXPECT_EQ(rec->insns, 2u * 2u) << "per run the addiu and the jr (its slot runs inside it)";
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[word] & bit, bit);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1 * 65536 + word] & bit, bit);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2 * 65536 + word] & bit, bit);
    g_dirty_interp_chain_target = phys | 0x80000000u; // as if the last run had stopped here
    ASSERT_EQ(dirty_ram_dispatch(&ctx, pc, 0x80050000u), 1);
    EXPECT_EQ(rec->entries, 3u);
    EXPECT_EQ(rec->fresh, 2u);
    // a store into the page clears the dispatcher's marks with the executed-code marks
    ASSERT_TRUE((g_dirty_ram_exec_page_bitmap[phys >> 17] >> ((phys >> 12) & 31)) & 1u);
    EXPECT_TRUE((g_ram_store_slow_pages[phys >> 17] >> ((phys >> 12) & 31)) & 1u) << "the marks take stores off the plain path";
    EXPECT_FALSE(psx_ram_store_plain(phys + 0x100));
    overlay_watch_note_write(phys + 0x100, 4);
    EXPECT_EQ(g_ram_store_slow_pages[phys >> 17], g_ram_store_noted_pages[phys >> 17] | g_dirty_ram_exec_page_bitmap[phys >> 17]);
    EXPECT_EQ(g_dirty_ram_dispatch_pc_bitmap[word] & bit, 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[1 * 65536 + word] & bit, 0u);
    EXPECT_EQ(g_dirty_ram_dispatch_seg_bitmap[2 * 65536 + word] & bit, 0u);
}

// The watched PC's dispatches per frame: each new frame closes the count into the history, and the
// JSON report fits any buffer.
TEST_F(Interp, WatchedSiteCountsPerFrameAndReportsJson) {
    put(0x8001A954u, JR(31));
    put(0x8001A958u, NOP);
    g_site_dd954 = PsxSiteRecord{{}, 0, 0, 0xFFFFFFFFu, 0};
    g_text_image_lo = 0x20000; // below the text: dirty, so the dispatcher runs it
    const u32 per_frame[] = {3, 1, 2};
    for (u32 f = 0; f < 3; ++f) {
        s_frame_count = 100 + f;
        for (u32 i = 0; i < per_frame[f]; ++i) {
            ctx.gpr[31] = 0x80050000u;
            ASSERT_EQ(dirty_ram_dispatch(&ctx, 0x8001A954u, 0x80050000u), 1);
        }
    }
    g_text_image_lo = 0x10000;
    EXPECT_EQ(g_site_dd954.seq, 2u);
    EXPECT_EQ(g_site_dd954.max, 3u);
    EXPECT_EQ(g_site_dd954.cur_frame, 102u);
    EXPECT_EQ(g_site_dd954.count, 2u);
    char buf[1024];
    const int n = dirty_ram_re954_json(buf, sizeof buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf)));
    const std::string json(buf);
    EXPECT_NE(json.find("\"dispatch_8001A954\": {\"max_per_frame\":3,\"cur_frame\":102,\"cur_count\":2,"
                        "\"history\":[{\"f\":100,\"n\":3,"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find("\"reentry_interp_8001A954\""), std::string::npos);
    EXPECT_NE(json.find("\"dispatch_80046264\""), std::string::npos);
    char small[40];
    EXPECT_LT(dirty_ram_re954_json(small, sizeof small), 40);
    EXPECT_EQ(small[sizeof small - 1], '\0');
}

// JALR with another link register is interpreted without native routing; calls from inside the
// recording window land in the call ring with their outcome.
TEST_F(Interp, JalrOutcomesInTheCallRing) {
    const u32 base = kDirty + 0x200, callee = kDirty + 0x300;
    g_callret_lo = base;
    g_callret_hi = base + 0x10;
    ctx.gpr[T1] = callee;
    struct Case {
        u32 rd, outcome;
    } cases[] = {{5, 14}, {31, 14}}; // another link register; a local dirty callee
    for (const Case &c : cases) {
        put(base, R(0x09, T1, 0, c.rd)); // jalr rd, t1
        put(base + 4, NOP);
        const u64 seq = g_callret_seq;
        u32 next = 0;
        ASSERT_EQ(exec_one_fetched(&ctx, base, fetch_word(base), &next), 1);
        EXPECT_EQ(ctx.pc, callee);
        EXPECT_EQ(ctx.gpr[c.rd], base + 8);
        ASSERT_EQ(g_callret_seq, seq + 1);
        const PsxCallretRecord &r = g_callret_ring[seq & 63];
        EXPECT_EQ(r.call_pc, base);
        EXPECT_EQ(r.target, callee);
        EXPECT_EQ(r.outcome, c.outcome) << "rd " << c.rd;
        EXPECT_EQ(r.end_pc, callee);
    }
    put(base + 0x20, R(0x09, T1, 0, 31)); // outside the window: not recorded
    const u64 seq = g_callret_seq;
    u32 next = 0;
    exec_one_fetched(&ctx, base + 0x20, fetch_word(base + 0x20), &next);
    EXPECT_EQ(g_callret_seq, seq);
    EXPECT_EQ(callret_armed(), 1);
    g_callret_lo = g_callret_hi = 0;
    EXPECT_EQ(callret_armed(), 0);
}

// JALR inside a run (its own step, slot and routing) leaves what the full step leaves: context,
// cycles and call-ring record, for either link register, a misaligned target and a slot that
// touches the loaded register, from a settled state and with a load about to land.
TEST_F(Interp, JalrInARunMatchesTheFullStep) {
    const u32 base = kDirty + 0x200, callee = kDirty + 0x300;
    struct Case {
        const char *what;
        u32 rd, target, slot;
    } cases[] = {
        {"another link register", 5, callee, NOP},
        {"ra, a local callee", 31, callee, ADDIU(T2, T2, 1)},
        {"misaligned target", 31, callee + 2, NOP},
        {"slot reads the landing load", 31, callee, ADDU(T3, T1, T1)},
    };
    for (const Case &c : cases) {
        for (const u8 pending : {u8{32}, u8{T1}}) {
            SetUp();
            g_callret_lo = base;
            g_callret_hi = base + 0x10;
            put(base, R(0x09, T0, 0, c.rd)); // jalr rd, t0
            put(base + 4, c.slot);
            ctx.gpr[T0] = c.target;
            ctx.gpr[T1] = 7;
            for (u32 r = 0; r < 33; ++r) ctx.load_counters[r] = static_cast<u8>(r % 3);
            ctx.absorbing_reg = T1;
            ctx.pending_load_reg = pending;
            ctx.pending_delay = 4;
            CPUState in_run;
            std::memcpy(&in_run, &ctx, sizeof ctx);
            u32 next = 0;
            const u64 c0 = psx_cycle_count + g_psx_cyc_batch, seq0 = g_callret_seq;
            const int r = exec_one_fetched(&ctx, base, fetch_word(base), &next);
            const u64 full_cycles = psx_cycle_count + g_psx_cyc_batch - c0, full_seq = g_callret_seq - seq0;
            const PsxCallretRecord full_rec = g_callret_ring[seq0 & 63];
            const u64 c1 = psx_cycle_count + g_psx_cyc_batch, seq1 = g_callret_seq;
            const PsxPlainRun run = interp_run_plain(&in_run, base, base + 0x100, 0, 8);
            EXPECT_EQ(run.executed, 1u) << c.what;
            EXPECT_EQ(run.r, static_cast<u32>(r)) << c.what;
            EXPECT_EQ(psx_cycle_count + g_psx_cyc_batch - c1, full_cycles) << c.what << " pending " << int(pending);
            EXPECT_EQ(std::memcmp(&ctx, &in_run, sizeof ctx), 0) << c.what << " pending " << int(pending);
            ASSERT_EQ(g_callret_seq - seq1, full_seq) << c.what;
            if (full_seq) {
                const PsxCallretRecord &rec = g_callret_ring[seq1 & 63];
                EXPECT_EQ(rec.outcome, full_rec.outcome) << c.what;
                EXPECT_EQ(rec.end_pc, full_rec.end_pc) << c.what;
            }
            g_callret_lo = g_callret_hi = 0;
        }
    }
}

// A JALR's callee in the page the follow test last found dirty is routed by its own address: a
// page that the text window's edge cuts is dirty below the edge only, and a callee above it is no
// local dirty target, whatever the remembered page says.
TEST_F(Interp, CallsIntoAPageTheTextEdgeCutsRouteByTheCallee) {
    constexpr u32 kPage = 0x80060000u, kEdge = 0x60800u;
    const u32 saved_lo = g_text_image_lo;
    const u32 base = kPage + 0x100;
    put(base, R(0x09, T1, 0, 31)); // jalr t1
    put(base + 4, NOP);
    put(kPage + 0x900, JR(31));
    put(kPage + 0x904, NOP);
    const struct {
        u32 callee;
        bool local;
    } cases[] = {{kPage + 0x200, true}, {kPage + 0x900, false}};
    for (const bool remembered : {false, true}) {
        for (const auto &c : cases) {
            g_text_image_lo = kEdge;
            g_callret_lo = base;
            g_callret_hi = base + 0x10;
            g_dirty_follow_page_memo = remembered ? PsxDirtyPageMemo{kEdge >> 12, g_dirty_ram_native_key[0],
                                                                     g_overlay_region_floor, g_text_image_lo,
                                                                     g_psx_ram_size}
                                                  : PsxDirtyPageMemo{~0u, 0, 0, 0, 0};
            ASSERT_EQ(psx_follow_page_memo_hit(kEdge), remembered);
            ctx.gpr[T1] = c.callee;
            ctx.gpr[31] = 0;
            const u64 seq = g_callret_seq;
            u32 next = 0;
            (void)exec_one_fetched(&ctx, base, fetch_word(base), &next);
            ASSERT_EQ(g_callret_seq, seq + 1);
            EXPECT_EQ(g_callret_ring[seq & 63].outcome == 14, c.local)
                << std::hex << c.callee << " remembered " << remembered;
            g_callret_lo = g_callret_hi = 0;
        }
    }
    g_dirty_follow_page_memo = PsxDirtyPageMemo{~0u, 0, 0, 0, 0};
    g_text_image_lo = saved_lo;
}

TEST_F(Interp, CallContractStartsAndResolvesBails) {
    struct Case {
        int bail_before;
        u32 pc, r31, r29;
        int result, bail_after;
        u32 pc_after;
    } cases[] = {
        {0, 0, 0x80031000u, 0x801FFF00u, 0, 0, 0},                    // proper return
        {0, 0, 0x80032000u, 0x801FFF00u, 1, 1, 0x80032000u},          // r31 changed: bail to it
        {0, 0, 0x80031000u, 0x801FFE00u, 1, 1, 0x80031000u},          // stack not restored
        {1, 0x80031000u, 0, 0x801FFF00u, 0, 0, 0},                    // pending bail comes home
        {1, 0x80034000u, 0x80031000u, 0x801FFF00u, 1, 1, 0x80034000u}, // not yet home
    };
    for (const Case &c : cases) {
        g_psx_call_bail = c.bail_before;
        ctx.pc = c.pc;
        ctx.gpr[31] = c.r31;
        ctx.gpr[29] = c.r29;
        EXPECT_EQ(psx_call_contract(&ctx, 0x80031000u, 0x801FFF00u), c.result) << std::hex << c.r31 << " " << c.pc;
        EXPECT_EQ(g_psx_call_bail, c.bail_after);
        EXPECT_EQ(ctx.pc, c.pc_after);
    }
    g_psx_call_bail = 0;
}

} // namespace
