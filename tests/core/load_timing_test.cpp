// Load timing of the slow paths: access cost by region and width, the first-load bonus, the
// load-delay bookkeeping, LWC2, and the three environment switches.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"
#include "fakes/fake_devices.h"

namespace {

// Index 32 means that no load is in flight. The first-load bonus depends on this, so the context
// is rebuilt wherever a test expects the bonus again.
CPUState fresh_ctx() {
    CPUState c{};
    c.last_load_reg = 32;
    c.pending_load_reg = 32;
    return c;
}

// Cleared before and after each test, so neither the caller's environment nor an earlier test
// decides what a switch says.
const char *const kSwitches[] = {"PSX_LOAD_DELAY", "PSX_MMIO_WAIT", "PSX_POLL_PROOF"};

// SetUp leaves the switches unset and no load in flight. Since an earlier load changes the price
// of the next one, table tests call SetUp again for every row.
class LoadTiming : public ::testing::Test {
  protected:
    CPUState ctx = fresh_ctx();
    void SetUp() override {
        for (const char *s : kSwitches)
            unsetenv(s);
        fakes::reset();
        fakes::set_logging(false);
        psx_guest_time_test_support_reset();
        ctx = fresh_ctx();
    }
    void TearDown() override {
        for (const char *s : kSwitches)
            unsetenv(s);
        // Comes after the variables are gone, so that a later look at the switches finds them
        // unset and not a value kept from this test.
        psx_load_timing_test_support_reset();
    }
    // The order matters: the reset makes the module look at its switches again, so the variable
    // must already hold the new value.
    void with_env(const char *name, const char *value) {
        setenv(name, value, 1);
        psx_load_timing_test_support_reset();
    }
    template <class F> u64 cost(F op) {
        const u64 before = psx_get_cycle_count();
        op();
        return psx_get_cycle_count() - before;
    }
};

// Issue cycle 1, base 2, the region's wait states, and 2 more when no load was in flight.
TEST_F(LoadTiming, AccessCostByRegionAndWidth) {
    struct Case {
        const char *what;
        u32 addr, size;
        u64 charged;
        u32 delay; // pending delay left for the destination
    };
    // RAM costs 1 + 2 + 3 + 2 = 8, an SPU word 1 + 2 + 36 + 2 = 41. The delay left for the
    // destination is the base plus the wait states, 5 and 38, without the issue cycle or the
    // bonus. The scratchpad pays the issue cycle alone.
    const Case cases[] = {
        {"RAM word", 0x80010000, 4, 8, 5},
        {"RAM byte, KSEG1", 0xA0010003, 1, 8, 5},
        {"scratchpad", 0x1F800010, 4, 1, 0},
        {"SPU word", 0x1F801C00, 4, 41, 38},
        {"SPU halfword", 0x1F801DAE, 2, 21, 18},
        {"CD-ROM byte", 0x1F801801, 1, 11, 8},
        {"CD-ROM halfword", 0x1F801800, 2, 17, 14},
        {"GPU status", 0x1F801814, 4, 6, 3},
        {"MDEC status", 0x1F801824, 4, 6, 3},
        {"memory control", 0x1F801020, 4, 6, 3},
        {"serial data", 0x1F801040, 1, 6, 3},
        {"I_MASK", 0x1F801074, 4, 6, 3},
        {"DMA control", 0x1F8010F0, 4, 6, 3},
        {"root counter 2 target", 0x1F801128, 2, 6, 3},
        {"RAM size register", 0x1F801060, 4, 5, 2},
        {"expansion 2", 0x1F802041, 1, 5, 2},
        {"above the register window", 0x1F803000, 4, 5, 2},
        {"BIOS ROM", 0xBFC00100, 4, 5, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, c.addr, c.size, 9, 0); }), c.charged);
        EXPECT_EQ(ctx.pending_delay, c.delay);
        EXPECT_EQ(ctx.pending_load_reg, 9u);
    }
}

// Both loads pay base 2 and RAM 3. The second finds the first still in flight and loses the
// 2-cycle bonus, so the pair costs 8 and then 6 with the issue cycles.
TEST_F(LoadTiming, BackToBackLoadsCostSevenThenFive) {
    EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x80000100, 4, 1u << 29); }), 1u + 7);
    EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x80000104, 5, 1u << 29); }), 1u + 5);
    // the first load's grant was committed to r4, which became the absorbing register and was
    // cleared by the second access
    EXPECT_EQ(ctx.last_load_reg, 4u);
    EXPECT_EQ(ctx.load_counters[4], 0u);
    EXPECT_EQ(ctx.absorbing_reg, 0u);
    EXPECT_EQ(ctx.pending_load_reg, 5u);
    EXPECT_EQ(ctx.pending_delay, 5u);
}

