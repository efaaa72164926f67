// The mod-facing host policy: each setter's answer, what it stores and the exact line it prints,
// from a table worked by hand; the mod rumble rule over the vblanks after a request; and the
// defaults every mod activation restores.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "core/patch_sites.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "mods.h"
#include "state.h"

namespace {

// About 16.683 ms. The activation test compares the restored periods with this constant by exact
// double equality, so both sides must come from the same expression, 1000.0 / 59.94.
constexpr double kNtscPeriod = 1000.0 / 59.94;

// What the setters may touch, at the values a run starts with.
void reset_statics() {
    // A row that asks for one of these starting values, such as "fixed 4:3" or "blend 0", is
    // accepted yet moves nothing. Changing a value here therefore changes which rows need a moves
    // function.
    g_video_aspect_num = 4, g_video_aspect_den = 3;
    g_ws_adaptive_view = 0, g_ws_adaptive_max_num = 16, g_ws_adaptive_max_den = 9;
    g_mod_native_vblank_rate = 0;
    // One chained assignment gives the guest and host periods the same double. The native-rate
    // rows likewise move both together.
    g_guest_frame_period_ms = g_frame_period_ms = kNtscPeriod;
    g_video_vsync = 1, g_video_renderer = 1;
    g_frame_interpolation = g_frame_interpolation_fps = 0;
    g_frame_interpolation_blend = g_frame_interpolation_source = 0;
    g_auto_skip_fmv = 0;
    g_bezel_path.clear();
    // -1 stands for no mod choice, which keeps it apart from 0, a value a mod can store: "disc 0,
    // 256" leaves a divisor of 0.
    g_mod_load_wall_multiplier = g_mod_load_release_frames = -1;
    g_mod_disc_speed_divisor = g_mod_disc_instant_rate = -1;
    g_mod_controller_mode_override = -1;
    g_mod_controller_policy = {nullptr, 1, 0};
    g_direct_shortcut_allowed = 0;
    // Value-initialising clears the whole rumble request, and the counter it is aged against goes
    // back to 0 with it, so no request from an earlier test is still running.
    g_mod_rumble = {};
    g_rumble_vblank = 0;
    g_mod_texfilter = -1;
}

// Everything a setter can change, so that a row can say what moved and nothing else did.
struct Snapshot {
    // The order of these members is the order of the initialisers in snap(). Nearly all are ints,
    // so a member added or moved in one place only still compiles but pairs the wrong global with
    // the name a row writes to.
    int aspect_num, aspect_den, adaptive, adaptive_num, adaptive_den, native_rate, vsync, renderer, interp,
        interp_fps, blend, source, auto_skip, load_mult, load_release, disc_div, disc_rate, mode_override, policy_mode,
        policy_flag, shortcuts;
    // Compared exactly, with no tolerance. The rows write 1000.0 / 60 and 1000.0 / 61 as double
    // divisions to match the stored periods bit for bit.
    double guest_period, host_period;
    std::string bezel;
    // The defaulted comparison takes in each member, so a new one joins the check by itself. It
    // must also be filled in snap(); otherwise it is zero on both sides and compares equal
    // whatever the setter did.
    bool operator==(const Snapshot &) const = default;
};

// Reads the live globals by position into a copy, so later setter calls don't alter a snapshot
// already taken. The texture filter, the rumble request and the policy's callback pointer are not
// part of it; the other tests look at those directly.
Snapshot snap() {
    return {g_video_aspect_num,
            g_video_aspect_den,
            g_ws_adaptive_view,
            g_ws_adaptive_max_num,
            g_ws_adaptive_max_den,
            g_mod_native_vblank_rate,
            g_video_vsync,
            g_video_renderer,
            g_frame_interpolation,
            g_frame_interpolation_fps,
            g_frame_interpolation_blend,
            g_frame_interpolation_source,
            g_auto_skip_fmv,
            g_mod_load_wall_multiplier,
            g_mod_load_release_frames,
            g_mod_disc_speed_divisor,
            g_mod_disc_instant_rate,
            g_mod_controller_mode_override,
            g_mod_controller_policy.initial_mode,
            g_mod_controller_policy.flag,
            g_direct_shortcut_allowed,
            g_guest_frame_period_ms,
            g_frame_period_ms,
            g_bezel_path};
}

// The policy rows need a pointer that is not null, since a null callback is refused; the table
// never looks at what it returns.
u32 policy_callback(const void *) { return 1; }

// One call with all its expected effects. A refused call leaves moves null, meaning the snapshot
// has to stay exactly as reset_statics() made it.
struct Row {
    const char *what;
    std::function<int()> call;
    int result;
    // Compared with standard output when the call returns nonzero and with standard error when it
    // returns 0. An empty string means the call prints nothing on either stream.
    const char *line;                  // standard error, exactly
    // Receives a copy of the starting snapshot and writes just the members that differ. For
    // "native 61" that is the rate flag, vsync from 1 to 0, and both periods at 1000.0 / 61, about
    // 16.3934 ms.
    std::function<void(Snapshot &)> moves; // the stored values, applied to the starting snapshot
};

// Runs each row from freshly reset globals, predicts the resulting snapshot from the row's moves,
// then compares return value, both output streams and the real snapshot. Rows don't depend on one
// another, so they can be reordered or added freely.
TEST(ModHostPolicy, EverySetterAnswersStoresAndSaysExactlyWhatTheTableSays) {
    // Many rows sit on either side of a limit: a native rate of 59 is refused, 60 keeps vsync, 61
    // turns it off, 1001 is refused, and 0 means uncapped with a period of 0. For disc speed,
    // divisor 0 needs an instant budget (0 refused, 256 accepted, 257 refused), while divisor 4
    // ignores the 99 and stores -1. Shortcuts are stored as bits: shortcut 0 gives 1 and shortcut
    // 3 gives 1 << 3 = 8.
    const std::vector<Row> rows = {
        {"fixed 16:9", [] { return psx_mod_set_fixed_display_aspect(16, 9); }, 1,
         "velkaroth: mod selected fixed display aspect 16:9\n", [](Snapshot &s) { s.aspect_num = 16, s.aspect_den = 9; }},
        {"fixed 4:3", [] { return psx_mod_set_fixed_display_aspect(4, 3); }, 1,
         "velkaroth: mod selected fixed display aspect 4:3\n", [](Snapshot &) {}},
        {"fixed 3:4", [] { return psx_mod_set_fixed_display_aspect(3, 4); }, 0,
         "velkaroth: mod rejected invalid display aspect 3:4\n", nullptr},
        {"fixed 100:9", [] { return psx_mod_set_fixed_display_aspect(100, 9); }, 0,
         "velkaroth: mod rejected invalid display aspect 100:9\n", nullptr},
        {"fixed 0:0", [] { return psx_mod_set_fixed_display_aspect(0, 0); }, 0,
         "velkaroth: mod rejected invalid display aspect 0:0\n", nullptr},
        {"adaptive 0:0", [] { return psx_mod_set_adaptive_display_aspect(0, 0); }, 1,
         "velkaroth: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n",
         [](Snapshot &s) { s.adaptive = 1, s.adaptive_num = 0, s.adaptive_den = 0; }},
        {"adaptive 21:9", [] { return psx_mod_set_adaptive_display_aspect(21, 9); }, 1,
         "velkaroth: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n",
         [](Snapshot &s) { s.adaptive = 1, s.adaptive_num = 21, s.adaptive_den = 9; }},
        {"adaptive 0:9", [] { return psx_mod_set_adaptive_display_aspect(0, 9); }, 0,
         "velkaroth: mod rejected invalid adaptive display aspect 0:9\n", nullptr},
        {"native 60", [] { return psx_mod_set_native_vblank_rate(60); }, 1,
         "velkaroth: mod selected native guest VBlank pacing at 60 FPS (16.6667 ms/frame)\n",
         [](Snapshot &s) { s.native_rate = 1, s.guest_period = s.host_period = 1000.0 / 60; }},
        {"native 61", [] { return psx_mod_set_native_vblank_rate(61); }, 1,
         "velkaroth: mod selected native guest VBlank pacing at 61 FPS (16.3934 ms/frame)\n",
         [](Snapshot &s) { s.native_rate = 1, s.vsync = 0, s.guest_period = s.host_period = 1000.0 / 61; }},
        {"native 0", [] { return psx_mod_set_native_vblank_rate(0); }, 1,
         "velkaroth: mod selected uncapped native guest VBlank pacing\n",
         [](Snapshot &s) { s.native_rate = 1, s.vsync = 0, s.guest_period = s.host_period = 0; }},
        {"native 59", [] { return psx_mod_set_native_vblank_rate(59); }, 0,
         "velkaroth: mod rejected invalid native VBlank rate 59 FPS\n", nullptr},
        {"native 1001", [] { return psx_mod_set_native_vblank_rate(1001); }, 0,
         "velkaroth: mod rejected invalid native VBlank rate 1001 FPS\n", nullptr},
        {"interpolation 0", [] { return psx_mod_set_frame_interpolation(0); }, 1,
         "velkaroth: mod selected display-refresh presentation-only temporal blending; guest timing remains stock "
         "(no motion vectors)\n",
         [](Snapshot &s) { s.vsync = 0, s.interp = 1, s.interp_fps = 0; }},
        {"interpolation 120", [] { return psx_mod_set_frame_interpolation(120); }, 1,
         "velkaroth: mod selected presentation-only temporal blending at 120 presents/s; guest timing remains stock "
         "(no motion vectors)\n",
         [](Snapshot &s) { s.vsync = 0, s.interp = 1, s.interp_fps = 120; }},
        {"interpolation 59", [] { return psx_mod_set_frame_interpolation(59); }, 0,
         "velkaroth: mod rejected invalid interpolated frame rate 59 FPS\n", nullptr},
        {"blend 0", [] { return psx_mod_set_frame_interpolation_blend(0); }, 1,
         "velkaroth: frame-interpolation blend = linear crossfade\n", [](Snapshot &) {}},
        {"blend 1", [] { return psx_mod_set_frame_interpolation_blend(1); }, 1,
         "velkaroth: frame-interpolation blend = motion-adaptive clarity\n", [](Snapshot &s) { s.blend = 1; }},
        {"blend 2", [] { return psx_mod_set_frame_interpolation_blend(2); }, 1,
         "velkaroth: frame-interpolation blend = hold (render passes supply in-between frames)\n",
         [](Snapshot &s) { s.blend = 2; }},
        {"blend 3", [] { return psx_mod_set_frame_interpolation_blend(3); }, 0,
         "velkaroth: mod rejected invalid frame-interpolation blend 3\n", nullptr},
        {"source 0", [] { return psx_mod_set_frame_interpolation_source(0); }, 1,
         "velkaroth: frame-interpolation source = every guest VBlank\n", [](Snapshot &) {}},
        {"source 1", [] { return psx_mod_set_frame_interpolation_source(1); }, 1,
         "velkaroth: frame-interpolation source = guest frame flips\n", [](Snapshot &s) { s.source = 1; }},
        {"source 2", [] { return psx_mod_set_frame_interpolation_source(2); }, 0,
         "velkaroth: mod rejected invalid frame-interpolation source 2\n", nullptr},
        {"auto-skip 1", [] { return psx_mod_set_auto_skip_fmv(1); }, 1, "velkaroth: mod enabled automatic FMV skipping\n",
         [](Snapshot &s) { s.auto_skip = 1; }},
        {"auto-skip 0", [] { return psx_mod_set_auto_skip_fmv(0); }, 1,
         "velkaroth: mod disabled automatic FMV skipping\n", [](Snapshot &) {}},
        {"auto-skip 2", [] { return psx_mod_set_auto_skip_fmv(2); }, 0,
         "velkaroth: mod rejected invalid auto-skip-FMV value 2\n", nullptr},
        {"bezel", [] { return psx_mod_set_bezel_artwork("art/bezel.png"); }, 1,
         "velkaroth: mod selected bezel artwork art/bezel.png\n", [](Snapshot &s) { s.bezel = "art/bezel.png"; }},
        {"bezel empty", [] { return psx_mod_set_bezel_artwork(""); }, 0,
         "velkaroth: mod rejected empty bezel artwork path\n", nullptr},
        {"bezel null", [] { return psx_mod_set_bezel_artwork(nullptr); }, 0,
         "velkaroth: mod rejected empty bezel artwork path\n", nullptr},
        {"load 1024, 60", [] { return psx_mod_set_load_acceleration(1024, 60); }, 1, "",
         [](Snapshot &s) { s.load_mult = 1024, s.load_release = 60; }},
        {"load 1025, 0", [] { return psx_mod_set_load_acceleration(1025, 0); }, 0,
         "velkaroth: mod rejected load acceleration (multiplier 1025, release frames 0)\n", nullptr},
        {"load 2, 61", [] { return psx_mod_set_load_acceleration(2, 61); }, 0,
         "velkaroth: mod rejected load acceleration (multiplier 2, release frames 61)\n", nullptr},
        {"disc 0, 0", [] { return psx_mod_set_disc_speed(0, 0); }, 0,
         "velkaroth: mod rejected disc speed (divisor 0, instant budget 0)\n", nullptr},
        {"disc 0, 256", [] { return psx_mod_set_disc_speed(0, 256); }, 1, "",
         [](Snapshot &s) { s.disc_div = 0, s.disc_rate = 256; }},
        {"disc 0, 257", [] { return psx_mod_set_disc_speed(0, 257); }, 0,
         "velkaroth: mod rejected disc speed (divisor 0, instant budget 257)\n", nullptr},
        {"disc 1025, 10", [] { return psx_mod_set_disc_speed(1025, 10); }, 0,
         "velkaroth: mod rejected disc speed (divisor 1025, instant budget 10)\n", nullptr},
        {"disc 4, 99", [] { return psx_mod_set_disc_speed(4, 99); }, 1, "",
         [](Snapshot &s) { s.disc_div = 4, s.disc_rate = -1; }},
        {"mode 0, 2", [] { return psx_mod_set_controller_mode_override(0, 2); }, 1, "",
         [](Snapshot &s) { s.mode_override = 2; }},
        {"mode 1, 1", [] { return psx_mod_set_controller_mode_override(1, 1); }, 0,
         "velkaroth: mod rejected controller-mode override (player 1, mode 1)\n", nullptr},
        {"mode 0, 3", [] { return psx_mod_set_controller_mode_override(0, 3); }, 0,
         "velkaroth: mod rejected controller-mode override (player 0, mode 3)\n", nullptr},
        {"policy", [] { return psx_mod_set_controller_presentation_policy(0, policy_callback, 2, 7); }, 1, "",
         [](Snapshot &s) { s.policy_mode = 2, s.policy_flag = 1; }},
        {"policy null", [] { return psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0); }, 0,
         "velkaroth: mod rejected controller-presentation policy (player 0, initial mode 1)\n", nullptr},
        {"policy mode 3", [] { return psx_mod_set_controller_presentation_policy(0, policy_callback, 3, 0); }, 0,
         "velkaroth: mod rejected controller-presentation policy (player 0, initial mode 3)\n", nullptr},
        {"shortcut 0", [] { return psx_mod_allow_direct_shortcut(0); }, 1, "", [](Snapshot &s) { s.shortcuts = 1; }},
        {"shortcut 3", [] { return psx_mod_allow_direct_shortcut(3); }, 1, "", [](Snapshot &s) { s.shortcuts = 8; }},
        {"shortcut 4", [] { return psx_mod_allow_direct_shortcut(4); }, 0, "", nullptr},
        {"shortcut -1", [] { return psx_mod_allow_direct_shortcut(-1); }, 0, "", nullptr},
    };
    for (const Row &r : rows) {
        // Adds the row's name to any failure below, which would otherwise point at the same few
        // lines for the whole table.
        SCOPED_TRACE(r.what);
        reset_statics();
        // Taken after the reset and before the call, so that it holds the starting values and only
        // the row's moves are added to it.
        Snapshot want = snap();
        // Calling an empty std::function throws, and the refusal rows have none, hence the test.
        if (r.moves) r.moves(want);
        // Both streams are captured around the call alone, because a line on the wrong stream must
        // be noticed as well as a missing one.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const int got = r.call();
        // Fetching the text also ends the capture. Both must end before the next row, since
        // googletest allows one capturer per stream at a time, and before the checks, so that
        // their failure messages reach the real output.
        const std::string err = testing::internal::GetCapturedStderr(), out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(got ? out : err, r.line); // choices on standard output, refusals on standard error
        EXPECT_EQ(got ? err : out, "");
        EXPECT_EQ(got, r.result);
        // Checked for refusals too: a setter that stored one argument before rejecting the other
        // would fail here even with the right answer and message.
        EXPECT_TRUE(snap() == want);
    }
    // Interpolation and bezel artwork choose the OpenGL renderer whatever was chosen before.
    for (auto call : {+[] { return psx_mod_set_frame_interpolation(60); },
                      +[] { return psx_mod_set_bezel_artwork("b.png"); }}) {
        // Reset for each of the two calls, so the second doesn't start with the renderer the first
        // one chose.
        reset_statics();
        // The reset leaves the renderer at 1, the very value expected afterwards. Starting from 0
        // makes the change visible, which the table rows can't do.
        g_video_renderer = 0;
        testing::internal::CaptureStdout();
        EXPECT_EQ(call(), 1);
        // The text is dropped because the table already checks the wording; the call is still
        // needed to end the capture.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_video_renderer, 1);
    }
    reset_statics();
}

