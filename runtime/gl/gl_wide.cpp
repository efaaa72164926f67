// Native-widescreen surfaces: up to four surfaces wider than VRAM's 4:3 picture, one per display
// base, that every primitive is drawn into again (the wide pass) shifted by the side margin; the
// backdrop gate and stretch of 2D backgrounds, the wide clears and backdrops, the feedback
// rectangle, the wide read-backs, and where each surface's mask stencil went stale.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gl_internal.h"
#include "gl_rth.h"
#include "gpu_widescreen.h"
#include "postfx.h"

// Keeps up to four slots, each a framebuffer with its texture, renderbuffer, display base, scale
// and stale-stencil rectangle, and routes drawing to the current one through s_wide_cur.
// glb_wide_set_target picks or makes that surface; wide_target_begin, wide_set_stretch and
// wide_target_end then place a draw in it and put the shader placement back. Draws that leave the
// stencil behind the colour grow a rectangle per slot, and wst_rebuild later derives the stencil
// from the surface's pixels. Entry points that change the target, width or view flush pending
// batches first, because those were placed under the old values.
int g_ws_bd_stretch_on = 1;
// Percent: from 100 up it replaces the computed stretch (125 gives 1.25); below 100 the ratio of
// full width to core width is used.
int g_ws_bd_stretch_pct = 0;
int g_ws_bd_phase_mode = 0;
// Pixels by which bd_prim_gate widens its accepted x range on both sides.
int g_ws_bd_phase_thresh = 0;

// Parallel arrays indexed by slot; a nonzero framebuffer name is what marks a slot as used.
GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
int s_wide_base[4] = {-1, -1, -1, -1};
// Scale each surface was allocated at, kept so the budget sum stays right when s_out_scale differs
// later.
int s_wide_as[4];
int s_dyn_wide_y0[4], s_dyn_wide_y1[4];
int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
int s_wide_fast = 1;
// While nonzero, wide_pass_on reports 0; wide_backdrop raises it around its VRAM-only draw.
int s_wide_suppress;
u64 s_bdg_applied;
// Stale rectangle per slot in unscaled surface pixels, half-open; x0 >= x1 or y0 >= y1 means
// nothing is stale.
int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];

namespace {
// Limits the refusal message to one print until the width changes or wide_forget runs.
u8 s_wide_refused_logged;
GLuint s_fb_prog;
GLint s_fbu_rect, s_fbu_size, s_fbu_dst_scale, s_fbu_src_delta, s_fbu_mod, s_fbu_raw, s_fbu_accurate, s_fbu_src;
GLuint s_fb_prog_ctx_tex; // the context the feedback program was built in (its VRAM texture)

// Makes the rectangle from gl_VertexID alone: vertices 0 to 3 give corners (0,0), (1,0), (0,1) and
// (1,1), the order a triangle strip needs, so no vertex buffer is bound.
const char kFeedbackVs[] = R"(#version 330 core
uniform vec4 u_rect;
uniform vec2 u_size;
void main() {
    vec2 c = vec2(float(gl_VertexID & 1), float(gl_VertexID >> 1));
    vec2 p = mix(u_rect.xy, u_rect.zw, c);
    gl_Position = vec4(p / u_size * 2.0 - 1.0, 0.0, 1.0);
}
)";

// The console's 5-bit reduction of the source texel, then the console's modulation.
const char kFeedbackFs[] = R"(#version 330 core
uniform sampler2D u_src;
uniform float u_dst_scale;
uniform vec2 u_src_delta;
uniform vec3 u_mod;
uniform int u_raw;
uniform int u_accurate;
out vec4 o_col;
void main() {
    vec2 n = gl_FragCoord.xy / u_dst_scale + u_src_delta;
    ivec2 ts = textureSize(u_src, 0);
    vec4 t = texelFetch(u_src, ivec2(floor(n * (float(ts.y) / 512.0))), 0);
    if (t == vec4(0.0)) discard;
    vec3 k = floor(floor(t.rgb * 255.0 + 0.5) / 8.0);
    vec3 c = u_accurate != 0 ? k * 8.0 / 255.0 : k / 31.0;
    if (u_raw == 0) c = clamp(c * u_mod / 255.0 * 2.0, 0.0, 1.0);
    o_col = vec4(c, 1.0);
}
)";

// The environment is read once and the answer cached; only a value starting with '1' turns it on.
int wide_stencil_full(void) {
    static int v = -1;
    if (v < 0) {
        const char *e = std::getenv("PSX_GL_WIDE_STENCIL_FULL");
        v = e && e[0] == '1' ? 1 : 0;
    }
    return v;
}

int slot_of(GLuint fbo) {
    // Unused slots hold 0 too, so without this test a zero name would match the first free slot.
    if (!fbo) return -1;
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] == fbo) return i;
    return -1;
}

// Turns one 5-bit channel into 0..1 the same way as the feedback shader: 31 becomes 248/255 with
// accurate blending and 1.0 without.
float channel(u16 c, int shift) {
    const int k = (c >> shift) & 31;
    return s_accurate_blend ? (float)(k * 8) / 255.0f : (float)k / 31.0f;
}

// Computed in 64 bits from the first factor; a width of 512 at scale 2 gives 1024 * 1024 * 8
// bytes, or 8 MiB.
u64 wide_bytes(int scale) { return (u64)s_wide_w * (u64)scale * 512ull * (u64)scale * 8ull; }

