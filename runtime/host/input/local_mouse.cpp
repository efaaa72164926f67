// The local mouse policy: a mod lets the mouse drive the game. A left click in the game window
// captures the mouse (relative mode), its motion goes to the mod as events and the mod answers
// each frame with a right-stick position; Escape, focus loss, a stale event, a moved stick or
// Start release it. One instance, driven from the event drain and the pad chain.
#include <cstdio>

#include "input.h"
#include "local_mouse.h"
#include "sdl_layer.h"

namespace {

constexpr int kPlayerSlot = 1;
constexpr int kScanEscape = 41, kScanLeftAlt = 226, kBindMouseBase = 512;
constexpr u64 kNoticeMs = 2000;

SDL_Window *s_window;
int s_live;
// The pad chain's last report, kept apart from the policy's copy which a release invalidates.
struct PadView {
    u32 buttons = 0xFFFF;
    u8 valid = 0, analog = 0, stick_deflected = 0, start_pressed = 0;
} s_pad;
PsxLocalMouseClock s_clock;
PsxLocalMouseCapture s_capture;

int binding_of(int control) {
    if (control == psx::kMouseEscape) return kScanEscape;
    if (control == psx::kMouseLeftAlt) return kScanLeftAlt;
    return kBindMouseBase + control;
}

bool capture_hook(bool on) {
    return s_capture ? s_capture(s_window, on) != 0 : psx_sdl_set_relative_mouse_mode(s_window, on) != 0;
}
void suppress_hook(int control) { psx_keybinds_suppress_control(kPlayerSlot, binding_of(control)); }
void notice_hook(const char *text) { input_toast(text, kNoticeMs); }

psx::LocalMousePolicy s_policy({capture_hook, suppress_hook, notice_hook});

u64 now_ns() { return s_clock ? s_clock() : psx_sdl_ticks_ns(); }

bool hold_bound(int control) {
    if (control == 0) return false;
    const int bind = binding_of(control);
    for (int i = 0; i < PSX_KEYBINDS_INPUTS; ++i)
        if (psx_keybinds_get_button(kPlayerSlot, i) == bind ||
            psx_keybinds_get_button_alt(kPlayerSlot, i) == bind)
            return true;
    return false;
}

void refresh(u64 now) {
    psx::LocalMouseHost h;
    h.buttons = s_pad.buttons;
    h.live = s_live != 0;
    h.focused = psx_sdl_window_keyboard_ready(s_window) != 0;
    h.pad_valid = s_pad.valid;
    h.pad_analog = s_pad.analog;
    h.stick_deflected = s_pad.stick_deflected;
    h.start_pressed = s_pad.start_pressed;
    h.hold_bound = hold_bound(s_policy.hold_control());
    s_policy.update(now, h);
}

// A control's press or release: hidden when it was suppressed for player 1 (an up event lifts that)
// or when the policy consumed it.
int offer_control(int binding, int control, u64 event, u64 now, bool down, bool repeat) {
    const bool suppressed = psx_keybinds_control_suppressed(kPlayerSlot, binding) != 0;
    if (!down) psx_keybinds_release_control(kPlayerSlot, binding);
    const int consumed = control ? s_policy.control(event, now, control, down, repeat) : 0;
    return suppressed || consumed;
}

} // namespace

extern "C" {

int psx_mod_set_local_mouse_policy(const ZIDUraMousePolicy *policy) {
    if (s_policy.install(policy)) return 1;
    std::fprintf(
        stderr,
        "velkaroth: local mouse policy rejected (null/invalid, struct_size %u expected %u, or one is "
        "already registered)\n",
        policy ? policy->struct_size : 0u, static_cast<unsigned>(sizeof(ZIDUraMousePolicy)));
    return 0;
}
int psx_mod_set_local_mouse_persistent_capture(u32 on) { return s_policy.persistent_capture(on); }
int psx_mod_set_local_mouse_capture_across_transitions(u32 on) {
    return s_policy.capture_across_transitions(on);
}

void psx_local_mouse_clear(void) {
    s_policy.clear();
    s_pad = PadView{};
    s_window = nullptr;
    s_live = 0;
}
int psx_local_mouse_installed(void) { return s_policy.installed() ? 1 : 0; }
void psx_local_mouse_reset(void) {
    s_policy.reset();
    s_pad.valid = s_pad.analog = 0;
}

void psx_local_mouse_begin(SDL_Window *window, int live) {
    if (!s_policy.installed()) return;
    if (window != s_window) psx_local_mouse_reset();
    s_window = window;
    s_live = live;
    const u64 now = now_ns();
    refresh(now);
    if (s_policy.left_down() && !(host_mouse_buttons() & 1u))
        s_policy.control(now, now, psx::kMouseLeft, false, false);
    const int hold = s_policy.hold_control();
    if (s_policy.hold_down()) {
        const bool held = hold == psx::kMouseLeftAlt ? host_keyboard_view()[kScanLeftAlt] != 0
                                                     : (host_mouse_buttons() >> (hold - 1)) & 1u;
        if (!held) s_policy.control(now, now, hold, false, false);
    }
}

int psx_local_mouse_event(const void *sdl_event) {
    PsxSdlMouseEvent e;
    if (!psx_sdl_mouse_event_read(sdl_event, s_window, &e)) return 0;
    const bool installed = s_policy.installed();
    const u64 now = now_ns();
    // The host view is refreshed for the events the policy reads; any other key only meets the
    // suppression of player 1's controls.
    switch (e.kind) {
    case PSX_SDL_MOUSE_EVENT_WINDOW_LOST:
        if (installed && e.in_window) psx_local_mouse_reset();
        return 0;
    case PSX_SDL_MOUSE_EVENT_KEY: {
        int control = 0;
        if (installed && e.in_window)
            control = e.scancode == kScanEscape    ? psx::kMouseEscape
                      : e.scancode == kScanLeftAlt ? psx::kMouseLeftAlt
                                                   : 0;
        if (control) refresh(now);
        return offer_control(e.scancode, control, e.time_ns, now, e.down != 0, e.repeat != 0);
    }
    case PSX_SDL_MOUSE_EVENT_MOTION:
        if (installed && e.in_window && e.real_mouse) {
            refresh(now);
            s_policy.motion(e.time_ns, now, e.dx, e.dy);
        }
        return 0;
    case PSX_SDL_MOUSE_EVENT_BUTTON: {
        if (e.button < 1 || e.button > psx::kMouseLastButton || !e.real_mouse) return 0;
        const int control = installed && (e.in_window || !e.down) ? e.button : 0;
        if (control) refresh(now);
        return offer_control(kBindMouseBase + e.button, control, e.time_ns, now, e.down != 0, false);
    }
    default:
        return 0;
    }
}

void psx_local_mouse_pad(int valid, int analog, u16 buttons, u8 *right_x, u8 *right_y) {
    if (!s_policy.installed()) return;
    s_pad.valid = valid != 0;
    s_pad.analog = analog != 0;
    s_pad.stick_deflected = (right_x && *right_x != 0x80) || (right_y && *right_y != 0x80);
    s_pad.start_pressed = !(buttons & PSX_PAD_START);
    s_pad.buttons = buttons;
    const u64 now = now_ns();
    refresh(now);
    s_policy.sample(now, right_x, right_y);
}

void psx_local_mouse_set_clock_for_test(PsxLocalMouseClock clock) { s_clock = clock; }
void psx_local_mouse_set_capture_hook_for_test(PsxLocalMouseCapture capture) { s_capture = capture; }

} // extern "C"
