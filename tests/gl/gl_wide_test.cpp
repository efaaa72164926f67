// Native-widescreen surfaces of the GL back end against the software rasteriser's own: the
// widescreen scene (a full-screen fill, a shaded backdrop, world triangles, HUD panels tagged to
// each side, a split view's divider) replayed through both in modes 0, 1 and 2, exact outside a
// one-pixel band at triangle edges; then the size and budget refusals, the wide backdrop, the
// view and reader rules, the feedback rectangle and the stencil trackers.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "gte/widescreen/ws_test_support.h"

namespace {

using namespace wstest;

struct Picture {
    int width = 0, height = 0;
    std::vector<u32> argb;
};

// The scene on the given table (null: software, at the scale given); mode 2 reads the wide
// surface, at the scale the context or the software rasteriser draws at.
Picture render(const GpuRenderBackend *backend, int mode, int sw_scale = 1) {
    gr_install_backend_for_test(backend);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    if (backend) {
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_dithering(0);
        gl_renderer_set_accurate_blending(1);
        glb_wide_configure(0, 0);
    }
    reset_layer();
    if (backend) gl_renderer_restage_vram_after_savestate();
    if (!backend && sw_scale > 1) sw_renderer_set_scale(sw_scale);
    gpu_ws_configure(16, 9, 0, 0, mode);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_backdrop(1);
    // Phase backdrops while the stretch is on, so both rasterisers take the backdrop class from
    // widescreen (and the picture needs the full composite: no centre copy).
    gpu_ws_set_nw_phase_backdrop(g_ws_bd_stretch_on);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
    ws_nw_sync_target();
    draw_golden_scene();
    gpu_ws_set_nw_backdrop(0);
    gpu_ws_set_nw_phase_backdrop(0);
    Picture p;
    p.height = 240;
    if (mode == 2) {
        const int k = backend ? s_out_scale : sw_scale;
        p.width = (backend ? s_wide_w : sw_wide_width()) * k;
        p.height = 240 * k;
        p.argb.assign((size_t)p.width * (size_t)p.height, 0);
        const int n = gr_render_wide_display(p.argb.data(), p.width * 4, 0, 0, 240);
        EXPECT_EQ(n, p.width * p.height) << (backend ? "gl" : "software");
    } else {
        if (backend) gl_renderer_sync_cpu();
        p.width = 320;
        p.argb.assign(320 * 240, 0);
        sw_render_display(p.argb.data(), 320 * 4, 0, 0, 320, 240);
    }
    reset_layer();
    if (backend) glb_wide_configure(0, 0);
    gr_install_backend_for_test(nullptr);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    return p;
}

// Both pictures are compared in 5-bit channels (GL stores k·8/255, the software expands k to
// 8 bits). A differing pixel is accepted in two cases only: at a triangle's edge it takes the
// colour of a neighbour in the software picture (GL's fill rule and the software's differ by a
// pixel there); inside a Gouraud-shaded primitive it is within two 5-bit steps per channel (each
// is within a step of the exact interpolation). Pixels of the scene's flat colours (fill, flat triangle, panels,
// divider, clears, backdrops) are exact.
u32 five(u32 c) { return ((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10; }

struct Diff {
    int outside = 0, band = 0, step = 0;
    std::string first;
};
Diff compare(const Picture &sw, const Picture &gl, const std::vector<u32> &flat) {
    Diff d;
    const int W = sw.width, H = sw.height;
    auto at = [&](const Picture &p, int x, int y) { return five(p.argb[(size_t)(y * W + x)]); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const u32 a = at(sw, x, y), b = at(gl, x, y);
            if (a == b) continue;
            bool neighbour = false;
            for (int dy = -1; dy <= 1 && !neighbour; ++dy)
                for (int dx = -1; dx <= 1 && !neighbour; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H) neighbour = at(sw, nx, ny) == b;
                }
            if (neighbour) {
                ++d.band;
                continue;
            }
            bool near = true;
            for (int s = 0; s < 15; s += 5) {
                const int ka = (int)(a >> s) & 31, kb = (int)(b >> s) & 31;
                near = near && (ka - kb <= 2 && kb - ka <= 2);
            }
            bool flat_colour = false;
            for (u32 f : flat)
                flat_colour = flat_colour || f == a;
            if (near && !flat_colour) {
                ++d.step;
                continue;
            }
            if (d.outside < 4) {
                char buf[80];
                std::snprintf(buf, sizeof buf, " (%d,%d) sw %04x gl %04x", x, y, a, b);
                d.first += buf;
            }
            ++d.outside;
        }
    return d;
}

// The scene's flat colours, as 5-bit words.
std::vector<u32> flat_colours() {
    auto c = [](u32 r, u32 g, u32 b) { return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10; };
    return {c(20, 30, 60), c(230, 230, 90), c(240, 240, 240), c(240, 60, 60), c(60, 240, 60), 0};
}

// Backdrop stretch off, and on in phase mode (where both ask widescreen which primitives are
// backdrops); fast widescreen on (the centre copied from VRAM) and off (every primitive drawn);
// wide draws queued and drawn at once.
TEST(GlWide, SceneMatchesTheSoftwareSurfacesInEachMode) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int stretch_on = g_ws_bd_stretch_on, phase = g_ws_bd_phase_mode;
    for (int queue = 1; queue >= 0; --queue)
    for (int stretch = 0; stretch <= 1; ++stretch)
        for (int fast = 1; fast >= 0; --fast)
            for (int mode = 0; mode <= 2; ++mode) {
                s_wide_queue_override = queue;
                g_ws_bd_stretch_on = stretch;
                g_ws_bd_phase_mode = stretch;
                gl_renderer_set_wide_fast(fast);
                const Picture sw = render(nullptr, mode);
                const Picture gl = render(gl_backend_get(), mode);
                ASSERT_EQ(sw.width, mode == 2 ? 426 : 320) << mode;
                ASSERT_EQ(gl.width, sw.width) << mode;
                const Diff d = compare(sw, gl, flat_colours());
                EXPECT_EQ(d.outside, 0) << "mode " << mode << " fast " << fast << " stretch " << stretch << " queue "
                                        << queue << d.first;
                std::printf("mode %d fast %d stretch %d queue %d: %d band, %d shading-step pixels\n", mode, fast,
                            stretch, queue, d.band, d.step);
            }
    s_wide_queue_override = -1;
    g_ws_bd_stretch_on = stretch_on;
    g_ws_bd_phase_mode = phase;
    gl_renderer_set_wide_fast(1);
}

// The wide surface at 2x against the software rasteriser's at 2x, with and without the centre
// copy.
TEST(GlWide, SceneMatchesTheSoftwareSurfaceAtTwoX) {
    ASSERT_TRUE(gltest::ensure_context(2));
    const int stretch_on = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    for (int fast = 1; fast >= 0; --fast) {
        gl_renderer_set_wide_fast(fast);
        const Picture sw = render(nullptr, 2, 2);
        const Picture gl = render(gl_backend_get(), 2);
        ASSERT_EQ(sw.width, 852);
        ASSERT_EQ(gl.width, 852);
        ASSERT_EQ(gl.height, 480);
        const Diff d = compare(sw, gl, flat_colours());
        EXPECT_EQ(d.outside, 0) << "fast " << fast << d.first;
        std::printf("2x fast %d: %d band, %d shading-step pixels\n", fast, d.band, d.step);
    }
    g_ws_bd_stretch_on = stretch_on;
    gl_renderer_set_wide_fast(1);
    ASSERT_TRUE(gltest::ensure_context(1));
}

// The GL table at a scale with a wide width and margin configured and the target at base 0.
void wide_setup(int scale, int width, int margin) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gl_renderer_set_wide_fast(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gr_wide_configure(0, 0);
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_configure(width, margin);
    gr_wide_set_target(0);
}

void wide_teardown() {
    gr_wide_configure(0, 0);
    gputest::reset_gpu(nullptr);
}

// A framebuffer's colour as 0xAARRGGBB words, bottom row first (GL's order).
std::vector<u32> read_fbo(GLuint fbo, int w, int h) {
    std::vector<u32> px((size_t)w * (size_t)h);
    gl_flush_batches(0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

std::vector<u8> read_stencil(GLuint fbo, int w, int h) {
    std::vector<u32> ds((size_t)w * (size_t)h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, w, h, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ds.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<u8> out(ds.size());
    for (size_t i = 0; i < ds.size(); ++i)
        out[i] = (u8)(ds[i] & 0xFF);
    return out;
}

int slot_count() {
    int n = 0;
    for (GLuint f : s_wide_fbo)
        n += f ? 1 : 0;
    return n;
}

// The size message is printed once per wide width; the budget counts the wide surfaces beside
// the VRAM surface.
TEST(GlWide, SurfaceLimitMessageOnceAndBudgetRefusal) {
    wide_setup(2, 0, 0);
    const int max_dim = s_gl_max_dim;
    const u64 budget = s_vram_budget;
    s_gl_max_dim = 16384;
    s_vram_budget = 0;
    struct Row {
        int width, margin;
        bool made, message;
    } rows[] = {
        {10000, 100, false, true},  // 20,000 columns at 2x: over the limit, said once
        {10000, 100, false, false}, // the same width again: silent
        {10000, 200, false, false}, // a new margin is not a new width
        {9000, 100, false, true},   // a new width re-arms the message
        {426, 53, true, false},
    };
    for (const Row &r : rows) {
        gr_wide_configure(r.width, r.margin);
        testing::internal::CaptureStdout();
        const GLuint fbo = wide_fbo_for(0);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(fbo != 0, r.made) << r.width;
        if (r.message) {
            char want[160];
            std::snprintf(want, sizeof want,
                          "velkaroth: GL native-wide surface %dx1024 at 2x exceeds the GPU limit 16384; presenting 4:3\n",
                          r.width * 2);
            EXPECT_EQ(out, want);
        } else {
            EXPECT_EQ(out, "") << r.width;
        }
    }
    // A budget that holds the VRAM surface and one wide surface refuses the second.
    gr_wide_configure(0, 0);
    gr_wide_configure(426, 53);
    const u64 hr = 1024ull * 512ull * 4ull * 8ull, wide = 426ull * 512ull * 4ull * 8ull;
    s_vram_budget = hr + wide + wide / 2;
    EXPECT_NE(wide_fbo_for(0), 0u);
    testing::internal::CaptureStdout();
    EXPECT_EQ(wide_fbo_for(320), 0u);
    EXPECT_EQ(wide_fbo_for(640), 0u);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("exceeds the VRAM budget"), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "said once: " << out;
    EXPECT_EQ(slot_count(), 1);
    s_vram_budget = hr + 4 * wide;
    EXPECT_NE(wide_fbo_for(320), 0u);
    EXPECT_NE(wide_fbo_for(640), 0u);
    EXPECT_NE(wide_fbo_for(960), 0u);
    EXPECT_EQ(wide_fbo_for(100), 0u) << "four slots at most";
    EXPECT_EQ(slot_count(), 4);
    gr_wide_configure(427, 53);
    EXPECT_EQ(slot_count(), 0) << "a width change frees them all";
    EXPECT_EQ(s_wide_cur, 0u);
    s_gl_max_dim = max_dim;
    s_vram_budget = budget;
    wide_teardown();
}

// A flat rectangle spanning the 4:3 centre is a wide backdrop over the whole wide width; one a
// pixel narrower is drawn where it is, the margins left alone. The readers make no surface.
TEST(GlWide, BackdropsClearsAndReaders) {
    wide_setup(1, 426, 53);
    const GLuint fbo = s_wide_cur;
    ASSERT_NE(fbo, 0u);
    // Without the backdrop stretch, which would widen the narrower one too.
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_draw_flat_rect(0, 10, 320, 20, 0x001F);  // spans the centre
    gr_draw_flat_rect(1, 40, 319, 20, 0x03E0);  // a pixel narrower
    gr_wide_clear_margins(0, 70, 5, 0x7C00, 1); // left margin only
    gr_wide_clear_margins(0, 80, 5, 0x8000 | 0x7C00, 2);
    std::vector<u32> px(426 * 512);
    ASSERT_EQ(gr_render_wide_display(px.data(), 426 * 4, 0, 0, 512), 426 * 512);
    auto at = [&](int x, int y) { return px[(size_t)(y * 426 + x)]; };
    const u32 red = 0xFFF80000u, blue = 0xFF0000F8u, black = 0xFF000000u;
    g_ws_bd_stretch_on = stretch;
    EXPECT_EQ(at(0, 10), red) << "the backdrop fills the left margin";
    EXPECT_EQ(at(425, 29), red) << "and the right one";
    EXPECT_EQ(at(200, 20), red);
    EXPECT_EQ(at(0, 30), black);
    EXPECT_EQ(at(53, 45), black) << "the narrower rectangle starts a column in";
    EXPECT_EQ(at(54, 45), 0xFF00F800u);
    EXPECT_EQ(at(372, 59), 0xFF00F800u);
    EXPECT_EQ(at(373, 45), black);
    EXPECT_EQ(at(0, 72), blue);
    EXPECT_EQ(at(52, 74), blue);
    EXPECT_EQ(at(53, 72), black);
    EXPECT_EQ(at(425, 72), black);
    EXPECT_EQ(at(373, 82), blue);
    EXPECT_EQ(at(372, 82), black);
    // The wide reader's alpha is forced; the full dump keeps it (the mask bit of the clear).
    std::vector<u32> full(426 * 512);
    u32 w = 0;
    int h = 0;
    EXPECT_EQ(gr_wide_dump_full(full.data(), 426 * 512, &w, &h, 0), 426 * 512);
    EXPECT_EQ(w, 426u);
    EXPECT_EQ(h, 512);
    EXPECT_EQ(full[(size_t)(82 * 426 + 400)] >> 24, 0xFFu);
    EXPECT_EQ(full[(size_t)(72 * 426 + 10)] >> 24, 0u);
    EXPECT_EQ(gr_wide_dump_full(full.data(), 426 * 10 + 5, &w, &h, 0), 426 * 10) << "rows that fit the capacity";
    EXPECT_EQ(h, 10);
    // A base without a surface: nothing read, nothing made.
    EXPECT_EQ(gr_render_wide_display(px.data(), 426 * 4, 320, 0, 240), 0);
    EXPECT_EQ(gr_wide_dump_full(full.data(), 426 * 512, &w, &h, 320), 0);
    EXPECT_EQ(slot_count(), 1);
    // Margins as wide as half the surface are refused.
    gr_wide_configure(0, 0);
    gr_wide_configure(100, 50);
    gr_wide_set_target(0);
    ASSERT_NE(s_wide_cur, 0u);
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_wide_clear_margins(0, 0, 512, 0x7FFF, 3);
    const std::vector<u32> m = read_fbo(s_wide_cur, 100, 512);
    EXPECT_EQ(m[0] & 0xFFFFFFu, 0u);
    EXPECT_EQ(m[99] & 0xFFFFFFu, 0u);
    wide_teardown();
}

// The view: off with any shift is off with none, and setting it again draws nothing.
TEST(GlWide, ViewProjectiveAndFastSkip) {
    wide_setup(1, 426, 53);
    auto flat_site = [] {
        int sites[128];
        u64 counts[128];
        const int n = gl_renderer_batch_sites(1, sites, counts, 128);
        for (int i = 0; i < n; ++i)
            if (sites[i] == 31) return counts[i];
        return (u64)0;
    };
    const u64 before = flat_site();
    gr_draw_flat_triangle(0, 0, 10, 0, 0, 10, 0x1F);
    gr_wide_set_view(0, 7, 3, 2);
    EXPECT_EQ(gl_flat_batch_pending(), 3) << "the view was already off";
    EXPECT_EQ(s_view_shift, 0);
    gr_wide_set_view(1, 7, 3, 2);
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    EXPECT_EQ(flat_site() - before, 1u);
    EXPECT_EQ(s_view_shift, 7);
    EXPECT_EQ(s_view_pad_left, 3);
    gr_wide_set_view(0, 9, 9, 9);
    EXPECT_EQ(s_view_shift + s_view_pad_left + s_view_pad_right + s_view_enabled, 0);
    EXPECT_EQ(gl_renderer_projective_supported(), 1);
    // Fast widescreen: a primitive inside the centre leaves the wide surface alone (the centre
    // is copied at read time); one reaching into the margin is drawn there.
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_draw_flat_triangle(10, 100, 60, 100, 10, 150, 0x7C00);
    std::vector<u32> px = read_fbo(s_wide_cur, 426, 512); // a batch of its own
    EXPECT_EQ(px[(size_t)(110 * 426 + 53 + 15)] & 0xFFFFFFu, 0u) << "skipped in the centre";
    s_wide_queue_override = 1;
    gr_draw_flat_triangle(-20, 200, 60, 200, -20, 250, 0x7C00);
    flush_flat_batch_impl();
    EXPECT_EQ(hiw_queue_pending(), 1) << "the wide draw waits in the queue";
    px = read_fbo(s_wide_cur, 426, 512);
    EXPECT_EQ(hiw_queue_pending(), 0);
    s_wide_queue_override = -1;
    EXPECT_NE(px[(size_t)(210 * 426 + 53 + 15)] & 0xFFFFFFu, 0u) << "drawn when it reaches the margin";
    EXPECT_NE(px[(size_t)(210 * 426 + 40)] & 0xFFFFFFu, 0u);
    gl_renderer_set_wide_fast(0);
    gr_draw_flat_triangle(10, 300, 60, 300, 10, 350, 0x7C00);
    px = read_fbo(s_wide_cur, 426, 512);
    EXPECT_NE(px[(size_t)(310 * 426 + 53 + 15)] & 0xFFFFFFu, 0u) << "drawn with fast widescreen off";
    g_ws_bd_stretch_on = stretch;
    gr_wide_disable_target();
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    wide_teardown();
}

// The backdrop gate on geometry: a primitive within the centre (widened by the threshold) is a
// backdrop; the stretch widens it about the centre to the wide width.
TEST(GlWide, BackdropGateAndStretch) {
    wide_setup(1, 426, 53);
    const int stretch = g_ws_bd_stretch_on, pct = g_ws_bd_stretch_pct, phase = g_ws_bd_phase_mode,
              thresh = g_ws_bd_phase_thresh;
    g_ws_bd_stretch_on = 1;
    g_ws_bd_phase_mode = 0;
    struct Row {
        int x0, x1, thresh, gate;
    } rows[] = {{0, 320, 0, 1}, {-1, 320, 0, 0}, {0, 321, 0, 0}, {-4, 324, 4, 1}, {-5, 100, 4, 0}, {100, 200, 0, 1}};
    for (const Row &r : rows) {
        g_ws_bd_phase_thresh = r.thresh;
        const int xs[3] = {r.x0, r.x1, r.x0};
        EXPECT_EQ(bd_prim_gate(xs, 3, 1), r.gate) << r.x0 << ".." << r.x1 << " t" << r.thresh;
    }
    g_ws_bd_phase_thresh = 0;
    // The flat-backdrop option makes every untextured primitive a backdrop; textured ones keep
    // the geometric rule.
    const int wide_xs[3] = {-40, 400, -40};
    gpu_ws_set_nw_flat_backdrop(1);
    EXPECT_EQ(bd_prim_gate(wide_xs, 3, 0), 1);
    EXPECT_EQ(bd_prim_gate(wide_xs, 3, 1), 0);
    gpu_ws_set_nw_flat_backdrop(0);
    EXPECT_EQ(bd_prim_gate(wide_xs, 3, 0), 0);
    g_ws_bd_stretch_on = 0;
    const int xs[3] = {0, 320, 0};
    EXPECT_EQ(bd_prim_gate(xs, 3, 1), 0) << "stretch off";
    g_ws_bd_stretch_on = 1;
    // A stretched triangle: 426/320 about x 160, so x 100..220 lands on 80..240 (wide 133..293).
    gr_wide_clear(0, 0, 512, 0x0000);
    const u64 applied = s_bdg_applied;
    gr_draw_flat_triangle(100, 100, 220, 100, 100, 140, 0x7C00);
    gr_draw_flat_triangle(220, 100, 220, 140, 100, 140, 0x7C00);
    const std::vector<u32> px = read_fbo(s_wide_cur, 426, 512);
    EXPECT_GT(s_bdg_applied, applied);
    const size_t row = 120 * 426;
    EXPECT_EQ(px[row + 132] & 0xFFFFFFu, 0u);
    EXPECT_NE(px[row + 134] & 0xFFFFFFu, 0u);
    EXPECT_NE(px[row + 291] & 0xFFFFFFu, 0u);
    EXPECT_EQ(px[row + 294] & 0xFFFFFFu, 0u);
    // A stretch percentage of 150 % takes the place of the wide width: 100..220 → 70..250.
    g_ws_bd_stretch_pct = 150;
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_draw_flat_triangle(100, 100, 220, 100, 100, 140, 0x7C00);
    gr_draw_flat_triangle(220, 100, 220, 140, 100, 140, 0x7C00);
    const std::vector<u32> p2 = read_fbo(s_wide_cur, 426, 512);
    EXPECT_EQ(p2[row + 122] & 0xFFFFFFu, 0u);
    EXPECT_NE(p2[row + 124] & 0xFFFFFFu, 0u);
    EXPECT_NE(p2[row + 301] & 0xFFFFFFu, 0u);
    EXPECT_EQ(p2[row + 304] & 0xFFFFFFu, 0u);
    g_ws_bd_stretch_on = stretch;
    g_ws_bd_stretch_pct = pct;
    g_ws_bd_phase_mode = phase;
    g_ws_bd_phase_thresh = thresh;
    wide_teardown();
}

// The feedback rectangle samples another wide surface, reduced to 5 bits; its own target as the
// source does nothing, and the transparent black texel is left out.
TEST(GlWide, FeedbackRectangle) {
    wide_setup(1, 426, 53);
    gr_wide_set_target(320);
    ASSERT_NE(s_wide_cur, 0u);
    const GLuint src = s_wide_cur;
    gr_wide_clear(320, 0, 512, 0x0000);
    gr_wide_clear(320, 20, 10, (u16)(12 | 20 << 5 | 31 << 10));
    gr_wide_set_target(0);
    const GLuint dst = s_wide_cur;
    ASSERT_NE(dst, src);
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_wide_clear(0, 40, 10, 0x0421); // (1, 1, 1)
    // Rows 20..29 raw, then rows 35..44 modulated at 64 (half), the lower half over the grey:
    // black source texels there leave the grey.
    gr_wide_feedback_rect(320, 330, 20, 10, 20, 30, 10, 128, 128, 128, 1, -1);
    gr_wide_feedback_rect(320, 330, 25, 10, 35, 30, 10, 64, 64, 64, 0, -1);
    const u64 applied = s_bdg_applied;
    (void)applied;
    const std::vector<u32> px = read_fbo(dst, 426, 512);
    auto at = [&](int x, int y) { return px[(size_t)(y * 426 + x)] & 0xFFFFFFu; };
    EXPECT_EQ(at(63, 20), (u32)(96 << 16 | 160 << 8 | 248)) << std::hex << at(63, 20);
    EXPECT_EQ(at(92, 29), (u32)(96 << 16 | 160 << 8 | 248));
    EXPECT_EQ(at(62, 20), 0u);
    EXPECT_EQ(at(93, 20), 0u);
    // Modulation at 64: each 5-bit channel k·8/255 times 64/255·2, stored to 8 bits.
    auto mod = [](int k) { return (u32)std::lround(k * 8 / 255.0 * 64 / 255.0 * 2 * 255); };
    EXPECT_EQ(at(70, 36), mod(12) << 16 | mod(20) << 8 | mod(31));
    EXPECT_EQ(at(70, 42), 8u << 16 | 8u << 8 | 8u) << "a transparent source texel is left out";
    // The source surface itself as the source: nothing.
    gr_wide_set_target(320);
    gr_wide_feedback_rect(320, 330, 20, 330, 100, 30, 10, 128, 128, 128, 1, -1);
    const std::vector<u32> own = read_fbo(src, 426, 512);
    EXPECT_EQ(own[(size_t)(100 * 426 + 63)] & 0xFFFFFFu, 0u);
    wide_teardown();
}

// The trackers: what a draw may have made stale, never grown by a mask-checking draw; the split
// rebuild leaves the core pending; a rebuild restores stencil bit 0 from the alpha channel.
TEST(GlWide, StencilTrackers) {
    wide_setup(2, 426, 53);
    const GLuint fbo = s_wide_cur;
    ASSERT_EQ(fbo, s_wide_fbo[0]);
    auto rect = [] { return std::vector<int>{s_wst_x0[0], s_wst_y0[0], s_wst_x1[0], s_wst_y1[0]}; };
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 0, 0}));
    wst_add(0, -5, -5, 10, 10);
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 10, 10}));
    wst_add(4, 0, 0, 400, 400);
    wst_add(0, 20, 20, 20, 30); // empty
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 10, 10}));
    const float v[12] = {100.5f, 50.0f, 0, 0, 0, 0, 120.0f, 60.2f, 0, 0, 0, 0};
    wst_note_draw(fbo, v, 2, 6, 53, 1.0f, 0.0f, 1);
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 10, 10})) << "a mask-checking draw keeps the stencil exact";
    wst_note_draw(fbo, v, 2, 6, 53, 1.0f, 0.0f, 0);
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 53 + 120 + 3, 61 + 3}));
    wst_note_draw(fbo + 1000, v, 2, 6, 53, 1.0f, 0.0f, 0);
    wst_note_draw(fbo, v, 0, 6, 53, 1.0f, 0.0f, 0);
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 176, 64}));
    // Stretched by 2 about 160: 100.5..120 → 41..80, shifted by 53.
    s_wst_x0[0] = s_wst_y0[0] = s_wst_x1[0] = s_wst_y1[0] = 0;
    wst_note_draw(fbo, v, 2, 6, 53, 2.0f, 160.0f, 0);
    EXPECT_EQ(rect(), (std::vector<int>{53 + 41 - 2, 48, 53 + 80 + 3, 64}));
    // The surface's alpha holds mask bits in rows 10..19; its stencil is cleared behind GL's back.
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_wide_clear(0, 10, 10, 0x8000);
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    s_wst_x0[0] = 0, s_wst_y0[0] = 0, s_wst_x1[0] = 200, s_wst_y1[0] = 30;
    wst_rebuild(0, 1);
    EXPECT_EQ(rect(), (std::vector<int>{53, 0, 200, 30})) << "the core waits";
    std::vector<u8> st = read_stencil(fbo, 852, 1024);
    auto bit = [&](int x, int y) { return st[(size_t)(y * 2 * 852 + x * 2)] & 1; }; // native pixel
    EXPECT_EQ(bit(10, 15), 1);
    EXPECT_EQ(bit(52, 15), 1);
    EXPECT_EQ(bit(53, 15), 0) << "not rebuilt yet";
    EXPECT_EQ(bit(10, 25), 0);
    wst_rebuild(0, 0);
    EXPECT_EQ(rect(), (std::vector<int>{0, 0, 0, 0}));
    st = read_stencil(fbo, 852, 1024);
    EXPECT_EQ(bit(53, 15), 1);
    EXPECT_EQ(bit(199, 19), 1);
    EXPECT_EQ(bit(200, 15), 0) << "outside the rectangle";
    // A mask-checking batch rebuilds its target's stale stencil first, unless fast widescreen
    // leaves the core to the centre copy.
    for (int fast = 1; fast >= 0; --fast) {
        gl_renderer_set_wide_fast(fast);
        s_wst_x0[0] = 0, s_wst_y0[0] = 0, s_wst_x1[0] = 100, s_wst_y1[0] = 30;
        gr_set_mask_bits(0, 1);
        gr_draw_flat_triangle(-40, 10, 10, 10, -40, 40, 0x001F);
        flush_flat_batch_impl();
        EXPECT_EQ(s_wst_x1[0] > s_wst_x0[0], fast == 1) << "fast " << fast;
        gr_set_mask_bits(0, 0);
        gl_flush_batches(0);
    }
    gl_renderer_set_wide_fast(1);
    wide_teardown();
}

