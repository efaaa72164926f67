// The N64 runner's input.cfg: the reading rules, the whole file against a hand-written one, an
// unbound input staying unbound, the labels, the default path, and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "launcher_binds.h"

namespace {

// Device numbers as the binds interface takes them: 0 goes with the "kb." lines of the file and 1
// with the "pad." lines.
constexpr int kKb = 0, kPad = 1;
// Indices of the inputs used below, not the full list, hence the jump from 3 to 8. Index 18 is
// already out of range.
enum Input { A = 0, B = 1, Z = 2, START = 3, L = 8 };

// One binding as the interface reports it. Unbound is {0, -1}; in the file kind 1 is written as
// key, 5 as joybtn, 6 as joyaxis+ and 7 as joyaxis-.
struct Slot {
    int kind, code;
    bool operator==(const Slot &) const = default;
};
Slot slot_of(const char *path, int device, int input, int slot) {
    // The starting -5 matches no expected binding, so a getter that leaves its outputs alone
    // cannot pass for an unbound slot.
    Slot s{-5, -5};
    vux_n64_binds_get(path, device, input, slot, &s.kind, &s.code);
    return s;
}

TEST(N64Binds, ReadingRules) {
    // Line order matters, because a slot-0 line clears slot 1. With kb.A.1=key:44 first and
    // kb.A.0=key:27 second, slot 1 ends as {0, -1}; the other way round it keeps {1, 44}. In the
    // junk case every line is rejected, so A keeps its default 27 and never becomes 99.
    const struct {
        const char *name, *text;
        int device, input, slot;
        Slot want;
    } cases[] = {
        {"slot 1 before slot 0 is cleared", "kb.A.1=key:44\nkb.A.0=key:27\n", kKb, A, 1, {0, -1}},
        {"slot 1 after slot 0 holds", "kb.A.0=key:27\nkb.A.1=key:44\n", kKb, A, 1, {1, 44}},
        {"a lower-case input name", "kb.a.0=key:99\n", kKb, A, 0, {1, 27}},
        {"slot 2", "kb.Z.2=key:99\n", kKb, Z, 1, {1, 44}},
        {"none", "pad.Z.0=none\n", kPad, Z, 0, {0, -1}},
        {"a slot-0 line clears the default slot 1", "pad.Z.0=button:3\n", kPad, Z, 1, {0, -1}},
        {"junk and half lines",
         "\x01\xff=\nkb..0=key:99\nkb.A=key:99\n.A.0=key:99\nKB.A.0=key:99\nkb.A.0=key:\nkb.A.0=axis:5\n"
         "kb.A.0=key:99 \nkb.A.0=key:9x\nkb.A.0=none:3\nkb.A.-0=key:99\n#kb.A.0=key:99\nkb.A.0\n",
         kKb,
         A,
         0,
         {1, 27}},
        {"CRLF and no final newline", "kb.A.0=key:99\r\nkb.B.0=joyaxis-:3", kKb, B, 0, {7, 3}},
        {"a slot 1 alone", "pad.L.1=joybtn:7\n", kPad, L, 1, {5, 7}},
    };
    BindsTempDir dir;
    const std::string path = dir.file("input.cfg");
    for (const auto &c : cases) {
        // All cases share one path, so each init has to start again from the defaults, or a
        // binding read for one case would show up in the next.
        binds_put(path, c.text);
        // The result is 1 when a file was read, even one full of junk lines; without a file it is
        // 0.
        EXPECT_EQ(vux_n64_binds_init(path.c_str()), 1) << c.name;
        EXPECT_EQ(slot_of(path.c_str(), c.device, c.input, c.slot), c.want) << c.name;
        EXPECT_EQ(binds_slurp(path), c.text) << c.name; // loading writes nothing
    }
}

TEST(N64Binds, TheFileAndWhatComesBack) {
    BindsTempDir dir;
    const std::string path = dir.file("input.cfg");
    const char *p = path.c_str();
    // A missing file gives 0 and is not created by loading. The first write comes from the reset,
    // and resetting the keyboard alone gives the full defaults file because the pad still holds
    // its own defaults.
    EXPECT_EQ(vux_n64_binds_init(p), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    vux_n64_binds_reset_device(p, 0);
    EXPECT_EQ(binds_slurp(path), binds_golden("n64_input_defaults.cfg"));

    // What the binding pages write for "none" stays unbound at the next start; so does a kind the
    // file has no text for.
    EXPECT_EQ(vux_n64_binds_set(p, kKb, START, 0, 0, -1), 1);
    EXPECT_EQ(vux_n64_binds_set(p, kPad, A, 0, 9, 3), 1);
    EXPECT_EQ(vux_n64_binds_set(p, kPad, Z, 1, 0, -1), 1);
    EXPECT_EQ(vux_n64_binds_set(p, kKb, B, 1, 6, 2), 1);
    const std::string text = binds_slurp(path);
    // Clearing slot 0 through the setter leaves slot 1 at 88, unlike a slot-0 line in the file.
    // Slot 0 must therefore be written before slot 1, or the next load would lose the 88.
    EXPECT_NE(text.find("\nkb.START.0=none\nkb.START.1=key:88\n"), std::string::npos);
    EXPECT_NE(text.find("\npad.A.0=none\n"), std::string::npos);
    // The default for pad Z has a slot 1, so the unbound slot is written out as "none".
    EXPECT_NE(text.find("\npad.Z.0=axis+:4\npad.Z.1=none\n"), std::string::npos);
    EXPECT_NE(text.find("\nkb.B.0=key:29\nkb.B.1=joyaxis+:2\n"), std::string::npos);
    EXPECT_EQ(text.find("kb.A.1"), std::string::npos); // an unbound slot bound by no default
    ASSERT_EQ(vux_n64_binds_init(p), 1);
    EXPECT_EQ(slot_of(p, kKb, START, 0), (Slot{0, -1}));
    EXPECT_EQ(slot_of(p, kKb, START, 1), (Slot{1, 88}));
    EXPECT_EQ(slot_of(p, kPad, A, 0), (Slot{0, -1}));
    EXPECT_EQ(slot_of(p, kPad, Z, 1), (Slot{0, -1}));
    EXPECT_EQ(slot_of(p, kKb, B, 1), (Slot{6, 2}));
    // With both devices reset, the file has to match the defaults byte for byte, leaving no trace
    // of the four changes.
    vux_n64_binds_reset_device(p, 1);
    vux_n64_binds_reset_device(p, 0);
    EXPECT_EQ(binds_slurp(path), binds_golden("n64_input_defaults.cfg"));

    // Out of range: the results of the interface, and nothing changes.
    int kind = 7, code = 7;
    // An input out of range gives 1 and reports an unbound slot, whereas a device or a slot out of
    // range gives 0.
    EXPECT_EQ(vux_n64_binds_get(p, 0, 18, 0, &kind, &code), 1);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(vux_n64_binds_get(p, 2, 0, 0, &kind, &code), 0);
    EXPECT_EQ(vux_n64_binds_get(p, 0, 0, 2, nullptr, nullptr), 0);
    // With both outputs null the result is the key code itself, here A's default 27.
    EXPECT_EQ(vux_n64_binds_get(p, 0, 0, 0, nullptr, nullptr), 27);
    // The setter follows the same split: a bad input gives 1 and a bad device 0, and neither
    // touches the file.
    EXPECT_EQ(vux_n64_binds_set(p, 0, -1, 0, 1, 4), 1);
    EXPECT_EQ(vux_n64_binds_set(p, -1, 0, 0, 1, 4), 0);
    vux_n64_binds_reset_device(p, 2);
    EXPECT_EQ(binds_slurp(path), binds_golden("n64_input_defaults.cfg"));
}

TEST(N64Binds, Labels) {
    // A code past the named ones falls back to a general text: pad button 14 is "D-Pad Right" but
    // 15 is "Button", and axis 5 is "RT" but 6 is "Axis-". The triggers keep their name in either
    // direction. An unknown kind such as 8 gets the same label as an unbound slot.
    const struct {
        int kind, code;
        const char *label;
    } cases[] = {
        {3, 4, "LT"},           {2, 15, "Button"},      {0, 27, "\xE2\x80\x94"},
        {8, 1, "\xE2\x80\x94"}, {1, 44, "Space"},       {1, 600, "Key 600"},
        {2, 6, "Start"},        {2, 14, "D-Pad Right"}, {3, 0, "L-Stick Right"},
        {4, 1, "L-Stick Up"},   {4, 5, "RT"},           {4, 6, "Axis-"},
        {3, 6, "Axis+"},        {5, 3, "Btn 3"},        {6, 2, "Axis 2+"},
        {7, 1, "Axis 1-"},
    };
    for (const auto &c : cases) {
        char out[32];
        // The length is in bytes, so the escaped label, a single UTF-8 character, counts as three.
        EXPECT_EQ(vux_n64_binds_label(c.kind, c.code, out, sizeof out), static_cast<int>(strlen(c.label)));
        EXPECT_STREQ(out, c.label) << c.kind << " " << c.code;
    }
    char small[4] = "xyz";
    // With size 0 not even a terminator is written, so the buffer keeps "xyz".
    EXPECT_EQ(vux_n64_binds_label(3, 0, small, 0), 0);
    EXPECT_STREQ(small, "xyz");
    EXPECT_EQ(vux_n64_binds_label(3, 0, nullptr, 8), 1);
    // The result is the full length of "L-Stick Right", 13, and not what fitted. Four bytes hold
    // three characters and the terminator.
    EXPECT_EQ(vux_n64_binds_label(3, 0, small, sizeof small), 13); // cut, never overrun
    EXPECT_STREQ(small, "L-S");
}

TEST(N64Binds, WithoutAPathTheFileIsInTheWorkingFolder) {
    BindsTempDir dir;
    const std::filesystem::path before = std::filesystem::current_path();
    // The working folder belongs to the whole process, so it is put back before the test ends. The
    // checks in between are EXPECTs, which let the restoring line run even when they fail.
    std::filesystem::current_path(dir.path);
    EXPECT_EQ(vux_n64_binds_init(""), 0);
    // A null path and an empty one both mean input.cfg in the working folder.
    EXPECT_EQ(vux_n64_binds_set(nullptr, kKb, A, 0, 1, 4), 1);
    std::filesystem::current_path(before);
    EXPECT_NE(binds_slurp(dir.path / "input.cfg").find("\nkb.A.0=key:4\n"), std::string::npos);
}

TEST(N64Binds, AFileThatCannotBeReadOrReplacedIsLeftAsItWas) {
    BindsTempDir dir;
    const std::string path = dir.file("input.cfg");
    const std::string text = "# mine\nkb.A.0=key:4\n";
    binds_put(path, text);
    ASSERT_EQ(vux_n64_binds_init(path.c_str()), 1);
    {
        BindsRenameFault fault;
        testing::internal::CaptureStderr();
        // Replacing the file fails while the fault object lives, and the setter reports that with
        // 0. Standard error is captured to keep the expected message out of the test log.
        EXPECT_EQ(vux_n64_binds_set(path.c_str(), kKb, A, 0, 1, 5), 0);
        testing::internal::GetCapturedStderr();
    }
    EXPECT_EQ(binds_slurp(path), text);
    EXPECT_EQ(slot_of(path.c_str(), kKb, A, 0), (Slot{1, 5})); // kept in memory
    // The padding alone is 1,048,576 bytes, so the file is over 1 MiB and is refused. The load
    // then gives 0 and drops the 5 held in memory for the default 27.
    const std::string big = text + std::string(1u << 20, '#');
    binds_put(path, big);
    testing::internal::CaptureStderr();
    EXPECT_EQ(vux_n64_binds_init(path.c_str()), 0);
    EXPECT_EQ(slot_of(path.c_str(), kKb, A, 0), (Slot{1, 27}));
    // A file that could not be read is not overwritten either, since a save would replace the
    // user's lines with defaults.
    EXPECT_EQ(vux_n64_binds_set(path.c_str(), kKb, A, 0, 1, 5), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(binds_slurp(path), big);
    // Root can read a file whatever its mode, so removing the permissions would cause no failure
    // there.
    if (geteuid() != 0) {
        binds_put(path, text);
        chmod(path.c_str(), 0);
        testing::internal::CaptureStderr();
        vux_n64_binds_reset_device(path.c_str(), 0);
        EXPECT_NE(testing::internal::GetCapturedStderr().find("[launcher] "), std::string::npos);
        // The mode is restored first because the comparison has to read the file itself.
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
}

} // namespace
