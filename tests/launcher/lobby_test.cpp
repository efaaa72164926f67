// The lobby page and footer in headless frames over the scripted table: the match timing "PLAY"
// sends, why "PLAY" waits, the match start and leaving, the snapshot's limits against a table that
// answers nonsense, peer texts drawn as given, and the seat-swap prompt with its decline window.
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "lobby_internal.h"
#include "lobby_test.h"

namespace {

using Lobby = LobbyFixture;

// The expected numbers can be worked by hand. With rollback the delay steps up at 50, 80, 120, 160
// and 200 ms, and the window is that delay plus 4. Delay-based, it is the latency in units of 33
// ms rounded up, plus 3, kept within 4 to 20: 34 ms gives 2 + 3 = 5, 528 ms gives 16 + 3 = 19, and
// 0 ms is lifted from 3 to 4.
TEST_F(Lobby, PlaySendsTheDelayAndWindowOfTheLatencyTable) {
    struct Case {
        int latency;
        bool rollback;
        int delay, window = 0, bound = 0; // window and bound only with rollback
    } cases[] = {
        {79, true, 5, 9, 9},
        {200, true, 10, 14, 14},
        {0, true, 4, 8, 8},
        {49, true, 4, 8, 8},
        {50, true, 5, 9, 9},
        {80, true, 7, 11, 11},
        {119, true, 7, 11, 11},
        {120, true, 8, 12, 12},
        {159, true, 8, 12, 12},
        {160, true, 9, 13, 13},
        {199, true, 9, 13, 13},
        {-30, true, 4, 8, 8},
        {INT_MAX, true, 10, 14, 14},
        {33, false, 4},
        {1000, false, 20},
        {0, false, 4},
        {1, false, 4},
        {34, false, 5},
        {66, false, 5},
        {67, false, 6},
        {528, false, 19},
        {529, false, 20},
        {INT_MAX, false, 20},
        {-1, false, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.latency) + (c.rollback ? " ms, rollback" : " ms, delay-based"));
        // The scripted table lives as long as the test, so what earlier cases recorded has to be
        // cleared before the size checks below mean anything.
        f.delays.clear();
        f.windows.clear();
        host_and_guest();
        // Set after host_and_guest(), which replaces the whole member list and would put Bob's
        // latency back to 40.
        f.members[1].latency_ms = c.latency;
        // The user's own latency never counts, however high the table says it is.
        f.members[0].latency_ms = 5000;
        // enter() builds a new model and destroys the one before it, so the pointer has to be
        // taken again in each pass.
        LauncherModel *lm = enter();
        lm->netplay_rollback_mode = c.rollback ? 1 : 0;
        frames(2);
        ASSERT_EQ(text("lobby_play"), "PLAY");
        click("lobby_play");
        ASSERT_EQ(f.delays.size(), 1u);
        EXPECT_EQ(f.delays[0], c.delay);
        // The computed delay is written back to the model as well as sent, so both have to agree.
        EXPECT_EQ(lm->netplay_input_delay, c.delay);
        if (c.rollback) {
            ASSERT_EQ(f.windows.size(), 1u);
            EXPECT_EQ(f.windows[0], c.window);
            int bound = 0;
            // Asked directly with the same delay, because the table only receives the window and
            // the bound can't be read from what was sent.
            EXPECT_EQ(lobby_rollback_window(c.delay, &bound), c.window);
            EXPECT_EQ(bound, c.bound);
        } else {
            // Delay-based play has no rollback window, so pressing PLAY must not send one.
            EXPECT_TRUE(f.windows.empty());
        }
    }
    // Delays the user fixed are kept; the window follows the fixed delay, small delays a floor of 6.
    struct Fixed {
        // The bound is the delay plus 4 and has no cap in these rows, while the window stops at
        // 16: a delay of 12 gives 16 for both, a delay of 20 gives a bound of 24 but a window of
        // 16.
        int delay, window, bound;
    } fixed[] = {{2, 6, 6}, {3, 7, 7}, {12, 16, 16}, {20, 16, 24}};
    for (const Fixed &c : fixed) {
        f.delays.clear();
        f.windows.clear();
        host_and_guest();
        LauncherModel *lm = enter();
        lm->netplay_rollback_mode = 1;
        lm->netplay_input_delay = c.delay;
        // This flag marks the delay as the user's own. PLAY then leaves it alone and sends just
        // the window, which is why no delay is recorded below.
        lm->netplay_input_delay_manual = 1;
        frames(2);
        click("lobby_play");
        EXPECT_TRUE(f.delays.empty());
        ASSERT_EQ(f.windows.size(), 1u) << c.delay;
        EXPECT_EQ(f.windows[0], c.window) << c.delay;
        int bound = 0;
        lobby_rollback_window(c.delay, &bound);
        EXPECT_EQ(bound, c.bound) << c.delay;
    }
}

