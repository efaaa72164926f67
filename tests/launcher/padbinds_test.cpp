// The gamepad binding store over input.ini: the written layout (against hand-written files), the
// reading rules, healing, profiles and their limits, the three consoles' descriptions, the runtime
// reading what the store wrote, and files that must not be lost.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "binds_test_util.h"
#include "input.h"
#include "launcher_binds.h"

namespace {

// Returns what the store shows for one slot, as a string the tests can compare. Most tests put a
// file in a temporary directory, call the vux_*_pad_binds_* functions with its path, and then
// check the labels and the file's text. A path that is new to a store is read on first use, while
// a file changed behind its back needs another init. A null GUID asks for the global mapping, and
// a slot with no usable binding shows its default. The 64-byte buffer is larger than the 47
// characters a slot keeps, so it cuts nothing itself.
std::string label(const PadSpec &spec, const std::string &path, const char *guid, int slot) {
    char buf[64];
    vux_pad_binds_label(&spec, path.c_str(), guid, slot, buf, sizeof buf);
    return buf;
}

TEST(PadBinds, ANewFileIsTheSeedAndTheDefaultMapping) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    // Init on a missing file creates it; no binding has to be set first.
    vux_psx_pad_binds_init(path.c_str());
    EXPECT_EQ(binds_slurp(path), binds_golden("psx_input_new.ini"));
}

TEST(PadBinds, AProfileIsWrittenBesideForeignSectionsKeptInOrder) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    // The file has a comment, the runtime's section and an unknown section around [mapping].
    // Writing a profile rewrites the file, so these lines survive only if the store carries them
    // through.
    binds_put(path, "# kept: the user's own note\n[controller]\nenabled = true\n\n[mapping]\nup = dpup\n"
                    "[extra]\nfoo = 1\n");
    const char *guid = "030000005e040000";
    vux_snes_pad_binds_save_profile(path.c_str(), guid, "Pad One", 1, 25);
    vux_snes_pad_binds_set(path.c_str(), guid, 6, 1, 3, 0);   // a on the north button
    vux_snes_pad_binds_set(path.c_str(), guid, 11, 2, 3, -1); // r on the right stick up
    EXPECT_EQ(binds_slurp(path), binds_golden("snes_input_profile.ini"));
}

