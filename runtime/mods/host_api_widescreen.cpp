// The widescreen code's side of the host interface for plugin code: forwarders that pass their
// arguments and results unchanged, with no checks and no refusal in a host-output scope. Alone in
// their file, so that the host's session set-up (which switches adaptive backdrop preload off)
// links without the devices' side.
#include "gpu_widescreen.h"
#include "mods.h"

extern "C" {

int psx_mod_widescreen_x_margin(void) { return psx_ws_x_margin(); }
int psx_mod_widescreen_view_x_margin(void) { return gpu_ws_configured_x_reveal(); }
int psx_mod_set_widescreen_view_anchor(int on, int x) { return gpu_ws_set_manual_view_anchor(on, x); }
void psx_mod_tag_hud_primitive(u32 packet, int anchor) { gpu_ws_tag_hud_primitive(packet, anchor); }
void psx_mod_anchor_hud_primitive(u32 packet, int anchor) { gpu_ws_tag_hud_prim(packet, anchor); }
void psx_mod_anchor_hud_primitive_projected(u32 packet, int anchor) {
    gpu_ws_tag_hud_prim_projected(packet, anchor);
}
void psx_mod_tag_world_primitive(u32 packet, int flag) { gpu_ws_tag_world_primitive(packet, flag); }
void psx_mod_tag_screen_mask_quad(u32 packet) { gpu_ws_tag_screen_mask_quad(packet); }
void psx_mod_tag_radial_screen_mask_quad(u32 packet, float factor) {
    gpu_ws_tag_radial_screen_mask_quad(packet, factor);
}
void psx_mod_tag_feedback_rect(u32 packet) { gpu_ws_tag_feedback_rect(packet); }
int psx_mod_set_gte_sxy_tracking(int on) { return gpu_ws_set_gte_sxy_tracking(on); }
int psx_mod_gte_sxy_recent(u32 x, u32 y) { return gpu_ws_gte_sxy_recent(int(x), int(y)); }
void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }
}
