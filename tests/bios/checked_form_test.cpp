// The checked BIOS form on a fixture ROM: unaligned word and halfword accesses stop with the
// unaligned-access report, ADD, ADDI and SUB stop on overflow, SYSCALL passes v0 to the runtime,
// and the aligned, non-overflowing cases run as the plain form does. The same instruction words
// interpreted from RAM stop with the same report on a misaligned access and wrap on overflow. Loops
// of the ROM's code, charged whole, end as their per-instruction path does.
#include <gtest/gtest.h>

#include <cstring>

#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "debug.h"

extern "C" {
void CheckedFx_func_1FC00000(CPUState *ctx); // lw v0, 0(a0)
void CheckedFx_func_1FC00010(CPUState *ctx); // lh v0, 0(a0)
void CheckedFx_func_1FC00020(CPUState *ctx); // sw a1, 0(a0)
void CheckedFx_func_1FC00030(CPUState *ctx); // sh a1, 0(a0)
void CheckedFx_func_1FC00040(CPUState *ctx); // add v0, a0, a1
void CheckedFx_func_1FC00050(CPUState *ctx); // addi v0, a0, 0x7FFF
void CheckedFx_func_1FC00060(CPUState *ctx); // sub v0, a0, a1
void CheckedFx_func_1FC00070(CPUState *ctx); // li v0, 0x1234; syscall
void CheckedFx_func_1FC00080(CPUState *ctx); // lhu v0, 0(a0)
void CheckedFx_func_1FC00090(CPUState *ctx); // the words [a0, a2) of the ROM to a1
void CheckedFx_func_1FC000B0(CPUState *ctx); // the bytes [a0, a2) of RAM to a1

// The system call service, watched: the checked form passes v0 as the unused second argument.
int __real_psx_syscall(CPUState *ctx, u32 unused);
u32 g_syscall_arg = 0xFFFFFFFFu;
int __wrap_psx_syscall(CPUState *ctx, u32 unused) {
    g_syscall_arg = unused;
    return __real_psx_syscall(ctx, unused);
}
}

namespace {

using Body = void (*)(CPUState *);

class CheckedForm : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        psx_write_word(0x80000100u, 0x8899AABBu);
    }
    void call(Body f, u32 a0, u32 a1) {
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[31] = 0x80001000u;
        ctx.pc = 0;
        f(&ctx);
    }
    CPUState ctx;
};

TEST_F(CheckedForm, AlignedAccessesAndInRangeArithmeticRunAsPlainCode) {
    const struct {
        Body f;
        u32 a0, a1, v0;
    } cases[] = {
        {CheckedFx_func_1FC00000, 0x80000100u, 0, 0x8899AABBu},
        {CheckedFx_func_1FC00010, 0x80000102u, 0, 0xFFFF8899u},
        {CheckedFx_func_1FC00080, 0x80000102u, 0, 0x00008899u},
        {CheckedFx_func_1FC00040, 5, 0xFFFFFFFDu, 2},
        {CheckedFx_func_1FC00040, 0x80000000u, 0x7FFFFFFFu, 0xFFFFFFFFu},
        {CheckedFx_func_1FC00050, 0x7FFF8000u, 0, 0x7FFFFFFFu},
        {CheckedFx_func_1FC00060, 0x80000001u, 1, 0x80000000u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.a0);
        call(c.f, c.a0, c.a1);
        EXPECT_EQ(ctx.gpr[2], c.v0);
        EXPECT_EQ(ctx.pc, 0x80001000u) << "left through its return";
    }
    call(CheckedFx_func_1FC00020, 0x80000104u, 0x01020304u);
    EXPECT_EQ(psx_read_word(0x80000104u), 0x01020304u);
    call(CheckedFx_func_1FC00030, 0x8000010Au, 0xFFFF5566u);
    EXPECT_EQ(psx_read_word(0x80000108u) >> 16, 0x5566u);
}

