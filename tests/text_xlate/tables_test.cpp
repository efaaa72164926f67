// The translation tables as loaded from a game folder's translations folder: the value rules of
// each array, the choice of language and text, the languages that apply nothing, the order of
// files, reloads, the log line, bad files skipped whole with one line, and nothing read outside
// the folder.
#include <chrono>

#include <sys/stat.h>

#include "support/watchdog.h"
#include "xlate_test_support.h"

namespace {

using namespace xlt;

// Finds an entry the way the table is keyed, by the FNV-1a hash of the source bytes, with null for
// a key that is not there. The pointer goes into d::g_table itself, so look it up again after each
// init, reload or language change, which may rebuild the table.
const d::TableEntry *entry(const std::string &src_hex) {
    const std::vector<u8> src = d::hex_to_bytes(src_hex);
    const auto it = d::g_table.find(d::fnv1a(src.data(), src.size()));
    return it == d::g_table.end() ? nullptr : &it->second;
}

class Tables : public Fixture {};

// Both helpers report bad input as an empty vector, not as an error. One character that is no hex
// digit empties the whole result: "81 40" gives nothing, not the 0x81 before the blank.
TEST_F(Tables, HexStringsAndPixels) {
    const struct {
        const char *text;
        std::vector<u8> bytes;
    } hex[] = {
        {"", {}},
        {"8", {}},
        {"81", {0x81}},
        {"814", {0x81}}, // a final odd digit is ignored
        {"8140", {0x81, 0x40}},
        {"aBcD", {0xAB, 0xCD}},
        {"81 40", {}},
        {"81g0", {}},
        {"0x81", {}},
        {"8140f", {0x81, 0x40}},
    };
    for (const auto &c : hex)
        EXPECT_EQ(d::hex_to_bytes(c.text), c.bytes) << '"' << c.text << '"';
    // Pixels are 16-bit values stored low byte first, so "3412" is 0x1234. The odd digit goes
    // before bytes are paired: "34127" leaves two bytes and one pixel, while "341278" is three
    // bytes, half a pixel too many, and gives nothing.
    const struct {
        const char *text;
        std::vector<u16> px;
    } pix[] = {
        {"3412", {0x1234}}, {"34127856", {0x1234, 0x5678}}, {"341278", {}}, {"34127", {0x1234}}, {"", {}}};
    for (const auto &c : pix)
        EXPECT_EQ(d::hex_to_halfwords(c.text), c.px) << '"' << c.text << '"';
}

// With "fr" asked for, a missing fr falls back to en (source 02), but an fr that is present and
// unusable, an integer (03) or an empty string (04), drops the entry with no fallback. An entry
// with fr and no en (05) is good.
TEST_F(Tables, EntriesTakeTheirTextTerminatorAndPlace) {
    Game g;
    g.table("a.toml", R"(
unrelated = 5
[[entry]]
src_hex = "01"
en = "E"
fr = "F"
[[entry]]
src_hex = "02"
en = "only en"
[[entry]]
src_hex = "03"
en = "E"
fr = 5
[[entry]]
src_hex = "04"
en = "E"
fr = ""
[[entry]]
src_hex = "05"
fr = "F"
[[entry]]
src_hex = "06"
[[entry]]
src_hex = "7"
en = "one digit"
[[entry]]
src_hex = "080"
en = "three digits"
[[entry]]
src_hex = "09 0a"
en = "blank"
[[entry]]
en = "no source"
[[entry]]
src_hex = 11
en = "integer source"
[[entry]]
src_hex = "10"
en = "t"
term = "ffff"
[[entry]]
src_hex = "11"
en = "t"
term = "FFFF"
[[entry]]
src_hex = "12"
en = "t"
term = "FfFf"
[[entry]]
src_hex = "13"
en = "t"
term = "NUL"
[[entry]]
src_hex = "14"
en = "t"
term = "none"
[[entry]]
src_hex = "15"
en = "t"
term = 2
[[entry]]
src_hex = "20"
en = "in place"
ram_addr = 0x80010000
term = "ffff"
[[entry]]
src_hex = "21"
en = "low word"
ram_addr = 0x180020000
[[entry]]
src_hex = "22"
en = "not in place"
ram_addr = 0
)");
    // The numbers are entries, labels, VRAM patches, in-place messages and files. An in-place
    // message is counted twice, here 13 entries of which 2 also have an address; ram_addr = 0
    // (source 22) leaves a plain entry.
    EXPECT_EQ(g.init("fr"), loaded_line(g, 13, 0, 0, 2, 1, "fr", true));
    const struct {
        // The bare 1 and 2 in the term column equal d::kTermNul and d::kTermFfff. "ffff" is taken
        // in all lower or all upper case; mixed case, another word or a number falls back to the
        // zero terminator without dropping the entry.
        const char *src;
        const char *text; // null: not in the table
        u32 term;
    } rows[] = {
        {"01", "F", d::kTermNul},  {"02", "only en", d::kTermNul}, {"03", nullptr, 0},
        {"04", nullptr, 0},        {"05", "F", d::kTermNul},       {"06", nullptr, 0},
        {"08", "three digits", 1}, {"10", "t", d::kTermFfff},      {"11", "t", d::kTermFfff},
        {"12", "t", d::kTermNul},  {"13", "t", d::kTermNul},       {"14", "t", d::kTermNone},
        {"15", "t", d::kTermNul},  {"20", "in place", 2},          {"21", "low word", 1},
        {"22", "not in place", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.src);
        const d::TableEntry *e = entry(r.src);
        // An expected absence ends the row here, since the checks below go through the pointer.
        if (!r.text) {
            EXPECT_EQ(e, nullptr);
            continue;
        }
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->text, r.text);
        EXPECT_EQ(e->term, r.term);
    }
    // Thirteen is the number of rows above that have a text. The size therefore also rules out the
    // sources no row looks up: the single digit, the one with a blank, the missing one and the
    // integer.
    EXPECT_EQ(d::g_table.size(), 13u);
    // In-place messages stay in file order, so index 0 is source 20 and index 1 is source 21.
    ASSERT_EQ(d::g_msg_inplace.size(), 2u);
    EXPECT_EQ(d::g_msg_inplace[0].addr, 0x80010000u);
    EXPECT_EQ(d::g_msg_inplace[0].src, std::vector<u8>{0x20});
    EXPECT_EQ(d::g_msg_inplace[0].term, d::kTermFfff);
    EXPECT_EQ(d::g_msg_inplace[1].addr, 0x80020000u) << "a 64-bit address is used as its low 32 bits";
    EXPECT_EQ(d::g_msg_inplace_pending, 2);
}

