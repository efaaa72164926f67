// Textured drawing: each textured triangle (and each half of a textured rectangle) becomes three
// 27-float vertices in the textured batch, carrying its page, palette, depth, window, sampling
// limits and modes, so the textured program samples the native VRAM image itself. Also the batch
// key and its breaks, the sampling guard that packs GL's pixels before they are sampled, the
// semi-transparency pass plans, replacement images, the texture settings and projected triangles.
#include <cmath>
#include <cstring>
#include <utility>

#include "gl_internal.h"
#include "gl_rth.h"
#include "mods.h"
#include "postfx.h"
#include "textures.h"

namespace {
constexpr int kTexSlots = 8190;
constexpr int kTexFullAt = 8188;

struct TexVertex {
    float x, y, u, v;
    float r, g, b, depth;
    float page_x, page_y, clut_x, clut_y;
    float depth_bits, raw;
    float umin, vmin, umax, vmax;
    float semi, q, twin;
    float hd_x, hd_y, hd_w, hd_h, hd_mode;
    float filter;
};
static_assert(sizeof(TexVertex) == 27 * sizeof(float), "the textured vertex is 27 floats");

TexVertex s_tb[kTexSlots];
int s_tb_n;
int s_tb_semi, s_tb_mask, s_tb_filter, s_tb_gate, s_tb_depth, s_tb_b3d;
GLuint s_tb_bank_tex, s_tb_hd_tex;
int s_tb_bank_live_clut;
int s_tb_twin[4];

int s_tex_lod;
float s_projected_u[3], s_projected_v[3]; // a projected triangle's UVs, while s_projected_uv_valid
// Replacement images, each drawn from its cached GL texture.
struct HdDraw {
    GpuHdTextureImage image;
    int acquired; // the image is held until released
    int kind;     // 0 when the guest's texels are drawn
    GLuint tex;
};
HdDraw s_rect_hd;  // a textured rectangle's image, shared by its two halves
int s_rect_half;   // 1 and 2 while a textured rectangle's halves submit
// Uniform locations of the textured program, looked up once per context.
GLint s_tu_semipass = -1, s_tu_semimode = -1, s_tu_maskset = -1, s_tu_aniso = -1, s_tu_dither = -1;
GLint s_tu_accurate = -1, s_tu_bcls = -1;

bool bcls_on(void) { return pfx_mask_wanted() && !s_fg_drawing; }

// The plain program: llvmpipe runs every path of the full program masked, used or not, so a batch
// without filters, level of detail or replacement images draws with the program that has none.
// Its uniforms take the full program's values at each bind; the locations the passes set swap
// with the plain program's while it is bound.
GlPlainMirror s_plain;
GLint s_tp_semipass = -1, s_tp_semimode = -1, s_tp_maskset = -1, s_tp_bcls = -1, s_tp_zbias = -1;

void plain_map_uniforms(void) {
    gl_plain_mirror_map(&s_plain, s_tex_prog, s_tex_plain_prog);
    const GLuint plain = s_tex_plain_prog;
    if (s_plain.n < 0) return;
    auto at = [plain](const char *name) { return p_glGetUniformLocation(plain, name); };
    s_tp_semipass = at("u_semipass");
    s_tp_semimode = at("u_semimode");
    s_tp_maskset = at("u_maskset");
    s_tp_bcls = at("u_bcls");
    s_tp_zbias = at("u_zbias");
}

// Whether every triangle of the batch samples the guest's texels unfiltered.
bool batch_is_plain(const TexVertex *v, int n) {
    if (s_plain.n < 0) return false;
    for (int i = 0; i < n; i += 3)
        if (v[i].filter != 0.0f || v[i].hd_mode != 0.0f) return false;
    return true;
}

void swap_plain_locations(void) {
    std::swap(s_tu_semipass, s_tp_semipass);
    std::swap(s_tu_semimode, s_tp_semimode);
    std::swap(s_tu_maskset, s_tp_maskset);
    std::swap(s_tu_bcls, s_tp_bcls);
    std::swap(s_tex_uZbias, s_tp_zbias);
}

void plain_begin(void) {
    gl_plain_mirror_bind(&s_plain, s_tex_prog, s_tex_plain_prog);
    swap_plain_locations();
}

void plain_end(void) {
    swap_plain_locations();
    p_glUseProgram(s_tex_prog);
}

void use_tex_uniform(GLint loc, int value) {
    if (!s_raster_ok || !s_tex_prog) return;
    p_glUseProgram(s_tex_prog);
    p_glUniform1i(loc, value);
    p_glUseProgram(0);
}

// One axis of an affine triangle's limits: the maximum lowered where the coordinate grows along
// its axis, the minimum raised (and the coordinates read one higher) where it falls. d is the
// triangle's doubled signed area, shared by both axes.
inline long long doubled_area(const int xs[3], const int ys[3]) {
    return (long long)xs[0] * (ys[1] - ys[2]) + (long long)xs[1] * (ys[2] - ys[0]) +
           (long long)xs[2] * (ys[0] - ys[1]);
}
inline int axis_direction(long long d, const int xs[3], const int ys[3], const int t[3]) {
    if (d == 0) return 0;
    const long long nx =
        (long long)t[0] * (ys[1] - ys[2]) + (long long)t[1] * (ys[2] - ys[0]) + (long long)t[2] * (ys[0] - ys[1]);
    const long long ny =
        (long long)t[0] * (xs[2] - xs[1]) + (long long)t[1] * (xs[0] - xs[2]) + (long long)t[2] * (xs[1] - xs[0]);
    const long long dir = nx == 0 ? ny : (ny == 0 ? nx : 0);
    const int s = dir > 0 ? 1 : (dir < 0 ? -1 : 0);
    return d < 0 ? -s : s;
}

void keep_axis(int *lo, int *hi) {
    if ((*lo ^ *hi) >= 256) {
        *lo = 0;
        *hi = 255;
    } else {
        *lo &= 255;
        *hi &= 255;
    }
}

bool overlaps_pack(int x0, int y0, int x1, int y1) {
    const GlDirtyRect &p = s_pack_dirty;
    if (!p.valid) return false;
    // A range past the right edge wraps to column 0, as the fetch does.
    auto hit = [&](int a0, int a1) { return a0 <= p.x1 && p.x0 <= a1 && y0 <= p.y1 && p.y0 <= y1; };
    if (x1 <= 1023) return hit(x0, x1);
    return hit(x0, 1023) || hit(0, x1 - 1024);
}

void pack_at(int site) {
    gl_flush_batches(site);
    pack_flush();
}

// The stencil's bit 0 set as the mask stencil rule says for this pass.
void mask_stencil_check(void) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    glStencilFunc(GL_EQUAL, 0, 1);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INVERT);
}

