// The redraw of a generated frame: a closed frame layer sent again through the GL back end with
// its triangles moved to where the fitted camera puts them part of the way between two real
// frames, the surfaces it draws into, its composition to the window, and the held real frame
// shown after the generated ones. Render thread, context current.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "fg_internal.h"
#include "gl_rth.h"

// Walks a layer's recorded ops and sends them through a backend table again, taking triangle
// positions from the layer's primitive list or from arrays computed beforehand. fg_replay fills
// those arrays, applies the layer's starting state, then runs the ops in order, because state ops
// change globals that later draw ops rely on. fg_surfaces_ensure allocates the targets by scale,
// and fg_compose draws whichever surfaces are in place into the window. fg_present_real shows the
// kept copy, swaps and sets the next due time. The state is shared through globals, so the calls
// are not reentrant.
FgCamFit s_fg_fit;
FgVertexSource *s_fg_verts;
// Counted in primitives, not vertices: s_fg_verts is indexed by 3 * prim + k, so a capacity of n
// stands for 3 * n entries.
u64 s_fg_verts_cap;
// Three floats per primitive in each array, display-relative; entry 3 * prim + k belongs to vertex
// k. Valid for a replay only when have_pos is set there.
float *s_fg_px, *s_fg_py;
u64 s_fg_pos_cap;
float s_fg_margin[16];
GLuint s_fg_hr_fbo, s_fg_hr_tex, s_fg_hr_rb, s_fg_w_fbo, s_fg_w_tex, s_fg_w_rb;
// The scale, and for the wide surface also the width, that the objects were allocated at. A scale
// of 0 means there is no usable surface, which forces an allocation on the next
// fg_surfaces_ensure.
int s_fg_hr_S, s_fg_w_S, s_fg_w_w;

