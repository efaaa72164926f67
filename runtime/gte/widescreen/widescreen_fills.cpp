/* Native-wide widening of what the game draws full-screen: radial masks scaled about the screen
 * centre, backdrop quads stretched to the wide frame, full-screen rectangles grown by the side
 * margins, and the margin spans a feedback rectangle refills from the frame buffer. */
#include <cmath>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

int ws_nw_backdrop; /* stretch full-view backdrop quads; off */

namespace {

using View = WsViewMeasures;
View view_now() { return ws_view_measures(); }

// Mode 2 alone is not enough: while the frame is presented at 4:3, the helpers below must leave
// the game's geometry alone.
bool native_wide_now() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

} // namespace

extern "C" {

// Returns 1 when the current packet is a tagged mask, even if its measures or scale are unusable
// and the corners stay unchanged; 0 means it is not a recognised mask.
int ws_nw_radial_mask_transform(i32 xs[4], i32 ys[4]) {
    if (!native_wide_now() || psx_ws_x_margin() <= 0) return 0;
    int n = 0;
    u32 source = 0;
    const u32 *buf = gpu_current_packet(&n, &source);
    if (source == 0xFFFFFFFFu) return 0;
    const u32 key = psx_gpu_packet_key(source);
    if (key == 0) return 0;
    const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1), frame = s_frame_count;
    const WsRadialMaskTag *t = nullptr;
    for (int i = 0; i < WS_TAG_PROBES && !t; i++) {
        // Linear probing wraps through the index mask, which needs WS_TAG_SLOTS to be a power of
        // two.
        const WsRadialMaskTag &e = ws_radial_screen_mask_tags[(home + i) & (WS_TAG_SLOTS - 1)];
        if (e.used && e.key == key) t = &e;
    }
    if (!t || frame - t->stamp > 2u) return 0;
    // Packet memory is reused, so a recent tag with the right key is not enough: the length and
    // hash must match the words now being drawn.
    if (t->guard.words != (u32)n || t->guard.hash != ws_packet_hash(buf, n)) return 0;
    const View v = view_now();
    const double s = t->scale;
    if (v.vw <= 0 || v.height_negative || !std::isfinite(s) || s < 1.0 || s > 64.0) return 1;
    const double cx = v.vw / 2.0, cy = v.dh / 2.0;
    for (int i = 0; i < 4; i++) {
        // Scales about the centre: with vw 320 and scale 1.5, x 0 becomes -80 and 320 becomes 400.
        xs[i] = (i32)std::llround((xs[i] - cx) * s + cx);
        ys[i] = (i32)std::llround((ys[i] - cy) * s + cy);
    }
    return 1;
}

void ws_nw_backdrop_stretch_quad(i32 xs[4], i32 ys[4]) {
    if (!ws_nw_backdrop || !native_wide_now() || ws_explicit_hud_anchor_ex(nullptr, nullptr)) return;
    const int o = ws_nw_configured_offset();
    if (o <= 0) return;
    const View v = view_now();
    i32 x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; i++) {
        x0 = xs[i] < x0 ? xs[i] : x0, x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0, y1 = ys[i] > y1 ? ys[i] : y1;
    }
    // The quad must come within 24 pixels of both view sides and be at least 64 pixels high to
    // count as a backdrop.
    if (x0 > v.vx + 24 || x1 < v.vx + v.vw - 24 || y1 - y0 <= 63) return;
    for (int i = 0; i < 4; i++) {
        const bool near_x = xs[i] - x0 <= 24 || x1 - xs[i] <= 24, near_y = ys[i] - y0 <= 24 || y1 - ys[i] <= 24;
        // Each vertex must lie near a corner of the bounding box, which leaves rotated or strongly
        // slanted quads alone.
        if (!near_x || !near_y) return;
    }
    const i32 c = v.vx + v.vw / 2;
    // With a view of 320 at 0 and an offset of 53, the edges 0 and 320 move to -53 and 373.
    for (int i = 0; i < 4; i++)
        xs[i] = c + ws_round_div((i64)(xs[i] - c) * (v.vw + 2 * o), v.vw);
}

void ws_expand_fullscreen_rect(i32 *x, int y, i32 *w, int h) {
    if (!native_wide_now()) return;
    const View v = view_now();
    if (*x <= v.vx && y <= 0 && *x + *w >= v.vx + v.vw && y + h >= v.dh) {
        const int o = ws_nw_configured_offset();
        *x -= o;
        *w += 2 * o;
    }
}

int ws_feedback_rect_spans(i32 x, i32 w, i32 tex_x, i32 left, i32 view_w, i32 margin, WsFeedbackSpan out[2]) {
    if (w <= 0 || view_w <= 0) return 0;
    int n = 0;
    // A span is made only where the rectangle covers that view edge, and the texture coordinate
    // keeps its distance from x. For x 0, width 320, tex_x 0 and margin 53, the spans start at -53
    // and 320, in both screen and texture.
    if (x <= left && left < x + w) out[n++] = {left - margin, tex_x + left - x - margin, margin};
    const i32 r = left + view_w;
    if (x < r && r <= x + w) out[n++] = {r, tex_x + r - x, margin};
    return n;
}

int draw_area_wide_x_margin(void) {
    if (!native_wide_now()) return 0;
    const int o = ws_nw_configured_offset();
    GpuDrawArea a;
    gpu_get_draw_area(&a);
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    i32 bx = 0, bw = 0;
    if (ws_local_viewport_layout(&bx, &bw, nullptr, nullptr) && bw > 0 && d.height > 0 && a.right >= bx &&
        a.left < bx + bw && a.bottom >= a.top)
        return o;
    if (!d.disabled && !d.depth24 && d.width > 0 && d.height > 0 && a.right >= d.display_x &&
        d.display_x + d.width > a.left && a.bottom >= d.display_y && d.display_y + d.height > a.top)
        return o;
    // Draw areas off the visible display still get the margin if their left edge matches one of up
    // to four known frame buffer bases.
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == a.left) return o;
    return 0;
}

} // extern "C"
