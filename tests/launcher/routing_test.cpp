// The capture routing over real SDL events: each row starts a capture, feeds one or more events and
// checks what the model then holds (the binding's label, or its code when the game keeps them).
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "binds_test_util.h"
#include "controls.h"
#include "frame/frame.h"
#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

// Neither id is 0, because the model reads 0 as no pad. A row that needs the lookup by GUID sets
// the id to 0 itself.
constexpr i32 kPad = 5, kOtherPad = 9;

// The modifiers are passed in because a made-up event does not update SDL's keyboard state; a test
// of Shift+F5 has to give KMOD_LSHIFT with both keys.
SDL_Event key(SDL_Scancode sc, bool repeat = false, Uint16 mod = 0) {
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.repeat = repeat;
    e.key.keysym.scancode = sc;
    // SDL's key code as the default layout gives it (no video subsystem here to ask).
    e.key.keysym.sym = sc == SDL_SCANCODE_ESCAPE      ? SDLK_ESCAPE
                       : sc == SDL_SCANCODE_BACKSPACE ? SDLK_BACKSPACE
                       : sc == SDL_SCANCODE_W         ? SDLK_w
                                                      : SDL_SCANCODE_TO_KEYCODE(sc);
    e.key.keysym.mod = mod;
    return e;
}
SDL_Event button(int b, i32 which = kPad, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_CONTROLLERBUTTONDOWN : SDL_CONTROLLERBUTTONUP;
    e.cbutton.which = which;
    e.cbutton.button = static_cast<Uint8>(b);
    return e;
}
SDL_Event axis(int a, int value, i32 which = kPad) {
    SDL_Event e{};
    e.type = SDL_CONTROLLERAXISMOTION;
    e.caxis.which = which;
    e.caxis.axis = static_cast<Uint8>(a);
    e.caxis.value = static_cast<Sint16>(value);
    return e;
}
SDL_Event mouse(int b) {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = static_cast<Uint8>(b);
    return e;
}

// A model with its bindings loaded from files in a temporary directory of its own. dir must stay
// the first member: the two paths are built from it, and members are initialised in the order they
// are declared.
struct Launcher {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Launcher(const char *platform) {
        LauncherGameInfoView v;
        // Every field not set below reads as zero or null.
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        // Static, so the names outlive the constructor whatever the model keeps of them.
        static const char *const kAssists[] = {"Rewind", "Turbo"};
        v.assist_names = kAssists;
        v.assist_count = 2;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        // Takes in whatever loading prints, to keep the test output readable. The capture has to
        // be ended by the matching call before another one can start.
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
        // The pad list is global, so a row that filled it would otherwise pass its pads on to the
        // next.
        g_pad_count = 0;
    }
    void with_pad() {
        // Gives the first player a pad that is known both by device id and by GUID. The rows on
        // finding a pad remove the id and leave the GUID to do the work.
        m->settings.player_source[0] = 2;
        std::strcpy(m->settings.player_guid[0], "0300aabbccdd");
        std::strcpy(m->pad_names[0], "Arcade Stick");
        m->pad_device_ids[0] = kPad;
    }
    void feed(const std::vector<SDL_Event> &events) {
        for (const SDL_Event &e : events)
            capture_route_event(m.get(), &e);
    }
};

// One capture from start to finish. Some checks feed further events of their own, to show that a
// capture still open after the refused input takes the right one.
struct Row {
    const char *name;
    const char *platform;
    std::function<void(Launcher &)> start;
    std::vector<SDL_Event> events;
    std::function<void(Launcher &)> check;
};

