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
    double flat_z = 0; // non-zero: every point at this depth
    int recolour = -1; // this triangle magenta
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
        *Z = s.flat_z > 0 ? s.flat_z : 900.0 + 60.0 * ((i + 2 * j) % 4);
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
        t.colour = (int)out.size() == s.recolour ? rgb15(31, 0, 31) : c;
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
            t->draw_flat_triangle(20 + 30 * i + f, 40, 40 + 30 * i + f, 40, 20 + 30 * i + f, 90,
                                  rgb15(31, 0, i));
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

// A generated frame made between a real triangle's precise positions and the triangle itself
// leaves the triangle where the real frame put it: in the GL VRAM and in the CPU copy.
TEST_F(FgGl, FgVramAGeneratedFrameBetweenATrianglesPositionsAndItLeavesItWhereItWas) {
    auto run = [&](bool fg, bool native) {
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        fg_run_reset_for_test();
        gl_renderer_set_frame_generation(fg ? 1 : 0);
        gl_renderer_set_hd_texture_mode(native ? 1 : 0);
        gl_renderer_frame_gen_configure(240.0, 60.0);
        std::vector<u64> sums;
        for (int i = 0; i < 6; ++i) {
            Scene s;
            s.camx = 3.0 * i;
            frame(s, i % 2);
            const int by = kBufY[i % 2];
            // Half a pixel off the integer vertices: another set of covered pixels.
            exec(5, {1, 40 << 16 | 0x8000, (by + 40) << 16 | 0x8000, 120 << 16 | 0x8000, (by + 61) << 16 | 0x8000,
                     61 << 16 | 0x8000, (by + 130) << 16 | 0x8000});
            for (u64 t = s_fg_due; s_fg_pending && t;)
                t = fg_tick(nullptr, t);
            exec(10, {40, by + 40, rgb15(31, 8, 0), 120, by + 61, rgb15(0, 31, 8), 61, by + 130, rgb15(8, 0, 31)});
            present(by);
            advance_ms(1000.0 / 60);
            if (!native) gl_renderer_sync_cpu();
            sums.push_back(gputest::fnv64(s_vram, 1024 * 512 * 2));
        }
        gl_renderer_set_hd_texture_mode(0);
        return sums;
    };
    for (const bool native : {false, true}) {
        const std::vector<u64> a = run(false, native);
        const u64 g0 = generated();
        const std::vector<u64> b = run(true, native);
        EXPECT_GE(generated() - g0, 4u) << "native " << native;
        EXPECT_EQ(a, b) << "native " << native;
    }
}

// [SECTION] Reprojection

// A keyed triangle (its source, then the triangle) at display positions with these view depths,
// on the scene's projection (a depth of 0 stands for a point at the eye).
void keyed_tri(int by, const std::array<int, 6> &xy, const std::array<int, 3> &z, u32 key0, u16 colour) {
    std::vector<i32> src(21);
    for (int m = 0; m < 3; ++m) {
        src[m] = (i32)(key0 + (u32)m);
        src[3 + 2 * m] = xy[2 * m], src[4 + 2 * m] = xy[2 * m + 1] + by;
        src[9 + 3 * m] = (i32)std::lround((xy[2 * m] - 160.0) * z[m] / kH3);
        src[10 + 3 * m] = (i32)std::lround((xy[2 * m + 1] - 120.0) * z[m] / kH3);
        src[11 + 3 * m] = z[m];
        src[18 + m] = (i32)kH3;
    }
    exec(38, src);
    exec(9, {xy[0], xy[1] + by, xy[2], xy[3] + by, xy[4], xy[5] + by, colour});
}
void flat_tri(int by, const std::array<int, 6> &xy, u16 colour) {
    exec(9, {xy[0], xy[1] + by, xy[2], xy[3] + by, xy[4], xy[5] + by, colour});
}

