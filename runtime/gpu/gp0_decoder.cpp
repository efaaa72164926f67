// The GP0 command decoder: turns one complete command collected by the word state machine into
// calls on the renderer facade. It parses vertices, colours, texture and palette fields, keeps
// the drawing environment, rejects what the console would not draw, lets the widescreen layer
// move primitives at fixed points, and opens and closes VRAM transfers. Before decoding, each
// command feeds the frame-keyed bookkeeping the widescreen layer reads.
#include <cstdio>
#include <cstring>

#include <cstdlib>

#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "gl.h"
#include "mods.h"
#include "text_xlate.h"
#include "gpu_diag.h"
#include "gpu_internal.h"
#include "gte.h"
#include "gpu_widescreen.h"
#include "host.h"

/* ---------------------------------------------------------------------------------------
 * State
 * ------------------------------------------------------------------------------------- */
u64 g_gp0_nop_count, g_gp0_fill_count, g_gp0_draw_count, g_gp0_env_count, g_gp0_copy_count;
// Indexed by the top byte of word 0. gp0_execute_command raises it once for each command, so a
// shared UI item that is dispatched twice still counts as one.
u32 g_gp0_opcode_count[256];

// Sized for the largest transfer, 1024 by 512, which is what a size field of zero stands for, so
// gp0_commit_cpu_to_vram can pack an upload of full size without a bounds test.
static u16 s_vram_write_pixels[1024 * 512]; /* a finished upload, rows packed at its width */
// The frame s_bg_phase_over belongs to. gpu_bg_phase_over compares it with the current frame, so a
// flag left from an earlier frame reads as not set.
static u32 s_bg_phase_frame;
static int s_bg_phase_over;                   /* a Gouraud polygon arrived this frame */
// Slot 0 counts calls of prepare_texture_triangle. Each call then adds one to exactly one other
// slot: 1 weights sent, 2 correction switched off, 3 packet address unknown, 4 a depth missing or
// unusable. Slot 0 is therefore the sum of the other four.
static u64 s_texcorr[5];                      /* texture-correction counters */
static int s_texture_correction_enabled;

/* Margin clears remembered per drawing-area top: frame + 1 and host arena generation. */
static u32 s_clear_frame[512];
// Which of the two arrays decides depends on the host arena: with one, margins are cleared once
// per arena generation, without one, once per frame. Both are written together at each clear.
static u32 s_clear_generation[512];

/* Bookkeeping state the widescreen layer reads. */
WsCensusRecord *ws_census;
// Counts records ever written, not slots: the record goes to this value modulo WS_CENSUS_SLOTS, so
// the table holds the most recent ones and older ones are overwritten.
u64 ws_census_seq;
WsBdx ws_bdx;
// Written by overhang_note. The count belongs to ws_ovh_frame, and ws_ovh_prev is the count of the
// frame directly before it, or 0 if that frame had none. ws_last_ovh_stamp is the latest frame
// with four or more overhanging polygons, ws_sust_ovh_stamp the latest whose predecessor also had
// that many.
u32 ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
u32 ws_last_3d_stamp;
int ws_shared_ui_copy = -1;

/* ---------------------------------------------------------------------------------------
 * Helpers
 * ------------------------------------------------------------------------------------- */
static inline GpuRegs &R() { return g_gpu; }
// The mask keeps any index inside 16 words. The longest command decoded here, a shaded textured
// quad, needs 12 of them: four groups of colour, vertex and texture word.
static inline u32 W(int i) { return g_gpu.gp0_cmd_buf[i & 15]; }

// Rectangle packets carry no page field, so the page is rebuilt from the drawing state, which a
// draw mode command or the last textured polygon has set. With x 10, y 1, blend mode 2 and colour
// mode 1 the result is 10 + 16 + 64 + 128 = 218.
static int rect_texpage(void) {
    const GpuRegs &r = R();
    return (r.texpage_x & 15) | (r.texpage_y & 1) << 4 | (r.semi_transparency & 3) << 5 |
           (r.texpage_colors & 3) << 7;
}

static bool native_wide(void) { return ws_mode == 2 && !gpu_ws_present_native_43(); }

static bool is_display_origin(i32 x) {
    // The loop stops at four entries even if ws_fb_n is larger, the same cap the other walks over
    // ws_fb_base use.
    for (int i = 0; i < ws_fb_n && i < 4; i++)
        if (ws_fb_base[i] == x) return true;
    return false;
}

/* Widening by ws_xnum / ws_xden: a length rounded half away from zero, a position about an
 * anchor, a size kept at least 1. */
static i32 widen_len(i64 d) {
    // Half is added with the sign of the product because the division truncates toward zero, which
    // keeps lengths left and right of an anchor symmetric. At 3/4, 10 gives (30 + 2) / 4 = 8 and
    // -10 gives (-30 - 2) / 4 = -8. The product is 64-bit so that a large length cannot overflow
    // it.
    const i64 num = d * ws_xnum, half = ws_xden / 2;
    return (i32)((num + (num < 0 ? -half : half)) / ws_xden);
}
// The anchor is the fixed point of the scaling. With anchor 160 and a ratio of 3/4, x = 0 lies 160
// to the left, which becomes 120, so the result is 40.
static i32 widen_x(i32 x, i32 anchor) { return anchor + widen_len((i64)x - anchor); }
static i32 widen_w(i32 w) {
    const i32 r = widen_len(w);
    return r > 1 ? r : 1;
}
// The test for a positive ws_xden also protects the division in widen_len.
static bool widening(void) { return ws_xnum != ws_xden && ws_xden > 0 && !gpu_ws_present_native_43(); }

// Bit 25 of the command word switches blending on, but the blend mode comes from the drawing
// state. A textured polygon must therefore store its page fields before this is called, or it
// would blend with the previous mode.
static void semi_setter(u32 w0) { gr_set_semi_transparency((w0 >> 25) & 1, R().semi_transparency); }
static void modulation_setter(u32 w0) {
    gr_set_color_modulation(w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1);
}

/* Projective drawing needs recorded projections and the OpenGL back end; with any other back
 * end every textured polygon takes the ordinary path. */
static int native_wide_projective_draw(void) { return 0; }

/* A vertex that native-wide drawing clamped to the screen edge, whose tracked position lies
 * beyond it: the precise x to draw at, else 0. */
static int native_wide_clamped_x(u32 address, u32 word, i32 x, i32 y, i32 *px) {
    // -1024 and 1023 are the ends of the signed 11-bit coordinate range, so a vertex sitting
    // exactly there may have been clamped. On every failing path px is left as the caller had it.
    if (!s_native_wide_projection_correction || ws_mode != 2 || gpu_ws_present_native_43() ||
        ws_nw_configured_offset() <= 0 || address == 0xFFFFFFFFu || (x != -1024 && x != 1023))
        return 0;
    i32 qx = 0, qy = 0;
    u16 qdepth = 0;
    if (!gte_precision_load_word(address, word, &qx, &qy, &qdepth) || qdepth == 0) return 0;
    // The recorded position must belong to this vertex: its whole-pixel y has to agree with the
    // packet. Values are 16.16 fixed point, so the x limits amount to about 4096 pixels either
    // way.
    if ((qy >> 16) != y || qx < -0x0FFFFFFF || qx > 0x0FFFFFFE) return 0;
    // 0x4000000 is 1024 in 16.16. The tracked x must lie beyond the same edge the vertex was
    // clamped to; a position inside the range means the vertex really is at the edge.
    if (!(x == -1024 ? qx < -0x4000000 : qx >= 0x4000000)) return 0;
    *px = qx;
    return 1;
}

/* Depth of a vertex word as a float: a saturated depth gives way to the unclamped one. */
static float vertex_depth(u32 address, u32 word, u16 depth) {
    // 0xFFFF is the ceiling of the 16-bit depth, so the true value may be larger. If no unclamped
    // depth is known, the saturated one is still used.
    if (depth == 0xFFFF) {
        const float u = pgxp_get_unclamped_depth(address, word);
        if (u > 0) return u;
    }
    return static_cast<float>(depth);
}

/* Hands the back end the precise sub-pixel positions of the triangle about to be drawn (from
 * precise geometry) and, when the renderer draws with them, its depths; or clears them, so that
 * nothing meant for one triangle reaches the next. x and y are the final positions; the integer
 * adjustments made to them after parsing (widescreen shifts, drawing offset) move the precise
 * positions alike. */
void gpu_fg_select_sources(const GTEFgSource rec[3][2], const int n[3], const GTEFgSource *out[3]) {
    // For each vertex, n gives the number of candidate records. One candidate is taken as it is,
    // two are settled with the help of the other vertices listed in this table, and any other
    // count leaves a null pointer, which the caller has to expect.
    static const int kOthers[3][2] = {{1, 2}, {0, 2}, {0, 1}};
    for (int i = 0; i < 3; i++) {
        out[i] = n[i] == 1 ? &rec[i][0] : nullptr;
        if (n[i] != 2) continue;
        const GTEFgSource *ref = nullptr;
        // Only a neighbour with a single candidate can help, since its own choice is certain. A
        // candidate from the same site as that neighbour wins at once. The first certain neighbour
        // without a match is kept as the reference for the depth comparison below.
        for (int o : kOthers[i]) {
            if (n[o] != 1) continue;
            if (rec[o][0].site == rec[i][0].site) {
                out[i] = &rec[i][0];
                break;
            }
            if (rec[o][0].site == rec[i][1].site) {
                out[i] = &rec[i][1];
                break;
            }
            if (!ref) ref = &rec[o][0];
        }
        // Without a matching site, the candidate nearest in view depth to the reference vertex is
        // chosen. If no neighbour is certain there is no reference, and the vertex stays without a
        // source.
        if (!out[i] && ref) {
            // Unsigned distances: the wrap of a difference is folded back.
            const u32 d0 = static_cast<u32>(rec[i][0].view_z) - static_cast<u32>(ref->view_z);
            const u32 d1 = static_cast<u32>(rec[i][1].view_z) - static_cast<u32>(ref->view_z);
            // With view_z 100 against 300 the unsigned difference is 0xFFFFFF38, which is above
            // 0x80000000 and folds back to 200. On equal distances the first candidate is kept.
            const u32 a0 = d0 > 0x80000000u ? 0u - d0 : d0, a1 = d1 > 0x80000000u ? 0u - d1 : d1;
            out[i] = a0 > a1 ? &rec[i][1] : &rec[i][0];
        }
    }
}