// The draw area's rows, within a running render pass, clamped to VRAM: [y0, y1).
void area_rows(int *y0, int *y1) {
    // s_area_y2 is inclusive, hence the + 1: rows 0 to 239 become [0, 240). An inverted area
    // collapses to an empty range.
    int a = s_area_y1 < 0 ? 0 : s_area_y1, b = s_area_y2 + 1 > 512 ? 512 : s_area_y2 + 1;
    if (b < a) b = a;
    *y0 = a;
    *y1 = b;
}

// Takes unscaled pixels and applies the output scale. Reversed bounds become size 0, since
// glScissor rejects negative sizes.
void rows_scissor(int y0, int y1, int x0, int x1) {
    const int W = s_out_scale;
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0 * W, y0 * W, (x1 > x0 ? x1 - x0 : 0) * W, (y1 > y0 ? y1 - y0 : 0) * W);
}

void bind_wide(GLuint fbo) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, s_wide_w * s_out_scale, 512 * s_out_scale);
}

// One of the wide clears: rows [y, y + h) of columns [x0, x1) (surface pixels) in colour c,
// its bit 15 as alpha and stencil.
void wide_clear_cols(GLuint fbo, int y, int h, int x0, int x1, u16 c) {
    const int W = s_out_scale;
    // Rows are scaled here while the columns arrive already scaled. The 64-bit type keeps y + h
    // and the product from overflowing before the clamp.
    long long ry0 = (long long)y * W, ry1 = ((long long)y + h) * W;
    ry0 = ry0 < 0 ? 0 : ry0;
    ry1 = ry1 > 512ll * W ? 512ll * W : ry1;
    if (ry1 <= ry0 || x1 <= x0) return;
    bind_wide(fbo);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x0, (int)ry0, x1 - x0, (int)(ry1 - ry0));
    glClearColor(channel(c, 0), channel(c, 5), channel(c, 10), (c & 0x8000) ? 1.0f : 0.0f);
    // glClear obeys the stencil write mask, so a mask left by an earlier draw would otherwise
    // block part of this clear.
    glStencilMask(0xFF);
    // Alpha and stencil receive the same bit, so a clear does not have to be noted as stale.
    glClearStencil((c & 0x8000) ? 1 : 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    present_dirty_rect(0, y, 1023, y + h - 1, 1); // a wide present skips by rows
}

// Reads rows [y0, y0 + rows) of the surface as BGRA bytes.
bool read_wide(GLuint fbo, int y0, int w, int rows, std::vector<u32> &px) {
    px.resize((size_t)w * (size_t)rows);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Pack alignment 4 and row length 0 make GL write rows of exactly w pixels, matching how px is
    // indexed.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, y0, w, rows, GL_BGRA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return glGetError() == GL_NO_ERROR;
}

// The shared start of the two readers: no surface is made for them.
GLuint wide_existing(int base) {
    if (!s_raster_ok || !s_ctx || s_wide_w <= 0) return 0;
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return s_wide_fbo[i];
    return 0;
}

bool feedback_program(void) {
    // Program names belong to a context, so a changed VRAM texture name forces a new build. A
    // failed build leaves 0 and is tried again on the next call.
    if (s_fb_prog && s_fb_prog_ctx_tex == s_raw_tex) return true;
    s_fb_prog = build_program_ex(kFeedbackVs, kFeedbackFs, 0);
    if (!s_fb_prog) return false;
    s_fb_prog_ctx_tex = s_raw_tex;
    auto loc = [](const char *n) { return p_glGetUniformLocation(s_fb_prog, n); };
    s_fbu_rect = loc("u_rect");
    s_fbu_size = loc("u_size");
    s_fbu_dst_scale = loc("u_dst_scale");
    s_fbu_src_delta = loc("u_src_delta");
    s_fbu_mod = loc("u_mod");
    s_fbu_raw = loc("u_raw");
    s_fbu_accurate = loc("u_accurate");
    s_fbu_src = loc("u_src");
    return true;
}

// Uniform locations of the wide placement in the geometry or textured program.
struct WideLocs {
    GLint shift, xoff, xhalf, xscale, xcenter;
};
WideLocs wide_locs(GLuint prog) {
    // The geometry program's locations are already held in globals; for other programs the last
    // one asked about is cached below, and a different name triggers a new lookup.
    if (prog == s_geo_prog) return {s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter};
    static GLuint cached;
    static WideLocs l;
    if (cached != prog) {
        auto loc = [&](const char *n) { return p_glGetUniformLocation(prog, n); };
        l = {loc("u_shift"), loc("u_xoff"), loc("u_xhalf"), loc("u_xscale"), loc("u_xcenter")};
        cached = prog;
    }
    return l;
}
} // namespace