// RGBA rows of a framebuffer's rectangle, bottom row (the lowest y) first.
std::vector<u8> read_fbo(GLuint fbo, int x, int y, int w, int h) {
    std::vector<u8> px((size_t)w * h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}
const u8 *at(const std::vector<u8> &px, int x, int y, int w = kW) { return &px[((size_t)y * w + x) * 4]; }
bool near(const u8 *c, int r, int g, int b, int tol) {
    return std::abs(c[0] - r) <= tol && std::abs(c[1] - g) <= tol && std::abs(c[2] - b) <= tol;
}
// A full or empty 5-bit channel as the window shows it (full = 255) or as a surface holds it (248).
void rgb_of(u16 w, int *r, int *g, int *b, int full = 255) {
    *r = (w & 31) ? full : 0, *g = ((w >> 5) & 31) ? full : 0, *b = ((w >> 10) & 31) ? full : 0;
}
constexpr int kFull = 31 << 3;

constexpr double kStep = 40.0; // the camera's move a frame: 12 pixels on the plane at 1000
constexpr u16 kWhite = 0x7fff;

// Frames of the flat scene under reprojection: extras(frame, buffer y) adds records after the
// scene; presents per frame (2: 30 frames a second on 120 Hz).
template <class F> void rp_frames(int count, int presents, F extras, int recolour_frame = -1) {
    for (int f = 0; f < count; ++f) {
        Scene s;
        s.camx = kStep * f;
        s.flat_z = 1000;
        if (f == recolour_frame) s.recolour = 20;
        frame(s, f % 2);
        extras(f, kBufY[f % 2]);
        for (int p = 0; p < presents; ++p) {
            present(kBufY[f % 2]);
            g_clock.now += (u64)(1e9 / 60);
        }
    }
}
void no_extras(int, int) {}

void use_reprojection() { gl_renderer_set_frame_generation_method(1); }

// The class raster's debug colours: one primitive of each class, and a keyed one with a vertex at
// the eye, which cannot be warped.
TEST_F(FgGl, FgReprojectClassRasterShowsEachPrimitivesClass) {
    setenv("PSX_RP_DEBUG", "2", 1);
    use_reprojection();
    rp_frames(5, 1, [](int f, int by) {
        exec(13, {5, by + 5, 20, 40, rgb15(31, 31, 0)});                                // a rectangle
        keyed_tri(by, {240, 70, 280, 70, 240, 110}, {1000, 1000, 0}, 0x20000u, kWhite); // small, keyed
        const int nx = 100 + 20 * ((f + 1) % 2);
        flat_tri(by, {nx, 10, nx + 20, 10, nx, 40}, kWhite);                            // a needle
        keyed_tri(by, {40, 190, 200, 190, 40, 235}, {1000, 0, 1000}, 0x20010u, kWhite); // large, at the eye
    });
    unsetenv("PSX_RP_DEBUG");
    ASSERT_EQ(s_fg_pending, 1);
    const FgLayer &nw = s_fg_l[s_fg_pb], &od = s_fg_l[s_fg_pa];
    ASSERT_EQ(fg_reproject(&nw, &od, 0.5, s_fg_hr_fbo, 0, nw.dy, kW, kH, 0, 1), 1);
    const std::vector<u8> px = read_fbo(s_fg_hr_fbo, 0, nw.dy, kW, kH);
    struct Case {
        const char *what;
        int x, y, r, g, b;
    } const cases[] = {
        {"rectangle: class 0", 15, 25, 255, 0, 128},
        {"scene: class 1", 130, 120, 0, 0, 0},
        {"small keyed: class 2", 250, 80, 255, 255, 0},
        {"needle: class 3", 125, 18, 255, 0, 255},
        {"large keyed at the eye: class 4", 60, 200, 255, 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(near(at(px, c.x, c.y), c.r, c.g, c.b, 1))
            << c.what << ": " << (int)at(px, c.x, c.y)[0] << "," << (int)at(px, c.x, c.y)[1] << ","
            << (int)at(px, c.x, c.y)[2];
}

// Pixels of a generated frame at k quarters of the way from frame 3 to frame 4 of rp_frames that
// differ from the scene under the camera there, where the plane lies inside a triangle in both
// real frames and the generated one; *covered counts those pixels.
size_t warp_differs(const std::vector<u8> &shot, int k, size_t *covered) {
    Scene older, newer, s;
    older.flat_z = newer.flat_z = s.flat_z = 1000;
    older.camx = 3 * kStep, newer.camx = 4 * kStep;
    s.camx = kStep * (3 + k / 4.0);
    const Oracle o_old = rasterise(older), o_new = rasterise(newer), o = rasterise(s);
    size_t differ = 0;
    *covered = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = (size_t)y * kW + x;
            if (o.cls[i] != 1 || o_old.cls[i] != 1 || o_new.cls[i] != 1) continue;
            ++*covered;
            int r, g, b;
            rgb_of(o.colour[i], &r, &g, &b);
            if (!near(&shot[((size_t)(kH - 1 - y) * kW + x) * 4], r, g, b, 2)) ++differ;
        }
    return differ;
}

// The warped picture against the scene itself under the camera part of the way.
TEST_F(FgGl, FgReprojectWarpMatchesTheSceneUnderTheInterpolatedCamera) {
    use_reprojection();
    rp_frames(5, 2, no_extras);
    ASSERT_EQ(s_fg_pending, 1);
    // The run's frames at a quarter, a half and three quarters of the way, as the tick makes them.
    std::vector<std::vector<u8>> shots;
    const u64 done = s_fg_diag.reprojected.load(), older_used = s_fg_diag.rp_older.load();
    for (int k = 1; k <= 3; ++k) {
        ASSERT_EQ(fg_make_frame(k / 4.0), 1);
        shots.push_back(gltest::read_presented(kW, kH));
    }
    EXPECT_EQ(s_fg_diag.reproject_fallback.load(), 0u);
    EXPECT_EQ(s_fg_diag.reprojected.load(), done + 3);
    EXPECT_EQ(s_fg_diag.rp_older.load(), older_used + 3) << "the older frame fills the holes";
    for (int k = 1; k <= 3; ++k) {
        size_t covered = 0;
        const size_t differ = warp_differs(shots[(size_t)k - 1], k, &covered);
        ASSERT_GT(covered, 5000u);
        EXPECT_EQ(differ, 0u) << "generated frame " << k << ": " << differ << " of " << covered;
    }
}

// The renderer's context made again while frame generation stays on: the new context knows none
// of the old one's names, so its generated frames use surfaces and programs of its own.
TEST_F(FgGl, FgReprojectANewContextMakesItsOwnSurfaces) {
    use_reprojection();
    rp_frames(5, 2, no_extras);
    ASSERT_GT(s_fg_diag.reprojected.load(), 0u);
    ASSERT_NE(s_fg_hr_fbo, 0u);
    ASSERT_EQ(gltest::make_context(1), 1);
    EXPECT_EQ(s_fg_hr_fbo, 0u) << "the old context's surface";
    SetUp();
    use_reprojection();
    rp_frames(5, 2, no_extras);
    ASSERT_EQ(s_fg_pending, 1);
    const u64 fallbacks = s_fg_diag.reproject_fallback.load();
    ASSERT_EQ(fg_make_frame(0.5), 1);
    EXPECT_EQ(s_fg_diag.reproject_fallback.load(), fallbacks);
    size_t covered = 0;
    const size_t differ = warp_differs(gltest::read_presented(kW, kH), 2, &covered);
    ASSERT_GT(covered, 5000u);
    EXPECT_EQ(differ, 0u) << differ << " of " << covered;
}

// The older picture only where the newer one leaves holes; the real older picture at the
// older frame's time; a cell across a depth edge keeps the picture as it was.
TEST_F(FgGl, FgReprojectTheOlderFrameFillsOnlyTheHoles) {
    use_reprojection();
    rp_frames(
        5, 1,
        [](int f, int by) {
            if (f != 4) return;
            keyed_tri(by, {60, 140, 90, 140, 60, 170}, {1000, 1000, 0}, 0x20000u, kWhite);  // unwarpable
            keyed_tri(by, {150, 70, 200, 70, 150, 130}, {300, 300, 300}, 0x20010u, kWhite); // near
        },
        3);
    ASSERT_EQ(s_fg_pending, 1);
    const FgLayer &nw = s_fg_l[s_fg_pb], &od = s_fg_l[s_fg_pa];
    const GLuint target = s_fg_hr_fbo;

    // At the older frame's time the picture is the older real picture, to the bit.
    ASSERT_EQ(fg_reproject(&nw, &od, 0.0005, target, 0, nw.dy, kW, kH, 0, 1), 1);
    EXPECT_TRUE(read_fbo(target, 0, nw.dy, kW, kH) == read_fbo(s_hr_fbo, 0, od.dy, kW, kH));

    // At 0.7: the newer frame first (the older frame's magenta triangle stays unseen), the older
    // one into the hole the unwarpable triangle leaves.
    ASSERT_EQ(fg_reproject(&nw, &od, 0.7, target, 0, nw.dy, kW, kH, 0, 1), 1);
    std::vector<u8> px = read_fbo(target, 0, nw.dy, kW, kH);
    Scene s;
    s.flat_z = 1000;
    s.camx = kStep * 3.7;
    const Oracle o = rasterise(s);
    size_t hole = 0, filled = 0, magenta = 0;
    for (int y = 143; y < 167; ++y)
        for (int x = 64; x < 60 + (170 - y) - 4; ++x) {
            const size_t i = (size_t)y * kW + x;
            if (o.cls[i] != 1) continue;
            ++hole;
            int r, g, b;
            rgb_of(o.colour[i], &r, &g, &b, kFull);
            filled += near(at(px, x, y), r, g, b, 2);
        }
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < 140; ++x)
            magenta += near(at(px, x, y), kFull, 0, kFull, 2);
    ASSERT_GT(hole, 100u);
    EXPECT_EQ(filled, hole) << "the hole holds the older frame's plane";
    EXPECT_EQ(magenta, 0u);

    // Without the older frame the hole behind the near triangle's left edge keeps the newer
    // picture as it was: the cells stretched across the edge are not drawn.
    ASSERT_EQ(fg_reproject(&nw, nullptr, 0.7, target, 0, nw.dy, kW, kH, 0, 1), 1);
    px = read_fbo(target, 0, nw.dy, kW, kH);
    size_t kept = 0, looked = 0;
    for (int y = 80; y < 110; ++y)
        for (int x = 155; x <= 160; ++x, ++looked)
            kept += near(at(px, x, y), kFull, kFull, kFull, 2);
    EXPECT_EQ(kept, looked);
}

// Each cell's verdict is its own: along a horizontal depth edge (a near triangle's top over the
// plane, which move apart) the row of cells across the edge keeps the picture as it was, and the
// rows either side move, which the warp grid's debug colours (blue at one half) show.
TEST_F(FgGl, FgReprojectTheRowAcrossAHorizontalDepthEdgeStaysAsItWas) {
    setenv("PSX_RP_DEBUG", "1", 1);
    use_reprojection();
    rp_frames(5, 1, [](int f, int by) {
        if (f == 4) keyed_tri(by, {150, 70, 200, 70, 150, 130}, {300, 300, 300}, 0x20010u, kWhite);
    });
    unsetenv("PSX_RP_DEBUG");
    ASSERT_EQ(s_fg_pending, 1);
    const FgLayer &nw = s_fg_l[s_fg_pb];
    ASSERT_EQ(fg_reproject(&nw, nullptr, 0.7, s_fg_hr_fbo, 0, nw.dy, kW, kH, 0, 1), 1);
    const std::vector<u8> px = read_fbo(s_fg_hr_fbo, 0, nw.dy, kW, kH),
                          src = read_fbo(s_hr_fbo, 0, nw.dy, kW, kH);
    // The edge lies between rows 69 and 70: the cells of row 69 span it.
    for (int y = 67; y <= 71; ++y) {
        int kept = 0, moved = 0;
        for (int x = 165; x < 185; ++x) {
            kept += std::memcmp(at(px, x, y), at(src, x, y), 3) == 0;
            moved += std::abs(at(px, x, y)[2] - 128) <= 1;
        }
        EXPECT_EQ(y == 69 ? kept : moved, 20) << "row " << y << ": kept " << kept << ", moved " << moved;
    }
}

// The warp made of a point pass, a cell pass and only the moving cells' triangles gives the
// picture of the whole warp done per vertex over every cell, to the bit: with and without the
// older frame, before and after the half-way turn, in the grid's debug colours too.
TEST_F(FgGl, FgReprojectWarpPassesMatchTheVertexStageWarpExactly) {
    for (const char *dbg : {"0", "1"}) {
        setenv("PSX_RP_DEBUG", dbg, 1);
        rp_free();
        fg_run_reset_for_test();
        use_reprojection();
        rp_frames(
            5, 1,
            [](int f, int by) {
                exec(13, {5, by + 5, 20, 40, rgb15(31, 31, 0)});
                const int nx = 100 + 20 * ((f + 1) % 2);
                flat_tri(by, {nx, 10, nx + 20, 10, nx, 40}, kWhite);
                if (f != 4) return;
                keyed_tri(by, {60, 140, 90, 140, 60, 170}, {1000, 1000, 0}, 0x20000u, kWhite);
                keyed_tri(by, {150, 70, 200, 70, 150, 130}, {300, 300, 300}, 0x20010u, kWhite);
            },
            3);
        ASSERT_EQ(s_fg_pending, 1);
        const FgLayer &nw = s_fg_l[s_fg_pb], &od = s_fg_l[s_fg_pa];
        // Besides the three times, shifts a 1/78 of a pixel apart put pixel centres near the
        // cells' edges.
        std::vector<double> times = {0.0005, 0.3, 0.7};
        for (int i = 1; i <= 12; ++i)
            times.push_back(0.5 + i / 936.0);
        for (const double t : times)
            for (const bool older : {true, false}) {
                std::vector<u8> pics[2];
                for (int ref = 0; ref < 2; ++ref) {
                    rp_warp_in_vertex_stage_for_test(ref);
                    ASSERT_EQ(
                        fg_reproject(&nw, older ? &od : nullptr, t, s_fg_hr_fbo, 0, nw.dy, kW, kH, 0, 1), 1);
                    pics[ref] = read_fbo(s_fg_hr_fbo, 0, nw.dy, kW, kH);
                }
                rp_warp_in_vertex_stage_for_test(0);
                size_t differ = 0;
                for (size_t i = 0; i < pics[0].size(); i += 4)
                    differ += std::memcmp(&pics[0][i], &pics[1][i], 4) != 0;
                EXPECT_EQ(differ, 0u) << "debug " << dbg << ", t " << t << ", older " << older;
            }
    }
    unsetenv("PSX_RP_DEBUG");
}

TEST_F(FgGl, FgReprojectDepthScaleAndTheOlderPictureSwitch) {
    // The depth scale: the median of view depth over depth-triangle value, given more than 15.
    for (int n : {15, 16, 17}) {
        FgLayer l{};
        std::vector<float> ratios;
        for (int i = 0; i < 6; ++i) {
            FgPrim p{};
            for (int k = 0; k < 3; ++k) {
                const int idx = 3 * i + k;
                if (idx >= n) continue;
                p.src[k] = 1 + (u32)idx;
                p.v[3 * k + 2] = 100.0f + 37.0f * (float)((idx * 7) % 17);
                p.z[k] = 10.0f + (float)idx;
                ratios.push_back(p.v[3 * k + 2] / p.z[k]);
            }
            p.z[0] = std::max(p.z[0], 1.0f);
            ASSERT_EQ(fg_prims_add(&l.prims, &p), 1);
        }
        std::sort(ratios.begin(), ratios.end());
        const double want = n > 15 ? ratios[ratios.size() / 2] : 1.0;
        EXPECT_FLOAT_EQ((float)rp_pz_scale(&l), (float)want) << n << " samples";
        fg_prims_free(&l.prims);
    }

    // A needle's pixels take the older picture unless PSX_RP_NOPREV turns that off.
    for (const char *noprev : {"0", "1"}) {
        setenv("PSX_RP_NOPREV", noprev, 1);
        rp_free();
        fg_run_reset_for_test();
        use_reprojection();
        rp_frames(5, 1, [](int f, int by) {
            const int nx = 100 + 20 * ((f + 1) % 2);
            flat_tri(by, {nx, 10, nx + 20, 10, nx, 40}, kWhite);
        });
        ASSERT_EQ(s_fg_pending, 1);
        const FgLayer &nw = s_fg_l[s_fg_pb], &od = s_fg_l[s_fg_pa];
        ASSERT_EQ(fg_reproject(&nw, &od, 0.7, s_fg_hr_fbo, 0, nw.dy, kW, kH, 0, 1), 1);
        const std::vector<u8> px = read_fbo(s_fg_hr_fbo, 0, nw.dy, kW, kH);
        const std::vector<u8> want = read_fbo(s_hr_fbo, 0, noprev[0] == '0' ? od.dy : nw.dy, kW, kH);
        for (int y = 15; y < 25; ++y)
            for (int x = 123; x < 128; ++x)
                ASSERT_EQ(std::memcmp(at(px, x, y), at(want, x, y), 4), 0)
                    << noprev << " at " << x << "," << y;
    }
    unsetenv("PSX_RP_NOPREV");
}

// The GL state a caller set, as reprojection must leave it.
struct GlState {
    GLint viewport[4], scissor[4], program, vao, tex0, active, fbo;
    GLboolean scissor_on, blend_on, stencil_on;
    bool operator==(const GlState &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
};
GlState gl_state() {
    GlState s;
    std::memset(&s, 0, sizeof s);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissor);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.tex0);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.fbo);
    s.scissor_on = glIsEnabled(GL_SCISSOR_TEST);
    s.blend_on = glIsEnabled(GL_BLEND);
    s.stencil_on = glIsEnabled(GL_STENCIL_TEST);
    return s;
}