TEST(PadBinds, ReadingRulesAndLabels) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    // A deliberately awkward file: a byte order mark, CRLF line ends, mixed case, an unknown key,
    // a line without an equals sign, an overlong value, and no newline at the end. The last
    // section also has a key named cross, which must not be taken for a binding because
    // [controller] is not a mapping section.
    binds_put(path, "\xEF\xBB\xBF; note\r\n"
                    "[MAPPING]\r\n"
                    "Cross = B, a\r\n"
                    "circle=NONE\r\n"
                    "square = Disabled\r\n"
                    "bogus = a\r\n"
                    "no equals sign\r\n"
                    "ls_up = " +
                        std::string(300, 'x') +
                        "\r\n"
                        "[mapping.]\r\n"
                        "up = a\r\n"
                        "[mapping.ABCDEF0123456789]\r\n"
                        "deadzone = 250\r\n"
                        "name = First\r\n"
                        "name = Second\r\n"
                        "triangle = righty-\r\n"
                        "[gamepads]\r\n"
                        "ABCDEF0123456789 = Kept Name\r\n"
                        "[controller]\r\n"
                        "cross = x");
    // Lower case, while the file has the GUID in upper case: the lookups below work because GUIDs
    // are compared without regard to case.
    const std::string g = "abcdef0123456789";
    const struct {
        const char *guid;
        int slot;
        const char *want;
    } cases[] = {
        {nullptr, 6, "b"},          // first of a list, lower-cased
        {nullptr, 5, "b"},          // "none" is unbound: the default shows
        {nullptr, 7, "x"},          // so is "disabled"
        {nullptr, 0, "dpup"},       // "[mapping.]" is no profile
        {nullptr, 20, "righty-"},   // the stick's default
        {nullptr, 24, "(unbound)"}, // beyond the keys
        {g.c_str(), 4, "righty-"},  // the profile's own slot
        {g.c_str(), 6, "b"},        // a new profile starts from the global mapping
        {"unknown", 6, "b"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(label(kPsxPadSpec, path, c.guid, c.slot), c.want)
            << (c.guid ? c.guid : "-") << " " << c.slot;
    // A line cut at 255 characters reads no longer than a slot holds.
    EXPECT_EQ(label(kPsxPadSpec, path, nullptr, 16).size(), 47u);
    // The file says 250; a deadzone is limited to 100.
    EXPECT_EQ(vux_psx_pad_binds_deadzone(path.c_str(), g.c_str()), 100);
    char name[64];
    vux_psx_pad_binds_name(path.c_str(), g.c_str(), name, sizeof name);
    EXPECT_STREQ(name, "Kept Name"); // [gamepads] gives the name last, whatever came before
    // The profile section and the [gamepads] line share one GUID and count once, and "[mapping.]"
    // with its empty GUID adds nothing.
    EXPECT_EQ(vux_psx_pad_binds_known_count(path.c_str()), 1);
}

TEST(PadBinds, RewritesOnlyWhenNewHealedOrLegacy) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    // A [mapping] without ls_up is the legacy layout and is rewritten. Healing concerns a
    // direction bound to another direction's source: with up = dpdown and no line for down, up
    // returns to dpup, but once down = a is present the same line is taken as the user's choice
    // and kept.
    const struct {
        const char *name, *text;
        bool rewritten;
        const char *up;
    } cases[] = {
        {"current", "[mapping]\nup = dpup\nls_up = lefty-\n", false, "dpup"},
        {"legacy", "[mapping]\nup = dpup\n", true, "dpup"},
        {"healed", "[mapping]\nup = dpdown\nls_up = lefty-\n", true, "dpup"},
        // dpdown's own slot is taken: nothing to heal from
        {"no heal", "[mapping]\nup = dpdown\ndown = a\nls_up = lefty-\n", false, "dpdown"},
    };
    for (const auto &c : cases) {
        binds_put(path, c.text);
        // Each round replaces the file at the same path, so init has to read it again; otherwise
        // the previous case's bindings would be checked.
        vux_psx_pad_binds_init(path.c_str());
        EXPECT_EQ(binds_slurp(path) != c.text, c.rewritten) << c.name;
        EXPECT_EQ(label(kPsxPadSpec, path, nullptr, 0), c.up) << c.name;
    }
}

