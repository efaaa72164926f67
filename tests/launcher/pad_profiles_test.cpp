// Saved gamepads and device assignment over real input.ini and config.ini files: who gets which
// connected pad, what a pad is called, and the exact text each profile change leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_platform.h"

namespace {

// Drives a real LauncherModel through the launcher_binds_* calls and checks both what the model
// then holds and what the files on disk hold. The tests build a Launcher over a temporary
// directory, seat pads with gamepad(), run an operation and compare names, GUIDs, device ids and
// labels. These two GUIDs identify pads across the model, the connected-pad lists and the profile
// sections. Player numbers need care: most operations count players from 1, while the model's
// arrays, gamepad() and a few calls count from 0.
constexpr const char *kStick = "03000000aaaa0001";
constexpr const char *kPad = "03000000bbbb0002";

// One launcher session with four players on one console. The member order matters: dir is declared
// first because the three path initialisers call dir.file(). A null text leaves that file absent,
// while an empty string still goes through binds_put, which is how the SNES test starts from an
// empty config.ini.
struct Launcher {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini"),
                input = dir.file("input.ini");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    Launcher(const char *platform, const char *input_text, const char *config_text) {
        // The view is zeroed first, so fields not set below are null or 0. The platform name is
        // what tells the PlayStation, SNES and N64 tests apart.
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 4;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        m->settings.multitap = 1;
        if (input_text) binds_put(input, input_text);
        if (config_text) binds_put(config, config_text);
        // Loading may print, so stdout is captured and dropped here. The capture has to end in the
        // constructor, because googletest allows one capture per stream at a time. Stderr is left
        // alone, which lets a test hold a stderr capture while it builds another Launcher.
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
    }
    // Seats a player (counted from 0) on a gamepad: source 2 is a gamepad, and 1 is the keyboard
    // that a deletion falls back to. An empty GUID means a gamepad player with no pad chosen yet.
    // This changes the model alone, so labels, deadzone and device id stay as they were until a
    // launcher_binds_* call updates them.
    void gamepad(int player0, const char *guid, const char *name = nullptr) {
        m->settings.player_source[player0] = 2;
        std::strcpy(m->settings.player_guid[player0], guid);
        std::strcpy(m->pad_names[player0], name ? name : "");
    }
};

// Two stored profiles and no global [mapping]. The stick has a custom name, deadzone 30 and cross
// on x; the pad has no name, so the naming rule must supply one. Without a global mapping, cross
// reads as the default a once the stick's profile no longer applies.
const char *const kPsxInput = "; the runtime's own lines stay\n"
                              "[controller]\n"
                              "analog = 1\n"
                              "\n"
                              "[gamepads]\n"
                              "03000000aaaa0001 = Arcade Stick\n"
                              "\n"
                              "[mapping.03000000aaaa0001]\n"
                              "deadzone = 30\n"
                              "name_custom = 1\n"
                              "cross = x\n"
                              "ls_up = lefty-\n"
                              "\n"
                              "[mapping.03000000bbbb0002]\n"
                              "deadzone = 12\n"
                              "ls_up = lefty-\n";

// Describes one connected pad. The id is what a sync copies into pad_device_ids, and the GUID is
// what ties the pad to a stored profile.
LauncherGamepadInfo pad(int id, const char *name, const char *guid) {
    LauncherGamepadInfo p;
    std::memset(&p, 0, sizeof p);
    p.id = id;
    std::strcpy(p.name, name);
    std::strcpy(p.guid, guid);
    return p;
}

TEST(PadProfiles, DeletingAPlayStationPadSwitchesEveryHolderToKeyboard) {
    Launcher l("PLAYSTATION", kPsxInput, nullptr);
    l.gamepad(0, kStick);
    // The constructor's load ran before player 0 had a GUID, so a second load is needed to fill in
    // the stored name.
    launcher_binds_load(l.m.get(), l.config.c_str(), l.keybinds.c_str()); // names the pads it knows
    EXPECT_STREQ(l.m->pad_names[0], "Arcade Stick");
    l.gamepad(1, kPad, "Pad");
    l.gamepad(2, kStick, "Arcade Stick");
    // This call counts players from 0: the 2 is the third player, whose index 2 is checked below.
    // The SNES counterpart counts from 1.
    launcher_binds_apply_psx_pad_profile(l.m.get(), 2);
    EXPECT_EQ(l.m->settings.player_deadzone[2], 30);
    EXPECT_STREQ(l.m->pad_labels[2][6], "x"); // cross, from the stick's profile

    // Here the 1 is the first player, at index 0, who holds the stick. Index 2 holds the same GUID
    // and must lose it too, or it would point at a profile that no longer exists.
    launcher_binds_delete_psx_gamepad(l.m.get(), 1);
    for (int p : {0, 2}) {
        EXPECT_EQ(l.m->settings.player_source[p], 1) << p;
        EXPECT_STREQ(l.m->settings.player_guid[p], "") << p;
        EXPECT_STREQ(l.m->pad_names[p], "") << p;
        EXPECT_STREQ(l.m->pad_labels[p][6], "a") << p;
    }
    EXPECT_STREQ(l.m->settings.player_guid[1], kPad);
    EXPECT_EQ(binds_slurp(l.input), binds_golden("profiles_psx_deleted.ini"));
    EXPECT_EQ(launcher_binds_psx_known_count(), 1);
}

TEST(PadProfiles, PlayStationSyncHandsOutConnectedThenStoredPads) {
    Launcher l("PLAYSTATION", kPsxInput, nullptr);
    l.gamepad(0, "");
    l.gamepad(1, "");
    const LauncherGamepadInfo one[] = {pad(5, "DualSense Wireless Controller", "0500cccc")};
    launcher_binds_sync_psx_pad_sources(l.m.get(), one, 1);
    for (int p : {0, 1}) { // the only pad goes to both: the first connected is the fallback
        EXPECT_STREQ(l.m->settings.player_guid[p], "0500cccc") << p;
        EXPECT_EQ(l.m->pad_device_ids[p], 5) << p;
        EXPECT_EQ(l.m->settings.player_joystick[p], 6) << p;
        EXPECT_STREQ(l.m->pad_names[p], "DualSense Wireless Controller") << p;
    }
    // A connected pad that had no profile is also remembered in the file, so its name is still
    // known after it is unplugged.
    EXPECT_NE(binds_slurp(l.input).find("0500cccc = DualSense Wireless Controller\n"), std::string::npos);

    // Unplugged: the stored profiles nobody holds, each under its stored name or the naming rule.
    l.gamepad(2, "");
    l.gamepad(3, "");
    // With nothing connected, players 0 and 1 keep their GUID and name but lose the device id.
    // Index 2 takes the first stored profile, the stick. For index 3 the stick is now held, so it
    // gets the next one.
    launcher_binds_sync_psx_pad_sources(l.m.get(), nullptr, 0);
    EXPECT_EQ(l.m->pad_device_ids[0], 0);
    EXPECT_STREQ(l.m->pad_names[0], "DualSense Wireless Controller");
    EXPECT_STREQ(l.m->settings.player_guid[2], kStick);
    EXPECT_STREQ(l.m->pad_names[2], "Arcade Stick");
    EXPECT_STREQ(l.m->pad_labels[2][6], "x");
    EXPECT_STREQ(l.m->settings.player_guid[3], kPad);
    // A nameless profile is called "Controller", an ellipsis and the last eight characters of its
    // GUID. The literal is split because b is a hex digit: joined up, the \xA6 escape would
    // swallow the bbbb after it.
    EXPECT_STREQ(l.m->pad_names[3], "Controller \xE2\x80\xA6"
                                    "bbbb0002");
    // Players count from 0 here. Index 3 holds the pad itself, so no other player claims it; asked
    // for index 2, the same GUID is claimed by index 3.
    EXPECT_EQ(psx_guid_claimed_by_other(l.m.get(), 3, kPad), 0);
    EXPECT_EQ(psx_guid_claimed_by_other(l.m.get(), 2, kPad), 1);

    // A stored custom name wins over the connected pad's; the others take the pad's name.
    const LauncherGamepadInfo two[] = {pad(8, "Generic Pad", kStick), pad(9, "Gamepad", kPad)};
    launcher_binds_sync_psx_pad_sources(l.m.get(), two, 2);
    EXPECT_STREQ(l.m->pad_names[2], "Arcade Stick");
    EXPECT_EQ(l.m->pad_device_ids[2], 8);
    // The connected pad reports itself as "Gamepad", which does not count as a name, so the
    // generated one stays.
    EXPECT_STREQ(l.m->pad_names[3], "Controller \xE2\x80\xA6"
                                    "bbbb0002");
    EXPECT_EQ(l.m->pad_device_ids[3], 9);
}

TEST(PadProfiles, PlayStationNamesAndLaunch) {
    Launcher l("PLAYSTATION", "[mapping.03000000bbbb0002]\ncross = b\nls_up = lefty-\n", nullptr);
    // A seven-character GUID is short enough to be shown whole, without the ellipsis.
    l.gamepad(0, "abc1234");
    launcher_binds_hydrate_psx_pad_names(l.m.get());
    EXPECT_STREQ(l.m->pad_names[0], "Controller abc1234");
    // Renaming a pad that has no profile yet creates one and marks the name as custom. That mark
    // is what keeps "Left Hand" when the launch below sees the pad connected as "Stick".
    launcher_binds_rename_psx_gamepad(l.m.get(), 1, "Left Hand");
    EXPECT_STREQ(l.m->pad_names[0], "Left Hand");
    EXPECT_EQ(launcher_binds_psx_name_is_custom("abc1234"), 1);
    EXPECT_EQ(launcher_binds_psx_name_is_custom(""), 0);

    // Launch: the pad-less gamepad player takes the first pad no lower player holds.
    l.gamepad(1, "");
    // Out of range on purpose: the launch saves this player's deadzone into the pad's profile,
    // where 140 becomes the maximum of 100.
    l.m->settings.player_deadzone[1] = 140;
    const LauncherGamepadInfo pads[] = {pad(3, "Stick", "abc1234"), pad(4, "Wheel", kPad)};
    launcher_binds_prepare_psx_launch(l.m.get(), pads, 2);
    EXPECT_STREQ(l.m->settings.player_guid[1], kPad);
    EXPECT_STREQ(l.m->pad_labels[1][6], "b");     // the wheel's own binding of cross
    EXPECT_STREQ(l.m->pad_names[0], "Left Hand"); // the custom name stays
    EXPECT_EQ(l.m->pad_device_ids[0], 3);
    char guid[40], name[64];
    // Profiles are listed in stored order: the pad from the file is at 0, and abc1234, added by
    // the rename, follows it.
    ASSERT_EQ(launcher_binds_psx_known_count(), 2);
    ASSERT_EQ(launcher_binds_psx_known_at(0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, kPad);
    EXPECT_STREQ(name, "Wheel");
    EXPECT_NE(binds_slurp(l.input).find("[mapping.03000000bbbb0002]\ndeadzone  = 100\nname_custom = 0\n"),
              std::string::npos);
}

TEST(PadProfiles, SnesProfilesInConfigIni) {
    Launcher l("SUPER NINTENDO", nullptr, "");
    l.gamepad(0, kPad, "Pro Controller");
    l.m->settings.player_deadzone[0] = 25;
    EXPECT_EQ(launcher_binds_snes_profile_exists(l.m.get(), 1), 0);
    // SNES profiles live in config.ini rather than input.ini, and the player is counted from 1.
    // The profile exists from this save on, not from the moment the player is given the pad.
    launcher_binds_save_snes_gamepad(l.m.get(), 1);
    EXPECT_EQ(binds_slurp(l.config), binds_golden("profiles_snes_saved.ini"));
    EXPECT_EQ(launcher_binds_snes_profile_exists(l.m.get(), 1), 1);

    // A section without a deadzone applies as 10, and its list becomes player 2's map.
    binds_put(l.config, "[Controller.03000000aaaa0001]\n"
                        "; a comment\n"
                        "Controls = DpadUp, DpadDown, DpadLeft, DpadRight, Back, Start, A, B, X, Y, Lb, Rb\n"
                        "Name = Arcade Stick\n");
    l.gamepad(1, kStick);
    l.m->settings.player_deadzone[1] = 40;
    // No load is needed after the file was replaced, since applying reads the section from
    // config.ini. The stored list has A at position 6 counted from 0, while the on-screen row for
    // A is 4, so the label below also checks that reordering.
    launcher_binds_apply_snes_pad_profile(l.m.get(), 2);
    EXPECT_EQ(l.m->settings.player_deadzone[1], 10);
    EXPECT_STREQ(l.m->pad_names[1], "Arcade Stick");
    EXPECT_STREQ(l.m->pad_labels[1][4], "A"); // on-screen A now reads the pad's A
    launcher_binds_rename_snes_gamepad(l.m.get(), 2, "Stick");
    // Unlike the PlayStation and N64 deletions, this one leaves the player's name and GUID in the
    // model and removes just the section. The hydrate step below relies on that: player 2 still
    // holds the stick, so player 1 is given the other pad.
    launcher_binds_delete_snes_gamepad(l.m.get(), 2);
    EXPECT_EQ(binds_slurp(l.config), binds_golden("profiles_snes_deleted.ini"));
    EXPECT_STREQ(l.m->pad_names[1], "Stick");
    char value[8];
    EXPECT_EQ(snes_profile_get(kStick, "Name", value, sizeof value), 0);
    EXPECT_EQ(snes_profile_get("", "Name", value, sizeof value), 0);

    // Hydrate: player 1 takes the first pad player 2 does not hold.
    l.gamepad(0, "");
    const LauncherGamepadInfo pads[] = {pad(2, "Stick Pad", kStick), pad(6, "Pro", kPad)};
    launcher_binds_hydrate_snes_pad_names(l.m.get(), pads, 2);
    EXPECT_STREQ(l.m->settings.player_guid[0], kPad);
    EXPECT_STREQ(l.m->pad_names[0], "Pro");
    EXPECT_EQ(l.m->pad_device_ids[1], 2);
}

TEST(PadProfiles, N64ProfilesBesideInputCfg) {
    Launcher l("NINTENDO 64", nullptr, nullptr);
    // The N64 profiles go in the input.ini beside the keybinds file, so the path is changed to the
    // console's input.cfg and loaded again. That input.ini is the same file as l.input.
    l.keybinds = l.dir.file("input.cfg");
    launcher_binds_load(l.m.get(), l.config.c_str(), l.keybinds.c_str());
    l.gamepad(0, kPad);
    l.gamepad(3, kPad, "Same Pad");
    l.m->settings.player_deadzone[0] = 33;
    launcher_binds_save_n64_gamepad(l.m.get(), 1);
    EXPECT_STREQ(l.m->pad_names[0], "Controller \xE2\x80\xA6"
                                    "bbbb0002");
    const std::string saved = binds_slurp(l.input);
    EXPECT_NE(saved.find("03000000bbbb0002 = Controller \xE2\x80\xA6"
                         "bbbb0002\n"),
              std::string::npos);
    EXPECT_NE(saved.find("deadzone"), std::string::npos);
    // Player 4 is index 3. Index 0 holds the same GUID, so the deletion that follows through
    // player 4 must send both players back to the keyboard.
    launcher_binds_rename_n64_gamepad(l.m.get(), 4, "Shared");
    EXPECT_STREQ(l.m->pad_names[3], "Shared");
    launcher_binds_delete_n64_gamepad(l.m.get(), 4);
    EXPECT_EQ(l.m->settings.player_source[0], 1);
    EXPECT_EQ(l.m->settings.player_source[3], 1);
    EXPECT_EQ(binds_slurp(l.input).find("bbbb0002"), std::string::npos);
    launcher_binds_save_psx_gamepad(l.m.get(), 1); // another console's operation changes nothing
    EXPECT_EQ(binds_slurp(l.input).find("bbbb0002"), std::string::npos);
}

// A profile file that exists but cannot be read is left as it is, whatever the change.
TEST(PadProfiles, UnreadableFilesAreNotRewritten) {
    // The shift binds tighter than the or, so this is 1048577 characters, one more than 1 MiB.
    const std::string big(1u << 20 | 1, '#'); // past what the stores read
    Launcher psx("PLAYSTATION", big.c_str(), nullptr);
    testing::internal::CaptureStderr();
    psx.gamepad(0, kStick, "Stick");
    launcher_binds_save_psx_gamepad(psx.m.get(), 1);
    launcher_binds_rename_psx_gamepad(psx.m.get(), 1, "Other");
    // A launch also writes profiles, so it is run here with no pads connected to show that it
    // respects the unreadable file as the save and the rename do.
    launcher_binds_prepare_psx_launch(psx.m.get(), nullptr, 0);
    EXPECT_EQ(binds_slurp(psx.input), big);

    Launcher snes("SUPER NINTENDO", nullptr, big.c_str());
    snes.gamepad(0, kStick, "Stick");
    launcher_binds_save_snes_gamepad(snes.m.get(), 1);
    launcher_binds_rename_snes_gamepad(snes.m.get(), 1, "Other");
    launcher_binds_delete_snes_gamepad(snes.m.get(), 1);
    EXPECT_EQ(binds_slurp(snes.config), big);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("[launcher] "), std::string::npos);
}

} // namespace
