// The binding pages over the N64, NES, Genesis and Game Boy profiles: a captured key, a reset and
// the labels each reach the console's own file, and the pad, camera, Zapper and slot branches.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_services.h"

namespace {

// SDL's scancode for Space. Some consoles' files store this number and others the key's name, so
// the expected lines below differ in form.
constexpr int kSpace = 44;

// Members initialise in declaration order, so dir has to stay first: config and binds are both
// paths inside it.
struct ConsolePages {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), binds;
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    // The view is zeroed first, so the fields not set here reach the model as null or 0. The load
    // comes after the init because it fills the labels of a model that already has its platform.
    ConsolePages(const char *platform, const char *file) : binds(dir.file(file)) {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        load();
    }
    // Reads the same two paths into the same model again, which lets a test tell a stored value
    // from one held only in memory.
    void load() { launcher_binds_load(m.get(), config.c_str(), binds.c_str()); }
    // Reads the file afresh on each call, so it sees the latest write. Text with a newline at both
    // ends matches only a whole line.
    bool file_has(const std::string &text) const {
        return binds_slurp(binds).find(text) != std::string::npos;
    }
};

// The button index follows each console's own order: A is 0 on the N64 but 4 on the others here.
// The NES texts include the section header, so they also require a to be the first line under
// player 1.
TEST(ConsoleBindsPages, AKeyAResetAndTheLabelsReachEachConsolesFile) {
    const struct {
        const char *platform, *file;
        int button;
        const char *bound_line, *default_line, *default_label;
    } cases[] = {
        {"NINTENDO 64", "input.cfg", 0, "\nkb.A.0=key:44\n", "\nkb.A.0=key:27\n", "X"},
        {"NINTENDO ENTERTAINMENT SYSTEM", "keybinds.ini", 4, "[player1]\na = Space\n", "[player1]\na = Z\n",
         "Z"},
        {"SEGA GENESIS", "settings.ini", 4, "\nkey.A = 44\n", "\nkey.A = 29\n", "Z"},
        {"GAME BOY", "runtime_prefs.ini", 4, "keyboard.a.0=key:44\n", "keyboard.a.0=key:29\n", "Z"},
        {"GAME BOY COLOR", "runtime_prefs.ini", 5, "keyboard.b.0=key:44\n", "keyboard.b.0=key:27\n", "X"},
    };
    for (const auto &c : cases) {
        ConsolePages p(c.platform, c.file);
        EXPECT_STREQ(p.m->key_labels[0][c.button], c.default_label) << c.platform;
        // The binds calls count players from 1 and the model's arrays from 0, so player 1 shows up
        // in key_labels[0].
        launcher_binds_set_button(p.m.get(), 1, c.button, kSpace);
        EXPECT_TRUE(p.file_has(c.bound_line)) << c.platform << "\n" << binds_slurp(p.binds);
        EXPECT_STREQ(p.m->key_labels[0][c.button], "Space") << c.platform;
        // Spoils the label in memory, so a load that failed to refill it would leave the question
        // mark and fail the check below.
        std::strcpy(p.m->key_labels[0][c.button], "?");
        p.load(); // the label comes back from the file
        EXPECT_STREQ(p.m->key_labels[0][c.button], "Space") << c.platform;
        // No load follows, so the reset itself must update both the file and the label.
        launcher_binds_reset_player(p.m.get(), 1);
        EXPECT_TRUE(p.file_has(c.default_line)) << c.platform << "\n" << binds_slurp(p.binds);
        EXPECT_STREQ(p.m->key_labels[0][c.button], c.default_label) << c.platform;
    }
}

