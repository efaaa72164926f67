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

SmokeRun run_smoke(const std::string &script) {
    SmokeRun r;
    r.dir = smoke::temp_dir("mods_smoke");
    EXPECT_FALSE(r.dir.empty());
    static_cast<smoke::Run &>(r) =
        smoke::run(r.dir, script, "--disc '" DEMO_DISC "' --fake-mods 3 --fake-commit ok --probe");
    EXPECT_EQ(r.status, 0) << r.err;
    return r;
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

} // namespace
