/* The coordinate transforms the GPU applies to a packet's vertices so 2D elements keep their look
 * in a wide frame: in squash mode every HUD element is narrowed toward the edge or centre it
 * belongs to; in native-wide mode HUD elements move outward by the side margin. Each is a pure
 * function of the vertices and of the tag and classification state, apart from a counter. */
#include <cmath>
#include <cstdlib>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "widescreen_internal.h"

// HUD vertices are rewritten in place: squash mode scales x by ws_xnum / ws_xden about an anchor,
// while native-wide mode adds a shift. An anchor is sought in a fixed order, from explicit or
// tagged ones through the recognized UI item to a guess from the position on screen. The auto-UI
// functions try the projection step first and stop if it applied, because a second transform would
// narrow the element twice.
u64 ws_auto_ui_transform_count;
int ws_nw_hud_corners, ws_nw_hud_tag_rects;

namespace {

using View = WsViewMeasures;
View view_now() { return ws_view_measures(); }

bool squashing() { return ws_xnum != ws_xden; }
bool native_wide_now() { return ws_mode == 2 && !gpu_ws_present_native_43(); }

const WsUiItem *item_now() { return static_cast<const WsUiItem *>(ws_auto_ui_item()); }

/* Refusals shared by the auto-UI transforms: an explicit anchor in native-wide, a tagged packet. */
bool auto_ui_refused() {
    if (native_wide_now() && ws_explicit_hud_anchor_ex(nullptr, nullptr)) return true;
    return psx_ws_prim_is_tagged() != 0;
}

/* Projection-anchored elements; true when it moved the vertices. */
bool projection_step(i32 *xs, int n, i32 *w) {
    i32 a = 0, projected = 0;
    if (!ws_projection_hud_anchor_ex(&a, &projected)) return false;
    if (projected) {
        // One shift for all vertices, so the element keeps its size and the width is left alone.
        const i32 shift = ws_projected_hud_shift(a);
        for (int i = 0; i < n; i++)
            xs[i] += shift;
    } else {
        for (int i = 0; i < n; i++)
            xs[i] = a + ws_squash(xs[i] - a);
        if (w) *w = ws_squash_width(*w);
    }
    return true;
}

/* Narrows n vertices toward the item's anchors. */
void toward_item(const WsUiItem &it, i32 *xs, i32 *ys, int n) {
    const double f = ws_auto_ui_size();
    const i32 delta = ws_shared_ui_delta();
    for (int i = 0; i < n; i++) {
        const i32 d = xs[i] - it.anchor_x;
        // Below size 1 both axes shrink by f, x on top of the squash; at size 1 y is not touched.
        const i32 dd = f >= 1.0 ? ws_squash(d) : (i32)std::lround((double)ws_xnum * d / ws_xden * f);
        xs[i] = it.anchor_x + dd + delta;
        if (f < 1.0) ys[i] = it.anchor_y + (i32)std::lround((ys[i] - it.anchor_y) * f);
    }
}

bool full_or_large(const View &v, i32 x0, i32 x1, i32 y0, i32 y1) {
    // Backgrounds and big panels are left to fill the screen. In a 320 x 240 view anything over
    // 160 wide and 60 high counts as large.
    const bool full = x0 <= v.vx && x1 >= v.vx + v.vw && y0 <= 0 && y1 >= v.dh;
    return full || (x1 - x0 > v.vw / 2 && y1 - y0 > v.dh / 4);
}

int sign(int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; }

} // namespace

