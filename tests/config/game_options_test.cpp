// game_options.toml: declared options in file order, their optional keys and ranges, and the
// messages of a malformed entry.
#include <gtest/gtest.h>

#include <toml.hpp>

#include "config.h"
#include "config_fixture.h"

using namespace VelkarothV4;
using namespace config_test;

// Having no options is not an error: an empty path, a missing file, an empty file and a file
// without option entries yield an empty list, so none of these four calls may throw.
TEST(GameOptions, Reading) {
    TempProject p;
    EXPECT_TRUE(load_game_options("").options.empty());
    EXPECT_TRUE(load_game_options(p.path("missing.toml")).options.empty());
    EXPECT_TRUE(load_game_options(p.write("o.toml", "")).options.empty());
    EXPECT_TRUE(load_game_options(p.write("o.toml", "[other]\nx = 1\n")).options.empty());

    const GameOptions o = load_game_options(p.write("o.toml", R"(
[[option]]
name = "volume"
addr = "0x800A0000"
size = 1
init_store_pc = "80012340"
max = 10
min = 10

[[option]]
name = "mode"
addr = "800A0002"
size = 2
min = 5
)"));
    ASSERT_EQ(o.options.size(), 2u);
    // Equal limits are accepted: max = 10 with min = 10 passes, and the true flag records that a
    // range was given.
    EXPECT_TRUE((o.options[0] == GameOption{"volume", 0x800A0000, 1, 0x80012340, true, 10, 10}));
    // min = 5 without max gives no range: the flag stays false and the 5 is dropped, leaving 0 and
    // 0. The omitted init_store_pc reads as 0.
    EXPECT_TRUE((o.options[1] == GameOption{"mode", 0x800A0002, 2, 0, false, 0, 0}));
}

TEST(GameOptions, Failures) {
    // 4294967297 is 2^32 + 1, which would become 1, a valid size, if it were cut to 32 bits first.
    // The message must quote the full number, so the check has to come before any narrowing.
    const struct {
        const char *entry;
        const char *message;
        Match match;
    } cases[] = {
        {"name = \"v\"\naddr = \"1\"\nsize = 4", "game_options [[option]] 'v' size must be 1 or 2: 4",
         Match::Exact},
        {"name = \"v\"\naddr = \"1\"\nsize = 4294967297",
         "game_options [[option]] 'v' size must be 1 or 2: 4294967297", Match::Exact},
        {"name = \"v\"\naddr = \"1\"\nsize = 1\nmax = 1\nmin = 2", "game_options 'v' max (1) < min (2)",
         Match::Exact},
        {"name = \"v\"\naddr = \"zz\"\nsize = 1",
         "config field 'game_options [[option]] 'v' addr': expected hex string, got 'zz' (no conversion)",
         Match::Exact},
        {"name = \"v\"\naddr = \"1\"\nsize = 1\ninit_store_pc = \"q\"",
         "config field 'game_options 'v' init_store_pc': expected hex string, got 'q' (no conversion)",
         Match::Exact},
        {"name = \"v\"\naddr = 1\nsize = 1", "bad_cast to string", Match::Contains},
        {"name = \"v\"\nsize = 1", "key \"addr\" not found", Match::Contains},
        {"name = \"v\"\naddr = \"1\"\nsize = 1\nmax = \"9\"", "bad_cast to integer", Match::Contains},
    };
    TempProject p;
    for (const auto &c : cases) {
        const std::string got = thrown(
            [&] { load_game_options(p.write("o.toml", std::string("[[option]]\n") + c.entry + "\n")); });
        if (c.match == Match::Exact)
            EXPECT_EQ(got, c.message) << c.entry;
        else
            EXPECT_NE(got.find(c.message), std::string::npos) << got;
    }
    // Here option itself has the wrong type: a number is no array, and below, an array of numbers
    // holds no table.
    EXPECT_NE(thrown([&] { load_game_options(p.write("o.toml", "option = 1\n")); }).find("bad_cast to array"),
              std::string::npos);
    EXPECT_NE(
        thrown([&] { load_game_options(p.write("o.toml", "option = [1]\n")); }).find("bad_cast to table"),
        std::string::npos);
    // The header lacks its second closing bracket, and the parser's syntax_error must reach the
    // caller as that type.
    EXPECT_THROW(load_game_options(p.write("o.toml", "[[option]\n")), toml::syntax_error);
}