void dual_source_blend(void) {
    glEnable(GL_BLEND);
    p_glBlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    p_glBlendFuncSeparate(GL_ONE, GL_SRC1_ALPHA, GL_ONE, GL_ZERO);
}

// The colour state of a class's last colour pass, set again after the bloom passes.
void last_pass_state(int semi, int set_mask, int mask_check) {
    if (semi < 0) {
        glDisable(GL_BLEND);
        gl_apply_mask_stencil(set_mask, mask_check);
        p_glUniform1i(s_tu_semipass, 0);
    } else if (semi == 4 && !mask_check) {
        dual_source_blend();
        if (set_mask) {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        } else {
            glDisable(GL_STENCIL_TEST);
        }
        p_glUniform1i(s_tu_semipass, 0);
    } else {
        gl_apply_blend(semi & 3);
        // The program floors F/4 itself.
        if ((semi & 3) == 3) p_glBlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
        if (mask_check) {
            mask_stencil_check();
        } else {
            glEnable(GL_STENCIL_TEST);
            glStencilMask(1);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        p_glUniform1i(s_tu_semipass, 2);
    }
}

// Asks texture replacement for the primitive's image and finds or uploads its texture; kind
// stays 0 when there is none or it cannot be drawn.
void hd_acquire(HdDraw *d, u16 tpage, u16 clut_x, u16 clut_y, const UvLimits &lim, int semi) {
    *d = HdDraw{};
    const i32 box[4] = {lim.umin, lim.vmin, lim.umax, lim.vmax};
    const u32 window = (u32)(s_tw_mask_x | s_tw_mask_y << 5 | s_tw_off_x << 10 | s_tw_off_y << 15);
    d->acquired = gpu_hd_textures_acquire_gl_draw(tpage, clut_x, clut_y, box, window, semi >= 0 ? 1 : 0, &d->image);
    // The kind and extent come with every image; the pixels only when the cache lacks it.
    if (!d->acquired || d->image.kind < 1 || d->image.kind > 5 || d->image.native_w == 0 || d->image.native_h == 0)
        return;
    d->tex = hd_gl_cache_find_or_upload(d->image);
    if (!d->tex) return;
    d->kind = d->image.kind;
    gpu_hd_textures_note_applied();
}

void hd_release(HdDraw *d) {
    if (d->acquired) gpu_hd_textures_release_image(&d->image);
    *d = HdDraw{};
}
} // namespace

int gl_tex_batch_pending(void) { return s_tb_n; }
int gl_tex_batch_vertex_for_test(int i, float out[27]) {
    if (i < 0 || i >= s_tb_n) return 0;
    std::memcpy(out, &s_tb[i], sizeof(TexVertex));
    return 1;
}
void gl_tex_batch_reset(void) { s_tb_n = 0; }
void gl_tex_batch_forget_hd_texture(void) { s_tb_hd_tex = 0; }