extern "C" {

i32 ws_round_div(i64 p, i64 q) { return (i32)ws_div_round(p, 1, q); }
i32 ws_squash(i32 d) { return ws_round_div((i64)d * ws_xnum, ws_xden); }
i32 ws_squash_width(i32 w) {
    // Rounds to nearest and never returns 0, so a thin sprite does not vanish. At 3/4 a width of
    // 10 becomes 8.
    const i32 n = (i32)(((i64)ws_xnum * w + ws_xden / 2) / ws_xden);
    return n < 1 ? 1 : n;
}

int ws_thirds_side(i32 x, i32 w, i32 span, i32 base) {
    // Six times the distance of the element's centre from base, which avoids fractions. With span
    // 320, x = 8 and w = 32 give 144, below 640, so left; x = 280 gives 1776, above 1280, so
    // right. The exact limits count as middle.
    const i64 s = 6 * (i64)x + 3 * (i64)w - 6 * (i64)base;
    return s < 2 * (i64)span ? -1 : s > 4 * (i64)span ? 1 : 0;
}

i32 ws_shared_ui_delta(void) {
    if (ws_shared_ui_copy < 0) return 0;
    const i32 vw = view_now().vw;
    // Moves the centre of the view to the centre of one half: for a width of 320 this is -80 for
    // copy 0 and +80 otherwise.
    return (ws_shared_ui_copy ? 3 * vw : vw) / 4 - vw / 2;
}

double ws_auto_ui_size(void) {
    if (ws_xden <= 0 || ws_mode == 2 || !ws_auto_ui_proportional) return 1.0;
    // At 3/4 r is exactly 1 and the size stays full; at 1/2 r is 0.667 and the size about 0.816.
    const double r = (double)ws_xnum * 4.0 / 3.0 / ws_xden;
    return r < 1.0 ? std::sqrt(r) : 1.0;
}

i32 ws_ui_x(i32 x, i32 anchor, double f) {
    if (f >= 1.0) return anchor + ws_squash(x - anchor);
    return anchor + (i32)std::lround(f * ((double)ws_xnum * (x - anchor) / ws_xden));
}

int ws_projection_hud_anchor_ex(i32 *out_x, i32 *out_projected) {
    if (!squashing() || gpu_ws_present_native_43()) return 0;
    i32 side = 0, projected = 0;
    if (!ws_explicit_hud_anchor_ex(&side, &projected)) return 0;
    const View v = view_now();
    if (out_projected) *out_projected = projected;
    if (out_x) *out_x = v.vx + (side > 0 ? v.vw : side == 0 ? v.vw / 2 : 0);
    return 1;
}

i32 ws_projected_hud_shift(i32 a) {
    const View v = view_now();
    const i32 e = v.vx + v.vw / 2;
    // Cancels what a squash about the view centre does to the anchor. At 3/4 in a 320 view, a =
    // 320 gives 80 - 40 = 40, a = 0 gives -40 and the centre gives 0.
    return (a - ws_squash(a)) - (e - ws_squash(e));
}

int ws_ui_anchor_for_bounds(i32 x, i32 w, i32 span) {
    const int side = ws_thirds_side(x, w, span, 0);
    return side < 0 ? 0 : side > 0 ? span : span / 2;
}

void ws_screen_transform_quad(i32 xs[4]) {
    const WsPacketTag *t = ws_screen_tag();
    if (!t) return;
    if (t->span_x0 < t->span_x1) {
        // Each end of the span is squashed toward its own anchor and the vertices are interpolated
        // between them, so pieces of one bar still meet. A span 0..320 anchored at 0 and 320 keeps
        // its full width. The enclosing test also keeps the divisor above zero.
        const i32 l = t->span_left_anchor + ws_squash(t->span_x0 - t->span_left_anchor);
        const i32 r = t->span_right_anchor + ws_squash(t->span_x1 - t->span_right_anchor);
        for (int i = 0; i < 4; i++)
            xs[i] = l + ws_round_div((i64)(xs[i] - t->span_x0) * (r - l), t->span_x1 - t->span_x0);
        return;
    }
    for (int i = 0; i < 4; i++)
        xs[i] = t->anchor_x + ws_squash(xs[i] - t->anchor_x);
}

void ws_auto_ui_transform_part(i32 *xs, i32 *ys, int n) {
    if (projection_step(xs, n, nullptr) || auto_ui_refused()) return;
    const WsUiItem *it = item_now();
    if (!it) return;
    toward_item(*it, xs, ys, n);
    ws_auto_ui_transform_count++;
}

void ws_auto_ui_transform_quad(i32 xs[4], i32 ys[4]) {
    if (projection_step(xs, 4, nullptr) || auto_ui_refused()) return;
    // Nothing has moved yet at this point, so the checks repeated in the other function do no
    // harm.
    if (!ws_axis_aligned_quad(xs, ys)) return ws_auto_ui_transform_part(xs, ys, 4);
    i32 x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < 4; i++) {
        x0 = xs[i] < x0 ? xs[i] : x0, x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0, y1 = ys[i] > y1 ? ys[i] : y1;
    }
    if (full_or_large(view_now(), x0, x1, y0, y1)) return;
    const WsUiItem *it = item_now();
    if (!it) return;
    toward_item(*it, xs, ys, 4);
    ws_auto_ui_transform_count++;
}

