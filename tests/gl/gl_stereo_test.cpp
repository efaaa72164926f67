// Stereo pairs in the real hidden window: two eyes drawing different colours publish a pair that
// the display-area present shows side by side while it is fresh, dumps write each pair's three
// pictures, and a capture pair reads both eyes into memory.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "core/cycles.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "host_diag.h"
#include "passes_internal.h"
#include "present_readback.h"

namespace {

constexpr int kW = 320, kH = 240;
constexpr u16 kRed = 0x001F, kBlue = 0x7C00, kGrey = 0x4210;

std::vector<u8> g_window;
int g_window_w, g_window_h;
void grab_cb(int w, int h, void *) {
    g_window = gltest::read_presented(w, h);
    g_window_w = w, g_window_h = h;
}
// A window pixel, rows counted from the top.
std::array<u8, 3> at(int x, int y_top) {
    const size_t i = ((size_t)(g_window_h - 1 - y_top) * g_window_w + x) * 4;
    return {g_window[i], g_window[i + 1], g_window[i + 2]};
}

int eye_colour(CPUState *, void *, int eye) {
    gr_fill_rect(0, 0, kW, kH, eye ? kBlue : kRed);
    return 1;
}
// The eye's colour over its top half, green below.
int capture_colour(CPUState *, void *user, u32) {
    gr_fill_rect(0, 0, kW, kH / 2, *static_cast<const u16 *>(user));
    gr_fill_rect(0, kH / 2, kW, kH / 2, 0x03E0);
    return 1;
}

struct StereoFixture {
    StereoFixture() {
        ok = gltest::ensure_context(1);
        if (!ok) return;
        gl_present_set_window_size_for_test(-1, -1);
        ok = gltest::resize_window(gltest::window(), 2 * kW, kH);
        static const GlOsdSources none{[] { return 0; }, nullptr, nullptr, nullptr, nullptr};
        gl_present_set_osd_sources_for_test(&none);
        gltest::reset_present_settings();
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        s_pass_force_refuse = 0;
        std::memset(&cpu, 0, sizeof cpu);
        psx_cpu_prepare(&cpu);
        testing::internal::CaptureStdout();
        render_pass_reset_session();
        testing::internal::GetCapturedStdout();
        gr_fill_rect(0, 0, kW, kH, kGrey);
        psx_host_overlay_set_draw_cb(grab_cb, nullptr);
    }
    ~StereoFixture() {
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        render_pass_reset_session();
        gl_present_set_osd_sources_for_test(nullptr);
        gltest::reset_present_settings();
        gputest::reset_gpu(nullptr);
    }
    int pair() {
        const RenderPassRequest r{16, 1, 0, 0, kW, kH};
        return psx_mod_render_stereo(&cpu, &r, eye_colour, nullptr);
    }
    bool ok = false;
    CPUState cpu;
};

bool near(std::array<u8, 3> px, int r, int g, int b) {
    return std::abs(px[0] - r) <= 8 && std::abs(px[1] - g) <= 8 && std::abs(px[2] - b) <= 8;
}

TEST(Stereo, EyesShowSideBySideWhileThePairIsFresh) {
    StereoFixture fx;
    ASSERT_TRUE(fx.ok);
    ASSERT_EQ(psx_mod_render_stereo_status(), 0);
    ASSERT_EQ(fx.pair(), 1);
    // Not asked for: the plain picture.
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
    EXPECT_TRUE(near(at(kW / 2, kH / 2), 132, 132, 132)) << (int)at(kW / 2, kH / 2)[0];
    ASSERT_EQ(psx_mod_set_stereo_presentation(1), 1);
    EXPECT_EQ(psx_mod_set_stereo_presentation(2), 0);
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
    EXPECT_TRUE(near(at(kW / 2, kH / 2), 255, 0, 0));
    EXPECT_TRUE(near(at(kW + kW / 2, kH / 2), 0, 0, 255));
    GlPresentEntry e{};
    ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
    EXPECT_EQ(e.type, 5);
    GlStereoPublished pub{};
    gl_renderer_stereo_diag(&pub);
    EXPECT_EQ(pub.valid, 1);
    EXPECT_EQ(pub.presents, 1u);
    EXPECT_EQ(pub.width, kW);
    EXPECT_EQ(pub.mode, 1);
    // The machine itself still shows grey: the eyes were rolled back.
    gl_renderer_sync_cpu();
    EXPECT_EQ(gpu_get_vram()[100 * 1024 + 100], kGrey);

    // 24 frames of guest time later it still shows; at 25 the plain picture is back.
    psx_cycle_count += 24ull * g_psx_vblank_cycles;
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
    EXPECT_TRUE(near(at(kW + kW / 2, kH / 2), 0, 0, 255));
    psx_cycle_count += g_psx_vblank_cycles;
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
    EXPECT_FALSE(near(at(kW / 2, kH / 2), 255, 0, 0));
    gl_renderer_stereo_diag(&pub);
    EXPECT_EQ(pub.presents, 2u);
}

TEST(Stereo, DumpsWriteThreePicturesAPairAndCapturePairsReadBothEyes) {
    StereoFixture fx;
    ASSERT_TRUE(fx.ok);
    const std::string dir = testing::TempDir() + "stereo_dumps";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    psx_mod_stereo_set_budget_ms(999); // the first pairs make their GL objects: no shedding here
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_stereo_dump_arm(("/tmp/" + std::string(395, 'd')).c_str(), 3), 0);
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("stereo dump refused"), std::string::npos) << refused;
    EXPECT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 200), 100);
    EXPECT_EQ(gl_renderer_stereo_dump_arm(dir.c_str(), 3), 3);
    for (int i = 0; i < 4; ++i) {
        RenderStereoStats st{};
        const int published = fx.pair();
        render_stereo_get_stats(&st);
        ASSERT_EQ(published, 1) << i << " " << (st.last_failure ? st.last_failure : "") << " shed "
                                << st.shed;
    }
    size_t files = 0;
    for (const auto &f : std::filesystem::directory_iterator(dir))
        files += f.is_regular_file();
    EXPECT_EQ(files, 9u);
    int w = 0, h = 0, n = 0;
    unsigned char *sbs = stbi_load((dir + "/p000003_sbs.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(sbs, nullptr);
    EXPECT_EQ(w, 2 * kW);
    EXPECT_EQ(h, kH);
    EXPECT_GT(sbs[(kH / 2 * w + kW / 2) * 3], 240);          // left: red
    EXPECT_GT(sbs[(kH / 2 * w + kW + kW / 2) * 3 + 2], 240); // right: blue
    stbi_image_free(sbs);
    GlStereoCapture caps[8];
    EXPECT_EQ(gl_renderer_stereo_capture_records(caps, 8), 3u);
    EXPECT_EQ(caps[2].pair_id, 3u);
    std::filesystem::remove_all(dir);

    // Both eyes into memory: eye 0's rows, then eye 1's; nothing published.
    GlStereoPublished before{};
    gl_renderer_stereo_diag(&before);
    std::vector<u8> dst((size_t)kW * kH * 8, 0);
    u16 left = kRed, right = kBlue;
    const RenderPassRequest r{16, 0, 0, 0, kW, kH};
    ASSERT_EQ(
        psx_mod_render_capture_rgba_pair(&fx.cpu, &r, capture_colour, &left, &right, dst.data(), dst.size()),
        1);
    // Each eye bottom row first: green rows, then the eye's colour.
    const size_t half = (size_t)kW * kH * 4;
    auto px = [&](size_t at) { return std::array<u8, 3>{dst[at], dst[at + 1], dst[at + 2]}; };
    EXPECT_TRUE(near(px(0), 0, 255, 0));
    EXPECT_TRUE(near(px(half - 4), 255, 0, 0));
    EXPECT_TRUE(near(px(half), 0, 255, 0));
    EXPECT_TRUE(near(px(2 * half - 4), 0, 0, 255));
    GlStereoPublished after{};
    gl_renderer_stereo_diag(&after);
    EXPECT_EQ(after.pair_id, before.pair_id);
}

// Eye 0: three flat triangles and a 16 x 16 upload; eye 1: a flat and a textured triangle and
// an 8 x 8 upload.
int counted_eye(CPUState *, void *, int eye) {
    using gputest::gp0, gputest::xy;
    const int flat = eye ? 1 : 3;
    for (int i = 0; i < flat; ++i)
        gp0({0x20FF0000u, xy(0, 0), xy(10, 0), xy(0, 10)});
    if (eye) {
        gp0({0xE1000108u});
        gp0({0x24808080u, xy(0, 0), 0u, xy(10, 0), 0x01000000u | 10, xy(0, 10), 0x0A00u});
    }
    const int side = eye ? 8 : 16;
    gputest::upload(100, 100, side, side, std::vector<u16>((size_t)side * side, kBlue));
    return 1;
}

TEST(Stereo, ATracedPairRecordsEachEyesDrawsAndUploads) {
    StereoFixture fx;
    ASSERT_TRUE(fx.ok);
    psx_frame_trace_set_enabled(1);
    psx_frame_trace_reset();
    psx_mod_stereo_set_budget_ms(999);
    const RenderPassRequest r{16, 1, 0, 0, kW, kH};
    ASSERT_EQ(psx_mod_render_stereo(&fx.cpu, &r, counted_eye, nullptr), 1);
    PsxFrameTraceRecord rec{};
    ASSERT_EQ(psx_frame_trace_read(&rec, 1), 1);
    EXPECT_EQ(rec.prims_l, 3u);
    EXPECT_EQ(rec.tex_prims_l, 0u);
    EXPECT_EQ(rec.prims_r, 2u);
    EXPECT_EQ(rec.tex_prims_r, 1u);
    // The renderer counts uploaded pixels only with its performance diagnostics on (the
    // registered run has them on).
    const char *diag = std::getenv("PSX_RUNTIME_PERF_DIAG");
    const bool counting = diag && diag[0] && diag[0] != '0';
    EXPECT_EQ(rec.tex_bytes, counting ? 2u * (16 * 16 + 8 * 8) : 0u);
    EXPECT_NE(rec.flags & PSX_FRAME_TRACE_PUBLISHED, 0u);
    psx_mod_stereo_set_budget_ms(0);
}

} // namespace
