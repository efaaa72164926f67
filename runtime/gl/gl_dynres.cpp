// The internal scale changed while the game runs, by dynamic resolution or from the video
// options, without losing the picture: the whole surface is reduced to a 1x copy, the display
// and drawing areas are kept at full detail beside it, the surface is made again at the new
// scale, reseeded by enlarging the 1x copy, and the kept areas drawn back rescaled.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gl.h"
#include "gl_internal.h"
#include "gl_rth.h"
#include "gl_shaders.h"
#include "gpu_widescreen.h"
#include "postfx.h"

// Moves the GL surface between 1x and a ceiling held in s_alloc_scale, which is set here only
// after dyn_resources has made the step's programs and 1x texture. The public calls, the deferred
// request and the live video option all end in dyn_apply. It saves the picture, replaces or reuses
// the surfaces, restores the picture, and changes s_hr_scale only near the end, so every copy
// before that works from the old scale. A request that arrives inside a pass waits in
// s_dyn_pending until dyn_after_present. Step counters sit behind a small spin lock.
int s_dyn_on, s_dyn_pending;

namespace {
// Zero means not created. dyn_resources fills these and dyn_forget zeroes them without deleting.
GLuint s_dyn_tl_tex, s_dyn_tl_fbo, s_dyn_tl_prog, s_dyn_seed_prog, s_dyn_rs_prog;
GLint s_tl_uHr = -1, s_tl_uS = -1, s_seed_uSrc = -1, s_seed_uS = -1;
GLint s_rs_uSrc = -1, s_rs_uOld = -1, s_rs_uNew = -1, s_rs_uOff = -1, s_rs_uSrcOff = -1;
std::atomic<u8> s_dyn_stats_lock;
GlRendererDynresStats s_dyn_stats;
GlDynresLedger s_dyn_ledger;
int s_dyn_timing = -1;

// Reduces by picking, not averaging: at scale 4 the 1x pixel (10, 20) takes texel (40, 80). All
// four channels are copied, so the mask bit in alpha survives the step.
const char kDynTlFs[] = R"(#version 330 core
uniform sampler2D u_hr;
uniform int u_s;
out vec4 o_col;
void main() { o_col = texelFetch(u_hr, ivec2(gl_FragCoord.xy) * u_s, 0); }
)";
// The integer division repeats one 1x pixel over its whole block: at scale 4, columns 40 to 43 all
// read column 10.
const char kDynSeedFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_s;
out vec4 o_col;
void main() { o_col = texelFetch(u_src, ivec2(gl_FragCoord.xy) / u_s, 0); }
)";
// Splits a target pixel into its native pixel b and the remainder r inside that block, then scales
// only the remainder. Going from 2x to 3x, remainders 0, 1, 2 read source texels 0, 0, 1; going
// from 4x to 2x, remainders 0, 1 read 0 and 2. A block therefore never samples its neighbour's
// texels.
const char kDynRsFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform int u_old;
uniform int u_new;
uniform ivec2 u_off;
uniform ivec2 u_src_off;
out vec4 o_col;
void main() {
    ivec2 d = ivec2(gl_FragCoord.xy) - u_off;
    ivec2 b = d / u_new;
    ivec2 r = d - b * u_new;
    o_col = texelFetch(u_src, u_src_off + b * u_old + (r * u_old) / u_new, 0);
}
)";

// Reads the environment once and caches the answer, -1 meaning not read yet. Unset, empty and "0"
// all mean off. When on, dyn_apply calls glFinish between its stages, so the times cover the GPU's
// work and not just its submission, at the cost of stalling.
bool timing(void) {
    if (s_dyn_timing < 0) {
        const char *v = std::getenv("PSX_DYNRES_TIMING");
        s_dyn_timing = v && *v && std::strcmp(v, "0") != 0 ? 1 : 0;
    }
    return s_dyn_timing == 1;
}

