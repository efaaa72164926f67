// The host frame's input steps: the direct-shortcut claim over player 1's buttons, the gamepad
// shortcuts (the game-menu chord, controller recovery, the save-state menu, rewind and the
// fast-forward toggle), fast forward held from the key map or the pad, the rumble step, the late
// re-sample after pacing, and the event drain's key actions.
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "frame_window.h"
#include "input.h"
#include "input_internal.h"
#include "netplay.h"
#include "sdl_layer.h"
#include "sio.h"
#include "state.h"
#include "window/window_internal.h"

// Turns player 1's pad state, key events and rumble registers into host actions, frame by frame.
// Pad shortcuts are polled and compared with the previous poll, so a held button acts once; key
// events rely on the repeat flag for that. Both routes end in the same toggles for the save-state
// menu and fast forward, which keeps their state and toasts alike. The rumble step runs the other
// way, from the emulated pad to the device, and the late re-sample refreshes the pad data when
// low-latency input is on.
int savestate_menu_slot;
int savestate_menu_open_key;
bool savestate_menu_ignore_toggle_release;
bool runtime_menu_chord_was;

namespace {

constexpr int kBack = 4, kLeftStick = 7, kButtons = 26;
constexpr u64 kRetryMs = 500;

// The shortcut states of the previous poll. A shortcut fires when it is down now and was up then.
struct Edges {
    bool menu = false, rewind = false, toggle = false, primary = false;
} s_edge;
u64 s_last_retry_ms;
bool s_retry_started;
// -1 means the environment has not been read yet; afterwards 0 or 1.
int s_rumble_trace = -1;

bool focused() {
    // Without a window there is no focus to lose, so a headless run counts as focused.
    return !sdl_window || (psx_sdl_get_window_flags(sdl_window) & PSX_SDL_WINDOW_INPUT_FOCUS) != 0;
}

// Bit b stands for gamepad button b, the same numbering as the masks in hotkey codes above 1000.
// No pad gives 0, which also releases latched claims.
u32 held_buttons(PsxSdlGamepad *g) {
    u32 held = 0;
    if (!g) return 0;
    for (int b = 0; b < kButtons; ++b)
        if (psx_sdl_gamepad_button(g, b)) held |= 1u << b;
    return held;
}

void fast_forward_toast() {
    if (!g_manual_turbo_latched) {
        input_toast("Fast forward: off", 900);
        return;
    }
    const double m = manual_fast_forward_multiplier();
    // A negative multiplier means no speed limit, so it is shown as max rather than as a number.
    if (m < 0) {
        input_toast("Fast forward: max (locked)", 900);
        return;
    }
    char text[48];
    std::snprintf(text, sizeof text, "Fast forward: %.1fx (locked)", m);
    input_toast(text, 900);
}

bool turbo_key_down() {
    if (!focused()) return false;
    // A key the pad ignores until it is released (the mouse's hold key) fires no hotkey either.
    u8 keys[512];
    psx_keybinds_host_keys(host_keyboard_view(), keys);
    return host_keymap_down(HOST_ACTION_TURBO, keys, psx_sdl_mod_state());
}

void rumble_trace_line(int small, int large, bool pad) {
    if (pad)
        std::printf("velkaroth rumble: slot=%d small=%u large=%u\n", 1, small, large);
    else
        std::printf("velkaroth rumble: slot=%d small=%u large=%u host=none\n", 1, small, large);
}

} // namespace

// Opening records the key that did it, 0 when it came from the pad, and marks that key's release
// to be ignored. Closing leaves both as they are. The selected slot survives either way.
void savestate_menu_toggle(int open_key) {
    if (savestate_menu_open) {
        savestate_menu_open = false;
        psx_savestate_menu_set_state(0, savestate_menu_slot);
        input_toast("Save states closed", 800);
        return;
    }
    savestate_menu_open = true;
    savestate_menu_open_key = open_key;
    savestate_menu_ignore_toggle_release = true;
    psx_savestate_menu_set_state(1, savestate_menu_slot);
}

void input_fast_forward_toggle(void) {
    g_manual_turbo_latched = !g_manual_turbo_latched;
    fast_forward_toast();
}

