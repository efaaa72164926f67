// The hi-res window's tiles: the displayed columns at the window scale while VRAM stays at 1x.
// The tile table is worked by hand from the rules (64-column alignment, an end past 960 taken as
// 1024, merge into one tile, else the overlapping ones, else a tile beside the others, at most
// four within the size limit and the budget), and the run-time lowering of the window scale.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "postfx.h"

namespace {

// The window at scale W on a context whose VRAM surface is 1x; everything put back after.
struct Window {
    int max_dim, scale;
    u64 budget;
    explicit Window(int W) {
        EXPECT_TRUE(gltest::ensure_context(1));
        max_dim = s_gl_max_dim;
        budget = s_vram_budget;
        scale = s_out_scale;
        hiw_free_tiles();
        s_hiw_refused_logged = 0;
        s_hiw = 1;
        s_out_scale = W;
        s_shift_hi = 0.5f / (float)W - 1.0f / 64.0f;
    }
    ~Window() {
        hiw_free_tiles();
        s_hiw_refused_logged = 0;
        s_hiw = 0;
        s_out_scale = scale;
        s_shift_hi = s_shift_hr;
        s_gl_max_dim = max_dim;
        s_vram_budget = budget;
        gl_renderer_invalidate_present();
    }
};

std::string table() {
    std::string t;
    for (int i = 0; i < s_hiw_n; ++i)
        t += "[" + std::to_string(s_hiw_t[i].x0) + "," + std::to_string(s_hiw_t[i].x1) + ")";
    return t;
}

struct Step {
    int x0, x1;
    const char *tiles; // the table afterwards
    bool found;
    const char *message; // a substring of what is printed; "" for silence
};

void run_steps(const char *name, const std::vector<Step> &steps) {
    std::printf("%s\n", name);
    for (const Step &s : steps) {
        testing::internal::CaptureStdout();
        const HiwTile *t = hiw_ensure(s.x0, s.x1);
        const std::string out = testing::internal::GetCapturedStdout();
        std::printf("  [%d,%d) -> %-28s %s", s.x0, s.x1, table().c_str(), out.empty() ? "\n" : out.c_str());
        EXPECT_EQ(t != nullptr, s.found) << name << " [" << s.x0 << "," << s.x1 << ")";
        if (t) {
            EXPECT_TRUE(t->x0 <= s.x0 && s.x1 <= t->x1) << name;
        }
        EXPECT_EQ(table(), s.tiles) << name << " [" << s.x0 << "," << s.x1 << ")";
        if (*s.message)
            EXPECT_NE(out.find(s.message), std::string::npos) << name << ": " << out;
        else
            EXPECT_EQ(out.find("does not fit"), std::string::npos) << name << ": " << out;
    }
}

// [900, 950) aligns to [896, 960): its end does not pass 960, so it is not taken to 1024.
TEST(GlHiw, TileTable) {
    {
        Window w(2);
        s_gl_max_dim = 16384;
        s_vram_budget = 0;
        run_steps("merge", {
                               {100, 300, "[64,320)", true, "x=[64,320) at 2x: 512x1024 (4 MiB; 1 tile)"},
                               {120, 310, "[64,320)", true, ""},
                               {900, 950, "[64,960)", true, "x=[64,960) at 2x: 1792x1024 (14 MiB; 1 tile)"},
                               {1000, 1010, "[64,1024)", true, "x=[64,1024) at 2x: 1920x1024 (15 MiB; 1 tile)"},
                           });
    }
    {
        // (x1 - x0) * 4096 * W^2 bytes: 1 MiB a 64-column tile at 2x; four fit the 4.5 MiB budget,
        // no union does.
        Window w(2);
        s_gl_max_dim = 16384;
        s_vram_budget = (9ull << 20) / 2;
        run_steps("beside", {
                                {0, 10, "[0,64)", true, "(1 MiB; 1 tile)"},
                                {256, 300, "[0,64)[256,320)", true, "(2 MiB; 2 tiles)"},
                                {512, 520, "[0,64)[256,320)[512,576)", true, ""},
                                {768, 800, "[0,64)[256,320)[512,576)[768,832)", true, "(4 MiB; 4 tiles)"},
                                {1000, 1010, "[0,64)[256,320)[512,576)[768,832)", false,
                                 "velkaroth: GL high-resolution window [960,1024) at 2x does not fit beside 4 tiles "
                                 "(GPU limit 16384, 4 MiB budget); that display presents at 1x"},
                                {620, 630, "[0,64)[256,320)[512,576)[768,832)", false, ""}, // said once
                                {270, 300, "[0,64)[256,320)[512,576)[768,832)", true, ""},
                            });
    }
    {
        // Overlapping tiles are replaced by one spanning them when the union (15 MiB) does not fit:
        // [576, 960) is 6 MiB beside the kept 1 MiB tile.
        Window w(2);
        s_gl_max_dim = 16384;
        s_vram_budget = 7ull << 20;
        run_steps("overlap", {
                                 {0, 64, "[0,64)", true, ""},
                                 {640, 700, "[0,64)[640,704)", true, ""},
                                 {600, 900, "[0,64)[576,960)", true, "x=[576,960)"},
                             });
    }
}

// A tile refused at its scale lowers the window scale to the largest that holds it alone; when no
// scale of 2 or more does, the display stays at 1x with the message.
TEST(GlHiw, RunTimeLowering) {
    {
        Window w(4);
        s_gl_max_dim = 3000; // 960 columns: 3,840 at 4x, 2,880 at 3x
        s_vram_budget = 0;
        gl_renderer_present_probe_reset();
        run_steps("lowered", {{0, 960, "[0,960)", true, "velkaroth: GL high-resolution window lowered to 3x for [0,960)"}});
        EXPECT_EQ(s_out_scale, 3);
        EXPECT_EQ(s_stencil_valid, 0);
        i32 force = 0;
        gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
        EXPECT_EQ(force, 8) << "the present is invalidated";
    }
    {
        // The budget decides as well: 960 columns at 3x take 33.75 MiB, at 2x 15 MiB.
        Window w(3);
        s_gl_max_dim = 16384;
        s_vram_budget = 20ull << 20;
        run_steps("budget", {{0, 960, "[0,960)", true, "lowered to 2x for [0,960)"}});
        EXPECT_EQ(s_out_scale, 2);
    }
    {
        Window w(2);
        s_gl_max_dim = 1500;
        s_vram_budget = 0;
        run_steps("at 2x", {{0, 960, "", false, "[0,960) at 2x does not fit beside 0 tiles"}});
        EXPECT_EQ(s_out_scale, 2);
    }
}

// A new tile starts as the 1x picture enlarged; fills clear it where they cover it.
TEST(GlHiw, TilesStartFromVramAndTakeFills) {
    Window w(2);
    s_gl_max_dim = 16384;
    s_vram_budget = 0;
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_flush_cpu_uploads();
    testing::internal::CaptureStdout();
    const HiwTile *t = hiw_ensure(0, 320);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(t, nullptr);
    gr_fill_rect(100, 50, 10, 10, 0x7C00);
    gl_flush_batches(0);
    std::vector<u32> px(640 * 1024);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t->fbo);
    glReadPixels(0, 0, 640, 1024, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    auto at = [&](int x, int y) { return px[(size_t)y * 640 + (size_t)x] & 0xFFFFFFu; };
    EXPECT_EQ(at(0, 0), 0xF80000u);
    EXPECT_EQ(at(639, 479), 0xF80000u);
    EXPECT_EQ(at(0, 480), 0u);
    EXPECT_EQ(at(200, 100), 0x0000F8u);
    EXPECT_EQ(at(219, 119), 0x0000F8u);
    EXPECT_EQ(at(220, 119), 0xF80000u);
    gputest::reset_gpu(nullptr);
}

} // namespace