double now_ms(void) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Spins until the previous value was 0; the acquire here pairs with the release in stats_unlock.
// It is not recursive: a holder that calls count_refused would spin forever, so hold it only
// around plain counter updates.
void stats_lock(void) {
    while (s_dyn_stats_lock.exchange(1, std::memory_order_acquire)) {
    }
}
void stats_unlock(void) { s_dyn_stats_lock.store(0, std::memory_order_release); }

void count_refused(void) {
    stats_lock();
    ++s_dyn_stats.refused;
    stats_unlock();
}

bool armed(void) { return s_alloc_scale > 0; }

// Eight bytes for each pixel of the scaled 1024x512 surface: 4 MiB at 1x, 64 MiB at 4x.
// dyn_live_scale_limit uses the same figure as 4194304 per squared scale, so the two must change
// together.
u64 surface_bytes(int scale) { return 1024ull * 512ull * (u64)scale * (u64)scale * 8ull; }

// The caller binds the program, texture and uniforms first. Blending, tests and colour masks are
// reset because leftovers from scene drawing would alter or drop copied texels. The three vertices
// come from no buffer, but a core profile still needs a vertex array bound, hence the empty one.
void full_pass(GLuint fbo, int w, int h) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

void end_pass(void) {
    p_glBindVertexArray(0);
    p_glUseProgram(0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

struct KeptRect {
    int x, y, w, h, sx; // native rectangle; its column in the scratch texture (old scale)
};

// Cuts the rectangle to the 1024x512 VRAM. Both far edges are worked out before any field is
// overwritten, since they need the original x and y. For example x -16 with width 320 becomes x 0
// with width 304; a rectangle wholly outside ends with a zero width or height, which callers test.
void clip_rect(KeptRect *r) {
    int x0 = r->x < 0 ? 0 : r->x, y0 = r->y < 0 ? 0 : r->y;
    int x1 = r->x + r->w > 1024 ? 1024 : r->x + r->w, y1 = r->y + r->h > 512 ? 512 : r->y + r->h;
    r->x = x0, r->y = y0, r->w = x1 > x0 ? x1 - x0 : 0, r->h = y1 > y0 ? y1 - y0 : 0;
}

// Uniform values belong to their program, so each program has to be made current before its value
// is set. Call this after s_shift_hr and s_hr_scale hold the new values, otherwise the programs
// keep drawing for the old scale.
void set_shift_uniforms(void) {
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uShift, s_shift_hr);
    p_glUseProgram(s_tex_prog);
    p_glUniform1f(p_glGetUniformLocation(s_tex_prog, "u_shift"), s_shift_hr);
    p_glUseProgram(s_blit_prog);
    p_glUniform1f(s_uBlitShift, s_shift_hr);
    p_glUseProgram(s_pack_prog);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    p_glUseProgram(0);
}
} // namespace

int dyn_resources(void) {
    // The framebuffer is made last, so its name doubles as the sign that everything else here is
    // ready.
    if (s_dyn_tl_fbo) return 1;
    s_dyn_tl_prog = build_program_ex(kFullscreenVs, kDynTlFs, 0);
    // Each build runs only if the one before it succeeded, so a non-zero s_dyn_rs_prog proves all
    // three exist. The cleanup below can then leave that third name out, as it is zero there.
    s_dyn_seed_prog = s_dyn_tl_prog ? build_program_ex(kFullscreenVs, kDynSeedFs, 0) : 0;
    s_dyn_rs_prog = s_dyn_seed_prog ? build_program_ex(kFullscreenVs, kDynRsFs, 0) : 0;
    if (!s_dyn_rs_prog) {
        for (GLuint *p : {&s_dyn_tl_prog, &s_dyn_seed_prog})
            if (*p) p_glDeleteProgram(*p), *p = 0;
        return 0;
    }
    s_tl_uHr = p_glGetUniformLocation(s_dyn_tl_prog, "u_hr");
    s_tl_uS = p_glGetUniformLocation(s_dyn_tl_prog, "u_s");
    s_seed_uSrc = p_glGetUniformLocation(s_dyn_seed_prog, "u_src");
    s_seed_uS = p_glGetUniformLocation(s_dyn_seed_prog, "u_s");
    s_rs_uSrc = p_glGetUniformLocation(s_dyn_rs_prog, "u_src");
    s_rs_uOld = p_glGetUniformLocation(s_dyn_rs_prog, "u_old");
    s_rs_uNew = p_glGetUniformLocation(s_dyn_rs_prog, "u_new");
    s_rs_uOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_off");
    s_rs_uSrcOff = p_glGetUniformLocation(s_dyn_rs_prog, "u_src_off");
    s_dyn_tl_tex = make_tex(GL_RGBA8, 1024, 512, GL_RGBA, GL_UNSIGNED_BYTE);
    if (!make_fbo(&s_dyn_tl_fbo, s_dyn_tl_tex, 0)) {
        std::printf("velkaroth: GL FBO incomplete (0x%X)\n", (unsigned)s_last_fbo_status);
        glDeleteTextures(1, &s_dyn_tl_tex);
        s_dyn_tl_tex = 0;
        return 0;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_dyn_tl_fbo);
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return 1;
}