GLint s_tex_uZbias = -1;

void gl_tex_semipass_uniform(int pass) { p_glUniform1i(s_tu_semipass, pass); }

void gl_textured_context_ready(void) {
    auto loc = [](const char *name) { return p_glGetUniformLocation(s_tex_prog, name); };
    s_tex_uZbias = loc("u_zbias");
    s_tu_semipass = loc("u_semipass");
    s_tu_semimode = loc("u_semimode");
    s_tu_maskset = loc("u_maskset");
    s_tu_aniso = loc("u_aniso");
    s_tu_dither = loc("u_dither");
    s_tu_accurate = loc("u_accurate");
    s_tu_bcls = loc("u_bcls");
    p_glUseProgram(s_tex_prog);
    p_glUniform1i(loc("u_vram"), 0);
    p_glUniform1i(loc("u_palette"), 1);
    p_glUniform1i(loc("u_hd_texture"), 2);
    p_glUniform1i(s_tu_aniso, s_tex_aniso);
    p_glUniform1i(s_tu_dither, s_dither_mode);
    p_glUniform1i(s_tu_accurate, s_accurate_blend);
    p_glUniform1i(s_tu_bcls, 0);
    p_glUniform1i(s_tu_semipass, 0);
    p_glUniform1i(s_tu_semimode, 0);
    p_glUniform1i(s_tu_maskset, 0);
    p_glUniform1f(loc("u_xcenter"), 0.0f);
    p_glUniform1f(s_tex_uZbias, 0.0f);
    p_glUseProgram(0);
    plain_map_uniforms();
    s_tb_n = 0;
    // The last context's replacement textures went with it; its depth buffer holds nothing yet.
    hd_gl_cache_forget();
    s_depth_need_clear = 0;
}

void flush_pack_if_sampling_rect(int page_x, int page_y, int depth, int clut_x, int clut_y, const UvLimits *uv) {
    if (!s_pack_dirty.valid) return;
    if (page_x >= 0) {
        const int span = depth == 0 ? 63 : (depth == 1 ? 127 : 255);
        const int k = depth == 0 ? 4 : (depth == 1 ? 2 : 1);
        const bool window = s_tw_mask_x || s_tw_mask_y;
        int x0 = page_x, x1 = page_x + span, y0 = page_y, y1 = page_y + 255;
        if (uv && !window) {
            x0 = page_x + uv->umin / k;
            x1 = page_x + uv->umax / k;
            y0 = page_y + uv->vmin;
            y1 = page_y + uv->vmax;
        }
        if (overlaps_pack(x0, y0 > 511 ? 511 : y0, x1, y1 > 511 ? 511 : y1)) pack_at(GL_SITE_PACK_TEXTURE);
    }
    if (depth < 2 && s_pack_dirty.valid) {
        const int cx = clut_x & 1023, cy = clut_y & 511;
        if (overlaps_pack(cx, cy, cx + (depth == 0 ? 15 : 255), cy)) pack_at(GL_SITE_PACK_PALETTE);
    }
}