// Covers the setters that hand their value to another module and the queries that read it back,
// including state outside Snapshot. What reset_statics() doesn't reach is put back by hand along
// the way.
TEST(ModHostPolicy, PassThroughSettersAndQueries) {
    reset_statics();
    // 3 and -1 are both out of range for a mod, so after the two calls the stored choice is still
    // the -1 that means none.
    psx_mod_set_texture_filter(3);
    psx_mod_set_texture_filter(-1);
    EXPECT_EQ(g_mod_texfilter, -1);
    // Puts the renderer on a different filter first, so that reading 0 back below shows the mod's
    // value arrived there.
    gr_set_texture_filter(1);
    psx_mod_set_texture_filter(0);
    EXPECT_EQ(g_mod_texfilter, 0);
    EXPECT_EQ(gr_texture_filter(), 0); // handed to the renderer
    psx_mod_set_texture_filter(2);
    EXPECT_EQ(g_mod_texfilter, 2);

    // The expected answer is the blocked state itself, not a success flag: setting 0 answers 0.
    EXPECT_EQ(psx_mod_set_rewind_blocked(1), 1);
    EXPECT_EQ(psx_rewind_title_blocked(), 1);
    EXPECT_EQ(psx_mod_set_rewind_blocked(0), 0);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    EXPECT_EQ(psx_mod_set_savestate_blocked(1), 1);
    EXPECT_EQ(savestate_title_blocked(), 1);
    // The block lives in the savestate code and reset_statics() doesn't clear it, so it would
    // carry over into later tests.
    savestate_set_title_blocked(0);

    // Here the answer is acceptance, unlike the rewind setter above: sizes 0 and 1 both answer 1,
    // while 2 and -1 answer 0. Ending on 0 leaves the size off for what follows.
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(-1), 0);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
    EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);

    // Every pointer may be null; without a configuration the path is "(null)".
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only the pointer is saved and put back; the test points the global at null and then at a
    // string literal, which lives as long as the program.
    const char *saved_path = g_active_config_path;
    g_active_config_path = nullptr;
    // The outputs start at values picked to show a write, for example skip at -1 where 1 is
    // expected.
    i32 skip = -1, hold = -1;
    u32 table = 1, movie = 1;
    const char *path = nullptr;
    g_auto_skip_fmv = 1;
    debug_get_fmv_config(&skip, &table, &movie, &hold, &path);
    EXPECT_EQ(skip, 1);
    // The table, movie and hold are compared with the live globals rather than fixed numbers, so
    // the test holds whatever configuration is loaded.
    EXPECT_EQ(table, g_fmv_skip_total_table);
    EXPECT_EQ(movie, g_fmv_skip_movie_id);
    EXPECT_EQ(hold, g_fmv_skip_no_xa_hold);
    EXPECT_STREQ(path, "(null)");
    g_active_config_path = "games/demo/game.toml";
    debug_get_fmv_config(nullptr, nullptr, nullptr, nullptr, &path);
    EXPECT_STREQ(path, "games/demo/game.toml");
    g_active_config_path = saved_path;

    g_presentation_fast_forward = 1;
    EXPECT_EQ(psx_presentation_fast_forward(), 1);
    g_presentation_fast_forward = 0;
    reset_statics();
    // reset_statics() sets the mod's choice back to -1 but doesn't touch the renderer, so the
    // configured filter is handed over again here.
    gr_set_texture_filter(g_video_texfilter);
}

