// The launcher's test host run as a user would run it under an X server of its own: a script that
// photographs two views, and a script that binds player 1's cross to Space through a key capture.
// Pictures are read back from the PNG files, the binding from keybinds.ini.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

#include "launcher_theme.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a new folder, so no keybinds.ini or picture from another test can be read by
// mistake.
class LauncherDriverHost : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_driver_host.XXXXXX";
        // mkdtemp replaces the X characters in place, so tmpl holds the real folder name
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }
    // The host's standard output, run in the test's folder on script.
    std::string run(const std::string &script) {
        // The cd makes relative names such as a.png and host.err land in the test's folder. Single
        // quotes keep the shell from splitting the script at its semicolons, so a script must not
        // contain one itself.
        const std::string cmd = "cd '" + dir_.string() + "' && TVR_SCRIPT='" + script + "' " +
                                LAUNCHER_DRIVER_HOST + " 2>host.err";
        FILE *p = popen(cmd.c_str(), "r");
        std::string out;
        // status_ keeps its previous value here, -1 on a first run, so the caller's check for 0
        // fails.
        if (!p) return out;
        char buf[4096];
        // Reads to the end of the output before pclose, so the host is not cut off while still
        // writing.
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        // This is the wait status of the shell command, 0 on success. The launcher's own exit code
        // 2 is looked for in the printed text instead.
        status_ = pclose(p);
        return out;
    }
    std::string err() const {
        std::ifstream in(dir_ / "host.err");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir_;
    int status_ = -1;
};

TEST_F(LauncherDriverHost, TwoShotsOfTheBackgroundAndExitCodeTwo) {
    const std::string out = run("size:1280x800;wait:2;shot:a.png;view:settings;wait:2;shot:b.png;quit");
    ASSERT_EQ(status_, 0) << err();
    EXPECT_NE(out.find("\"exit\":2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"view\":1"), std::string::npos) << out;
    EXPECT_NE(err().find("[dbg] shot -> b.png (1280x800)"), std::string::npos) << err();
    const LauncherColor bg = launcher_theme_by_name("psx").window_bg;
    // Adding a half rounds to the nearest byte: 0.5 gives 127.5 + 0.5, which is 128.
    const int want[3] = {static_cast<int>(bg.r * 255 + 0.5f), static_cast<int>(bg.g * 255 + 0.5f),
                         static_cast<int>(bg.b * 255 + 0.5f)};
    for (const char *name : {"a.png", "b.png"}) {
        SCOPED_TRACE(name);
        int w = 0, h = 0, n = 0;
        // The pixels are converted to three channels, but n reports what the file holds, so the
        // check on n rejects a PNG with alpha.
        unsigned char *px = stbi_load((dir_ / name).c_str(), &w, &h, &n, 3);
        ASSERT_NE(px, nullptr) << stbi_failure_reason();
        EXPECT_EQ(w, 1280);
        EXPECT_EQ(h, 800);
        EXPECT_EQ(n, 3);
        int off = 0;
        // Counts the channel values more than 1 away from the background. None may be, so both
        // views must be plain background over all 1280 x 800 pixels.
        for (int i = 0; i < w * h; ++i)
            for (int c = 0; c < 3; ++c)
                off += std::abs(px[i * 3 + c] - want[c]) > 1;
        EXPECT_EQ(off, 0) << "first pixel " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
        stbi_image_free(px);
    }
}

TEST_F(LauncherDriverHost, ACapturedKeyRewritesPlayerOnesCrossLine) {
    const std::string out = run("player:0;capbtn:6;key:space;quit");
    ASSERT_EQ(status_, 0) << err();
    EXPECT_NE(out.find("\"exit\":2"), std::string::npos) << out;
    EXPECT_NE(out.find("\"player_keys[0][6]\":44"), std::string::npos) << out;
    std::ifstream in(dir_ / "keybinds.ini");
    std::map<std::string, std::string> cross; // section -> its cross line
    std::string section;
    for (std::string line; std::getline(in, line);) {
        // The header is remembered before the key lines beneath it, which keeps the two players'
        // cross lines apart.
        if (!line.empty() && line[0] == '[') section = line;
        if (line.rfind("cross", 0) == 0) cross[section] = line;
    }
    // A section that was not found yields an empty string, so the comparison fails with a readable
    // message.
    EXPECT_EQ(cross["[player1]"], "cross     = Space");
    EXPECT_EQ(cross["[player2]"], "cross     = X") << "player 2 keeps the default";
}

} // namespace
