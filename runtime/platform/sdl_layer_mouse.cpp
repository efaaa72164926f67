// The SDL layer's calls for the local mouse policy and the wheel's force feedback over SDL2: what
// an event says to the policy, the window's keyboard readiness, relative mouse mode (one global
// switch on SDL2), and the haptic device opened from a gamepad's joystick.
#include <cstring>

#include <SDL2/SDL.h>

#include "sdl_layer.h"

namespace {

// SDL2 stamps events and ticks in milliseconds, so this one factor puts both on the same
// nanosecond scale: 16 ms becomes 16000000.
constexpr u64 kNsPerMs = 1000000;

// SDL_GetWindowID returns 0 on failure and events without a window carry id 0, so without the zero
// test those two would match each other.
bool names_window(Uint32 id, SDL_Window *window) {
    return window && id != 0 && id == SDL_GetWindowID(window);
}

SDL_Haptic *hp(PsxSdlHaptic *h) { return reinterpret_cast<SDL_Haptic *>(h); }

// Creation and update both take their direction from here, so an update keeps the effect on the
// same axis. The zeroed remainder makes the vector (1, 0, 0).
SDL_HapticDirection first_axis() {
    SDL_HapticDirection d{};
    d.type = SDL_HAPTIC_CARTESIAN;
    d.dir[0] = 1;
    return d;
}

} // namespace

extern "C" {

// Returns 1 for an event the policy handles and 0 for the rest; after a 0 with valid pointers, out
// is already cleared and holds only the time. Events of other windows still return 1, so the
// caller has to look at in_window.
int psx_sdl_mouse_event_read(const void *sdl_event, SDL_Window *window, PsxSdlMouseEvent *out) {
    if (!sdl_event || !out) return 0;
    SDL_Event s;
    // The copy reads a whole SDL_Event, so the pointer must have that many bytes behind it even
    // when the event's own type is smaller.
    std::memcpy(&s, sdl_event, sizeof s);
    *out = PsxSdlMouseEvent{};
    out->time_ns = static_cast<u64>(s.common.timestamp) * kNsPerMs;
    switch (s.type) {
    case SDL_WINDOWEVENT:
        // Only these three window events count as a loss; a resize or a focus gain returns 0.
        if (s.window.event != SDL_WINDOWEVENT_HIDDEN && s.window.event != SDL_WINDOWEVENT_MINIMIZED &&
            s.window.event != SDL_WINDOWEVENT_FOCUS_LOST)
            return 0;
        out->kind = PSX_SDL_MOUSE_EVENT_WINDOW_LOST;
        out->in_window = names_window(s.window.windowID, window);
        return 1;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->kind = PSX_SDL_MOUSE_EVENT_KEY;
        out->in_window = names_window(s.key.windowID, window);
        out->scancode = s.key.keysym.scancode;
        out->down = s.type == SDL_KEYDOWN;
        out->repeat = s.key.repeat != 0;
        return 1;
    case SDL_MOUSEMOTION:
        out->kind = PSX_SDL_MOUSE_EVENT_MOTION;
        out->in_window = names_window(s.motion.windowID, window);
        // SDL also makes mouse events out of touches and marks them with this id. They are still
        // reported, with real_mouse 0.
        out->real_mouse = s.motion.which != SDL_TOUCH_MOUSEID;
        // Relative deltas keep their meaning in relative mode, where the cursor position no longer
        // follows the hand.
        out->dx = s.motion.xrel;
        out->dy = s.motion.yrel;
        return 1;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        out->kind = PSX_SDL_MOUSE_EVENT_BUTTON;
        out->in_window = names_window(s.button.windowID, window);
        out->real_mouse = s.button.which != SDL_TOUCH_MOUSEID;
        out->button = s.button.button;
        out->down = s.type == SDL_MOUSEBUTTONDOWN;
        return 1;
    default:
        return 0;
    }
}

int psx_sdl_window_keyboard_ready(SDL_Window *window) {
    if (!window) return 0;
    const Uint32 f = SDL_GetWindowFlags(window);
    // Focus alone is not enough: a window flagged both focused and minimized gives 0.
    return (f & SDL_WINDOW_INPUT_FOCUS) && !(f & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED));
}

// Counts from SDL's start like the event timestamps, so it can be compared with time_ns; it moves
// in steps of 1000000.
u64 psx_sdl_ticks_ns(void) { return SDL_GetTicks64() * kNsPerMs; }

