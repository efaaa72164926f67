// The display aspect as tools and the window change it: a fixed aspect set live, the adaptive view
// that follows the window's shape, and the native-wide switch. Each change reaches the renderers,
// the software presentation's logical size and the widescreen projection (display_aspect.cpp).
#include <cstdio>

#include "gl.h"
#include "gpu_widescreen.h"
#include "window_internal.h"

namespace {

// A display aspect in force from now on: the renderers fit the picture to it, the software
// presentation's logical size follows, and the projection is applied again.
void take_display_aspect(int num, int den) {
    g_video_aspect_num = num;
    g_video_aspect_den = den;
    gl_renderer_set_display_aspect(num, den);
    sw_set_logical_presentation(g_video_scale);
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}

bool aspect_acceptable(u32 num, u32 den) {
    return num >= 1 && num <= 99 && den >= 1 && den <= 99 && num * 3 >= den * 4;
}

} // namespace

extern "C" {

void psx_ws_set_native_wide(int on) {
    g_ws_native_wide = on != 0;
    g_ws_projection_mode = -1;
    refresh_widescreen_projection();
}
int psx_ws_get_native_wide(void) { return g_ws_native_wide; }

int psx_debug_display_aspect(u32 num, u32 den, int adaptive) {
    if (adaptive) return psx_mod_set_adaptive_display_aspect(num, den);
    if (!aspect_acceptable(num, den)) {
        std::fprintf(stderr, "velkaroth: mod rejected invalid display aspect %u:%u\n", num, den);
        return 0;
    }
    g_ws_adaptive_view = 0;
    std::printf("velkaroth: mod selected fixed display aspect %u:%u\n", num, den);
    take_display_aspect(static_cast<int>(num), static_cast<int>(den));
    return 1;
}

void window_adaptive_view_tick(void) {
    if (!g_ws_adaptive_view || !sdl_window) return;
    int w = 0, h = 0;
    psx_sdl_get_window_size(sdl_window, &w, &h);
    if (w <= 0 || h <= 0) return;
    int num = 4, den = 3;
    adaptive_view_aspect(w, h, g_ws_adaptive_max_num, g_ws_adaptive_max_den, &num, &den);
    if (g_ws_native_wide && num * 3 > den * 4 && g_gl_active)
        gl_renderer_fit_wide_aspect(gpu_ws_display_width(), &num, &den);
    if (num == g_video_aspect_num && den == g_video_aspect_den) return;
    take_display_aspect(num, den);
}

} // extern "C"