// The objects went with their context.
void dyn_forget(void) {
    s_dyn_tl_tex = s_dyn_tl_fbo = s_dyn_tl_prog = s_dyn_seed_prog = s_dyn_rs_prog = 0;
    s_dyn_pending = 0;
}

// Widens the slot's row range to take in the new rows, clipped to 0..512 with the end exclusive.
// Rows 16 to 240 followed by 200 to 256 give 16 to 256. A start not below the end means nothing is
// recorded, and dyn_apply then rescales all 512 rows.
void dyn_wide_band_note(int slot, int y, int h) {
    if (!armed() || slot < 0 || slot > 3) return;
    const int a = y < 0 ? 0 : y, b = y + h > 512 ? 512 : y + h;
    if (a >= b) return;
    int &y0 = s_dyn_wide_y0[slot], &y1 = s_dyn_wide_y1[slot];
    if (y0 >= y1) {
        y0 = a, y1 = b;
    } else {
        y0 = a < y0 ? a : y0;
        y1 = b > y1 ? b : y1;
    }
}

// Takes the target rectangle in native pixels but sx and sy in source texels, already multiplied
// by the old scale. The viewport confines the draw to the rectangle, and u_off takes its corner
// off again because gl_FragCoord counts from the framebuffer's corner. The source must not be the
// target's own texture, since GL leaves sampling a texture while drawing into it undefined.
void dyn_rescale_rect(GLuint src_tex, int sx, int sy, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, dst_fbo);
    glViewport(x * new_scale, y * new_scale, w * new_scale, h * new_scale);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_DEPTH_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glUseProgram(s_dyn_rs_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_tex);
    p_glUniform1i(s_rs_uSrc, 0);
    p_glUniform1i(s_rs_uOld, old_scale);
    p_glUniform1i(s_rs_uNew, new_scale);
    p_glUniform2i(s_rs_uOff, x * new_scale, y * new_scale);
    p_glUniform2i(s_rs_uSrcOff, sx, sy);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    end_pass();
}