namespace {

const GpuRenderBackend *s_replay_backend; // null: the GL table

const GpuRenderBackend &backend(void) { return s_replay_backend ? *s_replay_backend : *gl_direct_backend(); }

// Index i counts 4-byte words from p. The copy through memcpy makes no demand on the alignment of
// the record.
i32 rdi(const u8 *p, int i) {
    i32 v;
    std::memcpy(&v, p + 4 * i, 4);
    return v;
}
u32 rdu(const u8 *p, int i) { return (u32)rdi(p, i); }
float rdf(const u8 *p, int i) {
    float f;
    std::memcpy(&f, p + 4 * i, 4);
    return f;
}
// Keeps the low 16 bits of a whole 32-bit word; 16-bit values are not packed two to a word in
// these payloads.
u16 rd16(const u8 *p, int i) { return (u16)rdu(p, i); }

// The perspective, depth and precise-position extras belong to one triangle. Ops 6 and 39 set
// theirs ahead of the triangle, so each way out of replay_triangle clears them; otherwise a
// skipped triangle would hand its values to the next one.
void clear_extras(void) {
    s_pc_valid = s_pq_valid = s_pz_valid = 0;
    s_projected_uv_valid = 0;
}

// Sends out what is batched so far. Replay calls it before changing s_wide_cur, so that primitives
// already queued are drawn with the target they were queued for.
void flush_noted(int site) {
    batch_site_note(1, site);
    flush_flat_batch_impl();
    batch_site_note(0, site);
    flush_tex_batch_impl();
    hiw_flush_queue();
}

// The surface's allocated scale: the hi-res surface keeps its largest allocation while dynamic
// resolution draws below it, and a generated surface must be interchangeable with it.
int hr_alloc_scale(void) { return s_hr_alloc > s_hr_scale ? s_hr_alloc : s_hr_scale; }

// Without a context the objects went with it: only their names are forgotten.
void delete_surface(GLuint *fbo, GLuint *tex, GLuint *rb) {
    if (s_ctx) {
        if (*fbo) p_glDeleteFramebuffers(1, fbo);
        if (*tex) glDeleteTextures(1, tex);
        if (*rb) p_glDeleteRenderbuffers(1, rb);
    }
    *fbo = *tex = *rb = 0;
}

// Objects-only: where a moving object's vertices are at t between its older and its newer view
// positions; false when it is not drawn.
bool object_positions(const FgPrim &q, const FgVertexSource *vs, double t, float fx[3], float fy[3]) {
    // The recorded screen position is shifted by the difference of two projections, so t = 1 gives
    // exactly the recorded position. With H 300, X going from 80 to 100 and Z 200 in both frames,
    // t = 0.5 gives 300 * (90/200 - 100/200) = -15 pixels in x.
    for (int k = 0; k < 3; ++k) {
        const double Xk = q.v[3 * k], Yk = q.v[3 * k + 1], Zk = q.v[3 * k + 2], H = q.h[k];
        const double Xo = vs[k].partner[0], Yo = vs[k].partner[1], Zo = vs[k].partner[2];
        const double zi = Zo + (Zk - Zo) * t;
        // Written as negated comparisons so that a NaN depth is refused as well as one below 1.
        // Earlier vertices may already be written on a false return, so the caller must not use fx
        // and fy then.
        if (!(Zk >= 1) || !(zi >= 1)) return false;
        fx[k] = float(q.x[k] + H * ((Xo + (Xk - Xo) * t) / zi - Xk / Zk));
        fy[k] = float(q.y[k] + H * ((Yo + (Yk - Yo) * t) / zi - Yk / Zk));
    }
    return true;
}

// Objects-only: the view group's mask lets nothing of a group through until the group's first
// camera triangle (which stays the warped picture's); then only small textured moving objects.
bool object_drawn(const FgLayer &l, u32 prim, int op, double t, u32 &groups, float fx[3], float fy[3]) {
    const FgPrim &q = l.prims.items[prim];
    const FgVertexSource *vs =
        s_fg_verts && s_fg_verts_cap >= l.prims.count ? &s_fg_verts[3 * u64(prim)] : nullptr;
    if (!vs) return false;
    // The first vertex with a view below 4 names the group; group 4 takes triangles with no view
    // and views of 4 or more. Views of -1, 2 and 3 give group 2.
    int g = 4;
    for (int k = 0; k < 3 && g == 4; ++k)
        if (vs[k].view >= 0) g = std::min<int>(vs[k].view, 4);
    // groups holds one bit per group for the whole replay, so the order of the ops matters. A
    // camera triangle of group 2 sets bit 2 and is itself not drawn; triangles of group 2 that
    // come later pass this gate.
    if (!(groups >> g & 1)) {
        if (vs[0].kind == FG_KIND_CAMERA || vs[1].kind == FG_KIND_CAMERA || vs[2].kind == FG_KIND_CAMERA)
            groups |= 1u << g;
        return false;
    }
    // Flat and gouraud triangles, ops 9 and 10, are turned away here whatever they belong to.
    if (!(op == 11 || op == 12 || op == 28) || !rp_is_car(&l.prims, prim)) return false;
    const float w = std::max({q.x[0], q.x[1], q.x[2]}) - std::min({q.x[0], q.x[1], q.x[2]});
    const float h = std::max({q.y[0], q.y[1], q.y[2]}) - std::min({q.y[0], q.y[1], q.y[2]});
    // The limits are inclusive: a triangle 64 wide and 96 high still passes, one 65 wide does not.
    if (!(w <= 64 && h <= 96)) return false;
    return object_positions(q, vs, t, fx, fy);
}

// One triangle of the layer at its placed positions (display-relative, origin added here).
void replay_triangle(const FgLayer &l, u32 index, int op, const u8 *p, int have_pos, double t, u32 &groups,
                     bool &drawn) {
    // The map leads from the op's index to its primitive. An op beyond the map, or mapped to a
    // negative or too large number, has no position to be drawn at and is dropped.
    const i32 prim = l.map && index < l.map_cap ? l.map[index] : -1;
    if (prim < 0 || (u32)prim >= l.prims.count) {
        clear_extras();
        return;
    }
    const FgPrim &q = l.prims.items[prim];
    float fx[3], fy[3];
    if (s_fg_replay_objects_only) {
        // A needle takes its interpolated position from the arrays and skips the tests of
        // object_drawn, including the group gate. The flag array has its own length, so the index
        // is checked against that too.
        const bool needle = have_pos && s_rp_needle && (u64)prim < s_rp_needle_n && s_rp_needle[prim];
        if (needle) {
            for (int k = 0; k < 3; ++k)
                fx[k] = s_fg_px[3 * prim + k], fy[k] = s_fg_py[3 * prim + k];
        } else if (!object_drawn(l, (u32)prim, op, t, groups, fx, fy)) {
            clear_extras();
            return;
        }
    } else {
        for (int k = 0; k < 3; ++k) {
            fx[k] = have_pos ? s_fg_px[3 * prim + k] : q.x[k];
            fy[k] = have_pos ? s_fg_py[3 * prim + k] : q.y[k];
        }
    }
    // A NaN in the x of any vertex means that the triangle is not drawn. This has to come before
    // the rounding below, since converting a NaN to int is undefined.
    if (std::isnan(fx[0]) || std::isnan(fx[1]) || std::isnan(fx[2])) {
        clear_extras();
        return;
    }
    for (int k = 0; k < 3; ++k)
        fx[k] += (float)l.dx, fy[k] += (float)l.dy;
    if (op == 28) {
        double v[3][8];
        // The payload begins with three vertices of eight doubles, 3 * 8 * 8 = 192 bytes, and the
        // plain words follow. Only the first two doubles of each vertex are replaced; the other
        // six go on as recorded.
        std::memcpy(v, p, 192);
        for (int k = 0; k < 3; ++k)
            v[k][0] = fx[k], v[k][1] = fy[k];
        const u8 *w = p + 192;
        gl_renderer_draw_projected_triangle(v, rd16(w, 0), rd16(w, 1), rd16(w, 2), rdi(w, 3), rdi(w, 4),
                                            rdi(w, 5));
    } else {
        int ix[3], iy[3];
        bool integral = true;
        for (int k = 0; k < 3; ++k) {
            // Rounds to the nearest pixel with halves going up: 10.5 becomes 11 and -0.5 becomes
            // 0. The integer position is always passed on, even when the precise one is supplied
            // beside it.
            const float rx = std::floor(fx[k] + 0.5f), ry = std::floor(fy[k] + 0.5f);
            integral = integral && rx == fx[k] && ry == fy[k];
            ix[k] = (int)rx, iy[k] = (int)ry;
        }
        // Whole-pixel triangles need no precise position unless depths were given for them. The
        // floats are derived back from the 16.16 values, so both consumers see the same position:
        // 10.25 becomes 671744 and then 10.25 again.
        if (!integral || s_pz_valid) {
            i32 f[6];
            for (int k = 0; k < 3; ++k) {
                f[2 * k] = (i32)std::lrintf(fx[k] * 65536.0f);
                f[2 * k + 1] = (i32)std::lrintf(fy[k] * 65536.0f);
                s_pc_x[k] = (float)f[2 * k] / 65536.0f;
                s_pc_y[k] = (float)f[2 * k + 1] / 65536.0f;
            }
            s_pc_valid = 1;
            sw_set_precise_triangle(1, f[0], f[1], f[2], f[3], f[4], f[5]);
        }
        const GpuRenderBackend &d = backend();
        // The payload words left unread in these cases are not needed, because the vertex
        // positions come from ix and iy.
        switch (op) {
        case 9:
            d.draw_flat_triangle(ix[0], iy[0], ix[1], iy[1], ix[2], iy[2], rd16(p, 6));
            break;
        case 10:
            d.draw_gouraud_triangle(ix[0], iy[0], rd16(p, 2), ix[1], iy[1], rd16(p, 5), ix[2], iy[2],
                                    rd16(p, 8));
            break;
        case 11:
            d.draw_textured_triangle(ix[0], iy[0], rdi(p, 2), rdi(p, 3), ix[1], iy[1], rdi(p, 6), rdi(p, 7),
                                     ix[2], iy[2], rdi(p, 10), rdi(p, 11), rd16(p, 12), rd16(p, 13),
                                     rd16(p, 14));
            break;
        default:
            d.draw_shaded_textured_triangle(ix[0], iy[0], rdi(p, 2), rdi(p, 3), rdu(p, 4), ix[1], iy[1],
                                            rdi(p, 7), rdi(p, 8), rdu(p, 9), ix[2], iy[2], rdi(p, 12),
                                            rdi(p, 13), rdu(p, 14), rd16(p, 15), rd16(p, 16), rd16(p, 17),
                                            rdi(p, 18));
            break;
        }
    }
    clear_extras();
    // Set only once a triangle has really been sent. Op 7 in fg_replay uses it to tell a clear
    // before the drawing from a fill that is part of it.
    drawn = true;
}

} // namespace