// Frame generation's source of each vertex, handed to the renderer before the triangle.
static void fg_triangle_source(unsigned i0, unsigned i1, unsigned i2, const i32 *fx, const i32 *fy) {
    // The recording switch on the GTE side is brought in line with the renderer at each triangle,
    // so turning frame generation on or off takes effect here without a separate call.
    const int on = gl_renderer_frame_generation() ? 1 : 0;
    if (on != gte_fg_source_enabled()) gte_fg_source_set(on);
    if (!gte_fg_source_enabled()) return;
    const unsigned idx[3] = {i0, i1, i2};
    GTEFgSource rec[3][2];
    int n[3];
    for (int i = 0; i < 3; i++)
        n[i] = gte_fg_source_lookup(W(static_cast<int>(idx[i])), rec[i]);
    const GTEFgSource *pick[3];
    gpu_fg_select_sources(rec, n, pick);
    // A vertex without a chosen source is handed over with key, view position and h all zero. The
    // arrays are cleared first because the loop skips such vertices.
    u32 keys[3] = {};
    i32 view[9] = {}, h[3] = {};
    for (int i = 0; i < 3; i++) {
        if (!pick[i]) continue;
        keys[i] = pick[i]->hash;
        view[3 * i] = pick[i]->view_x, view[3 * i + 1] = pick[i]->view_y, view[3 * i + 2] = pick[i]->view_z;
        h[i] = pick[i]->hs;
    }
    gl_renderer_fg_source(keys, view, h, fx, fy);
}

// x and y are parsed from the packet again, so that fx and fy, the final positions, reveal how far
// each vertex was moved since. i0 to i2 are word indices in the command, not vertex numbers.
static void prepare_precise_triangle(unsigned i0, unsigned i1, unsigned i2, const i32 *fx, const i32 *fy) {
    if (gr_backend() == 1) fg_triangle_source(i0, i1, i2, fx, fy);
    // This drops the weights of the previous triangle. prepare_texture_triangle must therefore run
    // after this function, or the weights it has just set would be erased.
    gr_set_perspective_triangle(0, 0, 0, 0);
    const bool wants_depth = gl_renderer_pgxp_render_wanted() != 0;
    if (wants_depth) gr_set_depth_triangle(0, 0, 0, 0);
    const int geometry = gte_geometry_correction_enabled();
    // With neither correction active there is nothing to improve on the integer positions. The
    // precise positions are cleared explicitly, and any wanted depths have been cleared above.
    if (!geometry && !s_native_wide_projection_correction) {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
        return;
    }
    const GpuRegs &r = R();
    const u32 source = r.gp0_cmd_source_addr;
    const unsigned idx[3] = {i0, i1, i2};
    PGXPTriangleRecord rec{};
    rec.frame = s_frame_count;
    rec.source = source;
    rec.opcode = static_cast<u8>(W(0) >> 24);
    i32 px16[3], py16[3];
    float z[3];
    int precise_vertices = 0;
    bool precise = false;
    for (int i = 0; i < 3; i++) {
        const u32 w = W(static_cast<int>(idx[i]));
        i32 x, y;
        parse_vertex(w, &x, &y);
        // Packet words are four bytes apart, so the vertex address follows from the word index.
        // The all-ones value means the packet address is unknown and is passed on unchanged rather
        // than offset into a false address.
        const u32 address = source == 0xFFFFFFFFu ? source : source + 4 * idx[i];
        // The integer position in 16.16 is the starting value, so a vertex without precise data
        // still gets a usable position. The shift is done on unsigned values because coordinates
        // can be negative.
        i32 px = static_cast<i32>(static_cast<u32>(x) << 16),
            py = static_cast<i32>(static_cast<u32>(y) << 16);
        u16 depth = 0;
        int verdict = 0;
        if (geometry) verdict = pgxp_get_precise_vertex(address, w, x, y, &px, &py, &depth);
        z[i] = vertex_depth(address, w, depth);
        // This runs after the precise lookup on purpose: for a vertex clamped to the screen edge
        // the tracked x replaces whatever x was found before.
        if (native_wide_clamped_x(address, w, x, y, &px)) {
            s_native_wide_projection_vertices++;
            precise = true;
        }
        if (verdict) {
            precise_vertices++;
            precise = true;
        }
        // The whole-pixel move made after parsing is added to the precise value. A vertex parsed
        // at x = 100 with a precise x of 100.25 and a final x of 130 goes out as 130.25. Unsigned
        // arithmetic lets large values wrap without undefined behaviour.
        px16[i] = static_cast<i32>(static_cast<u32>(px) + (static_cast<u32>(fx[i] - x) << 16));
        py16[i] = static_cast<i32>(static_cast<u32>(py) + (static_cast<u32>(fy[i] - y) << 16));
        rec.verdict[i] = static_cast<u8>(verdict);
        rec.word_index[i] = static_cast<u8>(idx[i]);
        rec.raw_x[i] = static_cast<i16>(x);
        rec.raw_y[i] = static_cast<i16>(y);
        rec.raw_word[i] = w;
        rec.precise_x[i] = px16[i];
        rec.precise_y[i] = py16[i];
        rec.depth[i] = depth;
    }
    if (geometry) {
        pgxp_note_triangle(precise_vertices);
        pgxp_note_triangle_detail(&rec);
    }
    // The renderer's depth test and its bloom mask's 3D class both go by the depths.
    const bool send_depth = wants_depth && z[0] != 0 && z[1] != 0 && z[2] != 0;
    // Depths go out only as a complete set of three, since zero marks a missing one. They travel
    // with positions even if no vertex was precise; the positions are then just the integer ones
    // in 16.16.
    if (precise || send_depth) {
        gr_set_precise_triangle(1, px16[0], py16[0], px16[1], py16[1], px16[2], py16[2]);
        if (send_depth) gr_set_depth_triangle(1, z[0], z[1], z[2]);
    } else {
        gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
    }
}

/* Perspective weights from the depths recorded for the three vertex words, looked up by
 * their canonical packet keys; any missing depth leaves the triangle affine. */
static void prepare_texture_triangle(unsigned i0, unsigned i1, unsigned i2) {
    // Affine is set first, so each early return below leaves the triangle without weights from an
    // earlier one.
    gr_set_perspective_triangle(0, 0, 0, 0);
    s_texcorr[0]++;
    if (!s_texture_correction_enabled) {
        s_texcorr[2]++;
        return;
    }
    const u32 source = g_gpu.gp0_cmd_source_addr;
    if (source == 0xFFFFFFFFu) {
        s_texcorr[3]++;
        return;
    }
    const unsigned idx[3] = {i0, i1, i2};
    float w[3];
    for (int j = 0; j < 3; j++) {
        u16 depth = 0;
        const u32 key = psx_gpu_packet_key(source + 4 * idx[j]);
        // One vertex without a depth is enough to give up the whole triangle, because mixing real
        // and made-up weights would distort the texture.
        if (!gte_precision_load_word(key, W((int)idx[j]), nullptr, nullptr, &depth) || depth == 0) {
            s_texcorr[4]++;
            return;
        }
        w[j] = 1.0f / vertex_depth(key, W((int)idx[j]), depth);
    }
    // Weights are reciprocal depths divided by the largest of them, which puts them in the range
    // above 0 up to 1. Depths of 100, 200 and 400 give 0.01, 0.005 and 0.0025, and are sent as 1,
    // 0.5 and 0.25.
    float m = w[0] > w[1] ? w[0] : w[1];
    m = m > w[2] ? m : w[2];
    if (m <= 0) {
        s_texcorr[4]++;
        return;
    }
    s_texcorr[1]++;
    gr_set_perspective_triangle(1, w[0] / m, w[1] / m, w[2] / m);
}

// A local viewport takes precedence over the display. Without either, 320 stands in, so callers do
// not compute with an unset display width.
static int screen_width(void) {
    i32 vw = 0;
    if (ws_local_viewport_layout(nullptr, &vw, nullptr, nullptr)) return vw;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width > 0 ? info.width : 320;
}

/* Horizontal bounds of the drawing area, widened by the native-wide margin and the packet's
 * view shift when there is a margin. */
static void horizontal_bounds(i32 *L, i32 *R_) {
    const GpuRegs &r = R();
    *L = r.draw_area_left;
    *R_ = r.draw_area_right;
    // Without a margin the bounds are the plain drawing area, and the packet's view is not looked
    // up.
    const int m = draw_area_wide_x_margin();
    if (m <= 0) return;
    i32 view[5] = {0, 0, 0, 0, 0};
    ws_view_packet(view);
    const i32 d = view[2];
    const int W = screen_width();
    const i32 l = r.draw_area_left - m - (d > 0 ? d : 0);
    const i32 rr = r.draw_area_left + m + W - 1 - (d < 0 ? d : 0);
    // The bounds can grow but not shrink. With an area of 0 to 319, a screen width of 320, a
    // margin of 53 and a shift of 10, the left bound becomes -63 and the right one 372; a shift of
    // -10 gives -53 and 382. The shift widens just the side from which primitives can move into
    // view.
    if (l < *L) *L = l;
    if (rr > *R_) *R_ = rr;
}

/* Rectangle bounds test of the rectangle path: 1 when the rectangle is to be dropped. */
static int rect_outside(i32 X, i32 Y, i32 w, i32 h) {
    const GpuRegs &r = R();
    i32 L, Rb;
    horizontal_bounds(&L, &Rb);
    // X + w is exclusive while the right and bottom bounds are inclusive. With bounds 0 to 319, a
    // 16-pixel rectangle at X = -16 ends at 0 and is dropped, while one at X = 319 still shows a
    // column and is kept.
    return X + w <= L || X > Rb || Y + h <= r.draw_area_top || Y > r.draw_area_bottom;
}

static int display_visible_height(void) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.height > 0 ? info.height : 240;
}

static i32 viewport_base(void) {
    i32 vx = 0;
    return ws_local_viewport_layout(&vx, nullptr, nullptr, nullptr) ? vx : 0;
}

/* ---------------------------------------------------------------------------------------
 * Split-screen dividers
 * ------------------------------------------------------------------------------------- */
/* In split-screen native-wide play the opaque black bar the game draws between the halves
 * belongs at the display centre, not widened into the margins. */
static bool divider_candidate(u32 w0, i32 *cx, i32 *visible_h) {
    i32 vx = 0, vw = 0;
    if (!native_wide() || !ws_local_viewport_layout(&vx, &vw, nullptr, nullptr)) return false;
    // Only opaque black qualifies: any remaining colour or a set blend bit sends the primitive
    // down the ordinary path. The two outputs are written just before success, so callers must not
    // read them after a false result.
    if (gpu_color15(w0) != 0 || ((w0 >> 25) & 1)) return false;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    *cx = info.display_x + info.width / 2;
    *visible_h = info.height;
    return true;
}

// The wide target is off for the duration of the one draw and ws_nw_sync_target sets it up again
// directly afterwards; leaving it off would keep later primitives out of the margins. Blending is
// forced off, which fits because candidates are opaque.
template <class Draw> static void draw_unwidened(Draw draw) {
    gr_wide_disable_target();
    gr_set_semi_transparency(0, R().semi_transparency);
    draw();
    ws_nw_sync_target();
}

static bool divider_line(const i32 x[2], const i32 y[2], u32 w0) {
    i32 cx, vh;
    if (!divider_candidate(w0, &cx, &vh) || x[0] != x[1]) return false;
    const GpuRegs &r = R();
    const i32 X = x[0] + r.draw_offset_x;
    const i32 ylo = y[0] < y[1] ? y[0] : y[1], yhi = y[0] < y[1] ? y[1] : y[0];
    // x is compared after the drawing offset, because cx is a VRAM position, but y before it,
    // against the visible height. With a display 320 by 240 at x = 0, the line must be at 159 or
    // 160 and run from 0 or above to at least 239.
    if (X < cx - 1 || X > cx || ylo > 0 || yhi + 1 < vh) return false;
    draw_unwidened([&] { gr_draw_line(X, y[0] + r.draw_offset_y, X, y[1] + r.draw_offset_y, 0); });
    return true;
}

