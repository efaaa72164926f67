// A scripted network-play table for the launcher's pages: answers set by the test, every call
// counted by name, and a mode in which any call fails the test.
#ifndef PSX_TESTS_LAUNCHER_NETPLAY_FAKE_H
#define PSX_TESTS_LAUNCHER_NETPLAY_FAKE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_model.h"

// Answers the launcher's network-play callbacks from plain fields and records what was asked. The
// constructor fills the table with lambdas that get back to the object through table.user, count
// the call, then return the scripted value. Room and seat callbacks stay null until seat_room()
// installs them, so a lobby test calls it before using the table. As table.user holds the object's
// own address, the fake must stay in place while callbacks can run, and a copy's table would still
// point at the first object. NetModel hands such a table to a real LauncherModel.
struct FakeNet {
    // Value-initialised, so an entry that is not assigned is null; a test can add its own, as long
    // as it keeps the same signature.
    MorvekLauncherCNetplayCallbacks table{};
    std::map<std::string, int> calls;
    bool fail_on_call = false;
    // scripted answers
    int connected = 0, busy = 0, sign_in_state = 0, sign_in_offered = 1;
    std::string signed_in_name, last_error, automatch_error;
    int relay_failure = 0;
    std::vector<std::string> local_addresses; // "address|label"
    std::string primary;
    std::vector<std::vector<unsigned char>> rooms; // 240-byte records
    int join_result = 0;
    std::string last_join_bind;
    int launch_pending = 0;
    // Independent of rooms.size(): a test that adds records must set this too, and may claim more
    // rooms than lobby_get will serve.
    int lobby_count_value = 0;
    std::vector<std::string> sent_names;

    // The failure is non-fatal, so the callback still returns its answer and the test runs on,
    // reporting every unwanted call by name.
    void hit(const char *name) {
        ++calls[name];
        if (fail_on_call) ADD_FAILURE() << "the table was called: " << name;
    }
    // Looks up with find, as indexing would insert an entry and cannot be used on a const map.
    int count(const char *name) const {
        auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }
    // Valid only for the pointer stored in table.user; the cast has no way to check it.
    static FakeNet &of(void *u) { return *static_cast<FakeNet *>(u); }

    // Builds a 240-byte record: id text from offset 0, cut to 63 characters and a terminator, then
    // two native ints at 224 and 228. All other bytes are zero.
    static std::vector<unsigned char> room(const char *id, int max_players, int locked) {
        std::vector<unsigned char> r(240, 0);
        std::snprintf(reinterpret_cast<char *>(r.data()), 64, "%s", id);
        std::memcpy(r.data() + 224, &max_players, 4);
        std::memcpy(r.data() + 228, &locked, 4);
        return r;
    }

