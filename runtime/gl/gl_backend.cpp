// GL_BACKEND, the OpenGL renderer table: setters mirrored to the software rasteriser, dual raster
// (the software rasteriser draws too, first, when the CPU copy is authoritative), fills wrapped into
// up to four scissored clears, VRAM copies wrapped and staged in row bands so they give the console's
// pixels, and CPU-side writes and reads through the upload queue and the read-back.
#include "gl_internal.h"

namespace {
// Dual raster terms: whether the software rasteriser draws this operation too. A generated frame
// never does: it is a picture only, and the CPU copy of VRAM is what the guest reads.
bool sw_for_fill_copy(void) {
    if (s_fg_drawing) return false;
    // An active pass switches off only the s_cpu_auth_dual term here. Under s_hd_native_authority
    // fills and copies still reach the CPU copy during a pass, unlike the draws below.
    return !s_raster_ok || s_depth24_skip_up || s_hd_native_authority || (s_cpu_auth_dual && !s_pass_active);
}
bool sw_for_draw(void) {
    // Native authority alone isn't enough for a draw: gl_hd_cpu_raster() must agree too, and an
    // active pass rules out both dual terms.
    return !s_raster_ok || s_depth24_skip_up ||
           ((s_cpu_auth_dual || (s_hd_native_authority && gl_hd_cpu_raster())) && !s_pass_active && !s_fg_drawing);
}
template <class Fn> void sw_call(Fn fn) {
    // The flag is put back to what it was rather than to 0, so a call made while it was already
    // raised doesn't lower it for the code around it.
    const int saved = sw_faithful_authority();
    if (s_hd_native_authority) sw_set_faithful_authority(1);
    fn();
    sw_set_faithful_authority(saved);
}
// Software first: CPU rectangles still queued for GL are uploaded before the software rasteriser
// changes the CPU copy again, or GL would receive this primitive twice (an overlapping copy would
// shift twice, a blend blend twice).
template <class Fn> void sw_first(Fn fn) {
    if (s_raster_ok) flush_cpu_upload();
    sw_call(fn);
}
// -1 stands for opaque, since 0 to 3 are all valid blend modes.
int semi_arg(void) { return s_semi_en ? s_semi_mode : -1; }
// Precise positions, perspective, depth and projected UVs are set ahead of a single triangle. They
// are dropped once it has been handed on, or the next triangle would inherit them without having
// set any.
void clear_side_channels(void) {
    s_pc_valid = s_pq_valid = s_pz_valid = 0;
    s_projected_uv_valid = 0;
}
// Expands one 5-bit channel. Accurate blending keeps the 8-bit steps, so 31 becomes 248/255 =
// 0.973; otherwise 31 becomes exactly 1.0.
float channel(u16 c, int shift) {
    const int k = (c >> shift) & 31;
    return s_accurate_blend ? (float)(k * 8) / 255.0f : (float)k / 31.0f;
}

// The software rasteriser's init resets its draw state; the mirror is reset with it so both
// rasterisers go on from the same state.
void glb_init(u16 *vram) {
    // Primitives already batched belong to the old state, so they must go out before the resets
    // below.
    if (s_raster_ok) gl_flush_batches(GL_SITE_DRAW_AREA);
    s_vram = vram;
    s_semi_en = s_semi_mode = 0;
    s_mask_set = s_mask_check = 0;
    s_area_x1 = s_area_y1 = 0;
    // The area's corners are inclusive: 1023 and 511 cover all of the 1024 x 512 VRAM.
    s_area_x2 = 1023;
    s_area_y2 = 511;
    s_mod_r = s_mod_g = s_mod_b = 128;
    s_mod_raw = 0;
    s_tw_mask_x = s_tw_mask_y = s_tw_off_x = s_tw_off_y = 0;
    sw_renderer_init(vram);
}
void glb_set_scale(int scale) {
    // Only the request is stored, held to 1..32 (0 gives 1, 40 gives 32). glb_scale reports
    // s_out_scale, which may differ from it. The software rasteriser stays at 1, the size of the
    // CPU copy.
    s_req_scale = scale < 2 ? 1 : (scale > 32 ? 32 : scale);
    sw_renderer_set_scale(1);
}
int glb_scale(void) { return s_out_scale; }
void glb_set_texture_filter(int mode) {
    // Replacement textures uploaded without mipmaps are made again with them.
    if (mode >= 1 && mode <= 3 && s_tex_filter == 0 && hd_gl_cache_holds_data()) gl_renderer_clear_hd_texture_cache();
    // Stored after the test above, which needs the old mode to see filtering go from off to on.
    // Modes outside 1..3 are kept as 0.
    s_tex_filter = mode < 4 && mode > 0 ? mode : 0;
    sw_set_texture_filter(mode != 0);
}
int glb_texture_filter(void) { return s_tex_filter; }
void glb_set_semi_transparency(int en, int mode) {
    s_semi_en = en ? 1 : 0;
    s_semi_mode = mode & 3;
    sw_set_semi_transparency(en, mode);
}
void glb_set_mask_bits(int set, int check) {
    const int c = check ? 1 : 0;
    // Batched primitives were collected under the old check setting and go out first. When the
    // check turns on, queued CPU uploads follow before the stencils are rebuilt, so that the mask
    // bits they bring are counted. A change of the set bit alone flushes nothing here.
    if (c != s_mask_check) {
        gl_flush_batches(GL_SITE_SET_MASK);
        if (c) {
            flush_cpu_upload();
            rebuild_mask_stencils();
        }
    }
    s_mask_set = set ? 1 : 0;
    s_mask_check = c;
    sw_set_mask_bits(set, check);
}
void glb_set_texture_window(u32 word) {
    // Four 5-bit fields, lowest first. The word 0x823 gives mask x 3, mask y 1, offset x 2 and
    // offset y 0.
    s_tw_mask_x = (int)(word & 31);
    s_tw_mask_y = (int)((word >> 5) & 31);
    s_tw_off_x = (int)((word >> 10) & 31);
    s_tw_off_y = (int)((word >> 15) & 31);
    sw_set_texture_window(word);
}
void glb_set_color_modulation(int r, int g, int b, int raw) {
    s_mod_r = r, s_mod_g = g, s_mod_b = b, s_mod_raw = raw;
    sw_set_color_modulation(r, g, b, raw);
}
void glb_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2) {
    s_pc_valid = valid ? 1 : 0;
    if (valid) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
        // The coordinates are 16.16 fixed point: 98304 becomes 1.5. An invalid call leaves the old
        // values in place, and only s_pc_valid keeps them from being used.
        for (int i = 0; i < 3; ++i)
            s_pc_x[i] = (float)xs[i] / 65536.0f, s_pc_y[i] = (float)ys[i] / 65536.0f;
    }
    sw_set_precise_triangle(valid, x0, y0, x1, y1, x2, y2);
}
void glb_set_perspective_triangle(int valid, float q0, float q1, float q2) {
    // One q that is zero, negative or NaN turns the whole triangle's perspective off for GL. The
    // software rasteriser gets the caller's flag unchanged.
    s_pq_valid = valid && q0 > 0 && q1 > 0 && q2 > 0;
    s_pq[0] = q0, s_pq[1] = q1, s_pq[2] = q2;
    sw_set_perspective_triangle(valid, q0, q1, q2);
}
// Kept for GL alone; nothing is passed to the software rasteriser. As with q, all three values
// must be positive.
void glb_set_depth_triangle(int valid, float z0, float z1, float z2) {
    s_pz_valid = valid && z0 > 0 && z1 > 0 && z2 > 0;
    s_pz[0] = z0, s_pz[1] = z1, s_pz[2] = z2;
}
void glb_set_dither(int on) { s_dither_bit = on ? 1 : 0; }

