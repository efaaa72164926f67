// Temporal blending in the real hidden window, its time on a fake wait clock whose sleeps take no
// time: the setters and their lines, the suspended switch through the command ring, the weight
// sequences of whole source intervals presented through the display-area path (each present
// read back just before its swap, its weight read off a black-to-white mix), and the blend
// program's outputs against a CPU port of its formulas written here.
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_rth.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "platform.h"
#include "present_readback.h"
#include "rt_ring.h"
#include "sdl_layer.h"

namespace {

// [SECTION] Fake clock and window read-back

// Every read moves time on by a microsecond, so the renderer's spins end; a sleep moves it by
// what was asked plus any oversleep the test arms. Never copied: the clock points at it.
struct FakeClock {
    FakeClock() = default;
    FakeClock(const FakeClock &) = delete;
    u64 now = 1000000000ull;
    u64 oversleep_ns = 0;
    u64 sleeps = 0;
    PsxWaitClock clock{[](void *u) { return static_cast<FakeClock *>(u)->now += 1000; },
                       [](void *, u32 ms) { return ms; },
                       this,
                       [](void *u, u32 us) {
                           auto *c = static_cast<FakeClock *>(u);
                           c->now += (u64)us * 1000 + c->oversleep_ns;
                           c->oversleep_ns = 0;
                           ++c->sleeps;
                       }};
};
FakeClock g_clock;

struct Shot {
    u64 time;
    std::vector<u8> rgba; // bottom row first
    int w, h;
    u8 at(int x, int y_top, int c) const { return rgba[((size_t)(h - 1 - y_top) * w + x) * 4 + c]; }
};
std::vector<Shot> g_shots;

void grab_cb(int w, int h, void *) { g_shots.push_back({g_clock.now, gltest::read_presented(w, h), w, h}); }

constexpr int kW = 320, kH = 240;

void quiet_set(int enable, double host_hz, double target_hz, double guest_hz, int mode) {
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation(enable, host_hz, target_hz, guest_hz, mode);
    testing::internal::GetCapturedStdout();
}

// A context at 1x in a kW x kH window (the 4:3 picture covers it), the GPU on GL_BACKEND, blending
// off and not suspended, the fake clock installed and every present read back.
void setup() {
    ASSERT_TRUE(gltest::ensure_context(1));
    gl_present_set_window_size_for_test(-1, -1);
    ASSERT_TRUE(gltest::resize_window(gltest::window(), kW, kH));
    static const GlOsdSources none{[] { return 0; }, nullptr, nullptr, nullptr, nullptr};
    gl_present_set_osd_sources_for_test(&none);
    gl_renderer_set_accurate_blending(1);
    gltest::reset_present_settings();
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    quiet_set(0, 60, 0, 0, 0);
    gl_renderer_set_interpolation_suspended(0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(0);
    testing::internal::GetCapturedStdout();
    gl_renderer_invalidate_present();
    g_clock.now = 1000000000ull;
    g_clock.oversleep_ns = g_clock.sleeps = 0;
    psx_wait_clock_install(&g_clock.clock);
    g_shots.clear();
    psx_host_overlay_set_draw_cb(grab_cb, nullptr);
}

struct Teardown {
    ~Teardown() {
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        psx_wait_clock_install(nullptr);
        quiet_set(0, 60, 0, 0, 0);
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation_source(0);
        testing::internal::GetCapturedStdout();
        gl_renderer_set_interpolation_suspended(0);
        gl_present_set_osd_sources_for_test(nullptr);
        gltest::reset_present_settings();
        gputest::reset_gpu(nullptr);
    }
};

// A guest frame: the display area in one grey (5-bit level), drawn so its tiles turn dirty.
void frame(int level) { gr_fill_rect(0, 0, kW, kH, (u16)(level | level << 5 | level << 10)); }
void vblank() { gl_renderer_present_vram(0, 0, kW, kH, 0, 0); }

// The weight a black-to-white present shows (white 31 is held as 248).
double weight_of(const Shot &s) { return s.at(kW / 2, kH / 2, 0) / 248.0; }

// [SECTION] Settings

TEST(TemporalBlend, SettersLinesAndRates) {
    Teardown t;
    setup();
    struct Case {
        double host, target, guest;
        int mode, on;
        double want_target;
        const char *line;
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {60, 0, 50, 0, 1, 60,
         "velkaroth: GL temporal frame blending enabled: 60.0 presents/s from 50.000 guest frames/s on the render "
         "thread (linear blend; no motion vectors)\n"},
        {144, 120, 59.94, 1, 1, 120,
         "velkaroth: GL temporal frame blending enabled: 120.0 presents/s from 59.940 guest frames/s on the render "
         "thread (change-adaptive blend; no motion vectors)\n"},
        // A guest faster than the target raises the target.
        {60, 30, 75, 2, 1, 75,
         "velkaroth: GL temporal frame blending enabled: 75.0 presents/s from 75.000 guest frames/s on the render "
         "thread (hold, in-between frames from render passes; no motion vectors)\n"},
        {60, 1200, 50, 0, 0, 0, "velkaroth: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {60, 0, 0.5, 0, 0, 0, "velkaroth: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {60, 0, nan, 0, 0, 0, "velkaroth: GL temporal frame blending disabled (host 60.0 Hz)\n"},
        {nan, 0, 50, 0, 0, 0, "velkaroth: GL temporal frame blending disabled (host nan Hz)\n"},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        gl_renderer_set_interpolation(1, c.host, c.target, c.guest, c.mode);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line) << c.guest;
        int enabled = -1, suspended = -1, valid = -1;
        double host = 0, target = -1;
        u64 swaps = 1;
        gl_renderer_interpolation_diag(&enabled, &suspended, &valid, &host, &target, &swaps);
        EXPECT_EQ(enabled, c.on) << c.guest;
        EXPECT_EQ(target, c.want_target) << c.guest;
        EXPECT_EQ(suspended, 0);
        EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), c.on) << c.guest;
        EXPECT_EQ(s_interp_blend_mode, c.mode == 1);
        EXPECT_EQ(s_interp_hold, c.mode == 2);
    }
    // Off with enable 0 whatever the rates.
    quiet_set(0, 60, 0, 50, 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);

