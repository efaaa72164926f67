// The governors against tables worked by hand: slots, plan, timing, breaker, cost estimator,
// ceiling and pacing, with NaN and infinity among the bad inputs.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fg_internal.h"

namespace {

constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FgGovernors, SlotsPlanAndStepTables) {
    // 60 on 144: 144/60 = 2.4 refreshes a frame, so 3 cover it; 59.94 on 60 is within 1.5 % of 1.
    struct Slots {
        double period, hz;
        int want;
    } slots[] = {{1 / 60.0, 60, 1},     {1 / 59.94, 60, 1}, {1 / 60.0, 144, 3}, {1 / 59.94, 120, 2},
                 {1 / 60.0, 10000, 64}, {1 / 30.0, 120, 4}, {0, 60, 0},         {1 / 60.0, 0, 0},
                 {-1 / 60.0, 60, 0},    {1 / 60.0, -60, 0}, {kNan, 60, 0},      {1 / 60.0, kNan, 0},
                 {kInf, 60, 0},         {1 / 60.0, kInf, 0}};
    for (const Slots &c : slots)
        EXPECT_EQ(fg_slots(c.period, c.hz), c.want) << c.period << " s on " << c.hz << " Hz";

    EXPECT_DOUBLE_EQ(fg_plan_hz(1 / 30.0, 144), 5 * 30.0); // 4.8 refreshes: 5 slots
    EXPECT_EQ(fg_plan_hz(0, 144), 144);
    EXPECT_TRUE(std::isnan(fg_plan_hz(1 / 30.0, kNan)));

    // 1/30 s at 120 Hz: 4 slots, cap 3; budget 0.85/30 = 0.028333, left 0.023333, 5 fit.
    struct Plan {
        double period, plan_hz, real, gen, share;
        int ceiling, want;
    } plans[] = {
        {1 / 30.0, 120, 0.005, 0.004, 0.85, 15, 3},
        {1 / 30.0, 120, 0.005, 0.0, 0.85, 15, 1},  // no cost: a third of the budget is left
        {1 / 30.0, 120, 0.03, 0.004, 0.85, 15, 0}, // the real frame takes it all
        {1 / 30.0, 120, 0.02, 0.0, 0.85, 15, 0},   // left 0.00833 < budget / 3 = 0.00944
        {1 / 30.0, 120, 0.005, 0.01, 0.85, 15, 2}, // floor(2.33)
        {1 / 30.0, 120, 0.005, 0.004, 0.85, 2, 2}, // the ceiling
        {1 / 30.0, 120, -1, 0.004, 0.85, 15, 3},   // a negative real cost counts as 0
        {1 / 60.0, 60, 0.001, 0.001, 0.85, 15, 0}, // one slot: nothing between
        {1 / 30.0, 120, 0.005, 0.004, 0.85, 0, 0}, // no ceiling
        {1 / 30.0, kNan, 0.005, 0.004, 0.85, 15, 0},
        {kNan, 120, 0.005, 0.004, 0.85, 15, 0},
        {kInf, 120, 0.005, 0.004, 0.85, 15, 0},
        {1 / 30.0, kInf, 0.005, 0.004, 0.85, 15, 0},
        {1 / 30.0, 120, kNan, 0.004, 0.85, 15, 3}, // no usable real cost: as 0, like a negative one
        {1 / 30.0, 120, 0.005, kNan, 0.85, 15, 1}, // no usable cost
        {1 / 30.0, 120, 0.005, 0.004, kNan, 15, 0},
    };
    for (const Plan &c : plans)
        EXPECT_EQ(fg_plan(c.period, c.plan_hz, c.real, c.gen, c.share, c.ceiling), c.want)
            << "real " << c.real << " gen " << c.gen << " ceiling " << c.ceiling << " period " << c.period;

    struct Step {
        double period, hz;
        int n;
        double want;
    } steps[] = {{1 / 30.0, 120, 3, 1 / 120.0},
                 {1 / 30.0, 0, 3, 1 / 120.0},
                 {1 / 30.0, 0, 0, 1 / 30.0},
                 {1 / 30.0, kNan, 1, 1 / 60.0},
                 {kNan, 0, 3, 0},
                 {kInf, 0, 3, 0},
                 {-1, 0, 3, 0},
                 {kNan, kNan, 3, 0},
                 {1, kInf, 3, 0}};
    for (const Step &c : steps)
        EXPECT_DOUBLE_EQ(fg_step_s(c.period, c.hz, c.n), c.want) << c.period << " " << c.hz << " " << c.n;
}

