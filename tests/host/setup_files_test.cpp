// The set-up window's files on fixtures: config.ini's four sections with the earlier file's other
// sections carried byte for byte, and game.toml's [video] keys edited on their own lines only.
// Expected texts are written out by hand.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "config.h"
#include "host_test_util.h"
#include "launcher/setup_files.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace {

// The exact text expected for values(): display_aspect 2 shows as 21:9, pgxp 0, volume 35 and
// deadzone 7 as set. It ends with one line end; the blank line before carried sections is added by
// the tests that have some.
const char kFour[] = "[General]\nSkipLauncher = 0\nDisc = /d/a b.cue\n\n"
                     "[Graphics]\nFullscreen = 0\nDisplayAspect = 21:9\nWidescreen = 1\nVSync = 1\nPGXP = 0\n"
                     "Renderer = opengl\n\n"
                     "[Sound]\nEnableAudio = 1\nVolume = 35\nAudioFreq = 48000\nSPU_HQ = 1\n\n"
                     "[Controller]\nPadMode = 1\nDeadzone = 7\n";

// These fields and kFour describe the same settings, so a change to one has to be made in the
// other.
SetupIniValues values() {
    SetupIniValues v;
    v.disc = "/d/a b.cue";
    v.fullscreen = 0;
    v.display_aspect = 2;
    v.vsync = 1;
    v.pgxp = 0;
    v.volume = 35;
    v.deadzone = 7;
    return v;
}

// A missing file gives an empty string, since the stream then has nothing to copy.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream is closed at the end of the statement, so the text is written out before
// the caller goes on.
void spit(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

TEST(SetupFiles, ConfigIniKeepsEveryOtherSectionInOrder) {
    // previous is the file before the write, kept what must follow the four sections. A section of
    // the four goes from its header to the next header, unknown keys such as x = 1 included. The
    // rest stays in order with its CR LF, control characters and missing last line end.
    struct Case {
        const char *name, *previous, *kept;
    } const cases[] = {
        {"no file", "", ""},
        {"the four only", "[General]\nDisc = old\n[Sound]\nVolume = 3\n", ""},
        {"KeyMap and an unknown section", "[General]\nDisc = old\n\n[KeyMap]\nRewind = F1\r\n\n[Graphics]\nx = 1\n[Zeta]\nq=2",
         "[KeyMap]\nRewind = F1\r\n\n[Zeta]\nq=2"},
        {"odd case is another section", "[keymap]\nA = 1\n[general]\nB = 2\n", "[keymap]\nA = 1\n[general]\nB = 2\n"},
        {"no sections at all", "junk\x01\x02 line\nmore", "junk\x01\x02 line\nmore"},
        {"text before the first section", "; note\n[Controller]\nPadMode = 2\n[KeyMap]\nX = Y\n", "; note\n[KeyMap]\nX = Y\n"},
    };
    for (const Case &c : cases) {
        const std::string kept = c.kept;
        EXPECT_EQ(setup_config_ini_text(values(), c.previous), kFour + (kept.empty() ? "" : "\n" + kept)) << c.name;
    }
    // A very long line is carried whole.
    const std::string longline = "[Big]\n" + std::string(200000, 'x') + "\n";
    EXPECT_EQ(setup_config_ini_text(values(), longline), std::string(kFour) + "\n" + longline);
}

TEST(SetupFiles, ConfigIniIsWrittenAtomicallyOrNotAtAll) {
    HostTempDir dir;
    const fs::path ini = dir.path / "config.ini";
    spit(ini, "[KeyMap]\nRewind = F1\n");
    ASSERT_TRUE(setup_write_config_ini(ini, values()));
    EXPECT_EQ(slurp(ini), std::string(kFour) + "\n[KeyMap]\nRewind = F1\n");
    spit(ini, "[KeyMap]\nRewind = F2\n");
    Velkaroth::platform::set_file_fault_hook([](Velkaroth::platform::FileStep step, const fs::path &) {
        return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
    });
    // The write gets as far as the rename and fails there, so the F2 text put in by hand has to
    // survive whole. The result is held in ok so that the hook is gone before the checks.
    const bool ok = setup_write_config_ini(ini, values());
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(ini), "[KeyMap]\nRewind = F2\n");
}