void glb_fill_rect(int x, int y, int w, int h, u16 colour) {
    // Tested before anything else, so a refused fill changes neither the CPU copy nor GL's.
    if (pass_refuse_write("fill", x, y, w, h)) return;
    depth24_upload_policy();
    if (sw_for_fill_copy()) sw_first([&] { sw_fill_rect(x, y, w, h, colour); });
    if (!s_raster_ok || w < 1 || h < 1) return;
    if (s_depth_used) depth_invalidate(2);
    // Earlier primitives and CPU writes must reach GL's VRAM before the clear, or they would later
    // be drawn over the filled area.
    gl_flush_batches(GL_SITE_FILL);
    flush_cpu_upload();
    const float r = channel(colour, 0), g = channel(colour, 5), b = channel(colour, 10);
    hr_begin(0);
    const int x0 = x & 1023, y0 = y & 511;
    // With the size held to one full VRAM, the part that wraps can't reach back to x0 or y0, so
    // the four pieces never overlap.
    w = w < 1024 ? w : 1024;
    h = h < 512 ? h : 512;
    // A fill of 48 x 20 at (1000, 500) gives wa = 24 and ha = 12. Its pieces are 24 x 12 at (1000,
    // 500), 24 x 12 at (0, 500), 24 x 8 at (1000, 0) and 24 x 8 at (0, 0). Without wrapping, the
    // other three have a zero width or height.
    const int wa = w < 1024 - x0 ? w : 1024 - x0, ha = h < 512 - y0 ? h : 512 - y0;
    const int pieces[4][4] = {{x0, y0, wa, ha}, {0, y0, w - wa, ha}, {x0, 0, wa, h - ha}, {0, 0, w - wa, h - ha}};
    for (const auto &p : pieces) {
        fill_segment(p[0], p[1], p[2], p[3], r, g, b);
        // The corners are inclusive, so an empty piece would give an end before its start and is
        // left out.
        if (p[2] > 0 && p[3] > 0) present_dirty_rect(p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1, 1);
    }
    if (s_hiw && s_hiw_n > 0)
        for (const auto &p : pieces)
            if (p[2] > 0 && p[3] > 0) hiw_clear_rect(p[0], p[1], p[2], p[3], r, g, b);
    gl_reset_draw_state();
    coh_push(2, x0, y0, x0 + w - 1, y0 + h - 1);
}

