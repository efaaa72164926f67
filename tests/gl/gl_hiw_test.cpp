// The hi-res window's tiles: the displayed columns at the window scale while VRAM stays at 1x.
// The tile table is worked by hand from the rules (64-column alignment, an end past 960 taken as
// 1024, merge into one tile, else the overlapping ones, else a tile beside the others, at most
// four within the size limit and the budget), and the run-time lowering of the window scale.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"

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
