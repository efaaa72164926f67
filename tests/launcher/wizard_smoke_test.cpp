// The first run as a user meets it: launcher_smoke in set-up mode under an X server of its own,
// a fresh state folder and HOME, no dialog program, the disc hint naming a disc. The script picks
// the disc in the built-in browser inside the wizard, continues and plays; the JSON line, the
// sidecar files, the probe's texts and the screenshots are read back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::slurp;

// The last probe line of id; with min_x, only lines starting right of it.
bool probe_line(const std::string &err, const std::string &id, float min_x, float r[4], std::string *text) {
    smoke::Probe p;
    if (!smoke::last_probe(err, id, &p, min_x)) return false;
    std::copy(p.r, p.r + 4, r);
    if (text) *text = p.text;
    return true;
}

class LauncherWizard : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_wizard.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        fs::create_directories(dir_ / "state");
        fs::create_directories(dir_ / "home");
        fs::create_directories(dir_ / "bin");
        beside_ = fs::path(LAUNCHER_SMOKE).parent_path();
        for (const char *f : {"disc.cfg", "rom.cfg", "bios.cfg"})
            fs::remove(beside_ / f);
    }
    void TearDown() override {
        for (const char *f : {"disc.cfg", "rom.cfg", "bios.cfg"})
            fs::remove(beside_ / f);
        fs::remove_all(dir_);
    }
    // Runs the smoke tool in the state folder with a PATH of one empty folder: no dialog program.
    int run(const std::string &disc_hint, const std::string &script, const std::string &mode = "--setup") {
        const smoke::Run r =
            smoke::run(dir_ / "state", script,
                       mode + " --probe --theme default --state '" + (dir_ / "state").string() + "'",
                       "PATH='" + (dir_ / "bin").string() + "' HOME='" + (dir_ / "home").string() +
                           "' MORVEK_DISC_HINT='" + disc_hint + "'",
                       dir_);
        out_ = r.out;
        err_ = r.err;
        return r.status;
    }
    // A track of blank sectors: no ISO 9660 volume, so not the game.
    std::string blank_disc() {
        fs::create_directories(dir_ / "discs");
        std::ofstream(dir_ / "discs" / "blank.bin", std::ios::binary) << std::string(40 * 2352, '\0');
        std::ofstream(dir_ / "discs" / "blank.cue")
            << "FILE \"blank.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
        return (dir_ / "discs" / "blank.cue").string();
    }
    fs::path dir_, beside_;
    std::string out_, err_;
};

TEST_F(LauncherWizard, AFirstRunPicksTheDiscInTheBuiltInBrowserAndPlays) {
    const std::string cue = fs::absolute(DEMO_DISC).string();
    ASSERT_EQ(run(cue, "size:1280x800;wait:2;shot:w0.png;clickid:Browse Disc##setup;wait:2;shot:pick.png;"
                       "clickid:Use selected file;wait:2;shot:w1.png;clickid:Continue to launcher;wait:2;"
                       "shot:dash.png;clickid:##play;wait:2"),
              0)
        << err_;
    EXPECT_NE(out_.find("{\"exit\":1,"), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"file_path\":\"" + cue + "\""), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"bios_path\":\"\""), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"setup_window_flag\":0"), std::string::npos) << out_;
    EXPECT_EQ(slurp(dir_ / "state" / "disc.cfg"), cue + "\n");
    EXPECT_FALSE(fs::exists(dir_ / "state" / "bios.cfg"));
    EXPECT_EQ(slurp(beside_ / "disc.cfg"), cue + "\n");
    EXPECT_FALSE(fs::exists(beside_ / "bios.cfg"));
    EXPECT_TRUE(fs::is_empty(dir_ / "home"));

    float r[4];
    std::string text;
    ASSERT_TRUE(probe_line(err_, "##builtin_picker_selected", 0, r, &text));
    EXPECT_EQ(text, cue);

    // The wizard's verdict line (the centred one, right of the game panel's) in the success colour.
    ASSERT_TRUE(probe_line(err_, "##verdict", 400.0f, r, &text));
    EXPECT_EQ(text, "Disc verified");
    const LauncherColor ok = launcher_theme_by_name("default").green;
    const int hits = smoke::pixels_near(dir_ / "state" / "w1.png", r, ok, 3);
    ASSERT_GE(hits, 0);
    EXPECT_GT(hits, 10);
}

TEST_F(LauncherWizard, ADiscThatIsNotTheGameKeepsTheWizardUp) {
    const std::string cue = blank_disc();
    ASSERT_EQ(run(cue,
                  "size:1280x800;wait:2;clickid:Browse Disc##setup;wait:2;clickid:Use selected file;wait:2;"
                  "clickid:Continue to launcher;wait:2;clickid:##play;wait:2"),
              0)
        << err_;
    EXPECT_NE(out_.find("{\"exit\":2,"), std::string::npos) << out_;
    EXPECT_FALSE(fs::exists(dir_ / "state" / "disc.cfg"));
    float r[4];
    std::string text;
    ASSERT_TRUE(probe_line(err_, "##setup_game_path", 0, r, &text));
    EXPECT_EQ(text, cue);
    ASSERT_TRUE(probe_line(err_, "Continue to launcher", 0, r, &text));
    ASSERT_TRUE(probe_line(err_, "##verdict", 400.0f, r, &text));
    EXPECT_NE(text, "Disc verified");
}

// The launcher opened again, set-up done, over a disc that is not the game: Play stays disabled
// and says why when the pointer rests on it; the script's end leaves without playing.
TEST_F(LauncherWizard, ASecondRunOverADiscThatIsNotTheGameSaysWhyPlayIsDisabled) {
    const std::string cue = blank_disc();
    ASSERT_EQ(run(cue, "size:1280x800;wait:2;clickid:##play;wait:2", "--disc '" + cue + "'"), 0) << err_;
    EXPECT_NE(out_.find("{\"exit\":2,"), std::string::npos) << out_;
    EXPECT_NE(out_.find("\"file_path\":\"" + cue + "\""), std::string::npos) << out_;
    EXPECT_EQ(smoke::texts_of(err_, "play_tooltip"),
              std::vector<std::string>{"Select a verified Disc first"});
    EXPECT_FALSE(smoke::probed(err_, "Continue to launcher"));
    EXPECT_FALSE(fs::exists(dir_ / "state" / "disc.cfg"));
}

} // namespace
