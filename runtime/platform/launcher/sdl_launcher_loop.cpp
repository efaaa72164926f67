// The SDL side of the launcher's run loop: the bounded event wait, what the loop asks of an
// event, mouse coordinates brought to layout pixels, and the window's state for its metrics.
#include <cstring>

#include <SDL2/SDL.h>

#include "sdl_layer.h"

namespace {

SDL_Event unpack(const PsxSdlEvent *e) {
    SDL_Event sdl;
    std::memcpy(&sdl, e->sdl, sizeof sdl);
    return sdl;
}

} // namespace

extern "C" {

int psx_sdl_wait_event_timeout(PsxSdlEvent *out, int ms) {
    // The null event leaves what arrived in the queue for psx_sdl_poll_event to take. A negative
    // ms becomes 0, since SDL would take -1 as a wait without end.
    if (!SDL_WaitEventTimeout(nullptr, ms < 0 ? 0 : ms)) return 0;
    return psx_sdl_poll_event(out);
}

int psx_sdl_event_is_close_request(const PsxSdlEvent *e) {
    if (!e) return 0;
    const SDL_Event sdl = unpack(e);
    return sdl.type == SDL_QUIT || (sdl.type == SDL_WINDOWEVENT && sdl.window.event == SDL_WINDOWEVENT_CLOSE);
}

int psx_sdl_event_is_pad_button_down(const PsxSdlEvent *e) {
    if (!e) return 0;
    const SDL_Event sdl = unpack(e);
    return sdl.type == SDL_CONTROLLERBUTTONDOWN || sdl.type == SDL_JOYBUTTONDOWN;
}

// Rewrites the event in place, so it should run once per event and before its position is read; a
// second call would divide again.
void psx_sdl_event_scale_mouse(PsxSdlEvent *e, float ratio) {
    if (!e || ratio <= 0.0f || ratio == 1.0f) return;
    SDL_Event sdl = unpack(e);
    // The cast drops the fraction toward zero: 301 at ratio 2 gives 150.
    auto scale = [ratio](Sint32 v) { return static_cast<Sint32>(static_cast<float>(v) / ratio); };
    switch (sdl.type) {
    case SDL_MOUSEMOTION:
        sdl.motion.x = scale(sdl.motion.x);
        sdl.motion.y = scale(sdl.motion.y);
        sdl.motion.xrel = scale(sdl.motion.xrel);
        sdl.motion.yrel = scale(sdl.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        sdl.button.x = scale(sdl.button.x);
        sdl.button.y = scale(sdl.button.y);
        break;
    case SDL_MOUSEWHEEL:
        sdl.wheel.mouseX = scale(sdl.wheel.mouseX);
        sdl.wheel.mouseY = scale(sdl.wheel.mouseY);
        break;
    // Other events carry no position handled here and return before the write back.
    default:
        return;
    }
    std::memcpy(e->sdl, &sdl, sizeof sdl);
}

int psx_sdl_window_minimized(SDL_Window *window) {
    return window && (SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED) ? 1 : 0;
}

int psx_sdl_window_has_keyboard_focus(SDL_Window *window) {
    // SDL reports null when none of its windows has the focus, so without the first test a null
    // window would count as focused.
    return window && SDL_GetKeyboardFocus() == window ? 1 : 0;
}

// A result of 1 means the position was computed, not that the pointer is inside: left of or above
// the window it is negative. With the pointer at 900, the window at 500 and ratio 2, x is 200.
int psx_sdl_global_mouse_in_window(SDL_Window *window, float ratio, float *x, float *y) {
    if (!window || ratio <= 0.0f) return 0;
    int gx = 0, gy = 0, wx = 0, wy = 0;
    SDL_GetGlobalMouseState(&gx, &gy);
    SDL_GetWindowPosition(window, &wx, &wy);
    if (x) *x = static_cast<float>(gx - wx) / ratio;
    if (y) *y = static_cast<float>(gy - wy) / ratio;
    return 1;
}

} // extern "C"
