// The network-play actions over a scripted table: error texts, joins, launches, addresses and the
// network settings file.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "launcher_services.h"
#include "netplay_pages.h"
#include "netplay_fake.h"
#include "platform.h"

namespace {

// Binary mode keeps "\r\n" and every other byte as stored, which the exact comparisons with the
// settings file rely on.
std::string slurp(const std::filesystem::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The process id in the name keeps test processes running at the same time apart. Removing the
// folder first clears what an earlier process with the same id may have left.
std::filesystem::path scratch(const char *name) {
    auto dir =
        std::filesystem::temp_directory_path() /
        ("psx-test-netentry-" + std::to_string(Velkaroth::platform::current_process_id()) + "-" + name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

TEST(NetplayErrors, EachCodeBecomesItsTextOnceInTableOrder) {
    struct Case {
        const char *code;
        int relay_failure;
        const char *automatch_error;
        const char *status;
    };
    // "cooldown" appears twice because the matchmaker's own text is preferred: "declined twice" is
    // shown when it is set, and a text made for the code when it is empty. A code that no row
    // knows is shown as it stands after "Lobby error: ".
    const Case cases[] = {
        {"password_invalid", 0, "",
         "That password can't be used. Use a shorter one without control characters."},
        {"need_players", 0, "", "Need two players before starting."},
        {"not_host", 0, "", "Only the host can start the match."},
        {"game_mismatch", 0, "", "This lobby is for a different game."},
        {"mod_offer_too_large", 0, "",
         "Too many mods installed to announce to the lobby. Remove some and try again."},
        {"cooldown", 0, "", "Matchmaking: Cooldown For Declining"},
        {"cooldown", 0, "declined twice", "Matchmaking: declined twice"},
        {"bogus_code", 0, "", "Lobby error: bogus_code"},
    };
    for (const Case &c : cases) {
        // A new fake and model for each case keep the call count at exactly one and the status
        // line free of the case before.
        FakeNet f;
        NetModel m(&f.table);
        f.last_error = c.code;
        f.relay_failure = c.relay_failure;
        f.automatch_error = c.automatch_error;
        np_ingest_last_error(m.get(), &f.table);
        EXPECT_STREQ(m->netplay_text, c.status) << c.code;
        EXPECT_EQ(f.count("clear_last_error"), 1) << c.code;
        // The line is emptied by hand so that the second call can be seen to write nothing: the
        // first one has cleared the error in the table.
        m->netplay_text[0] = '\0';
        np_ingest_last_error(m.get(), &f.table); // shown once
        EXPECT_STREQ(m->netplay_text, "") << c.code;
    }
}

TEST(NetplayErrors, RelayTextsWinOverLaterRowsAndRefusalsRaiseTheirDialogs) {
    // Any code the relay table knows is taken before the rows after it.
    const char *relay_code = nullptr;
    // The relay table itself is asked which codes it knows, and the first one found is used. The
    // expected text comes from the same function, so rewording a relay message does not break the
    // test.
    for (const char *code : {"host_slot_fixed", "not_host", "connect_timeout_ice", "peer_disconnected",
                             "relay_unreachable", "relay_full", "relay_timeout", "relay_failed", "no_relay"})
        if (launcher_model_relay_error_text(code, 0)) {
            relay_code = code;
            break;
        }
    if (relay_code) {
        FakeNet f;
        NetModel m(&f.table);
        f.last_error = relay_code;
        np_ingest_last_error(m.get(), &f.table);
        EXPECT_STREQ(m->netplay_text, launcher_model_relay_error_text(relay_code, 0));
    }
    FakeNet f;
    NetModel m(&f.table);
    // A refused nickname is emptied and the reason goes to the name dialog, which opens with it.
    // The status line stays empty, so the message is not shown twice.
    std::snprintf(m->netplay_nickname, sizeof m->netplay_nickname, "Bad Name");
    f.last_error = "name_rejected";
    np_ingest_last_error(m.get(), &f.table);
    EXPECT_STREQ(m->netplay_nickname, "");
    EXPECT_TRUE(m->netplay_name_dialog && m->netplay_name_shown);
    EXPECT_STREQ(m->netplay_name_error, "That name can't be used. Please pick another one.");
    EXPECT_STREQ(m->netplay_text, "");
    // A refused lobby name opens the host dialog instead, with the reason in that dialog's own
    // field.
    f.last_error = "lobby_name_rejected";
    np_ingest_last_error(m.get(), &f.table);
    EXPECT_TRUE(m->netplay_host_dialog);
    EXPECT_STREQ(m->netplay_host_name_error, "That lobby name can't be used. Please rename the lobby.");
    // A huge code is cut to the status line, not read past.
    f.last_error = std::string(4000, 'z');
    np_ingest_last_error(m.get(), &f.table);
    EXPECT_EQ(std::string(m->netplay_text).rfind("Lobby error: zzz", 0), 0u);
    // The code alone has 4000 characters. The prefix must survive and the text must stay under 160
    // characters.
    EXPECT_LT(std::strlen(m->netplay_text), 160u);
}

TEST(NetplayActions, NoTableOrNotOfferedReachesNoCallback) {
    FakeNet f;
    // Any callback reached makes the fake fail the test on the spot; the empty call list at the
    // end confirms that there was none.
    f.fail_on_call = true;
    for (int offered : {0, 1}) {
        // The first round has a table but network play is not offered, the second is offered but
        // has no table. The model counts both as not offered.
        NetModel m(offered ? nullptr : &f.table, offered);
        EXPECT_EQ(m->game.netplay_offered, 0);
        // The online mode and a selected row are set so that connecting and joining would
        // otherwise have something to act on.
        m->netplay_mode = 2;
        m->netplay_selected_row = 0;
        np_refresh_host_ip(m.get());
        np_refresh_lobby_list(m.get());
        np_connect_and_list(m.get());
        np_join_selected(m.get());
        np_try_launch(m.get());
        EXPECT_EQ(m->exit_code, 0);
    }
    EXPECT_TRUE(f.calls.empty());
}

TEST(NetplayActions, JoinsReportWhyOrKeepTheLanEndpoint) {
    launcher_udp_set_probe_address_for_test(0x7F000001);
    struct Case {
        int row;
        const char *id;
        int max_players, locked, join_result;
        const char *status;
        int in_lobby;
        const char *endpoint;
        int players; // -1: the model's own limit
    };
    // Row -1 is no selection and row 5 lies past the single room. A "lan:" room is entered at once
    // and its id without the prefix becomes the endpoint. "room-17" joined with result 0 leaves
    // in_lobby at 0 and empties the endpoint. A failed join keeps the old endpoint; result -3 has
    // its own text and -9 the general one.
    const Case cases[] = {
        {-1, "x", 4, 0, 0, "Select a lobby from the server list.", 0, "old", 0},
        {5, "x", 4, 0, 0, "Selected lobby is no longer available.", 0, "old", 0},
        {0, "lan:10.0.0.2:7777", 4, 0, 0, "", 1, "10.0.0.2:7777", 4},
        {0, "room-17", 1, 0, 0, "", 0, "", -1},
        {0, "room-17", 4, 0, -3,
         "No LAN/Direct IP lobby at that address. If the host is online, join from the server list.", 0,
         "old", 0},
        {0, "room-17", 4, 0, -9, "Could not join lobby.", 0, "old", 0},
    };
    for (const Case &c : cases) {
        FakeNet f;
        NetModel m(&f.table);
        f.rooms.push_back(FakeNet::room(c.id, c.max_players, c.locked));
        f.join_result = c.join_result;
        // A known old value tells an endpoint that was left alone from one that was emptied.
        std::snprintf(m->netplay_joined_endpoint, sizeof m->netplay_joined_endpoint, "old");
        m->netplay_selected_row = c.row;
        np_join_selected(m.get());
        EXPECT_STREQ(m->netplay_text, c.status) << c.id;
        EXPECT_EQ(m->in_lobby, c.in_lobby) << c.id;
        EXPECT_STREQ(m->netplay_joined_endpoint, c.endpoint) << c.id;
        // For the room with a limit of 1, the expected number is whatever the model itself works
        // out for row 0.
        const int want = c.players < 0 ? launcher_model_netplay_room_max_players(m.get(), 0) : c.players;
        EXPECT_EQ(m->netplay_room_players, want) << c.id;
        if (f.count("join")) {
            // The prefix is 8 characters long, so the port starts at index 8. It is asserted first
            // because std::stoi would throw on other text.
            ASSERT_EQ(f.last_join_bind.rfind("0.0.0.0:", 0), 0u) << f.last_join_bind;
            const int port = std::stoi(f.last_join_bind.substr(8));
            // The allowed ports are the 32 that follow 7777, the default host port.
            EXPECT_TRUE(port >= 7778 && port <= 7809) << port;
        }
    }
    FakeNet f;
    NetModel m(&f.table);
    // A locked room is not joined yet. The password dialog opens with the stale password removed,
    // so an old one cannot be sent by mistake.
    f.rooms.push_back(FakeNet::room("locked", 4, 1));
    m->netplay_selected_row = 0;
    std::snprintf(m->netplay_join_password, sizeof m->netplay_join_password, "stale");
    np_join_selected(m.get());
    EXPECT_TRUE(m->netplay_join_password_dialog);
    EXPECT_STREQ(m->netplay_join_password, "");
    EXPECT_EQ(f.count("join"), 0);
}

TEST(NetplayActions, OnlineRefreshConnectsOnceAndLanRescans) {
    FakeNet f;
    NetModel m(&f.table);
    std::snprintf(m->netplay_nickname, sizeof m->netplay_nickname, "Ana");
    m->netplay_mode = 2;
    // A selection is set so that the refresh can be seen to drop it to -1, since a row number
    // means nothing once the list is fetched again.
    m->netplay_selected_row = 3;
    np_refresh_lobby_list(m.get());
    EXPECT_EQ(f.count("connect"), 1);
    // The nickname has reached the server by the time of the first connect.
    EXPECT_EQ(f.sent_names.at(0), "Ana");
    EXPECT_STREQ(m->netplay_text, "Connecting to lobby server\xE2\x80\xA6");
    EXPECT_EQ(m->netplay_selected_row, -1);
    f.busy = 1; // an attempt runs: no second connect
    np_connect_and_list(m.get());
    EXPECT_EQ(f.count("connect"), 1);
    m->netplay_mode = 1;
    np_refresh_lobby_list(m.get());
    EXPECT_EQ(f.count("set_browse_mode"), 1);
    // The fake's counts add up over the whole test, so these are the totals after all three calls
    // and not those of the LAN refresh alone. That refresh also empties the "Connecting" text.
    EXPECT_EQ(f.count("request_lobby_refresh"), 3);
    EXPECT_STREQ(m->netplay_text, "");
}

TEST(NetplayActions, HostAddressesAreDedupedAndThePreferredOneKept) {
    struct Case {
        std::vector<std::string> local;
        const char *primary, *preferred, *advertised;
        int count;
    };
    const Case cases[] = {
        {{"10.0.0.5|eth0", "10.0.0.5|dup", "192.168.1.9|wlan0"}, "", "192.168.1.9", "192.168.1.9", 2},
        {{"10.0.0.5|eth0", "192.168.1.9|wlan0"}, "", "172.16.0.1", "10.0.0.5", 2},
        {{}, "10.1.1.1", "", "10.1.1.1", 1},
        {{}, "", "", "Unavailable", 0},
        {{std::string(80, '7') + "|long"}, "", "", "", 1},
    };
    for (const Case &c : cases) {
        FakeNet f;
        NetModel m(&f.table);
        f.local_addresses = c.local;
        f.primary = c.primary;
        std::snprintf(m->netplay_preferred_ip, sizeof m->netplay_preferred_ip, "%s", c.preferred);
        np_refresh_host_ip(m.get());
        EXPECT_EQ(m->netplay_address_count, c.count);
        // An empty advertised value marks the case of the address with 80 characters, which is cut
        // to 63 to fit its field.
        if (c.advertised[0]) {
            EXPECT_STREQ(m->netplay_public_address, c.advertised);
        } else {
            EXPECT_EQ(std::string(m->netplay_public_address), std::string(63, '7'));
        }
        // The first entry always keeps the first label, so "eth0" must win over "dup". A case
        // without local addresses has no entry to take a label from.
        if (c.count && !c.local.empty()) {
            EXPECT_STREQ(m->netplay_address_labels[0], c.local[0].substr(c.local[0].find('|') + 1).c_str());
        }
    }
}

// A mod provider whose commit always fails and is counted. The context points at the object
// itself, so it must stay where it was built while the model uses it; a copy would still count
// into the original.
struct FailingProvider {
    MorvekLauncherCModProvider p{};
    int commits = 0;
    FailingProvider() {
        p.context = this;
        p.commit_netplay = [](void *ctx, const char *) {
            ++static_cast<FailingProvider *>(ctx)->commits;
            return 0;
        };
        p.error = [](void *) { return "patch conflict in overlay.bin"; };
    }
};

// Fills in what launcher_model_can_launch asks for. The first launch case asserts the result, so a
// new launch condition shows up there and not as a puzzling exit code.
void make_launchable(LauncherModel *m) {
    m->rom_selected = 1;
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "1.0 MB");
    m->disc.verdict = 1;
    m->bios_ok = 1;
}

TEST(NetplayLaunch, APendingLaunchPlaysAndAFailedModCommitIsTriedOnce) {
    {
        FakeNet f;
        NetModel m(&f.table);
        make_launchable(m.get());
        ASSERT_TRUE(launcher_model_can_launch(m.get()));
        f.launch_pending = 1;
        np_try_launch(m.get());
        // Exit code 1 leaves the launcher to play. The session data is copied into the host
        // settings and the launch is cleared, so it is taken only once.
        EXPECT_EQ(m->exit_code, 1);
        EXPECT_EQ(m->host_settings.netplay_launch.session_id, 0xC0FFEEu);
        EXPECT_EQ(f.count("clear_launch"), 1);
    }
    {
        FakeNet f;
        FailingProvider prov;
        NetModel m(&f.table);
        make_launchable(m.get());
        m->game.mod_provider = &prov.p;
        f.launch_pending = 1;
        // With the callback null the launch stays pending in every frame. Five calls must still
        // make a single commit, or the failing commit would be repeated for as long as the page is
        // open.
        f.table.clear_launch = nullptr; // a table that keeps reporting the launch
        for (int frame = 0; frame < 5; ++frame)
            np_try_launch(m.get());
        EXPECT_EQ(prov.commits, 1);
        EXPECT_EQ(m->exit_code, 0);
        EXPECT_STREQ(m->mods_status, "patch conflict in overlay.bin");
        EXPECT_STREQ(m->netplay_text, "Cannot start: patch conflict in overlay.bin");
        f.launch_pending = 0; // the next launch gets its own try
        // The call that sees no pending launch is what ends the wait after a failure. Without it
        // the next launch would look like the old one and get no commit of its own.
        np_try_launch(m.get());
        f.launch_pending = 1;
        np_try_launch(m.get());
        EXPECT_EQ(prov.commits, 2);
    }
    {
        FakeNet f;
        NetModel m(&f.table);
        m->game.media_noun = "Disc";
        f.launch_pending = 1;
        np_try_launch(m.get()); // nothing selected
        EXPECT_EQ(m->exit_code, 0);
        // The message names the game's own media noun, and the refused launch is cleared, so it
        // does not come back in the next frame.
        EXPECT_STREQ(m->netplay_text, "Cannot start: select your Disc first.");
        EXPECT_EQ(f.count("clear_launch"), 1);
    }
}

TEST(NetworkSettingsFile, SavesWithSlashesLoadsWhatIsValidAndATornWriteKeepsTheOldFile) {
    const auto dir = scratch("settings");
    // Neither folder exists yet and the file name has a space; saving has to create the folders by
    // itself.
    const auto path = dir / "saves/netplay/network settings";
    FakeNet f;
    NetModel a(&f.table);
    std::snprintf(a->netplay_lobby_url, sizeof a->netplay_lobby_url, "wss://lobby.example/x");
    // The address shown to others is what gets saved, but under preferred_ip. A load puts it in
    // netplay_preferred_ip, from where the address refresh can choose it again.
    std::snprintf(a->netplay_public_address, sizeof a->netplay_public_address, "10.0.0.5");
    std::snprintf(a->netplay_host_port, sizeof a->netplay_host_port, "7780");
    ASSERT_TRUE(np_save_network_settings(a.get(), path));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "saves" / "netplay"));
    EXPECT_EQ(slurp(path), "lobby_url=wss://lobby.example/x\npreferred_ip=10.0.0.5\npreferred_port=7780\n");
    NetModel b(&f.table);
    np_load_network_settings(b.get(), path);
    EXPECT_STREQ(b->netplay_lobby_url, "wss://lobby.example/x");
    EXPECT_STREQ(b->netplay_preferred_ip, "10.0.0.5");
    EXPECT_STREQ(b->netplay_host_port, "7780");

    { // junk, no "=", empty values and a bad port keep what the model holds
        // The inner scope closes the stream, so the text is on disk before it is loaded.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << "garbage\nlobby_url=\r\n=\npreferred_port=99999\npreferred_ip=192.168.0.2\r\n"
            << std::string(400, 'q') << "\n";
    }
    NetModel c(&f.table);
    std::snprintf(c->netplay_lobby_url, sizeof c->netplay_lobby_url, "keep-me");
    // Only preferred_ip is usable here, and its "\r" is stripped. The port 99999 is above 65535,
    // so the model keeps 7777, and the empty lobby_url does not wipe "keep-me".
    np_load_network_settings(c.get(), path);
    EXPECT_STREQ(c->netplay_lobby_url, "keep-me");
    EXPECT_STREQ(c->netplay_host_port, "7777");
    EXPECT_STREQ(c->netplay_preferred_ip, "192.168.0.2");
    // A missing file is no error and changes nothing in the model.
    np_load_network_settings(c.get(), dir / "missing/folder/file");
    EXPECT_STREQ(c->netplay_lobby_url, "keep-me");

    const std::string before = slurp(path);
    // The hook lets each file step through with 0 and fails only the rename with EIO, at the point
    // where the new file would take the place of the old one.
    Velkaroth::platform::set_file_fault_hook(
        [](Velkaroth::platform::FileStep step, const std::filesystem::path &) {
            return step == Velkaroth::platform::FileStep::rename ? EIO : 0;
        });
    // Model a holds other values than the junk file on disk, so a save that got through would show
    // in the comparison.
    EXPECT_FALSE(np_save_network_settings(a.get(), path));
    // The hook applies to the whole process and must go before other files are written. The check
    // before it is an EXPECT, so the hook is removed even if that fails.
    Velkaroth::platform::set_file_fault_hook(nullptr);
    EXPECT_EQ(slurp(path), before);
    std::filesystem::remove_all(dir);
}

} // namespace
