// The widescreen projection the display aspect asks for: the GTE's display aspect and field of
// view and the GPU's widescreen mode. It is held at 4:3 while the BIOS and the game's own boot
// run, then kept in line with the aspect at every frame; a refresh that changes nothing is cheap.
#include "debug.h"
#include "gpu_widescreen.h"
#include "gte.h"
#include "host.h"

int g_ws_projection_mode = -1, g_ws_projection_num, g_ws_projection_den;

extern "C" {

void refresh_widescreen_projection(void) {
    if (!g_ws_engaged && !fntrace_is_game_started()) {
        g_ws_engaged = 1;
        g_ws_projection_mode = -1;
        gte_set_display_aspect(4, 3);
        gpu_ws_configure(4, 3, g_ws_anchor_addr, 0, 0);
    }
    int fov_num = 1, fov_den = 1;
    fov_scale_ratio(g_fov_scale, &fov_num, &fov_den);
    gte_set_fov_scale(fov_num, fov_den);
    if (g_ws_engaged) return;

    const int num = g_video_aspect_num, den = g_video_aspect_den;
    const bool four_three = num * 3 == den * 4;
    int mode = 1; // the game's 4:3 geometry widened
    if (four_three || g_ws_native_wide)
        mode = four_three ? 0 : 2;
    else if (gpu_ws_local_view_only())
        mode = 0;
    if (mode == g_ws_projection_mode && num == g_ws_projection_num && den == g_ws_projection_den) return;
    g_ws_projection_mode = mode;
    g_ws_projection_num = num;
    g_ws_projection_den = den;
    gte_set_display_aspect(mode == 1 ? num : 4, mode == 1 ? den : 3);
    gpu_ws_configure(num, den, g_ws_anchor_addr, g_ws_hud_sprt, mode);
}

void widescreen_boot_hold_tick(void) {
    if (!g_ws_engaged) {
        refresh_widescreen_projection();
    } else if (fntrace_is_game_started()) {
        g_ws_engaged = 0;
        g_ws_projection_mode = -1;
        refresh_widescreen_projection();
    }
}

} // extern "C"