TEST(FgGovernors, DueTimesAndPhase) {
    struct Due {
        u64 due, now, step, want;
    } dues[] = {
        {1000, 1100, 1000, 2000},                           // on the grid: kept
        {1000, 1499, 1000, 2000}, {1000, 1500, 1000, 2500}, // half a step late: restarts at now
        {1000, 900, 1000, 1900},                            // not yet due: restarts
        {0, 1100, 1000, 2100},                              // no grid yet
        {1000, 1000, 1001, 2001},                           // now == due
        {1000, 1249, 501, 1501},                            // integer halving: the half of 501 is 250
        {1000, 1250, 501, 1751},
    };
    for (const Due &c : dues)
        EXPECT_EQ(fg_next_due(c.due, c.now, c.step), c.want) << c.due << " " << c.now << " " << c.step;

    EXPECT_DOUBLE_EQ(fg_clock_phase(484, 500, 1000), 0.984);
    EXPECT_EQ(fg_clock_phase(485, 500, 1000), 0.0);
    EXPECT_DOUBLE_EQ(fg_clock_phase(0, 250, 1000), 0.25);
    EXPECT_EQ(fg_clock_phase(10, 10, 0), 0.0);
    // A sum beyond u64 does not wrap into a small phase.
    EXPECT_EQ(fg_clock_phase(~0ull - 99, 200, 1000), 0.0);
}

TEST(FgGovernors, BreakerDoublesWithinTheWindowAndRestartsAfterIt) {
    FgBreaker b;
    fg_breaker_init(&b, 0.5, 8, 2);
    EXPECT_TRUE(fg_breaker_open(&b, -1e29));
    // Each trip as the last back-off ends: 0.5, 1, 2, 4, 8, 8.
    double t = 0;
    for (double want : {0.5, 1.0, 2.0, 4.0, 8.0, 8.0}) {
        EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, t, "guest late"), want);
        EXPECT_FALSE(fg_breaker_open(&b, t + want - 0.01));
        EXPECT_TRUE(fg_breaker_open(&b, t + want));
        t += want;
    }
    EXPECT_EQ(b.trips, 6u);

    fg_breaker_init(&b, 0.1, 1, 1);
    t = 0;
    for (double want : {0.1, 0.2, 0.4, 0.8, 1.0}) {
        EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, t, "queue backed up"), want);
        t += want;
    }

    fg_breaker_init(&b, 0.5, 8, 2);
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 10, "guest late"), 0.5);   // ends at 10.5
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 11.5, "guest late"), 1.0); // 1 s after: doubles, ends 12.5
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 15.5, "guest late"), 0.5); // 3 s after: the base again
    // While open only the count and the reason change; the end is returned.
    EXPECT_DOUBLE_EQ(fg_breaker_trip(&b, 15.7, "queue backed up"), 16.0);
    EXPECT_EQ(b.trips, 4u);
    EXPECT_STREQ(b.reason, "queue backed up");
    EXPECT_DOUBLE_EQ(b.backoff, 0.5);
    EXPECT_DOUBLE_EQ(b.open_until, 16.0);
}

TEST(FgGovernors, CeilingFallsBelowTheFailingCountAndClimbsBack) {
    FgCeiling c;
    for (int n : {1, 2}) {
        fg_ceiling_init(&c, 15, 2);
        fg_ceiling_trip(&c, n, 100);
        EXPECT_EQ(c.current, 1) << n;
    }
    fg_ceiling_init(&c, 15, 2);
    fg_ceiling_trip(&c, 0, 100); // nothing in force: nothing changes
    EXPECT_EQ(fg_ceiling_get(&c, 100), 15);
    fg_ceiling_trip(&c, 5, 100);
    EXPECT_EQ(fg_ceiling_get(&c, 100), 4);
    fg_ceiling_trip(&c, 9, 100); // above the ceiling: only the time moves
    EXPECT_EQ(fg_ceiling_get(&c, 101.9), 4);
    EXPECT_EQ(fg_ceiling_get(&c, 102), 5);
    EXPECT_EQ(fg_ceiling_get(&c, 121.9), 14);
    EXPECT_EQ(fg_ceiling_get(&c, 122), 15); // 11 steps of 2 s
    EXPECT_EQ(fg_ceiling_get(&c, kInf), 15);
}

