// The launcher window on a real X server (each test under an Xvfb of 1600 x 1000 of its own): the
// size it is created with and then fitted to inside a forced usable area, the forced display
// scale, and the gamepad polling over SDL's virtual joysticks.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_platform.h"
#include "present.h"
#include "sdl_layer.h"
#include "window_internal.h"

namespace {

// At file level because the hook is a plain function pointer and cannot carry state; SetUp resets
// both before each test.
int s_created_w, s_created_h;

// Records the size at creation, before the window is fitted, which the finished platform struct no
// longer shows.
void note_created(SDL_Window *window) { psx_sdl_get_window_size(window, &s_created_w, &s_created_h); }

class LauncherWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        // Makes each close shut SDL down as well, so a test starts from a fresh SDL unless it asks
        // otherwise.
        launcher_platform_set_quit_sdl(1);
        launcher_platform_set_created_hook_for_test(note_created);
        s_created_w = s_created_h = 0;
    }
    void TearDown() override {
        // Also covers a test that left early on a failed ASSERT. After a normal run the platform
        // is already closed, so close has to accept that.
        launcher_platform_close(&platform_);
        launcher_platform_set_created_hook_for_test(nullptr);
        // Environment variables last as long as the process and would steer later tests in it.
        unsetenv("TVR_FORCE_USABLE_BOUNDS");
        unsetenv("TVR_FORCE_SCALE");
    }
    // Zeroed, so TearDown finds a null window if a test never got to open one.
    LauncherPlatform platform_{};
};

TEST_F(LauncherWindow, ItIsCreatedInsideTheUsableAreaAndThenFittedToTheRoom) {
    // Without a window manager the borders are 0: the room is the area less 2 x 16 each way.
    struct Case {
        const char *bounds;
        // For 1280x720 the room is 1280 - 32 = 1248 by 720 - 32 = 688. The created 1049 x 656
        // keeps the shape of the 1600 x 1000 request: 656 is 720 - 64, and 656 x 1.6 = 1049.6, cut
        // to 1049. For 900x700 the width is 900 - 64 = 836, but the height is 600, more than the
        // 522 that the same shape would give.
        int created_w, created_h, room_w, room_h;
    } cases[] = {{"1280x720", 1049, 656, 1248, 688}, {"900x700", 836, 600, 868, 668}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bounds);
        setenv("TVR_FORCE_USABLE_BOUNDS", c.bounds, 1);
        ASSERT_TRUE(launcher_platform_open(&platform_, "Launcher", 1600, 1000)) << psx_sdl_get_error();
        EXPECT_EQ(s_created_w, c.created_w);
        EXPECT_EQ(s_created_h, c.created_h);
        int w = 0, h = 0;
        // Asks SDL for the live size first, then checks that the platform struct holds the same
        // numbers.
        psx_sdl_get_window_size(platform_.window, &w, &h);
        EXPECT_EQ(w, c.room_w);
        EXPECT_EQ(h, c.room_h);
        EXPECT_EQ(platform_.width, c.room_w);
        EXPECT_EQ(platform_.pixel_height, c.room_h);
        EXPECT_EQ(platform_.scale, 1.0f);
        EXPECT_EQ(platform_.pixel_ratio, 1.0f);
        launcher_platform_close(&platform_);
        // The pointers must be null again, since the next pass opens the same struct.
        EXPECT_EQ(platform_.window, nullptr);
        EXPECT_EQ(platform_.gl_context, nullptr);
    }
}

TEST_F(LauncherWindow, ARequestThatFitsIsKeptAndJunkBoundsAreIgnored) {
    // The screen is 1600 x 1000: a 900 x 700 request fits as it is whatever the junk says.
    for (const char *junk : {"", "0x720", "-5x700", "1280", "1280x720px", "axb"}) {
        // The strings are empty, zero, negative, short of a height, followed by extra text, or not
        // numbers. If the 1280x720 in front of "px" were taken, the room would be 688 high and the
        // 700 requested would shrink, failing the checks.
        SCOPED_TRACE(junk);
        setenv("TVR_FORCE_USABLE_BOUNDS", junk, 1);
        ASSERT_TRUE(launcher_platform_open(&platform_, nullptr, 900, 700)) << psx_sdl_get_error();
        EXPECT_EQ(s_created_w, 900);
        EXPECT_EQ(s_created_h, 700);
        EXPECT_EQ(platform_.width, 900);
        EXPECT_EQ(platform_.height, 700);
        launcher_platform_close(&platform_);
    }
}