TEST_F(FgGl, FgReprojectFailuresFallBackToTheRedraw) {
    use_reprojection();
    rp_frames(5, 1, no_extras);
    ASSERT_EQ(s_fg_pending, 1);
    const FgLayer &nw = s_fg_l[s_fg_pb], &od = s_fg_l[s_fg_pa];
    // Whatever the outcome, the caller's state is as it was.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(3, 4, 50, 60);
    glScissor(5, 6, 70, 80);
    glEnable(GL_SCISSOR_TEST);
    glEnable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    p_glUseProgram(s_present_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    const GlState before = gl_state();
    const u64 fallbacks = s_fg_diag.reproject_fallback.load();
    EXPECT_EQ(fg_reproject(&nw, &od, 0.5, s_fg_hr_fbo, 0, nw.dy, kW, kH, 0, 1), 1);
    EXPECT_TRUE(gl_state() == before) << "after a reprojection";
    EXPECT_EQ(fg_reproject(&nw, &od, 0.5, s_fg_hr_fbo, 0, nw.dy, kW - 20, kH, 0, 1), 0) << "no such snapshot";
    EXPECT_TRUE(gl_state() == before) << "after a failed one";
    EXPECT_EQ(s_fg_diag.reproject_fallback.load(), fallbacks + 1);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);

    // Snapshots of another size: the generated frame is the full redraw.
    FgLayer &newer = s_fg_l[s_fg_pb];
    newer.dw = kW - 20;
    rp_snapshot_take(newer);
    rp_snapshot_take(newer);
    newer.dw = kW;
    const u64 f0 = s_fg_diag.reproject_fallback.load();
    ASSERT_EQ(fg_make_frame(0.25), 1);
    const std::vector<u8> shot = gltest::read_presented(kW, kH);
    EXPECT_EQ(s_fg_diag.reproject_fallback.load(), f0 + 1);
    Scene s;
    s.flat_z = 1000;
    s.camx = kStep * (3 + 1 / 4.0);
    const Oracle o = rasterise(s);
    size_t covered = 0, differ = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const size_t i = (size_t)y * kW + x;
            if (o.cls[i] != 1) continue;
            ++covered;
            int r, g, b;
            rgb_of(o.colour[i], &r, &g, &b);
            differ += !near(&shot[((size_t)(kH - 1 - y) * kW + x) * 4], r, g, b, 8);
        }
    EXPECT_LE(differ * 200, covered) << differ << " of " << covered;

    // A warp program that cannot be built: redraw from then on, also once it could be.
    fg_run_reset_for_test();
    rp_free();
    rp_program_fail_for_test(1);
    const u64 g0 = generated();
    rp_frames(4, 1, no_extras);
    rp_program_fail_for_test(0);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    rp_frames(2, 1, no_extras);
    EXPECT_EQ(gl_renderer_frame_generation_method(), 0);
    EXPECT_GT(generated(), g0) << "redrawn instead";
}