TEST(LauncherRouting, EachCaptureTakesOnlyTheInputMeant) {
    const std::vector<Row> rows = {
        {"escape ends all three captures",
         "PLAYSTATION",
         [](Launcher &l) {
             launcher_model_begin_capture(l.m.get(), 6);
             // All three captures are switched on together, and one Escape has to end them all.
             // The event is a repeat, so a held Escape counts as well.
             l.m->hotkey_capture_active = 1;
             l.m->camera_capture_active = 1;
         },
         {key(SDL_SCANCODE_ESCAPE, true)},
         [](Launcher &l) {
             EXPECT_FALSE(l.m->capture_active || l.m->hotkey_capture_active || l.m->camera_capture_active);
             EXPECT_STREQ(l.m->key_labels[0][6], "X"); // nothing stored
         }},
        {"backspace unbinds the chosen psx slot",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_capture_slot(l.m.get(), 6, 1); },
         {key(SDL_SCANCODE_BACKSPACE)},
         [](Launcher &l) {
             // Only the second slot was chosen, so the first keeps its "X". This is a fresh press;
             // the next row sends Backspace as a repeat, and there it is stored as a key instead.
             EXPECT_FALSE(l.m->capture_active);
             EXPECT_STREQ(l.m->alt_key_labels[0][6], "(unbound)");
             EXPECT_STREQ(l.m->key_labels[0][6], "X");
         }},
        {"a held backspace binds as a key",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_capture(l.m.get(), 6); },
         {key(SDL_SCANCODE_BACKSPACE, true)},
         [](Launcher &l) { EXPECT_STREQ(l.m->key_labels[0][6], "Backspace"); }},
        {"shift alone waits, shift+F5 stores both",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_hk_capture(l.m.get(), 1); },
         {key(SDL_SCANCODE_LSHIFT, false, KMOD_LSHIFT), key(SDL_SCANCODE_F5, false, KMOD_LSHIFT)},
         [](Launcher &l) {
             // The Shift press on its own leaves the capture open. F5 then ends it and is stored
             // with the modifier that came with its event.
             EXPECT_FALSE(l.m->hotkey_capture_active);
             EXPECT_STREQ(l.m->hotkey_labels[1], "Shift+F5");
         }},
        {"shift alone keeps the hotkey capture",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_hk_capture(l.m.get(), 1); },
         {key(SDL_SCANCODE_RSHIFT, false, KMOD_RSHIFT), button(0)},
         [](Launcher &l) { EXPECT_TRUE(l.m->hotkey_capture_active); }},
        {"up refuses the stick and d-pad down, takes d-pad up",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             launcher_model_begin_pad_capture(l.m.get(), 0);
         },
         {axis(1, -32768), button(12)},
         [](Launcher &l) {
             // Slot 0 is the d-pad's up. The stick pushed fully up and SDL button 12, d-pad down,
             // both leave the capture open, and button 11, d-pad up, ends it.
             EXPECT_TRUE(l.m->capture_active);
             l.feed({button(11)});
             EXPECT_FALSE(l.m->capture_active);
             EXPECT_STREQ(l.m->pad_labels[0][0], "dpup");
         }},
        {"cross refuses every d-pad button",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             launcher_model_begin_pad_capture(l.m.get(), 6);
         },
         {button(11), button(14)},
         [](Launcher &l) { EXPECT_TRUE(l.m->capture_active); }},
        {"a stick direction binds at 20000, not 19999",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             launcher_model_begin_pad_capture(l.m.get(), 16);
         },
         {axis(0, 19999), axis(0, -19999)},
         [](Launcher &l) {
             // The limit is the same in both directions and includes its own value: 19999 and
             // -19999 are ignored, -20000 binds. The sign of the value becomes the ending of the
             // label.
             EXPECT_TRUE(l.m->capture_active);
             l.feed({axis(0, -20000)});
             EXPECT_FALSE(l.m->capture_active);
             EXPECT_STREQ(l.m->pad_labels[0][16], "leftx-");
         }},
        {"a stick is refused for a face button, a trigger taken",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             launcher_model_begin_pad_capture(l.m.get(), 6);
         },
         {axis(2, 32767), axis(4, 20000)},
         [](Launcher &l) {
             // Axis 2 is a stick and is passed over even at full travel. Axis 4 is the left
             // trigger, and it binds on reaching 20000.
             EXPECT_FALSE(l.m->capture_active);
             EXPECT_STREQ(l.m->pad_labels[0][6], "lefttrigger+");
         }},
        {"a second pad is ignored once the player's pad is known by guid",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             // Without a device id the player's pad must be found in the list by its GUID. The
             // other pad is placed first, so taking the first entry would give the wrong one.
             l.m->pad_device_ids[0] = 0;
             g_pads[0] = LauncherGamepadInfo{kOtherPad, "Other", "0300ffff", 0, 0};
             g_pads[1] = LauncherGamepadInfo{kPad, "Arcade Stick", "0300aabbccdd", 0, 0};
             g_pad_count = 2;
             launcher_model_begin_pad_capture(l.m.get(), 6);
         },
         {button(3, kOtherPad)},
         [](Launcher &l) {
             EXPECT_TRUE(l.m->capture_active);
             l.feed({button(3, kPad)});
             EXPECT_FALSE(l.m->capture_active);
             EXPECT_STREQ(l.m->pad_labels[0][6], "y");
         }},
        {"psx without a pad never completes from a gamepad",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_pad_capture(l.m.get(), 6); },
         {button(0), axis(4, 32767), button(0, kOtherPad)},
         [](Launcher &l) { EXPECT_TRUE(l.m->capture_active); }},
        {"wait for release eats the first input",
         "PLAYSTATION",
         [](Launcher &l) {
             l.with_pad();
             launcher_model_begin_pad_capture(l.m.get(), 6);
             // Set after the capture begins, as if a button were still held from starting it.
             l.m->capture_wait_release = 1;
         },
         {button(1)},
         [](Launcher &l) {
             // The first press only clears the waiting flag. The same button pressed again is then
             // stored, so nothing about the button itself was refused.
             EXPECT_TRUE(l.m->capture_active);
             EXPECT_FALSE(l.m->capture_wait_release);
             l.feed({button(1)});
             EXPECT_STREQ(l.m->pad_labels[0][6], "b");
         }},
        {"mouse buttons bind on a two-slot console",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_capture_slot(l.m.get(), 6, 1); },
         {mouse(3)},
         [](Launcher &l) { EXPECT_STREQ(l.m->alt_key_labels[0][6], "Mouse3"); }},
        {"map all takes no repeats",
         "PLAYSTATION",
         [](Launcher &l) { launcher_model_begin_map_all(l.m.get()); },
         {key(SDL_SCANCODE_W), key(SDL_SCANCODE_W, true), key(SDL_SCANCODE_W, true)},
         [](Launcher &l) {
             // The first W fills step 0 and moves on to step 1. If repeats counted, holding the
             // key would fill the next two steps with W as well.
             EXPECT_TRUE(l.m->map_all_active);
             EXPECT_EQ(l.m->map_all_step, 1);
             EXPECT_STREQ(l.m->key_labels[0][0], "W");
         }},
        {"a console keeping its codes takes any pad's button and axis",
         "SNES",
         [](Launcher &l) {
             l.m->bindings_in_settings = 1;
             launcher_model_begin_pad_capture(l.m.get(), 4);
         },
         {button(2, kOtherPad)},
         [](Launcher &l) {
             // Buttons are stored as their SDL number plus one, which leaves 0 for unbound: button
             // 2 becomes 3. The pad used here belongs to no player.
             EXPECT_EQ(l.m->settings.player_pads[0][4], 3);
             launcher_model_begin_pad_capture(l.m.get(), 5);
             l.feed({axis(1, -20000)});
             // Axis codes are 100 plus twice the axis, plus one for the positive direction: axis 1
             // pushed negative gives 100 + 2 + 0 = 102.
             EXPECT_EQ(l.m->settings.player_pads[0][5], 102);
             launcher_model_begin_capture(l.m.get(), 5);
             l.feed({key(SDL_SCANCODE_BACKSPACE)});
             EXPECT_EQ(l.m->settings.player_keys[0][5], 0);
         }},
        {"assist: select alone is ignored, one button and an axis are taken",
         "SNES",
         [](Launcher &l) {
             l.m->bindings_in_settings = 1;
             l.m->default_assist = 0;
             launcher_model_begin_assist_capture(l.m.get(), 1, 1);
         },
         {button(4)},
         [](Launcher &l) {
             // Button 4 is select, and pressed alone it neither binds nor ends the capture. Button
             // 9 does both and is stored as 10.
             EXPECT_TRUE(l.m->capture_active);
             l.feed({button(9)});
             EXPECT_EQ(l.m->settings.assist_pads[1], 10);
             launcher_model_begin_assist_capture(l.m.get(), 0, 1);
             l.feed({axis(5, 20000)});
             // Axis 5 in the positive direction: 100 + 10 + 1 = 111.
             EXPECT_EQ(l.m->settings.assist_pads[0], 111);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A new model and new files for each row, so no binding carries over. The order is fixed:
        // start opens the capture, the events run through it, and check reads the result.
        Launcher l(row.platform);
        row.start(l);
        l.feed(row.events);
        row.check(l);
    }
    // Some rows list pads in the global array; the count is cleared so that other tests see none.
    g_pad_count = 0;
}