// track_stencil: the draw is on the surface, whose stencil an unchecked draw leaves stale.
void tex_draw_passes_ex(int count, int semi, int mask_set, int mask_check, int track_stencil, int b3d) {
    const bool unchecked_surface = track_stencil && !mask_check;
    const auto colour_stencil = [&] {
        if (unchecked_surface) surface_mask_stencil(mask_set, 0);
        else gl_apply_mask_stencil(mask_set, mask_check);
    };
    p_glUniform1i(s_tu_semimode, semi > 0 ? semi : 0);
    if (semi < 0) {
        glDisable(GL_BLEND);
        colour_stencil();
        p_glUniform1i(s_tu_semipass, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
        if (mask_check) {
            // STP texels set their mask bit in the stencil too.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            mask_stencil_check();
            p_glUniform1i(s_tu_semipass, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    } else if (semi == 4 && !mask_check) {
        last_pass_state(4, mask_set, 0);
        if (unchecked_surface) surface_mask_stencil(mask_set, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
    } else {
        glDisable(GL_BLEND);
        colour_stencil();
        p_glUniform1i(s_tu_semipass, 1);
        glDrawArrays(GL_TRIANGLES, 0, count);
        last_pass_state(semi, mask_set, mask_check);
        if (unchecked_surface) surface_mask_stencil(mask_set, 0);
        glDrawArrays(GL_TRIANGLES, 0, count);
    }
    if (bcls_on()) {
        s_stencil_classes = 1;
        glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        glDisable(GL_BLEND);
        glEnable(GL_STENCIL_TEST);
        glStencilMask(2);
        glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        p_glUniform1i(s_tu_semipass, 0);
        // A mixed batch clears too: its opaque primitives and non-STP texels feed no bloom
        // (the program keeps the STP texels of semi-transparent ones out of the clear).
        if (b3d != 1 && (semi < 0 || semi == 4)) {
            glStencilFunc(GL_ALWAYS, 0, 0xFF);
            p_glUniform1i(s_tu_bcls, 2);
            glDrawArrays(GL_TRIANGLES, 0, count);
        }
        if (semi >= 0 || b3d != 0) {
            glStencilFunc(GL_ALWAYS, 2, 0xFF);
            p_glUniform1i(s_tu_bcls, 1);
            glDrawArrays(GL_TRIANGLES, 0, count);
        }
        p_glUniform1i(s_tu_bcls, 0);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        last_pass_state(semi, mask_set, mask_check);
    }
}

void flush_tex_batch_impl(void) {
    if (s_tb_n == 0) return;
    wide_stencil_ready();
    const int n = s_tb_n;
    s_tb_n = 0;
    ++s_batch_total;
    hr_begin(1);
    const bool plain = batch_is_plain(s_tb, n);
    if (plain) plain_begin();
    else p_glUseProgram(s_tex_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, s_tb_hd_tex ? s_tb_hd_tex : s_up_tex);
    p_glUniform1i(s_tu_maskset, s_tb_mask);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(TexVertex) * (size_t)n), s_tb, GL_STREAM_DRAW);
    depth_apply_ex(s_tb_depth, 1, n);
    tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 1, s_tb_b3d);
    depth_restore_ex(s_tb_depth, 1);
    if (plain) {
        plain_end();
        p_glUniform1i(s_tu_maskset, s_tb_mask); // the passes below draw with the full program
    }
    // The wide pass: the batch's gate, not the global switch, decides whether the centre copy
    // may stand in for it.
    constexpr int kStride = (int)(sizeof(TexVertex) / sizeof(float));
    bool tiled = false;
    if (s_hiw_n > 0) {
        const bool wide = wide_pass_wanted(s_tb, n, s_tb_gate != 0);
        if (wide || hiw_area_overlaps_tile()) {
            s_hq_depth_cur = s_tb_depth;
            if (HiwCommand *c = hiw_enqueue(1, &s_tb[0].x, n, kStride)) {
                c->blend = (u8)(s_tb_semi < 0 ? 0x80 : s_tb_semi);
                c->set_mask = (u8)s_tb_mask;
                c->vram_tex = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
                c->pal_tex = s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex;
                c->hd_tex = s_tb_hd_tex;
                if (wide) {
                    hiw_wide_set(c, s_tb_gate);
                    wst_note_draw(s_wide_cur, &s_tb[0].x, n, kStride, wide_xoff(), c->xscale, c->xcenter,
                                  s_mask_check);
                }
                tiled = true;
            } else {
                hiw_flush_queue();
                hiw_tiles_direct(1, &s_tb[0].x, n, s_tb_semi < 0 ? 0x80 : s_tb_semi, s_tb_mask,
                                 s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex,
                                 s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex, s_tb_hd_tex);
            }
        }
    }
    if (!tiled && wide_pass_wanted(s_tb, n, s_tb_gate != 0)) {
        const int xoff = wide_xoff();
        HiwCommand *c = nullptr;
        if (!s_hiw && wide_queue_on() && s_ws_ablate == 0) {
            s_hq_depth_cur = s_tb_depth;
            c = hiw_enqueue(1, &s_tb[0].x, n, kStride);
            if (c) {
                c->blend = (u8)(s_tb_semi < 0 ? 0x80 : s_tb_semi);
                c->set_mask = (u8)s_tb_mask;
                c->vram_tex = s_tb_bank_tex ? s_tb_bank_tex : s_raw_tex;
                c->pal_tex = s_tb_bank_tex && !s_tb_bank_live_clut ? s_tb_bank_tex : s_raw_tex;
                c->hd_tex = s_tb_hd_tex;
                hiw_wide_set(c, s_tb_gate);
                wst_note_draw(s_wide_cur, &s_tb[0].x, n, kStride, xoff, c->xscale, c->xcenter, s_mask_check);
            } else {
                hiw_flush_queue();
            }
        }
        if (!c) {
            const WideStretch st = wide_stretch(s_tb_gate);
            wst_note_draw(s_wide_cur, &s_tb[0].x, n, kStride, xoff, st.scale, st.centre, s_mask_check);
            wide_target_begin(s_tex_prog, xoff);
            wide_set_stretch(s_tex_prog, st);
            p_glBindVertexArray(s_tex_vao);
            depth_apply_ex(s_tb_depth, 1, n);
            if (s_ws_ablate != 2) tex_draw_passes_ex(n, s_tb_semi, s_tb_mask, s_mask_check, 0, s_tb_b3d);
            depth_restore_ex(s_tb_depth, 1);
            wide_target_end(s_tex_prog);
        }
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl_reset_draw_state();
}

void tex_replay(const float *verts, int count, int semi, int set_mask, int mask_check, GLuint vram, GLuint pal,
                GLuint hd, int depth) {
    p_glUseProgram(s_tex_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, vram);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, pal);
    p_glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, hd ? hd : s_up_tex);
    p_glUniform1i(s_tu_maskset, set_mask);
    p_glBindVertexArray(s_tex_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(TexVertex) * (size_t)count), verts, GL_STREAM_DRAW);
    depth_apply_ex(depth, 1, count);
    tex_draw_passes_ex(count, semi, set_mask, mask_check, 0, -1);
    depth_restore_ex(depth, 1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float rgb[9],
                           u16 tpage, u16 clut_x, u16 clut_y, int raw, int semi, const UvLimits *limits) {
    // 1-2: dither eligibility, plain or 3D, the filter word.
    const int dither = s_dither_mode != 0 && s_dither_bit && !raw && !s_prim_rect;
    const bool plain = (limits && !s_projected_uv_valid) || (!s_pc_valid && !s_pq_valid);
    const GLuint bank = s_selected_bank_tex;
    const int bank_live = bank ? s_selected_bank_live_clut : 0;
    int filter = s_tex_filter;
    if (filter == 2 && plain) filter = 0;
    if (s_tex_lod && !plain) filter |= 16;
    if (bank) filter = 0;
    // 3: sampling limits, and the coordinates as sampled.
    int su[3] = {us[0], us[1], us[2]}, sv[3] = {vs[0], vs[1], vs[2]};
    UvLimits lim;
    if (limits) {
        lim = *limits;
    } else {
        lim.umin = su[0] < su[1] ? su[0] : su[1];
        lim.umin = su[2] < lim.umin ? su[2] : lim.umin;
        lim.umax = su[0] > su[1] ? su[0] : su[1];
        lim.umax = su[2] > lim.umax ? su[2] : lim.umax;
        lim.vmin = sv[0] < sv[1] ? sv[0] : sv[1];
        lim.vmin = sv[2] < lim.vmin ? sv[2] : lim.vmin;
        lim.vmax = sv[0] > sv[1] ? sv[0] : sv[1];
        lim.vmax = sv[2] > lim.vmax ? sv[2] : lim.vmax;
        if (!s_pq_valid) {
            const long long d = doubled_area(xs, ys);
            const int du = axis_direction(d, xs, ys, us), dv = axis_direction(d, xs, ys, vs);
            if (du > 0 && lim.umin < lim.umax) --lim.umax;
            if (du < 0 && lim.umin < lim.umax) {
                ++lim.umin;
                for (int &u : su)
                    ++u;
            }
            if (dv > 0 && lim.vmin < lim.vmax) --lim.vmax;
            if (dv < 0 && lim.vmin < lim.vmax) {
                ++lim.vmin;
                for (int &v : sv)
                    ++v;
            }
        }
        keep_axis(&lim.umin, &lim.umax);
        keep_axis(&lim.vmin, &lim.vmax);
    }
    // 4-5: pending CPU uploads into the VRAM image; the replacement image while HD texture mode
    // is on (a rectangle asked once for both halves); without one, GL's own pixels packed before
    // they are read.
    ++s_scene_prims_tex;
    if (s_up_nrects) flush_cpu_upload();
    const int depth = ((tpage >> 7) & 3) == 3 ? 2 : (tpage >> 7) & 3;
    const int page_x = (tpage & 15) * 64, page_y = (tpage & 0x10) ? 256 : 0;
    HdDraw own{};
    const HdDraw *hd = &own;
    if (s_rect_half)
        hd = &s_rect_hd;
    else if (s_hd_native_authority && !bank)
        hd_acquire(&own, tpage, clut_x, clut_y, lim, semi);
    const GLuint hd_tex = hd->kind && !bank ? hd->tex : 0;
    // A bank's texels are its own; with the live palette only the palette row is GL's.
    if (!hd_tex && !bank) flush_pack_if_sampling_rect(page_x, page_y, depth, clut_x, clut_y, &lim);
    if (bank_live) flush_pack_if_sampling_rect(-1, 0, depth, clut_x, clut_y, nullptr);
    // 6: dirty marking, the flat batch drawn first.
    mark_prim_dirty(xs, ys, 3);
    if (gl_flat_batch_pending()) {
        batch_site_note(1, GL_SITE_TEX_FLAT_PENDING);
        flush_flat_batch_impl();
    }
    // 7-9: the class, the batch break.
    const u64 policy =
        gl_batch_classify(semi, s_mask_check, mod_texture_bank_batchable(bank != 0, s_mask_check, semi));
    const int cls = (int)(u32)policy;
    const bool once = (policy >> 32) != 0;
    const int mask = s_mask_set ? 1 : 0;
    const int b3d = s_pc_valid && s_pz_valid && pfx_mask_wanted() ? 1 : 0;
    const int dm = depth_tested(semi);
    if (dm) depth_before_tri();
    const int twin[4] = {s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y};
    const int gate = bd_prim_gate(xs, 3, 1);
    if (s_tb_n) {
        int reason = -1;
        if (s_tb_bank_tex != bank || s_tb_bank_live_clut != bank_live || hd_tex != s_tb_hd_tex || once) reason = 0;
        else if (s_tb_semi != cls) reason = 1;
        else if (s_tb_mask != mask) reason = 2;
        else if (s_mask_check && s_tb_filter != filter) reason = 3;
        else if (s_tb_gate != gate) reason = 4;
        else if (std::memcmp(s_tb_twin, twin, sizeof twin) != 0 &&
                 (s_mask_check || !gl_renderer_get_texture_window_batching()))
            reason = 5;
        else if (s_tb_depth != dm || (s_tb_b3d != b3d && bcls_on())) reason = 7;
        if (reason >= 0) {
            ++s_batch_reason[reason];
            batch_site_note(0, GL_SITE_TEX_KEY);
            flush_tex_batch_impl();
        }
    }
    if (s_tb_n >= kTexFullAt) {
        ++s_batch_reason[6];
        batch_site_note(0, GL_SITE_TEX_FULL);
        flush_tex_batch_impl();
    }
    if (s_tb_n == 0) {
        s_tb_semi = cls;
        s_tb_mask = mask;
        s_tb_filter = filter;
        s_tb_gate = gate;
        s_tb_depth = dm;
        s_tb_b3d = b3d;
        s_tb_bank_tex = bank;
        s_tb_bank_live_clut = bank_live;
        s_tb_hd_tex = hd_tex;
        std::memcpy(s_tb_twin, twin, sizeof twin);
    }
    // 10: the three vertices.
    const float semi_code = (float)((semi < 0 ? 0 : (semi & 3) + 1) + (dither ? 8 : 0));
    const float twin_code = (float)(twin[0] | twin[1] << 5 | twin[2] << 10 | twin[3] << 15);
    // The fields every vertex shares, written once and copied.
    TexVertex t;
    t.depth = b3d ? 2.0f : 1.0f;
    t.page_x = (float)page_x;
    t.page_y = (float)page_y;
    t.clut_x = (float)(clut_x & 1023);
    t.clut_y = (float)(clut_y & 511);
    t.depth_bits = (float)depth;
    t.raw = raw ? 1.0f : 0.0f;
    t.umin = (float)lim.umin;
    t.vmin = (float)lim.vmin;
    t.umax = (float)lim.umax;
    t.vmax = (float)lim.vmax;
    t.semi = semi_code;
    t.twin = twin_code;
    if (hd_tex) {
        t.hd_x = (float)hd->image.origin_x;
        t.hd_y = (float)hd->image.origin_y;
        t.hd_w = (float)hd->image.native_w;
        t.hd_h = (float)hd->image.native_h;
    } else {
        t.hd_x = t.hd_y = t.hd_w = t.hd_h = 0.0f;
    }
    t.hd_mode = (float)(hd_tex ? hd->kind : 0);
    t.filter = (float)filter;
    TexVertex *out = &s_tb[s_tb_n];
    s_tb_n += 3;
    for (int i = 0; i < 3; ++i) {
        TexVertex &v = out[i];
        v = t;
        v.x = s_pc_valid ? s_pc_x[i] : (float)xs[i];
        v.y = s_pc_valid ? s_pc_y[i] : (float)ys[i];
        v.u = s_projected_uv_valid ? s_projected_u[i] : (float)su[i];
        v.v = s_projected_uv_valid ? s_projected_v[i] : (float)sv[i];
        v.r = rgb[i * 3];
        v.g = rgb[i * 3 + 1];
        v.b = rgb[i * 3 + 2];
        v.q = s_pq_valid ? s_pq[i] : 0.0f;
    }
    // 11: precise depths into the vertices, the seams of a depth-tested triangle closed first.
    float z[3] = {s_pz[0], s_pz[1], s_pz[2]};
    if (s_pc_valid && s_pz_valid) {
        if (dm && s_pgxp_seam) {
            float px[3] = {out[0].x, out[1].x, out[2].x}, py[3] = {out[0].y, out[1].y, out[2].y}, bary[9];
            if (seam_expand(px, py, seam_width(), bary)) {
                constexpr int kStride = (int)(sizeof(TexVertex) / sizeof(float));
                const float q[3] = {out[0].q, out[1].q, out[2].q};
                const float inv_z[3] = {1.0f / z[0], 1.0f / z[1], 1.0f / z[2]};
                const float *colour_w = s_pq_valid ? q : (s_pgxp_cpersp ? inv_z : nullptr);
                seam_attr(bary, &out[0].u, kStride, 2, s_pq_valid ? q : nullptr);
                seam_attr(bary, &out[0].r, kStride, 3, colour_w);
                float nq[3] = {q[0], q[1], q[2]};
                seam_depths(bary, z, s_pq_valid ? nq : nullptr);
                for (int i = 0; i < 3; ++i) {
                    out[i].x = px[i], out[i].y = py[i];
                    if (s_pq_valid) out[i].q = nq[i];
                }
            }
        }
        for (int i = 0; i < 3; ++i)
            out[i].depth = depth_code(z[i], 1);
    }
    pgxp_tri_log_tri('T', dm, semi, &out[0].x, (int)(sizeof(TexVertex) / sizeof(float)), z);
    // 12: a primitive that cannot share a batch is drawn now; the image goes back either way.
    if (once) {
        batch_site_note(0, GL_SITE_TEX_ONCE);
        flush_tex_batch_impl();
    }
    hd_release(&own);
}

