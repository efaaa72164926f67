// launcher_smoke as this edition's host runs it: no network-play table, so no "NETPLAY" button and
// no network-play page, whatever the script clicks; and with the tool's fake table standing in for a
// back end and a lobby server, what a player sees of network play.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::probed;

TEST(LauncherNetplaySmoke, WithoutATableTheLauncherOffersNoNetworkPlay) {
    const fs::path dir = smoke::temp_dir("launcher_netplay");
    ASSERT_FALSE(dir.empty());
    const smoke::Run r =
        smoke::run(dir, "size:1280x800;wait:3;clickid:netplay;wait:3;view:settings;wait:2;quit", "--probe",
                   "-u TVR_SMOKE_FRAMES");
    const std::string &err = r.err;
    ASSERT_EQ(r.status, 0) << err;
    ASSERT_TRUE(probed(err, "nav_settings")) << err; // the frames were probed
    for (const char *id : {"netplay", "lan", "online", "np_host", "nav_player_name", "lobby_none"})
        EXPECT_FALSE(probed(err, id)) << id;
    fs::remove_all(dir);
}

#ifdef DEMO_DISC
// Strongly coloured pixels (a channel spread above 90) inside the rectangle: an emoji's, never grey
// text on the page's background; -1 when the picture does not load.
int coloured(const fs::path &png, const float r[4]) {
    smoke::Image img;
    if (!img.load(png)) return -1;
    int n = 0;
    for (int y = std::max(0, int(r[1])); y < std::min(img.h, int(r[3])); ++y)
        for (int x = std::max(0, int(r[0])); x < std::min(img.w, int(r[2])); ++x) {
            const unsigned char *p = img.at(x, y);
            n += std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 90;
        }
    return n;
}

// Signed in as "Kai 😀": the header's name button shows the emoji's colour sprite, so does the
// server chat line holding one, and joining the listed online room (a double click on its row)
// opens the lobby because the table says the user is in it: an online room sets no model flag.
TEST(LauncherNetplaySmoke, WithATableEmojiShowAndAJoinedRoomOpensTheLobby) {
    const fs::path dir = smoke::temp_dir("launcher_netplay_fake");
    ASSERT_FALSE(dir.empty());
    const smoke::Run r =
        smoke::run(dir,
                   "size:1280x800;wait:5;clickid:netplay;wait:4;shot:mode.png;clickid:online;wait:5;"
                   "shot:browser.png;clickid:lobby_row_1;wait:1;clickid:lobby_row_1;wait:4;quit",
                   "--fake-netplay --probe --disc '" DEMO_DISC "'", "-u TVR_SMOKE_FRAMES");
    const std::string &err = r.err;
    ASSERT_EQ(r.status, 0) << err;
    EXPECT_TRUE(probed(err, "netplay")) << "a table offers network play";
    EXPECT_TRUE(probed(err, "lobby_row_1")) << err;
    EXPECT_EQ(smoke::field(r.out, "view"), "7") << r.out;

    smoke::Probe name;
    ASSERT_TRUE(smoke::last_probe(err, "nav_player_name", &name)) << err;
    EXPECT_EQ(name.text.rfind("Kai \xEE\x80", 0), 0u) << name.text; // a sprite's private code point
    EXPECT_EQ(name.text.find("\xF0\x9F\x98\x80"), std::string::npos) << "the emoji's own bytes";
    EXPECT_GT(coloured(dir / "mode.png", name.r), 20) << "the name's emoji in colour";

    float lines[3][4];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(smoke::rect_of(err, "server_chat_line_" + std::to_string(i), lines[i])) << i;
    EXPECT_GT(coloured(dir / "browser.png", lines[1]), 40) << "the chat line's emoji in colour";
    EXPECT_LT(coloured(dir / "browser.png", lines[0]), 3);
    EXPECT_LT(coloured(dir / "browser.png", lines[2]), 3);
    fs::remove_all(dir);
}
#endif

} // namespace
