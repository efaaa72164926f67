// The Genesis runner's settings.ini: the player sections a change rewrites (against a hand-written
// file), the reading rules, the runner's other lines kept, and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"

namespace {

// The tests load a settings file with vux_genesis_binds_init, change one player's bindings and
// compare the bindings in memory and the file's text with the expected ones. Players count from 0,
// so player 0 owns the section [input.p1] and player 3 is the last; the enumerators are the button
// numbers 0 to 11. Each button has a key and a pad binding. A change goes to memory and then to
// the file, where only that player's section is rewritten, so many checks load the file again to
// see what was really saved.
enum Button { UP, DOWN, LEFT, RIGHT, A, B, C, START, X, Y, Z, MODE };
constexpr int kSpace = 44;

// Returns the text unchanged when from is not in it; the comparison at the call then fails, so a
// missing line does not go unnoticed.
std::string replace_first(std::string text, const std::string &from, const std::string &to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Kind 0 is no binding, 1 a button and 2 an axis. The direction is -1 or 1 for an axis and 0
// otherwise: "axis:5:-" reads as {2, 5, -1} and "button:6" as {1, 6, 0}.
struct Pad {
    int kind, code, direction;
    bool operator==(const Pad &) const = default;
};
Pad pad_of(const char *path, int player, int button) {
    // -9 is no valid value for these fields, so one that the getter left unset shows up in the
    // comparison.
    Pad p{-9, -9, -9};
    // The direction comes back both as the result and through the last pointer. The two calls
    // check that they agree, and that the pointers may be null.
    p.direction = vux_genesis_binds_get_pad(path, player, button, &p.kind, &p.code, nullptr);
    int direction = -9;
    vux_genesis_binds_get_pad(path, player, button, nullptr, nullptr, &direction);
    EXPECT_EQ(direction, p.direction);
    return p;
}

TEST(GenesisBinds, AChangeRewritesOnlyItsPlayersSection) {
    BindsTempDir dir;
    const std::string path = dir.file("settings.ini");
    const char *p = path.c_str();
    binds_put(path, "; runner settings\n[video]\nscale = 3\nfullscreen = false\n\n[input.p1]\nkey.Up = 82\n"
                    "pad.Start = button:6\n\n[audio]\nvolume = 80");
    // 1 means that the file was read; a missing, oversized or unreadable one gives 0 and leaves
    // the defaults.
    ASSERT_EQ(vux_genesis_binds_init(p), 1);
    vux_genesis_binds_set_pad(p, 0, A, 2, 5, -7);   // p1 has key.Up only: it stays, the rest follow
    vux_genesis_binds_set_key(p, 1, START, kSpace); // p2 has no section: a blank line and all 24
    vux_genesis_binds_reset(p, 2);                  // p3: no keys, the pad's defaults
    vux_genesis_binds_set_key(p, 4, START, kSpace); // no fifth player
    vux_genesis_binds_set_pad(p, 0, 12, 1, 3, 0);   // nor a thirteenth button
    EXPECT_EQ(binds_slurp(path), binds_golden("genesis_settings.ini"));
    ASSERT_EQ(vux_genesis_binds_init(p), 1);
    // The -7 given above was stored as -1: only the sign of an axis direction counts.
    EXPECT_EQ(pad_of(p, 0, A), (Pad{2, 5, -1}));
    EXPECT_EQ(vux_genesis_binds_get_key(p, 1, START), kSpace);
    EXPECT_EQ(vux_genesis_binds_get_key(p, 2, UP), 0);
    EXPECT_EQ(pad_of(p, 2, MODE), (Pad{1, 4, 0}));
    // Resetting a player already at the defaults writes the same bytes again, so repeated resets
    // add no lines or sections.
    vux_genesis_binds_reset(p, 2);
    EXPECT_EQ(binds_slurp(path), binds_golden("genesis_settings.ini"));

    // A missing file is made with the one section; a blank last line needs no other.
    const std::string fresh = dir.file("fresh.ini");
    EXPECT_EQ(vux_genesis_binds_init(fresh.c_str()), 0);
    // Loading alone does not create the file; the write that follows does.
    EXPECT_FALSE(std::filesystem::exists(fresh));
    EXPECT_EQ(gen_write_player(fresh.c_str(), 0), 1);
    const std::string one = binds_slurp(fresh);
    EXPECT_EQ(one.rfind("[input.p1]\nkey.Up = 82\n", 0), 0u);
    // One header and 24 lines, a key and a pad line for each of the 12 buttons.
    EXPECT_EQ(std::count(one.begin(), one.end(), '\n'), 25);
    binds_put(fresh, "[video]\n\n");
    vux_genesis_binds_set_key(fresh.c_str(), 0, UP, 5);
    // The file had no player section, so the one added equals the section made above except for
    // key.Up.
    EXPECT_EQ(binds_slurp(fresh), "[video]\n\n" + replace_first(one, "key.Up = 82", "key.Up = 5"));
}

TEST(GenesisBinds, ReadingRules) {
    // Each row gives the text, the button to look at, and the key and pad binding expected there;
    // what the text does not set keeps its default. A key that is no number gives 0, not the
    // default, and "12abc" gives 12. In the row with the unclosed header, "[input.p1" does not end
    // p3's section, so the 9 belongs to player 2.
    const struct {
        const char *name, *text;
        int player, button, key;
        Pad pad;
    } cases[] = {
        {"axis with a minus", "[input.p1]\npad.A = axis:5:-\n", 0, A, 29, {2, 5, -1}},
        {"axis without a direction", "[input.p1]\npad.A=axis:5\n", 0, A, 29, {2, 5, 1}},
        {"names are case-sensitive",
         "[input.p1]\nkey.up = 5\npad.a = none\nKey.Up = 5\n",
         0,
         UP,
         82,
         {1, 11, 0}},
        {"none and unknown values clear", "[input.p2]\npad.Up = none\n", 1, UP, 12, {0, 0, 0}},
        {"button without a number", "[input.p2]\npad.Up = button:\n", 1, UP, 12, {1, 0, 0}},
        {"a leading number", "[input.p1]\n\tkey.Up\t=  12abc \r\n", 0, UP, 12, {1, 11, 0}},
        {"text reads as 0", "[input.p1]\nkey.Up = abc\n", 0, UP, 0, {1, 11, 0}},
        {"a header without ']' keeps the section",
         "[input.p3]\n[input.p1\nkey.Up = 9\n",
         2,
         UP,
         9,
         {1, 11, 0}},
        {"other sections and none",
         "key.Up = 1\n[Input.p1]\nkey.Up = 2\n[input.p5]\nkey.Up = 3\n",
         0,
         UP,
         82,
         {1, 11, 0}},
        {"comments", "[input.p1]\n# key.Up = 1\n; key.Up = 2\n", 0, UP, 82, {1, 11, 0}},
        {"a line over 511 characters", "[input.p1]\nkey.Up = 7", 0, UP, 82, {1, 11, 0}},
        {"junk", "\x01\xff[\n]\n[input.p1]\x80\n=\n\xfe=\xfe\n", 0, UP, 82, {1, 11, 0}},
        {"the last line of a key wins",
         "[input.p1]\nkey.Up = 5\n[input.p1]\nkey.Up = 6",
         0,
         UP,
         6,
         {1, 11, 0}},
    };
    BindsTempDir dir;
    const std::string path = dir.file("settings.ini");
    for (const auto &c : cases) {
        std::string text = c.text;
        // The 10 characters of the key line and 510 blanks make 520, over the limit of 511, so Up
        // stays at 82 and not 7. The row is found by its name, so the name here and in the table
        // must change together.
        if (std::string(c.name) == "a line over 511 characters") text += std::string(510, ' ');
        binds_put(path, text);
        EXPECT_EQ(vux_genesis_binds_init(path.c_str()), 1) << c.name;
        EXPECT_EQ(vux_genesis_binds_get_key(path.c_str(), c.player, c.button), c.key) << c.name;
        EXPECT_EQ(pad_of(path.c_str(), c.player, c.button), c.pad) << c.name;
        // Loading leaves the file as it is, even when it holds junk or lines that were ignored.
        EXPECT_EQ(binds_slurp(path), text) << c.name;
    }
    // A button or player past the end reads as unbound.
    EXPECT_EQ(vux_genesis_binds_get_key(path.c_str(), 0, 12), 0);
    EXPECT_EQ(pad_of(path.c_str(), 4, 0), (Pad{0, 0, 0}));
    // Names are matched exactly, without the "key." or "pad." in front; an unknown or null name
    // gives -1.
    EXPECT_EQ(gen_button_by_name("Mode"), MODE);
    EXPECT_EQ(gen_button_by_name("mode"), -1);
    EXPECT_EQ(gen_button_by_name(nullptr), -1);
}

TEST(GenesisBinds, RepeatedLinesAndCrlfFiles) {
    BindsTempDir dir;
    const std::string path = dir.file("settings.ini");
    const char *p = path.c_str();
    // Every copy of a key takes the new value, so no old one comes back at the next load.
    binds_put(path, "[input.p1]\nkey.Up = 5\nkey.Up = 6\n[input.p1]\nkey.Up = 7\n");
    vux_genesis_binds_init(p);
    vux_genesis_binds_set_key(p, 0, UP, 9);
    // The last line of a key wins at loading, so an old 7 left in the second section would come
    // back here.
    vux_genesis_binds_init(p);
    EXPECT_EQ(vux_genesis_binds_get_key(p, 0, UP), 9);
    const std::string text = binds_slurp(path);
    EXPECT_EQ(text.rfind("[input.p1]\nkey.Up = 9\nkey.Up = 9\n", 0), 0u);
    EXPECT_NE(text.find("\n[input.p1]\nkey.Up = 9\n"), std::string::npos);
    // A '[' line without ']' ends no section, for the reader as for the writer.
    binds_put(path, "[input.p1]\n[oops\nkey.Up = 5\n");
    vux_genesis_binds_init(p);
    vux_genesis_binds_set_key(p, 0, UP, 9);
    vux_genesis_binds_init(p);
    EXPECT_EQ(vux_genesis_binds_get_key(p, 0, UP), 9);
    // The missing lines are added after key.Up in the same section, since the unclosed header
    // above it did not end that section.
    EXPECT_EQ(binds_slurp(path).rfind("[input.p1]\n[oops\nkey.Up = 9\nkey.Down = 81\n", 0), 0u);
    // A CRLF file keeps its line ends, the lines added take them too.
    binds_put(path, "[video]\r\nscale = 3\r\n[input.p1]\r\n key.Up = 5 \r\n");
    vux_genesis_binds_init(p);
    // Only Down is changed, but the whole section is written anew: key.Up loses its outer blanks,
    // and the bindings that had no line get one.
    vux_genesis_binds_set_key(p, 0, DOWN, 9);
    const std::string crlf = binds_slurp(path);
    EXPECT_EQ(crlf.rfind(
                  "[video]\r\nscale = 3\r\n[input.p1]\r\nkey.Up = 5\r\nkey.Down = 9\r\nkey.Left = 80\r\n", 0),
              0u);
    // Equal counts show that the added lines did not come with a bare newline.
    EXPECT_EQ(std::count(crlf.begin(), crlf.end(), '\n'), std::count(crlf.begin(), crlf.end(), '\r'));
}

TEST(GenesisBinds, AFileThatCannotBeReadOrReplacedIsLeftAsItWas) {
    BindsTempDir dir;
    const std::string path = dir.file("settings.ini");
    const std::string text = "[video]\nscale = 3\n";
    binds_put(path, text);
    testing::internal::CaptureStderr();
    {
        // The fault covers this block only. The setter's result is not looked at, so
        // gen_write_player shows the failed write by returning 0.
        BindsRenameFault fault;
        vux_genesis_binds_init(path.c_str());
        vux_genesis_binds_set_key(path.c_str(), 0, UP, kSpace);
        EXPECT_EQ(gen_write_player(path.c_str(), 0), 0);
    }
    EXPECT_EQ(binds_slurp(path), text);
    // The new key holds in memory although the file could not be replaced.
    EXPECT_EQ(vux_genesis_binds_get_key(path.c_str(), 0, UP), kSpace);
    // Over 1 MiB with the padding, so the file is not read: Up has its default 82 and not 5, and
    // the reset must leave the unread text alone.
    const std::string big = "[input.p1]\nkey.Up = 5\n" + std::string(1u << 20, '#');
    binds_put(path, big);
    EXPECT_EQ(vux_genesis_binds_init(path.c_str()), 0);
    EXPECT_EQ(vux_genesis_binds_get_key(path.c_str(), 0, UP), 82);
    vux_genesis_binds_reset(path.c_str(), 0);
    EXPECT_EQ(binds_slurp(path), big);
    // Root ignores the file's mode and would read it all the same, so the check runs for other
    // users only.
    if (geteuid() != 0) {
        binds_put(path, text);
        chmod(path.c_str(), 0);
        EXPECT_EQ(vux_genesis_binds_init(path.c_str()), 0);
        vux_genesis_binds_set_pad(path.c_str(), 0, UP, 0, 0, 0);
        // Made readable again before the comparison, which has to open the file itself.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
    testing::internal::GetCapturedStderr();
}

} // namespace
