// Untextured submission and the flat batch: primitives become geometry vertices with the packed
// alpha code and collect under one key (mode, blend, set-mask, gate, depth, bloom) until a
// differing key, a full batch or a flush site draws them with the blend and mask-stencil state,
// then, while the post effects want the bloom mask, into stencil bit 1. Also the flush-site
// tables, the batch policies, dirty marking and the hi-res target helpers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "postfx.h"

namespace {
constexpr int kFlatTriLimit = 8190;
constexpr int kFlatLinePx = 12288;
constexpr int kFlatSlots = kFlatTriLimit + kFlatLinePx;

struct GeoVertex {
    float x, y, r, g, b, a;
};

GeoVertex s_fb[kFlatSlots];
int s_fb_n;
u8 s_fb_mode;
int s_fb_semi = (int)0x80000000u;
int s_fb_mask, s_fb_depth, s_fb_b3d, s_fb_gate;
int s_fb_dither; // a vertex of the batch asks for dithering

// Window mode: the batch's lines, drawn on the 1x surface as their pixels in place of their quads
// (the quads are for the tiles and the wide target). Each line's pixel rectangles follow the
// previous line's in s_fbl_px; the batch flushes before either array would overflow, and the
// flush appends them after the batch's own vertices.
constexpr int kFlatLines = 1365;
GeoVertex s_fbl_px[kFlatLinePx];
int s_fbl_px_n;
int s_fbl_at[kFlatLines];    // where the line's quad stands in the batch
int s_fbl_first[kFlatLines]; // where its pixel rectangles start in s_fbl_px
int s_fbl_n;
int s_fbl_draw; // pixel rectangles appended after this many batch vertices; 0: none to draw

struct GlBatchSite {
    u32 id;
    u64 count;
};
GlBatchSite s_batch_sites[2][128];
int s_twin_batching;

GeoVertex vertex(float x, float y, u16 c, float code) {
    return GeoVertex{x, y, (float)((c & 31) * 8) / 255.0f, (float)(((c >> 5) & 31) * 8) / 255.0f,
                     (float)(((c >> 10) & 31) * 8) / 255.0f, code};
}

// The alpha code with a vertex depth: 2·(z + 65536·cp) added for z up to 65535, above that the
// bits of z + 2 carrying mask, cp and dither in their low three bits, negated.
float geo_depth_alpha(float z, int dither) {
    const int m = s_mask_set ? 1 : 0;
    if (!(z > 0.0f)) return (float)(m + 262144 * dither);
    if (z <= 65535.0f) return (float)(m + 262144 * dither) + depth_code(std::round(z), 0);
    u32 bits;
    const float z2 = z + 2.0f;
    std::memcpy(&bits, &z2, 4);
    bits = (bits & ~7u) | (u32)m | (s_pgxp_cpersp ? 2u : 0u) | (dither ? 4u : 0u);
    float f;
    std::memcpy(&f, &bits, 4);
    return -f;
}

int semi_key(int semi) { return semi < 0 ? (int)0x80000000u : (semi & 3); }

void site_note(int table, int site) {
    const u32 id = (u32)site;
    for (int i = 0; i < 128; ++i) {
        GlBatchSite &s = s_batch_sites[table][(id + (u32)i) & 127];
        if (s.id == id) {
            ++s.count;
            return;
        }
        if (s.id == 0) {
            s.id = id;
            s.count = 1;
            return;
        }
    }
}

void flush_flat_noted(int site) {
    batch_site_note(1, site);
    flush_flat_batch_impl();
}

void draw_vertices(GLenum prim, const GeoVertex *v, int n) {
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)n), v, GL_STREAM_DRAW);
    glDrawArrays(prim, 0, n);
}

// The batch's n vertices as one draw, or, with window lines' pixels appended after them, in
// order: the triangles before each run of adjacent line quads, the run's pixels, the rest.
void draw_batch(GLenum prim, int n) {
    if (s_fbl_draw != n || s_fbl_n == 0) {
        glDrawArrays(prim, 0, n);
        return;
    }
    int pos = 0;
    for (int i = 0; i < s_fbl_n;) {
        int j = i + 1;
        while (j < s_fbl_n && s_fbl_at[j] == s_fbl_at[j - 1] + 6)
            ++j;
        if (s_fbl_at[i] > pos) glDrawArrays(GL_TRIANGLES, pos, s_fbl_at[i] - pos);
        const int end = j < s_fbl_n ? s_fbl_first[j] : s_fbl_px_n;
        if (end > s_fbl_first[i]) glDrawArrays(GL_TRIANGLES, n + s_fbl_first[i], end - s_fbl_first[i]);
        pos = s_fbl_at[j - 1] + 6;
        i = j;
    }
    if (n > pos) glDrawArrays(GL_TRIANGLES, pos, n - pos);
}

