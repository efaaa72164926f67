// Frame generation on the GL renderer: records handed to the render thread's executor on this
// thread (the ring is not running, so presents draw here), a clock and ring counters the test
// drives. The frame layers and their replay, the flip handling and the tick by their rules, a
// generated picture against an independent rasterisation of the scene under the interpolated
// camera, the kept real frame, and the emulated VRAM left alone.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fg_internal.h"
#include "gl_rth.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "platform.h"
#include "present_readback.h"
#include "textures_fake.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr int kBufY[2] = {0, 256};

// [SECTION] Clock and ring
struct FakeClock {
    u64 now = 1000000000ull;
    PsxWaitClock clock{[](void *u) { return static_cast<FakeClock *>(u)->now; },
                       [](void *, u32 ms) { return ms; }, this, [](void *, u32) {}};
};
FakeClock g_clock;
u64 g_bp_events, g_wait_ns;
int g_ahead;
const FgRingCounters kFakeRing{[] { return g_bp_events; }, [] { return g_ahead; }, [] { return g_wait_ns; }};

// [SECTION] Records
void exec_bytes(int op, const void *payload, u32 bytes, int arg = 0) {
    RtCommandHeader h{};
    h.op = (i16)op;
    h.arg = (i16)arg;
    h.payload_bytes = bytes;
    gl_rth_exec(nullptr, &h, payload);
}
void exec(int op, std::vector<i32> w, int arg = 0) { exec_bytes(op, w.data(), (u32)(w.size() * 4), arg); }
void present(int y, int w = kW, int h = kH) {
    i32 head[20] = {};
    head[11] = 0, head[12] = y, head[13] = w, head[14] = h;
    head[17] = 0, head[18] = y;
    head[19] = 6;
    exec_bytes(31, head, 80);
}
u16 rgb15(int r, int g, int b) { return (u16)(r | g << 5 | b << 10); }