namespace {
// Detail below the native pixel in the displayed columns and in a second tile at 832: precise
// triangles, shaded and semi-transparent ones, lines, sprites, an upload, fills, and copies within
// the display and from the second tile into it.
void window_scene() {
    using gputest::gp0;
    using gputest::xy;
    auto fx = [](float v) { return (int)(v * 65536.0f); };
    gr_fill_rect(0, 0, 1024, 512, 0x0842);
    std::vector<u16> tex(64 * 64);
    for (size_t i = 0; i < tex.size(); ++i)
        tex[i] = (u16)((i * 2654435761u) >> 17) | 0x0001;
    gputest::upload(512, 256, 64, 64, tex);
    const float tris[][6] = {{10.3f, 10.6f, 200.7f, 40.2f, 60.1f, 230.9f},
                             {300.5f, 5.25f, 319.75f, 200.5f, 150.25f, 120.75f},
                             {841.3f, 3.6f, 900.7f, 30.2f, 850.1f, 59.9f}};
    u16 colour = 0x7C1F;
    for (const float *t : tris) {
        gr_set_precise_triangle(1, fx(t[0]), fx(t[1]), fx(t[2]), fx(t[3]), fx(t[4]), fx(t[5]));
        gr_draw_flat_triangle((int)t[0], (int)t[1], (int)t[2], (int)t[3], (int)t[4], (int)t[5], colour);
        colour = (u16)(colour ^ 0x03E0);
    }
    gr_draw_gouraud_triangle(20, 150, 0x001F, 140, 170, 0x03E0, 60, 235, 0x7C00);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_triangle(100, 100, 260, 120, 150, 220, 0x2108);
    gr_set_semi_transparency(0, 0);
    gr_draw_line(5, 5, 300, 230, 0x7FFF);
    gp0({0xE1000000u | 8u | 2u << 7, 0x64808080u, xy(200, 150), 0u, xy(64, 40)}); // a 15-bit sprite
    std::vector<u16> patch(20 * 10, 0x56B5);
    gputest::upload(250, 20, 20, 10, patch);
    gr_fill_rect(30, 200, 40, 20, 0x1234);
    gr_copy_rect(0, 0, 160, 60, 80, 50);   // within the display
    gr_copy_rect(840, 0, 100, 170, 64, 60); // from the second tile into the display
}
// Copies onto themselves shifted both ways; in the window run under a size limit that cuts them
// into chunks of 50 columns, taken in the order that reads no column a chunk before wrote.
void overlapping_copies(bool chunked) {
    const int max_dim = s_gl_max_dim;
    if (chunked) s_gl_max_dim = 100;
    gr_copy_rect(10, 150, 13, 150, 200, 30);
    gr_copy_rect(40, 100, 37, 96, 220, 20);
    gr_copy_rect(100, 5, 0, 200, 120, 30);
    s_gl_max_dim = max_dim;
}
} // namespace

