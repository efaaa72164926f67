// The network-play pages in headless Dear ImGui frames over a scripted table: the mode choice and
// its sign-in wait, the name dialog, the browser's rows and footer, the host dialog's rules.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <imgui.h>

#include "frame/frame.h"
#include "launcher_services.h"
#include "netplay_fake.h"
#include "netplay_pages.h"
#include "widgets.h"

namespace {

// A UDP port held on 127.0.0.1 for the life of the object; 0 when it could not be bound.
struct HeldPort {
    // Stays -1 when socket() fails, and the destructor skips close() for it. A test that closes
    // the descriptor by hand puts -1 back so that it is not closed twice.
    int fd = -1;
    int port = 0;
    // Zero asks the system to pick a port. The port field then stays 0 even on success, so such a
    // caller checks fd and reads the number with getsockname().
    explicit HeldPort(int want) {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(want));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed bind leaves the socket open with port at 0, so a caller that asked for a given
        // port must test port and not fd.
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0) port = want;
    }
    ~HeldPort() {
        if (fd >= 0) close(fd);
    }
    // A copy would close the same descriptor a second time, which is why the tests keep lists of
    // these through unique_ptr.
    HeldPort(const HeldPort &) = delete;
    HeldPort &operator=(const HeldPort &) = delete;
};

// Gives each test a fresh ImGui context and a temporary working directory. No window or graphics
// device is involved: frame() runs the page code, the probe records the widgets it draws under
// string ids, and shown(), text() and click() work from those records.
class Pages : public ::testing::Test {
  protected:
    void SetUp() override {
        ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        // Without a file name ImGui neither reads nor writes its window layout, so no window
        // position carries over from one test to the next.
        io.IniFilename = nullptr;
        io.Fonts->AddFontDefault();
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        // There is no renderer backend to build the font atlas, and a frame cannot start without
        // one. Asking for the pixels builds it; the pixels themselves are not used.
        io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
        io.DisplaySize = ImVec2(1280, 800);
        // ImGui's clock advances by this amount at each NewFrame(), so time in these tests is
        // counted in frames and does not depend on how fast the machine is.
        io.DeltaTime = 1.0f / 60.0f;
        theme_ = launcher_theme_by_name("psx");
        // The global points into this fixture object. gtest builds a new object for each test, so
        // the pointer has to be set again every time.
        g_th = &theme_;
        // Must be on before the first frame, since shown(), text() and click() find widgets
        // through the probe's records.
        lf_probe_enable_for_test(true);
        // The loopback address in host byte order, the same one HeldPort binds, so that ports held
        // by a test count as taken when the launcher probes them.
        launcher_udp_set_probe_address_for_test(0x7F000001);
        // The browser keeps state outside the model, so a new model alone would not start it
        // fresh.
        np_browser_reset_for_test();
        cwd_ = std::filesystem::current_path();
        // The process id keeps test processes that run at the same time apart. Tests within one
        // process reuse the name, which works because TearDown() removes the directory.
        dir_ = std::filesystem::temp_directory_path() / ("psx-test-netpages-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::filesystem::current_path(dir_); // the settings file lives beside the saves
    }
    void TearDown() override {
        lf_probe_enable_for_test(false);
        ImGui::DestroyContext();
        // The process steps out of the directory before it is deleted. Otherwise the next SetUp()
        // would ask for a current path that no longer exists, and that call throws.
        std::filesystem::current_path(cwd_);
        std::filesystem::remove_all(dir_);
    }
    // Draws one complete frame. The width is set again on every call, so a narrow width holds for
    // that frame alone and the frames drawn inside click() are back at 1280.
    void frame(LauncherModel *m, float width = 1280) {
        ImGui::GetIO().DisplaySize.x = width;
        ImGui::NewFrame();
        draw_ui(m, theme_, static_cast<int>(width), 0);
        ImGui::Render();
    }
    static bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }
    static std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        // A widget that was not drawn gives a readable mismatch in the test output instead of a
        // null dereference.
        return it ? it->text : "(absent)";
    }
    // Presses the left button at the centre of a widget. It draws one frame first if the widget
    // has not been seen, and returns false if it is still absent. A click on a visible widget
    // costs three frames: hover, press and release. That matters to tests that measure time.
    bool click(LauncherModel *m, const char *id) {
        if (!shown(id)) frame(m);
        const LfProbeItem *it = lf_probe_find_for_test(id);
        if (!it) return false;
        ImGuiIO &io = ImGui::GetIO();
        // The centre is worked out before the next frame, and the record is not used after it,
        // because drawing again may replace the probe's records.
        io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        frame(m);
        io.MouseDown[0] = true;
        frame(m);
        io.MouseDown[0] = false;
        // ImGui buttons fire by default on the release, so the effect of the click happens in this
        // frame and can be checked as soon as click() returns.
        frame(m);
        return true;
    }
    LauncherTheme theme_{};
    std::filesystem::path cwd_, dir_;
};

TEST_F(Pages, WithoutATableNothingIsCalledAndNoNetplayButtonIsDrawn) {
    FakeNet f;
    f.fail_on_call = true;
    for (int offered : {0, 1}) {
        // Covers both ways of having no network play: with offered at 1 the model gets no table,
        // and with offered at 0 it gets a table but is told not to offer it.
        NetModel m(offered ? nullptr : &f.table, offered);
        for (int view : {0, 1, 2, 3, 8, 9}) {
            m->view = view; // even forced onto a network-play view
            frame(m.get());
            frame(m.get());
            EXPECT_FALSE(shown("netplay")) << view;
            EXPECT_FALSE(shown("lan")) << view;
            EXPECT_FALSE(shown("np_host")) << view;
        }
    }
    // The table was handed over just in the pass with offered at 0, so this is the pass whose
    // silence is checked here.
    EXPECT_TRUE(f.calls.empty());
    FakeNet g;
    // The control case: it proves that "netplay" is the id really used, so the absences above
    // cannot come from a misspelt id.
    NetModel with(&g.table);
    frame(with.get());
    EXPECT_TRUE(shown("netplay")); // the same frames with a table do show it
}