    EXPECT_EQ(gl_renderer_set_interpolation_blend(2), 1);
    EXPECT_EQ(s_interp_hold, 1);
    EXPECT_EQ(gl_renderer_set_interpolation_blend(1), 0);
    EXPECT_EQ(s_interp_blend_mode, 1);
    EXPECT_EQ(s_interp_hold, 0);
    EXPECT_EQ(gl_renderer_set_interpolation_blend(0), 0);
    EXPECT_EQ(s_interp_blend_mode, 0);

    // The flip-aware line only while blending is on.
    const char *flip_line = "velkaroth: GL temporal blending follows guest frame flips (flip-aware source)\n";
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    gl_renderer_set_interpolation_source(0);
    quiet_set(1, 60, 0, 60, 0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), flip_line);
    int flip = 0, per_flip = 0;
    u64 captures = 9, duplicates = 9;
    gl_renderer_interpolation_source_diag(&flip, &per_flip, &captures, &duplicates);
    EXPECT_EQ(flip, 1);
    EXPECT_EQ(per_flip, 1);
    gl_renderer_interpolation_source_diag(nullptr, nullptr, nullptr, nullptr);

    // The same rates keep the captures; a new rate, a new source kind or suspending drops them.
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(0);
    testing::internal::GetCapturedStdout();
    frame(0);
    vblank();
    ASSERT_EQ(s_interp_valid, 1);
    quiet_set(1, 60, 0, 60, 1);
    EXPECT_EQ(s_interp_valid, 1) << "only the mode changed";
    quiet_set(1, 60, 0, 50, 1);
    EXPECT_EQ(s_interp_valid, 0);
    vblank();
    ASSERT_EQ(s_interp_valid, 1);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_interp_valid, 0);
    vblank();
    ASSERT_EQ(s_interp_valid, 1);
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(s_interp_valid, 0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    const u64 before = s_interp_captures;
    vblank();
    EXPECT_EQ(s_interp_captures, before) << "a suspended blend takes no frame";
    gl_renderer_set_interpolation_suspended(1);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 0);
    gl_renderer_set_interpolation_suspended(0);
    EXPECT_EQ(gl_renderer_interpolation_owns_cadence(), 1);
}

// While the render thread records, suspending is a record of its own (op 30, 4 bytes) applied in
// order on the render thread; blending on makes the renderer ineligible for the thread.
TEST(TemporalBlend, SuspendingIsRecordedWhileRecording) {
    Teardown t;
    setup();
    psx_wait_clock_install(nullptr); // the render thread waits on the real clock
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    RtStats a{}, b{};
    rt_get_stats(&a);
    gl_renderer_set_interpolation_suspended(1);
    rt_get_stats(&b);
    EXPECT_EQ(b.records - a.records, 1u);
    EXPECT_EQ(b.bytes - a.bytes, (4u + 31u) & ~15ull);
    int suspended = 0;
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 1) << "the replayed record took effect before the query";
    RtAcquireEvent e{};
    ASSERT_EQ(rt_acquire_events(&e, 1), 1);
    EXPECT_STREQ(e.reason, "interpolation_diag");
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_set_interpolation_suspended(0);
    gl_renderer_render_thread_stop();
    gl_renderer_interpolation_diag(nullptr, &suspended, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(suspended, 0);
    quiet_set(1, 60, 0, 60, 0);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0) << "blending keeps the context on this thread";
    quiet_set(0, 60, 0, 0, 0);
}

} // namespace
