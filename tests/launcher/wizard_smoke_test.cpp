// The first run as a user meets it: launcher_smoke in set-up mode under an X server of its own,
// a fresh state folder and HOME, no dialog program, the disc hint naming a disc. The script picks
// the disc in the built-in browser inside the wizard, continues and plays; the JSON line, the
// sidecar files, the probe's texts and the screenshots are read back.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "launcher_theme.h"
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The last probe line of id: "x0 y0 x1 y1 text"; with min_x, only lines starting right of it.
bool probe_line(const std::string &err, const std::string &id, float min_x, float r[4], std::string *text) {
    std::istringstream in(err);
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        // "[probe] <frame> <id> x0 y0 x1 y1 <text>"; ids may hold spaces.
        const size_t sp = line.find(' ', 8);
        if (line.rfind("[probe] ", 0) != 0 || sp == std::string::npos ||
            line.compare(sp + 1, id.size(), id) != 0 || line.size() <= sp + 1 + id.size() ||
            line[sp + 1 + id.size()] != ' ')
            continue;
        std::istringstream ls(line.substr(sp + 1 + id.size()));
        float v[4];
        if (!(ls >> v[0] >> v[1] >> v[2] >> v[3]) || v[0] < min_x) continue;
        for (int i = 0; i < 4; ++i)
            r[i] = v[i];
        std::string rest;
        std::getline(ls, rest);
        if (text) *text = rest.empty() ? rest : rest.substr(1);
        found = true;
    }
    return found;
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
    int run(const std::string &disc_hint, const std::string &script) {
        const std::string cmd = "cd '" + (dir_ / "state").string() + "' && env PATH='" +
                                (dir_ / "bin").string() + "' HOME='" + (dir_ / "home").string() +
                                "' MORVEK_DISC_HINT='" + disc_hint + "' TVR_SCRIPT='" + script + "' '" +
                                LAUNCHER_SMOKE + "' --setup --probe --theme default --state '" +
                                (dir_ / "state").string() + "' > '" + (dir_ / "out.txt").string() + "' 2> '" +
                                (dir_ / "err.txt").string() + "'";
        const int st = std::system(cmd.c_str());
        out_ = slurp(dir_ / "out.txt");
        err_ = slurp(dir_ / "err.txt");
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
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
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load((dir_ / "state" / "w1.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    const LauncherColor ok = launcher_theme_by_name("default").green;
    const int want[3] = {int(ok.r * 255 + 0.5f), int(ok.g * 255 + 0.5f), int(ok.b * 255 + 0.5f)};
    int hits = 0;
    for (int y = int(r[1]); y < int(r[3]) && y < h; ++y)
        for (int x = int(r[0]); x < int(r[2]) && x < w; ++x) {
            const unsigned char *p = px + (size_t(y) * w + x) * 3;
            if (std::abs(p[0] - want[0]) <= 3 && std::abs(p[1] - want[1]) <= 3 &&
                std::abs(p[2] - want[2]) <= 3)
                ++hits;
        }
    stbi_image_free(px);
    EXPECT_GT(hits, 10);
}

TEST_F(LauncherWizard, ADiscThatIsNotTheGameKeepsTheWizardUp) {
    // A track of blank sectors: no ISO 9660 volume, so not the game.
    fs::create_directories(dir_ / "discs");
    std::ofstream(dir_ / "discs" / "blank.bin", std::ios::binary) << std::string(40 * 2352, '\0');
    std::ofstream(dir_ / "discs" / "blank.cue")
        << "FILE \"blank.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    const std::string cue = (dir_ / "discs" / "blank.cue").string();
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

} // namespace