// Returns 1 when the clamped scale is in force, including when it already was, and 0 when the step
// was refused or put off. A refusal leaves the surface and the scale as they were.
int dyn_apply(int target) {
    // 1: refusals, the clamp, nothing to do, deferral.
    if (!armed() || !s_raster_ok || !s_ctx || s_hiw) {
        count_refused();
        return 0;
    }
    const int ceiling = s_alloc_scale;
    // With a ceiling of 4, a target of 0 becomes 1 and a target of 9 becomes 4.
    const int nw = target < 1 ? 1 : (target > ceiling ? ceiling : target);
    const int old = s_hr_scale;
    if (nw == old) return 1;
    // Surfaces are not swapped in the middle of a pass. Only the latest target is remembered, so a
    // second request before the next present replaces the first.
    if (s_pass_active) {
        s_dyn_pending = nw;
        stats_lock();
        ++s_dyn_stats.deferred;
        stats_unlock();
        return 0;
    }
    // 2: everything pending drawn.
    const double t0 = now_ms();
    // Queued work was built for the old scale and surface. It has to land before the copies below
    // are taken, or it would be missing from the saved picture.
    gl_flush_batches(GL_SITE_DYN_STEP);
    flush_cpu_upload();
    pack_flush();
    if (timing()) glFinish();
    const double t1 = now_ms();
    // 3: the 1x copy: each block's top-left pixel.
    p_glUseProgram(s_dyn_tl_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_tl_uHr, 0);
    p_glUniform1i(s_tl_uS, old);
    full_pass(s_dyn_tl_fbo, 1024, 512);
    end_pass();
    // 4: the display and drawing areas kept at full detail, side by side in the scratch texture.
    KeptRect kept[2];
    int nkept = 0;
    GpuDisplayInfo info{};
    // On the render thread the display is the one recorded with the step.
    if (!rth_display_copy(&info)) gpu_get_display_info(&info);
    if (!info.disabled && info.width > 0 && info.height > 0) {
        kept[nkept] = {info.display_x, info.display_y, info.width, info.height, 0};
        clip_rect(&kept[nkept]);
        if (kept[nkept].w > 0 && kept[nkept].h > 0) ++nkept;
    }
    // The area's corners are inclusive, hence the + 1: columns 0 to 319 are 320 wide. An area
    // already inside the display rectangle is dropped because the display's copy holds its pixels.
    if (s_area_x2 >= s_area_x1 && s_area_y2 >= s_area_y1) {
        KeptRect a = {s_area_x1, s_area_y1, s_area_x2 - s_area_x1 + 1, s_area_y2 - s_area_y1 + 1, 0};
        clip_rect(&a);
        const bool inside = nkept && a.x >= kept[0].x && a.y >= kept[0].y && a.x + a.w <= kept[0].x + kept[0].w &&
                            a.y + a.h <= kept[0].y + kept[0].h;
        if (a.w > 0 && a.h > 0 && !inside) kept[nkept++] = a;
    }
    int sum_w = 0, max_h = 0, nfit = 0;
    for (int i = 0; i < nkept; ++i) {
        const int w = kept[i].w * old, h = kept[i].h * old;
        // Stops at the first rectangle that would pass the texture size limit, where 0 means no
        // known limit. The display comes first, so it has priority. With two 320x240 areas at 4x,
        // sx is 0 and 1280 and the scratch needs 2560x960. Whatever is left out comes back only at
        // 1x detail.
        if (s_gl_max_dim > 0 && (sum_w + w > s_gl_max_dim || (h > max_h ? h : max_h) > s_gl_max_dim)) break;
        kept[i].sx = sum_w;
        sum_w += w;
        max_h = h > max_h ? h : max_h;
        nfit = i + 1;
    }
    nkept = nfit;
    // Growing respecifies the texture and loses its contents, so it must come before the blits. If
    // it fails, the step still goes on, with the enlarged 1x copy as the whole picture.
    if (nkept && !stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, sum_w, max_h, "copy/stencil scratch",
                                 &s_scratch_logged))
        nkept = 0;
    if (nkept) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
        glDisable(GL_SCISSOR_TEST);
        for (int i = 0; i < nkept; ++i) {
            const KeptRect &r = kept[i];
            p_glBlitFramebuffer(r.x * old, r.y * old, (r.x + r.w) * old, (r.y + r.h) * old, r.sx, 0, r.sx + r.w * old,
                                r.h * old, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    if (timing()) glFinish();
    const double t2 = now_ms();
    // 5: the new surface; the old and the new one together must fit the budget. A step down that
    // cannot have one keeps drawing into the used part of the bigger surface; so does a step up
    // that the surface already holds.
    GLuint tex = 0, rb = 0, fbo = 0;
    bool made = false;
    // A surface allocated at 4x but drawn at 2x steps up to 3x with no allocation. A step down
    // always tries for a smaller one, even though the present surface would do.
    if (nw > s_hr_alloc || nw < old) {
        const bool fits = s_vram_budget == 0 || surface_bytes(s_hr_alloc) + surface_bytes(nw) <= s_vram_budget;
        made = fits && hr_alloc_surface(nw, &tex, &rb, &fbo);
        // Nothing has been deleted yet, so leaving here keeps the old surface and its picture. A
        // failed step down does not stop: s_hr_alloc simply stays larger than the scale.
        if (!made && nw > s_hr_alloc) {
            count_refused();
            std::printf("velkaroth: dynamic resolution %dx -> %dx refused (the surface could not be allocated)\n", old,
                        nw);
            return 0;
        }
    }
    // The old surface can go now because its picture is held in the 1x texture and the scratch.
    // The new names must be stored before the reseed, which draws through s_hr_fbo.
    if (made) {
        p_glDeleteFramebuffers(1, &s_hr_fbo);
        glDeleteTextures(1, &s_hr_tex);
        p_glDeleteRenderbuffers(1, &s_hr_rb);
        s_hr_fbo = fbo, s_hr_tex = tex, s_hr_rb = rb;
        s_hr_alloc = nw;
        stats_lock();
        ++s_dyn_stats.hr_reallocs;
        stats_unlock();
    }
    // 6: reseed by enlarging the 1x copy.
    p_glUseProgram(s_dyn_seed_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_dyn_tl_tex);
    p_glUniform1i(s_seed_uSrc, 0);
    p_glUniform1i(s_seed_uS, nw);
    // Covers just the part used at the new scale. On a reused surface this also overwrites pixels
    // laid out for the old scale, and it has to come before the kept areas, which it would
    // otherwise paint over.
    full_pass(s_hr_fbo, 1024 * nw, 512 * nw);
    end_pass();
    if (timing()) glFinish();
    const double t3 = now_ms();
    // 7: the kept areas back at full detail.
    for (int i = 0; i < nkept; ++i)
        dyn_rescale_rect(s_scratch_tex, kept[i].sx, 0, old, s_hr_fbo, kept[i].x, kept[i].y, kept[i].w, kept[i].h, nw);
    if (timing()) glFinish();
    const double t4 = now_ms();
    // 8: the wide surfaces at the new scale: the whole width, or only the margins where fast
    // widescreen takes the centre from VRAM, over the rows presents used. A surface that cannot
    // be had at the new scale is rescaled in place when it is large enough, else dropped (made
    // again on its next use) rather than kept at the wrong scale.
    hiw_flush_queue();
    if (s_wide_w > 0) {
        // The last two tests make sure there are two margins that do not meet. With a width of 428
        // and an offset of 54, the spans are columns 0 to 54 and 374 to 428, and the centre is not
        // copied.
        const bool margins_only = s_wide_fast && gpu_ws_netplay_local_viewport_width() < 1 &&
                                  !gpu_ws_background_requires_full_composite() && !s_view_enabled &&
                                  s_wide_off > 0 && 2 * s_wide_off < s_wide_w;
        for (int k = 0; k < 4; ++k) {
            if (!s_wide_fbo[k]) continue;
            // Drawn at the old scale, though possibly into a larger surface kept from before.
            const int alloc = s_wide_as[k] ? s_wide_as[k] : old;
            int y0 = s_dyn_wide_y0[k], y1 = s_dyn_wide_y1[k];
            if (y0 >= y1) y0 = 0, y1 = 512;
            // Coordinates are native except sy, a texel row in src: y0 * old when reading the wide
            // texture itself, 0 when reading a band staged at the top of the scratch.
            auto spans = [&](GLuint src, int sy, GLuint dst, int y, int h) {
                auto span = [&](int x0, int x1) {
                    if (x1 > x0) dyn_rescale_rect(src, x0 * old, sy, old, dst, x0, y, x1 - x0, h, nw);
                };
                if (margins_only) {
                    span(0, s_wide_off);
                    span(s_wide_w - s_wide_off, s_wide_w);
                } else {
                    span(0, s_wide_w);
                }
            };
            GLuint wtex = 0, wrb = 0, wfbo = 0;
            if (wide_alloc_surface(nw, &wtex, &wrb, &wfbo)) {
                spans(s_wide_tex[k], y0 * old, wfbo, y0, y1 - y0);
                // s_wide_cur holds a framebuffer name, so it has to follow the replacement before
                // the old name is deleted.
                if (s_wide_cur == s_wide_fbo[k]) s_wide_cur = wfbo;
                p_glDeleteFramebuffers(1, &s_wide_fbo[k]);
                glDeleteTextures(1, &s_wide_tex[k]);
                p_glDeleteRenderbuffers(1, &s_wide_rb[k]);
                s_wide_fbo[k] = wfbo, s_wide_tex[k] = wtex, s_wide_rb[k] = wrb;
                s_wide_as[k] = nw;
                stats_lock();
                ++s_dyn_stats.wide_reallocs;
                stats_unlock();
            } else if (nw <= alloc && stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, s_wide_w * old,
                                                      64 * old, "copy/stencil scratch", &s_scratch_logged)) {
                // In place, in bands of 64 rows staged in the scratch texture: bottom up when
                // growing and top down when shrinking, so no band is written over before it is read.
                const int nb = (y1 - y0 + 63) / 64;
                for (int i = 0; i < nb; ++i) {
                    // Growing from 2x to 3x with y0 at 0, band 0 writes texel rows 0 to 191 while
                    // band 1 still has its source in rows 128 to 255, so band 1 must go first.
                    // Shrinking moves rows the other way and reverses the order.
                    const int b = nw > old ? nb - 1 - i : i;
                    // The last band may be short: 240 rows make four bands, the last 48 rows high.
                    const int a0 = y0 + 64 * b, a1 = a0 + 64 < y1 ? a0 + 64 : y1;
                    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_wide_fbo[k]);
                    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
                    glDisable(GL_SCISSOR_TEST);
                    p_glBlitFramebuffer(0, a0 * old, s_wide_w * old, a1 * old, 0, 0, s_wide_w * old, (a1 - a0) * old,
                                        GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
                    spans(s_scratch_tex, 0, s_wide_fbo[k], a0, a1 - a0);
                }
            } else {
                if (s_wide_cur == s_wide_fbo[k]) s_wide_cur = 0;
                p_glDeleteFramebuffers(1, &s_wide_fbo[k]);
                glDeleteTextures(1, &s_wide_tex[k]);
                p_glDeleteRenderbuffers(1, &s_wide_rb[k]);
                s_wide_fbo[k] = s_wide_tex[k] = s_wide_rb[k] = 0;
                s_wide_base[k] = -1;
                s_wide_as[k] = 0;
                continue;
            }
            wst_add(k, 0, 0, s_wide_w, 512);
        }
    }
    // 9: the scratch texture trimmed after a large step.
    const int tw = 1024 * nw < 2048 ? 1024 * nw : 2048, th = 512 * nw < 2048 ? 512 * nw : 2048;
    // Respecifying discards the contents, so this waits until the kept areas and the wide bands
    // have been read back. The target is 1024x512 after a step to 1x and 2048x2048 from 4x up.
    if (s_scratch_w > tw || s_scratch_h > th) {
        glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_scratch_w = tw, s_scratch_h = th;
    }
    const double t5 = now_ms();
    // 10: the switch. The new depth buffer holds nothing of the scene.
    s_out_scale = s_hr_scale = nw;
    // Half a pixel at the new scale less 1/64: 0.484375 at 1x, 0.234375 at 2x, 0.109375 at 4x.
    s_shift_hr = s_shift_hi = 0.5f / (float)nw - 1.0f / 64.0f;
    set_shift_uniforms();
    // rebuild_mask_stencils returns at once while this flag is set, and it takes its size from
    // s_hr_scale, so both must be updated before the call below. With no mask check active the
    // rebuild is left for later.
    s_stencil_valid = 0;
    s_stencil_stale = GlDirtyRect{0, 0, 1023, 511, 1};
    if (s_mask_check) rebuild_mask_stencils();
    s_depth_need_clear = 0;
    present_dirty_rect(0, 0, 1023, 511, 1);
    // 11: the statistics.
    const double tend = now_ms();
    stats_lock();
    ++s_dyn_stats.steps;
    s_dyn_stats.from_scale = old;
    s_dyn_stats.to_scale = nw;
    s_dyn_stats.total_ms = tend - t0;
    s_dyn_stats.drain_ms = t1 - t0;
    // Covers the 1x copy, the kept areas and the reseed together; the printed line splits them at
    // t2. The total also includes the switch itself, so the parts need not add up to it.
    s_dyn_stats.rebuild_ms = t3 - t1;
    s_dyn_stats.rects_back_ms = t4 - t3;
    s_dyn_stats.wide_ms = t5 - t4;
    s_dyn_stats.rects = nkept;
    stats_unlock();
    if (timing())
        std::printf("velkaroth: dynamic resolution %dx -> %dx in %.2f ms (drain %.2f, 1x+rects %.2f, reseed %.2f, rects "
                    "back %.2f, wide %.2f)\n",
                    old, nw, tend - t0, t1 - t0, t2 - t1, t3 - t2, t4 - t3, t5 - t4);
    return 1;
}