void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y, u16 tpage,
                       int semi) {
    if (w <= 0 || h <= 0) return;
    auto axis = [](int a, int b, int *lo, int *hi, int *shift) {
        int l = a < b ? a : b, m = a > b ? a : b;
        *shift = 0;
        if (b > a) {
            --m;
        } else if (b < a) {
            if (m > l) ++l;
            *shift = 1;
        }
        keep_axis(&l, &m);
        *lo = l;
        *hi = m;
    };
    UvLimits lim;
    int su = 0, sv = 0;
    axis(u0, u1, &lim.umin, &lim.umax, &su);
    axis(v0, v1, &lim.vmin, &lim.vmax, &sv);
    u0 += su, u1 += su, v0 += sv, v1 += sv;
    const float r = (float)s_mod_r / 255.0f, g = (float)s_mod_g / 255.0f, b = (float)s_mod_b / 255.0f;
    const float rgb[9] = {r, g, b, r, g, b, r, g, b};
    s_prim_rect = 1;
    // One image for the whole rectangle, asked after the CPU's uploads reach the VRAM image.
    if (s_hd_native_authority) {
        flush_cpu_upload();
        hd_acquire(&s_rect_hd, tpage, clut_x, clut_y, lim, semi);
    }
    s_rect_half = 1;
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h}, ua[3] = {u0, u1, u0}, va[3] = {v0, v0, v1};
    gpu_textured_triangle(xa, ya, ua, va, rgb, tpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    s_rect_half = 2;
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h}, ub[3] = {u1, u0, u1}, vb[3] = {v0, v1, v1};
    gpu_textured_triangle(xb, yb, ub, vb, rgb, tpage, clut_x, clut_y, s_mod_raw, semi, &lim);
    s_rect_half = 0;
    s_prim_rect = 0;
    hd_release(&s_rect_hd);
}