void begin_geo(int semi, int set_mask) {
    hr_begin(1);
    gl_apply_blend(semi);
    surface_mask_stencil(set_mask, s_mask_check);
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
}

// Bloom classification: while the post effects want the mask, stencil bit 1 (value 2) marks what
// feeds the bloom (3D and additive primitives) and opaque 2D primitives clear it. Colour and the
// mask bit in stencil bit 0 are left alone.
bool bcls_on(void) { return pfx_mask_wanted() && !s_fg_drawing; }

void bcls_end_geo(int semi, int set_mask) {
    p_glUniform1i(s_geo_uBcls, 0);
    p_glUniform1i(s_geo_uBadd, 0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gl_apply_blend(semi);
    gl_apply_mask_stencil(set_mask, s_mask_check);
}

// The vertices just drawn, again, into stencil bit 1 alone. b3d summarises them: 1 all 3D, 0 none,
// -1 mixed (a primitive drawn at once counts as mixed: its shader tells).
void bcls_passes(int semi, int set_mask, int b3d, GLenum prim, int n) {
    s_stencil_classes = 1;
    glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
    glDisable(GL_BLEND);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(2);
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    p_glUniform1i(s_geo_uBadd, semi >= 0 && ((semi & 3) == 1 || (semi & 3) == 3) ? 1 : 0);
    if (semi < 0 && b3d != 1) {
        glStencilFunc(GL_ALWAYS, 0, 0xFF);
        p_glUniform1i(s_geo_uBcls, 2);
        draw_batch(prim, n);
    }
    if (semi >= 0 || b3d != 0) {
        glStencilFunc(GL_ALWAYS, 2, 0xFF);
        p_glUniform1i(s_geo_uBcls, 1);
        draw_batch(prim, n);
    }
    bcls_end_geo(semi, set_mask);
}

// A line at a scale of 2 or more as a quad: both ends moved to pixel centres and extended half a
// pixel along the major axis, half a pixel either side across it.
void line_quad(const GeoVertex &p0, const GeoVertex &p1, GeoVertex out[6]) {
    const float ax = p0.x + 0.5f, ay = p0.y + 0.5f, bx = p1.x + 0.5f, by = p1.y + 0.5f;
    const float dx = bx - ax, dy = by - ay;
    float ex, ey, hx, hy;
    if (std::fabs(dy) <= std::fabs(dx)) {
        ex = dx < 0 ? -0.5f : 0.5f;
        ey = dx == 0 ? 0.0f : dy * ex / dx;
        hx = 0.0f;
        hy = 0.5f;
    } else {
        ey = dy < 0 ? -0.5f : 0.5f;
        ex = dx * ey / dy;
        hx = 0.5f;
        hy = 0.0f;
    }
    GeoVertex a = p0, b = p1;
    a.x = ax - ex, a.y = ay - ey;
    b.x = bx + ex, b.y = by + ey;
    auto at = [](GeoVertex v, float sx, float sy) {
        v.x += sx;
        v.y += sy;
        return v;
    };
    out[0] = at(a, -hx, -hy);
    out[1] = at(b, -hx, -hy);
    out[2] = at(a, hx, hy);
    out[3] = at(a, hx, hy);
    out[4] = at(b, -hx, -hy);
    out[5] = at(b, hx, hy);
}

// A line on a 1x surface as the pixels the console's stepping lights, end pixels included: the
// software rasteriser's walk and colour steps, each run of pixels on one row or column in one
// colour a rectangle of two triangles, so that every pixel is covered once. Writes at most six
// vertices per pixel of the line into out (kLinePxMax for any line the command decoder passes)
// and returns the count.
constexpr int kLinePxMax = 6 * 1024;

int line_pixels(int x0, int y0, u16 c0, int x1, int y1, u16 c1, float code, GeoVertex *out) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x1 > x0 ? 1 : -1, sy = y1 > y0 ? 1 : -1;
    const int n = dx > dy ? dx : (dy ? dy : 1);
    const bool shaded = c0 != c1;
    const int ch0[3] = {c0 & 31, (c0 >> 5) & 31, (c0 >> 10) & 31};
    const int ch1[3] = {c1 & 31, (c1 >> 5) & 31, (c1 >> 10) & 31};
    int nv = 0;
    int rx0 = 0, ry0 = 0, rx1 = -1, ry1 = 0; // the open run, inclusive; empty while rx1 < rx0
    u16 rc = 0;
    const auto close_run = [&] {
        if (rx1 < rx0) return;
        const float l = (float)rx0, t = (float)ry0, r = (float)(rx1 + 1), b = (float)(ry1 + 1);
        const GeoVertex lt = vertex(l, t, rc, code), rt = vertex(r, t, rc, code);
        const GeoVertex lb = vertex(l, b, rc, code), rb = vertex(r, b, rc, code);
        out[nv++] = lt, out[nv++] = rt, out[nv++] = lb;
        out[nv++] = rt, out[nv++] = rb, out[nv++] = lb;
    };
    int err = dx - dy, x = x0, y = y0;
    for (int k = 0;; ++k) {
        u16 c = c0;
        if (shaded) {
            int ch[3];
            for (int i = 0; i < 3; ++i)
                ch[i] = ch0[i] + (k * (ch1[i] - ch0[i])) / n;
            c = (u16)(ch[0] | ch[1] << 5 | ch[2] << 10);
        }
        const bool row = ry0 == ry1 && y == ry0 && (x == rx1 + 1 || x == rx0 - 1);
        const bool column = rx0 == rx1 && x == rx0 && (y == ry1 + 1 || y == ry0 - 1);
        if (rx1 >= rx0 && c == rc && row) {
            rx0 = x < rx0 ? x : rx0, rx1 = x > rx1 ? x : rx1;
        } else if (rx1 >= rx0 && c == rc && column) {
            ry0 = y < ry0 ? y : ry0, ry1 = y > ry1 ? y : ry1;
        } else {
            close_run();
            rx0 = rx1 = x, ry0 = ry1 = y, rc = c;
        }
        if (x == x1 && y == y1) break;
        const int e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    close_run();
    return nv;
}

// Room for the pixels of any line: the decoder's lines fit kLinePxMax; longer ones grow it.
GeoVertex *line_scratch(int x0, int y0, int x1, int y1) {
    static std::vector<GeoVertex> s_buf(kLinePxMax);
    const long long d = std::max(std::llabs((long long)x1 - x0), std::llabs((long long)y1 - y0));
    if ((size_t)(d + 1) * 6 > s_buf.size()) s_buf.resize((size_t)(d + 1) * 6);
    return s_buf.data();
}
} // namespace

