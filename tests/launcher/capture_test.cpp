// Player sources, stick settings and the capture state: what each operation leaves in the model.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "launcher_model.h"

namespace {

// A model with eight players for the given console. The tweak changes the view before the model is
// built from it, which is how a test offers the mouse, the gyro or assist tools.
struct Model {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Model(const char *platform, void (*tweak)(LauncherGameInfoView &) = nullptr) {
        LauncherGameInfoView v;
        // Features that the tweak does not set stay at zero, which means not offered.
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 8;
        if (tweak) tweak(v);
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
    }
    // Lets a test reach the model's fields as m->field, while get() serves the functions that take
    // a pointer.
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

TEST(CaptureSources, SourcesKeepOrClearTheGamepad) {
    Model m("PLAYSTATION", [](LauncherGameInfoView &v) { v.mouse_offered = 1; });
    // Players count from 0 here, and kind 2 is a gamepad. The joystick number is the device id
    // plus one, so 7 is stored as 8 and 0 is left to mean none.
    launcher_model_set_source(m.get(), 1, 2, 7, nullptr, "03000000aabbccdd");
    EXPECT_STREQ(m->pad_names[1], "Gamepad");
    EXPECT_EQ(m->settings.player_joystick[1], 8);
    EXPECT_EQ(m->pad_device_ids[1], 7);
    // With no name given, the stored "Gamepad" is only a filler, and the label prefers the GUID. A
    // real name wins over the GUID, and "Gamepad" itself is shown when neither is known, as the
    // later cases check.
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "03000000aabbccdd");

    // The cycle runs from gamepad to none to keyboard and back to gamepad.
    EXPECT_EQ(launcher_model_cycle_player_src(m.get(), 1), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "None");
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "Keyboard");
    EXPECT_STREQ(m->settings.player_guid[1], "03000000aabbccdd"); // cycling keeps the pad for later
    launcher_model_cycle_player_src(m.get(), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 1), "03000000aabbccdd");

    // Choosing the keyboard outright clears all that describes the pad, even though a name and a
    // GUID are passed along, unlike cycling, which keeps them.
    launcher_model_set_source(m.get(), 1, 1, 7, "Pad", "03000000aabbccdd");
    EXPECT_STREQ(m->settings.player_guid[1], "");
    EXPECT_STREQ(m->pad_names[1], "");
    EXPECT_EQ(m->settings.player_joystick[1], 0);
    EXPECT_EQ(m->pad_device_ids[1], 0);

    // Player and kind are brought into range, not refused: index 9 becomes 7 and kind 5 becomes 2.
    launcher_model_set_source(m.get(), 9, 5, 0, nullptr, nullptr); // player 8, kind 2, no GUID
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Gamepad");
    launcher_model_set_source(m.get(), 7, 2, 0, "Arcade Stick", "0300");
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 7), "Arcade Stick");

    launcher_model_set_source(m.get(), 0, 2, 3, "Pad", "0300");
    // Switching the mouse on drops the gamepad for good: switching it off again leads to the plain
    // keyboard, not back to the pad.
    launcher_model_set_mouse_source(m.get(), 1);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard + Mouse");
    EXPECT_STREQ(m->settings.player_guid[0], "");
    launcher_model_set_mouse_source(m.get(), 0);
    EXPECT_STREQ(launcher_model_player_src_label(m.get(), 0), "Keyboard");
}

