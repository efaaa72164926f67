// The keyboard as the host reads it: SDL's keyboard state merged with the keys that the key events
// seen by the event drain hold. Events pushed on SDL's queue (the debug server's, a test's) never
// reach SDL's state, so without the merge an injected key would press nothing.
#include <cstring>

#include "input.h"
#include "sdl_layer.h"

namespace {

constexpr int kKeys = 512;
u8 s_event_held[kKeys];
u8 s_view[kKeys];

} // namespace

extern "C" {

void host_keyboard_view_event(const void *event) {
    const PsxSdlEvent *e = static_cast<const PsxSdlEvent *>(event);
    if (!e) return;
    if (e->kind == PSX_SDL_EVENT_KEY_DOWN || e->kind == PSX_SDL_EVENT_KEY_UP) {
        if (e->scancode > 0 && e->scancode < kKeys)
            s_event_held[e->scancode] = e->kind == PSX_SDL_EVENT_KEY_DOWN;
    } else if (psx_sdl_event_focus_lost(e)) {
        host_keyboard_view_clear();
    }
}

void host_keyboard_view_clear(void) { std::memset(s_event_held, 0, sizeof s_event_held); }

const u8 *host_keyboard_view(void) {
    const u8 *sdl = psx_sdl_keyboard_state();
    for (int i = 0; i < kKeys; ++i)
        s_view[i] = static_cast<u8>((sdl && sdl[i]) || s_event_held[i]);
    return s_view;
}

u32 host_mouse_buttons(void) { return psx_sdl_mouse_buttons(); }

} // extern "C"
