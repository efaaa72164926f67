// The scripted driver in a real launcher window (each test under an Xvfb of its own): scripts
// parsed and cut, commands stepped one per frame with their waits and screenshots, the synthetic
// events they push read back from SDL's queue, and commands that wait for a model.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_model.h"
#include "launcher_platform.h"
#include "sdl_layer.h"

namespace fs = std::filesystem;

namespace {

class LauncherDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        launcher_platform_set_quit_sdl(1);
        ASSERT_TRUE(launcher_platform_open(&platform_, "Driver", 640, 480)) << psx_sdl_get_error();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        MorvekLauncherCGameInfo game{};
        ae_fill_psx_launcher_game_info(&game, "Driver Test", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        launcher_model_init(&model_, nullptr, &game, "");
        std::string tmpl = ::testing::TempDir() + "launcher_driver_test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override {
        unsetenv("TVR_SCRIPT");
        launcher_debug_init(); // no script: the driver is idle for the next test
        launcher_platform_close(&platform_);
        fs::remove_all(dir_);
    }
    // The driver on a script; its "[dbg] script" line.
    std::string init(const std::string &script) {
        setenv("TVR_SCRIPT", script.c_str(), 1);
        ::testing::internal::CaptureStderr();
        launcher_debug_init();
        return ::testing::internal::GetCapturedStderr();
    }
    // Every event now queued of the given types.
    static std::vector<SDL_Event> drain(Uint32 first, Uint32 last) {
        SDL_PumpEvents();
        std::vector<SDL_Event> out;
        SDL_Event e;
        while (SDL_PeepEvents(&e, 1, SDL_GETEVENT, first, last) == 1)
            out.push_back(e);
        return out;
    }
    LauncherPlatform platform_{};
    static LauncherModel model_;
    fs::path dir_;
};
LauncherModel LauncherDriver::model_;

TEST_F(LauncherDriver, ViewWaitShotAndQuitRunOnePerFrame) {
    const fs::path shot = dir_ / "settings.png";
    EXPECT_EQ(init("view:settings; wait:3;;shot:" + shot.string() + ";quit"), "[dbg] script: 4 commands\n");
    ASSERT_EQ(launcher_debug_active(), 1);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
    EXPECT_EQ(model_.view, 1);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0); // wait:3
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
        EXPECT_FALSE(fs::exists(shot)) << "frame " << i << " of the wait";
    }
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dbg] shot -> " + shot.string() + " (640x480)\n");
    EXPECT_TRUE(fs::exists(shot));
    EXPECT_EQ(model_.exit_code, 0);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 1);
    EXPECT_EQ(model_.exit_code, 2);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0) << "the exit code is set already";

    // A shot into a folder that is not there writes nothing and says so.
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_capture_png((dir_ / "missing" / "a.png").c_str(), 640, 480), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[dbg] shot FAILED -> " + (dir_ / "missing/a.png").string() + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
    // Nor does a size no framebuffer has, or none at all.
    const fs::path huge = dir_ / "huge.png";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(launcher_capture_png(huge.c_str(), 1 << 30, 1 << 30), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[dbg] shot FAILED -> " + huge.string() + "\n");
    EXPECT_EQ(launcher_capture_png(huge.c_str(), 0, 480), 0);
    EXPECT_FALSE(fs::exists(huge));
}

TEST_F(LauncherDriver, ScriptsAreCutAtSixtyFourCommandsAndTheirCopysSize) {
    std::string seventy;
    for (int i = 0; i < 70; ++i)
        seventy += "wait:0;";
    // 2,047 characters are kept: the copy ends with the first "wait:0;" and "quit" is cut off.
    std::string long_one(2040, ' ');
    long_one += "wait:0;quit";
    struct Case {
        std::string script;
        int commands;
        bool active;
    } cases[] = {{seventy, 64, true}, {long_one, 1, true}, {" ; ;", 0, false}, {"", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.script.substr(0, 40));
        const std::string line = init(c.script);
        EXPECT_EQ(line,
                  c.script.empty() ? "" : "[dbg] script: " + std::to_string(c.commands) + " commands\n");
        EXPECT_EQ(launcher_debug_active(), c.active ? 1 : 0);
        if (!c.active) continue;
        ::testing::internal::CaptureStderr();
        model_.exit_code = 0;
        for (int i = 0; i < c.commands; ++i)
            EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
        EXPECT_EQ(launcher_debug_step(&platform_, &model_), 1);
        EXPECT_EQ(model_.exit_code, 2);
        ::testing::internal::GetCapturedStderr();
    }
}

TEST_F(LauncherDriver, KeysAndPadInputArePushedOnlyWhenTheyParse) {
    init("key:F5;key:NoSuchKey;key:escape;padaxis:1,40000;padbutton:40;padbutton:x;padaxis:1;padbutton:3;"
         "padaxis:1,-200;bogus:1");
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i)
        launcher_debug_step(&platform_, &model_);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[dbg] unknown key: NoSuchKey\n[dbg] unknown command: bogus:1\n");
    const std::vector<SDL_Event> keys = drain(SDL_KEYDOWN, SDL_KEYUP);
    ASSERT_EQ(keys.size(), 4u);
    const SDL_Keycode want[] = {SDLK_F5, SDLK_F5, SDLK_ESCAPE, SDLK_ESCAPE};
    for (size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].type, i % 2 ? SDL_KEYUP : SDL_KEYDOWN);
        EXPECT_EQ(keys[i].key.keysym.sym, want[i]);
        EXPECT_EQ(keys[i].key.keysym.scancode, SDL_GetScancodeFromKey(want[i]));
        EXPECT_EQ(keys[i].key.windowID, SDL_GetWindowID(platform_.window));
    }
    const std::vector<SDL_Event> pad = drain(SDL_CONTROLLERAXISMOTION, SDL_CONTROLLERBUTTONUP);
    ASSERT_EQ(pad.size(), 3u);
    EXPECT_EQ(pad[0].type, SDL_CONTROLLERBUTTONDOWN);
    EXPECT_EQ(pad[0].cbutton.button, 3);
    EXPECT_EQ(pad[0].cbutton.which, 42);
    EXPECT_EQ(pad[1].type, SDL_CONTROLLERBUTTONUP);
    EXPECT_EQ(pad[2].type, SDL_CONTROLLERAXISMOTION);
    EXPECT_EQ(pad[2].caxis.axis, 1);
    EXPECT_EQ(pad[2].caxis.value, -200);
    EXPECT_EQ(pad[2].caxis.which, 42);
}

