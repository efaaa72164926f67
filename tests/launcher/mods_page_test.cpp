// The mods page over a scripted provider: the failure heading, Install with the provider's
// extension, the list's tags and search, the version combo, removal and the selection, and the
// package options.
#include "mod_fake.h"

namespace {

// Without the feature entries the page is the installed packages alone.
void packages_only(ModFake &f) {
    // The page takes the missing pair as a provider without features. Callers clear it on their
    // own harness before the first h.page(), so the first draw already sees it and no later case
    // inherits it.
    f.table.feature_count = nullptr;
    f.table.feature_get = nullptr;
}

// Zero failures still draw the heading, as "(none)"; one takes "package", two take "packages".
TEST(mods, TheFailureHeadingCountsInTheSingularOnlyForOne) {
    struct Case {
        int failures;
        const char *heading;
    } cases[] = {
        {0, "(none)"}, {1, "1 mod package could not be loaded"}, {2, "2 mod packages could not be loaded"}};
    for (const Case &c : cases) {
        ModPageHarness h;
        // Resizing adds default-constructed diagnostics, as the heading depends on how many there
        // are and not on what they say.
        h.fake.failures.resize(size_t(c.failures));
        // The table holds plain function pointers, so these lambdas capture nothing and reach the
        // fake through the ctx they are handed.
        h.fake.table.load_failure_count = [](void *ctx) { return int(ModFake::of(ctx).failures.size()); };
        h.fake.table.load_failure_get = [](void *ctx, int i, MorvekLauncherCModDiagnostic *out) {
            return ModFake::give(ModFake::of(ctx).failures, i, out);
        };
        h.page();
        EXPECT_EQ(h.text("mods_load_failures"), c.heading);
    }
}

TEST(mods, TheRomPatchSwitchSaysWhatItNeedsFirst) {
    ModPageHarness h;
    h.model.game.rom_patch_offered = 1;
    const auto body = [&] { draw_mods_page(&h.model, h.theme); };
    h.page();
    EXPECT_FALSE(h.has("rom_patch_detail"));
    // With no patch chosen the click is refused: the switch stays "off" and the hint appears,
    // which was absent until the user tried.
    h.click("rom_patch_enable", body);
    EXPECT_EQ(h.text("rom_patch_enable"), "off");
    EXPECT_EQ(h.text("rom_patch_detail"), "Select a patch file first.");
    // Choosing a patch is enough to turn the switch on. No second click follows, and the hint left
    // by the refused one is gone at the next draw.
    launcher_model_set_rom_patch(&h.model, "/patches/fix.ips");
    h.page();
    EXPECT_EQ(h.text("rom_patch_enable"), "on");
    EXPECT_FALSE(h.has("rom_patch_detail"));
}

TEST(mods, InstallUsesTheProvidersExtensionOrZidura) {
    struct Case {
        const char *extension, *label, *pattern;
    } cases[] = {{nullptr, "Install .zidura", "*.zidura"},
                 {"", "Install .zidura", "*.zidura"},
                 {".zip", "Install .zip", "*.zip"}};
    // The button must act the same on both tabs, so each of the three extensions runs under tab 0
    // and tab 1, six harnesses in all.
    for (int tab = 0; tab < 2; ++tab)
        for (const Case &c : cases) {
            ModPageHarness h;
            // A null and an empty extension both fall back to .zidura in the label and in the
            // picker's pattern; ".zip" replaces it in both.
            h.fake.table.package_extension = c.extension;
            h.model.mods_tab = static_cast<u8>(tab);
            h.page();
            EXPECT_EQ(h.text("mods_install"), c.label);
            h.click("mods_install", [&] { draw_mods_page(&h.model, h.theme); });
            ASSERT_TRUE(g_picker.open);
            EXPECT_STREQ(g_picker.title, "Install Mod Package");
            EXPECT_EQ(g_picker.patterns, std::vector<std::string>{c.pattern});
            EXPECT_EQ(g_picker.description, "Velkaroth mod package (.zidura)");
            // Finishing the picker calls the provider at once, with no draw in between, and hands
            // over the path as it stands. The .zidura cases get a .zip path too, so nothing on the
            // way checks the extension.
            builtin_picker_finish("/tmp/new.zip");
            EXPECT_EQ(h.fake.log, std::vector<std::string>{"install /tmp/new.zip"});
        }
}

TEST(mods, TagsAndTheEnableBoxOnlyWithoutTheFeaturesTab) {
    for (bool features : {true, false}) {
        ModPageHarness h;
        // With the features tab present, enabling is done per feature, so the package rows lose
        // their tag and the detail pane its box.
        if (!features) packages_only(h.fake);
        h.model.mods_tab = 1;
        h.fake.package("a", "Alpha", 1).option_count = 1;
        h.fake.package("b", "Beta", 0);
        h.fake.option("o", 0, "false");
        h.page();
        // Alpha is enabled and Beta is not; the tag follows the version after two spaces.
        EXPECT_EQ(h.texts("mod_package_"),
                  features ? (std::vector<std::string>{"Alpha\n1.0", "Beta\n1.0"})
                           : (std::vector<std::string>{"Alpha\n1.0  [enabled]", "Beta\n1.0  [disabled]"}));
        EXPECT_EQ(h.has("mod_enabled"), !features);
    }
}

TEST(mods, ASearchWithNoMatchKeepsTheSelectedPackageInTheDetailPane) {
    ModPageHarness h;
    packages_only(h.fake);
    h.fake.package("a", "Alpha");
    h.fake.package("b", "Beta");
    // The selection is an index into the full package list, not into the filtered rows: 1 means
    // Beta even while the search leaves Beta as the only row.
    h.model.mod_selected = 1;
    std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "BET");
    h.page();
    EXPECT_EQ(h.texts("mod_package_"), std::vector<std::string>{"Beta\n1.0  [disabled]"});
    // The search hides both rows, yet index 1 is still valid, so the detail pane goes on showing
    // Beta.
    std::snprintf(h.model.mod_search, sizeof h.model.mod_search, "nothing");
    h.page();
    EXPECT_TRUE(h.has("mod_packages_empty"));
    EXPECT_EQ(h.text("mod_detail"), "Beta");
    // Nine is past the two packages, so drawing the page puts the selection back to 0, although
    // the search still hides both rows.
    h.model.mod_selected = 9;
    h.page();
    EXPECT_EQ(h.model.mod_selected, 0);
}