/* [SECTION] Surfaces -------------------------------------------------------------------------- */
GLuint wide_fbo_for(int base) {
    // Returns the surface for a base, making it on first use. A result of 0 means no wide picture,
    // and glb_wide_set_target stores it as such, which turns the wide pass off.
    if (s_wide_w <= 0) return 0;
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == base) return s_wide_fbo[i];
    // Tests the larger of the two scales against the GPU limit; a 700-pixel width at 16x needs
    // 11200 texels and is refused where the limit is 8192.
    const int L = s_out_scale > s_alloc_scale ? s_out_scale : s_alloc_scale;
    if (s_gl_max_dim > 0 && (s_wide_w * L > s_gl_max_dim || 512 * L > s_gl_max_dim)) {
        if (!s_wide_refused_logged) {
            s_wide_refused_logged = 1;
            std::printf("velkaroth: GL native-wide surface %dx%d at %dx exceeds the GPU limit %d; presenting 4:3\n",
                        s_wide_w * L, 512 * L, L, s_gl_max_dim);
            std::fflush(stdout);
        }
        return 0;
    }
    int slot = -1;
    for (int i = 0; i < 4 && slot < 0; ++i)
        if (!s_wide_fbo[i]) slot = i;
    // No slot is evicted: a fifth base gets nothing until wide_free_all empties the table.
    if (slot < 0) return 0;
    // The wide surfaces count against the budget beside the VRAM surface.
    if (s_vram_budget) {
        // Sum of the VRAM surface, the new surface and, below, the existing ones. At s_hr_alloc 2
        // the VRAM term is 1024 * 512 * 4 * 8 bytes, or 16 MiB.
        u64 bytes = 1024ull * 512ull * (u64)s_hr_alloc * (u64)s_hr_alloc * 8ull + wide_bytes(s_out_scale);
        for (int i = 0; i < 4; ++i)
            if (s_wide_fbo[i]) bytes += wide_bytes(s_wide_as[i]);
        if (bytes > s_vram_budget) {
            if (!s_wide_refused_logged) {
                s_wide_refused_logged = 1;
                std::printf("velkaroth: GL native-wide surface %dx%d at %dx exceeds the VRAM budget %llu MiB; "
                            "presenting 4:3\n",
                            s_wide_w * s_out_scale, 512 * s_out_scale, s_out_scale,
                            (unsigned long long)(s_vram_budget >> 20));
                std::fflush(stdout);
            }
            return 0;
        }
    }
    if (!wide_alloc_surface(s_out_scale, &s_wide_tex[slot], &s_wide_rb[slot], &s_wide_fbo[slot])) return 0;
    s_wide_as[slot] = s_out_scale;
    // The slot may have been used before, so its row range and stale rectangle start out empty.
    s_dyn_wide_y0[slot] = s_dyn_wide_y1[slot] = 0;
    s_wide_base[slot] = base;
    s_wst_x0[slot] = s_wst_y0[slot] = s_wst_x1[slot] = s_wst_y1[slot] = 0;
    return s_wide_fbo[slot];
}

void wide_free_all(void) {
    // Queued work is flushed while the surfaces still exist; after the deletes it would have no
    // target to land in.
    if (s_ctx) hiw_flush_queue();
    for (int i = 0; i < 4; ++i) {
        // Without a context no GL call can be made, so the names are only dropped from the table.
        if (s_ctx) {
            if (s_wide_fbo[i]) p_glDeleteFramebuffers(1, &s_wide_fbo[i]);
            if (s_wide_tex[i]) glDeleteTextures(1, &s_wide_tex[i]);
            if (s_wide_rb[i]) p_glDeleteRenderbuffers(1, &s_wide_rb[i]);
        }
        s_wide_fbo[i] = s_wide_tex[i] = s_wide_rb[i] = 0;
        s_wide_base[i] = -1;
        s_wide_as[i] = 0;
        s_dyn_wide_y0[i] = s_dyn_wide_y1[i] = 0;
        s_wst_x0[i] = s_wst_y0[i] = s_wst_x1[i] = s_wst_y1[i] = 0;
    }
    s_wide_cur = 0;
}

void wide_forget(void) {
    wide_free_all();
    s_wide_refused_logged = 0;
    s_view_enabled = s_view_shift = s_view_pad_left = s_view_pad_right = 0;
    // Zeroing the program makes feedback_program build it again on its next call.
    s_fb_prog = 0;
    s_fb_prog_ctx_tex = 0;
}

/* [SECTION] Backdrop gate and stretch --------------------------------------------------------- */
int bd_prim_gate(const int *xs, int nverts, int textured) {
    if (!s_wide_cur || !g_ws_bd_stretch_on || nverts < 1) return 0;
    // On the render thread the record carries what the widescreen code said when it was made.
    const int rt = rt_on_render_thread();
    if (!textured && (rt ? s_rths_flat_bd == 1 : gpu_ws_nw_flat_backdrop_enabled())) return 1;
    if (g_ws_bd_phase_mode) return rt ? s_rthx_backdrop : psx_ws_prim_in_backdrop();
    if (2 * s_wide_off >= s_wide_w || (rt ? s_rthx_tagged : psx_ws_prim_is_tagged())) return 0;
    int x0 = xs[0], x1 = xs[0];
    for (int i = 1; i < nverts; ++i) {
        x0 = xs[i] < x0 ? xs[i] : x0;
        x1 = xs[i] > x1 ? xs[i] : x1;
    }
    // With base 0, width 424, margin 52 and threshold 0 the range is 0 to 320, so a primitive from
    // -8 to 320 is refused; a threshold of 8 widens it to -8..328 and accepts it.
    const int lo = s_wide_cur_base - g_ws_bd_phase_thresh;
    const int hi = s_wide_w + s_wide_cur_base + g_ws_bd_phase_thresh - 2 * s_wide_off;
    return x0 >= lo && x1 <= hi ? 1 : 0;
}

