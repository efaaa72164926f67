// Planning passes over a guest interval, the learned cost of a pass, generation slots and the
// choice of images to show: arithmetic checked against figures worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "present.h"

namespace {

// An interval of 1000 ticks from tick 5000 with present slots every `period` ticks from `first`.
RenderPassPlanInput interval(double first, double period, double cost = 0, double budget = -1, u32 cap = 16) {
    RenderPassPlanInput in{};
    in.present_time = first;
    in.present_period = period;
    in.interval_start = 5000;
    in.interval_length = 1000;
    in.cost = cost;
    in.budget = budget;
    in.cap = cap;
    return in;
}

std::vector<u32> plan(const RenderPassPlanInput &in, u32 *wanted = nullptr) {
    u32 out[64] = {};
    u32 w = 0;
    const u32 n = render_pass_plan_phases(&in, out, &w);
    if (wanted) *wanted = w;
    return {out, out + n};
}

TEST(PassPlan, PhasesFromThePresentSchedule) {
    u32 wanted = 0;
    // Four slots from the interval's start: the start itself is no in-between frame.
    EXPECT_EQ(plan(interval(5000, 250), &wanted), (std::vector<u32>{16384, 32768, 49152}));
    EXPECT_EQ(wanted, 3u);
    // A schedule behind the interval is carried forward onto its slots.
    EXPECT_EQ(plan(interval(5000 - 3 * 250, 250)), (std::vector<u32>{16384, 32768, 49152}));
    // A slot within the first 1/64 is no candidate; alone, nothing is wanted.
    EXPECT_TRUE(plan(interval(5010, 2000), &wanted).empty());
    EXPECT_EQ(wanted, 0u);
    // A slot past the interval's end: nothing.
    EXPECT_TRUE(plan(interval(6000, 250), &wanted).empty());
    EXPECT_EQ(wanted, 0u);
    // Rounded to Q16 and never 0.
    EXPECT_EQ(plan(interval(5000 + 1000.0 / 3, 1000)), (std::vector<u32>{21845}));
}

TEST(PassPlan, BudgetsAndCapsSpreadThePhases) {
    // 19 candidates at f = 0.05 .. 0.95.
    auto candidate = [](int j) { return static_cast<u32>(std::floor(50.0 * (j + 1) / 1000 * 65536 + 0.5)); };
    u32 wanted = 0;
    // Cost unknown, budget positive: one pass, the middle candidate floor(n / 2).
    EXPECT_EQ(plan(interval(5050, 50, 0, 1), &wanted), (std::vector<u32>{candidate(9)}));
    EXPECT_EQ(wanted, 19u);
    // Cost unknown, budget 0: a zero-credit plan, still wanting 19.
    EXPECT_TRUE(plan(interval(5050, 50, 0, 0), &wanted).empty());
    EXPECT_EQ(wanted, 19u);
    // 5 ms a pass, 12 ms of budget: two, at floor(0.25 n) and floor(0.75 n).
    EXPECT_EQ(plan(interval(5050, 50, 5, 12)), (std::vector<u32>{candidate(4), candidate(14)}));
    // Unlimited: at most 16, spread evenly with no index twice.
    const auto spread = plan(interval(5050, 50));
    ASSERT_EQ(spread.size(), 16u);
    for (size_t i = 1; i < spread.size(); ++i)
        EXPECT_LT(spread[i - 1], spread[i]);
    EXPECT_EQ(spread.front(), candidate(0));
    EXPECT_EQ(spread.back(), candidate(18));
    // Within the cap every candidate is taken.
    EXPECT_EQ(plan(interval(5100, 100)),
              (std::vector<u32>{6554, 13107, 19661, 26214, 32768, 39322, 45875, 52429, 58982}));
    // The slot cap's nine phases at 1920 x 1080 (ten images, one the real frame).
    EXPECT_EQ(plan(interval(5050, 50, 0, -1, 9)).size(), 9u);
    // A cap of 0 or a broken schedule plans nothing.
    EXPECT_TRUE(plan(interval(5050, 50, 0, -1, 0)).empty());
    EXPECT_TRUE(plan(interval(NAN, 50)).empty());
    EXPECT_TRUE(plan(interval(5050, 0)).empty());
}

TEST(PassPlan, BudgetIsThePriorPassesAndSpareTimeShared) {
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 1000, 0.8), 120);
    EXPECT_DOUBLE_EQ(render_pass_budget(-100, 50, 1000, 2), 50);  // share at most 1, spare at least 0
    EXPECT_DOUBLE_EQ(render_pass_budget(5000, 0, 1000, 1), 1000); // never more than the interval
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 0, 0.8), 0);
    EXPECT_DOUBLE_EQ(render_pass_budget(100, 50, 1000, 0), 0);
}

TEST(PassCost, WarmsOnTheMedianThenFollowsSlowly) {
    RenderPassCost c{};
    render_pass_cost_add(&c, 30, 0);
    render_pass_cost_add(&c, 10, 0);
    EXPECT_EQ(render_pass_cost_estimate(&c), 0);
    render_pass_cost_add(&c, -1, 0); // ignored
    render_pass_cost_add(&c, NAN, 0);
    render_pass_cost_add(&c, 20, 0);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 20);
    render_pass_cost_add(&c, 40, 0);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 25);
    // Passes that made GL objects are skipped, eight at most in a row.
    for (int i = 0; i < 8; ++i)
        render_pass_cost_add(&c, 1000, 1);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 25);
    render_pass_cost_add(&c, 1025, 1);
    EXPECT_DOUBLE_EQ(render_pass_cost_estimate(&c), 275);
    EXPECT_EQ(c.skipped, 0u);
}

