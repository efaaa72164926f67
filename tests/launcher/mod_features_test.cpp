// The features tab over a scripted provider: search, order and groups, selection, Disable all
// with its rollback, the author links and what a misbehaving provider cannot do to the page.
#include <climits>

#include "mod_fake.h"
#include "ui_compat.h"

namespace {

// Checks the features tab from the outside: a test scripts provider records, draws the page or
// calls an action, and compares the probed texts, the status line and the fake's log. Tables of
// cases carry most of the rules, with a new harness per case where the selection or the provider's
// table must start clean. Addresses that a link opens are gathered in this global list, since the
// opener is a plain function with no context. The folder test goes further and runs a small shell
// script from the harness's private PATH.
std::vector<std::string> s_opened;
// Collects addresses instead of opening them; the test clears the list before each case.
void record_opener(const char *address) { s_opened.push_back(address); }

TEST(features, SearchFoldsAsciiOnlyAndFindsChannelWords) {
    ModPageHarness h;
    // The last argument is the channel. "exp" occurs in none of the four names or in the
    // description, so its hit below can come from the channel alone.
    h.fake.feature("p", "a", "Camera Tweaks", "", 0, 1);
    h.fake.feature("p", "b", "Sound Boost");
    // The literal is split because a hex escape takes in as many hex digits as follow: the "c" of
    // "clair" would become part of it.
    h.fake.feature("p", "c",
                   "\xC3\x89"
                   "clair"); // É, two bytes above 0x7f
    h.fake.feature("p", "d", "Free look").description[0] = '\0';
    std::snprintf(h.fake.features[3].description, 64, "right stick camera");
    // The expected names stand in display order, not in the order they were added. The empty query
    // shows it: "Free look" was added last but comes second, and the name starting with byte 0xC3
    // sorts after the ASCII ones.
    struct Case {
        const char *query;
        std::vector<std::string> shown;
    } cases[] = {
        {"exp", {"Camera Tweaks"}}, // the channel word EXPERIMENTAL
        {"SOUND", {"Sound Boost"}}, // ASCII letters fold
        {"\xC3\xA9"
         "clair",
         {}}, // é does not fold to É
        {"\xC3\x89"
         "CLAIR",
         {"\xC3\x89"
          "clair"}},                     // the bytes above 0x7f compare as they are
        {"stick camera", {"Free look"}}, // one needle, spaces included
        {"camera", {"Camera Tweaks", "Free look"}},
        {"",
         {"Camera Tweaks", "Free look", "Sound Boost",
          "\xC3\x89"
          "clair"}},
    };
    // One harness serves all cases, because the page filters anew from mod_search each time it is
    // drawn.
    for (const Case &c : cases) {
        std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "%s", c.query);
        h.page();
        EXPECT_EQ(h.texts("mod_feature_enable_"), c.shown) << c.query;
    }
    // A search without hits has its own text, different from the one for a provider with no
    // features at all.
    std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "nothing like it");
    h.page();
    EXPECT_EQ(h.text("mod_features_empty"), "No matching features.");
}

// A feature with an empty group is drawn under a "General" heading, yet does not join a group
// really called "General". The empty name sorts first, which puts Beta under one heading and Gamma
// under the next.
TEST(features, GroupsSortByBytesWithTheEmptyOneFirstAndALiteralGeneralApart) {
    ModPageHarness h;
    h.fake.feature("p", "z", "Zed", "Visual");
    h.fake.feature("p", "g", "Gamma", "General");
    h.fake.feature("p", "b", "Beta");
    h.fake.feature("q", "a", "Alpha", "Visual");
    h.fake.feature("p", "a", "Alpha", "Visual");
    h.page();
    EXPECT_EQ(h.texts("mod_group_"), (std::vector<std::string>{"General", "General", "Visual"}));
    EXPECT_EQ(h.texts("mod_feature_enable_"),
              (std::vector<std::string>{"Beta", "Gamma", "Alpha", "Alpha", "Zed"}));
    // Equal names: the package id decides.
    EXPECT_TRUE(h.has("mod_feature_4"));
    // The number in a probe id is the provider's index, not the row. Index 4 is p/a and index 3 is
    // q/a, both called Alpha, so the names cannot show their order; the smaller y is the higher
    // row.
    EXPECT_LT(lf_probe_find_for_test("mod_feature_4")->min.y, lf_probe_find_for_test("mod_feature_3")->min.y);
}

