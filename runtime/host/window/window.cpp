// The game window's geometry and modes: the OpenGL context attributes, the first window size,
// switching between windowed, borderless and exclusive fullscreen while remembering the windowed
// geometry, the display the cadence probe asks about, the software presentation surface built on
// first need, and the tool requests for the window's size and the resolution in force.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "display_query.h"
#include "gl.h"
#include "window_internal.h"

namespace {

int display_of_window() { return psx_sdl_display_for_window(sdl_window); }

// A failed query and a mode without a rate both give 0.0, so the caller has a single value for an
// unknown refresh.
double current_refresh(int display) {
    PsxSdlDisplayMode m;
    // SDL numbers the primary display 0, so a window on display 0 asks the primary one.
    if (!psx_sdl_get_current_display_mode(display < 0 ? psx_sdl_primary_display() : display, &m)) return 0.0;
    return m.refresh_rate > 0 ? m.refresh_rate : 0.0;
}

// The search starts from the current rate, so the result is never below it. Modes of another size
// are ignored: at 1920x1080 and 60 Hz, a 1280x720 mode at 240 Hz doesn't count but a 1920x1080
// mode at 144 Hz does.
double max_refresh_same_size(int display) {
    PsxSdlDisplayMode cur;
    if (!psx_sdl_get_current_display_mode(display, &cur)) return 0.0;
    double best = cur.refresh_rate;
    // The call with a null buffer only counts the modes, which sizes the vector for the call that
    // fills it.
    std::vector<PsxSdlDisplayMode> modes(
        static_cast<size_t>(psx_sdl_get_fullscreen_display_modes(display, nullptr, 0)));
    const int n = psx_sdl_get_fullscreen_display_modes(display, modes.data(), static_cast<int>(modes.size()));
    for (int i = 0; i < n; ++i)
        if (modes[i].w == cur.w && modes[i].h == cur.h && modes[i].refresh_rate > best)
            best = modes[i].refresh_rate;
    return best;
}

const HostDisplayQuery s_query = {display_of_window, current_refresh, max_refresh_same_size};

// The order is kept, so an index chosen in the result is also valid in the SDL list it came from.
// psx_window_fullscreen_set relies on this.
std::vector<PsxModeInfo> mode_infos(const std::vector<PsxSdlDisplayMode> &modes) {
    std::vector<PsxModeInfo> out;
    for (const PsxSdlDisplayMode &m : modes)
        out.push_back({m.w, m.h, m.refresh_rate});
    return out;
}

} // namespace

// Both comparisons are strict, so the earlier of two equal modes stays. For 1920x1080 at 60 Hz
// among 2560x1440@60, 1920x1080@144 and 1920x1080@60, index 0 is taken first, index 1 replaces it
// by its smaller area, and index 2 wins by its nearer rate.
int psx_closest_mode(const PsxModeInfo *modes, int n, int w, int h, double hz) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
        const PsxModeInfo &m = modes[i];
        if (m.w < w || m.h < h) continue;
        if (best < 0) {
            best = i;
            continue;
        }
        const PsxModeInfo &b = modes[best];
        const long long area = 1LL * m.w * m.h, best_area = 1LL * b.w * b.h;
        if (area < best_area || (area == best_area && std::fabs(m.hz - hz) < std::fabs(b.hz - hz))) best = i;
    }
    return best;
}

// The requested rate counts only if a mode of exactly the desktop's size comes within 0.2 percent
// of it; otherwise the desktop's own rate decides. A request of 60 accepts 59.94, since 0.06 is
// under 0.12, but a request of 144 refuses 120.
int psx_choose_exclusive_mode(const PsxModeInfo *modes, int n, const PsxModeInfo &desktop,
                              const char *refresh_env) {
    const int at_desktop_rate = psx_closest_mode(modes, n, desktop.w, desktop.h, desktop.hz);
    if (!refresh_env || !*refresh_env) return at_desktop_rate;
    char *end = nullptr;
    const double r = std::strtod(refresh_env, &end);
    // Text left after the number, as in "60Hz", rejects the whole value, and so does text with no
    // number in it, because end then still points at its first character.
    if (!end || *end || !std::isfinite(r) || r < 30.0 || r > 1000.0) return at_desktop_rate;
    const int k = psx_closest_mode(modes, n, desktop.w, desktop.h, r);
    if (k >= 0 && modes[k].w == desktop.w && modes[k].h == desktop.h &&
        std::fabs(modes[k].hz - r) <= 0.002 * r)
        return k;
    return at_desktop_rate;
}