TEST(mods, TheVersionComboNeedsTwoVersions) {
    for (size_t n : {size_t(1), size_t(2)}) {
        ModPageHarness h;
        packages_only(h.fake);
        h.fake.package("a", "Alpha");
        h.fake.versions = {"1.0", "0.9"};
        // Trimming the list to n leaves "1.0" alone for the first round, where there is nothing to
        // choose and no combo is drawn.
        h.fake.versions.resize(n);
        h.page();
        EXPECT_EQ(h.has("mod_version"), n == 2) << n;
    }
}

TEST(mods, RemovingKeepsTheSelectionAtZeroElseMovesItUpOne) {
    // Of three packages, removing index 2 selects 1, and removing index 0 stays at 0 rather than
    // going to -1. A refused removal leaves index 2 selected.
    struct Case {
        int selected, after;
        bool ok;
    } cases[] = {{0, 0, true}, {2, 1, true}, {2, 2, false}};
    for (const Case &c : cases) {
        ModPageHarness h;
        packages_only(h.fake);
        h.fake.package("a", "Alpha");
        h.fake.package("b", "Beta");
        h.fake.package("c", "Gamma");
        h.fake.ok = c.ok;
        h.model.mod_selected = c.selected;
        auto body = [&] { draw_mods_page(&h.model, h.theme); };
        h.page();
        h.click("mod_remove", body);
        // The first click only asks for confirmation. A frame has to draw the confirm button
        // before it can be clicked.
        h.frame(body);
        h.click("mod_remove_confirm", body);
        EXPECT_EQ(h.model.mod_selected, c.after) << c.selected;
        // The provider is asked exactly once in each case, the refused one included, so a failure
        // is not tried again.
        EXPECT_EQ(h.fake.log.size(), 1u);
        EXPECT_STREQ(h.model.mods_status, c.ok ? "" : "the fake refused");
        // The confirmation closes after a refusal as well; the reason is left in mods_status.
        h.frame(body);
        EXPECT_FALSE(h.has("mod_remove_confirm"));
    }
}

TEST(mods, PackageBooleansTickOnlyForExactlyTrue) {
    // A click writes the opposite of what the box showed, so the written value reveals the tick:
    // "true" was ticked and becomes "false", while "TRUE", "1" and "true " with its trailing space
    // were unticked and become "true".
    struct Case {
        const char *value, *written;
    } cases[] = {{"true", "false"}, {"TRUE", "true"}, {"1", "true"}, {"true ", "true"}};
    for (const Case &c : cases) {
        ModPageHarness h;
        packages_only(h.fake);
        h.fake.package("a", "Alpha").option_count = 1;
        h.fake.option("flag", 0, c.value);
        h.page();
        h.click("mod_option", [&] { draw_mods_page(&h.model, h.theme); });
        EXPECT_EQ(h.fake.log, std::vector<std::string>{std::string("set a flag=") + c.written}) << c.value;
    }
}

} // namespace
