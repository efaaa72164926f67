// The present cadence with a window: the panel refresh against the guest standard (forced with
// PSX_HOST_REFRESH_HZ as on a display without modes), the once-a-second probe with an injected
// clock, the following of a standard change, who may distrust driver vsync, the timing members
// of the debug server, and the two schedulers of interpolated presents. Expected periods and
// lines are worked out by hand from the 2 % rule.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display_query.h"
#include "frame_window.h"
#include "gl.h"
#include "host.h"
#include "host_frame.h"
#include "spu.h"

namespace {

const double kNtsc = 1000.0 / 59.94;

struct Panel {
    int display = 0;
    double refresh = 0, max = 0;
    int probes = 0;
} s_panel;
u64 s_now_ms;

const HostDisplayQuery kPanel = {
    [] { return s_panel.display; },
    [](int) {
        ++s_panel.probes;
        return s_panel.refresh;
    },
    [](int) { return s_panel.max; },
};

int s_window_stub;

class WindowCadence : public testing::Test {
  protected:
    void SetUp() override {
        saved_vsync_ = g_video_vsync;
        saved_guest_ = g_guest_frame_period_ms;
        saved_period_ = g_frame_period_ms;
        s_panel = Panel{};
        s_now_ms = 5000;
        sdl_window = reinterpret_cast<SDL_Window *>(&s_window_stub);
        host_display_query_set(&kPanel);
        host_ticks_set_clock([] { return s_now_ms; });
        forget_panel();
        g_video_vsync = 1;
    }
    void TearDown() override {
        sdl_window = nullptr;
        host_display_query_set(nullptr);
        host_ticks_set_clock(nullptr);
        forget_panel();
        g_video_vsync = saved_vsync_;
        g_guest_frame_period_ms = saved_guest_;
        g_frame_period_ms = saved_period_;
        unsetenv("PSX_HOST_REFRESH_HZ");
        unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    }
    static void forget_panel() {
        g_host_refresh_hz = g_host_refresh_max_hz = 0;
        g_host_refresh_display_idx = -2;
        g_host_refresh_last_probe_ms = 0;
    }
    static std::string refresh(int force_apply, int force_probe) {
        testing::internal::CaptureStdout();
        refresh_host_display_cadence(force_apply, force_probe);
        return testing::internal::GetCapturedStdout();
    }

