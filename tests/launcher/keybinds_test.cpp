// The PlayStation keyboard store and the two-player keybinds file: their layouts (against
// hand-written files), the loading rules, the runtime's reader and writer agreeing with the store
// both ways, and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "input.h"
#include "launcher_binds.h"

namespace {

// Files named keybinds.ini are written, loaded and read back through the PlayStation store, the
// runtime's own reader and writer, and the separate two-player code. The store numbers players and
// inputs from 0 and gets the path on each call; the other two number players from 1. A key is an
// SDL scancode, 0 is none, and a mouse button is 512 plus its number, so Mouse3 is 515. Bindings
// stay in memory between calls, so an init call is needed before a file changed from elsewhere is
// seen.
constexpr int kX = 27, kZ = 29, kSpace = 44, kMouse3 = 515;

TEST(PsxKeybinds, ANewFileHoldsTheDefaults) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    vux_psx_binds_init(path.c_str());
    EXPECT_EQ(binds_slurp(path), binds_golden("psx_keybinds_defaults.ini"));
    // Index 4 is the last of five players and input 15 is select. Out of range, as with player 5
    // or input 24 below, the answer is 0.
    EXPECT_EQ(vux_psx_binds_get(path.c_str(), 4, 15), 229);
    EXPECT_EQ(vux_psx_binds_get(path.c_str(), 5, 0), 0);
    EXPECT_EQ(vux_psx_binds_get(path.c_str(), 0, 24), 0);
}

// A name's place here is the store's input number: cross is 6, the input used most in these tests.
const char *const kStoreOrder[24] = {"up",      "down",     "left",  "right",   "triangle", "circle",
                                     "cross",   "square",   "l1",    "l2",      "r1",       "r2",
                                     "l3",      "r3",       "start", "select",  "ls_up",    "ls_down",
                                     "ls_left", "ls_right", "rs_up", "rs_down", "rs_left",  "rs_right"};

// Player 2 has None for the whole list of 24 inputs. The loading test expects such a player to get
// the defaults back, with cross on X.
std::string all_none_player2() {
    std::string text = "[player1]\ncross = Z\n[player2]\n";
    for (const char *key : kStoreOrder)
        text += std::string(key) + " = None\n";
    return text;
}

TEST(PsxKeybinds, LoadingRules) {
    // The table keeps only a pointer to this text, so the string has to outlive it.
    const std::string kAllNone = all_none_player2();
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    // player and input count from 0, and rewritten tells whether init replaced the file. In the
    // row with players 0 and 6, "Cross = S" under [player1] reads as 22, the scancode of S: key
    // names ignore case and the two odd sections have no effect.
    const struct {
        const char *name, *text;
        int player, input, primary, alternate;
        bool rewritten;
    } cases[] = {
        {"another console's file", "[player1]\nup = W\ndown = S\nl2 = Q\nstart = Return\n", 0, 0, 82, 0,
         true},
        {"primary and alternate", "[player1]\ncross = X, Space\n", 0, 6, kX, kSpace, false},
        {"primary alone", "[player1]\ncross = X\n", 0, 6, kX, 0, false},
        {"a player all None", kAllNone.c_str(), 1, 6, kX, 0, false},
        {"player 0 and 6 ignored", "[player0]\ncross = Z\n[player6]\ncross = Z\n[player1]\nCross = S\n", 0, 6,
         22, 0, false},
        {"Mouse3 and RMB", "[player1]\ncross = Mouse3, RMB\n", 0, 6, kMouse3, kMouse3, false},
        {"CRLF, BOM, no final newline", "\xEF\xBB\xBF[player3]\r\nsquare = Space\r\ncross = x", 2, 6, kX, 0,
         false},
        {"junk", "\x01\x02\n[player1\n=\n\xff\xfe = \x80\ncross =\n", 0, 6, 0, 0, false},
    };
    for (const auto &c : cases) {
        binds_put(path, c.text);
        vux_psx_binds_init(path.c_str());
        EXPECT_EQ(vux_psx_binds_get_slot(path.c_str(), c.player, c.input, 0), c.primary) << c.name;
        EXPECT_EQ(vux_psx_binds_get_slot(path.c_str(), c.player, c.input, 1), c.alternate) << c.name;
        EXPECT_EQ(binds_slurp(path) != c.text, c.rewritten) << c.name;
    }
}

