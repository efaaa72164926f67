// The demo on the render thread with precise geometry, frame generation forced on a 120 Hz
// display: generated frames are shown, every real frame the status counts as a flip is shown
// once, and the machine never notices: VRAM read back at every vertical blank equals the run
// without frame generation, blank for blank (with replacement-texture native authority on, the
// CPU copy, which is then authoritative).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "demo_gl_support.h"
#include "disc_run.h"
#include "gl.h"
#include "gl_internal.h"
#include "gl/present_readback.h"
#include "gl_rth.h"
#include "gpu.h"
#include "gte.h"
#include "host.h"
#include "postfx.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kBlanks = 600;
// Every hand-over of the context breaks frame generation's history until the next two real
// frames: the read-back that takes it comes every few blanks, not every one.
constexpr u32 kReadbackEvery = 6;

struct FgMode {
    bool fg = false;
    bool native = false;
    bool reproject = false;
    int started = -1;
    u64 generated = 0, real = 0, flips = 0, warped = 0;
    std::vector<u32> cpu_crcs; /* the CPU copy at every blank (native authority) */
};
FgMode s_fg;

u32 crc_of(const u16 *v) {
    u32 h = 2166136261u;
    const u8 *p = reinterpret_cast<const u8 *>(v);
    for (size_t i = 0; i < 1024u * 512u * 2u; ++i)
        h = (h ^ p[i]) * 16777619u;
    return h;
}

u64 status_u64(const std::string &json, const char *key) {
    const std::string k = std::string("\"") + key + "\":";
    const size_t at = json.find(k);
    return at == std::string::npos ? ~0ull : std::strtoull(json.c_str() + at + k.size(), nullptr, 10);
}

void on_blank(u32 n) {
    if (n == 1) {
        // The counters run for the whole process: this run's are what it adds.
        gl_renderer_frame_gen_counts(&s_fg.generated, &s_fg.real);
        char buf[4096];
        const int len = gl_renderer_frame_gen_json(buf, sizeof buf);
        const std::string text(buf, len > 0 ? (size_t)len : 0);
        s_fg.flips = status_u64(text, "flips");
        s_fg.warped = status_u64(text, "reprojected") + status_u64(text, "reproject_fallback");
        EXPECT_TRUE(gltest::resize_window(s_win, 320, 240));
        gte_geometry_correction_set(1);
        if (s_fg.native) gl_renderer_set_hd_texture_mode(1);
        gl_renderer_frame_gen_configure(120.0, 59.94);
        gl_renderer_set_frame_generation_method(s_fg.reproject ? 1 : 0);
        gl_renderer_set_frame_generation(s_fg.fg ? 1 : 0);
        testing::internal::CaptureStdout();
        s_fg.started = gl_renderer_render_thread_start(2);
        testing::internal::GetCapturedStdout();
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0)
        gl_renderer_present_blank();
    else
        gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    // The CPU copy as the guest would read it, at the blanks whose read-back took the context.
    if (s_fg.native && n % kReadbackEvery == 0) s_fg.cpu_crcs.push_back(crc_of(gpu_get_vram()));
    if (n == kBlanks - 1) {
        gl_renderer_render_thread_sync("test_counts");
        u64 generated = 0, real = 0;
        gl_renderer_frame_gen_counts(&generated, &real);
        char buf[4096];
        const int len = gl_renderer_frame_gen_json(buf, sizeof buf);
        const std::string text(buf, len > 0 ? (size_t)len : 0);
        s_fg.flips = status_u64(text, "flips") - s_fg.flips;
        s_fg.warped = status_u64(text, "reprojected") + status_u64(text, "reproject_fallback") - s_fg.warped;
        s_fg.generated = generated - s_fg.generated;
        s_fg.real = real - s_fg.real;
    }
}

struct FgRun {
    std::vector<u32> vram_crcs, cpu_crcs;
    u64 generated, real, flips, warped;
};

FgRun draw(const testsupport::TempDir &dir, bool fg, bool native, bool reproject) {
    s_fg = FgMode{};
    s_fg.fg = fg;
    s_fg.native = native;
    s_fg.reproject = reproject;
    if (fg)
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    else
        unsetenv("PSX_FRAME_GEN_FORCE");
    DiscRunOptions o = short_demo_options(dir);
    o.disc = DEMO_TEST_DISC_DIR "/demo_single.cue"; // long enough for the blanks
    o.opengl = true;
    o.max_vblanks = kBlanks;
    o.readback_every = kReadbackEvery;
    o.on_vblank = on_blank;
    const DiscRunResult r = rundisc_run(o);
    gl_renderer_set_frame_generation(0);
    gl_renderer_set_frame_generation_method(0);
    gl_renderer_set_hd_texture_mode(0);
    gte_geometry_correction_set(0);
    unsetenv("PSX_FRAME_GEN_FORCE");
    EXPECT_TRUE(r.booted) << r.error;
    EXPECT_EQ(s_fg.started, 1);
    return FgRun{r.vram_crcs, s_fg.cpu_crcs, s_fg.generated, s_fg.real, s_fg.flips, s_fg.warped};
}

size_t first_difference(const std::vector<u32> &a, const std::vector<u32> &b, size_t *count) {
    size_t first = 0;
    *count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (a[i] != b[i] && (*count)++ == 0) first = i + 1;
    return first;
}

// Replacement-texture native authority; the depth reprojection method.
struct FgCase {
    bool native, reproject;
};
class FgDemo : public testing::TestWithParam<FgCase> {};

TEST_P(FgDemo, GeneratedFramesLeaveTheMachineAsItWas) {
    const bool native = GetParam().native, reproject = GetParam().reproject;
    testsupport::TempDir dir;
    const FgRun a = draw(dir, false, native, false);
    const FgRun b = draw(dir, true, native, reproject);
    ASSERT_EQ(a.vram_crcs.size(), (size_t)(kBlanks / kReadbackEvery));
    std::printf("generated %llu, real %llu, flips %llu\n", (unsigned long long)b.generated,
                (unsigned long long)b.real, (unsigned long long)b.flips);
    ASSERT_EQ(a.vram_crcs.size(), b.vram_crcs.size());
    EXPECT_EQ(a.generated, 0u);
    EXPECT_GT(b.generated, 0u);
    EXPECT_GT(b.flips, 10u);
    if (reproject) {
        std::printf("reprojected or fallen back %llu\n", (unsigned long long)b.warped);
        EXPECT_GT(b.warped, 0u) << "the generated frames went through the reprojection";
    }
    // A flip whose run was held shows its real frame once, after the generated ones; the flips
    // after a read-back's hand-over have no history and are presented as they come.
    EXPECT_GT(b.real, 0u);
    EXPECT_LE(b.real, b.flips);
    size_t differ = 0;
    const size_t first = first_difference(a.vram_crcs, b.vram_crcs, &differ);
    EXPECT_EQ(differ, 0u) << "VRAM differs at " << differ << " blanks, the first at blank " << first;
    if (native) {
        ASSERT_EQ(a.cpu_crcs.size(), b.cpu_crcs.size());
        const size_t f = first_difference(a.cpu_crcs, b.cpu_crcs, &differ);
        EXPECT_EQ(differ, 0u) << "the CPU copy differs at " << differ << " blanks, the first at blank " << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Demo, FgDemo,
                         testing::Values(FgCase{false, false}, FgCase{true, false}, FgCase{false, true}),
                         [](const testing::TestParamInfo<FgCase> &i) {
                             return i.param.reproject ? "reprojection" : i.param.native ? "native" : "plain";
                         });

} // namespace
