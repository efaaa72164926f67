// Cycle accounting against the fake device timeline: the order of a service, events crossed by
// one-cycle advances, the capped deadline, the batch limit, conservative stepping, the
// cycle-sample hook, the register sync, the idle-event distance and the resets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"
#include "fakes/fake_devices.h"

namespace {

using fakes::Call;

// Has two roles here: the interrupt mask the timers, CD-ROM and SIO queries are expected to
// receive during a service, and a distance that means nothing is scheduled.
constexpr u32 kAll = 0xFFFFFFFFu;

// Collects the first logged argument of every call to fn, in call order. For the device advance
// functions that argument is the step size, so the result is the list of steps a device saw. It
// needs logging on, since it reads the fakes' log.
std::vector<u32> advances(const char *fn) {
    std::vector<u32> out;
    for (const Call &c : fakes::calls_named(fn))
        out.push_back(c.a);
    return out;
}

// googletest runs SetUp once per test, so tests that loop over cases call it again by hand to drop
// the previous case's log, schedule, counter and interrupt registers. The variable is cleared on
// both sides so that a value set by one case cannot reach the next test.
class CycleAccounting : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("PSX_EVENT_STEP_CONSERVATIVE");
        fakes::reset();
        psx_guest_time_test_support_reset();
        i_mask = 0;
        i_stat = 0;
    }
    void TearDown() override { unsetenv("PSX_EVENT_STEP_CONSERVATIVE"); }
};

TEST_F(CycleAccounting, FirstCommitServicesDevicesInOrder) {
    g_plp_cycle_diag = 1;
    psx_advance_cycles_fn(1);
    // The distance queries of one pass, in order. The list is expected twice: once to size the
    // step and once, after the devices have moved, to find the new deadline.
    const std::vector<Call> queries = {
        {"interrupts_cycles_to_vblank", 0}, {"timers_cycles_to_irq", kAll},
        {"cdrom_cycles_to_irq", kAll},      {"dma_cycles_to_internal_event", 0},
        {"sio_cycles_to_irq", kAll},        {"psx_spu_sample_event_cycles_to_next", 0},
    };
    std::vector<Call> want = {{"interrupts_service_scheduled_events"}};
    want.insert(want.end(), queries.begin(), queries.end());
    const std::vector<Call> steps = {
        {"sio_advance", 1},
        {"cdrom_advance", 1},
        {"dma_advance", 1},
        {"timers_advance", 1},
        {"interrupts_advance_cycles", 1},
        {"psx_spu_sample_event_service", 1},
        {"interrupts_service_scheduled_events"},
    };
    want.insert(want.end(), steps.begin(), steps.end());
    want.insert(want.end(), queries.begin(), queries.end()); // the new deadline
    EXPECT_EQ(fakes::log(), want);
    EXPECT_EQ(psx_cycle_count, 1u);
    // No device has an event scheduled, so the cap alone decides the deadline, counted from the
    // new cycle 1.
    EXPECT_EQ(psx_next_service_cycle, 1u + PSX_SERVICE_CAP);
    EXPECT_EQ(g_plp_svc_calls, 1u);
    EXPECT_EQ(psx_in_device_service, 0);
}

TEST_F(CycleAccounting, CommitOfNothingDoesNothing) {
    psx_advance_cycles_fn(0);
    EXPECT_TRUE(fakes::log().empty());
    EXPECT_EQ(psx_cycle_count, 0u);
}