u64 s_batch_total;
u64 s_batch_reason[8];
u8 s_stencil_classes;
GlPlainMirror s_geo_plain_mirror;

// The expansion is exposed for a test of its corners.
extern "C" void gl_line_quad_for_test(int x0, int y0, int x1, int y1, float out[12]) {
    GeoVertex q[6];
    line_quad(vertex((float)x0, (float)y0, 0, 0), vertex((float)x1, (float)y1, 0, 0), q);
    for (int i = 0; i < 6; ++i)
        out[i * 2] = q[i].x, out[i * 2 + 1] = q[i].y;
}

int gl_flat_batch_pending(void) { return s_fb_n; }

void gl_batch_reset(void) {
    s_fb_n = 0;
    s_fb_dither = 0;
    s_fbl_n = 0;
    s_fbl_px_n = 0;
    gl_tex_batch_reset();
}

void batch_site_note(int table, int site) {
    if ((table == 1 ? s_fb_n : gl_tex_batch_pending()) == 0) return;
    site_note(table, site);
}

void gl_flush_batches(int site) {
    batch_site_note(0, site);
    batch_site_note(1, site);
    flush_flat_batch_impl();
    flush_tex_batch_impl();
    hiw_flush_queue();
}

void gl_reset_draw_state(void) {
    glDisable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_SCISSOR_TEST);
    glStencilMask(0xFF);
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void gl_apply_blend(int semi) {
    if (semi < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    const int mode = semi & 3;
    p_glBlendEquationSeparate(mode == 2 ? GL_FUNC_REVERSE_SUBTRACT : GL_FUNC_ADD, GL_FUNC_ADD);
    if (mode == 1 || mode == 2) {
        p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
    } else if (mode == 3) {
        const float c = s_accurate_blend ? 64.0f / 255.0f : 0.25f;
        p_glBlendColor(c, c, c, c);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
    } else {
        const float c = s_accurate_blend ? 128.0f / 255.0f : 0.5f;
        p_glBlendColor(c, c, c, c);
        p_glBlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
    }
}

void gl_apply_mask_stencil(int set_mask, int check) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    if (check) {
        glStencilFunc(GL_EQUAL, 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, set_mask ? GL_INVERT : GL_KEEP);
    } else {
        glStencilFunc(GL_ALWAYS, set_mask ? 1 : 0, 1);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

// The surface's stencil bit 0 follows the mask bits only while drawing checks them: an unchecked
// draw leaves it alone and marks it stale, and turning the check on rebuilds it from the mask
// bits. llvmpipe reads and writes the stencil for every pixel of a draw that has it enabled.
void surface_mask_stencil(int set_mask, int check) {
    if (check) {
        gl_apply_mask_stencil(set_mask, check);
        return;
    }
    glDisable(GL_STENCIL_TEST);
    s_stencil_valid = 0;
}

void hr_begin(int scissor) {
    const int S = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    if (!scissor) {
        glScissor(0, 0, 1024 * S, 512 * S);
        return;
    }
    int x0 = s_area_x1, y0 = s_area_y1, x1 = s_area_x2, y1 = s_area_y2;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > 1023 ? 1023 : x1;
    y1 = y1 > 511 ? 511 : y1;
    const int w = x1 >= x0 ? x1 - x0 + 1 : 0, h = y1 >= y0 ? y1 - y0 + 1 : 0;
    glScissor(x0 * S, y0 * S, w * S, h * S);
}

int stage_tex_grow(GLuint tex, int *w, int *h, int need_w, int need_h, const char *name, int *logged) {
    if (*w >= need_w && *h >= need_h) return 1;
    const int nw = need_w > *w ? need_w : *w, nh = need_h > *h ? need_h : *h;
    const bool over = nw <= 0 || nh <= 0 || (s_gl_max_dim > 0 && (nw > s_gl_max_dim || nh > s_gl_max_dim));
    if (!over) {
        gl_drain_errors();
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, nw, nh, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        if (glGetError() == GL_NO_ERROR) {
            glBindTexture(GL_TEXTURE_2D, 0);
            *w = nw;
            *h = nh;
            return 1;
        }
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, *w, *h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        gl_drain_errors();
    }
    if (logged && !*logged) {
        *logged = 1;
        std::printf("velkaroth: GL %s %dx%d refused (GPU limit %d); kept at %dx%d\n", name, need_w, need_h,
                    s_gl_max_dim, *w, *h);
        std::fflush(stdout);
    }
    return 0;
}

// The stencil's bit 0 rebuilt from the surface's alpha (the mask bit), through the scratch.
void rebuild_mask_stencils(void) {
    if (s_stencil_valid || !s_raster_ok) return;
    hiw_flush_queue();
    const int W = 1024 * s_hr_scale, H = 512 * s_hr_scale;
    rebuild_target_stencil_tiled(s_hr_fbo, W, H, 0, 0, W, H);
    hiw_rebuild_stencils();
    wide_rebuild_stencils();
    s_stencil_stale.valid = 0;
    s_stencil_valid = 1;
}

void mark_prim_dirty(const int *xs, const int *ys, int nverts) {
    ++s_scene_prims;
    int x0 = xs[0], x1 = xs[0], y0 = ys[0], y1 = ys[0];
    for (int i = 1; i < nverts; ++i) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
        y0 = ys[i] < y0 ? ys[i] : y0;
        y1 = ys[i] > y1 ? ys[i] : y1;
    }
    if (s_pc_valid && nverts == 3) ++x1, ++y1;
    x0 = x0 > s_area_x1 ? x0 : s_area_x1;
    y0 = y0 > s_area_y1 ? y0 : s_area_y1;
    x1 = x1 < s_area_x2 ? x1 : s_area_x2;
    y1 = y1 < s_area_y2 ? y1 : s_area_y2;
    coh_push(5, x0, y0, x1, y1);
    const int cx0 = x0 < 0 ? 0 : x0, cy0 = y0 < 0 ? 0 : y0;
    const int cx1 = x1 > 1023 ? 1023 : x1, cy1 = y1 > 511 ? 511 : y1;
    if (cx1 < cx0 || cy1 < cy0) return;
    gl_mark_gl_drawn(cx0, cy0, cx1, cy1);
    if (s_out_scale > 1) rect_add(&s_stencil_stale, cx0, cy0, cx1, cy1);
    present_dirty_rect(cx0, cy0, cx1, cy1, 1);
}

// The batch again on the current wide target, shifted by the margin, unless fast widescreen
// leaves it to the centre copy.
void flat_wide_pass(GLenum prim, int n, int semi, int dm) {
    bool wide = wide_pass_wanted(s_fb, n, g_ws_bd_stretch_on);
    const int xoff = wide_xoff();
    // With window tiles the batch goes to them (and to the wide target) through the queue.
    if (s_hiw_n > 0 && prim == GL_TRIANGLES && (wide || hiw_area_overlaps_tile())) {
        s_hq_depth_cur = dm;
        if (HiwCommand *c = hiw_enqueue(2, &s_fb[0].x, n, 6)) {
            c->blend = (u8)(semi < 0 ? 0x80 : semi);
            c->set_mask = (u8)s_fb_mask;
            if (wide) {
                hiw_wide_set(c, s_fb_gate);
                wst_note_draw(s_wide_cur, &s_fb[0].x, n, 6, xoff, c->xscale, c->xcenter, s_mask_check);
            }
            return;
        }
        hiw_flush_queue();
        hiw_tiles_direct(2, &s_fb[0].x, n, semi < 0 ? 0x80 : semi, s_fb_mask, 0, 0, 0);
    }
    if (!wide) return;
    if (prim == GL_TRIANGLES && !s_hiw && wide_queue_on() && s_ws_ablate == 0) {
        s_hq_depth_cur = dm;
        if (HiwCommand *c = hiw_enqueue(2, &s_fb[0].x, n, 6)) {
            c->blend = (u8)(semi < 0 ? 0x80 : semi);
            c->set_mask = (u8)s_fb_mask;
            hiw_wide_set(c, s_fb_gate);
            wst_note_draw(s_wide_cur, &s_fb[0].x, n, 6, xoff, c->xscale, c->xcenter, s_mask_check);
            return;
        }
        hiw_flush_queue();
    }
    const WideStretch st = wide_stretch(s_fb_gate);
    wst_note_draw(s_wide_cur, &s_fb[0].x, n, 6, xoff, st.scale, st.centre, s_mask_check);
    wide_target_begin(s_geo_prog, xoff);
    wide_set_stretch(s_geo_prog, st);
    gl_apply_blend(semi);
    gl_apply_mask_stencil(s_fb_mask, s_mask_check);
    p_glBindVertexArray(s_geo_vao);
    depth_apply_ex(dm, 0, n);
    if (s_ws_ablate != 2) glDrawArrays(prim, 0, n);
    if (bcls_on() && s_fb_depth != 2) bcls_passes(semi, s_fb_mask, s_fb_b3d, prim, n);
    depth_restore_ex(dm, 0);
    wide_target_end(s_geo_prog);
}

void flush_flat_batch_impl(void) {
    if (s_fb_n == 0) return;
    wide_stencil_ready();
    const int n = s_fb_n;
    const bool lines = s_fb_mode == 1;
    s_fb_n = 0;
    const int dithered = s_fb_dither;
    s_fb_dither = 0;
    const int semi = s_fb_semi < 0 ? -1 : (s_fb_semi & 3);
    const GLenum prim = GL_TRIANGLES; // lines at 1x come as their pixels' rectangles
    begin_geo(semi, s_fb_mask);
    const int dm = lines ? 0 : s_fb_depth;
    const int nl = lines ? 0 : s_fbl_n;
    const int npx = nl ? s_fbl_px_n : 0;
    s_fbl_draw = nl ? n : 0;
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    if (npx) std::memcpy(s_fb + n, s_fbl_px, sizeof(GeoVertex) * (size_t)npx);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)(n + npx)), s_fb, GL_STREAM_DRAW);
    depth_apply_ex(dm, 0, n);
    // llvmpipe runs the dithering path masked for every pixel even when no vertex asks for it;
    // the plain program has none (the classifying passes below keep to the full one).
    const bool plain = !dithered && s_geo_plain_mirror.n >= 0;
    if (plain) gl_plain_mirror_bind(&s_geo_plain_mirror, s_geo_prog, s_geo_plain_prog);
    draw_batch(prim, n);
    if (plain) p_glUseProgram(s_geo_prog);
    depth_restore_ex(dm, 0);
    if (bcls_on() && s_fb_depth != 2) bcls_passes(semi, s_fb_mask, nl ? -1 : s_fb_b3d, prim, n);
    s_fbl_draw = 0;
    s_fbl_n = 0;
    s_fbl_px_n = 0;
    flat_wide_pass(prim, n, semi, dm);
    gl_reset_draw_state();
}

