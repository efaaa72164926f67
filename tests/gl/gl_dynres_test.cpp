// Dynamic resolution and the live scale, by the pictures they leave: a step keeps the display
// area at the detail the new scale can hold and brings everything else back as enlarged 1x
// pixels (the top-left pixel of each block), the step table, the fall-backs when a surface cannot be had
// (refused on the way up, the bigger surface kept on the way down, the budget counting the old
// and the new surface), a step deferred by a render pass, and the live scale's limits.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"

namespace {

using gputest::gp0;
using gputest::xy;

const GpuRenderBackend *T() { return gl_backend_get(); }

int s_refuse_from; // the hook refuses surfaces of this scale and above (0: none)
int alloc_hook(int scale) { return s_refuse_from == 0 || scale < s_refuse_from; }

// A 320 x 240 display at (0, 0) and a picture with detail below the native pixel in and
// outside it; the drawing area then shrinks to the display, so only the display is kept.
void start(int scale) {
    ASSERT_TRUE(gltest::make_context(scale));
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gpu_write_gp1(0x03000000u);
    gpu_write_gp1(0x05000000u);
    gpu_write_gp1(0x08000001u);
    gpu_write_gp1(0x06000000u | 0x260u | (0x260u + 320u * 8u) << 12);
    gpu_write_gp1(0x07000000u | 16u | (16u + 240u) << 10);
    T()->fill_rect(0, 0, 1024, 512, 0x0842);
    auto fx = [](float v) { return (int)(v * 65536.0f); };
    const float tris[][6] = {{10.3f, 10.6f, 200.7f, 40.2f, 60.1f, 230.9f},
                             {300.5f, 5.25f, 319.75f, 200.5f, 150.25f, 120.75f},
                             {600.3f, 300.6f, 690.7f, 330.2f, 640.1f, 395.9f}};
    u16 colour = 0x7C1F;
    for (const float *t : tris) {
        T()->set_precise_triangle(1, fx(t[0]), fx(t[1]), fx(t[2]), fx(t[3]), fx(t[4]), fx(t[5]));
        T()->draw_flat_triangle((int)t[0], (int)t[1], (int)t[2], (int)t[3], (int)t[4], (int)t[5], colour);
        colour = (u16)(colour ^ 0x03E0);
    }
    T()->set_draw_area(0, 0, 319, 239);
    gl_renderer_flush_cpu_uploads();
}

void finish() {
    gl_renderer_set_alloc_hook_for_test(nullptr);
    s_refuse_from = 0;
    gl_renderer_set_dynamic_resolution(0);
    gputest::reset_gpu(nullptr);
    ASSERT_TRUE(gltest::make_context(1));
}

std::vector<u32> read(int x, int y, int w, int h) {
    const int S = s_out_scale;
    std::vector<u32> px((size_t)w * S * h * S);
    EXPECT_EQ(gl_renderer_read_display_hires(x, y, w, h, px.data(), (int)px.size(), nullptr, nullptr),
              (int)px.size());
    return px;
}

GlRendererDynresStats stats() {
    GlRendererDynresStats s{};
    gl_renderer_dynres_stats(&s);
    return s;
}

// Pixel (x, y) of a picture w pixels wide.
u32 at(const std::vector<u32> &p, int w, int x, int y) { return p[(size_t)y * w + x]; }

// The display keeps all the detail each scale can hold: at 2x every pixel is the 4x pixel at the
// same native position, and back at 4x each 2x pixel is enlarged; outside the display and the
// drawing area only the 1x picture (each block's top-left pixel) survives, enlarged.
TEST(GlDynres, DownAndBackKeepsTheDisplayAtFullDetail) {
    start(4);
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    ASSERT_EQ(info.display_x, 0);
    ASSERT_EQ(info.width, 320);
    ASSERT_EQ(info.height, 240);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 4);
    const std::vector<u32> display4 = read(0, 0, 320, 240), outside4 = read(580, 280, 140, 140);
    const GlRendererDynresStats s0 = stats();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_out_scale, 2);
    const std::vector<u32> display2 = read(0, 0, 320, 240), outside2 = read(580, 280, 140, 140);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(s_out_scale, 4);
    const std::vector<u32> display44 = read(0, 0, 320, 240), outside44 = read(580, 280, 140, 140);
    struct Check {
        const char *name;
        const std::vector<u32> *got;
        int w;
        u32 (*want)(int x, int y);
    };
    static const std::vector<u32> *d4, *o4, *d2;
    d4 = &display4, o4 = &outside4, d2 = &display2;
    const Check checks[] = {
        {"display at 2x", &display2, 640, [](int x, int y) { return at(*d4, 1280, 2 * x, 2 * y); }},
        {"outside at 2x", &outside2, 280, [](int x, int y) { return at(*o4, 560, x / 2 * 4, y / 2 * 4); }},
        {"display back at 4x", &display44, 1280, [](int x, int y) { return at(*d2, 640, x / 2, y / 2); }},
        {"outside back at 4x", &outside44, 560, [](int x, int y) { return at(*o4, 560, x / 4 * 4, y / 4 * 4); }},
    };
    for (const Check &c : checks) {
        const int h = (int)(c.got->size() / (size_t)c.w);
        int wrong = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < c.w; ++x)
                if (at(*c.got, c.w, x, y) != c.want(x, y) && wrong++ < 3)
                    ADD_FAILURE() << c.name << " at " << x << "," << y << ": " << std::hex << at(*c.got, c.w, x, y)
                                  << " want " << c.want(x, y);
        EXPECT_EQ(wrong, 0) << c.name;
    }
    // The detail drawn at 4x is really there and really gone outside.
    EXPECT_NE(display44, display4);
    const GlRendererDynresStats s1 = stats();
    EXPECT_EQ(s1.steps - s0.steps, 2u);
    EXPECT_EQ(s1.from_scale, 2);
    EXPECT_EQ(s1.to_scale, 4);
    EXPECT_EQ(s1.rects, 1);
    EXPECT_EQ(s1.current, 4);
    EXPECT_EQ(s1.ceiling, 4);
    finish();
}

