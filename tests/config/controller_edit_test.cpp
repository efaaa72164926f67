// The in-place edit of game.toml's [controller] table on before/after texts: replacement, insertion,
// a new table, line endings kept line by line, other TOML spellings of the table and the key, and
// the files it must leave alone.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "config.h"
#include "config_fixture.h"

namespace fs = std::filesystem;
using namespace VelkarothV4;
using namespace config_test;

// Every row runs in its own scratch project, so no row sees the file of another. The whole file is
// compared byte for byte, which pins line endings, blank lines and the presence or absence of a
// final line feed as well as the value.
TEST(ControllerEdit, BeforeAndAfter) {
    // A replaced line is rewritten whole as key = value, so indentation, quotes, odd spacing and a
    // trailing comment are lost. An inserted key goes after the last non-blank line of the table:
    // with x = 1, two blank lines and [audio], it lands directly under x = 1. A missing final line
    // feed stays missing when the key joins an existing table, but a newly added table ends with
    // one. In the mixed row the new line takes CR LF like the header, while x = 1 keeps its bare
    // line feed.
    const struct {
        const char *name;
        const char *before; // null: no file
        const char *key;
        bool value;
        const char *after; // null: the call fails and the file is unchanged
    } cases[] = {
        {"missing file", nullptr, "multitap_analog", true, "\n[controller]\nmultitap_analog = true\n"},
        {"no table", "[game]\nname = \"x\"\n", "multitap_analog", true,
         "[game]\nname = \"x\"\n\n[controller]\nmultitap_analog = true\n"},
        {"no table, no final line feed", "[game]\nname = 1", "k", false,
         "[game]\nname = 1\n\n[controller]\nk = false\n"},
        {"replace, comment lost", "[controller]\nmultitap_analog = false # old\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n"},
        {"replace an indented line whole", "[controller]\n  multitap_analog=false\nx = 1\n",
         "multitap_analog", true, "[controller]\nmultitap_analog = true\nx = 1\n"},
        {"prefix of a longer key", "[controller]\nmultitap_analog = true\n", "multitap", false,
         "[controller]\nmultitap_analog = true\nmultitap = false\n"},
        {"key in another table", "[video]\nmultitap_analog = false\n[controller]\nx = 1\n", "multitap_analog",
         true, "[video]\nmultitap_analog = false\n[controller]\nx = 1\nmultitap_analog = true\n"},
        {"before trailing blank lines", "[controller]\nx = 1\n\n\n[audio]\n", "multitap_analog", true,
         "[controller]\nx = 1\nmultitap_analog = true\n\n\n[audio]\n"},
        {"after a commented-out key", "[controller]\n# multitap_analog = false\n", "multitap_analog", true,
         "[controller]\n# multitap_analog = false\nmultitap_analog = true\n"},
        {"last table without final line feed", "[controller]\nx = 1", "multitap_analog", true,
         "[controller]\nx = 1\nmultitap_analog = true"},
        {"header only, no line feed", "[controller]", "k", true, "[controller]\nk = true"},
        {"empty body", "[controller]\n[audio]\n", "k", true, "[controller]\nk = true\n[audio]\n"},
        {"sub-table ends the body", "[controller]\nx = 1\n[controller.sub]\nk = 1\n", "k", true,
         "[controller]\nx = 1\nk = true\n[controller.sub]\nk = 1\n"},
        {"header with blanks", "[ controller ]\nmultitap_analog = false\n", "multitap_analog", true,
         "[ controller ]\nmultitap_analog = true\n"},
        {"quoted header and trailing comment", "[\"controller\"] # pads\nk = 0\n", "k", true,
         "[\"controller\"] # pads\nk = true\n"},
        {"tab before =", "[controller]\nmultitap_analog\t= false\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n"},
        {"several blanks before =", "[controller]\nmultitap_analog   = false\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n"},
        {"quoted key", "[controller]\n\"multitap_analog\" = false\n'k2' = 1\n", "multitap_analog", true,
         "[controller]\nmultitap_analog = true\n'k2' = 1\n"},
        {"CRLF kept", "[game]\r\nname = 1\r\n[controller]\r\nx = 1\r\n", "k", true,
         "[game]\r\nname = 1\r\n[controller]\r\nx = 1\r\nk = true\r\n"},
        {"CRLF replace", "[controller]\r\nk = false\r\n", "k", true, "[controller]\r\nk = true\r\n"},
        {"CRLF new table", "a = 1\r\n", "k", true, "a = 1\r\n\r\n[controller]\r\nk = true\r\n"},
        {"mixed endings: each line keeps its own", "[controller]\r\nx = 1\n", "k", true,
         "[controller]\r\nx = 1\nk = true\r\n"},
        {"header text inside a multi-line string", "s = \"\"\"\n[controller]\n\"\"\"\n", "k", true,
         "s = \"\"\"\n[controller]\n\"\"\"\n\n[controller]\nk = true\n"},
        {"key text inside a multi-line array", "[controller]\nlist = [\n  \"k = 1\",\n]\n", "k", true,
         "[controller]\nlist = [\n  \"k = 1\",\n]\nk = true\n"},
        {"array of tables", "[[controller]]\nk = 1\n", "k", true, nullptr},
        {"root inline table", "controller = { k = false }\n", "k", true, nullptr},
        {"root dotted key", "controller.k = false\n[game]\n", "k", true, nullptr},
        {"dotted key in the table", "[controller]\nk.x = 1\n", "k", true, nullptr},
        {"key defined as a sub-table", "[controller]\n[controller.k]\nx = 1\n", "k", true, nullptr},
        {"value over several lines", "[controller]\nk = [\n  true,\n]\n", "k", true, nullptr},
        {"key needing quotes", "[controller]\n", "a b", true, nullptr},
        {"empty key", "[controller]\n", "", true, nullptr},
    };
    for (const auto &c : cases) {
        TempProject p;
        const fs::path file = p.path("game.toml");
        if (c.before) p.write("game.toml", c.before);
        const bool ok = upsert_game_toml_controller_bool(file, c.key, c.value);
        // The result and the file contents are checked apart, because a call could report failure
        // after it had already changed the file.
        EXPECT_EQ(ok, c.after != nullptr) << c.name;
        if (c.after) {
            EXPECT_EQ(p.read("game.toml"), c.after) << c.name;
        } else if (c.before) {
            EXPECT_EQ(p.read("game.toml"), c.before) << c.name;
        }
    }
}