TEST(PadBinds, ProfilesNamesAndLimits) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    const char *p = path.c_str();
    vux_psx_pad_binds_init(p);
    // Setting a slot for an unknown GUID creates its profile, which begins as a copy of the global
    // mapping.
    vux_psx_pad_binds_set(p, "new-guid-1234", 6, 1, 0, 0); // south
    EXPECT_EQ(label(kPsxPadSpec, path, "new-guid-1234", 6), "a");
    vux_psx_pad_binds_set(p, "short", 20, 2, 3, -1);
    EXPECT_EQ(label(kPsxPadSpec, path, "short", 20), "righty-");
    // Button 22 has no name to write, so slot 21 ends up unbound and its label shows the default,
    // righty+.
    vux_psx_pad_binds_set(p, "short", 21, 1, 22, 0); // a button SDL names not: unbound
    EXPECT_EQ(label(kPsxPadSpec, path, "short", 21), "righty+");
    char guid[64], name[64];
    // Profiles are listed in the order they were created. The 13-character GUID gives an ellipsis
    // and its last eight characters, uid-1234, while "short" has fewer than eight and gives plain
    // "Controller".
    ASSERT_EQ(vux_psx_pad_binds_known_at(p, 0, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(name, "Controller …uid-1234");
    ASSERT_EQ(vux_psx_pad_binds_known_at(p, 1, guid, sizeof guid, name, sizeof name), 1);
    EXPECT_STREQ(guid, "short");
    EXPECT_STREQ(name, "Controller");
    EXPECT_EQ(vux_psx_pad_binds_known_at(p, 2, guid, sizeof guid, name, sizeof name), 0);

    // "Gamepad" says nothing about which pad it is, so it is stored as no name at all, while the
    // deadzone passed with it is kept.
    vux_psx_pad_binds_remember(p, "short", "Gamepad", 40);
    vux_psx_pad_binds_name(p, "short", name, sizeof name);
    EXPECT_STREQ(name, "");
    EXPECT_EQ(vux_psx_pad_binds_deadzone(p, "short"), 40);
    // Renaming sets the custom mark, and the mark makes the later remember call leave the name
    // alone.
    vux_psx_pad_binds_rename(p, "short", "Mine");
    vux_psx_pad_binds_remember(p, "short", "SDL Name", -1);
    vux_psx_pad_binds_name(p, "short", name, sizeof name);
    EXPECT_STREQ(name, "Mine"); // a name the user gave is kept
    EXPECT_EQ(vux_psx_pad_binds_name_is_custom(p, "short"), 1);
    // A GUID without a profile reads the console's default deadzone, 10 for PlayStation and 15 for
    // N64.
    EXPECT_EQ(vux_psx_pad_binds_deadzone(p, "never-saved"), 10);
    EXPECT_EQ(vux_n64_pad_binds_deadzone(dir.file("n64.ini").c_str(), "never-saved"), 15);

    // Two profiles exist already, so these fourteen bring the store to its limit of 16.
    for (int i = 2; i < 16; ++i)
        vux_psx_pad_binds_reset(p, ("pad-" + std::to_string(i)).c_str());
    EXPECT_EQ(vux_psx_pad_binds_known_count(p), 16);
    // With the store full the new profile is dropped without disturbing the others. The label
    // below is dpup, from the global mapping, not the a that was asked for.
    vux_psx_pad_binds_set(p, "seventeenth", 0, 1, 0, 0);
    EXPECT_EQ(vux_psx_pad_binds_known_count(p), 16);
    EXPECT_EQ(label(kPsxPadSpec, path, "seventeenth", 0), "dpup");

    // Reloaded from the file, everything reads back.
    vux_psx_pad_binds_init(p);
    EXPECT_EQ(vux_psx_pad_binds_known_count(p), 16);
    EXPECT_EQ(label(kPsxPadSpec, path, "short", 20), "righty-");
    vux_psx_pad_binds_name(p, "short", name, sizeof name);
    EXPECT_STREQ(name, "Mine");
}

TEST(PadBinds, DeleteKeepsTheRuntimeSectionAndForeignLines) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    vux_psx_pad_binds_init(path.c_str());
    std::string text = binds_slurp(path) + "[other]\nkeep = me\n";
    // The added section is written behind the store's back, so init runs again to take it in. The
    // remember and delete calls that follow each change the file, and the foreign text has to
    // survive both.
    binds_put(path, text);
    vux_psx_pad_binds_init(path.c_str());
    vux_psx_pad_binds_remember(path.c_str(), "feedface", "Pad", 20);
    vux_psx_pad_binds_delete(path.c_str(), "feedface");
    const std::string after = binds_slurp(path);
    EXPECT_NE(after.find("[controller]\nenabled = true\ndevice = 0\ndeadzone = 3277\n"), std::string::npos);
    EXPECT_NE(after.find("[other]\nkeep = me\n"), std::string::npos);
    EXPECT_EQ(after.find("feedface"), std::string::npos);
    EXPECT_EQ(vux_psx_pad_binds_known_count(path.c_str()), 0);
}

TEST(PadBinds, AGuidThatWouldBreakTheFileIsNotWritten) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    vux_snes_pad_binds_init(path.c_str());
    // A ] would end the section header early, an = would split the [gamepads] line in the wrong
    // place, and a newline would begin a line of its own. In each case the file would read back as
    // something else, so the rename leaves no trace.
    vux_snes_pad_binds_rename(path.c_str(), "bad]guid", "x");
    vux_snes_pad_binds_rename(path.c_str(), "bad=guid", "x");
    vux_snes_pad_binds_rename(path.c_str(), "bad\nguid", "x");
    EXPECT_EQ(binds_slurp(path).find("bad"), std::string::npos);
}

