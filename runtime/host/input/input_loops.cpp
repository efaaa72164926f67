// The pause loops that input drives: the fallback game menu, the save-state menu with its slot
// submit, and the rewind browser with its navigation. Each follows the window's pause-loop
// pattern: its own events and gamepad each 8 ms turn, the held picture re-presented, and the
// input guard armed on the way out. Also the post-load input guard's held-input test.
#include <cstdio>
#include <cstdlib>

#include "debug.h"
#include "frame_window.h"
#include "input.h"
#include "input_internal.h"
#include "netplay.h"
#include "platform.h"
#include "sdl_layer.h"
#include "state.h"
#include "window/window_internal.h"

namespace {

// Runs three menus that hold the game, each in its own loop of polling events, reading the
// gamepad, presenting and sleeping until its menu reports closed. Events go through
// loop_event_common first, which may end the run or swap the gamepad, and what remains reaches the
// menu's own key handling. Keyboard and gamepad actions in the save-state menu meet in set_slot,
// savestate_menu_submit and close_savestate_menu, which change the open flag and slot the loop
// tests. Gamepad buttons there act on the press, so the previous turn's state is kept.
constexpr int kSlots = 12, kTurnMs = 8, kStickPush = 16000;
// A held direction moves about six slots a second.
constexpr u64 kSlotRepeatMs = 160;
// Offsets from the moment of arming: a guard armed at tick 1000 gets the limits 1090 and 1700.
constexpr int kGuardMinMs = 90, kGuardMaxMs = 700;
// SDL gamepad buttons and key codes.
constexpr int kSouth = 0, kEast = 1, kWest = 2, kBack = 4, kLeftStick = 7, kRightStick = 8, kDpadUp = 11,
              kDpadDown = 12, kDpadLeft = 13, kDpadRight = 14;
constexpr i32 kKeyReturn = '\r', kKeyEscape = 27, kKeyBackspace = 8, kKeySpace = ' ';
// SDL key codes for keys without a character are the scancode with bit 30 set, so Right is 79 | (1
// << 30) here and plain 79 in kScanRight. Events are compared by key code, while the keyboard view
// is indexed by scancode; the two sets must not be mixed.
constexpr i32 kKeyRight = 79 | (1 << 30), kKeyLeft = 80 | (1 << 30), kKeyDown = 81 | (1 << 30),
              kKeyUp = 82 | (1 << 30), kKeyKpEnter = 88 | (1 << 30);
constexpr int kScanReturn = 40, kScanKpEnter = 88, kScanSpace = 44, kScanL = 15, kScanEscape = 41,
              kScanBackspace = 42, kScanLeft = 80, kScanRight = 79;

// The exit origin is recorded before the shutdown starts, and all open output streams are flushed
// before exit.
[[noreturn]] void quit_run() {
    psx_crash_trace_set_exit_origin("sdl_window_close");
    shutdown_runtime();
    std::fflush(nullptr);
    std::exit(0);
}

// One event the way every loop takes it first: the keyboard view, the mouse policy and the input
// sink, quit, and gamepads coming and going. True when the loop's own handling may see it.
bool loop_event_common(const PsxSdlEvent &e) {
    // The keyboard view is updated before anything can take the event, so a key release is still
    // recorded when the mouse policy or the sink consumes it.
    host_keyboard_view_event(&e);
    if (psx_local_mouse_event(e.sdl) || psx_host_input_sink_dispatch(e.sdl)) return false;
    switch (e.kind) {
    // No break is needed, since quit_run does not return.
    case PSX_SDL_EVENT_QUIT:
        quit_run();
    case PSX_SDL_EVENT_GAMEPAD_REMOVED:
        // Closing first clears the handle, so the refresh sees no gamepad and chooses another.
        // Removal of some other pad skips the close, and the refresh then keeps the current one if
        // it still qualifies.
        if (e.which == g_players[0].instance_id) close_player(g_players[0]);
        refresh_player_devices();
        return false;
    case PSX_SDL_EVENT_GAMEPAD_ADDED:
        refresh_player_devices();
        return false;
    default:
        return true;
    }
}

bool pad_button(int b) { return psx_sdl_gamepad_button(g_players[0].gamepad, b) != 0; }
int pad_stick_x() { return psx_sdl_gamepad_axis(g_players[0].gamepad, 0); }

// Player 1's pad word for navigation: the gamepad through its map (claims withheld), the keyboard
// bindings for a keyboard player, idle otherwise.
u16 nav_pad_word() {
    const PlayerInput &p = g_players[0];
    if (p.device == PlayerDevice::gamepad && p.gamepad)
        return controller_pad_buttons(controller_map_for(p), p.gamepad, false, p.deadzone,
                                      g_p1_claimed_buttons);
    if (p.device == PlayerDevice::keyboard) return psx_keybinds_pad_word(host_keyboard_view(), 1);
    return 0xFFFF;
}

void arm_guard() {
    const int now = static_cast<int>(psx_sdl_ticks());
    g_savestate_input_guard_min_until = now + kGuardMinMs;
    g_savestate_input_guard_max_until = now + kGuardMaxMs;
}

// Wraps both ways, so callers may pass one below or above the range: -1 gives -1 + 12 = 11, and 12
// gives 0. The added kSlots is needed because % keeps the sign of a negative number.
void set_slot(int slot) {
    savestate_menu_slot = ((slot % kSlots) + kSlots) % kSlots;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void close_savestate_menu() {
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, savestate_menu_slot);
    input_toast("Save states closed", 800);
}

// The gamepad as it was on the previous turn. A button acts when it is down now and was up here,
// and moved_ms is the time of the last slot step, for the repeat.
struct SavestatePad {
    bool south = false, west = false, east = false, toggle = false;
    int dir = 0;
    u64 moved_ms = 0;
} s_ss_pad;

void savestate_key(const PsxSdlEvent &e) {
    if (e.kind == PSX_SDL_EVENT_KEY_UP) {
        // The key that opened the menu is ignored until it is released, so the press that opened
        // the menu cannot also act inside it.
        if (savestate_menu_open_key && e.key == savestate_menu_open_key) savestate_menu_open_key = 0;
        return;
    }
    if (e.kind != PSX_SDL_EVENT_KEY_DOWN || e.repeat) return;
    if (savestate_menu_open_key && e.key == savestate_menu_open_key) return;
    const i32 k = e.key;
    // The number row runs through the slots in keyboard order: '1' to '9' are slots 0 to 8, '0' is
    // 9, '-' is 10 and '=' is 11. With Return or Space, the low two modifier bits are SDL's left
    // and right Shift, so Shift saves and the bare key loads.
    if (k >= '1' && k <= '9')
        set_slot(k - '1');
    else if (k == '0')
        set_slot(9);
    else if (k == '-')
        set_slot(10);
    else if (k == '=')
        set_slot(11);
    else if (k == kKeyLeft || k == kKeyUp)
        set_slot(savestate_menu_slot - 1);
    else if (k == kKeyRight || k == kKeyDown)
        set_slot(savestate_menu_slot + 1);
    else if (k == kKeyReturn || k == kKeySpace)
        savestate_menu_submit((e.mod & 0x0003) != 0);
    else if (k == 'l')
        savestate_menu_submit(false);
    else if (k == 's')
        savestate_menu_submit(true);
    else if (k == kKeyEscape || k == kKeyBackspace ||
             host_keymap_match_event(HOST_ACTION_SAVE_STATE_MENU, e.key, e.scancode, e.mod))
        close_savestate_menu();
}

void savestate_gamepad() {
    SavestatePad &s = s_ss_pad;
    const bool south = pad_button(kSouth), west = pad_button(kWest), east = pad_button(kEast);
    const bool toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) != 0;
    // One action at most per turn, with loading ahead of saving and saving ahead of closing when
    // several buttons go down together.
    if (south && !s.south)
        savestate_menu_submit(false);
    else if (west && !s.west)
        savestate_menu_submit(true);
    else if (east && !s.east)
        close_savestate_menu();
    s.south = south;
    s.west = west;
    s.east = east;
    // The actions above may have closed the menu, so the shortcut and the slot step both test the
    // flag again.
    if (savestate_menu_open) {
        // A shortcut still held from opening the menu must be let go once before it can close it:
        // the release clears the flag, and the next press closes.
        if (!toggle && s.toggle && savestate_menu_ignore_toggle_release)
            savestate_menu_ignore_toggle_release = false;
        else if (toggle && !s.toggle && !savestate_menu_ignore_toggle_release)
            close_savestate_menu();
    }
    s.toggle = toggle;
    const int x = pad_stick_x();
    // Right, down or a stick push beyond 16000 steps forward and wins over the opposite direction
    // held with it.
    const int dir = pad_button(kDpadRight) || pad_button(kDpadDown) || x > kStickPush ? 1
                    : pad_button(kDpadLeft) || pad_button(kDpadUp) || x < -kStickPush ? -1
                                                                                      : 0;
    const u64 now = psx_sdl_ticks();
    // A new direction steps at once, and a held one again after 160 ms: a press at 1000 moves then
    // and next at 1160 or later. Letting go sets dir to 0, so quick taps are not slowed by the
    // repeat time.
    if (savestate_menu_open && dir != 0 && (dir != s.dir || now - s.moved_ms >= kSlotRepeatMs)) {
        set_slot(savestate_menu_slot + dir);
        s.moved_ms = now;
    }
    s.dir = dir;
}

} // namespace