TEST(ConsoleBindsPages, PadCameraZapperAndSlotBranches) {
    {
        ConsolePages n64("NINTENDO 64", "input.cfg");
        EXPECT_STREQ(n64.m->key_labels[0][2], "Left Shift");
        n64.m->settings.player_source[0] = 2; // a gamepad player's field goes to the pad device
        // With the source at 2 the change lands in pad.A.0 and not in kb.A.0; the -1 is stored as
        // none.
        launcher_binds_set_field(n64.m.get(), 1, 0, 0, 0, -1);
        EXPECT_TRUE(n64.file_has("\npad.A.0=none\n"));
        std::strcpy(n64.m->settings.player_guid[0], "0300aabbccdd");
        // Holds back what the calls below print. Each capture must be ended by its GetCaptured
        // call, as gtest allows one capturer per stream at a time.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        // Kind 1 is a button and kind 2 an axis with a direction: 1, 7 is stored as button:7, and
        // 2, 3, -1 as axis-:3.
        launcher_binds_set_pad_button(n64.m.get(), 1, 3, 1, 7, 0);
        launcher_binds_set_pad_button(n64.m.get(), 1, 10, 2, 3, -1);
        EXPECT_TRUE(n64.file_has("\npad.START.0=button:7\n"));
        EXPECT_TRUE(n64.file_has("\npad.C_UP.0=axis-:3\n"));
        // The source is still the gamepad, so the pad lines go back to their defaults: A from none
        // to button 0, START from 7 to 6.
        launcher_binds_reset_player(n64.m.get(), 1);
        testing::internal::GetCapturedStderr();
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(n64.file_has("\npad.A.0=button:0\n"));
        EXPECT_TRUE(n64.file_has("\npad.START.0=button:6\n"));
    }
    {
        ConsolePages nes("NINTENDO ENTERTAINMENT SYSTEM", "keybinds.ini");
        EXPECT_STREQ(nes.m->camera_labels[0], "Keypad 8");
        EXPECT_TRUE(nes.m->zapper_mouse);
        launcher_binds_set_camera(nes.m.get(), 0, kSpace);
        EXPECT_TRUE(nes.file_has("\nlook_up = Space\n"));
        EXPECT_STREQ(nes.m->camera_labels[0], "Space");
        // The view declared two players, yet the third is still written and, after the load below,
        // labelled in key_labels[2].
        launcher_binds_set_button(nes.m.get(), 3, 0, kSpace); // the store's third player
        EXPECT_TRUE(nes.file_has("[player3]\nup = Space\n"));
        // This call takes no model, so the flags are checked only after the load that follows.
        launcher_binds_set_zapper(0, 1);
        nes.load();
        EXPECT_FALSE(nes.m->zapper_mouse);
        EXPECT_TRUE(nes.m->zapper_crosshair);
        EXPECT_STREQ(nes.m->camera_labels[0], "Space");
        EXPECT_STREQ(nes.m->key_labels[2][0], "Space");
        launcher_binds_reset_camera(nes.m.get());
        EXPECT_TRUE(nes.file_has("\nlook_up = Keypad 8\n"));
        EXPECT_STREQ(nes.m->camera_labels[0], "Keypad 8");
    }
    {
        ConsolePages gen("SEGA GENESIS", "settings.ini");
        // Axis 5 pushed negative is written as axis:5:- here, where the N64 file puts the sign
        // before the colon. Player 2 has a section of its own.
        launcher_binds_set_pad_button(gen.m.get(), 2, 4, 2, 5, -1);
        EXPECT_TRUE(gen.file_has("[input.p2]\n"));
        EXPECT_TRUE(gen.file_has("\npad.A = axis:5:-\n"));
        EXPECT_STREQ(gen.m->pad_labels[1][4], "righttrigger-");
        gen.load();
        EXPECT_STREQ(gen.m->pad_labels[1][4], "righttrigger-");
        // A button that was never bound keeps its default label after the reload.
        EXPECT_STREQ(gen.m->pad_labels[1][0], "dpup");
    }
    {
        ConsolePages gb("GAME BOY", "runtime_prefs.ini");
        EXPECT_STREQ(gb.m->alt_key_labels[0][0], "W");
        // The arguments are player 1, button 4 (a), slot 1 (the alternate) and scancode 26, which
        // is W. The slot becomes the last number of the key, as in keyboard.a.1.
        launcher_binds_set_button_slot(gb.m.get(), 1, 4, 1, 26); // W leaves up's alternate
        EXPECT_TRUE(gb.file_has("keyboard.up.1=none\n"));
        EXPECT_TRUE(gb.file_has("keyboard.a.1=key:26\n"));
        EXPECT_STREQ(gb.m->alt_key_labels[0][4], "W");
        EXPECT_STREQ(gb.m->alt_key_labels[0][0], "(unbound)");
    }
}

} // namespace
