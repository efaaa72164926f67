// The Game menu provider with the menu host in-process on a real SDL window and OpenGL 3.3 core
// context (Xvfb and Mesa's llvmpipe): the set-up's choice of provider, keys and controller
// buttons as real SDL events pushed and pumped into the host's input sink, the posts a service
// run performs, the menu composited over a cleared frame against colours worked by hand, and
// the detach at teardown on a live context. Without a window or context the tests fail.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <SDL2/SDL.h>

#include <cmath>
#include <string>
#include <vector>

#include "cdrom.h"
#include "frame_window.h"
#include "game_menu.h"
#include "host.h"
#include "host_osd.h"
#include "launcher_theme.h"
#include "menu_handover.h"
#include "menu_host.h"
#include "runtime_ui_render.h"
#include "sdl_layer.h"

namespace {

const std::string kDisc1 = std::string(HOST_TEST_DISCS) + "/tray1.iso";
const std::string kDisc2 = std::string(HOST_TEST_DISCS) + "/tray2.iso";
const std::string kMissing = std::string(HOST_TEST_DISCS) + "/no-such-disc.iso";
constexpr int kW = 700, kH = 500;

SDL_Window *s_window;
PsxSdlGlContext s_context;

void roster(const std::vector<std::string> &paths) {
    cdrom_init(paths.empty() ? nullptr : paths[0].c_str());
    std::vector<const char *> p;
    for (const std::string &s : paths)
        p.push_back(s.c_str());
    cdrom_disc_roster_set(p.empty() ? nullptr : p.data(), static_cast<i32>(p.size()), p.empty() ? 0 : 1);
    psx_disc_tray_reset_session();
    psx_runtime_menu_init();
}

class GameMenuProvider : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(psx_sdl_init(PSX_SDL_INIT_VIDEO)) << psx_sdl_get_error();
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
        s_window = psx_sdl_create_window("velkaroth menu test", kW, kH, PSX_SDL_WINDOW_OPENGL);
        ASSERT_NE(s_window, nullptr) << psx_sdl_get_error();
        s_context = psx_sdl_gl_create_context(s_window);
        ASSERT_NE(s_context, nullptr) << psx_sdl_get_error();
        ASSERT_EQ(psx_sdl_gl_make_current(s_window, s_context), 1);
    }
    static void TearDownTestSuite() {
        psx_sdl_gl_destroy_context(s_context);
        psx_sdl_destroy_window(s_window);
        psx_sdl_quit();
    }
    void SetUp() override {
        ASSERT_NE(s_context, nullptr);
        roster({kDisc1, kDisc2});
        sdl_window = s_window;
        g_gl_active = 1;
        g_ovl_exit = g_ovl_disc_req = g_ovl_pause_wanted = 0;
        psx_video_session_reset();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        morvek_overlay_teardown();
        g_ovl_exit = g_ovl_disc_req = 0;
        g_gl_active = 0;
        sdl_window = nullptr;
        unsetenv("PSX_OVERLAY");
        roster({});
    }
    static void attach() {
        ::testing::internal::CaptureStdout();
        morvek_overlay_setup("psx-runtime");
        ASSERT_EQ(::testing::internal::GetCapturedStdout(), "velkaroth: in-game menu ready (morvek-ui)\n");
    }
    static bool open() { return g_ovl && g_ovl->is_open(g_ovl->user_data); }

    // One event pushed to SDL's queue, pumped out of it and handed to the host's input sink.
    static int dispatch(SDL_Event e) {
        EXPECT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError();
        SDL_Event got;
        int consumed = -1;
        while (SDL_PollEvent(&got))
            if (got.type == e.type) consumed = psx_host_input_sink_dispatch(&got);
        return consumed;
    }
    static int key(SDL_Keycode sym, bool down = true, int repeat = 0, Uint16 mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.key.repeat = static_cast<Uint8>(repeat);
        e.key.keysym.sym = sym;
        e.key.keysym.scancode = SDL_GetScancodeFromKey(sym);
        e.key.keysym.mod = mod;
        return dispatch(e);
    }
    static int button(int b, bool down) {
        SDL_Event e{};
        e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
        e.cbutton.button = static_cast<Uint8>(b);
        e.cbutton.state = down ? SDL_PRESSED : SDL_RELEASED;
        return dispatch(e);
    }
    static void keys(std::initializer_list<SDL_Keycode> syms) {
        for (SDL_Keycode k : syms) {
            key(k);
            key(k, false);
        }
    }
    static std::string service() {
        ::testing::internal::CaptureStdout();
        host_pause_service();
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(GameMenuProvider, AttachesByDefaultOnlyToMultiDiscGames) {
    roster({kDisc1});
    ::testing::internal::CaptureStdout();
    morvek_overlay_setup("psx-runtime");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(g_ovl, nullptr);
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);

    roster({kDisc1, kDisc2});
    EXPECT_EQ(psx_runtime_menu_open(), 1); // the fallback serves until a provider attaches
    psx_runtime_menu_close();
    attach();
    EXPECT_EQ(mh_table()->default_provider, 1);
    EXPECT_EQ(psx_runtime_menu_open(), 0);
    EXPECT_TRUE(psx_host_overlay_has_draw());
}