// [SECTION] Objects-only replay

// What the replay draws, through a table that only notes its triangles.
struct Drawn {
    int op;
    int x[3], y[3];
};
std::vector<Drawn> g_drawn;
GpuRenderBackend noting() {
    GpuRenderBackend b = *gl_direct_backend();
    b.draw_flat_triangle = [](int x0, int y0, int x1, int y1, int x2, int y2, u16) {
        g_drawn.push_back(Drawn{9, {x0, x1, x2}, {y0, y1, y2}});
    };
    b.draw_textured_triangle = [](int x0, int y0, int, int, int x1, int y1, int, int, int x2, int y2, int,
                                  int, u16, u16, u16) {
        g_drawn.push_back(Drawn{11, {x0, x1, x2}, {y0, y1, y2}});
    };
    return b;
}

// A layer built by hand: triangles of the given ops, each its own primitive.
struct HandLayer {
    FgLayer l{};
    HandLayer() { l.valid = 1; }
    ~HandLayer() {
        std::free(l.ops);
        std::free(l.offs);
        std::free(l.map);
        fg_prims_free(&l.prims);
    }
    void add(int op, const FgPrim &p) {
        u8 rec[8 + 4 * 15] = {};
        const u16 head[2] = {(u16)op, 0};
        const u32 bytes = 4 * 15;
        std::memcpy(rec, head, 4);
        std::memcpy(rec + 4, &bytes, 4);
        u64 cap = l.cap, ocap = l.offs_cap, mcap = l.map_cap;
        ASSERT_TRUE(fg_grow((void **)&l.ops, &cap, l.used + sizeof rec, 4096, 1));
        ASSERT_TRUE(fg_grow((void **)&l.offs, &ocap, l.nops + 1, 64, sizeof(u32)));
        ASSERT_TRUE(fg_grow((void **)&l.map, &mcap, l.nops + 1, 64, sizeof(i32)));
        l.cap = cap, l.offs_cap = (u32)ocap, l.map_cap = (u32)mcap;
        std::memcpy(l.ops + l.used, rec, sizeof rec);
        l.offs[l.nops] = (u32)l.used;
        l.map[l.nops] = (i32)l.prims.count;
        l.used += sizeof rec;
        ++l.nops;
        ASSERT_EQ(fg_prims_add(&l.prims, &p), 1);
    }
};