// A null or empty key has to be refused before anything is written. A missing file is otherwise
// created, as the first row of the table test shows, so the check that game.toml does not exist
// proves the refusal came first.
TEST(ControllerEdit, RefusalsLeaveEverythingAlone) {
    TempProject p;
    EXPECT_FALSE(upsert_game_toml_controller_bool(p.path("game.toml"), nullptr, true));
    EXPECT_FALSE(upsert_game_toml_controller_bool(p.path("game.toml"), "", true));
    EXPECT_FALSE(fs::exists(p.path("game.toml")));

    // An existing file that cannot be read is not replaced by a file holding only the table.
    fs::create_directories(p.path("dir.toml"));
    // The path exists but opening it as text cannot work. This separates "missing", which counts
    // as an empty file, from "unreadable", which must fail.
    EXPECT_FALSE(upsert_game_toml_controller_bool(p.path("dir.toml"), "k", true));
    EXPECT_TRUE(fs::is_directory(p.path("dir.toml")));
}

TEST(ControllerEdit, ReplacesDurablyThroughLinksAndKeepsTheMode) {
    TempProject p;
    const fs::path real = p.write("cfg/game.toml", "[controller]\nk = false\n");
    ::chmod(real.c_str(), 0640);
    // The link target is relative, so it resolves from the folder holding the link and reaches
    // cfg/game.toml under the project root.
    fs::create_symlink("cfg/game.toml", p.path("game.toml"));
    ASSERT_TRUE(upsert_game_toml_controller_bool(p.path("game.toml"), "k", true));
    // Renaming a new file onto the link's own path would turn the link into a regular file and
    // leave cfg/game.toml with the old value. This check and the next one catch both halves of
    // that.
    EXPECT_TRUE(fs::is_symlink(p.path("game.toml")));
    EXPECT_EQ(p.read("cfg/game.toml"), "[controller]\nk = true\n");
    struct stat st {};
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    // The mask drops the file type bits. Mode 0640 differs from the 0644 that a new file gets
    // under the common umask 022, so a replacement created with default permissions would show
    // here.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // The edited file still reads as TOML with the key set once.
    GameToml t = GameToml::minimal();
    p.write("full.toml", t.text() + "[controller]\nmultitap_analog = false\n");
    ASSERT_TRUE(upsert_game_toml_controller_bool(p.path("full.toml"), "multitap_analog", true));
    // TOML forbids defining a key twice, so a leftover old line beside the new one would make this
    // load throw instead of returning true.
    EXPECT_TRUE(load_game_config(p.path("full.toml")).runtime.multitap_analog.value);
}
