// The lobby's dialogs over the scripted network-play table and mod provider, on a headless Dear
// ImGui context with the widget probe: what each dialog shows and sends for the room's states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "lobby/dialogs/lobby_dialogs.h"
#include "lobby/lobby.h"
#include "mod_fake.h"
#include "netplay_fake.h"
#include "panels.h"
#include "ui_compat.h"

namespace {

// Starts at zero and moves on only where a test adds to it. It is not set back between tests, so
// code that uses it should rely on differences, not on absolute values.
double g_clock = 0.0;
double test_clock() { return g_clock; }

// The fake table with the room's side the dialogs read: match settings, connection types, the plan.
struct Room : FakeNet {
    int input_delay = 4, rollback_window = 8, rollback_mode = 1;
    // The setters append here in call order, so a test can tell that a value was sent as well as
    // stored, and which one came last.
    std::vector<int> sent_delays, sent_windows;
    std::string public_ip;
    int public_ip_calls = 0;
    std::vector<std::pair<int, std::string>> types; // id, name
    int current_type = 0;
    // The plan and mods_missing are independent: nothing counts the plan's missing entries, so a
    // test that adds one with installed 0 sets mods_missing itself.
    std::vector<MorvekLauncherCNetplayModPlanEntry> plan;
    // The -1 in all_progress means that no download of the whole plan is running; with 40 the
    // guest's dialog shows a bar and "Cancel" instead of the button.
    int mods_missing = 0, all_progress = -1, can_download = 1;
    std::map<int, int> progress; // per plan index; others -1
    // Handed back by download_one: the dialog takes 0 as started, -2 as another download still
    // busy, and a value such as 7 as a plain failure.
    int download_one_result = 0;
    std::vector<int> downloads;
    int plan_changed = 0;

    // The callbacks get an untyped user pointer. The downcast holds because the tables set up here
    // belong to a Room; with a bare FakeNet behind the pointer it would be undefined behaviour.
    static Room &of(void *u) { return static_cast<Room &>(FakeNet::of(u)); }
    // The returned reference points into the plan vector, so the next call may invalidate it by
    // growing the vector. Change an entry before adding another.
    MorvekLauncherCNetplayModPlanEntry &entry(const char *pkg, const char *name, int installed,
                                              const char *status, const char *features = "") {
        // Zeroed first, so the fields not written below read as 0 or as empty text. The snprintf
        // calls cut a text that is too long for its field and still terminate it.
        MorvekLauncherCNetplayModPlanEntry e{};
        std::snprintf(e.package_id, sizeof e.package_id, "%s", pkg);
        std::snprintf(e.name, sizeof e.name, "%s", name);
        std::snprintf(e.version, sizeof e.version, "1.0");
        std::snprintf(e.status, sizeof e.status, "%s", status);
        std::snprintf(e.feature_ids, sizeof e.feature_ids, "%s", features);
        e.installed = installed;
        plan.push_back(e);
        return plan.back();
    }
};

// Resources per "package/feature", for the tests that need them apart.
std::map<std::string, std::vector<MorvekLauncherCModResource>> g_resources;

// A resource counts as missing when it is required and not ready; with required 0 or ready 1 the
// lobby does not ask for it.
MorvekLauncherCModResource resource(const char *id, const char *label, int required, int ready) {
    MorvekLauncherCModResource r{};
    std::snprintf(r.id, sizeof r.id, "%s", id);
    std::snprintf(r.label, sizeof r.label, "%s", label);
    std::snprintf(r.format, sizeof r.format, "file");
    r.required = required;
    r.ready = ready;
    return r;
}

// Fixture for the dialog tests: the constructor fills the fake table from the room's fields, the
// helpers draw a dialog for some frames, and the tests then read the probe. The member order
// matters, since net and m are references bound to room and h, which must be declared before them.
struct LobbyDialogs : ::testing::Test {
    Room room;
    FakeNet &net = room;
    ModPageHarness h; // headless context, probe, built-in picker, the mod fake
    LauncherModel &m = h.model;

