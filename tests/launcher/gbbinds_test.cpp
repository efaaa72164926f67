// The Game Boy runner's runtime_prefs.ini: one key per binding (the repair of a file that binds one
// twice, and a set taking the key from its old binding), the reading rules, the preference lines
// kept (against a hand-written file), and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"

namespace {

// The tests write a small preferences file, load it with vux_gb_binds_init and compare both the
// bindings in memory and the file's text with what the rules demand. The enumerators are the input
// numbers 0 to 7 that the calls take, and their order also settles which input keeps a shared key.
// Slot 0 is an input's primary key and slot 1 its alternate, with 0 for no key. Loading changes
// only memory; a set or a reset also writes the file. A set returns 0 when done, 1 when refused
// and 2 when the file could not be written.
enum Input { UP, DOWN, LEFT, RIGHT, A, B, START, SELECT };
// The numbers as they stand in the file after "key:", so key:44 is kSpace.
constexpr int kZ = 29, kUp = 82, kSpace = 44;

TEST(GbBinds, LoadingRulesAndTheRepairOfSharedKeys) {
    // 19 characters and 240 blanks make 259, over the limit of 255. Only the length can rule the
    // line out, as blanks at the end are otherwise ignored.
    const std::string too_long = "keyboard.a.0=key:44" + std::string(240, ' ') + "\n";
    // Most rows name the binding that wins the key and the one that loses it. In the first row
    // start takes 29, the default of a's primary, so a reads 0. In "then the lower input" b's line
    // comes first, yet a keeps 44 because 4 is below 5.
    const struct {
        const char *name, *text;
        int input, slot, key;                   // a binding after loading
        int other_input, other_slot, other_key; // and another
    } cases[] = {
        {"a user's choice beats a default", "keyboard.start.0=key:29\n", START, 0, kZ, A, 0, 0},
        {"an alternate user's choice beats a default primary", "keyboard.select.1=key:82\n", SELECT, 1, kUp,
         UP, 0, 0},
        {"a primary beats an alternate", "keyboard.up.1=key:44\nkeyboard.down.0=key:44\n", DOWN, 0, kSpace,
         UP, 1, 0},
        {"then the lower input", "keyboard.b.0=key:44\nkeyboard.a.0=key:44\n", A, 0, kSpace, B, 0, 0},
        {"none and junk values",
         "keyboard.start.1=none\nkeyboard.a.0=junk\nkeyboard.b.0=key:\nkeyboard.b.1=key:600\n", START, 1, 0,
         A, 0, kZ},
        {"more junk", "keyboard.b.0=key: 5\nkeyboard.b.1=key:5x\nkeyboard.up.0=keys:5\n\x01\xff=\n=key:5\n",
         B, 0, 27, B, 1, 14},
        {"blanks, CRLF, no final newline", "  keyboard.up.0 \t=   key:44  \r\n\tkeyboard.up.1=none", UP, 0,
         kSpace, UP, 1, 0},
        {"names exact, slots 0 and 1",
         "keyboard.UP.0=key:44\nKeyboard.up.0=key:44\nkeyboard.up.2=key:44\nkeyboard.up=key:44\n", UP, 0, kUp,
         UP, 1, 26},
        {"comments", "# keyboard.up.0=key:44\n  ; keyboard.up.1=key:44\n", UP, 0, kUp, UP, 1, 26},
        {"the none value unbinds a default", "keyboard.select.1=none\n", SELECT, 1, 0, SELECT, 0, 42},
        {"a line over 255 characters", too_long.c_str(), A, 0, kZ, B, 0, 27},
    };
    BindsTempDir dir;
    const std::string path = dir.file("runtime_prefs.ini");
    for (const auto &c : cases) {
        binds_put(path, c.text);
        // The path is the same for each row, so loading has to start again from the defaults; a
        // binding left over from the row before would fail the next one.
        vux_gb_binds_init(path.c_str());
        EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), c.input, c.slot), c.key) << c.name;
        EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), c.other_input, c.other_slot), c.other_key) << c.name;
        EXPECT_EQ(binds_slurp(path), c.text) << c.name; // the repair is written by the next change only
    }
    // An input or slot past the end reads as 0, like an unbound one, and the call without a slot
    // reads the primary.
    EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), 8, 0), 0);
    EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), 0, 2), 0);
    EXPECT_EQ(vux_gb_binds_get(path.c_str(), SELECT), 42);
    EXPECT_EQ(vux_gb_binds_get(path.c_str(), 8), 0);
}