// Each array has records just inside and just outside its limits. A record out of range is dropped
// on its own, without a log line, and the rest of the file still loads.
TEST_F(Tables, LabelsPatchesAndSeparatorsKeepOnlyWhatIsInRange) {
    Game g;
    // a patch at x 1000, w pixels wide, with as many pixels in both strings
    const auto edge_patch = [](int w) {
        // Four hex digits make one pixel, so 4 * w digits always match w by 1 pixels. That leaves
        // the right edge as the one reason to refuse a patch: 1000 + 24 = 1024 fits the VRAM's
        // width and 1000 + 25 = 1025 does not.
        return "[[vram_patch]]\nx = 1000\ny = 0\nw = " + std::to_string(w) + "\nh = 1\nsrc_hex = \"" +
               std::string(size_t(4 * w), '0') + "\"\nen_hex = \"" + std::string(size_t(4 * w), '1') + "\"\n";
    };
    // A label needs an address other than zero, a text, and a width from its source's length up to
    // 4096; width 3 fails against a source of 4 bytes. A patch needs both pixel strings to hold w
    // * h pixels. The last patch has a good en_hex but an fr_hex of one byte, and is dropped, not
    // loaded in English.
    g.table("a.toml", std::string(R"(
[[glyph_label]]
addr = 0x80030000
src_hex = "834183428343"
en = "default width"
[[glyph_label]]
addr = 0x80030100
src_hex = "83418342"
en = "wide"
width = 4096
[[glyph_label]]
addr = 0x80030200
src_hex = "83418342"
en = "narrower than its source"
width = 3
[[glyph_label]]
addr = 0x80030300
src_hex = "8341"
en = "all ones"
width = 0xFFFFFFFF
[[glyph_label]]
addr = 0x80030400
src_hex = "8341"
en = "too wide"
width = 4097
[[glyph_label]]
addr = 0
src_hex = "8341"
en = "no address"
[[glyph_label]]
src_hex = "8341"
en = "address missing"
[[glyph_label]]
addr = 0x80030500
src_hex = "8341"
)" + edge_patch(24) + edge_patch(25) +
                                  R"(
[[vram_patch]]
x = 0
y = 511
w = 1
h = 2
src_hex = "00000000"
en_hex = "11111111"
[[vram_patch]]
x = -1
y = 0
w = 1
h = 1
src_hex = "0000"
en_hex = "1111"
[[vram_patch]]
x = 4
y = 4
w = 2
h = 1
src_hex = "0000"
en_hex = "11111111"
[[vram_patch]]
x = 4
y = 4
w = 1
h = 1
src_hex = "0000"
[[vram_patch]]
x = 8
y = 8
w = 1
h = 1
src_hex = "0000"
en_hex = "1111"
fr_hex = "2222"
[[vram_patch]]
x = 9
y = 8
w = 1
h = 1
src_hex = "0000"
en_hex = "1111"
fr_hex = "22"
[[msg_sep]]
addr = 0x80040000
[[msg_sep]]
addr = 0
[[msg_sep]]
addr = "0x80040002"
)"));
    // Separators have no number in the log line, so the list itself is checked further down.
    EXPECT_EQ(g.init("fr"), loaded_line(g, 0, 2, 2, 0, 1, "fr", true));
    ASSERT_EQ(d::g_glyph_labels.size(), 2u);
    EXPECT_EQ(d::g_glyph_labels[0].width, 6u) << "the width defaults to the source's length";
    EXPECT_EQ(d::g_glyph_labels[1].width, 4096u);
    ASSERT_EQ(d::g_vram_patches.size(), 2u);
    EXPECT_EQ(d::g_vram_patches[0].x, 1000) << "x 1000 with w 24 ends at the last column";
    EXPECT_EQ(d::g_vram_patches[0].repl, std::vector<u16>(24, 0x1111));
    EXPECT_EQ(d::g_vram_patches[1].x, 8);
    EXPECT_EQ(d::g_vram_patches[1].repl, std::vector<u16>{0x2222}) << "the language's pixels win";
    ASSERT_EQ(d::g_msg_seps.size(), 1u);
    EXPECT_EQ(d::g_msg_seps[0].addr, 0x80040000u);
    // No call has reached the hook yet, so each pending count still equals the length of its list.
    EXPECT_EQ(d::g_glyph_pending, 2);
    EXPECT_EQ(d::g_vram_patch_n, 2);
    EXPECT_EQ(d::g_msg_sep_pending, 1);
}

