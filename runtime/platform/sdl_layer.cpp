// The SDL layer over SDL2: each function is one SDL call (or a few) with SDL3's shape: 1 for
// success where SDL2 answers 0, display indices where SDL3 has display ids, float rectangles for
// drawing. SDL2 knows nothing of some hints the program sets; they are set all the same.
#include <cstring>

#include <SDL2/SDL.h>

#include "sdl_layer.h"

// Translates the program's own flags, records and events to SDL2 calls and back, so callers deal
// in 1 or 0 and in Psx types. Most calls pass straight through and the state stays inside SDL;
// what is kept here is the present hook, the message box replacement and the icon record.
// Fullscreen also leaves a marker on the window, which the mode setter writes and the fullscreen
// switch reads, so the mode is chosen before the switch. Events are copied whole into the record's
// sdl array, and this check stops the build if SDL's union would outgrow it.
static_assert(sizeof(SDL_Event) <= sizeof(PsxSdlEvent::sdl), "the event record keeps SDL's event whole");

namespace {

// Null until a setter installs one, and null means no hook: the present functions test it before
// each call.
PsxSdlPresentHook s_present_hook;
PsxSdlMessageBoxFn s_message_box;
// Written only after an icon was handed to SDL, so refused calls leave the count and the last size
// as they were.
int s_icons_set, s_icon_w, s_icon_h;

// Bits without a counterpart here are dropped silently, so a new PSX_SDL_INIT_ flag needs a line
// here and another in psx_sdl_was_init.
Uint32 sdl_init_flags(u32 flags) {
    Uint32 f = 0;
    if (flags & PSX_SDL_INIT_VIDEO) f |= SDL_INIT_VIDEO;
    if (flags & PSX_SDL_INIT_GAMEPAD) f |= SDL_INIT_GAMECONTROLLER;
    if (flags & PSX_SDL_INIT_AUDIO) f |= SDL_INIT_AUDIO;
    if (flags & PSX_SDL_INIT_SENSOR) f |= SDL_INIT_SENSOR;
    return f;
}

// PSX_SDL_WINDOW_INPUT_FOCUS has no line here because it is a state to read back through
// psx_sdl_get_window_flags, not something to ask for at creation; passing it has no effect.
Uint32 sdl_window_flags(u32 flags) {
    Uint32 f = 0;
    if (flags & PSX_SDL_WINDOW_FULLSCREEN) f |= SDL_WINDOW_FULLSCREEN;
    if (flags & PSX_SDL_WINDOW_OPENGL) f |= SDL_WINDOW_OPENGL;
    if (flags & PSX_SDL_WINDOW_HIDDEN) f |= SDL_WINDOW_HIDDEN;
    if (flags & PSX_SDL_WINDOW_BORDERLESS) f |= SDL_WINDOW_BORDERLESS;
    if (flags & PSX_SDL_WINDOW_RESIZABLE) f |= SDL_WINDOW_RESIZABLE;
    if (flags & PSX_SDL_WINDOW_MAXIMIZED) f |= SDL_WINDOW_MAXIMIZED;
    if (flags & PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY) f |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (flags & PSX_SDL_WINDOW_VULKAN) f |= SDL_WINDOW_VULKAN;
    return f;
}

// The index is the mode's place in SDL's list for that display, or -1 from the callers that ask
// for a current or desktop mode. psx_sdl_set_window_fullscreen_mode needs a real index to find the
// mode again.
PsxSdlDisplayMode from_sdl(const SDL_DisplayMode &m, int display, int index) {
    PsxSdlDisplayMode out;
    out.w = m.w;
    out.h = m.h;
    out.refresh_rate = static_cast<float>(m.refresh_rate);
    out.pixel_density = 1.0f;
    out.display = display;
    out.index = index;
    return out;
}

// Fits only the SDL calls that answer 0 for success and a negative number for failure. Calls that
// return SDL_bool, a count or a state, such as the hints and the cursor, must be compared in their
// own way.
int ok(int sdl_result) { return sdl_result == 0 ? 1 : 0; }

} // namespace

