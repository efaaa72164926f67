// Precise slicing: when a block is sliced (the next event within its instructions plus the
// margin, or an interrupt already deliverable), that a sliced root-counter interrupt is delivered
// on the exact instruction after its cycle, and how slices end. The game text is the test's own:
// one page of RAM with a table of function entries; the guest handler is a scripted BIOS back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "core/timers.h"
#include "support/rfe_handler.h"
#include "irq_fakes.h"
#include "fakes/mips_encode.h"

namespace {

constexpr u32 kText = 0x80030000u;
std::set<u32> s_entries; // function entries of the test's text

using namespace mips_encode;
enum : u32 { T0 = 8, T1 = 9, RA = 31 };


constexpr u32 kT0Target = 0x1F801108u, kT0Mode = 0x1F801104u;

class Slice : public IrqTest {
protected:
    void SetUp() override {
        IrqTest::SetUp();
        unsetenv("PSX_PRECISE_ALWAYS");
        unsetenv("PSX_PRECISE_MARGIN");
        psx_precise_slice_test_support_reset();
        g_psx_precise_slice = 1;
        g_precise_mode = 0;
        prev_backend = psx_bios_active;
        psx_bios_active = rfe_handler::backend();
        dirty_ram_reset_for_memory_init();
        g_text_image_lo = 0x10000;
        g_overlay_region_floor = 0x98000;
        g_psx_icache_active = 0; // one cycle per instruction
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0x401u; // interrupts on, the controller's line unmasked
        interrupts_set_cpu(&ctx);
        rfe_handler::set_vector();
        psx_host_write_word(0x80000108u, 0);
        std::memset(memory_get_ram_ptr() + 0x30000, 0, 0x1000);
        s_entries = {kText, kText + 0x800};
        rfe_handler::epcs().clear();
    }
    void TearDown() override {
        interrupts_set_cpu(nullptr);
        psx_bios_active = prev_backend;
        g_psx_precise_slice = 0;
        IrqTest::TearDown();
    }
    void put(u32 addr, const std::vector<u32> &words) {
        for (size_t i = 0; i < words.size(); ++i) psx_host_write_word(addr + 4 * static_cast<u32>(i), words[i]);
    }
    // Root counter 0 on the system clock interrupts at its target, armed through the bus as the
    // guest does it; answers the cycles to the event.
    u32 arm_timer(u32 target) {
        i_mask = 1u << PSX_IRQ_TIMER0;
        ctx.write32(kT0Target, target);
        ctx.write32(kT0Mode, 0x0058u);
        return cycles_to_next_event();
    }
    CPUState ctx{};
    const PsxBiosBackend *prev_backend = nullptr;
};

} // namespace

extern "C" {
int psx_game_address_in_text(u32 pc) { return (pc & 0x1FFFFFFFu) - (kText & 0x1FFFFFFFu) < 0x1000u; }
int psx_game_is_function_entry(u32 pc) { return s_entries.count(pc) != 0; }
int psx_game_text_native_ok(u32) { return 0; }
int psx_game_text_native_ok_full(u32) { return 0; }
int psx_dispatch_game_compiled(CPUState *, u32) { return 0; }
}

namespace {

TEST_F(Slice, SlicedOnlyWhenTheEventFallsWithinTheBlockAndTheMargin) {
    put(kText, {ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), JR(RA), NOP});
    const u32 d = arm_timer(40);
    ASSERT_GT(d, 8u);
    const struct {
        const char *always, *margin;
        u32 insns;
        int sliced;
    } cases[] = {
        {nullptr, nullptr, d, 1},   {nullptr, nullptr, d - 1, 0}, {nullptr, "1", d - 1, 1},
        {nullptr, "-5", d - 1, 0},  {nullptr, "", d - 1, 0},      {"1", nullptr, 1, 1},
        {"0", nullptr, 1, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "insns " << c.insns << " margin " << (c.margin ? c.margin : "unset")
                                        << " always " << (c.always ? c.always : "unset"));
        if (c.always) setenv("PSX_PRECISE_ALWAYS", c.always, 1); else unsetenv("PSX_PRECISE_ALWAYS");
        if (c.margin) setenv("PSX_PRECISE_MARGIN", c.margin, 1); else unsetenv("PSX_PRECISE_MARGIN");
        psx_precise_slice_test_support_reset();
        const u64 fired = g_slice_fired, now = psx_cycle_count;
        ctx.gpr[RA] = 0x80050000u;
        EXPECT_EQ(psx_slice_block_impl(&ctx, kText, c.insns, 0), c.sliced);
        EXPECT_EQ(g_slice_fired, fired + static_cast<u64>(c.sliced));
        if (c.sliced) {
            EXPECT_EQ(ctx.pc, 0x80050000u) << "the slice runs to the return outside the text";
            EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_LEFT));
        }
        psx_cycle_count = now; // the next case sees the same distance
        ctx.write32(kT0Mode, 0x0058u);
    }
    unsetenv("PSX_PRECISE_ALWAYS");
    unsetenv("PSX_PRECISE_MARGIN");
}