  private:
    int saved_vsync_ = 0;
    double saved_guest_ = 0, saved_period_ = 0;
};

TEST_F(WindowCadence, ForcedPanelRefreshAgainstEachStandard) {
    const struct {
        const char *hz;
        double guest_ms;
        double period_ms;
        int interval, owns;
        const char *line;
    } cases[] = {
        {"50", kNtsc, kNtsc, 0, 0, "velkaroth: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {"59.94", kNtsc, kNtsc, 1, 1, "velkaroth: sync-to-host-refresh: pacing to 59.9 Hz panel (16.6834 ms/frame)\n"},
        {"60", kNtsc, 1000.0 / 60, 1, 1, "velkaroth: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n"},
        {"144", kNtsc, kNtsc, 1, 0, "velkaroth: host panel 144.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n"},
        {"50", 20.0, 20.0, 1, 1, "velkaroth: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n"},
        {"59.94", 20.0, 20.0, 1, 0, "velkaroth: host panel 59.9 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {"60", 20.0, 20.0, 1, 0, "velkaroth: host panel 60.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
        {"144", 20.0, 20.0, 1, 0, "velkaroth: host panel 144.0 Hz does not match guest cadence; keeping 50.00 Hz pacing\n"},
    };
    s_panel.refresh = 75; // the variable wins over the display mode
    for (const auto &c : cases) {
        setenv("PSX_HOST_REFRESH_HZ", c.hz, 1);
        g_guest_frame_period_ms = g_frame_period_ms = c.guest_ms;
        const std::string name = std::string(c.hz) + (c.guest_ms == 20.0 ? " PAL" : " NTSC");
        EXPECT_EQ(refresh(1, 1), c.line) << name;
        EXPECT_DOUBLE_EQ(g_host_refresh_hz, std::strtod(c.hz, nullptr)) << name;
        EXPECT_DOUBLE_EQ(g_frame_period_ms, c.period_ms) << name;
        EXPECT_EQ(present_effective_swap_interval(), c.interval) << name;
        EXPECT_EQ(present_vsync_owns_cadence(), c.owns) << name;
    }
}

TEST_F(WindowCadence, NoRefreshKnownPacesByTheWallClock) {
    g_guest_frame_period_ms = g_frame_period_ms = kNtsc;
    EXPECT_EQ(refresh(1, 1), "velkaroth: host refresh unknown; keeping 59.94 Hz pacing\n");
    EXPECT_DOUBLE_EQ(g_frame_period_ms, kNtsc);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    testing::internal::CaptureStdout();
    log_present_cadence();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: present cadence: wall-clock pacer (16.6834 ms/frame); driver vsync off (host refresh unknown)\n");
    host_display_query_set(nullptr); // no display known at all: the same
    EXPECT_EQ(refresh(1, 1), "velkaroth: host refresh unknown; keeping 59.94 Hz pacing\n");
    sdl_window = nullptr; // without a window nothing happens
    EXPECT_EQ(refresh(1, 1), "");
}

TEST_F(WindowCadence, ProbesAtMostOnceASecondPerDisplay) {
    g_guest_frame_period_ms = g_frame_period_ms = kNtsc;
    s_panel.refresh = 60;
    s_panel.max = 144;
    EXPECT_EQ(refresh(0, 0), "velkaroth: sync-to-host-refresh: pacing to 60.0 Hz panel (16.6667 ms/frame)\n");
    EXPECT_EQ(s_panel.probes, 1);
    EXPECT_DOUBLE_EQ(g_host_refresh_max_hz, 144);
    EXPECT_EQ(g_host_refresh_last_probe_ms, 5000u);

    setenv("PSX_HOST_REFRESH_HZ", "50", 1); // read at the next probe, not before
    for (u64 t : {5001u, 5500u, 5999u}) {
        s_now_ms = t;
        EXPECT_EQ(refresh(0, 0), "") << t;
    }
    EXPECT_EQ(s_panel.probes, 1);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 60);
    s_now_ms = 6000;
    EXPECT_EQ(refresh(0, 0), "velkaroth: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_EQ(s_panel.probes, 2);
    unsetenv("PSX_HOST_REFRESH_HZ");

    // Within 0.05 Hz nothing is applied; a forced probe skips the limit; so does another display.
    s_panel.refresh = 50.04;
    s_now_ms = 6100;
    EXPECT_EQ(refresh(0, 1), "");
    EXPECT_EQ(s_panel.probes, 3);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 50);
    s_panel.display = 1;
    s_now_ms = 6200;
    EXPECT_EQ(refresh(0, 0), "velkaroth: host panel 50.0 Hz does not match guest cadence; keeping 59.94 Hz pacing\n");
    EXPECT_EQ(g_host_refresh_display_idx, 1);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 50.04);

    // The highest refresh is at least the current one, and the variable may raise it.
    s_panel.refresh = 120;
    s_panel.max = 0;
    setenv("PSX_HOST_REFRESH_MAX_HZ", "165", 1);
    s_now_ms = 0; // a probe at tick 0 is recorded as 1, never as "never"
    refresh(0, 1);
    EXPECT_DOUBLE_EQ(g_host_refresh_max_hz, 165);
    EXPECT_EQ(g_host_refresh_last_probe_ms, 1u);
    unsetenv("PSX_HOST_REFRESH_MAX_HZ");
    setenv("PSX_HOST_REFRESH_HZ", "60x", 1); // unparsable: ignored
    refresh(1, 1);
    EXPECT_DOUBLE_EQ(g_host_refresh_hz, 120);
    EXPECT_DOUBLE_EQ(g_host_refresh_max_hz, 120);
}

TEST_F(WindowCadence, AStandardChangeReprobesTheWindowsPanel) {
    s_panel.refresh = 50;
    const int was_pal = static_cast<int>(psx_video_timing_is_pal());
    const auto follow = [] {
        testing::internal::CaptureStdout();
        sync_guest_cadence_to_video_standard();
        return testing::internal::GetCapturedStdout();
    };
    psx_video_timing_set_pal(0);
    follow();
    g_guest_frame_period_ms = g_frame_period_ms = kNtsc;
    psx_video_timing_set_pal(1);
    EXPECT_EQ(follow(), "velkaroth: guest video standard PAL: pacing 50.00 Hz\n"
                        "velkaroth: sync-to-host-refresh: pacing to 50.0 Hz panel (20.0000 ms/frame)\n"
                        "velkaroth: present cadence: driver vsync (50.0 Hz panel; wall-clock cap 20.0000 ms/frame)\n");
    EXPECT_EQ(follow(), ""); // followed once per change
    psx_video_timing_set_pal(was_pal);
    follow();
}

TEST(CadenceTrust, DriverVsyncIsDistrustedOnlyForTheComposedNvidiaRenderThread) {
    const struct {
        const char *env;
        int renderer, gl_active, fullscreen, thread, nvidia, trusted;
    } cases[] = {
        {nullptr, 1, 1, 0, 1, 1, 0}, {"0", 1, 1, 1, 1, 1, 0}, {"1", 1, 1, 0, 1, 1, 1},
        {nullptr, 1, 1, 2, 1, 1, 1}, {nullptr, 1, 1, 0, 1, 0, 1}, {nullptr, 1, 1, 0, 0, 1, 1},
        {nullptr, 0, 1, 0, 1, 1, 1}, {nullptr, 1, 0, 0, 1, 1, 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(present_driver_vsync_trusted(c.env, c.renderer, c.gl_active, c.fullscreen, c.thread, c.nvidia),
                  c.trusted)
            << (c.env ? c.env : "-") << c.renderer << c.gl_active << c.fullscreen << c.thread << c.nvidia;
}

TEST(CadenceJson, TimingMembersBehaveLikeSnprintf) {
    const double saved_period = g_frame_period_ms, saved_refresh = g_host_refresh_hz;
    const int saved_vsync = g_video_vsync;
    g_frame_period_ms = 20.0;
    g_host_refresh_hz = 0;
    g_video_vsync = 0;
    setenv("PSX_FAST_FORWARD_SPEED", "2.25", 1);
    PsxSpuShadowInfo spu{};
    spu_shadow_get_info(&spu);
    char swaps[1024];
    gl_renderer_swap_timing_json(swaps, sizeof swaps);
    char want[2048];
    std::snprintf(want, sizeof want,
                  "\"pal\":%d,\"guest_hz\":%s,\"pacer_hz\":50.000000,\"host_hz\":0.000,\"vsync_requested\":0,"
                  "\"swap_requested\":0,\"vsync_owns_clock\":0,\"fast_forward\":0,\"spu_hq_enabled\":%d,"
                  "\"spu_hq_proven\":%d,\"spu_hq_reverts\":%llu,\"spu_hq_correlation\":%.6f,\"spu_hq_level_ratio\":%.6f,"
                  "\"spu_hq_gain\":%.6f,\"fast_forward_target\":2.3,\"fast_forward_toggle_mode\":0,\"swaps\":{%s}",
                  psx_video_timing_is_pal() ? 1 : 0, psx_video_timing_is_pal() ? "50.000000" : "59.940000",
                  spu.enabled ? 1 : 0, spu.shadow_active ? 1 : 0, static_cast<unsigned long long>(spu.demotions),
                  static_cast<double>(spu.correlation), static_cast<double>(spu.level_ratio),
                  static_cast<double>(spu.gain), swaps);
    const int n = static_cast<int>(std::string(want).size());
    EXPECT_EQ(psx_display_timing_json(nullptr, 0), n);
    char buf[2048];
    EXPECT_EQ(psx_display_timing_json(buf, sizeof buf), n);
    EXPECT_STREQ(buf, want);
    char small[10];
    EXPECT_EQ(psx_display_timing_json(small, sizeof small), n);
    EXPECT_EQ(std::string(small), std::string(want, 9));
    unsetenv("PSX_FAST_FORWARD_SPEED");
    g_frame_period_ms = saved_period;
    g_host_refresh_hz = saved_refresh;
    g_video_vsync = saved_vsync;
}

TEST(PacingSchedule, InterpolationSlotsOfA30HzSourceOn60Hz) {
    const u64 tps = 1000000, t0 = 1000000;
    const double q = 1e6 / 60;
    FrameInterpolationSchedule s{};
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, t0, tps, 30, 60, 0.2, 0.6), 1);
    EXPECT_EQ(frame_interpolation_schedule_end(&s), static_cast<u64>(std::llround(t0 + 2 * q)));
    u64 time = 0;
    float weight = 0;
    ASSERT_EQ(frame_interpolation_schedule_next(&s, static_cast<u64>(t0 + q), &time, &weight), 1);
    EXPECT_EQ(time, static_cast<u64>(std::llround(t0 + q)));
    EXPECT_FLOAT_EQ(weight, 0.4f); // half way from 0.2 to 0.6
    ASSERT_EQ(frame_interpolation_schedule_next(&s, static_cast<u64>(t0 + 2 * q), &time, &weight), 1);
    EXPECT_EQ(time, static_cast<u64>(std::llround(t0 + 2 * q)));
    EXPECT_FLOAT_EQ(weight, 0.6f);
    EXPECT_EQ(frame_interpolation_schedule_next(&s, static_cast<u64>(t0 + 2 * q), &time, &weight), 0);

    // The next phase continues from the last end; far behind now it restarts at now.
    ASSERT_EQ(
        frame_interpolation_schedule_begin_phase(&s, static_cast<u64>(t0 + 2 * q), tps, 30, 60, 0.0, 1.0), 1);
    EXPECT_NEAR(static_cast<double>(s.origin) + s.start, t0 + 2 * q, 1e-6);
    EXPECT_DOUBLE_EQ(s.w0, 0.0);
    EXPECT_DOUBLE_EQ(s.w1, 1.0);
    ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, t0 + 10 * tps, tps, 30, 60, 0.0, 1.0), 1);
    EXPECT_DOUBLE_EQ(static_cast<double>(s.origin) + s.start, static_cast<double>(t0 + 10 * tps));
    EXPECT_EQ(frame_interpolation_schedule_due(&s, t0 + 10 * tps, 1e18, &time), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, static_cast<u64>(t0 + 10 * tps + q) + 1, 1e18, &time), 1);
    frame_interpolation_schedule_consume(&s);
    EXPECT_EQ(frame_interpolation_schedule_due(&s, static_cast<u64>(t0 + 10 * tps + q) + 1, 1e18, &time), 0);

    // Refused rates zero the schedule; every call takes a null schedule.
    const struct {
        u64 tps;
        double source, target;
    } refused[] = {{0, 30, 60}, {tps, 0.5, 60}, {tps, 30, 1001}, {tps, 61, 60}, {tps, NAN, 60}, {1, 30, 60}};
    for (const auto &r : refused) {
        EXPECT_EQ(frame_interpolation_schedule_begin_phase(&s, t0, r.tps, r.source, r.target, 0.0, 1.0), 0);
        EXPECT_EQ(frame_interpolation_schedule_next(&s, t0, &time, &weight), 0);
    }
    EXPECT_EQ(frame_interpolation_schedule_begin_phase(nullptr, t0, tps, 30, 60, 0.0, 1.0), 0);
    EXPECT_EQ(frame_interpolation_schedule_next(nullptr, t0, &time, &weight), 0);
    EXPECT_EQ(frame_interpolation_schedule_due(nullptr, t0, 0, &time), 0);
    EXPECT_EQ(frame_interpolation_schedule_end(nullptr), 0u);
    frame_interpolation_schedule_consume(nullptr);
    frame_interpolation_schedule_reset(nullptr);
}