// The volume read back from what the window wrote, and from files that do not hold one.
TEST(SetupFiles, ConfigIniVolumeIsReadBackFromItsSection) {
    EXPECT_EQ(setup_config_ini_volume(kFour), 35);
    // -1 means that no volume was found. The range includes both ends, so 100 is read and 101 is
    // not; the value must be digits to its end, which rules out 2x and -5; and the key must match
    // whole, so Volumes = 9 is passed over and the line after it gives the 9.
    const struct {
        const char *text;
        int volume;
    } cases[] = {
        {"[Sound]\r\nVolume = 0\r\n", 0},
        {"[Sound]\nVolume=100", 100},
        {"[Sound]\nVolume = 101\n", -1},
        {"[Sound]\nVolume = 2x\n", -1},
        {"[Sound]\nVolume = -5\n", -1},
        {"[Sound]\nVolume =\n", -1},
        {"[Graphics]\nVolume = 20\n", -1},
        {"Volume = 20\n", -1},
        {"", -1},
        {"[Sound]\nVolumes = 9\nVolume = 9\n", 9},
    };
    for (const auto &c : cases)
        EXPECT_EQ(setup_config_ini_volume(c.text), c.volume) << c.text;
    HostTempDir dir;
    EXPECT_EQ(setup_read_config_ini_volume(dir.path / "config.ini"), -1); // missing
    EXPECT_EQ(setup_read_config_ini_volume(dir.path), -1);                // a folder
    spit(dir.path / "config.ini", kFour);
    EXPECT_EQ(setup_read_config_ini_volume(dir.path / "config.ini"), 35);
}

// The values are TOML source text put into the line as it stands, so strings bring their own
// quotes while 1.5 and false have none.
const SetupTomlEdits kEdits = {{"aspect_ratio", "\"21:9\""},
                               {"internal_resolution", "\"1440p\""},
                               {"supersample", "1.5"},
                               {"vsync", "\"on\""},
                               {"pgxp_depth_buffer", "false"}};

TEST(SetupFiles, GameTomlKeysChangeInsideVideoOnly) {
    // Several lines here look like a match and must stay: the key in a comment, in [game], in
    // [runtime] and in the subtable [video.extra], and adaptive_vsync, which merely ends in a
    // wanted key.
    const std::string before = "# vsync = \"off\" in a comment\n"
                               "[game]\nname = \"G\"\nvsync = 3\n"
                               "[video]\r\n"
                               "  aspect_ratio = \"4:3\"\r\n"
                               "adaptive_vsync = true\n"
                               "vsync = \"adaptive\"   \n"
                               "internal_resolution=\"4k\"\n"
                               "pgxp_depth_buffer = true\n"
                               "# supersample = 2.0\n"
                               "[video.extra]\nvsync = \"off\"\n"
                               "[runtime]\nvsync = 1\n";
    // An edited line keeps its indentation and its CR LF, but the spacing round the equals sign is
    // made regular and trailing blanks go. supersample stands in a comment only, so it is not
    // added.
    const std::string after = "# vsync = \"off\" in a comment\n"
                              "[game]\nname = \"G\"\nvsync = 3\n"
                              "[video]\r\n"
                              "  aspect_ratio = \"21:9\"\r\n"
                              "adaptive_vsync = true\n"
                              "vsync = \"on\"\n"
                              "internal_resolution = \"1440p\"\n"
                              "pgxp_depth_buffer = false\n"
                              "# supersample = 2.0\n"
                              "[video.extra]\nvsync = \"off\"\n"
                              "[runtime]\nvsync = 1\n";
    EXPECT_EQ(setup_game_toml_text(before, kEdits), after);
    EXPECT_EQ(setup_game_toml_text("[game]\nvsync = 1\n", kEdits), "[game]\nvsync = 1\n"); // no [video]

    // The window's starting values come from exactly the lines the edit would replace.
    struct Case {
        const char *text, *key, *value; // value null: absent
    } const cases[] = {
        {before.c_str(), "vsync", "\"adaptive\""},
        {before.c_str(), "aspect_ratio", "\"4:3\""},
        {before.c_str(), "internal_resolution", "\"4k\""},
        {before.c_str(), "supersample", nullptr},
        {"[video]\npgxp_depth_buffer = true # kept\n", "pgxp_depth_buffer", "true"},
        {"[video]\n\rvsync = 1\n", "vsync", nullptr},
        {"[[video]]\nvsync = 1\n", "vsync", nullptr},
    };
    // Reader and editor must agree on each key: it is found exactly when an edit changes the text.
    // The new value 0 differs from the values in the table, so an edit cannot go unnoticed.
    // [[video]] is an array of tables and not the [video] table, hence absent.
    for (const Case &c : cases) {
        std::string v;
        const bool found = setup_game_toml_value(c.text, c.key, &v);
        EXPECT_EQ(found, c.value != nullptr) << c.text << c.key;
        if (c.value) EXPECT_EQ(v, c.value) << c.key;
        const std::string edited = setup_game_toml_text(c.text, {{c.key, "0"}});
        EXPECT_EQ(edited != c.text, found) << c.text << c.key;
    }
}

