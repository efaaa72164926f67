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

} // namespace