namespace {
// One clipping plane: the polygon's part where a·X + b·Y + c·W + d >= 0, every value
// interpolated linearly at each crossing.
int clip_plane(const double (*in)[8], int n, double (*out)[8], double a, double b, double c, double d) {
    int m = 0;
    for (int i = 0; i < n; ++i) {
        const double *p = in[i], *q = in[(i + 1) % n];
        const double dp = a * p[0] + b * p[1] + c * p[2] + d, dq = a * q[0] + b * q[1] + c * q[2] + d;
        if (dp >= 0) std::memcpy(out[m++], p, sizeof(double) * 8);
        if ((dp >= 0) != (dq >= 0)) {
            const double t = dp / (dp - dq);
            for (int k = 0; k < 8; ++k)
                out[m][k] = p[k] + (q[k] - p[k]) * t;
            ++m;
        }
    }
    return m;
}
} // namespace

extern "C" {
int gl_renderer_projective_supported(void) {
    // Without a native-wide target the GPU keeps its own path.
    return s_raster_ok && s_wide_cur ? 1 : 0;
}

int gl_renderer_draw_projected_triangle(const double verts[3][8], int tpage, int clut_x, int clut_y, int raw, int semi,
                                        int perspective) {
    if (rth_record_mode()) {
        const int r = gl_renderer_draw_projected_triangle_rec(verts, tpage, clut_x, clut_y, raw, semi, perspective);
        if (r >= 0) return r;
        gl_rth_acquire("projected_oversize");
    }
    if (!s_raster_ok || !verts) return 0;
    const double s = (double)(s_wide_off - s_wide_cur_base);
    const double xmin = (s_area_x1 < -s ? s_area_x1 : -s) - 1.0;
    const double xmax = (s_area_x2 + 1.0 > s_wide_w - s ? s_area_x2 + 1.0 : s_wide_w - s) + 1.0;
    // Each plane can add one vertex: 3 + 5 at most.
    double a[8][8], b[8][8];
    int n = clip_plane(verts, 3, a, 0, 0, 1, -1);
    n = clip_plane(a, n, b, 1, 0, -xmin, 0);
    n = clip_plane(b, n, a, -1, 0, xmax, 0);
    n = clip_plane(a, n, b, 0, 1, -(s_area_y1 - 1.0), 0);
    n = clip_plane(b, n, a, 0, -1, s_area_y2 + 1.0, 0);
    if (n < 3) return 0;
    UvLimits lim;
    double umin = verts[0][3], umax = umin, vmin = verts[0][4], vmax = vmin;
    for (int i = 1; i < 3; ++i) {
        umin = verts[i][3] < umin ? verts[i][3] : umin, umax = verts[i][3] > umax ? verts[i][3] : umax;
        vmin = verts[i][4] < vmin ? verts[i][4] : vmin, vmax = verts[i][4] > vmax ? verts[i][4] : vmax;
    }
    lim.umin = (i32)umin, lim.umax = (i32)umax, lim.vmin = (i32)vmin, lim.vmax = (i32)vmax;
    for (int k = 1; k + 1 < n; ++k) {
        const int idx[3] = {0, k, k + 1};
        int xs[3], ys[3], us[3] = {0, 0, 0}, vs[3] = {0, 0, 0};
        float rgb[9];
        for (int i = 0; i < 3; ++i) {
            const double *p = a[idx[i]];
            s_pc_x[i] = (float)(p[0] / p[2]);
            s_pc_y[i] = (float)(p[1] / p[2]);
            xs[i] = (int)std::floor(s_pc_x[i]);
            ys[i] = (int)std::floor(s_pc_y[i]);
            s_pq[i] = (float)(1.0 / p[2]);
            s_projected_u[i] = (float)p[3];
            s_projected_v[i] = (float)p[4];
            rgb[i * 3] = (float)p[5], rgb[i * 3 + 1] = (float)p[6], rgb[i * 3 + 2] = (float)p[7];
        }
        s_pc_valid = 1;
        s_pq_valid = perspective ? 1 : 0;
        s_projected_uv_valid = 1;
        gpu_textured_triangle(xs, ys, us, vs, rgb, (u16)tpage, (u16)clut_x, (u16)clut_y, raw, semi, &lim);
    }
    s_pc_valid = s_pq_valid = s_pz_valid = 0;
    s_projected_uv_valid = 0;
    return 0;
}

void gl_renderer_set_texture_lod(int lod, int aniso) {
    gl_rth_acquire("texture_lod");
    lod = lod ? 1 : 0;
    aniso = aniso < 2 ? 1 : (aniso > 16 ? 16 : aniso);
    if (lod == s_tex_lod && aniso == s_tex_aniso) return;
    if (s_raster_ok) gl_flush_batches(GL_SITE_TEXTURE_LOD);
    s_tex_lod = lod;
    s_tex_aniso = aniso;
    use_tex_uniform(s_tu_aniso, aniso);
}
int gl_renderer_texture_lod(void) { return s_tex_lod; }
int gl_renderer_anisotropy(void) { return s_tex_aniso; }

void gl_renderer_set_accurate_blending(int on) {
    gl_rth_acquire("accurate_blending");
    on = on ? 1 : 0;
    if (on == s_accurate_blend) return;
    if (s_raster_ok) gl_flush_batches(GL_SITE_ACCURATE);
    s_accurate_blend = on;
    if (!s_raster_ok) return;
    p_glUseProgram(s_geo_prog);
    p_glUniform1i(s_geo_uAccurate, on);
    use_tex_uniform(s_tu_accurate, on);
}
int gl_renderer_accurate_blending(void) { return s_accurate_blend; }

void gl_renderer_set_dithering(int mode) {
    gl_rth_acquire("dithering");
    if (mode != 1 && mode != 2) mode = 0;
    if (mode == s_dither_mode) return;
    if (s_raster_ok) gl_flush_batches(GL_SITE_DITHER);
    s_dither_mode = mode;
    if (!s_raster_ok) return;
    p_glUseProgram(s_geo_prog);
    p_glUniform1i(s_geo_uDither, mode);
    use_tex_uniform(s_tu_dither, mode);
}
int gl_renderer_dithering(void) { return s_dither_mode; }
}
