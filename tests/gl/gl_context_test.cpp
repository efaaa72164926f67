// The context and its decisions: the scale clamp and high-resolution-window decision with the
// environment's limits, the surface allocation's retry one scale lower, a hidden entry point,
// the ready lines, shutdown without a context, and the Vulkan stand-ins.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "sdl_layer.h"

namespace {

// Google Test allows one stdout capture at a time, so fn must not call captured itself or start a
// capture of its own.
std::string captured(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    return testing::internal::GetCapturedStdout();
}

// Holds environment variables for one scope. The destructor unsets each name and does not put back
// an earlier value. Only the pointers are kept, so the names must outlive the guard, as string
// literals do.
struct EnvGuard {
    explicit EnvGuard(std::initializer_list<std::pair<const char *, const char *>> vars) {
        for (auto &v : vars) {
            names.push_back(v.first);
            // A null value removes the variable for the scope, so a setting from the shell cannot
            // reach the test.
            if (v.second) setenv(v.first, v.second, 1);
            else unsetenv(v.first);
        }
    }
    ~EnvGuard() {
        for (const char *n : names)
            unsetenv(n);
    }
    std::vector<const char *> names;
};

TEST(GlScale, DecisionTable) {
    const u64 mib = 1ull << 20;
    // The reason adds up as bits: 1 for the texture limit, 2 for the memory budget, 4 for the
    // ceiling of 32x. A request of 40x at 16384 with the window off passes the ceiling and then
    // 16384 / 1024 = 16, which gives 1 + 4 = 5. When the window opens, hr stays at 1 and out
    // carries the displayed scale.
    struct Case {
        int requested, max_dim;
        // A budget of 0 sets no memory limit: the 40x row at 32768 still reaches 32x.
        u64 budget;
        // The window setting: "0" keeps it closed, "1" opens it even when nothing was clamped (4x,
        // reason 0) though not for a request of 1x, and null or "x" leaves the choice to the
        // limits. A clamp by the ceiling alone does not open it, as the 40x row at 32768 shows.
        const char *window;
        int hr, out, hiw, reason;
        const char *line; // a part of what is printed; "" for nothing
    };
    // The memory rows agree with 4 MiB per unit of scale squared for the full surface: 22² × 4 =
    // 1936 fits in 2048 MiB, while 23² × 4 = 2116 does not.
    const Case cases[] = {
        {1, 16384, 2048 * mib, "1", 1, 1, 0, 0, ""},
        {16, 16384, 0, nullptr, 16, 16, 0, 0, ""},
        {40, 16384, 0, "0", 16, 16, 0, 5,
         "velkaroth: GL internal scale 40x clamped to 16x (texture limit ceiling ; GPU max texture 16384, budget 0 MiB)\n"},
        // The window's scale fits a 640-column tile: 640·W within the size limit and
        // W²·640·4096 bytes within the budget (16384 / 640 → 25; 2 GiB → 28; 4096 / 640 → 6).
        {40, 16384, 0, nullptr, 1, 25, 1, 1, "keeping VRAM at 1x and the displayed area at 25x (high-resolution window)"},
        {40, 32768, 0, nullptr, 32, 32, 0, 4, "clamped to 32x (ceiling ; GPU max texture 32768, budget 0 MiB)"},
        {32, 32768, 2048 * mib, "0", 22, 22, 0, 2, "clamped to 22x (memory budget ; GPU max texture 32768, budget 2048 MiB)"},
        {32, 32768, 2048 * mib, nullptr, 1, 28, 1, 1, "the full-VRAM surface stops at 22x here"},
        {8, 4096, 2048 * mib, "0", 4, 4, 0, 1, "clamped to 4x (texture limit ;"},
        {8, 4096, 2048 * mib, nullptr, 1, 6, 1, 1, "displayed area at 6x"},
        {4, 16384, 2048 * mib, "1", 1, 4, 1, 0, "the full-VRAM surface stops at 4x here"},
        {4, 16384, 2048 * mib, "x", 4, 4, 0, 0, ""},
    };
    for (const Case &c : cases) {
        GlScaleDecision d{};
        const std::string out = captured([&] { d = gl_decide_scale(c.requested, c.max_dim, c.budget, c.window); });
        const std::string label = std::to_string(c.requested) + " at " + std::to_string(c.max_dim);
        EXPECT_EQ(d.hr_scale, c.hr) << label;
        EXPECT_EQ(d.out_scale, c.out) << label;
        EXPECT_EQ(d.hiw, c.hiw) << label;
        EXPECT_EQ(d.clamp_reason, c.reason) << label;
        // An empty string is found in any output, so silence has to be checked by exact
        // comparison; the other rows look for a part of the text.
        if (!*c.line) EXPECT_EQ(out, "") << label;
        else EXPECT_NE(out.find(c.line), std::string::npos) << label << ": " << out;
    }
}

TEST(GlScale, EnvironmentLimitsOnlyLower) {
    const u64 mib = 1ull << 20;
    EXPECT_EQ(gl_parse_vram_budget(nullptr), 2048 * mib);
    EXPECT_EQ(gl_parse_vram_budget(""), 2048 * mib);
    // Trailing text rejects the whole value and brings back the default; the leading 512 is not
    // used.
    EXPECT_EQ(gl_parse_vram_budget("512MB"), 2048 * mib);
    EXPECT_EQ(gl_parse_vram_budget("512"), 512 * mib);
    // Zero is a valid setting, distinct from a malformed one, and must not turn into the default.
    EXPECT_EQ(gl_parse_vram_budget("0"), 0u);
    EXPECT_EQ(gl_parse_vram_budget("16777216"), 16777216ull * mib);
    EXPECT_EQ(gl_parse_vram_budget("167772170"), 2048 * mib) << "passes 16,777,216 before its last digit";
    EXPECT_EQ(gl_apply_max_dim_env(16384, "4096"), 4096);
    EXPECT_EQ(gl_apply_max_dim_env(16384, "32768"), 16384);
    EXPECT_EQ(gl_apply_max_dim_env(16384, "-5"), 16384);
    EXPECT_EQ(gl_apply_max_dim_env(16384, "4k"), 16384);
    // With a reported size of 0 there is nothing to lower, so the variable's value stands; a plain
    // minimum would give 0 here.
    EXPECT_EQ(gl_apply_max_dim_env(0, "2048"), 2048);
}

// Allocation hooks receive the scale about to be tried; nonzero lets it go ahead and 0 makes it
// count as failed. The next one refuses everything from 3 up, which for a start at 4 means 4 and
// 3.
int refuse_above_2(int scale) { return scale <= 2; }
int refuse_3_and_4(int scale) { return scale < 3; }
int refuse_all(int) { return 0; }

TEST(GlContext, CreationPrintsItsLinesAndBuildsTheTable) {
    ASSERT_NE(gltest::window(), nullptr) << "no X server or GL window: run under xvfb-run";
    // Drops a context left by an earlier test, so that the creation under test happens inside the
    // capture.
    gl_renderer_shutdown();
    gl_backend_get()->set_scale(1);
    int ok = 0;
    const std::string out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    ASSERT_EQ(ok, 1) << out;
    EXPECT_NE(out.find("velkaroth: OpenGL context created ("), std::string::npos) << out;
    EXPECT_NE(out.find("velkaroth: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("velkaroth: GL textured batching = HLE\n"), std::string::npos) << out;
    const GpuRenderBackend *t = gl_backend_get();
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "opengl");
    EXPECT_EQ(t->hd_texture_note, nullptr);
    EXPECT_EQ(t->vram_upload_open, nullptr);
    EXPECT_NE(t->wide_feedback_rect, nullptr);
    EXPECT_EQ(t->scale(), 1);
    EXPECT_EQ(t->wide_set_target(0), nullptr);
    EXPECT_EQ(t->render_wide_display(nullptr, 0, 0, 0, 1), 0);
    // The dual-raster ready line.
    gl_renderer_set_cpu_auth_dual(1);
    // The ready line is printed during creation, so the context has to go and be made again for
    // the new mode to show in it.
    gl_renderer_shutdown();
    const std::string dual = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    gl_renderer_set_cpu_auth_dual(0);
    EXPECT_EQ(ok, 1);
    EXPECT_NE(dual.find("(dual-raster, internal scale 1x, SW@1x authority, no FBO readback)"), std::string::npos)
        << dual;
}

TEST(GlContext, AllocationRetriesOneScaleLower) {
    ASSERT_NE(gltest::window(), nullptr);
    gl_renderer_shutdown();
    // The hook has to be in place before creation, because the surface is allocated there. From 4x
    // it refuses 4 and 3 and accepts 2, hence two retries and a final scale of 2.
    gl_renderer_set_alloc_hook_for_test(refuse_3_and_4);
    gl_backend_get()->set_scale(4);
    int ok = 0;
    std::string out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    EXPECT_EQ(ok, 1);
    EXPECT_NE(out.find("velkaroth: GL hr surface 4096x2048 (4x) failed to allocate; retrying at 3x\n"
                       "velkaroth: GL hr surface 3072x1536 (3x) failed to allocate; retrying at 2x\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_backend_get()->scale(), 2);
    EXPECT_EQ(s_scale_alloc_retries, 2);

    // Refused at 1x: the fall-back, and a later creation starts from scratch.
    gl_renderer_shutdown();
    gl_renderer_set_alloc_hook_for_test(refuse_all);
    out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    EXPECT_EQ(ok, 0);
    // Remembered to compare with the buffer after the next creation. No shutdown may come in
    // between, since that would set s_conv to null.
    u32 *const kept = s_conv;
    EXPECT_NE(kept, nullptr) << "the conversion buffer outlives a failed creation";
    EXPECT_NE(out.find("velkaroth: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    gl_renderer_set_alloc_hook_for_test(nullptr);
    gl_backend_get()->set_scale(1);
    out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    EXPECT_EQ(ok, 1) << out;
    EXPECT_EQ(s_conv, kept) << "and a retry reuses it";
    gl_renderer_shutdown();
}

TEST(GlContext, BudgetClampThenRetriesDownToTwo) {
    ASSERT_NE(gltest::window(), nullptr);
    gl_renderer_shutdown();
    // "0" keeps the high-resolution window closed; otherwise the memory clamp could open it and
    // the full surface would not be tried at 11x. The size limit is unset so that it cannot lower
    // the 16384 named in the expected text.
    EnvGuard env({{"PSX_GL_VRAM_BUDGET_MB", "512"}, {"PSX_GL_HIRES_WINDOW", "0"}, {"PSX_GL_MAX_DIM", nullptr}});
    gl_renderer_set_alloc_hook_for_test(refuse_above_2);
    // 16x fits 16384 exactly (16 × 1024), so memory is the sole reason: 11² × 4 = 484 MiB fits in
    // 512, 12² × 4 = 576 does not.
    gl_backend_get()->set_scale(16);
    int ok = 0;
    const std::string out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
    gl_renderer_set_alloc_hook_for_test(nullptr);
    EXPECT_EQ(ok, 1);
    EXPECT_NE(out.find("velkaroth: GL internal scale 16x clamped to 11x (memory budget ; GPU max texture 16384, budget "
                       "512 MiB)\n"),
              std::string::npos)
        << out;
    std::string retries;
    // Builds nine lines, from 11x retrying at 10x down to 3x retrying at 2x. Searching for them as
    // one string also proves their order and that nothing is printed between them.
    for (int n = 11; n > 2; --n)
        retries += "velkaroth: GL hr surface " + std::to_string(1024 * n) + "x" + std::to_string(512 * n) + " (" +
                   std::to_string(n) + "x) failed to allocate; retrying at " + std::to_string(n - 1) + "x\n";
    EXPECT_NE(out.find(retries), std::string::npos) << out;
    EXPECT_EQ(gl_backend_get()->scale(), 2);
    gl_renderer_shutdown();
    // Puts the requested scale back, so that a later creation does not begin at 16x.
    gl_backend_get()->set_scale(1);
}

// The lookup receives just a name, so the one to hide travels through this variable. It must be
// set before the lookup runs, because comparing a string with a null pointer is undefined.
const char *s_hidden;
void *hiding_lookup(const char *name) {
    return std::string(name) == s_hidden ? nullptr : psx_sdl_gl_get_proc_address(name);
}

TEST(GlContext, AHiddenRequiredEntryPointFallsBack) {
    ASSERT_NE(gltest::window(), nullptr);
    gl_renderer_shutdown();
    gl_backend_get()->set_scale(1);
    struct Case {
        const char *name;
        int ok;
    };
    // The first two are required and their absence refuses the context; without either of the last
    // two, creation still succeeds.
    for (const Case &c : {Case{"glBlitFramebuffer", 0}, Case{"glCreateShader", 0}, Case{"glFenceSync", 1},
                          Case{"glBlendEquation", 1}}) {
        s_hidden = c.name;
        gl_renderer_set_proc_lookup_for_test(hiding_lookup);
        int ok = -1;
        const std::string out = captured([&] { ok = gl_renderer_init_context(gltest::window()); });
        // Real lookup returns before the checks, so the hidden name affects this one creation
        // alone.
        gl_renderer_set_proc_lookup_for_test(nullptr);
        EXPECT_EQ(ok, c.ok) << c.name << ": " << out;
        // Checks both directions: the fall-back line appears when creation is refused and stays
        // absent when it succeeds.
        EXPECT_EQ(out.find("falling back to software renderer") != std::string::npos, c.ok == 0) << c.name;
        gl_renderer_shutdown();
    }
}

// Counts shader objects by probing the names 1 to 4095, which needs a current context. Program
// names are not counted. The renderer may own shaders itself, so the result is useful as a
// difference between two calls.
int live_shaders() {
    auto is_shader = reinterpret_cast<PFNGLISSHADERPROC>(psx_sdl_gl_get_proc_address("glIsShader"));
    int n = 0;
    for (GLuint i = 1; i < 4096; ++i)
        n += is_shader(i) ? 1 : 0;
    return n;
}

TEST(GlContext, ProgramsThatFailLeaveNoShaderBehind) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int before = live_shaders();
    // Starts at 1 so that the 0 expected below must come from the call.
    GLuint p = 1;
    const std::string out = captured([&] {
        // The vertex stage is valid and the fragment stage uses an undeclared name, so the failure
        // comes when one shader already exists and has to be deleted.
        p = build_program_ex("#version 330 core\nvoid main() { gl_Position = vec4(0.0); }\n",
                             "#version 330 core\nout vec4 o; void main() { o = undefined_thing; }\n", 0);
    });
    EXPECT_EQ(p, 0u);
    // A result of 0 from rfind limited to position 0 means that the output starts with this text.
    EXPECT_EQ(out.rfind("velkaroth: GL shader compile failed: ", 0), 0u) << out;
    EXPECT_LE(out.size(), 1100u);
    EXPECT_EQ(live_shaders(), before) << "a stage was left behind";
}

TEST(GlContext, ShutdownWithoutAContextTouchesNothing) {
    // The first call removes whatever earlier tests left; the second is the one that runs without
    // a context.
    gl_renderer_shutdown();
    gl_renderer_shutdown();
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    EXPECT_EQ(s_conv, nullptr);
    EXPECT_EQ(s_hr_fbo, 0u);
    EXPECT_EQ(p_glCreateShader, nullptr);
    // The table draws through software alone.
    const GpuRenderBackend *t = gl_backend_get();
    // One MiB is large for a stack, and static storage also keeps the buffer valid after the test
    // for anything that still points to it.
    static u16 vram[1024 * 512];
    t->init(vram);
    t->set_draw_area(0, 0, 1023, 511);
    t->fill_rect(0, 0, 16, 16, 0x1F);
    t->draw_flat_rect(20, 0, 4, 4, 0x3E0);
    EXPECT_EQ(t->vram_read(3, 3), 0x1F);
    EXPECT_EQ(t->vram_read(21, 1), 0x3E0);
}

// Shutdown reads back what GL drew, leaves the fields as before creation, may run twice, and a
// second creation starts afresh from the CPU copy.
TEST(GlContext, ShutdownKeepsWhatGlDrewAndCreationWorksAgain) {
    ASSERT_TRUE(gltest::make_context(2));
    // With dual raster on, the CPU copy would be drawn as well, and the check that it lags behind
    // GL would fail.
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    // Comes after the reset so that GL takes up the freshly reset CPU copy.
    gl_renderer_restage_vram_after_savestate();
    gr_draw_flat_rect(100, 100, 8, 8, 0x7C1F);
    gr_vram_write(0, 300, 0x1234); // queued, not flushed
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], 0u) << "GL drew it, the CPU copy is behind";
    gl_renderer_shutdown();
    // The pixel (103, 103) lies inside the 8 by 8 rectangle at (100, 100); the index is y × 1024 +
    // x.
    EXPECT_EQ(gpu_get_vram()[103 * 1024 + 103], 0x7C1Fu);
    EXPECT_EQ(gpu_get_vram()[300 * 1024], 0x1234u);
    gl_renderer_shutdown();
    EXPECT_EQ(s_ctx, nullptr);
    EXPECT_EQ(s_raster_ok, 0);
    EXPECT_EQ(s_conv, nullptr);
    EXPECT_EQ(s_geo_prog, 0u);
    // The names are combined with OR, so a single one left nonzero fails the check.
    EXPECT_EQ(s_hr_fbo | s_hr_tex | s_raw_fbo | s_up_tex | s_geo_vao | s_geo_vbo | s_empty_vao, 0u);
    EXPECT_EQ(p_glBindFramebuffer, nullptr);
    EXPECT_EQ(s_hr_scale, 1);
    EXPECT_EQ(s_gl_max_dim, 0);
    EXPECT_EQ(s_up_nrects, 0);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(s_cpu_dirty.valid | s_pack_dirty.valid, 0);
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    // The table keeps drawing through software without a context.
    gr_draw_flat_rect(200, 0, 2, 2, 0x03E0);
    EXPECT_EQ(gr_vram_read(201, 1), 0x03E0u);
    // Creation again: GL starts from the CPU copy, then draws on it.
    ASSERT_TRUE(gltest::make_context(1));
    // A nonzero start value shows that the call really stored its result.
    u32 diff = 99;
    gl_renderer_vram_diff(&diff, nullptr, nullptr, nullptr);
    EXPECT_EQ(diff, 0u);
    gr_draw_flat_rect(300, 0, 4, 4, 0x001F);
    // GL alone has the new rectangle until this call copies it back; reading the CPU copy earlier
    // would find the old pixel.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[2 * 1024 + 302], 0x001Fu);
    // This pixel was drawn in the first context, so it has gone through the CPU copy into the
    // second one and back.
    EXPECT_EQ(gpu_get_vram()[103 * 1024 + 103], 0x7C1Fu);
    gputest::reset_gpu(nullptr);
}

TEST(GlVulkan, EntryPointsRefuse) {
    EXPECT_EQ(vk_renderer_init_context(nullptr), 0);
    EXPECT_EQ(vk_backend_get(), nullptr);
    EXPECT_EQ(vk_renderer_present_vram(0, 0, 320, 240), 0);
    char small[2] = {'x', 'y'};
    // "[]" with its terminator needs three bytes. With two the call returns 0 and leaves the
    // buffer untouched, while the larger buffer gets the text and a length of 2 without the
    // terminator.
    EXPECT_EQ(vk_perf_json(small, 2), 0);
    EXPECT_EQ(small[0], 'x');
    EXPECT_EQ(small[1], 'y');
    char big[8] = {};
    EXPECT_EQ(vk_perf_json(big, 8), 2);
    EXPECT_STREQ(big, "[]");
    testing::internal::CaptureStdout();
    gr_set_backend(2);
    const std::string out = testing::internal::GetCapturedStdout();
    // The refused request leaves backend 0 selected, not 2.
    EXPECT_EQ(gr_backend(), 0);
    EXPECT_NE(out.find("vulkan requested but unavailable"), std::string::npos);
}

} // namespace