// A keyed triangle w wide at depth 1000 on the scene's projection.
FgPrim object_prim(int x0, int y0, int w) {
    FgPrim p{};
    const int xy[6] = {x0, y0, x0 + w, y0, x0, y0 + 30};
    for (int k = 0; k < 3; ++k) {
        p.src[k] = 0x30000u + (u32)k;
        p.x[k] = (float)xy[2 * k], p.y[k] = (float)xy[2 * k + 1];
        p.v[3 * k] = (float)((xy[2 * k] - 160.0) * 1000 / kH3);
        p.v[3 * k + 1] = (float)((xy[2 * k + 1] - 120.0) * 1000 / kH3);
        p.v[3 * k + 2] = 1000;
        p.h[k] = (float)kH3;
    }
    return p;
}

void one_view_moving(void) {
    s_fg_fit = FgCamFit{};
    s_fg_fit.accepted = 1;
    s_fg_fit.views = 1;
    s_fg_fit.view[0].accepted = 1;
    s_fg_fit.view[0].q[0] = 1;
    s_fg_fit.view[0].t[0] = -40; // newer = older + t: the camera moved by +40
    const float r[4] = {0, 0, 319, 239};
    std::memcpy(s_fg_fit.view[0].rect, r, sizeof r);
}
void sources_for(const HandLayer &h) {
    u64 cap = s_fg_verts_cap;
    ASSERT_TRUE(fg_grow((void **)&s_fg_verts, &cap, h.l.prims.count, 1024, 3 * sizeof(FgVertexSource)));
    s_fg_verts_cap = cap;
}
// Vertex k of primitive i an object whose older position is where the camera puts it, plus dx.
void object_source(const HandLayer &h, u32 i, const float dx[3]) {
    const FgPrim &p = h.l.prims.items[i];
    for (int k = 0; k < 3; ++k) {
        FgVertexSource &v = s_fg_verts[3 * i + k];
        v = FgVertexSource{
            FG_KIND_OBJECT, 0, 1, 0, {p.v[3 * k] + 40 + dx[k], p.v[3 * k + 1], p.v[3 * k + 2]}};
    }
}

