// Multiply/divide and GTE latencies and interlocks, and the frozen, uncharged and replay windows
// of guest time, checked against the fake device timeline.
#include <gtest/gtest.h>

#include <cstdlib>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"
#include "core/lockstep.h"
#include "fakes/fake_devices.h"

namespace {

// Index 32 is one past r31, so both load slots start out naming no register. A plainly zeroed
// context would name r0 in them instead.
CPUState fresh_ctx() {
    CPUState c{};
    c.last_load_reg = 32;
    c.pending_load_reg = 32;
    return c;
}

// Adds up the first argument of the logged timers_advance calls, so it sees what the devices were
// given and not what the counter says. The fixture's own 100 cycles are in the sum unless a test
// clears the log.
u64 device_cycles() {
    u64 sum = 0;
    for (const fakes::Call &c : fakes::calls_named("timers_advance"))
        sum += c.a;
    return sum;
}

// Tests start at cycle 100 with an empty batch. Table tests call SetUp again for each row, so a
// wait or grant left by one row cannot shorten the next.
class Latency : public ::testing::Test {
  protected:
    CPUState ctx = fresh_ctx();
    void SetUp() override {
        fakes::reset();
        psx_guest_time_test_support_reset();
        // Must be clear before the advance below: with the flag set and no replay window open,
        // advancing does not move time and the counter would stay short of 100.
        g_ls_replay_active = 0;
        ctx = fresh_ctx();
        psx_advance_cycles_fn(100); // devices synced, deadline far ahead
    }
    // The flag is a global that outlives the fixture, and left set it would hold time still in
    // whatever runs next.
    void TearDown() override { g_ls_replay_active = 0; }
    template <class F> u64 cost(F op) {
        const u64 before = psx_get_cycle_count();
        op();
        return psx_get_cycle_count() - before;
    }
};

TEST_F(Latency, MultiplyLatencyByOperandSize) {
    struct Case {
        // 64 bits wide so that one column can hold both 0xFFFFFFFF and -0x100001. The casts at the
        // calls narrow it to the operand type.
        i64 x;
        bool is_signed;
        u32 want;
    };
    // The rows sit on both sides of each step. Signed operands cost 7 from -2048 to 2047, 10 from
    // -0x100000 up to the unsigned limit of 0xFFFFF, and 14 beyond. The negative side reaches one
    // further, so -0x100000 costs 10 while 0x100000 costs 14.
    const Case cases[] = {
        {-2048, true, 7},     {2047, true, 7},       {-2049, true, 10},     {2048, true, 10},
        {0x100000, true, 14}, {-0x100001, true, 14}, {-0x100000, true, 10}, {0, true, 7},
        {0, false, 7},        {0x7FF, false, 7},     {0x800, false, 10},    {0xFFFFFFFF, false, 14},
        {0xFFFFF, false, 10}, {0x100000, false, 14},
    };
    for (const Case &c : cases) {
        const u32 got = c.is_signed ? psx_mult_latency_s(static_cast<i32>(c.x))
                                    : psx_mult_latency_u(static_cast<u32>(c.x));
        EXPECT_EQ(got, c.want) << c.x << (c.is_signed ? " signed" : " unsigned");
        // The generated code has its own pair of functions. They must agree with the first pair on
        // each row, so a changed threshold has to be changed in both.
        const u32 gen = c.is_signed ? psx_mult_latency_s_gen(static_cast<i32>(c.x))
                                    : psx_mult_latency_u_gen(static_cast<u32>(c.x));
        EXPECT_EQ(gen, c.want) << c.x
                               << (c.is_signed ? " signed, generated code's" : " unsigned, generated code's");
    }
}

// DIV is ready 37 cycles on; a result one cycle away counts as ready.
TEST_F(Latency, MfloStallAfterDiv) {
    struct Case {
        u32 elapsed;
        u64 charged;
        u64 ready_after; // relative to the DIV's cycle
    };
    // The DIV starts at cycle 100 and is ready at 137. After 35 cycles 2 remain and both are
    // charged. After 36 only 1 remains: nothing is charged and muldiv_ready is pulled back to the
    // current cycle, 136. Once the time has passed, muldiv_ready stays at 137.
    const Case cases[] = {{0, 37, 37}, {30, 7, 37}, {35, 2, 37}, {36, 0, 36}, {37, 0, 37}, {50, 0, 37}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.elapsed);
        SetUp();
        const u64 start = psx_cycle_count;
        psx_muldiv_set(&ctx, 37);
        EXPECT_EQ(ctx.muldiv_ready, start + 37);
        if (c.elapsed) psx_advance_cycles_fn(c.elapsed);
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), c.charged);
        EXPECT_EQ(ctx.muldiv_ready, start + c.ready_after);
    }
}

