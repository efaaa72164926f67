// Wheel force feedback: when player 1's gamepad is a steering wheel presented as a JogCon, the
// game's motor command and strength become SDL haptic effects on the wheel, a constant force for
// the two direction commands and a spring for the rest, played 120 ms at a time every frame.
#include <cstdio>

#include "input.h"
#include "input_internal.h"
#include "sdl_layer.h"

// The title's default writes both flags, the player setting only the first, so a title's inversion
// survives the player switching the effect off and on again.
bool g_jogcon_ffb = false, g_jogcon_ffb_invert = false;

namespace {

constexpr u32 kEffectMs = 120;
constexpr int kJogcon = 2;
constexpr int kSlot = 1;

bool s_has_override;
PsxJogconHapticBackend s_override;

// An id below 0 marks an effect the device could not create, and that half is skipped. A level of
// 0 stops its effect instead of playing it: without that, a change from constant force to spring
// would leave the old push running for the rest of its 120 ms.
void device_play(void *user, const PsxJogconFfb *ffb, u32 length_ms) {
    auto *s = static_cast<PsxJogconHapticState *>(user);
    if (!s || !s->device || !ffb) return;
    if (s->constant_id >= 0) {
        if (ffb->constant)
            psx_sdl_haptic_play_constant(s->device, s->constant_id, ffb->constant, length_ms);
        else
            psx_sdl_haptic_stop_effect(s->device, s->constant_id);
    }
    if (s->spring_id >= 0) {
        // jogcon_ffb_force yields at most 32767 here, so the cast to i16 keeps the value.
        if (ffb->spring)
            psx_sdl_haptic_play_spring(s->device, s->spring_id, static_cast<i16>(ffb->spring), length_ms);
        else
            psx_sdl_haptic_stop_effect(s->device, s->spring_id);
    }
}
void device_stop(void *user) {
    auto *s = static_cast<PsxJogconHapticState *>(user);
    if (s && s->device) psx_sdl_haptic_stop_all(s->device);
}

// Play and stop both come through here, so an override receives the stop for what it was told to
// play.
PsxJogconHapticBackend backend_for(PlayerInput &p) {
    if (s_has_override) return s_override;
    PsxJogconHapticBackend b;
    psx_jogcon_haptic_backend(&b, &p.haptic);
    return b;
}

bool same(const PsxJogconFfb &a, const PsxJogconFfb &b) {
    return a.constant == b.constant && a.spring == b.spring;
}

} // namespace

extern "C" {

int psx_jogcon_ffb_set_player_enabled(int on) {
    const bool next = on != 0;
    // The wheel is zeroed while the flag is still on, so a force in progress ends now and not at
    // the next frame.
    if (g_jogcon_ffb && !next) wheel_ffb_zero(g_players[0]);
    if (next != g_jogcon_ffb)
        std::printf("velkaroth: EXPERIMENTAL JogCon wheel force feedback %s (player setting)\n",
                    next ? "on" : "off");
    g_jogcon_ffb = next;
    return g_jogcon_ffb;
}
int psx_jogcon_ffb_player_enabled(void) { return g_jogcon_ffb; }

// One working effect is enough to keep the device; with neither it is closed again. The fields are
// reset first, so each failure after the null check leaves no device and both ids at -1. The tried
// flag belongs to wheel_ffb_frame and is not touched.
int psx_jogcon_haptic_open(PsxJogconHapticState *state, PsxSdlGamepad *joystick) {
    if (!state) return 0;
    state->device = nullptr;
    state->constant_id = state->spring_id = -1;
    if (!joystick) return 0;
    PsxSdlHaptic *h = psx_sdl_haptic_open_from_gamepad(joystick);
    if (!h) return 0;
    const int constant = psx_sdl_haptic_new_constant(h, kEffectMs);
    const int spring = psx_sdl_haptic_new_spring(h, kEffectMs);
    if (constant < 0 && spring < 0) {
        psx_sdl_haptic_close(h);
        return 0;
    }
    state->device = h;
    state->constant_id = constant;
    state->spring_id = spring;
    return 1;
}

void psx_jogcon_haptic_close(PsxJogconHapticState *state) {
    if (!state) return;
    if (state->device) {
        psx_sdl_haptic_stop_all(state->device);
        psx_sdl_haptic_close(state->device);
    }
    state->device = nullptr;
    state->constant_id = state->spring_id = -1;
}

// The backend holds the pointer to state, not a copy, so state must outlive it.
void psx_jogcon_haptic_backend(PsxJogconHapticBackend *out, PsxJogconHapticState *state) {
    if (out) *out = {state, device_play, device_stop};
}

} // extern "C"

