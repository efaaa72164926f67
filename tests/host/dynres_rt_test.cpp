// The render-thread dynamic-resolution controller on a clock of its own: each frame carries the
// GPU time a load chosen per scenario gives, the time the emulation thread waited for the ring and
// how many frames the render thread timed, against the decisions worked by hand from the rules.
// Frames last 1/64 s (exact in binary); a window is 16 frames.
#include <gtest/gtest.h>

#include "dynres.h"

namespace {

constexpr double P = 1.0 / 64;

struct Clock {
    DynrtState st{};
    double now = 0;

    Clock(int floor, int ceiling, int start, const DynrtParams *p = nullptr) {
        dynrt_init(&st, p, floor, ceiling, start);
    }
    int frame(double load, double bp = 0, int timed = 1, double wall = P) {
        now += wall;
        const DynrtSample s{P, wall, timed, load * P, bp * wall, 0, 0};
        return dynrt_sample(&st, now, &s);
    }
    int window(double load, double bp = 0) {
        const u64 w = st.windows;
        int level = st.level;
        while (st.windows == w)
            level = frame(load, bp);
        return level;
    }
};

TEST(DynresRenderThread, DefaultsAndInit) {
    DynrtParams p;
    dynrt_default_params(&p);
    const double expect[27] = {0.25,  0.15, 2,   1.0,  0.05,  0.01,  1.03, 0.9,  0.7,
                               3.0,   2.0,  0.3, 20.0, 320.0, 300.0, 2.0,  10.0, 10.0,
                               160.0, 60.0, 0.8, 0.3,  4.0,   1.0,   0.5,  6.0,  0.78};
    const double got[27] = {p.window_s,         p.budget_margin,     double(p.over_windows),
                            p.single_over_load, p.queue_full_share,  p.calm_share,
                            p.slow_wall_ratio,  p.guest_gpu_ratio,   p.headroom_load,
                            p.headroom_s,       p.up_after_change_s, p.ineffective_ratio,
                            p.down_block_s,     p.down_block_max_s,  p.down_block_reset_s,
                            p.strike_s,         p.relapse_s,         p.up_block_s,
                            p.up_block_max_s,   p.up_block_forget_s, p.share,
                            p.share_rate,       p.gap_ratio,         p.gap_hold_s,
                            p.thin_share,       p.descent_s,         p.descent_load};
    for (int i = 0; i < 27; ++i)
        EXPECT_EQ(got[i], expect[i]) << "parameter " << i + 1;
    Clock r(0, 40, 50);
    EXPECT_EQ(r.st.floor, 1);
    EXPECT_EQ(r.st.ceiling, 32);
    EXPECT_EQ(r.st.level, 32);
    EXPECT_EQ(r.st.descent_armed, 1);
    EXPECT_EQ(r.st.scaled_share, 0.8);
    EXPECT_STREQ(r.st.last_reason, "start");
    EXPECT_DOUBLE_EQ(dynrt_predict(&r.st, 0.5, 4, 2), 0.5 * (0.25 * 0.8 + 0.2));
    EXPECT_EQ(dynrt_predict(&r.st, 0.5, 0, 2), 0.5);
    EXPECT_EQ(dynrt_up_blocked_s(&r.st, 40, 0), 0);
    p.descent_s = 0;
    Clock q(1, 4, 4, &p);
    EXPECT_EQ(q.st.descent_armed, 0);
    dynrt_arm_descent(&q.st);
    EXPECT_EQ(q.st.descent_armed, 0);
}

// A window in which fewer than half the frames carry GPU timing decides nothing.
TEST(DynresRenderThread, ThinWindowMakesNoDecision) {
    struct Case {
        int timed; // of 16 frames
        int level, thin;
    } cases[] = {{7, 4, 1}, {8, 3, 0}, {0, 4, 1}};
    for (const Case &c : cases) {
        Clock r(1, 4, 4);
        for (int i = 0; i < 16; ++i)
            r.frame(1.0, 0, i < c.timed ? 1 : 0);
        EXPECT_EQ(r.st.windows, 1u);
        EXPECT_EQ(r.st.level, c.level) << c.timed;
        EXPECT_EQ(r.st.thin_windows, u64(c.thin));
    }
}

// Over budget: backpressure of 5 % or more at any load after one window; a load at or above the
// budget of 0.85 after two windows, at 1.0 or above after one.
TEST(DynresRenderThread, OverBudgetWindowsNeeded) {
    struct Case {
        double load, bp;
        int windows;
        const char *reason;
    } cases[] = {
        {0.5, 1.0 / 16, 1, "queue full (render thread behind)"},
        {0.9, 0, 2, "render cost over budget"},
        {1.2, 0, 1, "render cost over the interval"},
    };
    for (const Case &c : cases) {
        Clock r(1, 4, 4);
        for (int w = 1; w < c.windows; ++w) {
            EXPECT_EQ(r.window(c.load, c.bp), 4);
            EXPECT_EQ(r.st.over_count, w);
        }
        EXPECT_EQ(r.window(c.load, c.bp), 3) << c.load;
        EXPECT_STREQ(r.st.last_reason, c.reason);
        EXPECT_EQ(r.st.downs, 1u);
        EXPECT_EQ(r.st.descent_used, 1);
    }
    Clock calm(1, 4, 4);
    calm.window(0.5, 0.04); // 4 % is not over budget
    EXPECT_EQ(calm.st.over, 0);
    EXPECT_EQ(calm.st.level, 4);
}

// With the descent armed at level 8 and a load of 1.6, the target is the highest L with
// L^2 x 1.6 / 64 <= 0.78: 5 (6 gives 0.9).
TEST(DynresRenderThread, FastDescentAimsByArea) {
    Clock r(1, 8, 8);
    EXPECT_EQ(dynrt_descent_target(&r.st, 1.6, 8), 5);
    EXPECT_EQ(dynrt_descent_target(&r.st, 9.0, 8), 2);  // 4 x 9 / 64 = 0.5625
    EXPECT_EQ(dynrt_descent_target(&r.st, 20.0, 8), 1); // not even 2: the floor
    EXPECT_EQ(r.window(1.6), 5);
    EXPECT_STREQ(r.st.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(r.st.fast_downs, 1u);
    EXPECT_EQ(r.st.descent_deadline, 0.25 + 6.0);

    // Six seconds after its first window the descent lapses: the same load then steps one level.
    Clock late(1, 8, 8);
    while (late.now < 6.25)
        late.window(0.5);
    EXPECT_EQ(late.st.descent_armed, 0);
    EXPECT_EQ(late.window(1.6), 7);
    EXPECT_STREQ(late.st.last_reason, "render cost over the interval");
}

// At a 20 ms period a frame of 100 ms of which 40 ms went on waiting for ring space is not a gap
// (60 ms is not above 80 ms); the same frame without the wait is.
TEST(DynresRenderThread, GapSubtractsBlockedTime) {
    Clock r(1, 4, 4);
    r.now = 1.0;
    const DynrtSample waited{0.020, 0.100, 1, 0.010, 0.040, 0, 0};
    dynrt_sample(&r.st, r.now, &waited);
    EXPECT_EQ(r.st.win_frames, 1);
    EXPECT_EQ(r.st.hold_until, 0);
    const DynrtSample not_waited{0.020, 0.100, 1, 0.010, 0, 0, 0};
    dynrt_sample(&r.st, r.now, &not_waited);
    EXPECT_EQ(r.st.win_frames, 0);
    EXPECT_EQ(r.st.hold_until, 2.0);
    EXPECT_STREQ(r.st.last_reason, "gap");
    EXPECT_EQ(r.st.held_windows, 1u);
}

// The cost does not follow the scale: the first ineffective down step is only a strike, the second
// within 2 s undoes to the higher level and blocks down steps for 20 s. When the second step works,
// the strike is forgotten and nothing is undone.
TEST(DynresRenderThread, TwoIneffectiveStepsUndoAndBlock) {
    Clock r(1, 6, 6);
    // Load 1.2 at every level. Armed descent: L^2 <= 0.78 x 36 / 1.2 = 23.4, so 6 -> 4.
    EXPECT_EQ(r.window(1.2), 4);
    EXPECT_STREQ(r.st.last_reason, "fast descent (predicted from area)");
    EXPECT_EQ(r.window(1.2), 4); // only counted
    // Judged: predicted 1.2 x (16/36 x 0.8 + 0.2) = 0.667, nothing removed: a strike. The window is
    // still over its budget and the descent is disarmed, so one level down.
    EXPECT_EQ(r.window(1.2), 3);
    EXPECT_EQ(r.st.strike_active, 1);
    EXPECT_EQ(r.st.strike_level, 6);
    EXPECT_EQ(r.st.descent_armed, 0);
    EXPECT_EQ(r.st.undos, 0u);
    EXPECT_EQ(r.st.down_blocked_until, 0);
    const double strike_t = r.now;
    EXPECT_EQ(r.window(1.2), 3);
    EXPECT_EQ(r.window(1.2), 6);
    EXPECT_LE(r.now - strike_t, 2.0);
    EXPECT_STREQ(r.st.last_reason, "two down steps did not lower the cost: undone, down steps blocked");
    EXPECT_EQ(r.st.undos, 1u);
    EXPECT_EQ(r.st.strike_active, 0);
    EXPECT_EQ(r.st.down_blocked_until, r.now + 20.0);
    EXPECT_EQ(r.st.down_block_len, 40.0);
    const double blocked = r.st.down_blocked_until;
    while (r.now < blocked) {
        ASSERT_EQ(r.st.level, 6);
        r.window(1.2);
    }
    EXPECT_EQ(r.st.level, 5);

    Clock once(1, 6, 6);
    once.window(1.2);
    once.window(1.2);
    EXPECT_EQ(once.window(1.2), 3); // the strike, then 4 -> 3
    once.window(0.5);               // only counted
    once.window(0.5);               // judged: 1.2 -> 0.5 is more than predicted
    EXPECT_EQ(once.st.strike_active, 0);
    EXPECT_EQ(once.st.undos, 0u);
    EXPECT_EQ(once.st.level, 3);
    EXPECT_EQ(once.st.down_blocked_until, 0);
}

// A slow guest with a GPU that keeps up is not over budget, whatever the load says.
TEST(DynresRenderThread, GuestBoundWindowDoesNotStep) {
    Clock r(1, 4, 4);
    for (int i = 0; i < 16; ++i)
        r.frame(0.9, 0, 1, 1.25 * P); // 0.9 periods of GPU time against 1.25 of wall
    EXPECT_EQ(r.st.guest_bound, 1);
    EXPECT_EQ(r.st.guest_bound_windows, 1u);
    EXPECT_EQ(r.st.over, 0);
    EXPECT_EQ(r.st.level, 4);
    EXPECT_STREQ(r.st.last_reason, "guest-bound (no step)");
    EXPECT_EQ(r.st.last_reason_t, 0); // the text changes, its time does not
    EXPECT_DOUBLE_EQ(r.st.last_guest_hz, 64 / 1.25);
}

// Headroom: the next level's predicted load at most 0.7 with no backpressure for 3 s, 2 s after the
// last change; the up step disarms the descent.
TEST(DynresRenderThread, HeadroomStepsUp) {
    Clock r(1, 4, 2);
    // predict(0.3, 2 -> 3) = 0.3 x (9/4 x 0.8 + 0.2) = 0.6
    for (int w = 0; w < 11; ++w)
        EXPECT_EQ(r.window(0.3), 2);
    EXPECT_EQ(r.window(0.3), 3);
    EXPECT_STREQ(r.st.last_reason, "headroom");
    EXPECT_EQ(r.now, 3.0);
    EXPECT_EQ(r.st.descent_armed, 0);
    EXPECT_EQ(r.st.up_time[3], 3.0);

    Clock busy_ring(1, 4, 2);
    for (int w = 0; w < 20; ++w)
        busy_ring.window(0.3, 0.02); // 2 % backpressure gathers no headroom
    EXPECT_EQ(busy_ring.st.level, 2);
}

TEST(DynresRenderThread, ForceAndNoPeriod) {
    Clock r(2, 6, 6);
    EXPECT_EQ(dynrt_force(&r.st, 1), 2);
    EXPECT_STREQ(r.st.last_reason, "forced");
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(r.frame(3.0, 0.5), 2);
    EXPECT_EQ(r.st.windows, 0u);
    EXPECT_EQ(dynrt_force(&r.st, 0), 2);
    EXPECT_STREQ(r.st.last_reason, "force released");
    const DynrtSample none{0, 0.1, 1, 0.1, 0, 0, 0};
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(dynrt_sample(&r.st, r.now += P, &none), 2);
    EXPECT_EQ(r.st.win_frames, 0);
    EXPECT_EQ(dynrt_sample(&r.st, r.now, nullptr), 2);
}

} // namespace