extern "C" {

// [SECTION] Library, hints and time

int psx_sdl_init(u32 flags) { return ok(SDL_Init(sdl_init_flags(flags))); }
int psx_sdl_init_subsystem(u32 flags) { return ok(SDL_InitSubSystem(sdl_init_flags(flags))); }
// Masking with flags keeps the answer to what was asked. It matters for flags 0: SDL_WasInit(0)
// reports every running subsystem, yet the result here is still 0.
u32 psx_sdl_was_init(u32 flags) {
    const Uint32 on = SDL_WasInit(sdl_init_flags(flags));
    u32 out = 0;
    if (on & SDL_INIT_VIDEO) out |= flags & PSX_SDL_INIT_VIDEO;
    if (on & SDL_INIT_GAMECONTROLLER) out |= flags & PSX_SDL_INIT_GAMEPAD;
    if (on & SDL_INIT_AUDIO) out |= flags & PSX_SDL_INIT_AUDIO;
    if (on & SDL_INIT_SENSOR) out |= flags & PSX_SDL_INIT_SENSOR;
    return out;
}
void psx_sdl_quit(void) { SDL_Quit(); }
// SDL does not clear the text when a later call succeeds, so it means something only right after a
// call that reported failure.
const char *psx_sdl_get_error(void) {
    const char *e = SDL_GetError();
    return e ? e : "";
}
// A 0 need not be an error: SDL also refuses when an environment variable or a value of higher
// priority already holds the hint.
int psx_sdl_set_hint(const char *name, const char *value) { return SDL_SetHint(name, value) == SDL_TRUE; }
int psx_sdl_set_hint_override(const char *name, const char *value) {
    return SDL_SetHintWithPriority(name, value, SDL_HINT_OVERRIDE) == SDL_TRUE;
}
const char *psx_sdl_current_video_driver(void) { return SDL_GetCurrentVideoDriver(); }
// The 64-bit count does not wrap after about 49 days as a 32-bit millisecond count would.
u64 psx_sdl_ticks(void) { return SDL_GetTicks64(); }
// Raw ticks with no fixed unit: divide a difference of two readings by
// psx_sdl_performance_frequency to get seconds.
u64 psx_sdl_performance_counter(void) { return SDL_GetPerformanceCounter(); }
u64 psx_sdl_performance_frequency(void) { return SDL_GetPerformanceFrequency(); }
int psx_sdl_base_path(char *buf, size_t size) {
    // Emptied before anything can fail, so a caller that ignores the result still reads a
    // terminated string.
    if (buf && size) buf[0] = 0;
    char *p = SDL_GetBasePath();
    if (!p) return 0;
    const size_t n = std::strlen(p);
    // Strictly less, to leave room for the terminator: a path of 9 characters needs a size of at
    // least 10. A path that does not fit is not cut short; the buffer stays empty and the result
    // is 0.
    const int fits = buf && n < size;
    if (fits) std::memcpy(buf, p, n + 1);
    // SDL allocated the path and the caller here owns it, so it is freed whether or not it fitted.
    SDL_free(p);
    return fits;
}

// Asks the loaded library at run time; the SDL_VERSION macro would give the headers' version
// instead. Any of the four pointers may be null.
void psx_sdl_linked_version(int *major, int *minor, int *micro, const char **revision) {
    SDL_version v;
    SDL_GetVersion(&v);
    if (major) *major = v.major;
    if (minor) *minor = v.minor;
    if (micro) *micro = v.patch;
    if (revision) {
        const char *r = SDL_GetRevision();
        *revision = r ? r : "";
    }
}

// [SECTION] Windows

SDL_Window *psx_sdl_create_window(const char *title, int w, int h, u32 flags) {
    return SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w, h,
                            sdl_window_flags(flags));
}
SDL_Window *psx_sdl_create_window_at(const char *title, int x, int y, int w, int h, u32 flags) {
    return SDL_CreateWindow(title ? title : "", x, y, w, h, sdl_window_flags(flags));
}
void psx_sdl_destroy_window(SDL_Window *window) {
    if (window) SDL_DestroyWindow(window);
}
// Both fullscreen kinds come back as PSX_SDL_WINDOW_FULLSCREEN, since
// SDL_WINDOW_FULLSCREEN_DESKTOP contains the SDL_WINDOW_FULLSCREEN bit.
u32 psx_sdl_get_window_flags(SDL_Window *window) {
    if (!window) return 0;
    const Uint32 f = SDL_GetWindowFlags(window);
    u32 out = 0;
    if (f & SDL_WINDOW_FULLSCREEN) out |= PSX_SDL_WINDOW_FULLSCREEN;
    if (f & SDL_WINDOW_OPENGL) out |= PSX_SDL_WINDOW_OPENGL;
    if (f & SDL_WINDOW_HIDDEN) out |= PSX_SDL_WINDOW_HIDDEN;
    if (f & SDL_WINDOW_BORDERLESS) out |= PSX_SDL_WINDOW_BORDERLESS;
    if (f & SDL_WINDOW_RESIZABLE) out |= PSX_SDL_WINDOW_RESIZABLE;
    if (f & SDL_WINDOW_MAXIMIZED) out |= PSX_SDL_WINDOW_MAXIMIZED;
    if (f & SDL_WINDOW_ALLOW_HIGHDPI) out |= PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (f & SDL_WINDOW_VULKAN) out |= PSX_SDL_WINDOW_VULKAN;
    if (f & SDL_WINDOW_INPUT_FOCUS) out |= PSX_SDL_WINDOW_INPUT_FOCUS;
    return out;
}
// The size is in window coordinates, which on a high-density display can be smaller than the pixel
// size that psx_sdl_get_window_size_in_pixels gives. A null window yields zeros and 0, and either
// output may be null.
int psx_sdl_get_window_size(SDL_Window *window, int *w, int *h) {
    int a = 0, b = 0;
    if (window) SDL_GetWindowSize(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
    return window != nullptr;
}
int psx_sdl_get_window_size_in_pixels(SDL_Window *window, int *w, int *h) {
    int a = 0, b = 0;
    if (window) SDL_GetWindowSizeInPixels(window, &a, &b);
    if (w) *w = a;
    if (h) *h = b;
    return window != nullptr;
}
// SDL2's setter returns nothing, so 1 says only that the request was made for a real window. The
// same holds for the position, border, resizable, maximize and restore calls below.
int psx_sdl_set_window_size(SDL_Window *window, int w, int h) {
    if (!window) return 0;
    SDL_SetWindowSize(window, w, h);
    return 1;
}
int psx_sdl_get_window_position(SDL_Window *window, int *x, int *y) {
    int a = 0, b = 0;
    if (window) SDL_GetWindowPosition(window, &a, &b);
    if (x) *x = a;
    if (y) *y = b;
    return window != nullptr;
}
int psx_sdl_set_window_position(SDL_Window *window, int x, int y) {
    if (!window) return 0;
    SDL_SetWindowPosition(window, x, y);
    return 1;
}
int psx_sdl_center_window(SDL_Window *window) {
    if (!window) return 0;
    SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    return 1;
}
int psx_sdl_set_window_bordered(SDL_Window *window, int bordered) {
    if (!window) return 0;
    SDL_SetWindowBordered(window, bordered ? SDL_TRUE : SDL_FALSE);
    return 1;
}
int psx_sdl_set_window_resizable(SDL_Window *window, int resizable) {
    if (!window) return 0;
    SDL_SetWindowResizable(window, resizable ? SDL_TRUE : SDL_FALSE);
    return 1;
}
int psx_sdl_maximize_window(SDL_Window *window) {
    if (!window) return 0;
    SDL_MaximizeWindow(window);
    return 1;
}
int psx_sdl_restore_window(SDL_Window *window) {
    if (!window) return 0;
    SDL_RestoreWindow(window);
    return 1;
}
int psx_sdl_sync_window(SDL_Window *window) {
    if (!window) return 0;
    // Pumping gathers what the window system has sent and lets SDL update its window state; the
    // events stay queued for psx_sdl_poll_event.
    SDL_PumpEvents();
    return 1;
}
int psx_sdl_set_window_fullscreen(SDL_Window *window, int on) {
    if (!window) return 0;
    // SDL2 keeps the two kinds apart in the flag; SDL3 in the mode. A window given an exclusive
    // mode goes real fullscreen, one without goes desktop-sized.
    SDL_DisplayMode m;
    // The marker decides the kind; m only receives the query's answer and is not used further.
    const bool exclusive =
        SDL_GetWindowDisplayMode(window, &m) == 0 && SDL_GetWindowData(window, "psx_exclusive");
    // Off is flag 0 whatever the marker says, so the chosen mode survives leaving fullscreen and
    // is used again the next time.
    const Uint32 flag = !on ? 0 : exclusive ? SDL_WINDOW_FULLSCREEN : SDL_WINDOW_FULLSCREEN_DESKTOP;
    return ok(SDL_SetWindowFullscreen(window, flag));
}
int psx_sdl_set_window_fullscreen_mode(SDL_Window *window, const PsxSdlDisplayMode *mode) {
    if (!window) return 0;
    if (!mode) {
        // Removing the marker is what makes the next switch desktop-sized; resetting SDL's mode
        // alone would not change the flag chosen there.
        SDL_SetWindowData(window, "psx_exclusive", nullptr);
        return ok(SDL_SetWindowDisplayMode(window, nullptr));
    }
    SDL_DisplayMode m;
    // The mode is looked up afresh by display and index, and the width and height serve only the
    // error text. A record from the current or desktop mode query has index -1 and is refused.
    if (mode->index < 0 || SDL_GetDisplayMode(mode->display, mode->index, &m) != 0) {
        // Sets SDL's own error text, so psx_sdl_get_error explains this refusal too.
        SDL_SetError("no fullscreen mode %dx%d on display %d", mode->w, mode->h, mode->display);
        return 0;
    }
    if (SDL_SetWindowDisplayMode(window, &m) != 0) return 0;
    // Only its address counts: window data needs some non-null pointer that outlives the window,
    // hence static. It is attached after SDL accepted the mode, so a failure leaves the earlier
    // choice standing.
    static char marker;
    SDL_SetWindowData(window, "psx_exclusive", &marker);
    return 1;
}
int psx_sdl_get_window_borders(SDL_Window *window, int *top, int *left, int *bottom, int *right) {
    int t = 0, l = 0, b = 0, r = 0;
    // The null test comes first, so SDL is not asked about a missing window; every non-null output
    // still receives 0.
    const int known = window && SDL_GetWindowBordersSize(window, &t, &l, &b, &r) == 0;
    if (!known) t = l = b = r = 0;
    if (top) *top = t;
    if (left) *left = l;
    if (bottom) *bottom = b;
    if (right) *right = r;
    return known;
}
int psx_sdl_set_window_icon_rgba(SDL_Window *window, const u8 *rgba, int w, int h) {
    if (!window || !rgba || w <= 0 || h <= 0) return 0;
    // The surface borrows the caller's pixels without copying them, at w * 4 bytes a row (128 for
    // a 32-pixel icon). The const_cast is there because SDL's parameter is not const.
    SDL_Surface *s =
        SDL_CreateRGBSurfaceWithFormatFrom(const_cast<u8 *>(rgba), w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
    if (!s) return 0;
    SDL_SetWindowIcon(window, s);
    // SDL keeps its own copy of the icon, so the surface can go at once. Freeing it does not free
    // the pixels, which remain the caller's.
    SDL_FreeSurface(s);
    ++s_icons_set;
    s_icon_w = w;
    s_icon_h = h;
    return 1;
}

// [SECTION] Displays and modes

int psx_sdl_primary_display(void) { return SDL_GetNumVideoDisplays() > 0 ? 0 : -1; }
int psx_sdl_display_for_window(SDL_Window *window) { return window ? SDL_GetWindowDisplayIndex(window) : -1; }
int psx_sdl_get_display_bounds(int display, PsxSdlRect *out) {
    SDL_Rect r;
    if (!out || SDL_GetDisplayBounds(display, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}
int psx_sdl_get_display_usable_bounds(int display, PsxSdlRect *out) {
    SDL_Rect r;
    if (!out || SDL_GetDisplayUsableBounds(display, &r) != 0) return 0;
    *out = {r.x, r.y, r.w, r.h};
    return 1;
}
int psx_sdl_get_current_display_mode(int display, PsxSdlDisplayMode *out) {
    SDL_DisplayMode m;
    if (!out || SDL_GetCurrentDisplayMode(display, &m) != 0) return 0;
    *out = from_sdl(m, display, -1);
    return 1;
}
int psx_sdl_get_desktop_display_mode(int display, PsxSdlDisplayMode *out) {
    SDL_DisplayMode m;
    if (!out || SDL_GetDesktopDisplayMode(display, &m) != 0) return 0;
    *out = from_sdl(m, display, -1);
    return 1;
}
// With a null out the whole count is returned and max is not looked at, so a caller can size its
// array first. No modes and a failed query both give 0.
int psx_sdl_get_fullscreen_display_modes(int display, PsxSdlDisplayMode *out, int max) {
    const int n = SDL_GetNumDisplayModes(display);
    if (n <= 0) return 0;
    if (!out) return n;
    int k = 0;
    for (int i = 0; i < n && k < max; ++i) {
        SDL_DisplayMode m;
        // Stores i, not k, as the index: if SDL fails on mode 2, mode 3 lands in out[2] but still
        // carries index 3, which is the one that finds it again.
        if (SDL_GetDisplayMode(display, i, &m) == 0) out[k++] = from_sdl(m, display, i);
    }
    return k;
}

// [SECTION] Renderers and textures

SDL_Renderer *psx_sdl_create_renderer(SDL_Window *window, int flags) {
    Uint32 f = 0;
    if (flags & 1) f |= SDL_RENDERER_ACCELERATED;
    if (flags >= 2) f |= SDL_RENDERER_PRESENTVSYNC;
    return window ? SDL_CreateRenderer(window, -1, f) : nullptr;
}
SDL_Renderer *psx_sdl_create_default_renderer(SDL_Window *window) {
    return window ? SDL_CreateRenderer(window, -1, 0) : nullptr;
}
void psx_sdl_destroy_renderer(SDL_Renderer *renderer) {
    if (renderer) SDL_DestroyRenderer(renderer);
}
int psx_sdl_set_render_vsync(SDL_Renderer *renderer, int on) {
    return renderer ? ok(SDL_RenderSetVSync(renderer, on ? 1 : 0)) : 0;
}
int psx_sdl_set_render_logical_presentation(SDL_Renderer *renderer, int w, int h, int letterbox) {
    if (!renderer) return 0;
    if (!ok(SDL_RenderSetLogicalSize(renderer, w, h))) return 0;
    // Letterboxing is SDL2's only way with a logical size; stretching would need the integer
    // scale off and the viewport cleared, which nothing here asks for.
    (void)letterbox;
    return 1;
}
int psx_sdl_get_render_output_size(SDL_Renderer *renderer, int *w, int *h) {
    int a = 0, b = 0;
    const int r = renderer ? ok(SDL_GetRendererOutputSize(renderer, &a, &b)) : 0;
    if (w) *w = a;
    if (h) *h = b;
    return r;
}
int psx_sdl_set_render_draw_color(SDL_Renderer *renderer, u8 r, u8 g, u8 b, u8 a) {
    return renderer ? ok(SDL_SetRenderDrawColor(renderer, r, g, b, a)) : 0;
}
int psx_sdl_render_clear(SDL_Renderer *renderer) { return renderer ? ok(SDL_RenderClear(renderer)) : 0; }
// Source coordinates are cut towards zero, so 10.9 becomes 10, while the destination keeps its
// fractions.
int psx_sdl_render_texture(SDL_Renderer *renderer, SDL_Texture *texture, const PsxSdlFRect *src,
                           const PsxSdlFRect *dst) {
    if (!renderer || !texture) return 0;
    // SDL2 takes an integer source rectangle; the present path only ever passes whole pixels.
    SDL_Rect s;
    if (src)
        s = {static_cast<int>(src->x), static_cast<int>(src->y), static_cast<int>(src->w),
             static_cast<int>(src->h)};
    SDL_FRect d;
    if (dst) d = {dst->x, dst->y, dst->w, dst->h};
    return ok(SDL_RenderCopyF(renderer, texture, src ? &s : nullptr, dst ? &d : nullptr));
}
// Meant to be called twice: with null pixels it reports the size through w and h, then with a
// buffer of at least w * h * 3 bytes it reads. The size is worked out anew each time, so a resize
// in between can make the second call return 0.
int psx_sdl_render_read_rgb24(SDL_Renderer *renderer, u8 *pixels, size_t size, int *w, int *h) {
    if (!renderer) return 0;
    SDL_Rect vp;
    SDL_RenderGetViewport(renderer, &vp);
    // Adding 0.5 before the cast rounds to the nearest pixel. A viewport of 320x240 at scale 3
    // gives 960x720, which needs 2,073,600 bytes.
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer, &sx, &sy);
    int ow = 0, oh = 0;
    SDL_GetRendererOutputSize(renderer, &ow, &oh);
    // The viewport is in logical units; what is read is the picture area in output pixels, named
    // as a rectangle so that SDL never writes beyond the size given here.
    SDL_Rect r = {static_cast<int>(vp.x * sx + 0.5f), static_cast<int>(vp.y * sy + 0.5f),
                  static_cast<int>(vp.w * sx + 0.5f), static_cast<int>(vp.h * sy + 0.5f)};
    // A rectangle that is empty or reaches outside the output is replaced by the whole output.
    if (r.w <= 0 || r.h <= 0 || r.x < 0 || r.y < 0 || r.x + r.w > ow || r.y + r.h > oh) r = {0, 0, ow, oh};
    if (w) *w = r.w;
    if (h) *h = r.h;
    if (!pixels) return r.w > 0 && r.h > 0;
    // The sides are widened to size_t before multiplying, so a large picture cannot overflow int
    // and slip past the size test.
    if (r.w <= 0 || r.h <= 0 || size < static_cast<size_t>(r.w) * static_cast<size_t>(r.h) * 3) return 0;
    return ok(SDL_RenderReadPixels(renderer, &r, SDL_PIXELFORMAT_RGB24, pixels, r.w * 3));
}
int psx_sdl_render_present(SDL_Renderer *renderer, u64 frame) {
    if (!renderer) return 0;
    SDL_RenderPresent(renderer);
    // The hook runs after the present, so the back buffer can no longer be relied on there; pixels
    // must be read before this call.
    if (s_present_hook) s_present_hook(frame);
    return 1;
}
// Lets the hook see a frame number even when nothing is drawn, so skipped presents still count for
// whoever watches the frames.
void psx_sdl_present_unchanged(u64 frame) {
    if (s_present_hook) s_present_hook(frame);
}
// SDL2's swap reports nothing, so 0 means a null window and not a failed swap.
int psx_sdl_gl_present(SDL_Window *window, u64 frame) {
    if (!window) return 0;
    SDL_GL_SwapWindow(window);
    if (s_present_hook) s_present_hook(frame);
    return 1;
}
SDL_Texture *psx_sdl_create_streaming_texture(SDL_Renderer *renderer, int w, int h) {
    return renderer ? SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h)
                    : nullptr;
}
void psx_sdl_destroy_texture(SDL_Texture *texture) {
    if (texture) SDL_DestroyTexture(texture);
}
// The rectangle is in texture pixels and pitch is the byte distance between source rows, so a part
// of a larger picture can be uploaded by passing that picture's pitch.
int psx_sdl_update_texture(SDL_Texture *texture, const PsxSdlRect *rect, const void *pixels, int pitch) {
    if (!texture || !pixels) return 0;
    SDL_Rect r;
    if (rect) r = {rect->x, rect->y, rect->w, rect->h};
    return ok(SDL_UpdateTexture(texture, rect ? &r : nullptr, pixels, pitch));
}
int psx_sdl_set_texture_scale_nearest(SDL_Texture *texture, int nearest) {
    return texture
               ? ok(SDL_SetTextureScaleMode(texture, nearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear))
               : 0;
}

// [SECTION] OpenGL context attributes

int psx_sdl_gl_set_attribute(PsxSdlGlAttr attr, int value) {
    switch (attr) {
    case PSX_SDL_GL_CONTEXT_MAJOR_VERSION:
        return ok(SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, value));
    case PSX_SDL_GL_CONTEXT_MINOR_VERSION:
        return ok(SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, value));
    case PSX_SDL_GL_CONTEXT_PROFILE_CORE:
        // The program's yes-or-no value becomes SDL's profile mask; 0 leaves the profile to the
        // driver.
        return ok(SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, value ? SDL_GL_CONTEXT_PROFILE_CORE : 0));
    case PSX_SDL_GL_DOUBLEBUFFER:
        return ok(SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, value));
    case PSX_SDL_GL_STENCIL_SIZE:
        return ok(SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, value));
    case PSX_SDL_GL_DEPTH_SIZE:
        return ok(SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, value));
    }
    return 0;
}