// Shows the wait for release ending with no event fed: the check made once per frame finds the pad
// at rest and drops the flag, while the capture itself stays open.
TEST(LauncherRouting, TheFrameCheckCompletesADpadCaptureWithoutAnEvent) {
    Launcher l("PLAYSTATION");
    l.with_pad();
    launcher_model_begin_pad_capture(l.m.get(), 0);
    l.m->capture_wait_release = 1;
    capture_frame_checks(l.m.get()); // an unopened pad is at rest and holds nothing
    EXPECT_FALSE(l.m->capture_wait_release);
    EXPECT_TRUE(l.m->capture_active);

    // SDL's first pad has id 0, which the model keeps as none: its GUID finds it.
    Launcher first("PLAYSTATION");
    first.with_pad();
    // Id 0 is a real pad here but looks like no pad to the model. The check can clear the flag
    // only by finding the list entry with the player's GUID.
    first.m->pad_device_ids[0] = 0;
    g_pads[0] = LauncherGamepadInfo{0, "Arcade Stick", "0300aabbccdd", 0, 0};
    g_pad_count = 1;
    launcher_model_begin_pad_capture(first.m.get(), 0);
    first.m->capture_wait_release = 1;
    capture_frame_checks(first.m.get());
    EXPECT_FALSE(first.m->capture_wait_release);
    g_pad_count = 0;
}

TEST(LauncherRouting, PadLabelsNameEveryKindOfCode) {
    const struct {
        int code;
        const char *want;
    } rows[] = {{0, "(unbound)"},
                {-3, "(unbound)"},
                {1000, "(unbound)"},
                {1, "a"},
                {5, "select"},
                {8, "l3"},
                {10, "l1"},
                {11, "r1"},
                {100, "leftx-"},
                {101, "leftx+"},
                {111, "righttrigger+"},
                {1003, "a + b"},
                {1000 + (1 << 4) + (1 << 6), "select + start"}};
    for (const auto &r : rows) {
        char buf[96];
        settings_pad_label(r.code, buf, sizeof buf);
        EXPECT_STREQ(buf, r.want) << r.code;
    }
    // Works as snprintf does: the return value is the full length of "a + b", 5, while the buffer
    // of 4 keeps three characters and the terminator.
    char small[4];
    EXPECT_EQ(settings_pad_label(1003, small, sizeof small), 5);
    EXPECT_STREQ(small, "a +");
}

} // namespace
