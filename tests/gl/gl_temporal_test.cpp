// Temporal blending in the real hidden window, its time on a fake wait clock whose sleeps take no
// time: the setters and their lines, the suspended switch through the command ring, the weight
// sequences of whole source intervals presented through the display-area path (each present
// read back just before its swap, its weight read off a black-to-white mix), and the blend
// program's outputs against a CPU port of its formulas written here.
#include <algorithm>
#include <cmath>
#include <cstdio>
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

// [SECTION] Intervals on the fake clock

// The grey the centre of each present shows, on the 0..255 scale of a black-to-white mix
// (white 31 shows as 255, as a plain present shows it).
std::vector<int> centre_levels() {
    std::vector<int> out;
    for (const Shot &sh : g_shots)
        out.push_back(sh.at(kW / 2, kH / 2, 0));
    return out;
}

testing::AssertionResult levels_near(const std::vector<int> &got, const std::vector<double> &want_weights,
                                     const std::vector<int> &from, const std::vector<int> &to) {
    if (got.size() != want_weights.size())
        return testing::AssertionFailure() << got.size() << " presents, want " << want_weights.size();
    for (size_t i = 0; i < got.size(); ++i) {
        const double want = from[i] + (to[i] - from[i]) * want_weights[i];
        if (std::fabs(got[i] - want) > 1.01)
            return testing::AssertionFailure() << "present " << i << " shows " << got[i] << ", want " << want;
    }
    return testing::AssertionSuccess();
}

// 60 presents/s from 50 frames/s: five 20 ms intervals hold six presents 16.7 ms apart, each
// weighted by where its slot falls in its interval (weights worked out by hand).
TEST(TemporalBlend, SixtyFromFiftyWeightsEachPresentByItsSlot) {
    Teardown t;
    setup();
    quiet_set(1, 60, 0, 50, 0);
    const u64 t0 = g_clock.now;
    for (int f = 0; f < 6; ++f) {
        frame(f % 2 ? 31 : 0);
        vblank();
    }
    const std::vector<double> w = {5 / 6.0, 2 / 3.0, 1 / 2.0, 1 / 3.0, 1 / 6.0, 1.0, 5 / 6.0};
    const std::vector<int> from = {0, 0, 255, 0, 255, 255, 0}, to = {0, 255, 0, 255, 0, 0, 255};
    EXPECT_TRUE(levels_near(centre_levels(), w, from, to));
    ASSERT_EQ(g_shots.size(), 7u);
    for (size_t i = 1; i < g_shots.size(); ++i)
        EXPECT_NEAR((double)(g_shots[i].time - g_shots[i - 1].time), 1e9 / 60, 50e3) << i;
    EXPECT_NEAR((double)(g_clock.now - t0), 6 * 20e6, 100e3) << "each call returns at its interval's end";
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.type, 4);
    EXPECT_EQ(e.src_w, kW);
    EXPECT_EQ(e.src_h, kH);
    u64 swaps = 0;
    gl_renderer_interpolation_diag(nullptr, nullptr, nullptr, nullptr, nullptr, &swaps);
    EXPECT_GE(swaps, 7u);
    EXPECT_GT(g_clock.sleeps, 0u) << "long waits sleep";
}