// Brackets the five-second limit from both sides in ImGui time, with one click that lands before
// it and one after it.
TEST_F(Pages, ASavedSignInKeepsTheOnlineCardDisabledForExactlyFiveSeconds) {
    FakeNet f;
    NetModel m(&f.table);
    f.sign_in_state = 1;
    launcher_model_set_view(m.get(), 8);
    ImGuiIO &io = ImGui::GetIO();
    // A quarter of a second is exact in binary, so the sums do not drift. The first loop ends at
    // 4.0 s and the three frames of click() put the release at 4.75 s, still inside the wait. The
    // second loop ends at 5.25 s, and that click is released at 6.0 s.
    io.DeltaTime = 0.25f;
    frame(m.get()); // the wait is first seen here
    const double start = ImGui::GetTime();
    while (ImGui::GetTime() - start < 4.0)
        frame(m.get());
    EXPECT_EQ(text("mode_note"), "Checking your saved sign-in\xE2\x80\xA6");
    // click() reports true here although the card is disabled: it says that the card was drawn and
    // pressed, not that anything happened. The unchanged view is the real check.
    ASSERT_TRUE(click(m.get(), "online"));
    EXPECT_EQ(m->view, 8) << "clicked " << ImGui::GetTime() - start << " s in";
    while (ImGui::GetTime() - start < 5.25)
        frame(m.get());
    ASSERT_TRUE(click(m.get(), "online"));
    // Once the wait is over the same card leads to view 9 instead of staying on the mode choice,
    // since the saved sign-in has still not completed.
    EXPECT_EQ(m->view, 9);
    // Without sign-in offered the card goes straight to the browser, online.
    f.sign_in_offered = 0;
    launcher_model_set_view(m.get(), 8);
    ASSERT_TRUE(click(m.get(), "online"));
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->netplay_mode, 2);
    // Drawing the frames is what drives the table's pump; the test never calls it directly.
    EXPECT_GT(f.count("pump"), 0);
}