// The pointer is kept, not the table, so b must outlive its use. Passing null goes back to the GL
// table.
void fg_replay_backend_set_for_test(const GpuRenderBackend *b) { s_replay_backend = b; }

// Makes room for prims triangles and returns 1, or returns 0 when memory runs out. The capacity
// starts at 4096 and doubles: 5000 primitives give 8192, which is 24576 floats in each array.
int fg_positions_ready(u64 prims) {
    if (prims <= s_fg_pos_cap && s_fg_px && s_fg_py) return 1;
    u64 n = s_fg_pos_cap ? s_fg_pos_cap : 4096;
    while (n < prims)
        n *= 2;
    u64 cx = 0, cy = 0; // both arrays follow one capacity
    void *px = s_fg_px, *py = s_fg_py;
    if (!fg_grow(&px, &cx, 3 * n, 3 * n, sizeof(float))) {
        ++s_fg_grow_failed[3];
        return 0;
    }
    // Stored at once, before the second array is tried, so the grown block is not lost if that one
    // fails. s_fg_pos_cap moves only after both succeed, so a failed call leaves the old, smaller
    // capacity in force.
    s_fg_px = static_cast<float *>(px);
    if (!fg_grow(&py, &cy, 3 * n, 3 * n, sizeof(float))) {
        ++s_fg_grow_failed[3];
        return 0;
    }
    s_fg_py = static_cast<float *>(py);
    s_fg_pos_cap = n;
    return 1;
}