// Makes requests at one counter value, then moves the counter forward by hand and applies the
// rumble to the game's motor values at each age.
TEST(ModHostPolicy, ModRumbleLastsSevenVblanksAndRaisesTheGamesMotors) {
    reset_statics();
    // Two steps from the wrap: at age 3 the counter reads 1, and 1 - 0xFFFFFFFE in 32-bit unsigned
    // arithmetic is 3 again. A plain "now < stamp + 7" style of comparison would fail here.
    g_rumble_vblank = 0xFFFFFFFEu; // the stamp's age survives the counter wrapping
    // Player 1 is refused, and a refusal must not start a request.
    EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 100), 0);
    EXPECT_EQ(g_mod_rumble.active, 0);
    // A strength above 255 is accepted and clamped, not refused. The next request at 100 replaces
    // it, which is why the cases expect 100 and not 255 for the large motor.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 300), 1);
    EXPECT_EQ(g_mod_rumble.strength, 255);
    EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 100), 1);

    struct Case {
        u32 age;
        u8 game_small, game_large, small, large;
    };
    // While the request lasts, the small motor is at 255 and the large one is the greater of the
    // game's value and 100: 200 stays 200, 50 and 99 become 100. Age 7 is still active; from age 8
    // the game's values pass through unchanged.
    const Case cases[] = {
        {0, 0, 0, 255, 100},   {0, 0, 200, 255, 200}, {3, 255, 50, 255, 100},
        {7, 0, 99, 255, 100},  {8, 0, 0, 0, 0},       {8, 0, 150, 0, 150},
        {100, 0, 20, 0, 20},
    };
    const u32 stamp = g_rumble_vblank;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.age);
        g_rumble_vblank = stamp + c.age;
        // Fresh copies for each case, because psx_mod_rumble_apply() changes the values in place.
        u8 small = c.game_small, large = c.game_large;
        psx_mod_rumble_apply(&small, &large);
        EXPECT_EQ(small, c.small);
        EXPECT_EQ(large, c.large);
    }
    // A request without the small motor leaves the game's small motor alone.
    g_rumble_vblank = stamp;
    // Strength 10 is below the game's 40, so the large motor keeps 40.
    EXPECT_EQ(psx_mod_set_host_rumble(0, 0, 10), 1);
    u8 small = 0, large = 40;
    psx_mod_rumble_apply(&small, &large);
    EXPECT_EQ(small, 0);
    EXPECT_EQ(large, 40);
    reset_statics();
}

