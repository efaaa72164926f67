// Frame pacing and the present cadence: the pacer's sleep rule and deadlines, the fast-forward
// multiplier, and who owns the cadence for each vsync request and panel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host.h"

namespace {

// Checks pacing at three levels: plain arithmetic on tick counts, a pacer that really waits on the
// host clock, and decisions taken from the environment and global settings. The pacer carries its
// state from call to call in its deadline, so the order of the waits matters. The settings are
// shared by the whole process, which is why the tests that change them put them back at the end.
TEST(Pacing, SleepRule) {
    const u64 tps = 1000000; // microsecond ticks
    // The sleep is the whole milliseconds left, less one, and never below 0: at 10000 there are
    // 6683 ticks left, so 6 ms becomes 5. At 20000 the deadline has passed, where an unsigned
    // subtraction would wrap, and the answer must be 0. A zero tick rate gives 0 as well.
    const struct {
        u64 now, deadline, tps, period;
        u32 want;
    } cases[] = {{0, 16683, tps, 16683, 15}, {10000, 16683, tps, 16683, 5}, {15000, 16683, tps, 16683, 0},
                 {14000, 16683, tps, 16683, 1}, {16683, 16683, tps, 16683, 0}, {20000, 16683, tps, 16683, 0},
                 {0, 100000, tps, 16683, 15}, // never more than one period
                 {0, 16683, 0, 16683, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(frame_pacing_sleep_ms(c.now, c.deadline, c.tps, c.period), c.want) << c.now << " " << c.deadline;
}

TEST(Pacing, PacerDeadlines) {
    // A zeroed pacer has no deadline yet; the first wait must set one.
    FramePacer pacer{};
    frame_pacer_wait(&pacer, 10.0);
    const u64 first = pacer.deadline;
    ASSERT_NE(first, 0u);
    frame_pacer_wait(&pacer, 10.0); // waits out the first period, then schedules the next one
    // Deadlines are in nanoseconds, 10 ms being 10000000. The exact match shows that the next one
    // is counted from the last deadline and not from the time of waking, so late wake-ups do not
    // add up.
    EXPECT_EQ(pacer.deadline, first + 10000000u);
    pacer.deadline = 1; // far behind: start over from now rather than catch up
    frame_pacer_wait(&pacer, 10.0);
    EXPECT_GT(pacer.deadline, first);
    // A null pacer must simply be tolerated.
    frame_pacer_wait(nullptr, 10.0);
}

TEST(Pacing, FastForwardMultiplier) {
    const double saved = g_fast_forward_preference;
    g_fast_forward_preference = 2.26;
    // Results are rounded to one decimal, so 8.25 gives 8.3 and the preference 2.26 gives 2.3. -1
    // is the result for "max", "MAX" and "0". Text that is out of range, has trailing characters,
    // is not a number or mixes case falls back to the preference.
    const struct {
        const char *env;
        double want;
    } cases[] = {{nullptr, 2.3}, {"", 2.3}, {"max", -1}, {"MAX", -1}, {"0", -1}, {"8.25", 8.3}, {"16", 16},
                 {"16.1", 2.3}, {"0.5", 2.3}, {"3x", 2.3}, {"nan", 2.3}, {"Max", 2.3}};
    for (const auto &c : cases) {
        // The last argument lets each row overwrite the value before it. The null row unsets the
        // variable, so a value inherited from the shell cannot decide it.
        if (c.env) setenv("PSX_FAST_FORWARD_SPEED", c.env, 1);
        else unsetenv("PSX_FAST_FORWARD_SPEED");
        EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), c.want) << (c.env ? c.env : "(unset)");
    }
    unsetenv("PSX_FAST_FORWARD_SPEED");
    // The preference is held to 5.0, although the environment may ask for as much as 16.
    g_fast_forward_preference = 7.0;
    EXPECT_DOUBLE_EQ(manual_fast_forward_multiplier(), 5.0);
    g_fast_forward_preference = saved;
}

TEST(Pacing, WhoOwnsThePresentCadence) {
    const double ntsc = 1000.0 / 59.94, pal = 20.0;
    // The driver owns the cadence only where panel and game periods nearly agree: 16.6667 ms
    // against 16.6834 ms at 60 Hz. A PAL game needs 20 ms, so the pacer keeps it there. A 48 Hz
    // panel takes 20.8333 ms per refresh, longer than 20 ms, so synchronized swaps would hold the
    // game back and the interval is 0.
    const struct {
        const char *name;
        int vsync, interpolation, slow;
        double refresh, guest_ms, pacer_ms;
        int interval, owns;
        const char *line;
    } cases[] = {
        {"60 Hz panel, NTSC game", 1, 0, 0, 60.0, ntsc, 1000.0 / 60.0, 1, 1,
         "velkaroth: present cadence: driver vsync (60.0 Hz panel; wall-clock cap 16.6667 ms/frame)\n"},
        {"60 Hz panel, PAL game", 1, 0, 0, 60.0, pal, pal, 1, 0,
         "velkaroth: present cadence: wall-clock pacer (20.0000 ms/frame); synchronized swaps on 60 Hz panel\n"},
        {"adaptive on a 60 Hz panel", -1, 0, 0, 60.0, ntsc, ntsc, -1, 1, nullptr},
        {"panel slower than the pacer", 1, 0, 0, 48.0, pal, pal, 0, 0,
         "velkaroth: present cadence: wall-clock pacer (20.0000 ms/frame); driver vsync off on 48 Hz panel\n"},
        {"headless: refresh unknown", 1, 0, 0, 0.0, ntsc, ntsc, 0, 0,
         "velkaroth: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n"},
        {"vsync off", 0, 0, 0, 60.0, ntsc, ntsc, 0, 0, "velkaroth: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {"generated frames mode", 2, 0, 0, 60.0, ntsc, ntsc, 0, 0, nullptr},
        {"interpolation", 1, 1, 0, 60.0, ntsc, ntsc, 0, 0,
         "velkaroth: present cadence: wall-clock pacer (16.6834 ms/frame)\n"},
        {"slow presents", 1, 0, 1, 60.0, ntsc, ntsc, 0, 0, nullptr},
        {"uncapped", 1, 0, 0, 60.0, ntsc, 0.0, 0, 0, "velkaroth: present cadence: uncapped (no pacer, no vsync)\n"},
    };
    const int saved_vsync = g_video_vsync, saved_interp = g_frame_interpolation;
    const double saved_guest = g_guest_frame_period_ms, saved_pacer = g_frame_period_ms;
    for (const auto &c : cases) {
        // All six inputs are written for every row, so no row depends on the one before it.
        g_video_vsync = c.vsync;
        g_frame_interpolation = c.interpolation;
        g_present_vsync_disabled = c.slow;
        g_host_refresh_hz = c.refresh;
        g_guest_frame_period_ms = c.guest_ms;
        g_frame_period_ms = c.pacer_ms;
        EXPECT_EQ(present_effective_swap_interval(), c.interval) << c.name;
        EXPECT_EQ(present_vsync_owns_cadence(), c.owns) << c.name;
        EXPECT_EQ(psx_present_vsync_owns_cadence(), c.owns) << c.name;
        // Wall pacing follows the pacer period alone: it stays on as a cap even in the first row,
        // where vsync owns the cadence.
        EXPECT_EQ(present_should_wall_pace(), c.pacer_ms > 0) << c.name;
        // Rows with a null line check the decisions but not the log text.
        if (!c.line) continue;
        testing::internal::CaptureStdout();
        log_present_cadence();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.name;
    }
    g_video_vsync = saved_vsync;
    g_frame_interpolation = saved_interp;
    g_guest_frame_period_ms = saved_guest;
    g_frame_period_ms = saved_pacer;
    g_present_vsync_disabled = 0;
    g_host_refresh_hz = 0;
}

} // namespace