// Scale 1 is the neutral answer, also given when the margins leave no core, which would otherwise
// be a divisor of zero or less.
WideStretch wide_stretch(int gate) {
    WideStretch st{1.0f, 0.0f};
    const int c = s_wide_w - 2 * s_wide_off;
    if (gate == 0 || !g_ws_bd_stretch_on || s_wide_w <= 0 || c <= 0) return st;
    // For width 424 and a 320 core the ratio is 1.325: about centre 160, x = 0 maps to -52, and
    // the margin offset of 52 then puts it at surface column 0.
    float scale = g_ws_bd_stretch_pct / 100.0f >= 1.0f ? (float)g_ws_bd_stretch_pct / 100.0f
                                                        : (float)s_wide_w / (float)c;
    if (gate == 2) {
        if (g_ws_tex_edge_pct > 0) scale = (float)g_ws_tex_edge_pct / 100.0f;
        // The negative sign is a mode flag, not a mirror: wst_note_draw leaves the middle in place
        // for it and stretches only what lies beyond.
        scale = -scale;
    }
    st.scale = scale;
    // The centre is in VRAM coordinates, so the stretch has to be applied before the wide offset
    // is added.
    st.centre = (float)c * 0.5f + (float)s_wide_cur_base;
    if (st.scale != 1.0f) ++s_bdg_applied;
    return st;
}

// Turns a VRAM x into a surface x: with margin 52, base 320 and no view shift the result is -268,
// so x = 320 lands on column 52, the start of the core.
int wide_xoff(void) { return s_wide_off + s_view_shift - s_wide_cur_base; }

int wide_pass_on(void) { return s_wide_cur && s_wide_w > 0 && !s_wide_suppress && s_ws_ablate != 1; }

// Returns 1 when a primitive lies wholly inside the core and the wide draw can be left out.
// Stretch or an enabled view rules this out, since either may move core pixels into the margins.
int wide_fast_skip(float xmin, float xmax, int stretch_on) {
    if (!s_wide_fast || stretch_on || s_view_enabled) return 0;
    if (gpu_ws_netplay_local_viewport_width() >= 1 || gpu_ws_background_requires_full_composite()) return 0;
    const int c = s_wide_w - 2 * s_wide_off;
    if (c <= 0) return 0;
    // Rounding outward and the strict upper test err towards drawing: in a core of 0 to 320, a
    // right edge of 319.5 rounds to 320 and is not skipped.
    const float lo = std::floor(xmin), hi = std::ceil(xmax);
    return lo >= (float)s_wide_cur_base && hi < (float)(s_wide_cur_base + c) ? 1 : 0;
}

// Leaves the program bound with wide placement. wide_target_end has to follow, or later VRAM draws
// would use the wide offset and half-width.
void wide_target_begin(GLuint prog, int xoff) {
    const int W = s_out_scale;
    if (s_ws_ablate != 3) p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_cur);
    glViewport(0, 0, s_wide_w * W, 512 * W);
    int y0, y1;
    area_rows(&y0, &y1);
    // The view's pads are cut off by the scissor, so nothing is drawn into those side columns.
    rows_scissor(y0, y1, s_view_pad_left, s_wide_w - s_view_pad_right);
    const WideLocs l = wide_locs(prog);
    p_glUseProgram(prog);
    p_glUniform1f(l.shift, s_shift_hi);
    p_glUniform1f(l.xoff, (float)xoff);
    p_glUniform1f(l.xhalf, (float)s_wide_w * 0.5f);
}

// Sets uniforms on whichever program is in use, so it must come after wide_target_begin has bound
// the same one.
void wide_set_stretch(GLuint prog, WideStretch st) {
    const WideLocs l = wide_locs(prog);
    p_glUniform1f(l.xscale, st.scale);
    p_glUniform1f(l.xcenter, st.centre);
}

void wide_target_end(GLuint prog) {
    const WideLocs l = wide_locs(prog);
    p_glUseProgram(prog);
    // Puts back the VRAM placement: no stretch, no offset, and 512 as half of the 1024-pixel VRAM
    // width.
    p_glUniform1f(l.xscale, 1.0f);
    p_glUniform1f(l.xcenter, 0.0f);
    p_glUniform1f(l.shift, s_shift_hr);
    p_glUniform1f(l.xoff, 0.0f);
    p_glUniform1f(l.xhalf, 512.0f);
    if (s_ws_ablate != 3) hr_begin(1);
}

/* [SECTION] Stencil trackers ------------------------------------------------------------------ */
void wst_add(int slot, int x0, int y0, int x1, int y1) {
    if (slot < 0 || slot > 3) return;
    x0 = x0 < 0 ? 0 : x0;
    y0 = y0 < 0 ? 0 : y0;
    x1 = x1 > s_wide_w ? s_wide_w : x1;
    y1 = y1 > 512 ? 512 : y1;
    if (x0 >= x1 || y0 >= y1) return;
    int &a = s_wst_x0[slot], &b = s_wst_y0[slot], &c = s_wst_x1[slot], &d = s_wst_y1[slot];
    // An empty tracker takes the new rectangle as it is; a union with its zeros would drag the box
    // to the origin.
    if (a >= c || b >= d) {
        a = x0, b = y0, c = x1, d = y1;
        return;
    }
    a = x0 < a ? x0 : a;
    b = y0 < b ? y0 : b;
    c = x1 > c ? x1 : c;
    d = y1 > d ? y1 : d;
}

