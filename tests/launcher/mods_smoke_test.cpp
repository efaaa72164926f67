// The mods page as a user reaches it in launcher_smoke, each run under an X server of its own:
// Disable all through its button, the status band read back from the picture in the theme's
// success colour, and what the fake provider was asked to commit on quit and on Play.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::field;

struct SmokeRun : smoke::Run {
    fs::path dir;
};

SmokeRun run_smoke(const std::string &script, const std::string &more = "") {
    SmokeRun r;
    r.dir = smoke::temp_dir("mods_smoke");
    EXPECT_FALSE(r.dir.empty());
    static_cast<smoke::Run &>(r) =
        smoke::run(r.dir, script, "--disc '" DEMO_DISC "' --fake-mods 3 --fake-commit ok --probe " + more);
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
}

// The frame of the first probe of id; -1 when it was never drawn.
long first_frame(const std::string &err, const std::string &id) {
    const std::vector<smoke::Probe> seen = smoke::probes_of(err, id);
    return seen.empty() ? -1 : seen.front().frame;
}

TEST(ModsSmoke, DisableAllShowsItsNoticeInTheSuccessColourAndQuitCommitsNothing) {
    const SmokeRun r = run_smoke("clickid:nav_mods;wait:2;clickid:mods_disable_all;wait:2;shot:m.png;quit");
    EXPECT_EQ(field(r.out, "exit"), "2") << r.out << r.err;
    EXPECT_EQ(field(r.out, "view"), "4");
    EXPECT_EQ(field(r.out, "fake_commits"), "0");
    EXPECT_EQ(field(r.out, "mods_status"), "All mod features disabled. Changes apply on PLAY.");
    float band[4];
    ASSERT_TRUE(smoke::rect_of(r.err, "mods_status", band)) << r.err;
    const LauncherTheme theme = launcher_theme_by_name("");
    EXPECT_GT(smoke::pixels_near(r.dir / "m.png", band, theme.green, 23), 20);
    EXPECT_EQ(smoke::pixels_near(r.dir / "m.png", band, theme.orange, 23), 0);
    fs::remove_all(r.dir);
}

TEST(ModsSmoke, PlayAfterDisableAllCommitsOnce) {
    const SmokeRun r =
        run_smoke("view:mods;wait:2;clickid:mods_disable_all;wait:2;clickid:##play;wait:30;quit");
    EXPECT_EQ(field(r.out, "exit"), "1") << r.out << r.err;
    EXPECT_EQ(field(r.out, "fake_commits"), "1");
    EXPECT_EQ(field(r.out, "fake_commit_path"), DEMO_DISC);
    fs::remove_all(r.dir);
}

// The fake marks its third feature for quick access. The dashboard's card lists it; "Show in
// Quick Mods" on the first feature adds that one, and its box on the card switches it off. At
// 1600 pixels the card stands beside the two memory cards, in sight above the footer.
TEST(ModsSmoke, TheQuickModsCardListsWhatTheFeaturesPageMarks) {
    const SmokeRun r =
        run_smoke("size:1600x1000;wait:2;view:mods;wait:2;clickid:mod_feature_quick;wait:2;view:dashboard;"
                  "wait:2;clickid:quick_mod_enable_0;wait:2;quit",
                  "--quick-controls");
    EXPECT_EQ(field(r.out, "exit"), "2") << r.out << r.err;
    smoke::Probe card, memory_card, play;
    ASSERT_TRUE(smoke::last_probe(r.err, "mcc2", &card));
    ASSERT_TRUE(smoke::last_probe(r.err, "mcc1", &memory_card));
    ASSERT_TRUE(smoke::last_probe(r.err, "##play", &play));
    EXPECT_EQ(card.text, "quick");
    EXPECT_EQ(card.r[1], memory_card.r[1]);
    EXPECT_LE(card.r[3], play.r[1]);
    EXPECT_EQ(field(r.out, "fake_commits"), "0");
    EXPECT_EQ(smoke::texts_of(r.err, "quick_mods"), std::vector<std::string>{"Quick Mods"});
    const long page = first_frame(r.err, "mod_feature_quick"), marked = first_frame(r.err, "quick_mod_0");
    ASSERT_GT(first_frame(r.err, "quick_mod_2"), 0) << r.err;
    EXPECT_LT(first_frame(r.err, "quick_mod_2"), page);
    EXPECT_EQ(smoke::texts_of(r.err, "mod_feature_quick"), (std::vector<std::string>{"off", "on"}));
    ASSERT_GT(page, 0);
    EXPECT_GT(marked, page) << "the first feature reaches the card only once it is marked";
    EXPECT_EQ(smoke::texts_of(r.err, "quick_mod_0"), std::vector<std::string>{"Feature 1"});
    EXPECT_EQ(smoke::texts_of(r.err, "quick_mod_enable_0"), (std::vector<std::string>{"on", "off"}));
    fs::remove_all(r.dir);

    // A game without quick controls has neither the card nor the choice.
    const SmokeRun plain = run_smoke("wait:2;view:mods;wait:2;quit");
    EXPECT_EQ(field(plain.out, "exit"), "2") << plain.out << plain.err;
    EXPECT_FALSE(smoke::probed(plain.err, "quick_mods"));
    EXPECT_FALSE(smoke::probed(plain.err, "mod_feature_quick"));
    EXPECT_TRUE(smoke::probed(plain.err, "mod_feature_detail"));
    fs::remove_all(plain.dir);
}

} // namespace