TEST_F(CheckedForm, UnalignedAccessesAndOverflowStopTheRun) {
    const struct {
        Body f;
        u32 a0, a1;
        const char *message;
    } cases[] = {
        {CheckedFx_func_1FC00000, 0x80000102u, 0, "ADEL: addr=0x80000102 PC=0xBFC00000"},
        {CheckedFx_func_1FC00000, 0x80000101u, 0, "ADEL: addr=0x80000101 PC=0xBFC00000"},
        {CheckedFx_func_1FC00010, 0x80000101u, 0, "ADEL: addr=0x80000101 PC=0xBFC00010"},
        {CheckedFx_func_1FC00080, 0x80000103u, 0, "ADEL: addr=0x80000103 PC=0xBFC00080"},
        {CheckedFx_func_1FC00020, 0x80000106u, 0, "ADEL: addr=0x80000106 PC=0xBFC00020"},
        {CheckedFx_func_1FC00030, 0x80000105u, 0, "ADEL: addr=0x80000105 PC=0xBFC00030"},
        {CheckedFx_func_1FC00040, 0x7FFFFFFFu, 1, "OVERFLOW @ PC=0xBFC00040"},
        {CheckedFx_func_1FC00040, 0x80000000u, 0xFFFFFFFFu, "OVERFLOW @ PC=0xBFC00040"},
        {CheckedFx_func_1FC00050, 0x7FFF8001u, 0, "OVERFLOW @ PC=0xBFC00050"},
        {CheckedFx_func_1FC00060, 0x80000000u, 1, "OVERFLOW @ PC=0xBFC00060"},
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EXIT(call(c.f, c.a0, c.a1), ::testing::ExitedWithCode(1), c.message);
    }
}

TEST_F(CheckedForm, SyscallPassesV0AndContinuesAfterACriticalSectionCall) {
    ctx.cop0[PSX_COP0_SR] = 0x401u;
    call(CheckedFx_func_1FC00070, 1, 0); // a0 = 1: enter critical section
    EXPECT_EQ(g_syscall_arg, 0x1234u);
    EXPECT_EQ(ctx.gpr[2], 1u) << "interrupts were on";
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x400u);
    EXPECT_EQ(ctx.pc, 0x80001000u);
}

// The same words in RAM, one instruction at a time through the interpreter: the same report for a
// misaligned access (with the word's own PC), and no overflow trap.
TEST_F(CheckedForm, InterpretedCodeStopsAlikeAndWraps) {
    const struct {
        u32 word, a0, a1;
        const char *message; // the report, or null for none
        u32 v0;
    } cases[] = {
        {0x8C820000u, 0x80000102u, 0, "ADEL: addr=0x80000102 PC=0x80000200", 0}, // lw v0, 0(a0)
        {0x84820000u, 0x80000101u, 0, "ADEL: addr=0x80000101 PC=0x80000200", 0}, // lh v0, 0(a0)
        {0xAC850000u, 0x80000106u, 0, "ADEL: addr=0x80000106 PC=0x80000200", 0}, // sw a1, 0(a0)
        {0x00851020u, 0x7FFFFFFFu, 1, nullptr, 0x80000000u},                     // add v0, a0, a1
        {0x00851022u, 0x80000000u, 1, nullptr, 0x7FFFFFFFu},                     // sub v0, a0, a1
    };
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const u32 pc = 0x80000200u;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.word);
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        psx_write_word(pc, c.word);
        ctx.gpr[4] = c.a0;
        ctx.gpr[5] = c.a1;
        u32 next = 0;
        if (c.message) {
            EXPECT_EXIT(exec_one_fetched(&ctx, pc, c.word, &next), ::testing::ExitedWithCode(1), c.message);
            continue;
        }
        EXPECT_EQ(exec_one_fetched(&ctx, pc, c.word, &next), 0);
        EXPECT_EQ(ctx.gpr[2], c.v0);
    }
}

