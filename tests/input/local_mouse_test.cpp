// The local mouse policy through SDL's event queue and the real relative mouse mode, with a fake
// mod registration recording what it is sent and an injected clock for the 250 ms rule; the
// state machine alone (for motion SDL2's integer events cannot carry) with hooks of the test's.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "frame_window.h"
#include "host.h"
#include "input.h"
#include "input/local_mouse.h"
#include "input_test_util.h"
#include "mod_input.h"
#include "sdl_layer.h"

namespace {

// One millisecond in nanoseconds, the unit of the policy's clock.
constexpr u64 kMs = 1000000;
constexpr int kScanEscape = 41, kScanLeftAlt = 226;

// The callbacks are plain function pointers with no context argument, so what they record and
// answer lives at file scope. It outlasts a test, which is why SetUp puts each value back.
std::vector<ZIDUraMouseEvent> s_events;
ZIDUraMouseStick s_stick;
int s_wants = 1;
u64 s_offset_ns; // added to SDL's clock: how late the policy handles an event
std::vector<std::string> s_toasts;
int s_sink_mouse_buttons, s_sink_escapes;

int wants(u32) { return s_wants; }
void record(const ZIDUraMouseEvent *e) { s_events.push_back(*e); }
// Reports success whatever s_stick holds, so judging the values is left to the policy. That lets a
// test hand it a sample that is out of range.
int fill(u64, ZIDUraMouseStick *stick) {
    *stick = s_stick;
    return 1;
}
// An event's age is this clock less the event's own time. Raising s_offset_ns makes an event look
// old without the test having to sleep.
u64 late_clock() { return psx_sdl_ticks_ns() + s_offset_ns; }
void toast(const char *text, int) { s_toasts.emplace_back(text); }
// Sees what the policy let through and consumes nothing itself, so a count of zero means the event
// was withheld before it got here.
int sink(const void *event, void *) {
    SDL_Event e;
    std::memcpy(&e, event, sizeof e);
    if (e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP) ++s_sink_mouse_buttons;
    if ((e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) && e.key.keysym.scancode == kScanEscape)
        ++s_sink_escapes;
    return 0;
}

// Counts the recorded events of one kind since s_events was last cleared.
int count(u32 kind) {
    int n = 0;
    for (const ZIDUraMouseEvent &e : s_events)
        n += e.kind == kind;
    return n;
}

// Runs the policy against a real window, since capture depends on keyboard focus and on SDL's
// relative mouse mode. A typical test installs a policy, starts a frame so that the host counts as
// ready, captures with a click, then pushes events and drains them.
class local_mouse : public testing::Test {
  protected:
    void SetUp() override {
        // The X server's window gets keyboard focus; other tests of the binary pick the dummy driver.
        SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, "x11", SDL_HINT_OVERRIDE);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
        InputTestState::reset();
        window_ = SDL_CreateWindow("local mouse", 0, 0, 64, 64, SDL_WINDOW_SHOWN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // Focus is granted asynchronously by the X server, so the request is repeated with the
        // events pumped in between, for at least a second in all (200 waits of 5 ms) before the
        // test gives up.
        for (int i = 0; i < 200 && !(SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS); ++i) {
            SDL_SetWindowInputFocus(window_);
            SDL_PumpEvents();
            SDL_Delay(5);
        }
        ASSERT_TRUE(SDL_GetWindowFlags(window_) & SDL_WINDOW_INPUT_FOCUS);
        // Creating and focusing the window queues events of its own. They are dropped so that the
        // first drain handles just what the test pushed.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        s_events.clear();
        s_toasts.clear();
        // The second field is 0 here and 1 in the test that expects the sample to reach the stick;
        // 128 is the centre of both axes.
        s_stick = {16, 0, 128, 128};
        s_wants = 1;
        s_offset_ns = 0;
        s_sink_mouse_buttons = s_sink_escapes = 0;
        psx_local_mouse_set_clock_for_test(late_clock);
        input_set_toast_hook_for_test(toast);
        psx_host_set_input_sink(sink, nullptr);
    }
    void TearDown() override {
        // The policy goes first, while the window, the sink and the hooks it may call are still in
        // place.
        psx_local_mouse_clear();
        psx_local_mouse_set_clock_for_test(nullptr);
        psx_local_mouse_set_capture_hook_for_test(nullptr);
        psx_host_set_input_sink(nullptr, nullptr);
        input_set_toast_hook_for_test(nullptr);
        SDL_SetRelativeMouseMode(SDL_FALSE);
        InputTestState::reset();
        // Google Test runs TearDown even after a fatal failure in SetUp, so the window may never
        // have been created.
        if (window_) SDL_DestroyWindow(window_);
        SDL_Quit();
    }
    // policy_ is a member, so the registration stays valid for the whole test. Registering is
    // refused while another policy is installed, so a test that installs twice has to clear in
    // between.
    void install(u32 hold_mode = 0) {
        policy_ = {sizeof(ZIDUraMousePolicy), hold_mode, wants, record, fill};
        ASSERT_EQ(psx_mod_set_local_mouse_policy(&policy_), 1);
    }
    // One frame's start: the policy begun live and the pad chain's report of an analog pad.
    void frame(u16 buttons = 0xFFFF, u8 rx = 0x80, u8 ry = 0x80) {
        psx_local_mouse_begin(window_, 1);
        pad(buttons, rx, ry);
    }
    // Pad buttons are active low: 0xFFFF is nothing held and a cleared bit is a press. The stick
    // bytes go in by address because the policy may overwrite them, and a test then reads the
    // result from rx_ and ry_. Each call sets them afresh, to the centre by default.
    void pad(u16 buttons = 0xFFFF, u8 rx = 0x80, u8 ry = 0x80) {
        rx_ = rx;
        ry_ = ry;
        psx_local_mouse_pad(1, 1, buttons, &rx_, &ry_);
    }
    // No timestamp is filled in: SDL_PushEvent stamps the event, so its age counts from the push.
    // The which argument lets a test pose as a touch screen.
    void push_button(int button, bool down, u32 which = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = SDL_GetWindowID(window_);
        e.button.which = which;
        e.button.button = static_cast<Uint8>(button);
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void push_motion(int dx, int dy) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = SDL_GetWindowID(window_);
        e.motion.xrel = dx;
        e.motion.yrel = dy;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void push_window(Uint8 event) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = SDL_GetWindowID(window_);
        e.window.event = event;
        ASSERT_EQ(SDL_PushEvent(&e), 1);
    }
    void drain() { ASSERT_TRUE(drain_host_events()); }
    // A fresh left click, handled at once: captured.
    void capture() {
        // The button is left down on purpose. Without persistent capture its release would end the
        // capture, so a test that needs the button up pushes the release itself.
        push_button(SDL_BUTTON_LEFT, true);
        drain();
        ASSERT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE);
    }