// [SECTION] Events and gamepads

int psx_sdl_poll_event(PsxSdlEvent *out) {
    SDL_Event e;
    if (!SDL_PollEvent(&e)) return 0;
    // The event has already left the queue here, so a null out discards it and still returns 1.
    if (!out) return 1;
    *out = PsxSdlEvent{};
    // Copied for every event, including those whose kind stays PSX_SDL_EVENT_OTHER, so consumers
    // of SDL's own record miss nothing.
    std::memcpy(out->sdl, &e, sizeof e);
    switch (e.type) {
    case SDL_QUIT:
        out->kind = PSX_SDL_EVENT_QUIT;
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        out->kind = e.type == SDL_KEYDOWN ? PSX_SDL_EVENT_KEY_DOWN : PSX_SDL_EVENT_KEY_UP;
        out->key = e.key.keysym.sym;
        out->scancode = e.key.keysym.scancode;
        out->mod = e.key.keysym.mod;
        out->repeat = e.key.repeat;
        break;
    case SDL_CONTROLLERDEVICEADDED:
        out->kind = PSX_SDL_EVENT_GAMEPAD_ADDED;
        // On arrival this is a device index, on removal an instance id; the two must not be
        // compared with each other.
        out->which = e.cdevice.which;
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        out->kind = PSX_SDL_EVENT_GAMEPAD_REMOVED;
        out->which = e.cdevice.which;
        break;
    case SDL_DISPLAYEVENT:
        out->kind = PSX_SDL_EVENT_WINDOW_DISPLAY_CHANGED;
        break;
    case SDL_WINDOWEVENT:
        // SIZE_CHANGED follows every change of size, also one the program made itself, whereas
        // SDL's RESIZED event covers only changes from outside. Other window events keep the kind
        // OTHER.
        if (e.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED)
            out->kind = PSX_SDL_EVENT_WINDOW_DISPLAY_CHANGED;
        else if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
            out->kind = PSX_SDL_EVENT_WINDOW_RESIZED;
        break;
    default:
        break;
    }
    return 1;
}
void psx_sdl_pump_events(void) { SDL_PumpEvents(); }
int psx_sdl_push_quit_event_for_test(void) {
    SDL_Event e{};
    e.type = SDL_QUIT;
    // SDL answers 1 when queued, 0 when an event filter dropped it and a negative number on error,
    // so ok() would read it wrongly.
    return SDL_PushEvent(&e) == 1;
}
void psx_sdl_update_gamepads(void) { SDL_GameControllerUpdate(); }