TEST(PadBinds, TheRuntimeReadsTheMappingsTheStoreWrote) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    vux_psx_pad_binds_init(path.c_str());
    vux_psx_pad_binds_set(path.c_str(), "0300aabb", 6, 1, 3, 0);  // cross on the north button
    vux_psx_pad_binds_set(path.c_str(), "0300aabb", 16, 2, 1, 1); // stick up on lefty+
    // The same text goes through the runtime's own parser, so this fails if the store writes a
    // name or layout the runtime does not understand. The results land in globals such as
    // controller_map and controller_deadzone.
    input_config_parse(binds_slurp(path));
    const ControllerMap *m = controller_map_for_guid("0300aabb");
    ASSERT_NE(m, nullptr);
    // Finds the sources bound to a named button. An unknown name gives an empty list, which then
    // fails the comparison instead of reading past the map.
    auto sources = [](const ControllerMap &map, const char *name) {
        for (const PsxButtonMap &e : map)
            if (std::string(e.name) == name) return e.sources;
        return std::vector<ControllerSource>{};
    };
    using S = std::vector<ControllerSource>;
    EXPECT_EQ(sources(*m, "cross"), S({{CONTROLLER_SOURCE_BUTTON, 3}}));
    EXPECT_EQ(sources(*m, "ls_up"), S({{CONTROLLER_SOURCE_AXIS_POS, 1}}));
    // Circle was never set for this pad. It is found because a profile is written with its full
    // mapping, not just the slots that were changed.
    EXPECT_EQ(sources(*m, "circle"), S({{CONTROLLER_SOURCE_BUTTON, 1}}));
    EXPECT_EQ(sources(controller_map, "cross"), S({{CONTROLLER_SOURCE_BUTTON, 0}}));
    EXPECT_EQ(controller_deadzone, 3277); // the [controller] section the store leaves to the runtime
    // The parsed configuration is global, so an empty one is parsed last to keep this test's
    // bindings from reaching the tests after it.
    input_config_parse("");
}

TEST(PadBinds, AFileThatCannotBeReadOrReplacedIsLeftAsItWas) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    const std::string text = "[controller]\ndeadzone = 1000\n[mapping]\nup = dpup\nls_up = lefty-\n";
    binds_put(path, text);
    {
        // While this object lives, the store cannot replace the file. It is confined to the block
        // so that the later checks run with renaming working again.
        BindsRenameFault fault;
        vux_psx_pad_binds_init(path.c_str());
        vux_psx_pad_binds_set(path.c_str(), "beef", 0, 1, 0, 0);
        EXPECT_EQ(label(kPsxPadSpec, path, "beef", 0), "a"); // kept in memory
    }
    EXPECT_EQ(binds_slurp(path), text);
    const std::string big = dir.file("big.ini");
    // The first two lines are 17 characters and the filler is 1048577, giving the 2^20 + 18 bytes
    // checked below. The file is refused whole: up reads as the default dpup, not the a on its
    // second line, and the set that follows must not overwrite it.
    binds_put(big, "[mapping]\nup = a\n" + std::string((1u << 20) + 1, ';'));
    vux_psx_pad_binds_init(big.c_str());
    EXPECT_EQ(label(kPsxPadSpec, big, nullptr, 0), "dpup");
    vux_psx_pad_binds_set(big.c_str(), "beef", 0, 1, 0, 0);
    EXPECT_EQ(std::filesystem::file_size(big), (1u << 20) + 18);
    // Root can read a file whatever its mode, so the permission case would prove nothing there and
    // is skipped. The mode is restored before the comparison because the test has to read the file
    // itself.
    if (geteuid() != 0) {
        chmod(path.c_str(), 0);
        vux_psx_pad_binds_init(path.c_str());
        vux_psx_pad_binds_set(path.c_str(), "beef", 0, 1, 0, 0);
        chmod(path.c_str(), 0644);
        EXPECT_EQ(binds_slurp(path), text);
    }
    EXPECT_EQ(label(kPsxPadSpec, std::string(1100, 'a'), nullptr, 0), "(unbound)"); // refused, not cut
}

