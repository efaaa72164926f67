// The window's fullscreen switching against a real X server (Xvfb, one per test, see
// CMakeLists.txt): borderless covers the display, exclusive goes fullscreen at the desktop's mode,
// and going back to windowed restores the geometry taken when the window first left windowed
// mode; asking for the mode in force changes nothing.
#include <gtest/gtest.h>

#include "window_internal.h"

namespace {

struct Geometry {
    int x = 0, y = 0, w = 0, h = 0;
    u32 flags = 0;
};

Geometry geometry_of(SDL_Window *w) {
    psx_sdl_sync_window(w);
    Geometry g;
    psx_sdl_get_window_position(w, &g.x, &g.y);
    psx_sdl_get_window_size(w, &g.w, &g.h);
    g.flags = psx_sdl_get_window_flags(w);
    return g;
}

class RealWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(window_sdl_init(), -1) << "no X server: run under xvfb-run";
        window_ = psx_sdl_create_window("velkaroth test", 640, 480, PSX_SDL_WINDOW_RESIZABLE);
        ASSERT_NE(window_, nullptr) << psx_sdl_get_error();
        psx_sdl_set_window_position(window_, 100, 80);
        psx_window_fullscreen_reset(&state_);
    }
    void TearDown() override {
        psx_sdl_destroy_window(window_);
        window_teardown();
    }
    SDL_Window *window_ = nullptr;
    PsxWindowFullscreen state_{};
};

TEST_F(RealWindow, BorderlessThenExclusiveThenWindowedRestoresTheFirstRecord) {
    const Geometry before = geometry_of(window_);
    ASSERT_EQ(before.w, 640);
    ASSERT_EQ(before.h, 480);
    PsxSdlRect bounds{};
    ASSERT_TRUE(psx_sdl_get_display_bounds(psx_sdl_display_for_window(window_), &bounds));

    ASSERT_EQ(psx_window_fullscreen_set(window_, &state_, 1), 0) << psx_sdl_get_error();
    const Geometry borderless = geometry_of(window_);
    EXPECT_EQ(state_.mode, 1);
    EXPECT_EQ(borderless.w, bounds.w);
    EXPECT_EQ(borderless.h, bounds.h);
    EXPECT_NE(borderless.flags & PSX_SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_EQ(borderless.flags & PSX_SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_FALSE(psx_sdl_cursor_visible());

    ASSERT_EQ(psx_window_fullscreen_set(window_, &state_, 2), 0) << psx_sdl_get_error();
    EXPECT_EQ(state_.mode, 2);
    EXPECT_NE(geometry_of(window_).flags & PSX_SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(state_.w, 640) << "the record is taken only when leaving windowed mode";
    EXPECT_EQ(state_.h, 480);

    ASSERT_EQ(psx_window_fullscreen_set(window_, &state_, 0), 0) << psx_sdl_get_error();
    const Geometry after = geometry_of(window_);
    EXPECT_EQ(state_.mode, 0);
    EXPECT_EQ(after.w, 640);
    EXPECT_EQ(after.h, 480);
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_EQ(after.flags & PSX_SDL_WINDOW_FULLSCREEN, 0u);
    EXPECT_EQ(after.flags & PSX_SDL_WINDOW_BORDERLESS, 0u);
    EXPECT_NE(after.flags & PSX_SDL_WINDOW_RESIZABLE, 0u);
    EXPECT_TRUE(psx_sdl_cursor_visible());
}

TEST_F(RealWindow, TheModeInForceIsLeftAlone) {
    psx_sdl_set_window_size(window_, 700, 500);
    const Geometry before = geometry_of(window_);
    EXPECT_EQ(psx_window_fullscreen_set(window_, &state_, 0), 0);
    const Geometry after = geometry_of(window_);
    EXPECT_EQ(after.w, before.w);
    EXPECT_EQ(after.h, before.h);
    EXPECT_EQ(state_.w, 0) << "nothing was recorded";
    EXPECT_EQ(psx_window_fullscreen_set(window_, &state_, 3), -1);
}

// Xvfb has no window manager and reports no refresh: the display the cadence probe asks about
// answers 0 Hz, so the pacing stays at the guest's own period.
TEST_F(RealWindow, XvfbReportsNoRefresh) {
    PsxSdlDisplayMode m{};
    ASSERT_TRUE(psx_sdl_get_current_display_mode(psx_sdl_display_for_window(window_), &m));
    EXPECT_EQ(m.w, 1920);
    EXPECT_EQ(m.h, 1080);
    EXPECT_EQ(m.refresh_rate, 0.0f);
}

} // namespace
