// The option widgets and the pickers for a feature's files over a scripted provider: the integer
// grid with its 64-bit extremes, the widgets' sync with the provider, the resource pickers and the
// prompt through the required files, and the install completion.
#include <climits>

#include <imgui_internal.h>

#include "mod_fake.h"

namespace {

// Covers how option values move between widget and provider, and how files are asked for. The
// integer rules are checked first as plain functions, then through a field that is clicked, typed
// into and left. Option widgets are drawn one at a time, without the page around them, and write
// through the fake, whose log shows what was sent. The picker tests open the global built-in
// picker and finish it by hand, with a path for a choice and null for a cancel, which runs the
// completion that reports to the provider and the status line.
TEST(options, IntegersSnapDownOntoTheGridFromTheMinimumOverTheWholeRange) {
    // The grid starts at the minimum, not at zero: 57 lies 47 above 10, nine whole steps of 5 fit,
    // and 10 + 45 is 55. Values outside the range give its ends, and steps of 0, 1 and -7 leave 57
    // as it is. Over the full range the distance from the minimum can reach 2^64 - 1, more than
    // int64_t holds; 0 with a step of INT64_MAX takes one step from INT64_MIN and lands on -1.
    struct Case {
        int64_t value, min, max, step, expected;
    } cases[] = {
        {57, 10, 100, 5, 55},
        {1000, 10, 100, 5, 100},
        {-3, 10, 100, 5, 10},
        {57, 10, 100, 0, 57},
        {57, 10, 100, 1, 57},
        {57, 10, 100, -7, 57},
        {0, INT64_MIN, INT64_MAX, 3, -2}, // 2^63 - 2 from the minimum is a multiple of 3
        {INT64_MAX, INT64_MIN, INT64_MAX, 3, INT64_MAX},
        {INT64_MIN, INT64_MIN, INT64_MAX, 3, INT64_MIN},
        {0, INT64_MIN, INT64_MAX, INT64_MAX, -1},
        {INT64_MAX, INT64_MIN, INT64_MAX, INT64_MAX, INT64_MAX - 1},
        {5, 9, 3, 2, 9}, // a maximum below the minimum is the minimum
    };
    for (const Case &c : cases)
        EXPECT_EQ(mod_integer_snap(c.value, c.min, c.max, c.step), c.expected)
            << c.value << " in " << c.min << ".." << c.max << " step " << c.step;
}

TEST(options, IntegerTextsParseAsStrtollWithTheMinimumForAnythingElse) {
    // The fallback is -50, the minimum passed in. An empty text is 0 and not the fallback, while
    // trailing characters and a number too large for 64 bits give -50. INT64_MIN itself is a valid
    // number, so the extreme value alone is no sign of overflow.
    struct Case {
        const char *text;
        int64_t expected;
    } cases[] = {{"", 0},
                 {"  42", 42},
                 {"+7", 7},
                 {"-9", -9},
                 {"12x", -50},
                 {"x", -50},
                 {"99999999999999999999", -50},
                 {"-9223372036854775808", INT64_MIN}};
    for (const Case &c : cases)
        EXPECT_EQ(mod_integer_parse(c.text, -50), c.expected) << c.text;
}

// Typing into the field commits on leaving it, snapped; the step buttons commit at once; a value
// the provider changes shows on the next frame.
TEST(options, TheIntegerFieldCommitsOnLeavingAndFollowsTheProvider) {
    ModPageHarness h;
    MorvekLauncherCModOption o{};
    std::snprintf(o.id, sizeof o.id, "n");
    std::snprintf(o.label, sizeof o.label, "Count");
    std::snprintf(o.value, sizeof o.value, "20");
    o.type = 2;
    o.min = 10;
    o.max = 100;
    o.step = 5;
    char out[128] = {};
    int commits = 0;
    // The widget returns true on the frame it commits, with the value written to out; counting
    // those frames catches a commit that comes too early or twice.
    auto body = [&] {
        if (draw_mod_integer_option(o, out, sizeof out)) ++commits;
    };
    struct Case {
        const char *typed, *committed;
    } cases[] = {{"57", "55"}, {"1000", "100"}, {"-3", "10"}};
    for (const Case &c : cases) {
        // Draws the field with the value stored by the previous case before it is clicked.
        h.frame(body);
        h.click("mod_integer", body); // selects the whole text
        for (const char *k = c.typed; *k; ++k) {
            // One character a frame, so a commit on any keystroke would show in the count.
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(*k));
            h.frame(body);
        }
        EXPECT_EQ(commits, 0) << "typing alone commits nothing: " << c.typed;
        h.ui.click(ImVec2(1200, 700), body); // leaves the field
        // The click above went through ui and not through the harness, so the probe's frame is
        // ended by hand.
        lf_probe_frame_end();
        EXPECT_EQ(commits, 1) << c.typed;
        EXPECT_STREQ(out, c.committed);
        commits = 0;
        // Does what a provider would: it stores the committed value, which the field follows from
        // the next frame on.
        std::snprintf(o.value, sizeof o.value, "%s", out);
    }
    // The provider moves the value: the field follows without a commit.
    std::snprintf(o.value, sizeof o.value, "85");
    // The first frame takes over the new value; a second one would show a commit caused by that
    // change.
    h.frame(body);
    h.frame(body);
    EXPECT_EQ(commits, 0);
    // "+" is the last button on the field's line: one click commits 85 + 5 at once.
    h.click("mod_integer_plus", body);
    EXPECT_EQ(commits, 1);
    EXPECT_STREQ(out, "90");
}

