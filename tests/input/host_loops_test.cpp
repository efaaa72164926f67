// The drain's key actions, the save-state menu loop and the input guard, driven by key events on
// a real SDL event queue (SDL's dummy video driver gives the key codes their default layout).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "frame_window.h"
#include "input.h"
#include "input_test_util.h"
#include "sdl_layer.h"
#include "window/window_internal.h"

namespace {

std::vector<std::string> s_toasts;

void push(int scancode, bool down, u16 mods = 0, bool repeat = false) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = static_cast<SDL_Scancode>(scancode);
    e.key.keysym.sym = SDL_GetKeyFromScancode(e.key.keysym.scancode);
    e.key.keysym.mod = mods;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
}

// Scancodes: F6 63, F7 64, F9 66, Return 40, Escape 41, Tab 43, '3' 32, L 15, C 6, M 16, arrows.
constexpr int kF6 = 63, kF7 = 64, kF9 = 66, kReturn = 40, kEscape = 41, kTab = 43, k3 = 32, kL = 15, kC = 6,
              kM = 16, kLeft = 80, kRight = 79;
constexpr u16 kCtrl = 0x0040;

// A loop that stops polling mid-cycle leaves SDL's poll sentinel queued, so the next poll ends
// one cycle early: the drain of the next frame sees the events. Two drains are two frames.
bool drain_frames() { return drain_host_events() && drain_host_events(); }

class host_loops : public testing::Test {
  protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        InputTestState::reset();
        host_keymap_load(nullptr);
        s_toasts.clear();
        input_set_toast_hook_for_test([](const char *text, int) { s_toasts.push_back(text); });
        savestate_menu_open = false;
        savestate_menu_slot = 0;
        g_manual_turbo_latched = 0;
    }
    void TearDown() override {
        input_set_toast_hook_for_test(nullptr);
        savestate_menu_open = false;
        g_manual_turbo_latched = 0;
        g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
        InputTestState::reset();
        SDL_Quit();
    }
};

TEST_F(host_loops, TheSaveStateMenuFromTheKeyboard) {
    push(kF7, true);
    ASSERT_TRUE(drain_host_events());
    ASSERT_TRUE(savestate_menu_open);
    // Inside the menu: F7 again while still held is the opening key and is ignored; the slot
    // moves wrap; '3' picks slot index 2, 'l' loads it (empty: the menu stays); a new F7 closes.
    push(kF7, true);
    push(kLeft, true);
    push(kLeft, false);
    push(kReturn, true, 0, true); // a repeat does nothing
    push(k3, true);
    push(kL, true);
    push(kF7, false);
    push(kF7, true);
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(savestate_menu_slot, 2);
    EXPECT_EQ(s_toasts, (std::vector<std::string>{"Slot 3 is empty", "Save states closed"}));

    // The wrap both ways.
    push(kF7, true);
    ASSERT_TRUE(drain_frames());
    push(kF7, false);
    savestate_menu_slot = 0;
    push(kLeft, true);
    push(kEscape, true);
    savestate_menu_host_pause_loop();
    EXPECT_EQ(savestate_menu_slot, 11);
    push(kF7, true);
    ASSERT_TRUE(drain_frames());
    push(kF7, false);
    push(kRight, true);
    push(kEscape, true);
    savestate_menu_host_pause_loop();
    EXPECT_EQ(savestate_menu_slot, 0);
}

TEST_F(host_loops, TheDrainsKeyActions) {
    push(kC, true, kCtrl, true); // Ctrl+C also as a repeat
    push(kEscape, true);         // nothing outside network play
    push(kF9, true);
    push(kF6, true);
    push(kM, true, kCtrl);
    push(kF9, true, 0, true); // a repeat does not toggle
    ASSERT_TRUE(drain_host_events());
    ASSERT_EQ(s_toasts.size(), 4u);
    EXPECT_EQ(s_toasts[0], "CD reinsert") << "the tray re-inserts the current disc outside network play";
    EXPECT_EQ(s_toasts[1].rfind("Fast forward: ", 0), 0u) << s_toasts[1];
    EXPECT_NE(s_toasts[1].find("(locked)"), std::string::npos) << s_toasts[1];
    EXPECT_EQ(s_toasts[2].rfind("Scanlines o", 0), 0u) << s_toasts[2];
    EXPECT_EQ(s_toasts[3], "Capture mark needs a debug-tools build");
    EXPECT_EQ(g_manual_turbo_latched, 1);
    push(kF9, true);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(s_toasts.back(), "Fast forward: off");
    EXPECT_EQ(g_manual_turbo_latched, 0);
    push(kF6, true); // scanlines back as they were
    ASSERT_TRUE(drain_host_events());

    // Tab held is fast forward, while it is held and with no other modifier.
    EXPECT_EQ(input_fast_forward_held(), 0);
    push(kTab, true);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(input_fast_forward_held(), 1);
    push(kTab, false);
    ASSERT_TRUE(drain_host_events());
    EXPECT_EQ(input_fast_forward_held(), 0);
}

TEST_F(host_loops, TheGuardHoldsWhileAConfirmingKeyIsHeld) {
    const auto now = [] { return static_cast<int>(SDL_GetTicks()); };
    // Armed as a load arms it: on for 90 ms, then on while Return is held.
    g_savestate_input_guard_min_until = now() + 90;
    g_savestate_input_guard_max_until = now() + 700;
    EXPECT_TRUE(savestate_input_guard_active());
    push(kReturn, true);
    ASSERT_TRUE(drain_host_events());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_TRUE(savestate_input_guard_active());
    push(kReturn, false);
    ASSERT_TRUE(drain_host_events());
    EXPECT_FALSE(savestate_input_guard_active());
    EXPECT_EQ(g_savestate_input_guard_max_until, 0);
    // At the maximum it ends whatever is held.
    push(kReturn, true);
    ASSERT_TRUE(drain_host_events());
    g_savestate_input_guard_min_until = now() - 1;
    g_savestate_input_guard_max_until = now() + 30;
    EXPECT_TRUE(savestate_input_guard_active());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(savestate_input_guard_active());
    push(kReturn, false);
    ASSERT_TRUE(drain_host_events());
}

} // namespace