TEST_F(LauncherWindow, TheForcedScaleIsTakenAboveOneUpToFour) {
    ASSERT_TRUE(launcher_platform_open(&platform_, "Launcher", 800, 600)) << psx_sdl_get_error();
    // Taken before any scale is forced. The window stays open through the table, and only the
    // metrics are read again.
    const int pw = platform_.pixel_width, ph = platform_.pixel_height;
    ASSERT_EQ(pw, 800);
    struct Case {
        const char *value;
        // A rejected value gives 1 and not the previous scale, as "4.5" right after "4" shows. The
        // C number parsers would read "0x2" as 2 and "inf" as infinity, so these rows require a
        // stricter reading.
        float scale;
    } cases[] = {{"1", 1}, {"4", 4}, {"4.5", 1}, {"2.5", 2.5f}, {"2x", 1}, {"0x2", 1}, {"inf", 1}, {"", 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TVR_FORCE_SCALE", c.value, 1);
        launcher_platform_refresh_metrics(&platform_);
        EXPECT_EQ(platform_.scale, c.scale);
        // The window has no dense backing: layout pixels are the pixels over the scale.
        EXPECT_EQ(platform_.width, static_cast<int>(pw / c.scale));
        // At 2.5 the 800 x 600 window lays out as 320 x 240, and the ratio checked below is 800 /
        // 320 = 2.5.
        EXPECT_EQ(platform_.height, static_cast<int>(ph / c.scale));
        EXPECT_EQ(platform_.pixel_width, pw);
        EXPECT_FLOAT_EQ(platform_.pixel_ratio, static_cast<float>(pw) / platform_.width);
    }
}

TEST_F(LauncherWindow, CloseKeepsSdlUpWhenTheHostKeepsIt) {
    launcher_platform_set_quit_sdl(0);
    ASSERT_TRUE(launcher_platform_open(&platform_, "Launcher", 640, 480));
    launcher_platform_close(&platform_);
    EXPECT_EQ(morvek_launcher_quits_sdl(), 0);
    EXPECT_NE(psx_sdl_was_init(PSX_SDL_INIT_VIDEO), 0u);
    // The second round opens over an SDL that is still running, and its close must then take the
    // video subsystem down.
    launcher_platform_set_quit_sdl(1);
    ASSERT_TRUE(launcher_platform_open(&platform_, "Launcher", 640, 480));
    launcher_platform_close(&platform_);
    EXPECT_EQ(psx_sdl_was_init(PSX_SDL_INIT_VIDEO), 0u);
}

TEST_F(LauncherWindow, OnlyAHiddenScriptedRunHidesTheWindowAndTheRuntimeIsNamed) {
    struct Case {
        // A null pointer unsets the variable, while "" sets it to an empty string; an empty script
        // does not count as a scripted run.
        const char *script, *hidden;
        bool hides;
    } cases[] = {{"quit", "1", true}, {"quit", nullptr, false}, {nullptr, "1", false}, {"", "1", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.script ? c.script : "-") + "/" + (c.hidden ? c.hidden : "-"));
        c.script ? setenv("TVR_SCRIPT", c.script, 1) : unsetenv("TVR_SCRIPT");
        c.hidden ? setenv("TVR_TEST_HIDDEN", c.hidden, 1) : unsetenv("TVR_TEST_HIDDEN");
        ::testing::internal::CaptureStderr();
        // The result is asserted only after the capture has ended and the variables are gone,
        // because a failed ASSERT returns at once and would leave both behind.
        const bool opened = launcher_platform_open(&platform_, "Launcher", 640, 480);
        const std::string err = ::testing::internal::GetCapturedStderr();
        unsetenv("TVR_SCRIPT");
        unsetenv("TVR_TEST_HIDDEN");
        ASSERT_TRUE(opened);
        EXPECT_EQ((psx_sdl_get_window_flags(platform_.window) & PSX_SDL_WINDOW_HIDDEN) != 0, c.hides);
        // rfind with position 0 matches only at the start, so this line must be the first thing
        // printed.
        EXPECT_EQ(err.rfind("[launcher] SDL runtime 2.", 0), 0u) << err;
        launcher_platform_close(&platform_);
    }
}

