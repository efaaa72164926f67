// The widescreen layer as the GPU reads it: mode and squash ratio, the display width, the
// native-wide side offset, the split-screen local viewport, the renderer's wide surface and the
// 2D view window. Only what the GPU's decoder reads is defined here (see widescreen_internal.h).
#include <algorithm>
#include <atomic>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

// Turns the configured aspect and the GPU's current display state into pixel widths and offsets,
// worked out afresh on each query. The split-screen layout is asked first and, where it applies,
// its numbers replace the full-display ones in the width and offset queries. ws_nw_sync_target
// carries the outcome to the renderer, so it has to run again after the mode, aspect or
// split-screen settings change. The 2D view is either sampled from the camera in guest memory or
// pinned by the manual anchor, and both paths write the same five values.
int ws_mode;
int ws_xnum = 1;
int ws_xden = 1;
int ws_local_viewport_cfg;
int ws_clear_reveal_cfg;
int ws_precise_nclip_cfg;

// The 2D view window: revealed pixels left and right, shift, padding left and right; valid while
// computed this frame or the one before.
i32 ws_view[5];
u32 ws_view_frame = 0xFFFFFFFFu;
u32 ws_view_camera_addr;
int ws_view_manual;

// The wide width last worked out on the emulation thread, for the render thread.
static std::atomic<i32> s_local_viewport_width_pub{0};

static GpuDisplayInfo display_info() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info;
}

extern "C" {

// Each output pointer may be null, and none is written when the layout does not apply, so callers
// preset their own defaults or test the result.
int ws_local_viewport_layout(i32 *base_x, i32 *half_width, i32 *wide_width, i32 *offset) {
    i32 wide = 0;
    int applies = 0;
    if (ws_local_viewport_cfg && ws_mode == 2 && ws_aspect_wider() && ws_vertical_split_active()) {
        const GpuDisplayInfo info = display_info();
        if (info.width >= 2 && !(info.width & 1) && info.height != 0 && !info.depth24 && !info.disabled) {
            const i64 h = info.width / 2;
            // Full display width at the configured aspect, rounded to nearest, from which one half
            // is then subtracted. For 320 pixels at 16:9 this gives 427, so e becomes 427 - 160 =
            // 267, the offset 133 and the wide width 160 + 2 * 133 = 426. Halving and doubling e
            // drops an odd pixel, which keeps both sides equal.
            i64 e = (i64{info.width} * ws_cfg_num * 3 + i64{ws_cfg_den} * 2) / (i64{ws_cfg_den} * 4);
            e = (e > h ? e : h) - h;
            if (e > 1) {
                applies = 1;
                wide = static_cast<i32>(h + (e / 2) * 2);
                if (base_x)
                    *base_x = info.display_x + (ws_local_viewport_slot == 1 ? static_cast<i32>(h) : 0);
                if (half_width) *half_width = static_cast<i32>(h);
                if (wide_width) *wide_width = wide;
                if (offset) *offset = static_cast<i32>(e / 2);
            }
        }
    }
    // Stored on the failing path too, so the reader sees 0 once the split ends. Relaxed order is
    // enough because the number stands alone and guards no other data.
    s_local_viewport_width_pub.store(wide, std::memory_order_relaxed);
    return applies;
}

int gpu_ws_netplay_local_viewport_width(void) {
    return s_local_viewport_width_pub.load(std::memory_order_relaxed);
}

WsViewMeasures ws_view_measures(void) {
    WsViewMeasures v{0, 0, 0, 0};
    const GpuDisplayInfo info = display_info();
    if (!ws_local_viewport_layout(&v.vx, &v.vw, nullptr, nullptr)) {
        v.vx = 0;
        v.vw = info.width ? info.width : 320;
    }
    // Only zero is replaced; a negative height passes through and is flagged separately.
    v.dh = info.height ? info.height : 240;
    v.height_negative = info.height < 0;
    return v;
}

int ws_disp_w(void) {
    i32 half = 0;
    if (ws_local_viewport_layout(nullptr, &half, nullptr, nullptr)) return half;
    const int w = display_info().width;
    return w > 0 ? w : 320;
}

int ws_nw_configured_offset(void) {
    if (ws_mode != 2 || !ws_aspect_wider()) return 0;
    i32 off = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, nullptr, &off)) return off;
    const int dw = display_info().width;
    const i64 w = dw > 0 ? dw : 320;
    const i64 num = ws_cfg_num, den = ws_cfg_den;
    // Half of the extra width, rounded to nearest: 320 pixels at 16:9 give (12 * 320 + 36) / 72 =
    // 53 on each side.
    return static_cast<int>(((3 * num - 4 * den) * w + 4 * den) / (8 * den));
}

int ws_nw_present_width(void) {
    i32 wide = 0;
    if (ws_local_viewport_layout(nullptr, nullptr, &wide, nullptr)) return wide;
    const int dw = display_info().width;
    return (dw > 0 ? dw : 320) + (ws_native_wide_active() ? 2 * ws_nw_configured_offset() : 0);
}

int gpu_ws_precise_nclip_enabled(void) { return ws_precise_nclip_cfg && psx_ws_x_margin() > 0; }

