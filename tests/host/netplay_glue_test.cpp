// The shell's network-play glue without a session: the aspect a session asks the mod set for, the
// local viewport's display aspect, and the launcher's session request taken into the
// configuration, and the soft exit that ends a session.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/scheduler.h"
#include "host.h"
#include "netplay.h"

namespace {

// Calls the glue functions directly with hand-built requests and tables, then judges them by
// return value, by the process-wide g_ variables they read or write, and by the exact text they
// print. Because those variables outlive a test, the tests that write them set their inputs first
// and reset them at the end. Ending a session has two outcomes: with the lobby flag set, control
// comes back and a return request is left to be polled; without it the process exits, so that case
// runs in a child process.
TEST(NetplayGlue, AspectCode) {
    // The match is on the ratio, not on the numbers: 42:18 equals 21:9 and gives 2, 32:18 equals
    // 16:9 and gives 1. 64:27 is about 2.37 against 2.33 for 21:9, close but not equal, so it
    // gives 0. A zero denominator gives 0, and so does -21:-9 although its ratio is that of 21:9.
    const struct {
        int num, den, want;
    } cases[] = {{21, 9, 2}, {42, 18, 2}, {32, 18, 1}, {16, 9, 1}, {64, 27, 0}, {4, 3, 0}, {16, 0, 0}, {-21, -9, 0}};
    for (const auto &c : cases) EXPECT_EQ(netplay_aspect_code(c.num, c.den), c.want) << c.num << ":" << c.den;
}

TEST(NetplayGlue, LocalViewportAspectRules) {
    const std::string fixed16 = "velkaroth: mod selected fixed display aspect 16:9\n";
    const std::string fixed21 = "velkaroth: mod selected fixed display aspect 21:9\n";
    // Rules 1 and 2 turn 4:3 into a fixed shape, while the result of rule 4 depends on the current
    // aspect: 42:18 becomes 21:9 and 16:10 becomes 16:9. Rule 3 prints the fixed 16:9 line before
    // its own, so both are expected in that order.
    const struct {
        bool active;
        int viewport, rule, num, den;
        int want_num, want_den, want_adaptive;
        std::string out;
    } cases[] = {
        {true, 1, 1, 4, 3, 16, 9, 0, fixed16},
        {true, 1, 2, 4, 3, 21, 9, 0, fixed21},
        {true, 1, 3, 4, 3, 16, 9, 1,
         fixed16 + "velkaroth: mod selected adaptive display aspect (initial 16:9, range 4:3 through 21:9)\n"},
        {true, 1, 4, 42, 18, 21, 9, 0, fixed21},
        {true, 1, 4, 16, 10, 16, 9, 0, fixed16},
        {true, 1, 9, 4, 3, 4, 3, 1, ""},   // an unknown rule leaves everything as it was
        {false, 1, 2, 4, 3, 4, 3, 1, ""},  // no session requested
        {true, 0, 2, 4, 3, 4, 3, 1, ""},   // no split view
        {true, 1, 0, 4, 3, 4, 3, 1, ""},   // no aspect rule
    };
    for (const auto &c : cases) {
        g_netplay_local_viewport = c.viewport;
        g_netplay_local_viewport_aspect = c.rule;
        g_video_aspect_num = c.num;
        g_video_aspect_den = c.den;
        // Starts at 1 so that a fixed rule has to clear it to pass, while a row that changes
        // nothing must leave the 1 in place.
        g_ws_adaptive_view = 1;
        testing::internal::CaptureStdout();
        apply_netplay_local_viewport_aspect(c.active);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, c.out) << c.rule;
        EXPECT_EQ(g_video_aspect_num, c.want_num) << c.rule;
        EXPECT_EQ(g_video_aspect_den, c.want_den) << c.rule;
        EXPECT_EQ(g_ws_adaptive_view, c.want_adaptive) << c.rule;
    }
    g_netplay_local_viewport = g_netplay_local_viewport_aspect = g_ws_adaptive_view = 0;
    g_video_aspect_num = 4;
    g_video_aspect_den = 3;
    apply_netplay_local_viewport_aspect(false);
}

