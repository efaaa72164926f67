// The NES runner's keybinds.ini: the first-run file against a hand-written one, the camera lines a
// file gains, the reading rules, one changed key changing one line, and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"

namespace {

// The order is the input index of the interface and also the column order of the expected key
// table below, so A is index 4 and SELECT 7.
enum Input { UP, DOWN, LEFT, RIGHT, A, B, START, SELECT };
constexpr int kSpace = 44, kQ = 20;

// Changes the first match only and returns the text as it was when there is none. An expectation
// built on a line that is not in the file then equals the unchanged file and fails the comparison.
std::string replaced(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// The lines stand in the order of the camera action index: look_up is 0, zoom_in 6 and toggle 11.
// Missing actions are added to a file in this order too.
const std::string kCameraLines = "[camera]\n"
                                 "look_up = Keypad 8\nlook_down = Keypad 2\nlook_left = Keypad 4\n"
                                 "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\n"
                                 "zoom_in = Keypad +\nzoom_out = Keypad -\nsprite_smaller = Keypad 1\n"
                                 "sprite_larger = Keypad 3\nreset = Keypad 5\ntoggle = Keypad 0\n";

TEST(NesBinds, AFirstRunMakesTheRunnersFile) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    const char *p = path.c_str();
    // Unlike the N64 loader, this one writes the file when there is none.
    vux_nes_binds_init(p);
    EXPECT_EQ(binds_slurp(path), binds_golden("nes_keybinds_new.ini"));
    // Keys for the first two players in enum order; A of player 0 is 29. Players 2 and 3 start
    // with every key at 0, which means unbound.
    const int want[2][8] = {{82, 81, 80, 79, 29, 27, 40, 49}, {26, 22, 4, 7, 14, 15, 49, 229}};
    for (int player = 0; player < 4; ++player)
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(vux_nes_binds_get(p, player, i), player < 2 ? want[player][i] : 0) << player << i;
    // A player, input or camera action out of range reads as 0, the same as an unbound key.
    EXPECT_EQ(vux_nes_binds_get(p, 4, 0), 0);
    EXPECT_EQ(vux_nes_binds_get(p, 0, 8), 0);
    int mouse = 0, crosshair = 0;
    vux_nes_zapper_get(p, &mouse, &crosshair);
    EXPECT_EQ(mouse, 1);
    EXPECT_EQ(crosshair, 1);
    EXPECT_EQ(vux_nes_camera_bind_get(p, 0), 96);
    EXPECT_EQ(vux_nes_camera_bind_get(p, 11), 98);
    EXPECT_EQ(vux_nes_camera_bind_get(p, 12), 0);
    vux_nes_binds_init(p); // a file of its own: loading it changes nothing
    EXPECT_EQ(binds_slurp(path), binds_golden("nes_keybinds_new.ini"));
}

TEST(NesBinds, AFileWithoutEveryCameraLineGainsTheMissingOnes) {
    // The last line has no newline on purpose. The first "\n" in the expected text ends that line
    // and the second leaves a blank line before the new section.
    const std::string mine = "; my keys\n[player1]\na = Q\n\n[gamepad1]\na = b\nanalog = false";
    // In the second case "# reset" is uncommented where it stands, the nine missing actions go in
    // after the section's last line and before the blank one, and "toggle = None" counts as named
    // and stays. The file has no player section, so A reads its default 29, while look_up reads 82
    // for Up.
    const struct {
        const char *name;
        std::string before, after;
        int look_up, a;
    } cases[] = {
        {"no camera section", mine, mine + "\n\n" + kCameraLines, 96, kQ},
        {"two actions named and one commented out",
         "[Camera]\nlook_up = Up\n# reset = Keypad 5\ntoggle = None\n\n[gamepad1]\n",
         "[Camera]\nlook_up = Up\nreset = Keypad 5\ntoggle = None\nlook_down = Keypad 2\nlook_left = Keypad "
         "4\n"
         "look_right = Keypad 6\nroll_left = Keypad 7\nroll_right = Keypad 9\nzoom_in = Keypad +\n"
         "zoom_out = Keypad -\nsprite_smaller = Keypad 1\nsprite_larger = Keypad 3\n\n[gamepad1]\n",
         82, 29},
    };
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    for (const auto &c : cases) {
        binds_put(path, c.before);
        vux_nes_binds_init(path.c_str());
        EXPECT_EQ(binds_slurp(path), c.after) << c.name;
        EXPECT_EQ(vux_nes_camera_bind_get(path.c_str(), 0), c.look_up) << c.name;
        EXPECT_EQ(vux_nes_binds_get(path.c_str(), 0, A), c.a) << c.name;
        vux_nes_binds_init(path.c_str()); // every action named now: nothing more is written
        EXPECT_EQ(binds_slurp(path), c.after) << c.name;
    }
}

TEST(NesBinds, ReadingRules) {
    // "a = Space" is 9 characters, so with 250 spaces the line has 259 and is skipped: A keeps 29
    // instead of becoming 44. The string is named because the table below keeps only its c_str().
    const std::string too_long = "[player1]\na = Space" + std::string(250, ' ') + "\n";
    // Where a case is not about the zapper it expects 1 and 1, the defaults. "Yes", "1" and "TRUE"
    // switch a setting on; "on" does not, and an empty value switches it off. An unknown key name
    // is not skipped like a junk line but unbinds the input.
    const struct {
        const char *name, *text;
        int player, input, key, mouse, crosshair;
    } cases[] = {
        {"Yes is on, on is off", "[zapper]\nmouse = Yes\ncrosshair = on\n", 0, A, 29, 1, 0},
        {"1 and TRUE are on, 0 and nothing off",
         "[zapper]\nmouse=1\ncrosshair=\nmouse = 0\ncrosshair = TRUE\n", 0, A, 29, 0, 1},
        {"keys in any case, names by alias", "[player2]\n  SELECT = lshift\r\nStart=   enter  \n", 1, SELECT,
         225, 1, 1},
        {"a section name in any case", "[Player3]\nstart = Return\n", 2, START, 40, 1, 1},
        {"an unknown name unbinds", "[player1]\na = Nonsense\n", 0, A, 0, 1, 1},
        {"None unbinds", "[player1]\nup = None\n", 0, UP, 0, 1, 1},
        {"the gamepad sections are the runner's", "[gamepad1]\na = Space\nmouse = false\n", 0, A, 29, 1, 1},
        {"comments and junk", "[player1]\n;a = Space\n# a = Space\na\n\xff\xfe\n= Space\n", 0, A, 29, 1, 1},
        {"a header without ']' named as the key writer names it", "[zapper\nmouse = no\n", 0, A, 29, 0, 1},
        {"player 5 is no player", "[player5]\na = Space\n[player0]\na = Space\n", 0, A, 29, 1, 1},
        {"a line over 255 characters", too_long.c_str(), 0, A, 29, 1, 1},
    };
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    for (const auto &c : cases) {
        binds_put(path, c.text);
        // Loading starts from the defaults each time. "None unbinds" and "an unknown name unbinds"
        // would otherwise leave zeros behind for the cases after them.
        vux_nes_binds_init(path.c_str());
        EXPECT_EQ(vux_nes_binds_get(path.c_str(), c.player, c.input), c.key) << c.name;
        int mouse = -1, crosshair = -1;
        // Either output may be null, so each setting is read on its own; the -1 shows whether it
        // was written at all.
        vux_nes_zapper_get(path.c_str(), &mouse, nullptr);
        vux_nes_zapper_get(path.c_str(), nullptr, &crosshair);
        EXPECT_EQ(mouse, c.mouse) << c.name;
        EXPECT_EQ(crosshair, c.crosshair) << c.name;
    }
    // Names match in any case, and several may lead to one key, as "Backslash" and the character
    // itself both give 49. Aliases are not complete: "rctrl" is known, but "lalt" gives 0 and only
    // "Left Alt" gives 226.
    const struct {
        const char *name;
        int code;
    } names[] = {{"Space", kSpace}, {"space", kSpace}, {"Return", 40}, {"enter", 40},     {"ESC", 41},
                 {"rctrl", 228},    {"Backslash", 49}, {"\\", 49},     {"Left Alt", 226}, {"lalt", 0},
                 {"Mouse1", 0},     {"", 0},           {"None", 0}};
    for (const auto &n : names)
        EXPECT_EQ(nes_kb_name_to_scancode(n.name), n.code) << n.name;
    EXPECT_EQ(nes_kb_name_to_scancode(nullptr), 0);
}

TEST(NesBinds, AChangeSetsItsOwnLines) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    const char *p = path.c_str();
    const std::string fresh = binds_golden("nes_keybinds_new.ini");
    vux_nes_binds_init(p);
    // Only the lines of player 1's A and of action 6, zoom_in, may change; key 0 is written as
    // "None". The two calls with an index out of range must leave no trace in the file.
    vux_nes_binds_set(p, 0, A, kSpace);
    vux_nes_camera_bind_set(p, 6, 0);
    vux_nes_binds_set(p, 4, A, kQ); // no fifth player
    vux_nes_camera_bind_set(p, 12, kQ);
    // The section header is part of the searched text, which ties the replacement to player 1's
    // line and not to an "a" in another section.
    EXPECT_EQ(binds_slurp(path), replaced(replaced(fresh, "[player1]\na = Z\n", "[player1]\na = Space\n"),
                                          "zoom_in = Keypad +", "zoom_in = None"));
    // After both resets the file equals the first-run one byte for byte, so comments, blank lines
    // and order survive each rewrite.
    vux_nes_camera_bind_reset(p);
    vux_nes_binds_reset(p, 0);
    EXPECT_EQ(binds_slurp(path), fresh);