TEST(PsxKeybinds, SettingSlotsClearsTheEqualOtherSlot) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    const char *p = path.c_str();
    vux_psx_binds_init(p);
    vux_psx_binds_set_slot(p, 0, 6, 1, kSpace);
    // Space is already the alternate, so making it the primary empties the alternate. Loading has
    // no such rule: the row "Mouse3, RMB" above keeps 515 in both slots.
    vux_psx_binds_set(p, 0, 6, kSpace);
    EXPECT_EQ(vux_psx_binds_get_slot(p, 0, 6, 1), 0);
    vux_psx_binds_set_slot(p, 0, 6, 1, kSpace);
    // The other way round, the primary is emptied and the alternate does not move up to fill it.
    EXPECT_EQ(vux_psx_binds_get(p, 0, 6), 0);
    vux_psx_binds_set(p, 0, 7, kSpace); // two inputs may share a key
    EXPECT_EQ(vux_psx_binds_get_slot(p, 0, 6, 1), kSpace);
    vux_psx_binds_set_slot(p, 1, 6, 1, kMouse3);
    EXPECT_NE(binds_slurp(path).find("[player2]\n"), std::string::npos);
    // The writer pads the names so that the equals signs line up. X is player 2's untouched
    // default.
    EXPECT_NE(binds_slurp(path).find("cross     = X, Mouse3\n"), std::string::npos);
    vux_psx_binds_reset(p, 0);
    // Reading the file again shows that the reset of player 1 was saved and that player 2 kept
    // Mouse3.
    vux_psx_binds_init(p);
    EXPECT_EQ(vux_psx_binds_get(p, 0, 6), kX);
    EXPECT_EQ(vux_psx_binds_get_slot(p, 0, 6, 1), 0);
    EXPECT_EQ(vux_psx_binds_get_slot(p, 1, 6, 1), kMouse3);
}

// The runtime's reader and writer agree with the store over keys, None and mouse buttons.
TEST(PsxKeybinds, TheRuntimeAndTheStoreReadEachOther) {
    // Covers two keys, no key, a mouse button in either slot, and two mouse buttons on a stick
    // direction (20 is rs_up).
    const struct {
        int input, primary, alternate;
    } table[] = {{6, kX, kSpace}, {5, 0, 0}, {7, kMouse3, 0}, {4, kZ, kMouse3}, {20, 513, 517}};
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    vux_psx_binds_init(path.c_str());
    for (const auto &t : table) {
        vux_psx_binds_set_slot(path.c_str(), 2, t.input, 0, t.primary);
        vux_psx_binds_set_slot(path.c_str(), 2, t.input, 1, t.alternate);
    }
    // The runtime numbers its players from 1 and its inputs in an order of its own (matched by name).
    auto runtime_index = [](int store_input) {
        for (int j = 0; j < 24; ++j)
            if (std::string(psx_keybinds_button_name(j)) == kStoreOrder[store_input]) return j;
        // Stopped by the ASSERT_GE below before it can serve as an index.
        return -1;
    };
    // The runtime's bindings belong to the process; after a reset, what is read next comes from
    // the file.
    psx_keybinds_reset_all_for_test();
    // The runtime is given the folder with its final slash, the store the file itself.
    ASSERT_EQ(psx_keybinds_init((dir.path.string() + "/").c_str()), 1);
    for (int input = 0; input < 24; ++input) {
        const int r = runtime_index(input);
        ASSERT_GE(r, 0) << kStoreOrder[input];
        // Player 3 of the runtime is index 2 in the store.
        EXPECT_EQ(psx_keybinds_get_button(3, r), vux_psx_binds_get_slot(path.c_str(), 2, input, 0)) << input;
        EXPECT_EQ(psx_keybinds_get_button_alt(3, r), vux_psx_binds_get_slot(path.c_str(), 2, input, 1))
            << input;
    }
    for (const auto &t : table) {
        // Player 4 gets the pairs of player 3 with the slots swapped, so neither defaults nor the
        // earlier values could pass for them.
        psx_keybinds_set_button_for_test(4, runtime_index(t.input), t.alternate);
        psx_keybinds_set_button_alt_for_test(4, runtime_index(t.input),
                                             t.primary == t.alternate ? 0 : t.primary);
    }
    ASSERT_EQ(psx_keybinds_save(), 1);
    // The store still holds what it read before the runtime saved, so it has to load again.
    vux_psx_binds_init(path.c_str());
    for (int input = 0; input < 24; ++input) {
        const int r = runtime_index(input);
        EXPECT_EQ(vux_psx_binds_get_slot(path.c_str(), 3, input, 0), psx_keybinds_get_button(4, r)) << input;
        EXPECT_EQ(vux_psx_binds_get_slot(path.c_str(), 3, input, 1), psx_keybinds_get_button_alt(4, r))
            << input;
    }
    psx_keybinds_reset_all_for_test();
}

