// keybinds.ini: the path rule, reading (sections, second bindings, all-None slots, the names and
// aliases), writing (compared with hand-written files), the pad word and stick bytes from a
// keyboard state, suppression and the setters.
#include <gtest/gtest.h>

#include <fstream>

#include "host/host_test_util.h"
#include "input.h"
#include "input_test_util.h"

namespace {

// Scancodes: A 4, S 22, X 27, Z 29, Return 40, Space 44, arrows 79 right .. 82 up.
constexpr int kX = 27, kReturn = 40, kSpace = 44, kRight = 79, kLeft = 80, kDown = 81, kUp = 82;
constexpr int kCross = 4, kCircle = 5, kStart = 14, kLsUp = 16;

void write(const std::filesystem::path &p, const std::string &text) {
    std::ofstream f(p, std::ios::binary);
    f << text;
}

TEST(keybinds, ThePathRule) {
    InputTestState state;
    HostTempDir dir;
    const std::string d = dir.path.string();
    const struct {
        std::string arg, want;
    } cases[] = {
        {d + "/", d + "/keybinds.ini"},                        // a folder with its separator
        {d + "/psx-runtime", d + "/psx-runtime/keybinds.ini"}, // no dot after the separator: a folder
        {d + "/psx-runtime.exe", d + "/keybinds.ini"},         // a file: its folder
        {"", "keybinds.ini"},
    };
    for (const auto &c : cases) {
        std::filesystem::create_directories(dir.path / "psx-runtime");
        testing::internal::CaptureStdout();
        psx_keybinds_init(c.arg.empty() ? nullptr : c.arg.c_str());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(psx_keybinds_path(), c.want) << c.arg;
    }
    std::filesystem::remove("keybinds.ini");

    // A path past 1,023 characters is refused: nothing written, the bindings kept.
    psx_keybinds_set_button_for_test(1, kCross, kSpace);
    const std::string deep = d + "/" + std::string(1100, 'k') + "/";
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_keybinds_init(deep.c_str()), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("path too long"), std::string::npos);
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), kSpace);
    EXPECT_STREQ(psx_keybinds_path(), "");
}

TEST(keybinds, ReadingFollowsTheFile) {
    InputTestState state;
    HostTempDir dir;
    psx_keybinds_set_button_alt_for_test(1, kCross, 513);
    psx_keybinds_set_button_alt_for_test(3, kCross, 513);
    write(
        dir.path / "keybinds.ini",
        "[Player1]\ncross = Space\n" // capital P: no section
        "[player1]\n  CIRCLE = Return , lmb \n cross = X\n"
        "[player2]\n" +
            [] {
                std::string all;
                for (int i = 0; i < 24; ++i)
                    all += std::string(psx_keybinds_button_name(i)) + " = None\n";
                return all;
            }() +
            "[player3]\nstart = Enter\nl1 = mouse4\nr1 = Mouse Right\nl2 = esc\nr2 = nosuchkey\n"
            "[player6]\nup = Space\n"
            "[player1]\n; up = Space\n# up = Space\n" +
            "[player4]\nselect = " + std::string(400, 'x') + "\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_keybinds_init((dir.path.string() + "/").c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[Keybinds] Loaded " + dir.path.string() + "/keybinds.ini\n");

    EXPECT_EQ(psx_keybinds_get_button(1, kCross), kX);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCross), 0); // no comma: the second binding cleared
    EXPECT_EQ(psx_keybinds_get_button(1, kCircle), kReturn);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCircle), 513);
    EXPECT_EQ(psx_keybinds_get_button(1, 0), kUp); // comments and [player6] reach nothing
    for (int i = 0; i < 24; ++i)
        EXPECT_EQ(psx_keybinds_get_button(2, i), psx_keybinds_get_button(5, i)) << i;
    EXPECT_EQ(psx_keybinds_get_button(3, kStart), kReturn);
    EXPECT_EQ(psx_keybinds_get_button(3, 8), 516);
    EXPECT_EQ(psx_keybinds_get_button(3, 9), 515);
    EXPECT_EQ(psx_keybinds_get_button(3, 10), 41);
    EXPECT_EQ(psx_keybinds_get_button(3, 11), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(3, kCross), 513); // not named: kept
    EXPECT_EQ(psx_keybinds_get_button(4, 15), 0);           // a long line is cut, not read past
}