TEST_F(FgGl, FgObjectsOnlyDrawsSmallMovingTexturedObjectsAfterTheirViewsCamera) {
    one_view_moving();
    // The moving-object test at its bound: 0.04 x (|Z| + 1) from where the camera puts a vertex.
    {
        HandLayer h;
        h.add(11, object_prim(100, 100, 30));
        sources_for(h);
        for (const double share : {0.039, 0.041}) {
            const float dx[3] = {0, (float)(share * 1001.0), 0};
            object_source(h, 0, dx);
            EXPECT_EQ(rp_is_car(&h.l.prims, 0), share > 0.04 ? 1 : 0) << share;
        }
        const float still[3] = {0, 0, 0};
        object_source(h, 0, still);
        s_fg_verts[1].kind = FG_KIND_CAMERA;
        EXPECT_EQ(rp_is_car(&h.l.prims, 0), 0) << "all three vertices must be objects";
    }

    HandLayer h, older;
    const float car[3] = {60, 60, 60}, still[3] = {0, 0, 0};
    h.add(11, object_prim(20, 20, 40));   // 0: a car before the view's camera triangle
    h.add(11, object_prim(20, 80, 40));   // 1: the camera triangle
    h.add(11, object_prim(20, 140, 64));  // 2: a car 64 wide
    h.add(11, object_prim(100, 140, 65)); // 3: one 65 wide
    h.add(11, object_prim(200, 20, 40));  // 4: an object the camera explains
    h.add(9, object_prim(200, 80, 40));   // 5: an untextured car
    sources_for(h);
    for (u32 i : {0u, 2u, 3u, 5u})
        object_source(h, i, car);
    object_source(h, 4, still);
    for (int k = 0; k < 3; ++k)
        s_fg_verts[3 + k] = FgVertexSource{FG_KIND_CAMERA, 0, 1, 0, {0, 0, 0}};
    u64 ncap = s_rp_needle_cap;
    ASSERT_TRUE(fg_grow((void **)&s_rp_needle, &ncap, h.l.prims.count, 64, 1));
    s_rp_needle_cap = ncap;
    std::memset(s_rp_needle, 0, h.l.prims.count);
    s_rp_needle_n = h.l.prims.count;

    const GpuRenderBackend b = noting();
    fg_replay_backend_set_for_test(&b);
    g_drawn.clear();
    s_fg_replay_objects_only = 1;
    const double t = 0.5;
    fg_replay(&older.l, &h.l, t, 0);
    s_fg_replay_objects_only = 0;
    fg_replay_backend_set_for_test(nullptr);
    ASSERT_EQ(g_drawn.size(), 1u) << "only the car 64 wide";
    // Each vertex where its own motion puts it at t: the scene's projection of the point between
    // its two positions.
    const FgPrim &p = h.l.prims.items[2];
    for (int k = 0; k < 3; ++k) {
        const double X = p.v[3 * k] + (1 - t) * (40 + car[k]);
        EXPECT_EQ(g_drawn[0].x[k], (int)std::floor(160.0 + kH3 * X / 1000.0 + 0.5)) << k;
        EXPECT_EQ(g_drawn[0].y[k], (int)p.y[k]) << k;
    }
    std::free(s_rp_needle);
    s_rp_needle = nullptr;
    s_rp_needle_cap = s_rp_needle_n = 0;
}

