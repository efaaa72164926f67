// Dynamic resolution's set-up, per-frame feed, trace file and reports against the scripted fake
// renderer and host of tests/fakes: each frame moves the fake clock by its wall time and tells the
// feed how long the pacer slept, so the busy time is what the test says. Expected lines, holds and
// levels are worked by hand; frames last 1/64 s (15,625,000 ticks of a nanosecond counter).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "dynres.h"
#include "fakes/fake_dynres_host.h"
#include "host.h"

namespace {

using fake_dynres::g_script;
constexpr u64 kP = 15625000; // one period in ticks

// The feed's state, the settings and the environment are shared by the whole process. SetUp
// therefore starts from a fresh fake with a ceiling of 4 and a floor of 1x (240 of 240 lines), and
// TearDown puts the settings back. Calling setup() is left to the test, since many change settings
// or the environment first.
class DynresFeed : public ::testing::Test {
  protected:
    void SetUp() override {
        clear_env();
        fake_dynres::install(4);
        g_gl_active = 1;
        g_frame_period_ms = 15.625;
        g_video_dynres = 1;
        g_video_dynres_min = 240;
        g_video_dynres_min_env = g_video_internal_res_env = g_video_internal_res = 0;
        g_video_ref_lines = 240;
        g_video_match_max_lines = 0;
    }
    // Runs the set-up once more with GL off and no PSX_DYNRES variables, so that the feed is
    // switched off while the fake host is still in place, and then removes the fake. In the other
    // order that last set-up would run without the fake host.
    void TearDown() override {
        clear_env();
        g_gl_active = 0;
        dynres_setup();
        dynres_set_host_ops_for_test(nullptr);
        g_frame_period_ms = 1000.0 / 59.94;
        g_video_dynres = 0;
        g_video_dynres_min = 720;
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    static void clear_env() {
        for (const char *v : {"PSX_DYNRES", "PSX_DYNRES_FORCE", "PSX_DYNRES_TRACE"})
            unsetenv(v);
    }
    static std::string setup() {
        testing::internal::CaptureStdout();
        dynres_setup();
        return testing::internal::GetCapturedStdout();
    }
    // One presented frame: wall ticks since the last, of which busy were work and the rest the
    // pacer's sleep.
    static void frame(u64 wall = kP, u64 busy = kP / 2) {
        // The wait is noted before the step, which takes it off the wall time. When busy is not
        // below wall the wait is 0, as the unsigned difference would wrap: a wall of 1.25 periods
        // with 1.5 periods busy counts as all busy.
        g_script.ticks += wall;
        dynres_note_pacing_wait(wall > busy ? wall - busy : 0);
        dynres_frame_step();
    }
    static double now() { return double(g_script.ticks) / 1e9; }
    // Frames until no hold is in force and its reason is gone.
    static void settle() {
        // At most 2000 half-loaded frames, 31.25 s of fake time, far beyond the 5 s of a game
        // entry's hold. Both conditions are needed: a boot hold, for one, has a reason but sets no
        // deadline.
        for (int i = 0; i < 2000; ++i) {
            frame();
            const double until = g_dynres.rt_mode ? g_dynres.rt.hold_until : g_dynres.direct.hold_until;
            if (now() > until && !*g_dynres.hold_reason) return;
        }
        FAIL() << "the hold never ended";
    }
    // The directory is made on first use and named after the process and the test, so that
    // parallel runs do not share files. Repeated calls in a test return the same path, and
    // TearDown removes it.
    std::filesystem::path temp_dir() {
        if (dir_.empty()) {
            dir_ = std::filesystem::temp_directory_path() /
                   ("dynres_test_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
            std::filesystem::create_directories(dir_);
        }
        return dir_;
    }
    static std::string read(const std::filesystem::path &p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // The status function writes its members without the enclosing braces, which are added here.
    // It returns the full length even when the text is cut short, so n below the buffer size
    // proves that the text is whole. ordered_json keeps the members in their written order for
    // expect_members.
    static nlohmann::ordered_json status() {
        char buf[4096];
        const int n = psx_dynres_status_json(buf, sizeof buf);
        EXPECT_GT(n, 0);
        EXPECT_LT(n, int(sizeof buf));
        return nlohmann::ordered_json::parse("{" + std::string(buf) + "}");
    }
    std::filesystem::path dir_;
};

using DynresSetup = DynresFeed;
using DynresStatus = DynresFeed;

// Render-thread frames: the render thread timed one frame of gpu_ns and 2 ms of CPU work.
void rt_frame(u64 gpu_ns, u64 wall = kP, u64 blocked_ns = 0) {
    // The fake's costs are running totals, as the feed works on the growth since the previous
    // frame; hence the additions. Element 0 is reported as frames_measured and element 4 as
    // gpu_frames in the status text.
    g_script.rt_costs[0] += 1;
    g_script.rt_costs[1] += gpu_ns;
    g_script.rt_costs[2] += 2000000;
    g_script.rt_costs[3] += gpu_ns;
    g_script.rt_costs[4] += 1;
    g_script.rt.space_wait_ns += blocked_ns;
    g_script.ticks += wall;
    dynres_frame_step();
}

TEST_F(DynresSetup, WantedComesFromTheEnvironmentElseTheSetting) {
    const char *off = "velkaroth: dynamic resolution off: the internal scale is fixed here (1x, the "
                      "high-resolution window, or dual raster)\n";
    // With the ceiling at 1 this line is printed when dynamic resolution was asked for, and
    // nothing when it was not, so the output alone shows how the request was read.
    struct Case {
        // A variable that is set wins over the setting in both directions: empty, "0" and "0x"
        // turn the request off with the setting at 1, and "1" turns it on with the setting at 0.
        const char *env; // null: unset
        int setting;
        bool wanted;
    } cases[] = {{"", 1, false}, {"0", 1, false},    {"0x", 1, false},
                 {"1", 0, true}, {nullptr, 1, true}, {nullptr, 0, false}};
    for (const Case &c : cases) {
        if (c.env)
            setenv("PSX_DYNRES", c.env, 1);
        else
            unsetenv("PSX_DYNRES");
        g_video_dynres = c.setting;
        g_script.ceiling = 1;
        EXPECT_EQ(setup(), c.wanted ? off : "") << (c.env ? c.env : "unset");
        EXPECT_EQ(g_dynres.enabled, 0);
        EXPECT_EQ(psx_dynres_force(2), -1);
        g_script.ceiling = 4;
        setup();
        EXPECT_EQ(status()["requested"], c.wanted ? 1 : 0);
    }
}

TEST_F(DynresSetup, FloorFromTheMinimumResolution) {
    struct Case {
        // The floor is the minimum height divided by the reference lines, rounded up and kept
        // within 1..ceiling: 241 / 240 gives 2, 1080 / 240 gives 5, and 2000 / 240 gives 9, cut to
        // 4. An environment value above 0 wins over the setting, a setting of -1 means display,
        // and reference lines of 0 count as 240. The lines in brackets are the two levels times
        // the reference.
        int min_env, min_cfg, ir_env, display_h, cap, ref, ceiling;
        int floor;
        const char *line;
    } cases[] = {
        {0, 720, 0, 0, 0, 240, 6, 3, "velkaroth: dynamic resolution on: 3x..6x (720..1440 lines)\n"},
        {0, 240, 0, 0, 0, 240, 4, 1, "velkaroth: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        {0, 241, 0, 0, 0, 240, 4, 2, "velkaroth: dynamic resolution on: 2x..4x (480..960 lines)\n"},
        {480, 720, 0, 0, 0, 240, 6, 2, "velkaroth: dynamic resolution on: 2x..6x (480..1440 lines)\n"},
        // display: the primary display's 1080 lines, capped at 720 by the match cap
        {0, -1, 0, 1080, 720, 240, 6, 3, "velkaroth: dynamic resolution on: 3x..6x (720..1440 lines)\n"},
        {0, -1, 0, 1080, 0, 240, 6, 5, "velkaroth: dynamic resolution on: 5x..6x (1200..1440 lines)\n"},
        {0, -1, 0, 1, 0, 240, 4, 1, "velkaroth: dynamic resolution on: 1x..4x (240..960 lines)\n"},
        // an internal resolution in effect stands for display; auto means display again
        {0, -1, 1440, 1080, 0, 240, 6, 6,
         "velkaroth: dynamic resolution inert (floor = ceiling): 6x..6x (1440..1440 lines)\n"},
        {0, -1, -2, 1080, 720, 240, 6, 3, "velkaroth: dynamic resolution on: 3x..6x (720..1440 lines)\n"},
        {0, 2000, 0, 0, 0, 240, 4, 4,
         "velkaroth: dynamic resolution inert (floor = ceiling): 4x..4x (960..960 lines)\n"},
        {0, 480, 0, 0, 0, 0, 4, 2, "velkaroth: dynamic resolution on: 2x..4x (480..960 lines)\n"},
        {0, 720, 0, 0, 0, 360, 4, 2, "velkaroth: dynamic resolution on: 2x..4x (720..1440 lines)\n"},
    };
    for (const Case &c : cases) {
        g_video_dynres_min_env = c.min_env;
        g_video_dynres_min = c.min_cfg;
        g_video_internal_res_env = c.ir_env;
        g_script.display_h = c.display_h;
        g_video_match_max_lines = c.cap;
        g_video_ref_lines = c.ref;
        g_script.ceiling = c.ceiling;
        EXPECT_EQ(setup(), c.line);
        EXPECT_EQ(g_dynres.direct.floor, c.floor);
        EXPECT_EQ(g_dynres.rt.floor, c.floor);
        // A set-up starts at the ceiling, and with floor equal to ceiling there is nothing to
        // regulate: the feed stays off and a force is refused with -1.
        EXPECT_EQ(g_dynres.direct.level, c.ceiling);
        EXPECT_EQ(g_dynres.enabled, c.floor < c.ceiling ? 1 : 0);
        if (c.floor == c.ceiling) {
            EXPECT_EQ(psx_dynres_force(1), -1);
        }
    }
}

TEST_F(DynresSetup, ForceFromTheEnvironment) {
    setenv("PSX_DYNRES_FORCE", "2", 1);
    EXPECT_EQ(setup(), "velkaroth: dynamic resolution on: 1x..4x (240..960 lines)\n");
    EXPECT_EQ(g_dynres.enabled, 1);
    EXPECT_EQ(g_dynres.direct.forced, 2);
    EXPECT_EQ(g_dynres.rt.forced, 2);
    EXPECT_EQ(g_script.steps, 1);
    EXPECT_EQ(g_script.stats.current, 2);
    for (int i = 0; i < 200; ++i)
        frame(kP * 5 / 4, kP * 3 / 2); // busy and late: the force holds
    EXPECT_EQ(g_script.stats.current, 2);

    // Text, zero, a negative, trailing characters and a number too large for an int: each is
    // reported and dropped, and dynamic resolution still comes on, without a forced level.
    for (const char *bad : {"x", "0", "-1", "2x", "99999999999"}) {
        setenv("PSX_DYNRES_FORCE", bad, 1);
        g_script.steps = 0;
        EXPECT_EQ(setup(), std::string("velkaroth: PSX_DYNRES_FORCE=") + bad +
                               " ignored (not a positive integer)\n"
                               "velkaroth: dynamic resolution on: 1x..4x (240..960 lines)\n");
        EXPECT_EQ(g_dynres.direct.forced, 0);
        // Without a force the set-up leaves the renderer where it is, at level 2 here, although
        // the controller starts from 4; bringing the two together is left to the frame step.
        EXPECT_EQ(g_script.steps, 0);
    }
    g_gl_active = 0;
    setenv("PSX_DYNRES_FORCE", "2", 1);
    EXPECT_EQ(setup(), "");
    EXPECT_EQ(g_dynres.enabled, 0);
}

// Each hold's reason and length, from a settled window.
TEST_F(DynresFeed, HoldReasonsAndLengths) {
    // script brings the condition about and undo ends it. hold is the length in seconds, counted
    // from the frame that sees the condition; 0 for boot means that no deadline is set. The two
    // combined cases fix the priority of the reasons: a movie goes before fast-forward, and a
    // state load before a movie.
    struct Case {
        const char *name;
        std::function<void()> script, undo;
        const char *reason;
        double hold;
        bool held;
    } cases[] = {
        {"boot", [] { g_script.game_started = 0; }, [] { g_script.game_started = 1; }, "boot", 0, true},
        {"24-bit", [] { g_script.display.depth24 = 1; }, [] { g_script.display.depth24 = 0; },
         "FMV or no display", 1, true},
        {"disabled", [] { g_script.display.disabled = 1; }, [] { g_script.display.disabled = 0; },
         "FMV or no display", 1, true},
        {"decoder", [] { g_script.mdec = 1; }, [] { g_script.mdec = 0; }, "FMV or no display", 1, true},
        {"fast-forward", [] { g_script.fast_forward = 1; }, [] { g_script.fast_forward = 0; }, "fast-forward",
         1, true},
        {"movie over fast-forward",
         [] {
             g_script.fast_forward = 1;
             g_script.mdec = 1;
         },
         [] { g_script.fast_forward = g_script.mdec = 0; }, "FMV or no display", 1, true},
        {"compile", [] { g_script.compiling = 1; }, [] { g_script.compiling = 0; }, "overlay compile", 1,
         true},
        {"resize", [] { g_script.win_w = 800; }, [] {}, "window resize", 1, false},
        {"state load", [] { psx_dynres_post_hold(2.0); }, [] {}, "savestate load", 2, false},
        {"state load in a movie",
         [] {
             psx_dynres_post_hold(2.0);
             g_script.mdec = 1;
         },
         [] { g_script.mdec = 0; }, "savestate load", 2, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_script.win_w = 640;
        g_script.win_h = 480;
        setup();
        frame(); // the baseline
        frame(); // the game was not running at the previous frame: a game entry
        EXPECT_STREQ(g_dynres.hold_reason, "game entry");
        EXPECT_DOUBLE_EQ(g_dynres.direct.hold_until - now(), 5.0);
        settle();
        for (int i = 0; i < 5; ++i)
            frame();
        // The window must have frames in it, or the check below that the hold empties it would
        // prove nothing.
        ASSERT_GE(g_dynres.direct.win_frames, 5);
        const double before = g_dynres.direct.hold_until;
        c.script();
        frame();
        EXPECT_STREQ(g_dynres.hold_reason, c.reason);
        // For boot, hold_until must be the value from before, already past; for the others it is
        // this frame's time plus the length.
        EXPECT_DOUBLE_EQ(g_dynres.direct.hold_until - now(), c.hold > 0 ? c.hold : before - now());
        EXPECT_EQ(g_dynres.direct.win_frames, 0);
        EXPECT_EQ(g_dynres.direct.held_windows, 1u);
        c.undo();
        settle();
        EXPECT_STREQ(g_dynres.hold_reason, "");
        EXPECT_EQ(g_dynres.pending_hold, 0);
    }
}

// The first window size is only remembered; the boot hold keeps windows empty without a length.
TEST_F(DynresFeed, FirstWindowSizeIsNoResize) {
    setup();
    frame();
    frame();
    settle();
    // At this frame time a window closes after 32 frames and its count starts over. With at most
    // 20 in it, the two frames below cannot fill it, so the count of 0 at the end comes from the
    // hold.
    while (g_dynres.direct.win_frames > 20)
        frame();
    const int frames = g_dynres.direct.win_frames;
    g_script.win_w = 1280;
    g_script.win_h = 720;
    frame();
    EXPECT_STREQ(g_dynres.hold_reason, "");
    EXPECT_EQ(g_dynres.direct.win_frames, frames + 1);
    g_script.win_h = 800;
    frame();
    EXPECT_STREQ(g_dynres.hold_reason, "window resize");
    EXPECT_EQ(g_dynres.direct.win_frames, 0);
}

// While the render thread draws, a game entry or a state load holds for half a second only; the
// other holds keep their length. The entry, the load and a resize arm the fast descent.
TEST_F(DynresFeed, RenderThreadShortensEntryAndLoadHolds) {
    g_script.rt_active = 1;
    g_script.win_w = 640;
    setup();
    frame();
    rt_frame(kP / 2);
    EXPECT_EQ(g_dynres.rt_mode, 1);
    EXPECT_STREQ(g_dynres.hold_reason, "game entry");
    EXPECT_DOUBLE_EQ(g_dynres.rt.hold_until - now(), 0.5);
    // The state load asks for 2 s and gets 0.5, while the resize and the movie keep their 1 s; the
    // movie does not arm the fast descent.
    struct Case {
        std::function<void()> script;
        const char *reason;
        double hold;
        int armed;
    } cases[] = {
        {[] { psx_dynres_post_hold(2.0); }, "savestate load", 0.5, 1},
        {[] { g_script.win_w += 16; }, "window resize", 1.0, 1},
        {[] { g_script.mdec = 1; }, "FMV or no display", 1.0, 0},
    };
    for (const Case &c : cases) {
        // 200 frames are 3.125 s, longer than the holds here, so the previous one is over. The
        // descent flag is then cleared by hand, so that its value below can only come from this
        // case's event.
        for (int i = 0; i < 200; ++i)
            rt_frame(kP / 2);
        g_script.mdec = 0;
        g_dynres.rt.descent_armed = 0;
        rt_frame(kP / 2);
        c.script();
        rt_frame(kP / 2);
        EXPECT_STREQ(g_dynres.hold_reason, c.reason);
        EXPECT_DOUBLE_EQ(g_dynres.rt.hold_until - now(), c.hold) << c.reason;
        EXPECT_EQ(g_dynres.rt.descent_armed, c.armed) << c.reason;
    }
}

// A change of drawing mode starts the controller now in charge from the renderer's level, with
// its own parameters and forced level, fresh cost baselines and a hold of at least a second.
TEST_F(DynresFeed, ModeSwitchStartsFromTheRenderersLevel) {
    setup();
    frame();
    frame();
    settle();
    // Moved behind the controller's back: the direct controller still stands at 4, so a level of 3
    // after the switch can only have come from the renderer.
    g_script.stats.current = 3;
    g_dynres.rt.p.window_s = 0.5;
    // Totals that are already large at the switch. They must become the baseline, or the first
    // frame would count 5 s of GPU time as its own.
    g_script.rt_costs[0] = 1000;
    g_script.rt_costs[1] = 5000000000ull;
    g_script.rt_active = 1;
    frame();
    EXPECT_EQ(g_dynres.rt_mode, 1);
    EXPECT_EQ(g_script.measure, 1);
    EXPECT_EQ(g_dynres.rt.level, 3);
    EXPECT_EQ(g_dynres.rt.p.window_s, 0.5);
    EXPECT_EQ(g_dynres.rt.floor, 1);
    EXPECT_EQ(g_dynres.rt.ceiling, 4);
    EXPECT_STREQ(g_dynres.hold_reason, "render thread started");
    EXPECT_DOUBLE_EQ(g_dynres.rt.hold_until - now(), 1.0);
    EXPECT_EQ(g_dynres.prev_rt_costs[0], 1000u);
    EXPECT_EQ(g_dynres.prev_rt_costs[1], 5000000000ull);
    EXPECT_EQ(g_script.stats.current, 3);

    EXPECT_EQ(psx_dynres_force(2), 2); // forces the render-thread controller
    EXPECT_EQ(g_dynres.rt.forced, 2);
    EXPECT_EQ(g_dynres.direct.forced, 0);
    g_script.rt_active = 0;
    frame();
    EXPECT_EQ(g_dynres.rt_mode, 0);
    EXPECT_EQ(g_script.measure, 0);
    EXPECT_STREQ(g_dynres.hold_reason, "render thread stopped");
    // The direct controller takes over the level 2 that the force had set, but not the force
    // itself, which stays with the render-thread controller and applies again on the way back.
    EXPECT_EQ(g_dynres.direct.level, 2);
    EXPECT_EQ(g_dynres.direct.forced, 0);
    g_script.rt_active = 1;
    frame();
    EXPECT_EQ(g_dynres.rt.forced, 2);
    EXPECT_EQ(g_dynres.rt.level, 2);
}

// A down step is timed and folded into the step-cost estimate; the next frame's interval is
// recorded and the step's time is not counted as the frame's work. A refused step records nothing.
TEST_F(DynresFeed, StepsAreTimedAndRefusedStepsRecordNothing) {
    for (bool refuse : {false, true}) {
        SCOPED_TRACE(refuse ? "refused" : "taken");
        // A fresh script, so that the renderer's level and step figures from the first pass do not
        // carry over.
        fake_dynres::install(4);
        g_script.step_ticks = 10000000; // 10 ms
        g_script.refuse_steps = refuse;
        setup();
        frame();
        frame();
        settle();
        while (g_dynres.direct.level == 4)
            frame(kP * 5 / 4, kP); // late frames at full load
        // The controller goes down to 3 whether or not the renderer follows; on a refusal the
        // renderer stays at 4 and the step fields keep their zeros.
        EXPECT_EQ(g_dynres.direct.level, 3);
        EXPECT_EQ(g_dynres.step_line_due, refuse ? 0 : 1);
        EXPECT_EQ(g_dynres.step_from, refuse ? 0 : 4);
        EXPECT_EQ(g_dynres.step_to, refuse ? 0 : 3);
        EXPECT_DOUBLE_EQ(g_dynres.step_ms, refuse ? 0 : 10.0);
        // The estimate starts at 4 ms and moves three tenths of the way to the measured time: 4 +
        // 0.3 * (10 - 4) = 5.8 ms.
        EXPECT_DOUBLE_EQ(g_dynres.direct.step_cost, refuse ? 0.004 : 0.0058);
        EXPECT_EQ(g_script.stats.current, refuse ? 4 : 3);
        frame(kP, kP / 4);
        // The interval spans the step and the frame after it: 10 ms + 15.625 ms. Taking off the
        // step's 10 ms and the pacer's 11.71875 ms leaves the 3.90625 ms of work checked next.
        EXPECT_DOUBLE_EQ(g_dynres.step_interval_ms, refuse ? 0 : 25.625);
        EXPECT_NEAR(g_dynres.direct.win_busy, 0.25 * kP * 1e-9, 1e-12);
        EXPECT_EQ(g_dynres.step_ticks, 0u);
    }
}

// The busy time is the wall time less the pacer's sleep and the renderer's ledger of pacing
// sleeps, render passes, present pairs and swaps; never below 0.
TEST_F(DynresFeed, BusyTimeLeavesTheLedgerOut) {
    // Worked numbers: a 15.625 ms frame with 5.625 ms of pacing leaves 10 ms, and a 3 ms swap
    // comes off as well, giving 7. In a late frame without passes the swap stays in: 19.53125 -
    // 5.625 = 13.90625. With a 1 ms pass both come off, giving 9.90625.
    struct Case {
        const char *name;
        u64 wall, pacing;
        // Of n present pairs the time of n - 1 is taken off, as an even share: 4 ms over two pairs
        // removes 2, over four pairs 3, and a single pair nothing.
        GlDynresLedger growth; // pacing sleeps, passes, pair ticks, swaps, pairs, swaps counted
        double busy_ms;
    } cases[] = {
        {"pacer only", kP, 5625000, {}, 10.0},
        {"interpolation sleep", kP, 5625000, {2000000, 0, 0, 0, 0, 0}, 8.0},
        {"swap", kP, 5625000, {0, 0, 0, 3000000, 0, 1}, 7.0},
        // a late frame without passes: the swap waited for the frame
        {"late swap", kP * 5 / 4, 5625000, {0, 0, 0, 3000000, 0, 1}, 13.90625},
        {"late swap with a pass", kP * 5 / 4, 5625000, {0, 1000000, 0, 3000000, 0, 1}, 9.90625},
        {"one pair", kP, 5625000, {0, 0, 4000000, 0, 1, 0}, 10.0},
        {"two pairs", kP, 5625000, {0, 0, 4000000, 0, 2, 0}, 8.0},
        {"four pairs", kP, 5625000, {0, 0, 4000000, 0, 4, 0}, 7.0},
        {"more sleep than wall", kP, 20000000, {}, 0.0},
    };
    setup();
    frame();
    frame();
    settle();
    for (const Case &c : cases) {
        // Leaves room in the window, as a frame that closed it would reset win_busy and spoil the
        // difference.
        while (g_dynres.direct.win_frames > 20)
            frame();
        const double before = g_dynres.direct.win_busy;
        GlDynresLedger &l = g_script.ledger;
        l.pacing_sleep_ticks += c.growth.pacing_sleep_ticks;
        l.pass_ticks += c.growth.pass_ticks;
        l.pair_ticks += c.growth.pair_ticks;
        l.swap_ticks += c.growth.swap_ticks;
        l.pairs += c.growth.pairs;
        l.swaps += c.growth.swaps;
        g_script.ticks += c.wall;
        dynres_note_pacing_wait(c.pacing);
        dynres_frame_step();
        EXPECT_NEAR((g_dynres.direct.win_busy - before) * 1000, c.busy_ms, 1e-9) << c.name;
    }
}

// Generated frames: a step down holds frame generation for 0.25 s; a window over its budget
// without generated frames' help holds it for 0.1 s, each frame until a step or a calm window.
TEST_F(DynresFeed, FrameGenerationHolds) {
    struct Case {
        const char *name;
        // Loads are GPU time over the 15.625 ms period, against a budget of 0.85: 14.0625 ms is
        // 0.9, 12.5 ms is 0.8, and with a generated frame 14.5 ms is 0.928. The second case thus
        // steps down too, but with its guest frames within budget it asks for no over-budget hold.
        u64 gpu_ns, gen_ns; // per frame: the guest frame's GPU time and one generated frame's
        bool over_hold;
    } cases[] = {
        {"guest frames over budget", 14062500, 0, true},                      // load 0.9
        {"over budget only with generated frames", 12500000, 2000000, false}, // 0.8 real, 0.928 with them
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_dynres::install(4);
        g_script.rt_active = 1;
        setup();
        frame();
        for (int i = 0; i < 64; ++i)
            rt_frame(kP / 2);
        ASSERT_STREQ(g_dynres.hold_reason, "");
        const int level = g_dynres.rt.level;
        while (g_dynres.rt.level == level) {
            if (c.gen_ns) {
                g_script.fg_generated += 1;
                g_script.fg_measured += 1;
                g_script.fg_cost_ns += c.gen_ns;
            }
            rt_frame(c.gpu_ns);
            // Bounds the loop, so that a controller that does not step fails the check after it
            // instead of hanging the test.
            if (g_dynres.rt.windows > 20) break;
        }
        EXPECT_EQ(g_dynres.rt.level, level - 1);
        // Kind 0 is the hold for a step and kind 1 the one for a window over budget. The step's
        // hold comes last, also when over-budget holds went before it.
        EXPECT_EQ(g_script.last_hold_kind, 0);
        EXPECT_EQ(g_script.hold_calls[0], 1);
        EXPECT_EQ(g_script.hold_seconds[0], 0.25);
        EXPECT_EQ(g_script.hold_calls[1] > 0, c.over_hold);
        if (c.over_hold) {
            EXPECT_EQ(g_script.hold_seconds[1], 0.1);
        }
        if (c.gen_ns) {
            EXPECT_NEAR(g_dynres.rt.last_load, 14.5 / 15.625, 1e-9);
            EXPECT_NEAR(g_dynres.rt.last_load_real, 0.8, 1e-9);
        }
    }
}

// A fixture run's trace, line for line: five seconds of game-entry hold, a window of late frames at
// full load that steps 4 -> 3 (the step takes 1.234 ms), then two windows at 0.6.
TEST_F(DynresFeed, TraceFileByteForByte) {
    const std::filesystem::path path = temp_dir() / "trace.csv";
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    g_script.step_ticks = 1234000;
    setup();  // t0 = 1 s
    // A frame of no length takes the baseline at t = 0, so that the 320 frames after it end at
    // exactly 5 s.
    frame(0); // the baseline
    for (int i = 0; i < 320; ++i)
        frame();
    for (int i = 0; i < 32; ++i)
        frame(kP * 5 / 4, kP);
    for (int i = 0; i < 64; ++i)
        frame(kP, kP * 6 / 10);
    // The times by hand: the late window is 32 frames of 19.53125 ms, so it closes at 5 + 0.625 =
    // 5.625 at 51.20 Hz. The step's line is written one frame later, at 5.625 + 0.001234 +
    // 0.015625 = 5.642, with 16.86 ms as the interval. The next window includes the step's time,
    // 0.501234 s for 32 frames, hence 63.84 Hz, and the last one is back at 64.00.
    std::string expect = "t_s,level,load,late,vblank_hz,decision\n"
                         "5.625,3,1.000,32,51.20,busy with late frames\n"
                         "5.642,3,,,,step 4->3 1.23 ms interval 16.86 ms\n"
                         "6.126,3,0.600,0,63.84,\n"
                         "6.626,3,0.600,0,64.00,\n";
    EXPECT_EQ(read(path), expect);

    // A second set-up (a live resolution change) appends: no truncation, one header, the same
    // start time. It starts again from the ceiling, so the renderer steps back up.
    setup();
    EXPECT_EQ(read(path), expect);
    // The first frame takes the baseline, the second makes the step and the third writes its line:
    // 6.626234 + 0.001234 + 2 * 0.015625 = 6.659.
    frame(0);
    frame();
    frame();
    expect += "6.659,4,,,,step 3->4 1.23 ms interval 16.86 ms\n";
    EXPECT_EQ(read(path), expect);

    // Another path starts a file of its own.
    const std::filesystem::path other = temp_dir() / "other.csv";
    setenv("PSX_DYNRES_TRACE", other.c_str(), 1);
    setup();
    EXPECT_EQ(read(other), "t_s,level,load,late,vblank_hz,decision\n");
    EXPECT_EQ(read(path), expect);
}

// The render-thread lines come after their own header, written once per file.
TEST_F(DynresFeed, RenderThreadTraceHeaderOncePerFile) {
    const std::filesystem::path path = temp_dir() / "rt.csv";
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    g_script.rt_active = 1;
    setup();
    frame(0);
    // 64 frames are exactly 1 s, so the second window closes on the last of them. 7.5 ms of GPU
    // time in a 15.625 ms period is the load of 0.48.
    for (int i = 0; i < 64; ++i)
        rt_frame(7500000); // load 0.48
    const std::string head =
        "t_s,level,load,late,vblank_hz,decision\n"
        "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n";
    // The entry's hold ends half a second after the first frame, at 1.515625 s; windows of 16
    // frames then close at 1.75 and 2.0.
    EXPECT_EQ(read(path), head + "0.750,4,0.480,0.000,64.00,2.00,7.50,0,\n"
                                 "1.000,4,0.480,0.000,64.00,2.00,7.50,0,\n");
    setup();
    frame(0);
    for (int i = 0; i < 64; ++i)
        rt_frame(7500000);
    const std::string text = read(path);
    EXPECT_EQ(text.find("# render thread"), text.rfind("# render thread"));
    // The two lines of the first run are 39 characters each, 78 together; more than 80 past the
    // headers shows that the second run added lines of its own.
    EXPECT_GT(text.size(), head.size() + 80);
}

TEST_F(DynresFeed, TraceThatCannotBeOpenedLeavesTracingOff) {
    // The parent directory is not created, so opening the file fails. That costs a message and the
    // trace, no more: the second of the two lines is the usual announcement, and the feed stays
    // enabled.
    const std::filesystem::path path = temp_dir() / "missing" / "trace.csv";
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    const std::string out = setup();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 2);
    EXPECT_EQ(out.rfind("velkaroth: PSX_DYNRES_TRACE: ", 0), 0u);
    EXPECT_NE(out.find(path.string()), std::string::npos);
    EXPECT_NE(out.find("tracing off"), std::string::npos);
    EXPECT_EQ(g_dynres.trace, nullptr);
    EXPECT_EQ(g_dynres.enabled, 1);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// Hostile scripts: clocks that stand still, run backwards or jump, ledgers that shrink, a zero
// frequency, a zero period. Nothing divides by zero, busy time never goes below 0 and the level
// stays within floor..ceiling.
TEST_F(DynresFeed, HostileScriptsKeepTheLevelInRange) {
    struct Case {
        const char *name;
        std::function<void(int)> step; // one frame's change, frame number given
        bool rt;
    } cases[] = {
        {"still clock", [](int) { dynres_frame_step(); }, false},
        {"backwards clock",
         [](int i) {
             // Adding the wrapped negative goes back one period in u64 arithmetic. Even frames go
             // back by one and odd ones forward by two, so the clock still gains a period every
             // two frames.
             g_script.ticks += i % 2 ? 2 * kP : u64(-i64(kP));
             dynres_frame_step();
         },
         false},
        {"huge jumps",
         [](int i) {
             g_script.ticks += i % 3 ? kP : 1000000000000000ull;
             dynres_frame_step();
         },
         false},
        {"shrinking ledger",
         [](int i) {
             // The totals fall back to 0 on even frames, so a plain unsigned difference to the
             // previous frame would wrap to a huge number.
             g_script.ledger.swap_ticks = i % 2 ? 1000000000ull : 0;
             g_script.ledger.pairs = i % 2 ? 50 : 0;
             g_script.ledger.pair_ticks = i % 2 ? 900000000ull : 0;
             g_script.ticks += kP;
             dynres_frame_step();
         },
         false},
        {"zero frequency",
         [](int) {
             g_script.frequency = 0;
             g_script.ticks += kP;
             dynres_frame_step();
         },
         false},
        {"oversleeping pacer",
         [](int) {
             g_script.ticks += kP;
             dynres_note_pacing_wait(50 * kP);
             dynres_frame_step();
         },
         false},
        {"zero period",
         [](int) {
             g_frame_period_ms = 0;
             g_script.ticks += 3 * kP;
             dynres_frame_step();
         },
         false},
        {"render thread counters backwards and huge",
         [](int i) {
             // ~0ull / 2 is the largest i64 value. The costs alternate between it and 0, and the
             // space wait runs in the opposite phase, so that one falls while the other jumps.
             for (u64 &v : g_script.rt_costs)
                 v = i % 2 ? ~0ull / 2 : 0;
             g_script.rt.space_wait_ns = i % 2 ? 0 : ~0ull;
             g_script.fg_measured = i % 2 ? 7 : 0;
             g_script.fg_generated = i % 2 ? ~0ull : 0;
             g_script.fg_cost_ns = i % 2 ? ~0ull : 0;
             g_script.ticks += kP;
             dynres_frame_step();
         },
         true},
    };
    const std::filesystem::path path = temp_dir() / "hostile.csv";
    setenv("PSX_DYNRES_TRACE", path.c_str(), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fake_dynres::install(4);
        g_frame_period_ms = 15.625;
        g_script.rt_active = c.rt;
        setup();
        frame(0);
        for (int i = 0; i < 600; ++i) {
            c.step(i);
            ASSERT_GE(g_script.stats.current, 1);
            ASSERT_LE(g_script.stats.current, 4);
            ASSERT_GE(g_dynres.direct.level, 1);
            ASSERT_LE(g_dynres.direct.level, 4);
            ASSERT_GE(g_dynres.rt.level, 1);
            ASSERT_LE(g_dynres.rt.level, 4);
            ASSERT_GE(g_dynres.direct.win_busy, 0);
            ASSERT_TRUE(std::isfinite(g_dynres.direct.last_load));
            ASSERT_TRUE(std::isfinite(g_dynres.rt.last_load));
        }
        char buf[4096];
        ASSERT_LT(psx_dynres_status_json(buf, sizeof buf), int(sizeof buf));
        // JSON has no notation for infinities or NaN, so a parser that accepts the text also
        // proves that none was printed.
        EXPECT_TRUE(nlohmann::ordered_json::accept("{" + std::string(buf) + "}"));
    }
    // With no period nothing was measured: the trace has its header and nothing else.
    g_frame_period_ms = 0;
    const std::filesystem::path none = temp_dir() / "none.csv";
    setenv("PSX_DYNRES_TRACE", none.c_str(), 1);
    fake_dynres::install(4);
    setup();
    for (int i = 0; i < 600; ++i)
        frame(kP * 3, kP * 3);
    EXPECT_EQ(read(none), "t_s,level,load,late,vblank_hz,decision\n");
    EXPECT_EQ(g_dynres.direct.windows, 0u);
}

TEST_F(DynresFeed, NothingRunsWhileOff) {
    g_script.ceiling = 1;
    setup();
    const u64 pacing = g_dynres.pacing_total; // the run's total, kept across set-ups
    dynres_note_pacing_wait(1000);
    frame();
    frame();
    EXPECT_EQ(g_dynres.pacing_total, pacing);
    // 0 stands for no baseline: the step returned before taking one. The second half turns GL off
    // after a set-up that enabled the feed, which must stop it as well.
    EXPECT_EQ(g_dynres.prev_t, 0u);
    g_script.ceiling = 4;
    setup();
    g_gl_active = 0;
    frame();
    EXPECT_EQ(g_dynres.prev_t, 0u);
}

// The order matters, as expect_members compares the whole list in sequence. The status function
// writes either this list or the next, depending on the drawing mode; "mode" itself is a member of
// the second one only.
const char *const kDirectMembers[] = {"enabled",       "requested",        "ceiling",      "floor",
                                      "level",         "internal_lines",   "forced",       "load",
                                      "late",          "vblank_hz",        "scaled_share", "hold",
                                      "hold_s",        "last_reason",      "downs",        "ups",
                                      "undos",         "relapses",         "windows",      "held_windows",
                                      "steps",         "deferred",         "last_from",    "last_to",
                                      "last_ms",       "last_interval_ms", "last_prep_ms", "last_seed_ms",
                                      "last_rects_ms", "last_wide_ms",     "hr_reallocs",  "wide_reallocs",
                                      "step_cost_ms",  "down_blocked_s",   "up_blocked"};
const char *const kRtMembers[] = {"mode",
                                  "enabled",
                                  "requested",
                                  "ceiling",
                                  "floor",
                                  "level",
                                  "internal_lines",
                                  "forced",
                                  "load",
                                  "budget",
                                  "bp_share",
                                  "guest_hz",
                                  "cpu_ms",
                                  "gpu_ms",
                                  "guest_bound",
                                  "over",
                                  "scaled_share",
                                  "hold",
                                  "hold_s",
                                  "last_reason",
                                  "downs",
                                  "ups",
                                  "undos",
                                  "relapses",
                                  "windows",
                                  "held_windows",
                                  "guest_bound_windows",
                                  "thin_windows",
                                  "steps",
                                  "last_from",
                                  "last_to",
                                  "last_ms",
                                  "frames_measured",
                                  "gpu_frames",
                                  "frames_dropped",
                                  "down_blocked_s",
                                  "up_blocked",
                                  "fast_downs",
                                  "descent_armed"};
// %.Nf members parse as floats, %d and %llu ones as integers.
const char *const kFloatMembers[] = {
    "load",         "vblank_hz",    "scaled_share",  "hold_s",       "last_ms",      "last_interval_ms",
    "last_prep_ms", "last_seed_ms", "last_rects_ms", "last_wide_ms", "step_cost_ms", "down_blocked_s",
    "budget",       "bp_share",     "guest_hz",      "cpu_ms",       "gpu_ms"};

// Compares names, order and count in one step, then the kind of each value. The kind depends on
// the printed text: 4.0 parses as a float and 4 as an integer, so a changed format specifier fails
// here even when the number is the same.
void expect_members(const nlohmann::ordered_json &j, const char *const *names, size_t count) {
    std::vector<std::string> keys;
    for (const auto &item : j.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys, std::vector<std::string>(names, names + count));
    for (const auto &item : j.items()) {
        const std::string &k = item.key();
        const bool is_float = std::find_if(std::begin(kFloatMembers), std::end(kFloatMembers),
                                           [&](const char *f) { return k == f; }) != std::end(kFloatMembers);
        if (k == "hold" || k == "last_reason" || k == "mode")
            EXPECT_TRUE(item.value().is_string()) << k;
        else if (k == "up_blocked")
            EXPECT_TRUE(item.value().is_object()) << k;
        else if (is_float)
            EXPECT_TRUE(item.value().is_number_float()) << k;
        else
            EXPECT_TRUE(item.value().is_number_integer()) << k;
    }
}

TEST_F(DynresStatus, MembersInOrderInBothModes) {
    g_script.stats.steps = 7;
    g_script.stats.total_ms = 1.5;
    setup();
    // The block deadlines are absolute times and the status shows the seconds left to one decimal:
    // 12.34 gives 12.3 and 5.26 gives 5.3.
    g_dynres.direct.up_blocked_until[2] = now() + 12.34;
    g_dynres.direct.up_blocked_until[3] = now() + 40;
    g_dynres.direct.up_blocked_until[9] = now() + 40; // above the ceiling: not shown
    g_dynres.direct.down_blocked_until = now() + 5.26;
    nlohmann::ordered_json j = status();
    expect_members(j, kDirectMembers, std::size(kDirectMembers));
    EXPECT_EQ(j["up_blocked"].dump(), R"({"2":12.3,"3":40.0})");
    EXPECT_EQ(j["enabled"], 1);
    EXPECT_EQ(j["ceiling"], 4);
    EXPECT_EQ(j["level"], 4);
    EXPECT_EQ(j["internal_lines"], 960);
    EXPECT_EQ(j["steps"], 7);
    EXPECT_EQ(j["last_ms"], 1.5);
    EXPECT_EQ(j["step_cost_ms"], 4.0);
    EXPECT_EQ(j["down_blocked_s"], 5.3);
    EXPECT_EQ(j["last_reason"], "start");
    EXPECT_EQ(j["scaled_share"], 0.6);

    g_script.rt_active = 1;
    frame();
    frame();
    g_dynres.rt.up_blocked_until[1] = now() + 3;
    g_dynres.rt.up_blocked_until[4] = now() + 160;
    // Set after the last frame step: the status reads these totals from the renderer at the time
    // of the call.
    g_script.rt_costs[0] = 11;
    g_script.rt_costs[4] = 9;
    g_script.rt_costs[5] = 2;
    j = status();
    expect_members(j, kRtMembers, std::size(kRtMembers));
    EXPECT_EQ(j["mode"], "render_thread");
    EXPECT_EQ(j["budget"], 0.85);
    EXPECT_EQ(j["up_blocked"].dump(), R"({"1":3.0,"4":160.0})");
    EXPECT_EQ(j["frames_measured"], 11);
    EXPECT_EQ(j["gpu_frames"], 9);
    EXPECT_EQ(j["frames_dropped"], 2);
    EXPECT_EQ(j["descent_armed"], 1);
    EXPECT_EQ(j["hold"], "game entry");

    g_gl_active = 0;
    setup();
    j = status();
    EXPECT_EQ(j["enabled"], 0);
    EXPECT_EQ(j["floor"], 0);
}

// A buffer too short (or none) gets what fits, terminated, and the full length.
TEST_F(DynresStatus, ShortBuffersAndALongBlockList) {
    setup();
    char full[4096];
    const int n = psx_dynres_status_json(full, sizeof full);
    EXPECT_EQ(psx_dynres_status_json(nullptr, 0), n);
    EXPECT_EQ(psx_dynres_status_json(nullptr, 100), n);
    char small[10];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(psx_dynres_status_json(small, sizeof small), n);
    EXPECT_EQ(std::string(small), std::string(full, 9));

    // Every level of 32 blocked: "1":100.0 is 9 characters, the next eight 10 with their commas,
    // the rest 11; the list reaches 232 after level 22 and stops there.
    fake_dynres::install(32);
    setup();
    for (int l = 1; l <= 32; ++l)
        g_dynres.direct.up_blocked_until[l] = now() + 100;
    const nlohmann::ordered_json j = status();
    EXPECT_EQ(j["up_blocked"].size(), 22u);
    EXPECT_EQ(j["up_blocked"]["22"], 100.0);
}

TEST_F(DynresStatus, SummaryAndForce) {
    psx_dynres_summary(nullptr, nullptr, nullptr, nullptr);
    int e = -1, l = -1, f = -1, c = -1;
    g_gl_active = 0;
    setup();
    psx_dynres_summary(&e, &l, &f, &c);
    EXPECT_EQ(e, 0);
    EXPECT_EQ(f, 0);
    EXPECT_EQ(l, 4); // the renderer's own
    EXPECT_EQ(c, 4);
    EXPECT_EQ(psx_dynres_force(2), -1);

    g_gl_active = 1;
    g_video_dynres_min = 480;
    setup();
    psx_dynres_summary(&e, nullptr, &f, nullptr);
    EXPECT_EQ(e, 1);
    EXPECT_EQ(f, 2);
    // The cases run in order and build on each other. A force is clamped to floor..ceiling, so 99
    // becomes 4 and 1 becomes 2. Zero and negatives release it and leave the level where it is, at
    // 2 from the case before; the return value is the resulting level.
    struct Case {
        int ask, level, forced;
    } cases[] = {{3, 3, 3}, {99, 4, 4}, {1, 2, 2}, {0, 2, 0}, {-7, 2, 0}, {INT32_MIN, 2, 0}};
    for (const Case &k : cases) {
        EXPECT_EQ(psx_dynres_force(k.ask), k.level) << k.ask;
        EXPECT_EQ(g_dynres.direct.forced, k.forced);
        EXPECT_EQ(g_script.stats.current, k.level);
    }
    psx_dynres_summary(nullptr, &l, nullptr, nullptr);
    EXPECT_EQ(l, 2);
}

} // namespace
