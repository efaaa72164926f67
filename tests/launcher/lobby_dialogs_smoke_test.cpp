// launcher_smoke as a guest in a room opens "Room Info", under an X server of its own: the fake
// table stands in for the network peer this machine lacks. The dialog shows how others reach the
// room and the host's match settings, read only.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "launcher/smoke_run.h"

namespace fs = std::filesystem;

namespace {

TEST(LobbyDialogsSmoke, AGuestOpensRoomInfoAndSeesTheRoomsAddressAndSettings) {
    const fs::path dir = smoke::temp_dir("lobby_dialogs_smoke");
    ASSERT_FALSE(dir.empty());
    // Into the listed LAN room by a double click, then the footer's "Room Info", well before the
    // host starts the match.
    const smoke::Run r =
        smoke::run(dir,
                   "size:1280x800;wait:3;clickid:netplay;wait:3;clickid:lan;wait:3;"
                   "clickid:lobby_row_0;wait:1;clickid:lobby_row_0;wait:5;clickid:lobby_info;"
                   "wait:5;quit",
                   "--disc '" DEMO_DISC "' --fake-netplay --probe", "-u TVR_SMOKE_FRAMES");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(smoke::field(r.out, "view"), "7") << r.out;
    smoke::Probe info, ip;
    ASSERT_TRUE(smoke::last_probe(r.err, "lobby_info", &info)) << r.err;
    ASSERT_TRUE(smoke::last_probe(r.err, "##lobby_ip", &ip)) << "no Room Info dialog";
    EXPECT_GT(smoke::probes_of(r.err, "##lobby_ip").front().frame,
              smoke::probes_of(r.err, "lobby_info").front().frame)
        << "the dialog opened before it was asked for";
    EXPECT_EQ(smoke::texts_of(r.err, "##lobby_ip"), std::vector<std::string>{"127.0.0.1"});
    EXPECT_EQ(smoke::texts_of(r.err, "##lobby_port"), std::vector<std::string>{"7777"});
    // The fake table has no public address and no delay of its own: the fallbacks show.
    EXPECT_EQ(smoke::texts_of(r.err, "##lobby_public_ip"), std::vector<std::string>{"Unavailable"});
    EXPECT_EQ(smoke::texts_of(r.err, "##lobby_input_delay"), std::vector<std::string>{"2"});
    fs::remove_all(dir);
}

} // namespace