// Lowers the request until one surface fits both limits, where 0 or less for max_dim and 0 for
// budget mean no limit. A request of 8 with max_dim 4096 gives 4, as 1024 * 4 just fits. The
// answer never falls below 1, even if 1x does not fit. dyn_apply can still refuse the result,
// because it needs room for the old and new surfaces at once.
int dyn_live_scale_limit(int req, int max_dim, u64 budget) {
    int n = req < 1 ? 1 : (req > 32 ? 32 : req);
    if (req <= 1) return n;
    auto fits = [&](int s) {
        return (max_dim <= 0 || 1024 * s <= max_dim) && (budget == 0 || (u64)s * (u64)s * 4194304ull <= budget);
    };
    while (n > 1 && !fits(n))
        --n;
    return n;
}

// Context creation with the switch already on.
void dyn_arm_at_creation(void) {
    // Below 2x there is no lower level to step to, so nothing is armed.
    if (!s_dyn_on || s_hiw || s_cpu_auth_dual || s_hr_scale < 2) return;
    if (dyn_resources()) {
        s_alloc_scale = s_hr_scale;
        std::printf("velkaroth: GL dynamic resolution: levels 1x..%dx (surfaces allocated at the level, ceiling %dx)\n",
                    s_hr_scale, s_hr_scale);
    } else {
        std::printf("velkaroth: GL dynamic resolution unavailable (step resources failed); the scale stays %dx\n",
                    s_hr_scale);
    }
}