// Every device sees the same steps; an event inside the span is crossed by a one-cycle advance.
TEST_F(CycleAccounting, CatchUpCrossesEventsWithOneCycleAdvances) {
    // A step stops one cycle short of the nearest event, then a step of 1 crosses it. CDROM at 5
    // in a span of 100 gives 4, 1 and the remaining 95. An event at distance 1 needs no lead-in
    // step, one exactly on the end of the span is still crossed, and one at 150 splits nothing.
    // The period of 30 repeats 29 and 1 three times, which leaves 10.
    struct Case {
        fakes::Dev dev;
        u32 dist, period, span;
        std::vector<u32> steps;
        size_t fires;
    };
    const Case cases[] = {
        {fakes::TIMERS, 1, 0, 100, {1, 99}, 1},
        {fakes::CDROM, 5, 0, 100, {4, 1, 95}, 1},
        {fakes::SIO, 100, 0, 100, {99, 1}, 1},
        {fakes::DMA, 150, 0, 100, {100}, 0},
        {fakes::IRQ, 30, 30, 100, {29, 1, 29, 1, 29, 1, 10}, 3},
        {fakes::SPU, 7, 0, 20, {6, 1, 13}, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << fakes::dev_name(c.dev) << " at " << c.dist);
        SetUp();
        fakes::schedule(c.dev, c.dist, c.period);
        psx_advance_cycles_fn(c.span);
        EXPECT_EQ(psx_cycle_count, c.span);
        for (const char *fn : {"sio_advance", "cdrom_advance", "dma_advance", "timers_advance",
                               "interrupts_advance_cycles", "psx_spu_sample_event_service"})
            EXPECT_EQ(advances(fn), c.steps) << fn;
        const std::string fire = std::string("fire:") + fakes::dev_name(c.dev);
        const std::vector<Call> &log = fakes::log();
        size_t fires = 0;
        // Starts at 1 because each fire entry is checked against the entry before it, which has to
        // be the advance that crossed the event.
        for (size_t i = 1; i < log.size(); ++i) {
            if (log[i].fn != fire) continue;
            ++fires;
            EXPECT_EQ(log[i - 1].a, 1u) << "event crossed by a longer advance";
        }
        EXPECT_EQ(fires, c.fires);
    }
}

// The deadline is the smaller of the nearest distance and the cap, and at least one cycle ahead.
// The 16384 row expects the cap as its result, so it holds only while PSX_SERVICE_CAP is no larger
// than that.
TEST_F(CycleAccounting, DeadlineIsNearestEventCapped) {
    struct Case {
        fakes::Dev dev;
        u32 dist; // kAll = nothing scheduled
        u32 want;
    };
    const Case cases[] = {
        {fakes::TIMERS, kAll, PSX_SERVICE_CAP},
        {fakes::TIMERS, 500, 500},
        {fakes::CDROM, 20000, PSX_SERVICE_CAP},
        {fakes::SPU, 0, 1}, // due now still moves the deadline one cycle ahead
        {fakes::IRQ, 16384, PSX_SERVICE_CAP},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dist);
        SetUp();
        // A start other than 0 tells the two results apart: the function returns a distance, while
        // psx_next_service_cycle holds an absolute cycle. For the event at 500 these are 500 and
        // 1500.
        psx_cycle_count = 1000;
        if (c.dist != kAll) fakes::schedule(c.dev, c.dist);
        EXPECT_EQ(psx_devices_recompute_deadline(), c.want);
        EXPECT_EQ(psx_next_service_cycle, 1000u + c.want);
    }
}

// Outside generated code a batch stays below 64 cycles and below the distance to the deadline.
TEST_F(CycleAccounting, BatchLimitOutsideGeneratedCode) {
    // Reaching the limit commits the whole batch, including the charge that reached it. With the
    // deadline at 10, charges of 3 leave 3, 6 and 9 pending, and the fourth commits all 12. With
    // the deadline at 1000 the bound of 64 acts first: 63 stays pending and one more cycle commits
    // 64.
    struct Case {
        u64 start, deadline;
        std::vector<u32> charges;
        std::vector<u64> committed; // counter after each charge
    };
    const Case cases[] = {
        {0, 10, {3, 3, 3, 3}, {0, 0, 0, 12}},
        {0, 1000, {63, 1}, {0, 64}},
        {0, 0, {5}, {5}},   // deadline 0: limit 1
        {10, 5, {2}, {12}}, // deadline passed: limit 1
        {100, 101, {1}, {101}},
    };
    for (const Case &c : cases) {
        SetUp();
        fakes::set_logging(false);
        psx_cycle_count = c.start;
        psx_devices_service_to_now();
        // Written after the service so that the charges below see this deadline and not one left
        // by earlier work.
        psx_next_service_cycle = c.deadline;
        for (size_t i = 0; i < c.charges.size(); ++i) {
            // The getter counts pending cycles too, so time read through it grows by exactly each
            // charge whether or not that charge was committed. After the third charge of the first
            // case the counter is still 0 but the getter reads 9.
            const u64 seen = psx_get_cycle_count();
            psx_cyc_charge_fn(c.charges[i]);
            EXPECT_EQ(psx_cycle_count, c.committed[i]) << "charge " << i << " from " << c.start;
            EXPECT_EQ(psx_get_cycle_count(), seen + c.charges[i]);
        }
    }
}

