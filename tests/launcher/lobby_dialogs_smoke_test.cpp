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

TEST(LobbyDialogsSmoke, AGuestWithoutACopyIsAskedForItAndSeesTheHostsEmptyModPlan) {
    const fs::path dir = smoke::temp_dir("lobby_dialogs_smoke");
    ASSERT_FALSE(dir.empty());
    // No copy of the game selected: "Game ROM needed" covers the room until "Later"; then the
    // footer's mods button shows the host's plan, which the fake table leaves empty.
    const smoke::Run r =
        smoke::run(dir,
                   "size:1280x800;wait:3;clickid:netplay;wait:3;clickid:lan;wait:3;"
                   "clickid:lobby_row_0;wait:1;clickid:lobby_row_0;wait:5;clickid:lobby_rom.later;"
                   "wait:3;clickid:lobby_mods;wait:5;quit",
                   "--fake-netplay --fake-mods 1 --probe", "-u TVR_SMOKE_FRAMES");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(smoke::field(r.out, "view"), "7") << r.out;
    const std::vector<std::string> note = smoke::texts_of(r.err, "lobby_rom.note");
    ASSERT_EQ(note.size(), 1u) << r.err;
    EXPECT_NE(note[0].find("Select your Disc so the match can start."), std::string::npos) << note[0];
    EXPECT_EQ(smoke::texts_of(r.err, "lobby_rom.select"),
              std::vector<std::string>{"Select Disc\xE2\x80\xA6"});
    // "Later" put it off: the footer asks instead, and the mods dialog may open.
    const long later = smoke::probes_of(r.err, "lobby_rom.note").back().frame;
    ASSERT_TRUE(smoke::probed(r.err, "lobby_select_rom"));
    EXPECT_GT(smoke::probes_of(r.err, "lobby_mods.vanilla").front().frame, later);
    EXPECT_EQ(smoke::texts_of(r.err, "lobby_mods.vanilla"),
              std::vector<std::string>{"The host has not enabled any mods \xE2\x80\x94 vanilla match."});
    EXPECT_EQ(smoke::texts_of(r.err, "lobby_mods.intro"),
              std::vector<std::string>{
                  "The host picks this lobby's mods. You will run this set when the match starts."});
    fs::remove_all(dir);
}

} // namespace