TEST(PadBinds, TheDescriptionsTokensAndPaths) {
    // Older token names are matched without regard to case. An unknown, empty or overlong token
    // gives null rather than a nearby match.
    const struct {
        const char *token, *want;
    } tokens[] = {{"LB", "leftshoulder"},
                  {"lb", "leftshoulder"},
                  {"dpadUp", "dpup"},
                  {"select", nullptr},
                  {"", nullptr},
                  {"R2", "righttrigger"},
                  {"dpadupdpadupdpadupdpadup", nullptr}};
    for (const auto &t : tokens) {
        const char *got = vux_snes_pad_binds_legacy_token(t.token);
        EXPECT_STREQ(got ? got : "(null)", t.want ? t.want : "(null)") << t.token;
    }
    // The on-screen row order differs from the store's slot order: row 4 is slot 6, the SNES a
    // button, and rows 10 and 11 map to slots 5 and 4. Row 12 is past the end and gives -1.
    EXPECT_EQ(vux_snes_pad_binds_index_from_ui(4), 6);
    EXPECT_EQ(vux_snes_pad_binds_index_from_ui(10), 5);
    EXPECT_EQ(vux_snes_pad_binds_index_from_ui(11), 4);
    EXPECT_EQ(vux_snes_pad_binds_index_from_ui(12), -1);
    char out[64];
    vux_n64_pad_binds_path("/games/n64/input.cfg", out, sizeof out);
    EXPECT_STREQ(out, "/games/n64/input.ini");
    vux_n64_pad_binds_path("input.cfg", out, sizeof out);
    EXPECT_STREQ(out, "input.ini");
    // Both kinds of slash count as separators, and the last one of either kind ends the directory.
    // With room for 12 bytes, the 7 of the directory leave 4 for the name and 1 for the
    // terminator, hence "inpu".
    vux_pad_binds_sibling_path("C:\\a/b\\keys.cfg", "input.ini", out, 12);
    EXPECT_STREQ(out, "C:\\a/b\\inpu");

    BindsTempDir dir;
    const std::string n64 = dir.file("input.ini");
    vux_n64_pad_binds_init(n64.c_str());
    const std::string text = binds_slurp(n64);
    EXPECT_NE(
        text.find("; Keyboard binds are NOT here — they stay in the runners' own input.cfg.\n\n[mapping]\n"
                  "a           = a\n"),
        std::string::npos);
    EXPECT_NE(text.find("stick_right = leftx+\n"), std::string::npos);
    // The N64 d-pad heals from slot 4 on; its face buttons are not directions.
    binds_put(n64, "[mapping]\na = dpup\ndpad_up = dpdown\n");
    vux_n64_pad_binds_init(n64.c_str());
    char src[32];
    vux_n64_pad_binds_source(n64.c_str(), nullptr, 0, src, sizeof src);
    EXPECT_STREQ(src, "dpup");
    vux_n64_pad_binds_source(n64.c_str(), nullptr, 4, src, sizeof src);
    EXPECT_STREQ(src, "dpup");
}

TEST(PadBinds, AFifthDescriptionGetsNoStore) {
    BindsTempDir dir;
    const std::string path = dir.file("input.ini");
    // The three consoles' stores, then a fourth of the test's own: every store is taken.
    vux_psx_pad_binds_known_count(path.c_str());
    // All three consoles have to be asked, even when this test runs alone: a store is taken at
    // first use, and with one still free the fifth description below would get it.
    vux_snes_pad_binds_known_count(path.c_str());
    vux_n64_pad_binds_known_count(path.c_str());
    static const char *const keys[] = {"only"};
    // The two descriptions have equal contents, yet the second is refused, so a store belongs to a
    // description's address and not to its values. They are static because the store taken here
    // outlives the test body.
    static const PadSpec fourth = {keys, keys, 1, 0, 5, 0, "", nullptr, 0};
    static const PadSpec fifth = {keys, keys, 1, 0, 5, 0, "", nullptr, 0};
    EXPECT_EQ(vux_pad_binds_deadzone(&fourth, path.c_str(), "x"), 5);
    testing::internal::CaptureStderr();
    char out[32];
    // A description without a store still gets an answer, "(unbound)", along with a message on
    // stderr, so the caller's buffer is never left unset.
    vux_pad_binds_label(&fifth, path.c_str(), nullptr, 0, out, sizeof out);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_STREQ(out, "(unbound)");
    EXPECT_NE(err.find("[pad_binds] no free store for spec "), std::string::npos);
    EXPECT_NE(err.find(" — raise VUX_PAD_MAX_STORES\n"), std::string::npos);
}

} // namespace
