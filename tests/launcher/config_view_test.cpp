// The controller configuration page in headless Dear ImGui frames: which regions show for each
// console, player and game, the deadzone's two ranges, the mouse binds, the gyro line, the
// fast-forward presets within the game's bounds, the shortcut table's columns and the saved
// gamepad's profile buttons with the rename dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "binds_test_util.h"
#include "controls.h"
#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

// Draws the controller page without a window and checks it through the probe, which gives the text
// and rectangle of drawn items by id. A Game describes what the game offers; Page turns it into a
// view, initialises a model from it, loads the binds from its own temporary directory and resets
// the global gamepad count. A test then changes the model, calls draw, reads items by id and
// clicks at the rectangles found, so a draw has to come before the first click. Page works through
// global state such as g_th, g_pads and the probe, so the tests keep one Page alive at a time.
constexpr int kKeyboard = 1, kGamepad = 2;
// Two names only, so Game::assist may be at most 2.
const char *const kShortcuts[2] = {"Fast forward", "Rewind"};
const char *const kRegions[] = {"cfg_src",    "cfg_pak",   "cfg_mouse",  "cfg_motion",
                                "cfg_camera", "cfg_binds", "cfg_zapper", "cfg_assist_binds"};

// A mod provider of one feature, a camera one, switched on or off.
bool s_camera_on = false;
int one_feature(void *) { return 1; }
int camera_feature(void *, int i, MorvekLauncherCModFeature *out) {
    // The feature count is 1, so index 0 is the only valid one; 0 reports that there is no such
    // feature.
    if (i != 0) return 0;
    out->camera = 1;
    // Read at each call, so a test can set the switch after the Page has been built.
    out->enabled = s_camera_on ? 1 : 0;
    return 1;
}
MorvekLauncherCModProvider camera_provider() {
    MorvekLauncherCModProvider p{};
    p.feature_count = one_feature;
    p.feature_get = camera_feature;
    return p;
}

// The defaults are a plain two-player game that offers no extras. The fast-forward bounds are
// stored multiplied by ff_scale: 10 to 40 with a scale of 10 means 1x to 4x.
struct Game {
    const char *platform = "PLAYSTATION";
    int players = 2;
    bool mouse = false, zapper = false, camera = false;
    int assist = 0, pak_ports = 0;
    int ff_min = 2, ff_max = 2, ff_scale = 1;
};

// Member order matters: dir comes before the two paths built from it, and members are destroyed in
// reverse, so the model goes before the ImGui context and the directory goes last.
struct Page {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    MorvekLauncherCModProvider provider = camera_provider();
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Page(const Game &g = Game{}) {
        LauncherGameInfoView v;
        // Leaves every field not set below at zero or null, which stands for a feature that is not
        // offered.
        std::memset(&v, 0, sizeof v);
        v.platform_name = g.platform;
        v.player_count = g.players;
        v.mouse_offered = g.mouse;
        v.zapper_offered = g.zapper;
        v.pak_port_count = g.pak_ports;
        v.assist_names = g.assist ? kShortcuts : nullptr;
        v.assist_count = g.assist;
        v.ff_min = g.ff_min;
        v.ff_max = g.ff_max;
        v.ff_divisor = g.ff_scale;
        // Points at the member and not at a local, so the provider lives as long as the model that
        // was given it.
        if (g.camera) v.mod_provider = &provider;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        // Keeps what the loader prints out of the test's output; the captured text is thrown away.
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
        g_th = &theme;
        g_pad_count = 0;
        // Switched on before the first frame, and off again in the destructor, so recording does
        // not carry over into other tests.
        lf_probe_enable_for_test(true);
    }
    ~Page() {
        lf_probe_enable_for_test(false);
        g_pad_count = 0;
    }
    void body() { draw_controller_config_view(m.get(), theme); }
    // Two frames: the regions take their height from the frame before.
    void draw() {
        for (int i = 0; i < 2; ++i) {
            ui.frame([&] { body(); });
            lf_probe_frame_end();
        }
    }
    const LfProbeItem *item(const char *id) { return lf_probe_find_for_test(id); }
    std::string text(const char *id) {
        const LfProbeItem *it = item(id);
        // The marker lets a single comparison check both that an item is shown and what it says.
        return it ? it->text : "(absent)";
    }
    void click_at(ImVec2 p) {
        ui.click(p, [&] { body(); });
        lf_probe_frame_end();
    }
    void click(const char *id) {
        // Finds the item where an earlier frame drew it, so draw() must have run since the layout
        // last changed. A missing id fails the test, but the ASSERT returns only from this
        // function and the caller goes on.
        const LfProbeItem *it = item(id);
        ASSERT_NE(it, nullptr) << id;
        click_at(ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2));
    }
    // The outer loop walks the probe's records, not kRegions, so the result keeps the recorded
    // order and a region recorded twice appears twice. Comparing it with a list therefore checks
    // order as well as presence.
    std::vector<std::string> regions() {
        std::vector<std::string> shown;
        for (int i = 0; i < lf_probe_count_for_test(); ++i)
            for (const char *r : kRegions)
                if (lf_probe_at_for_test(i)->id == r) shown.emplace_back(r);
        return shown;
    }
    // The id 7 and the GUID are the same in the player's source and in the gamepad list, which
    // ties the two together. When not connected, the list entry is still filled in but the count
    // of 0 hides it.
    void pad_for_player1(bool connected, bool gyro) {
        launcher_model_set_source(m.get(), 0, kGamepad, 7, "Gyro Pad", "0300aabbccdd");
        g_pads[0] = LauncherGamepadInfo{7, "Gyro Pad", "0300aabbccdd", gyro ? 1 : 0, gyro ? 0.5f : 0.0f};
        g_pad_count = connected ? 1 : 0;
    }
};