// Finds the surface area a draw touches and marks it stale. stride counts floats, and each vertex
// starts with x and y. Mask-checked draws add nothing.
void wst_note_draw(u32 target, const float *verts, int count, int stride, int xoff, float scale, float centre,
                   int mask_check) {
    if (!target || !verts || count <= 0 || mask_check) return;
    const int slot = slot_of(target);
    if (slot < 0) return;
    float x0 = verts[0], x1 = verts[0], y0 = verts[1], y1 = verts[1];
    for (int i = 1; i < count; ++i) {
        const float *v = verts + (size_t)i * (size_t)stride;
        x0 = v[0] < x0 ? v[0] : x0;
        x1 = v[0] > x1 ? v[0] : x1;
        y0 = v[1] < y0 ? v[1] : y0;
        y1 = v[1] > y1 ? v[1] : y1;
    }
    // The bounds must follow the stretch, or pixels pushed out into the margins would keep an old
    // stencil.
    if (scale != 1.0f) {
        auto st = [&](float x) {
            if (scale >= 0.0f) return (x - centre) * scale + centre;
            // Edge mode: width 424, scale -1.325 and centre 160 give h = 160, so x from 0 to 320
            // stays put while x = -10 moves to -13.25.
            const float s = -scale, h = (float)s_wide_w * 0.5f / s, l = centre - h, r = centre + h;
            return x < l ? l + (x - l) * s : (x > r ? r + (x - r) * s : x);
        };
        const float a = st(x0), b = st(x1);
        x0 = a < b ? a : b;
        x1 = a < b ? b : a;
    }
    // The box is padded past the rounded bounds: y from 10 to 20 becomes rows [8, 23).
    int iy0 = (int)std::floor(y0) - 2, iy1 = (int)std::ceil(y1) + 3;
    int ix0 = xoff + (int)std::floor(x0) - 2, ix1 = xoff + (int)std::ceil(x1) + 3;
    iy0 = iy0 < 0 ? 0 : iy0;
    iy1 = iy1 > 512 ? 512 : iy1;
    ix0 = ix0 < 0 ? 0 : ix0;
    ix1 = ix1 > s_wide_w ? s_wide_w : ix1;
    if (ix0 >= ix1 || iy0 >= iy1) return;
    wst_add(slot, ix0, iy0, ix1, iy1);
}

void wst_rebuild(int slot, int split) {
    if (slot < 0 || slot > 3 || !s_wide_fbo[slot]) return;
    // These are references, so the assignments below update the slot's tracker itself.
    int &x0 = s_wst_x0[slot], &y0 = s_wst_y0[slot], &x1 = s_wst_x1[slot], &y1 = s_wst_y1[slot];
    if (x0 >= x1 || y0 >= y1) return;
    // Columns [0, m) and [r, width) are the margins and [m, r) is the core.
    const int W = s_out_scale, m = s_wide_off, r = s_wide_w - m;
    auto rebuild = [&](int a, int b) {
        if (b > a)
            rebuild_target_stencil_tiled(s_wide_fbo[slot], s_wide_w * W, 512 * W, a * W, y0 * W, (b - a) * W,
                                         (y1 - y0) * W);
    };
    // With width 424, margin 52 and everything stale, [0, 52) and [372, 424) are rebuilt now and
    // [52, 372) stays noted. Both rebuild calls must run before x0 and x1 are changed.
    if (split && 0 < m && m < r) {
        rebuild(x0, x1 < m ? x1 : m);
        rebuild(x0 > r ? x0 : r, x1);
        const int c0 = m > x0 ? m : x0, c1 = x1 < r ? x1 : r;
        if (c0 < c1) {
            x0 = c0; // the core's part waits until a mask check needs it
            x1 = c1;
        } else {
            x0 = y0 = x1 = y1 = 0;
        }
        return;
    }
    rebuild(x0, x1);
    x0 = y0 = x1 = y1 = 0;
}

// A nonzero result means the core's stencil must not be left waiting; both callers negate it
// before they defer work.
int wide_view_split(void) {
    return gpu_ws_netplay_local_viewport_width() >= 1 || gpu_ws_background_requires_full_composite() ||
           s_view_enabled;
}

void wide_stencil_ready(void) {
    // Only a mask-checked draw reads the stencil, so other draws do not pay for a rebuild here.
    if (!s_wide_cur || !s_mask_check || s_out_scale <= 1 || wide_stencil_full()) return;
    const int slot = slot_of(s_wide_cur);
    if (slot < 0 || s_wst_x0[slot] >= s_wst_x1[slot] || s_wst_y0[slot] >= s_wst_y1[slot]) return;
    if (s_wide_fast && !wide_view_split()) return;
    // Queued work goes first, so that the rebuild reads the pixels it leaves behind.
    hiw_flush_queue();
    wst_rebuild(slot, 0);
}