void geo_replay(const float *verts, int count, int semi, int set_mask, int mask_check, int depth) {
    gl_apply_blend(semi);
    gl_apply_mask_stencil(set_mask, mask_check);
    p_glUseProgram(s_geo_prog);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)count), verts, GL_STREAM_DRAW);
    depth_apply_ex(depth, 0, count);
    glDrawArrays(GL_TRIANGLES, 0, count);
    if (bcls_on() && depth != 2) bcls_passes(semi, set_mask, -1, GL_TRIANGLES, count);
    depth_restore_ex(depth, 0);
}

void gl_geo_bloom_pass(int semi, int set_mask, GLenum prim, int n) {
    if (bcls_on()) bcls_passes(semi, set_mask, 0, prim, n);
}

int gl_flat_batch_lines(void) { return s_fb_n && s_fb_mode == 1; }

// Two far-plane triangles over the rectangle that only write depth, drawn at once.
void gl_flat_depth_clear_quad(int x0, int y0, int x1, int y1) {
    if (s_fb_n) flush_flat_noted(GL_SITE_DEPTH_PENDING);
    const float fx0 = (float)x0, fy0 = (float)y0, fx1 = (float)x1, fy1 = (float)y1;
    const GeoVertex q[6] = {{fx0, fy0, 0, 0, 0, -1.0f}, {fx1, fy0, 0, 0, 0, -1.0f}, {fx0, fy1, 0, 0, 0, -1.0f},
                            {fx1, fy0, 0, 0, 0, -1.0f}, {fx1, fy1, 0, 0, 0, -1.0f}, {fx0, fy1, 0, 0, 0, -1.0f}};
    std::memcpy(s_fb, q, sizeof q);
    s_fb_n = 6;
    s_fb_mode = 0;
    s_fb_semi = semi_key(-1);
    s_fb_mask = s_mask_set ? 1 : 0;
    s_fb_gate = 0;
    s_fb_depth = 2;
    s_fb_b3d = 0;
    flush_flat_noted(GL_SITE_DEPTH_QUAD);
}