// What each language code makes of one folder: entries always, the rest only where it applies.
TEST_F(Tables, LanguagesThatApplyNothing) {
    // One record of each array, so that each count below is either 1 or 0.
    const char *const kFile = R"(
[[entry]]
src_hex = "8341"
en = "A"
[[glyph_label]]
addr = 0x80030000
src_hex = "8341"
en = "A"
[[vram_patch]]
x = 0
y = 0
w = 1
h = 1
src_hex = "0000"
en_hex = "1111"
[[msg_sep]]
addr = 0x80040000
)";
    // PSX_LANG beats the argument in both directions: it can turn "de" into "jp" and "off" into
    // "fr". The codes that apply nothing are matched by exact case, so "OFF" is an unknown
    // language whose texts come from en.
    const struct {
        const char *arg, *env; // env: PSX_LANG, null unset
        const char *lang;
        bool apply;
    } rows[] = {
        {"en", nullptr, "en", true},  {"off", nullptr, "off", false}, {"OFF", nullptr, "OFF", true},
        {"jp", nullptr, "jp", false}, {"de", "jp", "jp", false},      {"off", "fr", "fr", true},
        {"", nullptr, "en", true}, // an empty argument keeps the language
        {nullptr, "", "en", true}, // so does an empty PSX_LANG
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.arg ? r.arg : "(null)") + " / " + (r.env ? r.env : "(unset)"));
        // The language outlives an init. Without this reset the row with the empty argument would
        // keep "fr" from the row before it and not show the default.
        reset_all();
        if (r.env) ::setenv("PSX_LANG", r.env, 1);
        Game g;
        g.table("a.toml", kFile);
        ::testing::internal::CaptureStderr();
        text_xlate_init(g.dir().c_str(), r.arg);
        const std::string err = ::testing::internal::GetCapturedStderr();
        // Labels, patches and separators follow the language; the entry count in the line stays 1
        // either way.
        const size_t n = r.apply ? 1 : 0;
        EXPECT_EQ(err, loaded_line(g, 1, n, n, 0, 1, r.lang, r.apply));
        EXPECT_EQ(d::g_lang, r.lang);
        EXPECT_EQ(d::g_apply_armed.load(), r.apply);
        // Capture is off here, so the road switch follows rewriting alone.
        EXPECT_EQ(g_text_xlate_road.value(), r.apply ? 1 : 0);
        EXPECT_EQ(d::g_msg_seps.size(), n);
        EXPECT_NE(entry("8341"), nullptr) << "entries load whatever the language";
    }
}