void wide_rebuild_stencils(void) {
    const int split = s_wide_fast && !wide_view_split();
    for (int i = 0; i < 4; ++i) {
        if (!s_wide_fbo[i]) continue;
        // At scale 1 the tracker is not relied on: the whole surface is marked and rebuilt without
        // a split.
        if (s_out_scale <= 1) {
            s_wst_x0[i] = 0, s_wst_y0[i] = 0, s_wst_x1[i] = s_wide_w, s_wst_y1[i] = 512;
            wst_rebuild(i, 0);
            continue;
        }
        if (wide_stencil_full()) s_wst_x0[i] = 0, s_wst_y0[i] = 0, s_wst_x1[i] = s_wide_w, s_wst_y1[i] = 512;
        wst_rebuild(i, split);
    }
}

// Clears bit 0 of the stencil in the given area, then sets it wherever the stencil program keeps a
// fragment. Coordinates are scaled target pixels.
void rebuild_target_stencil_tiled(u32 fbo, int target_w, int target_h, int x, int y, int w, int h) {
    // A negative start also shortens the size: x = -10 with w = 50 becomes x = 0 with w = 40.
    if (x < 0) w += x, x = 0;
    if (y < 0) h += y, y = 0;
    if (x + w > target_w) w = target_w - x;
    if (y + h > target_h) h = target_h - y;
    if (w <= 0 || h <= 0) return;
    // Tiles keep the scratch texture at 2048 or less per side; a 5000-pixel width is done as 2048,
    // 2048 and 904.
    const int tw = w < 2048 ? w : 2048, th = h < 2048 ? h : 2048;
    if (!stage_tex_grow(s_scratch_tex, &s_scratch_w, &s_scratch_h, tw, th, "copy/stencil scratch", &s_scratch_logged))
        return;
    for (int ty = y; ty < y + h; ty += th)
        for (int tx = x; tx < x + w; tx += tw) {
            const int cw = x + w - tx < tw ? x + w - tx : tw, ch = y + h - ty < th ? y + h - ty : th;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_scratch_fbo);
            // Blits obey the scissor test, and the rectangle set for the previous tile would clip
            // this copy.
            glDisable(GL_SCISSOR_TEST);
            // The pixels are copied out because sampling a texture attached to the framebuffer
            // being drawn into is undefined.
            p_glBlitFramebuffer(tx, ty, tx + cw, ty + ch, 0, 0, cw, ch, GL_COLOR_BUFFER_BIT, GL_NEAREST);
            p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
            glViewport(0, 0, target_w, target_h);
            glEnable(GL_SCISSOR_TEST);
            glScissor(tx, ty, cw, ch);
            glDisable(GL_BLEND);
            glEnable(GL_STENCIL_TEST);
            // The mask confines both the clear and the draw to bit 0; the other stencil bits keep
            // their values.
            glStencilMask(1);
            glClearStencil(0);
            glClear(GL_STENCIL_BUFFER_BIT);
            glStencilFunc(GL_ALWAYS, 1, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
            // Only the stencil may change here, so colour writes are off until the tile is drawn.
            glColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
            p_glUseProgram(s_stencil_prog);
            p_glActiveTexture(GL_TEXTURE0);
            glBindTexture(GL_TEXTURE_2D, s_scratch_tex);
            // Moves the lookup back by the tile's origin, so target pixel (tx, ty) reads scratch
            // texel (0, 0).
            p_glUniform2i(s_uStencilOff, tx, ty);
            p_glBindVertexArray(s_empty_vao);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        }
    p_glUseProgram(s_stencil_prog);
    // The offset stays in the program object, so it is zeroed for the next user of this program.
    p_glUniform2i(s_uStencilOff, 0, 0);
    gl_reset_draw_state();
}

/* [SECTION] Back-end operations --------------------------------------------------------------- */
void glb_wide_configure(int width, int margin) {
    if (!s_raster_ok) return;
    // Pending draws were placed with the old width and margin and have to go out before either
    // changes.
    flush_line_batch_at(GL_SITE_WIDE_CONFIGURE);
    batch_site_note(0, GL_SITE_WIDE_CONFIGURE);
    flush_tex_batch_impl();
    hiw_flush_queue();
    if (width <= 0) {
        wide_free_all();
        s_wide_w = s_wide_off = 0;
        return;
    }
    // Surfaces depend on the width alone, so a new margin keeps them. A new width also allows the
    // refusal message again.
    if (width != s_wide_w) {
        wide_free_all();
        s_wide_refused_logged = 0;
    }
    s_wide_w = width;
    s_wide_off = margin;
}

void glb_wide_set_view(int view, int shift, int pad_left, int pad_right) {
    if (!s_raster_ok) return;
    // A disabled view is stored as all zeros, so repeated calls with leftover arguments compare
    // equal and skip the flush.
    if (!view) shift = pad_left = pad_right = 0;
    if (view == s_view_enabled && shift == s_view_shift && pad_left == s_view_pad_left &&
        pad_right == s_view_pad_right)
        return;
    gl_flush_batches(GL_SITE_WIDE_SET_VIEW);
    s_view_enabled = view, s_view_shift = shift, s_view_pad_left = pad_left, s_view_pad_right = pad_right;
}

u16 *glb_wide_set_target(int base) {
    if (!s_raster_ok) {
        s_wide_cur = 0;
        return nullptr;
    }
    gl_flush_batches(GL_SITE_WIDE_SET_TARGET);
    // If no surface can be had, s_wide_cur becomes 0 and drawing goes on in VRAM alone. The return
    // value is null in either case.
    s_wide_cur = wide_fbo_for(base);
    s_wide_cur_base = base;
    return nullptr;
}

