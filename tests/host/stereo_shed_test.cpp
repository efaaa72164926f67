// The stereo shed policy against sequences worked by hand: a streak of sheds ended by its length
// or its time, probes that end or continue it, the band between hysteresis and budget, a zero
// budget, and the environment's settings with their clamps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_diag.h"

namespace {

StereoShedPolicy fresh(double budget) {
    StereoShedPolicy p;
    stereo_shed_policy_init(&p);
    stereo_shed_policy_set_budget(&p, budget);
    return p;
}

// The decisions of calls at the given times, as a string of 0s and 1s.
std::string decide(StereoShedPolicy &p, u64 from, u64 step, int calls) {
    std::string out;
    for (int i = 0; i < calls; ++i)
        out += stereo_shed_policy_should_shed(&p, from + i * step) ? '1' : '0';
    return out;
}

TEST(StereoShed, AStreakShedsEightPairsOrAQuarterSecondThenProbes) {
    StereoShedPolicy p = fresh(10);
    EXPECT_EQ(decide(p, 0, 1, 1), "0"); // nothing measured yet
    stereo_shed_policy_note_pair(&p, 14, 0, 1);
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 14);
    EXPECT_EQ(decide(p, 1, 1, 10), "1111111101"); // eight sheds, a probe, then the streak goes on
    EXPECT_EQ(p.total_sheds, 9u);
    EXPECT_EQ(p.probe_pending, 1);

    // At 40 ms a pair, the quarter second runs out before the eighth shed.
    StereoShedPolicy q = fresh(10);
    stereo_shed_policy_note_pair(&q, 14, 0, 1);
    EXPECT_EQ(decide(q, 100, 40, 8), "11111110"); // sheds at 0..240 ms of the streak, the probe at 280
    EXPECT_EQ(stereo_shed_policy_streak_ms(&q, 100 + 7 * 40 + 5), 5u);
}

TEST(StereoShed, ProbesEndOrContinueTheStreak) {
    StereoShedPolicy p = fresh(10);
    stereo_shed_policy_note_pair(&p, 14, 0, 1);
    decide(p, 1, 1, 9); // eight sheds and a probe
    stereo_shed_policy_note_pair(&p, 9, 10, 1);
    EXPECT_EQ(p.in_streak, 0); // a probe within budget ends it at once
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 9); // its cost replaces the average
    EXPECT_EQ(decide(p, 11, 1, 3), "000");

    StereoShedPolicy q = fresh(10);
    stereo_shed_policy_note_pair(&q, 14, 0, 1);
    decide(q, 1, 1, 9);
    stereo_shed_policy_note_pair(&q, 30, 10, 1);
    EXPECT_EQ(q.in_streak, 1);
    EXPECT_EQ(stereo_shed_policy_avg_ms(&q), 30);
    EXPECT_EQ(decide(q, 11, 1, 2), "11");
}

TEST(StereoShed, TheBandBelowTheBudgetKeepsAStreakButStartsNone) {
    StereoShedPolicy p = fresh(10);
    p.avg_ms = 9.5;
    EXPECT_EQ(decide(p, 0, 1, 3), "000");
    EXPECT_EQ(p.in_streak, 0);
    p.in_streak = 1;
    EXPECT_EQ(decide(p, 5, 1, 2), "11");
    p.avg_ms = 8.9; // below 0.9 x 10: the streak ends
    EXPECT_EQ(decide(p, 7, 1, 1), "0");
    EXPECT_EQ(p.in_streak, 0);
    EXPECT_EQ(stereo_shed_policy_streak_sheds(&p), 0);

    // With no budget any positive average is over it; a zero one is not.
    StereoShedPolicy z = fresh(-3);
    EXPECT_EQ(z.budget_ms, 0);
    EXPECT_EQ(decide(z, 0, 1, 1), "0");
    z.avg_ms = 0.01;
    EXPECT_EQ(decide(z, 1, 1, 1), "1");

    StereoShedPolicy off = fresh(10);
    off.enabled = 0;
    off.avg_ms = 50;
    EXPECT_EQ(decide(off, 0, 1, 2), "00");
    EXPECT_EQ(stereo_shed_policy_should_shed(nullptr, 0), 0);
}

TEST(StereoShed, AverageAgesAndReaders) {
    StereoShedPolicy p = fresh(10);
    stereo_shed_policy_note_pair(&p, -5, 100, 0); // taken as 0, not presented
    EXPECT_EQ(stereo_shed_policy_avg_ms(&p), 0);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 150), 0u);
    stereo_shed_policy_note_pair(&p, 20, 200, 1);
    EXPECT_DOUBLE_EQ(stereo_shed_policy_avg_ms(&p), 2.0); // 0.1 x 20 + 0.9 x 0
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 230), 30u);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(&p, 150), 0u); // earlier than the pair
    p.in_streak = 1, p.streak_start_ms = 10;
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 5), 0u); // a start in the future
    EXPECT_EQ(stereo_shed_policy_streak_ms(&p, 10 + 0x1'0000'0005ull), 0xFFFFFFFFu);
    stereo_shed_policy_reset(&p);
    EXPECT_EQ(p.avg_ms, 0);
    EXPECT_EQ(p.in_streak, 0);
    EXPECT_EQ(p.pairs, 0u);
    EXPECT_EQ(p.have_last_pair, 1); // the last pair's time survives a reset
    EXPECT_EQ(stereo_shed_policy_streak_sheds(nullptr), 0);
    EXPECT_EQ(stereo_shed_policy_streak_ms(nullptr, 1), 0u);
    EXPECT_EQ(stereo_shed_policy_avg_ms(nullptr), 0);
    EXPECT_EQ(stereo_shed_policy_pair_age_ms(nullptr, 1), 0u);
}

TEST(StereoShed, EnvironmentSettingsAreClamped) {
    struct Case {
        const char *shed, *probe, *streak, *hyst;
        int enabled;
        double probe_ms;
        int max_streak;
        double hysteresis;
    };
    const Case cases[] = {
        {nullptr, nullptr, nullptr, nullptr, 1, 250, 8, 0.9},
        {"", "5", "0", "0.1", 0, 10, 1, 0.5},
        {"0yes", "9999", "300", "2", 0, 5000, 240, 1.0},
        {"yes", "abc", "0x10", "x", 1, 10, 16, 0.5},
        {"1", "123.7", "010", "0.75", 1, 123.7, 8, 0.75},
    };
    const char *names[] = {"PSX_STEREO_SHED", "PSX_STEREO_SHED_PROBE_MS", "PSX_STEREO_SHED_MAX_STREAK",
                           "PSX_STEREO_SHED_HYSTERESIS"};
    for (const Case &c : cases) {
        const char *values[] = {c.shed, c.probe, c.streak, c.hyst};
        for (int i = 0; i < 4; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        StereoShedPolicy p;
        stereo_shed_policy_init(&p);
        stereo_shed_policy_configure_from_env(&p);
        SCOPED_TRACE(c.probe ? c.probe : "unset");
        EXPECT_EQ(p.enabled, c.enabled);
        EXPECT_DOUBLE_EQ(p.probe_ms, c.probe_ms);
        EXPECT_EQ(p.max_streak, c.max_streak);
        EXPECT_DOUBLE_EQ(p.hysteresis, c.hysteresis);
    }
    for (const char *n : names)
        unsetenv(n);
}

} // namespace