TEST_F(GameMenuProvider, KeysToggleAndAreConsumedOnlyWhileOpen) {
    attach();
    EXPECT_EQ(key(SDLK_a), 0);
    EXPECT_EQ(key(SDLK_a, false), 0);
    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_TRUE(open());
    EXPECT_EQ(key(SDLK_a), 1);
    EXPECT_EQ(key(SDLK_a, false), 1);
    SDL_Event motion{};
    motion.type = SDL_MOUSEMOTION;
    EXPECT_EQ(dispatch(motion), 0); // never consumed
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    EXPECT_EQ(dispatch(wheel), 1);
    EXPECT_EQ(key(SDLK_F10, true, 1), 1); // a repeat is consumed but does not toggle
    EXPECT_TRUE(open());
    EXPECT_EQ(key(SDLK_F10), 1);
    EXPECT_FALSE(open());
    EXPECT_EQ(dispatch(wheel), 0);

    // Ctrl+L held with key repeat toggles once; L alone does nothing.
    EXPECT_EQ(key(SDLK_l), 0);
    EXPECT_EQ(key(SDLK_l, true, 0, KMOD_LCTRL), 1);
    for (int i = 0; i < 5; ++i)
        key(SDLK_l, true, 1, KMOD_LCTRL);
    EXPECT_TRUE(open());
    EXPECT_EQ(key(SDLK_l, true, 0, KMOD_RCTRL), 1);
    EXPECT_FALSE(open());
}

TEST_F(GameMenuProvider, BackAndLeftStickToggleOnThePressThatCompletesThePair) {
    attach();
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, true), 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 1);
    EXPECT_TRUE(open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false), 1); // open: every button is the menu's
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 1);  // pressed again, Back still held
    EXPECT_FALSE(open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, false), 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false), 0);
    // Left Stick first.
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_LEFTSTICK, true), 0);
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_BACK, true), 1);
    EXPECT_TRUE(open());
    button(SDL_CONTROLLER_BUTTON_BACK, false);
    button(SDL_CONTROLLER_BUTTON_LEFTSTICK, false);
    // Open, the pad drives the menu: East backs out of the section list and closes it.
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_B, true), 1);
    EXPECT_FALSE(open());
    EXPECT_EQ(button(SDL_CONTROLLER_BUTTON_A, true), 0);
}

TEST_F(GameMenuProvider, QuitNeedsTwoConfirmsAndPostsAQuit) {
    attach();
    keys({SDLK_F10, SDLK_DOWN, SDLK_RETURN, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN});
    EXPECT_EQ(g_ovl_exit.load(), 0);
    keys({SDLK_RETURN});
    EXPECT_EQ(g_ovl_exit.load(), 1);
    EXPECT_FALSE(open());
}

TEST_F(GameMenuProvider, RenderThreadRelaunchesWhenTheMenuCloses) {
    attach();
    keys({SDLK_F10, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_RETURN});
    {
        std::lock_guard<std::mutex> lock(vux_psx::lock());
        int frames = 0;
        EXPECT_STREQ(runtime_ui_status(vux_psx::model(), &frames, nullptr),
                     "Applies after a quick restart on close");
    }
    keys({SDLK_ESCAPE, SDLK_ESCAPE});
    EXPECT_FALSE(open());
    EXPECT_EQ(g_ovl_exit.load(), 3);
}