// The flip-aware source: a game flipping every second vblank blends 0 to 0.5 on the flip's vblank
// and 0.5 to 1.0 on the repeated one; flips 6 vblanks apart blend over 4 vblanks and then hold.
TEST(TemporalBlend, FlipAwareWeightsSpreadOverTheMeasuredFlip) {
    Teardown t;
    setup();
    quiet_set(1, 120, 0, 60, 0);
    testing::internal::CaptureStdout();
    gl_renderer_set_interpolation_source(1);
    testing::internal::GetCapturedStdout();
    u64 captures0 = 0, duplicates0 = 0;
    gl_renderer_interpolation_source_diag(nullptr, nullptr, &captures0, &duplicates0);
    for (int vb = 0; vb < 6; ++vb) {
        if (vb % 2 == 0) frame(vb % 4 ? 31 : 0);
        vblank();
    }
    int per_flip = 0;
    u64 captures = 0, duplicates = 0;
    gl_renderer_interpolation_source_diag(nullptr, &per_flip, &captures, &duplicates);
    EXPECT_EQ(per_flip, 2);
    EXPECT_EQ(captures - captures0, 3u);
    EXPECT_EQ(duplicates - duplicates0, 3u);
    // The first flip has no period yet (0..1, then held); then black to white, white to black.
    const std::vector<double> w2 = {0.5, 1, 1, 1, 0.25, 0.5, 0.75, 1, 0.25, 0.5, 0.75, 1};
    const std::vector<int> from2 = {0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255};
    const std::vector<int> to2 = {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0};
    EXPECT_TRUE(levels_near(centre_levels(), w2, from2, to2));

    gl_renderer_invalidate_present();
    g_shots.clear();
    for (int vb = 0; vb < 12; ++vb) {
        if (vb % 6 == 0) frame(vb ? 31 : 0);
        vblank();
    }
    gl_renderer_interpolation_source_diag(nullptr, &per_flip, nullptr, nullptr);
    EXPECT_EQ(per_flip, 4);
    ASSERT_EQ(g_shots.size(), 24u);
    g_shots.erase(g_shots.begin(), g_shots.begin() + 12);
    const std::vector<double> w6 = {0.125, 0.25, 0.375, 0.5, 0.625, 0.75, 0.875, 1, 1, 1, 1, 1};
    EXPECT_TRUE(levels_near(centre_levels(), w6, std::vector<int>(12, 0), std::vector<int>(12, 255)));
}

// A present that comes 12 ms into a 20 ms interval whose slot was at 10 ms gets the weight of 12 ms.
TEST(TemporalBlend, ALatePresentGetsTheWeightOfItsTime) {
    Teardown t;
    setup();
    quiet_set(1, 100, 0, 50, 0);
    frame(0);
    vblank();
    frame(31);
    g_clock.now += 12000000;
    vblank();
    ASSERT_EQ(g_shots.size(), 4u);
    g_shots.erase(g_shots.begin(), g_shots.begin() + 2);
    EXPECT_TRUE(levels_near(centre_levels(), {0.6, 1.0}, {0, 0}, {255, 255}));
}

// A picture with something in every row and column, different for each k.
void pattern(int k) {
    std::vector<u16> px((size_t)kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            px[(size_t)y * kW + x] = (u16)(((x + k * 7) * 31 / (kW + 7 * k)) | ((y * 31 / (kH - 1)) << 5) |
                                           ((((x / 8) ^ (y / 8) ^ k) & 1) * 31) << 10);
    gr_vram_transfer_in(0, 0, kW, kH, px.data());
}

// Hold mode shows the newest frame unmixed at every present, as the plain present shows it.
TEST(TemporalBlend, HoldShowsTheNewestFrameAsAPlainPresentWould) {
    Teardown t;
    setup();
    std::vector<std::vector<u8>> plain;
    for (int k : {1, 2}) {
        pattern(k);
        vblank();
        ASSERT_EQ(g_shots.size(), plain.size() + 1);
        plain.push_back(g_shots.back().rgba);
    }
    g_shots.clear();
    quiet_set(1, 120, 0, 60, 2);
    for (int k : {1, 2}) {
        pattern(k);
        vblank();
    }
    ASSERT_EQ(g_shots.size(), 4u);
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(gltest::bytes_differ(g_shots[i].rgba, plain[i / 2]), 0u) << i;
}

// Changing between the display area and a wide surface starts again from no capture.
TEST(TemporalBlend, SwitchingSurfacesStartsFromNoCapture) {
    Teardown t;
    setup();
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gr_wide_configure(0, 0);
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0x7FFF);
    gr_wide_disable_target();
    quiet_set(1, 120, 0, 60, 0);
    frame(0);
    vblank();
    frame(31);
    vblank();
    EXPECT_EQ(s_interp_valid, 2);
    EXPECT_EQ(s_interp_source_path, 0);
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(s_interp_valid, 1);
    EXPECT_EQ(s_interp_source_path, 1);
    EXPECT_EQ(s_interp_w, 426);
    EXPECT_EQ(s_interp_prev, s_interp_cur);
    ASSERT_EQ(g_shots.size(), 6u);
    EXPECT_EQ(gltest::bytes_differ(g_shots[4].rgba, g_shots[5].rgba), 0u) << "the wide frame mixed with itself";
    frame(0);
    vblank();
    EXPECT_EQ(s_interp_valid, 1);
    EXPECT_EQ(s_interp_source_path, 0);
    gr_wide_configure(0, 0);
    g_ws_bd_stretch_on = stretch;
}

