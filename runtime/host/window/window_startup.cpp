// Start-up of the game window: SDL with the program's hints, the refusal of a run that would open
// its window where nobody sees it, the window with its flags, size, icon and fullscreen mode, the
// display the cadence follows, and the presenting back end: OpenGL when it comes up, else the SDL
// renderer with its letterboxed logical presentation, the staging buffer and the streaming texture.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "gl.h"
#include "gpu.h"
#include "host_frame.h"
#include "window_internal.h"

int g_gl_fbo_present;

namespace {

const u32 kSdlSubsystems = PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD;
bool s_sdl_ready;

bool names_driver(const char *list, const char *driver) {
    if (!list || !driver) return false;
    // SDL takes a comma-separated list of drivers to try.
    const std::string text = list;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos) end = text.size();
        if (strcasecmp(text.substr(at, end - at).c_str(), driver) == 0) return true;
        at = end + 1;
    }
    return false;
}

// A loaded state: the renderers' surfaces still hold the picture from before it.
void restage_renderers(void) {
    if (g_gl_active) {
        gl_renderer_restage_vram_after_savestate();
        gl_renderer_invalidate_present();
    }
    vk_renderer_restage_vram_after_savestate();
}

} // namespace

bool video_driver_is_displayless(const char *driver, const char *requested) {
    if (!driver) return false;
    const bool displayless = strcasecmp(driver, "offscreen") == 0 || strcasecmp(driver, "dummy") == 0;
    return displayless && !names_driver(requested, driver);
}

// SDL with the hints of a windowed run, once: returns -1 when the run goes on, else its exit code.
int window_sdl_init(void) {
    if (s_sdl_ready) return -1;
    psx_sdl_set_hint("SDL_RENDER_SCALE_QUALITY", g_video_aa ? "1" : "0");
    psx_sdl_set_hint("SDL_JOYSTICK_ALLOW_BACKGROUND_EVENTS", "1");
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI", "1");
    psx_sdl_set_hint("SDL_JOYSTICK_RAWINPUT", "0");
    psx_sdl_set_hint_override("SDL_JOYSTICK_ENHANCED_REPORTS", "1");
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_XBOX", "1");
    if (psx_sdl_was_init(kSdlSubsystems) != kSdlSubsystems && !psx_sdl_init(kSdlSubsystems)) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", psx_sdl_get_error());
        return 1;
    }
    // Without DISPLAY and WAYLAND_DISPLAY SDL falls back to a driver that shows nothing; a window
    // there would run a game nobody sees.
    const char *driver = psx_sdl_current_video_driver();
    if (video_driver_is_displayless(driver, std::getenv("SDL_VIDEODRIVER"))) {
        std::fprintf(stderr,
                     "velkaroth: no display for the game window (SDL video driver %s); run with --headless\n",
                     driver);
        psx_sdl_quit();
        return 1;
    }
    s_sdl_ready = true;
    return -1;
}