// Hours of uptime on a nanosecond or 10 MHz counter, one phase after another for half an hour of
// guest frames: every phase keeps its slots (ratio x phases in all) and an integer ratio's last slot
// lands on the phase end, however large the counter.
TEST(PacingSchedule, LongRunsKeepEverySlot) {
    const struct {
        u64 tps, now;
        double source, target;
    } runs[] = {{1000000000, 55000000000000ull, 60, 120},
                {10000000, 540000000000ull, 60, 120},
                {1000000000, 55000000000000ull, 60, 240},
                {1000000000, 55000000000000ull, 50, 60},
                {1000000000, 55000000000000ull, 59.94, 144}};
    for (const auto &r : runs) {
        SCOPED_TRACE(r.target / r.source);
        FrameInterpolationSchedule s{};
        const int phases = 108000;
        const bool whole = std::fmod(r.target, r.source) == 0;
        u64 now = r.now, slots = 0, off_end = 0;
        for (int i = 0; i < phases; ++i) {
            ASSERT_EQ(frame_interpolation_schedule_begin_phase(&s, now, r.tps, r.source, r.target, 0.0, 1.0),
                      1);
            u64 time = 0, last = 0;
            float weight = 0;
            while (frame_interpolation_schedule_next(&s, now, &time, &weight)) {
                ++slots;
                last = now = std::max(now, time);
            }
            const u64 end = frame_interpolation_schedule_end(&s);
            if (whole && last != end) ++off_end;
            now = end;
        }
        EXPECT_NEAR((double)slots, phases * r.target / r.source, 1.0);
        EXPECT_EQ(off_end, 0u);
    }
}