// [SECTION] Drawing state --------------------------------------------------------------------

void fg_state_apply(const i32 s[27], u32 wide_cur) {
    s_semi_en = s[0], s_semi_mode = s[1], s_mask_set = s[2], s_mask_check = s[3];
    s_tw_mask_x = s[4], s_tw_mask_y = s[5], s_tw_off_x = s[6], s_tw_off_y = s[7];
    s_mod_r = s[8], s_mod_g = s[9], s_mod_b = s[10], s_mod_raw = s[11];
    s_area_x1 = s[12], s_area_y1 = s[13], s_area_x2 = s[14], s_area_y2 = s[15];
    s_off_x = s[16], s_off_y = s[17];
    s_wide_cur = wide_cur;
    s_wide_cur_base = s[19];
    s_view_enabled = s[20], s_view_shift = s[21], s_view_pad_left = s[22], s_view_pad_right = s[23];
    s_rths_flat_bd = s[24], s_rths_vp_w = s[25], s_rths_bg_full = s[26];
    clear_extras();
}

// [SECTION] Replay ---------------------------------------------------------------------------

void fg_replay(const FgLayer *older, const FgLayer *layer, double t, GLuint wide_fbo) {
    const FgLayer &l = *layer;
    std::memset(s_fg_margin, 0, sizeof s_fg_margin);
    const u64 n = l.prims.count;
    const bool objects = s_fg_replay_objects_only != 0;
    int have_pos = 0;
    if (objects) {
        // The needles slide between their two frames; the rest keeps its own positions here.
        if (older && s_rp_needle && s_rp_needle_n == n && fg_positions_ready(n)) {
            // The arrays start as a copy of the layer's own positions, so entries that fg_hud_lerp
            // leaves alone still hold something valid.
            for (u64 i = 0; i < 3 * n; ++i)
                s_fg_px[i] = l.prims.items[i / 3].x[i % 3], s_fg_py[i] = l.prims.items[i / 3].y[i % 3];
            fg_hud_lerp(&l.prims, &older->prims, 1.0 - t, s_fg_px, s_fg_py, 24.0f);
            have_pos = 1;
        }
    } else if (s_fg_verts && s_fg_verts_cap >= n) {
        if (fg_positions_ready(n)) {
            // The placement comes first because fg_hud_lerp then works on the arrays it has
            // filled.
            fg_cam_place(&l.prims, &s_fg_fit, s_fg_verts, t, s_fg_px, s_fg_py, s_fg_margin);
            if (older) fg_hud_lerp(&l.prims, &older->prims, 1.0 - t, s_fg_px, s_fg_py, 24.0f);
            have_pos = 1;
        }
    }
    u32 groups = 0;
    const FgRect disp{l.dx, l.dy, l.dw, l.dh};
    // The wide target is active from the start only if the layer began with it active and for its
    // own display column.
    fg_state_apply(l.state, l.state[18] && l.state[19] == l.dx ? wide_fbo : 0);
    const GpuRenderBackend &d = backend();
    bool drawn = false;
    for (u32 i = 0; i < l.nops; ++i) {
        // A record starts with two 16-bit values, the op and its flags, and its payload begins at
        // byte 8. Flags of 11 give prim 1, tagged 1 and backdrop 2.
        const u8 *rec = l.ops + l.offs[i];
        u16 head[2];
        std::memcpy(head, rec, 4);
        const int op = head[0], flags = head[1];
        const u8 *p = rec + 8;
        s_rthx_prim = flags & 1;
        s_rthx_tagged = (flags >> 1) & 1;
        s_rthx_backdrop = (flags >> 2) & 3;
        // Read again for each op, since the draw area can change between them. In objects-only
        // mode in_display is always false, which leaves out rectangles and lines.
        const i32 area[4] = {s_area_x1, s_area_y1, s_area_x2, s_area_y2};
        const bool in_display = !objects && fg_rect_overlap(area, disp) != 0;
        switch (op) {
        case 1:
            s_semi_en = rdi(p, 0) ? 1 : 0, s_semi_mode = rdi(p, 1) & 3;
            sw_set_semi_transparency(rdi(p, 0), rdi(p, 1));
            break;
        case 2:
            d.set_mask_bits(rdi(p, 0), rdi(p, 1));
            break;
        case 3: {
            // Four fields of five bits each, lowest first. A word of 0x8421 sets all four to 1.
            const u32 w = rdu(p, 0);
            s_tw_mask_x = (int)(w & 31), s_tw_mask_y = (int)((w >> 5) & 31);
            s_tw_off_x = (int)((w >> 10) & 31), s_tw_off_y = (int)((w >> 15) & 31);
            sw_set_texture_window(w);
            break;
        }
        case 4:
            s_mod_r = rdi(p, 0), s_mod_g = rdi(p, 1), s_mod_b = rdi(p, 2), s_mod_raw = rdi(p, 3);
            sw_set_color_modulation(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3));
            break;
        case 6: {
            const float w0 = rdf(p, 1), w1 = rdf(p, 2), w2 = rdf(p, 3);
            // One weight that is zero, negative or NaN switches the correction off for the whole
            // triangle.
            s_pq_valid = rdi(p, 0) != 0 && w0 > 0 && w1 > 0 && w2 > 0;
            s_pq[0] = w0, s_pq[1] = w1, s_pq[2] = w2;
            sw_set_perspective_triangle(rdi(p, 0), w0, w1, w2);
            break;
        }
        case 7: {
            // What the frame clears before it draws is the picture the generated frame starts
            // from: only a fill after the first drawn primitive is part of the frame's drawing.
            if (!drawn || objects) break;
            const i32 x = rdi(p, 0), y = rdi(p, 1), w = rdi(p, 2), h = rdi(p, 3);
            if (x < l.dx + l.dw && x + w > l.dx && y < l.dy + l.dh && y + h > l.dy)
                d.fill_rect(x, y, w, h, rd16(p, 4));
            break;
        }
        case 9:
        case 10:
        case 11:
        case 12:
        case 28:
            replay_triangle(l, i, op, p, have_pos, t, groups, drawn);
            break;
        case 13:
            // The test looks at the draw area, not at the rectangle itself, so a primitive counts
            // as drawn once the area touches the display. The same holds for the other rectangles
            // and the lines.
            drawn = drawn || in_display;
            if (in_display) d.draw_flat_rect(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3), rd16(p, 4));
            break;
        case 14:
            drawn = drawn || in_display;
            if (in_display)
                d.draw_textured_rect(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3), rdi(p, 4), rdi(p, 5),
                                     rd16(p, 6), rd16(p, 7), rd16(p, 8));
            break;
        case 15:
            drawn = drawn || in_display;
            if (in_display)
                d.draw_textured_rect_scaled(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3), rdi(p, 4), rdi(p, 5),
                                            rdi(p, 6), rdi(p, 7), rd16(p, 8), rd16(p, 9), rd16(p, 10));
            break;
        case 16:
            drawn = drawn || in_display;
            if (in_display) d.draw_line(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3), rd16(p, 4));
            break;
        case 17:
            drawn = drawn || in_display;
            if (in_display)
                d.draw_shaded_line(rdi(p, 0), rdi(p, 1), rd16(p, 2), rdi(p, 3), rdi(p, 4), rd16(p, 5));
            break;
        case 20:
            d.set_draw_area(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3));
            break;
        case 21:
            d.set_draw_offset(rdi(p, 0), rdi(p, 1));
            break;
        case 23:
            glb_wide_set_view(rdi(p, 0), rdi(p, 1), rdi(p, 2), rdi(p, 3));
            break;
        case 24:
            // The flush must come before s_wide_cur changes. A switch to another display column
            // than the layer's gets no wide target, because wide_fbo stands for the layer's column
            // alone.
            flush_noted(GL_SITE_FG_REPLAY);
            s_wide_cur = rdi(p, 0) == l.dx ? wide_fbo : 0;
            s_wide_cur_base = rdi(p, 0);
            break;
        case 25:
            flush_noted(GL_SITE_FG_REPLAY);
            s_wide_cur = 0;
            break;
        case 26:
            if (wide_fbo && rdi(p, 0) == l.dx && !objects)
                glb_wide_clear(rdi(p, 0), rdi(p, 1), rdi(p, 2), rd16(p, 3));
            break;
        case 27:
            if (wide_fbo && rdi(p, 0) == l.dx && !objects)
                glb_wide_clear_margins(rdi(p, 0), rdi(p, 1), rdi(p, 2), rd16(p, 3), rdi(p, 4));
            break;
        case 33:
            s_rths_flat_bd = rdi(p, 0), s_rths_vp_w = rdi(p, 1), s_rths_bg_full = rdi(p, 2);
            break;
        case 39: {
            const float z0 = rdf(p, 1), z1 = rdf(p, 2), z2 = rdf(p, 3);
            // As with op 6, all three depths must be above zero. A valid set also makes
            // replay_triangle supply the precise position for whole-pixel triangles.
            s_pz_valid = rdi(p, 0) != 0 && z0 > 0 && z1 > 0 && z2 > 0;
            s_pz[0] = z0, s_pz[1] = z1, s_pz[2] = z2;
            break;
        }
        case 41:
            s_dither_bit = rdi(p, 0) != 0;
            break;
        default:
            break; // 5: the replay places its own sub-pixel positions
        }
    }
    // The marker of the last op must not stay on for later drawing, and nothing may remain batched
    // once the caller goes on to change targets.
    s_rthx_prim = 0;
    flush_noted(GL_SITE_FG_WIDE);
}