int window_startup(const WindowStartup &ws) {
    if (const int r = window_sdl_init(); r >= 0) return r;
    if (const char *v = std::getenv("PSX_GL_FORCE_CPU_PRESENT"); v && std::strcmp(v, "0") != 0)
        g_gl_fbo_present = 1;

    // Without GL (no GLX, a driver that cannot be loaded) the software renderer presents through
    // SDL's software renderer, whichever renderer was asked for.
    char no_gl[192] = "";
    const bool gl_here = psx_sdl_gl_usable(no_gl, sizeof no_gl) != 0;
    if (!gl_here)
        std::printf("velkaroth: OpenGL unavailable (%s); the software renderer presents through SDL's software "
                    "renderer\n",
                    no_gl);

    // The window.
    u32 flags = PSX_SDL_WINDOW_RESIZABLE;
    if (g_video_renderer == 1 && gl_here) {
        configure_core_gl_context_attributes();
        flags |= PSX_SDL_WINDOW_OPENGL;
        const int ir = psx_video_effective_internal_res();
        if (g_video_scale_applies && (g_video_requested_scale >= 2 || ir == -1 || ir == -2)) {
            flags |= PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
            g_video_hidpi_window = 1;
        }
    }
    if (g_hidden_window) {
        flags |= PSX_SDL_WINDOW_HIDDEN;
        g_fullscreen = 0;
    }
    int width = ws.window_width, height = 0;
    clamp_window_aspect(&width, &height, g_video_aspect_num, g_video_aspect_den);
    // A fullscreen start is made on its display's bounds: a window moved there after creation may
    // be put back where it was made by the window system's late answers to its creation.
    PsxSdlRect bounds{};
    const int display = psx_sdl_primary_display();
    const bool on_bounds = (g_fullscreen == 1 || g_fullscreen == 2) && display >= 0 &&
                           psx_sdl_get_display_bounds(display, &bounds) && bounds.w > 0 && bounds.h > 0;
    sdl_window =
        on_bounds ? psx_sdl_create_window_at(ws.title.c_str(), bounds.x, bounds.y, bounds.w, bounds.h, flags)
                  : psx_sdl_create_window(ws.title.c_str(), width, height, flags);
    if (!sdl_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", psx_sdl_get_error());
        return 1;
    }
    psx_apply_window_icon(sdl_window, ws.argv0);
    psx_window_fullscreen_reset(&s_window_fullscreen);
    if (psx_window_fullscreen_set(sdl_window, &s_window_fullscreen, g_fullscreen) != 0)
        std::fprintf(stderr, "Fullscreen setup failed: %s\n", psx_sdl_get_error());
    if (on_bounds && s_window_fullscreen.mode != 0) {
        // Leaving fullscreen gives the window the size and place a windowed start has.
        s_window_fullscreen.w = width;
        s_window_fullscreen.h = height;
        s_window_fullscreen.x = bounds.x + (bounds.w - width) / 2;
        s_window_fullscreen.y = bounds.y + (bounds.h - height) / 2;
    }
    window_display_query_install(1);
    host_ticks_set_clock(psx_sdl_ticks); // the frame's probes time themselves on SDL's clock
    refresh_host_display_cadence(1, 1);

    // The presenting back end. The OpenGL context may refuse; the software path then presents.
    if (g_video_renderer == 1) {
        window_internal_resolution(sdl_window);
        gl_renderer_set_swap_interval(present_effective_swap_interval());
        gl_renderer_set_post_aa(g_video_post_aa);
        gl_renderer_set_bloom(g_video_bloom); // PSX_BLOOM and PSX_POST_SHADER override these for the run
        gl_renderer_set_post_shader(g_video_post_shader.c_str());
        // Dynamic resolution wanted: the context allocates its surfaces for the steps.
        const bool dynres = g_video_dynres_env >= 0 ? g_video_dynres_env != 0 : g_video_dynres != 0;
        gl_renderer_set_dynamic_resolution(dynres && g_video_scale_applies);
        // A refused context or pipeline has said so; the software renderer takes over.
        g_gl_active = gl_here && gl_renderer_init_context(sdl_window) ? 1 : 0;
        dynres_setup();
        psx_video_current(&g_video_boot);
        morvek_overlay_set_game_title(ws.game_title.c_str());
        morvek_overlay_setup(ws.argv0);
        if (!g_gl_active) {
            gr_set_backend(0);
            gr_set_scale(g_video_requested_scale); // the scale GL was given goes to software
            gl_renderer_set_cpu_auth_dual(0);
            g_gl_fbo_present = 1;
        }
        g_video_scale = gr_scale();
        video_report_scale();
        // The blend mode and source are a mod's, as set while the session plan ran.
        gl_renderer_set_interpolation(g_frame_interpolation, g_host_refresh_hz, g_frame_interpolation_fps,
                                      g_frame_period_ms > 0 ? 1000.0 / g_frame_period_ms : 59.94,
                                      g_frame_interpolation_blend);
        gl_renderer_set_interpolation_source(g_frame_interpolation_source);
    }
    g_host_renderer_hooks = PsxHostRendererHooks{};
    g_host_renderer_hooks.restage_vram = restage_renderers;
    if (g_gl_active) {
        g_host_renderer_hooks.present_probe_reset = gl_renderer_present_probe_reset;
        g_host_renderer_hooks.present_probe_take = gl_renderer_present_probe_take;
    }
    latency_ring_set_backend(g_gl_active ? "opengl" : "software");
    latency_ring_set_present_mode(present_effective_swap_interval());

    const int scale = g_video_scale < 1 ? 1 : g_video_scale;
    const int s = scale > 4 ? 4 : scale;
    if (!g_gl_active) {
        psx_sdl_set_hint("SDL_RENDER_DRIVER", gl_here ? "opengl" : "software");
        sdl_renderer = psx_sdl_create_renderer(sdl_window, present_effective_swap_interval() ? 3 : 1);
        if (!sdl_renderer) sdl_renderer = psx_sdl_create_default_renderer(sdl_window);
        if (!sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", psx_sdl_get_error());
            return 1;
        }
        sw_set_logical_presentation(scale);
    }
    if (!ensure_sdl_pixel_buf_capacity(sw_staging_pixels(s))) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return 1;
    }
    if (!g_gl_active && ensure_sdl_present_texture(640 * s, 576 * s) != 0) {
        std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", psx_sdl_get_error());
        return 1;
    }
    log_present_cadence();
    return -1;
}

void window_teardown(void) {
    g_host_renderer_hooks = PsxHostRendererHooks{};
    window_display_query_install(0);
    host_ticks_set_clock(nullptr);
    software_present_release();
    psx_sdl_destroy_window(sdl_window);
    sdl_window = nullptr;
    if (s_sdl_ready) psx_sdl_quit();
    s_sdl_ready = false;
}