// The display drawn into window tiles at 2x equals the full VRAM surface at 2x in its columns.
TEST(GlHiw, TilesEqualTheFullSurfaceInTheDisplayedColumns) {
    ASSERT_TRUE(gltest::make_context(2));
    ASSERT_EQ(s_hiw, 0);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    window_scene();
    overlapping_copies(false);
    std::vector<u32> full(640 * 480), window(640 * 480);
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, full.data(), (int)full.size(), nullptr, nullptr),
              640 * 480);
    gputest::reset_gpu(nullptr);
    // A size limit the full surface at 2x passes but a 640-column tile at 2x does not.
    setenv("PSX_GL_MAX_DIM", "1500", 1);
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    const int made = gltest::make_context(2);
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_TRUE(made);
    EXPECT_EQ(s_hiw, 1);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_out_scale, 2);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    testing::internal::CaptureStdout();
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    ASSERT_NE(hiw_ensure(840, 900), nullptr); // [0, 960) would pass the limit: a tile beside
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(s_hiw_n, 2);
    GlScaleInfo info{};
    gl_renderer_scale_info(&info);
    EXPECT_EQ(info.hires_window, 1);
    EXPECT_EQ(info.tiles, 2);
    EXPECT_EQ(info.tiles_mib, (320 + 128) * 4 * 4096 >> 20); // [0, 320) and [832, 960)
    window_scene();
    overlapping_copies(true);
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, window.data(), (int)window.size(), nullptr, nullptr),
              640 * 480);
    int bad = 0;
    std::string first;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x) {
            const u32 a = full[(size_t)y * 640 + x], b = window[(size_t)y * 640 + x];
            if (a == b) continue;
            if (bad++ < 4) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " (%d,%d) %06x %06x", x, y, a & 0xFFFFFFu, b & 0xFFFFFFu);
                first += buf;
            }
        }
    EXPECT_EQ(bad, 0) << first;
    // The picture has detail below the native pixel (else 1x enlarged would pass as well).
    int split_blocks = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            const u32 *p = &window[(size_t)y * 640 + x];
            split_blocks += (p[0] != p[1] || p[0] != p[640] || p[0] != p[641]) ? 1 : 0;
        }
    EXPECT_GT(split_blocks, 500);
    // A read straddling two tiles has no single source.
    std::vector<u32> straddle(2 * 600 * 2 * 10);
    EXPECT_EQ(gl_renderer_read_display_hires(300, 0, 600, 10, straddle.data(), (int)straddle.size(), nullptr, nullptr),
              0);
    gputest::reset_gpu(nullptr);
    ASSERT_TRUE(gltest::make_context(1));
}

