// Stand-in for the widescreen layer's primitive widening until it is built: no backdrop is
// stretched and no full-screen fill is widened. The configuration, margins and modes it would
// read are built (widescreen_*.cpp), and so are the primitive tags, the prepass, the HUD
// transforms, the census and split-screen detection.
#include "gpu.h"
#include "gpu_widescreen.h"

// Option that keeps precise geometry on while set; nothing sets it without the layer.
int s_native_wide_projection_correction;

extern "C" {
int draw_area_wide_x_margin(void) { return 0; }
int psx_ws_prim_in_backdrop(void) { return 0; }
void ws_expand_fullscreen_rect(i32 *, int, i32 *, int) {}
void ws_nw_backdrop_stretch_quad(i32 *, i32 *) {}
int ws_nw_radial_mask_transform(i32 *, i32 *) { return 0; }
}

// Per-frame detection and bookkeeping: nothing is tagged or shared, so every decision of the
// GPU's bookkeeping takes its idle branch.
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
WsUiPrepassEntry ws_ui_prepass[256];
int ws_ui_prepass_count;
u32 g_bg2d_host_size;
u32 g_bg2d_host_generation;

extern "C" {
void ws_pass_presentation_save(void) {}
void ws_pass_presentation_restore(void) {}
void ws_pass_presentation_restore_scalars(void) {}
void ws_view_packet(i32 *record) {
    for (int i = 0; i < 5; i++)
        record[i] = 0;
}
u32 ws_bg2d_host_packet(void) { return 0; }
void ws_bdx_rect(int, int, int, int) {}
void ws_bdx_evaluate(void) {}
}