    SDL_Window *window_ = nullptr;
    ZIDUraMousePolicy policy_{};
    u8 rx_ = 0x80, ry_ = 0x80;
};

TEST_F(local_mouse, AStaleClickDoesNotCaptureAFreshOneDoesAndIsHiddenFromPlayer1) {
    install();
    frame();
    // 300 ms is past the 250 ms limit, so the click is too old to capture.
    s_offset_ns = 300 * kMs;
    push_button(SDL_BUTTON_LEFT, true);
    drain();
    EXPECT_EQ(count(ZIDURA_MOUSE_CAPTURE), 0);
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // The stale press has to be let go before the next one can count as a fresh click.
    push_button(SDL_BUTTON_LEFT, false);
    drain();

    s_offset_ns = 0;
    frame();
    s_events.clear();
    s_sink_mouse_buttons = 0;
    capture();
    ASSERT_EQ(count(ZIDURA_MOUSE_CAPTURE), 1);
    // 32 bytes is the size a mod is told to expect of an event.
    EXPECT_EQ(s_events.back().struct_size, 32u);
    EXPECT_EQ(s_sink_mouse_buttons, 0) << "the capturing click goes no further";
    // 513 is the control code of the left mouse button. Suppressing it for slot 1 keeps the
    // capturing click from also working as a bound pad button.
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 1);
    // The release of the click that captured also ends a non-persistent capture.
    push_button(SDL_BUTTON_LEFT, false);
    drain();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(s_sink_mouse_buttons, 0);
    EXPECT_EQ(psx_keybinds_control_suppressed(1, 513), 0);
}

