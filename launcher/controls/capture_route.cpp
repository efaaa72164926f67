// What a waiting capture takes from the window's events: Escape cancels every capture, Backspace
// unbinds, and only the input the user meant completes it (no key repeat during Map All, no resting
// or half-pushed stick, no other player's pad). No event reaches the views while a capture waits.
#include <cstring>

#include "controls.h"
#include "frame/frame.h"
#include "launcher_binds.h"
#include "launcher_platform.h"
#include "sdl_layer.h"

namespace {

// Axis readings strictly between -20000 and 20000 are ignored by both pad paths, so 19999 binds
// nothing while 20000 and -20000 do.
constexpr int kAxisTaken = 20000;
// The four d-pad buttons are consecutive in SDL's order up, down, left, right, so adding a
// direction binding 0 to 3 to the first gives its button: binding 2 is button 13.
constexpr int kDpadUp = 11, kDpadRight = 14;
constexpr int kFirstModifier = 224, kLastModifier = 231;
// Mouse buttons share the key slots' number space, placed above SDL's scancodes: button 3 is
// stored as 515.
constexpr int kMouseBase = 512;

bool profile_is(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// A per-event summary of the waiting capture: whose binding it is, which index and slot, and which
// store takes the result. The player is zero-based here; launcher_binds calls get it plus one.
struct Route {
    LauncherModel *m;
    int player, b, s;
    bool psx, analog, to_model, multi_slot;
};

// The player is clamped to 0 to 7, so -1 acts as the first player and 9 as the last. The three
// trailing flags start false and are set below, since they depend on the profile test.
Route route_of(LauncherModel *m) {
    Route r{m,
            m->config_player < 0 ? 0 : (m->config_player > 7 ? 7 : m->config_player),
            m->capture_index,
            m->capture_slot,
            profile_is(m, "psx"),
            false,
            false,
            false};
    r.analog = r.psx || profile_is(m, "n64");
    // PlayStation bindings go through launcher_binds even when the other profiles keep theirs in
    // the settings model.
    r.to_model = m->bindings_in_settings && !r.psx;
    r.multi_slot = m->profile && controls_kb_slots(m) >= 2;
    return r;
}

// With a pad assigned, events from that device alone count. Without one, the PlayStation and
// Nintendo 64 profiles refuse every pad, and the other profiles accept whichever pad sent the
// event.
bool from_player_pad(const Route &r, i32 which) {
    u32 pad = 0;
    if (controls_player_pad(r.m, r.player, &pad)) return static_cast<u32>(which) == pad;
    return !r.analog;
}

// Map All moves on to its next binding here; a single capture just ends. Callers store the value
// first, because either call may change the capture index.
void finish(LauncherModel *m) {
    if (m->map_all_active)
        launcher_model_map_all_advance(m);
    else
        launcher_model_cancel_capture(m);
}

// Clears the first waiting capture found, in the order camera, hotkey, binding, and does nothing
// when none waits. The final branches mirror the stores that player_pad_input and key_input write
// to, so a new store needs a case in both places.
void unbind(const Route &r) {
    LauncherModel *m = r.m;
    if (m->camera_capture_active) {
        launcher_binds_set_camera(m, m->camera_capture_index, 0);
        launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active) {
        launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
        launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active) {
        // Zero is the unbound value in the model, which is why player_pad_input stores pad buttons
        // there as button plus one.
        if (r.to_model || m->assist_capture) {
            if (m->capture_pad)
                launcher_model_set_captured_pad(m, 0);
            else
                launcher_model_set_captured_key(m, 0);
        } else if (m->capture_pad) {
            launcher_binds_set_pad_button(m, r.player + 1, r.b, 0, 0, 0);
        } else if (r.multi_slot && r.psx) {
            launcher_binds_set_button_slot(m, r.player + 1, r.b, r.s, 0);
        } else if (r.multi_slot) {
            launcher_binds_set_field(m, r.player + 1, r.b, r.s, 0, -1);
        } else {
            launcher_binds_set_button(m, r.player + 1, r.b, 0);
        }
        // Unbinding counts as an answer, so during Map All Backspace also steps to the next
        // binding.
        finish(m);
    }
}

int bit_count(u32 v) { return __builtin_popcount(v); }

// Captures an assist shortcut from whichever pad sends the event, without the player test. Three
// code ranges result: a button's own code, 100 and up for an axis direction, 1000 and up for a
// chord.
void assist_pad(const Route &r, const PsxSdlCaptureEvent &e) {
    LauncherModel *m = r.m;
    if (e.kind == PSX_SDL_CAPTURE_EVENT_PAD_AXIS) {
        if (e.value < kAxisTaken && e.value > -kAxisTaken) return;
        // Two codes per axis, negative first: axis 2 pushed positive gives 100 + 4 + 1 = 105.
        launcher_model_set_captured_pad(m, 100 + 2 * e.axis + (e.value > 0 ? 1 : 0));
        launcher_model_cancel_capture(m);
    } else if (e.kind == PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_DOWN) {
        u32 mask = launcher_input_gamepad_button_mask(static_cast<u32>(e.which));
        // Adds the button of this event in case the polled mask does not show it yet. The range
        // test keeps the shift within 32 bits.
        if (e.button >= 0 && e.button < 32) mask |= 1u << e.button;
        if (bit_count(mask) >= 2) {
            // A chord is 1000 plus its button mask: buttons 0 and 4 make mask 17, stored as 1017.
            launcher_model_set_captured_pad(m, static_cast<int>(1000u + mask));
            launcher_model_cancel_capture(m);
            return;
        }
        // Select alone leaves the capture waiting, so it can be held while a second button
        // completes the chord. Another button pressed alone completes at once.
        if (!std::strcmp(settings_pad_button_label(e.button), "select")) return;
        launcher_model_set_captured_pad(m,
                                        launcher_model_assist_pad_button_capture_binding(m, r.b, e.button));
        launcher_model_cancel_capture(m);
    }
}

// Clears the wait for release once the pad is at rest; true while the wait held.
bool waiting_for_release(LauncherModel *m, i32 which) {
    if (!m->capture_wait_release) return false;
    // The event that ends the wait still returns true and is swallowed; the next input is the
    // first that can bind.
    if (launcher_input_gamepad_at_rest(static_cast<u32>(which))) m->capture_wait_release = 0;
    return true;
}

void player_pad_input(const Route &r, const PsxSdlCaptureEvent &e) {
    LauncherModel *m = r.m;
    if (!from_player_pad(r, e.which)) return;
    switch (e.kind) {
    case PSX_SDL_CAPTURE_EVENT_PAD_AXIS: {
        // Tested before the threshold, so that the small readings of a stick coming back to rest
        // can end the wait too.
        if (waiting_for_release(m, e.which)) return;
        if (e.value < kAxisTaken && e.value > -kAxisTaken) return;
        // The PlayStation's sticks bind only its stick directions; triggers bind anything.
        if (r.psx && e.axis <= 3 && (r.b < 16 || r.b > 23)) return;
        const bool positive = e.value >= 0;
        if (r.to_model)
            launcher_model_set_captured_pad(m, 100 + 2 * e.axis + (positive ? 1 : 0));
        else
            launcher_binds_set_pad_button(m, r.player + 1, r.b, 2, e.axis, positive ? 1 : -1);
        finish(m);
        return;
    }
    case PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_UP:
        // A release binds nothing, but it may be the event that brings the pad to rest.
        waiting_for_release(m, e.which);
        return;
    case PSX_SDL_CAPTURE_EVENT_PAD_BUTTON_DOWN: {
        if (waiting_for_release(m, e.which)) return;
        if (r.psx) {
            const bool dpad = e.button >= kDpadUp && e.button <= kDpadRight;
            // Directions 0 to 3 accept just their own d-pad button, and other bindings refuse the
            // d-pad: binding 1 takes button 12 alone, binding 5 takes anything but 11 to 14.
            if (r.b >= 0 && r.b <= 3 ? e.button != kDpadUp + r.b : dpad) return;
        }
        if (r.to_model)
            launcher_model_set_captured_pad(m, e.button + 1);
        else
            launcher_binds_set_pad_button(m, r.player + 1, r.b, 1, e.button, 0);
        finish(m);
        return;
    }
    default:
        return;
    }
}

// Completes a keyboard capture with a key or, where the slot allows it, a mouse button. The store
// is chosen from the most specific case down: settings model, Nintendo 64 field, button slot,
// plain button.
void key_input(const Route &r, const PsxSdlCaptureEvent &e) {
    LauncherModel *m = r.m;
    if (e.kind == PSX_SDL_CAPTURE_EVENT_MOUSE_DOWN) {
        if (!r.multi_slot || !m->capture_mouse_ok || e.button < 1 || e.button > 5) return;
        launcher_binds_set_button_slot(m, r.player + 1, r.b, r.s, kMouseBase + e.button);
        finish(m);
        return;
    }
    if (e.kind != PSX_SDL_CAPTURE_EVENT_KEY_DOWN) return;
    // The key that answered one binding may still be held when Map All moves on; its repeats would
    // fill the following bindings.
    if (m->map_all_active && e.repeat) return;
    if (m->bindings_in_settings && (r.to_model || m->assist_capture))
        launcher_model_set_captured_key(m, e.scancode);
    else if (r.multi_slot && profile_is(m, "n64"))
        launcher_binds_set_field(m, r.player + 1, r.b, r.s, 1, e.scancode);
    else if (r.multi_slot)
        launcher_binds_set_button_slot(m, r.player + 1, r.b, r.s, e.scancode);
    else
        launcher_binds_set_button(m, r.player + 1, r.b, e.scancode);
    finish(m);
}

} // namespace

// Order matters: Escape and Backspace are tested before any capture sees the event, so neither can
// be bound by a first press. After them camera goes first, and a hotkey capture yields to an
// active binding capture.
void capture_route_event(LauncherModel *m, const void *sdl_event) {
    PsxSdlCaptureEvent e;
    if (!m || !psx_sdl_capture_event_read(sdl_event, &e)) return;
    const bool key_down = e.kind == PSX_SDL_CAPTURE_EVENT_KEY_DOWN;
    if (key_down && e.key == PSX_SDL_KEY_ESCAPE) {
        launcher_model_cancel_capture(m);
        launcher_model_cancel_hk_capture(m);
        launcher_model_cancel_camera_capture(m);
        s_automap_i = -1; // Auto Map stops with its capture
        return;
    }
    const Route r = route_of(m);
    if (key_down && e.key == PSX_SDL_KEY_BACKSPACE && !e.repeat) {
        unbind(r);
        return;
    }
    if (m->camera_capture_active) {
        if (!key_down) return;
        launcher_binds_set_camera(m, m->camera_capture_index, e.scancode);
        launcher_model_cancel_camera_capture(m);
        return;
    }
    if (m->hotkey_capture_active && !m->capture_active) {
        // A modifier pressed alone is passed over, so Ctrl can be held until the real key arrives
        // with its modifier state.
        if (!key_down || (e.scancode >= kFirstModifier && e.scancode <= kLastModifier)) return;
        launcher_binds_set_hotkey(m, m->hotkey_capture_index, e.key, e.mod); // the key map names keys
        launcher_model_cancel_hk_capture(m);
        return;
    }
    if (!m->capture_active) return;
    if (m->capture_pad && m->bindings_in_settings && m->assist_capture)
        assist_pad(r, e);
    else if (m->capture_pad)
        player_pad_input(r, e);
    else
        key_input(r, e);
}

// Works from the pad's polled state instead of events, so a release wait can end even if no
// further event arrives. Once it ends, the same call goes on to the d-pad test.
void capture_frame_checks(LauncherModel *m) {
    if (!m || !m->capture_active || !m->capture_pad) return;
    const Route r = route_of(m);
    u32 pad = 0;
    if (!controls_player_pad(m, r.player, &pad)) return;
    if (m->capture_wait_release && launcher_input_gamepad_at_rest(pad)) m->capture_wait_release = 0;
    if (m->capture_wait_release) return;
    // A d-pad press SDL reported as no button event still completes its direction.
    if (!r.psx || r.b < 0 || r.b > 3) return;
    // Binding 1 expects button 12 and tests bit 12 of the mask.
    const int expect = kDpadUp + r.b;
    if (!(launcher_input_gamepad_button_mask(pad) & (1u << expect))) return;
    launcher_binds_set_pad_button(m, r.player + 1, r.b, 1, expect, 0);
    finish(m);
}