// One stencil pass pair of a copy or an upload piece: texels without, then with the mask bit.
void copy_stencil_passes(void) {
    // Stencil bit 0 mirrors the mask bit of each VRAM pixel, and glStencilMask(1) keeps the other
    // bits untouched.
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int pass = 1; pass <= 2; ++pass) {
        p_glUniform1i(s_uBlitStpPass, pass);
        if (s_mask_check) {
            // Only pixels whose mask bit is clear are drawn. The reference must be 0 for that
            // test, so GL_REPLACE could write nothing but 0; GL_INVERT turns the known 0 into 1
            // when the texel carries the bit or s_mask_set forces it.
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, (pass == 2 || s_mask_set) ? GL_INVERT : GL_KEEP);
        } else {
            // Every pixel passes, and the reference doubles as the new mask bit: 1 for texels that
            // carry it, s_mask_set for the rest.
            glStencilFunc(GL_ALWAYS, pass == 2 ? 1 : s_mask_set, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

// The copy wraps at the VRAM edges on both sides, and a destination starting d rows below its
// source (0 < d < h) goes in bands of d rows, each staged after the bands before it were drawn,
// which repeats source rows as the console's row-by-row copy does.
void gl_copy(int sx, int sy, int dx, int dy, int w, int h) {
    const int S = s_hr_scale;
    w = w < 1024 ? w : 1024;
    h = h < 512 ? h : 512;
    sx &= 1023, sy &= 511, dx &= 1023, dy &= 511;
    // With sy = 0, dy = 2 and h = 5, d is 2 and the bands are 2, 2 and 1 rows. Rows 2-3 receive
    // rows 0-1, rows 4-5 receive rows 2-3 as just overwritten, and row 6 receives the new row 4,
    // so rows 0-1 repeat. Copying upwards, from 2 to 0, gives d = 510 and a single band.
    const int d = (dy - sy) & 511;
    const int band = (d > 0 && d < h) ? d : h;
    // The scratch needs room for one band only, at the internal scale. If it can't be had, the
    // function returns before it has changed any VRAM pixel.
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, w * S, band * S, "copy/stencil scratch",
                        &s_scratch_logged))
        return;
    for (int r0 = 0; r0 < h; r0 += band) {
        const int bh = band < h - r0 ? band : h - r0;
        // Rows are masked again for each band, so a band can start past the bottom edge or
        // straddle it; the piece tables below handle the second case.
        const int bsy = (sy + r0) & 511, bdy = (dy + r0) & 511;
        // Stage every source piece of the band into the scratch, laid out as one w x bh block.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        // A framebuffer blit obeys the scissor test, so a rectangle left from earlier drawing
        // would cut off part of the staged block.
        glDisable(GL_SCISSOR_TEST);
        // Each entry is VRAM x, y, width, height, then the place in the scratch. For sx = 1008 and
        // w = 32, swa is 16: columns 1008-1023 go to scratch column 0, and VRAM columns 0-15
        // follow at scratch column 16.
        const int swa = w < 1024 - sx ? w : 1024 - sx, sha = bh < 512 - bsy ? bh : 512 - bsy;
        const int src[4][6] = {{sx, bsy, swa, sha, 0, 0},
                               {0, bsy, w - swa, sha, swa, 0},
                               {sx, 0, swa, bh - sha, 0, sha},
                               {0, 0, w - swa, bh - sha, swa, sha}};
        for (const auto &p : src)
            if (p[2] > 0 && p[3] > 0)
                p_glBlitFramebuffer(p[0] * S, p[1] * S, (p[0] + p[2]) * S, (p[1] + p[3]) * S, p[4] * S, p[5] * S,
                                    (p[4] + p[2]) * S, (p[5] + p[3]) * S, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        // Draw the destination pieces from it.
        hr_begin(0);
        // A copy replaces pixels, so blending left on by a semi-transparent primitive must not
        // apply.
        glDisable(GL_BLEND);
        p_glUseProgram(s_blit_prog);
        p_glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        p_glUniform1f(s_uBlitSrcDiv, 1.0f);
        p_glUniform1i(s_uBlitMaskset, s_mask_set);
        p_glBindVertexArray(s_blit_vao);
        // The destination is split at its own edges, which needn't match the source's. The gapless
        // block in the scratch lets the two splits differ.
        const int dwa = w < 1024 - dx ? w : 1024 - dx, dha = bh < 512 - bdy ? bh : 512 - bdy;
        const int dst[4][6] = {{dx, bdy, dwa, dha, 0, 0},
                               {0, bdy, w - dwa, dha, dwa, 0},
                               {dx, 0, dwa, bh - dha, 0, dha},
                               {0, 0, w - dwa, bh - dha, dwa, dha}};
        for (const auto &p : dst) {
            if (p[2] <= 0 || p[3] <= 0) continue;
            glScissor(p[0] * S, p[1] * S, p[2] * S, p[3] * S);
            // The offset leads from a destination pixel to its scratch pixel. With dx = 1008, w =
            // 32 and S = 4, the first piece gets (0 - 1008) * 4 = -4032 and the wrapped one (16 -
            // 0) * 4 = 64.
            p_glUniform2f(s_uBlitSrcOff, (float)((p[4] - p[0]) * S), (float)((p[5] - p[1]) * S));
            // Two triangles in unscaled VRAM units, unlike the scissor and the offset, which are
            // multiplied by S.
            const float v[12] = {(float)p[0],          (float)p[1],          (float)(p[0] + p[2]), (float)p[1],
                                 (float)p[0],          (float)(p[1] + p[3]), (float)(p[0] + p[2]), (float)p[1],
                                 (float)p[0],          (float)(p[1] + p[3]), (float)(p[0] + p[2]), (float)(p[1] + p[3])};
            p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
            p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
            copy_stencil_passes();
            gl_mark_gl_drawn(p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1);
            present_dirty_rect(p[0], p[1], p[0] + p[2] - 1, p[1] + p[3] - 1, 1);
        }
        // Reset inside the loop, since the next band binds its framebuffers and starts drawing
        // afresh.
        gl_reset_draw_state();
    }
    coh_push(3, sx, sy, sx + w - 1, sy + h - 1);
    coh_push(4, dx, dy, dx + w - 1, dy + h - 1);
}

void glb_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (pass_refuse_write("copy", dx, dy, w, h)) return;
    depth24_upload_policy();
    if (sw_for_fill_copy()) sw_first([&] { sw_copy_rect(sx, sy, dx, dy, w, h); });
    if (!s_raster_ok || w < 1 || h < 1) return;
    // What was drawn or written before the copy may be its source, so both queues are emptied
    // first.
    gl_flush_batches(GL_SITE_COPY);
    flush_cpu_upload();
    gl_copy(sx, sy, dx, dy, w, h);
    if (s_hiw && s_hiw_n > 0)
        hiw_copy_rect(sx & 1023, sy & 511, dx & 1023, dy & 511, w < 1024 ? w : 1024, h < 512 ? h : 512);
}

