// launcher_smoke run as a user would, each run under an X server of its own: the smoke limit, the
// two-shot script read back and checked against colours worked by hand from the theme, the probe's
// texts, Play through a fake provider that commits, fails or blocks until released, closing while
// it runs, the close over a running game, the boot marks, the font builds and bad switches.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/smoke_run.h"

// Each test starts the launcher_smoke program in a temporary folder of its own, steers it through
// environment variables and arguments, and judges it by its exit status, the fields on its
// standard output, the trace on its standard error and the shots it saves. start() launches the
// child, wait_for_err() and release() act on it while it runs, and finish() reaps it and gathers
// the output; run() is start() and finish() in one, for tests that need not step in. The probe
// lines of the trace give widget rectangles by frame, through frame_with() and rect_of(), and
// these tell the tests which pixels of a shot to check.
extern char **environ;
namespace fs = std::filesystem;

namespace {

const char *const kDisc = DEMO_DISC;

using smoke::field;
using smoke::Image;
using smoke::slurp;

// The status is the raw value from waitpid, not an exit code: 0 means a normal exit with code 0,
// while a signal or another code gives something else. It stays -1 if waitpid fails.
struct SmokeRun {
    std::string out, err;
    int status = -1;
};

class LauncherFrame : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the folder's final name over the X's, so it needs this writable buffer,
        // and the name is only good to keep after the call.
        std::string tmpl = ::testing::TempDir() + "launcher_frame.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Starts launcher_smoke in the test's folder with extra environment and arguments; its
    // standard input stays a pipe this test holds until finish().
    void start(const std::vector<std::string> &env, const std::vector<std::string> &args) {
        // The child reads from fds[0]; the test keeps fds[1] so that it decides when a byte or the
        // end of input arrives.
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        stdin_w_ = fds[1];
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
        // The child must not keep a write end of its own standard input, or it would never see the
        // end of input when finish() closes the test's end.
        posix_spawn_file_actions_addclose(&fa, fds[1]);
        // Both output files are truncated at each start, so a test that runs the program several
        // times reads only the latest run's text.
        posix_spawn_file_actions_addopen(&fa, 1, (dir_ / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        // Variables starting with TVR_ are dropped from the inherited environment, so a script or
        // frame limit set in the caller's shell cannot change a test; the test's own entries
        // follow.
        std::vector<std::string> envs;
        for (char **e = environ; *e; ++e)
            if (std::strncmp(*e, "TVR_", 4) != 0) envs.push_back(*e);
        for (const std::string &e : env)
            envs.push_back(e);
        std::vector<std::string> argv{LAUNCHER_SMOKE};
        argv.insert(argv.end(), args.begin(), args.end());
        // These arrays hold pointers into the strings of argv and envs, so they are filled only
        // once both vectors are complete: a later push_back could move the strings. Both end in a
        // null pointer, as posix_spawn requires.
        std::vector<char *> cargv, cenv;
        for (std::string &a : argv)
            cargv.push_back(a.data());
        cargv.push_back(nullptr);
        for (std::string &e : envs)
            cenv.push_back(e.data());
        cenv.push_back(nullptr);
        // The child inherits the working folder, so the test process moves to dir_ for the spawn
        // and back at once. LAUNCHER_SMOKE is therefore resolved from dir_ if it is a relative
        // path.
        const fs::path cwd = fs::current_path();
        fs::current_path(dir_);
        const int rc = posix_spawn(&pid_, LAUNCHER_SMOKE, &fa, nullptr, cargv.data(), cenv.data());
        fs::current_path(cwd);
        posix_spawn_file_actions_destroy(&fa);
        close(fds[0]);
        // Checked last, so that the file actions and the read end are released even when the spawn
        // fails.
        ASSERT_EQ(rc, 0);
    }
    // Rereads the whole trace every 20 ms until the text turns up. A timeout only returns false,
    // so the caller has to assert on the result.
    bool wait_for_err(const std::string &needle, int seconds = 30) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < until) {
            if (slurp(dir_ / "err.txt").find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // Sends the one byte that lets a blocked fake commit go on. It belongs between start() and
    // finish(), as finish() closes the pipe.
    void release() { ASSERT_EQ(write(stdin_w_, "x", 1), 1); }
    SmokeRun finish() {
        // Closing the pipe comes before the wait, so a child still reading its input gets the end
        // of input instead of holding up waitpid, which has no time limit here. The files are read
        // after the child has ended, when its output is complete.
        if (stdin_w_ >= 0) close(stdin_w_);
        stdin_w_ = -1;
        SmokeRun r;
        waitpid(pid_, &r.status, 0);
        r.out = slurp(dir_ / "out.txt");
        r.err = slurp(dir_ / "err.txt");
        return r;
    }
    SmokeRun run(const std::vector<std::string> &env, const std::vector<std::string> &args = {}) {
        start(env, args);
        return finish();
    }
    // The probe's widgets of the last frame that drew id: id -> "x0 y0 x1 y1 text".
    static std::map<std::string, std::string> frame_with(const std::string &err, const std::string &id) {
        // Keyed by frame number, so the frames stay in numeric order whatever the order of the
        // lines. For instance "[probe] 7 nav_back 10 20 90 44 Back" becomes frames[7]["nav_back"]
        // = "10 20 90 44 Back"; a second line for the same widget in that frame replaces the
        // first.
        std::map<long, std::map<std::string, std::string>> frames;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("[probe] ", 0) != 0) continue;
            std::istringstream l(line.substr(8));
            long n = 0;
            std::string wid, rest;
            l >> n >> wid;
            std::getline(l, rest);
            // getline leaves the blank after the id at the front of the rest, and it is cut off
            // here; a line that ends at the id gives an empty text.
            frames[n][wid] = rest.empty() ? rest : rest.substr(1);
        }
        // Walks back from the highest frame number and returns that frame whole, so a caller can
        // also check which widgets were absent beside id. Without a match the map is empty.
        for (auto it = frames.rbegin(); it != frames.rend(); ++it)
            if (it->second.count(id)) return it->second;
        return {};
    }
    // False when the widget is missing or its text does not start with four numbers; r may then be
    // unset or partly set, so callers assert on the result before using it.
    static bool rect_of(const std::map<std::string, std::string> &f, const std::string &id, float r[4]) {
        const auto it = f.find(id);
        return it != f.end() &&
               std::sscanf(it->second.c_str(), "%f %f %f %f", &r[0], &r[1], &r[2], &r[3]) == 4;
    }
    fs::path dir_;
    pid_t pid_ = -1;
    int stdin_w_ = -1;
};

// c over the colour under it, as GL blends.
void over(float out[3], const LauncherColor &c, float alpha) {
    // The alpha is a parameter of its own, not c.a, so that the caller can weaken it row by row.
    // With a channel at 1.0 over 0.2 and an alpha of 0.1 the result is 0.1 + 0.18 = 0.28.
    const float s[3] = {c.r, c.g, c.b};
    for (int i = 0; i < 3; ++i)
        out[i] = s[i] * alpha + out[i] * (1.0f - alpha);
}
// Compares red, green and blue within 3 steps of 255, which leaves room for rounding in the
// blends; the shot's alpha is not looked at.
void expect_pixel(const Image &img, int x, int y, const float want[3], const char *what) {
    const unsigned char *p = img.at(x, y);
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(p[i], want[i] * 255.0f, 3.0f) << what << " at " << x << "," << y << " channel " << i;
}

TEST_F(LauncherFrame, ASmokeLimitOfThreePresentsThreeFramesAndQuits) {
    const SmokeRun r = run({"TVR_SMOKE_FRAMES=3", "PSX_LAUNCHER_BOOT_TIMING=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("{\"exit\":2,", 0), 0u) << r.out;
    EXPECT_EQ(field(r.out, "backend"), "Dear ImGui");
    EXPECT_EQ(field(r.out, "presents"), "3");
    // Each search starts where the previous mark was found, so a mark that is present but too
    // early fails like a missing one.
    size_t at = 0;
    for (const char *mark :
         {"vux:backend_run:begin", "vux:imgui_gl_ready", "vux:textures_loaded", "vux:fonts_built",
          "vux:first_swap", "vux:action_requested", "vux:input_closed", "vux:backend_closed"}) {
        const size_t found = r.err.find(mark, at);
        ASSERT_NE(found, std::string::npos) << mark << " missing or out of order\n" << r.err;
        at = found;
    }
}

// Values without a usable count set no limit, and the script ends the run at 5 presents. "2x"
// counts by its leading number and stops the run at 2, before the script's quit.
TEST_F(LauncherFrame, BadSmokeLimitsNeverMisbehave) {
    struct Case {
        const char *value;
        const char *presents; // with a script that ends after 4 frames
    } cases[] = {{"abc", "5"}, {"-3", "5"}, {"99999999999999999999", "5"}, {"2x", "2"}, {"", "5"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        const SmokeRun r = run({std::string("TVR_SMOKE_FRAMES=") + c.value, "TVR_SCRIPT=wait:3;quit"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(field(r.out, "exit"), "2");
        EXPECT_EQ(field(r.out, "presents"), c.presents);
    }
}

TEST_F(LauncherFrame, TwoShotsShowTheBackdropThePlayButtonAndEachViewsWidgets) {
    // The default theme draws scanlines; the shots land in the run's working folder.
    fs::create_directory(dir_ / "state");
    const SmokeRun r =
        run({"TVR_SCRIPT=size:1280x800;wait:2;shot:a.png;view:settings;wait:2;shot:b.png;quit"},
            {"--probe", "--theme", "default", "--state", (dir_ / "state").string()});
    ASSERT_EQ(r.status, 0) << r.err;
    // The trace names the shot as the script wrote it, without the folder.
    EXPECT_NE(r.err.find("[dbg] shot -> a.png (1280x800)"), std::string::npos) << r.err;
    Image a, b;
    ASSERT_TRUE(a.load(dir_ / "state" / "a.png"));
    ASSERT_TRUE(b.load(dir_ / "state" / "b.png"));
    // The rows and columns used below hold only for a shot of 1280x800, so a wrong size stops the
    // test here.
    ASSERT_EQ(a.w, 1280);
    ASSERT_EQ(a.h, 800);

    // The backdrop by hand: the top tone fading to the second at 0.42 of the height, the accent's
    // glow over the top 90 rows, and the scanline colour over every third row from the top.
    const LauncherTheme t = launcher_theme_by_name("default");
    ASSERT_TRUE(t.scanlines);
    // The split falls at row 336. The blend factor k rises from 0 at the top to 1 there and falls
    // back to 0 at the bottom, so the lower part returns to the top tone.
    const float split = 0.42f * 800.0f;
    auto backdrop = [&](int y, float out[3]) {
        // Colours are worked out at the pixel's centre: row 1 has cy = 1.5 and k = 1.5 / 336,
        // about 0.004; row 336 is already past the split, with k = 1 - 0.5 / 464, about 0.999.
        const float cy = static_cast<float>(y) + 0.5f;
        const float k = cy < split ? cy / split : 1.0f - (cy - split) / (800.0f - split);
        const LauncherColor &top = t.window_bg, &mid = t.window_bg_alt;
        out[0] = top.r + (mid.r - top.r) * k;
        out[1] = top.g + (mid.g - top.g) * k;
        out[2] = top.b + (mid.b - top.b) * k;
        // The glow comes before the scanline because blending depends on the order. At row 3 its
        // alpha is the accent's times 0.10 * (1 - 3.5 / 90), about 0.096.
        if (cy < 90.0f) over(out, t.accent, t.accent.a * 0.10f * (1.0f - cy / 90.0f));
        if (y % 3 == 0) over(out, t.scanline, t.scanline.a);
    };
    // Rows 3 and 336 divide by three and carry a scanline, rows 1, 2 and 337 do not; the first
    // three also lie in the glow and the last two on either side of the peak.
    for (int y : {1, 2, 3, static_cast<int>(split) + 1, static_cast<int>(split)}) {
        float want[3];
        backdrop(y, want);
        // Above the header's middle, and in the window's padding left of every panel: nothing but
        // the backdrop there.
        const int x = y < 100 ? 640 : 2;
        expect_pixel(a, x, y, want, "backdrop");
        expect_pixel(b, x, y, want, "backdrop");
    }

    // The play button's body lies between the accent's two tones inside its probe rectangle.
    const auto dash = frame_with(r.err, "nav_settings");
    float play[4];
    ASSERT_TRUE(rect_of(dash, "##play", play));
    EXPECT_EQ(dash.at("##play").substr(dash.at("##play").rfind(' ') + 1), "PLAY");
    // Samples 4 pixels inside the left edge, at half the button's height.
    const unsigned char *p = a.at(static_cast<int>(play[0]) + 4, static_cast<int>((play[1] + play[3]) / 2));
    // The bounds are taken channel by channel, since either tone may be the larger one in a given
    // channel.
    const float lo[3] = {std::min(t.accent.r, t.accent_active.r), std::min(t.accent.g, t.accent_active.g),
                         std::min(t.accent.b, t.accent_active.b)};
    const float hi[3] = {std::max(t.accent.r, t.accent_active.r), std::max(t.accent.g, t.accent_active.g),
                         std::max(t.accent.b, t.accent_active.b)};
    for (int i = 0; i < 3; ++i) {
        // A scanline may cross the sampled row, and at worst it scales the colour by 1 - its
        // alpha. With a low bound of 0.5 and an alpha of 0.2 the limit would be 0.5 * 255 * 0.8 -
        // 3 = 99.
        EXPECT_GE(p[i], lo[i] * 255.0f * (1.0f - t.scanline.a) - 3.0f) << i;
        EXPECT_LE(p[i], hi[i] * 255.0f + 3.0f) << i;
    }

    // Each view's widgets: the dashboard's navigation and panels, the settings' columns and back.
    EXPECT_TRUE(dash.count("nav_settings") && dash.count("game") && dash.count("controller"));
    const auto settings = frame_with(r.err, "nav_back");
    EXPECT_TRUE(settings.count("set_l") && settings.count("set_r") && settings.count("set_r_hotkeys"));
    // The dashboard's button is gone from the settings frame, which also makes nav_settings a fit
    // key for finding a dashboard frame above.
    EXPECT_FALSE(settings.count("nav_settings"));
}

TEST_F(LauncherFrame, PlayWithAFailingCommitShowsItsTextOnTheModsView) {
    const SmokeRun r = run({"TVR_SCRIPT=wait:2;clickid:##play;wait:3;quit"},
                           {"--disc", kDisc, "--fake-mods", "2", "--fake-commit", "fail"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "exit"), "2"); // the script's end
    EXPECT_EQ(field(r.out, "view"), "4");
    EXPECT_EQ(field(r.out, "mods_status"), "the fake provider refused the commit");
    // One commit means that the failure was not retried in the frames before the script quit.
    EXPECT_EQ(field(r.out, "fake_commits"), "1");
}

TEST_F(LauncherFrame, ABlockedCommitShowsItsDialogAndPlaysOnceReleased) {
    // The long wait after the shot leaves time for the release. If the script reached its quit
    // first, the run would end with 2 instead of Play's 1.
    start({"TVR_SCRIPT=wait:2;clickid:##play;wait:3;shot:c.png;wait:600;quit"},
          {"--disc", kDisc, "--fake-mods", "1", "--fake-commit", "block", "--probe"});
    // The shot's line shows that the script got past the click with the commit still held, so
    // releasing now cannot hide the dialog from the picture.
    ASSERT_TRUE(wait_for_err("[dbg] shot -> c.png"));
    release();
    const SmokeRun r = finish();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "exit"), "1");
    EXPECT_EQ(field(r.out, "fake_commits"), "1");
    EXPECT_EQ(field(r.out, "fake_commit_path"), kDisc);
    // The dialog stands in for the views on every present while the commit is held.
    int dialog_frames = 0;
    std::istringstream lines(r.err);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("[probe] ", 0) == 0 && line.find(" launch_commit ") != std::string::npos)
            ++dialog_frames;
    // The script waits three frames between the click and the shot, and the dialog must be in at
    // least that many.
    EXPECT_GE(dialog_frames, 3);
    const auto dlg = frame_with(r.err, "launch_commit");
    ASSERT_TRUE(dlg.count("launch_commit")) << r.err;
    EXPECT_NE(dlg.at("launch_commit").find("Checking and preparing your selected content. Please wait."),
              std::string::npos);
    // The dialog's window, in the theme's background, sits where the shot shows it.
    float box[4];
    ASSERT_TRUE(rect_of(dlg, "launch_commit", box));
    // The dialog is 420 wide and centred on 640, the middle of a window 1280 wide.
    EXPECT_NEAR(box[2] - box[0], 420.0f, 0.5f);
    EXPECT_NEAR((box[0] + box[2]) / 2, 640.0f, 1.0f);
    Image c;
    ASSERT_TRUE(c.load(dir_ / "c.png"));
    const LauncherTheme t = launcher_theme_by_name("psx");
    // The expected colour is the plain window background, which would be wrong under scanlines.
    ASSERT_FALSE(t.scanlines);
    const float want[3] = {t.window_bg.r, t.window_bg.g, t.window_bg.b};
    expect_pixel(c, static_cast<int>(box[2]) - 4, static_cast<int>((box[1] + box[3]) / 2), want,
                 "commit dialog");
}

TEST_F(LauncherFrame, ClosingWhileTheCommitRunsWaitsForItAndQuits) {
    start({"TVR_SCRIPT=wait:2;clickid:##play;wait:3;quit"},
          {"--disc", kDisc, "--fake-mods", "1", "--fake-commit", "block", "--probe"});
    // This text appears once the quit has met the held commit, so the release comes after the
    // close was asked for and not before.
    ASSERT_TRUE(wait_for_err("Closing when preparation finishes."));
    release();
    const SmokeRun r = finish();
    ASSERT_EQ(r.status, 0) << r.err;
    // The commit succeeds here too, but the close has priority: the result is 2, not the 1 that
    // Play gives.
    EXPECT_EQ(field(r.out, "exit"), "2");
    EXPECT_EQ(field(r.out, "fake_commits"), "1");
}

TEST_F(LauncherFrame, ClosingOverARunningGameResumesItWhenTheCommitFails) {
    // Nothing clicks Play here: the frame limit closes the launcher, and the close itself starts
    // the commit. Its failure ends the run with 1, as Play does, instead of the usual 2.
    const SmokeRun r =
        run({"TVR_SMOKE_FRAMES=2"}, {"--running", "--fake-mods", "1", "--fake-commit", "fail"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "exit"), "1");
    EXPECT_EQ(field(r.out, "fake_commits"), "1");
    EXPECT_NE(r.err.find("[vux] mod commit on close failed: the fake provider refused the commit\n"),
              std::string::npos)
        << r.err;
}

TEST_F(LauncherFrame, FontsAreBuiltOnceAndAgainOnlyAfterAScaleChange) {
    SmokeRun r = run({"TVR_SMOKE_FRAMES=100"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "presents"), "100");
    EXPECT_EQ(field(r.out, "font_builds"), "1");
    // The scale changes to 2 halfway through the 100 frames, which adds one build to the first; a
    // rebuild on each later frame would give far more.
    r = run({"TVR_SMOKE_FRAMES=100"}, {"--scale-at", "50:2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "font_builds"), "2");
}

} // namespace