TEST_F(CycleAccounting, ChargesInsideGeneratedCodeWaitForTheFlush) {
    psx_devices_service_to_now();
    psx_next_service_cycle = 5; // even a near deadline does not commit inside generated code
    // Nonzero means generated code is running: the batch may then grow past both the 64-cycle
    // bound and the deadline until something flushes it.
    g_psx_cyc_bb_defer = 1;
    for (int i = 0; i < 1000; ++i)
        psx_cyc_charge_fn(1);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 1000u);
    EXPECT_TRUE(advances("timers_advance").empty());
    psx_cyc_batch_flush_fn();
    EXPECT_EQ(psx_cycle_count, 1000u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    // With no event scheduled the flush reaches the timers as one step of 1000, not as a thousand
    // single cycles.
    EXPECT_EQ(advances("timers_advance"), std::vector<u32>{1000});
}

// The batch is 32 bits wide, so adding 0x20 to 0xFFFFFFF0 would wrap to 0x10 and lose 2^32 cycles.
// Both parts have to reach the 64-bit counter, which ends at 0x100000010, even while generated
// code defers its commits.
TEST_F(CycleAccounting, OverflowingBatchIsCommittedInParts) {
    fakes::set_logging(false);
    g_psx_cyc_bb_defer = 1;
    g_psx_cyc_batch = 0xFFFFFFF0u;
    psx_cyc_charge_fn(0x20);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    SetUp();
    fakes::set_logging(false);
    // The same boundary through a direct advance, where the pending batch and the new span must
    // not be summed in 32 bits.
    g_psx_cyc_batch = 0xFFFFFFF0u;
    psx_advance_cycles_fn(0x20);
    EXPECT_EQ(psx_cycle_count, 0xFFFFFFF0ull + 0x20);
}

// While g_psx_cyc_local_acc points at a variable, charges collect there instead of reaching the
// counter, and psx_get_cycle_count still includes them. A flush empties the variable but leaves it
// attached.
TEST_F(CycleAccounting, AttachedAccumulatorHoldsChargesUntilFlush) {
    fakes::set_logging(false);
    u32 acc = 0;
    g_psx_cyc_local_acc = &acc;
    psx_cyc_charge_fn(5);
    EXPECT_EQ(acc, 5u);
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_get_cycle_count(), 5u);
    psx_cyc_batch_flush_fn();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, &acc);
    EXPECT_EQ(psx_cycle_count, 5u);

    acc = 0x0FFFFFFFu; // full: its value is committed and it restarts with the new charge
    psx_cyc_charge_fn(2);
    EXPECT_EQ(psx_cycle_count, 5u + 0x0FFFFFFFu);
    EXPECT_EQ(acc, 2u);
    // The boot reset drops the pending cycles and also detaches the pointer. Here it refers to a
    // local variable, so it must not outlive the test.
    psx_cycles_reset_for_boot();
    EXPECT_EQ(acc, 0u);
    EXPECT_EQ(g_psx_cyc_local_acc, nullptr);
}

TEST_F(CycleAccounting, ConservativeSteppingFromEnvironment) {
    struct Case {
        const char *value; // nullptr = unset
        i32 on;
    };
    // The first character decides: "10" turns stepping on just as "1" does, while "yes" leaves it
    // off.
    const Case cases[] = {{nullptr, 0}, {"0", 0}, {"", 0}, {"1", 1}, {"10", 1}, {"yes", 0}};
    for (const Case &c : cases) {
        SetUp();
        if (c.value) setenv("PSX_EVENT_STEP_CONSERVATIVE", c.value, 1);
        // Has to run after setenv, because it is the call that turns the variable into the flag.
        psx_event_step_conservative_env_init();
        EXPECT_EQ(g_event_step_conservative, c.on) << (c.value ? c.value : "unset");
    }
}