TEST(features, TheSelectionIsClampedToTheLastOrMovedOffAConcealedFeature) {
    // Selections are provider indexes: C is 0, B is 1, A is 2. With B concealed the sorted list is
    // A, C, so the selection moves to 2. When the search also empties that list, the fallback is
    // the first unconcealed feature in the provider's order, C at 0, and not the first by name.
    struct Case {
        int selected, concealed;
        const char *search;
        int expected;
    } cases[] = {
        {7, -1, "", 2},    // past the end: the last
        {1, 1, "", 2},     // concealed: the first of the sorted list ("A" is index 2)
        {0, -1, "zzz", 0}, // listed but hidden by the search: stays
        {1, 1, "zzz", 0},  // concealed and the search leaves nothing: the first listed
    };
    for (const Case &c : cases) {
        ModPageHarness h;
        h.fake.feature("p", "c", "C");
        h.fake.feature("p", "b", "B");
        h.fake.feature("p", "a", "A");
        if (c.concealed >= 0) h.fake.features[size_t(c.concealed)].hidden = 1;
        // Set for all cases, so that the record's hidden mark alone tells the concealed ones
        // apart.
        h.fake.table.hide_hidden = 1;
        h.model.mod_feature_selected = c.selected;
        std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "%s", c.search);
        h.page();
        EXPECT_EQ(h.model.mod_feature_selected, c.expected) << c.selected << " " << c.search;
        EXPECT_EQ(h.has("mod_feature_detail"), true) << c.selected;
    }
    // With no features there is nothing to clamp to: 5 becomes 0 and the detail side shows a hint
    // instead.
    ModPageHarness empty;
    empty.model.mod_feature_selected = 5;
    empty.page();
    EXPECT_EQ(empty.model.mod_feature_selected, 0);
    EXPECT_EQ(empty.text("mod_features_empty"), "No mod features installed.");
    EXPECT_EQ(empty.text("mod_feature_detail_hint"), "Install or select a feature to configure it.");
}

// Features are switched off in turn, and a refusal switches the ones already done back on, last
// one first. Here a and b go off, c refuses, then b and a come back; d is not reached, and "off"
// gets no call because it was off already.
TEST(features, DisableAllRollsBackOnTheThirdFailureAndReportsSuccessOtherwise) {
    ModPageHarness h;
    for (const char *id : {"a", "b", "c", "d"})
        h.fake.feature("p", id, id, "", 1);
    h.fake.feature("p", "off", "off", "", 0);
    h.fake.fail_enable_call = 2;
    h.fake.error_text = "the third would not go";
    h.page();
    h.click("mods_disable_all", [&] { draw_mods_page(&h.model, h.theme); });
    EXPECT_EQ(h.fake.log, (std::vector<std::string>{"enable p/a 0", "enable p/b 0", "enable p/c 0 x",
                                                    "enable p/b 1", "enable p/a 1"}));
    EXPECT_STREQ(h.model.mods_status, "the third would not go");
    EXPECT_FALSE(modrec::status_is_notice(&h.model));
    // The comparison is true for all ids but "off", so this asks for exactly the states from
    // before the click.
    for (const MorvekLauncherCModFeature &f : h.fake.features)
        EXPECT_EQ(f.enabled, std::strcmp(f.id, "off") != 0) << f.id;

    h.fake.log.clear();
    // The counter stands at 5 by now, three attempts and two restores; -1 switches the scripted
    // failure off. Four log lines then mean that "off" was skipped again.
    h.fake.fail_enable_call = -1;
    disable_all_mod_features(&h.model);
    EXPECT_EQ(h.fake.log.size(), 4u);
    EXPECT_STREQ(h.model.mods_status, "All mod features disabled. Changes apply on PLAY.");
    EXPECT_TRUE(modrec::status_is_notice(&h.model));
    h.page();
    EXPECT_EQ(h.text("mods_status"), "All mod features disabled. Changes apply on PLAY.");
}