// A session that set everything a mod can, and a native rate of 0.
int s_bank_resolver_asks;

// Used by the activation test to move as much state as possible away from the baseline. The values
// are chosen to differ from what is restored, such as texture filter 0 against a configured 1; a
// setting equal to its default would prove nothing.
void mod_sets_everything() {
    testing::internal::CaptureStdout();
    psx_mod_set_texture_filter(0);
    psx_mod_allow_direct_shortcut(1);
    psx_mod_set_rewind_blocked(1);
    psx_mod_set_savestate_blocked(1);
    psx_mod_set_host_rumble(0, 1, 80);
    psx_mod_set_widescreen_hud_size(1);
    psx_mod_set_adaptive_display_aspect(21, 9);
    psx_mod_set_native_vblank_rate(0);
    psx_mod_set_frame_interpolation(120);
    psx_mod_set_frame_interpolation_blend(2);
    psx_mod_set_frame_interpolation_source(1);
    psx_mod_set_auto_skip_fmv(1);
    psx_mod_set_bezel_artwork("bezel.png");
    psx_mod_set_load_acceleration(4, 10);
    psx_mod_set_disc_speed(0, 20);
    psx_mod_set_controller_mode_override(0, 2);
    psx_mod_set_controller_presentation_policy(0, policy_callback, 2, 1);
    psx_mod_set_draw_distance_clamp(1);
    psx_mod_set_guest_cycle_scale_gate(1);
    // The lambda captures nothing and counts its calls in a global, which lets the test ask later
    // whether this resolver is still installed.
    psx_mod_set_texture_bank_resolver([](u64, i32 *, i32 *) { ++s_bank_resolver_asks; });
    psx_mod_set_texture_bank_batching(1);
    testing::internal::GetCapturedStdout();
}