TEST(CaptureSources, StickSettingsClamp) {
    Model m("PLAYSTATION", [](LauncherGameInfoView &v) { v.gyro_offered = 1; });
    const struct {
        int from, delta, want;
    } deadzones[] = {{3, -5, 0}, {95, 10, 100}, {40, 5, 45}, {50, 2147483647, 100}};
    // The last row adds the largest int to 50, a sum that does not fit in an int, so the limit
    // must hold without that addition overflowing.
    for (const auto &c : deadzones) {
        // The starting value is stored first because the delta works on what the settings hold.
        launcher_model_set_deadzone(m.get(), 4, c.from);
        EXPECT_EQ(launcher_model_deadzone_delta(m.get(), 4, c.delta), c.want) << c.from << " + " << c.delta;
        EXPECT_EQ(m->settings.player_deadzone[4], c.want);
    }
    launcher_model_set_deadzone(m.get(), 0, 250);
    EXPECT_EQ(m->settings.player_deadzone[0], 100);

    // Each row pairs a setter with the field it writes, so one loop covers both settings. The
    // mouse is held to 0.01 to 0.5 and the gyro to 0.25 to 4; 0.2 lies inside its range and passes
    // unchanged.
    const struct {
        void (*set)(LauncherModel *, float);
        float LauncherSettings::*field;
        float in, want;
    } floats[] = {
        {launcher_model_set_mouse_sensitivity, &LauncherSettings::mouse_sensitivity, 0.001f, 0.01f},
        {launcher_model_set_mouse_sensitivity, &LauncherSettings::mouse_sensitivity, 2.0f, 0.5f},
        {launcher_model_set_mouse_sensitivity, &LauncherSettings::mouse_sensitivity, 0.2f, 0.2f},
        {launcher_model_set_gyro_sensitivity, &LauncherSettings::gyro_sensitivity, 0.1f, 0.25f},
        {launcher_model_set_gyro_sensitivity, &LauncherSettings::gyro_sensitivity, 9.0f, 4.0f},
    };
    for (const auto &c : floats) {
        c.set(m.get(), c.in);
        EXPECT_FLOAT_EQ(m->settings.*c.field, c.want) << c.in;
    }
    // This model does not offer the gyro, so the setter leaves the value at 0 instead of storing a
    // valid 2.0.
    Model no_gyro("PLAYSTATION");
    launcher_model_set_gyro_sensitivity(no_gyro.get(), 2.0f);
    EXPECT_FLOAT_EQ(no_gyro->settings.gyro_sensitivity, 0.0f);

    // A negative code is stored as -1. The call with index 3 comes before the reads, so it must
    // leave the entries at 1 and 2 as they were.
    launcher_model_set_mouse_bind(m.get(), 2, -7);
    launcher_model_set_mouse_bind(m.get(), 1, 5);
    launcher_model_set_mouse_bind(m.get(), 3, 5);
    EXPECT_EQ(m->settings.mouse_binds[2], -1);
    EXPECT_EQ(m->settings.mouse_binds[1], 5);
}

// The buttons Map All asks for, in order, and whether each waits for the gamepad.
std::vector<int> run_map_all(LauncherModel *m, bool want_pad) {
    // Walks Map All without giving it any input: each step notes the button asked for and
    // advances. The limit of 30 is above the 24 expected, so a walk that fails to end gives a list
    // that is too long instead of hanging.
    std::vector<int> seen;
    launcher_model_begin_map_all(m);
    while (m->map_all_active && seen.size() < 30) {
        EXPECT_TRUE(m->capture_active);
        EXPECT_EQ(m->capture_pad, want_pad) << seen.size();
        EXPECT_EQ(m->map_all_pad, want_pad) << seen.size();
        // The index is read before the advance, which moves it on to the next button.
        seen.push_back(m->capture_index);
        launcher_model_map_all_advance(m);
    }
    EXPECT_FALSE(m->capture_active);
    return seen;
}

TEST(CaptureMapAll, VisitsThePlayStationOrderAndEnds) {
    const std::vector<int> order(kPsxGamepadBindOrder, kPsxGamepadBindOrder + 24);
    Model m("PLAYSTATION");
    // Map All works for the player being configured, and that player's source decides what it
    // waits for: a key with kind 1, a pad input with kind 2.
    m->config_player = 2;
    launcher_model_set_source(m.get(), 2, 1, 0, nullptr, nullptr);
    EXPECT_EQ(run_map_all(m.get(), false), order);

    launcher_model_set_source(m.get(), 2, 2, 4, "Pad", "0300aa");
    EXPECT_EQ(run_map_all(m.get(), true), order);

    // One advance is made first, so the cancel has a step count to put back to 0 as well as three
    // flags to clear.
    launcher_model_begin_map_all(m.get()); // cancelling ends it at any step
    launcher_model_map_all_advance(m.get());
    launcher_model_cancel_capture(m.get());
    EXPECT_FALSE(m->map_all_active || m->capture_active || m->capture_pad);
    EXPECT_EQ(m->map_all_step, 0);

    // This console has no such walk, so the call changes nothing and starts no capture.
    Model snes("SUPER NINTENDO");
    launcher_model_begin_map_all(snes.get());
    EXPECT_FALSE(snes->map_all_active || snes->capture_active);
}