TEST(features, ShowInQuickModsIsOfferedWithTheGamesQuickControlsAndReportsARefusal) {
    // The box needs both the game's quick controls and a provider entry to call; either one
    // missing hides it.
    struct Case {
        int quick_controls;
        bool entry, offered;
    } cases[] = {{1, true, true}, {0, true, false}, {1, false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.quick_controls << c.entry);
        ModPageHarness h;
        h.model.game.quick_controls = c.quick_controls;
        // Takes effect although the model is already set up, because the model reaches the table
        // through a pointer.
        if (!c.entry) h.fake.table.feature_set_quick = nullptr;
        h.fake.feature("p", "a", "Alpha");
        h.page();
        EXPECT_EQ(h.has("mod_feature_quick"), c.offered);
    }
    ModPageHarness h;
    h.model.game.quick_controls = 1;
    h.fake.feature("p", "a", "Alpha");
    const auto body = [&] { draw_mods_page(&h.model, h.theme); };
    h.page();
    EXPECT_EQ(h.text("mod_feature_quick"), "off");
    h.click("mod_feature_quick", body);
    // Drawn once more so that the text comes from the record as it stands after the click.
    h.page();
    EXPECT_EQ(h.fake.log, std::vector<std::string>{"quick p/a 1"});
    EXPECT_EQ(h.text("mod_feature_quick"), "on");
    EXPECT_STREQ(h.model.mods_status, "");
    h.fake.ok = false;
    h.fake.error_text = "the selection file is read-only";
    h.click("mod_feature_quick", body);
    h.page();
    // The attempt to switch off is logged, but the refused call left the record's quick at 1, so
    // the box reads "on" again.
    EXPECT_EQ(h.fake.log.back(), "quick p/a 0");
    EXPECT_EQ(h.text("mod_feature_quick"), "on");
    EXPECT_STREQ(h.model.mods_status, "the selection file is read-only");
}

TEST(features, AuthorLinksOpenOnlyWebAddressesInTheOrderTheTextGives) {
    MorvekLauncherCModAuthorLink links[8] = {};
    auto set = [&](int i, const char *name, const char *url) {
        std::snprintf(links[i].name, sizeof links[i].name, "%s", name);
        std::snprintf(links[i].url, sizeof links[i].url, "%s", url);
    };
    set(0, "Bea", "https://b.example/");
    set(1, "Ann", "http://a.example/");
    set(2, "Cy", "file:///etc/passwd");
    set(3, "Dee", "steam://run/1");
    // The number in a piece is the index into links, with -1 for the plain text between names.
    // Pieces follow the text: Ann comes first although her link is entry 1. Names with other than
    // web addresses are still split off here; the address is judged when the link is clicked.
    const std::vector<ModAuthorPiece> pieces = mod_author_pieces("Ann and Bea with Cy, Dee", links, 4);
    std::vector<std::string> got;
    for (const ModAuthorPiece &p : pieces)
        got.push_back(p.text + "|" + std::to_string(p.link));
    EXPECT_EQ(
        got, (std::vector<std::string>{"Ann|1", " and |-1", "Bea|0", " with |-1", "Cy|2", ", |-1", "Dee|3"}));
    // A negative count reads no links, and the text stays one plain piece.
    EXPECT_EQ(mod_author_pieces("Ann", links, -4).size(), 1u);
    EXPECT_EQ(mod_author_pieces("Ann", links, 400).size(), 1u); // at most eight links are read

    // The scheme decides, whatever its letter case: "HTTPS" opens, while the file, steam and
    // javascript addresses leave the list empty.
    struct Case {
        const char *url;
        bool opened;
    } cases[] = {{"http://a.example/", true},
                 {"HTTPS://b.example/", true},
                 {"file:///etc/passwd", false},
                 {"steam://run/1", false},
                 {"javascript:alert(1)", false}};
    ui_set_address_opener_for_test(record_opener);
    for (const Case &c : cases) {
        ModPageHarness h;
        s_opened.clear();
        auto body = [&] {
            draw_mod_link("the link", c.url, h.theme);
            // Gives the link just drawn a probe id, which click needs to find it.
            lf_probe_last_item("link", "");
        };
        h.frame(body);
        h.click("link", body);
        EXPECT_EQ(s_opened.size(), c.opened ? 1u : 0u) << c.url;
    }
    // The opener is global, so it is put back before later tests run.
    ui_set_address_opener_for_test(nullptr);
}

