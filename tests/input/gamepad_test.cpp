// Player 1's gamepad over SDL's virtual joysticks: opening with its lines, the default and the
// per-GUID maps, triggers, digital and analog modes, a wheel's name, removal and re-adding through
// the event drain's events, the hotkey codes, and the motors the rumble step sends.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <vector>

#include "frame_window.h"
#include "input.h"
#include "input_test_util.h"
#include "sdl_layer.h"
#include "sio.h"

namespace {

struct Rumble {
    Uint16 low, high;
};
std::vector<Rumble> s_rumbles;

struct Virtual {
    int index = -1;
    SDL_Joystick *joy = nullptr;
    explicit Virtual(const char *name) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = name;
        d.Rumble = [](void *, Uint16 low, Uint16 high) {
            s_rumbles.push_back({low, high});
            return 0;
        };
        index = SDL_JoystickAttachVirtualEx(&d);
        joy = SDL_JoystickOpen(index);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 0);
        trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0);
    }
    ~Virtual() {
        if (joy) SDL_JoystickClose(joy);
        SDL_JoystickDetachVirtual(index);
    }
    void button(int b, bool down) const {
        SDL_JoystickSetVirtualButton(joy, b, down ? 1 : 0);
        SDL_GameControllerUpdate();
    }
    void axis(int a, int v) const {
        SDL_JoystickSetVirtualAxis(joy, a, static_cast<Sint16>(v));
        SDL_GameControllerUpdate();
    }
    // A trigger reads 0..32767 from the whole range of its joystick axis.
    void trigger(int a, int v) const { axis(a, 2 * v - 32768); }
    std::string guid() const {
        char text[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joy), text, sizeof text);
        return text;
    }
};

class gamepad : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        InputTestState::reset();
        s_rumbles.clear();
        PlayerInput &p = g_players[0];
        close_player(p);
        p = PlayerInput{};
        p.device = PlayerDevice::gamepad;
    }
    void TearDown() override {
        close_player(g_players[0]);
        g_players[0] = PlayerInput{};
        InputTestState::reset();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        SDL_Quit();
    }
    static std::string open_player() {
        testing::internal::CaptureStdout();
        refresh_player_devices();
        return testing::internal::GetCapturedStdout();
    }
    static PsxNetPad capture() {
        PsxNetPad pad{};
        EXPECT_EQ(capture_pad_slot_view(0, &pad, 0, 0), 1);
        return pad;
    }
};

TEST_F(gamepad, OpensWithItsLineAndPlaysThroughTheDefaultMap) {
    Virtual v("Test Pad");
    const std::string out = open_player();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    EXPECT_EQ(out, "velkaroth runtime: opened controller for slot 1 (instance " +
                       std::to_string(SDL_JoystickInstanceID(v.joy)) + "): Test Pad\n");
    EXPECT_EQ(g_players[0].guid, v.guid());
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    v.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    v.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(capture().buttons, 0xFFFF & ~0x0020 & ~0x4000);
    v.button(SDL_CONTROLLER_BUTTON_A, false);
    v.button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT, false);
    // Triggers past the threshold press L2 and R2.
    v.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 3000);
    EXPECT_EQ(capture().buttons, 0xFFFF);
    v.trigger(SDL_CONTROLLER_AXIS_TRIGGERLEFT, 3300);
    v.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 32767);
    const int left = psx_sdl_gamepad_axis(g_players[0].gamepad, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    ASSERT_GT(left, 3277);
    ASSERT_LT(left, 3400);
    EXPECT_EQ(capture().buttons, 0xFFFF & ~0x0100 & ~0x0200);
    u32 flags = 0;
    u8 lt = 0, rt = 0;
    host_extras(0, &flags, &lt, &rt);
    EXPECT_EQ(flags, 7u);
    EXPECT_EQ(lt, (left * 255 + 16383) / 32767);
    EXPECT_EQ(rt, 255);
}

TEST_F(gamepad, DigitalModePressesTheDpadFromTheStickAnalogModeDoesNot) {
    Virtual v("Test Pad");
    open_player();
    v.axis(SDL_CONTROLLER_AXIS_LEFTX, 30000);
    g_players[0].pad_mode = 2;
    PsxNetPad pad = capture();
    EXPECT_EQ(pad.buttons, 0xFFFF & ~0x0020);
    EXPECT_EQ(pad.type, 0);
    EXPECT_EQ(pad.analog[0], 0x80);
    g_players[0].pad_mode = 1;
    pad = capture();
    EXPECT_EQ(pad.buttons, 0xFFFF);
    EXPECT_EQ(pad.type, 1);
    u8 x, y;
    psx_stick_to_dualshock(30000, 0, 3277, 0, &x, &y);
    EXPECT_EQ(pad.analog[0], x);
    // Under the guard the pad shows nothing, but keeps its type.
    PsxNetPad guarded{};
    capture_pad_slot_view(0, &guarded, 1, 0);
    EXPECT_EQ(guarded.buttons, 0xFFFF);
    EXPECT_EQ(guarded.analog[0], 0x80);
    EXPECT_EQ(guarded.type, 1);
}