void flush_line_batch_at(int site) {
    if (gl_flat_batch_lines()) flush_flat_noted(site);
}

void flush_line_batch(void) { flush_line_batch_at(GL_SITE_LINE_BATCH); }

void gpu_geometry(GLenum prim, const int *xs, const int *ys, const u16 *colours, int n, int semi) {
    if (gl_tex_batch_pending()) {
        batch_site_note(0, GL_SITE_GEO_TEX_PENDING);
        flush_tex_batch_impl();
    }
    flush_cpu_upload();
    mark_prim_dirty(xs, ys, n);
    const int d = (s_prim_shaded && s_dither_bit && s_dither_mode) ? 1 : 0;
    const float code = (float)((s_mask_set ? 1 : 0) + 262144 * d);
    const int key_semi = semi_key(semi);
    const int mask = s_mask_set ? 1 : 0;
    auto key_is = [&](int mode) {
        return s_fb_mode == mode && s_fb_semi == key_semi && s_fb_mask == mask && s_fb_gate == 0 && s_fb_depth == 0;
    };
    auto set_key = [&](int mode) {
        s_fb_mode = (u8)mode;
        s_fb_semi = key_semi;
        s_fb_mask = mask;
        s_fb_gate = 0;
        s_fb_depth = 0;
    };
    if (prim == GL_TRIANGLES && n == 3) {
        const int dm = depth_tested(semi);
        if (dm) depth_before_tri();
        const int b3d = pfx_mask_wanted() && s_pc_valid && s_pz_valid ? 1 : 0;
        const int tgate = bd_prim_gate(xs, 3, 0);
        if (s_fb_n && !(s_fb_mode == 0 && s_fb_semi == key_semi && s_fb_mask == mask && s_fb_gate == tgate &&
                        s_fb_depth == dm && s_fb_b3d == b3d))
            flush_flat_noted(GL_SITE_GEO_KEY_TRI);
        else if (s_fb_n > kFlatTriLimit - 3)
            flush_flat_noted(GL_SITE_GEO_FULL_TRI);
        set_key(0);
        s_fb_gate = tgate;
        s_fb_depth = dm;
        s_fb_b3d = b3d;
        s_fb_dither |= d;
        GeoVertex *v = s_fb + s_fb_n;
        s_fb_n += 3;
        for (int i = 0; i < 3; ++i)
            v[i] = vertex(s_pc_valid ? s_pc_x[i] : (float)xs[i], s_pc_valid ? s_pc_y[i] : (float)ys[i], colours[i],
                          code);
        float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
        if (s_pc_valid && s_pz_valid) {
            if (dm && s_pgxp_seam) {
                float px[3] = {v[0].x, v[1].x, v[2].x}, py[3] = {v[0].y, v[1].y, v[2].y}, bary[9];
                if (seam_expand(px, py, seam_width(), bary)) {
                    const float inv_z[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                    seam_attr(bary, &v[0].r, 6, 3, s_pgxp_cpersp ? inv_z : nullptr);
                    seam_depths(bary, z, nullptr);
                    for (int i = 0; i < 3; ++i)
                        v[i].x = px[i], v[i].y = py[i];
                }
            }
            for (int i = 0; i < 3; ++i)
                v[i].a = geo_depth_alpha(z[i], d);
        }
        pgxp_tri_log_tri('G', dm, semi, &v[0].x, 6, z);
        return;
    }
    if (n != 2) return;
    const GeoVertex v0 = vertex((float)xs[0], (float)ys[0], colours[0], code);
    const GeoVertex v1 = vertex((float)xs[1], (float)ys[1], colours[1], code);
    const int gate = bd_prim_gate(xs, 2, 0);
    // On a 1x surface a line is drawn as its pixels.
    GeoVertex *px = nullptr;
    int npx = 0;
    if (s_hr_scale == 1) {
        px = line_scratch(xs[0], ys[0], xs[1], ys[1]);
        npx = line_pixels(xs[0], ys[0], colours[0], xs[1], ys[1], colours[1], code, px);
    }
    // Native-scale lines join a line batch while a wide target would otherwise cost a wide pass
    // per line.
    if (s_hr_scale == 1 && !s_hiw && s_wide_cur && gate == 0 && npx <= kFlatTriLimit) {
        if (s_fb_n && !key_is(1)) flush_flat_noted(GL_SITE_GEO_KEY_LINE);
        else if (s_fb_n > kFlatTriLimit - npx) flush_flat_noted(GL_SITE_GEO_FULL_LINE);
        set_key(1);
        s_fb_b3d = 0;
        s_fb_dither |= d;
        std::memcpy(s_fb + s_fb_n, px, sizeof(GeoVertex) * (size_t)npx);
        s_fb_n += npx;
        return;
    }
    if (s_out_scale >= 2 && gate == 0 && (!s_hiw || npx <= kFlatLinePx)) {
        if (s_fb_n && !key_is(0)) flush_flat_noted(GL_SITE_GEO_KEY_HILINE);
        else if (s_fb_n > kFlatTriLimit - 6) flush_flat_noted(GL_SITE_GEO_FULL_HILINE);
        else if (s_hiw && (s_fbl_n == kFlatLines || s_fbl_px_n > kFlatLinePx - npx))
            flush_flat_noted(GL_SITE_GEO_FULL_HILINE);
        // A line is 2D: it makes a batch of 3D triangles a mixed one.
        s_fb_b3d = s_fb_n == 0 ? 0 : (s_fb_b3d == 0 ? 0 : -1);
        set_key(0);
        s_fb_dither |= d;
        if (s_fb_n == 0) s_fbl_n = s_fbl_px_n = 0;
        if (s_hiw && px) {
            s_fbl_first[s_fbl_n] = s_fbl_px_n;
            s_fbl_at[s_fbl_n++] = s_fb_n;
            std::memcpy(s_fbl_px + s_fbl_px_n, px, sizeof(GeoVertex) * (size_t)npx);
            s_fbl_px_n += npx;
        }
        line_quad(v0, v1, s_fb + s_fb_n);
        s_fb_n += 6;
        return;
    }
    // Everything else is drawn at once: the surface takes the quad at 2x and above, the pixels
    // at 1x; the passes at the output scale take the quad from 2x on.
    if (s_fb_n) flush_flat_noted(GL_SITE_GEO_IMMEDIATE);
    GeoVertex q[6];
    line_quad(v0, v1, q);
    const bool quad = s_hr_scale >= 2;
    const GeoVertex *v = quad ? q : px;
    const int ln = quad ? 6 : npx;
    begin_geo(semi, mask);
    draw_vertices(GL_TRIANGLES, v, ln);
    if (bcls_on()) bcls_passes(semi, mask, -1, GL_TRIANGLES, ln);
    const bool out_quad = s_out_scale >= 2;
    const GeoVertex *w = out_quad ? q : px;
    const int wn = out_quad ? 6 : npx;
    bool wide = wide_pass_wanted(w, wn, g_ws_bd_stretch_on);
    // Window tiles take the line as the quad the full surface would draw at their scale.
    const bool tiles = s_hiw_n > 0 && hiw_area_overlaps_tile();
    if (tiles || (wide && quad && !s_hiw && wide_queue_on() && s_ws_ablate == 0)) {
        s_hq_depth_cur = 0;
        if (HiwCommand *c = hiw_enqueue(2, &q[0].x, 6, 6)) {
            c->blend = (u8)(semi < 0 ? 0x80 : semi);
            c->set_mask = (u8)mask;
            if (wide) {
                hiw_wide_set(c, gate);
                wst_note_draw(s_wide_cur, &q[0].x, 6, 6, wide_xoff(), c->xscale, c->xcenter, s_mask_check);
            }
            wide = false;
        } else {
            hiw_flush_queue();
            if (tiles) hiw_tiles_direct(2, &q[0].x, 6, semi < 0 ? 0x80 : semi, mask, 0, 0, 0);
        }
    }
    if (wide) {
        const WideStretch st = wide_stretch(gate);
        const int xoff = wide_xoff();
        wst_note_draw(s_wide_cur, &w[0].x, wn, 6, xoff, st.scale, st.centre, s_mask_check);
        wide_target_begin(s_geo_prog, xoff);
        wide_set_stretch(s_geo_prog, st);
        p_glBindVertexArray(s_geo_vao);
        if (w != v) {
            p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GeoVertex) * (size_t)wn), w, GL_STREAM_DRAW);
        }
        if (s_ws_ablate != 2) glDrawArrays(GL_TRIANGLES, 0, wn);
        if (bcls_on()) bcls_passes(semi, mask, -1, GL_TRIANGLES, wn);
        wide_target_end(s_geo_prog);
    }
    gl_reset_draw_state();
}