// A camera-keyed scene: a grid of points in view space, seen by a camera at (cx, 0, cz), drawn
// into display buffer `buf` as flat triangles, each preceded by its vertex sources.
struct Tri {
    float x[3], y[3];
    u16 colour;
};
constexpr double kH3 = 300.0;
struct Scene {
    double camx = 0, camz = 0;
    double near_z = 0; // non-zero: one more triangle this close to the camera
};
void project(const Scene &s, double X, double Y, double Z, double *sx, double *sy, double *vz) {
    const double x = X - s.camx, z = Z - s.camz;
    *sx = 160.0 + kH3 * x / z;
    *sy = 120.0 + kH3 * Y / z;
    *vz = z;
}
std::vector<Tri> scene_tris(const Scene &s, std::vector<std::array<double, 9>> *view = nullptr,
                            std::vector<std::array<u32, 3>> *keys = nullptr) {
    std::vector<Tri> out;
    const int n = 6;
    auto point = [&](int i, int j, double *X, double *Y, double *Z) {
        *X = -300.0 + 120.0 * i;
        *Y = -200.0 + 80.0 * j;
        *Z = 900.0 + 60.0 * ((i + 2 * j) % 4);
    };
    auto add = [&](const int(*ij)[2], u32 key0, u16 c, bool close) {
        Tri t{};
        std::array<double, 9> v{};
        std::array<u32, 3> k{};
        for (int m = 0; m < 3; ++m) {
            double X, Y, Z;
            if (close) {
                X = s.camx - 2.0 + 4.0 * (m == 1), Y = -2.0 + 4.0 * (m == 2), Z = s.near_z + s.camz;
            } else {
                point(ij[m][0], ij[m][1], &X, &Y, &Z);
            }
            double sx, sy, vz;
            project(s, X, Y, Z, &sx, &sy, &vz);
            t.x[m] = (float)std::floor(sx + 0.5), t.y[m] = (float)std::floor(sy + 0.5);
            v[3 * m] = X - s.camx, v[3 * m + 1] = Y, v[3 * m + 2] = vz;
            k[m] = close ? 0xC0000000u + (u32)m : key0 + (u32)(ij[m][0] * 16 + ij[m][1]);
        }
        t.colour = c;
        out.push_back(t);
        if (view) view->push_back(v);
        if (keys) keys->push_back(k);
    };
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n; ++j) {
            const int a[3][2] = {{i, j}, {i + 1, j}, {i, j + 1}};
            const int b[3][2] = {{i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
            add(a, 0x10000u, (i + j) % 2 ? rgb15(31, 0, 0) : rgb15(0, 31, 0), false);
            add(b, 0x10000u, (i + j) % 2 ? rgb15(0, 0, 31) : rgb15(31, 31, 0), false);
        }
    if (s.near_z > 0) add(nullptr, 0, rgb15(31, 31, 31), true);
    return out;
}

// One real frame of the scene in buffer buf: area, offset, a clear, the keyed triangles, then a
// small fill after them.
void frame(const Scene &s, int buf, bool keyed = true, bool late_fill = false) {
    const int by = kBufY[buf];
    exec(20, {0, by, kW - 1, by + kH - 1});
    exec(21, {0, by});
    exec(7, {0, by, kW, kH, rgb15(4, 4, 8)});
    std::vector<std::array<double, 9>> view;
    std::vector<std::array<u32, 3>> keys;
    const std::vector<Tri> tris = scene_tris(s, &view, &keys);
    for (size_t t = 0; t < tris.size(); ++t) {
        const Tri &q = tris[t];
        if (keyed) {
            std::vector<i32> src(21);
            for (int m = 0; m < 3; ++m) {
                src[m] = (i32)keys[t][m];
                src[3 + 2 * m] = (i32)q.x[m], src[4 + 2 * m] = (i32)q.y[m] + by;
                src[18 + m] = (i32)kH3;
            }
            for (int c = 0; c < 9; ++c)
                src[9 + c] = (i32)std::lround(view[t][c]);
            exec(38, src);
        }
        exec(9, {(i32)q.x[0], (i32)q.y[0] + by, (i32)q.x[1], (i32)q.y[1] + by, (i32)q.x[2], (i32)q.y[2] + by,
                 q.colour});
    }
    if (late_fill) exec(7, {8, by + 8, 16, 16, rgb15(31, 0, 31)});
}

// Every pixel of the window's w x h back buffer, RGBA.
std::vector<u8> window_pixels() { return gltest::read_presented(kW, kH); }

class FgGl : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(gltest::ensure_context(1));
        ASSERT_TRUE(gltest::resize_window(gltest::window(), kW, kH));
        gltest::reset_present_settings();
        gputest::reset_gpu(gl_backend_get());
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        testing::internal::GetCapturedStdout();
        gl_renderer_set_accurate_blending(1);
        gl_renderer_set_dithering(0);
        gl_renderer_restage_vram_after_savestate();
        g_clock.now = 1000000000ull;
        g_bp_events = g_wait_ns = 0;
        g_ahead = 0;
        psx_wait_clock_install(&g_clock.clock);
        fg_ring_counters_set_for_test(&kFakeRing);
        // The plan sees small known frame costs, whatever else loads the machine.
        fg_costs_pin_for_test(0.002, 0.0005);
        fg_reset_for_test();
        fg_run_reset_for_test();
        set_forced(true);
        gl_renderer_frame_gen_configure(120.0, 60.0);
    }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_frame_generation(0);
        fg_run_reset_for_test();
        fg_ring_counters_set_for_test(nullptr);
        fg_costs_pin_for_test(-1.0, 0.0);
        psx_wait_clock_install(nullptr);
        unsetenv("PSX_FRAME_GEN_FORCE");
        gl_fg_real_fbo_refuse_for_test(0);
        gputest::reset_gpu(nullptr);
    }
    static void set_forced(bool on) {
        if (on)
            setenv("PSX_FRAME_GEN_FORCE", "1", 1);
        else
            unsetenv("PSX_FRAME_GEN_FORCE");
        gl_renderer_set_frame_generation(1);
    }
    // Frames flipping between the two buffers, one vblank each, a present after each.
    void flips(int count, double camx_step = 4.0, int first_buf = 0) {
        for (int i = 0; i < count; ++i) {
            Scene s;
            s.camx = camx_step * m_frame++;
            frame(s, (first_buf + i) % 2);
            present(kBufY[(first_buf + i) % 2]);
            advance_ms(1000.0 / 60);
        }
    }
    static void advance_ms(double ms) { g_clock.now += (u64)(ms * 1e6); }
    static u64 generated() {
        u64 g = 0;
        gl_renderer_frame_gen_counts(&g, nullptr);
        return g;
    }
    static u64 real() {
        u64 r = 0;
        gl_renderer_frame_gen_counts(nullptr, &r);
        return r;
    }
    int m_frame = 0;
};