// [SECTION] Composition ----------------------------------------------------------------------

void fg_blit2(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Draws the generated picture (the surfaces as swapped in for the generation) into the window.
void fg_compose(const FgLayer *layer, GLuint wide_fbo, GLuint wide_tex, int filter, int f43) {
    int W, H;
    if (!gl_present_window_size(&W, &H)) return;
    const FgLayer &l = *layer;
    const bool wide = wide_fbo != 0;
    // f43 has an effect only without the wide surface; a wide picture keeps the configured aspect.
    const GlViewport v =
        !wide && f43 ? gl_fit_viewport(W, H, 4, 3) : gl_fit_viewport(W, H, s_aspect_num, s_aspect_den);
    if (wide && !s_fg_reprojected_now) wide_blit_center(wide_fbo, l.dx); // the warp drew the centre too
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, W, H);
    // The bars need clearing only when the picture leaves some of the window uncovered. A 4:3
    // picture in a 1920x1080 window is at most 1440 wide, so there are bars at the sides.
    if (!(v.w == W && v.h == H)) {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    // The texture may be allocated at a larger scale than the one drawn at, so its size is passed
    // in units of the drawn scale. With A 4 and S 2 the 1024 columns become 1024 * 4 / 2 = 2048,
    // of which the picture uses the first half.
    const int A = hr_alloc_scale() > S ? hr_alloc_scale() : S;
    if (wide) {
        present_target_quad(wide_tex, (float)s_wide_w * A / S, 512.0f * A / S, 0, l.dy, s_wide_w, l.dh,
                            filter, v.x, v.y, v.w, v.h, 1, 1, S);
    } else {
        present_bezel(v.x, v.y, v.w, v.h, W, H);
        present_target_quad(s_hr_tex, 1024.0f * A / S, 512.0f * A / S, l.dx, l.dy, l.dw, l.dh, filter, v.x,
                            v.y, v.w, v.h, 1, 1, S);
    }
    // Runs last because it works on the picture already composed in the window; with no effect
    // active the pass is skipped.
    const int aa = gl_renderer_post_aa();
    if (gl_renderer_get_bloom() > 0.0f || gl_renderer_post_shader_loaded() || aa == 1 || aa == 2)
        postfx_present(0, 0, v.x, v.y, v.w, v.h);
}

// [SECTION] Surfaces -------------------------------------------------------------------------

void fg_surface_warm(GLuint fbo) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClearStencil(0);
    glClearDepth(1.0);
    // glClear obeys the stencil write mask, so a mask left narrower by earlier drawing would keep
    // some stencil bits from being cleared.
    glStencilMask(0xFF);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glFlush();
    // The first frames on new objects pay for them: not a cost to plan by.
    fg_cost_cold(fg_cost_ready(), 2);
}

