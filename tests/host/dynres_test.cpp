// The direct dynamic-resolution controller on a clock of its own: scripted frames whose busy time
// follows a load chosen per scenario, against the decisions each window must make, worked by hand
// from the controller's rules. Frames last 1/64 s so that every time below is exact in binary; a
// window is 32 frames, and a late frame takes 1.25 periods of wall time.
#include <cmath>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "dynres.h"

namespace {

constexpr double P = 1.0 / 64;

struct Clock {
    DynresState st{};
    double now = 0;

    Clock(int floor, int ceiling, int start) { dynres_init(&st, nullptr, floor, ceiling, start); }
    int frame(double load, bool late = false) {
        const double wall = late ? 1.25 * P : P;
        now += wall;
        const DynresSample s{P, wall, load * P, 0};
        return dynres_sample(&st, now, &s);
    }
    // Frames until the next window closes; the level it answers.
    int window(double load, bool late = false) {
        const u64 w = st.windows;
        int level = st.level;
        while (st.windows == w)
            level = frame(load, late);
        return level;
    }
};

TEST(Dynres, DefaultsInitAndPrediction) {
    DynresParams p;
    dynres_default_params(&p);
    const double expect[26] = {0.5,   1.1,   4.0,  1.0, 0.9, 2,   0.92, 0.8,  2.0,   6,    0.3, 1.0, 30.0,
                               480.0, 300.0, 0.75, 3.0, 3.0, 5.0, 10.0, 10.0, 160.0, 60.0, 0.6, 0.3, 0.004};
    const double got[26] = {p.window_s,           p.late_ratio,
                            p.gap_ratio,          p.gap_hold_s,
                            p.busy_load,          double(p.busy_late),
                            p.busy_pair_load,     p.down_target_load,
                            p.down_interval_s,    double(p.down_soon_late),
                            p.ineffective_ratio,  p.undo_delay_s,
                            p.down_block_s,       p.down_block_max_s,
                            p.down_block_reset_s, p.headroom_load,
                            p.headroom_s,         p.arm_after_up_s,
                            p.arm_after_down_s,   p.relapse_s,
                            p.up_block_s,         p.up_block_max_s,
                            p.up_block_forget_s,  p.share,
                            p.share_rate,         p.step_cost_s};
    for (int i = 0; i < 26; ++i)
        EXPECT_EQ(got[i], expect[i]) << "parameter " << i + 1;

    struct Case {
        int floor, ceiling, start, want_floor, want_ceiling, want_level;
    } cases[] = {{0, 4, 9, 1, 4, 4}, {3, 40, 1, 3, 32, 3}, {6, 4, 2, 4, 4, 4}, {2, 0, 0, 1, 1, 1}};
    for (const Case &c : cases) {
        DynresState st;
        dynres_init(&st, nullptr, c.floor, c.ceiling, c.start);
        EXPECT_EQ(st.floor, c.want_floor);
        EXPECT_EQ(st.ceiling, c.want_ceiling);
        EXPECT_EQ(st.level, c.want_level);
        EXPECT_EQ(st.prev_load, -1);
        EXPECT_STREQ(st.last_reason, "start");
        EXPECT_EQ(st.up_block_len[17], 10.0);
        EXPECT_EQ(st.up_time[3], -1e9);
    }

    DynresState st;
    dynres_init(&st, nullptr, 1, 4, 4);
    EXPECT_DOUBLE_EQ(dynres_predict(&st, 0.9, 4, 3), 0.66375); // 0.9 x (9/16 x 0.6 + 0.4)
    EXPECT_EQ(dynres_predict(&st, 0.9, 0, 3), 0.9);
    EXPECT_EQ(dynres_predict(&st, 0.9, 4, -1), 0.9);
    dynres_note_step_cost(&st, 0.010);
    EXPECT_DOUBLE_EQ(st.step_cost, 0.0058); // 0.004 + 0.006 x 0.3
    dynres_note_step_cost(&st, 0);
    dynres_note_step_cost(&st, -1);
    EXPECT_DOUBLE_EQ(st.step_cost, 0.0058);
    st.up_blocked_until[3] = 12.5;
    EXPECT_EQ(dynres_up_blocked_s(&st, 3, 10), 2.5);
    EXPECT_EQ(dynres_up_blocked_s(&st, 3, 20), 0);
    EXPECT_EQ(dynres_up_blocked_s(&st, -1, 0), 0);
    EXPECT_EQ(dynres_up_blocked_s(&st, 33, 0), 0);
}

// A frame of more than four periods never enters a window: it holds measurement for a second.
TEST(Dynres, GapHoldsOneSecond) {
    Clock r(1, 4, 4);
    for (int i = 0; i < 10; ++i)
        r.frame(0.5);
    EXPECT_EQ(r.st.win_frames, 10);
    r.now += 4 * P; // exactly four periods: not a gap
    DynresSample four{P, 4 * P, 0.5 * P, 0};
    dynres_sample(&r.st, r.now, &four);
    EXPECT_EQ(r.st.win_frames, 11);
    EXPECT_EQ(r.st.win_late, 1);

    r.now += 5 * P;
    DynresSample gap{P, 5 * P, 0.5 * P, 0};
    EXPECT_EQ(dynres_sample(&r.st, r.now, &gap), 4);
    EXPECT_STREQ(r.st.last_reason, "gap");
    EXPECT_EQ(r.st.last_reason_t, r.now);
    EXPECT_EQ(r.st.hold_until, r.now + 1.0);
    EXPECT_EQ(r.st.win_frames, 0);
    EXPECT_EQ(r.st.held_windows, 1u);
    const double until = r.st.hold_until;
    while (r.now + P < until) {
        r.frame(0.5);
        EXPECT_EQ(r.st.win_frames, 0);
    }
    r.frame(0.5); // at the hold's end
    EXPECT_EQ(r.st.win_frames, 1);
    EXPECT_EQ(r.st.windows, 0u);
}

// After a down step the next window only counts; the one after judges the step. Here the step
// removed more than predicted, so the scaled share learns from it.
TEST(Dynres, StepIsJudgedOnTheSecondWindow) {
    Clock r(1, 4, 4);
    EXPECT_EQ(r.window(1.0, true), 3); // predict(1.0, 4 -> 3) = 0.7375 <= 0.8
    EXPECT_STREQ(r.st.last_reason, "busy with late frames");
    EXPECT_EQ(r.st.downs, 1u);
    EXPECT_EQ(r.st.probe.active, 1);

    // Busy and late again, but right after the step: no decision.
    EXPECT_EQ(r.window(1.0, true), 3);
    EXPECT_EQ(r.st.downs, 1u);
    EXPECT_EQ(r.st.scaled_share, 0.6);
    EXPECT_EQ(r.st.probe.windows, 1);

    // Judged: the load fell from 1.0 to 0.65, more than the 0.2625 predicted; r = -0.35 / -0.4375.
    EXPECT_EQ(r.window(0.65), 3);
    EXPECT_EQ(r.st.probe.active, 0);
    EXPECT_DOUBLE_EQ(r.st.scaled_share, 0.66); // 0.6 + (0.8 - 0.6) x 0.3
    EXPECT_EQ(r.st.undo_target, 0);
}

// Two windows above 0.92 are busy without late frames; once a step was taken the next one waits
// 2 s unless a window has 6 late frames. With no step ever ineffective (ratio 0) the same load
// stays busy after each step, so only the spacing rule decides when the next one comes.
TEST(Dynres, DownStepsAtMostEveryTwoSecondsUnlessSixLate) {
    {
        Clock r(1, 8, 8);
        EXPECT_EQ(r.window(0.95), 8);
        // predict(0.95, 8 -> 7) = 0.95 x (49/64 x 0.6 + 0.4) = 0.8164; to 6: 0.95 x 0.7375 = 0.7006
        EXPECT_EQ(r.window(0.95), 6);
        EXPECT_STREQ(r.st.last_reason, "busy for two windows");
    }
    struct Case {
        int late;            // late frames at the start of each window
        int windows_between; // from the first down step to the second
        const char *reason;
    } cases[] = {
        {0, 4, "busy for two windows"}, {5, 4, "busy with late frames"}, {6, 2, "busy with late frames"}};
    for (const Case &c : cases) {
        DynresParams p;
        dynres_default_params(&p);
        p.ineffective_ratio = 0;
        Clock r(1, 8, 8);
        dynres_init(&r.st, &p, 1, 8, 8);
        const auto window = [&] {
            const u64 w = r.st.windows;
            for (int i = 0; r.st.windows == w; ++i)
                r.frame(0.95, i < c.late);
        };
        while (r.st.downs == 0)
            window();
        const u64 first = r.st.windows;
        const double first_t = r.now;
        while (r.st.downs == 1)
            window();
        EXPECT_EQ(r.st.windows - first, u64(c.windows_between)) << c.late;
        EXPECT_STREQ(r.st.last_reason, c.reason);
        if (c.late < 6)
            EXPECT_GE(r.now - first_t, 2.0);
        else
            EXPECT_LT(r.now - first_t, 2.0);
    }
}

// A down step whose measured drop is a fifth of the predicted one is undone a second later and
// blocks down steps for 30 s; a second one within 300 s blocks them for 60 s; after 300 s without
// one the block starts again at 30 s.
TEST(Dynres, IneffectiveDownStepIsUndoneAndBlocksDownSteps) {
    Clock r(1, 4, 4);
    const double predicted_drop = 1.0 - 0.7375;
    const double at3 = 1.0 - predicted_drop / 5; // 0.9475: not resolution-bound
    const auto load = [&] { return r.st.level == 4 ? 1.0 : at3; };
    const auto late = [&] { return r.st.level == 4; };

    const double blocks[] = {30, 60, 30};
    for (int round = 0; round < 3; ++round) {
        if (round == 2) {
            // Five minutes without an ineffective step.
            const double calm_until = r.st.last_ineffective + 300;
            while (r.now <= calm_until)
                r.window(0.5);
        }
        const u64 downs = r.st.downs;
        while (r.st.downs == downs) {
            ASSERT_EQ(r.st.level, 4);
            r.window(load(), late());
        }
        if (round > 0) {
            EXPECT_GE(r.now, r.st.down_blocked_until);
        }
        ASSERT_EQ(r.st.level, 3);
        r.window(load(), late()); // only counted
        EXPECT_EQ(r.st.undo_target, 0);
        r.window(load(), late()); // judged
        const double judged = r.now;
        EXPECT_STREQ(r.st.last_reason, "down step did not lower the load (not resolution-bound)");
        EXPECT_EQ(r.st.undo_target, 4);
        EXPECT_EQ(r.st.undo_due, judged + 1.0);
        EXPECT_EQ(r.st.down_blocked_until, judged + blocks[round]) << "round " << round;
        EXPECT_EQ(r.st.scaled_share, 0.6);
        const u64 undos = r.st.undos;
        while (r.st.undos == undos) {
            ASSERT_EQ(r.st.level, 3);
            r.window(load(), late());
        }
        EXPECT_EQ(r.st.level, 4);
        EXPECT_STREQ(r.st.last_reason, "undo");
        EXPECT_GE(r.now, judged + 1.0);
        EXPECT_LT(r.now, judged + 1.5);
    }
    EXPECT_EQ(r.st.down_block_len, 60.0);
}

// Going up into a level that costs far more than its pixels say and falling back within 10 s
// blocks the level for 10 s, then 20, 40, 80 and 160 s, the largest.
TEST(Dynres, RelapseBlocksTheLevelForDoublingTimes) {
    Clock r(1, 4, 2);
    const auto load = [&] { return r.st.level == 3 ? 1.2 : 0.3; };
    const double expect[] = {10, 20, 40, 80, 160, 160};
    double last_down = -1;
    for (double block : expect) {
        const u64 ups = r.st.ups;
        while (r.st.ups == ups) {
            ASSERT_EQ(r.st.level, 2);
            r.frame(load());
        }
        EXPECT_STREQ(r.st.last_reason, "headroom");
        if (last_down >= 0) {
            EXPECT_GE(r.now, r.st.up_blocked_until[3]);
        }
        const double up = r.now;
        const u64 downs = r.st.downs;
        while (r.st.downs == downs)
            r.frame(load(), r.st.level == 3);
        EXPECT_EQ(r.st.level, 2);
        EXPECT_LT(r.now - up, 10.0);
        EXPECT_EQ(dynres_up_blocked_s(&r.st, 3, r.now), block);
        last_down = r.now;
    }
    EXPECT_EQ(r.st.relapses, 6u);
}

// Headroom arms an up step after 3 s of it (5 s after a down step or none); the step waits for a
// frame whose slack covers the estimated step cost.
TEST(Dynres, UpStepWaitsForHeadroomAndSlack) {
    Clock r(1, 4, 2);
    for (int w = 0; w < 5; ++w) {
        r.window(0.3);
        EXPECT_EQ(r.st.up_armed, 0) << w;
    }
    r.window(0.3);
    EXPECT_EQ(r.st.headroom, 3.0);
    EXPECT_EQ(r.st.up_armed, 1);
    // 3 ms of slack is less than the 4 ms estimate.
    EXPECT_EQ(r.frame(1.0 - 0.003 / P), 2);
    EXPECT_EQ(r.frame(1.0 - 0.005 / P), 3);
    EXPECT_EQ(r.st.probe.from, 2);
    EXPECT_EQ(r.st.probe.to, 3);
    EXPECT_EQ(r.st.up_time[3], r.now);

    // A late frame in a window takes its headroom away.
    Clock q(1, 4, 2);
    for (int w = 0; w < 3; ++w)
        q.window(0.3);
    for (int i = 0; i < 31; ++i)
        q.frame(0.3);
    q.frame(0.3, true);
    EXPECT_EQ(q.st.headroom, 0);
}

TEST(Dynres, ForceStaysUntilReleased) {
    Clock r(1, 4, 4);
    EXPECT_EQ(dynres_force(&r.st, 2), 2);
    EXPECT_STREQ(r.st.last_reason, "forced");
    for (int w = 0; w < 20; ++w)
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ(r.frame(1.5, true), 2);
    EXPECT_EQ(r.st.windows, 0u);
    EXPECT_EQ(dynres_force(&r.st, 99), 4);
    EXPECT_EQ(dynres_force(&r.st, -3), 4);
    EXPECT_STREQ(r.st.last_reason, "force released");
    EXPECT_EQ(r.st.forced, 0);
    EXPECT_EQ(r.window(1.0, true), 3);
}

// Without a positive period (an uncapped native rate gives 0) nothing is measured or changed.
TEST(Dynres, NoPeriodChangesNothing) {
    Clock r(1, 4, 4);
    const double periods[] = {0, -P, NAN};
    for (double period : periods) {
        for (int i = 0; i < 100; ++i) {
            r.now += P;
            const DynresSample s{period, 10 * P, 5 * P, 0};
            EXPECT_EQ(dynres_sample(&r.st, r.now, &s), 4);
        }
    }
    EXPECT_EQ(dynres_sample(&r.st, r.now, nullptr), 4);
    EXPECT_EQ(r.st.win_frames, 0);
    EXPECT_EQ(r.st.windows, 0u);
    EXPECT_EQ(r.st.hold_until, 0);
    EXPECT_STREQ(r.st.last_reason, "start");
}

} // namespace
