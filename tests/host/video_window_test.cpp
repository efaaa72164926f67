// Live video settings with a real window on an X server of 1920 x 1080 (Xvfb): the display's
// height the resolution rules measure, "match display" and the supersample threshold acting on
// it, and the fullscreen switch of a live change with the swap interval handed on again.
#include <gtest/gtest.h>

#include <string>

#include "gpu.h"
#include "window_internal.h"

namespace {

class VideoSettingsWindow : public ::testing::Test {
  protected:
    // SDL once for the suite: brought up again after a quit, SDL2 may settle on a displayless driver.
    static void SetUpTestSuite() { s_sdl = window_sdl_init(); }
    static void TearDownTestSuite() { window_teardown(); }
    void SetUp() override {
        ASSERT_EQ(s_sdl, -1) << "no X server: run under xvfb-run";
        window_ = psx_sdl_create_window("velkaroth video test", 640, 480, 0);
        ASSERT_NE(window_, nullptr) << psx_sdl_get_error();
        sdl_window = window_;
        psx_window_fullscreen_reset(&s_window_fullscreen);
        g_video_match_max_lines = g_video_ss_disable_at_lines = 0;
        g_video_ss_milli = 1000;
        psx_video_session_reset();
    }
    void TearDown() override {
        sdl_window = nullptr;
        psx_window_fullscreen_reset(&s_window_fullscreen);
        g_video_match_max_lines = g_video_ss_disable_at_lines = 0;
        g_video_ss_milli = 1000;
        psx_sdl_destroy_window(window_);
    }
    static inline int s_sdl = 0;
    SDL_Window *window_ = nullptr;
};

TEST_F(VideoSettingsWindow, TheDisplaysHeightDrivesMatchDisplayAndTheThreshold) {
    EXPECT_EQ(match_display_px_h(window_), 1080);
    EXPECT_EQ(match_display_px_h(nullptr), 1080); // the primary display
    g_video_match_max_lines = 720;
    EXPECT_EQ(match_display_px_h(window_), 720);
    g_video_match_max_lines = 1440; // a cap above the display does not apply
    EXPECT_EQ(match_display_px_h(window_), 1080);
    g_video_match_max_lines = 0;
    // Match display against 240 reference lines: 1080 / 240 = 4.5, the next whole scale.
    EXPECT_EQ(psx_resolve_internal_scale_ss_cap(-1, 240, match_display_px_h(window_), 32,
                                                display_supersample(window_), 0),
              5);
    g_video_ss_milli = 1500;
    g_video_ss_disable_at_lines = 1080;
    EXPECT_EQ(display_supersample(window_), 1000);
    g_video_ss_disable_at_lines = 1081;
    EXPECT_EQ(display_supersample(window_), 1500);
}

TEST_F(VideoSettingsWindow, WindowCreationMeasuresTheScaleAgainstItsDisplay) {
    const int ir = g_video_internal_res, ref = g_video_ref_lines, applies = g_video_scale_applies,
              requested = g_video_requested_scale;
    g_video_ref_lines = 240;
    g_video_scale_applies = 1;
    g_video_internal_res = 0; // a fixed scale and no threshold: nothing measured
    g_video_requested_scale = 3;
    ::testing::internal::CaptureStdout();
    window_internal_resolution(window_);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_video_requested_scale, 3);

    g_video_internal_res = -1; // match display: 1080 px over 240 lines, the next whole scale
    ::testing::internal::CaptureStdout();
    window_internal_resolution(window_);
    const std::string line = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(line.find(": 1080 px -> 5x requested (supersample 1x)\n"), std::string::npos) << line;
    EXPECT_EQ(line.rfind("velkaroth: internal resolution ", 0), 0u) << line;
    EXPECT_EQ(g_video_requested_scale, 5);

    g_video_ss_milli = 1500; // supersampled: 1080 x 1.5 = 1620 lines, scale 7
    ::testing::internal::CaptureStdout();
    window_internal_resolution(window_);
    EXPECT_NE(::testing::internal::GetCapturedStdout().find(": 1080 px -> 7x requested (supersample 1.5x)\n"),
              std::string::npos);
    EXPECT_EQ(g_video_requested_scale, 7);

    g_video_scale_applies = 0; // a renderer the scale does not apply to
    g_video_requested_scale = 2;
    window_internal_resolution(window_);
    EXPECT_EQ(g_video_requested_scale, 2);

    gr_set_scale(1);
    g_video_internal_res = ir;
    g_video_ref_lines = ref;
    g_video_scale_applies = applies;
    g_video_requested_scale = requested;
}

TEST_F(VideoSettingsWindow, FullscreenSwitchesLiveAndHandsTheSwapIntervalOn) {
    PsxHostVideoSettings r{};
    psx_video_current(&r);
    ASSERT_EQ(r.fullscreen, 0);
    r.fullscreen = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&r), 0); // no restart: the window switches at once
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: present cadence"), std::string::npos) << out;
    PsxHostVideoSettings now{};
    psx_video_current(&now);
    EXPECT_EQ(now.fullscreen, 1);

    r.fullscreen = 3; // a switch that fails leaves the mode and the swap interval
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&r), 0);
    out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("present cadence"), std::string::npos) << out;
    psx_video_current(&now);
    EXPECT_EQ(now.fullscreen, 1);

    r.fullscreen = 0;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(psx_video_apply_live(&r), 0);
    ::testing::internal::GetCapturedStdout();
    psx_video_current(&now);
    EXPECT_EQ(now.fullscreen, 0);
}

} // namespace