TEST(NetplayGlue, LauncherSessionRequestFillsTheConfiguration) {
    PsxNetplayConfig config;
    psx_netplay_config_defaults(&config);
    // Value-initialised, so enabled is 0 and the request must be turned down with the
    // configuration still disabled.
    MorvekLauncherCNetplayLaunch launch{};
    EXPECT_FALSE(netplay_config_from_launch(launch, &config));
    EXPECT_EQ(config.enabled, 0);

    launch.enabled = 1;
    launch.slot = 1;
    launch.input_player = 0;
    std::strcpy(launch.bind, "0.0.0.0:9000");
    std::strcpy(launch.peer, "10.1.2.3:9000");
    launch.session_id = 77;
    launch.input_delay = 3;
    launch.prediction = 6;
    launch.seat_mask = 0x5;
    launch.force_turn = 9;
    launch.mode = 2;
    launch.guest_memcard = 1;
    launch.host_spectates = 4;
    launch.ice_hub = 1; // no lobby to confirm it
    // Cleared first, so the "from lobby" row below passes only if the call itself raises the flag.
    g_netplay_from_lobby = 0;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(netplay_config_from_launch(launch, &config));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: launcher netplay slot=1 slots=2 mask=0x5 bind=0.0.0.0:9000 peer=10.1.2.3:9000 session=77\n");
    // Larger inputs for on/off settings are stored as 1: force_turn 9, mode 2 and host_spectates 4
    // all end as 1. Delay and prediction keep their numbers, 3 and 6.
    const struct {
        const char *name;
        int got, want;
    } fields[] = {{"enabled", config.enabled, 1},           {"local_slot", config.local_slot, 1},
                  {"input_player", config.input_player, 0}, {"input_delay", config.input_delay, 3},
                  {"prediction", config.prediction, 6},     {"force_turn", config.force_turn, 1},
                  {"mode", config.mode, 1},                 {"guest_memcard", config.guest_memcard, 1},
                  {"host_spectates", config.host_spectates, 1}, {"slots", config.slots, 2},
                  {"ice_hub", config.ice_hub, 0},           {"from lobby", g_netplay_from_lobby, 1}};
    for (const auto &f : fields) EXPECT_EQ(f.got, f.want) << f.name;
    EXPECT_EQ(config.session_id, 77u);
    EXPECT_STREQ(config.peer, "10.1.2.3:9000");

    // The mask is still 0x5, yet slots drops from 2 to 1 once the host no longer spectates, so the
    // count does not follow from the mask alone.
    launch.host_spectates = 0;
    testing::internal::CaptureStdout();
    netplay_config_from_launch(launch, &config);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(config.slots, 1);
    EXPECT_EQ(config.host_spectates, 0);
    g_netplay_from_lobby = 0;

    // launch.ice_hub is still 1 here, so the field by itself is not enough for a yes; a null
    // request is answered with 0 too.
    EXPECT_EQ(ae_np_launch_is_ice_hub(&launch), 0);
    EXPECT_EQ(ae_np_launch_is_ice_hub(nullptr), 0);
}

TEST(NetplayGlue, CommitWithoutATitleProfile) {
    std::string error;
    for (int negotiation : {0, 1}) {
        g_netplay_content_negotiation = negotiation;
        EXPECT_TRUE(netplay_commit_mods("disc.cue", &error)) << negotiation;
    }
    g_netplay_content_negotiation = 0;
    // No expectation follows: the call only has to return when given -1.
    netplay_barrier_admit(-1);
}

TEST(NetplayGlue, ExitReasonTexts) {
    const struct {
        const char *reason, *want;
    } cases[] = {
        {"netplay_peer_disconnect", "The match ended: the other player left or stopped responding."},
        {"netplay_admit_stall", "The match ended: the players' games stopped running in step."},
        {"netplay_start_failed", nullptr},
        {"menu_quit", nullptr},
        {nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const char *got = netplay_exit_reason_text(c.reason);
        // EXPECT_STREQ treats two null pointers as equal and null as different from any text, so
        // the rows without a message need no separate check.
        EXPECT_STREQ(got, c.want) << (c.reason ? c.reason : "(null)");
    }
}

TEST(NetplayGlue, SoftExitBackToTheLobbyReturns) {
    netplay_host_present_uncap();
    EXPECT_TRUE(g_netplay_vsync_forced_off);
    EXPECT_EQ(present_effective_swap_interval(), 0);
    g_netplay_from_lobby = 1;
    // Planted so that the null check below proves the exit replaced the old text; this reason has
    // no player message.
    g_netplay_exit_reason_text = "stale";
    testing::internal::CaptureStdout();
    netplay_soft_exit("netplay_start_failed");
    // The escapes are the UTF-8 bytes of a dash. The space after \x94 matters, since a hex escape
    // would swallow any hex digit that followed it.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: netplay ended (netplay_start_failed) \xE2\x80\x94 returning to lobby\n");
    EXPECT_EQ(g_netplay_exit_reason_text, nullptr);
    EXPECT_FALSE(g_netplay_vsync_forced_off);
    EXPECT_TRUE(psx_return_to_lobby_requested());
    // The request stays raised until it is cleared, so it must not be left for later tests.
    psx_clear_return_to_lobby();
    g_netplay_from_lobby = 0;
}

TEST(NetplayGlue, SoftExitWithoutTheLobbyEndsTheProcess) {
    // The threadsafe style runs the binary again for the child, which therefore starts with fresh
    // globals instead of those left by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern is matched against the child's stderr, not the stdout captured above, and the
    // exit code must be 0 even for a lost peer.
    EXPECT_EXIT(netplay_soft_exit("netplay_peer_disconnect"), testing::ExitedWithCode(0),
                "velkaroth: The match ended: the other player left or stopped responding\\.\n");
    // Without a reason, nothing at all may reach stderr.
    EXPECT_EXIT(netplay_soft_exit(nullptr), testing::ExitedWithCode(0), testing::IsEmpty());
}

} // namespace