int ws_auto_ui_transform_rect(i32 *x, i32 *y, i32 *w, i32 *h) {
    if (*w <= 0) return 0;
    if (projection_step(x, 1, w)) return 1;
    if (auto_ui_refused()) return 0;
    if (full_or_large(view_now(), *x, *x + *w, *y, *y + *h)) return 0;
    const WsUiItem *it = item_now();
    if (!it) return 0;
    const double f = ws_auto_ui_size();
    if (f >= 1.0) {
        *x = it->anchor_x + ws_shared_ui_delta() + ws_squash(*x - it->anchor_x);
        *w = ws_squash_width(*w);
    } else {
        // Both edges are transformed and the size is taken from their difference, so neighbours
        // sharing an edge and an anchor stay joined after rounding.
        const i32 x0 = ws_ui_x(*x, it->anchor_x, f), x1 = ws_ui_x(*x + *w, it->anchor_x, f);
        const i32 t = (i32)std::lround((*y - it->anchor_y) * f), b = (i32)std::lround((*y + *h - it->anchor_y) * f);
        *x = x0 + ws_shared_ui_delta();
        *w = x1 - x0 > 1 ? x1 - x0 : 1;
        *y = it->anchor_y + t;
        *h = b - t > 1 ? b - t : 1;
    }
    ws_auto_ui_transform_count++;
    return 1;
}

int ws_hud_sprt_enabled(void) { return ws_hud_sprt; }

int ws_sprt_fixed_transform(i32 *x, i32 *y, int w, i32 *h) {
    if (!squashing() || gpu_ws_present_native_43()) return 0;
    i32 a = 0;
    if (!ws_tagged_anchor(&a)) {
        // The rectangle transform writes the width, so it gets a copy; the result is the new
        // width, with 0 meaning unchanged.
        i32 w2 = w;
        if (ws_auto_ui_transform_rect(x, y, &w2, h)) return w2;
        if (!ws_hud_sprt) return 0;
        const View v = view_now();
        const int side = ws_thirds_side(*x, w, v.vw, v.vx);
        a = v.vx + (side < 0 ? 0 : side > 0 ? v.vw : v.vw / 2);
    }
    *x = a + ws_squash(*x - a);
    return ws_squash_width(w);
}

int ws_nw_hud_shift(int x, int w) {
    if (!native_wide_now()) return 0;
    if (g_bg2d_host_size && ws_tagged_world_primitive()) return 0;
    const int o = ws_nw_configured_offset();
    if (o <= 0) return 0;
    u32 source = 0;
    gpu_current_packet(nullptr, &source);
    const u32 frame = s_frame_count;
    if (source != 0xFFFFFFFFu) {
        const u32 key = psx_gpu_packet_key(source - 4u);
        // Linear probing that wraps by masking, which needs WS_TAG_SLOTS to be a power of two.
        const u32 home = (key >> 2) & (WS_TAG_SLOTS - 1);
        for (int i = 0; key && i < WS_ROLE_PROBES; i++) {
            const WsRoleTag &e = ws_primitive_roles[(home + i) & (WS_TAG_SLOTS - 1)];
            // Stale records are passed over, not taken as the end of the chain. The unsigned
            // difference stays right when the frame counter wraps.
            if (e.key != key || frame - e.stamp >= 3u) continue;
            // A fresh record without a side ends the search and leaves the choice to the tests
            // below.
            if (e.side == 0) break;
            const bool view_shift = ws_view_enabled() && frame - ws_view_frame <= 1u;
            return o * e.side - (view_shift ? ws_view[2] : 0);
        }
    }
    i32 side = 0;
    if (ws_explicit_hud_anchor_ex(&side, nullptr)) return sign(side) * o;
    const u32 a = source & 0x1FFFFFFFu;
    const bool in_range = source != 0xFFFFFFFFu && ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi &&
                          a >= ws_nw_left_hud_packet_lo && a < ws_nw_left_hud_packet_hi;
    if (!ws_nw_hud_corners && !in_range) return 0;
    if (ws_anchor_addr && !ws_nw_hud_tag_rects && psx_ws_prim_is_tagged()) return 0;
    return ws_thirds_side(x, w, ws_disp_w(), ws_disp_x()) * o;
}

void ws_nw_hud_shift_vertices(i32 *xs, int type) {
    const int n = type == 2 ? 2 : type == 3 ? 3 : type == 4 ? 4 : 0;
    if (n == 0) return;
    int shift = 0;
    i32 side = 0;
    if (native_wide_now() && ws_explicit_hud_anchor_ex(&side, nullptr)) {
        shift = sign(side) * ws_nw_configured_offset();
    } else if (!ws_anchor_addr) {
        // Without an explicit anchor the side is judged from the bounds of the whole primitive,
        // and every vertex gets the same shift, so its shape is kept.
        i32 x0 = xs[0], x1 = xs[0];
        for (int i = 1; i < n; i++)
            x0 = xs[i] < x0 ? xs[i] : x0, x1 = xs[i] > x1 ? xs[i] : x1;
        shift = ws_nw_hud_shift(x0, x1 - x0);
    }
    for (int i = 0; i < n; i++)
        xs[i] += shift;
}

} // extern "C"