// [SECTION] Layers

TEST_F(FgGl, FgLayerRecordsTheFrameAndBuildsItsPrimitives) {
    set_forced(false);
    // A buffer is known from its first present on: the third frame is the first recorded whole.
    flips(4);
    ASSERT_GE(s_fg_newer, 0);
    const FgLayer &l = s_fg_l[s_fg_newer];
    EXPECT_EQ(l.valid, 1);
    EXPECT_EQ(l.dy, kBufY[1]);
    EXPECT_EQ(l.dw, kW);
    EXPECT_EQ(l.dh, kH);
    const size_t tris = scene_tris(Scene{}).size();
    EXPECT_EQ(l.prims.count, tris);
    // The layer begins with the first draw into its buffer (the clear), then the triangles; the
    // sources are not kept as records.
    EXPECT_EQ(l.nops, 1 + tris);
    EXPECT_EQ(l.state[13], kBufY[1]) << "the draw area set before it is in its snapshot";
    EXPECT_NE(l.prims.items[0].src[0], 0u) << "the source reached its triangle";
    EXPECT_EQ(l.prims.items[0].y[0], scene_tris(Scene{})[0].y[0]) << "relative to the display";

    // A triangle drawn with its draw area outside the display has no primitive.
    Scene s;
    frame(s, 0);
    exec(20, {700, 0, 800, 100});
    exec(9, {710, 10, 750, 10, 710, 50, 0x7fff});
    present(kBufY[0]);
    const FgLayer &m = s_fg_l[s_fg_newer];
    EXPECT_EQ(m.prims.count, tris);
    EXPECT_EQ(m.map[m.nops - 1], -1);

    // Switched off, the layers give their memory back.
    gl_renderer_set_frame_generation(0);
    for (const FgLayer &k : s_fg_l) {
        EXPECT_EQ(k.ops, nullptr);
        EXPECT_EQ(k.prims.items, nullptr);
        EXPECT_EQ(k.map, nullptr);
    }
}

TEST_F(FgGl, FgLayerReplayedAtOneIsTheRealFrameAndOnlyALaterFillIsReplayed) {
    set_forced(false);
    gl_renderer_frame_gen_configure(60.0, 60.0); // no room: nothing starts by itself
    Scene s;
    for (int i = 0; i < 4; ++i) {
        frame(s, i % 2, true, true);
        present(kBufY[i % 2]);
    }
    frame(s, 0, true, true);
    present(kBufY[0]); // the layer of buffer 0 is the newer one now, buffer 1's the older
    ASSERT_GE(s_fg_newer, 0);
    const FgLayer &l = s_fg_l[s_fg_newer];
    ASSERT_EQ(l.valid, 1);
    // The layer against itself: the fit is the identity and t = 1 places every vertex where it was.
    s_fg_pa = s_fg_pb = s_fg_newer;
    s_fg_src_older = 0;
    u64 cap = s_fg_verts_cap;
    ASSERT_TRUE(fg_grow((void **)&s_fg_verts, &cap, l.prims.count, 1024, 3 * sizeof(FgVertexSource)));
    s_fg_verts_cap = cap;
    FgCamParams p;
    fg_cam_defaults(&p);
    fg_cam_fit(&l.prims, &l.prims, &p, &s_fg_fit, s_fg_verts);
    // A mark in the real surface's corner: a replayed first fill would paint over it.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(300, 220, 4, 4);
    glClearColor(1, 1, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    i32 before[27], after[27];
    fg_snapshot(before);
    std::vector<u8> real(kW * kH * 4), gen(kW * kH * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, real.data());
    // The late fill is cleared in the real surface, so only a replayed one brings it back.
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(8, 8, 16, 16);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    texfake::reset(false, false);
    ASSERT_EQ(fg_make_frame(1.0), 1);
    fg_snapshot(after);
    EXPECT_EQ(std::vector<i32>(before, before + 27), std::vector<i32>(after, after + 27));
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_fg_hr_fbo);
    glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, gen.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    EXPECT_EQ(gltest::bytes_differ(real, gen), 0u) << "the generated surface at t = 1 is the real frame";
    const std::vector<std::string> &log = texfake::log();
    EXPECT_NE(std::find(log.begin(), log.end(), "suppress_dumps 1"), log.end());
    EXPECT_EQ(log.back(), "suppress_dumps 0");
}