// The plan, with its standard output kept out of the test's.
void activate() {
    testing::internal::CaptureStdout();
    int mode = 1;
    EXPECT_TRUE(apply_mod_session_plan(&mode, false));
    testing::internal::GetCapturedStdout();
}

// Records a baseline with one activation, lets a mod session change everything, then activates
// again and expects the baseline back. Settings outside Snapshot are checked one by one after
// that.
TEST(ModHostPolicy, EveryActivationRestoresTheDefaultsAndTheBaseline) {
    reset_statics();
    // A baseline left by an earlier activation in the same process would be restored in place of
    // the values set below, so it has to be dropped before the first activate().
    mod_session_forget_baseline_for_test();
    g_video_texfilter = 1;
    g_ws_auto_ui_proportional_cfg = 0;
    g_video_vsync = 1;
    g_frame_interpolation = 0;
    g_auto_skip_fmv = 0;

    activate(); // the first records the player's own values
    // Taken after the activation, so it includes whatever the activation itself writes.
    const Snapshot baseline = snap();
    activate(); // a second with no setters between changes nothing
    EXPECT_TRUE(snap() == baseline);

    mod_sets_everything();
    // Confirms that the uncapped rate really reached the host period; without a 0 here the later
    // checks for kNtscPeriod would pass without testing any restoring.
    ASSERT_EQ(g_frame_period_ms, 0.0);
    activate();
    EXPECT_TRUE(snap() == baseline);
    EXPECT_EQ(g_guest_frame_period_ms, kNtscPeriod); // never 0 after an uncapped session
    EXPECT_EQ(g_frame_period_ms, kNtscPeriod);
    EXPECT_EQ(g_mod_texfilter, -1);
    EXPECT_EQ(gr_texture_filter(), 1); // the configured filter is back
    EXPECT_EQ(g_mod_rumble.active, 0);
    EXPECT_EQ(g_mod_controller_policy.callback, nullptr);
    EXPECT_EQ(psx_rewind_title_blocked(), 0);
    EXPECT_EQ(savestate_title_blocked(), 0);
    EXPECT_EQ(g_psx_draw_distance_clamp, 0);
    EXPECT_EQ(psx_guest_cycle_scale_gate_is_open(), 0);
    EXPECT_EQ(g_turbo_loads_enabled, 0);
    // The mod session had asked for 10 release frames, so 6 shows that its choice is gone.
    EXPECT_EQ(g_turbo_load_release_frames, 6);
    EXPECT_EQ(mod_texture_bank_batchable(1, 0, 0), 0);
    i32 w, h;
    // Cleared after the last activation, so that the count covers only the lookup on the next
    // line.
    s_bank_resolver_asks = 0;
    EXPECT_EQ(mod_texture_bank_pixels(0x4321, &w, &h), nullptr);
    EXPECT_EQ(s_bank_resolver_asks, 0) << "the resolver is cleared";

    // This test changed the configured filter as well as the renderer's, and both go back to 0
    // together so that they agree.
    g_video_texfilter = 0;
    gr_set_texture_filter(0);
    // The recorded baseline holds this test's values, and a later activation would otherwise
    // restore them.
    mod_session_forget_baseline_for_test();
    reset_statics();
}

} // namespace