TEST_F(local_mouse, EscapeReleasesAndIsHiddenUntilItsKeyUpWhileTheKeyboardViewSeesIt) {
    install();
    frame();
    capture();
    s_events.clear();
    ASSERT_EQ(psx_sdl_push_key_event(1, kScanEscape, 0, window_), 1);
    drain();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    // At least one, not exactly one: the test does not fix how often the mod is told.
    EXPECT_GE(count(ZIDURA_MOUSE_RELEASE), 1);
    // The keyboard view is updated even for a key the policy hides. Otherwise the key-up could
    // leave it out of step with the real keyboard.
    EXPECT_EQ(host_keyboard_view()[kScanEscape], 1);
    ASSERT_EQ(psx_sdl_push_key_event(0, kScanEscape, 0, window_), 1);
    drain();
    EXPECT_EQ(s_sink_escapes, 0) << "neither the press nor its release reaches the host";
    EXPECT_EQ(host_keyboard_view()[kScanEscape], 0);
    // Once released, Escape passes again.
    ASSERT_EQ(psx_sdl_push_key_event(1, kScanEscape, 0, window_), 1);
    drain();
    EXPECT_EQ(s_sink_escapes, 1);
}

TEST_F(local_mouse, StartReleasesOrSuspendsWithPersistentCaptureAcrossTransitions) {
    // Both modes share one body. In the plain mode Start ends the capture; with both settings on
    // it merely pauses it.
    for (const bool persistent : {false, true}) {
        SCOPED_TRACE(persistent);
        install();
        if (persistent) {
            ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
            ASSERT_EQ(psx_mod_set_local_mouse_capture_across_transitions(1), 1);
        }
        frame();
        capture();
        if (persistent) {
            push_button(SDL_BUTTON_LEFT, false);
            drain();
            ASSERT_EQ(SDL_GetRelativeMouseMode(), SDL_TRUE) << "persistent capture outlives the click";
        }
        s_events.clear();
        // Clearing the Start bit presses it. The mod is told of a release in both modes, but the
        // real mouse stays grabbed when the capture is just suspended.
        pad(0xFFFF & ~PSX_PAD_START);
        EXPECT_EQ(count(ZIDURA_MOUSE_RELEASE), 1);
        EXPECT_EQ(SDL_GetRelativeMouseMode(), persistent ? SDL_TRUE : SDL_FALSE);
        // A suspended capture resumes when Start is let go; motion flows again.
        frame();
        // Motion tells a resumed capture from a lost one: the mod gets one event in the persistent
        // round and none in the other.
        push_motion(3, -4);
        drain();
        EXPECT_EQ(count(ZIDURA_MOUSE_MOTION), persistent ? 1 : 0);
        // Clearing also ends a persistent capture and frees the registration for the next round's
        // install.
        psx_local_mouse_clear();
        EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    }
}

TEST_F(local_mouse, FocusLossAndMinimisingRelease) {
    for (const Uint8 event :
         {SDL_WINDOWEVENT_FOCUS_LOST, SDL_WINDOWEVENT_MINIMIZED, SDL_WINDOWEVENT_HIDDEN}) {
        SCOPED_TRACE(static_cast<int>(event));
        install();
        frame();
        capture();
        push_window(event);
        drain();
        EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
        // The policy is still installed after the release, so it has to be cleared before the next
        // event's round can register again.
        psx_local_mouse_clear();
    }
}

// The run's end lets the mouse go first: a captured mouse is released and the mod's policy is gone,
// so a policy of the next session can register.
TEST_F(local_mouse, TheRunsShutdownReleasesTheMouseAndWithdrawsThePolicy) {
    install();
    frame();
    capture();
    shutdown_runtime();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(psx_local_mouse_installed(), 0);
    // Succeeds only if the shutdown freed the registration, since a second policy is refused while
    // one is installed.
    install();
}