TEST_F(LauncherWindow, TheIconComesFromAnImageFile) {
    ASSERT_TRUE(launcher_platform_open(&platform_, "Launcher", 640, 480));
    const std::string path = ::testing::TempDir() + "launcher_icon_test.png";
    // Four pixels wide and two high at three bytes each. The sides differ so that swapped
    // dimensions would be noticed.
    const u8 rgb[4 * 2 * 3] = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9,  9,  9,
                               1,   2, 3, 4, 5,   6, 7, 8, 9,   10, 11, 12};
    u8 *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(png_encode_rgb(rgb, 4, 2, &png, &size), 1);
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(png, 1, size, f);
    std::fclose(f);
    // The encoder hands over a heap buffer, and the caller frees it.
    std::free(png);
    // The hook returns a running count of icons set, so the test compares against this starting
    // value and not against zero.
    const int before = psx_sdl_window_icons_set_for_test(nullptr, nullptr);
    // A null, empty or missing path must leave the count as it was.
    for (const char *nothing : {static_cast<const char *>(nullptr), "", "/nonexistent/icon.png"})
        launcher_platform_set_icon(&platform_, nothing);
    EXPECT_EQ(psx_sdl_window_icons_set_for_test(nullptr, nullptr), before);
    launcher_platform_set_icon(&platform_, path.c_str());
    int w = 0, h = 0;
    EXPECT_EQ(psx_sdl_window_icons_set_for_test(&w, &h), before + 1);
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    std::remove(path.c_str());
}

// [SECTION] Gamepads

struct VirtualPad {
    // Correct only at the moment of attaching, since device indices shift as pads come and go; id
    // stays with the pad.
    int index = -1;
    SDL_Joystick *joy = nullptr;
    i32 id = -1;
    explicit VirtualPad(const char *name) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = name;
        index = SDL_JoystickAttachVirtualEx(&d);
        // Kept open for the pad's whole life, because the virtual buttons and axes are set through
        // this handle.
        joy = SDL_JoystickOpen(index);
        id = SDL_JoystickInstanceID(joy);
        // Triggers rest at the bottom of their joystick axis.
        axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
        axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    }
    ~VirtualPad() { unplug(); }
    void unplug() {
        // Lets a test unplug a pad by hand and the destructor run later without closing it twice.
        if (!joy) return;
        SDL_JoystickClose(joy);
        joy = nullptr;
        // The device index is looked up again from the id, as other pads may have moved it since
        // attaching.
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == id) SDL_JoystickDetachVirtual(i);
    }
    void button(int b, bool down) const {
        SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        // Setting a virtual button only stores the new state; the update passes it on, so the
        // launcher's next read sees it.
        SDL_GameControllerUpdate();
    }
    void axis(int a, int v) const {
        SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
        SDL_GameControllerUpdate();
    }
};

class LauncherGamepads : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR), 0) << SDL_GetError();
    }
    void TearDown() override {
        // The order matters: the launcher lets go of its controllers, then the pads detach through
        // SDL, and SDL quits last.
        launcher_input_shutdown();
        pads_.clear();
        SDL_Quit();
    }
    // Each pad lives in its own allocation, so the returned reference stays valid when the vector
    // grows.
    VirtualPad &attach(const char *name) { return *pads_.emplace_back(std::make_unique<VirtualPad>(name)); }
    static const LauncherGamepadInfo *find(const LauncherGamepadInfo *list, int n, i32 id) {
        for (int i = 0; i < n; ++i)
            if (list[i].id == static_cast<u32>(id)) return &list[i];
        return nullptr;
    }
    std::vector<std::unique_ptr<VirtualPad>> pads_;
    // Room for more pads than the launcher opens, so a short list comes from the launcher's own
    // limit or from a smaller capacity passed in.
    LauncherGamepadInfo list_[16]{};
};