void fill_segment(int x, int y, int w, int h, float r, float g, float b) {
    if (w <= 0 || h <= 0) return;
    const int S = s_hr_scale;
    glScissor(x * S, y * S, w * S, h * S);
    glClearColor(r, g, b, 0.0f);
    // Without a check the stencil's mask bits are rebuilt before they are read; the bloom classes
    // in bit 1 are cleared with them once a classifying pass has marked any.
    if (s_mask_check || s_stencil_classes) {
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    } else if (s_clear_tex) {
        // Straight into the surface's texels: a scissored clear is drawn as a quad by the software
        // rasteriser, several times slower at the higher scales.
        const GLfloat c[4] = {r, g, b, 0.0f};
        p_glClearTexSubImage(s_hr_tex, 0, x * S, y * S, 0, w * S, h * S, 1, GL_RGBA, GL_FLOAT, c);
        s_stencil_valid = 0;
    } else {
        glClear(GL_COLOR_BUFFER_BIT);
        s_stencil_valid = 0;
    }
    const int x1 = x + w - 1 < 1023 ? x + w - 1 : 1023, y1 = y + h - 1 < 511 ? y + h - 1 : 511;
    gl_mark_gl_drawn(x, y, x1, y1);
}

// Inside a pass a write outside its rectangle is journaled first, or refused and counted. A write
// that wraps round VRAM's edge is taken as covering the whole rows or columns it wraps over.
int pass_refuse_write(const char *, int x, int y, int w, int h) {
    if (!s_pass_active) return 0;
    if (w > 0 && (x < 0 || x + w > 1024)) x = 0, w = 1024;
    if (h > 0 && (y < 0 || y + h > 512)) y = 0, h = 512;
    const int verdict = render_pass_vram_policy(&s_pass_journal, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512,
                                                s_vram != nullptr, &x, &y, &w, &h);
    if (verdict == 0 || (verdict == 1 && pass_journal_backup(x, y, w, h))) return 0;
    ++s_pass_leaks;
    return 1;
}