TEST(FgGovernors, CostEstimatorSkipsColdSamplesCapsSpikesAndProbes) {
    FgCost c;
    fg_cost_init(&c, 2, 16);
    fg_cost_cold(&c, 3);
    fg_cost_cold(&c, 1); // never lowers
    for (int i = 0; i < 3; ++i)
        fg_cost_add(&c, 0.004, 0.01);
    EXPECT_EQ(c.skipped, 3);
    EXPECT_EQ(c.estimate, 0.0);
    EXPECT_EQ(fg_cost_estimate(&c, 0, 0.01), 0.0);
    for (double nothing : {0.0, -0.001, kNan, kInf})
        fg_cost_add(&c, nothing, 0.01);
    EXPECT_EQ(c.samples, 0);
    fg_cost_add(&c, 0.004, 0.01); // the first is taken whole
    EXPECT_DOUBLE_EQ(c.estimate, 0.004);
    fg_cost_add(&c, 0.1, 0.01); // no cap under redraw
    EXPECT_DOUBLE_EQ(c.estimate, 0.2 * 0.1 + 0.8 * 0.004);

    fg_cost_init(&c, 2, 16);
    c.spike_cap = 1;
    fg_cost_add(&c, 0.01, 0.02);
    fg_cost_add(&c, 0.1, 0.02); // capped at 0.04
    EXPECT_DOUBLE_EQ(c.estimate, 0.2 * 0.04 + 0.8 * 0.01);

    // Over budget from t = 0: after the 2 s back-off a probe (0), whose sample replaces the
    // estimate; still over, so the back-off doubles to 4 s.
    fg_cost_init(&c, 2, 16);
    fg_cost_add(&c, 0.01, 0.005);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 0, 0.005), 0.01);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 1.9, 0.005), 0.01);
    EXPECT_EQ(fg_cost_estimate(&c, 2, 0.005), 0.0);
    EXPECT_EQ(c.probes, 1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 2.5, 0.005), 0.01); // the probe window runs
    fg_cost_add(&c, 0.012, 0.005);
    EXPECT_DOUBLE_EQ(c.estimate, 0.012);
    EXPECT_DOUBLE_EQ(c.backoff, 4);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 5.9, 0.005), 0.012);
    EXPECT_EQ(fg_cost_estimate(&c, 6, 0.005), 0.0); // 4 s after the probe began
    EXPECT_EQ(c.probes, 2);
    fg_cost_add(&c, 0.003, 0.005); // within budget: the back-off returns to its base
    EXPECT_DOUBLE_EQ(c.backoff, 2);
    EXPECT_EQ(c.over_since, -1);
    EXPECT_DOUBLE_EQ(fg_cost_estimate(&c, 7, 0.005), 0.003);
}

TEST(FgGovernors, PaceNoteLateEarlyAndOnTheGrid) {
    const double period = 1 / 60.0, slack = 2 / 60.0;
    FgPace p{};
    EXPECT_EQ(fg_pace_note(&p, 1.0, 0, slack), 0); // no period: nothing starts
    EXPECT_EQ(p.started, 0);
    EXPECT_EQ(fg_pace_note(&p, 1.0, period, slack), 0);
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + period);
    EXPECT_EQ(fg_pace_note(&p, 1.0 + period + 0.002, period, slack), 0); // on the grid
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + 2 * period);
    EXPECT_EQ(fg_pace_note(&p, 1.0 + 2 * period + slack + 0.001, period, slack), 1); // late
    EXPECT_DOUBLE_EQ(p.expected, 1.0 + 2 * period + slack + 0.001 + period);
    const double early = p.expected - period - 0.001;
    EXPECT_EQ(fg_pace_note(&p, early, period, slack), 0); // early by more than a period: regrid
    EXPECT_DOUBLE_EQ(p.expected, early + period);
}

} // namespace