// A boolean is ticked only for "true": clicking writes the other state.
TEST(options, BooleansTickOnlyForExactlyTrueAndChoicesShowTheirLabelOrTheRawValue) {
    // The text must match to the letter: "TRUE", "1" and "true " with a space all count as off, so
    // a click on them writes "true".
    struct Case {
        const char *value, *written;
    } cases[] = {{"true", "false"}, {"TRUE", "true"}, {"1", "true"}, {"true ", "true"}, {"false", "true"}};
    for (const Case &c : cases) {
        ModPageHarness h;
        MorvekLauncherCModFeature &f = h.fake.feature("p", "f", "F", "", 1);
        h.fake.option("flag", 0, c.value);
        f.option_count = 1;
        auto body = [&] {
            // Drawn without the page, so the widget gets its probe id from the line after it.
            draw_mod_feature_option(&h.model, h.fake.features[0], h.fake.options[0]);
            lf_probe_last_item("flag", "");
        };
        h.frame(body);
        h.click("flag", body);
        EXPECT_EQ(h.fake.log, std::vector<std::string>{std::string("option flag=") + c.written}) << c.value;
    }
    ModPageHarness h;
    MorvekLauncherCModFeature &f = h.fake.feature("p", "f", "F", "", 1);
    f.option_count = 1;
    MorvekLauncherCModOption &o = h.fake.option("mode", 1, "b");
    o.choice_count = 2;
    MorvekLauncherCModChoice a{}, b{};
    std::snprintf(a.value, sizeof a.value, "a");
    std::snprintf(a.label, sizeof a.label, "Mode A");
    // b has no label, so its raw value "b" is shown; "zz", which matches no choice, is shown as it
    // is too.
    std::snprintf(b.value, sizeof b.value, "b");
    h.fake.choices = {a, b};
    struct Preview {
        const char *value, *shown;
    } previews[] = {{"a", "Mode A"}, {"b", "b"}, {"zz", "zz"}};
    for (const Preview &p : previews) {
        std::snprintf(h.fake.options[0].value, sizeof h.fake.options[0].value, "%s", p.value);
        h.frame([&] { draw_mod_feature_option(&h.model, h.fake.features[0], h.fake.options[0]); });
        EXPECT_STREQ(mod_choice_preview(h.fake.options[0], h.fake.choices.data(), 2), p.shown) << p.value;
    }
}