extern "C" {
u64 gl_batch_policy_lle(int semi, int mask_check, int batchable) {
    if (semi < 0) return (u64)(u32)-1;
    const u32 cls = (mask_check || semi == 2) ? (u32)semi : 4u;
    return (batchable ? 0ull : 1ull << 32) | cls;
}
u64 gl_batch_policy_hle(int semi, int mask_check, int batchable) {
    if (semi != 2 && !mask_check) return 4u;
    return gl_batch_policy_lle(semi, mask_check, batchable);
}
u64 gl_batch_classify(int semi, int mask_check, int batchable) { return gl_batch_policy_hle(semi, mask_check, batchable); }
const char *gl_batch_policy_name(void) { return "HLE"; }

void gl_renderer_set_texture_window_batching(int on) {
    gl_rth_acquire("set_texture_window_batching");
    s_twin_batching = on ? 1 : 0;
}
int gl_renderer_get_texture_window_batching(void) { return s_twin_batching; }

void gl_renderer_batch_diag(GlBatchDiag *out) {
    gl_rth_acquire("batch_diag");
    if (!out) return;
    out->total = s_batch_total;
    std::memcpy(out->reason, s_batch_reason, sizeof s_batch_reason);
}

int gl_renderer_batch_sites(int flat, int *sites, u64 *counts, int max) {
    gl_rth_acquire("batch_sites");
    if (max <= 0) return 0;
    int n = 0;
    for (const GlBatchSite &s : s_batch_sites[flat ? 1 : 0]) {
        if (!s.id) continue;
        if (n >= max) break;
        if (sites) sites[n] = (int)s.id;
        if (counts) counts[n] = s.count;
        ++n;
    }
    return n;
}
}