void glb_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    depth24_upload_policy();
    // The draw calls share this order: the software rasteriser first when it takes part, then GL.
    // Without a GL pipeline the software result is the only one.
    if (sw_for_draw()) sw_first([&] { sw_draw_flat_triangle(x0, y0, x1, y1, x2, y2, c); });
    if (!s_raster_ok) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c, c, c};
    gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, semi_arg());
    clear_side_channels();
}
void glb_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2); });
    if (!s_raster_ok) return;
    const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const u16 cs[3] = {c0, c1, c2};
    // Raised around this one call and lowered at once, so that a later flat primitive isn't taken
    // for a shaded one.
    s_prim_shaded = 1;
    gpu_geometry(GL_TRIANGLES, xs, ys, cs, 3, semi_arg());
    s_prim_shaded = 0;
    clear_side_channels();
}
void glb_draw_flat_rect(int x, int y, int w, int h, u16 c) {
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_flat_rect(x, y, w, h, c); });
    if (!s_raster_ok || w < 1 || h < 1) return;
    // When the wide path takes the rectangle over, the two triangles must not be drawn as well.
    if (wide_backdrop(x, y, w, h, c, semi_arg())) return;
    const u16 cs[3] = {c, c, c};
    // The triangles share the diagonal from (x + w, y) to (x, y + h) with identical end points.
    // The GL fill rule then gives each pixel on it to one triangle only, so a semi-transparent
    // rectangle isn't blended twice along it.
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    gpu_geometry(GL_TRIANGLES, xa, ya, cs, 3, semi_arg());
    gpu_geometry(GL_TRIANGLES, xb, yb, cs, 3, semi_arg());
}
void glb_draw_line(int x0, int y0, int x1, int y1, u16 c) {
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_line(x0, y0, x1, y1, c); });
    if (!s_raster_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {c, c};
    gpu_geometry(GL_LINES, xs, ys, cs, 2, semi_arg());
}
void glb_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_shaded_line(x0, y0, c0, x1, y1, c1); });
    if (!s_raster_ok) return;
    const int xs[2] = {x0, x1}, ys[2] = {y0, y1};
    const u16 cs[2] = {c0, c1};
    s_prim_shaded = 1;
    gpu_geometry(GL_LINES, xs, ys, cs, 2, semi_arg());
    s_prim_shaded = 0;
}