void glb_wide_disable_target(void) {
    if (s_raster_ok) gl_flush_batches(GL_SITE_WIDE_DISABLE);
    s_wide_cur = 0;
}

void glb_wide_clear(int base, int y, int h, u16 colour) {
    if (!s_raster_ok || s_ws_ablate == 1) return;
    batch_site_note(0, GL_SITE_WIDE_CLEAR);
    // Earlier draws must reach the surface before the clear; flushed later, they would paint over
    // it.
    flush_tex_batch_impl();
    hiw_flush_queue();
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    wide_clear_cols(fbo, y, h, 0, s_wide_w * s_out_scale, colour);
}

void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides) {
    if (!s_raster_ok || s_ws_ablate == 1 || s_wide_off < 1) return;
    gl_flush_batches(GL_SITE_WIDE_CLEAR_MARGINS);
    const GLuint fbo = wide_fbo_for(base);
    if (!fbo) return;
    const int W = s_out_scale, m = s_wide_off * W, full = s_wide_w * W;
    // Margins that meet or overlap leave no core, and then nothing is cleared.
    if (2 * m >= full) return;
    // Bit 0 of sides picks the left margin and bit 1 the right. Width 424 and margin 52 at scale 2
    // clear columns [0, 104) and [744, 848).
    if (sides & 1) wide_clear_cols(fbo, y, h, 0, m, colour);
    if (sides & 2) wide_clear_cols(fbo, y, h, full - m, full, colour);
}

// stride is in bytes, and dst needs room for h times the scale rows. Returns the number of pixels
// written, or 0 when there is no surface or the read fails.
int glb_render_wide_display(u32 *dst, int stride, int base, int y, int h) {
    const GLuint fbo = wide_existing(base);
    if (!fbo || !dst) return 0;
    gl_flush_batches(GL_SITE_WIDE_RENDER);
    // Uploads and the centre blit come before the read, so the surface holds them when its pixels
    // are fetched.
    flush_cpu_upload();
    wide_blit_center(fbo, base);
    glFinish();
    const int W = s_out_scale, w = s_wide_w * W;
    const int y0 = y * W > 0 ? y * W : 0;
    int rows = h * W;
    if (rows > 512 * W - y0) rows = 512 * W - y0;
    if (rows <= 0) return 0;
    std::vector<u32> px;
    if (!read_wide(fbo, y0, w, rows, px)) return 0;
    for (int i = 0; i < rows; ++i) {
        u8 *out = reinterpret_cast<u8 *>(dst) + (size_t)i * (size_t)stride;
        for (int k = 0; k < w; ++k) {
            // Alpha carries the mask bit in the surface, so it is overwritten to make the picture
            // opaque.
            const u32 v = px[(size_t)i * (size_t)w + (size_t)k] | 0xFF000000u;
            std::memcpy(out + 4 * (size_t)k, &v, 4);
        }
    }
    return w * rows;
}

int glb_wide_dump_full(u32 *dst, int capacity, u32 *width_out, int *height_out, int base) {
    const GLuint fbo = wide_existing(base);
    if (!fbo || !dst) return 0;
    batch_site_note(0, GL_SITE_WIDE_DUMP);
    flush_tex_batch_impl();
    flush_cpu_upload();
    hiw_flush_queue();
    wide_blit_center(fbo, base);
    glFinish();
    const int w = s_wide_w * s_out_scale;
    int rows = 512 * s_out_scale;
    // capacity counts pixels and is cut to whole rows: 100000 at a width of 848 gives 117 rows.
    // Zero or less means no limit.
    if (capacity > 0 && (long long)capacity < (long long)w * rows) rows = capacity / w;
    if (rows <= 0) return 0;
    std::vector<u32> px;
    if (!read_wide(fbo, 0, w, rows, px)) return 0;
    std::memcpy(dst, px.data(), px.size() * sizeof(u32));
    // The sizes are written only on success; alpha is passed on as stored.
    if (width_out) *width_out = (u32)w;
    if (height_out) *height_out = rows;
    return w * rows;
}

