// The mods page as a user reaches it in launcher_smoke, each run under an X server of its own:
// Disable all through its button, the status band read back from the picture in the theme's
// success colour, and what the fake provider was asked to commit on quit and on Play.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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

std::string field(const std::string &json, const std::string &key) {
    const size_t at = json.find("\"" + key + "\":");
    if (at == std::string::npos) return "(missing)";
    size_t v = at + key.size() + 3;
    if (json[v] == '"') {
        const size_t end = json.find('"', v + 1);
        return json.substr(v + 1, end - v - 1);
    }
    return json.substr(v, json.find_first_of(",}", v) - v);
}

struct SmokeRun {
    std::string out, err;
    fs::path dir;
};

SmokeRun run_smoke(const std::string &script) {
    std::string tmpl = ::testing::TempDir() + "mods_smoke.XXXXXX";
    EXPECT_NE(mkdtemp(tmpl.data()), nullptr);
    SmokeRun r;
    r.dir = tmpl;
    const std::string cmd = "cd '" + r.dir.string() + "' && TVR_SCRIPT='" + script + "' '" LAUNCHER_SMOKE +
                            "' --disc '" DEMO_DISC
                            "' --fake-mods 3 --fake-commit ok --probe > out.txt 2> err.txt";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    r.out = slurp(r.dir / "out.txt");
    r.err = slurp(r.dir / "err.txt");
    return r;
}

// The rectangle of a probed widget in the last frame that named it: "[probe] n id x0 y0 x1 y1 text".
bool probe_rect(const std::string &err, const std::string &id, float r[4]) {
    bool found = false;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream s(line);
        std::string tag, name;
        long frame = 0;
        float v[4];
        if (!(s >> tag >> frame >> name >> v[0] >> v[1] >> v[2] >> v[3]) || tag != "[probe]" || name != id)
            continue;
        std::copy(v, v + 4, r);
        found = true;
    }
    return found;
}

// Pixels within the rectangle close to the colour.
int pixels_near(const fs::path &png, const float r[4], const LauncherColor &c) {
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load(png.c_str(), &w, &h, &n, 3);
    if (!px) return -1;
    int hits = 0;
    for (int y = std::max(0, int(r[1])); y < std::min(h, int(r[3])); ++y)
        for (int x = std::max(0, int(r[0])); x < std::min(w, int(r[2])); ++x) {
            const unsigned char *p = px + (size_t(y) * size_t(w) + size_t(x)) * 3;
            if (std::abs(p[0] - c.r * 255) < 24 && std::abs(p[1] - c.g * 255) < 24 &&
                std::abs(p[2] - c.b * 255) < 24)
                ++hits;
        }
    stbi_image_free(px);
    return hits;
}

TEST(ModsSmoke, DisableAllShowsItsNoticeInTheSuccessColourAndQuitCommitsNothing) {
    const SmokeRun r = run_smoke("clickid:nav_mods;wait:2;clickid:mods_disable_all;wait:2;shot:m.png;quit");
    EXPECT_EQ(field(r.out, "exit"), "2") << r.out << r.err;
    EXPECT_EQ(field(r.out, "view"), "4");
    EXPECT_EQ(field(r.out, "fake_commits"), "0");
    EXPECT_EQ(field(r.out, "mods_status"), "All mod features disabled. Changes apply on PLAY.");
    float band[4];
    ASSERT_TRUE(probe_rect(r.err, "mods_status", band)) << r.err;
    const LauncherTheme theme = launcher_theme_by_name("");
    EXPECT_GT(pixels_near(r.dir / "m.png", band, theme.green), 20);
    EXPECT_EQ(pixels_near(r.dir / "m.png", band, theme.orange), 0);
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