    FakeNet() {
        table.user = this;
        // Callbacks capture nothing, which lets them convert to the table's plain function
        // pointers; that is why state comes in through u.
        table.connect = [](void *u) { of(u).hit("connect"); };
        // The comma operator counts the call first and yields the right-hand value as the result.
        table.is_connected = [](void *u) { return of(u).hit("is_connected"), of(u).connected; };
        table.busy = [](void *u) { return of(u).hit("busy"), of(u).busy; };
        table.pump = [](void *u) { of(u).hit("pump"); };
        table.set_player_name = [](void *u, const char *n) {
            of(u).hit("set_player_name");
            of(u).sent_names.emplace_back(n);
        };
        table.sign_in_offered = [](void *u) { return of(u).hit("sign_in_offered"), of(u).sign_in_offered; };
        table.start_sign_in = [](void *u) { return of(u).hit("start_sign_in"), 0; };
        table.sign_in_state = [](void *u) { return of(u).hit("sign_in_state"), of(u).sign_in_state; };
        // The returned pointer belongs to the string field and holds only until that field is
        // changed.
        table.signed_in_name = [](void *u) {
            return of(u).hit("signed_in_name"), of(u).signed_in_name.c_str();
        };
        table.set_browse_mode = [](void *u, int) { of(u).hit("set_browse_mode"); };
        table.request_lobby_refresh = [](void *u) { of(u).hit("request_lobby_refresh"); };
        table.lobby_count = [](void *u) { return of(u).hit("lobby_count"), of(u).lobby_count_value; };
        table.lobby_get = [](void *u, int i, void *out) {
            FakeNet &f = of(u);
            f.hit("lobby_get");
            // An index outside the list returns 0 and leaves the caller's buffer untouched.
            if (i < 0 || i >= static_cast<int>(f.rooms.size())) return 0;
            // Copies a fixed 240 bytes, so records pushed by hand must be at least that long;
            // room() makes them so.
            std::memcpy(out, f.rooms[static_cast<size_t>(i)].data(), 240);
            return 1;
        };
        table.local_address_get = [](void *u, int i, void *out) {
            FakeNet &f = of(u);
            f.hit("local_address_get");
            if (i >= static_cast<int>(f.local_addresses.size())) return 0;
            const std::string &e = f.local_addresses[static_cast<size_t>(i)];
            // Every entry needs a bar. "eth|lan" has it at 3: "eth" goes to offset 0 with a
            // terminator at 3, and "lan" to offset 64 with one at 67.
            const size_t bar = e.find('|');
            char *rec = static_cast<char *>(out);
            std::memset(rec, 'x', 128); // unterminated unless the launcher cuts it
            // Text of 64 characters or more fills its field and gets no terminator, so a reader
            // that does not bound it runs on into the bytes after it.
            std::memcpy(rec, e.data(), std::min<size_t>(bar, 64));
            if (bar < 64) rec[bar] = '\0';
            const std::string label = e.substr(bar + 1);
            std::memcpy(rec + 64, label.data(), std::min<size_t>(label.size(), 64));
            if (label.size() < 64) rec[64 + label.size()] = '\0';
            return 1;
        };
        table.primary_local_address = [](void *u, char *out, size_t size) {
            FakeNet &f = of(u);
            f.hit("primary_local_address");
            // An empty primary scripts the case where no address is known.
            if (f.primary.empty()) return 0;
            std::snprintf(out, size, "%s", f.primary.c_str());
            return 1;
        };
        table.join = [](void *u, const void *, const char *, const char *bind) {
            FakeNet &f = of(u);
            f.hit("join");
            // Kept as a string copy, so a test can compare it after the run; bind must not be
            // null.
            f.last_join_bind = bind;
            return f.join_result;
        };
        table.take_launch = [](void *u, MorvekLauncherCNetplayLaunch *out) {
            FakeNet &f = of(u);
            f.hit("take_launch");
            // Taking the launch does not use it up: it is offered on each call until clear_launch
            // resets the flag.
            if (!f.launch_pending) return 0;
            // Only these three fields are written; the others keep what the caller put there.
            out->enabled = 1;
            out->slot = 1;
            out->session_id = 0xC0FFEE;
            return 1;
        };
        table.clear_launch = [](void *u) {
            of(u).hit("clear_launch");
            of(u).launch_pending = 0;
        };
        table.last_error = [](void *u) { return of(u).hit("last_error"), of(u).last_error.c_str(); };
        table.clear_last_error = [](void *u) {
            of(u).hit("clear_last_error");
            of(u).last_error.clear();
        };
        table.automatch_error = [](void *u) {
            return of(u).hit("automatch_error"), of(u).automatch_error.c_str();
        };
        table.relay_failure = [](void *u) { return of(u).hit("relay_failure"), of(u).relay_failure; };
    }

    // A room with seats, for the lobby page: members as 424-byte records, every seat operation
    // counted and answered as scripted; move_member really moves, so the next frame shows it.
    std::vector<MorvekLauncherCNetplayMember> members;
    std::optional<int> member_count_claimed; // what member count says; unset: members.size()
    int room_size_value = 4, in_room_value = 1, is_host_value = 1;
    int spectators_allowed = 0, spectator_seats = 0, spectator_base = 0, host_may_spectate_value = 0;
    int move_result = 0, move_self_result = 0, ask_swap_result = 0, start_result = 0, match_ready_value = 0;
    int lobby_kind_value = 0, incoming_waiting = 0, incoming_from = -1, outgoing_state = 0;
    std::string incoming_name;
    std::vector<std::pair<int, int>> moves; // (from, to) of move_member, or (-1, to) of move_self
    std::vector<int> answers, kicks, delays, windows, swaps_asked;