// The menu closes only after the request was accepted. A blocked title, an empty slot, netplay or
// a refused request returns early with the menu still open, so another slot can be tried.
void savestate_menu_submit(bool save) {
    if (savestate_title_blocked()) {
        input_toast("Save states are unavailable in this game mode", 1800);
        return;
    }
    const int slot = savestate_menu_slot;
    if (save) {
        if (psx_netplay_active()) {
            input_toast("Save states are host-only in netplay", 1500);
            return;
        }
        if (!savestate_request_save(slot)) return;
    } else {
        if (!savestate_slot_exists(slot)) {
            char text[32];
            // Slots count from 0 inside and from 1 on screen, so slot 11 is shown as 12.
            std::snprintf(text, sizeof text, "Slot %d is empty", slot + 1);
            input_toast(text, 1200);
            return;
        }
        if (psx_netplay_active()) {
            input_toast("Save states are host-only in netplay", 1500);
            return;
        }
        // The mouse is reset and the guard armed before the load is requested, so the key or
        // button that confirmed it is already covered.
        psx_local_mouse_reset();
        arm_guard();
        if (!savestate_request_load(slot)) return;
    }
    savestate_menu_open = false;
    psx_savestate_menu_set_state(0, slot);
}

// True if any watched key, keyboard binding or gamepad button is down. All connected gamepads are
// checked, not just player 1's.
bool input_guard_held(void) {
    const u8 *keys = host_keyboard_view();
    if (keys[kScanReturn] || keys[kScanKpEnter] || keys[kScanSpace] || keys[kScanL]) return true;
    if (psx_keybinds_pad_word(keys, 1) != 0xFFFF) return true;
    const int n = psx_sdl_joystick_count();
    for (int i = 0; i < n; ++i) {
        if (!psx_sdl_joystick_is_gamepad(i)) continue;
        PsxSdlGamepad *g = psx_sdl_gamepad_from_instance(psx_sdl_joystick_instance_id(i));
        if (!g) g = psx_sdl_gamepad_open(i);
        for (int b = 0; g && b < 26; ++b)
            if (psx_sdl_gamepad_button(g, b)) return true;
    }
    return false;
}

