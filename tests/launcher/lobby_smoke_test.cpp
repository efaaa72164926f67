// launcher_smoke as a user joins a room, under an X server of its own: the fake table stands in for
// the network peer this machine lacks. From the dashboard through "NETPLAY" and "LAN / Direct IP"
// into the listed room, its seats and footer as drawn, and the host's start ending the launcher
// with play and the launch record handed back.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

using smoke::field;

bool saw(const std::string &err, const std::string &id, const std::string &text) {
    for (const std::string &t : smoke::texts_of(err, id))
        if (t == text) return true;
    return false;
}

TEST(LobbySmoke, AGuestJoinsALanRoomSeesItsSeatsAndTheHostsStartPlays) {
    const fs::path dir = smoke::temp_dir("lobby_smoke");
    ASSERT_FALSE(dir.empty());
    // A double click on the listed room joins it; the host starts 90 frames into the room.
    const smoke::Run r = smoke::run(dir,
                                    "size:1280x800;wait:3;clickid:netplay;wait:3;clickid:lan;wait:3;"
                                    "clickid:lobby_row_0;wait:1;clickid:lobby_row_0;wait:250;quit",
                                    "--disc '" DEMO_DISC "' --fake-netplay --probe", "-u TVR_SMOKE_FRAMES");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(field(r.out, "exit"), "1") << r.out << r.err;
    EXPECT_EQ(field(r.out, "view"), "7");
    // The table's launch record as the host gets it back: pending, seat 1, session 0x5EA7.
    EXPECT_NE(r.out.find("\"netplay_launch\":[1,1,24231]"), std::string::npos) << r.out;
    EXPECT_TRUE(saw(r.err, "lobby_row_0", "Rin's Lobby")) << r.err;
    EXPECT_TRUE(saw(r.err, "seat_P1", "Rin"));
    EXPECT_TRUE(saw(r.err, "seat_P2", "Tester"));
    EXPECT_TRUE(saw(r.err, "seat_P3", "Open slot"));
    EXPECT_TRUE(saw(r.err, "seat_P1_status", "Host"));
    EXPECT_TRUE(saw(r.err, "lobby_seated", "  2 / 4 seated"));
    EXPECT_TRUE(saw(r.err, "lobby_info", "Room Info"));
    EXPECT_TRUE(saw(r.err, "lobby_waiting", "Waiting for the host to start\xE2\x80\xA6"));
    EXPECT_TRUE(saw(r.err, "seat_P1_kick", "Only the host can kick"));
    EXPECT_FALSE(smoke::probed(r.err, "lobby_play")) << "a guest has no PLAY";
    fs::remove_all(dir);
}

} // namespace
