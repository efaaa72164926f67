// Host path functions and hexadecimal numbers: the lexical absolute test on POSIX and Windows
// forms, resolving against a base, relative paths inside a folder, and parse_hex's exact rules.
#include <gtest/gtest.h>

#include <unistd.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using config_test::TempProject;
using config_test::thrown;

TEST(HostPath, AbsoluteTest) {
    const struct {
        const char *path;
        bool absolute;
    } cases[] = {
        {"C:\\games\\x.cue", true},
        {"C:/games/x.cue", true},
        {"c:\\x", true},
        {"C:x.cue", false},
        {"C:", false},
        {"1:\\x", false},
        {"\\games\\x.cue", false},
        {"\\\\server\\share\\x.cue", true},
        {"//server/share/x.cue", true},
        {"\\\\?\\C:\\x", true},
        {"\\\\", false},
        {"/usr/share/game.toml", true},
        {"/", true},
        {"///x", true},
        {"relative/game.toml", false},
        {"game.toml", false},
        {"", false},
        {"./game.toml", false},
        {"~/game.toml", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(host_path_is_absolute(c.path), c.absolute) << c.path;
}

TEST(HostPath, ResolveAndAbsolute) {
    const fs::path cwd = fs::current_path();
    EXPECT_EQ(host_resolve("/srv/game", "discs/a.cue"), fs::path("/srv/game/discs/a.cue"));
    EXPECT_EQ(host_resolve("/srv/game", "/other/b.cue"), fs::path("/other/b.cue"));
    // On POSIX std::filesystem sees E:\b.cue as relative, so a plain join would put it under the
    // base; the lexical test has to decide first.
    EXPECT_EQ(host_resolve("D:\\game", "E:\\b.cue"), fs::path("E:\\b.cue"));
    // A Windows base stays absolute by the lexical test, so nothing is prefixed with the cwd.
    EXPECT_TRUE(host_path_is_absolute(host_resolve("D:\\game", "discs\\a.cue")));
    EXPECT_EQ(host_resolve("base", "x/y"), cwd / "base/x/y");

    // Seeding ec with an error shows that host_absolute clears it, even for C:/x, which comes back
    // unchanged.
    std::error_code ec = std::make_error_code(std::errc::io_error);
    EXPECT_EQ(host_absolute("C:/x", ec), fs::path("C:/x"));
    EXPECT_FALSE(ec);
    EXPECT_EQ(host_absolute("rel", ec), cwd / "rel");
    EXPECT_FALSE(ec);
}

// Conversion skips leading whitespace and stops at the first character that cannot continue the
// number. Whitespace there ends it, so "1F zz" gives 0x1F, but "12g" is refused. A bare "0x" reads
// as 0 with the x left over, hence trailing characters. A minus sign wraps modulo 2^32, so -1
// gives 0xFFFFFFFF, yet the range limit applies to the magnitude and -100000000 fails.
TEST(HostPath, ParseHex) {
    const struct {
        const char *text;
        uint32_t value;
        const char *reason; // null when it converts
    } cases[] = {
        {"80010000", 0x80010000, nullptr},
        {"0x80010000", 0x80010000, nullptr},
        {"0X1f", 0x1F, nullptr},
        {" 1F zz", 0x1F, nullptr},
        {"0x80010000 comment", 0x80010000, nullptr},
        {"\t0xAbC\n", 0xABC, nullptr},
        {"-1", 0xFFFFFFFF, nullptr},
        {"+10", 0x10, nullptr},
        {"-0", 0, nullptr},
        {"FFFFFFFF", 0xFFFFFFFF, nullptr},
        {"00000000FFFFFFFF", 0xFFFFFFFF, nullptr},
        {"100000000", 0, "out of range"},
        {"-100000000", 0, "out of range"},
        {"xyz", 0, "no conversion"},
        {"", 0, "no conversion"},
        {"   ", 0, "no conversion"},
        {"-", 0, "no conversion"},
        {"0x", 0, "trailing characters"},
        {"0x8001_0000", 0, "trailing characters"},
        {"12g", 0, "trailing characters"},
        {"0xg", 0, "trailing characters"},
    };
    for (const auto &c : cases) {
        if (!c.reason) {
            EXPECT_EQ(parse_hex(c.text, "f.k"), c.value) << c.text;
        } else {
            EXPECT_EQ(thrown([&] { parse_hex(c.text, "game.load_address"); }),
                      std::string("config field 'game.load_address': expected hex string, got '") + c.text +
                          "' (" + c.reason + ")")
                << c.text;
        }
    }
}

TEST(HostPath, RelativeToFolder) {
    TempProject p;
    const fs::path root = p.root();
    p.write("discs/a.cue", "");
    // The link gives one file two spellings: link/a.cue against discs yields a.cue only if links
    // are resolved on both sides before comparing.
    fs::create_symlink(root / "discs", root / "link");
    const struct {
        fs::path path;
        fs::path folder;
        // A path outside the folder comes back as it was, not as a chain of .. steps. So does a
        // relative path, or one given with an empty folder.
        fs::path expected;
    } cases[] = {
        {root / "discs/a.cue", root, "discs/a.cue"},
        {root / "discs/new.cue", root, "discs/new.cue"}, // need not exist
        {root, root, "."},
        {root / "link/a.cue", root / "discs", "a.cue"}, // links resolved on both sides
        {root / "discs/../discs/a.cue", root, "discs/a.cue"},
        {"/elsewhere/a.cue", root, "/elsewhere/a.cue"},
        {root.parent_path() / "b.cue", root, root.parent_path() / "b.cue"},
        {"discs\\a.cue", root, "discs\\a.cue"}, // relative: unchanged, backslashes kept on POSIX
        {"", root, ""},
        {root / "a", "", root / "a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(relative_to_folder(c.path, c.folder), c.expected) << c.path;
}
