// The recording SDL layer: handles are addresses of recording objects, nothing is shown, and
// every call either answers from the script in g_sdl_rec or notes what it was asked.
#include <cstring>

#include "sdl_recording.h"

// Fakes the window, renderer, texture, event and GL calls so host code can run without a display.
// Texture calls resolve a handle to an entry in g_sdl_rec and refuse it when there is none; window
// and renderer calls mostly test only for null. Calls then append to the recording or answer from
// its script fields, so a test sets the script before running the host and reads the vectors and
// counters afterwards. The present hook and the message box function live outside that struct and
// have their own setters.
SdlRecording g_sdl_rec;

namespace {

// Only the addresses of these two bytes are used. Being separate objects, they give handles that
// are non-null and differ from each other; the bytes are never read through the SDL types.
char s_window, s_renderer;
// Both pointers start null and are not part of SdlRecording, so sdl_recording_reset leaves them in
// place. A test that installs one has to set it back to null itself.
PsxSdlPresentHook s_hook;
PsxSdlMessageBoxFn s_box;

SDL_Window *window_handle() { return reinterpret_cast<SDL_Window *>(&s_window); }
SDL_Renderer *renderer_handle() { return reinterpret_cast<SDL_Renderer *>(&s_renderer); }

// Texture n is the handle n + 1 (never null).
SDL_Texture *texture_handle(size_t n) { return reinterpret_cast<SDL_Texture *>(n + 1); }
// Reverses texture_handle and doubles as the validity check. With two textures recorded, handles 1
// and 2 resolve to entries 0 and 1, while 0 (null) and 3 give nullptr. Destroyed textures still
// resolve, because their entries stay in the vector. The returned pointer must not be kept across
// the creation of another texture, since push_back may move the entries.
RecordedTexture *texture_of(SDL_Texture *t) {
    const size_t n = reinterpret_cast<size_t>(t);
    return n >= 1 && n <= g_sdl_rec.textures.size() ? &g_sdl_rec.textures[n - 1] : nullptr;
}

} // namespace

// Emptying the texture list makes handles from before the reset unresolvable, but numbering
// restarts at 1, so an old handle matches again once enough new textures exist.
void sdl_recording_reset() { g_sdl_rec = SdlRecording{}; }
SDL_Window *sdl_recording_window() { return window_handle(); }