TEST_F(FgGl, FgLayerWithoutOpsOnlyRestoresTheState) {
    set_forced(false);
    flips(4);
    FgLayer l = s_fg_l[s_fg_newer];
    l.nops = 0;
    // A state of its own in the snapshot: the replay loads it and draws nothing.
    for (int i = 0; i < 27; ++i)
        l.state[i] = 0;
    l.state[8] = 77, l.state[14] = 100, l.state[15] = 90;
    const u64 prims = s_scene_prims;
    fg_replay(nullptr, &l, 0.5, 0);
    i32 now[27];
    fg_snapshot(now);
    EXPECT_EQ(std::vector<i32>(now, now + 27), std::vector<i32>(l.state, l.state + 27));
    EXPECT_EQ(s_scene_prims, prims);
}

TEST_F(FgGl, FgLayerAllSlotsBusyShowsTheHeldFrameAtOnce) {
    gl_renderer_frame_gen_configure(240.0, 60.0); // three generated frames a run
    flips(4);
    ASSERT_EQ(s_fg_pending, 1) << "forced: a run holds the last real frame";
    const u64 r0 = real(), fl0 = s_fg_diag.flushed.load();
    // Draws into the other buffer and back close layers while the pair is shown: no slot is left.
    Scene s;
    for (int i = 0; i < 3 && s_fg_pending; ++i)
        frame(s, i % 2);
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(real(), r0 + 1);
    EXPECT_EQ(s_fg_diag.flushed.load(), fl0 + 1);
}

TEST_F(FgGl, FgLayerComposeClearsOnlyAroundAFittedPicture) {
    set_forced(false);
    flips(4);
    const FgLayer &l = s_fg_l[s_fg_newer];
    for (int fitted = 1; fitted >= 0; --fitted) {
        const int w = fitted ? kW : kW + 40;
        ASSERT_TRUE(gltest::resize_window(gltest::window(), w, kH));
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, kH);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        fg_compose(&l, 0, 0, 0, 1);
        std::vector<u8> px = gltest::read_presented(w, kH);
        // The left column: the picture's own colour when it fills the window, black beside it.
        const u8 *c = &px[(size_t)(kH / 2) * w * 4];
        if (fitted)
            EXPECT_FALSE(c[0] == 0 && c[1] == 0 && c[2] == 0) << "no clear over the picture";
        else
            EXPECT_TRUE(c[0] == 0 && c[1] == 0 && c[2] == 0) << "black beside the picture";
    }
}

// [SECTION] Tick

TEST_F(FgGl, FgTickThirtyOnOneHundredTwentyShowsThreeThenTheRealFrame) {
    // 30 frames a second on 60 Hz: each buffer presented twice; 4 refreshes per flip at 120 Hz.
    for (int i = 0; i < 6; ++i) {
        Scene s;
        s.camx = 4.0 * i;
        frame(s, i % 2);
        for (int v = 0; v < 2; ++v) {
            const u64 g0 = generated(), r0 = real();
            present(kBufY[i % 2]);
            if (v == 1) {
                EXPECT_EQ(generated(), g0) << "a duplicate does not disturb the run";
                EXPECT_EQ(real(), r0);
            }
            advance_ms(1000.0 / 60);
            if (v == 0 && s_fg_pending) {
                // The run began at the flip with its first frame; the rest follow at 120 Hz.
                EXPECT_EQ(s_fg_n, 3);
                EXPECT_EQ(s_fg_flip_vb.load(), 2);
            }
        }
        if (i >= 3) {
            ASSERT_EQ(s_fg_pending, 1);
            const u64 g0 = generated(), r0 = real();
            // A tick before the due time returns it and draws nothing.
            const u64 due = s_fg_due;
            EXPECT_EQ(fg_tick(nullptr, due - 1), due);
            EXPECT_EQ(generated(), g0);
            const u64 t2 = fg_tick(nullptr, due);
            EXPECT_EQ(t2 - due, s_fg_step_ns) << "the next one a refresh later";
            const u64 t3 = fg_tick(nullptr, t2);
            EXPECT_EQ(generated(), g0 + 2) << "frames 2 and 3";
            EXPECT_EQ(real(), r0);
            EXPECT_EQ(fg_tick(nullptr, t3), 0u);
            EXPECT_EQ(real(), r0 + 1) << "then the real frame";
        }
    }
    EXPECT_EQ(s_fg_diag.dups.load(), 6u);
    EXPECT_EQ(s_fg_step_ns, (u64)(1e9 / 120));
}