// The stall is charged in full, and the same 7 cycles are taken off the absorbing register's
// grant, stopping at zero: 10 leaves 3, and 4 leaves 0 instead of wrapping the u8.
TEST_F(Latency, MuldivStallSetsAsideTheAbsorbingGrant) {
    struct Case {
        u8 grant;
        u8 left;
    };
    const Case cases[] = {{4, 0}, {10, 3}};
    for (const Case &c : cases) {
        SetUp();
        ctx.absorbing_reg = 3;
        ctx.load_counters[3] = c.grant;
        psx_muldiv_set(&ctx, 7);
        EXPECT_EQ(cost([&] { psx_muldiv_stall(&ctx); }), 7u);
        EXPECT_EQ(ctx.load_counters[3], c.left);
    }
}

// The ready time is counted from the settled counter. With 9 cycles still batched it is 100 + 9 +
// 10 = 119; taken from the bare counter it would be 110, and the result would be ready 9 cycles
// early.
TEST_F(Latency, MuldivSetFlushesTheBatchFirst) {
    g_psx_cyc_batch = 9;
    psx_muldiv_set(&ctx, 10);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(ctx.muldiv_ready, 100u + 9 + 10);
}

TEST_F(Latency, GteCommandLatencyTable) {
    // 0x4A180030 is a full command word and must give the same 22 as 0x30: the low six bits select
    // the latency and the rest of the word is ignored.
    const std::pair<u32, u32> cases[] = {{0x30, 22}, {0x02, 0},        {0x3F, 38}, {0x16, 43},
                                         {0x01, 14}, {0x4A180030, 22}, {0x3D, 4},  {0x20, 29}};
    for (auto [cmd, want] : cases)
        EXPECT_EQ(psx_gte_cmd_latency(cmd), want) << std::hex << cmd;
}

TEST_F(Latency, GteReadStallBecomesTheDestinationsGrant) {
    ctx.gte_ready = psx_cycle_count + 10;
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 5); }), 10u);
    EXPECT_EQ(ctx.pending_load_reg, 5u);
    // Until the next step the 10 cycles sit in the pending slot. The step is what commits them to
    // r5's counter.
    psx_cyc_step(&ctx, 0);
    EXPECT_EQ(ctx.load_counters[5], 10u);

    // The first read already waited until gte_ready, so this one costs nothing. It still takes
    // over the pending slot, and its zero delay must replace the old 10, or r6 would inherit a
    // grant it never earned.
    EXPECT_EQ(cost([&] { psx_gte_read(&ctx, 6); }), 0u); // ready: nothing granted
    EXPECT_EQ(ctx.pending_delay, 0u);
    EXPECT_EQ(ctx.pending_load_reg, 6u);
}

TEST_F(Latency, GteBusyWaitsBeforeTheNextCommandAndAccess) {
    ctx.gte_ready = psx_cycle_count + 6;
    EXPECT_EQ(cost([&] { psx_gte_set(&ctx, 9); }), 6u);
    // The new latency runs from the end of the wait, not from the issue of the command: 100 + 6 +
    // 9 = 115.
    EXPECT_EQ(ctx.gte_ready, psx_cycle_count + 9);
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 9u); // no one-cycle allowance
    EXPECT_EQ(cost([&] { psx_gte_stall(&ctx); }), 0u);
}

// At scale 2, 37 cycles are 18.5: 18 go into the ready time and the half stays as 32768 of 65536.
// The GTE command adds its own half to the same fraction, which carries into one whole cycle. With
// a fraction per unit the second ready time would not move.
TEST_F(Latency, ScaledLatencySharesTheFraction) {
    psx_guest_cycle_scale_set(2);
    psx_muldiv_set(&ctx, 37);
    EXPECT_EQ(ctx.muldiv_ready, psx_cycle_count + 18);
    EXPECT_EQ(g_psx_gcs_frac, 32768u);
    psx_gte_set(&ctx, 1); // 0.5 + 0.5
    EXPECT_EQ(ctx.gte_ready, psx_cycle_count + 1);
    EXPECT_EQ(g_psx_gcs_frac, 0u);
}

TEST_F(Latency, FrozenWindowStopsDeviceTimeAndRestores) {
    // Static because the overrun callback is a plain function pointer, so its lambda cannot
    // capture. They are zeroed by hand below since statics keep their values if the test is
    // repeated in one process.
    static u64 s_overrun_limit;
    static int s_overruns;
    s_overrun_limit = 0;
    s_overruns = 0;
    // Unsettled cycles at entry belong to the time outside the window: begin empties the batch,
    // and end has to put these 3 back.
    g_psx_cyc_batch = 3;
    const u64 counter = psx_cycle_count, deadline = psx_next_service_cycle;
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 50000,
                                     [](u64 limit) {
                                         s_overrun_limit = limit;
                                         ++s_overruns;
                                     }),
              1);
    EXPECT_EQ(g_psx_render_pass_active, 1);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    PsxCycleWindowState other{};
    // Read after begin, so the checks below measure the refused nested calls alone, whatever begin
    // itself did to the counter.
    const u64 at_begin = psx_cycle_count;
    EXPECT_EQ(psx_cycle_freeze_begin(&other, 1, nullptr), 0); // nested: refused, nothing moves
    EXPECT_EQ(psx_cycle_uncharged_begin(&other, 1), 0);
    EXPECT_EQ(psx_cycle_count, at_begin);

    // Drops the fixture's 100 cycles from the log, so the sum below covers the window alone.
    fakes::log().clear();
    // The steps total 80,000 cycles. Both 60,000 and 80,000 lie past the 50,000 limit, so a
    // callback on each late step would count at least twice.
    for (int i = 0; i < 4; ++i)
        psx_advance_cycles_fn(20000);
    psx_devices_mmio_sync();
    EXPECT_EQ(device_cycles(), 0u);
    EXPECT_EQ(s_overruns, 1); // past the limit: reported once
    EXPECT_EQ(s_overrun_limit, 50000u);

    psx_cycle_freeze_end(&st);
    EXPECT_EQ(g_psx_render_pass_active, 0);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    EXPECT_EQ(psx_cycle_count, counter);
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(g_psx_cyc_batch, 3u);
}