TEST_F(gamepad, APerGuidMapAndARemappedStick) {
    Virtual v("Test Pad");
    input_config_parse("[mapping." + v.guid() + "]\ncross = b\nls_up = dpup\n");
    open_player();
    v.button(SDL_CONTROLLER_BUTTON_B, true);
    EXPECT_EQ(capture().buttons, 0xFFFF & ~0x4000 & ~0x2000); // circle by default, cross by its map
    v.button(SDL_CONTROLLER_BUTTON_B, false);
    // The remapped left stick is digital: full deflection or centre.
    v.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    const PsxNetPad pad = capture();
    EXPECT_EQ(pad.analog[1], 0x00);
    EXPECT_EQ(pad.analog[0], 0x80);
}

TEST_F(gamepad, AWheelIsAJogconAndCanConfigure) {
    Virtual v("Logitech g29 Racing WHEEL");
    g_players[0].pad_mode = 2;
    const std::string out = open_player();
    EXPECT_NE(out.find("velkaroth runtime: steering wheel detected for slot 1; using JogCon SIO input\n"),
              std::string::npos);
    EXPECT_TRUE(g_players[0].is_wheel);
    EXPECT_EQ(sio_get_pad_analog(0), 2);
    EXPECT_EQ(capture().type, 2);
}

TEST_F(gamepad, KeyboardDeviceOpensNothingButConnects) {
    Virtual v("Test Pad");
    g_players[0].device = PlayerDevice::keyboard;
    EXPECT_EQ(open_player(), "");
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(sio_get_pad_connected(0), 1);
    g_players[0].device = PlayerDevice::none;
    refresh_player_devices();
    EXPECT_EQ(sio_get_pad_connected(0), 0);
}

TEST_F(gamepad, RemovedAndAddedAgainReopensThroughTheEvents) {
    auto v = std::make_unique<Virtual>("Test Pad");
    open_player();
    ASSERT_NE(g_players[0].gamepad, nullptr);
    const auto drain = [] {
        testing::internal::CaptureStdout();
        EXPECT_TRUE(drain_host_events());
        return testing::internal::GetCapturedStdout();
    };
    drain(); // the first attach's own event
    // Removed: the drain closes the player's gamepad and finds none to open.
    v.reset();
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(g_players[0].gamepad, nullptr);
    EXPECT_EQ(g_players[0].instance_id, -1);
    // Added again: the drain opens it, with its line.
    v = std::make_unique<Virtual>("Test Pad");
    EXPECT_NE(drain().find("velkaroth runtime: opened controller for slot 1 (instance "), std::string::npos);
    EXPECT_NE(g_players[0].gamepad, nullptr);
    EXPECT_TRUE(psx_sdl_gamepad_connected(g_players[0].gamepad));
}