// [SECTION] Unplaced area

TEST_F(FgGl, FgUnplacedAreaSkipsTheFrameUnlessTheLimitAllowsIt) {
    struct Case {
        const char *value; // null: unset
        bool generated;
        int lines;
    } const cases[] = {
        {nullptr, false, 0}, {"", false, 0}, {"abc", false, 1}, {"-1", false, 1}, {"0.5", true, 0}};
    for (const Case &c : cases) {
        if (c.value)
            setenv("PSX_FG_MAX_UNPLACED", c.value, 1);
        else
            unsetenv("PSX_FG_MAX_UNPLACED");
        fg_max_unplaced_reread_for_test();
        fg_run_reset_for_test();
        use_reprojection();
        const u64 g0 = generated(), skips = s_fg_diag.skip_unplaced.load();
        testing::internal::CaptureStderr();
        // After the scene a key-less, depth-less triangle of about 5 % of the view.
        rp_frames(5, 1, [](int, int by) { flat_tri(by, {230, 150, 315, 150, 230, 235}, kWhite); });
        for (u64 t = s_fg_due; s_fg_pending && t;)
            t = fg_tick(nullptr, t);
        const std::string said = testing::internal::GetCapturedStderr();
        const std::string label = c.value ? std::string("\"") + c.value + "\"" : "unset";
        EXPECT_EQ(generated() > g0, c.generated) << label;
        EXPECT_EQ(s_fg_diag.skip_unplaced.load() > skips, !c.generated) << label;
        int lines = 0;
        for (size_t at = said.find("PSX_FG_MAX_UNPLACED"); at != std::string::npos;
             at = said.find("PSX_FG_MAX_UNPLACED", at + 1))
            ++lines;
        EXPECT_EQ(lines, c.lines) << label << ": " << said;
    }
    unsetenv("PSX_FG_MAX_UNPLACED");
    fg_max_unplaced_reread_for_test();
}

} // namespace