TEST_F(local_mouse, MotionZeroSendsNothingHugeReleasesAndTouchIsIgnored) {
    install();
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();
    capture();
    // Two motions are pushed and one arrives, with 5 and 7: the zero one is dropped rather than
    // sent or added.
    push_motion(0, 0);
    push_motion(5, 7);
    drain();
    ASSERT_EQ(count(ZIDURA_MOUSE_MOTION), 1);
    EXPECT_EQ(s_events.back().dx, 5.0);
    EXPECT_EQ(s_events.back().dy, 7.0);
    // 2,000,000,000 still fits SDL's 32-bit field but is above the policy's limit of
    // 1,000,000,000, so the capture ends and the motion is not passed on.
    push_motion(2000000000, 0);
    drain();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(count(ZIDURA_MOUSE_MOTION), 1);
    // A click from a touch screen is no mouse.
    frame();
    // The new frame made the host ready again, so it is the device id of the click that is refused
    // here.
    push_button(SDL_BUTTON_LEFT, true, SDL_TOUCH_MOUSEID);
    drain();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST_F(local_mouse, TheSampleWritesTheRightStickAndAnOutOfRangeOneReleases) {
    install();
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();
    capture();
    s_stick = {16, 1, 0x20, 0xE0};
    pad();
    EXPECT_EQ(rx_, 0x20);
    EXPECT_EQ(ry_, 0xE0);
    // 256 is one past the largest stick byte. Cutting it to eight bits would give 0, a full push
    // to the left, so the whole sample is refused and the mouse let go.
    s_stick = {16, 1, 256, 0x80};
    pad();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
    EXPECT_EQ(rx_, 0x80) << "a refused sample leaves the stick alone";
    // A moved local right stick is no ready host: no capture.
    frame(0xFFFF, 0xFF, 0x80);
    // capture() left the button down, so it is released first to make the next press a new click.
    push_button(SDL_BUTTON_LEFT, false);
    push_button(SDL_BUTTON_LEFT, true);
    drain();
    EXPECT_EQ(SDL_GetRelativeMouseMode(), SDL_FALSE);
}

TEST_F(local_mouse, ABoundHoldControlIsDisabledWithOneNotice) {
    // Hold mode 2 listens to left Alt, and here the same key is slot 1's Up, so one press would do
    // two things.
    psx_keybinds_set_button_for_test(1, 0, kScanLeftAlt);
    install(2);
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();
    // A second frame before the capture, and a third after the key press, would each repeat a
    // notice that was not limited to one.
    frame();
    capture();
    ASSERT_EQ(psx_sdl_push_key_event(1, kScanLeftAlt, 0, window_), 1);
    drain();
    frame();
    EXPECT_EQ(count(ZIDURA_MOUSE_HOLD_START), 0);
    int notices = 0;
    for (const std::string &t : s_toasts)
        notices += t == "Mouse hold disabled: control is bound to P1";
    EXPECT_EQ(notices, 1);
}

TEST_F(local_mouse, AFreeHoldControlStartsAndEndsAHold) {
    install(2);
    ASSERT_EQ(psx_mod_set_local_mouse_persistent_capture(1), 1);
    frame();
    capture();
    ASSERT_EQ(psx_sdl_push_key_event(1, kScanLeftAlt, 0, window_), 1);
    drain();
    EXPECT_EQ(count(ZIDURA_MOUSE_HOLD_START), 1);
    ASSERT_EQ(psx_sdl_push_key_event(0, kScanLeftAlt, 0, window_), 1);
    drain();
    ASSERT_EQ(count(ZIDURA_MOUSE_HOLD_END), 1);
    // The end of a hold carries no time: the field is 0.
    EXPECT_EQ(s_events.back().time_ns, 0u);
}

TEST_F(local_mouse, ARefusedCaptureSaysSoOnceAndKeepsNativeControls) {
    // Refuses to capture but agrees to release, as when the system denies the grab. The lambda
    // captures nothing, so it converts to a plain function pointer.
    psx_local_mouse_set_capture_hook_for_test([](SDL_Window *, int on) { return on ? 0 : 1; });
    install();
    // The second round is a complete new click that is refused again, which shows that the notice
    // is not repeated.
    for (int i = 0; i < 2; ++i) {
        frame();
        push_button(SDL_BUTTON_LEFT, true);
        push_button(SDL_BUTTON_LEFT, false);
        drain();
    }
    EXPECT_EQ(count(ZIDURA_MOUSE_CAPTURE), 0);
    int notices = 0;
    for (const std::string &t : s_toasts)
        notices += t == "Mouse capture failed; native controls remain active";
    EXPECT_EQ(notices, 1);
}

TEST_F(local_mouse, BadRegistrationsAreRefusedWithTheLine) {
    struct Case {
        u32 size, hold;
        // Each case breaks one rule: a size one byte short, a hold mode past the last one (2), and
        // a missing event callback.
        bool callbacks;
    } cases[] = {{31, 0, true}, {32, 3, true}, {32, 0, false}};
    for (const Case &c : cases) {
        ZIDUraMousePolicy p{c.size, c.hold, wants, c.callbacks ? record : nullptr, fill};
        testing::internal::CaptureStderr();
        EXPECT_EQ(psx_mod_set_local_mouse_policy(&p), 0);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("velkaroth: local mouse policy rejected (null/invalid, struct_size " +
                           std::to_string(c.size) + " expected 32"),
                  std::string::npos)
            << err;
        EXPECT_EQ(psx_local_mouse_installed(), 0);
    }
    EXPECT_EQ(psx_mod_set_local_mouse_policy(nullptr), 0);
    install();
    // This registration is valid in itself; it is refused because the first one is still
    // installed.
    ZIDUraMousePolicy second{32, 0, wants, record, fill};
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_local_mouse_policy(&second), 0);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("already registered"), std::string::npos);
    // A policy is installed at this point, so it is the value 2 that is refused.
    EXPECT_EQ(psx_mod_set_local_mouse_persistent_capture(2), 0);
}