TEST_F(FgGl, FgTickHostAtTheGuestRateHasNoRoom) {
    set_forced(false);
    gl_renderer_frame_gen_configure(60.0, 60.0);
    flips(7);
    EXPECT_EQ(generated(), 0u);
    EXPECT_EQ(s_fg_diag.np[3].load(), 4u) << "every flip with two frames behind it";
    EXPECT_EQ(s_fg_diag.not_planned.load(), s_fg_diag.np[3].load());
}

TEST_F(FgGl, FgTickADisplaySizeChangeIsNamed) {
    set_forced(false);
    Scene s;
    for (int i = 0; i < 4; ++i) {
        frame(s, i % 2);
        if (i % 2)
            present(kBufY[1], 256, 224);
        else
            present(kBufY[0]);
    }
    char why[FgPubText::kBytes];
    s_fg_diag.noplan_why.get(why);
    EXPECT_STREQ(why, "display size changed 320x240@0,0 -> 256x224@0,256");
    EXPECT_EQ(generated(), 0u);
}

TEST_F(FgGl, FgTickACameraThroughGeometryRejectsTheFit) {
    set_forced(false);
    // The camera backs away from a triangle right in front of it.
    for (int i = 0; i < 4; ++i) {
        Scene s;
        s.camz = -8.0 * i;
        s.near_z = i >= 2 ? 4.0 + 8.0 * (i - 2) : 0.0;
        frame(s, i % 2);
        present(kBufY[i % 2]);
        advance_ms(1000.0 / 60);
    }
    EXPECT_GE(s_fg_diag.rejected.load(), 1u);
    EXPECT_STREQ(s_fg_diag.reject_why.load(), "camera passes through geometry");
    EXPECT_EQ(s_fg_pending, 0);
}

TEST_F(FgGl, FgTickFallingBehindAndABackedUpQueue) {
    set_forced(false);
    // A small known cost: three generated frames fit a 60 Hz frame on 240 Hz.
    gl_renderer_frame_gen_configure(240.0, 60.0);
    fg_cost_add(fg_cost_ready(), 0.0005, 1.0);
    flips(4);
    ASSERT_EQ(s_fg_pending, 1);
    ASSERT_EQ(s_fg_n, 3);
    const u64 t = s_fg_due;
    fg_tick(nullptr, t); // a generated frame: recent from now
    g_ahead = 2;
    EXPECT_EQ(fg_tick(nullptr, t + 1000), 0u) << "the run ends when the emulation gets ahead";
    EXPECT_EQ(s_fg_diag.end_ahead.load(), 1u);
    EXPECT_EQ(s_fg_diag.trips_behind.load(), 1u);
    EXPECT_EQ(fg_ceiling_get(fg_ceiling_ready(), (double)g_clock.now * 1e-9), 2);
    g_ahead = 0;
    // The ring's waits grew by more than a quarter of the guest period since the last flip.
    g_wait_ns += 10000000;
    flips(1);
    EXPECT_EQ(s_fg_diag.trips_backed_up.load(), 1u);
    EXPECT_STREQ(s_fg_brk.reason, "queue backed up");
}

TEST_F(FgGl, FgTickGivingTheContextAwayEndsTheRunAndBreaksTheLayers) {
    flips(4);
    ASSERT_EQ(s_fg_pending, 1);
    const u64 r0 = real();
    fg_context_release();
    EXPECT_EQ(s_fg_pending, 0);
    EXPECT_EQ(real(), r0 + 1);
    flips(1);
    EXPECT_EQ(s_fg_pending, 0) << "no history until two new real frames";
    char why[FgPubText::kBytes];
    s_fg_diag.noplan_why.get(why);
    EXPECT_STREQ(why, "older list invalid");
    flips(2, 4.0, 1);
    EXPECT_EQ(s_fg_pending, 1);
}