static bool divider_quad(const i32 x[4], const i32 y[4], u32 w0) {
    i32 cx, vh;
    if (!divider_candidate(w0, &cx, &vh)) return false;
    // Corners 0 and 1 must form the top edge and 2 and 3 the bottom one, with positive width. Any
    // other corner order is treated as an ordinary quad.
    if (x[0] != x[2] || x[1] != x[3] || y[0] != y[1] || y[2] != y[3] || x[0] >= x[1]) return false;
    const GpuRegs &r = R();
    const i32 X0 = x[0] + r.draw_offset_x, X1 = x[1] + r.draw_offset_x;
    // X1 is exclusive, so with the centre at 160 the bar may cover columns 159 and 160, two pixels
    // at most, and has to span the full visible height.
    if (X0 < cx - 1 || X1 > cx + 1 || y[0] > 0 || y[2] < vh) return false;
    draw_unwidened([&] { gr_draw_flat_rect(X0, y[0] + r.draw_offset_y, x[1] - x[0], y[2] - y[0], 0); });
    return true;
}

static bool divider_rect(i32 x, i32 y, i32 w, i32 h, u32 w0) {
    i32 cx, vh;
    if (w == 0 || !divider_candidate(w0, &cx, &vh)) return false;
    const GpuRegs &r = R();
    const i32 X = x + r.draw_offset_x;
    // The same limits as for the quad, with the right edge computed from the width. A zero width
    // is turned away first, since it would pass this test without showing anything.
    if (X < cx - 1 || X + w > cx + 1 || y > 0 || y + h < vh) return false;
    draw_unwidened([&] { gr_draw_flat_rect(X, y + r.draw_offset_y, w, h, 0); });
    return true;
}

/* ---------------------------------------------------------------------------------------
 * Screen masks
 * ------------------------------------------------------------------------------------- */
/* A tagged mask band or side bar is carried on into the native-wide margins, or the margins
 * would show what the mask hides. Positions are before the drawing offset. */
static void screen_mask_strips(const i32 x[4], const i32 y[4], u32 w0) {
    const int m = draw_area_wide_x_margin(), W = screen_width(), H = display_visible_height();
    // Nothing is needed when the wide surface has no margin at present.
    if (m <= 0 || W <= 0) return;
    struct Strip {
        i32 x, y, w, h;
    } strips[2];
    int n = 0;
    // A band spans the full width and touches either the top or the bottom; one that covers the
    // whole height is neither and adds nothing here. With width 320, margin 53 and a band from y 0
    // to 24, the strips are 53 by 24 at x = -53 and at x = 320. A side the band already covers is
    // skipped.
    if (x[0] == x[2] && x[0] <= 0 && x[1] == x[3] && x[1] >= W && y[0] == y[1] && y[2] == y[3] && y[0] < y[2]) {
        const bool top = y[0] <= 0 && y[2] < H, bottom = y[0] > 0 && y[2] >= H;
        if (!top && !bottom) return;
        if (x[0] > -m) strips[n++] = {-m, y[0], x[0] + m, y[2] - y[0]};
        if (x[1] < W + m) strips[n++] = {x[1], y[0], W + m - x[1], y[2] - y[0]};
    } else if (y[0] == 0 && y[1] == 0 && y[2] == H && y[3] == H) {
        if (x[0] == x[2] && x[0] <= 0 && x[1] > x[0] && x[3] > x[0] && x[0] > -m)
            strips[n++] = {-m, 0, x[0] + m, H};
        else if (x[1] == x[3] && x[1] >= W && x[1] > x[0] && x[1] > x[2] && x[1] < W + m)
            strips[n++] = {x[1], 0, W + m - x[1], H};
    }
    if (n == 0) return;
    const GpuRegs &r = R();
    // The strips use the mask's own blend bit and colour. If they were opaque next to a blended
    // mask, the margin would look different from the screen beside it.
    semi_setter(w0);
    for (int i = 0; i < n; i++)
        gr_draw_flat_rect(strips[i].x + r.draw_offset_x, strips[i].y + r.draw_offset_y, strips[i].w, strips[i].h,
                          gpu_color15(w0));
}

/* ---------------------------------------------------------------------------------------
 * Polygons
 * ------------------------------------------------------------------------------------- */
/* A textured quad that lies as a screen rectangle is drawn as one, unless precise geometry knows
 * all four corners: then it may really be tilted and is drawn as its two triangles. */
static bool precise_rect_corners(const int pos[4]) {
    const u32 source = R().gp0_cmd_source_addr;
    // Without a packet address or an active correction no corner can be looked up, and the quad
    // stays eligible for the rectangle path.
    if ((!gte_geometry_correction_enabled() && !s_texture_correction_enabled) || source == 0xFFFFFFFFu)
        return false;
    int precise = 0;
    for (int i = 0; i < 4; i++) {
        const u32 w = W(pos[i]);
        i32 x, y;
        parse_vertex(w, &x, &y);
        if (pgxp_probe_precise_vertex(source + 4 * static_cast<u32>(pos[i]), w, x, y) == 2) precise++;
    }
    // True tells draw_polygon not to use the rectangle. A quad with just one to three precise
    // corners is noted for the statistics but still drawn as a rectangle.
    if (precise == 4) {
        pgxp_note_rect_bypass(1);
        return true;
    }
    if (precise > 0) pgxp_note_rect_bypass(0);
    return false;
}
/* A shaded textured triangle sampling a mod's texture bank; its packet may carry the plugin's own
 * sub-pixel positions and perspective weights after it. */
static void draw_bank_triangle(u16 bank, const i32 *x, const i32 *y, const int *u, const int *v,
                               const u32 *col, u16 clut_x, u16 clut_y, u16 page) {
    const GpuRegs &r = R();
    if (gr_backend() != 1 || !gl_renderer_select_texture_bank(bank)) return;
    semi_setter(W(0));
    i32 tx[3] = {x[0], x[1], x[2]}, ty[3] = {y[0], y[1], y[2]};
    // 1, 4 and 7 are the vertex words of a shaded textured triangle, whose groups are three words
    // long: colour, vertex, texture.
    prepare_precise_triangle(1, 4, 7, tx, ty);
    prepare_texture_triangle(1, 4, 7);
    float weights[3], pos[6];
    // The packet's own precision comes after the two prepare calls so that it replaces what they
    // set. Its positions alternate x and y and do not yet contain the drawing offset: 10.5 with an
    // offset of 160 becomes 170.5, or 11173888 in 16.16.
    if (mod_texture_packet_precision(r.gp0_cmd_source_addr, weights, pos)) {
        int fixed[6];
        for (int i = 0; i < 6; i++)
            fixed[i] = static_cast<int>(
                (pos[i] + static_cast<float>(i % 2 ? r.draw_offset_y : r.draw_offset_x)) * 65536.0f);
        gr_set_precise_triangle(1, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5]);
        gr_set_perspective_triangle(1, weights[0], weights[1], weights[2]);
    }
    gr_draw_shaded_textured_triangle(tx[0], ty[0], u[0], v[0], col[0], tx[1], ty[1], u[1], v[1], col[1],
                                     tx[2], ty[2], u[2], v[2], col[2], clut_x, clut_y, page,
                                     (W(0) >> 24) & 1);
    // The bank selection is renderer state that outlasts the draw. Going back to bank 0 keeps the
    // next textured primitive from sampling the mod's bank.
    gl_renderer_select_texture_bank(0);
}