// A provider that lies: counts that do not match, records with no terminator, null texts.
TEST(features, AMisbehavingProviderIsReadWithinItsRecordsAndCounts) {
    ModPageHarness h;
    MorvekLauncherCModFeature &f = h.fake.feature("p", "a", "A", "", 1);
    // The three memsets leave no terminator in the field, so a reader that trusts one would run on
    // into the next field.
    std::memset(f.name, 'N', sizeof f.name);
    std::memset(f.group, 'G', sizeof f.group);
    std::memset(f.diagnostic, 'D', sizeof f.diagnostic);
    f.author_link_count = 1000;
    std::memset(f.author, 'A', sizeof f.author);
    // The options list is empty, so feature_option_get refuses whatever index this huge count
    // leads to.
    f.option_count = INT_MAX;
    h.fake.error_text = nullptr;
    // The fake holds one record, so counts above 1 make reads that it refuses, and one row is
    // still expected. The count of 3 goes with the search "nnn", which must match inside the
    // unterminated name.
    struct Case {
        int count;
    } cases[] = {{-5}, {INT_MAX}, {1}, {3}};
    for (const Case &c : cases) {
        h.fake.feature_count_override = c.count;
        h.model.mod_feature_selected = 0;
        std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "%s", c.count == 3 ? "nnn" : "");
        h.page();
        const std::vector<std::string> shown = h.texts("mod_feature_enable_");
        if (c.count < 1) {
            EXPECT_TRUE(shown.empty());
        } else {
            ASSERT_EQ(shown.size(), 1u) << c.count;
            // A field of n bytes is shown as n - 1 characters, the last byte being left for the
            // terminator.
            EXPECT_EQ(shown[0], std::string(sizeof f.name - 1, 'N'));
        }
    }
    // Whatever calls were made before, this makes the next one fail; with a null error text the
    // page falls back on its own message.
    h.fake.fail_enable_call = h.fake.enable_calls;
    change_mod_feature(&h.model, h.fake.features[0], false);
    EXPECT_STREQ(h.model.mods_status, "The mod operation failed.");

    // Null entries hide what needs them and are never called.
    MorvekLauncherCModProvider bare{};
    // The count still reports 3 from the last case, but there is no feature_get to fetch a record
    // with.
    bare.feature_count = h.fake.table.feature_count;
    bare.context = &h.fake;
    h.model.game.mod_provider = &bare;
    h.page();
    EXPECT_FALSE(h.has("mods_disable_all"));
    disable_all_mod_features(&h.model);
    // Cleared so that the message checked below can come from change_mod_feature alone.
    h.model.mods_status[0] = '\0';
    change_mod_feature(&h.model, h.fake.features[0], true);
    EXPECT_STREQ(h.model.mods_status, "The mod operation failed.");
}

// Open folder hands the folder's file: URL to xdg-open; without one on PATH the status says why.
TEST(features, OpenFolderGoesThroughTheDesktopOpenerAndReportsItsFailure) {
    ModPageHarness h;
    h.fake.feature("p", "a", "A", "", 1);
    h.fake.resource("tex", "Texture folder", 0, "folder");
    // The folder to open is the harness's own bin, which exists and is still empty, so no xdg-open
    // is found at first.
    std::snprintf(h.fake.resources[0].path, sizeof h.fake.resources[0].path, "%s", h.bin.c_str());
    auto body = [&] { draw_mods_page(&h.model, h.theme); };
    h.page();
    h.click("mod_open_folder", body);
    EXPECT_EQ(std::string(h.model.mods_status).rfind("Could not open folder: ", 0), 0u)
        << h.model.mods_status;

    const std::string record = h.bin + "/argv.txt";
    {
        std::FILE *s = std::fopen((h.bin + "/xdg-open").c_str(), "w");
        ASSERT_NE(s, nullptr);
        // PATH holds just bin, so the script uses the shell's own printf and names /bin/mv in
        // full. It writes its arguments to a temporary file and renames that, so the record
        // appears complete or not at all.
        std::fprintf(s, "#!/bin/sh\nprintf '%%s\\n' \"$@\" > '%s.tmp' && /bin/mv '%s.tmp' '%s'\n",
                     record.c_str(), record.c_str(), record.c_str());
        std::fclose(s);
        std::filesystem::permissions(h.bin + "/xdg-open", std::filesystem::perms::owner_all);
    }
    h.model.mods_status[0] = '\0';
    h.page();
    h.click("mod_open_folder", body);
    EXPECT_STREQ(h.model.mods_status, "Texture folder opened.");
    // The opener may still be running when the click returns; this waits up to 500 times 10 ms,
    // five seconds, for its record.
    for (int i = 0; i < 500 && !std::filesystem::exists(record); ++i)
        usleep(10000);
    std::FILE *in = std::fopen(record.c_str(), "r");
    ASSERT_NE(in, nullptr);
    char line[1100] = {};
    ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
    std::fclose(in);
    EXPECT_EQ(std::string(line), "file://" + h.bin + "\n");

    h.fake.resources[0].path[0] = '\0';
    // xdg-open is in place now, so this failure comes from the folder that does not exist.
    std::snprintf(h.fake.resources[0].path, sizeof h.fake.resources[0].path, "%s/missing", h.bin.c_str());
    h.page();
    h.click("mod_open_folder", body);
    EXPECT_EQ(std::string(h.model.mods_status).rfind("Could not open folder: ", 0), 0u)
        << h.model.mods_status;
}

} // namespace