TEST_F(Pages, TheNameDialogRenamesTheDefaultLobbyAndCancelWithoutANameGoesHome) {
    // Each row gives the state before, the typed name and the state after. "Ana's Lobby" follows
    // the new name because it is the default built from the old one, while "Friday Night" was
    // chosen and stays. In the signed-in row the typed name leaves the local name and the room
    // alone.
    struct Case {
        const char *old_name, *room, *typed;
        int signed_in;
        const char *want_name, *want_room;
    } cases[] = {
        {"Ana", "Ana's Lobby", "Bea", 0, "Bea", "Bea's Lobby"},
        {"Ana", "Friday Night", "Bea", 0, "Bea", "Friday Night"},
        {"", "", "Cy", 0, "Cy", "Cy's Lobby"},
        {"Ana", "Ana's Lobby", "Display", 1, "Ana", "Ana's Lobby"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        FakeNet f;
        f.sign_in_state = c.signed_in ? 2 : 0;
        f.signed_in_name = "Acct";
        NetModel m(&f.table);
        // The nickname is held twice, in the model and in its settings, and saving has to bring
        // both to the same value.
        np_copy_text(m->netplay_nickname, c.old_name);
        np_copy_text(m->settings.netplay_nickname, c.old_name);
        np_copy_text(m->netplay_room_name, c.room);
        launcher_model_set_view(m.get(), 8);
        open_player_name_dialog(m.get());
        // Stands in for typing. It comes after the dialog is opened so that opening cannot
        // overwrite it.
        np_copy_text(m->netplay_name_edit, c.typed);
        frame(m.get());
        frame(m.get()); // the modal is placed once its size is known
        ASSERT_TRUE(click(m.get(), "player_name_save"));
        EXPECT_EQ(m->netplay_name_dialog, 0);
        EXPECT_STREQ(m->netplay_nickname, c.want_name);
        EXPECT_STREQ(m->settings.netplay_nickname, c.want_name);
        EXPECT_STREQ(m->netplay_room_name, c.want_room);
        ASSERT_FALSE(f.sent_names.empty());
        // The typed text goes to the table in every row, the signed-in one included: there
        // "Display" is sent although the local nickname stays "Ana".
        EXPECT_EQ(f.sent_names.back(), c.typed);
    }
    FakeNet f;
    NetModel m(&f.table);
    // No nickname is set in this part, so cancelling leaves the player without a name and must go
    // back to view 0 rather than stay in the browser.
    launcher_model_set_view(m.get(), 3);
    open_player_name_dialog(m.get());
    frame(m.get());
    frame(m.get());
    ASSERT_TRUE(click(m.get(), "player_name_cancel"));
    EXPECT_EQ(m->view, 0);
    EXPECT_EQ(m->netplay_name_dialog, 0);
}

// Checks how untrusted room names are drawn, how moderation changes the player list, and which
// controls remain as the window narrows.
TEST_F(Pages, TheBrowserListsRoomsAndPlayersAndItsFooterFolds) {
    ASSERT_EQ(morvek_moderation_load(dir_.c_str()), 0);
    // Level 1 is an ignore and level 2 a block; 0 takes the entry away. An ignored player stays in
    // the list with a mark, a blocked one is left out.
    morvek_moderation_set("acct-ignored", "Ig", 1);
    morvek_moderation_set("acct-blocked", "Bl", 2);
    FakeNet f;
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    f.rooms.push_back(FakeNet::room("lan:10.0.0.2:7777", 2, 0));
    f.rooms.push_back(FakeNet::room("room-2", 4, 1));
    // The rooms are raw byte records with the name at offset 64 in a 96-byte field. The texts go
    // through "%s" so that snprintf copies them as data and cuts them to the field.
    std::snprintf(reinterpret_cast<char *>(f.rooms[0].data()) + 64, 96, "%s", "Den");
    // The name holds an escape byte and a "%s". The row must show U+FFFD for the escape byte and
    // the "%s" unchanged, which shows that the name is not used as a format string.
    std::snprintf(reinterpret_cast<char *>(f.rooms[1].data()) + 64, 96, "%s", "Attic\x1B[31m%s");
    f.lobby_count_value = 2;
    // The table takes plain C function pointers, so the lambdas cannot capture anything and can
    // reach only data with static storage. The same holds for the other static variables in these
    // tests.
    static const MorvekLauncherCNetplayPlayer players[] = {
        {"Me", "acct-me", "US", 0, 0, "", 1, {}},
        {"Quiet", "acct-ignored", "FR", 0, 0, "", 0, {}},
        {"Gone", "acct-blocked", "DE", 0, 0, "", 0, {}},
    };
    f.table.online_player_count = [](void *) { return 3; };
    f.table.online_player_get = [](void *, int i, void *out) {
        // Returning 0 tells the caller that there is no such entry and leaves its buffer
        // untouched.
        if (i < 0 || i > 2) return 0;
        std::memcpy(out, &players[i], sizeof players[i]);
        return 1;
    };
    // Widths 0 and 1 are markers, not pixels: they stand for a footer one pixel too narrow and one
    // that just fits, and are turned into real widths in the loop.
    struct Case {
        int mode;
        float width;
        bool players, join_direct, actions;
    } cases[] = {
        {1, 1280, false, true, false},
        {2, 1280, true, false, false},
        {2, 0, false, false, true},  // footer one pixel short of 708
        {2, 1, false, false, false}, // footer exactly 708
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.width));
        m->netplay_mode = c.mode;
        launcher_model_set_view(m.get(), 3);
        float width = c.width;
        // The footer gets the window width less the padding on both sides, so the padding is added
        // back. Marker 0 gives 708 - 1 = 707 for the footer, which folds; marker 1 gives 708,
        // which does not.
        if (width < 2) width = 708.0f - (c.width == 0 ? 1.0f : 0.0f) + 2 * ImGui::GetStyle().WindowPadding.x;
        frame(m.get(), width);
        frame(m.get(), width);
        EXPECT_EQ(text("lobby_row_0"), "Den");
        EXPECT_EQ(text("lobby_row_1"), "Attic\xEF\xBF\xBD[31m%s  [locked]");
        EXPECT_EQ(shown("online_player_0"), c.players);
        if (c.players) {
            EXPECT_EQ(text("online_player_0"), "Me (you)");
            EXPECT_EQ(text("online_player_1"), "Quiet (ignored)");
            // The blocked player is the third entry of the table, so the list ends after two rows.
            EXPECT_FALSE(shown("online_player_2"));
        }
        EXPECT_EQ(shown("np_join_direct"), c.join_direct);
        EXPECT_EQ(shown("np_actions"), c.actions);
        // The folded footer replaces the host button with the actions button, so exactly one of
        // the two is drawn.
        EXPECT_EQ(shown("np_host"), !c.actions);
    }
}

// Follows the status line through connecting, failed and connected, then checks the automatch
// label and what its button does.
TEST_F(Pages, TheLobbyServerStatusAndTheAutomatchLabel) {
    FakeNet f;
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    m->netplay_mode = 2;
    launcher_model_set_view(m.get(), 3);
    f.busy = 1;
    frame(m.get());
    frame(m.get()); // a new child window lays out on its second frame
    EXPECT_EQ(m->view, 3);
    EXPECT_TRUE(shown("lobby_none"));
    EXPECT_STREQ(m->netplay_text, "Connecting to lobby server\xE2\x80\xA6");
    EXPECT_EQ(text("netplay_status"), "Connecting to lobby server\xE2\x80\xA6");
    f.busy = 0;
    frame(m.get());
    frame(m.get());
    // The attempt has ended, as busy is back at 0, and connected has not been set, so the line
    // turns into the failure text.
    EXPECT_EQ(text("netplay_status"), "Could not reach lobby server.");
    f.connected = 1; // a connection clears only a "Connecting" line
    // The line is set back by hand because the failure text now standing there would not be
    // cleared by a connection.
    np_set_status(m.get(), "Connecting to lobby server\xE2\x80\xA6");
    frame(m.get());
    frame(m.get());
    EXPECT_FALSE(shown("netplay_status"));

    // 75 seconds split into 75 / 60 = 1 minute and 75 % 60 = 15 seconds, hence "1:15" in the
    // label.
    int state = 1, secs = 75;
    static int *s_state, *s_secs;
    s_state = &state;
    s_secs = &secs;
    f.table.automatch_state = [](void *) { return *s_state; };
    f.table.seconds_queued = [](void *) { return *s_secs; };
    char label[80];
    np_automatch_label(&f.table, label, sizeof label);
    EXPECT_STREQ(label, "\xE2\x9A\xA1 Queued 1:15");
    state = 0;
    np_automatch_label(&f.table, label, sizeof label);
    EXPECT_STREQ(label, "\xE2\x9A\xA1 Automatch");
    // One queue: the action joins it directly; two: the queue list opens.
    int queues = 1;
    static int *s_queues;
    s_queues = &queues;
    static int joins;
    joins = 0;
    f.table.queue_count = [](void *) { return *s_queues; };
    // Counts the call and then accepts it only if the queue name is not empty.
    f.table.join_queue = [](void *, const char *q) { return ++joins, q[0] ? 1 : 0; };
    np_automatch_action(m.get());
    EXPECT_EQ(joins, 1);
    queues = 2;
    np_automatch_action(m.get());
    // With two queues the count stays at 1: opening the list must not join anything by itself.
    EXPECT_EQ(joins, 1);
    EXPECT_TRUE(m->netplay_automatch_dialog);
}

