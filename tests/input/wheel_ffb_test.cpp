// Wheel force feedback through a recording back end put in the back-end table (no haptic device
// is available here): the force for each command and strength, playing and stopping, the player
// switch with its line, the trace line, and the save-state menu stopping the force on entry.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <string>
#include <vector>

#include "frame_window.h"
#include "input.h"
#include "input_test_util.h"
#include "window/window_internal.h"

namespace {

// Holds one play call by value. The back end receives the force through a pointer, so its fields
// are copied here for checks that run after the call has returned.
struct Played {
    i16 constant;
    u16 spring;
    u32 ms;
};
// Both recorders sit at file level because the back end's callbacks are lambdas without captures;
// SetUp empties them before each test.
std::vector<Played> s_played;
int s_stops;

// The table holds a null context, the play callback and the stop callback. It is handed over by
// address, so it has static storage and outlives the tests that use it.
const PsxJogconHapticBackend kRecording{nullptr,
                                        [](void *, const PsxJogconFfb *f, u32 ms) {
                                            s_played.push_back({f->constant, f->spring, ms});
                                        },
                                        [](void *) { ++s_stops; }};

class wheel_ffb : public testing::Test {
  protected:
    void SetUp() override {
        // The fixture starts with both switches off and a fresh player 0, and puts the recorder in
        // last, so the counts begin at zero for the test body.
        InputTestState::reset();
        g_players[0] = PlayerInput{};
        g_jogcon_ffb = g_jogcon_ffb_invert = false;
        s_played.clear();
        s_stops = 0;
        wheel_ffb_set_backend_override_for_test(&kRecording);
    }
    void TearDown() override {
        // The force is set to zero while the recorder is still in the table, so a stop caused here
        // reaches the recorder; only then is the override removed and the shared state cleared.
        wheel_ffb_zero(g_players[0]);
        wheel_ffb_set_backend_override_for_test(nullptr);
        g_jogcon_ffb = g_jogcon_ffb_invert = false;
        g_players[0] = PlayerInput{};
        InputTestState::reset();
    }
    // Type 2 is the one that yields a force in the table below; the same command with type 1 gives
    // zero. The final false leaves the trace off.
    static void frame(u8 command, u8 strength, int type = 2) {
        wheel_ffb_frame(g_players[0], type, command, strength, false);
    }
};

TEST_F(wheel_ffb, TheForceForEachCommandAndStrength) {
    // Only the low four bits count: 0x31 acts as command 1 and 0xF7 as strength 7. The level is
    // 32767 * strength / 15, rounded down, so 7 gives 15291 and 1 gives 2184. Invert changes the
    // sign of the constant force but leaves the spring as it is.
    const struct {
        bool on;
        int type;
        u8 command, strength;
        bool invert;
        i16 constant;
        u16 spring;
    } cases[] = {
        {true, 2, 1, 15, false, 32767, 0},  {true, 2, 1, 15, true, -32767, 0},
        {true, 2, 2, 15, false, -32767, 0}, {true, 2, 2, 15, true, 32767, 0},
        {true, 2, 1, 7, false, 15291, 0},   {true, 2, 0x31, 0xF7, false, 15291, 0},
        {true, 2, 3, 15, false, 0, 32767},  {true, 2, 15, 1, true, 0, 2184},
        {true, 2, 0, 15, false, 0, 0},      {true, 2, 1, 0, false, 0, 0},
        {false, 2, 1, 15, false, 0, 0},     {true, 1, 1, 15, false, 0, 0},
    };
    for (const auto &c : cases) {
        const PsxJogconFfb f = jogcon_ffb_force(c.on, c.type, c.command, c.strength, c.invert);
        // The casts make the message print numbers, since a u8 would be streamed as a character.
        EXPECT_EQ(f.constant, c.constant) << int(c.command) << "/" << int(c.strength);
        EXPECT_EQ(f.spring, c.spring) << int(c.command) << "/" << int(c.strength);
    }
}

TEST_F(wheel_ffb, PlaysEveryFrameStopsOnceAndFollowsThePlayerSwitch) {
    frame(1, 15);
    EXPECT_TRUE(s_played.empty()) << "off by default";
    testing::internal::CaptureStdout();
    // The call returns the resulting state, and both calls give 1. The captured text holds a
    // single line, so setting the value it already has prints nothing.
    EXPECT_EQ(psx_jogcon_ffb_set_player_enabled(1), 1);
    EXPECT_EQ(psx_jogcon_ffb_set_player_enabled(1), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: EXPERIMENTAL JogCon wheel force feedback on (player setting)\n");
    // The same force sent in two frames is played twice, each time for 120 ms: a held force is
    // renewed by later frames, not started once and left.
    frame(1, 15);
    frame(1, 15);
    ASSERT_EQ(s_played.size(), 2u);
    EXPECT_EQ(s_played[0].constant, 32767);
    EXPECT_EQ(s_played[0].ms, 120u);
    // A spring command plays the spring alone: the constant's level is 0, which stops it.
    frame(3, 15);
    EXPECT_EQ(s_played.back().constant, 0);
    EXPECT_EQ(s_played.back().spring, 32767);
    // Three frames without force, two by command 0 and one by strength 0, add up to one stop,
    // because the force is already off after the first. The play count stays at 3: two constant
    // forces and one spring.
    frame(0, 15);
    frame(0, 15);
    frame(1, 0);
    EXPECT_EQ(s_stops, 1);
    EXPECT_EQ(g_players[0].haptic.last.spring, 0);
    EXPECT_EQ(s_played.size(), 3u);

    // A force must be running here, or switching off would have nothing to stop. The second stop
    // is counted before another frame is sent.
    frame(2, 15);
    testing::internal::CaptureStdout();
    EXPECT_EQ(psx_jogcon_ffb_set_player_enabled(0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: EXPERIMENTAL JogCon wheel force feedback off (player setting)\n");
    EXPECT_EQ(s_stops, 2) << "switching off stops at once";
    EXPECT_EQ(g_players[0].haptic.last.constant, 0);
    // The count is taken after switching off, so the next frame shows that a full-strength command
    // no longer reaches the back end.
    const size_t played = s_played.size();
    frame(1, 15);
    EXPECT_EQ(s_played.size(), played);
}

TEST_F(wheel_ffb, TheTraceLineOnEachChangeAndTheTitlesLine) {
    testing::internal::CaptureStdout();
    // Besides switching the force on, this call sets the invert, which is why command 1 is traced
    // below as -32767.
    jogcon_ffb_title_default(true, true);
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "velkaroth: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the player "
        "setting overrides)\n");
    testing::internal::CaptureStdout();
    // Three frames give two lines: the second repeats the first and prints nothing, while the
    // third is printed because its command changed. Player 0 appears as slot 1.
    wheel_ffb_frame(g_players[0], 2, 1, 15, true);
    wheel_ffb_frame(g_players[0], 2, 1, 15, true);
    wheel_ffb_frame(g_players[0], 2, 0, 15, true);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth ffb: slot=1 jogcon cmd=1 strength=15 constant=-32767 spring=0 host=none\n"
              "velkaroth ffb: slot=1 jogcon cmd=0 strength=15 constant=0 spring=0 host=none\n");
}

TEST_F(wheel_ffb, EnteringTheSaveStateMenuSetsTheForceToZero) {
    // The dummy driver lets SDL start without a display, and override priority makes the hint win
    // over an environment variable.
    SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "dummy", SDL_HINT_OVERRIDE);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    host_keymap_load(nullptr);
    // The switch is set directly, so the player setting's line is not printed.
    g_jogcon_ffb = true;
    // A force has to be playing before the menu is entered; the stop count of 0 makes sure that
    // the later stop comes from the menu.
    frame(1, 15);
    ASSERT_EQ(s_stops, 0);
    savestate_menu_open = true;
    SDL_Event e{};
    // The key press is queued before the loop is entered. The loop runs on this thread, so the
    // test could not push the event afterwards, and Escape is what closes the menu.
    e.type = SDL_KEYDOWN;
    e.key.state = SDL_PRESSED;
    e.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    e.key.keysym.sym = SDLK_ESCAPE;
    ASSERT_EQ(SDL_PushEvent(&e), 1);
    savestate_menu_host_pause_loop();
    EXPECT_FALSE(savestate_menu_open);
    EXPECT_EQ(s_stops, 1);
    EXPECT_FALSE(g_players[0].haptic.playing);
    // The menu flag and the guard times are globals, so they are put back for the tests that
    // follow.
    savestate_menu_open = false;
    g_savestate_input_guard_min_until = g_savestate_input_guard_max_until = 0;
    SDL_Quit();
}

} // namespace