// [SECTION] The blend program against a CPU port

double smoothstep(double e0, double e1, double x) {
    const double t = std::fmin(std::fmax((x - e0) / (e1 - e0), 0.0), 1.0);
    return t * t * (3 - 2 * t);
}

struct BlendCase {
    int mode;
    double alpha, gamma;
    int scan;         // scanlines at strength 0.6 over 120 source lines shown on 240
    const char *name;
};

// One window pixel of the blend of a towards b at weight alpha, v the sample's height (0 at the top).
void blend_port(const u8 *a, const u8 *b, const BlendCase &c, double v, double out[3]) {
    double w = c.alpha;
    if (c.mode == 1) {
        double change = 0;
        for (int k = 0; k < 3; ++k)
            change = std::fmax(change, std::fabs(b[k] - a[k]) / 255.0);
        const double safe = 1 - smoothstep(0.08, 0.20, change);
        const double nearer = c.alpha < 0.5 ? 0.0 : 1.0;
        w = nearer + (c.alpha - nearer) * safe;
    }
    for (int k = 0; k < 3; ++k) {
        double x = (a[k] + (b[k] - a[k]) * w) / 255.0;
        if (c.scan) {
            const double p = v * 120 - std::floor(v * 120);
            x *= 1 - 0.6 * 1.0 * (1 - std::sin(3.14159265 * p));
        }
        if (c.gamma > 0 && c.gamma != 1) x = std::pow(std::fmax(x, 0.0), 1 / c.gamma);
        out[k] = x * 255;
    }
}

// Two pictures whose columns differ by a ramp of amounts (none, 0.05, 0.1, 0.15, 0.2, 0.5 and
// 1.0 of full scale, in bands of 40 columns), over rows of varied colour.
const int kDeltas[8] = {0, 13, 26, 38, 51, 128, 255, 5};
void blend_pictures(std::vector<u8> &a, std::vector<u8> &b) {
    a.assign((size_t)kW * kH * 4, 255);
    b = a;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const int d = kDeltas[x / 40];
            u8 *pa = &a[((size_t)y * kW + x) * 4], *pb = &b[((size_t)y * kW + x) * 4];
            const int base[3] = {(y * 255 / (kH - 1)) * (255 - d) / 255, (x % 40) * 3, 200 - d * 200 / 255};
            for (int k = 0; k < 3; ++k) {
                pa[k] = (u8)base[k];
                pb[k] = (u8)(k == 1 ? (base[k] + d > 255 ? base[k] - d : base[k] + d) : base[k] + d * (k == 0));
            }
            pb[2] = (u8)(base[2] + (d > 0 ? d / 2 : 0)); // a second channel changes by less
        }
}

