// The recording SDL layer's mouse capture and haptics calls: no event concerns the mouse, no
// window has focus, relative mouse mode is refused and no joystick has a haptic device.
#include "sdl_recording.h"

extern "C" {

int psx_sdl_mouse_event_read(const void *, SDL_Window *, PsxSdlMouseEvent *out) {
    if (out) *out = PsxSdlMouseEvent{};
    return 0;
}
int psx_sdl_window_keyboard_ready(SDL_Window *) { return 0; }
u64 psx_sdl_ticks_ns(void) { return psx_sdl_ticks() * 1000000ull; }
int psx_sdl_set_relative_mouse_mode(SDL_Window *, int on) { return !on; }
int psx_sdl_relative_mouse_mode(void) { return 0; }
PsxSdlHaptic *psx_sdl_haptic_open_from_gamepad(PsxSdlGamepad *) { return nullptr; }
void psx_sdl_haptic_close(PsxSdlHaptic *) {}
int psx_sdl_haptic_new_constant(PsxSdlHaptic *, u32) { return -1; }
int psx_sdl_haptic_new_spring(PsxSdlHaptic *, u32) { return -1; }
int psx_sdl_haptic_play_constant(PsxSdlHaptic *, int, i16, u32) { return 0; }
int psx_sdl_haptic_play_spring(PsxSdlHaptic *, int, i16, u32) { return 0; }
int psx_sdl_haptic_stop_effect(PsxSdlHaptic *, int) { return 0; }
int psx_sdl_haptic_stop_all(PsxSdlHaptic *) { return 0; }

} // extern "C"
