// Stand-in for the widescreen layer's GPU-facing side until it is built: widescreen is off,
// the ratio is 1:1, no primitive is tagged and every transform leaves its input unchanged.
#include "gpu.h"
#include "gpu_widescreen.h"

int ws_mode = 0;
int ws_xnum = 1;
int ws_xden = 1;
// Options that keep precise geometry on while set; nothing sets them without the layer.
int ws_precise_nclip_cfg;
int s_native_wide_projection_correction;

extern "C" {
int ws_disp_w(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width > 0 ? info.width : 320;
}
int draw_area_wide_x_margin(void) { return 0; }
// Precise back-face tests need a widening margin, and there is none without the layer.
int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && draw_area_wide_x_margin() > 0; }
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

// Per-frame detection and bookkeeping: nothing is configured, tagged or shared, so every
// decision of the GPU's bookkeeping takes its idle branch.
i32 ws_view[5];
u32 ws_view_frame;
u32 ws_view_camera_addr;
int ws_view_manual;
u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
int ws_local_viewport_cfg;
u32 ws_local_viewport_state_addr;
int ws_local_viewport_state_value_count;
u32 ws_local_viewport_state_values[8];
u8 split_recent_left_age = 255, split_recent_right_age = 255;
WsUiPrepassEntry ws_ui_prepass[256];
int ws_ui_prepass_count;
int ws_census_on;
u32 g_bg2d_host_size;
u32 g_bg2d_host_generation;
int ws_clear_reveal_cfg;

extern "C" {
void ws_reset_frame_state(u32) {}
void ws_split_reset(void) { split_recent_left_age = split_recent_right_age = 255; }
void ws_split_on_vblank(void) {}
void ws_fmv_reset(void) {}
void ws_pass_presentation_save(void) {}
void ws_pass_presentation_restore(void) {}
void ws_pass_presentation_restore_scalars(void) {}
void split_trace_note_draw_area(void) {}
int ws_view_enabled(void) { return 0; }
void ws_view_packet(i32 *record) {
    for (int i = 0; i < 5; i++)
        record[i] = 0;
}
int ws_explicit_hud_anchor_ex(i32 *, i32 *) { return 0; }
int ws_tagged_world_primitive(void) { return 0; }
int psx_ws_prim_is_tagged(void) { return 0; }
u32 ws_bg2d_host_packet(void) { return 0; }
void prim_sx_extent(u8, i32 *xmin, i32 *xmax) { *xmin = *xmax = 0; }
int ws_local_viewport_layout(i32 *, i32 *, i32 *, i32 *) { return 0; }
int ws_nw_configured_offset(void) { return 0; }
void ws_bdx_rect(int, int, int, int) {}
void ws_bdx_evaluate(void) {}
const void *ws_auto_ui_item(void) { return nullptr; }
void gpu_ws_census_set(int on) { ws_census_on = on != 0; }
}