// The width is read as a wish and written back; zero, less or a null pointer means no wish. The
// height is only written, derived from the final width with integer division, so 853 wide at 16:9
// gives 479 lines.
void clamp_window_aspect_bounds(int *width, int *height, int num, int den, bool have_bounds, int bounds_w,
                                int bounds_h) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    const int given = width ? *width : 0;
    const int natural = std::max(640, num * 480 / den);
    int w;
    if (!have_bounds || bounds_w <= 0) {
        w = given > 0 ? std::max(640, given) : natural;
    } else if (given <= 0 && bounds_h <= 0) {
        w = natural;
    } else {
        // With no wish, the height is a multiple of 240 lines chosen by how many times 360 fits
        // the bounds, and at least two. Bounds 1080 high give k = 3, so 16:9 starts at 1280x720;
        // bounds 1040 high give k = 2 and 853 wide.
        if (given <= 0) {
            int k = bounds_h / 360;
            if (k < 3) k = 2;
            w = std::max(640, num * k * 240 / den);
        } else {
            w = std::max(640, given);
        }
        if (bounds_h > 0) {
            w = std::min(w, bounds_w);
            // When the height is the tighter limit, the width is derived from it. A wish of 1600
            // at 4:3 in 1920x1040 would need 1200 lines, so it becomes 1386x1039. Fitting the
            // bounds takes precedence over the 640 minimum.
            if (den * w / num > bounds_h) w = num * bounds_h / den;
        }
    }
    if (width) *width = w;
    if (height) *height = den * w / num;
}

void adaptive_view_aspect(int w, int h, int max_num, int max_den, int *num, int *den) {
    int n = 4, d = 3;
    // One pixel of slack keeps a rounded 4:3 window at 4:3: 641x480 still counts as 4:3, while
    // 642x480 follows the window as 107:80.
    if (w > 0 && h > 0 && h * 4 < (w - 1) * 3) {
        // The products are compared in 64 bits instead of dividing. With a 16:9 cap, 2560x1080
        // gives 23040 against 17280 and takes the cap.
        if (max_num > 0 && max_den > 0 && 1LL * w * max_den >= 1LL * h * max_num) {
            n = max_num;
            d = max_den;
        } else {
            const int g = std::gcd(w, h);
            n = w / g;
            d = h / g;
        }
    }
    *num = n;
    *den = d;
}

extern "C" {

// SDL reads these attributes when the window and its context are created, so they must be set
// before that, as window_startup does.
void configure_core_gl_context_attributes(void) {
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_STENCIL_SIZE, 8);
}

void clamp_window_aspect(int *width, int *height, int num, int den) {
    PsxSdlRect r{};
    const int display = psx_sdl_primary_display();
    const bool have = display >= 0 && psx_sdl_get_display_usable_bounds(display, &r);
    clamp_window_aspect_bounds(width, height, num, den, have, r.w, r.h);
}

void psx_window_fullscreen_reset(PsxWindowFullscreen *state) {
    if (state) *state = PsxWindowFullscreen{0, 0, 0, 0, 0, 0, 1, 1, 1};
}