TEST(PsxKeybinds, AFileThatCannotBeReadOrReplacedIsLeftAsItWas) {
    BindsTempDir dir;
    const std::string path = dir.file("keybinds.ini");
    const std::string text = "[player1]\ncross = Z\n";
    binds_put(path, text);
    {
        BindsRenameFault fault;
        // With renames failing, the file keeps Z while the new key is still taken in memory. The
        // get below therefore answers Space, and once the fault is gone the same values can be
        // saved.
        vux_psx_binds_init(path.c_str());
        vux_psx_binds_set(path.c_str(), 0, 6, kSpace);
        EXPECT_EQ(psx_kb_write_ini(path.c_str()), 0);
    }
    EXPECT_EQ(binds_slurp(path), text);
    EXPECT_EQ(vux_psx_binds_get(path.c_str(), 0, 6), kSpace);
    EXPECT_EQ(psx_kb_write_ini(path.c_str()), 1);
    // Over 1 MiB the file is not read: the defaults, and the file is not written.
    const std::string big = "[player1]\ncross = Z\n" + std::string((1u << 20) + 1, '#');
    binds_put(path, big);
    vux_psx_binds_init(path.c_str());
    EXPECT_EQ(vux_psx_binds_get(path.c_str(), 0, 6), kX);
    vux_psx_binds_set(path.c_str(), 0, 6, kSpace);
    EXPECT_EQ(binds_slurp(path), big);
    if (geteuid() != 0) {
        binds_put(path, text);
        chmod(path.c_str(), 0);
        vux_psx_binds_init(path.c_str());
        // The store could not read the file, so saving now would put defaults over the user's
        // bindings.
        vux_psx_binds_set(path.c_str(), 0, 6, kSpace);
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
}

TEST(TwoPlayerKeybinds, ThePathTheFileAndThePlayers) {
    BindsTempDir dir;
    testing::internal::CaptureStdout();
    // Only the folder of the path counts: game.exe here and keybinds.ini further down lead to the
    // same file.
    ASSERT_EQ(morvekui_keybinds_init(dir.file("game.exe").c_str()), 1);
    const std::string path = dir.file("keybinds.ini");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Wrote " + path + "\n");
    morvekui_keybinds_set_button(2, 0, kSpace);
    morvekui_keybinds_set_button(3, 0, kZ); // player 3 is player 1
    EXPECT_EQ(morvekui_keybinds_get_button(1, 0), kZ);
    // Player 2 keeps Space, which goes into the file compared below.
    morvekui_keybinds_reset_player(1);
    EXPECT_EQ(morvekui_keybinds_get_button(3, 0), kX);
    // The buttons are 0 to 15; 16 has no key and the name "?".
    EXPECT_EQ(morvekui_keybinds_get_button(1, 16), 0);
    EXPECT_STREQ(morvekui_keybinds_button_name(16), "?");
    ASSERT_EQ(morvekui_keybinds_save(), 1);
    EXPECT_EQ(binds_slurp(path), binds_golden("two_player_keybinds.ini"));

    binds_put(path, "[Player1]\na = Q\n[player2]\nA = tab\nb = mouse3\nx = Nonsense\n");
    testing::internal::CaptureStdout();
    ASSERT_EQ(morvekui_keybinds_init(path.c_str()), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + path + "\n");
    EXPECT_EQ(morvekui_keybinds_get_button(1, 0), kX); // "Player1" is no section of this file
    // 43 is Tab, so key names and values ignore case here, although section names do not.
    EXPECT_EQ(morvekui_keybinds_get_button(2, 0), 43);
    // This file knows no mouse buttons: mouse3 reads as none, just like the unknown name after it.
    EXPECT_EQ(morvekui_keybinds_get_button(2, 1), 0);
    EXPECT_EQ(morvekui_keybinds_get_button(2, 2), 0);
    // The bindings belong to the process, and the mask test below counts on the default keys.
    morvekui_keybinds_reset_player(2);

    // A folder too long for the store's path means the working folder's file, which a failing
    // rename keeps this test from touching.
    const std::string deep = "/" + std::string(498, 'd') + "/x.exe";
    // A keybinds.ini already in the working folder would be loaded rather than written, so the
    // check is skipped then.
    if (!std::filesystem::exists("keybinds.ini")) {
        BindsRenameFault fault;
        testing::internal::CaptureStderr();
        EXPECT_EQ(morvekui_keybinds_init(deep.c_str()), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("\"keybinds.ini\""), std::string::npos);
    }
}

TEST(TwoPlayerKeybinds, ThePressedMaskInSnesOrder) {
    unsigned char keys[512] = {};
    EXPECT_EQ(morvekui_keybinds_read_player(nullptr, 1), 0);
    keys[kX] = 1;
    // X is bound to button 0, the file's "a", and sets bit 3, while Z sets bit 11. The mask has an
    // order of its own: by button number X would give 1.
    EXPECT_EQ(morvekui_keybinds_read_player(keys, 1), 8);
    keys[kX] = 0;
    keys[kZ] = 1;
    EXPECT_EQ(morvekui_keybinds_read_player(keys, 2), 2048);
    keys[20] = 1; // l2 is no bit of the mask
    EXPECT_EQ(morvekui_keybinds_read_player(keys, 1), 2048);
}

} // namespace