GLuint upload(const std::vector<u8> &px) {
    GLuint tex = 0;
    glGenTextures(1, &tex);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kW, kH, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

TEST(TemporalBlend, BlendProgramMatchesItsFormulas) {
    Teardown t;
    setup();
    std::vector<u8> a, b;
    blend_pictures(a, b);
    const GLuint ta = upload(a), tb = upload(b);
    const BlendCase cases[] = {
        {0, 0.0, 1, 0, "linear 0"},          {0, 0.25, 1, 0, "linear 0.25"},
        {0, 0.5, 1, 0, "linear 0.5"},        {0, 0.8, 1, 0, "linear 0.8"},
        {0, 1.0, 1, 0, "linear 1"},          {1, 0.3, 1, 0, "adaptive 0.3"},
        {1, 0.49, 1, 0, "adaptive 0.49"},    {1, 0.5, 1, 0, "adaptive 0.5"},
        {1, 0.7, 1, 0, "adaptive 0.7"},      {0, 0.4, 1, 1, "linear with scanlines"},
        {1, 0.6, 2.2, 0, "adaptive, gamma"}, {0, 0.5, 1.8, 1, "scanlines and gamma"},
    };
    for (const BlendCase &c : cases) {
        // The settings first: a gamma change forgets the captures.
        gl_renderer_set_accurate_blending(0); // captures without the 5-bit encoding
        gl_renderer_set_post_gamma_for_test((float)c.gamma);
        gl_renderer_set_scanlines(c.scan, 0.6f);
        quiet_set(1, 120, 0, 60, c.mode);
        frame(3);
        gl_renderer_present_vram(0, 0, kW, c.scan ? kH / 2 : kH, 0, 0);
        ASSERT_GT(s_interp_valid, 0) << c.name;
        g_shots.clear();
        ASSERT_EQ(interp_present_pair(ta, tb, (float)c.alpha, c.mode), 1) << c.name;
        ASSERT_EQ(g_shots.size(), 1u);
        const Shot &sh = g_shots[0];
        int worst = 0;
        double sum = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                double want[3];
                const size_t o = ((size_t)y * kW + x) * 4;
                blend_port(&a[o], &b[o], c, (y + 0.5) / kH, want);
                for (int k = 0; k < 3; ++k) {
                    const double d = std::fabs(sh.at(x, y, k) - want[k]);
                    worst = std::max(worst, (int)std::lround(d));
                    sum += d;
                }
            }
        EXPECT_LE(worst, 2) << c.name;
        EXPECT_LE(sum / (kW * kH * 3), 0.5) << c.name;
        // Change-adaptive: a half-scale change snaps to the nearer frame, a 0.05 change mixes.
        if (c.mode == 1 && c.gamma == 1) {
            const int x_half = 5 * 40 + 20, x_small = 1 * 40 + 20, y = 100;
            const u8 *near = c.alpha < 0.5 ? a.data() : b.data();
            EXPECT_NEAR(sh.at(x_half, y, 0), near[((size_t)y * kW + x_half) * 4], 1) << c.name;
            const size_t o = ((size_t)y * kW + x_small) * 4;
            EXPECT_NEAR(sh.at(x_small, y, 0), a[o] + (b[o] - a[o]) * c.alpha, 1.01) << c.name;
        }
    }
    glDeleteTextures(1, &ta);
    glDeleteTextures(1, &tb);
    gl_renderer_set_accurate_blending(1);
}

// With PSX_GL_INTERP_DIAG the cadence is printed once at least 5 s have passed since the last line.
TEST(TemporalBlend, CadenceLineEveryFiveSecondsWithItsSwitch) {
    Teardown t;
    setup();
    for (const char *value : {"0", "1"}) {
        setenv("PSX_GL_INTERP_DIAG", value, 1);
        quiet_set(1, 60, 0, 60, 0);
        unsetenv("PSX_GL_INTERP_DIAG");
        testing::internal::CaptureStdout();
        for (int i = 0; i < 3; ++i) {
            frame(i % 2 ? 31 : 0);
            g_clock.now += 5100000000ull;
            vblank();
        }
        frame(0);
        vblank(); // within 5 s of the last line
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string head = "velkaroth: GL temporal-blend cadence: ";
        size_t n = 0;
        for (size_t at = out.find(head); at != std::string::npos; at = out.find(head, at + 1))
            ++n;
        if (value[0] == '0') {
            EXPECT_EQ(n, 0u) << out;
            continue;
        }
        EXPECT_GE(n, 2u) << out;
        EXPECT_LE(n, 3u) << out;
        double caps = 0, presents = 0;
        const size_t last = out.rfind(head);
        ASSERT_EQ(std::sscanf(out.c_str() + last + head.size(), "%lf captures/s, %lf presents/s (single context)\n", &caps,
                              &presents),
                  2)
            << out;
        // One capture and one present in the 5.1 s since the previous line.
        EXPECT_NEAR(caps, 1 / 5.117, 0.01) << out;
        EXPECT_NEAR(presents, 1 / 5.117, 0.01) << out;
    }
}

} // namespace