TEST(keybinds, NamesAndAliases) {
    const struct {
        const char *name;
        int want;
    } cases[] = {{"Return", 40},  {"enter", 40},     {"TAB", 43},       {"space", 44},
                 {"LShift", 225}, {"rshift", 229},   {"lctrl", 224},    {"rctrl", 228},
                 {"lalt", 226},   {"ralt", 230},     {"backslash", 49}, {"Esc", 41},
                 {"escape", 41},  {"backspace", 42}, {"None", 0},       {"Mouse1", 513},
                 {"mouse5", 517}, {"mouse6", 0},     {"LMB", 513},      {"mouse middle", 514},
                 {"RMB", 515},    {"mouse x1", 516}, {"Mouse X2", 517}, {"Right Shift", 229},
                 {"F7", 64},      {"", 0},           {"what", 0}};
    for (const auto &c : cases)
        EXPECT_EQ(keybinds_name_to_control(c.name), c.want) << c.name;
    EXPECT_EQ(keybinds_control_name(0), "None");
    EXPECT_EQ(keybinds_control_name(515), "Mouse3");
    EXPECT_EQ(keybinds_control_name(229), "Right Shift");
    EXPECT_EQ(keybinds_control_name(512), "None");
}

TEST(keybinds, WritingMatchesTheHandWrittenFiles) {
    InputTestState state;
    HostTempDir dir;
    testing::internal::CaptureStdout();
    psx_keybinds_init((dir.path.string() + "/").c_str()); // missing: written with the defaults
    EXPECT_EQ(host_slurp(dir.path / "keybinds.ini"), host_slurp(input_test_data("keybinds_default.ini")));
    psx_keybinds_set_button_alt_for_test(1, kCross, 513);
    psx_keybinds_set_button_for_test(1, kCircle, kSpace);
    EXPECT_EQ(psx_keybinds_save(), 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("[Keybinds] Wrote " + dir.path.string() + "/keybinds.ini\n"), std::string::npos);
    EXPECT_EQ(host_slurp(dir.path / "keybinds.ini"), host_slurp(input_test_data("keybinds_edited.ini")));
}

TEST(keybinds, PadWordSticksAndSuppression) {
    InputTestState state;
    u8 keys[512] = {};
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(nullptr, 1), 0xFFFF);
    EXPECT_EQ(psx_keybinds_pad_word(keys, 6), 0xFFFF);
    keys[kUp] = keys[kX] = 1;
    // Up drives both the d-pad and the keyboard stick.
    EXPECT_EQ(psx_keybinds_pad_word(keys, 1), 0xFFFF & ~0x0010 & ~0x4000);
    u8 sticks[4] = {1, 2, 3, 4};
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 1); // directions not held leave their bytes
    EXPECT_EQ(sticks[1], 0x00);
    keys[kDown] = keys[kLeft] = keys[kRight] = 1;
    psx_keybinds_sticks(keys, 1, sticks);
    EXPECT_EQ(sticks[0], 0xFF); // right and down win
    EXPECT_EQ(sticks[1], 0xFF);
    EXPECT_EQ(psx_keybinds_dpad_active(keys, 1), 1);

    // A suppressed Return is ignored while held and counts again after one release.
    u8 ret[512] = {};
    ret[kReturn] = 1;
    psx_keybinds_suppress_control(1, kReturn);
    EXPECT_EQ(psx_keybinds_pad_word(ret, 1), 0xFFFF);
    u8 host[512];
    psx_keybinds_host_keys(ret, host);
    EXPECT_EQ(host[kReturn], 0);
    EXPECT_EQ(psx_keybinds_pad_word(ret, 1), 0xFFFF);
    const u8 none[512] = {};
    psx_keybinds_pad_word(none, 1);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, kReturn), 0);
    EXPECT_EQ(psx_keybinds_pad_word(ret, 1), 0xFFFF & ~0x0008);
}

TEST(keybinds, AControlDrivesOneInputPerSlot) {
    InputTestState state;
    psx_keybinds_set_button_alt_for_test(1, kStart, kSpace);
    psx_keybinds_set_button_for_test(1, kCross, kSpace); // taken from start's second binding
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kStart), 0);
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), kSpace);
    psx_keybinds_set_button_alt_for_test(1, kCircle, kSpace); // and from cross's primary
    EXPECT_EQ(psx_keybinds_get_button(1, kCross), 0);
    EXPECT_EQ(psx_keybinds_get_button_alt(1, kCircle), kSpace);
    EXPECT_EQ(psx_keybinds_get_button(2, kCross), kX); // other slots untouched
    psx_keybinds_set_button_for_test(1, kLsUp, kUp);   // the d-pad's Up moves to the stick
    EXPECT_EQ(psx_keybinds_get_button(1, 0), 0);
    EXPECT_EQ(psx_keybinds_button_count(), 24);
    EXPECT_STREQ(psx_keybinds_button_label(4), "Cross (X)");
    EXPECT_STREQ(psx_keybinds_button_name(24), "?");
}

} // namespace