TEST_F(GameMenuProvider, PauseInMenuHoldsTheGameAfterAServiceRun) {
    attach();
    keys({SDLK_F10});
    EXPECT_EQ(psx_host_pause_depth(), 0); // posted, not yet performed
    service();
    EXPECT_EQ(psx_host_pause_depth(), 1);
    EXPECT_STREQ(psx_host_pause_reason(), "overlay");
    EXPECT_EQ(psx_host_ui_capture_active(), 1);
    keys({SDLK_F10});
    service();
    EXPECT_EQ(psx_host_pause_depth(), 0);
    EXPECT_EQ(psx_host_ui_capture_active(), 0);
}

TEST_F(GameMenuProvider, InsertingDiscTwoChangesItAtTheNextServiceRun) {
    attach();
    keys({SDLK_F10, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT, SDLK_DOWN, SDLK_RETURN});
    EXPECT_EQ(g_ovl_disc_req.load(), 2);
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 1);
    EXPECT_EQ(service(), "velkaroth: in-game menu disc 2 -> 0\n");
    EXPECT_EQ(psx_disc_tray_mounted_disc(), 2);
    EXPECT_FALSE(open());
    EXPECT_EQ(service(), ""); // taken once
}

TEST_F(GameMenuProvider, AnUnreadableDiscSaysSoAndReopensTheMenu) {
    roster({kDisc1, kMissing});
    attach();
    keys({SDLK_F10, SDLK_DOWN, SDLK_DOWN, SDLK_DOWN, SDLK_RETURN, SDLK_RIGHT, SDLK_DOWN, SDLK_RETURN});
    EXPECT_FALSE(open());
    const std::string out = service();
    EXPECT_NE(out.find("velkaroth: in-game menu disc 2 -> "), std::string::npos) << out;
    EXPECT_EQ(out.find("disc 2 -> 0\n"), std::string::npos) << out;
    EXPECT_TRUE(open());
    EXPECT_TRUE(host_osd_needs_present()); // "Disc unavailable. Check files and choose again."
}

// The menu over a frame cleared to (200, 100, 50): outside the window the backdrop's black at
// alpha 150 gives c x 105 / 255; inside the window's left padding the "psx" window background at
// alpha 0.98 over that.
TEST_F(GameMenuProvider, CompositesOverTheGameAtTheHandWorkedColours) {
    attach();
    keys({SDLK_F10});
    glViewport(0, 0, kW, kH);
    glClearColor(200.0f / 255.0f, 100.0f / 255.0f, 50.0f / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    psx_host_overlay_draw(kW, kH);
    glFinish();
    auto pixel = [](int x, int y_from_top) {
        unsigned char p[4] = {};
        glReadPixels(x, kH - 1 - y_from_top, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return std::vector<int>{p[0], p[1], p[2]};
    };
    const std::vector<int> backdrop = pixel(5, 5);
    const int want_backdrop[] = {82, 41, 21};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(backdrop[c], want_backdrop[c], 1) << "channel " << c;
    const std::vector<int> inside = pixel(32, 250);
    const int want_inside[] = {11, 13, 20};
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(inside[c], want_inside[c], 2) << "channel " << c;
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Closed, nothing is drawn over the frame.
    keys({SDLK_F10});
    glClear(GL_COLOR_BUFFER_BIT);
    psx_host_overlay_draw(kW, kH);
    glFinish();
    EXPECT_EQ(pixel(5, 5), (std::vector<int>{200, 100, 50}));
}

TEST_F(GameMenuProvider, TeardownReleasesItsGlObjectsOnTheLiveContext) {
    attach();
    keys({SDLK_F10});
    psx_host_overlay_draw(kW, kH);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    morvek_overlay_teardown();
    EXPECT_EQ(g_ovl, nullptr);
    EXPECT_FALSE(psx_host_overlay_has_draw());
    EXPECT_EQ(psx_host_input_sink_dispatch(nullptr), 0);
    EXPECT_EQ(psx_runtime_menu_open(), 1); // the fallback is back
    psx_runtime_menu_close();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // Attached again, it draws again with objects of its own.
    attach();
    keys({SDLK_F10});
    psx_host_overlay_draw(kW, kH);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GameMenuProvider, AnOverlayTurnedOffAttachesNothing) {
    for (const char *v : {"0", "0x"}) {
        setenv("PSX_OVERLAY", v, 1);
        ::testing::internal::CaptureStdout();
        morvek_overlay_setup("psx-runtime");
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "") << v;
        EXPECT_EQ(g_ovl, nullptr) << v;
    }
    setenv("PSX_OVERLAY", "1", 1);
    attach();
}

} // namespace