namespace {
// The scene in window mode at 2x with tiles over the display and at 832; the display read back.
std::vector<u32> window_run(bool refuse) {
    setenv("PSX_GL_MAX_DIM", "1500", 1);
    setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    const int made = gltest::make_context(2);
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_HIRES_WINDOW");
    std::vector<u32> px(640 * 480);
    EXPECT_TRUE(made);
    if (!made) return px;
    EXPECT_EQ(s_hiw, 1);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    testing::internal::CaptureStdout();
    EXPECT_NE(hiw_ensure(0, 320), nullptr);
    EXPECT_NE(hiw_ensure(840, 900), nullptr);
    testing::internal::GetCapturedStdout();
    s_hq_refuse = refuse ? 1 : 0;
    window_scene();
    gl_flush_batches(0);
    EXPECT_EQ(hiw_queue_pending(), 0);
    s_hq_refuse = 0;
    EXPECT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, px.data(), (int)px.size(), nullptr, nullptr), 640 * 480);
    gputest::reset_gpu(nullptr);
    return px;
}
} // namespace

// A queue that cannot grow draws at once, into the tiles as well: the same picture as queued.
TEST(GlHiw, RefusedQueueDrawsIntoTheTiles) {
    const std::vector<u32> queued = window_run(false);
    const std::vector<u32> direct = window_run(true);
    int bad = 0;
    std::string first;
    for (size_t i = 0; i < queued.size(); ++i) {
        if (queued[i] == direct[i]) continue;
        if (bad++ < 4) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " (%d,%d) %06x %06x", (int)(i % 640), (int)(i / 640),
                          queued[i] & 0xFFFFFFu, direct[i] & 0xFFFFFFu);
            first += buf;
        }
    }
    EXPECT_EQ(bad, 0) << first;
    // Drawn below the native pixel, so a 1x picture enlarged would not pass.
    int split_blocks = 0;
    for (int y = 0; y < 480; y += 2)
        for (int x = 0; x < 640; x += 2) {
            const u32 *p = &direct[(size_t)y * 640 + x];
            split_blocks += (p[0] != p[1] || p[0] != p[640] || p[0] != p[641]) ? 1 : 0;
        }
    EXPECT_GT(split_blocks, 500);
    ASSERT_TRUE(gltest::make_context(1));
}