TEST_F(Pages, HostAndJoinPortRules) {
    // Covers the empty text, the values on either side of the range 1 to 65535, a letter among
    // digits, a sign and a text with too many digits.
    for (const char *bad : {"", "0", "65536", "99999", "77a7", "-1", "123456"})
        EXPECT_FALSE(np_port_text_ok(bad)) << bad;
    for (const char *good : {"1", "7777", "65535"})
        EXPECT_TRUE(np_port_text_ok(good)) << good;

    FakeNet f;
    static std::string s_endpoint;
    // Keeps the endpoint for the checks below. The returned 0 means success here, as
    // np_create_lobby() is expected to return true after it.
    f.table.create_room = [](void *, const char *, const char *endpoint, const char *,
                             const MorvekLauncherCSettings *, int, int) {
        s_endpoint = endpoint;
        return 0;
    };
    NetModel m(&f.table);
    // These fields make the disc count as selected, checked and usable. The disc test further down
    // stops the test if they no longer suffice, so a later failure is not mistaken for a port
    // fault.
    m->rom_selected = 1;
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    m->disc.verdict = 1;
    m->disc.checked = 1;
    np_copy_text(m->disc.title_text, "Demo");
    // The disc is already set up at this point, so the refusal is about the address, which is
    // still a placeholder and not something a guest could connect to.
    np_copy_text(m->netplay_public_address, "Detecting...");
    EXPECT_FALSE(np_host_can_create(m.get()));
    np_copy_text(m->netplay_public_address, "127.0.0.1");
    if (!launcher_model_netplay_disc_ok(m.get()))
        GTEST_FAIL() << "the fixture's disc is not usable for netplay";

    // The link kind fixes four players and says why.
    static int s_kind = 1;
    f.table.lobby_kinds_offered = [](void *) { return 1; };
    f.table.lobby_kind = [](void *) { return s_kind; };
    m->netplay_host_dialog = 1;
    // Eight is asked for on purpose, so that the four expected below has to come from the lobby
    // kind and not from this field.
    m->netplay_room_limit = 8;
    frame(m.get());
    frame(m.get());
    EXPECT_EQ(text("host_max_note"), "(set by lobby type)");
    // The expected value is the smaller of four and the model's own room limit: a limit of 8 gives
    // 4, a limit of 2 gives 2.
    EXPECT_EQ(np_host_max_players(m.get(), nullptr, nullptr),
              launcher_model_netplay_room_max_players(m.get(), 0) >= 4
                  ? 4
                  : launcher_model_netplay_room_max_players(m.get(), 0));
    f.table.lobby_kinds_offered = nullptr;

    // Online: a taken port moves up and is kept as the host port.
    int base = 0;
    std::vector<std::unique_ptr<HeldPort>> held;
    // Looks for a port this test can hold whose neighbour is free. If 47100 is in use by another
    // process the bind fails and 47107 is tried next. A candidate that does not fit is released at
    // the end of its turn.
    for (int p = 47100; p < 47900 && !base; p += 7) {
        auto h = std::make_unique<HeldPort>(p);
        if (h->port && launcher_udp_port_available(p + 1)) {
            base = p;
            // Moved into the list so that the port stays taken after the loop; otherwise it would
            // be freed right here.
            held.push_back(std::move(h));
        }
    }
    ASSERT_NE(base, 0);
    np_copy_text(m->netplay_host_port, std::to_string(base).c_str());
    m->netplay_lan_only = 0;
    ASSERT_TRUE(np_create_lobby(m.get())) << m->netplay_host_status;
    // With base held, the next port up is base + 1. Both the endpoint given to the table and the
    // text field must carry it.
    EXPECT_EQ(s_endpoint, "127.0.0.1:" + std::to_string(base + 1));
    EXPECT_EQ(std::string(m->netplay_host_port), std::to_string(base + 1));
    // LAN: a taken port is refused with its text.
    np_copy_text(m->netplay_host_port, std::to_string(base).c_str());
    m->netplay_lan_only = 1;
    EXPECT_FALSE(np_create_lobby(m.get()));
    EXPECT_EQ(std::string(m->netplay_host_status),
              "Port " + std::to_string(base) +
                  " is already in use. Choose a different port for this LAN lobby.");

    // Every guest port taken: joining is refused before the table is asked.
    std::vector<std::unique_ptr<HeldPort>> guests;
    // Holds 32 ports in a row. If another program already has one of them the bind fails, but the
    // port is just as unavailable, so the result needs no check.
    for (int p = 7778; p <= 7809; ++p)
        guests.push_back(std::make_unique<HeldPort>(p));
    static int s_joins = 0;
    f.table.join_address = [](void *, const char *, const char *, const char *) { return ++s_joins, 0; };
    EXPECT_FALSE(np_join_direct(m.get(), "10.0.0.2", "7777", ""));
    EXPECT_STREQ(m->netplay_text, "No free UDP port near 7778. Try again.");
    // The counter proves that the refusal came from the port search and not from the table's
    // answer.
    EXPECT_EQ(s_joins, 0);
}