// Unarmed at scale 1; with a ceiling of 4 a step to 9 is a step to 4, one to 0 a step to 1,
// and a step to the current scale answers 1 without drawing.
TEST(GlDynres, StepTable) {
    start(1);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 0);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    finish();
    start(4);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    struct Row {
        int asked, result, scale;
        bool stepped;
    };
    const Row rows[] = {{9, 1, 4, false}, {0, 1, 1, true}, {1, 1, 1, false}, {3, 1, 3, true}, {9, 1, 4, true}};
    for (const Row &r : rows) {
        const u64 steps = stats().steps;
        EXPECT_EQ(gl_renderer_step_internal_scale_now(r.asked), r.result) << r.asked;
        EXPECT_EQ(s_out_scale, r.scale) << r.asked;
        EXPECT_EQ(s_hr_scale, r.scale) << r.asked;
        EXPECT_EQ(stats().steps - steps, r.stepped ? 1u : 0u) << r.asked;
    }
    // Switching off asks for the ceiling again, taken at the next present.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(0), 4);
    EXPECT_EQ(stats().pending, 4);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), 0);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_out_scale, 4);
    finish();
}

TEST(GlDynres, SurfacesThatCannotBeHad) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    const std::vector<u32> at4 = read(0, 0, 320, 240);
    gl_renderer_set_alloc_hook_for_test(alloc_hook);
    // Down without a new surface: the bigger one is kept and drawn into in part.
    s_refuse_from = 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(s_hr_alloc, 4);
    const std::vector<u32> at2 = read(0, 0, 320, 240);
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
            wrong += at2[(size_t)y * 640 + x] != at4[(size_t)(2 * y) * 1280 + (size_t)(2 * x)];
    EXPECT_EQ(wrong, 0) << "each 2x pixel is the 4x pixel at the same native position";
    // Back up to the kept size needs no surface.
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(s_out_scale, 4);
    // Down with a new surface, then up refused: scale and picture stay.
    s_refuse_from = 0;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 1);
    EXPECT_EQ(s_hr_alloc, 2);
    const std::vector<u32> before = read(0, 0, 320, 240);
    s_refuse_from = 3;
    const u64 refused = stats().refused;
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    std::fflush(stdout);
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(said, "velkaroth: dynamic resolution 2x -> 4x refused (the surface could not be allocated)\n");
    EXPECT_EQ(stats().refused - refused, 1u);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(read(0, 0, 320, 240), before);
    // The budget counts the old and the new surface together (8 bytes a pixel each).
    s_refuse_from = 0;
    const u64 saved = s_vram_budget;
    const u64 two = 1024ull * 512 * 4 * 8, four = 1024ull * 512 * 16 * 8;
    s_vram_budget = two + four - 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 0);
    EXPECT_EQ(s_out_scale, 2);
    s_vram_budget = two + four;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(4), 1);
    EXPECT_EQ(s_out_scale, 4);
    s_vram_budget = saved;
    finish();
}