TEST_F(Lobby, ThePlayButtonSaysWhyItWaitsAndGuestsSeeTheirOwnLine) {
    struct Case {
        const char *what;
        // A plain function pointer, so the lambdas can't capture and are handed the table and the
        // model as arguments.
        void (*arrange)(FakeNet &, LauncherModel *);
        const char *reason; // null: enabled
    } cases[] = {
        {"alone", [](FakeNet &f, LauncherModel *) { f.members.resize(1); },
         "Waiting for another player to join"},
        {"no copy", [](FakeNet &, LauncherModel *m) { m->rom_selected = 0; },
         "Select your copy of the game first"},
        {"guest not ready", [](FakeNet &f, LauncherModel *) { f.members[1].ready = 0; },
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"guest lacks mods",
         [](FakeNet &f, LauncherModel *) {
             f.members[1].mods_reported = 1;
             f.members[1].mods_missing = 1;
         },
         "Waiting for every player to be ready (their copy of the game, or this lobby's mods)"},
        {"guest lacks files",
         [](FakeNet &f, LauncherModel *) {
             // A missing file has a reason of its own, distinct from the missing-mods case above,
             // so the two must not fall into one message.
             f.members[1].mods_reported = 1;
             f.members[1].files_missing = 1;
         },
         "Waiting for every player to select the files this lobby's mods need"},
        {"a player beyond the seats is not seated",
         [](FakeNet &f, LauncherModel *) { f.members[1].slot = 5; }, "Waiting for another player to join"},
        {"ready", [](FakeNet &, LauncherModel *) {}, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Undoes what the previous case did to the members, such as the shortened list or the slot
        // moved to 5.
        host_and_guest();
        f.room_size_value = 4;
        LauncherModel *lm = enter();
        // Has to follow enter(), which selects a copy of the game in a new model; arranged
        // earlier, the "no copy" case would be lost.
        c.arrange(f, lm);
        frames(2);
        if (shown("lobby_rom.later")) click("lobby_rom.later"); // "Game ROM needed" would cover the footer
        EXPECT_EQ(text("lobby_info"), "Settings");
        EXPECT_EQ(text("lobby_play"), c.reason ? "PLAY (disabled)" : "PLAY");
        // The pointer has to rest on the button for its reason to be looked up; click() moves the
        // pointer away again when it ends.
        hover("lobby_play");
        EXPECT_EQ(text("lobby_play_reason"), c.reason ? c.reason : "(absent)");
        // The call counter runs on over all cases, so the press is judged by the difference and
        // not by the total.
        const int starts = f.count("start_match");
        click("lobby_play");
        EXPECT_EQ(f.count("start_match") - starts, c.reason ? 0 : 1);
    }
    // A guest: "Room Info", and the copy of the game to select, named by the media noun.
    host_and_guest();
    // Both views of the role have to change together: the table's answer to who hosts, and the
    // member record marked as the user's own. Hana keeps her host mark, so the room still has a
    // host.
    f.is_host_value = 0;
    f.members[0].is_self = 0;
    f.members[1].is_self = 1;
    LauncherModel *lm = enter();
    lm->media_noun = "Disc";
    frames(2);
    EXPECT_EQ(text("lobby_info"), "Room Info");
    EXPECT_EQ(text("lobby_waiting"), "Waiting for the host to start\xE2\x80\xA6");
    EXPECT_FALSE(shown("lobby_play"));
    // Without a copy the guest's waiting line gives way to the select button; the two are never
    // expected together.
    lm->rom_selected = 0;
    frames(2);
    EXPECT_EQ(text("lobby_select_rom"), "Select Disc\xE2\x80\xA6");
    EXPECT_FALSE(shown("lobby_waiting"));
}

// The three presses share one room and one set of counters, so each count below is the total up to
// that point.
TEST_F(Lobby, EachStartReachesTheLaunchOnceAndARefusedStartSaysSo) {
    host_and_guest();
    LauncherModel *lm = enter();
    f.start_result = 1;
    frames(2);
    click("lobby_play");
    EXPECT_EQ(f.count("take_launch"), 0);
    EXPECT_STREQ(lm->netplay_text,
                 "Could not start lobby (need at least two players, or server rejected start).");
    // The text is set while the press is handled; another frame draws it so that the probe can be
    // compared with the model.
    frames(1);
    EXPECT_EQ(text("lobby_netplay_status"), lm->netplay_text);

    f.start_result = 0; // accepted, not ready yet
    click("lobby_play");
    EXPECT_STREQ(lm->netplay_text, "Starting match\xE2\x80\xA6");
    // An accepted start alone is not enough: the launch stays untaken until the table also reports
    // the match as ready.
    EXPECT_EQ(f.count("take_launch"), 0);

    // Accepted and ready at once: the launch is taken in the same press, once.
    f.table.start_match = [](void *u, const MorvekLauncherCSettings *) {
        // The table entry is a C function pointer without captures, so the fake is recovered from
        // the user pointer.
        FakeNet &n = FakeNet::of(u);
        // This entry replaces the fake's own, so it has to count its call itself.
        n.hit("start_match");
        // Readiness is raised before the call returns, which lets the same press go on to take the
        // launch.
        n.match_ready_value = 1;
        return 0;
    };
    f.launch_pending = 1;
    click("lobby_play");
    EXPECT_EQ(f.count("take_launch"), 1);
    EXPECT_EQ(lm->exit_code, 1);
    EXPECT_EQ(lm->host_settings.netplay_launch.session_id, 0xC0FFEEu);
    EXPECT_EQ(lm->host_settings.netplay_launch.enabled, 1);
    // The launch is taken once and cleared once, and its record is already in the host settings
    // when the launcher exits.
    EXPECT_EQ(f.count("clear_launch"), 1);
}

TEST_F(Lobby, LeaveLobbyLeavesOnceAndReturnsToTheBrowser) {
    host_and_guest();
    LauncherModel *lm = enter();
    lm->netplay_room_mods_dialog = 1; // without a mod provider no dialog opens over the footer
    lm->netplay_list_requested = 1;
    frames(2);
    EXPECT_EQ(lm->netplay_room_players, 4); // from the room-size query
    click("lobby_leave");
    EXPECT_EQ(f.count("leave_room"), 1);
    EXPECT_EQ(lm->view, 3);
    EXPECT_EQ(lm->in_lobby, 0);
    EXPECT_EQ(lm->netplay_room_players, 0);
    // One sum covers three flags that hold 0 or 1. Two of them were set above, so a zero shows
    // that leaving reset them.
    EXPECT_EQ(lm->netplay_room_settings_dialog + lm->netplay_room_mods_dialog + lm->netplay_list_requested,
              0);
}

// The snapshot against a table that answers nonsense.
TEST(LobbySnapshot, SeatCountsAreClampedAndBadMembersDropped) {
    // A marker no case uses as a real claim; a plain -1 would read like the negative counts the
    // table may send.
    constexpr int kAsListed = INT_MIN;
    struct Case {
        const char *what;
        int room_size, stored, members_claimed; // kAsListed: the records' count
        // A spectator's place is its slot minus the base. With base 8, slot 8 is place 0 and slot
        // 11 is place 3; slot 12 would be place 4 and slot 7 place -1, so both are dropped. Nine
        // offered seats are cut to four.
        int spectators_allowed, spectator_seats, spectator_base;
        // Order matters when records share a slot: the first one with a name gets the seat. Of "",
        // "B" and "B2" on slot 1, "B" is kept and one player is seated.
        std::vector<MorvekLauncherCNetplayMember> members;
        int seat_count, spectator_count, seated;
        // Covers all eight places whatever the seat count, so a member kept beyond the count shows
        // up here although "seated" leaves it out.
        const char *seat_names; // seats 0..7 joined by "|", "." for empty
        const char *spectator_names;
    };
    auto mk = [](int slot, const char *name) { return FakeNet::member(slot, name); };
    auto spec = [](int slot, const char *name) {
        MorvekLauncherCNetplayMember m = FakeNet::member(slot, name);
        m.spectator = 1;
        return m;
    };
    const Case cases[] = {
        {"room size from the query",
         6,
         0,
         kAsListed,
         0,
         0,
         0,
         {mk(0, "A"), mk(5, "F")},
         6,
         0,
         2,
         "A|.|.|.|.|F|.|.",
         ""},
        {"a query of 1 falls back to the stored size",
         1,
         5,
         kAsListed,
         0,
         0,
         0,
         {},
         5,
         0,
         0,
         ".|.|.|.|.|.|.|.",
         ""},
        {"then to the game's player limit", 0, 0, kAsListed, 0, 0, 0, {}, 2, 0, 0, ".|.|.|.|.|.|.|.", ""},
        {"a huge size is eight seats",
         1000000,
         0,
         kAsListed,
         0,
         0,
         0,
         {mk(7, "H")},
         8,
         0,
         1,
         ".|.|.|.|.|.|.|H",
         ""},
        {"a negative size and member count",
         -9,
         -3,
         -5,
         0,
         0,
         0,
         {mk(0, "A")},
         2,
         0,
         0,
         ".|.|.|.|.|.|.|.",
         ""},
        {"slots outside the seats are dropped",
         4,
         0,
         kAsListed,
         0,
         0,
         0,
         {mk(-1, "neg"), mk(8, "eight"), mk(INT_MAX, "max"), mk(INT_MIN, "min"), mk(2, "C")},
         4,
         0,
         1,
         ".|.|C|.|.|.|.|.",
         ""},
        {"a second member on a seat is dropped",
         4,
         0,
         kAsListed,
         0,
         0,
         0,
         {mk(1, ""), mk(1, "B"), mk(1, "B2")},
         4,
         0,
         1,
         ".|B|.|.|.|.|.|.",
         ""},
        {"seats beyond the count are kept but not seated",
         2,
         0,
         kAsListed,
         0,
         0,
         0,
         {mk(0, "A"), mk(3, "D")},
         2,
         0,
         1,
         "A|.|.|D|.|.|.|.",
         ""},
        {"spectators from the base, at most four",
         4,
         0,
         kAsListed,
         1,
         9,
         8,
         {spec(8, "s0"), spec(11, "s3"), spec(12, "s4"), spec(7, "under")},
         4,
         4,
         0,
         ".|.|.|.|.|.|.|.",
         "s0|.|.|s3"},
        {"a base of 0 hides the spectators",
         4,
         0,
         kAsListed,
         1,
         2,
         0,
         {spec(0, "s0")},
         4,
         0,
         0,
         ".|.|.|.|.|.|.|.",
         ""},
        {"a base far beyond the seats hides them",
         4,
         0,
         kAsListed,
         1,
         2,
         INT_MAX,
         {spec(INT_MAX, "s0"), spec(INT_MIN, "x")},
         4,
         0,
         0,
         ".|.|.|.|.|.|.|.",
         ""},
        {"not allowed: no spectators",
         4,
         0,
         kAsListed,
         0,
         4,
         8,
         {spec(8, "s0")},
         4,
         0,
         0,
         ".|.|.|.|.|.|.|.",
         ""},
        {"a claimed count beyond the records",
         4,
         0,
         1000000000,
         0,
         0,
         0,
         {mk(0, "A"), mk(1, "B")},
         4,
         0,
         2,
         "A|B|.|.|.|.|.|.",
         ""},
        {"a claimed count below the records",
         4,
         0,
         1,
         0,
         0,
         0,
         {mk(0, "A"), mk(1, "B")},
         4,
         0,
         1,
         "A|.|.|.|.|.|.|.",
         ""},
    };
    // Goes by the occupied flag and not by the name, so a name left in an empty place would not
    // show.
    auto names = [](const MorvekLauncherCNetplayMember *ms, const u8 *occ, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += std::string(i ? "|" : "") + (occ[i] ? ms[i].name : ".");
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new table for each case, so call counts and settings start afresh.
        FakeNet f;
        f.seat_room();
        // Set after seat_room(), so that the case's values are the ones that stand.
        f.room_size_value = c.room_size;
        if (c.members_claimed != kAsListed) f.member_count_claimed = c.members_claimed;
        f.spectators_allowed = c.spectators_allowed;
        f.spectator_seats = c.spectator_seats;
        f.spectator_base = c.spectator_base;
        f.members = c.members;
        // The model keeps to this case's table; being declared later, it is destroyed before the
        // table it was given.
        NetModel m(&f.table);
        m->netplay_room_players = c.stored;
        LobbySnapshot s;
        std::memset(&s, 0xA5, sizeof s); // filled from zero whatever it held
        np_lobby_snapshot(m.get(), &f.table, &s);
        EXPECT_EQ(s.seat_count, c.seat_count);
        EXPECT_EQ(s.spectator_seat_count, c.spectator_count);
        EXPECT_EQ(s.seated, c.seated);
        EXPECT_EQ(names(s.seats, s.seat_occupied, 8), c.seat_names);
        EXPECT_EQ(names(s.spectators, s.spectator_occupied, s.spectator_seat_count), c.spectator_names);
        // The claimed count must not drive the loop: with a claim of 1000000000 the snapshot still
        // asks for 64 members at most.
        EXPECT_LE(f.count("member_get"), 64);
        EXPECT_EQ(s.not_ready_names[0], '\0');
    }
}

TEST(LobbySnapshot, TextsAreTerminatedCleanedAndCutAndTheRoomKindIsRead) {
    FakeNet f;
    f.seat_room();
    f.room_size_value = 8;
    f.members = {FakeNet::member(0, "Host"), FakeNet::member(1, ""), FakeNet::member(2, "Cy\nrus", 0),
                 FakeNet::member(3, "", 0)};
    f.members[0].host = 1;
    // Fills the last byte too, so reading the name as a C string would run past the field. The
    // snapshot has to stop at 63 characters and add its own terminator.
    std::memset(f.members[1].name, 'N', sizeof f.members[1].name); // no terminator
    std::memset(f.members[1].country, 'Q', sizeof f.members[1].country);
    f.members[1].ready = 0;
    std::memset(f.members[3].name, 'Z', sizeof f.members[3].name);
    f.members[3].mods_reported = 1;
    f.members[3].files_missing = 1;
    NetModel m(&f.table);
    LobbySnapshot s;
    np_lobby_snapshot(m.get(), &f.table, &s);
    EXPECT_EQ(std::string(s.seats[1].name), std::string(63, 'N'));
    EXPECT_EQ(std::string(s.seats[1].country), "QQQ");
    EXPECT_STREQ(s.seats[2].name, "Cy\xEF\xBF\xBDrus"); // a control character made visible
    // The three are members 1, 2 and 3; only the host is ready.
    EXPECT_EQ(s.not_ready_count, 3);
    // The joined list is 63 + 2 + 8 + 2 + 63 = 138 bytes, since the replaced control character
    // takes three bytes in UTF-8. That is below the limit of 159, so all three names are expected
    // whole.
    const std::string expect = std::string(63, 'N') + ", Cy\xEF\xBF\xBDrus, " + std::string(63, 'Z');
    EXPECT_EQ(std::string(s.not_ready_names), expect.substr(0, 159));
    EXPECT_EQ(s.needs_files_count, 1);
    // The brackets hold the names of the needed files; this member reports files missing but names
    // none.
    EXPECT_EQ(std::string(s.needs_files_text), std::string(63, 'Z') + " ()");
    // This model never went through the fixture's enter(), so no copy of the game was selected in
    // it.
    EXPECT_EQ(s.local_copy_missing, 1);

    // In these rows a linked room needs at least four seats: kind 1 with three seats gives 0, with
    // 1000 seats it gives 1. An offered entry that answers 1 also gives 1 for a four-seat room of
    // kind 0, while an answer of 0 or no entry does not.
    struct Kind {
        int room, kind;
        bool offered_entry;
        int offered;
        int linked;
    } kinds[] = {{4, 1, false, 0, 1}, {3, 1, false, 0, 0}, {4, 0, true, 1, 1},
                 {4, 0, true, 0, 0},  {8, 0, false, 0, 0}, {1000, 1, false, 0, 1}};
    for (const Kind &k : kinds) {
        f.room_size_value = k.room;
        f.lobby_kind_value = k.kind;
        // The table is reused by each row, so an entry set by an earlier row has to be taken out
        // first.
        f.table.lobby_kinds_offered = nullptr;
        // The unary plus turns each lambda into a plain function pointer. Two lambdas have
        // different types, so this gives both arms of the conditional one common type.
        if (k.offered_entry)
            f.table.lobby_kinds_offered = k.offered ? +[](void *) { return 1; } : +[](void *) { return 0; };
        np_lobby_snapshot(m.get(), &f.table, &s);
        EXPECT_EQ(s.linked_consoles, k.linked) << k.room << " seats, kind " << k.kind;
    }
}

// Every text of a peer reaches Dear ImGui as it stands, never as a format.
TEST_F(Lobby, PeerTextsAreDrawnAsGiven) {
    host_and_guest();
    // The name goes in through "%s", so its own percent signs are stored as they are and not
    // interpreted here.
    std::snprintf(f.members[1].name, sizeof f.members[1].name, "%s", "%s%n%d 100%");
    f.members[1].ready = 0;
    f.incoming_waiting = 1;
    f.incoming_name = "%n%s";
    f.incoming_from = 1;
    enter();
    frames(3);
    EXPECT_EQ(text("seat_P2"), "%s%n%d 100%");
    // What was drawn is as wide as the name itself, not as some formatted expansion of it.
    const LfProbeItem *name = lf_probe_find_for_test("seat_P2");
    ASSERT_NE(name, nullptr);
    // The probe's text alone could match while the screen showed something else. CalcTextSize does
    // no formatting, so the widths agree when the raw name was drawn.
    EXPECT_FLOAT_EQ(name->max.x - name->min.x, ImGui::CalcTextSize("%s%n%d 100%").x);
    EXPECT_EQ(text("lobby_swap_prompt"), "%n%s wants to swap seats with you.");
    // The request comes from index 1, and seats are shown counting from one, hence P2.
    EXPECT_EQ(text("lobby_swap_from"), "They are in P2; you would move there.");
}

// At namespace scope because the clock hook is given a lambda without captures, which can't reach
// a local variable.
double s_now = 0.0; // the decline window's clock in the test below

TEST_F(Lobby, KeepMySeatDeclinesEveryRequestForThirtySeconds) {
    s_now = 5000.0;
    lobby_set_clock_for_test([] { return s_now; });
    host_and_guest();
    f.incoming_waiting = 1;
    f.incoming_name = "Bob";
    f.incoming_from = 1;
    enter();
    frames(3);
    ASSERT_EQ(text("lobby_swap_prompt"), "Bob wants to swap seats with you.");
    EXPECT_TRUE(f.answers.empty());
    click("lobby_swap_keep");
    // An answer of 0 is a refusal and 1 an acceptance; the list holds them in the order they were
    // sent.
    ASSERT_EQ(f.answers, std::vector<int>{0});
    // The window runs from 5000 to 5030. At 5000.05 there are 29.95 s left, and the line rounds up
    // to 30.
    s_now += 0.05; // the next frame
    frames(1);
    EXPECT_EQ(text("lobby_declining"), "Declining seat requests for another 30 s.");

    // A new request inside the window is declined without a prompt.
    s_now += 10.45;
    f.incoming_waiting = 1;
    frames(2);
    // One more refusal, sent without a click. It doesn't restart the window: at 5010.5 there are
    // 19.5 s left, shown as 20, where a restart would show 30.
    EXPECT_EQ(f.answers, (std::vector<int>{0, 0}));
    EXPECT_FALSE(shown("lobby_swap_prompt"));
    EXPECT_EQ(text("lobby_declining"), "Declining seat requests for another 20 s.");
    // The clock is now at 5029.9. Rounding up keeps the line at 1 s until the end, so it never
    // reads 0 while requests are still declined.
    s_now += 19.4; // 0.1 s left
    frames(1);
    EXPECT_EQ(text("lobby_declining"), "Declining seat requests for another 1 s.");

    // Once it ends, the next request is asked again, and "Swap" accepts it.
    s_now += 0.2;
    frames(1);
    EXPECT_FALSE(shown("lobby_declining"));
    f.incoming_waiting = 1;
    frames(2);
    EXPECT_EQ(text("lobby_swap_prompt"), "Bob wants to swap seats with you.");
    // Showing the prompt sends nothing by itself; the count stays at two until the user chooses.
    EXPECT_EQ(f.answers.size(), 2u);
    click("lobby_swap_accept");
    EXPECT_EQ(f.answers, (std::vector<int>{0, 0, 1}));

    // A window further off than 30 s was measured on another clock: requests are asked again.
    f.incoming_waiting = 1;
    frames(2);
    click("lobby_swap_keep");
    // The last refusal set an end near 5060, and the clock drops to about 4030. Some 1030 s would
    // remain, far more than a window can last, so it is disregarded; otherwise requests would be
    // refused for all that time.
    s_now -= 1000.0;
    f.incoming_waiting = 1;
    frames(2);
    EXPECT_EQ(text("lobby_swap_prompt"), "Bob wants to swap seats with you.");
    EXPECT_FALSE(shown("lobby_declining"));
    // The fourth answer is the click on "Keep"; the request made after the clock went back has
    // drawn no automatic refusal.
    EXPECT_EQ(f.answers, (std::vector<int>{0, 0, 1, 0}));
    click("lobby_swap_accept");
    // The clock hook outlives the fixture, so it is taken out here; left in place, later tests in
    // the same process would run on the stopped s_now.
    lobby_set_clock_for_test(nullptr);
}

TEST_F(Lobby, WithoutARoomOrATableThePageSaysSoOrDrawsNothing) {
    host_and_guest();
    // Changed before the first frame, so the model still believes it is in the lobby while the
    // table already says otherwise.
    f.in_room_value = 0;
    LauncherModel *lm = enter();
    // The router follows the table's room query back to the browser; the page drawn regardless says
    // it is leaving.
    extra_ = [this, lm] { draw_lobby(lm, theme_); };
    frames(2); // what extra_ draws is probed with the frame after it
    EXPECT_EQ(lm->view, 3);
    EXPECT_EQ(text("lobby_leaving"), "Leaving lobby\xE2\x80\xA6");
    EXPECT_FALSE(shown("seat_P1"));
    // No table offered: neither the page nor the footer asks anything.
    f.fail_on_call = true;
    lm->game.netplay_offered = 0;
    frames(2);
    // extra_ still calls draw_lobby() in each frame, so the missing text shows that the page
    // itself stops and not merely that the router moved on.
    EXPECT_FALSE(shown("lobby_leaving"));
    EXPECT_FALSE(shown("lobby_leave"));
}

} // namespace