// Steps one automatch offer through its states, then checks a sent report and the removal of a
// moderation entry.
TEST_F(Pages, TheOfferCountdownWaitingLineReportReasonAndModerationRemoval) {
    FakeNet f;
    NetModel m(&f.table);
    static int s_state, s_left;
    f.table.automatch_state = [](void *) { return s_state; };
    f.table.match_offer_get = [](void *, void *out) {
        auto *o = static_cast<MorvekLauncherCNetplayOffer *>(out);
        std::snprintf(o->opponent, sizeof o->opponent, "Rival");
        o->latency_ms = -1;
        o->seconds_left = s_left;
        return 1;
    };
    np_copy_text(m->netplay_nickname, "Ana"); // no first-time name prompt over the dialogs
    launcher_model_set_view(m.get(), 3);
    // The countdown changes its id between six and five seconds left: 5 must draw the warning and
    // 6 the plain one, and neither may draw both.
    struct Case {
        int left;
        const char *shown, *absent;
    } cases[] = {{5, "offer_countdown_warning", "offer_countdown"},
                 {6, "offer_countdown", "offer_countdown_warning"}};
    // State 2 shows the offer with its countdown, 3 is the wait for the opponent after accepting,
    // and 0 means there is no offer.
    s_state = 2;
    for (const Case &c : cases) {
        s_left = c.left;
        frame(m.get());
        frame(m.get());
        EXPECT_TRUE(shown(c.shown)) << c.left;
        EXPECT_FALSE(shown(c.absent)) << c.left;
    }
    s_state = 3;
    frame(m.get());
    EXPECT_EQ(text("offer_waiting"), "Waiting for Rival to accept...");
    s_state = 0; // the offer is gone: the dialog closes by itself
    frame(m.get());
    frame(m.get());
    EXPECT_FALSE(shown("offer_waiting"));
    EXPECT_EQ(m->netplay_match_found_shown, 0);

    static std::string s_reason;
    f.table.report_message = [](void *, const char *const *, int count, const char *reason, const char *) {
        s_reason = reason;
        // Success is 0 and is given for a count of exactly one, so a true result from
        // np_send_report() also proves that a single message id was passed.
        return count == 1 ? 0 : 1;
    };
    np_copy_text(m->netplay_report_message_id, "msg-1");
    // Index 9 must reach the table as "harassment", the same reason an untouched report dialog
    // sends, and sending must put the field back to 0.
    m->netplay_report_reason = 9;
    m->netplay_report_dialog = 1;
    EXPECT_TRUE(np_send_report(m.get()));
    EXPECT_EQ(s_reason, "harassment");
    EXPECT_EQ(m->netplay_report_reason, 0u);
    EXPECT_EQ(m->netplay_report_dialog, 0);

    ASSERT_EQ(morvek_moderation_load(dir_.c_str()), 0);
    morvek_moderation_set("a1", "First", 1);
    morvek_moderation_set("a2", "Second", 2);
    m->netplay_moderation_dialog = 1;
    frame(m.get());
    frame(m.get());
    ASSERT_TRUE(shown("mod_remove_1"));
    ASSERT_TRUE(click(m.get(), "mod_remove_0"));
    EXPECT_EQ(morvek_moderation_count(), 1);
    frame(m.get());
    // Rows are numbered afresh on each frame, so the entry that is left takes id 0 and id 1
    // disappears.
    EXPECT_TRUE(shown("mod_remove_0"));
    EXPECT_FALSE(shown("mod_remove_1"));
    // The moderation list belongs to the process and not to the model. The removed row could have
    // been either entry, so both are cleared for the tests that follow.
    morvek_moderation_set("a1", "", 0);
    morvek_moderation_set("a2", "", 0);
}

