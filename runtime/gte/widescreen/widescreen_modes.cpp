// Widescreen configuration and the margins every other widescreen unit asks for: the setters the
// host shell, mods and the debug server call, the X margin the culling hooks admit, the activation
// margin, the margin in 320-pixel units and the split-screen queries.
#include <cstdio>
#include <cstdlib>
#include <numeric>

#include "core/memory.h"
#include "gpu.h"
#include "widescreen_internal.h"

// Holds the widescreen settings and derives from them how many pixels beyond the normal screen
// edge count as visible. Setters normalise their input before storing it, and those whose value
// feeds derived state also refresh the renderer target, the site flag or the prepass. The margin
// queries build on psx_ws_x_margin, which picks between an override, the native-wide offset and
// the squash ratio. Split-screen detection here feeds the local viewport layout, which in turn
// supplies the width and offset the margins use.
int ws_cfg_num = 4, ws_cfg_den = 3;
u32 ws_anchor_addr;
int ws_hud_sprt;
int ws_full_2d;
int ws_auto_ui_in_place, ws_auto_ui_proportional, ws_auto_ui_squash;
int ws_gte_game_mode_cfg;
u32 ws_gameplay_state_addr;
int ws_gameplay_state_value_count;
u32 ws_gameplay_state_values[16];
int ws_margin_override = -1;
int ws_cull_guard_pixels, ws_activation_guard_pixels;
int ws_local_view_only, ws_local_view_scope;
int ws_local_viewport_native, ws_local_viewport_slot;
u32 ws_view_min_addr, ws_view_max_addr, ws_view_active_addr;
int ws_view_bounds_override;
i32 ws_view_bounds_min, ws_view_bounds_max;
u32 ws_fmv_frame_cache = 0xFFFFFFFFu;
int ws_fmv_cached;
WsSceneHold ws_scene_hold = {0, 1, 0, 0};

static int clamp_guard(int pixels) { return pixels < 0 ? 0 : pixels > 256 ? 256 : pixels; }