// Returns 1 when the needed surfaces exist at the current scale and 0 when an allocation fails.
// With wide at 0 an existing wide surface is left as it is, even at an outdated scale.
int fg_surfaces_ensure(int wide) {
    const int A = hr_alloc_scale();
    if (s_fg_hr_S != A) {
        delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
        // Zeroed before the attempt and set only after success, so a failed allocation is tried
        // again on the next call rather than taken for a valid surface.
        s_fg_hr_S = 0;
        if (!hr_alloc_surface(A, &s_fg_hr_tex, &s_fg_hr_rb, &s_fg_hr_fbo)) return 0;
        s_fg_hr_S = A;
        fg_surface_warm(s_fg_hr_fbo);
    }
    if (wide && (s_fg_w_S != A || s_fg_w_w != s_wide_w)) {
        delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
        s_fg_w_S = 0;
        if (s_wide_w <= 0 || !wide_alloc_surface(A, &s_fg_w_tex, &s_fg_w_rb, &s_fg_w_fbo)) return 0;
        s_fg_w_S = A;
        s_fg_w_w = s_wide_w;
        fg_surface_warm(s_fg_w_fbo);
    }
    return 1;
}

void fg_surfaces_free(void) {
    delete_surface(&s_fg_hr_fbo, &s_fg_hr_tex, &s_fg_hr_rb);
    delete_surface(&s_fg_w_fbo, &s_fg_w_tex, &s_fg_w_rb);
    // Without this reset fg_surfaces_ensure would find matching scales and report surfaces whose
    // names are already 0.
    s_fg_hr_S = s_fg_w_S = s_fg_w_w = 0;
    gl_fg_real_frame_free();
}

void fg_context_forget(void) {
    // Called once the context is gone: a name kept would be some other object in the next one.
    fg_surfaces_free();
    rp_free();
}

// [SECTION] The held real frame --------------------------------------------------------------

void fg_present_real(void) {
    s_fg_pending = 0;
    if (s_fg_real_kept) {
        // Cleared before the copy so that one kept frame is shown once.
        s_fg_real_kept = 0;
        int W = 0, H = 0;
        gl_present_window_size(&W, &H);
        // The copy is not scaled: it lands in the lower left corner at its old size. After a
        // resize the rest of the window would show old contents, so it is cleared first.
        if (W != s_fg_real_w || H != s_fg_real_h) {
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glDisable(GL_SCISSOR_TEST);
            glViewport(0, 0, W, H);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
        }
        fg_blit2(s_fg_real_fbo, 0, 0, 0, 0, 0, s_fg_real_w, s_fg_real_h);
    }
    gl_swap_now();
    s_fg_real_presents.fetch_add(1);
    // The clock is read after the swap, so time spent waiting in it is part of what the next due
    // time is worked out from.
    s_fg_due = fg_next_due(s_fg_due, rt_now_ns(), s_fg_step_ns);
}