TEST(GlDynres, ARenderPassDefersTheStepToThePresent) {
    start(4);
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 4);
    const u64 deferred = stats().deferred;
    s_pass_active = 1;
    EXPECT_EQ(gl_renderer_step_internal_scale_now(2), 0);
    s_pass_active = 0;
    EXPECT_EQ(stats().deferred - deferred, 1u);
    EXPECT_EQ(stats().pending, 2);
    EXPECT_EQ(s_out_scale, 4);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(s_out_scale, 2);
    EXPECT_EQ(stats().pending, 0);
    finish();
}

// Switched on before the context exists, dynamic resolution arms at creation at the surface's
// scale and says so; at scale 1 it stays unarmed.
TEST(GlDynres, ArmedAtCreation) {
    ASSERT_TRUE(gltest::make_context(1));
    gl_renderer_shutdown();
    EXPECT_EQ(gl_renderer_set_dynamic_resolution(1), 1) << "without a context: the flag";
    for (int scale : {2, 1}) {
        gl_backend_get()->set_scale(scale);
        testing::internal::CaptureStdout();
        ASSERT_EQ(gl_renderer_init_context(gltest::window()), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        const bool said = out.find("velkaroth: GL dynamic resolution: levels 1x..2x (surfaces allocated at the level, "
                                   "ceiling 2x)\n") != std::string::npos;
        EXPECT_EQ(said, scale == 2) << out;
        EXPECT_EQ(gl_renderer_dynamic_resolution_ceiling(), scale == 2 ? 2 : 0);
    }
    gl_renderer_set_dynamic_resolution(0);
    ASSERT_TRUE(gltest::make_context(1));
}

TEST(GlDynres, LiveScaleLimits) {
    struct Row {
        int req, max_dim;
        u64 budget;
        int want;
    };
    const u64 mib = 1048576;
    const Row rows[] = {{32, 16384, 2048 * mib, 16}, {32, 0, 0, 32}, {40, 0, 0, 32},  {5, 4096, 0, 4},
                        {3, 0, 20 * mib, 2},         {0, 1024, 0, 1}, {1, 512, 0, 1}, {2, 1000, 0, 1}};
    for (const Row &r : rows)
        EXPECT_EQ(dyn_live_scale_limit(r.req, r.max_dim, r.budget), r.want) << r.req << " " << r.max_dim;
    start(2);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 1);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(3), 3);
    EXPECT_EQ(s_out_scale, 3);
    EXPECT_EQ(s_req_scale, 3);
    EXPECT_EQ(s_alloc_scale, 3);
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_internal_scale_live_capable(), 0);
    EXPECT_EQ(gl_renderer_set_internal_scale_live(2), 0);
    EXPECT_EQ(s_out_scale, 3);
    gl_renderer_set_cpu_auth_dual(0);
    finish();
}

} // namespace