extern "C" {

int psx_sdl_init(u32) { return 1; }
int psx_sdl_init_subsystem(u32) { return 1; }
u32 psx_sdl_was_init(u32 flags) { return flags; }
void psx_sdl_quit(void) {}
const char *psx_sdl_get_error(void) { return "recorded failure"; }
int psx_sdl_set_hint(const char *, const char *) { return 1; }
int psx_sdl_set_hint_override(const char *, const char *) { return 1; }
const char *psx_sdl_current_video_driver(void) { return "recording"; }
// Answers first and advances afterwards: with ticks 1000 and tick_step 16, successive calls return
// 1000, 1016, 1032. With the default step of 0 the clock stands still until the test moves it.
u64 psx_sdl_ticks(void) {
    const u64 t = g_sdl_rec.ticks;
    g_sdl_rec.ticks += g_sdl_rec.tick_step;
    return t;
}
// Derived from the same clock but does not advance it. At 1000 counts a tick and 1000000 counts a
// second, a tick is one millisecond, so 1000 ticks read as one second.
u64 psx_sdl_performance_counter(void) { return g_sdl_rec.ticks * 1000; }
u64 psx_sdl_performance_frequency(void) { return 1000000; }
int psx_sdl_base_path(char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}

SDL_Window *psx_sdl_create_window(const char *, int, int, u32) { return window_handle(); }
SDL_Window *psx_sdl_create_window_at(const char *, int, int, int, int, u32) { return window_handle(); }
void psx_sdl_destroy_window(SDL_Window *) {}
u32 psx_sdl_get_window_flags(SDL_Window *w) { return w ? PSX_SDL_WINDOW_RESIZABLE : 0; }
int psx_sdl_get_window_size(SDL_Window *w, int *x, int *y) {
    if (x) *x = w ? g_sdl_rec.output_w : 0;
    if (y) *y = w ? g_sdl_rec.output_h : 0;
    return w != nullptr;
}
int psx_sdl_get_window_size_in_pixels(SDL_Window *w, int *x, int *y) {
    return psx_sdl_get_window_size(w, x, y);
}
// Writes the same fields the renderer reports as its output, so a resize also changes
// psx_sdl_get_render_output_size and the size of a read-back.
int psx_sdl_set_window_size(SDL_Window *w, int x, int y) {
    if (!w) return 0;
    g_sdl_rec.output_w = x;
    g_sdl_rec.output_h = y;
    return 1;
}
int psx_sdl_get_window_position(SDL_Window *w, int *x, int *y) {
    if (x) *x = 0;
    if (y) *y = 0;
    return w != nullptr;
}
int psx_sdl_set_window_position(SDL_Window *w, int, int) { return w != nullptr; }
int psx_sdl_set_window_bordered(SDL_Window *w, int) { return w != nullptr; }
int psx_sdl_set_window_resizable(SDL_Window *w, int) { return w != nullptr; }
int psx_sdl_maximize_window(SDL_Window *w) { return w != nullptr; }
int psx_sdl_restore_window(SDL_Window *w) { return w != nullptr; }
int psx_sdl_sync_window(SDL_Window *w) { return w != nullptr; }
int psx_sdl_set_window_fullscreen(SDL_Window *w, int) { return w != nullptr; }
int psx_sdl_set_window_fullscreen_mode(SDL_Window *w, const PsxSdlDisplayMode *) { return w != nullptr; }
int psx_sdl_set_window_icon_rgba(SDL_Window *w, const u8 *rgba, int width, int height) {
    if (!w || !rgba || width <= 0 || height <= 0) return 0;
    ++g_sdl_rec.icons_set;
    g_sdl_rec.icon_w = width;
    g_sdl_rec.icon_h = height;
    return 1;
}

int psx_sdl_primary_display(void) { return 0; }
int psx_sdl_display_for_window(SDL_Window *w) { return w ? 0 : -1; }
int psx_sdl_get_display_bounds(int, PsxSdlRect *out) {
    if (out) *out = {0, 0, 1920, 1080};
    return out != nullptr;
}
int psx_sdl_get_display_usable_bounds(int display, PsxSdlRect *out) {
    return psx_sdl_get_display_bounds(display, out);
}
int psx_sdl_get_current_display_mode(int display, PsxSdlDisplayMode *out) {
    if (out) *out = {1920, 1080, 0.0f, 1.0f, display, -1};
    return out != nullptr;
}
int psx_sdl_get_desktop_display_mode(int display, PsxSdlDisplayMode *out) {
    return psx_sdl_get_current_display_mode(display, out);
}
// Reports one mode even when out is null or max is 0, so a caller can ask for the count before it
// passes an array.
int psx_sdl_get_fullscreen_display_modes(int display, PsxSdlDisplayMode *out, int max) {
    if (out && max > 0) out[0] = {1920, 1080, 0.0f, 1.0f, display, 0};
    return 1;
}

// Each call hands back the same handle, so renderers_created is the only sign that a renderer was
// created again.
SDL_Renderer *psx_sdl_create_renderer(SDL_Window *w, int) {
    if (!w) return nullptr;
    ++g_sdl_rec.renderers_created;
    return renderer_handle();
}
SDL_Renderer *psx_sdl_create_default_renderer(SDL_Window *w) { return psx_sdl_create_renderer(w, 0); }
void psx_sdl_destroy_renderer(SDL_Renderer *) {}
int psx_sdl_set_render_vsync(SDL_Renderer *r, int on) {
    if (!r) return 0;
    g_sdl_rec.vsync_calls.push_back(on);
    // Only switching vsync off can be made to fail; a non-zero request succeeds even with
    // vsync_fails set. The value was noted before this, so refused requests appear in vsync_calls
    // too.
    return on == 0 && g_sdl_rec.vsync_fails ? 0 : 1;
}
int psx_sdl_set_render_logical_presentation(SDL_Renderer *r, int w, int h, int) {
    if (!r) return 0;
    g_sdl_rec.logical_w = w;
    g_sdl_rec.logical_h = h;
    return 1;
}
int psx_sdl_get_render_output_size(SDL_Renderer *r, int *w, int *h) {
    if (w) *w = r ? g_sdl_rec.output_w : 0;
    if (h) *h = r ? g_sdl_rec.output_h : 0;
    return r != nullptr;
}
int psx_sdl_set_render_draw_color(SDL_Renderer *r, u8, u8, u8, u8) { return r != nullptr; }
int psx_sdl_render_clear(SDL_Renderer *r) { return r != nullptr; }
int psx_sdl_render_texture(SDL_Renderer *r, SDL_Texture *t, const PsxSdlFRect *src, const PsxSdlFRect *dst) {
    if (!r || !texture_of(t)) return 0;
    // A rectangle of four -1 values records that the caller passed null. Source and destination
    // are pushed together, so the same index in both vectors describes one draw.
    g_sdl_rec.draw_src.push_back(src ? *src : PsxSdlFRect{-1, -1, -1, -1});
    g_sdl_rec.draw_dst.push_back(dst ? *dst : PsxSdlFRect{-1, -1, -1, -1});
    return 1;
}
int psx_sdl_render_read_rgb24(SDL_Renderer *r, u8 *pixels, size_t size, int *w, int *h) {
    if (!r) return 0;
    if (w) *w = g_sdl_rec.output_w;
    if (h) *h = g_sdl_rec.output_h;
    const size_t need = static_cast<size_t>(g_sdl_rec.output_w) * static_cast<size_t>(g_sdl_rec.output_h) * 3;
    // Null pixels is a size query: it succeeds once w and h are filled in. A buffer that is too
    // small fails with the sizes already written; 640 by 480 needs 921600 bytes.
    if (!pixels) return 1;
    if (size < need) return 0;
    std::memset(pixels, g_sdl_rec.fill, need);
    return 1;
}
int psx_sdl_render_present(SDL_Renderer *r, u64 frame) {
    if (!r) return 0;
    ++g_sdl_rec.presents;
    if (s_hook) s_hook(frame);
    return 1;
}
SDL_Texture *psx_sdl_create_streaming_texture(SDL_Renderer *r, int w, int h) {
    if (!r || g_sdl_rec.texture_fails || w <= 0 || h <= 0) return nullptr;
    // The scale mode starts at -1, so a test can tell a texture that was never given one from a
    // texture set to 0. The entry must be pushed before the handle is made, because the handle
    // comes from the new size: the first texture is index 0, handle 1.
    g_sdl_rec.textures.push_back(RecordedTexture{w, h, -1, false});
    return texture_handle(g_sdl_rec.textures.size() - 1);
}
// Marks the entry instead of erasing it, since erasing would shift later entries and make their
// handles name the wrong texture.
void psx_sdl_destroy_texture(SDL_Texture *t) {
    if (RecordedTexture *r = texture_of(t)) r->destroyed = true;
}
int psx_sdl_update_texture(SDL_Texture *t, const PsxSdlRect *rect, const void *pixels, int) {
    RecordedTexture *r = texture_of(t);
    if (!r || !pixels) return 0;
    // The rectangle is stored as given, without clipping to the texture, and the pixel data is not
    // kept.
    g_sdl_rec.updates.push_back(rect ? *rect : PsxSdlRect{0, 0, r->w, r->h});
    return 1;
}
int psx_sdl_set_texture_scale_nearest(SDL_Texture *t, int nearest) {
    RecordedTexture *r = texture_of(t);
    if (!r) return 0;
    r->nearest = nearest != 0;
    // Counts each accepted call, even one that repeats the current mode, so redundant sets show
    // up.
    ++g_sdl_rec.scale_mode_sets;
    return 1;
}

int psx_sdl_gl_set_attribute(PsxSdlGlAttr, int) { return 1; }
/* No GL here: a context is refused, so the renderer stays on software. */
int psx_sdl_gl_usable(char *why, size_t size) {
    if (why && size) why[0] = 0;
    return 1;
}
PsxSdlGlContext psx_sdl_gl_create_context(SDL_Window *) { return nullptr; }
PsxSdlGlContext psx_sdl_gl_create_shared_context(SDL_Window *) { return nullptr; }
int psx_sdl_gl_make_current(SDL_Window *, PsxSdlGlContext) { return 0; }
void psx_sdl_gl_destroy_context(PsxSdlGlContext) {}
int psx_sdl_gl_set_swap_interval(int) { return 0; }
int psx_sdl_gl_get_swap_interval(int *interval) {
    if (interval) *interval = 0;
    return 0;
}
void *psx_sdl_gl_get_proc_address(const char *) { return nullptr; }
int psx_sdl_gl_swap_window(SDL_Window *) { return 0; }
void psx_sdl_present_unchanged(u64 frame) {
    if (s_hook) s_hook(frame);
}
// Runs the hook but returns 0 and leaves presents alone; that counter moves only in
// psx_sdl_render_present.
int psx_sdl_gl_present(SDL_Window *, u64 frame) {
    if (s_hook) s_hook(frame);
    return 0;
}

int psx_sdl_poll_event(PsxSdlEvent *out) {
    if (g_sdl_rec.events.empty()) return 0;
    if (out) *out = g_sdl_rec.events.front();
    // The event is removed even when out is null, so such a call discards it.
    g_sdl_rec.events.erase(g_sdl_rec.events.begin());
    return 1;
}
void psx_sdl_pump_events(void) {}
int psx_sdl_push_quit_event_for_test(void) { return 0; }
void psx_sdl_update_gamepads(void) {}

int psx_sdl_show_simple_message_box(int kind, const char *title, const char *text, SDL_Window *window) {
    // An installed function replaces the recording: its result is returned and nothing is added to
    // boxes.
    if (s_box) return s_box(kind, title, text, window);
    g_sdl_rec.boxes.push_back(title ? title : "");
    return 1;
}
int psx_sdl_show_cursor(void) { return 1; }
int psx_sdl_hide_cursor(void) { return 1; }
int psx_sdl_cursor_visible(void) { return 1; }

void psx_sdl_set_present_hook(PsxSdlPresentHook hook) { s_hook = hook; }
void psx_sdl_set_message_box_fn_for_test(PsxSdlMessageBoxFn fn) { s_box = fn; }
int psx_sdl_window_icons_set_for_test(int *last_w, int *last_h) {
    if (last_w) *last_w = g_sdl_rec.icon_w;
    if (last_h) *last_h = g_sdl_rec.icon_h;
    return g_sdl_rec.icons_set;
}

// The on-screen display's calls: no logical size, and textures that cannot be locked, so the
// display draws nothing into the recording.
int psx_sdl_get_render_logical_size(SDL_Renderer *, int *w, int *h) {
    if (w) *w = 0;
    if (h) *h = 0;
    return 0;
}
int psx_sdl_set_texture_blend_alpha(SDL_Texture *t) { return texture_of(t) != nullptr; }
int psx_sdl_lock_texture(SDL_Texture *, void **pixels, int *pitch) {
    if (pixels) *pixels = nullptr;
    if (pitch) *pitch = 0;
    return 0;
}
void psx_sdl_unlock_texture(SDL_Texture *) {}

} // extern "C"