// The render thread running on the real clock and ring, frames recorded on this thread as the
// emulation records them: while it generates frames, this thread reads the status text and the
// measured costs as the debug server and dynamic resolution do.
TEST_F(FgGl, FgTickStatusReadWhileTheRenderThreadGenerates) {
    fg_ring_counters_set_for_test(nullptr);
    psx_wait_clock_install(nullptr);
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
    set_forced(true); // switched on with the thread running: through the hand-over
    const GpuRenderBackend *t = gl_backend_get();
    ASSERT_EQ(t, &GL_RT_BACKEND);
    char text[4096];
    u64 reads = 0, costs = 0;
    for (int f = 0; f < 40; ++f) {
        const int by = kBufY[f % 2];
        t->set_draw_area(0, by, kW - 1, by + kH - 1);
        t->set_draw_offset(0, by);
        t->fill_rect(0, by, kW, kH, rgb15(4, 4, 8));
        for (int i = 0; i < 8; ++i)
            t->draw_flat_triangle(20 + 30 * i + f, 40, 40 + 30 * i + f, 40, 20 + 30 * i + f, 90, rgb15(31, 0, i));
        gl_renderer_present_vram(0, by, kW, kH, 0, 0);
        gl_renderer_render_thread_frame_boundary();
        // A guest frame's time spent reading, while the render thread shows what it generates.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(16);
        while (std::chrono::steady_clock::now() < until) {
            const int n = gl_renderer_frame_gen_json(text, sizeof text);
            ASSERT_GT(n, 0);
            ASSERT_LT(n, (int)sizeof text);
            const std::string s(text, (size_t)n);
            ASSERT_EQ(s.rfind("\"enabled\":1,", 0), 0u) << s;
            ASSERT_NE(s.find(",\"end_phase\":"), std::string::npos) << s;
            ++reads;
            u64 g = 0, m = 0, ns = 0;
            costs += gl_renderer_frame_gen_costs(&g, &m, &ns) == ns;
        }
    }
    rt_drain();
    gl_renderer_render_thread_stop();
    EXPECT_GT(generated(), 0u) << "generated frames while the text was read";
    EXPECT_GT(real(), 0u);
    EXPECT_EQ(costs, reads);
}

// [SECTION] Redraw

// Pixels of the scene with the camera at camx by edge functions at pixel centres: 1 covered by a
// triangle's interior, 2 within a pixel of an edge; colour of the last covering triangle.
struct Oracle {
    std::vector<u8> cls;
    std::vector<u16> colour;
};
Oracle rasterise(const Scene &s) {
    Oracle o{std::vector<u8>(kW * kH, 0), std::vector<u16>(kW * kH, 0)};
    const std::vector<Tri> tris = scene_tris(s);
    for (const Tri &t : tris) {
        const double ax = t.x[0], ay = t.y[0], bx = t.x[1], by = t.y[1], cx = t.x[2], cy = t.y[2];
        const double area = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
        if (area == 0) continue;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const double px = x + 0.5, py = y + 0.5;
                double e[3] = {(bx - ax) * (py - ay) - (by - ay) * (px - ax),
                               (cx - bx) * (py - by) - (cy - by) * (px - bx),
                               (ax - cx) * (py - cy) - (ay - cy) * (px - cx)};
                const double len[3] = {std::hypot(bx - ax, by - ay), std::hypot(cx - bx, cy - by),
                                       std::hypot(ax - cx, ay - cy)};
                bool inside = true, edge = false;
                for (int k = 0; k < 3; ++k) {
                    const double d = (area > 0 ? e[k] : -e[k]) / len[k];
                    inside = inside && d > -1.5;
                    edge = edge || d < 1.5;
                }
                if (!inside) continue;
                const size_t i = (size_t)y * kW + x;
                o.cls[i] = edge ? 2 : std::max<u8>(o.cls[i], 1);
                if (!edge) o.colour[i] = t.colour;
                if (edge) o.cls[i] = 2;
            }
    }
    return o;
}