extern "C" {

// ---- Helpers shared by the units ----------------------------------------------------------

int ws_force_env(void) {
    // Negative means not read yet; later changes to the environment have no effect. Forcing 2D
    // yields 3, either of the others alone yields 1.
    static int cached = -1;
    if (cached < 0) {
        auto on = [](const char *name) {
            const char *v = std::getenv(name);
            return v && v[0] == '1';
        };
        const bool force_2d = on("PSX_WS_FORCE_2D");
        cached =
            (force_2d || on("PSX_WS_FORCE_FULLSCREEN") || on("PSX_WS_FORCE_3D") ? 1 : 0) | (force_2d ? 2 : 0);
    }
    return cached;
}

int ws_aspect_wider(void) { return 4 * ws_cfg_den < 3 * ws_cfg_num; }

int ws_margin_width(void) {
    i32 half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width > 640 ? 640 : info.width;
}

int ws_to_320(int v) {
    const int w = ws_margin_width();
    // Widths under 64, including 0 from an idle GPU, leave v unscaled, which also avoids dividing
    // by zero. At width 640, 107 pixels become (34240 + 320) / 640 = 54.
    if (w < 64 || v <= 0) return v;
    return static_cast<int>((i64{v} * 320 + w / 2) / w);
}

// ---- Set-up -------------------------------------------------------------------------------

void gpu_ws_configure(int num, int den, u32 hud_anchor, int hud_sprt, int mode) {
    ws_cfg_num = num > 0 ? num : 4;
    ws_cfg_den = den > 0 ? den : 3;
    ws_mode = mode;
    // The ratio stays 1:1 outside mode 1, and psx_ws_x_margin reads equality as no squash.
    ws_xnum = ws_xden = 1;
    if (mode == 1) {
        // The squash ratio is 4:3 divided by the configured aspect, in lowest terms: 16:9 gives 36
        // / 48, stored as 3 / 4.
        const int a = 4 * ws_cfg_den, b = 3 * ws_cfg_num, g = std::gcd(a, b);
        ws_xnum = a / g;
        ws_xden = b / g;
    }
    ws_anchor_addr = hud_anchor;
    ws_hud_sprt = hud_sprt != 0;
    // Both calls come last because they work from the mode and aspect stored above.
    ws_nw_sync_target();
    ws_sites_live_update();
}

void gpu_ws_set_full_2d(int on) { ws_full_2d = on != 0; }
int ws_full_2d_mode(void) { return ws_full_2d || (ws_force_env() & 2) ? 1 : 0; }
void gpu_ws_set_auto_ui_in_place(int on) { ws_auto_ui_in_place = on != 0; }
void gpu_ws_set_auto_ui_proportional(int on) { ws_auto_ui_proportional = on != 0; }
void gpu_ws_set_auto_ui_squash(int on) {
    ws_auto_ui_squash = on != 0;
    // Groups already built under the previous squash setting are dropped.
    ws_ui_prepass_reset();
}
void gpu_ws_set_clear_reveal(int on) { ws_clear_reveal_cfg = on != 0; }
void gpu_ws_set_gte_game_mode(int on) { ws_gte_game_mode_cfg = on != 0; }

void gpu_ws_set_precise_nclip(int on) {
    ws_precise_nclip_cfg = on != 0;
    gpu_pgxp_rederive_enable();
}

void gpu_ws_set_gameplay_state_gate(u32 addr, const u32 *values, int count) {
    ws_gameplay_state_addr = addr;
    // A null list or negative count stores an empty set, and entries past 16 are ignored to fit
    // the array.
    const int n = !values || count < 0 ? 0 : count > 16 ? 16 : count;
    for (int i = 0; i < n; ++i)
        ws_gameplay_state_values[i] = values[i];
    ws_gameplay_state_value_count = n;
}

void gpu_ws_set_cull_guard_pixels(int pixels) { ws_cull_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_activation_guard_pixels(int pixels) { ws_activation_guard_pixels = clamp_guard(pixels); }
void gpu_ws_set_local_viewport_native_wide(int on) { ws_local_viewport_native = on != 0; }

void gpu_ws_set_netplay_local_viewport(int on, int slot) {
    ws_local_viewport_cfg = on != 0;
    // Any slot other than 1 selects the left half.
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    ws_nw_sync_target();
}

void gpu_ws_set_local_view_only(int on) { ws_local_view_only = on != 0; }
void gpu_ws_set_local_view_scope(int open) { ws_local_view_scope = open != 0; }
int gpu_ws_local_view_only(void) { return ws_local_view_only; }

void gpu_ws_set_margin_override(int pixels) {
    // Zero is a real override that forces no margin; only negative values remove it.
    ws_margin_override = pixels < 0 ? -1 : pixels;
    ws_sites_live_update();
}

// ---- Margins ------------------------------------------------------------------------------

int psx_ws_x_margin(void) {
    // This gate outranks even the override: while local-view-only is on, margins exist only inside
    // an open scope.
    if (ws_local_view_only && !ws_local_view_scope) return 0;
    if (ws_margin_override >= 0) return ws_margin_override;
    if (ws_mode == 2 && ws_aspect_wider()) {
        const int o = ws_nw_configured_offset();
        // A 2D view may shift until the whole extra width lies on one side, so the margin doubles,
        // for example from 53 to 106 before the guard.
        return (ws_view_manual || ws_view_camera_addr ? o << 1 : o) + ws_cull_guard_pixels;
    }
    if (ws_xnum == ws_xden || gpu_ws_present_native_43()) return 0;
    const int w = ws_margin_width();
    const int half = w >= 64 ? w / 2 : 160;
    // Widening half the screen by the inverse squash ratio, rounded: with half 160 and 3 / 4 this
    // is (160 + 1) / 3 = 53, matching the native-wide offset at the same aspect.
    return (half * (ws_xden - ws_xnum) + ws_xnum / 2) / ws_xnum + ws_cull_guard_pixels;
}

int psx_ws_activation_margin(void) {
    const int m = psx_ws_x_margin();
    // The guard is added only to a positive margin, so without widescreen activation keeps its
    // original range.
    return m > 0 ? m + ws_activation_guard_pixels : 0;
}

int psx_ws_x_margin_320(void) { return ws_to_320(psx_ws_x_margin()); }
int gpu_ws_configured_x_reveal(void) { return ws_nw_configured_offset(); }
int ws_native_wide_active(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }
int ws_nw_extra(void) { return ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0; }

int ws_disp_x(void) {
    i32 base = 0;
    return ws_local_viewport_layout(&base, nullptr, nullptr, nullptr) ? base : 0;
}
int gpu_ws_netplay_local_viewport_base_x(void) { return ws_disp_x(); }

// ---- Split screen -------------------------------------------------------------------------

int ws_vertical_split_active(void) {
    // Both halves must have been seen recently; one side alone does not count as a split.
    if (split_recent_left_age > 8 || split_recent_right_age > 8) return 0;
    // With no state address or values configured, the draw pattern alone decides; otherwise the
    // guest word must equal one of the first eight values.
    if (!ws_local_viewport_state_addr || ws_local_viewport_state_value_count <= 0) return 1;
    const u32 v = psx_read_word(ws_local_viewport_state_addr);
    const int n = ws_local_viewport_state_value_count < 8 ? ws_local_viewport_state_value_count : 8;
    for (int i = 0; i < n; ++i)
        if (ws_local_viewport_state_values[i] == v) return 1;
    return 0;
}

int psx_ws_local_viewport_width(int v) {
    if (!ws_local_viewport_cfg || ws_mode != 1 || v <= 0 || !ws_vertical_split_active()) return v;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    // Only a width of exactly half the display is taken for a split viewport; others pass
    // unchanged.
    if (2 * v != info.width) return v;
    // Rounded up so the widened view leaves no uncovered column: 160 at 3 / 4 gives (640 + 2) / 3
    // = 214.
    return static_cast<int>((i64{v} * ws_xden + ws_xnum - 1) / ws_xnum);
}

} // extern "C"