// The window goes unused because SDL2 has one switch for the whole process. Returns 1 on success,
// 0 when SDL refuses the mode.
int psx_sdl_set_relative_mouse_mode(SDL_Window *, int on) {
    return SDL_SetRelativeMouseMode(on ? SDL_TRUE : SDL_FALSE) == 0;
}
int psx_sdl_relative_mouse_mode(void) { return SDL_GetRelativeMouseMode() == SDL_TRUE; }

PsxSdlHaptic *psx_sdl_haptic_open_from_gamepad(PsxSdlGamepad *pad) {
    if (!pad) return nullptr;
    // SDL counts subsystem starts, so the SDL_WasInit test keeps repeated opens from adding
    // references.
    if (!SDL_WasInit(SDL_INIT_HAPTIC) && SDL_InitSubSystem(SDL_INIT_HAPTIC) != 0) return nullptr;
    // The joystick belongs to the controller and is not closed here; the caller closes only the
    // returned haptic device.
    SDL_Joystick *j = SDL_GameControllerGetJoystick(reinterpret_cast<SDL_GameController *>(pad));
    if (!j || SDL_JoystickIsHaptic(j) != SDL_TRUE) return nullptr;
    return reinterpret_cast<PsxSdlHaptic *>(SDL_HapticOpenFromJoystick(j));
}
void psx_sdl_haptic_close(PsxSdlHaptic *haptic) {
    if (haptic) SDL_HapticClose(hp(haptic));
}
// Returns the effect's id, or -1 when the device lacks constant forces or refuses the upload.
// Level 0 keeps the effect without force until psx_sdl_haptic_play_constant sets one.
int psx_sdl_haptic_new_constant(PsxSdlHaptic *haptic, u32 length_ms) {
    if (!haptic || !(SDL_HapticQuery(hp(haptic)) & SDL_HAPTIC_CONSTANT)) return -1;
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction = first_axis();
    e.constant.length = length_ms;
    e.constant.level = 0;
    return SDL_HapticNewEffect(hp(haptic), &e);
}
int psx_sdl_haptic_new_spring(PsxSdlHaptic *haptic, u32 length_ms) {
    if (!haptic || !(SDL_HapticQuery(hp(haptic)) & SDL_HAPTIC_SPRING)) return -1;
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction = first_axis();
    e.condition.length = length_ms;
    // Full saturation on both sides lets the coefficient alone shape the force. The coefficients
    // stay 0 here, so the spring does not pull until it is played with one.
    e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
    return SDL_HapticNewEffect(hp(haptic), &e);
}
// An update replaces the effect's whole parameter set, so direction and length are filled in again
// beside the level. A negative level pushes the opposite way, and the -1 of a failed creation is
// turned away.
int psx_sdl_haptic_play_constant(PsxSdlHaptic *haptic, int effect, i16 level, u32 length_ms) {
    if (!haptic || effect < 0) return 0;
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_CONSTANT;
    e.constant.direction = first_axis();
    e.constant.length = length_ms;
    e.constant.level = level;
    return SDL_HapticUpdateEffect(hp(haptic), effect, &e) == 0 &&
           SDL_HapticRunEffect(hp(haptic), effect, 1) == 0;
}
int psx_sdl_haptic_play_spring(PsxSdlHaptic *haptic, int effect, i16 coefficient, u32 length_ms) {
    if (!haptic || effect < 0) return 0;
    SDL_HapticEffect e{};
    e.type = SDL_HAPTIC_SPRING;
    e.condition.direction = first_axis();
    e.condition.length = length_ms;
    e.condition.right_sat[0] = e.condition.left_sat[0] = 0xFFFF;
    // Equal coefficients on both sides pull alike from either direction, around the centre left at
    // 0.
    e.condition.right_coeff[0] = e.condition.left_coeff[0] = coefficient;
    return SDL_HapticUpdateEffect(hp(haptic), effect, &e) == 0 &&
           SDL_HapticRunEffect(hp(haptic), effect, 1) == 0;
}
int psx_sdl_haptic_stop_effect(PsxSdlHaptic *haptic, int effect) {
    return haptic && effect >= 0 && SDL_HapticStopEffect(hp(haptic), effect) == 0;
}
int psx_sdl_haptic_stop_all(PsxSdlHaptic *haptic) { return haptic && SDL_HapticStopAll(hp(haptic)) == 0; }

} // extern "C"