// A step asked for the next present.
void dyn_after_present(void) {
    if (!s_dyn_pending) return;
    const int p = s_dyn_pending;
    // Cleared before the call because dyn_apply may put the step off again by writing this same
    // variable; clearing it afterwards would lose that request.
    s_dyn_pending = 0;
    dyn_apply(p);
}

// A swap's ticks, counted by the present path while dynamic resolution is on.
void dyn_ledger_note_swap(u64 ticks) {
    s_dyn_ledger.swap_ticks += ticks;
    s_dyn_ledger.swaps += 1;
}

extern "C" {
// Without a usable context only the wish is stored and returned as 0 or 1; otherwise the result is
// the ceiling, 0 if arming failed. Switching off does not disarm: it asks for a return to the
// ceiling at the next present.
int gl_renderer_set_dynamic_resolution(int on) {
    gl_renderer_render_thread_sync("set_dynamic_resolution");
    s_dyn_on = on ? 1 : 0;
    if (!s_ctx || !s_raster_ok) return s_dyn_on;
    if (on) {
        if (!armed() && !s_hiw && !s_cpu_auth_dual && s_hr_scale > 1 && dyn_resources()) s_alloc_scale = s_hr_scale;
    } else if (armed()) {
        s_dyn_pending = s_alloc_scale;
    }
    return s_alloc_scale;
}

int gl_renderer_dynamic_resolution_ceiling(void) { return s_raster_ok && s_dyn_on ? s_alloc_scale : 0; }

int gl_renderer_step_internal_scale_now(int scale) {
    if (!armed() || !s_raster_ok) return 0;
    const int s = scale < 1 ? 1 : (scale > s_alloc_scale ? s_alloc_scale : scale);
    // While recording the step is a record of its own, in order with the drawing around it.
    if (rth_recording()) {
        // While recording, the request is compared with s_rthm_scale, not s_hr_scale. A 24-bit
        // display or a step that could not be recorded falls through to the direct call below.
        if (s == s_rthm_scale) return 1;
        if (gpu_display_is_depth24()) {
            gl_rth_acquire("depth24");
        } else if (rth_record_dyn_step(s)) {
            return 1;
        } else {
            gl_rth_acquire("dyn_step");
        }
    }
    gl_rth_acquire("dyn_step");
    // An older deferred target would otherwise undo this step at the next present. It is dropped
    // before the call so that a deferral made by dyn_apply itself is kept; that case returns 0.
    s_dyn_pending = 0;
    return dyn_apply(s) && s_hr_scale == s ? 1 : 0;
}

int gl_renderer_internal_scale_live_capable(void) { return s_ctx && s_raster_ok && !s_hiw && !s_cpu_auth_dual; }

int gl_renderer_set_internal_scale_live(int req) {
    gl_renderer_render_thread_sync("set_internal_scale_live");
    if (!s_ctx || !s_raster_ok || s_hiw || s_cpu_auth_dual || s_pass_active) return 0;
    const int n = dyn_live_scale_limit(req, s_gl_max_dim, s_vram_budget);
    if (!armed() && !dyn_resources()) return 0;
    const int previous = armed() ? s_alloc_scale : s_hr_scale;
    // The ceiling moves first because dyn_apply clamps to it: going from 2 to 4 under the old
    // ceiling would stop at 2. If the step fails, the earlier value is put back. An active pass
    // was turned away above, so a failure here is not a deferral.
    s_alloc_scale = n;
    if (!dyn_apply(n) || s_hr_scale != n) {
        s_alloc_scale = previous;
        return 0;
    }
    s_dyn_pending = 0;
    s_req_scale = n;
    return n;
}

void gl_renderer_dynres_stats(GlRendererDynresStats *out) {
    if (!out) return;
    stats_lock();
    *out = s_dyn_stats;
    stats_unlock();
    // These fields are filled from the live variables after the locked copy, replacing whatever
    // s_dyn_stats held in them. The ceiling reads 0 while the switch is off, even if the step
    // machinery is still armed.
    out->current = s_raster_ok ? s_hr_scale : 0;
    out->ceiling = s_raster_ok && s_dyn_on ? s_alloc_scale : 0;
    out->pending = s_dyn_pending;
    out->reserved = 0;
}

void gl_renderer_host_ledger(GlDynresLedger *out) {
    if (out) *out = s_dyn_ledger;
}
}

void dyn_ledger_note_idle(u64 ticks) { s_dyn_ledger.pacing_sleep_ticks += ticks; }
void dyn_ledger_note_pass(u64 ticks) { s_dyn_ledger.pass_ticks += ticks; }

void dyn_ledger_note_pair(u64 ticks) {
    s_dyn_ledger.pair_ticks += ticks;
    s_dyn_ledger.pairs += 1;
}