// The steps build on each other: each starts in the language the step before left, so their order
// matters. An empty err means that no load took place, since a load writes its line.
TEST_F(Tables, SetLanguageReloadsOnlyOnAChange) {
    Game g;
    g.table("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"A\"\nfr = \"F\"\n");
    g.init("en");
    const struct {
        // The last step differs from init: a null code with PSX_LANG unset makes the language
        // empty. That is a change, so the tables load again, but nothing is applied, and the text
        // falls back to en.
        const char *code, *env;
        std::string err; // what the call writes
        const char *text;
    } steps[] = {
        {"en", nullptr, "", "A"},
        {"fr", nullptr, loaded_line(g, 1, 0, 0, 0, 1, "fr", true), "F"},
        {"fr", nullptr, "", "F"},
        {"en", "fr", "", "F"}, // PSX_LANG wins over the argument, and is the language already
        {nullptr, nullptr, loaded_line(g, 1, 0, 0, 0, 1, "", false), "A"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.code ? s.code : "(null)");
        if (s.env)
            ::setenv("PSX_LANG", s.env, 1);
        else
            ::unsetenv("PSX_LANG");
        ::testing::internal::CaptureStderr();
        text_xlate_set_language(s.code);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), s.err);
        // Looked up afresh in each step, because a reload may have replaced the entry.
        ASSERT_NE(entry("8341"), nullptr);
        EXPECT_EQ(entry("8341")->text, s.text);
    }
}

TEST_F(Tables, FilesLoadInNameOrderAndTheLaterWins) {
    Game g;
    // written in the other order, so that the listing's own order cannot pass for the sorted one
    g.table("b.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"from b\"\n[[glyph_label]]\naddr = 2\nsrc_hex = "
                      "\"01\"\nen = \"b\"\n");
    g.table("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"from a\"\n[[glyph_label]]\naddr = 1\nsrc_hex = "
                      "\"01\"\nen = \"a\"\n");
    // The extension is matched by case and must be the last one, so neither this file nor the .bak
    // is a table.
    g.table("c.TOML", "[[entry]]\nsrc_hex = \"8341\"\nen = \"upper-case extension\"\n");
    g.table("d.toml.bak", "[[entry]]\nsrc_hex = \"8341\"\nen = \"other extension\"\n");
    // A folder named like a table is passed over without a "skipped" line, and its contents are
    // not searched.
    fs::create_directories(g.tables() / "e.toml");
    g.table("e.toml/f.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"in a subfolder\"\n");
    // The first 2 counts entries read, not distinct keys: a.toml and b.toml both give source 8341,
    // which takes one place in the table. Labels have no such key, so both stay, in file order.
    EXPECT_EQ(g.init(), loaded_line(g, 2, 2, 0, 0, 2, "en", true));
    EXPECT_EQ(entry("8341")->text, "from b");
    ASSERT_EQ(d::g_glyph_labels.size(), 2u);
    EXPECT_EQ(d::g_glyph_labels[0].addr, 1u);
    EXPECT_EQ(d::g_glyph_labels[1].addr, 2u);
}

