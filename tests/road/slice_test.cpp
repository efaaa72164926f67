// Precise slicing through generated code: a root-counter interrupt due inside a block of 64
// one-cycle instructions is delivered with EPC = the first instruction after its cycle when the
// mode is on, and at the block's exit target (the return address) when it is off.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/exe.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/slicing.h"
#include "core/timers.h"
#include "support/rfe_handler.h"
#include "psx_generated.h"

namespace {

constexpr u32 kBlock = 0x80010000u, kReturn = 0x80050000u;
constexpr u32 kT0Target = 0x1F801108u, kT0Mode = 0x1F801104u;


TEST(SliceRoad, TimerInterruptInsideABlockLandsOnItsInstructionOnlyWhenSliced) {
    std::string err;
    auto exe = Velkaroth::PS1ExeParser::parse_file(SLICE_EXE, err);
    ASSERT_TRUE(exe) << err;
    ASSERT_EQ(exe->header.load_address(), kBlock);
    const PsxBiosBackend *prev = psx_bios_active;
    psx_bios_active = rfe_handler::backend();
    for (int sliced : {1, 0}) {
        SCOPED_TRACE(sliced ? "sliced" : "unsliced");
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        dirty_ram_reset_for_memory_init();
        std::memcpy(memory_get_ram_ptr() + (kBlock & 0x1FFFFFu), exe->payload.data(), exe->payload.size());
        g_psx_icache_active = 0; // one cycle per instruction on both paths
        CPUState ctx{};
        psx_cpu_prepare(&ctx);
        interrupts_set_cpu(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0x401u;
        rfe_handler::set_vector();
        i_mask = 1u << PSX_IRQ_TIMER0;
        ctx.write32(kT0Target, 30);
        ctx.write32(kT0Mode, 0x0058u); // system clock, interrupt at the target
        const u32 d = cycles_to_next_event();
        ASSERT_LT(d, 64u);
        g_psx_precise_slice = sliced;
        rfe_handler::epcs().clear();
        ctx.gpr[31] = kReturn;
        func_80010000(&ctx);
        g_psx_precise_slice = 0;
        interrupts_set_cpu(nullptr);
        ASSERT_EQ(rfe_handler::epcs().size(), 1u);
        EXPECT_EQ(rfe_handler::epcs()[0], sliced ? kBlock + 4 * d : kReturn);
        EXPECT_EQ(ctx.gpr[8], 64u) << "the block ran once";
        EXPECT_EQ(ctx.pc, kReturn);
    }
    psx_bios_active = prev;
}

// A loop of two blocks whose fast versions go on into each other: the first one's start asks for
// the second one's time too, whose stub then skips its own test. Wherever the interrupt falls,
// the run through the fast versions delivers it where the per-instruction path does (the gate
// shut by a read watch, which changes no timing), with the same count and cycles at the end.
TEST(SliceRoad, AnInterruptInsideACoveredBlockLandsAsOnThePerInstructionPath) {
    constexpr u32 kPasses = 6;
    std::string err;
    auto exe = Velkaroth::PS1ExeParser::parse_file(SLICE_EXE, err);
    ASSERT_TRUE(exe) << err;
    const PsxBiosBackend *prev = psx_bios_active;
    psx_bios_active = rfe_handler::backend();
    const int load_delay = g_psx_load_delay, poll_proof = g_psx_poll_proof;
    struct Run {
        std::vector<u32> epcs;
        u32 count = 0;
        u64 cycles = 0;
        bool operator==(const Run &) const = default;
    };
    auto run = [&](u32 target, bool fast) {
        psx_cycles_reset_for_boot();
        timers_init();
        interrupts_init();
        dirty_ram_reset_for_memory_init();
        std::memcpy(memory_get_ram_ptr() + (kBlock & 0x1FFFFFu), exe->payload.data(), exe->payload.size());
        psx_icache_reset();
        g_psx_icache_active = 1;
        g_psx_load_delay = 1;
        g_psx_poll_proof = 0;
        g_ram_read_watch_active = fast ? 0 : 1;
        CPUState ctx{};
        psx_cpu_prepare(&ctx);
        interrupts_set_cpu(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0x401u;
        // no load in flight, as the fast versions' tests ask
        ctx.load_counters[32] = 5, ctx.last_load_reg = 32, ctx.pending_load_reg = 32, ctx.pending_delay = 5;
        ++g_psx_cyc_bb_defer; // as inside generated code
        EXPECT_EQ(psx_cyc_gen_plain() != 0, fast) << "the gate";
        --g_psx_cyc_bb_defer;
        rfe_handler::set_vector();
        i_mask = 1u << PSX_IRQ_TIMER0;
        ctx.write32(kT0Target, target);
        ctx.write32(kT0Mode, 0x0018u); // system clock, one interrupt at the target
        g_psx_precise_slice = 1;
        rfe_handler::epcs().clear();
        ctx.gpr[9] = kPasses, ctx.gpr[10] = 1, ctx.gpr[31] = kReturn;
        for (int calls = 0; calls < 100 && ctx.pc != kReturn; ++calls)
            func_80010108(&ctx);
        g_psx_precise_slice = 0;
        g_ram_read_watch_active = 0;
        interrupts_set_cpu(nullptr);
        EXPECT_EQ(ctx.pc, kReturn);
        return Run{rfe_handler::epcs(), ctx.gpr[8], psx_get_cycle_count()};
    };
    const Run none = run(0xFFFF, true);
    ASSERT_TRUE(none.epcs.empty());
    ASSERT_EQ(none.count, kPasses * 14u);
    size_t inside = 0;
    for (u32 target = 2; target < none.cycles; ++target) {
        SCOPED_TRACE(testing::Message() << "timer target " << target);
        const Run fast = run(target, true), slow = run(target, false);
        EXPECT_EQ(fast, slow);
        ASSERT_EQ(fast.epcs.size(), 1u);
        EXPECT_EQ(fast.count, kPasses * 14u);
        inside += fast.epcs[0] != 0x80010108u && fast.epcs[0] != 0x8001012Cu && fast.epcs[0] != 0x80010150u;
    }
    EXPECT_GT(inside, 0u) << "some interrupts fell inside a block";
    g_psx_load_delay = load_delay, g_psx_poll_proof = poll_proof;
    psx_bios_active = prev;
}

} // namespace