// The second load overwrites r4 before the first one's grant is used, so that grant is committed
// under register 0 and r4 gains nothing from it. The first load still counts as in flight, which
// is why the second costs 6 and not 8.
TEST_F(LoadTiming, SameDestinationCommitsIntoSlotZero) {
    psx_cyc_load_word_timing_only(&ctx, 0x80000100, 4, 0);
    EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x80000104, 4, 0); }), 1u + 5);
    EXPECT_EQ(ctx.last_load_reg, 0u);
    EXPECT_EQ(ctx.load_counters[0], 0u);
    EXPECT_EQ(ctx.load_counters[4], 0u);
}

TEST_F(LoadTiming, ByteAndLwc2ReadRamDirectly) {
    u8 *ram = memory_get_ram_ptr();
    // In little-endian order the bytes from 0x124 on are BB AA 99 88, so the byte at 0x125 is 0xAA
    // and the halfword at 0x126 is 0x8899.
    const u32 w = 0x8899AABB;
    std::memcpy(ram + 0x124, &w, 4);
    EXPECT_EQ(psx_cyc_load_byte(&ctx, 0x80000125, 3, 0), 0xAAu);
    // The byte load above left r3 pending. Without a fresh context the LWC2 read would lose the
    // first-load bonus and cost 4 instead of 6.
    ctx = fresh_ctx();
    u32 v = 0;
    // LWC2 charges memory only: base 1 + RAM 3 + first-load 2; nothing is left pending
    EXPECT_EQ(cost([&] { v = psx_cyc_lwc2_read(&ctx, 0x80000124); }), 6u);
    EXPECT_EQ(v, w);
    EXPECT_EQ(ctx.pending_load_reg, 32u);
    EXPECT_EQ(psx_cyc_load_word_slow(&ctx, 0x00000124, 3, 0), w);
    EXPECT_EQ(psx_cyc_load_half_slow(&ctx, 0x00000126, 3, 0), 0x8899u);
}

TEST_F(LoadTiming, LoadDelayOffLeavesOnlyTheLwc2MemoryCost) {
    struct Case {
        const char *value;
        int on;
    };
    // In these rows the values that start with the digit 0 switch the delay off. An empty string
    // and a word such as "no" leave it on.
    const Case cases[] = {{"0", 0}, {"00", 0}, {"1", 1}, {"", 1}, {"no", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SetUp();
        with_env("PSX_LOAD_DELAY", c.value);
        EXPECT_EQ(psx_load_delay_enabled(), c.on);
        EXPECT_EQ(cost([&] { psx_cyc_load_byte(&ctx, 0x80000010, 3, 0); }), c.on ? 8u : 0u);
        // With the delay on, this load follows the one above and gets no bonus: 1 + 2 + 1 = 4.
        EXPECT_EQ(cost([&] { psx_cyc_load_word_timing_only(&ctx, 0x1F801814, 3, 0); }), c.on ? 4u : 0u);
        ctx = fresh_ctx();
        EXPECT_EQ(cost([&] { psx_cyc_lwc2_read(&ctx, 0x80000010); }), 6u);
    }
    SetUp();
    EXPECT_EQ(psx_load_delay_enabled(), 1); // unset
}

// The GPU's 1 wait state and the SPU's 36 both vanish, so the two registers cost the same 5
// cycles. The context is renewed between the loads to keep the bonus in each sum.
TEST_F(LoadTiming, MmioWaitOffChargesBaseAndBonusOnly) {
    with_env("PSX_MMIO_WAIT", "0");
    EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, 0x1F801814, 4, 2, 0); }), 1u + 2 + 2);
    ctx = fresh_ctx();
    EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, 0x1F801C00, 4, 2, 0); }), 1u + 2 + 2);
    ctx = fresh_ctx();
    EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, 0x80000000, 4, 2, 0); }), 8u); // RAM keeps its cost
}

TEST_F(LoadTiming, PollProofingAddsToRamLoadsOnly) {
    struct Case {
        u32 addr;
        // Both settings must give the same total of 12: the limit changes how the extra cycles
        // reach the counter, not how many there are.
        bool fast_limit; // a fast-path limit lets the extra cycles go straight to the counter
        u64 charged;
    };
    const Case cases[] = {
        {0x80000200, false, 8 + 4},
        {0x80000200, true, 8 + 4},
        {0x1F800000, false, 1},
        {0x1F801814, false, 6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " " << c.fast_limit);
        SetUp();
        with_env("PSX_POLL_PROOF", "4");
        psx_devices_service_to_now();
        if (c.fast_limit) g_psx_cycle_fast_limit = psx_cycle_count + 1000;
        EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, c.addr, 4, 2, 0); }), c.charged);
    }
    SetUp();
    with_env("PSX_POLL_PROOF", "-3"); // not a positive count: off
    EXPECT_EQ(cost([&] { psx_cyc_load_timing(&ctx, 0x80000200, 4, 2, 0); }), 8u);
}

} // namespace