void jogcon_ffb_title_default(bool on, bool invert) {
    g_jogcon_ffb = on;
    g_jogcon_ffb_invert = invert;
    if (on)
        std::printf(
            "velkaroth: EXPERIMENTAL JogCon force feedback on by the title's default (wheels only; the "
            "player setting overrides)\n");
}

// Only the low four bits of command and strength count. Strength 8 gives 8 * 32767 / 15 = 17475:
// command 1 returns constant +17475, command 2 returns -17475 (invert swaps the two), and command
// 3 or above returns spring 17475. Strength 15 gives 32767, which still fits i16 with either sign.
PsxJogconFfb jogcon_ffb_force(bool on, int pad_type, u8 command, u8 strength, bool invert) {
    const int c = command & 0xF, s = strength & 0xF;
    if (!on || pad_type != kJogcon || c == 0 || s == 0) return {0, 0};
    const int v = s * 32767 / 15;
    if (c == 1 || c == 2) {
        const bool negative = (c == 2) != invert;
        return {static_cast<i16>(negative ? -v : v), 0};
    }
    return {0, static_cast<u16>(v)};
}

void wheel_ffb_frame(PlayerInput &p, int pad_type, u8 command, u8 strength, bool trace) {
    PsxJogconHapticState &h = p.haptic;
    if (g_jogcon_ffb && pad_type == kJogcon && p.gamepad && !h.tried) {
        // Set before the attempt, so a pad without haptics is not opened again every frame;
        // wheel_ffb_stop clears it.
        h.tried = true;
        if (psx_jogcon_haptic_open(&h, p.gamepad))
            std::printf(
                "velkaroth runtime: EXPERIMENTAL JogCon force feedback on slot %d (constant %s, spring %s)\n",
                kSlot, h.constant_id >= 0 ? "yes" : "no", h.spring_id >= 0 ? "yes" : "no");
    }
    const PsxJogconFfb force =
        jogcon_ffb_force(g_jogcon_ffb, pad_type, command, strength, g_jogcon_ffb_invert);
    const PsxJogconFfb before = h.last;
    // An unchanged force is played again too, because each play lasts only 120 ms. The force is
    // recorded even when no device is open, which is why the trace can report a force with host
    // "none".
    if (force.constant || force.spring) {
        const PsxJogconHapticBackend b = backend_for(p);
        if (b.ffb_play) b.ffb_play(b.user, &force, kEffectMs);
        h.last = force;
        h.playing = true;
    } else {
        wheel_ffb_zero(p);
    }
    if (trace && !same(before, h.last))
        std::printf("velkaroth ffb: slot=%d jogcon cmd=%u strength=%u constant=%d spring=%u host=%s\n", kSlot,
                    static_cast<unsigned>(command & 0xF), static_cast<unsigned>(strength & 0xF),
                    h.last.constant, static_cast<unsigned>(h.last.spring), h.device ? "wheel" : "none");
}

// The backend is called only if something was playing, so idle frames cost no haptic call.
void wheel_ffb_zero(PlayerInput &p) {
    PsxJogconHapticState &h = p.haptic;
    if (h.playing) {
        const PsxJogconHapticBackend b = backend_for(p);
        if (b.ffb_stop) b.ffb_stop(b.user);
    }
    h.playing = false;
    h.last = {0, 0};
}

// Zeroing comes first because it needs the device still open. Clearing tried lets the next gamepad
// have its own attempt.
void wheel_ffb_stop(PlayerInput &p) {
    wheel_ffb_zero(p);
    psx_jogcon_haptic_close(&p.haptic);
    p.haptic.tried = false;
}

void wheel_ffb_set_backend_override_for_test(const PsxJogconHapticBackend *backend) {
    // The backend is copied, so the caller's struct may go away; null brings the device backend
    // back.
    s_has_override = backend != nullptr;
    if (backend) s_override = *backend;
}
