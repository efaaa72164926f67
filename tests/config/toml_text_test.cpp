// What is refused before the TOML library sees a document: here the keys that go into an array
// defined empty before them, which the library cannot take, against documents that only look alike.
#include <gtest/gtest.h>

#include "config_toml.h"

using namespace VelkarothV4;

TEST(TomlText, KeysIntoAnEmptyArrayAreRefusedBeforeTheLibrary) {
    const struct {
        const char *text;
        const char *key;   // the key refused, or nullptr for a document that goes to the library
        const char *array; // the empty array it goes into
    } cases[] = {
        {"game = []\ngame.a = 1\n", "game.a", "game"},
        {"game = []\n[game.a]\n", "game.a", "game"},
        {"game = []\n[[game.a.b]]\n", "game.a.b", "game"},
        {"[t]\nlist = [ # nothing yet\n\n]\n[t.list.x]\n", "t.list.x", "t.list"},
        {"\"game\" = []\n[ 'game' . a ]\n", "game.a", "game"},
        {"\"g\\u0061me\" = []\ngame.b = 2\n", "game.b", "game"},
        {"x.y = []\n[x.y.z]\n", "x.y.z", "x.y"},
        {"v = { a = [], a.b = 1 }\n", "a.b", "a"},
        {"[[t]]\nl = []\n[t.l.m]\n", "t.l.m", "t.l"},
        // Alike, but no key goes into an empty array.
        {"game = []\n[other.a]\n", nullptr, nullptr},
        {"game = [1]\ngame2.a = 1\n", nullptr, nullptr},
        {"s = \"game = []\"\n[game.a]\n", nullptr, nullptr},
        {"m = '''\ngame = []\n'''\n[game.a]\n", nullptr, nullptr},
        {"# game = []\n[game.a]\n", nullptr, nullptr},
        {"v = { a = [] }\nw = { a.b = 1 }\n", nullptr, nullptr},
        {"[[t]]\nl = []\n[[t]]\n[t.l]\nm = 1\n", nullptr, nullptr},
        {"a = [[]]\n[b]\n", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const auto hit = config_detail::toml_key_through_empty_array(c.text);
        if (!c.key) {
            EXPECT_FALSE(hit) << c.text << " refused for " << hit->first;
            continue;
        }
        ASSERT_TRUE(hit) << c.text;
        EXPECT_EQ(hit->first, c.key) << c.text;
        EXPECT_EQ(hit->second, c.array) << c.text;
        try {
            config_detail::parse_toml_text(c.text, "game.toml");
            ADD_FAILURE() << "parsed: " << c.text;
        } catch (const toml::syntax_error &e) {
            const std::string why = e.what();
            EXPECT_NE(why.find(std::string("game.toml: key \"") + c.key + "\" goes into \"" + c.array +
                               "\", which is an empty array"),
                      std::string::npos)
                << why;
        }
    }
    // The documents that look alike still parse where they are TOML.
    EXPECT_NO_THROW(config_detail::parse_toml_text("[[t]]\nl = []\n[[t]]\n[t.l]\nm = 1\n", "game.toml"));
    EXPECT_NO_THROW(config_detail::parse_toml_text("v = { a = [] }\nw = { a.b = 1 }\n", "game.toml"));
}