// Checks how raw chat lines are cleaned and cut, and that ignoring an author hides lines without
// losing them.
TEST_F(Pages, ServerChatHidesIgnoredAuthorsUntilTheIgnoreIsLifted) {
    ASSERT_EQ(morvek_moderation_load(dir_.c_str()), 0);
    FakeNet f;
    f.connected = 1;
    static std::vector<MorvekLauncherCNetplayChatLine> s_lines;
    // The vector is static and keeps its contents if the test runs again in the same process.
    s_lines.clear();
    auto add_line = [](const char *name, const char *account, const char *text, int seq) {
        MorvekLauncherCNetplayChatLine l{};
        std::snprintf(l.name, sizeof l.name, "%s", name);
        std::snprintf(l.account, sizeof l.account, "%s", account);
        std::memset(l.text, 'x', sizeof l.text); // unterminated: the panel cuts it
        // The terminator is copied along, so a short line ends there and the filler behind it must
        // not show up in the panel.
        std::memcpy(l.text, text, std::strlen(text) + 1);
        l.sequence = seq;
        s_lines.push_back(l);
    };
    add_line("Ana", "acct-a", "hello\x07there", 1);
    add_line("Troll", "acct-t", "spam", 2);
    add_line("Bo", "acct-b", "bye", 3);
    s_lines[2].text[255] = 'y';
    // Writes 256 bytes with no terminator among them. The row is expected to hold 255, the last
    // byte of the field being given up for the end of the text.
    std::memset(s_lines[2].text, 'z', 256);
    // The count says 3 + 5 = 8 while the getter serves 3, so the panel has to go by the getter's
    // result and not trust the count.
    f.table.server_chat_count = [](void *) { return static_cast<int>(s_lines.size()) + 5; }; // claims more
    f.table.server_chat_get = [](void *, int i, void *out) {
        if (i < 0 || i >= static_cast<int>(s_lines.size())) return 0;
        std::memcpy(out, &s_lines[static_cast<size_t>(i)], sizeof s_lines[0]);
        return 1;
    };
    f.table.send_server_chat = [](void *, const char *) { return 0; };
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Me");
    m->netplay_mode = 2;
    launcher_model_set_view(m.get(), 3);
    frame(m.get());
    frame(m.get());
    EXPECT_EQ(text("server_chat_line_0"), "hello\xEF\xBF\xBDthere");
    EXPECT_EQ(text("server_chat_line_1"), "spam");
    EXPECT_EQ(text("server_chat_line_2").size(), 255u);
    morvek_moderation_set("acct-t", "Troll", 1);
    frame(m.get());
    // Row ids count visible lines, so the third line moves up to row 1 once the second is hidden,
    // and row 2 is gone.
    EXPECT_NE(text("server_chat_line_1"), "spam");
    EXPECT_FALSE(shown("server_chat_line_2"));
    morvek_moderation_set("acct-t", "Troll", 0);
    frame(m.get());
    // The ignore is applied when the panel is drawn, so lifting it brings the line back on the
    // next frame in its old place.
    EXPECT_EQ(text("server_chat_line_1"), "spam");
}

// U+1F600 as typed: the sprite it becomes is the first one made after a reset.
const std::string kGrin = "\xF0\x9F\x98\x80";

TEST_F(Pages, TheHeaderNameIsTheAccountsThenThePlayersInDisplayForm) {
    ASSERT_TRUE(morvek_emoji_backend_available()) << "the colour emoji font is needed";
    // A destructor does this work because a failed ASSERT returns from the test at once and would
    // skip any lines at its end.
    struct EmojiOff { // whatever fails, the later tests see no sprites
        ~EmojiOff() {
            emoji_reset_for_test();
            g_emoji_px = 0;
        }
    } emoji_off;
    FakeNet f;
    // The account's name is shown in state 2 when it is not empty. The other rows fall back to the
    // stored name, and without a stored name the header shows the prompt text instead.
    struct Case {
        int state;
        std::string account, stored, shown, edit;
    } cases[] = {
        {2, "Kai" + kGrin, "Ana", "Kai\xEE\x80\x80", "Kai" + kGrin},       // U+E000, the grin's sprite
        {2, "K\x1B[2Ji", "Ana", "K\xEF\xBF\xBD[2Ji", "K\xEF\xBF\xBD[2Ji"}, // a peer's control code
        {2, "", "Ana", "Ana", "Ana"},
        {1, "Kai", "Ana", "Ana", "Ana"},
        {3, "Kai", "", "Set player name", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.shown);
        // Sprites are numbered in the order they are made. Without a reset in each case the grin
        // would be U+E000 only the first time.
        emoji_reset_for_test();
        g_emoji_px = 16;
        f.sign_in_state = c.state;
        f.signed_in_name = c.account;
        NetModel m(&f.table);
        np_copy_text(m->settings.netplay_nickname, c.stored.c_str());
        np_copy_text(m->netplay_nickname, c.stored.empty() ? "" : c.stored.c_str());
        m->netplay_mode = 1;
        launcher_model_set_view(m.get(), 8);
        frame(m.get());
        // ImGui does not display what follows "##" but uses it in the widget's id, which lets a
        // fixed label part go with a changing name.
        EXPECT_EQ(text("nav_player_name"), c.shown + "##player_name");
        if (c.stored.empty()) continue; // the first-time prompt is up over the header
        ASSERT_TRUE(click(m.get(), "nav_player_name"));
        EXPECT_EQ(m->netplay_name_dialog, 1);
        EXPECT_EQ(std::string(m->netplay_name_edit), c.edit); // the typed form, not the sprite's
        // In the first row the edit field starts from the account's name while the stored nickname
        // is still "Ana": opening the dialog must not write anything back.
        EXPECT_STREQ(m->netplay_nickname, c.stored.c_str());
        frame(m.get());
        ASSERT_TRUE(click(m.get(), "player_name_cancel"));
        EXPECT_EQ(m->netplay_name_dialog, 0);
    }
}

// View 7 is the room's own page. The test moves in and out of it by changing the table's answer
// and the model's flag separately.
TEST_F(Pages, TheLobbyFollowsTheTablesRoomQueryOverTheModelsFlag) {
    FakeNet f;
    static int s_in_room = 0;
    f.table.in_room = [](void *) { return s_in_room; };
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    launcher_model_set_view(m.get(), 3);
    s_in_room = 1; // an online room: the model's flag stays clear
    frame(m.get());
    EXPECT_EQ(m->view, 7);
    // Set by hand so that the reset expected when the room ends can be observed.
    g_lobby_settings_synced = true;
    // Even after being sent to view 0, the next frame returns to the room as long as the table
    // says the player is in one.
    launcher_model_set_view(m.get(), 0);
    frame(m.get());
    EXPECT_EQ(m->view, 7);
    // The server ends the room while the flag still says otherwise: back to the browser, which asks
    // for the list again, with the lobby page's requests dropped.
    m->in_lobby = 1;
    // Both dialogs and a pending request are left open on purpose, since one frame after the room
    // ends must clear them all together with the flag.
    m->netplay_room_settings_dialog = m->netplay_room_mods_dialog = 1;
    m->netplay_pending = 1;
    s_in_room = 0;
    frame(m.get());
    EXPECT_EQ(m->view, 3);
    EXPECT_EQ(m->in_lobby, 0);
    EXPECT_EQ(m->netplay_room_settings_dialog, 0);
    EXPECT_EQ(m->netplay_room_mods_dialog, 0);
    EXPECT_EQ(m->netplay_pending, 0);
    EXPECT_FALSE(g_lobby_settings_synced);
    // Without the query the flag decides.
    f.table.in_room = nullptr;
    m->in_lobby = 1;
    frame(m.get());
    EXPECT_EQ(m->view, 7);
}