    // Starts from a zeroed record, so fields not set here read as 0, and a long name is cut to fit
    // its array.
    static MorvekLauncherCNetplayMember member(int slot, const char *name, int ready = 1, int latency = 40) {
        MorvekLauncherCNetplayMember m{};
        m.slot = slot;
        std::snprintf(m.name, sizeof m.name, "%s", name);
        m.ready = ready;
        m.latency_ms = latency;
        return m;
    }
    // Returns the first member in that slot, or null for an empty seat. The pointer goes into the
    // vector and is lost if members grows.
    MorvekLauncherCNetplayMember *at_slot(int slot) {
        for (auto &m : members)
            if (m.slot == slot) return &m;
        return nullptr;
    }
    // Call once the fake exists and before the launcher uses the table. Scripted values are read
    // at call time, so they can be changed afterwards.
    void seat_room() {
        table.room_size = [](void *u, int) { return of(u).hit("room_size"), of(u).room_size_value; };
        table.in_room = [](void *u) { return of(u).hit("in_room"), of(u).in_room_value; };
        table.is_host = [](void *u) { return of(u).hit("is_host"), of(u).is_host_value; };
        table.member_count = [](void *u) {
            FakeNet &f = of(u);
            f.hit("member_count");
            // With a claim of 5 and two members, indexes 2 to 4 get 0 from member_get, which tests
            // a count that disagrees with the records.
            return f.member_count_claimed.value_or(static_cast<int>(f.members.size()));
        };
        table.member_get = [](void *u, int i, void *out) {
            FakeNet &f = of(u);
            f.hit("member_get");
            if (i < 0 || i >= static_cast<int>(f.members.size())) return 0;
            std::memcpy(out, &f.members[static_cast<size_t>(i)], sizeof(MorvekLauncherCNetplayMember));
            return 1;
        };
        table.move_member = [](void *u, int from, int to) {
            FakeNet &f = of(u);
            f.hit("move_member");
            // Recorded before the result is decided, so a refused move is still seen by the test.
            f.moves.emplace_back(from, to);
            if (f.move_result) return f.move_result;
            // Both seats are looked up before either changes. Moving 0 to 2 with both taken sets b
            // to 0, then a to 2; a lookup after the first write would find two members in slot 0.
            // An empty target just leaves the old seat free.
            MorvekLauncherCNetplayMember *a = f.at_slot(from), *b = f.at_slot(to);
            if (b) b->slot = from;
            if (a) a->slot = to;
            return 0;
        };
        // Unlike move_member, this only records the request and leaves members as they are, even
        // when the result is 0.
        table.move_self = [](void *u, int to) {
            of(u).hit("move_self");
            of(u).moves.emplace_back(-1, to);
            return of(u).move_self_result;
        };
        table.ask_swap = [](void *u, int slot) {
            of(u).hit("ask_swap");
            of(u).swaps_asked.push_back(slot);
            return of(u).ask_swap_result;
        };
        table.kick = [](void *u, int slot) {
            of(u).hit("kick");
            of(u).kicks.push_back(slot);
        };
        table.incoming_swap = [](void *u, char *name, int *from) {
            FakeNet &f = of(u);
            f.hit("incoming_swap");
            if (!f.incoming_waiting) return 0;
            // The caller's name buffer must hold 64 bytes, since no size is passed.
            std::snprintf(name, 64, "%s", f.incoming_name.c_str());
            *from = f.incoming_from;
            return 1;
        };
        table.answer_swap = [](void *u, int accept) {
            of(u).hit("answer_swap");
            of(u).answers.push_back(accept);
            // Either answer ends the request, so the next incoming_swap returns 0 unless the test
            // sets the flag again.
            of(u).incoming_waiting = 0;
        };
        table.outgoing_swap_state = [](void *u) {
            return of(u).hit("outgoing_swap_state"), of(u).outgoing_state;
        };
        table.clear_outgoing_swap = [](void *u) {
            of(u).hit("clear_outgoing_swap");
            // Back to 0, so a scripted outcome is not reported again on later polls.
            of(u).outgoing_state = 0;
        };
        table.room_allows_spectators = [](void *u) {
            return of(u).hit("room_allows_spectators"), of(u).spectators_allowed;
        };
        table.spectator_seat_count = [](void *u) {
            return of(u).hit("spectator_seat_count"), of(u).spectator_seats;
        };
        table.spectator_slot_base = [](void *u) {
            return of(u).hit("spectator_slot_base"), of(u).spectator_base;
        };
        table.host_may_spectate = [](void *u) {
            return of(u).hit("host_may_spectate"), of(u).host_may_spectate_value;
        };
        table.lobby_kind = [](void *u) { return of(u).hit("lobby_kind"), of(u).lobby_kind_value; };
        table.set_rollback_mode = [](void *u, int) { of(u).hit("set_rollback_mode"); };
        table.set_input_delay = [](void *u, int frames) {
            of(u).hit("set_input_delay");
            // Every value is kept in order, so a test can check both what was sent and how often.
            of(u).delays.push_back(frames);
        };
        table.set_rollback_window = [](void *u, int frames) {
            of(u).hit("set_rollback_window");
            of(u).windows.push_back(frames);
        };
        table.start_match = [](void *u, const MorvekLauncherCSettings *) {
            // The settings are ignored; a nonzero start_result scripts a different outcome.
            return of(u).hit("start_match"), of(u).start_result;
        };
        table.match_ready = [](void *u) { return of(u).hit("match_ready"), of(u).match_ready_value; };
        table.leave_room = [](void *u) { of(u).hit("leave_room"); };
    }
};

// A model over a game that offers network play with the fake's table (null: no table at all).
struct NetModel {
    // Held on the heap, so a raw pointer from get() stays good even if the NetModel is moved; it
    // ends with the NetModel.
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    NetModel(const MorvekLauncherCNetplayCallbacks *table, int offered = 1,
             const char *platform = "PLAYSTATION") {
        LauncherGameInfoView v;
        // Clears the view first, so fields not set below reach the model as zero or null instead
        // of stack leftovers.
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        v.netplay = table;
        // Set apart from the table, so a game can offer network play with a null table, or have a
        // table and not offer it.
        v.netplay_offered = offered;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
    }
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

#endif
