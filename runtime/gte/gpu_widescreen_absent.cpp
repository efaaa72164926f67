// Stand-in for the widescreen layer's GPU-facing side until it is built: widescreen is off,
// the ratio is 1:1, no primitive is tagged and every transform leaves its input unchanged.
#include "gpu.h"
#include "gpu_widescreen.h"

int ws_mode = 0;
int ws_xnum = 1;
int ws_xden = 1;

extern "C" {
int ws_disp_w(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width > 0 ? info.width : 320;
}
int draw_area_wide_x_margin(void) { return 0; }
int psx_ws_prim_in_backdrop(void) { return 0; }
void ws_nw_sync_target(void) {}
int ws_nw_hud_shift(int, int) { return 0; }
void ws_nw_hud_shift_vertices(i32 *, int) {}
int ws_sprt_fixed_transform(i32 *, i32 *, int, i32 *) { return 0; }
void ws_expand_fullscreen_rect(i32 *, int, i32 *, int) {}
void ws_screen_transform_quad(i32 *) {}
void ws_auto_ui_transform_part(i32 *, i32 *, int) {}
void ws_auto_ui_transform_quad(i32 *, i32 *) {}
int ws_auto_ui_transform_rect(i32 *, i32 *, i32 *, i32 *) { return 0; }
void ws_nw_backdrop_stretch_quad(i32 *, i32 *) {}
int ws_nw_radial_mask_transform(i32 *, i32 *) { return 0; }
int ws_tagged_anchor(i32 *) { return 0; }
}
