// The lobby's seat tables in headless frames: rows dragged by the host and by a guest with the
// table's answers, refusals in the status line, foreign drag payloads ignored, and what each row
// says (open seats, status, the kick box, P2's memory-card toggle).
#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>
#include <vector>

#include "lobby_test.h"

namespace {

using Seats = LobbyFixture;

using Moves = std::vector<std::pair<int, int>>;

// Runs the lobby page against f, a fake netplay table: a test seats members, enters the page,
// draws frames, drags or clicks widgets by id, then checks both the calls the fake recorded and
// the text on the rows. Seat ids count from 1 and slots from 0, so seat_P4 is slot 3; spectator
// rows start at spectator_base, so with a base of 8 seat_S1 is slot 8. A recorded move is a (from,
// to) pair of slots, with -1 as the first number when the local user moved themselves. Roles and
// callbacks are plain fields of f, which a test may also change between frames.
TEST_F(Seats, TheHostDragsAGuestToAnEmptySeatAndTheRoomShowsThemThere) {
    host_and_guest();
    LauncherModel *lm = enter();
    frames(2);
    ASSERT_EQ(text("seat_P2"), "Bob");
    ASSERT_EQ(text("seat_P4"), "Open slot");
    ASSERT_EQ(text("seat_P2_grip"), "drag");
    drag("seat_P2_grip", "seat_P4_row");
    // Bob's row P2 is slot 1 and P4 is slot 3, hence {1, 3}.
    EXPECT_EQ(f.moves, (Moves{{1, 3}}));
    EXPECT_EQ(f.count("move_member"), 1);
    // The drop changed the member list, so the rows need another frame before their text can
    // follow.
    frames(1);
    EXPECT_EQ(text("seat_P4"), "Bob");
    EXPECT_EQ(text("seat_P2"), "Open slot");
    EXPECT_STREQ(lm->netplay_text, "");
}

// Each case sets up the room, makes one drag, and compares three results: moves made, swaps asked
// for, and the status text. An empty list means that the call must not happen at all, which
// separates a refusal by the page from one by the host.
TEST_F(Seats, DropsAskTheTableAsTheUserMayAndRefusalsSayWhy) {
    struct Case {
        const char *what;
        std::function<void(FakeNet &)> arrange;
        const char *from, *to;
        Moves moves;
        // Slots whose occupants were asked to swap; {0} is a request to Hana in P1.
        std::vector<int> asked;
        const char *status;
    };
    // Makes Bob the local user. The host flag and both is_self marks change together, so that
    // exactly one member is the local one.
    auto guest = [](FakeNet &f) {
        f.is_host_value = 0;
        f.members[0].is_self = 0;
        f.members[1].is_self = 1;
    };
    // With a base of 8, S1 is slot 8 and S2 is slot 9, clear of the players' slots 0 to 3.
    auto spectators = [](FakeNet &f) {
        f.spectators_allowed = 1;
        f.spectator_seats = 2;
        f.spectator_base = 8;
    };
    const Case cases[] = {
        {"a refused host move",
         [](FakeNet &f) { f.move_result = 1; },
         "seat_P2_grip",
         "seat_P4_row",
         {{1, 3}},
         {},
         "Could not move Bob to P4."},
        {"the host onto an empty player seat moves itself",
         [](FakeNet &) {},
         "seat_P1_grip",
         "seat_P3_row",
         {{-1, 2}},
         {},
         ""},
        {"a guest onto an empty seat", guest, "seat_P2_grip", "seat_P3_row", {{-1, 2}}, {}, ""},
        {"a guest the host refuses",
         [&](FakeNet &f) {
             guest(f);
             // The attempt still reaches the table and is recorded as {-1, 2}; only its result
             // turns into a message.
             f.move_self_result = 1;
         },
         "seat_P2_grip",
         "seat_P3_row",
         {{-1, 2}},
         {},
         "Could not move to P3 (seat refused by the host)."},
        {"a guest with only swap requests onto an empty seat",
         [&](FakeNet &f) {
             guest(f);
             // Swap requests remain, but an empty seat has nobody to ask. The page therefore makes
             // no call and shows the same text as for a refusal by the host.
             f.table.move_self = nullptr;
         },
         "seat_P2_grip",
         "seat_P3_row",
         {},
         {},
         "Could not move to P3 (seat refused by the host)."},
        {"a guest onto a taken seat asks to swap", guest, "seat_P2_grip", "seat_P1_row", {}, {0}, ""},
        {"a swap request that fails",
         [&](FakeNet &f) {
             guest(f);
             // The request is still recorded as {0}, which tells a failed request from one that
             // was never sent.
             f.ask_swap_result = 1;
         },
         "seat_P2_grip",
         "seat_P1_row",
         {},
         {0},
         "Could not ask Hana to swap seats."},
        {"a taken seat without swap requests",
         [&](FakeNet &f) {
             guest(f);
             // With no way to ask, the message names the seat instead of the person in it.
             f.table.ask_swap = nullptr;
         },
         "seat_P2_grip",
         "seat_P1_row",
         {},
         {},
         "P1 is taken."},
        {"a guest cannot drag someone else", guest, "seat_P1_grip", "seat_P3_row", {}, {}, ""},
        {"the host into the spectators without leave",
         spectators,
         "seat_P1_grip",
         "seat_S1_row",
         {},
         {},
         "This room cannot run the match with the host in the spectator table."},
        {"the host into the spectators with leave",
         [&](FakeNet &f) {
             spectators(f);
             // With leave, the host goes through the host's own move call with a real slot, {0,
             // 8}, not through the self move {-1, 2} used between player seats.
             f.host_may_spectate_value = 1;
         },
         "seat_P1_grip",
         "seat_S1_row",
         {{0, 8}},
         {},
         ""},
        {"a guest out of the spectators onto the host's seat",
         [&](FakeNet &f) {
             spectators(f);
             guest(f);
             // Slot and spectator flag must agree: slot 8 is S1 here. Bob taking P1 would push
             // Hana, the host, out to S1, so the page refuses before asking for a swap.
             f.members[1].slot = 8;
             f.members[1].spectator = 1;
         },
         "seat_S1_grip",
         "seat_P1_row",
         {},
         {},
         "This room cannot run the match with the host in the spectator table."},
        {"the host moves a guest into the spectators",
         spectators,
         "seat_P2_grip",
         "seat_S2_row",
         {{1, 9}},
         {},
         ""},
        {"a row dropped on itself", [](FakeNet &) {}, "seat_P2_grip", "seat_P2_row", {}, {}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cases null callbacks and set failure results, so each one starts from a new table;
        // otherwise those changes and the recorded calls would leak into the next case.
        fresh_table();
        host_and_guest();
        // Runs after the default seating, which it overrides, and before the page is entered.
        c.arrange(f);
        LauncherModel *lm = enter();
        frames(2);
        drag(c.from, c.to);
        EXPECT_EQ(f.moves, c.moves);
        EXPECT_EQ(f.swaps_asked, c.asked);
        EXPECT_STREQ(lm->netplay_text, c.status);
        // The model's text is set by the drop itself, but the status line shows it only once
        // another frame is drawn. Cases with an empty status have no line to compare.
        if (c.status[0]) {
            frames(1);
            EXPECT_EQ(text("lobby_netplay_status"), c.status);
        }
    }
}

// A drag source of this page's kind carries a 4-byte slot; anything else dropped on a row is
// ignored, as is a slot no table shows.
TEST_F(Seats, ForeignDragPayloadsAreIgnored) {
    // Raw bytes instead of an int, so that a payload can also have the wrong size.
    struct Payload {
        const char *type;
        std::vector<unsigned char> data;
    };
    // Slot 6 lies past P4 (slot 3) in a room without spectators; slot 2 is the row P3, which is
    // shown but has no member to move.
    const int beyond = 6, empty_seat = 2;
    // Copies the int in the machine's own byte order, as a drag source in the same process would.
    // On a little-endian machine the two wrong-sized payloads also begin with slot 1, so reading
    // them without a size check could move Bob.
    auto bytes = [](int v) {
        std::vector<unsigned char> b(4);
        std::memcpy(b.data(), &v, 4);
        return b;
    };
    const Payload payloads[] = {
        {"OTHER_KIND", bytes(1)},
        {"NETPLAY_MEMBER_SLOT", {1, 0}},
        {"NETPLAY_MEMBER_SLOT", {1, 0, 0, 0, 0, 0, 0, 0}},
        {"NETPLAY_MEMBER_SLOT", bytes(beyond)},
        {"NETPLAY_MEMBER_SLOT", bytes(empty_seat)},
    };
    for (const Payload &p : payloads) {
        SCOPED_TRACE(std::string(p.type) + ", " + std::to_string(p.data.size()) + " bytes");
        fresh_table();
        host_and_guest();
        LauncherModel *lm = enter();
        // A window of some other tool whose button is a drag source.
        extra_ = [&p] {
            ImGui::SetNextWindowPos(ImVec2(1000, 150));
            ImGui::Begin("##foreign", nullptr,
                         ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize);
            ImGui::Button("foreign", ImVec2(80, 30));
            // Registers the button under the name that drag() looks up. ImGui ties a drag source
            // to the last submitted item, so no other widget may come between the button and
            // BeginDragDropSource.
            lf_probe_last_item("foreign", "");
            if (ImGui::BeginDragDropSource()) {
                // ImGui copies the bytes, so the payload does not depend on the vector after this
                // call.
                ImGui::SetDragDropPayload(p.type, p.data.data(), p.data.size());
                ImGui::TextUnformatted("foreign");
                // Must be called only when BeginDragDropSource returned true, whereas End() below
                // has to run either way.
                ImGui::EndDragDropSource();
            }
            ImGui::End();
        };
        frames(2);
        drag("foreign", "seat_P4_row");
        // The lambda refers to p, which is local to this test, so it is dropped before the next
        // payload and before the array goes away.
        extra_ = nullptr;
        EXPECT_TRUE(f.moves.empty());
        EXPECT_STREQ(lm->netplay_text, "");
    }
}

TEST_F(Seats, RowsSayWhoSitsThereAndWhyTheKickBoxIsInert) {
    host_and_guest();
    f.spectators_allowed = 1;
    f.spectator_seats = 2;
    f.spectator_base = 8;
    // The final 0 makes Cora not ready, which the P3 status shows.
    f.members.push_back(FakeNet::member(2, "Cora", 0));
    f.members.push_back(FakeNet::member(3, "Dax"));
    f.members[3].mods_reported = 1;
    f.members[3].mods_missing = 1;
    f.members.push_back(FakeNet::member(9, "Eve"));
    // Eve holds slot 9, which is S2 with a base of 8, and leaves S1 empty. Her index in members is
    // 4: index and slot differ from here on.
    f.members[4].spectator = 1;
    LauncherModel *lm = enter();
    frames(2);
    // Of the five members only the four players count as seated. An empty row says "Open seat"
    // among spectators but "Open slot" among players.
    const std::pair<const char *, const char *> expect[] = {
        {"seat_P1", "Hana"},
        {"seat_P1_status", "Host"},
        {"seat_P1_kick", "Cannot kick the host"},
        {"seat_P2_status", "Connected"},
        {"seat_P2_kick", "kick"},
        {"seat_P3_status", "Not ready"},
        {"seat_P4_status", "Needs mods"},
        {"seat_S1", "Open seat"},
        {"seat_S1_status", "Waiting"},
        {"seat_S1_kick", "Open seat"},
        {"seat_S2", "Eve"},
        {"seat_S2_status", "Watching"},
        {"lobby_seated", "  4 / 4 seated"},
    };
    for (const auto &[id, want] : expect)
        EXPECT_EQ(text(id), want) << id;
    click("seat_P2_kick");
    EXPECT_EQ(f.kicks, std::vector<int>{1});

    // The fake only records a kick, so Bob is still there; this leaves Hana and Bob and empties P3
    // and P4.
    f.members.resize(2);
    f.members[1].files_missing = 1;
    // A missing callback makes P2's box inert, while an empty row keeps its own reason, "Open
    // slot".
    f.table.kick = nullptr;
    frames(2);
    EXPECT_EQ(text("seat_P3"), "Open slot");
    EXPECT_EQ(text("seat_P3_kick"), "Open slot");
    EXPECT_EQ(text("seat_P2_status"), "Needs files");
    EXPECT_EQ(text("seat_P2_kick"), "Kick unavailable");
    EXPECT_EQ(text("lobby_drag_hint"),
              "Drag a row to move a player; drag between the tables to move somebody in or out of play.");

    // The role changes while the page is open, without entering it again. Being a guest now
    // outranks the other reasons: P1's box no longer says that the host cannot be kicked, nor that
    // kicking is unavailable.
    f.is_host_value = 0;
    f.members[0].is_self = 0;
    f.members[1].is_self = 1;
    frames(2);
    EXPECT_EQ(text("seat_P1_kick"), "Only the host can kick");
    // A guest gets a grip on their own row only.
    EXPECT_EQ(text("seat_P1_grip"), "");
    EXPECT_EQ(text("seat_P2_grip"), "drag");
    EXPECT_FALSE(shown("lobby_drag_hint"));
    (void)lm;
}

// Kept at namespace scope because the callback is a lambda without captures that ignores its
// context, so it can reach nothing local to the test.
std::vector<std::pair<int, int>> s_offers; // (available, offer) the memory-card entry was given

TEST_F(Seats, TheMemoryCardToggleIsP2sInPlayStationRoomsOnly) {
    host_and_guest();
    f.members[1].is_self = 1;
    f.members[0].is_self = 0;
    f.is_host_value = 0;
    f.members[1].memcard_capable = 1;
    f.members[1].has_memcard = 1;
    f.table.set_memcard_offer = [](void *, int available, int offer) {
        s_offers.emplace_back(available, offer);
    };
    s_offers.clear();
    LauncherModel *lm = enter();
    // Set after enter(), on the model that it returned; this is the local card that the page
    // reports as available.
    lm->settings.memcard_enabled[0] = 1;
    frames(2);
    ASSERT_EQ(text("seat_P2_memcard"), "off");
    ASSERT_FALSE(s_offers.empty());
    EXPECT_EQ(s_offers.back(), std::make_pair(1, -1)); // the page keeps the offer, says the card is there
    // Cleared so that a (1, 1) found below can only come from the click.
    s_offers.clear();
    click("seat_P2_memcard");
    // Searched for instead of taken from the end, because later frames may add further reports
    // after the click's own.
    EXPECT_NE(std::find(s_offers.begin(), s_offers.end(), std::make_pair(1, 1)), s_offers.end());

    // The callback only records, so the test itself plays the room's answer that P2 now offers the
    // card.
    f.members[1].offers_memcard = 1;
    frames(2);
    EXPECT_EQ(text("seat_P2_memcard"), "on");
    EXPECT_EQ(text("lobby_memcard_note"),
              "P2 (Bob) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match.");

    // Another console's room: no toggle, no note, no offer.
    s_offers.clear();
    enter("SUPER NINTENDO");
    frames(2);
    EXPECT_FALSE(shown("seat_P2_memcard"));
    EXPECT_FALSE(shown("lobby_memcard_note"));
    EXPECT_TRUE(s_offers.empty());

    // Only the players' table: a spectator on global slot 1 has none.
    f.spectators_allowed = 1;
    f.spectator_seats = 2;
    // A base of 1 makes Bob's slot 1 the row S1. P2 has the same number in the players' table, so
    // the slot alone cannot decide who gets the toggle.
    f.spectator_base = 1;
    f.members[1].spectator = 1;
    enter();
    frames(2);
    EXPECT_EQ(text("seat_S1"), "Bob");
    EXPECT_FALSE(shown("seat_P2_memcard"));
}

} // namespace
