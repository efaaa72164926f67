// A scripted network-play table for the launcher's pages: answers set by the test, every call
// counted by name, and a mode in which any call fails the test.
#ifndef PSX_TESTS_LAUNCHER_NETPLAY_FAKE_H
#define PSX_TESTS_LAUNCHER_NETPLAY_FAKE_H

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_model.h"

struct FakeNet {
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
    int lobby_count_value = 0;
    std::vector<std::string> sent_names;

    void hit(const char *name) {
        ++calls[name];
        if (fail_on_call) ADD_FAILURE() << "the table was called: " << name;
    }
    int count(const char *name) const {
        auto it = calls.find(name);
        return it == calls.end() ? 0 : it->second;
    }
    static FakeNet &of(void *u) { return *static_cast<FakeNet *>(u); }

    static std::vector<unsigned char> room(const char *id, int max_players, int locked) {
        std::vector<unsigned char> r(240, 0);
        std::snprintf(reinterpret_cast<char *>(r.data()), 64, "%s", id);
        std::memcpy(r.data() + 224, &max_players, 4);
        std::memcpy(r.data() + 228, &locked, 4);
        return r;
    }

    FakeNet() {
        table.user = this;
        table.connect = [](void *u) { of(u).hit("connect"); };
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
        table.signed_in_name = [](void *u) {
            return of(u).hit("signed_in_name"), of(u).signed_in_name.c_str();
        };
        table.set_browse_mode = [](void *u, int) { of(u).hit("set_browse_mode"); };
        table.request_lobby_refresh = [](void *u) { of(u).hit("request_lobby_refresh"); };
        table.lobby_count = [](void *u) { return of(u).hit("lobby_count"), of(u).lobby_count_value; };
        table.lobby_get = [](void *u, int i, void *out) {
            FakeNet &f = of(u);
            f.hit("lobby_get");
            if (i < 0 || i >= static_cast<int>(f.rooms.size())) return 0;
            std::memcpy(out, f.rooms[static_cast<size_t>(i)].data(), 240);
            return 1;
        };
        table.local_address_get = [](void *u, int i, void *out) {
            FakeNet &f = of(u);
            f.hit("local_address_get");
            if (i >= static_cast<int>(f.local_addresses.size())) return 0;
            const std::string &e = f.local_addresses[static_cast<size_t>(i)];
            const size_t bar = e.find('|');
            char *rec = static_cast<char *>(out);
            std::memset(rec, 'x', 128); // unterminated unless the launcher cuts it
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
            if (f.primary.empty()) return 0;
            std::snprintf(out, size, "%s", f.primary.c_str());
            return 1;
        };
        table.join = [](void *u, const void *, const char *, const char *bind) {
            FakeNet &f = of(u);
            f.hit("join");
            f.last_join_bind = bind;
            return f.join_result;
        };
        table.take_launch = [](void *u, MorvekLauncherCNetplayLaunch *out) {
            FakeNet &f = of(u);
            f.hit("take_launch");
            if (!f.launch_pending) return 0;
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
};

// A model over a game that offers network play with the fake's table (null: no table at all).
struct NetModel {
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    NetModel(const MorvekLauncherCNetplayCallbacks *table, int offered = 1,
             const char *platform = "PLAYSTATION") {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        v.netplay = table;
        v.netplay_offered = offered;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
    }
    LauncherModel *operator->() { return m.get(); }
    LauncherModel *get() { return m.get(); }
};

#endif