TEST(LauncherConfigView, RegionsFollowTheConsoleThePlayerAndTheGame) {
    // No pak ports and not a Nintendo 64, which is why kAll has no cfg_pak.
    const Game all{.mouse = true, .zapper = true, .camera = true, .assist = 2};
    const std::vector<std::string> kAll = {"cfg_src",   "cfg_mouse",  "cfg_motion",      "cfg_camera",
                                           "cfg_binds", "cfg_zapper", "cfg_assist_binds"};
    struct Case {
        const char *what;
        // The two pak rows differ in how the ports arise: the Nintendo 64 row shows the region
        // with pak_ports at 0, while the other row has two ports and asks for player index 2, the
        // third player, who gets none.
        Game game;
        int player, source;
        bool motion, camera_on, hide;
        std::vector<std::string> want;
    } cases[] = {
        {"a plain game", Game{}, 0, kKeyboard, false, false, false, {"cfg_src", "cfg_binds"}},
        {"everything offered", all, 0, kKeyboard, true, true, false, kAll},
        {"player 2 has no motion or camera",
         all,
         1,
         kKeyboard,
         true,
         true,
         false,
         {"cfg_src", "cfg_mouse", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
        {"a gamepad has no mouse region",
         all,
         0,
         kGamepad,
         true,
         true,
         false,
         {"cfg_src", "cfg_motion", "cfg_camera", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
        {"a camera feature switched off",
         all,
         0,
         kKeyboard,
         false,
         false,
         false,
         {"cfg_src", "cfg_mouse", "cfg_binds", "cfg_zapper", "cfg_assist_binds"}},
        {"hidden bindings end the page after the camera",
         all,
         0,
         kKeyboard,
         true,
         true,
         true,
         {"cfg_src", "cfg_mouse", "cfg_motion", "cfg_camera"}},
        {"a pak port for player 1",
         Game{.platform = "NINTENDO 64"},
         0,
         kKeyboard,
         false,
         false,
         false,
         {"cfg_src", "cfg_pak", "cfg_binds"}},
        {"none beyond the ports",
         Game{.platform = "SUPER NINTENDO", .pak_ports = 2},
         2,
         kKeyboard,
         false,
         false,
         false,
         {"cfg_src", "cfg_binds"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Page page(c.game);
        s_camera_on = c.camera_on;
        page.m->config_player = c.player;
        // Sets the source kind alone, with no gamepad connected, so the regions depend on the
        // chosen source and not on a device being present.
        page.m->settings.player_source[c.player] = c.source;
        page.m->motion_supported = c.motion;
        page.m->hide_bindings = c.hide;
        page.draw();
        EXPECT_EQ(page.regions(), c.want);
    }
}

TEST(LauncherConfigView, TheDeadzoneSliderReachesOneHundredOnlyFromAboveFifty) {
    Page page;
    // The right end is 100 for a stored 60 and 50 for a stored 40; 51 is the first value that gets
    // the longer range.
    for (const auto &[stored, right_end] : {std::pair{60, 100}, std::pair{40, 50}, std::pair{51, 100}}) {
        page.m->settings.player_deadzone[0] = stored;
        // Has to follow the store, so that the slider is already laid out with the range for that
        // value when it is clicked.
        page.draw();
        const LfProbeItem *dz = page.item("deadzone");
        ASSERT_NE(dz, nullptr);
        // One pixel inside the right edge, so the click still hits the slider and gives its
        // maximum.
        page.click_at(ImVec2(dz->max.x - 1, (dz->min.y + dz->max.y) / 2));
        EXPECT_EQ(page.m->settings.player_deadzone[0], right_end) << "stored " << stored;
    }
}

TEST(LauncherConfigView, AMouseBindPastTheButtonsPreviewsNone) {
    Page page(Game{.mouse = true});
    page.m->settings.player_source[0] = kKeyboard;
    page.m->settings.mouse_binds[0] = -1;
    page.m->settings.mouse_binds[1] = 6;
    // Valid indexes run from 0 to pad_button_count - 1, so this is the first one past the end, and
    // -1 above is the last one before the start. Both must show "None" without reading the name
    // table.
    page.m->settings.mouse_binds[2] = page.m->profile->pad_button_count;
    page.draw();
    EXPECT_EQ(page.text("mouse_bind_0"), "None");
    EXPECT_EQ(page.text("mouse_bind_1"), page.m->profile->pad_buttons[6]);
    EXPECT_EQ(page.text("mouse_bind_2"), "None");
}

TEST(LauncherConfigView, TheGyroLineNamesThePadOnlyWhenItReportsMotion) {
    struct Case {
        bool connected, gyro;
        const char *want;
    } cases[] = {{false, false, "No gyro controller detected"},
                 {true, false, "Selected controller has no gyro sensor"},
                 {true, true, "Gyro Pad"}};
    for (const Case &c : cases) {
        Page page;
        page.m->motion_supported = 1;
        page.pad_for_player1(c.connected, c.gyro);
        page.draw();
        EXPECT_EQ(page.text("gyro_status"), c.want);
    }
    Page keyboard;
    keyboard.m->motion_supported = 1;
    keyboard.pad_for_player1(true, true);
    // Set after pad_for_player1, which chooses the gamepad. The pad with a gyro stays connected,
    // but player 1 no longer uses it.
    keyboard.m->settings.player_source[0] = kKeyboard;
    keyboard.draw();
    EXPECT_EQ(keyboard.text("gyro_status"), "No gyro controller detected")
        << "only player 1's gamepad counts";
}

TEST(LauncherConfigView, FastForwardPresetsStayWithinTheGamesBounds) {
    struct Case {
        // Speeds are in tenths here: preset 5 asks for 50, which a maximum of 40 cuts to 40 and a
        // maximum of 50 lets through, while preset 3 gives 30 under either.
        int max, preset, want;
    } cases[] = {{40, 5, 40}, {40, 3, 30}, {50, 5, 50}, {50, 2, 20}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        Page page(Game{.assist = 1, .ff_min = 10, .ff_max = c.max, .ff_scale = 10});
        page.draw();
        const std::string id = "ff_preset_" + std::to_string(c.preset);
        // The label names the preset and not the resulting speed: with a maximum of 40 the button
        // still reads "5x" although it sets 4x.
        EXPECT_EQ(page.text(id.c_str()), std::to_string(c.preset) + "x");
        page.click(id.c_str());
        EXPECT_EQ(page.m->settings.fast_forward_speed, c.want);
    }
    // With a scale of 1 the speeds are whole numbers, and this page shows no preset even though 2
    // lies within the bounds.
    Page whole(Game{.assist = 1, .ff_min = 2, .ff_max = 5, .ff_scale = 1});
    whole.draw();
    EXPECT_EQ(whole.text("ff_preset_2"), "(absent)") << "whole multiples are the Assist Tools page's";
}

TEST(LauncherConfigView, TheShortcutTableShowsThePadColumnForPlayerOnesConnectedGamepad) {
    struct Case {
        const char *what;
        int source;
        bool connected;
        int code;
        const char *pad, *note;
    } cases[] = {
        {"keyboard", kKeyboard, true, 1, "(absent)",
         "Controller shortcuts hidden: set Player 1's input source to a gamepad."},
        {"unplugged", kGamepad, false, 1, "(absent)",
         "Controller shortcuts hidden: Player 1's gamepad is not connected."},
        {"one button", kGamepad, true, 1, "select + a",
         "Single-button shortcuts fire with Select held; capture two buttons together for a chord without "
         "Select."},
        {"a chord", kGamepad, true, 1003, "a + b", "(absent)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Page page(Game{.assist = 1});
        page.pad_for_player1(c.connected, false);
        // Must come after pad_for_player1, which would otherwise put the source back to the
        // gamepad in the keyboard row.
        page.m->settings.player_source[0] = c.source;
        page.m->settings.assist_pads[0] = c.code;
        page.draw();
        EXPECT_EQ(page.text("cfg_assist_pad_0"), c.pad);
        EXPECT_EQ(page.text("cfg_assist_note"), c.note);
    }
}

TEST(LauncherConfigView, ProfileButtonsByConsoleAndOnlyForASavedGamepad) {
    struct Case {
        const char *platform, *save, *rename, *remove;
    } cases[] = {{"PLAYSTATION", "(absent)", "Rename Gamepad", "Delete Gamepad"},
                 {"SUPER NINTENDO", "Save Profile", "Rename", "Delete Profile"},
                 {"NINTENDO 64", "Save Profile", "Rename Gamepad", "Delete Gamepad"},
                 {"GAME BOY", "(absent)", "(absent)", "(absent)"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform);
        Page page(Game{.platform = c.platform});
        page.draw();
        EXPECT_EQ(page.text("profile_save"), c.save);
        EXPECT_EQ(page.text("profile_rename"), c.rename);
        EXPECT_EQ(page.text("profile_delete"), c.remove);
        // The last console has no rename button, so there is nothing to click.
        if (!std::strcmp(c.rename, "(absent)")) continue;
        page.m->settings.player_source[0] = kKeyboard;
        // Clicks where the button was drawn. It is still visible with the keyboard as source, so
        // only a missing dialog shows that it is disabled.
        page.click("profile_rename");
        EXPECT_EQ(page.text("rename_field"), "(absent)") << "disabled without a saved gamepad";
    }
}

TEST(LauncherConfigView, RenameKeepsSixtyThreeBytesAndDeleteForgetsTheGamepad) {
    Page page;
    launcher_model_set_source(page.m.get(), 0, kGamepad, 7, "Arcade Stick", "0300aabbccdd");
    // Makes the gamepad a saved one, which enables the rename and delete buttons used below.
    launcher_binds_save_psx_gamepad(page.m.get(), 1);
    ASSERT_EQ(launcher_binds_psx_known_count(), 1);
    page.draw();
    page.click("profile_rename");
    page.draw(); // the dialog sizes itself on its first frame and stands still from the next
    ASSERT_EQ(page.text("rename_field"), "Arcade Stick");

    // Select the field's text and type a name longer than the field holds, then Enter.
    ImGuiIO &io = ImGui::GetIO();
    // KeyMap tells Dear ImGui which KeysDown slot stands for a key, so the presses below have to
    // use the same 'a' and 13.
    io.KeyMap[ImGuiKey_A] = 'a';
    io.KeyMap[ImGuiKey_Enter] = 13;
    page.click("rename_field");
    // Ctrl+A selects the old name, so the typed text replaces "Arcade Stick" and is not added to
    // it.
    io.KeyCtrl = true;
    io.KeysDown['a'] = true;
    page.draw();
    io.KeysDown['a'] = false;
    // Ctrl is released, and a frame drawn, before the text goes in, because an ImGui text field
    // ignores typed characters while Ctrl is held.
    io.KeyCtrl = false;
    page.draw();
    // Seven characters more than the 63 that the field keeps.
    const std::string typed(70, 'n');
    io.AddInputCharactersUTF8(typed.c_str());
    page.draw();
    EXPECT_EQ(page.text("rename_field"), typed.substr(0, 63));
    // Enter needs a frame with the key down to be seen; the frame after its release is drawn
    // without the dialog and gives the positions for the delete click.
    io.KeysDown[13] = true;
    page.draw();
    io.KeysDown[13] = false;
    page.draw();
    EXPECT_EQ(std::string(page.m->pad_names[0]), typed.substr(0, 63));
    EXPECT_EQ(page.text("rename_field"), "(absent)") << "Enter closes the dialog";
    // The custom-name mark is looked up by GUID, so it belongs to the gamepad and not to the
    // player slot.
    EXPECT_EQ(launcher_binds_psx_name_is_custom("0300aabbccdd"), 1);

    page.click("profile_delete");
    // Down from the 1 checked after saving, so deleting removes the saved entry and not just its
    // custom name.
    EXPECT_EQ(launcher_binds_psx_known_count(), 0);
}

} // namespace