TEST(SetupFiles, GameTomlFileIsEditedOnlyWhenItChanges) {
    HostTempDir dir;
    const fs::path toml = dir.path / "game.toml";
    const std::string base = "[game]\nname = \"Fixture\"\nexe = \"FIX.EXE\"\nentry_pc = \"0x80010000\"\n"
                             "load_address = \"0x80010000\"\ntext_size = \"0x1000\"\n[recompiler]\nseeds = \"s\"\n";
    spit(toml, base + "[video]\naspect_ratio = \"4:3\"\ninternal_resolution = \"4k\"\nsupersample = 2.0\n"
                      "vsync = \"adaptive\"\npgxp_depth_buffer = true\n");
    ASSERT_TRUE(setup_update_game_toml(toml, kEdits));
    EXPECT_EQ(slurp(toml), base + "[video]\naspect_ratio = \"21:9\"\ninternal_resolution = \"1440p\"\nsupersample = 1.5\n"
                                  "vsync = \"on\"\npgxp_depth_buffer = false\n");
    EXPECT_NO_THROW(VelkarothV4::load_game_config(toml)); // the real reader takes the edited text
    // Unchanged text is not rewritten.
    const auto stamp = fs::last_write_time(toml);
    // Without the pause a rewrite could fall in the same clock tick and leave an equal time stamp,
    // hiding the write this check looks for.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The text already holds these values: nothing is written, and that counts as success.
    ASSERT_TRUE(setup_update_game_toml(toml, kEdits));
    EXPECT_EQ(fs::last_write_time(toml), stamp);
    // A failed rename leaves the old file.
    const std::string kept = slurp(toml);
    Velkaroth::platform::set_file_fault_hook([](Velkaroth::platform::FileStep step, const fs::path &) {
        return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
    });
    // The file says "on" by now, so "off" is a real change and the write reaches the rename. With
    // an unchanged text the call would return true and the hook would never be asked.
    const bool ok = setup_update_game_toml(toml, {{"vsync", "\"off\""}});
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_FALSE(ok);
    EXPECT_EQ(slurp(toml), kept);
    // Missing and empty files are left alone.
    EXPECT_TRUE(setup_update_game_toml(dir.path / "none.toml", kEdits));
    // A missing file is reported as success and must not be created by the attempt.
    EXPECT_FALSE(fs::exists(dir.path / "none.toml"));
    spit(dir.path / "empty.toml", "");
    EXPECT_TRUE(setup_update_game_toml(dir.path / "empty.toml", kEdits));
    EXPECT_EQ(slurp(dir.path / "empty.toml"), "");
}

} // namespace