void ws_nw_sync_target(void) {
    if (ws_mode != 2 || gpu_ws_present_native_43()) {
        gr_wide_set_view(0, 0, 0, 0);
        gr_wide_disable_target();
        return;
    }
    // The surface size is configured before a target is chosen below; each successful branch
    // returns, and whatever matches nothing falls through to the disable at the end.
    gr_wide_configure(ws_nw_present_width(), ws_nw_configured_offset());
    GpuDrawArea area;
    gpu_get_draw_area(&area);
    const GpuDisplayInfo info = display_info();
    i32 base = 0, half = 0;
    if (ws_local_viewport_layout(&base, &half, nullptr, nullptr)) {
        // The draw area has to overlap the local half, otherwise drawing for the other player
        // would select this target.
        if (info.height > 0 && area.right >= base && area.left < base + half && area.top <= area.bottom) {
            gr_wide_set_target(base);
            return;
        }
    } else if (!ws_local_viewport_cfg) {
        if (!info.disabled && !info.depth24 && info.width > 0 && info.height > 0 &&
            area.right >= info.display_x && area.left < info.display_x + info.width &&
            area.bottom >= info.display_y && area.top < info.display_y + info.height) {
            gr_wide_set_target(info.display_x);
            return;
        }
        // Drawing outside the displayed area, as with a back buffer, is still accepted when its
        // left edge equals one of up to four known framebuffer bases.
        for (int i = 0; i < ws_fb_n && i < 4; ++i)
            if (ws_fb_base[i] == area.left) {
                gr_wide_set_target(ws_fb_base[i]);
                return;
            }
    }
    gr_wide_disable_target();
}

void ws_fmv_reset(void) {
    ws_fmv_frame_cache = 0xFFFFFFFFu;
    ws_fmv_cached = 0;
    // valid is 0, so the held value of 1 is not a latched decision yet.
    ws_scene_hold = WsSceneHold{0, 1, 0, 0};
}

// ---- 2D view window -----------------------------------------------------------------------

int ws_view_enabled(void) {
    // Camera tracking needs all four addresses, since the sampler reads through them; a manual
    // anchor needs none.
    const bool anchored = ws_view_manual || (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr &&
                                             ws_view_active_addr);
    if (!anchored || ws_mode != 2 || gpu_ws_present_native_43()) return 0;
    return ws_disp_w() <= 384;
}

static void view_set(i32 left, i32 right, i32 shift, i32 pad_left, i32 pad_right) {
    ws_view[0] = left;
    ws_view[1] = right;
    ws_view[2] = shift;
    ws_view[3] = pad_left;
    ws_view[4] = pad_right;
}

int gpu_ws_set_manual_view_anchor(int on, int anchor) {
    const int was = ws_view_manual;
    ws_view_manual = on != 0;
    if (on) {
        const i32 o = ws_nw_configured_offset();
        // Clamping to the side offset keeps both revealed widths non-negative and their sum at 2 *
        // o. With o = 53, an anchor of 70 becomes 53 and reveals 106 pixels left and 0 right.
        const i32 a = anchor < -o ? -o : anchor > o ? o : anchor;
        view_set(o + a, o - a, a, 0, 0);
        ws_view_frame = s_frame_count;
        const int enabled = ws_view_enabled();
        gr_wide_set_view(enabled, a, 0, 0);
        return enabled;
    }
    // Switching off clears the window only if a manual anchor was on and no camera is configured;
    // with a camera, the next sample overwrites it.
    if (!was || ws_view_camera_addr) return was;
    ws_view_frame = 0xFFFFFFFFu;
    gr_wide_set_view(0, 0, 0, 0);
    return was;
}

void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active) {
    ws_view_manual = 0;
    ws_view_camera_addr = camera;
    ws_view_min_addr = min;
    ws_view_max_addr = max;
    ws_view_active_addr = active;
    ws_view_bounds_override = 0;
    ws_view_frame = 0xFFFFFFFFu;
    view_set(0, 0, 0, 0, 0);
    gr_wide_set_view(0, 0, 0, 0);
}

int gpu_ws_set_view_bounds_override(int on, i32 min, i32 max) {
    // Reversed bounds turn the override off, though the values are still stored.
    ws_view_bounds_override = on && max >= min;
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    return ws_view_bounds_override;
}

void ws_view_sample(void) {
    if (ws_view_manual || !ws_view_enabled()) return;
    const i32 o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    const i32 cam = static_cast<i16>(psx_read_half(ws_view_camera_addr));
    const i32 min =
        ws_view_bounds_override ? ws_view_bounds_min : static_cast<i16>(psx_read_half(ws_view_min_addr));
    const i32 max =
        ws_view_bounds_override ? ws_view_bounds_max : static_cast<i16>(psx_read_half(ws_view_max_addr));
    ws_view_frame = s_frame_count;
    // A camera outside its bounds, an inactive view or no extra width falls back to a symmetric
    // window without shift.
    if (max < cam || cam < min || o <= 0 || max < min || psx_read_byte(ws_view_active_addr) == 0) {
        view_set(o, o, 0, 0, 0);
        return;
    }
    const i32 d = cam - min;
    // Room missing on the left is offered to the right, limited by what the level still has there.
    // With o = 53, d = 20 and plenty of room right, right is 106 - 20 = 86, left 20 and the shift
    // -33.
    const i32 right = std::min(max - cam, 2 * o - std::min(d, o));
    const i32 t = 2 * o - right;
    const i32 left = std::min(d, t);
    // Padding appears only when both sides together cannot fill 2 * o. With o = 53, d = 20 and 10
    // pixels on the right, t is 96, left 20 and each pad 38, so the four widths still add up to
    // 106.
    const i32 pad_left = (t - left) / 2;
    const i32 pad_right = t - left - pad_left;
    view_set(left, right, left + pad_left - o, pad_left, pad_right);
}

} // extern "C"