// The state machine with hooks of its own: motion SDL2's integer events cannot carry.
bool s_captured;
bool fake_capture(bool on) {
    s_captured = on;
    return true;
}
void fake_suppress(int) {}
void fake_notice(const char *) {}

TEST(local_mouse_policy, NonFiniteMotionReleasesInsteadOfPassing) {
    const double nan = std::numeric_limits<double>::quiet_NaN(),
                 inf = std::numeric_limits<double>::infinity();
    // The last value is the smallest whole step over the limit, and a double holds it exactly. The
    // not-a-number case matters because every ordered comparison with it is false, so a plain
    // "greater than the limit" test would let it pass.
    for (const double bad : {nan, inf, -inf, 1e9 + 1}) {
        s_events.clear();
        s_wants = 1;
        // A new policy for each value, with no SDL window or event queue: the test passes in every
        // time and host state itself.
        psx::LocalMousePolicy p({fake_capture, fake_suppress, fake_notice});
        const ZIDUraMousePolicy reg{32, 0, wants, record, fill};
        ASSERT_EQ(p.install(&reg), 1);
        psx::LocalMouseHost host;
        host.live = host.focused = host.pad_valid = host.pad_analog = 1;
        const u64 t = 1000 * kMs;
        p.update(t - kMs, host); // the first update is a gap and releases
        p.update(t, host);
        // The event time and the current time are equal, so the click has age 0 and captures.
        ASSERT_EQ(p.control(t, t, 1, true, false), 1);
        ASSERT_TRUE(s_captured);
        // Both ends of the range are allowed, so exactly 1e9 and -1e9 must reach the mod before
        // the bad value is tried.
        p.motion(t, t, 1e9, -1e9);
        EXPECT_EQ(count(ZIDURA_MOUSE_MOTION), 1) << "the limit itself passes";
        p.motion(t, t, bad, 0);
        EXPECT_FALSE(s_captured);
        EXPECT_FALSE(p.captured());
        EXPECT_EQ(count(ZIDURA_MOUSE_MOTION), 1);
    }
}

} // namespace