TEST_F(Latency, UnchargedWindowWithinItsLimitRestoresTheCounter) {
    const u64 counter = psx_cycle_count;
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    // Unlike a freeze, an uncharged window does not raise the render-pass flag.
    EXPECT_EQ(g_psx_render_pass_active, 0);
    psx_advance_cycles_fn(400);
    // Batched cycles count towards the window's total, 400 + 5 = 405, but end throws them away
    // with the rest instead of leaving them to be charged later.
    g_psx_cyc_batch = 5;
    EXPECT_EQ(psx_cycle_uncharged_counted(), 405u);
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 1);
    EXPECT_EQ(psx_cycle_count, counter);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_uncharged_counted(), 0u);
    EXPECT_EQ(device_cycles(), 100u); // only the fixture's own commit
}

TEST_F(Latency, UnchargedWindowPastItsLimitThawsIntoChargedTime) {
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 1000), 1);
    psx_advance_cycles_fn(20000); // past the deadline and the limit: the window thaws
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
    // A deadline of zero is already due, so the next advance, even of one cycle, goes into device
    // service and hands over all 20,001 cycles.
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 0); // still inside the window
    psx_advance_cycles_fn(1);                              // devices catch up over the whole window
    EXPECT_EQ(device_cycles(), 100u + 20000 + 1);
    // Zero tells the caller that the time was charged after all. The counter keeps its 20,101, as
    // moving it back would put it behind the devices.
    EXPECT_EQ(psx_cycle_uncharged_end(&st), 0);
    EXPECT_EQ(psx_cycle_count, 100u + 20000 + 1);
}

TEST_F(Latency, WindowsRefuseANullRecord) {
    EXPECT_EQ(psx_cycle_freeze_begin(nullptr, 0, nullptr), 0);
    EXPECT_EQ(psx_cycle_uncharged_begin(nullptr, 0), 0);
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_uncharged_begin(&st, 0), 1);
    psx_advance_cycles_fn(10);
    EXPECT_EQ(psx_cycle_uncharged_end(nullptr), 0); // leaves the window, restores nothing
    EXPECT_EQ(psx_cycle_count, 110u);
    // This begin succeeds only if the null end really closed the window before it; the 10 cycles
    // stay on the counter because there was no record to restore from.
    EXPECT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    psx_cycle_freeze_end(nullptr);
    EXPECT_EQ(g_psx_guest_time_frozen, 0);
}

// The scale of 4 applies while the gate is open, and one scaled cycle leaves a quarter, 16,384 of
// 65,536. Closing the gate inside the window drops the scale to 1, and end must bring back both
// the open gate and the fraction.
TEST_F(Latency, FreezeEndRestoresTheScaleFlags) {
    psx_guest_cycle_scale_set_gated(1);
    psx_guest_cycle_scale_set(4);
    psx_guest_cycle_scale_gate_open(1);
    psx_cyc_scale(1); // fraction 16,384
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    psx_guest_cycle_scale_gate_open(0);
    EXPECT_EQ(psx_guest_cycle_scale(), 1u);
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_guest_cycle_scale(), 4u);
    EXPECT_EQ(g_psx_gcs_frac, 16384u);
}

TEST_F(Latency, CycleReplayOnlyInsideALockstepReplay) {
    EXPECT_EQ(psx_cycle_replay_begin(5), 0);
    EXPECT_EQ(psx_cycle_count, 100u);

    g_ls_replay_active = 1;
    psx_advance_cycles_fn(7); // replay without a window: time does not move
    EXPECT_EQ(psx_cycle_count, 100u);
    // The window swaps in a private counter that starts at 40. Charges and advances both move it,
    // to 40 + 3 + 20,000 = 20,043, and end returns that value before putting the real 100 back.
    // The devices see none of it.
    ASSERT_EQ(psx_cycle_replay_begin(40), 1);
    EXPECT_EQ(psx_cycle_replay_begin(41), 0);
    psx_cyc_charge_fn(3);
    psx_advance_cycles_fn(20000);
    EXPECT_EQ(psx_cycle_count, 40u + 3 + 20000);
    EXPECT_EQ(psx_cycle_replay_end(), 40u + 3 + 20000);
    EXPECT_EQ(psx_cycle_count, 100u);
    EXPECT_EQ(device_cycles(), 100u);
    EXPECT_EQ(psx_cycle_replay_end(), 100u); // no window: just the counter
}

} // namespace
