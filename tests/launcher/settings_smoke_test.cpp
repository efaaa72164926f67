// launcher_smoke's settings page as a user drives it: a window-size click and a VSync pick reach
// the settings the host reads back, and the page is laid out in two columns at 1600 px.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
    fs::remove_all(dir);
}

} // namespace
