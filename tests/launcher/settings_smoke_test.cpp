// launcher_smoke's settings page as a user drives it: a window-size click and a VSync pick reach
// the settings the host reads back, and the page is laid out in two columns at 1600 px.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path &p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string field(const std::string &json, const std::string &key) {
    const std::string k = "\"" + key + "\":";
    const size_t at = json.find(k);
    if (at == std::string::npos) return "(missing)";
    const size_t end = at + k.size();
    return json.substr(end, json.find_first_of(",}", end) - end);
}

// The rectangle the probe gave id in the last frame that drew it.
bool rect_of(const std::string &err, const std::string &id, float r[4]) {
    std::istringstream in(err);
    bool found = false;
    for (std::string line; std::getline(in, line);) {
        long n = 0;
        char wid[128];
        float v[4];
        if (std::sscanf(line.c_str(), "[probe] %ld %127s %f %f %f %f", &n, wid, &v[0], &v[1], &v[2], &v[3]) ==
                6 &&
            id == wid) {
            std::copy(v, v + 4, r);
            found = true;
        }
    }
    return found;
}

TEST(launcher_settings_smoke, ClicksReachTheSettingsAndThePageHasTwoColumns) {
    std::string tmpl = ::testing::TempDir() + "launcher_settings.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    const fs::path dir = tmpl;
    const std::string cmd =
        "cd '" + dir.string() +
        "' && TVR_SCRIPT='size:1600x1000;view:settings;wait:2;clickid:window_size;wait:1;"
        "clickid:vsync_mode;wait:1;clickid:vsync_mode.Adaptive;wait:1;shot:s.png;quit' '" +
        LAUNCHER_SMOKE + "' --probe >out.txt 2>err.txt";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(dir / "err.txt");
    const std::string out = slurp(dir / "out.txt"), err = slurp(dir / "err.txt");
    EXPECT_EQ(field(out, "exit"), "2") << out;
    EXPECT_EQ(field(out, "window_width"), "1280") << out; // one step from 960
    EXPECT_EQ(field(out, "vsync"), "3") << out;           // Adaptive
    EXPECT_TRUE(fs::exists(dir / "s.png"));
    float video[4], audio[4];
    ASSERT_TRUE(rect_of(err, "video", video)) << err;
    ASSERT_TRUE(rect_of(err, "audio", audio)) << err;
    EXPECT_LT(video[2], audio[0]); // side by side
    EXPECT_FLOAT_EQ(video[1], audio[1]);
    fs::remove_all(dir);
}

} // namespace