// Returns 0 on success or when the mode is already in force, and -1 otherwise. The display and
// mode lookups come before the fullscreen state or the border is changed, so a failed lookup
// leaves those as they were.
int psx_window_fullscreen_set(SDL_Window *window, PsxWindowFullscreen *state, int mode) {
    if (!window || !state || mode < 0 || mode > 2) return -1;
    if (mode == state->mode) return 0;
    // The geometry is recorded only when leaving windowed mode. Going from borderless to exclusive
    // must not overwrite it with the size of the whole display.
    if (state->mode == 0) {
        const u32 flags = psx_sdl_get_window_flags(window);
        state->bordered = (flags & PSX_SDL_WINDOW_BORDERLESS) == 0;
        state->maximized = (flags & PSX_SDL_WINDOW_MAXIMIZED) != 0;
        state->resizable = (flags & PSX_SDL_WINDOW_RESIZABLE) != 0;
        // A maximized window is restored first, and the sync waits for that to take effect, so the
        // position and size read next are the unmaximized ones.
        if (state->maximized) {
            psx_sdl_restore_window(window);
            psx_sdl_sync_window(window);
        }
        psx_sdl_get_window_position(window, &state->x, &state->y);
        psx_sdl_get_window_size(window, &state->w, &state->h);
        state->cursor_visible = psx_sdl_cursor_visible() != 0;
    }
    const int display = psx_sdl_display_for_window(window);
    if (display < 0) return -1;
    PsxSdlRect bounds{};
    PsxSdlDisplayMode exclusive{};
    if (mode == 1 && !psx_sdl_get_display_bounds(display, &bounds)) return -1;
    if (mode == 2) {
        PsxSdlDisplayMode desktop;
        if (!psx_sdl_get_desktop_display_mode(display, &desktop)) return -1;
        std::vector<PsxSdlDisplayMode> modes(
            static_cast<size_t>(psx_sdl_get_fullscreen_display_modes(display, nullptr, 0)));
        modes.resize(static_cast<size_t>(
            psx_sdl_get_fullscreen_display_modes(display, modes.data(), static_cast<int>(modes.size()))));
        const std::vector<PsxModeInfo> infos = mode_infos(modes);
        const int k = psx_choose_exclusive_mode(infos.data(), static_cast<int>(infos.size()),
                                                PsxModeInfo{desktop.w, desktop.h, desktop.refresh_rate},
                                                std::getenv("PSX_EXCLUSIVE_REFRESH_HZ"));
        if (k < 0) return -1;
        exclusive = modes[static_cast<size_t>(k)];
    }
    if (!psx_sdl_set_window_fullscreen(window, 0)) return -1;
    if (!psx_sdl_set_window_fullscreen_mode(window, mode == 2 ? &exclusive : nullptr)) return -1;
    psx_sdl_restore_window(window);
    psx_sdl_sync_window(window);
    // Borderless mode is an ordinary window without a border laid over the full display bounds;
    // SDL's own fullscreen stays off.
    if (mode == 1) {
        psx_sdl_set_window_bordered(window, 0);
        psx_sdl_set_window_resizable(window, 0);
        psx_sdl_set_window_position(window, bounds.x, bounds.y);
        psx_sdl_set_window_size(window, bounds.w, bounds.h);
        psx_sdl_sync_window(window);
        state->mode = 1;
        psx_sdl_hide_cursor();
        return 0;
    }
    // Reached for windowed and exclusive modes alike: the recorded geometry goes back first, which
    // also undoes a borderless layout before exclusive fullscreen is entered.
    psx_sdl_set_window_bordered(window, state->bordered);
    psx_sdl_set_window_resizable(window, state->resizable);
    psx_sdl_set_window_size(window, state->w, state->h);
    psx_sdl_set_window_position(window, state->x, state->y);
    if (mode == 2 && !psx_sdl_set_window_fullscreen(window, 1)) return -1;
    // Maximizing comes after the recorded size is set, so un-maximizing later has that size to
    // return to.
    if (mode == 0 && state->maximized) psx_sdl_maximize_window(window);
    state->mode = mode;
    if (mode == 0 && state->cursor_visible)
        psx_sdl_show_cursor();
    else
        psx_sdl_hide_cursor();
    return 0;
}

int psx_window_fullscreen_mode(void) { return s_window_fullscreen.mode; }