TEST(PassCost, RewarmIntervalsBackOffWhileTheCostStays) {
    RenderPassCost c{};
    auto warm = [&c](double v) {
        for (int i = 0; i < 3; ++i)
            render_pass_cost_add(&c, v, 0);
    };
    auto plans_until_rewarm = [&c]() {
        int n = 1;
        while (!render_pass_cost_note_plan(&c))
            ++n;
        return n;
    };
    EXPECT_EQ(render_pass_cost_note_plan(&c), 0); // cold
    warm(100);
    const int expect[] = {30, 60, 120, 240, 480, 960, 960};
    for (int want : expect) {
        EXPECT_EQ(plans_until_rewarm(), want);
        EXPECT_EQ(render_pass_cost_estimate(&c), 0); // measured again
        warm(100);                                   // no cheaper
    }
    // Exactly a quarter cheaper starts over at 30.
    EXPECT_EQ(plans_until_rewarm(), 960);
    warm(75);
    EXPECT_EQ(plans_until_rewarm(), 30);
    // Not a quarter cheaper than 75 again: 60; a sample in between starts the count over.
    warm(75);
    for (int i = 0; i < 59; ++i)
        ASSERT_EQ(render_pass_cost_note_plan(&c), 0);
    render_pass_cost_add(&c, 75, 0);
    for (int i = 0; i < 59; ++i)
        ASSERT_EQ(render_pass_cost_note_plan(&c), 0);
    EXPECT_EQ(render_pass_cost_note_plan(&c), 1);
}

TEST(PassPlan, GenerationSlots) {
    const u64 orders[3] = {7, 5, 9};
    EXPECT_EQ(render_pass_generation_write(0, 0b001, orders, 3), 1); // lowest free, not current
    EXPECT_EQ(render_pass_generation_write(1, 0b001, orders, 3), 2);
    EXPECT_EQ(render_pass_generation_write(1, 0b111, orders, 3), 0); // oldest but the current
    EXPECT_EQ(render_pass_generation_write(2, 0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_write(0, 0, orders, 0), -1);
    EXPECT_EQ(render_pass_generation_oldest(0b101, orders, 3), 0);
    EXPECT_EQ(render_pass_generation_oldest(0b111, orders, 3), 1);
    EXPECT_EQ(render_pass_generation_oldest(0, orders, 3), -1);
    const u64 ties[3] = {4, 4, 4};
    EXPECT_EQ(render_pass_generation_oldest(0b110, ties, 3), 1);
    // Same size and path; the origin must match unless the passes drew the flipped-to buffer.
    EXPECT_TRUE(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480));
    EXPECT_FALSE(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 240, 0, 640, 480));
    EXPECT_TRUE(render_pass_gen_flip_matches(1, 0, 0, 0, 640, 480, 0, 240, 0, 640, 480));
    EXPECT_FALSE(render_pass_gen_flip_matches(1, 0, 0, 0, 640, 480, 0, 0, 0, 640, 480));
    EXPECT_FALSE(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 1, 640, 480));
    EXPECT_FALSE(render_pass_gen_flip_matches(0, 0, 0, 0, 640, 480, 0, 0, 0, 640, 479));
}

TEST(PassSelect, PairsAndSnaps) {
    const u32 phases[] = {0, 16384, 32768, 49152};
    struct Case {
        double x;
        int hold, ok, lo, hi;
        double frac;
    } cases[] = {
        {-1, 0, 1, 0, 0, 0},
        {0, 0, 1, 0, 0, 0},
        {0.125, 0, 1, 0, 1, 0.5},
        {0.125, 1, 1, 0, 0, 0},            // hold: the earlier image alone
        {0.25 / 256, 0, 1, 0, 0, 0},       // exactly 1/256 of the way: the earlier
        {0.25 * 255 / 256, 0, 1, 1, 1, 0}, // 255/256: the later
        {0.25 * 2 / 256, 0, 1, 0, 1, 2.0 / 256},
        {0.9, 0, 1, 3, 3, 0},  // past the last phase
        {4, 0, 1, 3, 3, 0},    // four intervals still select
        {4.01, 0, 0, 0, 0, 0}, // beyond: the generation expires
        {NAN, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        int lo = -1, hi = -1;
        double frac = -1;
        ASSERT_EQ(render_pass_gen_select_mode(phases, 4, c.x, c.hold, &lo, &hi, &frac), c.ok) << c.x;
        if (!c.ok) continue;
        EXPECT_EQ(lo, c.lo) << c.x;
        EXPECT_EQ(hi, c.hi) << c.x;
        EXPECT_NEAR(frac, c.frac, 1e-12) << c.x;
    }
    int lo = -1, hi = -1;
    double frac = -1;
    EXPECT_EQ(render_pass_gen_select(phases, 4, 4.01, &lo, &hi, &frac), 0);
    EXPECT_EQ(render_pass_gen_select(phases, 0, 0.5, &lo, &hi, &frac), 0);
    EXPECT_EQ(render_pass_gen_select(nullptr, 4, 0.5, &lo, &hi, &frac), 0);
    const u32 repeated[] = {0, 16384, 16384};
    EXPECT_EQ(render_pass_gen_select(repeated, 3, 0.2, &lo, &hi, &frac), 1);
    EXPECT_EQ(lo, 0);
    EXPECT_EQ(hi, 1);
}

} // namespace