TEST_F(FgGl, FgRedrawMatchesTheSceneUnderTheInterpolatedCamera) {
    // Camera moving sideways, 30 frames a second on 120 Hz: three generated
    // frames a flip at phases 1/4, 2/4, 3/4.
    std::vector<std::vector<u8>> shots;
    psx_host_set_hud_draw_cb(
        [](int w, int h, void *u) {
            if (s_fg_presenting)
                static_cast<std::vector<std::vector<u8>> *>(u)->push_back(gltest::read_presented(w, h));
        },
        &shots);
    const double step = 40.0; // about 12 pixels a frame at the scene's depth
    for (int i = 0; i < 4; ++i) {
        Scene s;
        s.camx = step * i;
        frame(s, i % 2);
        present(kBufY[i % 2]);
        advance_ms(1000.0 / 60);
        present(kBufY[i % 2]);
        advance_ms(1000.0 / 60);
    }
    ASSERT_EQ(s_fg_pending, 1);
    ASSERT_EQ(s_fg_n, 3);
    u64 t = s_fg_due;
    while (s_fg_pending && t)
        t = fg_tick(nullptr, t);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    ASSERT_EQ(shots.size(), 3u);
    for (int k = 0; k < 3; ++k) {
        // The run between frames 2 and 3: the camera part of the way from frame 2's to frame 3's.
        Scene s;
        s.camx = step * (2 + (k + 1) / 4.0);
        const Oracle o = rasterise(s);
        const std::vector<u8> &px = shots[(size_t)k];
        size_t covered = 0, differ = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x) {
                const size_t i = (size_t)y * kW + x;
                if (o.cls[i] != 1) continue;
                ++covered;
                const u8 *c = &px[((size_t)(kH - 1 - y) * kW + x) * 4];
                const u16 w = o.colour[i];
                const int r = (w & 31) ? 255 : 0, g = ((w >> 5) & 31) ? 255 : 0,
                          b = ((w >> 10) & 31) ? 255 : 0;
                if (std::abs(c[0] - r) > 8 || std::abs(c[1] - g) > 8 || std::abs(c[2] - b) > 8) ++differ;
            }
        ASSERT_GT(covered, 10000u);
        EXPECT_LE(differ * 200, covered)
            << "generated frame " << k + 1 << ": " << differ << " of " << covered;
    }
}

TEST_F(FgGl, FgRedrawAKeptFrameWithoutAFramebufferIsSwappedInstead) {
    gl_fg_real_frame_free();
    gl_fg_real_fbo_refuse_for_test(1);
    flips(3);
    const u64 swaps = s_swaps_total;
    testing::internal::CaptureStdout();
    flips(1, 4.0, 1);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("velkaroth: GL FBO incomplete (0x8CD6)\n"), std::string::npos) << said;
    EXPECT_EQ(s_fg_pending, 0) << "the frame was swapped, nothing is held";
    EXPECT_EQ(generated(), 0u);
    EXPECT_EQ(s_swaps_total.load(), swaps + 1);
}

// [SECTION] The emulated VRAM

// Replacement-texture native authority: the CPU copy is the guest's. A frame with a fill after
// its first primitive, the next frame's upload over that fill, ten generated frames: the CPU copy
// is as without frame generation.
TEST_F(FgGl, FgVramGeneratedFramesNeverWriteTheCpuCopy) {
    auto run = [&](bool fg) {
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        fg_run_reset_for_test();
        gl_renderer_set_frame_generation(fg ? 1 : 0);
        gl_renderer_set_hd_texture_mode(1);
        gl_renderer_frame_gen_configure(240.0, 60.0); // three generated frames a run
        std::vector<u32> crcs;
        for (int i = 0; i < 8; ++i) {
            Scene s;
            s.camx = 3.0 * i;
            frame(s, i % 2, true, true);
            present(kBufY[i % 2]);
            // The next frame's upload lands on the fill the held frame drew.
            const int by = kBufY[i % 2];
            std::vector<u8> up(16 + 2 * 16 * 16, 0);
            const i32 head[4] = {8, by + 8, 16, 16};
            std::memcpy(up.data(), head, 16);
            for (int p = 0; p < 256; ++p) {
                const u16 v = rgb15(i, 31 - i, 3);
                std::memcpy(up.data() + 16 + 2 * p, &v, 2);
            }
            exec_bytes(19, up.data(), (u32)up.size());
            for (u64 t = s_fg_due; s_fg_pending && t;)
                t = fg_tick(nullptr, t);
            advance_ms(1000.0 / 60);
            crcs.push_back((u32)gputest::fnv64(s_vram, 1024 * 512 * 2));
        }
        gl_renderer_set_hd_texture_mode(0);
        return crcs;
    };
    const std::vector<u32> a = run(false);
    const u64 g0 = generated();
    const std::vector<u32> b = run(true);
    EXPECT_GE(generated() - g0, 10u);
    EXPECT_EQ(a, b);
}

} // namespace