// The ROM's copy loops (the boot's kind) run charged whole where the gate is open and the device
// deadline far; a pass that could reach the deadline runs the per-instruction path, whose fetches
// and ROM loads commit at once. Both ways, from several load-delay states and deadlines, end in
// the same cycles, load-delay fields and memory; the debug store notes shut the gate.
TEST_F(CheckedForm, RomLoopsChargedWholeEndAsThePerInstructionPath) {
    struct State {
        u8 counter9, absorbing, last, pending, delay;
    };
    const State states[] = {
        {0, 0, 32, 32, 5}, // nothing in flight
        {0, 0, 32, 4, 5},  // a load into a0 pending
        {3, 9, 9, 32, 2},  // t1's overlap in progress
    };
    struct Run {
        u64 cycles;
        u8 fields[40];
        u8 dest[300];
        u32 a0, a1;
    };
    for (int k = 0; k < 300; ++k) g_psx_bios_rom[0x1000 + k] = static_cast<u8>(k * 7 + 1);
    auto run = [&](Body f, u32 src, u32 n, const State &st, u64 deadline, bool shut) {
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        psx_next_service_cycle = deadline;
        g_debug_store_notes_armed = shut;
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0;
        ctx.load_counters[9] = st.counter9;
        ctx.absorbing_reg = st.absorbing;
        ctx.last_load_reg = st.last;
        ctx.pending_load_reg = st.pending;
        ctx.pending_delay = st.delay;
        u8 *ram = memory_get_ram_ptr();
        std::memset(ram + 0x20000, 0, 300);
        for (u32 k = 0; k < 300; ++k) ram[0x30000 + k] = static_cast<u8>(k ^ 0x5A);
        ctx.gpr[6] = src + n;
        call(f, src, 0x80020000u);
        g_debug_store_notes_armed = 0;
        Run r{};
        r.cycles = psx_cycle_count + g_psx_cyc_batch;
        std::memcpy(r.fields, ctx.load_counters, sizeof r.fields);
        std::memcpy(r.dest, ram + 0x20000, sizeof r.dest);
        r.a0 = ctx.gpr[4];
        r.a1 = ctx.gpr[5];
        return r;
    };
    const struct {
        Body f;
        u32 src, bytes;
    } loops[] = {
        {CheckedFx_func_1FC00090, 0xBFC01000u, 4},
        {CheckedFx_func_1FC00090, 0xBFC01000u, 28},
        {CheckedFx_func_1FC00090, 0x9FC01000u, 256},
        {CheckedFx_func_1FC000B0, 0x80030000u, 1},
        {CheckedFx_func_1FC000B0, 0x80030000u, 200},
    };
    for (const auto &l : loops)
        for (const State &st : states)
            for (u64 deadline : {u64{0x7FFFFFFF}, u64{3}, u64{41}, u64{200}, u64{1001}}) {
                SCOPED_TRACE(::testing::Message() << std::hex << l.src << " " << std::dec << l.bytes << " bytes, deadline "
                                                  << deadline << ", state " << (&st - states));
                const Run whole = run(l.f, l.src, l.bytes, st, deadline, false);
                const Run each = run(l.f, l.src, l.bytes, st, deadline, true);
                EXPECT_EQ(whole.cycles, each.cycles);
                EXPECT_EQ(0, std::memcmp(whole.fields, each.fields, sizeof whole.fields));
                EXPECT_EQ(0, std::memcmp(whole.dest, each.dest, sizeof whole.dest));
                EXPECT_EQ(whole.a0, each.a0);
                EXPECT_EQ(whole.a1, each.a1);
                EXPECT_EQ(whole.dest[l.bytes - 1], l.f == CheckedFx_func_1FC00090 ? g_psx_bios_rom[0x1000 + l.bytes - 1]
                                                                                  : static_cast<u8>((l.bytes - 1) ^ 0x5A));
            }
}

} // namespace