// Textured primitives: vertex colours in 0..1 (128 neutral); the flat ones take the modulation.
void flat_rgb(float rgb[9]) {
    // All three corners get the same colour. The neutral 128 comes out as 0.502 rather than 1.0,
    // so whatever uses these values must take about a half as unchanged.
    for (int i = 0; i < 3; ++i)
        rgb[i * 3] = (float)s_mod_r / 255.0f, rgb[i * 3 + 1] = (float)s_mod_g / 255.0f,
                  rgb[i * 3 + 2] = (float)s_mod_b / 255.0f;
}
void glb_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                                int v2, u16 cx, u16 cy, u16 page) {
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page); });
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        float rgb[9];
        flat_rgb(rgb);
        gpu_textured_triangle(xs, ys, us, vs, rgb, page, cx, cy, s_mod_raw, semi_arg(), nullptr);
    }
    // Outside the test on purpose of order: the side channels are dropped here whether or not GL
    // drew the triangle.
    clear_side_channels();
}
void glb_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1,
                                       int x2, int y2, int u2, int v2, u32 c2, u16 cx, u16 cy, u16 page, int raw) {
    depth24_upload_policy();
    if (sw_for_draw())
        sw_first([&] {
            sw_draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, page,
                                             raw);
        });
    if (s_raster_ok) {
        const int xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2}, us[3] = {u0, u1, u2}, vs[3] = {v0, v1, v2};
        const u32 cs[3] = {c0, c1, c2};
        float rgb[9];
        // Red is in the lowest byte. The colour 0x0080FF40 gives red 64/255 = 0.251, green 1.0 and
        // blue 0.502.
        for (int i = 0; i < 3; ++i)
            for (int k = 0; k < 3; ++k)
                rgb[i * 3 + k] = (float)((cs[i] >> (8 * k)) & 255) / 255.0f;
        s_prim_shaded = 1;
        // The colours and the raw flag come from the arguments; the modulation set by
        // glb_set_color_modulation plays no part here.
        gpu_textured_triangle(xs, ys, us, vs, rgb, page, cx, cy, raw, semi_arg(), nullptr);
        s_prim_shaded = 0;
    }
    clear_side_channels();
}
void glb_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 page) {
    // Empty rectangles end here before either rasteriser sees them, whereas glb_draw_flat_rect
    // still passes them to the software one.
    if (w < 1 || h < 1) return;
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_textured_rect(x, y, w, h, u, v, cx, cy, page); });
    // One texel per pixel: the end coordinates lie one past the last texel and aren't wrapped
    // here, so u = 250 with w = 16 ends at 266.
    if (s_raster_ok) gpu_textured_rect(x, y, w, h, u, v, u + w, v + h, cx, cy, page, semi_arg());
}
void glb_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy,
                                   u16 page) {
    if (w < 1 || h < 1) return;
    depth24_upload_policy();
    if (sw_for_draw()) sw_first([&] { sw_draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, page); });
    // The texture end comes from the caller, so the rectangle can stretch or shrink its texels.
    if (s_raster_ok) gpu_textured_rect(x, y, w, h, u0, v0, u1, v1, cx, cy, page, semi_arg());
}

