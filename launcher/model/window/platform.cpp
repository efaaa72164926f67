// The launcher's window: SDL started for video, gamepads and sensors, one resizable window with an
// OpenGL 3.3 core context sized to fit the display's usable area, its sizes and scale kept in the
// record, its icon, presents and closing. Every SDL call goes through the SDL layer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher.h"
#include "launcher_platform.h"
#include "sdl_layer.h"
#include "window_internal.h"

namespace {

void (*s_created_hook)(SDL_Window *);

bool env_set(const char *name) {
    const char *v = std::getenv(name);
    return v && *v;
}

// TVR_FORCE_USABLE_BOUNDS as "<w>x<h>", both positive; anything else is not a size.
bool forced_bounds(PsxSdlRect *out) {
    const char *v = std::getenv("TVR_FORCE_USABLE_BOUNDS");
    int w = 0, h = 0, end = 0;
    if (!v || std::sscanf(v, "%dx%d%n", &w, &h, &end) != 2 || v[end] != '\0' || w <= 0 || h <= 0)
        return false;
    *out = {0, 0, w, h};
    return true;
}

bool usable_bounds(int display, PsxSdlRect *out) {
    return forced_bounds(out) || (display >= 0 && psx_sdl_get_display_usable_bounds(display, out));
}

// TVR_FORCE_SCALE when it is a plain decimal number above 1 and at most 4, else 0.
float forced_scale() {
    const char *v = std::getenv("TVR_FORCE_SCALE");
    if (!v || !*v || std::strspn(v, "0123456789.") != std::strlen(v)) return 0;
    char *end = nullptr;
    const double s = std::strtod(v, &end);
    if (end == v || *end != '\0' || !(s > 1.0) || s > 4.0) return 0;
    return static_cast<float>(s);
}

void fail_open(LauncherPlatform *p) {
    p->window = nullptr;
    p->gl_context = nullptr;
    if (morvek_launcher_quits_sdl()) psx_sdl_quit();
}

void position(SDL_Window *window, const PsxSdlRect &ub, int w, int h, int top, int left, int bottom,
              int right) {
    const int free_x = ub.w - left - w - right;
    const int x = ub.x + left + (free_x >= 0 ? free_x / 2 : 0);
    const int y = std::max(ub.y + top + (ub.h - top - h - bottom) / 2, ub.y + top);
    psx_sdl_set_window_position(window, x, y);
}

// The size a window asked for at width x height is created with inside the usable area (null:
// unknown), before the second pass fits it to the room.
void initial_size(int width, int height, const PsxSdlRect *usable, int *out_w, int *out_h) {
    int w = width, h = height;
    if (usable && usable->w >= 65 && usable->h >= 65) {
        const int space_w = usable->w - 64, space_h = usable->h - 64;
        if (width > space_w || height > space_h) {
            const double r =
                std::min(static_cast<double>(space_w) / width, static_cast<double>(space_h) / height);
            if (r > 0 && r < 1) {
                w = static_cast<int>(width * r);
                h = static_cast<int>(height * r);
            }
            // A window squeezed below the views' smallest layout stays usable where the room allows.
            if (w < 820 && usable->w >= 884) w = 820;
            if (h < 600 && usable->h >= 664) h = 600;
        }
        w = std::min(w, space_w);
        h = std::min(h, space_h);
        if (w <= 0 || h <= 0) {
            w = width;
            h = height;
        }
    }
    *out_w = w;
    *out_h = h;
}

} // namespace

void launcher_platform_set_created_hook_for_test(void (*hook)(SDL_Window *)) { s_created_hook = hook; }