TEST(CaptureState, BeginsEndEachOtherAndSettersStoreWhereTheyShould) {
    Model m("SUPER NINTENDO");
    m->config_player = 1;
    // The return value is the number of buttons and comes back even when the index is refused.
    // Valid indexes are 0 to 11.
    EXPECT_EQ(launcher_model_begin_capture(m.get(), 12), 12); // beyond the twelve buttons
    EXPECT_FALSE(m->capture_active);
    // A hotkey capture is left waiting, so the next call also shows that a button capture ends it.
    launcher_model_begin_hk_capture(m.get(), 3);
    EXPECT_EQ(launcher_model_begin_capture_slot(m.get(), 5, 1), 12);
    EXPECT_TRUE(m->capture_active && m->capture_mouse_ok);
    EXPECT_EQ(m->capture_slot, 1);
    EXPECT_FALSE(m->hotkey_capture_active);

    launcher_model_set_captured_pad(m.get(), 9); // a key capture takes no pad input
    // The key goes to the configured player, 1, and the captured button, 5. Storing it does not
    // end the capture, and the pad call that follows relies on this.
    launcher_model_set_captured_key(m.get(), 44);
    EXPECT_EQ(m->settings.player_keys[1][5], 44);
    EXPECT_EQ(m->settings.player_pads[1][5], 0);
    // The index 40 is ignored, but the capture for button 5 now waits for a pad, so the same value
    // 9 that was refused above is accepted.
    launcher_model_begin_pad_capture(m.get(), 40); // out of range: the waiting capture wants a pad
    EXPECT_TRUE(m->capture_pad);
    EXPECT_EQ(m->capture_index, 5);
    launcher_model_set_captured_pad(m.get(), 9);
    EXPECT_EQ(m->settings.player_pads[1][5], 9);

    // Of the button, camera and hotkey captures only one waits at a time: the camera ends the
    // button capture, and the hotkey then ends the camera.
    launcher_model_begin_camera_capture(m.get(), 11);
    EXPECT_TRUE(m->camera_capture_active);
    EXPECT_FALSE(m->capture_active || m->capture_pad);
    launcher_model_begin_hk_capture(m.get(), 17);
    EXPECT_FALSE(m->camera_capture_active);
    EXPECT_TRUE(m->hotkey_capture_active);
    EXPECT_EQ(m->hotkey_capture_index, 17);
    // Both indexes are one past the last valid one. A refused start leaves the waiting hotkey
    // capture alone instead of ending it.
    launcher_model_begin_camera_capture(m.get(), 12); // no such action
    launcher_model_begin_hk_capture(m.get(), 18);
    EXPECT_EQ(m->hotkey_capture_index, 17);
    launcher_model_begin_capture(m.get(), 0);
    EXPECT_FALSE(m->hotkey_capture_active);
    launcher_model_cancel_capture(m.get());
    launcher_model_begin_pad_capture(m.get(), 40); // nothing waits: nothing starts
    EXPECT_FALSE(m->capture_active || m->capture_pad);

    // Names exist for the valid indexes; one outside gives "?" and not a null pointer, so a caller
    // can print the result.
    EXPECT_STREQ(launcher_button_name(11), "Select");
    EXPECT_STREQ(launcher_button_name(12), "?");
    EXPECT_STREQ(launcher_hotkey_name(17), "Fast-forward toggle");
    EXPECT_STREQ(launcher_hotkey_name(-1), "?");
}

TEST(CaptureState, AssistTools) {
    // The lambda below becomes a plain function pointer and so may not capture; it can use these
    // arrays because they are static. Static storage also keeps them valid after it returns.
    static const char *const tools[] = {"Aim", "Lock", "Dash"};
    // Tool 0 has a default in chord form, 1001, and the others have single buttons. The entries
    // not listed are 0.
    static const i32 keys[8] = {4, 5, 6}, pads[8] = {1001, 2, 3};
    Model m("PLAYSTATION", [](LauncherGameInfoView &v) {
        v.assist_names = tools;
        v.assist_count = 3;
        v.assist_default_index = 1;
        v.assist_key_defaults = keys;
        v.assist_pad_defaults = pads;
    });
    const struct {
        // A tool whose default is a chord gets 1000 plus the button's bit: button 3 gives 1000 + 8
        // = 1008. The others get the index plus one, so button 3 gives 4 and button 31 gives 32.
        // Buttons outside 0 to 31 give 0.
        int tool, button, want;
    } codes[] = {{0, 3, 1008}, {1, 3, 4}, {0, 0, 1001}, {2, 31, 32}, {0, 32, 0}, {1, -1, 0}};
    for (const auto &c : codes)
        EXPECT_EQ(launcher_model_assist_pad_button_capture_binding(m.get(), c.tool, c.button), c.want)
            << c.tool << "/" << c.button;

    // There are three tools, so index 3 starts nothing. In the calls after it the last argument
    // picks the column: 1 for the pad, 0 for the key.
    launcher_model_begin_assist_capture(m.get(), 3, 0); // beyond the tools
    EXPECT_FALSE(m->capture_active);
    launcher_model_begin_assist_capture(m.get(), 2, 1);
    // Tool 2 has a single-button default, so button 4 is stored as 5.
    launcher_model_set_captured_pad(m.get(), launcher_model_assist_pad_button_capture_binding(m.get(), 2, 4));
    launcher_model_begin_assist_capture(m.get(), 1, 0);
    launcher_model_set_captured_key(m.get(), 77);
    EXPECT_EQ(m->settings.assist_pads[2], 5);
    EXPECT_EQ(m->settings.assist_keys[1], 77);
    // The captured key went to the tools, not to the button with the same index in player 0's
    // bindings.
    EXPECT_EQ(m->settings.player_keys[0][1], 0);
    // Both tools return to the view's arrays: pad 3 for tool 2 and key 5 for tool 1.
    launcher_model_reset_assist_bindings(m.get());
    EXPECT_EQ(m->settings.assist_pads[2], 3);
    EXPECT_EQ(m->settings.assist_keys[1], 5);

    // Bindings kept in the settings go back to the host's defaults, one player at a time.
    m->settings.player_keys[2][0] = m->settings.player_pads[2][23] = m->settings.player_keys[3][0] = 9;
    // The reset needs two conditions, added one at a time: the bindings must be kept in the
    // settings, and the host must have given defaults. Until both hold, the 9 stays.
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.player_keys[2][0], 9); // the bindings live in files here
    m->bindings_in_settings = 1;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.player_keys[2][0], 9); // and the host gave no defaults
    m->has_default_settings = 1;
    // Only this default is set, so player 2's key becomes 21 and its pad entry becomes 0, the
    // untouched default. Player 3 keeps its 9.
    m->default_settings.player_keys[2][0] = 21;
    launcher_model_reset_player_bindings(m.get(), 2);
    EXPECT_EQ(m->settings.player_keys[2][0], 21);
    EXPECT_EQ(m->settings.player_pads[2][23], 0);
    EXPECT_EQ(m->settings.player_keys[3][0], 9);
}