static void draw_polygon(u8 op) {
    GpuRegs &r = R();
    const u32 w0 = W(0);
    const bool textured = op & 0x04, quad = op & 0x08, gouraud = op & 0x10;
    if (textured && native_wide_projective_draw()) return;

    const int n = quad ? 4 : 3;
    // Words from one vertex to the next: the vertex itself, plus a texture word, plus a colour
    // word. A flat quad has its vertices at words 1, 2, 3, 4, a flat textured one at 1, 3, 5, 7,
    // and a shaded textured one at 1, 4, 7, 10.
    const int s = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
    i32 x[4], y[4];
    int pos[4], u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
    u32 col[4];
    for (int i = 0; i < n; i++) {
        pos[i] = 1 + i * s;
        parse_vertex(W(pos[i]), &x[i], &y[i]);
        // In a shaded packet the colour word stands directly before its vertex, and for vertex 0
        // it is the command word itself. The mask removes the opcode from that word.
        col[i] = (gouraud ? W(i * s) : w0) & 0xFFFFFF;
        if (textured) {
            u[i] = W(pos[i] + 1) & 0xFF;
            v[i] = (W(pos[i] + 1) >> 8) & 0xFF;
        }
    }
    u16 clut_x = 0, clut_y = 0, page = 0;
    if (textured) {
        // The palette position sits in the upper half of the first texture word, the page in the
        // upper half of the second. A palette field of 0x7C05 means x = 5 * 16 = 80 and y = 0x7C05
        // >> 6 = 496.
        u32 t0 = W(2), t1 = W(2 + s);
        clut_x = (u16)((t0 >> 12) & 0x3F0);
        clut_y = (u16)((t0 >> 22) & 0x1FF);
        page = (u16)((t1 >> 16) & 0x1FF);
        // The page fields become drawing state, which semi_setter reads below and later rectangles
        // use through rect_texpage. This happens before the rejection tests, so a polygon that is
        // not drawn still changes the state.
        r.texpage_x = page & 15;
        r.texpage_y = (page >> 4) & 1;
        r.semi_transparency = (page >> 5) & 3;
        r.texpage_colors = (page >> 7) & 3;
    }

    // Tested before the widescreen moves, which could shift or stretch the bar away from the
    // centre where it is recognised.
    if (quad && !textured && !gouraud && divider_quad(x, y, w0)) return;

    // The two halves of a quad, corners 0, 1, 2 and 2, 1, 3, are judged separately, so one can be
    // drawn without the other. The test uses the coordinates from the packet, so a widescreen
    // stretch cannot cause a rejection.
    bool drawA = !gpu_triangle_rejected(x, y, 0, 2);
    bool drawB = quad && !gpu_triangle_rejected(x, y, 2, 3);
    if (!drawA && !drawB) return;

    if (!quad) {
        ws_auto_ui_transform_part(x, y, 3);
        ws_nw_hud_shift_vertices(x, 3);
    } else if (!textured && !gouraud) {
        const int radial = ws_nw_radial_mask_transform(x, y);
        const bool mask = native_wide() && r.gp0_cmd_source_addr != 0xFFFFFFFFu &&
                          ws_packet_tag_value(WS_PACKET_SCREEN_MASK);
        // A tagged mask, or a quad for which the radial transform returns bit 0, keeps its shape:
        // it skips the UI transform, the backdrop stretch and the HUD shift.
        const bool kept = mask || (radial & 1);
        if (!kept) ws_auto_ui_transform_quad(x, y);
        // The strips are derived from the untransformed corners, since they are compared with the
        // screen edges 0 and screen_width. This has to come before ws_screen_transform_quad.
        if (mask) screen_mask_strips(x, y, w0);
        ws_screen_transform_quad(x);
        // A flat quad covering the whole screen is one rectangle, so no seam can show.
        if (x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] && x[0] < x[1] && y[0] < y[2] &&
            x[0] <= 0 && y[0] <= 0 && x[1] >= ws_disp_w() && y[2] >= display_visible_height()) {
            i32 rx = x[0], rw = x[1] - x[0], rh = y[2] - y[0];
            ws_expand_fullscreen_rect(&rx, y[0], &rw, rh);
            semi_setter(w0);
            gr_draw_flat_rect(rx + r.draw_offset_x, y[0] + r.draw_offset_y, rw, rh, gpu_color15(w0));
            return;
        }
        if (!kept) {
            ws_nw_backdrop_stretch_quad(x, y);
            ws_nw_hud_shift_vertices(x, 4);
        }
    } else if (textured && !gouraud) {
        i32 a;
        // An explicit anchor scales the corners first; the automatic transforms then still run on
        // the result.
        if (ws_tagged_anchor(&a))
            for (int i = 0; i < 4; i++)
                x[i] = widen_x(x[i], a);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_backdrop_stretch_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    } else if (!textured && gouraud) {
        // Here any non-zero result of the radial transform ends the widescreen handling, unlike
        // the flat quad, where bit 0 decides.
        if (!ws_nw_radial_mask_transform(x, y)) {
            ws_screen_transform_quad(x);
            ws_auto_ui_transform_quad(x, y);
            ws_nw_backdrop_stretch_quad(x, y);
            ws_nw_hud_shift_vertices(x, 4);
        }
    } else {
        ws_screen_transform_quad(x);
        ws_auto_ui_transform_quad(x, y);
        ws_nw_hud_shift_vertices(x, 4);
    }

    // The drawing offset is added after all widescreen moves, because those work on coordinates
    // relative to the screen. From here on x and y are VRAM positions, as the area test and the
    // renderer calls expect.
    for (int i = 0; i < n; i++) {
        x[i] += r.draw_offset_x;
        y[i] += r.draw_offset_y;
    }
    if (draw_area_out_bbox(x, y, n)) return;

    // A mod-supplied texture bank replaces the guest's texels; only the OpenGL back end can bind
    // one, so any other back end drops the triangle rather than draw the wrong texture.
    if ((op & 0xFC) == 0x34) {
        if (const u16 bank = mod_texture_packet_bank(r.gp0_cmd_source_addr, r.gp0_cmd_buf, 9)) {
            draw_bank_triangle(bank, x, y, u, v, col, clut_x, clut_y, page);
            return;
        }
    }

    if (quad && gouraud && !textured) {
        const u32 colours[4] = {W(0), W(2), W(4), W(6)};
        gpu_diag_shaded_quad(x, y, colours);
    }
    // Set for flat textured polygons only. Shaded ones pass a colour for each vertex and the raw
    // bit straight to the draw call.
    if (textured && !gouraud) modulation_setter(w0);
    semi_setter(w0);

    if (quad && !textured && !gouraud && ((w0 >> 25) & 1) && ws_axis_aligned_quad(x, y)) {
        i32 minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
        // The corners may come in either axis-aligned order, so the rectangle is rebuilt from the
        // extremes rather than from fixed corner numbers.
        for (int i = 1; i < 4; i++) {
            minx = x[i] < minx ? x[i] : minx;
            maxx = x[i] > maxx ? x[i] : maxx;
            miny = y[i] < miny ? y[i] : miny;
            maxy = y[i] > maxy ? y[i] : maxy;
        }
        // A blended quad drawn as two triangles would blend its diagonal twice.
        if (maxx - minx > 0 && maxy - miny > 0)
            gr_draw_flat_rect(minx, miny, maxx - minx, maxy - miny, gpu_color15(w0));
        return;
    }

    if (quad && textured && !gouraud && x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3] &&
        u[0] == u[2] && u[1] == u[3] && v[0] == v[1] && v[2] == v[3] && x[0] != x[1] && y[0] != y[2] &&
        !precise_rect_corners(pos)) {
        // Mirrored quads are turned round so that size is positive, with texture coordinates
        // swapped along. Corners at x 200 and 184 with u 0 and 16 give left 184, width 16 and u
        // running from 16 down to 0, which needs the scaled call. The plain call is for one texel
        // per pixel without mirroring.
        int left = x[0] < x[1] ? x[0] : x[1], top = y[0] < y[2] ? y[0] : y[2];
        int w = x[1] > x[0] ? x[1] - x[0] : x[0] - x[1];
        int h = y[2] > y[0] ? y[2] - y[0] : y[0] - y[2];
        int ul = x[1] < x[0] ? u[1] : u[0], ur = x[1] < x[0] ? u[0] : u[1];
        int vt = y[2] < y[0] ? v[2] : v[0], vb = y[2] < y[0] ? v[0] : v[2];
        if (ur - ul == w && vb - vt == h)
            gr_draw_textured_rect(left, top, w, h, ul, vt, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(left, top, w, h, ul, vt, ur, vb, clut_x, clut_y, page);
        return;
    }

    const int raw = (w0 >> 24) & 1;
    // Both halves share the edge between corners 1 and 2. The same split is used by the rejection
    // test above, so drawA and drawB belong to these rows.
    const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (int t = 0; t < (quad ? 2 : 1); t++) {
        if (t == 0 ? !drawA : !drawB) continue;
        const int a = tris[t][0], b = tris[t][1], c = tris[t][2];
        i32 tx[3] = {x[a], x[b], x[c]}, ty[3] = {y[a], y[b], y[c]};
        // The prepare calls set renderer state for just the next triangle, so they run inside the
        // loop for each half. The precise step comes first because it clears the perspective
        // weights.
        prepare_precise_triangle((unsigned)pos[a], (unsigned)pos[b], (unsigned)pos[c], tx, ty);
        if (textured) prepare_texture_triangle((unsigned)pos[a], (unsigned)pos[b], (unsigned)pos[c]);
        if (!textured && !gouraud)
            gr_draw_flat_triangle(tx[0], ty[0], tx[1], ty[1], tx[2], ty[2], gpu_color15(w0));
        else if (!textured)
            gr_draw_gouraud_triangle(tx[0], ty[0], gpu_color15(col[a]), tx[1], ty[1], gpu_color15(col[b]),
                                     tx[2], ty[2], gpu_color15(col[c]));
        else if (!gouraud)
            gr_draw_textured_triangle(tx[0], ty[0], u[a], v[a], tx[1], ty[1], u[b], v[b], tx[2], ty[2], u[c],
                                      v[c], clut_x, clut_y, page);
        else
            gr_draw_shaded_textured_triangle(tx[0], ty[0], u[a], v[a], col[a], tx[1], ty[1], u[b], v[b],
                                             col[b], tx[2], ty[2], u[c], v[c], col[c], clut_x, clut_y, page,
                                             raw);
    }
}

/* ---------------------------------------------------------------------------------------
 * Lines and rectangles
 * ------------------------------------------------------------------------------------- */
static void draw_line_cmd(u8 op) {
    GpuRegs &r = R();
    const bool shaded = op & 0x10;
    i32 x[2], y[2];
    parse_vertex(W(1), &x[0], &y[0]);
    // A shaded line has its second colour in word 2, which moves the second vertex to word 3.
    parse_vertex(W(shaded ? 3 : 2), &x[1], &y[1]);
    i32 dx = x[1] - x[0], dy = y[1] - y[0];
    if ((dx < 0 ? -dx : dx) > 1023 || (dy < 0 ? -dy : dy) > 511) return;
    if (!shaded && divider_line(x, y, W(0))) return;
    ws_nw_hud_shift_vertices(x, 2);
    for (int i = 0; i < 2; i++) {
        x[i] += r.draw_offset_x;
        y[i] += r.draw_offset_y;
    }
    if (draw_area_out_bbox(x, y, 2)) return;
    semi_setter(W(0));
    if (shaded)
        gr_draw_shaded_line(x[0], y[0], gpu_color15(W(0)), x[1], y[1], gpu_color15(W(2)));
    else
        gr_draw_line(x[0], y[0], x[1], y[1], gpu_color15(W(0)));
}

/* ---------------------------------------------------------------------------------------
 * Variable textured rectangles
 * ------------------------------------------------------------------------------------- */
struct TexRect {
    // Position and size as read from the packet, before the drawing offset and before any
    // widening. Code further on compares drawn sizes with w and h here to tell whether scaling is
    // needed.
    i32 x, y, w, h;
    int u, v;
    u16 clut_x, clut_y, page;
};

static bool source_in_ram(void) {
    const u32 s = R().gp0_cmd_source_addr;
    // The mask strips the segment bits of the address, so the cached and uncached views of RAM
    // count alike. Unknown or unaligned addresses do not qualify.
    return s != 0xFFFFFFFFu && (s & 3u) == 0 && (s & 0x1FFFFFFFu) < g_psx_ram_size;
}

