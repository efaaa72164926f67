// The binding pages over the PlayStation and Super Nintendo profiles: labels filled from the files,
// captured keys, pad inputs and hotkeys written to the right file and line, and the runtime reading
// a key bound here.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "binds_test_util.h"
#include "input.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_services.h"

namespace {

// The code that the pages label "Mouse3". It goes through the same setters as a keyboard key.
constexpr int kMouse3 = 515;
constexpr int kLeftShift = 0x0001, kLeftCtrl = 0x0040; // SDL's modifier bits

// The folder is declared before the two paths because their initializers use it. Neither file
// exists at first unless the test passes a config text.
struct Pages {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Pages(const char *platform, const std::string &config_text = "") {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        // The config must be on disk before the load, which reads it; an empty text leaves the
        // file missing and so covers a first start.
        if (!config_text.empty()) binds_put(config, config_text);
        testing::internal::CaptureStdout(); // the two-player store says what it loaded
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
    }
};

// The pad setter takes the player counted from 1, the on-screen button, the kind of input (1 for a
// button, 2 for an axis), its index and a direction. The labels are indexed with the player
// counted from 0.
TEST(BindsPages, SnesPadInputsGoToTheGamepadMapList) {
    Pages p("SUPER NINTENDO");
    EXPECT_STREQ(p.m->pad_labels[0][4], "B");                // the default list: on-screen A is the pad's B
    launcher_binds_set_pad_button(p.m.get(), 1, 4, 1, 3, 0); // north on A
    EXPECT_STREQ(p.m->pad_labels[0][4], "Y");
    launcher_binds_set_pad_button(p.m.get(), 2, 8, 2, 4, 1);  // left trigger on player 2's L
    launcher_binds_set_pad_button(p.m.get(), 1, 9, 2, 0, 1);  // a stick axis is refused
    launcher_binds_set_pad_button(p.m.get(), 1, 9, 1, 15, 0); // so is a button beyond the list
    // The file's order differs from the screen's: Back and Start come fifth and sixth, so
    // on-screen button 4 is entry 6 of the line, counted from 0, and button 8 is entry 10. Entry
    // 11 still reads Rb because both changes to button 9 were refused.
    EXPECT_EQ(binds_slurp(p.config),
              "[GamepadMap]\n"
              "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, Y, A, Y, X, Lb, Rb\n"
              "ControlsP2 = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, B, A, Y, X, L2, Rb\n");
    // Loading again takes the labels from the file, so they show what was saved and not what the
    // setters left in memory.
    launcher_binds_load(p.m.get(), p.config.c_str(), p.keybinds.c_str());
    EXPECT_STREQ(p.m->pad_labels[0][4], "Y");
    EXPECT_STREQ(p.m->pad_labels[1][8], "L2");
    EXPECT_STREQ(p.m->pad_labels[1][0], "D-Pad Up");
    launcher_binds_reset_player(p.m.get(), 1);
    EXPECT_STREQ(p.m->pad_labels[0][4], "B");
}

TEST(BindsPages, KeyboardLabelsAndWhereAKeyGoes) {
    Pages psx("PLAYSTATION");
    // The first call fills the main slot; the one with a slot argument of 1 fills the alternative,
    // which has its own labels. A code of 0 removes the binding.
    launcher_binds_set_button(psx.m.get(), 1, 6, kMouse3);
    launcher_binds_set_button_slot(psx.m.get(), 2, 5, 1, kMouse3);
    launcher_binds_set_button(psx.m.get(), 1, 7, 0);
    EXPECT_STREQ(psx.m->key_labels[0][6], "Mouse3");
    EXPECT_STREQ(psx.m->alt_key_labels[1][5], "Mouse3");
    EXPECT_STREQ(psx.m->key_labels[0][7], "(unbound)");
    EXPECT_STREQ(psx.m->key_labels[4][14], "Return"); // every player's labels, from the file
    EXPECT_STREQ(psx.m->pad_labels[0][6], "a");
    // The runtime reads what the page wrote.
    psx_keybinds_reset_all_for_test();
    // The runtime is given the folder, with its trailing slash, and finds the key file in it. Its
    // store was reset just before, so the binding read below must come from that file.
    ASSERT_EQ(psx_keybinds_init((psx.dir.path.string() + "/").c_str()), 1);
    // The button is looked up by name, so the test does not assume that the runtime numbers its
    // buttons as the page does. If the name is missing, -1 stays and the assertion stops the test
    // before it is used as an index.
    int cross = -1;
    for (int i = 0; i < 24; ++i)
        if (std::strcmp(psx_keybinds_button_name(i), "cross") == 0) cross = i;
    ASSERT_GE(cross, 0);
    EXPECT_EQ(psx_keybinds_get_button(1, cross), kMouse3);
    // The runtime's store is global, so it is cleared again before other tests use it.
    psx_keybinds_reset_all_for_test();

    Pages snes("SUPER NINTENDO");
    EXPECT_STREQ(snes.m->key_labels[0][4], "X"); // on-screen A is the store's a
    launcher_binds_set_button(snes.m.get(), 2, 4, kMouse3);
    EXPECT_STREQ(snes.m->key_labels[1][4], "Mouse3");
    launcher_binds_set_button(snes.m.get(), 3, 4, 44); // no third keyboard player here
    // The searched text spans the section header and the line after it, so the same button in
    // another player's section cannot satisfy it.
    EXPECT_NE(binds_slurp(snes.keybinds).find("[player2]\na       = None\n"), std::string::npos);
}

TEST(BindsPages, PadInputsOfAPlayStationPlayerNeedItsGamepad) {
    Pages p("PLAYSTATION");
    // No GUID is set yet, so there is no gamepad to file the input under. The check accepts either
    // no input file or one without a mapping section.
    launcher_binds_set_pad_button(p.m.get(), 1, 6, 1, 3, 0);
    EXPECT_FALSE(std::filesystem::exists(p.dir.file("input.ini")) &&
                 binds_slurp(p.dir.file("input.ini")).find("\n[mapping.") != std::string::npos);
    // The GUID becomes the key under [gamepads] and the name its value, so both must be in the
    // model before the input is set.
    std::strcpy(p.m->settings.player_guid[0], "0300aabbccdd");
    std::strcpy(p.m->pad_names[0], "Arcade Stick");
    launcher_binds_set_pad_button(p.m.get(), 1, 6, 1, 3, 0);
    EXPECT_STREQ(p.m->pad_labels[0][6], "y");
    const std::string input = binds_slurp(p.dir.file("input.ini"));
    EXPECT_NE(input.find("[gamepads]\n0300aabbccdd = Arcade Stick\n"), std::string::npos);
    EXPECT_NE(input.find("[controller]\n"), std::string::npos);
    launcher_binds_reset_player(p.m.get(), 1);
    EXPECT_STREQ(p.m->pad_labels[0][6], "a");
}

TEST(BindsPages, HotkeysWriteAndReadTheKeyMap) {
    // The text mixes what a real file may hold: a trailing comment, a key in lower case, two ways
    // to write an unbound key, an unknown name, and a Reset in another section that must not be
    // taken for the hotkey.
    Pages p("PLAYSTATION", "[keymap]\nPause = F5 # my pause\nturbo = none\nRewind = (Unbound)\nBogus = F1\n"
                           "[Other]\nReset = F12\n");
    // Hotkeys missing from the file show their defaults, such as Ctrl+R for Reset, since the Reset
    // under [Other] does not count. An empty string is a hotkey without a binding, while
    // "(unbound)" is one that the file switched off.
    const char *want[LAUNCHER_HOTKEY_COUNT] = {"Alt+Return", "Ctrl+R",   "F5",     "P", "(unbound)", "", "",
                                               "Keypad +",   "Keypad -", "F",      "R", "",          "", "",
                                               "(unbound)",  "F7",       "Ctrl+L", "F9"};
    for (int h = 0; h < LAUNCHER_HOTKEY_COUNT; ++h)
        EXPECT_STREQ(p.m->hotkey_labels[h], want[h]) << h;
    launcher_binds_set_hotkey(p.m.get(), 1, 'r', kLeftCtrl | kLeftShift);
    EXPECT_STREQ(p.m->hotkey_labels[1], "Ctrl+Shift+R");
    launcher_binds_set_hotkey(p.m.get(), 0, 0, 0);
    EXPECT_STREQ(p.m->hotkey_labels[0], "(unbound)");
    // There are 18 hotkeys, numbered 0 to 17, so index 18 is refused and leaves no line in the
    // file.
    launcher_binds_set_hotkey(p.m.get(), 18, 'r', 0);
    // New lines go to the end of [keymap], ahead of [Other], in the order they were set. The
    // existing lines stay as written, with the comment and the unknown name, and the other
    // section's Reset is untouched.
    EXPECT_EQ(binds_slurp(p.config),
              "[keymap]\nPause = F5 # my pause\nturbo = none\nRewind = (Unbound)\nBogus = F1\n"
              "Reset = Ctrl+Shift+R\nFullscreen = None\n[Other]\nReset = F12\n");
}

} // namespace