// A dynamic-resolution step takes the wide surfaces to the new scale with their margins.
TEST(GlWide, DynamicResolutionStepRescalesTheWideSurfaces) {
    ASSERT_TRUE(gltest::make_context(4));
    wide_setup(4, 426, 53);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    ASSERT_NE(s_wide_cur, 0u);
    gr_wide_clear(0, 0, 512, 0x0000);
    gr_wide_clear_margins(0, 10, 20, 0x001F, 1);
    gr_wide_clear_margins(0, 40, 20, 0x7C00, 2);
    gr_wide_set_target(320);
    gr_wide_clear(320, 0, 512, 0x03E0);
    gr_wide_set_target(0);
    GlRendererDynresStats before{};
    gl_renderer_dynres_stats(&before);
    ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    GlRendererDynresStats after{};
    gl_renderer_dynres_stats(&after);
    EXPECT_EQ(after.wide_reallocs - before.wide_reallocs, 2u);
    EXPECT_EQ(s_wide_as[0], 2);
    EXPECT_EQ(s_wide_cur, s_wide_fbo[0]) << "the current target follows its surface";
    const std::vector<u32> px = read_fbo(s_wide_fbo[0], 852, 1024);
    auto at = [&](int x, int y) { return px[(size_t)(y * 2 * 852 + x * 2)] & 0xFFFFFFu; };
    EXPECT_EQ(at(0, 10), 0xF80000u);
    EXPECT_EQ(at(52, 29), 0xF80000u);
    EXPECT_EQ(at(53, 29), 0u);
    EXPECT_EQ(at(373, 40), 0x0000F8u);
    EXPECT_EQ(at(425, 59), 0x0000F8u);
    EXPECT_EQ(at(0, 30), 0u);
    ASSERT_EQ(s_wide_base[1], 320);
    EXPECT_EQ(s_wide_as[1], 2);
    const std::vector<u32> other = read_fbo(s_wide_fbo[1], 852, 1024);
    EXPECT_EQ(other[(size_t)(100 * 852 + 10)] & 0xFFFFFFu, 0x00F800u) << "the margins of the other surface";
    gl_renderer_set_dynamic_resolution(0);
    wide_teardown();
    ASSERT_TRUE(gltest::make_context(1));
}