    // A player without a section gains one, every key None.
    vux_nes_binds_reset(p, 2);
    // Index 4 is out of range and adds nothing, so only [player3] appears in the file.
    vux_nes_binds_reset(p, 4);
    EXPECT_EQ(binds_slurp(path),
              fresh + "[player3]\nup = None\ndown = None\nleft = None\nright = None\na = None\n"
                      "b = None\nstart = None\nselect = None\n");

    // Any number may be passed: 0 is written as false and 7 as true. The comment between the two
    // settings stays where it was.
    vux_nes_zapper_set(p, 0, 7);
    EXPECT_NE(binds_slurp(path).find("\nmouse = false\n# Show a crosshair at the aim point (and hide the OS "
                                     "cursor).\ncrosshair = true\n"),
              std::string::npos);

    // A commented-out key takes the new value in its place.
    binds_put(path, "[player1]\n#  a = Q\nb = X\n");
    vux_nes_binds_init(p);
    vux_nes_binds_set(p, 0, A, kSpace);
    // The camera lines come from the load and the Space line from the setter, which replaces "#  a
    // = Q" whole, comment sign included.
    EXPECT_EQ(binds_slurp(path), std::string("[player1]\na = Space\nb = X\n\n") + kCameraLines);
    vux_nes_binds_init(p);
    EXPECT_EQ(vux_nes_binds_get(p, 0, A), kSpace);
}