extern "C" {

bool launcher_platform_open(LauncherPlatform *platform, const char *title, int width, int height) {
    if (!platform) return false;
    *platform = LauncherPlatform{};
    launcher_boot_timing_mark("vux:platform_open:begin");

    psx_sdl_set_main_ready();
    psx_sdl_set_hint("SDL_JOYSTICK_HIDAPI_PS5", "1");
    if (!psx_sdl_init(PSX_SDL_INIT_VIDEO | PSX_SDL_INIT_GAMEPAD | PSX_SDL_INIT_SENSOR)) {
        std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", psx_sdl_get_error());
        return false;
    }
    int major = 0, minor = 0, micro = 0;
    const char *revision = "";
    psx_sdl_linked_version(&major, &minor, &micro, &revision);
    std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", major, minor, micro, revision);

    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
    psx_sdl_gl_set_attribute(PSX_SDL_GL_DEPTH_SIZE, 0);

    u32 flags = PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_RESIZABLE | PSX_SDL_WINDOW_HIGH_PIXEL_DENSITY;
    if (env_set("TVR_SCRIPT") && env_set("TVR_TEST_HIDDEN")) flags |= PSX_SDL_WINDOW_HIDDEN;

    const bool sized = width > 0 && height > 0;
    int w = width, h = height;
    if (sized) {
        PsxSdlRect ub{};
        initial_size(width, height, usable_bounds(psx_sdl_primary_display(), &ub) ? &ub : nullptr, &w, &h);
    }
    SDL_Window *window = psx_sdl_create_window(title ? title : "Launcher", w, h, flags);
    if (!window) {
        std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", psx_sdl_get_error());
        fail_open(platform);
        return false;
    }
    if (s_created_hook) s_created_hook(window);
    PsxSdlGlContext context = psx_sdl_gl_create_context(window);
    if (!context || !psx_sdl_gl_make_current(window, context)) {
        std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", psx_sdl_get_error());
        psx_sdl_gl_destroy_context(context);
        psx_sdl_destroy_window(window);
        fail_open(platform);
        return false;
    }
    psx_sdl_gl_set_swap_interval(1);
    platform->window = window;
    platform->gl_context = context;

    launcher_platform_refresh_metrics(platform);
    if (sized) {
        const float scale = platform->scale > 0 ? platform->scale : 1.0f;
        const int target_w = static_cast<int>(width * scale), target_h = static_cast<int>(height * scale);
        PsxSdlRect ub{};
        if (!usable_bounds(psx_sdl_display_for_window(window), &ub)) {
            if (scale != 1.0f) {
                psx_sdl_set_window_size(window, target_w, target_h);
                psx_sdl_center_window(window);
            }
        } else {
            int top = 0, left = 0, bottom = 0, right = 0;
            psx_sdl_get_window_borders(window, &top, &left, &bottom, &right);
            const int margin = 2 * static_cast<int>(16 * scale);
            const int room_w = ub.w - margin - left - right, room_h = ub.h - margin - top - bottom;
            if (room_w > 0 && room_h > 0 && (room_w < target_w || room_h < target_h)) {
                const int fit_w = std::min(target_w, room_w), fit_h = std::min(target_h, room_h);
                psx_sdl_set_window_size(window, fit_w, fit_h);
                position(window, ub, fit_w, fit_h, top, left, bottom, right);
                psx_sdl_maximize_window(window);
                launcher_platform_refresh_metrics(platform);
            } else {
                psx_sdl_set_window_size(window, target_w, target_h);
                position(window, ub, target_w, target_h, top, left, bottom, right);
            }
        }
    }
    launcher_platform_refresh_metrics(platform);
    launcher_boot_timing_mark("vux:platform_open:window+gl_ready");
    return true;
}

void launcher_platform_refresh_metrics(LauncherPlatform *platform) {
    if (!platform || !platform->window) return;
    int w = 0, h = 0, pw = 0, ph = 0;
    psx_sdl_get_window_size(platform->window, &w, &h);
    psx_sdl_get_window_size_in_pixels(platform->window, &pw, &ph);
    // SDL2 reports no display scale of its own: the backing's density stands for it.
    float scale = w > 0 && pw > 0 ? static_cast<float>(pw) / static_cast<float>(w) : 1.0f;
    if (!(scale > 0)) scale = 1.0f;
    if (const float forced = forced_scale(); forced > 0) scale = forced;
    platform->scale = scale;
    platform->pixel_ratio = 1.0f;
    if (scale > 1.0f && pw == w) {
        // A window without a dense backing: layout pixels are the pixels over the scale.
        w = static_cast<int>(pw / scale);
        h = static_cast<int>(ph / scale);
    }
    platform->width = w;
    platform->height = h;
    platform->pixel_width = pw;
    platform->pixel_height = ph;
    if (w > 0) platform->pixel_ratio = static_cast<float>(pw) / static_cast<float>(w);
}

void launcher_platform_set_icon(LauncherPlatform *platform, const char *path) {
    if (!platform || !platform->window || !path || !*path) return;
    int w = 0, h = 0;
    unsigned char *rgba = launcher_image_load_rgba(path, &w, &h);
    if (!rgba) return;
    psx_sdl_set_window_icon_rgba(platform->window, rgba, w, h);
    launcher_image_free(rgba);
}

void launcher_platform_present(LauncherPlatform *platform) {
    // Through the layer's present, so that a test's present hook sees every launcher frame.
    static u64 s_frame = 0;
    if (platform && platform->window) psx_sdl_gl_present(platform->window, ++s_frame);
}

int launcher_platform_take_events(int wait_ms, void (*handle)(PsxSdlEvent *event, void *user), void *user) {
    if (!handle) return 0;
    int n = 0;
    PsxSdlEvent e;
    if (psx_sdl_wait_event_timeout(&e, wait_ms)) {
        handle(&e, user);
        ++n;
    }
    // The poll runs whatever the wait answered: a wait that ran out leaves SDL's end-of-poll
    // marker queued, and events pushed after it (the driver's, a frame before its quit) make the
    // next wait end on the marker with no event, though they are queued behind it.
    while (psx_sdl_poll_event(&e)) {
        handle(&e, user);
        ++n;
    }
    return n;
}

void launcher_platform_close(LauncherPlatform *platform) {
    if (!platform) return;
    psx_sdl_gl_destroy_context(platform->gl_context);
    psx_sdl_destroy_window(platform->window);
    platform->gl_context = nullptr;
    platform->window = nullptr;
    if (morvek_launcher_quits_sdl()) {
        // The gamepads' handles die with SDL; the slots must not outlive them.
        launcher_input_shutdown();
        psx_sdl_quit();
    }
}

void launcher_platform_set_quit_sdl(int flag) { morvek_launcher_set_preserve_sdl(flag ? 0 : 1); }

} // extern "C"