// Passes on which directions are held now, not fresh presses, together with the time. The mapped
// pad word and the raw gamepad buttons are both read, so the usual buttons still navigate when the
// player's map binds them elsewhere or has no sources.
void rewind_poll_nav(u64 now_ms) {
    const u8 *keys = host_keyboard_view();
    const u16 pad = nav_pad_word();
    // The word is active low, so a cleared bit is a press and the idle word 0xFFFF matches no
    // button.
    const auto pressed = [pad](u16 mask) { return (pad & mask) == 0; };
    const int x = pad_stick_x();
    const int accept = keys[kScanReturn] || keys[kScanSpace] || pressed(PSX_PAD_CROSS) || pad_button(kSouth);
    const int cancel = keys[kScanEscape] || keys[kScanBackspace] || pressed(PSX_PAD_CIRCLE) ||
                       pressed(PSX_PAD_SELECT) || pressed(PSX_PAD_R3) || pad_button(kEast) ||
                       pad_button(kBack) || pad_button(kRightStick);
    const int left = keys[kScanLeft] || pressed(PSX_PAD_LEFT) || pad_button(kDpadLeft) || x < -kStickPush;
    const int right = keys[kScanRight] || pressed(PSX_PAD_RIGHT) || pad_button(kDpadRight) || x > kStickPush;
    psx_rewind_nav_held(left, right, accept, cancel, now_ms);
}

extern "C" {

void savestate_menu_host_pause_loop(void) {
    if (!savestate_menu_open) return;
    wheel_ffb_zero(g_players[0]); // the audio keeps playing, the wheel's force stops
    pause_loop_enter();
    // Buttons already held when the menu opens do not act.
    s_ss_pad = SavestatePad{};
    s_ss_pad.south = pad_button(kSouth);
    s_ss_pad.west = pad_button(kWest);
    s_ss_pad.east = pad_button(kEast);
    s_ss_pad.toggle = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) != 0;
    while (savestate_menu_open) {
        PsxSdlEvent e;
        // Polling stops as soon as an event closes the menu, which leaves the remaining events in
        // the queue for whoever polls next.
        while (savestate_menu_open && psx_sdl_poll_event(&e))
            if (loop_event_common(e)) savestate_key(e);
        if (savestate_menu_open) {
            psx_sdl_update_gamepads();
            savestate_gamepad();
        }
        debug_server_poll();
        rewind_pause_present();
        if (savestate_menu_open) psx_host_sleep_ms(kTurnMs);
    }
    pause_loop_leave();
}