TEST(GbBinds, ASetTakesTheKeyAndWritesEveryBindingLine) {
    BindsTempDir dir;
    const std::string path = dir.file("runtime_prefs.ini");
    const char *p = path.c_str();
    // The file mixes other preferences, a section line, uneven blanks and a last line without a
    // newline, to show which lines a write keeps and which it puts in its own form.
    binds_put(path, "# runner preferences\nwindow.scale=3\nkeyboard.up.0=key:82\naudio.volume = 70\n"
                    "keyboard.start.1 = key:44\n[section]\n  keyboard.a.0 =key:29");
    vux_gb_binds_init(p);
    EXPECT_EQ(vux_gb_binds_set_slot(p, B, 1, kUp), 0); // Up leaves up's primary
    EXPECT_EQ(vux_gb_binds_get_slot(p, UP, 0), 0);
    EXPECT_EQ(binds_slurp(path), binds_golden("gb_runtime_prefs.ini"));
    // Refused: nothing changes, nothing is written.
    EXPECT_EQ(vux_gb_binds_set_slot(p, A, 0, 513), 1);
    // 512 is refused as well as 513, so the highest key number lies below 512.
    EXPECT_EQ(vux_gb_binds_set_slot(p, A, 0, 512), 1);
    EXPECT_EQ(vux_gb_binds_set_slot(p, 8, 0, kSpace), 1);
    EXPECT_EQ(vux_gb_binds_set_slot(p, A, 2, kSpace), 1);
    EXPECT_EQ(vux_gb_binds_set(p, -1, kSpace), 1);
    // The refusals must leave both memory and the file alone, so both are checked.
    EXPECT_EQ(vux_gb_binds_get_slot(p, A, 0), kZ);
    EXPECT_EQ(binds_slurp(path), binds_golden("gb_runtime_prefs.ini"));
    EXPECT_EQ(vux_gb_binds_set(p, SELECT, kSpace), 0); // from start's alternate
    EXPECT_EQ(vux_gb_binds_get_slot(p, START, 1), 0);
    EXPECT_EQ(vux_gb_binds_set_slot(p, A, 1, 0), 0); // 0 clears, and takes nothing
    EXPECT_EQ(vux_gb_binds_get_slot(p, UP, 0), 0);
    // Loading again shows that the file carries the moves: b's alternate still has the Up key, and
    // the default of up's primary does not take it back.
    vux_gb_binds_init(p);
    EXPECT_EQ(vux_gb_binds_get_slot(p, SELECT, 0), kSpace);
    EXPECT_EQ(vux_gb_binds_get_slot(p, A, 1), 0);
    EXPECT_EQ(vux_gb_binds_get_slot(p, B, 1), kUp);

    vux_gb_binds_reset(p);
    const std::string reset = binds_slurp(path);
    // The reset puts binding lines already present back to their defaults in place, with the other
    // lines kept around them.
    EXPECT_EQ(reset.rfind("# runner preferences\nwindow.scale=3\nkeyboard.up.0=key:82\naudio.volume = 70\n"
                          "keyboard.start.1=none\n[section]\nkeyboard.a.0=key:29\n",
                          0),
              0u);
    EXPECT_NE(reset.find("\nkeyboard.b.1=key:14\n"), std::string::npos);
    // A line repeated: every copy takes the value, so none can bring an old key back.
    binds_put(path, "keyboard.a.0=key:5\nkeyboard.a.0=key:6\n");
    vux_gb_binds_init(p);
    // Had only the first copy been changed, the line with key:6 would still be in the file for the
    // next load.
    vux_gb_binds_set_slot(p, A, 0, 7);
    EXPECT_EQ(binds_slurp(path).rfind("keyboard.a.0=key:7\nkeyboard.a.0=key:7\n", 0), 0u);
}

TEST(GbBinds, WithoutAPathOrAReadableFile) {
    BindsTempDir dir;
    vux_gb_binds_init(nullptr);
    // Without a path the binding lives in memory only, and the set still counts as done.
    // gb_write_prefs has the opposite sense: 0 when nothing was written and 1 on success.
    EXPECT_EQ(vux_gb_binds_set_slot(nullptr, A, 0, kSpace), 0);
    EXPECT_EQ(vux_gb_binds_get_slot(nullptr, A, 0), kSpace);
    vux_gb_binds_reset(nullptr);
    EXPECT_EQ(vux_gb_binds_get_slot(nullptr, A, 0), kZ);
    EXPECT_EQ(gb_write_prefs(nullptr), 0);

    const std::string path = dir.file("runtime_prefs.ini");
    const std::string text = "window.scale=3\nkeyboard.a.0=key:44\n";
    binds_put(path, text);
    // What the failures below print is captured and dropped at the end, which keeps it out of the
    // test's output.
    testing::internal::CaptureStderr();
    {
        // The fault lasts for this block only. The set reports 2, the file keeps its old text, and
        // the new key still holds in memory.
        BindsRenameFault fault;
        vux_gb_binds_init(path.c_str());
        EXPECT_EQ(vux_gb_binds_set_slot(path.c_str(), A, 0, kZ), 2);
    }
    EXPECT_EQ(binds_slurp(path), text);
    EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), A, 0), kZ);
    // The padding takes the file past 1 MiB. It is not read, so a has its default and not 44, and
    // the reset must not write over content that was never loaded.
    const std::string big = text + std::string(1u << 20, '#');
    binds_put(path, big);
    vux_gb_binds_init(path.c_str());
    EXPECT_EQ(vux_gb_binds_get_slot(path.c_str(), A, 0), kZ);
    vux_gb_binds_reset(path.c_str());
    EXPECT_EQ(binds_slurp(path), big);
    // Root can read a file whatever its mode, so this part would prove nothing there.
    if (geteuid() != 0) {
        binds_put(path, text);
        chmod(path.c_str(), 0);
        vux_gb_binds_init(path.c_str());
        EXPECT_EQ(vux_gb_binds_set_slot(path.c_str(), A, 0, kSpace), 2);
        // The mode is put back first, or the test itself could not read the file to compare it.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
    testing::internal::GetCapturedStderr();
    // A missing file is made with the sixteen lines.
    const std::string fresh = dir.file("fresh.ini");
    vux_gb_binds_init(fresh.c_str());
    EXPECT_EQ(gb_write_prefs(fresh.c_str()), 1);
    EXPECT_EQ(binds_slurp(fresh).rfind("keyboard.up.0=key:82\nkeyboard.up.1=key:26\n", 0), 0u);
}

} // namespace