void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int semi) {
    if (w <= 0 || h <= 0 || !s_raster_ok || !s_wide_cur || s_wide_w <= 0) return;
    gl_flush_batches(GL_SITE_WIDE_FEEDBACK);
    const GLuint src = wide_existing(src_base);
    // A surface cannot be sampled while it is also the draw target, so a rectangle within one
    // surface is not drawn.
    if (!src || src == s_wide_cur) return;
    const int k = slot_of(src);
    if (k < 0 || !feedback_program()) return;
    const int W = s_out_scale;
    bind_wide(s_wide_cur);
    int y0, y1;
    area_rows(&y0, &y1);
    rows_scissor(y0, y1, s_view_pad_left, s_wide_w - s_view_pad_right);
    // With the test off this draw neither checks nor writes the mask stencil, which is why the
    // area is marked stale at the end.
    glDisable(GL_STENCIL_TEST);
    const int X = dx - s_wide_cur_base + s_wide_off + s_view_shift;
    p_glUseProgram(s_fb_prog);
    p_glUniform4f(s_fbu_rect, (float)X, (float)dy, (float)(X + w), (float)(dy + h));
    p_glUniform2f(s_fbu_size, (float)s_wide_w, 512.0f);
    p_glUniform1f(s_fbu_dst_scale, (float)W);
    // Takes a destination pixel to its source pixel, each relative to its own base: sx = 16 at
    // base 0 and dx = 330 at base 320 give 16 - 10 = 6.
    p_glUniform2f(s_fbu_src_delta, (float)((sx - src_base) - (dx - s_wide_cur_base)), (float)(sy - dy));
    p_glUniform3f(s_fbu_mod, (float)r, (float)g, (float)b);
    p_glUniform1i(s_fbu_raw, raw ? 1 : 0);
    p_glUniform1i(s_fbu_accurate, s_accurate_blend);
    p_glUniform1i(s_fbu_src, 0);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_wide_tex[k]);
    gl_apply_blend(semi);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    gl_reset_draw_state();
    present_dirty_rect(0, dy, 1023, dy + h - 1, 1);
    const int cur = slot_of(s_wide_cur);
    // The shader writes alpha 1 but no stencil, so the drawn part, clipped to the surface, needs a
    // rebuild.
    wst_add(cur, X > 0 ? X : 0, dy > 0 ? dy : 0, X + w < s_wide_w ? X + w : s_wide_w, dy + h < 512 ? dy + h : 512);
}

// A flat rectangle over the whole 4:3 centre of the current wide surface: VRAM gets the
// rectangle, the wide surface the rows across its whole width.
int wide_backdrop(int x, int y, int w, int h, u16 c, int semi) {
    const int cw = s_wide_w - 2 * s_wide_off;
    // Only a rectangle covering the whole core is taken: at base 0 with a 320 core, x = 0 and w =
    // 320 passes and w = 319 does not. On 0 nothing has been drawn.
    if (!s_wide_cur || cw <= 0 || x > s_wide_cur_base || x + w - s_wide_cur_base < cw) return 0;
    flush_line_batch();
    gl_flush_batches(GL_SITE_WIDE_BACKDROP);
    const u16 cs[3] = {c, c, c};
    const int xa[3] = {x, x + w, x}, ya[3] = {y, y, y + h};
    const int xb[3] = {x + w, x, x + w}, yb[3] = {y, y + h, y + h};
    // Keeps these two triangles out of the wide pass, which would draw them there at their 4:3
    // width.
    s_wide_suppress = 1;
    gpu_geometry(GL_TRIANGLES, xa, ya, cs, 3, semi);
    gpu_geometry(GL_TRIANGLES, xb, yb, cs, 3, semi);
    batch_site_note(1, GL_SITE_WIDE_BACKDROP_DRAWN);
    // The batch has to be flushed while suppression is still on; left pending, it would go out
    // with the wide pass enabled.
    flush_flat_batch_impl();
    s_wide_suppress = 0;
    if (s_ws_ablate == 1) return 1;
    // Must come before the draw below, whose mask check reads the stencil.
    wide_stencil_ready();
    hiw_flush_queue();
    if (!s_mask_check) wst_add(slot_of(s_wide_cur), 0, y, s_wide_w, y + h);
    const float fx1 = (float)s_wide_w, fy0 = (float)y, fy1 = (float)(y + h);
    const float r = (float)((c & 31) * 8) / 255.0f, g = (float)(((c >> 5) & 31) * 8) / 255.0f,
                b = (float)(((c >> 10) & 31) * 8) / 255.0f, a = s_mask_set ? 1.0f : 0.0f;
    // Two triangles across the full width, each vertex being x, y, r, g, b, a; x is already a
    // surface coordinate, so the offset uniform below is 0.
    const float v[36] = {0,   fy0, r, g, b, a, fx1, fy0, r, g, b, a, 0,   fy1, r, g, b, a,
                         fx1, fy0, r, g, b, a, 0,   fy1, r, g, b, a, fx1, fy1, r, g, b, a};
    const int W = s_out_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_wide_cur);
    glViewport(0, 0, s_wide_w * W, 512 * W);
    int y0, y1;
    area_rows(&y0, &y1);
    // Unlike wide_target_begin, this scissor includes the view's pad columns.
    rows_scissor(y0, y1, 0, s_wide_w);
    gl_apply_blend(semi);
    gl_apply_mask_stencil(s_mask_set, s_mask_check);
    p_glUseProgram(s_geo_prog);
    p_glUniform1f(s_geo_uShift, s_shift_hi);
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, (float)s_wide_w * 0.5f);
    p_glBindVertexArray(s_geo_vao);
    p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
    gl_geo_bloom_pass(semi, s_mask_set, GL_TRIANGLES, 6);
    // Gives the geometry program back its VRAM placement for the draws that follow.
    p_glUniform1f(s_geo_uShift, s_shift_hr);
    p_glUniform1f(s_geo_uXoff, 0.0f);
    p_glUniform1f(s_geo_uXhalf, 512.0f);
    gl_reset_draw_state();
    return 1;
}

extern "C" {
void gl_renderer_set_wide_fast(int on) {
    // The sync comes before the store, so the flag does not change under work already handed to
    // the render thread.
    gl_renderer_render_thread_sync("set_wide_fast");
    s_wide_fast = on ? 1 : 0;
}
int gl_renderer_get_wide_fast(void) { return s_wide_fast; }
}