TEST_F(CycleAccounting, ConservativeCommitStepsEveryDeviceOneCycleAtATime) {
    g_event_step_conservative = 1;
    // A distant deadline must not let the commit skip the devices: all three cycles are still
    // stepped one by one.
    psx_next_service_cycle = 1000;
    psx_advance_cycles_fn(3);
    const std::vector<u32> ones = {1, 1, 1};
    for (const char *fn : {"sio_advance", "cdrom_advance", "dma_advance", "timers_advance",
                           "interrupts_advance_cycles", "psx_spu_sample_event_service"})
        EXPECT_EQ(advances(fn), ones) << fn;
    // One call before the first step and one after each of the three steps.
    EXPECT_EQ(fakes::calls_named("interrupts_service_scheduled_events").size(), 4u);
    EXPECT_EQ(psx_cycle_count, 3u);
    // A deadline of 0 is already passed, so the next commit services the devices again instead of
    // waiting.
    EXPECT_EQ(psx_next_service_cycle, 0u);
}

TEST_F(CycleAccounting, SampleHookCatchesUpWholePeriods) {
    // Static because the hook is a plain function pointer: its lambda cannot capture a local. It
    // is cleared first because a repeated run in the same process would find the old samples.
    static std::vector<std::pair<u64, u32>> s_samples;
    s_samples.clear();
    psx_cycle_sample_period = 1000;
    psx_cycle_sample_hook = [](u64 now, u32 periods) { s_samples.push_back({now, periods}); };
    fakes::set_logging(false);
    psx_advance_cycles_fn(1); // arms the next sample at 1,001
    EXPECT_TRUE(s_samples.empty());
    EXPECT_EQ(psx_next_service_cycle, 1001u); // the deadline stops at the sample
    psx_advance_cycles_fn(4500);              // now 4,501: the sample is 3,500 cycles overdue
    ASSERT_EQ(s_samples.size(), 1u);
    // One call reports all overdue periods: 3,500 / 1,000 gives 3 whole ones, plus the one due at
    // 1,001 itself, so 4. Moving the sample time by whole periods keeps its phase: 1,001 + 4,000 =
    // 5,001.
    EXPECT_EQ(s_samples[0], (std::pair<u64, u32>{4501, 4}));
    EXPECT_EQ(psx_next_service_cycle, 5001u); // next sample moved by 4,000
}

TEST_F(CycleAccounting, RegisterSyncWhenSyncedOnlyRecomputesDeadline) {
    psx_advance_cycles_fn(10);
    // Drops the calls of the first commit so that the checks below see the sync alone.
    fakes::log().clear();
    psx_devices_mmio_sync();
    EXPECT_TRUE(fakes::calls_named("interrupts_service_scheduled_events").empty());
    EXPECT_TRUE(advances("timers_advance").empty());
    // A single query means only the deadline was worked out. A catch-up would have asked once more
    // to size its step.
    EXPECT_EQ(fakes::calls_named("timers_cycles_to_irq").size(), 1u);
    EXPECT_EQ(psx_next_service_cycle, 10u + PSX_SERVICE_CAP);

    // a pending batch is flushed first and the devices then catch up to it exactly
    g_psx_cyc_batch = 7;
    psx_devices_mmio_sync();
    EXPECT_EQ(psx_cycle_count, 17u);
    EXPECT_EQ(advances("timers_advance"), std::vector<u32>{7});
}