int glb_render_display(u32 *dst, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    // The picture is made from the CPU copy by the software code, so what GL has drawn must be
    // read back first or the display would show old pixels.
    ensure_cpu();
    return sw_render_display(dst, pitch, x, y, w, h);
}
int glb_render_display_hires(u32 *dst, int pitch, int x, int y, int w, int h) {
    depth24_upload_policy();
    ensure_cpu();
    return sw_render_display_hires(dst, pitch, x, y, w, h);
}
void glb_vram_write(int x, int y, u16 value) {
    // Wrapped first, so the refusal test, the CPU copy and the upload queue all see the same
    // pixel: x = 1025 becomes 1.
    x &= 1023, y &= 511;
    if (pass_refuse_write("poke", x, y, 1, 1)) return;
    depth24_upload_policy();
    sw_vram_write(x, y, value);
    // GL's copy follows later, when the queue is next flushed. The corners are inclusive, which
    // makes this a single pixel.
    up_add(x, y, x, y);
}
u16 glb_vram_read(int x, int y) {
    depth24_upload_policy();
    // Without the read-back, a read would miss what only GL has drawn.
    ensure_cpu();
    return sw_vram_read(x, y);
}
void glb_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels) {
    if (pass_refuse_write("upload", x, y, w, h)) return;
    depth24_upload_policy();
    sw_vram_transfer_in(x, y, w, h, pixels);
    // The CPU copy already holds the pixels; from here on the question is only whether GL gets
    // them too. Outside the 24-bit skip, every accepted transfer is queued.
    if (!s_depth24_skip_up) {
        up_add_transfer(x, y, w, h);
    } else if (w > 1023 && h > 511) {
        // A transfer covering all of VRAM is queued even during the skip, and the remembered
        // skipped frame buffer is declared invalid because its contents have been replaced.
        up_add_transfer(x, y, w, h);
        s_d24_skip_fb.valid = 0;
        depth24_mark_scanout_band();
    } else if (depth24_is_frame_upload(x, y, w, h)) {
        // The one case that isn't queued: a 24-bit frame stays in the CPU copy alone, and only the
        // scan-out band is marked.
        depth24_mark_scanout_band();
    } else {
        // Other uploads during the skip, such as those outside the frame, still go to GL.
        up_add_transfer(x, y, w, h);
    }
    coh_push(9, x, y, x + w - 1, y + h - 1);
}
void glb_vram_transfer_out(int x, int y, int w, int h, u16 *pixels) {
    depth24_upload_policy();
    // As with single reads, GL's drawing has to be in the CPU copy before the block is copied out.
    ensure_cpu();
    sw_vram_transfer_out(x, y, w, h, pixels);
}
// Games send the same area and offset again and again; only a change ends a batch.
void glb_set_draw_area(int x1, int y1, int x2, int y2) {
    if (x1 != s_area_x1 || y1 != s_area_y1 || x2 != s_area_x2 || y2 != s_area_y2) {
        if (s_depth_used) depth_invalidate(1);
        // The batch is sent while the old area is still stored; after the assignment below, its
        // primitives would be clipped to the new one.
        gl_flush_batches(GL_SITE_DRAW_AREA);
    }
    s_area_x1 = x1, s_area_y1 = y1, s_area_x2 = x2, s_area_y2 = y2;
    sw_set_draw_area(x1, y1, x2, y2);
}
// Answered by the software rasteriser, which is given each area set above.
void glb_get_draw_area(int *x1, int *y1, int *x2, int *y2) { sw_get_draw_area(x1, y1, x2, y2); }
void glb_set_draw_offset(int x, int y) {
    // Flushed before the new offset is stored, for the same reason as the draw area.
    if (x != s_off_x || y != s_off_y) gl_flush_batches(GL_SITE_DRAW_OFFSET);
    s_off_x = x, s_off_y = y;
}

