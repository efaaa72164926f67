// Generations of render-pass images in the real hidden window, time on a fake wait clock: a plan
// fitted to temporal blending's present slots, passes that each fill the display area with a
// colour of their phase, the guest's flip that promotes their generation, and the window read back
// at each due present showing the colours in phase order in hold mode, until the generation
// expires. The dumps of the promoted generation decode to its images.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "passes_internal.h"
#include "perf_counter.h"
#include "platform.h"
#include "present_readback.h"

namespace {

struct FakeClock {
    FakeClock() = default;
    FakeClock(const FakeClock &) = delete;
    u64 now = 1000000000ull;
    PsxWaitClock clock{[](void *u) { return static_cast<FakeClock *>(u)->now += 1000; },
                       [](void *, u32 ms) { return ms; }, this,
                       [](void *u, u32 us) { static_cast<FakeClock *>(u)->now += (u64)us * 1000; }};
};
FakeClock g_clock;

constexpr int kW = 320, kH = 240;

// The centre pixel of each present, read just before its swap.
std::vector<std::array<u8, 3>> g_centres;
void grab_cb(int w, int h, void *) {
    const std::vector<u8> rgba = gltest::read_presented(w, h);
    const size_t at = ((size_t)(h / 2) * w + w / 2) * 4;
    g_centres.push_back({rgba[at], rgba[at + 1], rgba[at + 2]});
}

void quiet(void (*fn)()) {
    testing::internal::CaptureStdout();
    fn();
    testing::internal::GetCapturedStdout();
}

struct GenFixture {
    GenFixture() {
        ok = gltest::ensure_context(1);
        if (!ok) return;
        gl_present_set_window_size_for_test(-1, -1);
        ok = gltest::resize_window(gltest::window(), kW, kH);
        static const GlOsdSources none{[] { return 0; }, nullptr, nullptr, nullptr, nullptr};
        gl_present_set_osd_sources_for_test(&none);
        gl_renderer_set_accurate_blending(1);
        gltest::reset_present_settings();
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        g_clock.now = 1000000000ull;
        psx_wait_clock_install(&g_clock.clock);
        // 240 presents a second over 60 guest flips, holding each image.
        quiet([] {
            gl_renderer_set_interpolation(1, 240, 0, 60, 2);
            gl_renderer_set_interpolation_source(1);
        });
        gl_renderer_set_interpolation_suspended(0);
        gl_renderer_invalidate_present();
        s_pass_force_refuse = 0;
        pass_plan_reset_for_test();
        gl_renderer_pass_set_flip_shown(0);
        g_centres.clear();
        psx_host_overlay_set_draw_cb(grab_cb, nullptr);
    }
    ~GenFixture() {
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        gl_renderer_pass_dump_arm(nullptr, 0);
        quiet([] {
            gl_renderer_set_interpolation(0, 60, 0, 0, 0);
            gl_renderer_set_interpolation_source(0);
        });
        psx_wait_clock_install(nullptr);
        gl_present_set_osd_sources_for_test(nullptr);
        gltest::reset_present_settings();
        gputest::reset_gpu(nullptr);
    }
    bool ok = false;
};

u16 grey(int level) { return (u16)(level | level << 5 | level << 10); }
// A guest frame drawn into the display area, then the vblank that presents it.
void guest_frame(u16 colour) {
    gr_fill_rect(0, 0, kW, kH, colour);
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
}
void vblank() { gl_renderer_present_vram(0, 0, kW, kH, 0, 0); }
// A pass's picture: red at a level of its phase.
int red_of(u32 phase) { return (int)(phase >> 11); }

// Plans, runs the passes of the plan over the display area, the last phase first so that the
// images must be put in phase order, and returns the phases.
std::vector<u32> plan_and_pass() {
    u32 phases[16] = {};
    u32 wanted = 0;
    const u32 n = gl_renderer_pass_plan(1, 0, phases, 16, &wanted);
    for (u32 i = n; i-- > 0;) {
        EXPECT_EQ(gl_renderer_pass_begin(0, 0, kW, kH, i == n - 1, 1, 0), 1) << s_pass_begin_diag.reason;
        gr_fill_rect(0, 0, kW, kH, (u16)red_of(phases[i]));
        gl_renderer_pass_end(phases[i], 1);
    }
    return {phases, phases + n};
}

// Three samples of a pass costing 0.1 ms: warm, and cheap enough for every slot.
void warm_cost() {
    s_pass_allocs_begin = s_pass_allocs;
    for (int i = 0; i < 3; ++i)
        gl_renderer_pass_note_cost(psx_perf_frequency() / 10000);
}

TEST(PassGeneration, PassImagesShowInPhaseOrderUntilTheirGenerationExpires) {
    GenFixture fx;
    ASSERT_TRUE(fx.ok);
    guest_frame(grey(0));
    // The cost is unknown: one pass only, the middle slot.
    EXPECT_EQ(plan_and_pass(), (std::vector<u32>{32768}));
    GlPassPlanDiag pd{};
    gl_renderer_pass_plan_diag(&pd);
    EXPECT_EQ(pd.wanted, 3);
    EXPECT_EQ(pd.planned, 1);
    EXPECT_GT(pd.budget_ms, 0);
    // No guest interval since the last plan: nothing.
    u32 phases[16];
    EXPECT_EQ(gl_renderer_pass_plan(1, 0, phases, 16, nullptr), 0u);

    guest_frame(grey(31));
    warm_cost();
    EXPECT_EQ(plan_and_pass(), (std::vector<u32>{16384, 32768, 49152}));
    const std::string dir = testing::TempDir() + "pass_gen_dumps";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    ASSERT_EQ(gl_renderer_pass_dump_arm(dir.c_str(), 1), 1);

    // The flip to the frame the passes belong to: at a quarter, half, three quarters and the
    // end of its interval the window shows the three pass images, the last held.
    GlPassDiag d0{};
    gl_renderer_pass_diag(&d0);
    g_centres.clear();
    guest_frame(grey(16));
    ASSERT_EQ(g_centres.size(), 4u);
    const int want[] = {8, 16, 24, 24};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_NEAR(g_centres[i][0], want[i] * 255 / 31, 6) << i;
        EXPECT_LE(g_centres[i][1], 4) << i;
    }
    GlPassDiag d{};
    gl_renderer_pass_diag(&d);
    EXPECT_EQ(d.promotions - d0.promotions, 1u);
    EXPECT_EQ(d.pass_presents - d0.pass_presents, 4u);
    EXPECT_EQ(d.frame_images, 4u);
    EXPECT_EQ(d.expired, 0u);
    u64 bytes = 0;
    EXPECT_GE(gl_renderer_pass_image_textures(&bytes), 4u);
    EXPECT_EQ(bytes % ((u64)kW * kH * 4), 0u);