// Turning it off, or having no window, clears the query. window_teardown does so before destroying
// the window, because the query reads sdl_window.
void window_display_query_install(int on) { host_display_query_set(on && sdl_window ? &s_query : nullptr); }

void sw_set_logical_presentation(int scale) {
    if (!sdl_renderer) return;
    const int lines = (scale < 1 ? 1 : scale) * 480;
    const int den = g_video_aspect_den > 0 ? g_video_aspect_den : 3;
    int w = g_video_aspect_num * lines / den;
    if (w <= 0) w = 640;
    psx_sdl_set_render_logical_presentation(sdl_renderer, w, lines, 1);
    g_logical_w = w;
}

// Each piece is made only if it is missing, so repeated calls are cheap, and a call after a
// failure keeps what was already built.
int ensure_sw_sdl_present(void) {
    if (!sdl_window) return -1;
    const int scale = g_video_scale < 1 ? 1 : g_video_scale;
    if (!sdl_renderer) {
        psx_sdl_set_hint("SDL_RENDER_DRIVER", psx_sdl_gl_usable(nullptr, 0) ? "opengl" : "software");
        sdl_renderer = psx_sdl_create_default_renderer(sdl_window);
        if (!sdl_renderer) sdl_renderer = psx_sdl_create_default_renderer(sdl_window);
        if (!sdl_renderer) {
            std::printf("velkaroth: netplay SW present: SDL_CreateRenderer failed: %s\n",
                        psx_sdl_get_error());
            return -1;
        }
        if (present_effective_swap_interval() != 0) psx_sdl_set_render_vsync(sdl_renderer, 1);
        sw_set_logical_presentation(scale);
    }
    // The texture stops at scale 4, as the staging buffer does inside sw_staging_pixels, so the
    // two agree: scale 6 gives a 2560x2304 texture and as many staging pixels. The logical size
    // uses the uncapped scale.
    const int s = scale > 4 ? 4 : scale;
    if (!sdl_texture && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
        std::printf("velkaroth: netplay SW present: SDL_CreateTexture failed: %s\n", psx_sdl_get_error());
        return -1;
    }
    if (!sdl_pixel_buf || sdl_pixel_buf_capacity < sw_staging_pixels(scale)) {
        if (!ensure_sdl_pixel_buf_capacity(sw_staging_pixels(scale))) {
            std::printf("velkaroth: netplay SW present: staging alloc failed\n");
            return -1;
        }
    }
    return 0;
}

// A result of 1 means the request was passed on; the window system may still settle on another
// size.
int psx_debug_window_size(int width, int height) {
    if (!sdl_window || width < 64 || width > 16384 || height < 64 || height > 16384) return 0;
    psx_sdl_set_window_size(sdl_window, width, height);
    return 1;
}

// Any output pointer may be null. Without a window the sizes are 0. Window units and pixels are
// reported apart because they differ on a high-density display, where 1280x720 at a density of 2
// has 2560x1440 pixels.
void psx_video_resolution_info(int *out_ir, int *out_ref_lines, int *out_requested_scale, int *out_hidpi,
                               int *out_w, int *out_h, int *out_pixel_w, int *out_pixel_h) {
    int ir = psx_video_effective_internal_res();
    if (ir == -2) ir = -1;
    if (out_ir) *out_ir = ir;
    if (out_ref_lines) *out_ref_lines = g_video_ref_lines;
    if (out_requested_scale) *out_requested_scale = g_video_requested_scale;
    if (out_hidpi) *out_hidpi = g_video_hidpi_window;
    int w = 0, h = 0, pw = 0, ph = 0;
    if (sdl_window) {
        psx_sdl_get_window_size(sdl_window, &w, &h);
        psx_sdl_get_window_size_in_pixels(sdl_window, &pw, &ph);
    }
    if (out_w) *out_w = w;
    if (out_h) *out_h = h;
    if (out_pixel_w) *out_pixel_w = pw;
    if (out_pixel_h) *out_pixel_h = ph;
}

// Network play is absent: no dual-quality presentation.
int netplay_gl_dual_quality(void) { return 0; }

} // extern "C"