// The entries are matched to the fields by position. Some neighbours, such as the two
// render_display functions, have the same signature, so swapping them would still compile. The two
// nullptr entries hold their places so that glb_wide_feedback_rect lands in its own field.
const GpuRenderBackend GL_BACKEND = {
    "opengl",
    glb_init,
    glb_set_scale,
    glb_scale,
    glb_set_texture_filter,
    glb_texture_filter,
    glb_set_semi_transparency,
    glb_set_mask_bits,
    glb_set_texture_window,
    glb_set_color_modulation,
    glb_set_precise_triangle,
    glb_set_perspective_triangle,
    glb_set_dither,
    glb_fill_rect,
    glb_copy_rect,
    glb_draw_flat_triangle,
    glb_draw_gouraud_triangle,
    glb_draw_textured_triangle,
    glb_draw_shaded_textured_triangle,
    glb_draw_flat_rect,
    glb_draw_textured_rect,
    glb_draw_textured_rect_scaled,
    glb_draw_line,
    glb_draw_shaded_line,
    glb_render_display,
    glb_render_display_hires,
    glb_vram_write,
    glb_vram_read,
    glb_vram_transfer_in,
    glb_vram_transfer_out,
    glb_set_draw_area,
    glb_get_draw_area,
    glb_set_draw_offset,
    glb_wide_configure,
    glb_wide_set_view,
    glb_wide_set_target,
    glb_wide_disable_target,
    glb_wide_clear,
    glb_wide_clear_margins,
    glb_render_wide_display,
    glb_wide_dump_full,
    glb_set_depth_triangle,
    nullptr,
    nullptr,
    glb_wide_feedback_rect,
};
} // namespace

// Without a GL pipeline the table draws through the software rasteriser alone; while the render
// thread runs the facade gets the recording table instead (gl_backend_get).
const GpuRenderBackend *gl_direct_backend(void) { return &GL_BACKEND; }