extern "C" {

void input_frame_claim(void) { hotkey_claim_step(held_buttons(g_players[0].gamepad)); }

void input_frame_shortcuts(void) {
    PlayerInput &p = g_players[0];
    // The game-menu chord: Back held, the left-stick click pressed.
    const bool chord = p.gamepad && psx_sdl_gamepad_button(p.gamepad, kBack) &&
                       psx_sdl_gamepad_button(p.gamepad, kLeftStick);
    // The menu opens on the press only, and not over the save-state menu or rewind.
    if (chord && !runtime_menu_chord_was && focused() && !savestate_menu_open && !psx_rewind_is_open())
        psx_runtime_menu_open();
    // Updated even when the menu was not opened, so a chord already held while unfocused does not
    // fire when focus returns.
    runtime_menu_chord_was = chord;

    // Controller recovery.
    if (p.device == PlayerDevice::gamepad) {
        const u64 now = psx_sdl_ticks();
        // A pad that is open but no longer connected is refreshed at once, which also starts the
        // retry interval.
        if (p.gamepad && !psx_sdl_gamepad_connected(p.gamepad)) {
            std::printf("velkaroth input: detached controller slot=%d instance=%d; recovering\n", 1,
                        p.instance_id);
            refresh_player_devices();
            s_last_retry_ms = now;
            // With no pad open, the first attempt is immediate and later ones come at least 500 ms
            // apart: 499 ms since the last is too early, 500 is enough. This avoids a device scan
            // every frame.
            s_retry_started = true;
        } else if (!p.gamepad && (!s_retry_started || now - s_last_retry_ms > kRetryMs - 1)) {
            s_last_retry_ms = now;
            s_retry_started = true;
            refresh_player_devices();
        }
    }

    const bool menu = hotkey_shortcut_down(1, g_hotkey_pad_save_state_menu) != 0;
    if (menu && !s_edge.menu && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        savestate_menu_toggle(0);
    }
    // Recorded also while rewind blocks the menu; otherwise a button still held when rewind closes
    // would count as a new press.
    s_edge.menu = menu;

    const bool rewind = hotkey_shortcut_down(0, g_hotkey_pad_rewind) != 0;
    if (rewind && !s_edge.rewind && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
    }
    s_edge.rewind = rewind;

    const bool toggle = hotkey_shortcut_down(3, g_hotkey_pad_fast_forward_toggle) != 0;
    // Collects both sources in one flag, so two presses in the same frame flip the latch once and
    // do not cancel out.
    bool flip = toggle && !s_edge.toggle;
    if (g_fast_forward_toggle_mode) {
        const bool primary = turbo_key_down() || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
        // In toggle mode the ordinary fast-forward input latches too. It is ignored while the
        // dedicated toggle is down, so a combination that satisfies both shortcuts does not flip
        // twice as its buttons arrive.
        if (primary && !s_edge.primary && !toggle) flip = true;
        s_edge.primary = primary;
    }
    s_edge.toggle = toggle;
    if (flip) input_fast_forward_toggle();
}

int input_fast_forward_held(void) {
    return turbo_key_down() || hotkey_shortcut_down(2, g_hotkey_pad_fast_forward);
}

void input_rumble_step(void) {
    if (s_rumble_trace < 0) {
        const char *v = std::getenv("PSX_RUMBLE_TRACE");
        // Unset, empty or starting with 0 means off.
        s_rumble_trace = v && *v && v[0] != '0';
    }
    ++g_rumble_vblank;
    PlayerInput &p = g_players[0];
    u8 command = 0, strength = 0;
    sio_get_pad_jogcon_motor(0, &command, &strength);
    wheel_ffb_frame(p, sio_get_pad_analog(0), command, strength, s_rumble_trace != 0);
    u8 small = 0, large = 0;
    sio_get_pad_rumble(0, &small, &large);
    psx_mod_rumble_apply(&small, &large);
    const bool on = small || large;
    const bool changed = small != p.rumble_small || large != p.rumble_large;
    if (p.gamepad) {
        // An active motor is commanded again each frame, since each command lasts 100 ms. When
        // both values fall to zero, one stop command goes out; after that nothing changes and the
        // pad is left alone.
        if (on || (p.rumble_sent && changed)) {
            // Multiplying by 257 spreads 0 to 255 over the full 16 bits: 128 gives 32,896 and 255
            // gives 65,535. The small motor is only on or off, so any nonzero value becomes full
            // strength.
            const u16 low = static_cast<u16>(large * 257), high = small ? 0xFFFF : 0;
            if (!psx_sdl_gamepad_rumble(p.gamepad, low, high, on ? 100 : 0) && !p.rumble_error_logged) {
                std::printf("velkaroth runtime: controller for slot %d rejected rumble: %s\n", 1,
                            psx_sdl_get_error());
                // Keeps a pad that rejects rumble from printing a line on every frame.
                p.rumble_error_logged = 1;
            }
            p.rumble_sent = 1;
        }
    }
    if (s_rumble_trace && changed) rumble_trace_line(small, large, p.gamepad != nullptr);
    // Stored last, because the change test and the trace above compare against the previous
    // frame's values.
    p.rumble_small = small;
    p.rumble_large = large;
}

void input_late_resample(void) {
    if (!g_low_latency_input || psx_selfcheck_input_locked()) return;
    // Device state is refreshed before the pad is sampled, or the second sample would repeat the
    // first. The held-pad override follows, as sampling comes first, and the latency stamp is
    // taken last.
    psx_sdl_update_gamepads();
    psx_sdl_pump_events();
    sample_pad_into_sio(0);
    env_pad_hold_apply();
    latency_ring_restamp_input();
}

// Handles one key press; the first matching action wins, so the order of the tests is the
// priority. Returns 0 only for the netplay exit, and 1 for everything else, including keys bound
// to nothing.
int input_drain_key(const void *event) {
    const PsxSdlEvent &e = *static_cast<const PsxSdlEvent *>(event);
    // The key as the keyboard bindings see it: a suppressed key triggers no hotkey either.
    if (e.scancode > 0 && e.scancode < 512 && psx_keybinds_control_suppressed(1, e.scancode)) return 1;
    const u16 mods = e.mod;
    const bool repeat = e.repeat != 0;
    const auto is = [&](int action) { return host_keymap_match_event(action, e.key, e.scancode, mods) != 0; };
    // If the menu refuses to open, the event goes on to the later actions.
    if (!repeat && is(HOST_ACTION_OPEN_LAUNCHER) && !savestate_menu_open && !psx_rewind_is_open() &&
        psx_runtime_menu_open())
        return 1;
    if (e.key == 27 && psx_netplay_active()) {
        netplay_soft_exit("netplay_escape");
        return 0;
    }
    if (e.key == 'c' && (mods & 0x00C0)) {
        input_toast(psx_disc_tray_cycle(0, 2) == 0 ? "CD reinsert"
                                                   : "Disc changes are unavailable in this game mode.",
                    1500);
        return 1;
    }
    // Unlike the pad shortcut, the key also acts while rewind is open, so it reaches the toggle in
    // both states.
    if (!repeat && is(HOST_ACTION_REWIND)) {
        psx_local_mouse_reset();
        psx_rewind_toggle();
        return 1;
    }
    if (!repeat && is(HOST_ACTION_SAVE_STATE_MENU) && !psx_rewind_is_open()) {
        psx_local_mouse_reset();
        savestate_menu_toggle(e.key);
        return 1;
    }
    if (!repeat && is(HOST_ACTION_TURBO_TOGGLE)) {
        input_fast_forward_toggle();
        return 1;
    }
    if (!repeat && is(HOST_ACTION_CAPTURE_MARK)) {
        input_toast("Capture mark needs a debug-tools build", 2000);
        return 1;
    }
    if (!repeat && is(HOST_ACTION_DISPLAY_PERF)) {
        fps_telemetry_toggle();
        return 1;
    }
    if (!repeat && is(HOST_ACTION_SCANLINES)) {
        const int on = !g_video_scanlines;
        psx_video_set_scanlines(on, g_video_scanline_strength);
        input_toast(on ? "Scanlines on" : "Scanlines off", 1200);
        return 1;
    }
    // Key repeat is let through here, so holding the key keeps moving the volume in steps of 5.
    if (is(HOST_ACTION_VOLUME_UP) || is(HOST_ACTION_VOLUME_DOWN)) {
        host_volume_adjust(is(HOST_ACTION_VOLUME_UP) ? 5 : -5);
        return 1;
    }
    if (!repeat && is(HOST_ACTION_FULLSCREEN)) {
        const bool full = psx_window_fullscreen_mode() != 0;
        // Leaving fullscreen is mode 0. Entering uses the configured mode, or 1 when the setting
        // itself is windowed: g_fullscreen 2 gives 2, and 0 gives 1.
        const int mode = full ? 0 : g_fullscreen ? g_fullscreen : 1;
        if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, mode) == 0) {
            // The present cadence is worked out again only after a successful change.
            apply_present_cadence();
            log_present_cadence();
            input_toast(mode == 0 ? "Windowed" : "Fullscreen", 1500);
        } else {
            input_toast("Fullscreen change failed", 1500);
        }
    }
    return 1;
}

} // extern "C"