// Every call is logged as text in one list, so the final comparison checks values, order and the
// absence of extra calls at once.
TEST_F(Pages, ARoomIsCreatedWithTheChosenMatchSettings) {
    FakeNet f;
    static std::vector<std::string> s_order;
    s_order.clear();
    f.table.set_rollback_mode = [](void *, int on) { s_order.push_back("mode " + std::to_string(on)); };
    f.table.set_rollback_window = [](void *, int n) { s_order.push_back("window " + std::to_string(n)); };
    f.table.set_input_delay = [](void *, int n) { s_order.push_back("delay " + std::to_string(n)); };
    f.table.set_max_players = [](void *, int n) {
        // Logs the size, then answers 1 for more than two players and 0 otherwise. The test picks
        // 3, so the answer is 1.
        return s_order.push_back("max " + std::to_string(n)), n > 2 ? 1 : 0;
    };
    f.table.create_room = [](void *, const char *, const char *, const char *,
                             const MorvekLauncherCSettings *, int,
                             int max) { return s_order.push_back("create " + std::to_string(max)), 0; };
    f.table.room_size = [](void *, int) { return 4; };
    NetModel m(&f.table);
    m->rom_selected = 1;
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "700 MB");
    m->disc.verdict = 1;
    m->disc.checked = 1;
    np_copy_text(m->disc.title_text, "Demo");
    np_copy_text(m->netplay_public_address, "127.0.0.1");
    np_copy_text(m->netplay_nickname, "Ana");
    ASSERT_TRUE(launcher_model_netplay_disc_ok(m.get()));
    m->netplay_lan_only = 1;
    // Starts at 0 so that the 1 seen after choosing the size can only have come from that choice.
    m->netplay_rollback_mode = 0;
    m->netplay_rollback_window = 7;
    m->netplay_input_delay = 5;
    HeldPort probe(0); // a free port of the system's choosing for the LAN room
    ASSERT_GE(probe.fd, 0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ASSERT_EQ(getsockname(probe.fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const int port = ntohs(a.sin_port);
    // The port must be free again before the room is created, because a LAN room refuses a port
    // that is in use. This socket was used just to learn a free number.
    close(probe.fd);
    probe.fd = -1;
    np_copy_text(m->netplay_host_port, std::to_string(port).c_str());
    // Choosing the room's size asks the table, whose answer sets rollback.
    m->netplay_host_dialog = 1;
    frame(m.get());
    frame(m.get()); // a new modal is measured hidden on its first frame
    ASSERT_TRUE(click(m.get(), "host_max_players"));
    frame(m.get()); // and so is the list
    ASSERT_TRUE(click(m.get(), "host_max_3"));
    EXPECT_EQ(m->netplay_rollback_mode, 1);
    ASSERT_TRUE(click(m.get(), "host_create")) << m->netplay_host_status;
    // The size is sent when it is chosen. Pressing the create button then sends mode, window and
    // delay ahead of the create call, so the settings are in place before the room exists.
    EXPECT_EQ(s_order, (std::vector<std::string>{"max 3", "mode 1", "window 7", "delay 5", "create 3"}));
}

TEST_F(Pages, RemovingAModerationEntryStopsThatFramesListAndTheNextListsTheRest) {
    FakeNet f;
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Ana");
    launcher_model_set_view(m.get(), 3);
    ASSERT_EQ(morvek_moderation_load(dir_.c_str()), 0);
    morvek_moderation_set("a1", "First", 1);
    morvek_moderation_set("a2", "Second", 2);
    morvek_moderation_set("a3", "Third", 1);
    m->netplay_moderation_dialog = 1;
    frame(m.get());
    frame(m.get());
    ASSERT_TRUE(shown("mod_remove_2"));
    // The labels are kept from before the removal, so the later list can be compared with the
    // entries that should remain.
    std::vector<std::string> before;
    for (const char *id : {"mod_remove_0", "mod_remove_1", "mod_remove_2"})
        before.push_back(text(id));
    ImGuiIO &io = ImGui::GetIO();
    const LfProbeItem *it = lf_probe_find_for_test("mod_remove_0");
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    frame(m.get());
    io.MouseDown[0] = true;
    frame(m.get());
    io.MouseDown[0] = false;
    frame(m.get()); // the press: the listing stops at the removed row
    EXPECT_EQ(morvek_moderation_count(), 2);
    // The button has to be drawn before its click is known, so the removed row still appears in
    // this frame although its entry is already gone.
    EXPECT_TRUE(shown("mod_remove_0"));
    EXPECT_FALSE(shown("mod_remove_1"));
    // The next entry moves up into the place of the removed row, so the pointer is taken away from
    // it.
    io.MousePos = ImVec2(1, 1);
    frame(m.get());
    std::vector<std::string> after = {text("mod_remove_0"), text("mod_remove_1")}; // in the list's order
    std::sort(after.begin(), after.end());
    EXPECT_EQ(after, (std::vector<std::string>{before[1], before[2]}));
    EXPECT_FALSE(shown("mod_remove_2"));
    EXPECT_EQ(morvek_moderation_count(), 2);
    // The list outlives the test, so all three entries are cleared whichever one was removed.
    for (const char *id : {"a1", "a2", "a3"})
        morvek_moderation_set(id, "", 0);
}

// Goes through the four menu entries on one chat line. The line must be visible to open the menu,
// so each ignore or block is lifted before the next entry is tried.
TEST_F(Pages, EachPlayerMenuEntryReachesItsOperationOnce) {
    ASSERT_EQ(morvek_moderation_load(dir_.c_str()), 0);
    FakeNet f;
    f.connected = 1;
    static std::vector<MorvekLauncherCNetplayChatLine> s_lines;
    static std::vector<std::string> s_pushed, s_reported;
    s_lines.clear();
    s_pushed.clear();
    s_reported.clear();
    MorvekLauncherCNetplayChatLine l{};
    std::snprintf(l.name, sizeof l.name, "Troll");
    std::snprintf(l.account, sizeof l.account, "acct-t");
    std::snprintf(l.message_id, sizeof l.message_id, "msg-7");
    std::snprintf(l.text, sizeof l.text, "spam");
    l.sequence = 1;
    s_lines.push_back(l);
    f.table.server_chat_count = [](void *) { return static_cast<int>(s_lines.size()); };
    f.table.server_chat_get = [](void *, int i, void *out) {
        if (i < 0 || i >= static_cast<int>(s_lines.size())) return 0;
        std::memcpy(out, &s_lines[static_cast<size_t>(i)], sizeof s_lines[0]);
        return 1;
    };
    f.table.send_server_chat = [](void *, const char *) { return 0; };
    f.table.push_block_list = [](void *, const char *ids) { s_pushed.emplace_back(ids); };
    f.table.report_message = [](void *, const char *const *ids, int count, const char *reason, const char *) {
        // One record is made for each message id, so a repeated id or a second report would show
        // up in the list.
        for (int i = 0; i < count; ++i)
            s_reported.push_back(std::string(ids[i]) + " " + reason);
        return 0;
    };
    NetModel m(&f.table);
    np_copy_text(m->netplay_nickname, "Me");
    m->netplay_mode = 2;
    launcher_model_set_view(m.get(), 3);
    frame(m.get());
    frame(m.get());
    // The first frames may already send the block list, so later checks count from here instead of
    // from zero.
    const size_t pushes_at_start = s_pushed.size();
    ImGuiIO &io = ImGui::GetIO();
    // A right-click on the author's name opens the menu; then the entry is clicked.
    auto choose = [&](const char *entry) {
        const LfProbeItem *name = lf_probe_find_for_test("server_chat_name_0");
        // The author's name is missing while the line is hidden. The false result then fails the
        // test at the call instead of dereferencing null.
        if (!name) return false;
        io.MousePos = ImVec2((name->min.x + name->max.x) / 2, (name->min.y + name->max.y) / 2);
        frame(m.get());
        io.MouseDown[1] = true;
        frame(m.get());
        io.MouseDown[1] = false;
        frame(m.get());
        // One more frame lets the new popup be laid out before click() takes the position of its
        // entry.
        frame(m.get());
        return click(m.get(), entry);
    };
    ASSERT_TRUE(choose("player_menu_ignore"));
    EXPECT_EQ(morvek_moderation_level("acct-t"), 1);
    frame(m.get());
    EXPECT_FALSE(shown("server_chat_line_0"));   // ignored: the line is hidden
    EXPECT_EQ(s_pushed.size(), pushes_at_start); // an ignore stays on this machine
    morvek_moderation_set("acct-t", "Troll", 0);
    frame(m.get());
    ASSERT_TRUE(choose("player_menu_block"));
    EXPECT_EQ(morvek_moderation_level("acct-t"), 2);
    frame(m.get());
    frame(m.get());
    // Several frames have passed since the block, and exactly one push is allowed: the list goes
    // out when it changes and not on each frame.
    ASSERT_EQ(s_pushed.size(), pushes_at_start + 1);
    EXPECT_NE(s_pushed.back().find("acct-t"), std::string::npos) << s_pushed.back();
    morvek_moderation_set("acct-t", "Troll", 0);
    frame(m.get());
    frame(m.get());
    ASSERT_TRUE(choose("player_menu_report"));
    EXPECT_EQ(m->netplay_report_dialog, 1);
    EXPECT_STREQ(m->netplay_report_message_id, "msg-7");
    EXPECT_STREQ(m->netplay_report_author, "Troll");
    frame(m.get());
    ASSERT_TRUE(click(m.get(), "report_send"));
    // The reason was left untouched in the dialog, so the report goes out with "harassment" and
    // the id of the clicked line.
    EXPECT_EQ(s_reported, std::vector<std::string>{"msg-7 harassment"});
    EXPECT_EQ(m->netplay_report_dialog, 0);
    frame(m.get());
    ASSERT_TRUE(choose("player_menu_moderation"));
    EXPECT_EQ(m->netplay_moderation_dialog, 1);
    frame(m.get());
    EXPECT_TRUE(shown("mod_close")) << "the moderation list is up";
    // Still the one report from before: opening the moderation list must not send another.
    EXPECT_EQ(s_reported.size(), 1u);
}

} // namespace