    // The dump: image 0 is the flipped-to frame, then the pass images, named by index and phase.
    const struct {
        const char *name;
        int r, g;
    } files[] = {{"g000_00_a00000.png", 16, 16},
                 {"g000_01_a16384.png", 8, 0},
                 {"g000_02_a32768.png", 16, 0},
                 {"g000_03_a49152.png", 24, 0}};
    for (const auto &f : files) {
        int w = 0, h = 0, n = 0;
        unsigned char *px = stbi_load((dir + "/" + f.name).c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << f.name;
        EXPECT_EQ(w, kW);
        EXPECT_EQ(h, kH);
        const size_t at = ((size_t)(h / 2) * w + w / 2) * 3;
        EXPECT_NEAR(px[at], f.r * 255 / 31, 6) << f.name;
        EXPECT_NEAR(px[at + 1], f.g * 255 / 31, 6) << f.name;
        stbi_image_free(px);
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator{}),
              4);

    // Vblanks with no new frame: the last image is held, late, until four intervals have passed.
    for (int i = 0; i < 4; ++i)
        vblank();
    gl_renderer_pass_diag(&d);
    EXPECT_GT(d.late_presents, 0u);
    EXPECT_EQ(d.expired, 1u);
    std::filesystem::remove_all(dir);
}

TEST(PassGeneration, DumpFoldersTooLongOrNotWritable) {
    GenFixture fx;
    ASSERT_TRUE(fx.ok);
    const std::string long_dir = "/tmp/" + std::string(395, 'd');
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_pass_dump_arm(long_dir.c_str(), 2), 0);
    EXPECT_EQ(gl_renderer_pass_dump_arm(long_dir.substr(0, 399).c_str(), 2), 2);
    const std::string refused = testing::internal::GetCapturedStdout();
    EXPECT_NE(refused.find("render pass dump refused"), std::string::npos) << refused;
    EXPECT_EQ(refused.find('\n'), refused.size() - 1) << refused;

    // A folder that does not exist: one line per image, and the dump still armed for the next.
    ASSERT_EQ(gl_renderer_pass_dump_arm("/nonexistent/pass-dumps", 1), 1);
    guest_frame(grey(0));
    warm_cost();
    ASSERT_EQ(plan_and_pass().size(), 3u);
    testing::internal::CaptureStdout();
    guest_frame(grey(31));
    const std::string failed = testing::internal::GetCapturedStdout();
    // the serial counts the dumps made in this process, by earlier tests too
    const std::string head = "render pass dump /nonexistent/pass-dumps/g";
    const size_t first = failed.find(head);
    ASSERT_NE(first, std::string::npos) << failed;
    const std::string serial = head + failed.substr(first + head.size(), 3) + "_";
    size_t lines = 0;
    for (size_t at = failed.find(serial); at != std::string::npos; at = failed.find(serial, at + 1))
        ++lines;
    EXPECT_EQ(lines, 4u) << failed;
    // The count stayed: the next generation is tried again under the same serial.
    ASSERT_EQ(plan_and_pass().size(), 3u);
    testing::internal::CaptureStdout();
    guest_frame(grey(16));
    const std::string again = testing::internal::GetCapturedStdout();
    EXPECT_NE(again.find(serial + "00_a00000.png"), std::string::npos) << again;
}

} // namespace