// A wide surface that cannot be had anew is rescaled in place, band by band, within the rows
// presents used: down and up again, each pixel takes the one covering the same native position
// (a 4x pixel after 4 -> 2 -> 4 the even one of its pair on each axis). Fast widescreen is off,
// so the whole width is rescaled.
TEST(GlWide, DynamicResolutionRescalesInPlaceInBands) {
    auto f = [](int x, int y) -> u32 {
        return 0xFF000000u | (u32)(x & 255) | (u32)(y & 255) << 8 | (u32)((x >> 8) | (y >> 8) << 4) << 16;
    };
    struct Case {
        int y, h; // the rows presented while armed; 0 rows: none
    };
    for (const Case c : {Case{0, 0}, Case{70, 230}}) {
        ASSERT_TRUE(gltest::make_context(4));
        wide_setup(4, 426, 53);
        gl_renderer_set_wide_fast(0);
        ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
        ASSERT_NE(s_wide_cur, 0u);
        gl_flush_batches(0);
        const int w = 426 * 4, h = 512 * 4;
        std::vector<u32> pattern((size_t)w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                pattern[(size_t)y * w + x] = f(x, y);
        glBindTexture(GL_TEXTURE_2D, s_wide_tex[0]);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pattern.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        if (c.h) dyn_wide_band_note(0, c.y, c.h);
        const int y0 = c.h ? c.y : 0, y1 = c.h ? c.y + c.h : 512;
        EXPECT_EQ(s_dyn_wide_y0[0], c.h ? c.y : 0);
        EXPECT_EQ(s_dyn_wide_y1[0], c.h ? c.y + c.h : 0);
        GlRendererDynresStats before{};
        gl_renderer_dynres_stats(&before);
        s_wide_alloc_refuse = 1;
        ASSERT_EQ(gl_renderer_step_internal_scale_now(2), 1);
        EXPECT_EQ(s_wide_as[0], 4) << "kept at its size";
        ASSERT_NE(s_wide_fbo[0], 0u);
        EXPECT_EQ(s_wide_cur, s_wide_fbo[0]);
        int bad = 0;
        std::string where;
        auto check = [&](const std::vector<u32> &px, int k, auto want) {
            for (int y = y0 * k; y < y1 * k; ++y)
                for (int x = 0; x < 426 * k; ++x) {
                    const u32 got = px[(size_t)y * w + x], exp = want(x, y);
                    if (got == exp) continue;
                    if (bad++ < 4) where += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
                }
        };
        check(read_fbo(s_wide_fbo[0], w, h), 2, [&](int x, int y) { return f(2 * x, 2 * y); });
        EXPECT_EQ(bad, 0) << "at 2x, rows " << y0 << ".." << y1 << where;
        ASSERT_EQ(gl_renderer_step_internal_scale_now(4), 1);
        s_wide_alloc_refuse = 0;
        ASSERT_NE(s_wide_fbo[0], 0u);
        EXPECT_EQ(s_wide_as[0], 4);
        bad = 0;
        where.clear();
        check(read_fbo(s_wide_fbo[0], w, h), 4, [&](int x, int y) { return f(x & ~1, y & ~1); });
        EXPECT_EQ(bad, 0) << "back at 4x, rows " << y0 << ".." << y1 << where;
        GlRendererDynresStats after{};
        gl_renderer_dynres_stats(&after);
        EXPECT_EQ(after.wide_reallocs, before.wide_reallocs);
        EXPECT_EQ(s_wst_x1[0], 426) << "the stencil rectangle covers the surface";
        gl_renderer_set_dynamic_resolution(0);
        gl_renderer_set_wide_fast(1);
        wide_teardown();
    }
    ASSERT_TRUE(gltest::make_context(1));
}

// The queue grows past its first command array and vertex store; every draw is replayed in order.
TEST(GlWide, QueueGrowsAndReplaysInOrder) {
    wide_setup(1, 426, 53);
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    s_wide_queue_override = 1;
    gr_wide_clear(0, 0, 512, 0x0000);
    // 600 single triangles in the left margin, each its own batch (alternating blend keys), over
    // each other: the last one drawn decides the colour; then 2,800 in one batch (50,400 floats).
    gr_set_semi_transparency(1, 1);
    for (int i = 0; i < 600; ++i) {
        gr_set_semi_transparency(i & 1, 1);
        gr_draw_flat_triangle(-40, 10, -10, 10, -40, 40, (u16)(i & 1 ? 0x0001 : 0x001F));
    }
    gr_set_semi_transparency(0, 0);
    for (int i = 0; i < 2800; ++i)
        gr_draw_flat_triangle(-40 + i % 20, 100, -20 + i % 20, 100, -40 + i % 20, 140, (u16)(0x7C00 | (i % 31)));
    flush_flat_batch_impl();
    EXPECT_GE(hiw_queue_pending(), 601);
    const std::vector<u32> px = read_fbo(s_wide_cur, 426, 512);
    EXPECT_EQ(hiw_queue_pending(), 0);
    // Triangle 599 adds 1 to triangle 598's 31, which saturates (at 5 bits: GL's sum may pass 248).
    EXPECT_EQ(five(px[(size_t)(15 * 426 + 15)]), 31u << 10);
    // The last of the batch: colour 2799 % 31 = 9 in red.
    EXPECT_EQ(px[(size_t)(110 * 426 + 53 - 40 + 19 + 1)] & 0xFFFFFFu, (u32)(248 | (9 * 8) << 16));
    s_wide_queue_override = -1;
    g_ws_bd_stretch_on = stretch;
    wide_teardown();
}

} // namespace