    LobbyDialogs() {
        // The resource map, the clock hook, the synced flag and the put-off state of the copy
        // dialog are globals that outlive a test. Resetting them here keeps one test's result from
        // depending on which ran before it.
        g_resources.clear();
        ui_set_clock_for_test(test_clock);
        g_lobby_settings_synced = false;
        lobby_rom_dismissed_clear();
        MorvekLauncherCNetplayCallbacks &t = net.table;
        t.input_delay = [](void *u) { return Room::of(u).input_delay; };
        t.rollback_window = [](void *u) { return Room::of(u).rollback_window; };
        t.rollback_mode = [](void *u) { return Room::of(u).rollback_mode; };
        t.set_input_delay = [](void *u, int v) { Room::of(u).sent_delays.push_back(v); };
        t.set_rollback_window = [](void *u, int v) { Room::of(u).sent_windows.push_back(v); };
        // Writes the whole buffer, so the dialog has to end the text itself: an 80-character
        // address in a buffer of 80 bytes or fewer leaves no terminator at all. An empty address
        // gives an empty string and returns 0, which the dialog shows as "Unavailable".
        t.public_ip = [](void *u, char *out, size_t size) {
            Room &r = Room::of(u);
            ++r.public_ip_calls;
            std::memset(out, 'x', size); // unterminated unless the dialog cuts it
            std::memcpy(out, r.public_ip.data(), std::min(r.public_ip.size(), size));
            if (r.public_ip.size() < size) out[r.public_ip.size()] = '\0';
            return r.public_ip.empty() ? 0 : 1;
        };
        t.connection_type_count = [](void *u) { return int(Room::of(u).types.size()); };
        // Does not check the index, so callers must stay below connection_type_count. The name
        // returned is owned by the types vector and is good until that vector changes.
        t.connection_type_get = [](void *u, int i, int *id) {
            const auto &e = Room::of(u).types[size_t(i)];
            *id = e.first;
            return e.second.c_str();
        };
        t.connection_type = [](void *u) { return Room::of(u).current_type; };
        t.mod_plan_count = [](void *u) { return int(Room::of(u).plan.size()); };
        // Copies a whole entry through an untyped pointer, so the caller's buffer must be at least
        // that large. An index outside the plan returns 0 and leaves the buffer alone.
        t.mod_plan_get = [](void *u, int i, void *out) {
            const Room &r = Room::of(u);
            if (i < 0 || i >= int(r.plan.size())) return 0;
            std::memcpy(out, &r.plan[size_t(i)], sizeof r.plan[0]);
            return 1;
        };
        t.mods_missing = [](void *u) { return Room::of(u).mods_missing; };
        t.download_all_progress = [](void *u) { return Room::of(u).all_progress; };
        t.can_download_mods = [](void *u) { return Room::of(u).can_download; };
        // An index with no entry reads as -1, not downloading. It uses find because the room is
        // const here, and operator[] would insert a 0, which means a download at 0%.
        t.download_progress = [](void *u, int i) {
            const Room &r = Room::of(u);
            auto it = r.progress.find(i);
            return it == r.progress.end() ? -1 : it->second;
        };
        // Logs the index before returning the scripted result, so a refused start still shows up
        // in downloads.
        t.download_one = [](void *u, int i) {
            Room::of(u).downloads.push_back(i);
            return Room::of(u).download_one_result;
        };
        t.mod_plan_changed = [](void *u) { ++Room::of(u).plan_changed; };
        m.game.netplay = &net.table;
        m.game.netplay_offered = 1;
    }
    ~LobbyDialogs() override { ui_set_clock_for_test(nullptr); }

    // Gives each feature its own resources in place of the mod fake's own callbacks. The table
    // takes plain function pointers, so the lambdas capture nothing and read the global map.
    // Looking up an unknown key inserts an empty list, which makes its count 0.
    void use_resource_map() {
        h.fake.table.feature_resource_count = [](void *, const char *pkg, const char *feature) {
            return int(g_resources[std::string(pkg) + "/" + feature].size());
        };
        h.fake.table.feature_resource_get = [](void *, const char *pkg, const char *feature, int i,
                                               MorvekLauncherCModResource *out) {
            const auto &v = g_resources[std::string(pkg) + "/" + feature];
            if (i < 0 || i >= int(v.size())) return 0;
            *out = v[size_t(i)];
            return 1;
        };
    }