TEST(CaptureState, EachPlayerHasItsOwnPadMode) {
    // This console lists its modes, 3 and 6, named after the pad's buttons. Odd players get 6 and
    // even ones 3.
    Model gen("SEGA GENESIS", [](LauncherGameInfoView &v) {
        v.pad_mode_offered = 1;
        v.pad_mode_selectable = 1;
    });
    for (int p = 0; p < 8; ++p)
        launcher_model_set_pad_mode(gen.get(), p, p % 2 ? 6 : 3);
    // The refused 5 leaves player 4 at mode 3, so it still counts 8 buttons in the check below;
    // mode 6 gives 12.
    launcher_model_set_pad_mode(gen.get(), 4, 5); // not one of the console's modes
    for (int p = 0; p < 8; ++p)
        EXPECT_EQ(launcher_model_active_button_count(gen.get(), p), p % 2 ? 12 : 8) << p;
    // A six-button player binds button 10; a three-button one cannot.
    for (int p : {4, 5}) {
        // The configured player's own mode sets the limit. Button 10 is beyond player 4's 8
        // buttons, so no capture starts and key 34 is dropped; player 5 has 12 and stores 30 + 5 =
        // 35.
        gen->config_player = p;
        launcher_model_begin_capture(gen.get(), 10);
        launcher_model_set_captured_key(gen.get(), 30 + p);
    }
    EXPECT_EQ(gen->settings.player_keys[4][10], 0);
    EXPECT_EQ(gen->settings.player_keys[5][10], 35);

    // Without a console list the mode follows the source, and a keyboard stays digital.
    Model psx("PLAYSTATION", [](LauncherGameInfoView &v) {
        v.pad_mode_offered = 1;
        v.pad_mode_selectable = 1;
    });
    // Choosing a gamepad sets mode 1. The first cycle step gives no source and the second gives
    // the keyboard, which changes the mode to 2.
    launcher_model_set_source(psx.get(), 6, 2, 1, nullptr, "03");
    EXPECT_EQ(psx->settings.player_pad_mode[6], 1);
    launcher_model_cycle_player_src(psx.get(), 6);
    EXPECT_EQ(psx->settings.player_pad_mode[6], 1); // none keeps it
    launcher_model_cycle_player_src(psx.get(), 6);
    EXPECT_EQ(psx->settings.player_pad_mode[6], 2);
    // The source is the keyboard by now, so asking for mode 1 has no effect.
    launcher_model_set_pad_mode(psx.get(), 6, 1);
    EXPECT_EQ(psx->settings.player_pad_mode[6], 2);
    launcher_model_set_source(psx.get(), 3, 2, 1, nullptr, "03");
    // With a gamepad the mode can change, and values outside the range are pulled to its ends: 7
    // becomes 2 and 0 becomes 1. With the console list above, a wrong value was ignored instead.
    launcher_model_set_pad_mode(psx.get(), 3, 7);
    EXPECT_EQ(psx->settings.player_pad_mode[3], 2);
    launcher_model_set_pad_mode(psx.get(), 3, 0);
    EXPECT_EQ(psx->settings.player_pad_mode[3], 1);
}

} // namespace