TEST_F(Tables, FoldersThatGiveNothing) {
    // no folder path, a game folder without translations, and one whose translations is a file
    ::testing::internal::CaptureStderr();
    // A missing path and a missing translations folder are silent. Once something of that name
    // exists, even a plain file, the load runs and writes its line with zeros.
    text_xlate_init(nullptr, "en");
    text_xlate_init("", "en");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(d::g_apply_armed.load());
    Game none;
    EXPECT_EQ(none.init(), "");
    Game empty;
    fs::create_directories(empty.tables());
    EXPECT_EQ(empty.init(), loaded_line(empty, 0, 0, 0, 0, 0, "en", false));
    Game file;
    std::ofstream(file.tables()) << "not a folder";
    EXPECT_EQ(file.init(), loaded_line(file, 0, 0, 0, 0, 0, "en", false));
    EXPECT_EQ(g_text_xlate_road.value(), 0);
}

// A bad file is skipped whole with its one line; a later good file still loads, and flags follow
// only what loaded.
TEST_F(Tables, BadFilesAreSkippedWhole) {
    Game g;
    g.table("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"good\"\n");
    // b.toml, c.toml and d.toml each begin with a good record before the fault. A loader that
    // added records as it went would leave 8342, 8343 or a separator behind.
    const struct {
        const char *name, *text, *why; // why: the start of the reason on the line
    } bad[] = {
        {"b.toml", "[[entry]]\nsrc_hex = \"8342\"\nen = \"staged\"\n[[glyph_label]\n", "[error] toml::parse"},
        {"c.toml", "entry = [{src_hex = \"8343\", en = \"staged\"}, \"not a table\"]\n",
         "[error] toml::value::as_table(): bad_cast to table"},
        {"d.toml", "msg_sep = [{addr = 1}, 2]\n", "[error] toml::value::as_table(): bad_cast to table"},
        {"e.toml", "[[entry]]\nsrc_hex = \"8344\"\nen = \"\xff\"\n", "[error] "},
    };
    for (const auto &b : bad)
        g.table(b.name, b.text);
    g.table("f.toml", "");
    fs::resize_file(g.tables() / "f.toml", (16u << 20) + 1); // over the size limit
    const std::string err = g.init();
    std::vector<std::string> lines;
    for (size_t at = 0; at < err.size();) {
        const size_t nl = err.find('\n', at);
        // This has to be an ASSERT: for a last line without its end, nl is npos, nl + 1 wraps to
        // 0, and the loop would start over for ever.
        ASSERT_NE(nl, std::string::npos) << "every line ends";
        lines.push_back(err.substr(at, nl + 1 - at));
        at = nl + 1;
    }
    ASSERT_EQ(lines.size(), 6u) << err;
    // Only the start of these four lines is compared, because what follows is the TOML library's
    // own detail. The size limit's line is the loader's and is compared whole.
    for (size_t i = 0; i < 4; ++i) {
        const std::string head = "[xlate] skipped " + (g.tables() / bad[i].name).string() + ": " + bad[i].why;
        EXPECT_EQ(lines[i].rfind(head, 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[4], "[xlate] skipped " + (g.tables() / "f.toml").string() + ": larger than 16 MiB\n");
    EXPECT_EQ(lines[5], loaded_line(g, 1, 0, 0, 0, 1, "en", true));
    EXPECT_EQ(d::g_table.size(), 1u) << "nothing of a bad file is half-loaded";
    EXPECT_TRUE(d::g_msg_seps.empty());

    // the same bad files alone arm nothing
    for (const char *name : {"a.toml", "f.toml"})
        fs::remove(g.tables() / name);
    ::testing::internal::CaptureStderr();
    // The flag was armed by a.toml, so this shows that a reload can also clear it. The four
    // remaining bad files write their lines again, hence a search and not a comparison.
    EXPECT_GT(text_xlate_debug_json("reload", std::vector<char>(256).data(), 256), 0);
    const std::string again = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(again.find(loaded_line(g, 0, 0, 0, 0, 0, "en", false)), std::string::npos) << again;
    EXPECT_FALSE(d::g_apply_armed.load());
    EXPECT_EQ(g_text_xlate_road.value(), 0);
}

// Only what lies in the translations folder itself is read: a link, to a table outside, to a
// system file or to another table inside, and a FIFO are each skipped with the reader's line.
TEST_F(Tables, LinksAndWhatIsNoFileAreSkippedByName) {
    // The numbers in the names fix the load order, and with it the order of the lines expected
    // below.
    Game g;
    g.table("a.toml", "[[entry]]\nsrc_hex = \"8341\"\nen = \"good\"\n");
    std::ofstream(g.dir() / "outside.toml") << "[[entry]]\nsrc_hex = \"8342\"\nen = \"outside\"\n";
    const auto refusal = [&](const char *name) {
        const fs::path file = g.tables() / name;
        return "[xlate] skipped " + file.string() + ": cannot open \"" + file.string() + "\": \"" + name +
               "\" is a symbolic link, not followed inside \"" + g.tables().string() + "\"\n";
    };
    fs::create_symlink(g.dir() / "outside.toml", g.tables() / "90-link.toml");
    fs::create_symlink("/etc/passwd", g.tables() / "91-passwd.toml");
    ASSERT_EQ(::mkfifo((g.tables() / "92-fifo.toml").c_str(), 0600), 0);
    fs::create_symlink(g.tables() / "a.toml", g.tables() / "93-inner.toml");
    std::string err;
    {
        // Opening a FIFO that has no writer can block for ever, so the load runs under a time
        // limit.
        const testsupport::Watchdog dog("loading the tables", std::chrono::seconds(20));
        err = g.init();
    }
    const fs::path fifo = g.tables() / "92-fifo.toml";
    EXPECT_EQ(err, refusal("90-link.toml") + refusal("91-passwd.toml") + "[xlate] skipped " + fifo.string() +
                       ": cannot read \"" + fifo.string() + "\": not a regular file\n" +
                       refusal("93-inner.toml") + loaded_line(g, 1, 0, 0, 0, 1, "en", true));
    EXPECT_EQ(d::g_table.size(), 1u);
    EXPECT_EQ(entry("8342"), nullptr);
    // The FIFO is still in its place: a refused name is left as it was.
    EXPECT_TRUE(fs::is_fifo(fifo));
}

TEST_F(Tables, CaptureSwitchIsReadAtInit) {
    // This game has no translations folder, so the road switch can be on through capture alone.
    Game g;
    // A value that begins with a number sets the flag, and "1yes" counts as 1. With "x", an empty
    // value or none, the flag ends as it began.
    const struct {
        const char *value;
        bool before, after;
    } rows[] = {{"1", false, true}, {"1yes", false, true}, {"0", true, false},
                {"x", true, true},  {"", false, false},    {nullptr, true, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        // Set by hand so that a row does not depend on how the last one ended.
        d::g_capture_on = r.before;
        if (r.value)
            ::setenv("PSX_XLATE_CAPTURE", r.value, 1);
        else
            ::unsetenv("PSX_XLATE_CAPTURE");
        g.init();
        EXPECT_EQ(d::g_capture_on.load(), r.after);
        EXPECT_EQ(g_text_xlate_road.value(), r.after ? 1 : 0) << "nothing loaded arms rewriting here";
    }
}

} // namespace