void rewind_host_pause_loop(void) {
    if (!psx_rewind_is_open()) return;
    wheel_ffb_zero(g_players[0]);
    pause_loop_enter();
    while (psx_rewind_is_open()) {
        // Headless runs skip events, presentation and the debug server, and take the time from the
        // host's monotonic clock instead of SDL's.
        if (g_headless) {
            rewind_poll_nav(psx_host_mono_ms());
            psx_host_sleep_ms(1);
            continue;
        }
        PsxSdlEvent e;
        while (psx_sdl_poll_event(&e)) {
            if (!loop_event_common(e)) continue;
            // Repeats are ignored, so holding the rewind key down does not toggle the browser
            // again and again.
            if (e.kind == PSX_SDL_EVENT_KEY_DOWN && !e.repeat &&
                host_keymap_match_event(HOST_ACTION_REWIND, e.key, e.scancode, e.mod))
                psx_rewind_toggle();
        }
        // An event may have closed the browser, and then neither navigation nor another picture
        // should follow.
        if (!psx_rewind_is_open()) break;
        psx_sdl_update_gamepads();
        rewind_poll_nav(psx_sdl_ticks());
        debug_server_poll();
        rewind_pause_present();
        psx_host_sleep_ms(kTurnMs);
    }
    pause_loop_leave();
}

void runtime_menu_host_loop(void) {
    if (!psx_runtime_menu_is_open()) return;
    pause_loop_enter();
    psx_sdl_audio_set_paused(0, 1);
    // Gamepad states on entry, so that buttons already held do not act.
    static constexpr int kMenuButtons[] = {kEast, kDpadUp, kDpadDown, kDpadLeft, kDpadRight, kSouth};
    // Button i of kMenuButtons sends code i + 1, the same numbers the keys use below: East is 1
    // like Escape, and South is 6 like Return. The order of that list therefore has to match the
    // key codes.
    bool was[6];
    for (int i = 0; i < 6; ++i)
        was[i] = pad_button(kMenuButtons[i]);
    bool chord_was = pad_button(kBack) && pad_button(kLeftStick);
    while (psx_runtime_menu_is_open()) {
        PsxSdlEvent e;
        while (psx_sdl_poll_event(&e)) {
            // The menu is closed here as well because the mouse policy or the sink may take the
            // quit event, in which case loop_event_common returns without ending the run.
            if (e.kind == PSX_SDL_EVENT_QUIT) psx_runtime_menu_close();
            if (!loop_event_common(e) || e.kind != PSX_SDL_EVENT_KEY_DOWN) continue;
            // Tested ahead of the menu's own keys, so a key bound to the launcher closes the menu
            // even if it also has a menu code.
            if (!e.repeat && host_keymap_match_event(HOST_ACTION_OPEN_LAUNCHER, e.key, e.scancode, e.mod)) {
                psx_runtime_menu_close();
                continue;
            }
            const i32 k = e.key;
            const unsigned code = k == kKeyBackspace || k == kKeyEscape ? 1
                                  : k == kKeyUp                         ? 2
                                  : k == kKeyDown                       ? 3
                                  : k == kKeyLeft                       ? 4
                                  : k == kKeyRight                      ? 5
                                  : k == kKeyReturn || k == kKeySpace   ? 6
                                                                        : 0;
            // Keyboard repeats are passed on and marked as such, while the gamepad part below
            // sends only fresh presses.
            if (code) psx_runtime_menu_input(code, e.repeat);
        }
        psx_sdl_update_gamepads();
        for (int i = 0; i < 6; ++i) {
            const bool now = pad_button(kMenuButtons[i]);
            if (now && !was[i]) psx_runtime_menu_input(static_cast<unsigned>(i + 1), 0);
            was[i] = now;
        }
        const bool chord = pad_button(kBack) && pad_button(kLeftStick);
        if (chord && !chord_was) psx_runtime_menu_close();
        chord_was = chord;
        debug_server_poll();
        if (!g_headless || g_headless_opengl) rewind_pause_present();
        psx_host_sleep_ms(g_headless ? 1 : kTurnMs);
    }
    // Records whether the chord is still held on leaving, so a later comparison with this value
    // does not take it for a new press.
    runtime_menu_chord_was = pad_button(kBack) && pad_button(kLeftStick);
    pause_loop_leave_paused();
}

} // extern "C"