// [SECTION] Message boxes and the cursor

int psx_sdl_show_simple_message_box(int kind, const char *title, const char *text, SDL_Window *window) {
    // The replacement gets the arguments untouched, null strings included; the defaults below
    // apply only to SDL's own box.
    if (s_message_box) return s_message_box(kind, title, text, window);
    const Uint32 flags = kind == PSX_SDL_MESSAGEBOX_ERROR     ? SDL_MESSAGEBOX_ERROR
                         : kind == PSX_SDL_MESSAGEBOX_WARNING ? SDL_MESSAGEBOX_WARNING
                                                              : SDL_MESSAGEBOX_INFORMATION;
    return ok(SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", window));
}
// SDL_ShowCursor returns the cursor state, 0 or 1, or a negative number on error, so any result
// from 0 up is success.
int psx_sdl_show_cursor(void) { return SDL_ShowCursor(SDL_ENABLE) >= 0; }
int psx_sdl_hide_cursor(void) { return SDL_ShowCursor(SDL_DISABLE) >= 0; }
// The query leaves the cursor as it is.
int psx_sdl_cursor_visible(void) { return SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE; }

// [SECTION] Test seams

void psx_sdl_set_present_hook(PsxSdlPresentHook hook) { s_present_hook = hook; }
void psx_sdl_set_message_box_fn_for_test(PsxSdlMessageBoxFn fn) { s_message_box = fn; }
int psx_sdl_window_icons_set_for_test(int *last_w, int *last_h) {
    if (last_w) *last_w = s_icon_w;
    if (last_h) *last_h = s_icon_h;
    return s_icons_set;
}

} // extern "C"