    // Sets the dialog's open flag on each call, so a dialog closed by an earlier step is requested
    // again. Two frames are the default because a new dialog gets its place on the second one.
    void settings(bool host, int frames = 2) {
        m.netplay_room_settings_dialog = 1;
        for (int i = 0; i < frames; ++i)
            h.frame([&] { draw_lobby_settings_dialog(&m, h.theme, &net.table, host); });
    }
    void mods(bool host, int frames = 2) {
        m.netplay_room_mods_dialog = 1;
        for (int i = 0; i < frames; ++i)
            h.frame([&] { draw_lobby_mods_dialog(&m, h.theme, &net.table, host); });
    }
    // Returns the drawing as a function because a click needs it too: h.click takes the body to
    // draw while it plays the mouse input. The dialog is drawn as a guest's, with host false.
    std::function<void()> files_body(bool copy_missing = false) {
        return
            [this, copy_missing] { draw_lobby_files_dialog(&m, h.theme, &net.table, false, copy_missing); };
    }
    std::function<void()> rom_body(bool copy_missing) {
        return [this, copy_missing] { draw_lobby_rom_dialog(&m, h.theme, copy_missing); };
    }
    void files(bool copy_missing = false) { h.frame(files_body(copy_missing)); }
    void rom(bool copy_missing) { h.frame(rom_body(copy_missing)); }
};

// [SECTION] Lobby Settings

TEST(LobbyEndpoint, SplitsAtTheLastColonAndRefusesWhatDoesNotFit) {
    // The limit applies to the whole endpoint, not to the host part: 58 + 5 = 63 bytes are
    // accepted, 59 + 5 = 64 are refused.
    const std::string long63 = std::string(58, 'h') + ":7000"; // 63 bytes
    const std::string long64 = std::string(59, 'h') + ":7000";
    struct Case {
        std::string endpoint;
        bool ok;
        std::string host, port;
    } cases[] = {
        {"192.168.1.5:40000", true, "192.168.1.5", "40000"},
        {"10.0.0.2", true, "10.0.0.2", "7777"},
        {"", true, "", "7777"},
        {"[fe80::1]:5000", true, "[fe80::1]", "5000"},
        {long63, true, long63.substr(0, 58), "7000"},
        {long64, false, "kept", "1"},
        {"10.0.0.2:70000", false, "kept", "1"},
        {"10.0.0.2:77a7", false, "kept", "1"},
        {"10.0.0.2:", false, "kept", "1"},
        {"10.0.0.2:0", false, "kept", "1"},
    };
    for (const Case &c : cases) {
        // Filled with marker values, so the refused cases prove that both outputs stay untouched.
        // An endpoint without a colon is accepted and gets port 7777, while an empty port after a
        // colon is refused.
        char host[kLobbyHostBytes] = "kept", port[kLobbyPortBytes] = "1";
        EXPECT_EQ(lobby_split_endpoint(c.endpoint.c_str(), host, port), c.ok) << c.endpoint;
        EXPECT_EQ(host, c.host) << c.endpoint;
        EXPECT_EQ(port, c.port) << c.endpoint;
    }
}

TEST(LobbyHelp, TheTooltipsDescribeTheRuleTheFooterApplies) {
    const std::string delay = lobby_delay_help_text();
    // With rollback: every range the text lists gives the footer's delay at both of its ends.
    const std::regex range("(\\d+)\xE2\x80\x93(\\d+)(?: ms)? \xE2\x86\x92 (\\d+)");
    const std::regex open_end("(\\d+)\\+ \xE2\x86\x92 (\\d+)");
    // Starting at -1 makes the first range begin at 0, since each range must start one above the
    // end of the range before it.
    int ranges = 0, covered_to = -1;
    for (std::sregex_iterator it(delay.begin(), delay.end(), range), end; it != end; ++it, ++ranges) {
        const int lo = std::stoi((*it)[1]), hi = std::stoi((*it)[2]), d = std::stoi((*it)[3]);
        EXPECT_EQ(lo, covered_to + 1) << "ranges leave no gap";
        EXPECT_EQ(lobby_delay_for_latency(lo, true), d) << lo;
        EXPECT_EQ(lobby_delay_for_latency(hi, true), d) << hi;
        // One millisecond past the end must give another delay; otherwise the text would split one
        // step of the rule in two or end it too early.
        EXPECT_NE(lobby_delay_for_latency(hi + 1, true), d) << hi + 1;
        covered_to = hi;
    }
    // Without this count a change in the text's wording could leave the pattern with no match, and
    // the loop above would pass having checked nothing.
    EXPECT_EQ(ranges, 5);
    std::smatch last;
    ASSERT_TRUE(std::regex_search(delay, last, open_end));
    // The open-ended last line has to carry on exactly where the fifth range stops.
    EXPECT_EQ(std::stoi(last[1]), covered_to + 1);
    for (int l : {200, 1000, 100000})
        EXPECT_EQ(lobby_delay_for_latency(l, true), std::stoi(last[2])) << l;

    // Without rollback: the stated formula, over a table of latencies.
    EXPECT_NE(delay.find("D = ceil(latency_ms / 33) + 3, at most 20 (4 at 0 ms)"), std::string::npos);
    // The values sit on both sides of the steps: 33 ms gives 1 + 3 = 4 and 34 ms gives 2 + 3 = 5;
    // 561 ms gives 17 + 3 = 20, and 562 ms would give 21 but is held at 20.
    for (int l : {0, 1, 33, 34, 66, 67, 99, 500, 561, 562, 1000}) {
        // Adding 32 before the integer division rounds up. Zero needs a case of its own, because
        // the formula alone would give 0 + 3 = 3 and not 4.
        const int stated = l == 0 ? 4 : std::min((l + 32) / 33 + 3, 20);
        EXPECT_EQ(lobby_delay_for_latency(l, false), stated) << l;
    }

    const std::string prediction = lobby_prediction_help_text();
    EXPECT_NE(prediction.find("P = D + 4, at most 16 (6 when D is below 3)"), std::string::npos);
    // Walks the whole range of delays: D = 2 gives 6, D = 3 gives 7, D = 12 gives 16, and larger
    // delays stay at 16.
    for (int d = kLobbyDelayMin; d <= kLobbyDelayMax; ++d)
        EXPECT_EQ(lobby_rollback_window(d, nullptr), d < 3 ? 6 : std::min(d + 4, 16)) << d;

    // Nothing of the implementation's own notes reaches the user.
    for (const char *internal :
         {"\xC2\xA7", "TURN", "phase_lock", "match_caps", "Disable Rollback", "33.3"}) {
        EXPECT_EQ(delay.find(internal), std::string::npos) << internal;
        EXPECT_EQ(prediction.find(internal), std::string::npos) << internal;
    }
}

TEST_F(LobbyDialogs, ALanRoomShowsItsEndpointAndAsksThePublicIpOnce) {
    m.in_lobby = 1;
    std::snprintf(m.netplay_joined_endpoint, sizeof m.netplay_joined_endpoint, "%s", "10.0.0.2");
    room.public_ip = std::string(80, '9'); // longer than the record
    // Four frames, so that a dialog asking for the address on each draw would be caught by the
    // call count below.
    settings(true, 4);
    EXPECT_EQ(h.text("##lobby_ip"), "10.0.0.2");
    EXPECT_EQ(h.text("##lobby_port"), "7777");
    EXPECT_EQ(room.public_ip_calls, 1);
    EXPECT_EQ(h.text("##lobby_public_ip"), std::string(63, '9'));

    // A second model whose table has no address says so.
    auto other = std::make_unique<LauncherModel>(m);
    // The copy takes over the flag that says the address was already fetched. Left set, it would
    // keep the nines from the first model and not ask the table again.
    other->netplay_public_ip_fetched = 0;
    room.public_ip.clear();
    other->netplay_room_settings_dialog = 1;
    h.frame([&] { draw_lobby_settings_dialog(other.get(), h.theme, &net.table, true); });
    EXPECT_STREQ(other->netplay_public_ip, "Unavailable");

    // A refused endpoint shows no address rather than a cut one.
    std::snprintf(m.netplay_joined_endpoint, sizeof m.netplay_joined_endpoint, "%s", "10.0.0.2:70000");
    settings(true, 1);
    EXPECT_EQ(h.text("##lobby_ip"), "");
    EXPECT_EQ(h.text("##lobby_port"), "");
}

// The scripted values lie outside the limits on purpose: a delay of 25 comes down to 20 and a
// window of 1 goes up to 2, in the model as well as in the text shown.
TEST_F(LobbyDialogs, TableValuesAreClampedBeforeTheyAreShownAndTheHostReadsThemOnce) {
    room.input_delay = 25;
    room.rollback_window = 1;
    settings(false);
    EXPECT_EQ(m.netplay_input_delay, 20);
    EXPECT_EQ(m.netplay_rollback_window, 2);
    EXPECT_EQ(h.text("##lobby_input_delay"), "20");
    EXPECT_EQ(h.text("##lobby_input_prediction"), "2");

    // A guest follows every change; the host reads the table once until the flag is cleared.
    room.input_delay = 6;
    settings(false, 1);
    EXPECT_EQ(m.netplay_input_delay, 6);
    g_lobby_settings_synced = false;
    settings(true, 1);
    // The host's draw just before this took 6 and set the flag, so 12 is ignored for two frames.
    // Reading on each frame would overwrite what the host is editing with the table's value.
    room.input_delay = 12;
    settings(true, 2);
    EXPECT_EQ(m.netplay_input_delay, 6);
    g_lobby_settings_synced = false;
    settings(true, 1);
    EXPECT_EQ(m.netplay_input_delay, 12);
}

// The preview is found by id, not by position in the list: 7 is the second entry and gives
// "Relay", while 5 matches no entry.
TEST_F(LobbyDialogs, ConnectionTypePreviewNamesTheCurrentIdOrSaysItIsUnsupported) {
    struct Case {
        int current;
        const char *preview;
    } cases[] = {{7, "Relay"}, {3, "Direct"}, {5, "Unsupported connection type"}};
    room.types = {{3, "Direct"}, {7, "Relay"}};
    for (const Case &c : cases) {
        room.current_type = c.current;
        settings(true, 1);
        EXPECT_EQ(h.text("lobby_connection_type"), c.preview) << c.current;
    }
    // The types are still listed, but without a way to read the current one the selector is left
    // out altogether.
    net.table.connection_type = nullptr;
    settings(true, 1);
    EXPECT_FALSE(h.has("lobby_connection_type"));
}

TEST_F(LobbyDialogs, PredictionIsLockedWithoutRollbackEvenForTheHost) {
    for (int mode : {0, 1}) {
        room.rollback_mode = mode;
        // The click toggles this flag, so it has to start from 0 in both rounds; the synced flag
        // is cleared so that the host's draw reads the table again.
        m.netplay_rollback_window_manual = 0;
        g_lobby_settings_synced = false;
        settings(true);
        h.click("##manual_input_prediction",
                [&] { draw_lobby_settings_dialog(&m, h.theme, &net.table, true); });
        // The mode doubles as the expected value: with mode 0 the locked checkbox ignores the
        // click and the flag stays 0, with mode 1 the click sets it.
        EXPECT_EQ(m.netplay_rollback_window_manual, mode) << "rollback mode " << mode;
    }
}

TEST_F(LobbyDialogs, ATypedDelayIsClampedStoredAndSent) {
    room.input_delay = 2;
    m.netplay_input_delay_manual = 1;
    settings(true);
    auto draw = [&] { draw_lobby_settings_dialog(&m, h.theme, &net.table, true); };
    h.click("##lobby_input_delay", draw);
    ImGui::GetIO().AddInputCharacter('2'); // the click selected the text: "25" replaces it
    ImGui::GetIO().AddInputCharacter('5');
    // Characters are only queued when added and reach the field as frames are drawn, so the result
    // can be checked only after these draws.
    h.frame(draw);
    h.frame(draw);
    EXPECT_EQ(m.netplay_input_delay, 20);
    // Stops the test before back() is called on an empty vector. Just the last value sent is
    // fixed, so intermediate sends while the digits arrive are allowed.
    ASSERT_FALSE(room.sent_delays.empty());
    EXPECT_EQ(room.sent_delays.back(), 20);
}

TEST_F(LobbyDialogs, TheDelayHelpAppearsOnlyWhileTheOverrideIsOn) {
    auto draw = [&] { draw_lobby_settings_dialog(&m, h.theme, &net.table, true); };
    for (int manual : {0, 1}) {
        m.netplay_input_delay_manual = u8(manual);
        settings(true);
        const LfProbeItem *help = lf_probe_find_for_test("?##input_delay_help");
        ASSERT_NE(help, nullptr);
        // Rests the mouse on the centre of the help mark, using the rectangle that the probe
        // recorded in the frames drawn above.
        ImGui::GetIO().MousePos =
            ImVec2((help->min.x + help->max.x) * 0.5f, (help->min.y + help->max.y) * 0.5f);
        for (int i = 0; i < 4; ++i) {
            h.frame(draw);
            // The tooltip waits for the mouse to rest, measured on the test clock, so time has to
            // be moved by hand: four steps of 0.25 add up to 1.0. The frame after the loop is the
            // first one drawn with the full time elapsed.
            g_clock += 0.25;
        }
        h.frame(draw);
        const std::string tip = h.text("lobby_tooltip");
        if (manual)
            EXPECT_EQ(tip, lobby_delay_help_text());
        else
            EXPECT_EQ(tip, "(none)");
    }
}

} // namespace