TEST(options, TheResourcePickerOpensByFormatWithTheLabelAsTitleAndPatternsCutAtCommas) {
    ModPageHarness h;
    // The patterns hold a space after a comma and an empty piece on purpose: the empty one is
    // dropped, the space stays in " *.cue".
    MorvekLauncherCModResource &r = h.fake.resource("disc", "Game disc", 1, "file", "*.bin, *.cue,,*.chd");
    std::snprintf(r.file_description, sizeof r.file_description, "Disc images");
    pick_mod_feature_resource(&h.model, "p", "f", h.fake.resources[0], nullptr);
    EXPECT_TRUE(g_picker.open);
    EXPECT_EQ(g_picker.kind, 0);
    EXPECT_STREQ(g_picker.title, "Game disc");
    EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", " *.cue", "*.chd"}));
    EXPECT_EQ(g_picker.description, "Disc images");
    // Finishing with a path runs the completion, which hands the path to the provider before the
    // status is written.
    builtin_picker_finish("/tmp/x.bin");
    EXPECT_EQ(h.fake.log, std::vector<std::string>{"path disc=/tmp/x.bin"});
    EXPECT_STREQ(h.model.mods_status, "Game disc verified. Changes apply on PLAY.");

    // Both spellings open the folder picker, kind 2 where a file gave 0. The label changes with
    // each, so a title left over from the round before would be noticed.
    for (const char *format : {"folder", "directory"}) {
        std::snprintf(h.fake.resources[0].format, sizeof h.fake.resources[0].format, "%s", format);
        std::snprintf(h.fake.resources[0].label, sizeof h.fake.resources[0].label, "Pack %s", format);
        pick_mod_feature_resource(&h.model, "p", "f", h.fake.resources[0], nullptr);
        EXPECT_EQ(g_picker.kind, 2) << format;
        EXPECT_EQ(std::string(g_picker.title), std::string("Pack ") + format);
        builtin_picker_finish(nullptr);
    }
    h.fake.ok = false;
    pick_mod_feature_resource(&h.model, "p", "f", h.fake.resources[0], nullptr);
    builtin_picker_finish("/tmp/y");
    EXPECT_STREQ(h.model.mods_status, "the fake refused");
}

// The feature is enabled first, then its files are asked for one after another: finishing one
// picker opens the next. The optional file is passed over. A cancel ends the chain without undoing
// anything, so the log keeps the enable and the first path.
TEST(options, EnablingAFeatureAsksForEachRequiredFileAndACancelSaysWhichIsMissing) {
    ModPageHarness h;
    h.fake.feature("p", "f", "F", "", 0);
    h.fake.resource("one", "First file", 1);
    h.fake.resource("opt", "Optional file", 0);
    h.fake.resource("two", "Second file", 1);
    change_mod_feature(&h.model, h.fake.features[0], true);
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "First file");
    builtin_picker_finish("/tmp/one.bin");
    ASSERT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Second file");
    builtin_picker_finish(nullptr);
    EXPECT_FALSE(g_picker.open);
    EXPECT_EQ(h.fake.log, (std::vector<std::string>{"enable p/f 1", "path one=/tmp/one.bin"}));
    EXPECT_STREQ(h.model.mods_status, "Second file not selected. Select it under Files before PLAY.");
}

TEST(options, TheInstallCompletionReportsThePackageOrTheProvidersText) {
    ModPageHarness h;
    // A null path is a cancelled picker: nothing reaches the provider.
    mod_install_done(&h.model, nullptr, true);
    EXPECT_TRUE(h.fake.log.empty());
    mod_install_done(&h.model, "/tmp/a.zidura", true);
    EXPECT_STREQ(h.model.mods_status, "Package installed. Changes apply when you press PLAY.");
    h.fake.ok = false;
    h.fake.error_text = "not a package: bad manifest";
    // On a refusal the provider's own text becomes the status, and the log still shows the
    // attempt.
    mod_install_done(&h.model, "/tmp/b.zidura", false);
    EXPECT_STREQ(h.model.mods_status, "not a package: bad manifest");
    EXPECT_EQ(h.fake.log, (std::vector<std::string>{"install /tmp/a.zidura", "install /tmp/b.zidura"}));
}

} // namespace
