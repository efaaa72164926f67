// The Super Nintendo settings file: which lines fill which settings, what a save writes, and that a
// save changes nothing else of the file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

// Writes settings text to a file in a temporary directory and loads it over preset values, so a
// line that is rejected shows up as a field that kept its preset. Tests choose what the game
// offers in game, call load(), and then compare s or, after a save, the bytes of the file. Loads
// add up: s is not reset between them.
struct SettingsFixture {
    BindsTempDir dir;
    std::string path = dir.file("config.ini");
    LauncherGameInfoView game{};
    LauncherSettings s{};
    SettingsFixture() {
        game.platform_name = "SUPER NINTENDO";
        // Points into path's own buffer, so path must not change and the fixture must not be
        // copied while game is in use.
        game.config_path = path.c_str();
        s.scale = 2;
        s.vsync = 1;
        s.volume = 50;
    }
    void load(const std::string &text) {
        binds_put(path, text);
        launcher_settings_load(&s, &game);
    }
};

TEST(SettingsFile, ReadingRules) {
    // Over 2100 characters, nearly all trailing spaces. A reader that cut the line at its limit
    // would still find 70, so a volume of 50 proves that the whole line was dropped.
    const std::string long_line = "[Sound]\nVolume = 70" + std::string(2100, ' ') + "\n";
    // A wanted 2 for scale or 50 for volume is the fixture's preset, meaning that the line was
    // refused. VSync words map to 2 for false and 3 for Adaptive.
    const struct {
        const char *name, *text;
        i32 LauncherSettings::*field;
        int want;
    } cases[] = {
        {"lower-case section and key", "[graphics]\nwindowscale = 3\n", &LauncherSettings::scale, 3},
        {"out of range", "[Graphics]\nWindowScale = 9\n", &LauncherSettings::scale, 2},
        {"not a whole number", "[Graphics]\nWindowScale = 3x\n", &LauncherSettings::scale, 2},
        {"no closing bracket", "[Graphics\nWindowScale = 3\n", &LauncherSettings::scale, 2},
        {"vsync false", "[Graphics]\nVSync = false\n", &LauncherSettings::vsync, 2},
        {"vsync adaptive", "[Graphics]\nVSync = Adaptive\n", &LauncherSettings::vsync, 3},
        {"inline comment", "[Sound]\nVolume = 80 ; loud\n", &LauncherSettings::volume, 80},
        {"boolean word", "[Sound]\nEnableAudio = TRUE\n", &LauncherSettings::audio_enabled, 1},
        {"output method", "[Graphics]\nOutputMethod = sdl-software\n", &LauncherSettings::output_method, 1},
        {"rewind not offered", "[Rewind]\nDepth = 300\n", &LauncherSettings::rewind_depth, 0},
        {"an over-long line skipped whole", long_line.c_str(), &LauncherSettings::volume, 50},
        {"CRLF", "[Sound]\r\nVolume = 70\r\n", &LauncherSettings::volume, 70},
    };
    for (const auto &c : cases) {
        SettingsFixture f;
        f.game.vsync_offered = 1;
        f.load(c.text);
        EXPECT_EQ(f.s.*c.field, c.want) << c.name;
    }
}

TEST(SettingsFile, TextRows) {
    SettingsFixture f;
    f.game.shader_offered = 1;
    // In a text row ; and # belong to the value, unlike the number row above, where "80 ; loud"
    // ends at the semicolon.
    f.load("[Graphics]\nShader = shaders/crt;royale #1.glslp\n");
    EXPECT_STREQ(f.s.shader_path, "shaders/crt;royale #1.glslp");
    // A path of 512 characters is refused, not shortened, so the path from the first load stays.
    f.load("[Graphics]\nShader = " + std::string(512, 's') + "\n");
    EXPECT_STREQ(f.s.shader_path, "shaders/crt;royale #1.glslp");
    f.game.shader_offered = 0;
    f.load("[Graphics]\nShader = other\n");
    EXPECT_STREQ(f.s.shader_path, "shaders/crt;royale #1.glslp");
}

TEST(SettingsFile, ASaveWritesOnlyWhatChanged) {
    SettingsFixture f;
    f.game.vsync_offered = 1;
    const std::string text =
        "; my settings\n[Graphics]\nWindowScale = 2 # two\nVSync = true\n\n[Rewind]\nDepth = 5\n"
        "[Other]\nkeep = this\n";
    f.load(text);
    // The save compares the settings with this copy, so it has to be taken right after the load
    // and before any edit.
    LauncherSettings baseline = f.s;
    launcher_settings_save(&f.s, &baseline, &f.game);
    EXPECT_EQ(binds_slurp(f.path), text); // nothing changed: nothing written, not even EnableGamepad1
    // Off is 2 in the settings but 0 in the file: the line becomes "VSync = 0" at its old place.
    f.s.vsync = 2;
    f.s.rewind_depth = 50; // not offered: not written
    // The file has no [Controller] section, so one is added at the end.
    f.s.player_source[0] = 2;
    // The line break would split the value over two lines of the file; the expected text has no
    // entry for it.
    std::strcpy(f.s.player_guid[1], "bad\nguid");
    launcher_settings_save(&f.s, &baseline, &f.game);
    EXPECT_EQ(binds_slurp(f.path),
              "; my settings\n[Graphics]\nWindowScale = 2 # two\nVSync = 0\n\n[Rewind]\nDepth = 5\n"
              "[Other]\nkeep = this\n\n[Controller]\nSourceP1 = 2\n\n[GamepadMap]\n"
              "EnableGamepad1 = true\n");
}

// Case is ignored but the whole name must match, so the longer "... ENTERTAINMENT SYSTEM" is no
// match. A null name or a null game counts as unsupported.
TEST(SettingsFile, OnlySuperNintendoGames) {
    LauncherGameInfoView game{};
    const struct {
        const char *name;
        int want;
    } cases[] = {{"SUPER NINTENDO", 1},
                 {"Super Nintendo", 1},
                 {"SUPER NINTENDO ENTERTAINMENT SYSTEM", 0},
                 {"PLAYSTATION", 0},
                 {nullptr, 0}};
    for (const auto &c : cases) {
        game.platform_name = c.name;
        EXPECT_EQ(launcher_settings_supported(&game), c.want) << (c.name ? c.name : "null");
    }
    EXPECT_EQ(launcher_settings_supported(nullptr), 0);
    SettingsFixture f;
    f.game.platform_name = "PLAYSTATION";
    // The load is skipped for another platform: the file says 3 but the preset 2 remains.
    f.load("[Graphics]\nWindowScale = 3\n");
    EXPECT_EQ(f.s.scale, 2);
}

} // namespace