TEST(NesBinds, AFileThatCannotBeReadOrReplacedIsLeftAsItWas) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    const std::string text = "[player1]\na = Q\n";
    binds_put(path, text);
    testing::internal::CaptureStderr();
    {
        // Each of the three calls tries to replace the file and fails. The file stays as it was,
        // while the new key still holds in memory for this session.
        BindsRenameFault fault;
        vux_nes_binds_init(path.c_str()); // the camera lines cannot be added either
        vux_nes_binds_set(path.c_str(), 0, A, kSpace);
        vux_nes_zapper_set(path.c_str(), 0, 0);
    }
    EXPECT_EQ(binds_slurp(path), text);
    EXPECT_EQ(vux_nes_binds_get(path.c_str(), 0, A), kSpace);
    // Over 1 MiB the file is refused as a whole: A goes from Space back to the default 29, and the
    // reset that follows must not save over a file that was never read.
    const std::string big = text + std::string(1u << 20, '#');
    binds_put(path, big);
    vux_nes_binds_init(path.c_str());
    vux_nes_binds_reset(path.c_str(), 0);
    EXPECT_EQ(vux_nes_binds_get(path.c_str(), 0, A), 29);
    EXPECT_EQ(binds_slurp(path), big);
    // The permission bits do not stop root, so the unreadable file can only be set up for an
    // ordinary user.
    if (geteuid() != 0) {
        binds_put(path, text);
        chmod(path.c_str(), 0);
        vux_nes_binds_init(path.c_str());
        vux_nes_camera_bind_reset(path.c_str());
        // The file has to be readable again before its content can be compared.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
    // A folder that does not exist: nothing is made, the defaults stand.
    vux_nes_binds_init(dir.file("none/keybinds.ini").c_str());
    EXPECT_EQ(vux_nes_binds_get(dir.file("none/keybinds.ini").c_str(), 0, A), 29);
    // Neither the file nor its parent folder is created, though a first run in an existing folder
    // does write a file.
    EXPECT_FALSE(std::filesystem::exists(dir.file("none")));
    // One capture spans the whole test, because googletest allows only one at a time for a stream.
    // It has to end here so that the next test can start its own.
    testing::internal::GetCapturedStderr();
}

} // namespace
