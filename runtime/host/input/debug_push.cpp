// The debug server's synthetic host input: keys, gamepad buttons and the mouse pushed on SDL's
// event queue for the event drain to take like real input. Player 1's record lives here too, so
// that the debug server links without the pad chain and the window behind it.
#include "frame_window.h"
#include "input.h"
#include "sdl_layer.h"

PlayerInput g_players[1];

extern "C" {

int psx_debug_push_host_key(const char *name, int down) {
    const int sc = psx_sdl_scancode_from_name(name);
    return sc > 0 && psx_sdl_push_key_event(down, sc, psx_sdl_mod_state(), sdl_window);
}

int psx_debug_push_host_button(const char *name, int down) {
    const int b = psx_sdl_gamepad_button_from_name(name);
    return b >= 0 && psx_sdl_push_gamepad_button_event(g_players[0].instance_id, b, down);
}

int psx_debug_push_host_mouse(float fx, float fy, int wheel) {
    const int x = static_cast<int>(fx), y = static_cast<int>(fy);
    if (!psx_sdl_push_mouse_motion(x, y, sdl_window)) return 0;
    if (wheel) return psx_sdl_push_mouse_wheel(x, y, wheel, sdl_window);
    return psx_sdl_push_mouse_button(x, y, 1, sdl_window) && psx_sdl_push_mouse_button(x, y, 0, sdl_window);
}

} // extern "C"