namespace {
std::vector<u8> stencil_of(GLuint fbo, int w, int h) {
    std::vector<u32> ds((size_t)w * (size_t)h);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glReadPixels(0, 0, w, h, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ds.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<u8> out(ds.size());
    for (size_t i = 0; i < ds.size(); ++i)
        out[i] = (u8)(ds[i] & 0xFF);
    return out;
}

// Stencil value v over (x, y, w, h) of a framebuffer, in its own pixels.
void put_stencil(GLuint fbo, int x, int y, int w, int h, int v) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, w, h);
    glStencilMask(0xFF);
    glClearStencil(v);
    glClear(GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
} // namespace

// The centre copy onto a wide surface in window mode carries the stencil (the mask class the
// post effects read) only while bloom classification is on: from the tile holding the centre, or
// from the 1x surface enlarged when no tile can.
TEST(GlHiw, CentreCopyCarriesTheStencilUnderClassification) {
    for (int tiled = 1; tiled >= 0; --tiled)
        for (int bloom = 0; bloom <= 1; ++bloom) {
            Window w(2);
            s_gl_max_dim = 16384;
            s_vram_budget = 0;
            gl_renderer_set_cpu_auth_dual(0);
            gl_renderer_set_wide_fast(1);
            gputest::reset_gpu(gl_backend_get());
            gl_renderer_restage_vram_after_savestate();
            glb_wide_configure(0, 0);
            glb_wide_configure(426, 53);
            const GLuint wide = wide_fbo_for(0);
            ASSERT_NE(wide, 0u);
            testing::internal::CaptureStdout();
            const HiwTile *t = tiled ? hiw_ensure(0, 320) : nullptr;
            if (tiled) {
                ASSERT_NE(t, nullptr);
                put_stencil(t->fbo, 0, 0, 640, 1024, 0);
                put_stencil(t->fbo, 200, 100, 40, 20, 2); // native (100, 50) 20x10
            } else {
                s_gl_max_dim = 500; // no tile of 320 columns at 2x
            }
            put_stencil(s_hr_fbo, 0, 0, 1024, 512, 0);
            put_stencil(s_hr_fbo, 140, 70, 10, 10, 3);
            put_stencil(wide, 0, 0, 852, 1024, 0x40);
            gl_renderer_set_bloom(bloom ? 1.0f : 0.0f);
            ASSERT_EQ(pfx_mask_wanted(), bloom);
            wide_blit_center(wide, 0);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(s_hiw_n, tiled);
            const std::vector<u8> st = stencil_of(wide, 852, 1024);
            auto at = [&](int x, int y) { return (int)st[(size_t)(y * 852 + x)]; }; // wide pixels
            const int c = 53 * 2; // the centre's left edge
            struct Probe {
                int x, y, want;
            };
            const Probe probes[] = {
                {10, 10, 0x40},                                  // margin
                {c + 852 - 2 * c + 5, 10, 0x40},                 // right margin
                {c + 200, 100, tiled ? 2 : 0},                   // the tile's mark
                {c + 239, 119, tiled ? 2 : 0},
                {c + 240, 119, 0},
                {c + 280, 140, tiled ? 0 : 3},                   // the 1x mark enlarged
                {c + 299, 159, tiled ? 0 : 3},
                {c + 5, 5, 0},
            };
            for (const Probe &p : probes)
                EXPECT_EQ(at(p.x, p.y), bloom || p.want == 0x40 ? p.want : 0x40)
                    << "tiled " << tiled << " bloom " << bloom << " at " << p.x << "," << p.y;
            gl_renderer_set_bloom(0.0f);
            glb_wide_configure(0, 0);
            gputest::reset_gpu(nullptr);
        }
}

namespace {
// Lines of every direction batched among triangles, opaque and semi-transparent, in the display
// and in a second tile at 832.
void line_scene() {
    gr_fill_rect(0, 0, 1024, 512, 0x0842);
    gr_draw_flat_triangle(10, 10, 200, 30, 40, 180, 0x001F);
    gr_draw_line(5, 5, 300, 230, 0x7FFF);
    gr_draw_line(300, 10, 20, 200, 0x03E0);
    gr_draw_line(150, 0, 160, 239, 0x7C00);
    gr_draw_flat_triangle(100, 100, 260, 120, 150, 220, 0x5294);
    gr_draw_line(0, 120, 319, 120, 0x001F);
    gr_draw_line(40, 239, 40, 100, 0x7FE0);
    gr_set_semi_transparency(1, 1);
    gr_draw_line(10, 230, 310, 20, 0x3DEF);
    gr_draw_line(10, 231, 310, 21, 0x3DEF);
    gr_draw_flat_triangle(200, 150, 300, 160, 250, 235, 0x2108);
    gr_draw_line(310, 200, 200, 190, 0x1CE7);
    gr_set_semi_transparency(0, 0);
    gr_draw_line(850, 5, 900, 50, 0x7FFF);
    gl_flush_batches(0);
}

int count_diff(const std::vector<u32> &a, const std::vector<u32> &b, int width, std::string *where) {
    int bad = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] == b[i]) continue;
        if (bad++ < 4) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " (%d,%d) %06x %06x", (int)(i % (size_t)width), (int)(i / (size_t)width),
                          a[i] & 0xFFFFFFu, b[i] & 0xFFFFFFu);
            *where += buf;
        }
    }
    return bad;
}