// The idle distance differs from the service deadline: it has no cap, it depends on I_MASK, and it
// asks DMA for a deliverable interrupt instead of an internal event. An event due now still counts
// as 1, and kAll means nothing would end the wait.
TEST_F(CycleAccounting, IdleDistanceHonoursTheInterruptMask) {
    struct Case {
        u32 mask;
        fakes::Dev dev;
        u32 dist;
        u32 want;
    };
    const Case cases[] = {
        {0, fakes::SPU, 10, kAll}, // SPU only counts with I_MASK bit 9
        {0x200, fakes::SPU, 10, 10},
        {0x0D, fakes::DMA, 40000, 40000}, // no cap
        {0, fakes::TIMERS, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        SetUp();
        // Must follow SetUp, which clears the mask.
        i_mask = c.mask;
        fakes::schedule(c.dev, c.dist);
        EXPECT_EQ(devices_cycles_to_next_idle_event(), c.want);
        EXPECT_EQ(psx_idle_cycles_to_next_observable_event(), c.want);
        const auto dma = fakes::calls_named("dma_cycles_to_deliverable_irq");
        // Both functions above query DMA once each, so two entries are expected.
        ASSERT_EQ(dma.size(), 2u);
        EXPECT_EQ(dma[0].a, c.mask);
        EXPECT_TRUE(fakes::calls_named("dma_cycles_to_internal_event").empty());
        EXPECT_EQ(fakes::calls_named("timers_cycles_to_irq")[0].a, c.mask);
    }
}

// Each variable gets a nonzero value first, so reading 0 afterwards proves that the reset wrote
// it.
TEST_F(CycleAccounting, BootResetClearsEverything) {
    psx_advance_cycles_fn(50);
    g_psx_cyc_batch = 3;
    g_psx_cyc_batch_limit = 9;
    g_psx_cyc_bb_defer = 2;
    g_psx_cycle_fast_limit = 77;
    psx_cycles_reset_for_boot();
    EXPECT_EQ(psx_cycle_count, 0u);
    EXPECT_EQ(psx_next_service_cycle, 0u);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(g_psx_cyc_batch_limit, 0u);
    EXPECT_EQ(g_psx_cyc_bb_defer, 0);
    EXPECT_EQ(g_psx_cycle_fast_limit, 0u);
}

// Runs once without and once with CPU timing in the restored state. With it, the context keeps its
// values. Without it, the ready times become the restored cycle, so nothing is left to wait for,
// and the load tracking is emptied. The flag is cleared either way, so it applies to one restore.
TEST_F(CycleAccounting, ResyncAfterRestore) {
    for (int timing_restored = 0; timing_restored < 2; ++timing_restored) {
        SCOPED_TRACE(timing_restored);
        SetUp();
        CPUState ctx{};
        ctx.muldiv_ready = 3;
        ctx.gte_ready = 4;
        ctx.load_counters[7] = 5;
        ctx.absorbing_reg = 7;
        ctx.last_load_reg = 7;
        ctx.pending_load_reg = 9;
        ctx.pending_delay = 5;
        const CPUState before = ctx;
        g_psx_cyc_batch = 11;
        g_psx_cyc_bb_defer = 1;
        g_boot_state_cpu_timing_restored = timing_restored;
        // Has to be in place before the resync, which takes the ready times and the devices' sync
        // point from it.
        psx_cycle_count = 5000; // as the save state put it back
        psx_cycles_resync_after_restore(&ctx);
        EXPECT_EQ(g_boot_state_cpu_timing_restored, 0);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        EXPECT_EQ(psx_next_service_cycle, 0u);
        if (timing_restored) {
            EXPECT_EQ(ctx.muldiv_ready, before.muldiv_ready);
            EXPECT_EQ(ctx.pending_load_reg, 9u);
        } else {
            EXPECT_EQ(ctx.muldiv_ready, 5000u);
            EXPECT_EQ(ctx.gte_ready, 5000u);
            EXPECT_EQ(ctx.load_counters[7], 0u);
            EXPECT_EQ(ctx.absorbing_reg, 0u);
            // 32 is one past the last general register, so it stands for no register; 0 would name
            // a real one.
            EXPECT_EQ(ctx.last_load_reg, 32u);
            EXPECT_EQ(ctx.pending_load_reg, 32u);
            EXPECT_EQ(ctx.pending_delay, 0u);
        }
        // devices count as synced at the restored cycle: the next commit moves them by 1 only
        psx_advance_cycles_fn(1);
        EXPECT_EQ(advances("timers_advance"), std::vector<u32>{1});
    }
    psx_cycles_resync_after_restore(nullptr); // no context is fine
}

// While frozen, the counter and the deadline move on but the devices receive no steps. Ending the
// freeze puts the counter back to its value from before, here 0, so the 20000 cycles leave no
// trace in it.
TEST_F(CycleAccounting, ServiceWhileFrozenAdvancesNoDevice) {
    PsxCycleWindowState st{};
    ASSERT_EQ(psx_cycle_freeze_begin(&st, 0, nullptr), 1);
    psx_advance_cycles_fn(20000);
    psx_devices_mmio_sync();
    EXPECT_TRUE(advances("timers_advance").empty());
    EXPECT_EQ(psx_cycle_count, 20000u);
    EXPECT_EQ(psx_next_service_cycle, 20000u + PSX_SERVICE_CAP);
    psx_cycle_freeze_end(&st);
    EXPECT_EQ(psx_cycle_count, 0u);
}

} // namespace
