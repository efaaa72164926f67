// The SDL layer's OpenGL context calls over SDL2, in SDL3's shape: MakeCurrent and SetSwapInterval
// answer 1 for success where SDL2 answers 0, SDL_GL_DeleteContext is the destroy call, and a swap,
// which SDL2 does not report on, counts as a success.
#include <SDL2/SDL.h>

#include "sdl_layer.h"

extern "C" {
PsxSdlGlContext psx_sdl_gl_create_context(SDL_Window *window) {
    return window ? SDL_GL_CreateContext(window) : nullptr;
}
PsxSdlGlContext psx_sdl_gl_create_shared_context(SDL_Window *window) {
    if (!window) return nullptr;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    SDL_GLContext c = SDL_GL_CreateContext(window);
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    return c;
}
int psx_sdl_gl_make_current(SDL_Window *window, PsxSdlGlContext context) {
    return SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(context)) == 0;
}
void psx_sdl_gl_destroy_context(PsxSdlGlContext context) {
    if (context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(context));
}
int psx_sdl_gl_set_swap_interval(int interval) { return SDL_GL_SetSwapInterval(interval) == 0; }
int psx_sdl_gl_get_swap_interval(int *interval) {
    if (interval) *interval = SDL_GL_GetSwapInterval();
    return 1;
}
void *psx_sdl_gl_get_proc_address(const char *name) { return name ? SDL_GL_GetProcAddress(name) : nullptr; }
int psx_sdl_gl_swap_window(SDL_Window *window) {
    if (!window) return 0;
    SDL_GL_SwapWindow(window);
    return 1;
}
}
