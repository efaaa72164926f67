// The recording SDL layer's input calls: no joystick is attached, no key or mouse button is down,
// names are unknown and nothing can be pushed.
#include "sdl_recording.h"

extern "C" {

// Answers input queries as a machine with no devices and nothing pressed would. The answers agree
// with each other: the joystick count is 0, opening a gamepad gives null, and instance ids are -1.
// No call here reads or changes g_sdl_rec, so the results are the same before and after a reset.
int psx_sdl_joystick_count(void) { return 0; }
int psx_sdl_joystick_is_gamepad(int) { return 0; }
i32 psx_sdl_joystick_instance_id(int) { return -1; }
// Ends the buffer at its first byte even though it reports failure, so a caller that ignores the
// result still reads a valid string. A null buffer or a size of 0 is left untouched.
int psx_sdl_joystick_guid_text(int, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}
PsxSdlGamepad *psx_sdl_gamepad_open(int) { return nullptr; }
void psx_sdl_gamepad_close(PsxSdlGamepad *) {}
PsxSdlGamepad *psx_sdl_gamepad_from_instance(i32) { return nullptr; }
int psx_sdl_gamepad_connected(PsxSdlGamepad *) { return 0; }
i32 psx_sdl_gamepad_instance_id(PsxSdlGamepad *) { return -1; }
const char *psx_sdl_gamepad_name(PsxSdlGamepad *) { return nullptr; }
int psx_sdl_gamepad_guid_text(PsxSdlGamepad *, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}
int psx_sdl_gamepad_button(PsxSdlGamepad *, int) { return 0; }
int psx_sdl_gamepad_axis(PsxSdlGamepad *, int) { return 0; }
int psx_sdl_gamepad_has_axis(PsxSdlGamepad *, int) { return 0; }
int psx_sdl_gamepad_rumble(PsxSdlGamepad *, u16, u16, u32) { return 0; }
// A failed lookup gives -1 here, not 0 as the scancode and key lookups below do.
int psx_sdl_gamepad_button_from_name(const char *) { return -1; }
int psx_sdl_gamepad_axis_from_name(const char *) { return -1; }
const u8 *psx_sdl_keyboard_state(void) {
    // Static, so the pointer stays valid after the call returns. Indexes 0 to 511 may be read and
    // each gives 0, key up.
    static const u8 s_none[512] = {};
    return s_none;
}
u16 psx_sdl_mod_state(void) { return 0; }
int psx_sdl_scancode_from_name(const char *) { return 0; }
const char *psx_sdl_scancode_name(int) { return ""; }
i32 psx_sdl_key_from_name(const char *) { return 0; }
const char *psx_sdl_key_name(i32) { return ""; }
int psx_sdl_scancode_from_key(i32) { return 0; }
u32 psx_sdl_mouse_buttons(void) { return 0; }
int psx_sdl_event_focus_lost(const PsxSdlEvent *) { return 0; }
int psx_sdl_push_key_event(int, int, u16, SDL_Window *) { return 0; }
int psx_sdl_push_gamepad_button_event(i32, int, int) { return 0; }
int psx_sdl_push_mouse_motion(int, int, SDL_Window *) { return 0; }
int psx_sdl_push_mouse_wheel(int, int, int, SDL_Window *) { return 0; }
int psx_sdl_push_mouse_button(int, int, int, SDL_Window *) { return 0; }

} // extern "C"