TEST(PacingSchedule, FlipTrackerFollowsTheGuestsFlipPeriod) {
    FrameFlipTracker t;
    frame_flip_tracker_reset(&t);
    double phase = -1, next = -1;
    // Flips every second vblank: period 2 from the second flip on.
    const int flips[] = {1, 0, 1, 0, 1};
    const u32 want_count[] = {0, 1, 0, 1, 0};
    const u32 want_period[] = {1, 1, 2, 2, 2};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(frame_flip_tracker_vblank(&t, flips[i], &phase, &next), want_count[i]) << i;
        EXPECT_EQ(t.period, want_period[i]) << i;
    }
    EXPECT_DOUBLE_EQ(phase, 0.0);
    EXPECT_DOUBLE_EQ(next, 0.5);
    frame_flip_tracker_vblank(&t, 0, &phase, &next);
    EXPECT_DOUBLE_EQ(phase, 0.5);
    EXPECT_DOUBLE_EQ(next, 1.0);
    for (int i = 0; i < 8; ++i) frame_flip_tracker_vblank(&t, 0, &phase, &next);
    EXPECT_DOUBLE_EQ(phase, 1.0); // clamped
    frame_flip_tracker_vblank(&t, 1, &phase, &next);
    EXPECT_EQ(t.period, 4u); // a flip after 9 vblanks: at most 4
    EXPECT_EQ(frame_flip_tracker_vblank(nullptr, 1, &phase, &next), 0u);
    EXPECT_DOUBLE_EQ(phase, 0.0);
    EXPECT_DOUBLE_EQ(next, 1.0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 6, 5, 6), 0);
    EXPECT_EQ(frame_flip_is_new_frame(0, 1, 0, 5, 6, 5, 6), 1);
    EXPECT_EQ(frame_flip_is_new_frame(0, 0, 0, 5, 7, 5, 6), 1);
}

} // namespace