// Generated code's block-start request: one that ran no slice may have flushed the batch, which
// services devices, so the function's plain is the gate's answer again, without the interrupt
// check's idle-exit mark (here the gate is shut: the cache model is off); a block the remembered
// event leaves quiet asks nothing and keeps it; a sliced block leaves.
TEST_F(Slice, ARequestThatRanNoSliceAsksTheGateAgain) {
    put(kText, {ADDIU(T0, T0, 1), ADDIU(T0, T0, 1), JR(RA), NOP});
    const u32 d = arm_timer(40);
    ASSERT_GT(d, 8u);
    ctx.gpr[RA] = 0x80050000u;
    const u32 marked = 1u | PSX_PLAIN_IDLE_IRQ;
    u32 plain = marked;
    u64 quiet = 0; // nothing remembered: the request is made
    EXPECT_EQ(psx_slice_gen(&ctx, &quiet, &plain, kText, 1), 0);
    EXPECT_EQ(plain, 0u);
    plain = marked;
    EXPECT_EQ(psx_slice_gen(&ctx, &quiet, &plain, kText, 1), 0);
    EXPECT_EQ(plain, marked) << "the remembered event leaves the block quiet";
    EXPECT_EQ(psx_slice_gen(&ctx, &quiet, &plain, kText, d), 1);
    EXPECT_EQ(ctx.pc, 0x80050000u);
}

TEST_F(Slice, OffReentrantOrInsideAnExceptionRunsNatively) {
    put(kText, {JR(RA), NOP});
    unsetenv("PSX_PRECISE_SLICE");
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, 0);
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 1, 1), 0);
    setenv("PSX_PRECISE_SLICE", "1", 1);
    psx_precise_slice_init_from_env();
    EXPECT_EQ(g_psx_precise_slice, 1);
    unsetenv("PSX_PRECISE_SLICE");
    g_precise_mode = 1;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 1, 1), 0) << "a slice inside a slice";
    g_precise_mode = 0;
    ctx.gpr[RA] = 0x80050000u;
    EXPECT_EQ(psx_slice_block_impl(&ctx, kText, 1, 1), 1);
    EXPECT_EQ(g_precise_mode, 0) << "restored after the slice";
}

TEST_F(Slice, TimerInterruptLandsOnTheInstructionAfterItsCycle) {
    std::vector<u32> block(64, ADDIU(T0, T0, 1));
    block.push_back(JR(RA));
    block.push_back(NOP);
    put(kText, block);
    const u32 d = arm_timer(30);
    ASSERT_LT(d, 60u);
    ctx.gpr[RA] = 0x80050000u;
    const u64 start = psx_cycle_count, taken = g_slice_irq_taken;
    ASSERT_EQ(psx_slice_block_impl(&ctx, kText, 66, 0), 1);
    ASSERT_EQ(rfe_handler::epcs().size(), 1u);
    // d one-cycle instructions take guest time to the event; the next one is interrupted.
    EXPECT_EQ(rfe_handler::epcs()[0], kText + 4 * d) << "event " << d << " cycles after " << start;
    EXPECT_EQ(g_slice_last_committed, kText + 4 * d);
    EXPECT_EQ(ctx.gpr[T0], 64u) << "the whole block ran, once";
    EXPECT_EQ(ctx.pc, 0x80050000u);
    EXPECT_EQ(g_slice_irq_taken, taken + 1);
}

TEST_F(Slice, EndsAtTheFunctionsBordersOrTheIterationLimit) {
    // A loop inside the body keeps the slice going; the call into another entry ends it.
    put(kText, {ADDIU(T1, 0, 50), ADDIU(T0, T0, 1), ADDIU(T1, T1, 0xFFFF), BNE(T1, 0, 0xFFFD), NOP,
                BEQ(0, 0, 0x1FA), NOP});
    // the delay slot at kText + 0x18, plus 0x1FA words: kText + 0x800, the second function
    put(kText + 0x800, {BEQ(0, 0, 0xFFFF), NOP}); // spins on itself
    setenv("PSX_PRECISE_ALWAYS", "1", 1);
    psx_precise_slice_test_support_reset();
    ASSERT_EQ(psx_slice_block_impl(&ctx, kText, 4, 0), 1);
    EXPECT_EQ(ctx.gpr[T0], 50u);
    EXPECT_EQ(ctx.pc, kText + 0x800);
    EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_LEFT));
    EXPECT_EQ(g_slice_exit_want, 1u);
    EXPECT_EQ(g_slice_exit_dispatchable, 1u);

    s_entries.erase(kText + 0x800); // now the spin is inside the body
    ASSERT_EQ(psx_slice_block_impl(&ctx, kText + 0x800, 2, 0), 1);
    EXPECT_EQ(g_slice_exit_reason, static_cast<u32>(PSX_SLICE_EXIT_ITERATIONS));
    EXPECT_EQ(g_slice_exit_iter, 200000u);
    EXPECT_EQ(ctx.pc & 0x1FFFFFFFu, (kText + 0x800) & 0x1FFFFFFFu);
    unsetenv("PSX_PRECISE_ALWAYS");
}

} // namespace