TEST_F(gamepad, HotkeyCodes) {
    Virtual v("Test Pad");
    open_player();
    const int back = SDL_CONTROLLER_BUTTON_BACK;
    // 103: the left stick down with Back; 105: the right stick right.
    v.axis(SDL_CONTROLLER_AXIS_LEFTY, 20000);
    EXPECT_EQ(hotkey_shortcut_down(0, 103), 0);
    v.button(back, true);
    EXPECT_EQ(hotkey_shortcut_down(0, 103), 1);
    EXPECT_EQ(hotkey_shortcut_down(0, 102), 0);
    EXPECT_EQ(hotkey_shortcut_down(0, 105), 0);
    v.axis(SDL_CONTROLLER_AXIS_RIGHTX, 16001);
    EXPECT_EQ(hotkey_shortcut_down(0, 105), 1);
    EXPECT_EQ(hotkey_shortcut_down(0, 1 + SDL_CONTROLLER_BUTTON_A), 0);
    v.button(SDL_CONTROLLER_BUTTON_A, true);
    EXPECT_EQ(hotkey_shortcut_down(0, 1 + SDL_CONTROLLER_BUTTON_A), 1);
    v.button(back, false);
    EXPECT_EQ(hotkey_shortcut_down(0, 1 + SDL_CONTROLLER_BUTTON_A), 0);
    // 2536: both shoulders, a chord, without Back.
    v.button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER, true);
    EXPECT_EQ(hotkey_shortcut_down(0, 2536), 0);
    v.button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, true);
    EXPECT_EQ(hotkey_shortcut_down(0, 2536), 1);
    // 1064: Start alone needs Back unless the slot's direct shortcut is allowed.
    v.button(SDL_CONTROLLER_BUTTON_START, true);
    EXPECT_EQ(hotkey_shortcut_down(1, 1064), 0);
    v.button(back, true);
    EXPECT_EQ(hotkey_shortcut_down(1, 1064), 1);
    v.button(back, false);
    g_direct_shortcut_allowed = 1 << 1;
    EXPECT_EQ(hotkey_shortcut_down(1, 1064), 1);
    EXPECT_EQ(hotkey_shortcut_down(2, 1064), 0);
    EXPECT_EQ(hotkey_shortcut_down(1, 1000), 0);
    EXPECT_EQ(hotkey_shortcut_down(1, 1000 + (1 << 26)), 0);

    // The claimed button stays withheld from the game until released, even after the claim ends.
    const int saved = g_hotkey_pad_save_state_menu;
    g_hotkey_pad_save_state_menu = 1064;
    EXPECT_EQ(hotkey_claim_step(1u << 6), 1u << 6);
    EXPECT_EQ(capture().buttons & 0x0008, 0x0008);
    g_direct_shortcut_allowed = 0;
    EXPECT_EQ(hotkey_claim_step(1u << 6), 1u << 6);
    EXPECT_EQ(hotkey_claim_step(0), 0u);
    EXPECT_EQ(capture().buttons & 0x0008, 0);
    g_p1_claimed_buttons = 0;
    g_hotkey_pad_save_state_menu = saved;
}

TEST_F(gamepad, RumbleSendsTheMotorsOnceOn) {
    Virtual v("Test Pad");
    open_player();
    // Both motors off from the start: nothing sent.
    for (int i = 0; i < 3; ++i)
        input_rumble_step();
    EXPECT_TRUE(s_rumbles.empty());
    // A mod's request: the small motor full and the large at least its strength.
    ASSERT_EQ(psx_mod_set_host_rumble(0, 1, 200), 1);
    input_rumble_step();
    ASSERT_EQ(s_rumbles.size(), 1u);
    EXPECT_EQ(s_rumbles[0].low, 200 * 257);
    EXPECT_EQ(s_rumbles[0].high, 0xFFFF);
    // The request lapses after eight vblanks: one zero pair, then nothing.
    for (int i = 0; i < 12; ++i)
        input_rumble_step();
    ASSERT_GE(s_rumbles.size(), 2u);
    EXPECT_EQ(s_rumbles.back().low, 0);
    EXPECT_EQ(s_rumbles.back().high, 0);
    const size_t n = s_rumbles.size();
    for (int i = 0; i < 3; ++i)
        input_rumble_step();
    EXPECT_EQ(s_rumbles.size(), n);
    g_mod_rumble = PsxModRumble{};
}

// Wheel force feedback on a wheel with no haptic device: SDL's virtual joysticks have none.
class wheel_ffb_gamepad : public gamepad {};

TEST_F(wheel_ffb_gamepad, AWheelWithoutAHapticDeviceGetsTypeTwoNoStateAndNoLine) {
    Virtual v("Logitech G29 Racing Wheel");
    open_player();
    PlayerInput &p = g_players[0];
    ASSERT_NE(p.gamepad, nullptr);
    ASSERT_EQ(sio_get_pad_analog(0), 2);
    g_jogcon_ffb = true;
    testing::internal::CaptureStdout();
    input_rumble_step();
    input_rumble_step();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(p.haptic.tried) << "opening is tried once for the opened gamepad";
    EXPECT_EQ(p.haptic.device, nullptr);
    EXPECT_EQ(p.haptic.constant_id, -1);
    EXPECT_EQ(p.haptic.spring_id, -1);
    EXPECT_EQ(psx_jogcon_haptic_open(&p.haptic, p.gamepad), 0);
    EXPECT_EQ(psx_jogcon_haptic_open(&p.haptic, nullptr), 0);
    close_player(p);
    EXPECT_FALSE(p.haptic.tried) << "the next opened gamepad tries again";
    g_jogcon_ffb = false;
}

} // namespace