void line_context(int scale, bool window) {
    if (window) {
        setenv("PSX_GL_MAX_DIM", "1500", 1);
        setenv("PSX_GL_HIRES_WINDOW", "1", 1);
    }
    const int made = gltest::make_context(scale);
    unsetenv("PSX_GL_MAX_DIM");
    unsetenv("PSX_GL_HIRES_WINDOW");
    ASSERT_TRUE(made);
    ASSERT_EQ(s_hiw, window ? 1 : 0);
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(1);
    gl_renderer_set_dithering(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
}
} // namespace

// In window mode the batched lines reach the 1x surface as their pixels, as a 1x context draws
// them, while the tiles take their quads, as the full surface at the window scale does.
TEST(GlHiw, WindowLinesAreLinesAtOneX) {
    line_context(1, false);
    line_scene();
    gl_renderer_sync_cpu();
    const std::vector<u16> one(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    gputest::reset_gpu(nullptr);
    line_context(2, false);
    line_scene();
    std::vector<u32> full(640 * 480), window(640 * 480);
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, full.data(), (int)full.size(), nullptr, nullptr),
              640 * 480);
    gputest::reset_gpu(nullptr);
    line_context(2, true);
    testing::internal::CaptureStdout();
    ASSERT_NE(hiw_ensure(0, 320), nullptr);
    ASSERT_NE(hiw_ensure(840, 900), nullptr);
    testing::internal::GetCapturedStdout();
    line_scene();
    ASSERT_EQ(gl_renderer_read_display_hires(0, 0, 320, 240, window.data(), (int)window.size(), nullptr, nullptr),
              640 * 480);
    gl_renderer_sync_cpu();
    const std::vector<u16> at_one(gpu_get_vram(), gpu_get_vram() + 1024 * 512);
    int bad = 0;
    std::string where;
    for (size_t i = 0; i < one.size(); ++i) {
        if (one[i] == at_one[i]) continue;
        if (bad++ < 4) {
            char buf[64];
            std::snprintf(buf, sizeof buf, " (%d,%d) %04x %04x", (int)(i % 1024), (int)(i / 1024), one[i], at_one[i]);
            where += buf;
        }
    }
    EXPECT_EQ(bad, 0) << "1x surface:" << where;
    where.clear();
    EXPECT_EQ(count_diff(full, window, 640, &where), 0) << "tiles:" << where;
    gputest::reset_gpu(nullptr);
    ASSERT_TRUE(gltest::make_context(1));
}