namespace {

// [SECTION] Lobby Mods, the guest's view

TEST_F(LobbyDialogs, TheGuestSeesOneLinePerStateOfThePlan) {
    // One plan with the lines it must show and those it must not. The missing count is given by
    // hand because the dialog asks the table for it.
    struct Case {
        const char *name;
        std::function<void(Room &)> plan;
        int missing;
        std::vector<const char *> shown, hidden;
    } cases[] = {
        {"empty plan",
         [](Room &) {},
         0,
         {"lobby_mods.vanilla"},
         {"lobby_mods.have_all", "lobby_mods.unavailable"}},
        {"all installed",
         [](Room &r) { r.entry("pkg.a", "Alpha", 1, ""); },
         0,
         {"lobby_mods.have_all"},
         {"lobby_mods.vanilla", "lobby_mods.unavailable"}},
        {"a missing entry for another dump",
         [](Room &r) { r.entry("pkg.b", "Beta", 0, "needs another image"); },
         1,
         {"lobby_mods.unavailable", "lobby_mods.other_dump", "lobby_mods.download_all"},
         {"lobby_mods.have_all"}},
        {"an installed entry for another dump",
         [](Room &r) {
             // A status on an installed entry does not bring up the line about another dump. Gamma
             // is missing but has no status, so this plan shows the unavailable line alone, unlike
             // Beta's in the case before.
             r.entry("pkg.a", "Alpha", 1, "built for another image");
             r.entry("pkg.c", "Gamma", 0, "");
         },
         1,
         {"lobby_mods.unavailable"},
         {"lobby_mods.other_dump", "lobby_mods.vanilla"}},
    };
    for (const Case &c : cases) {
        // The room is shared by all the cases, so entries left from the last plan would change the
        // lines of the next.
        room.plan.clear();
        c.plan(room);
        room.mods_missing = c.missing;
        mods(false);
        for (const char *id : c.shown)
            EXPECT_TRUE(h.has(id)) << c.name << ": " << id;
        for (const char *id : c.hidden)
            EXPECT_FALSE(h.has(id)) << c.name << ": " << id;
    }
}

TEST_F(LobbyDialogs, ARowDownloadsOnlyWhileItsProgressIsBelowAHundred) {
    // Progress from 0 to 99 means running and replaces the arrow with a bar. The edges are 99,
    // still a bar, and 100, the arrow again; -1 and -2 also leave the arrow, with different status
    // texts.
    struct Case {
        int progress;
        bool arrow;
        const char *status;
    } cases[] = {{-1, true, "1.0  \xE2\x80\x94 not installed"},
                 {0, false, nullptr},
                 {50, false, nullptr},
                 {99, false, nullptr},
                 {100, true, nullptr},
                 {250, true, nullptr},
                 {-2, true, "1.0  \xE2\x80\x94 download failed"}};
    room.entry("pkg.b", "Beta", 0, "");
    room.mods_missing = 1;
    for (const Case &c : cases) {
        room.progress[0] = c.progress;
        mods(false);
        EXPECT_EQ(h.has("lobby_plan.0.get"), c.arrow) << c.progress;
        EXPECT_EQ(h.has("lobby_plan.0.progress"), !c.arrow) << c.progress;
        if (!c.arrow)
            EXPECT_EQ(h.text("lobby_plan.0.progress"),
                      "Downloading\xE2\x80\xA6 " + std::to_string(c.progress) + "%");
        if (c.status) EXPECT_EQ(h.text("lobby_plan.0.status"), c.status) << c.progress;
    }
}

TEST_F(LobbyDialogs, TheRowArrowReportsWhyADownloadDidNotStart) {
    struct Case {
        int result;
        bool operation;
        const char *error;
    } cases[] = {{0, true, ""},
                 {-2, true, "Already downloading \xE2\x80\x94 let it finish, then get Beta %s."},
                 {7, true, "Could not start the download for Beta %s."},
                 {0, false, "Could not start the download for Beta %s."}};
    // The %s in the name must come through unchanged in the messages, which proves that the name
    // is inserted as text and not used as a format.
    room.entry("pkg.b", "Beta %s", 0, "");
    room.mods_missing = 1;
    auto draw = [&] { draw_lobby_mods_dialog(&m, h.theme, &net.table, false); };
    for (const Case &c : cases) {
        // An old message is put in place first, so a successful start has to clear it and a failed
        // one has to replace it.
        std::snprintf(m.mods_status, sizeof m.mods_status, "%s", "an earlier error");
        room.download_one_result = c.result;
        room.downloads.clear();
        // Cleared before each case because the table keeps the callback of the case before. With a
        // null callback the click must end in the error text and log no download.
        net.table.download_one = nullptr;
        if (c.operation)
            net.table.download_one = [](void *u, int i) {
                Room::of(u).downloads.push_back(i);
                return Room::of(u).download_one_result;
            };
        mods(false);
        h.click("lobby_plan.0.get", draw);
        EXPECT_STREQ(m.mods_status, c.error) << c.result;
        EXPECT_EQ(room.downloads, c.operation ? std::vector<int>{0} : std::vector<int>{}) << c.result;
    }
    // Without download support the square is inert and says so.
    room.can_download = 0;
    room.downloads.clear();
    mods(false);
    EXPECT_NE(h.text("lobby_plan.0.get").find("cannot be downloaded from the host"), std::string::npos);
    h.click("lobby_plan.0.get", draw);
    EXPECT_TRUE(room.downloads.empty());
    EXPECT_TRUE(h.has("lobby_mods.no_download"));
}

TEST_F(LobbyDialogs, DownloadAllStartsCancelsOrSaysWhyItDidNot) {
    // Static, so the captureless lambdas below can use them. Statics also keep their values when
    // the test is repeated in one process, hence the reset of cancels on the next line.
    static int all_result = 0, cancels = 0;
    cancels = 0;
    room.entry("pkg.b", "Beta", 0, "");
    room.entry("pkg.c", "Gamma", 0, "");
    auto draw = [&] { draw_lobby_mods_dialog(&m, h.theme, &net.table, false); };
    const char *refused =
        "The download did not start. Leave and re-join to be offered these mods, or install "
        "them yourself.";
    struct Case {
        // The label follows the missing count and not the plan: the plan holds two missing entries
        // throughout, yet a count of 1 gives "Download" and 2 gives "Download All".
        int missing, result;
        bool operation;
        const char *label, *error;
    } cases[] = {{1, 0, true, "Download", ""},
                 {2, 0, true, "Download All", ""},
                 {2, 3, true, "Download All", refused},
                 {2, 0, false, "Download All", refused}};
    for (const Case &c : cases) {
        room.mods_missing = c.missing;
        all_result = c.result;
        net.table.download_all = nullptr;
        if (c.operation) net.table.download_all = [](void *) { return all_result; };
        std::snprintf(m.mods_status, sizeof m.mods_status, "%s", "an earlier error");
        mods(false);
        EXPECT_EQ(h.text("lobby_mods.download_all"), c.label);
        h.click("lobby_mods.download_all", draw);
        EXPECT_STREQ(m.mods_status, c.error) << c.missing << " " << c.result << " " << c.operation;
    }
    // While one runs: its bar and "Cancel" instead of the button.
    room.all_progress = 40;
    net.table.cancel_download_all = [](void *) { ++cancels; };
    mods(false);
    EXPECT_FALSE(h.has("lobby_mods.download_all"));
    EXPECT_EQ(h.text("lobby_mods.all_progress"), "40");
    h.click("lobby_mods.cancel", draw);
    EXPECT_EQ(cancels, 1);
}

TEST_F(LobbyDialogs, PlanRecordsAreCutAtTheirEndAndDrawnAsGiven) {
    // A record with no terminator anywhere, and one whose name reads as a format.
    net.table.mod_plan_count = [](void *) { return 2; };
    net.table.mod_plan_get = [](void *, int i, void *out) {
        // Writes raw bytes through the untyped pointer, so the sizes and offsets here must agree
        // with the plan record's layout. If the record changes, these numbers have to follow, or
        // the write may overrun it or miss the name.
        std::memset(out, i == 0 ? 'x' : 0, 684);
        if (i == 1) std::snprintf(static_cast<char *>(out) + 128, 64, "%s", "%s%n ##odd");
        return 1;
    };
    room.mods_missing = 2;
    mods(false);
    // The name has no terminator of its own, so its 64 bytes are cut to 63 characters and do not
    // run on into the next field.
    EXPECT_EQ(h.text("lobby_plan.0.name"), std::string(63, 'x'));
    EXPECT_EQ(h.text("lobby_plan.1.name"), "%s%n ##odd");
    const LfProbeItem *name = lf_probe_find_for_test("lobby_plan.1.name"); // drawn whole, not formatted
    ASSERT_NE(name, nullptr);
    // In an ImGui label the part from "##" on is not drawn, and a format would swallow the %s. A
    // width equal to that of the full text rules out both.
    EXPECT_FLOAT_EQ(name->max.x - name->min.x, ImGui::CalcTextSize("%s%n ##odd").x);
    // This record is zeroed, so its version is empty and the status begins with the separator;
    // with version "1.0" the same line reads "1.0", then the separator.
    EXPECT_EQ(h.text("lobby_plan.1.status").rfind("  \xE2\x80\x94 not installed"), 0u);
}

// [SECTION] Lobby Mods, the host's features

TEST_F(LobbyDialogs, TheHostSwitchesAFeatureAndIsAskedForItsMissingFile) {
    h.fake.feature("pkg.a", "fa", "Alpha feature");
    h.fake.resource("rom2", "Other game ROM", 1);
    auto draw = [&] { draw_lobby_mods_dialog(&m, h.theme, &net.table, true); };
    mods(true);
    h.click("lobby_mod.pkg.a/fa", draw);
    EXPECT_EQ(h.fake.log, std::vector<std::string>{"enable pkg.a/fa 1"});
    EXPECT_EQ(room.plan_changed, 1);
    // The feature was switched on while its required file is not ready, so the dialog goes
    // straight on to ask for the file, using the resource's label as the title.
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Other game ROM");
    // Ends the picker without a choice. It is a global, so left open it would carry over into the
    // steps that follow.
    builtin_picker_finish(nullptr);

    // A refused switch leaves the provider's reason and tells the room nothing.
    h.fake.fail_enable_call = 1;
    h.click("lobby_mod.pkg.a/fa", draw);
    EXPECT_STREQ(m.mods_status, "the fake refused");
    // Still 1 from the first click: the room hears of a change only after the provider has
    // accepted it.
    EXPECT_EQ(room.plan_changed, 1);
    EXPECT_EQ(h.text("lobby_mods.error"), "the fake refused");

    h.fake.features.clear();
    mods(true);
    EXPECT_EQ(h.text("lobby_mods.none"), "No mod features installed.");
}

// [SECTION] Missing files and their labels

struct LobbyFiles : LobbyDialogs {
    LobbyFiles() {
        // The base constructor has already run and emptied the resource map, so what is filled in
        // here stays for the test.
        use_resource_map();
        // The empty piece between the two commas must be skipped, not looked up as a feature
        // without a name.
        room.entry("pkg.a", "Alpha", 1, "", "f1,,f2");
        room.entry("pkg.b", "Beta", 1, "", "g1");
        room.entry("pkg.c", "Gamma", 0, "", "h1"); // not installed: nothing to check
        g_resources["pkg.a/f1"] = {resource("r1", "Other game ROM", 1, 0), resource("r2", "Optional", 0, 0)};
        g_resources["pkg.a/f2"] = {resource("r3", "Done", 1, 1)};
        // Has the same label as r1, so one question covers both, and r1 is the one kept because
        // its package comes first in the plan.
        g_resources["pkg.b/g1"] = {resource("r4", "Other game ROM", 1, 0),
                                   resource("r5", "Sound pack", 1, 0)};
        g_resources["pkg.c/h1"] = {resource("r6", "Never", 1, 0)};
    }
    // Flattens each result to "package/feature/resource mod", so one comparison checks contents
    // and order together.
    std::vector<std::string> missing() {
        std::vector<std::string> out;
        for (const LobbyMissingFile &f : lobby_local_missing_files(&m, &net.table))
            out.push_back(f.package_id + "/" + f.feature_id + "/" + f.resource.id + " " + f.mod_name);
        return out;
    }
};

TEST_F(LobbyFiles, OneMissingFilePerLabelOfTheInstalledPlan) {
    EXPECT_EQ(missing(), (std::vector<std::string>{"pkg.a/f1/r1 Alpha", "pkg.b/g1/r5 Beta"}));
    net.table.mod_plan_get = nullptr;
    EXPECT_TRUE(missing().empty());
}

TEST_F(LobbyFiles, AMemberListGivesEachRequiredLabelOnce) {
    // The list holds "package/feature" pieces separated by semicolons; empty pieces and those
    // without a slash are skipped. Whether a file is ready here does not matter, so f2 still gives
    // "Done". A feature without resources falls back to its own id, as "plain" does.
    struct Case {
        const char *list, *labels;
    } cases[] = {
        {nullptr, ""},
        {"", ""},
        {"pkg.a/f1", "Other game ROM"},
        {"pkg.a/f1;;noslash;pkg.b/g1;pkg.a/f1", "Other game ROM, Sound pack"},
        {"pkg.a/f2;pkg.x/plain", "Done, plain"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(lobby_files_labels(&m, c.list), c.labels) << (c.list ? c.list : "null");
}

TEST_F(LobbyFiles, TheFilesDialogOpensForNewFilesOnlyAndPicksWithTheModsPicker) {
    files();
    files(); // placed on its second frame
    EXPECT_EQ(h.text("lobby_files.0.label"), "Other game ROM");
    EXPECT_EQ(h.text("lobby_files.1.label"), "Sound pack");
    EXPECT_EQ(h.text("lobby_files.1.mod"), "(Beta)");
    EXPECT_EQ(h.text("lobby_files.1.state"), "Not selected");
    h.click("lobby_files.1.pick", files_body());
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Sound pack");
    builtin_picker_finish(nullptr);

    // "Later" puts off the files listed at that moment, here r1 and r5. The dialog stays closed
    // until a file outside that set is missing.
    h.click("lobby_files.later", files_body());
    files();
    EXPECT_FALSE(h.has("lobby_files.intro"));
    g_resources["pkg.b/g1"][1].ready = 1; // one picked: the set shrinks
    files();
    files();
    EXPECT_FALSE(h.has("lobby_files.intro"));
    // r7 was not in the set that was put off, so the dialog comes back. It lists r1 and r7 in plan
    // order, which puts "Movie folder" in row 1.
    g_resources["pkg.a/f2"].push_back(resource("r7", "Movie folder", 1, 0)); // and grows
    files();
    files();
    EXPECT_TRUE(h.has("lobby_files.intro"));
    EXPECT_EQ(h.text("lobby_files.1.label"), "Movie folder");

    // Neither over "Lobby Mods" nor while the game's own copy is missing.
    m.netplay_room_mods_dialog = 1;
    files();
    EXPECT_FALSE(h.has("lobby_files.intro"));
    m.netplay_room_mods_dialog = 0;
    // The same missing files as before, but with the game's own copy missing too, the files dialog
    // has to wait its turn.
    files(true);
    EXPECT_FALSE(h.has("lobby_files.intro"));
}

// [SECTION] Game ROM needed

TEST_F(LobbyDialogs, TheGameCopyDialogWaitsForTheCopyUnlessPutOffUntilTheRoomIsLeft) {
    m.media_noun = "Disc";
    m.title = "Test Game";
    // A copy is selected and yet reported as missing, which is the case of a file that was not
    // recognized; the dialog then names it. The %s in the file name must appear as it stands.
    m.rom_selected = 1;
    std::snprintf(m.rom_name, sizeof m.rom_name, "%s", "odd %s.cue");
    rom(true);
    rom(true);
    EXPECT_EQ(
        h.text("lobby_rom.note"),
        "Every player runs the match from their own copy of Test Game. Select your Disc so the match can "
        "start.");
    EXPECT_EQ(h.text("lobby_rom.unrecognized"), "odd %s.cue is not a recognized copy of Test Game.");
    EXPECT_EQ(h.text("lobby_rom.select"), "Select Disc\xE2\x80\xA6");
    h.click("lobby_rom.select", rom_body(true));
    EXPECT_TRUE(g_picker.open);
    EXPECT_STREQ(g_picker.title, "Select Disc");
    builtin_picker_finish(nullptr);

    // After "Later" the dialog stays closed although the copy is still missing. Two things end
    // that: leaving the lobby, and a draw with the copy present. Both are tried below.
    h.click("lobby_rom.later", rom_body(true));
    rom(true);
    rom(true);
    EXPECT_FALSE(h.has("lobby_rom.note"));
    lobby_rom_dismissed_clear(); // "Leave Lobby"
    rom(true);
    rom(true);
    EXPECT_TRUE(h.has("lobby_rom.note"));
    h.click("lobby_rom.later", rom_body(true));
    // A single draw with the copy present is enough to forget the "Later", so the next draws with
    // it missing open the dialog again.
    rom(false); // the copy arrived: a later loss asks again
    rom(true);
    rom(true);
    EXPECT_TRUE(h.has("lobby_rom.note"));
    // Here the dialog is open when the copy arrives, and it must close by itself without a click.
    rom(false);
    rom(false);
    EXPECT_FALSE(h.has("lobby_rom.note"));
}

} // namespace