TEST_F(LauncherGamepads, APadIsOpenedOnceWithItsLineAndReadForButtonsAndRest) {
    VirtualPad &pad = attach("Launcher Test Pad");
    ::testing::internal::CaptureStderr();
    const int n = launcher_input_poll(list_, 16, 0);
    const std::string first = ::testing::internal::GetCapturedStderr();
    const LauncherGamepadInfo *e = find(list_, n, pad.id);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "Launcher Test Pad");
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(pad.joy), guid, sizeof guid);
    EXPECT_STREQ(e->guid, guid);
    EXPECT_EQ(e->has_gyro, 0); // a virtual pad has no sensors
    // Stops at the opening quote of the mapping, whose text is not compared.
    const std::string line = "[launcher] gamepad opened: id=" + std::to_string(pad.id) +
                             " name=\"Launcher Test Pad\" guid=" + guid + " mapping=\"";
    EXPECT_EQ(first.rfind(line, 0), 0u) << first;
    ::testing::internal::CaptureStderr();
    launcher_input_poll(list_, 16, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "opened once";

    const u32 id = static_cast<u32>(pad.id);
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 1);
    pad.button(SDL_CONTROLLER_BUTTON_X, true);
    // The mask has one bit per SDL button, at the position of the button's number.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id), 1u << SDL_CONTROLLER_BUTTON_X);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id), 0);
    pad.button(SDL_CONTROLLER_BUTTON_X, false);
    struct Case {
        // A stick leaves rest at a deflection of 8000 in either direction. LEFTX is still at 7999
        // while RIGHTY is tried, so each axis is judged by itself.
        int axis, value, rest;
    } cases[] = {{SDL_CONTROLLER_AXIS_LEFTX, 8000, 0},
                 {SDL_CONTROLLER_AXIS_LEFTX, 7999, 1},
                 {SDL_CONTROLLER_AXIS_RIGHTY, -8000, 0},
                 {SDL_CONTROLLER_AXIS_RIGHTY, -7999, 1},
                 {SDL_CONTROLLER_AXIS_LEFTX, 0, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        pad.axis(c.axis, c.value);
        EXPECT_EQ(launcher_input_gamepad_at_rest(id), c.rest);
    }
    // A pad that is not open reads as released and at rest.
    EXPECT_EQ(launcher_input_gamepad_button_mask(id + 1000), 0u);
    EXPECT_EQ(launcher_input_gamepad_at_rest(id + 1000), 1);
}

TEST_F(LauncherGamepads, AnUnpluggedPadsSlotIsClosedAtTheNextPoll) {
    VirtualPad &a = attach("Pad A");
    VirtualPad &b = attach("Pad B");
    ASSERT_EQ(launcher_input_poll(list_, 16, 0), 2);
    // SDL returns a controller here only while someone holds it open, which shows the state of the
    // launcher's slots from outside.
    ASSERT_NE(SDL_GameControllerFromInstanceID(a.id), nullptr);
    a.unplug();
    // Unplugging alone does not free the slot; this poll notices the missing pad and closes it.
    const int n = launcher_input_poll(list_, 16, 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(find(list_, n, a.id), nullptr);
    EXPECT_NE(find(list_, n, b.id), nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(a.id), nullptr) << "its slot still holds it open";
    EXPECT_NE(SDL_GameControllerFromInstanceID(b.id), nullptr);
    launcher_input_shutdown();
    EXPECT_EQ(SDL_GameControllerFromInstanceID(b.id), nullptr);
}

TEST_F(LauncherGamepads, ANinthPadIsNeverOpenedAndLongNamesAreCut) {
    const std::string long_name(100, 'n');
    for (int i = 0; i < 9; ++i)
        attach(i == 0 ? long_name.c_str() : "Pad");
    ::testing::internal::CaptureStderr();
    const int n = launcher_input_poll(list_, 16, 0);
    const std::string lines = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(n, 8);
    int opened = 0;
    // Each search resumes one character past the last hit, so every opened line is counted once.
    for (size_t at = lines.find("gamepad opened"); at != std::string::npos;
         at = lines.find("gamepad opened", at + 1))
        ++opened;
    EXPECT_EQ(opened, 8);
    // The pad attached last is the one left out: it is neither listed nor held open.
    EXPECT_EQ(find(list_, n, pads_[8]->id), nullptr);
    EXPECT_EQ(SDL_GameControllerFromInstanceID(pads_[8]->id), nullptr);
    // The name is cut to 63 characters, not counting the terminator.
    EXPECT_EQ(std::string(find(list_, n, pads_[0]->id)->name), long_name.substr(0, 63));
    // A capacity below the count lists that many; none at all lists nothing.
    EXPECT_EQ(launcher_input_poll(list_, 3, 0), 3);
    EXPECT_EQ(launcher_input_poll(list_, 0, 0), 0);
    EXPECT_EQ(launcher_input_poll(nullptr, 8, 0), 0);
}

} // namespace
