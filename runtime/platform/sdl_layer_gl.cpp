// The SDL layer's OpenGL context calls over SDL2, in SDL3's shape: MakeCurrent and SetSwapInterval
// answer 1 for success where SDL2 answers 0, SDL_GL_DeleteContext is the destroy call, and a swap,
// which SDL2 does not report on, counts as a success. Also whether GL can be had at all, asked in a
// way that survives a GL driver that cannot be loaded.
#include <cstdio>
#include <cstring>

#include <SDL2/SDL.h>
#include <dlfcn.h>

#include "sdl_layer.h"

#include <X11/Xlib.h> // the error handler's types only: libX11 is SDL's, reached through dlsym

namespace {

// Xlib's own handler ends the process on any X error; while GL is probed the first error is kept.
int s_x_errors;
char s_x_error[128];
int (*s_x_error_text)(Display *, int, char *, int);

int keep_x_error(Display *display, XErrorEvent *e) {
    if (s_x_errors++ == 0) {
        char text[96] = "";
        if (s_x_error_text) s_x_error_text(display, e->error_code, text, sizeof text);
        std::snprintf(s_x_error, sizeof s_x_error, "X error %s on request %u.%u", text[0] ? text : "?",
                      (unsigned)e->request_code, (unsigned)e->minor_code);
    }
    return 0;
}

int s_gl_usable = -1; // not asked yet
char s_gl_why[192];

// SDL loads the GL library and, on X11, makes a throwaway GLX context to learn its extensions. A
// libGL without a driver falls back to an indirect context the server refuses: an X error, which
// Xlib's default handler answers with exit(1). SDL opened libX11 already; its handler is swapped
// for one that notes the error for the duration.
int probe_gl(void) {
    using Handler = int (*)(Display *, XErrorEvent *);
    Handler (*set_handler)(Handler) = nullptr;
    const char *driver = SDL_GetCurrentVideoDriver();
    void *x11 = driver && !std::strcmp(driver, "x11") ? dlopen("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD) : nullptr;
    if (x11) {
        set_handler = reinterpret_cast<Handler (*)(Handler)>(dlsym(x11, "XSetErrorHandler"));
        s_x_error_text = reinterpret_cast<int (*)(Display *, int, char *, int)>(dlsym(x11, "XGetErrorText"));
    }
    s_x_errors = 0;
    const Handler before = set_handler ? set_handler(keep_x_error) : nullptr;
    const bool loaded = SDL_GL_LoadLibrary(nullptr) == 0;
    if (!loaded) std::snprintf(s_gl_why, sizeof s_gl_why, "%s", SDL_GetError());
    if (set_handler) set_handler(before);
    if (x11) dlclose(x11);
    if (loaded) SDL_GL_UnloadLibrary();
    if (loaded && s_x_errors) std::snprintf(s_gl_why, sizeof s_gl_why, "no GL context: %s", s_x_error);
    return loaded && !s_x_errors ? 1 : 0;
}

} // namespace

extern "C" {
int psx_sdl_gl_usable(char *why, size_t size) {
    if (s_gl_usable < 0) {
        s_gl_usable = probe_gl();
        // A window surface would otherwise be backed by a GL texture where the driver allows it.
        if (!s_gl_usable) SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    }
    if (why && size) std::snprintf(why, size, "%s", s_gl_usable ? "" : s_gl_why);
    return s_gl_usable;
}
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