// C++ division truncates toward zero, which is wrong for tiles left of the origin. For -7 / 3 it
// gives -2; the remainder is non-zero and the signs differ, so one is taken off and the result is
// -3.
static i64 floor_div(i64 a, i64 b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

/* Clears the wide margins beside the rows a tagged black reveal covers. */
static void reveal_clear(i32 y, i32 h) {
    const GpuRegs &r = R();
    const i32 Y = y + r.draw_offset_y;
    // The rows are cut to the drawing area, whose bottom is inclusive and therefore raised by one.
    // An area of 0 to 239 with Y = -10 and h = 50 gives rows 0 to 39.
    const i32 first = Y > r.draw_area_top ? Y : r.draw_area_top;
    const i32 end = Y + h < r.draw_area_bottom + 1 ? Y + h : r.draw_area_bottom + 1;
    if (end <= first) return;
    GpuDisplayInfo d;
    gpu_get_display_info(&d);
    // The origin is looked for in order: a local viewport the drawing area overlaps, the display
    // if it overlaps that, then a known frame buffer at the area's left edge. If a viewport is
    // configured but does not match, nothing is cleared, since another origin would hit the wrong
    // columns.
    i32 vx = 0, vw = 0, base;
    if (ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 && d.height > 0 && r.draw_area_right >= vx &&
        r.draw_area_left < vx + vw && r.draw_area_bottom >= r.draw_area_top)
        base = vx;
    else if (ws_local_viewport_cfg)
        return;
    else if (native_wide() && !d.depth24 && !d.disabled && d.width > 0 && d.height > 0 &&
             r.draw_area_right >= d.display_x && d.display_x + d.width > r.draw_area_left &&
             r.draw_area_bottom >= d.display_y && d.display_y + d.height > r.draw_area_top)
        base = d.display_x;
    else if (is_display_origin(r.draw_area_left))
        base = r.draw_area_left;
    else
        return;
    gr_wide_clear_margins(base, first, end - first, 0, 3);
}

/* A tiled strip: the tile is repeated at its pitch over the game-space range the squashed wide
 * screen shows, each tile squashed about the anchor. False (draw as one rectangle) when more
 * than 128 tiles would be needed. */
static bool draw_tiles(const TexRect &t, i32 anchor, i32 pitch, i32 tile_w, u32 w0) {
    const GpuRegs &r = R();
    const i64 B = viewport_base(), Wd = screen_width();
    // The screen edges are mapped back into game space with the inverse ratio. At 3/4, anchor 160
    // and a screen of 0 to 320, left is 160 - 213 = -53 and right is 373.
    const i64 left = anchor + (B - anchor) * ws_xden / ws_xnum;
    const i64 right = anchor + (B + Wd - anchor) * ws_xden / ws_xnum;
    // Both divisions truncate, so the range gets one spare tile at each end, and the loop skips
    // those that do not show. With the edges above, x 0 and pitch 64, k runs from -1 to 6, and the
    // tile at 384 is skipped.
    const i64 first = (left - t.x) / pitch - 1, last = (right - t.x) / pitch;
    // Decided before any renderer state is set or any tile drawn, so the caller can still draw the
    // rectangle in one piece.
    if (last + 1 - first > 128) return false;
    modulation_setter(w0);
    semi_setter(w0);
    for (i64 k = first; k <= last + 1; k++) {
        const i64 tx = t.x + k * pitch;
        if (tx >= right || tx + tile_w <= left) continue;
        // Both edges are rounded and the width is their difference, which lets adjoining tiles
        // meet without gap or overlap. At 3/4, tiles of 10 pixels have edges 0, 8 and 15 and so
        // widths 8 and 7.
        const i32 sx0 = widen_len(tx - anchor), sx1 = widen_len(tx + tile_w - anchor), width = sx1 - sx0;
        if (width < 1) continue;
        const i32 SX = sx0 + anchor + r.draw_offset_x, SY = t.y + r.draw_offset_y;
        if (rect_outside(SX, SY, width, t.h)) continue;
        gr_draw_textured_rect_scaled(SX, SY, width, t.h, t.u, t.v, t.u + tile_w, t.v + t.h, t.clut_x, t.clut_y,
                                     t.page);
    }
    return true;
}

/* Copies of a tagged repeating rectangle at its pitch, cut to the two side margins. */
static void repeat_into_margins(const TexRect &t, i32 X, i32 Y, int pitch, int m, int Wd) {
    const GpuRegs &r = R();
    // Outside these limits no copy is made. The 256 limits keep the texels inside one page, and
    // the positive pitch protects the divisions below.
    if (t.w < 1 || t.w > 256 || X < -8192 || X > 8192 || t.u + t.w > 256 || pitch < 1 || pitch > 4096) return;
    if ((r.draw_area_left | (Wd - 1)) > 1023 || m > 2048) return;
    const i32 margins[2][2] = {{r.draw_area_left - m, r.draw_area_left},
                               {r.draw_area_left + Wd, r.draw_area_left + Wd + m}};
    // The first copy whose right end passes the left margin's start, and below it the last one
    // that begins before the right margin's end. With margins of 53 beside 0 to 320 and width and
    // pitch of 64, k runs from -1 to 5.
    const i64 k0 = floor_div((i64)margins[0][0] - t.w - X, pitch) + 1;
    const i64 k1 = floor_div((i64)margins[1][1] - X - 1, pitch);
    if (k1 < k0 || k1 - k0 + 1 > 128) return;
    struct Piece {
        // s and e are the visible span of a copy after the cut, e exclusive. origin is where the
        // uncut copy would start and is needed to find the matching texel column.
        i32 s, e, origin;
    } pieces[128];
    int n = 0;
    for (i64 k = k0; k <= k1; k++) {
        const i32 cx = (i32)(X + k * pitch);
        for (const auto &mg : margins) {
            const i32 s = cx > mg[0] ? cx : mg[0], e = cx + t.w < mg[1] ? cx + t.w : mg[1];
            if (s >= e) continue;
            // Pieces are gathered before any is drawn, so running out of room leaves the margins
            // untouched instead of partly filled.
            if (n == 128) return;
            pieces[n++] = {s, e, cx};
        }
    }
    i32 L, Rb;
    horizontal_bounds(&L, &Rb);
    for (int i = 0; i < n; i++) {
        const Piece &p = pieces[i];
        if (p.e <= L || p.s > Rb || Y + t.h <= r.draw_area_top || Y > r.draw_area_bottom) continue;
        // The texture starts as far in as the copy was cut. A copy at -64 cut to start at -53
        // begins 11 texels later and is 53 wide.
        gr_draw_textured_rect(p.s, Y, p.e - p.s, t.h, t.u + (p.s - p.origin), t.v, t.clut_x, t.clut_y, t.page);
    }
}

/* A tagged rectangle that copies the game's own frame buffer also copies the wide surface's
 * margins beside it. */
static void feedback_into_margins(const TexRect &t, i32 X, i32 Y, i32 w, int m, int Wd, u32 w0) {
    const GpuRegs &r = R();
    // Colour mode 2 is direct 15-bit colour, where one texel is one VRAM pixel. Only then does
    // page x * 64 + u name a real column of the frame buffer.
    if (r.texpage_colors != 2) return;
    const i32 tex_x = r.texpage_x * 64 + t.u;
    i32 base = -1;
    for (int i = 0; i < ws_fb_n && i < 4 && ws_fb_base[i] >= 0; i++)
        if (tex_x >= ws_fb_base[i] && tex_x < ws_fb_base[i] + Wd) {
            base = ws_fb_base[i];
            break;
        }
    if (base < 0) return;
    WsFeedbackSpan spans[2];
    const int n = ws_feedback_rect_spans(X, w, tex_x, r.draw_area_left, Wd, m, spans) & 0x3FFFFFFF;
    // The blend mode is passed only when the packet asks for blending; -1 stands for an opaque
    // copy.
    const int blend = ((w0 >> 25) & 1) ? r.semi_transparency : -1;
    for (int i = 0; i < n && i < 2; i++)
        gr_wide_feedback_rect(base, spans[i].tex_x, t.v + 256 * r.texpage_y, spans[i].screen_x, Y, spans[i].width,
                              t.h, w0 & 0xFF, (w0 >> 8) & 0xFF, (w0 >> 16) & 0xFF, (w0 >> 24) & 1, blend);
}

static void draw_textured_var_rect(TexRect t, u32 w0) {
    const GpuRegs &r = R();
    const bool in_ram = source_in_ram();
    // The margins are cleared before the rectangle itself is drawn, and before any move, so the
    // rows are those of the packet.
    if (native_wide() && in_ram && t.h != 0 && ws_packet_tag_value(WS_PACKET_REVEAL_CLEAR)) reveal_clear(t.y, t.h);

    const i32 B = viewport_base(), Wd = screen_width();
    i32 anchor, pitch, tile_w;
    if (ws_screen_tag_fields(&anchor, &pitch, &tile_w) && pitch > 0 && t.w > 0 && t.h > 0 && ws_xnum > 0) {
        if (tile_w > 0) {
            // The rectangle may start inside a tile, so it is moved back to the tile's first
            // texel: x = 100 with u = 20 becomes x = 80 with u = 0. Without a tile width of its
            // own, the rectangle is the tile.
            t.x -= t.u;
            t.u = 0;
        } else {
            tile_w = t.w;
        }
        if (draw_tiles(t, anchor, pitch, tile_w, w0)) return;
        // Reached when too many tiles would be needed: a single tile goes on through the ordinary
        // path.
        t.w = tile_w;
    }

    i32 x = t.x, y = t.y, w = t.w, h = t.h;
    if (widening() && t.w >= 1) {
        i32 a;
        bool by_anchor = ws_tagged_anchor(&a) != 0;
        if (!by_anchor && !ws_auto_ui_transform_rect(&x, &y, &w, &h) && ws_hud_sprt_enabled()) {
            // c is six times the distance of the rectangle's centre from the left edge, which
            // avoids fractions. The third of the screen it falls in picks the left, centre or
            // right anchor. At width 320, a 16-pixel sprite at 20 gives 168, below 640, so left;
            // at 152 it gives 960, so centre; at 280 it gives 1728, so right.
            const i64 c = 6 * ((i64)t.x - B) + 3 * (i64)t.w;
            a = c < 2 * Wd ? B : c <= 4 * Wd ? B + Wd / 2 : B + Wd;
            by_anchor = true;
        }
        if (by_anchor) {
            x = widen_x(t.x, a);
            w = widen_w(t.w);
        }
    }
    // The HUD shift is looked up with the moved x but the packet's own width.
    const i32 X = x + ws_nw_hud_shift(x, t.w) + r.draw_offset_x, Y = y + r.draw_offset_y;
    if (h < 1 || w < 1 || rect_outside(X, Y, w, h)) return;
    modulation_setter(w0);
    semi_setter(w0);
    if (w == t.w && h == t.h)
        gr_draw_textured_rect(X, Y, w, h, t.u, t.v, t.clut_x, t.clut_y, t.page);
    else
        gr_draw_textured_rect_scaled(X, Y, w, h, t.u, t.v, t.u + t.w, t.v + t.h, t.clut_x, t.clut_y, t.page);

    const int m = draw_area_wide_x_margin();
    // The margin copies assume that the drawing area is exactly one screen wide and that the
    // packet lies in RAM, where its tags can be looked up.
    if (m <= 0 || !in_ram || r.draw_area_right < r.draw_area_left || r.draw_area_right - r.draw_area_left + 1 != Wd)
        return;
    if (const int p = ws_packet_tag_value(WS_PACKET_REPEAT)) repeat_into_margins(t, X, Y, p, m, Wd);
    if (ws_packet_tag_value(WS_PACKET_FEEDBACK)) feedback_into_margins(t, X, Y, w, m, Wd, w0);
}

/* A 16 x 16 sprite the host built into its background arena: placed as given, never widened.
 * Its marker selects a mirrored sprite or a live-palette texture bank. */
static void draw_host_sprite(const TexRect &t, u32 w0) {
    const GpuRegs &r = R();
    const u32 source = r.gp0_cmd_source_addr;
    // The marker word lies 24 bytes after the packet start, so this must run only for packets that
    // ws_bg2d_host_packet has accepted, as draw_rect_cmd does.
    const u32 marker = psx_read_word(source + 24);
    const i32 X = t.x + r.draw_offset_x, Y = t.y + r.draw_offset_y;
    // A live-palette bank needs a back end that can bind one, which none here can: the sprite is
    // dropped rather than drawn with the wrong texels.
    if ((marker & 0x7FFFFFFFu) == 0x4C364248u && (psx_read_word(source + 12) >> 16) != 0) return;
    if (rect_outside(X, Y, 16, 16)) return;
    modulation_setter(w0);
    semi_setter(w0);
    // The top bit asks for a mirrored sprite. With u = 32 the texture runs from 47 down to 31, the
    // end being exclusive, which gives texels 47 to 32.
    if (marker & 0x80000000u)
        gr_draw_textured_rect_scaled(X, Y, 16, 16, t.u + 15, t.v, t.u - 1, t.v + 16, t.clut_x, t.clut_y, t.page);
    else
        gr_draw_textured_rect(X, Y, 16, 16, t.u, t.v, t.clut_x, t.clut_y, t.page);
}

static void draw_rect_cmd(u8 op) {
    GpuRegs &r = R();
    const u32 w0 = W(0);
    const bool textured = op & 0x04;
    // Size 0 is variable and carries its own size word; 1, 2 and 3 are fixed at 1, 8 and 16 pixels
    // square.
    const int size = (op >> 3) & 3;
    const u16 c15 = gpu_color15(w0);
    i32 x, y;
    parse_vertex(W(1), &x, &y);
    u32 t = textured ? W(2) : 0;
    int u = t & 0xFF, v = (t >> 8) & 0xFF;
    u16 clut_x = (u16)((t >> 12) & 0x3F0), clut_y = (u16)((t >> 22) & 0x1FF);
    u16 page = (u16)rect_texpage();

    if (size == 1) {
        i32 h = 1;
        ws_sprt_fixed_transform(&x, &y, 1, &h);
        i32 X = x + ws_nw_hud_shift(x, 1) + r.draw_offset_x, Y = y + r.draw_offset_y;
        if (!textured) {
            i32 L, Rb;
            horizontal_bounds(&L, &Rb);
            if (X < L || X > Rb || Y < r.draw_area_top || Y > r.draw_area_bottom) return;
            semi_setter(w0);
            gr_draw_flat_rect(X, Y, 1, 1, c15);
        } else {
            modulation_setter(w0);
            semi_setter(w0);
            gr_draw_textured_rect(X, Y, 1, 1, u, v, clut_x, clut_y, page);
        }
        return;
    }
    // Host-built sprites leave before the fixed-size transform and the HUD shift, which would move
    // them.
    if (size == 3 && textured && ws_bg2d_host_packet()) {
        draw_host_sprite(TexRect{x, y, 16, 16, u, v, clut_x, clut_y, page}, w0);
        return;
    }
    if (size == 2 || size == 3) {
        const int n = size == 2 ? 8 : 16;
        i32 h = n;
        int res = ws_sprt_fixed_transform(&x, &y, n, &h);
        // A result of 0 or n keeps the native width; another value is the width to draw. A
        // negative one fails the size tests below, so the sprite is dropped.
        i32 w = (res == 0 || res == n) ? n : res;
        i32 X = x + ws_nw_hud_shift(x, n) + r.draw_offset_x, Y = y + r.draw_offset_y;
        if (!textured) {
            if (w <= 0 || h <= 0) return;
            if (n == 8 && rect_outside(X, Y, w, h)) return;
            semi_setter(w0);
            gr_draw_flat_rect(X, Y, w, h, c15);
            return;
        }
        if (res < 0 || w <= 0 || h < 1 || rect_outside(X, Y, w, h)) return;
        modulation_setter(w0);
        semi_setter(w0);
        if (w == n && h == n)
            gr_draw_textured_rect(X, Y, n, n, u, v, clut_x, clut_y, page);
        else
            gr_draw_textured_rect_scaled(X, Y, w, h, u, v, u + n, v + n, clut_x, clut_y, page);
        return;
    }
    // Variable size.
    if (textured) {
        const u32 sz = W(3);
        draw_textured_var_rect(TexRect{x, y, (i32)(sz & 0x3FF), (i32)((sz >> 16) & 0x1FF), u, v, clut_x, clut_y, page},
                               w0);
        return;
    }
    const u32 sz = W(2);
    // The size fields are 16 bits wide here and are capped at 1023 by 511, so 0xFFFF becomes 1023.
    i32 w = (i32)(sz & 0xFFFF) < 1023 ? (i32)(sz & 0xFFFF) : 1023;
    i32 h = (i32)(sz >> 16) < 511 ? (i32)(sz >> 16) : 511;
    // The divider test needs the position and size from the packet, so it precedes both the
    // full-screen expansion and the widening.
    if (divider_rect(x, y, w, h, w0)) return;
    ws_expand_fullscreen_rect(&x, y, &w, h);
    if (widening() && w > 0) {
        i32 a;
        if (ws_screen_tag_fields(&a, nullptr, nullptr)) {
            x = widen_x(x, a);
            w = widen_w(w);
        } else {
            ws_auto_ui_transform_rect(&x, &y, &w, &h);
        }
    }
    i32 X = x + ws_nw_hud_shift(x, w) + r.draw_offset_x, Y = y + r.draw_offset_y;
    if (w < 1 || h < 1 || rect_outside(X, Y, w, h)) return;
    semi_setter(w0);
    gr_draw_flat_rect(X, Y, w, h, c15);
}

/* ---------------------------------------------------------------------------------------
 * Fills, copies, transfers and the environment
 * ------------------------------------------------------------------------------------- */
extern "C" {

void gp0_exec_fill_rect(void) {
    // Fills work in blocks of 16 pixels: x is cut down to a multiple of 16 and the width rounded
    // up to one, so widths 1 and 17 become 16 and 32. The drawing offset is not added.
    int x = (int)(W(1) & 0x3F0), y = (int)((W(1) >> 16) & 0x1FF);
    int w = (int)(((W(2) & 0x3FF) + 15) & ~15u), h = (int)((W(2) >> 16) & 0x1FF);
    gr_fill_rect(x, y, w, h, gpu_color15(W(0)));
    gpu_timeline_note(9, (u32)(y << 16 | x), (u32)(h << 16 | w));
    // A fill of a frame buffer also clears its wide surface, or old margins would show.
    if (ws_mode == 2 && !gpu_ws_present_native_43()) {
        bool frame_buffer = false;
        for (int i = 0; i < ws_fb_n && i < 4; i++)
            frame_buffer |= ws_fb_base[i] == x;
        const GpuRegs &r = R();
        i32 vx = 0, vw = 0;
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        // A fill at the left edge of a local viewport counts too, provided that the current
        // drawing area overlaps that viewport.
        if (!frame_buffer && ws_local_viewport_layout(&vx, &vw, nullptr, nullptr) && vw > 0 &&
            info.height > 0 && r.draw_area_right >= vx && r.draw_area_left < vx + vw &&
            r.draw_area_bottom >= r.draw_area_top && x == vx)
            frame_buffer = true;
        if (frame_buffer) gr_wide_clear(x, y, h, gpu_color15(W(0)));
    }
}

static void exec_copy(void) {
    // A size field of zero stands for the full 1024 columns or 512 rows, as in the two transfers
    // below.
    int w = (int)(W(3) & 0x3FF), h = (int)((W(3) >> 16) & 0x1FF);
    gr_copy_rect((int)(W(1) & 0x3FF), (int)((W(1) >> 16) & 0x1FF), (int)(W(2) & 0x3FF),
                 (int)((W(2) >> 16) & 0x1FF), w ? w : 1024, h ? h : 512);
}

static void exec_cpu_to_vram(void) {
    GpuRegs &r = R();
    r.vram_write_x = (u16)(W(1) & 0x3FF);
    r.vram_write_y = (u16)((W(1) >> 16) & 0x1FF);
    int w = (int)(W(2) & 0x3FF), h = (int)((W(2) >> 16) & 0x1FF);
    r.vram_write_w = (u16)(w ? w : 1024);
    r.vram_write_h = (u16)(h ? h : 512);
    gr_vram_upload_begin(r.vram_write_x, r.vram_write_y, r.vram_write_w, r.vram_write_h);
    gpu_diag_a0_begin(r.vram_write_x, r.vram_write_y, r.vram_write_w, r.vram_write_h);
    r.vram_write_col = r.vram_write_row = 0;
    // Two 16-bit pixels travel in each word, rounded up for an odd total: 3 by 3 pixels are 9 and
    // take 5 words.
    r.vram_write_remaining = (r.vram_write_w * r.vram_write_h + 1) / 2;
    // State 2 marks the words that follow as pixel data rather than commands.
    // gp0_commit_cpu_to_vram sets it back to 0.
    if (r.vram_write_remaining) r.gp0_state = 2;
}

static void exec_vram_to_cpu(void) {
    GpuRegs &r = R();
    r.vram_read_x = (u16)(W(1) & 0x3FF);
    r.vram_read_y = (u16)((W(1) >> 16) & 0x1FF);
    int w = (int)(W(2) & 0x3FF), h = (int)((W(2) >> 16) & 0x1FF);
    r.vram_read_w = (u16)(w ? w : 1024);
    r.vram_read_h = (u16)(h ? h : 512);
    gpu_diag_c0_begin(r.vram_read_x, r.vram_read_y, r.vram_read_w, r.vram_read_h);
    r.vram_read_col = r.vram_read_row = 0;
    // The words of this transfer are not counted here; size, start and a cleared cursor are all
    // the read side is given.
    r.vram_read_active = 1;
}

void gp0_commit_cpu_to_vram(void) {
    GpuRegs &r = R();
    const int x = r.vram_write_x, y = r.vram_write_y, w = r.vram_write_w, h = r.vram_write_h;
    // The pixels are read back from g_gpu_vram, so the upload must have been written there before
    // the commit. Rows and columns wrap at the VRAM edges: x = 1020 with w = 8 covers columns 1020
    // to 1023 and then 0 to 3.
    if (w && h) {
        for (int i = 0; i < h; i++)
            for (int j = 0; j < w; j++)
                s_vram_write_pixels[i * w + j] = g_gpu_vram[((y + i) & 511) * 1024 + ((x + j) & 1023)];
    }
    gr_vram_upload_commit(x, y, w, h, s_vram_write_pixels);
    // While the display is in 24-bit mode, the furthest right end of the wide uploads is
    // remembered, capped at 1024. Narrow uploads and those made during a present hold do not
    // count.
    if ((r.display_depth & 1) && w >= 256 && g_d24.present_hold == 0) {
        u32 end = (u32)(x + w) < 1024u ? (u32)(x + w) : 1024u;
        if (end > g_d24.upload_x1) g_d24.upload_x1 = end;
    }
    r.gp0_state = 0;
    r.vram_write_remaining = 0;
    text_xlate_vram_upload(x, y, w, h);
}

void gp0_exec_draw_mode(void) {
    GpuRegs &r = R();
    // This replaces the page fields a textured polygon may have left in the state, so rectangles
    // after it use the page given here.
    u32 w = W(0);
    r.texpage_x = (int)(w & 15);
    r.texpage_y = (int)((w >> 4) & 1);
    r.semi_transparency = (int)((w >> 5) & 3);
    r.texpage_colors = (int)((w >> 7) & 3);
    r.dither_enabled = (int)((w >> 9) & 1);
    gr_set_dither(r.dither_enabled);
    r.draw_to_display = (int)((w >> 10) & 1);
    r.texture_disable = (int)((w >> 11) & 1);
}

void gp0_exec_draw_area_tl(void) {
    GpuRegs &r = R();
    r.draw_area_left = (int)(W(0) & 0x3FF);
    r.draw_area_top = (int)((W(0) >> 10) & 0x3FF);
    split_trace_note_draw_area();
    // The renderer receives all four edges after either corner changes. Between the two commands
    // the new corner is therefore paired with the old opposite one. The wide target is
    // synchronised afterwards, so that it sees the new area.
    gr_set_draw_area(r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom);
    ws_nw_sync_target();
    gpu_timeline_note(3, (u32)r.draw_area_left, (u32)r.draw_area_top);
}

void gp0_exec_draw_area_br(void) {
    GpuRegs &r = R();
    // Right and bottom are inclusive: the bounds tests in this decoder keep a primitive that
    // touches them.
    r.draw_area_right = (int)(W(0) & 0x3FF);
    r.draw_area_bottom = (int)((W(0) >> 10) & 0x3FF);
    split_trace_note_draw_area();
    gr_set_draw_area(r.draw_area_left, r.draw_area_top, r.draw_area_right, r.draw_area_bottom);
    ws_nw_sync_target();
}

void gp0_exec_draw_offset(void) {
    GpuRegs &r = R();
    // Each offset is a signed 11-bit field, so 0x7FF means -1.
    r.draw_offset_x = gpu_sext11(W(0));
    r.draw_offset_y = gpu_sext11(W(0) >> 11);
    // The lowest and highest vertical offset and the number of changes are gathered for readers
    // elsewhere; drawing does not depend on them.
    if (r.draw_offset_y < g_doff_min_this) g_doff_min_this = r.draw_offset_y;
    if (r.draw_offset_y > g_doff_max_this) g_doff_max_this = r.draw_offset_y;
    g_doff_cnt_this++;
    gr_set_draw_offset(r.draw_offset_x, r.draw_offset_y);
}

static void exec_environment(u8 op) {
    GpuRegs &r = R();
    switch (op) {
    case 0xE1:
        gp0_exec_draw_mode();
        break;
    case 0xE2:
        r.texture_window_value = W(0) & 0xFFFFF;
        gr_set_texture_window(r.texture_window_value);
        break;
    case 0xE3:
        gp0_exec_draw_area_tl();
        break;
    case 0xE4:
        gp0_exec_draw_area_br();
        break;
    case 0xE5:
        gp0_exec_draw_offset();
        break;
    case 0xE6:
        r.set_mask_bit = (int)(W(0) & 1);
        r.check_mask_bit = (int)((W(0) >> 1) & 1);
        gr_set_mask_bits(r.set_mask_bit, r.check_mask_bit);
        break;
    default:
        break;
    }
}

/* ---------------------------------------------------------------------------------------
 * Dispatch
 * ------------------------------------------------------------------------------------- */
void parse_vertex(u32 word, i32 *x, i32 *y) {
    // Host-built background packets and world geometry of a host arena carry 16-bit x.
    const bool wide_x =
        g_bg2d_host_size && (ws_bg2d_host_packet() || (native_wide() && ws_tagged_world_primitive()));
    *x = wide_x ? (i32)(i16)(word & 0xFFFFu) : gpu_sext11(word);
    *y = gpu_sext11(word >> 16);
}

void gp0_dispatch_command(u8 op) {
    if (op == 0x02) {
        gp0_exec_fill_rect();
    } else if (op == 0x1F) {
        // The console raises the GPU interrupt here; games may wait on it.
        static int s_logged;
        if (!s_logged) {
            s_logged = 1;
            std::fprintf(stderr, "velkaroth: GPU GP0(1Fh) raises the GPU interrupt (word 0x%08X)\n", W(0));
        }
        // The flag and the interrupt line are set together, so that a game sees the request
        // whether it polls the status or waits for the handler.
        R().irq1_flag = 1;
        psx_irq_raise(1, 0);
    } else if ((op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE)) {
        char reason[96];
        std::snprintf(reason, sizeof reason, "GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, W(0));
        gpu_halt(reason);
    } else if (op >= 0x20 && op <= 0x3F) {
        // The ranges are tested in order, and the one that halts comes before the line range on
        // purpose: 0x48 to 0x4F and 0x58 to 0x5F would otherwise be drawn as single lines. Opcodes
        // that fit no range, such as 0x00 or 0xE0, fall through without effect.
        draw_polygon(op);
    } else if (op >= 0x40 && op <= 0x5F) {
        draw_line_cmd(op);
    } else if (op >= 0x60 && op <= 0x7F) {
        draw_rect_cmd(op);
    } else if (op >= 0x80 && op <= 0x9F) {
        exec_copy();
    } else if (op >= 0xA0 && op <= 0xBF) {
        exec_cpu_to_vram();
    } else if (op >= 0xC0 && op <= 0xDF) {
        exec_vram_to_cpu();
    } else if (op >= 0xE1 && op <= 0xE6) {
        exec_environment(op);
    }
}

} // extern "C"

/* ---------------------------------------------------------------------------------------
 * Per-command bookkeeping
 * ------------------------------------------------------------------------------------- */

/* Keeps the renderer's view in step with the packet and clears each band's margins once. */
static void view_and_margins(u8 op, u32 frame) {
    const GpuRegs &r = R();
    const bool host_arena = g_bg2d_host_size != 0;
    // Without a camera address, a manual view or a host arena there is no view to apply, and the
    // renderer's view is left as it is.
    if (!ws_view_camera_addr && !ws_view_manual && !host_arena) return;
    const int enabled = ws_view_enabled();
    bool pad_a = false, pad_b = false;
    // The view counts if it was set in this frame or the one before. The unsigned difference makes
    // a stamp from a later frame look very old, so it is ignored as well.
    if (enabled && frame - ws_view_frame <= 1u) {
        pad_a = ws_view[3] != 0;
        pad_b = ws_view[4] != 0;
    }
    if (op >= 0x20 && op <= 0x7F && (unsigned)r.draw_area_top < 512u) {
        bool may_clear;
        if (enabled)
            may_clear = pad_a || pad_b || host_arena;
        else
            may_clear = host_arena && native_wide() && screen_width() <= 384;
        if (may_clear) {
            const int top = r.draw_area_top;
            // Remembered per top row, so that bands with different tops are each cleared. The
            // frame is stored plus one, which keeps a zero entry from looking like a clear done in
            // frame 0.
            const bool due = host_arena ? s_clear_generation[top] != g_bg2d_host_generation
                                        : s_clear_frame[top] != frame + 1;
            if (due && is_display_origin(r.draw_area_left)) {
                // Marked as done only when the clear really happens; a drawing area that does not
                // start at a frame buffer leaves the band due.
                s_clear_frame[top] = frame + 1;
                s_clear_generation[top] = g_bg2d_host_generation;
                gr_wide_clear_margins(r.draw_area_left, top, r.draw_area_bottom - top + 1, 0, 3);
            }
        }
    }
    i32 record[5] = {0, 0, 0, 0, 0};
    ws_view_packet(record);
    i32 shift = record[2], p1 = record[3], p2 = record[4];
    const u32 src = r.gp0_cmd_source_addr;
    bool hud = false;
    if (native_wide()) {
        // The address is compared without its segment bits, against a range whose upper end is
        // exclusive.
        const u32 a = src & 0x1FFFFFFFu;
        if (src != 0xFFFFFFFFu && ws_nw_left_hud_packet_hi > ws_nw_left_hud_packet_lo &&
            a >= ws_nw_left_hud_packet_lo && a < ws_nw_left_hud_packet_hi)
            hud = true;
        else if ((!host_arena || !ws_tagged_world_primitive()) && ws_explicit_hud_anchor_ex(record, nullptr))
            hud = true;
    }
    // HUD items must stay where they are while the view moves, so their shift and both side values
    // are zeroed for this packet.
    if (hud) shift = p1 = p2 = 0;
    gr_wide_set_view(enabled, shift, p1, p2);
}

static void census_record(u8 op, i32 x0, i32 y0) {
    if (!ws_census) {
        ws_census = (WsCensusRecord *)std::calloc(WS_CENSUS_SLOTS, sizeof(WsCensusRecord));
        if (!ws_census) {
            // A failed allocation turns the census off, so the attempt is not repeated for each
            // following primitive.
            ws_census_on = 0;
            return;
        }
    }
    i32 xmin = 0, xmax = 0;
    prim_sx_extent(op, &xmin, &xmax);
    WsCensusRecord &c = ws_census[ws_census_seq % WS_CENSUS_SLOTS];
    c.frame = s_frame_count;
    c.src_addr = R().gp0_cmd_source_addr;
    c.cam_x = psx_read_half(0x1F800176u);
    c.cam_y = psx_read_half(0x1F800186u);
    c.x = (i16)x0;
    c.y = (i16)y0;
    c.xmin = (i16)xmin;
    c.xmax = (i16)xmax;
    c.base_x = (u16)R().draw_area_left;
    c.opcode = op;
    c.tagged = (u8)psx_ws_prim_is_tagged();
    ws_census_seq++;
}

static void overhang_note(u8 op, u32 frame) {
    i32 xmin = 0, xmax = 0;
    prim_sx_extent(op, &xmin, &xmax);
    const int w = screen_width();
    // Up to 24 pixels past either side are tolerated, since slightly overlapping polygons are
    // common at the screen edge.
    if (xmin >= -24 && xmax <= w + 24) return;
    if (ws_ovh_frame == frame) {
        ws_ovh_count++;
        if (ws_ovh_count >= 4 && ws_last_ovh_stamp != frame) {
            // Must be tested before the stamp is overwritten. If frames 100 and 101 each have four
            // such polygons, the second finds the stamp at 100 and sets the sustained stamp to
            // 101.
            if (ws_last_ovh_stamp + 1 == frame) ws_sust_ovh_stamp = frame;
            ws_last_ovh_stamp = frame;
        }
    } else {
        // The old count is carried over only from the directly preceding frame; after a gap it is
        // 0.
        ws_ovh_prev = ws_ovh_frame + 1 == frame ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    }
}

static void backdrop_new_frame(u32 frame, int off) {
    WsBdx &b = ws_bdx;
    // A frame number that has gone back means the history no longer fits, so it is dropped.
    // Otherwise a frame nobody has closed is evaluated now, before its fields are overwritten
    // below.
    if (b.active && frame < b.frame)
        std::memset(b.tail, 0, sizeof b.tail);
    else if (b.pending)
        ws_bdx_evaluate();
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    b.active = 1;
    b.pending = 1;
    b.frame = frame;
    b.width = screen_width();
    b.height = info.height > 0 ? info.height : 240;
    b.side_offset = off;
    // Columns are 8 pixels wide and cover the screen plus both margins: 320 + 2 * 53 = 426 pixels
    // take 54 columns starting at -53. Very wide layouts are cut to 1024 columns around the
    // screen's centre.
    const long long total = (long long)b.width + 2LL * off;
    if (total >= 8193) {
        b.first_x = (b.width - 8192) / 2;
        b.columns = 1024;
    } else {
        b.first_x = -off;
        b.columns = (i32)((total + 7) / 8);
        if (b.columns < 0) b.columns = 0;
    }
    // The cell height is chosen so that 32 rows always suffice: 240 lines give cells of 8 lines
    // and 30 rows.
    b.rows_per_cell = b.height > 0 ? (b.height + 31) / 32 : 1;
    b.rows = b.height > 0 ? (b.height + b.rows_per_cell - 1) / b.rows_per_cell : 0;
    b.count = 0;
    // The limits start inverted, so an empty frame cannot be mistaken for one with a real range.
    b.smallest = 0x7FFFFFFF;
    b.largest = (i32)0x80000000u;
    std::memset(b.cells, 0, sizeof b.cells);
}

static void backdrop_extents(u8 op, u32 frame) {
    const int off = ws_nw_configured_offset();
    if (ws_mode != 2 || off <= 0) return;
    if (!(ws_bdx.active && ws_bdx.frame == frame)) backdrop_new_frame(frame, off);
    if (op >= 0x60 && (op & 0x04)) {
        // Tagged sprites, those already placed in the backdrop and host-built ones are left out of
        // the measurement.
        if (psx_ws_prim_is_tagged() || psx_ws_prim_in_backdrop() || ws_bg2d_host_packet()) return;
        i32 x, y;
        parse_vertex(W(1), &x, &y);
        i32 w, h;
        switch ((op >> 3) & 3) {
        case 0:
            w = (i32)(W(3) & 0x3FF);
            h = (i32)((W(3) >> 16) & 0x1FF);
            break;
        case 1:
            w = h = 1;
            break;
        case 2:
            w = h = 8;
            break;
        default:
            w = h = 16;
            break;
        }
        ws_bdx_rect(x, y, x + w, y + h);
    } else if (op < 0x60 && ws_bdx.pending) {
        ws_bdx.pending = 0;
        ws_bdx_evaluate();
    }
}

/* A UI item the layer shares between the two screen halves is drawn once for each. */
static bool shared_ui_item(u8 op) {
    const bool rect = op >= 0x60, quad = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F);
    if (!rect && !quad) return false;
    if (!ws_local_viewport_cfg || ws_mode == 2) return false;
    // Both screen halves must have been seen lately; otherwise the game is probably not in split
    // screen and a second copy would be out of place.
    if (split_recent_left_age > 8 || split_recent_right_age > 8) return false;
    if (ws_local_viewport_state_addr && ws_local_viewport_state_value_count > 0) {
        const u32 v = psx_read_word(ws_local_viewport_state_addr);
        bool match = false;
        const int n = ws_local_viewport_state_value_count < 8 ? ws_local_viewport_state_value_count : 8;
        for (int i = 0; i < n; i++)
            match |= ws_local_viewport_state_values[i] == v;
        // If a state address is configured, the game's current value must be one of at most eight
        // listed ones.
        if (!match) return false;
    }
    if (psx_ws_prim_is_tagged() || !ws_auto_ui_item()) return false;
    // The decision was made earlier and is looked up by packet key; the first entry with that key
    // counts, and an item that is not listed is drawn once.
    const u32 key = psx_gpu_packet_key(R().gp0_cmd_source_addr);
    const int n = ws_ui_prepass_count < 256 ? ws_ui_prepass_count : 256;
    for (int i = 0; i < n; i++)
        if (ws_ui_prepass[i].key == key) return ws_ui_prepass[i].shared != 0;
    return false;
}

extern "C" {

void gp0_execute_command(void) {
    const u8 op = (u8)(W(0) >> 24);
    g_gp0_opcode_count[op]++;
    const u32 frame = s_frame_count;
    // The phase flag is reset by the first command of a new frame, whatever that command is.
    if (frame != s_bg_phase_frame) {
        s_bg_phase_frame = frame;
        s_bg_phase_over = 0;
    }
    if ((W(0) & 0xF0000000u) == 0x30000000u) {
        s_bg_phase_over = 1;
        ws_last_3d_stamp = frame;
    }
    // Runs before the dispatch, so that the primitive is drawn with its own view and over margins
    // that are already cleared.
    view_and_margins(op, frame);
    if (op < 0x20 || op >= 0x80) {
        if (op <= 0x01)
            g_gp0_nop_count++;
        else if (op == 0x02)
            g_gp0_fill_count++;
        else if (op >= 0x80 && op <= 0xDF)
            g_gp0_copy_count++;
        else if (op >= 0xE1 && op <= 0xE6)
            g_gp0_env_count++;
        gp0_dispatch_command(op);
        return;
    }
    if (ws_census_on) {
        i32 x0, y0;
        parse_vertex(W(1), &x0, &y0);
        census_record(op, x0, y0);
    }
    // Only polygons are checked for overhang; lines and rectangles have opcodes from 0x40 up.
    if (op < 0x40 && !psx_ws_prim_is_tagged()) overhang_note(op, frame);
    backdrop_extents(op, frame);
    g_gp0_draw_count++;
    if (shared_ui_item(op)) {
        // The copy number tells the widescreen layer which half is being drawn. It must return to
        // -1 afterwards, or the next primitive would be placed as if it belonged to the second
        // half.
        ws_shared_ui_copy = 0;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = 1;
        gp0_dispatch_command(op);
        ws_shared_ui_copy = -1;
        return;
    }
    gp0_dispatch_command(op);
}

int gpu_bg_phase_over(void) { return s_bg_phase_frame == static_cast<u32>(s_frame_count) && s_bg_phase_over; }

void gpu_bookkeeping_reset(u32 frame) {
    s_bg_phase_frame = frame;
    s_bg_phase_over = 0;
    ws_ovh_frame = ws_ovh_count = ws_ovh_prev = 0;
    // The stamps are set 1000 frames back so that nothing looks recent after a reset. They are
    // unsigned, so the subtraction may wrap for small frame numbers.
    ws_last_3d_stamp = ws_last_ovh_stamp = ws_sust_ovh_stamp = frame - 1000;
    std::memset(&ws_bdx, 0, sizeof ws_bdx);
    ws_shared_ui_copy = -1;
}

void gpu_bookkeeping_save(GpuBookkeeping *out) {
    out->bg_phase_frame = s_bg_phase_frame;
    out->bg_phase_over = s_bg_phase_over;
    out->ovh[0] = ws_ovh_frame;
    out->ovh[1] = ws_ovh_count;
    // The five slots of ovh have a fixed order that gpu_bookkeeping_restore relies on, so both
    // functions must be changed together.
    out->ovh[2] = ws_ovh_prev;
    out->ovh[3] = ws_last_ovh_stamp;
    out->ovh[4] = ws_sust_ovh_stamp;
    out->bdx = ws_bdx;
    out->shared_ui_copy = ws_shared_ui_copy;
}

void gpu_bookkeeping_restore(const GpuBookkeeping *in) {
    s_bg_phase_frame = in->bg_phase_frame;
    s_bg_phase_over = in->bg_phase_over;
    ws_ovh_frame = in->ovh[0];
    ws_ovh_count = in->ovh[1];
    ws_ovh_prev = in->ovh[2];
    ws_last_ovh_stamp = in->ovh[3];
    ws_sust_ovh_stamp = in->ovh[4];
    ws_bdx = in->bdx;
    ws_shared_ui_copy = in->shared_ui_copy;
}

/* ---------------------------------------------------------------------------------------
 * Triangle rejection
 * ------------------------------------------------------------------------------------- */
int gpu_triangle_rejected(const i32 x[], const i32 y[], unsigned a, unsigned b) {
    // Corner 1 belongs to both halves of a quad, so only the other two are passed in. Without an
    // entry for it a caller could not test a triangle that leaves it out.
    const unsigned idx[3] = {a, 1, b};
    i32 minx = x[a], maxx = x[a], miny = y[a], maxy = y[a];
    for (unsigned k : idx) {
        minx = x[k] < minx ? x[k] : minx;
        maxx = x[k] > maxx ? x[k] : maxx;
        miny = y[k] < miny ? y[k] : miny;
        maxy = y[k] > maxy ? y[k] : maxy;
    }
    // The native-wide exception needs the OpenGL back end and projection correction.
    return !(maxx - minx <= 1023 && maxy - miny <= 511);
}

int draw_area_out_bbox(const i32 x[], const i32 y[], int n) {
    // Any count other than 2 or 3 is taken as 4, so x and y must then hold four entries.
    if (n != 2 && n != 3) n = 4;
    i32 minx = x[0], maxx = x[0], miny = y[0], maxy = y[0];
    for (int i = 1; i < n; i++) {
        minx = x[i] < minx ? x[i] : minx;
        maxx = x[i] > maxx ? x[i] : maxx;
        miny = y[i] < miny ? y[i] : miny;
        maxy = y[i] > maxy ? y[i] : maxy;
    }
    const GpuRegs &r = R();
    i32 L, Rb;
    horizontal_bounds(&L, &Rb);
    // Touching an edge counts as inside. The test uses the bounding box, so a primitive that
    // merely passes a corner of the area is still sent to the renderer, which clips it.
    return maxx < L || minx > Rb || maxy < r.draw_area_top || miny > r.draw_area_bottom;
}

int ws_axis_aligned_quad(const i32 x[4], const i32 y[4]) {
    // Quads are drawn as (0, 1, 2) and (2, 1, 3): 0 and 3 are opposite corners.
    if (x[0] == x[2] && x[1] == x[3] && y[0] == y[1] && y[2] == y[3]) return 1;
    // The second order, in which corners 0 and 1 share the left or right side instead of the top
    // or bottom edge.
    if (x[0] == x[1] && x[2] == x[3] && y[0] == y[2] && y[1] == y[3]) return 1;
    return 0;
}

/* ---------------------------------------------------------------------------------------
 * Diagnostics
 * ------------------------------------------------------------------------------------- */
u64 gpu_get_gp0_count(void) { return g_gp0_write_count; }
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy) {
    *nop = g_gp0_nop_count;
    *fill = g_gp0_fill_count;
    *draw = g_gp0_draw_count;
    *env = g_gp0_env_count;
    *copy = g_gp0_copy_count;
}
u32 gpu_get_opcode_count(int opcode) { return g_gp0_opcode_count[opcode & 0xFF]; }

void gpu_texture_correction_set(int on) {
    s_texture_correction_enabled = on != 0;
    // PGXP stays on while any other user of precise vertices remains.
    pgxp_set_enabled(on || gte_geometry_correction_enabled() || ws_precise_nclip_cfg ||
                             s_native_wide_projection_correction
                         ? 1
                         : 0);
}
int gpu_texture_correction_enabled(void) { return s_texture_correction_enabled; }
// Taken from the software rasteriser's own count rather than from s_texcorr, so it can differ from
// the number of triangles given weights.
int gpu_texture_correction_hits(void) { return sw_perspective_triangle_count(); }
void gpu_texture_correction_stats(u64 *c0, u64 *c1, u64 *c2, u64 *c3, u64 *c4) {
    u64 *out[5] = {c0, c1, c2, c3, c4};
    // A null pointer skips that counter, so a caller can ask for just the ones it needs.
    for (int i = 0; i < 5; i++)
        if (out[i]) *out[i] = s_texcorr[i];
}

} // extern "C"
