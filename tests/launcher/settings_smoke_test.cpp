// launcher_smoke's settings page as a user drives it: a window-size click and a VSync pick reach
// the settings the host reads back, and the page keeps two columns while half the width holds a
// row (label, control and gaps), one column below that.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::field;
using smoke::rect_of;

TEST(launcher_settings_smoke, ClicksReachTheSettingsAndThePageHasTwoColumns) {
    const fs::path dir = smoke::temp_dir("launcher_settings");
    ASSERT_FALSE(dir.empty());
    const smoke::Run r =
        smoke::run(dir,
                   "size:1600x1000;view:settings;wait:2;clickid:window_size;wait:1;"
                   "clickid:vsync_mode;wait:1;clickid:vsync_mode.Adaptive;wait:1;shot:s.png;quit",
                   "--probe");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &out = r.out, &err = r.err;
    EXPECT_EQ(field(out, "exit"), "2") << out;
    EXPECT_EQ(field(out, "window_width"), "1280") << out; // one step from 960
    EXPECT_EQ(field(out, "vsync"), "3") << out;           // Adaptive
    EXPECT_TRUE(fs::exists(dir / "s.png"));
    float video[4], audio[4];
    ASSERT_TRUE(rect_of(err, "video", video)) << err;
    ASSERT_TRUE(rect_of(err, "audio", audio)) << err;
    EXPECT_LT(video[2], audio[0]); // side by side
    EXPECT_FLOAT_EQ(video[1], audio[1]);
    // The host's record has no place for these offers, and the console's output rate is fixed.
    for (const char *row : {"supersampling", "antialiasing", "skipfmv", "spuhq", "audiodev", "sample_rate"})
        EXPECT_FALSE(smoke::probed(err, row)) << row;
    EXPECT_TRUE(smoke::probed(err, "volume"));
    fs::remove_all(dir);
}

// The display and audio panels at a window width: side by side, or audio under display.
TEST(launcher_settings_smoke, OneColumnOnceHalfTheWidthCannotHoldARow) {
    struct Case {
        int width;
        bool two;
    };
    // With the shipped font a row needs 394 px: two columns down to an 852-px window.
    for (const Case c : {Case{900, true}, Case{820, false}}) {
        const fs::path dir = smoke::temp_dir("launcher_settings_cols");
        ASSERT_FALSE(dir.empty());
        const std::string size = std::to_string(c.width) + "x1000";
        const smoke::Run r =
            smoke::run(dir, "size:" + size + ";view:settings;wait:2;shot:s.png;quit", "--probe");
        ASSERT_EQ(r.status, 0) << r.err;
        float body[4], video[4], audio[4];
        ASSERT_TRUE(rect_of(r.err, "body", body) && rect_of(r.err, "video", video) &&
                    rect_of(r.err, "audio", audio))
            << r.err;
        EXPECT_FLOAT_EQ(body[2] - body[0], c.width - 48.0f) << c.width; // the window less its padding
        if (c.two) {
            EXPECT_LT(video[2], audio[0]) << c.width;
            EXPECT_FLOAT_EQ(video[1], audio[1]) << c.width;
        } else {
            EXPECT_FLOAT_EQ(video[0], audio[0]) << c.width;
            EXPECT_GT(audio[1], video[3]) << c.width; // audio below display
            // Each as wide as the body (less the scroll bar the longer page brings).
            EXPECT_FLOAT_EQ(video[2] - video[0], audio[2] - audio[0]) << c.width;
            EXPECT_GT(video[2] - video[0], 0.9f * (body[2] - body[0])) << c.width;
        }
        smoke::Image shot;
        ASSERT_TRUE(shot.load(dir / "s.png")) << c.width;
        EXPECT_EQ(shot.w, c.width);
        fs::remove_all(dir);
    }
}

// A build inside its project offers the FMV optimisation on the system panel: the button waits for
// a readable disc, says why while it waits, and hands the chosen disc to the host's job.
TEST(launcher_settings_smoke, TheFmvOptimisationHandsTheChosenDiscToTheHostsJob) {
    const std::string script = "size:1600x1300;view:settings;wait:2;clickid:pgo_optimize;wait:1;"
                               "clickid:pgo_start;wait:30;shot:s.png;quit";
    for (const bool disc : {false, true}) {
        const fs::path dir = smoke::temp_dir("launcher_settings_pgo");
        ASSERT_FALSE(dir.empty());
        std::ofstream(dir / "game.cue") << "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n";
        const smoke::Run r =
            smoke::run(dir, script, std::string("--probe --pgo") + (disc ? " --disc game.cue" : ""));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(field(r.out, "exit"), "2") << r.out;
        EXPECT_EQ(smoke::texts_of(r.err, "use_openbios"), std::vector<std::string>{"disabled"});
        // Until the click: with a disc it waits for nothing (while the job runs it waits again).
        const std::vector<std::string> states = smoke::texts_of(r.err, "pgo_optimize");
        ASSERT_FALSE(states.empty()) << r.err;
        EXPECT_EQ(states.front(), disc ? "enabled" : "disabled");
        const std::vector<std::string> tips = smoke::texts_of(r.err, "system_tip");
        ASSERT_EQ(tips.size(), 1u) << r.err;
        if (disc) {
            EXPECT_EQ(tips[0],
                      "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C "
                      "(no setup wizard).");
            EXPECT_EQ(field(r.out, "pgo_runs"), "1") << r.out;
            EXPECT_EQ(field(r.out, "pgo_input"), (dir / "game.cue").string()) << r.out;
            // The job ends on the settings page too: its result is taken and the page can start another.
            EXPECT_EQ(field(r.out, "job_running"), "0") << r.out;
            EXPECT_EQ(field(r.out, "status"), "FMV optimize complete.") << r.out;
        } else {
            EXPECT_EQ(tips[0], "Select a disc image first.");
            EXPECT_FALSE(smoke::probed(r.err, "pgo_start")) << "no confirmation without a disc";
            EXPECT_EQ(field(r.out, "pgo_runs"), "0") << r.out;
        }
        fs::remove_all(dir);
    }
}

} // namespace