TEST_F(LauncherDriver, TextClickAndSizeReachTheWindow) {
    // 40 bytes of text with two-byte characters across the 31-byte mark of SDL's record.
    const std::string text = "abcdefghijklmnopqrstuvwxyz1234\xC3\xA9\xC3\xA9"
                             "end!";
    init("text:" + text + ";click:12.5,30;click:1,x;size:0x600;size:-4x600;size:320x200;size:100000x100000");
    for (int i = 0; i < 3; ++i)
        launcher_debug_step(&platform_, &model_);
    const std::vector<SDL_Event> typed = drain(SDL_TEXTINPUT, SDL_TEXTINPUT);
    ASSERT_EQ(typed.size(), 2u);
    EXPECT_EQ(std::string(typed[0].text.text), text.substr(0, 30)) << "the é is not split";
    EXPECT_EQ(std::string(typed[0].text.text) + typed[1].text.text, text);
    // The warp makes motion of its own; the pushed motion and the click are at the point.
    bool moved = false;
    for (const SDL_Event &e : drain(SDL_MOUSEMOTION, SDL_MOUSEMOTION))
        moved |= e.motion.x == 12 && e.motion.y == 30;
    EXPECT_TRUE(moved);
    const std::vector<SDL_Event> clicks = drain(SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP);
    ASSERT_EQ(clicks.size(), 2u) << "one click; the malformed one pushes nothing";
    EXPECT_EQ(clicks[0].type, SDL_MOUSEBUTTONDOWN);
    EXPECT_EQ(clicks[1].type, SDL_MOUSEBUTTONUP);
    for (const SDL_Event &e : clicks) {
        EXPECT_EQ(e.button.x, 12);
        EXPECT_EQ(e.button.y, 30);
        EXPECT_EQ(e.button.button, SDL_BUTTON_LEFT);
        EXPECT_EQ(e.button.windowID, SDL_GetWindowID(platform_.window));
    }

    const int w = platform_.pixel_width, h = platform_.pixel_height;
    for (int i = 0; i < 2; ++i)
        launcher_debug_step(&platform_, &model_); // 0 and negative sizes change nothing
    EXPECT_EQ(platform_.pixel_width, w);
    EXPECT_EQ(platform_.pixel_height, h);
    launcher_debug_step(&platform_, &model_);
    EXPECT_EQ(platform_.width, 320);
    EXPECT_EQ(platform_.pixel_height, 200);
    launcher_debug_step(&platform_, &model_); // huge: clamped, never a failure
    EXPECT_GT(platform_.width, 320);
    EXPECT_LE(platform_.width, 8192);
}

TEST_F(LauncherDriver, ModelCommandsWaitForAModel) {
    init("capbtn:6;player:12;key:space");
    EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
    EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
    EXPECT_FALSE(model_.capture_active);
    EXPECT_TRUE(drain(SDL_KEYDOWN, SDL_KEYUP).empty()) << "the key waits behind the capture";
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
    EXPECT_TRUE(model_.capture_active);
    EXPECT_EQ(model_.capture_index, 6);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 0);
    EXPECT_EQ(model_.config_player, 7);
    EXPECT_EQ(launcher_debug_step_pending(&platform_), 0);
    EXPECT_EQ(drain(SDL_KEYDOWN, SDL_KEYUP).size(), 2u);
    // The end without a model says so and leaves the exit code to the next step with one.
    EXPECT_EQ(launcher_debug_step_pending(&platform_), 1);
    EXPECT_EQ(model_.exit_code, 0);
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 1);
    EXPECT_EQ(model_.exit_code, 2);
}

// The run loop's order: a pass takes the queued events, then the driver steps. A key the driver
// pushes after an idle pass (its wait ran out) is taken by the next pass, the one quit ends.
TEST_F(LauncherDriver, AKeyPushedTheStepBeforeQuitIsTakenByTheLastPass) {
    init("key:space;quit");
    std::vector<Uint32> taken;
    auto take = [](PsxSdlEvent *e, void *user) {
        Uint32 type;
        std::memcpy(&type, e->sdl, sizeof type);
        static_cast<std::vector<Uint32> *>(user)->push_back(type);
    };
    // Idle passes until one waits out with nothing queued.
    for (int i = 0; i < 20 && launcher_platform_take_events(16, take, &taken) > 0; ++i)
        taken.clear();
    taken.clear();
    ASSERT_EQ(launcher_debug_step(&platform_, &model_), 0);
    EXPECT_EQ(launcher_platform_take_events(16, take, &taken), 2);
    EXPECT_EQ(taken, (std::vector<Uint32>{SDL_KEYDOWN, SDL_KEYUP}));
    EXPECT_EQ(launcher_debug_step(&platform_, &model_), 1);
    EXPECT_EQ(model_.exit_code, 2);
    EXPECT_TRUE(drain(SDL_KEYDOWN, SDL_KEYUP).empty()) << "nothing left behind for a pass that never runs";
}

} // namespace
