// The window queue: batches bound for a wide target are recorded with their state and drawn
// later in one run per target, so a frame does not switch between the VRAM surface and a wide
// surface at every batch. Replayed before anything reads or changes what they would draw on or
// sample. Also the hi-res window's tiles: the displayed columns at the output scale while VRAM
// stays at 1x, at most four, merged where the limits allow.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "gl_internal.h"

namespace {
// Commands and their vertices live in two separate arrays that only grow: a flush resets the
// counts s_hq_n and s_hq_vn but keeps the memory, so a later frame of similar size needs no
// allocation. Capacities and counts of s_hq_v are in floats, not vertices.
HiwCommand *s_hq;
int s_hq_cap, s_hq_n;
float *s_hq_v;
u64 s_hq_vcap, s_hq_vn;
// Set while hiw_flush_queue replays, so a nested call returns at once instead of walking the same
// commands again.
int s_hq_replaying;

struct Locs {
    GLuint prog;
    GLint shift, xoff, xhalf, xscale, xcenter;
};
Locs s_locs[2];
const Locs &locs(GLuint prog) {
    // Slot 1 belongs to the textured program and slot 0 to whatever else is passed. The locations
    // are looked up again when the program name differs from the cached one, so a name reused by a
    // new context would match wrongly unless hiw_queue_forget had cleared the slots.
    Locs &l = s_locs[prog == s_tex_prog ? 1 : 0];
    if (l.prog != prog) {
        auto loc = [&](const char *n) { return p_glGetUniformLocation(prog, n); };
        l = {prog, loc("u_shift"), loc("u_xoff"), loc("u_xhalf"), loc("u_xscale"), loc("u_xcenter")};
    }
    return l;
}

int wide_queue_setting(void) {
    // The environment is read once, at the first call. Only a value starting with '0' turns the
    // queue off; unset, empty or anything else leaves it on.
    static int v = -1;
    if (v < 0) {
        const char *e = std::getenv("PSX_GL_WIDE_QUEUE");
        v = e && e[0] == '0' ? 0 : 1;
    }
    return v;
}
} // namespace

int s_hq_depth_cur;
int s_wide_queue_override = -1;

int wide_queue_on(void) { return s_wide_queue_override >= 0 ? s_wide_queue_override : wide_queue_setting(); }

int hiw_queue_pending(void) { return s_hq_n; }

int s_hq_refuse;

// Records a draw with a copy of its vertices and of the drawing state that may change before the
// replay. stride is in floats. A null result means nothing was queued and the caller must draw
// another way. The caller still fills in blend, set_mask and the textures, which start at zero,
// and must do so before the next enqueue, since growing the array may move the command.
HiwCommand *hiw_enqueue(int kind, const float *verts, int count, int stride) {
    if (count <= 0 || !verts || s_hq_refuse) return nullptr;
    if (s_hq_n >= s_hq_cap) {
        const int cap = s_hq_cap ? s_hq_cap * 2 : 256;
        void *p = std::realloc(s_hq, sizeof(HiwCommand) * (size_t)cap);
        if (!p) return nullptr;
        s_hq = static_cast<HiwCommand *>(p);
        s_hq_cap = cap;
    }
    const u64 need = s_hq_vn + (u64)count * (u64)stride;
    if (need > s_hq_vcap) {
        // Doubling from 65536 floats until the draw fits: a need of 70000 gives 131072. s_hq_n has
        // not been raised yet, so a failed growth leaves the queue as it was.
        u64 cap = s_hq_vcap ? s_hq_vcap : 65536;
        while (cap < need)
            cap *= 2;
        void *p = std::realloc(s_hq_v, sizeof(float) * cap);
        if (!p) return nullptr;
        s_hq_v = static_cast<float *>(p);
        s_hq_vcap = cap;
    }
    HiwCommand &c = s_hq[s_hq_n++];
    std::memset(&c, 0, sizeof c);
    c.kind = (u8)kind;
    // An index rather than a pointer, because a later realloc may move the vertex store.
    c.first = s_hq_vn;
    c.count = count;
    c.mask_check = (u8)(s_mask_check ? 1 : 0);
    c.depth = (u8)s_hq_depth_cur;
    c.area_l = s_area_x1, c.area_t = s_area_y1, c.area_r = s_area_x2, c.area_b = s_area_y2;
    std::memcpy(s_hq_v + s_hq_vn, verts, sizeof(float) * (size_t)count * (size_t)stride);
    s_hq_vn = need;
    return &c;
}

// Fixes the wide target, offset, stretch and scissor of a queued command as they are now, so a
// later change of target or view does not affect its replay. Commands that never come here keep
// wide at 0 and are drawn into the tiles only.
void hiw_wide_set(HiwCommand *cmd, int gate) {
    cmd->wide = s_wide_cur;
    cmd->xoff = wide_xoff();
    const WideStretch st = wide_stretch(gate);
    cmd->xscale = st.scale;
    cmd->xcenter = st.centre;
    // The draw area is inclusive, so the height is y1 - y0 + 1. An area wholly above the surface,
    // say rows -20 to -5, gives y0 = 0 and y1 = -1, hence a height of 0 and a scissor that passes
    // nothing.
    int y0 = s_area_y1 < 0 ? 0 : s_area_y1, y1 = s_area_y2 > 511 ? 511 : s_area_y2;
    if (y1 < y0) y1 = y0 - 1;
    // With the hi-res window on, the whole wide surface may be drawn; otherwise the padding
    // columns on both sides stay outside the scissor.
    if (s_hiw) {
        cmd->sx = 0, cmd->sw = s_wide_w;
    } else {
        cmd->sx = s_view_pad_left;
        cmd->sw = s_wide_w - s_view_pad_left - s_view_pad_right;
    }
    cmd->sy = y0;
    cmd->sh = y1 - y0 + 1;
}

// Draws the queued commands that have a wide target, in the order they were queued, then empties
// the queue. The target is bound again only when it differs from the previous command's.
void hiw_flush_tail(void) {
    const int W = s_out_scale;
    GLuint bound = 0;
    bool drawn = false;
    for (int i = 0; i < s_hq_n; ++i) {
        const HiwCommand &c = s_hq[i];
        if (!c.wide) continue;
        if (c.wide != bound) {
            bound = c.wide;
            p_glBindFramebuffer(GL_FRAMEBUFFER, bound);
            glViewport(0, 0, s_wide_w * W, 512 * W);
            glEnable(GL_SCISSOR_TEST);
            for (GLuint prog : {s_geo_prog, s_tex_prog}) {
                p_glUseProgram(prog);
                p_glUniform1f(locs(prog).shift, s_shift_hi);
                p_glUniform1f(locs(prog).xhalf, (float)s_wide_w * 0.5f);
            }
        }
        // Negative sizes become 0 because glScissor rejects them with an error and would leave the
        // previous command's scissor in force.
        glScissor(c.sx * W, c.sy * W, (c.sw > 0 ? c.sw : 0) * W, (c.sh > 0 ? c.sh : 0) * W);
        const GLuint prog = c.kind == 1 ? s_tex_prog : s_geo_prog;
        p_glUseProgram(prog);
        p_glUniform1f(locs(prog).xoff, (float)c.xoff);
        p_glUniform1f(locs(prog).xscale, c.xscale);
        p_glUniform1f(locs(prog).xcenter, c.xcenter);
        // Bit 7 marks an opaque draw, which the replay functions take as -1; any other value is
        // the blend class itself.
        const int semi = (c.blend & 0x80) ? -1 : c.blend;
        if (c.kind == 1)
            tex_replay(s_hq_v + c.first, c.count, semi, c.set_mask, c.mask_check, c.vram_tex, c.pal_tex, c.hd_tex,
                       c.depth);
        else
            geo_replay(s_hq_v + c.first, c.count, semi, c.set_mask, c.mask_check, c.depth);
        drawn = true;
    }
    // Runs even when no command had a wide target, since hiw_tiles_replay may have left the
    // programs placed on a tile. xhalf goes back to 512, half of VRAM's 1024 columns. The stretch
    // needs resetting only after wide draws, because the tiles already set it to 1 and 0.
    for (GLuint prog : {s_geo_prog, s_tex_prog}) {
        if (!prog) continue;
        p_glUseProgram(prog);
        const Locs &l = locs(prog);
        if (drawn) {
            p_glUniform1f(l.xscale, 1.0f);
            p_glUniform1f(l.xcenter, 0.0f);
        }
        p_glUniform1f(l.shift, s_shift_hr);
        p_glUniform1f(l.xoff, 0.0f);
        p_glUniform1f(l.xhalf, 512.0f);
    }
    gl_reset_draw_state();
    if (!s_hiw) p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    s_hq_n = 0;
    s_hq_vn = 0;
}

void hiw_tiles_replay(void);

void hiw_flush_queue(void) {
    // Without a usable rasteriser the commands stay queued; they are not dropped.
    if (s_hq_n == 0 || s_hq_replaying || !s_raster_ok) return;
    s_hq_replaying = 1;
    // The tiles come first because hiw_flush_tail empties the queue they read.
    if (s_hiw_n > 0) hiw_tiles_replay();
    hiw_flush_tail();
    s_hq_replaying = 0;
}

// Drops queued draws without drawing them. The cached uniform locations go too, so that they are
// looked up again even if a new program gets an old name.
void hiw_queue_forget(void) {
    s_hq_n = 0;
    s_hq_vn = 0;
    s_locs[0] = s_locs[1] = Locs{};
}

/* [SECTION] Window tiles ------------------------------------------------------------------- */
HiwTile s_hiw_t[4];
// Live tiles fill slots 0 to s_hiw_n - 1 without gaps, and the slots after them are zeroed. The
// order is that of allocation, not of columns.
int s_hiw_n;
u64 s_hiw_grows;
u8 s_hiw_refused_logged;

namespace {
// 4096 is 512 rows times 8 bytes a pixel: 4 for RGBA8 and 4 for depth and stencil. A tile of 320
// columns at 4x takes 320 * 4096 * 16 bytes, which is 20 MiB.
u64 tile_bytes(int cols, int scale) { return (u64)cols * 4096ull * (u64)scale * (u64)scale; }

void delete_tile(HiwTile &t) {
    // With no context the names mean nothing to GL, so only the record is cleared.
    if (s_ctx) {
        if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
        if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
        if (t.tex) glDeleteTextures(1, &t.tex);
    }
    t = HiwTile{};
}

void say_failed(int w, int h) {
    // The flag is shared with the refusal message of hiw_ensure, so one line is printed for both
    // until hiw_forget clears it.
    if (s_hiw_refused_logged) return;
    s_hiw_refused_logged = 1;
    std::printf("velkaroth: GL high-resolution window %dx%d failed to allocate; that display presents at 1x\n", w, h);
    std::fflush(stdout);
}

bool fits_alone(int a, int b, int w) {
    // A limit of 0 means no limit, for the size and for the budget alike. The 512 rows count as
    // well as the columns: with a limit of 4096, a scale of 8 just fits (512 * 8 = 4096) and 9
    // does not, however narrow the tile.
    const bool size_ok = s_gl_max_dim <= 0 || ((b - a) * w <= s_gl_max_dim && 512 * w <= s_gl_max_dim);
    return size_ok && (s_vram_budget == 0 || tile_bytes(b - a, w) <= s_vram_budget);
}

// The largest window scale below the current one at which [a, b) alone fits the limits; 0: none.
int lower_scale_for(int a, int b) {
    for (int w = s_out_scale - 1; w >= 2; --w)
        if (fits_alone(a, b, w)) return w;
    return 0;
}
} // namespace

void hiw_free_tiles(void) {
    for (int i = 0; i < 4; ++i)
        delete_tile(s_hiw_t[i]);
    s_hiw_n = 0;
}

void hiw_scratch_forget(void);

void hiw_forget(void) {
    for (HiwTile &t : s_hiw_t)
        t = HiwTile{};
    s_hiw_n = 0;
    s_hiw_refused_logged = 0;
    hiw_scratch_forget();
}

// Makes a tile for [x0, x1) and puts it in place of the tiles whose bits are set in replace_mask.
// The new tile is complete and filled before an old one is deleted, so every null return leaves
// the existing tiles usable. Success packs the slots anew, so HiwTile pointers obtained earlier
// may then name another tile.
HiwTile *hiw_alloc_tile(int x0, int x1, u32 replace_mask) {
    const int W = s_out_scale, cols = x1 - x0;
    if (cols <= 0) return nullptr;
    int kept = 0;
    // The budget is checked against the new tile plus the kept ones; the tiles to be replaced are
    // not counted.
    u64 bytes = tile_bytes(cols, W);
    for (int i = 0; i < s_hiw_n; ++i)
        if (!(replace_mask & (1u << i))) {
            ++kept;
            bytes += tile_bytes(s_hiw_t[i].x1 - s_hiw_t[i].x0, W);
        }
    if (kept > 3) return nullptr;
    if (s_gl_max_dim > 0 && (cols * W > s_gl_max_dim || 512 * W > s_gl_max_dim)) return nullptr;
    if (s_vram_budget && bytes > s_vram_budget) return nullptr;
    HiwTile t{x0, x1, 0, 0, 0};
    // Older errors are cleared first, so the glGetError below speaks only of this texture and
    // renderbuffer.
    gl_drain_errors();
    t.tex = make_tex(GL_RGBA8, cols * W, 512 * W, GL_RGBA, GL_UNSIGNED_BYTE);
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, cols * W, 512 * W);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
    if (!t.tex || glGetError() != GL_NO_ERROR) {
        delete_tile(t);
        say_failed(cols * W, 512 * W);
        return nullptr;
    }
    p_glGenFramebuffers(1, &t.fbo);
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, t.rb);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        std::printf("velkaroth: GL FBO incomplete (0x%X)\n", (unsigned)status);
        delete_tile(t);
        say_failed(cols * W, 512 * W);
        return nullptr;
    }
    // The new tile starts as the 1x surface enlarged, then takes what kept tiles hold at W.
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, t.fbo);
    // glClear obeys the stencil write mask, so all bits are opened before the clear.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClearDepth(1.0);
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    const int S = s_hr_scale;
    p_glBlitFramebuffer(x0 * S, 0, x1 * S, 512 * S, 0, 0, cols * W, 512 * W, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Replaced tiles are read too, since they still exist here; this keeps their detail when tiles
    // merge. For an old tile [0, 320) and a new one [256, 640), columns 256 to 320 are shared:
    // they are read from 256 * W in the old tile and written from 0 in the new one.
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &o = s_hiw_t[i];
        const int a = o.x0 > x0 ? o.x0 : x0, b = o.x1 < x1 ? o.x1 : x1;
        if (a >= b) continue;
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, o.fbo);
        p_glBlitFramebuffer((a - o.x0) * W, 0, (b - o.x0) * W, 512 * W, (a - x0) * W, 0, (b - x0) * W, 512 * W,
                            GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int n = 0;
    for (int i = 0; i < s_hiw_n; ++i) {
        if (replace_mask & (1u << i)) {
            delete_tile(s_hiw_t[i]);
            continue;
        }
        s_hiw_t[n++] = s_hiw_t[i];
    }
    // These slots may still hold names that were moved down to a lower slot. Left there,
    // hiw_free_tiles would delete the same objects twice.
    for (int i = n; i < 4; ++i)
        s_hiw_t[i] = HiwTile{};
    s_hiw_t[n] = t;
    s_hiw_n = n + 1;
    ++s_hiw_grows;
    // The blits carried colour only, so the stencil is still all zero and has to be derived from
    // the new pixels.
    rebuild_target_stencil_tiled(t.fbo, cols * W, 512 * W, 0, 0, cols * W, 512 * W);
    u64 total = 0;
    for (int i = 0; i < s_hiw_n; ++i)
        total += tile_bytes(s_hiw_t[i].x1 - s_hiw_t[i].x0, W);
    std::printf("velkaroth: GL high-resolution window x=[%d,%d) at %dx: %dx%d (%llu MiB; %d tile%s)\n", x0, x1, W,
                cols * W, 512 * W, (unsigned long long)(total >> 20), s_hiw_n, s_hiw_n == 1 ? "" : "s");
    std::fflush(stdout);
    return &s_hiw_t[n];
}

// Returns a tile that holds all of [x0, x1), growing or merging tiles if needed, or null when the
// display must be shown at 1x. May lower s_out_scale, so a caller must read the scale after this
// call, not before.
HiwTile *hiw_ensure(int x0, int x1) {
    if (!s_hiw || !s_raster_ok) return nullptr;
    x0 = x0 < 0 ? 0 : (x0 > 1024 ? 1024 : x0);
    x1 = x1 < 0 ? 0 : (x1 > 1024 ? 1024 : x1);
    if (x1 <= x0) return nullptr;
    // Pending draws must reach the present tiles before their pixels are copied into a new one.
    hiw_flush_queue();
    // Edges are widened to multiples of 64 so that small shifts of the display stay within one
    // tile: [100, 420) becomes [64, 448).
    const int a = x0 & ~63;
    int b = (x1 + 63) & ~63;
    if (s_hiw_n == 0) {
        b = b > 1024 ? 1024 : b;
        if (HiwTile *t = hiw_alloc_tile(a, b)) return t;
    } else {
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= x0 && x1 <= s_hiw_t[i].x1) return &s_hiw_t[i];
        if (b > 960) b = 1024;
        // Three attempts, from the most merged to the least. With tiles [0, 320) and [640, 960)
        // and a request for [256, 512), it tries [0, 960) in place of both, then [0, 512) in place
        // of the first, then [256, 512) beside both.
        int ua = a, ub = b;
        u32 all = 0, overlapping = 0;
        int oa = a, ob = b;
        for (int i = 0; i < s_hiw_n; ++i) {
            const HiwTile &t = s_hiw_t[i];
            all |= 1u << i;
            ua = t.x0 < ua ? t.x0 : ua;
            ub = t.x1 > ub ? t.x1 : ub;
            if (t.x0 < b && a < t.x1) {
                overlapping |= 1u << i;
                oa = t.x0 < oa ? t.x0 : oa;
                ob = t.x1 > ob ? t.x1 : ob;
            }
        }
        if (HiwTile *t = hiw_alloc_tile(ua, ub, all)) return t;
        if (overlapping != all)
            if (HiwTile *t = hiw_alloc_tile(oa, ob, overlapping)) return t;
        if (HiwTile *t = hiw_alloc_tile(a, b, 0)) return t;
    }
    // Still refused: a lower window scale at which this tile alone fits, before giving up.
    b = b > 1024 ? 1024 : b;
    // The scale drops only when this tile would not fit even by itself. A refusal caused by the
    // other tiles, or by a failed allocation within the limits, keeps the scale.
    if (s_out_scale > 2 && !fits_alone(a, b, s_out_scale)) {
        const int w = lower_scale_for(a, b);
        if (w >= 2) {
            // Tiles and wide surfaces are sized by s_out_scale, so both go before it changes.
            // s_shift_hi depends on it too: at 4x it becomes 0.125 - 0.015625 = 0.109375.
            hiw_free_tiles();
            wide_free_all();
            s_out_scale = w;
            s_shift_hi = 0.5f / (float)w - 1.0f / 64.0f;
            s_stencil_valid = 0;
            gl_renderer_invalidate_present();
            std::printf("velkaroth: GL high-resolution window lowered to %dx for [%d,%d)\n", w, a, b);
            std::fflush(stdout);
            if (HiwTile *t = hiw_alloc_tile(a, b)) return t;
        }
    }
    if (!s_hiw_refused_logged) {
        s_hiw_refused_logged = 1;
        std::printf("velkaroth: GL high-resolution window [%d,%d) at %dx does not fit beside %d tile%s (GPU limit %d, "
                    "%llu MiB budget); that display presents at 1x\n",
                    a, b, s_out_scale, s_hiw_n, s_hiw_n == 1 ? "" : "s", s_gl_max_dim,
                    (unsigned long long)(s_vram_budget >> 20));
        std::fflush(stdout);
    }
    return nullptr;
}

// Fills a native rectangle in each tile it touches. The queue is replayed first so that earlier
// draws end up under the fill. Alpha and stencil are both cleared to 0, which keeps the stencil in
// step with the mask bit held in alpha; depth is left alone.
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b) {
    if (s_hiw_n == 0) return;
    hiw_flush_queue();
    const int W = s_out_scale;
    for (int i = 0; i < s_hiw_n; ++i) {
        const HiwTile &t = s_hiw_t[i];
        const int a = x > t.x0 ? x : t.x0, e = x + w < t.x1 ? x + w : t.x1;
        if (a >= e || h <= 0) continue;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glEnable(GL_SCISSOR_TEST);
        glScissor((a - t.x0) * W, y * W, (e - a) * W, h * W);
        glClearColor(r, g, b, 0.0f);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

/* [SECTION] Window copies and uploads ----------------------------------------------------- */
namespace {
GLuint s_hcs_tex, s_hcs_fbo;
int s_hcs_w, s_hcs_h, s_hcs_logged;
GLuint s_bh_prog_seen;
GLint s_bh_src, s_bh_stp, s_bh_maskset, s_bh_div, s_bh_off, s_bh_shift, s_bh_xoff, s_bh_xhalf;

void blit_hi_locs(void) {
    // hiw_scratch_forget zeroes the remembered name, which forces a new lookup after the context
    // is lost.
    if (s_bh_prog_seen == s_blit_hi_prog) return;
    auto loc = [](const char *n) { return p_glGetUniformLocation(s_blit_hi_prog, n); };
    s_bh_src = loc("u_src"), s_bh_stp = loc("u_stp_pass"), s_bh_maskset = loc("u_maskset");
    s_bh_div = loc("u_src_div"), s_bh_off = loc("u_src_off"), s_bh_shift = loc("u_shift");
    s_bh_xoff = loc("u_xoff"), s_bh_xhalf = loc("u_xhalf");
    s_bh_prog_seen = s_blit_hi_prog;
}

// The tile bound with the window blit program placed on it; the quad (x0, y0)-(x1, y1) native.
void begin_tile_blit(const HiwTile &t, GLuint src_tex, float div, float offx, float offy, int maskset) {
    const int W = s_out_scale;
    blit_hi_locs();
    p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_hi_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, src_tex);
    p_glUniform1i(s_bh_src, 0);
    p_glUniform1i(s_bh_maskset, maskset);
    p_glUniform1f(s_bh_div, div);
    p_glUniform2f(s_bh_off, offx, offy);
    p_glUniform1f(s_bh_shift, s_shift_hi);
    // Moves the tile's first column to its left edge and gives half its width: [320, 640) gets an
    // offset of -320 and a half width of 160, where the full surface uses 0 and 512.
    p_glUniform1f(s_bh_xoff, (float)-t.x0);
    p_glUniform1f(s_bh_xhalf, (float)(t.x1 - t.x0) * 0.5f);
    p_glBindVertexArray(s_blit_vao);
}

// Two triangles, the six vertices that copy_passes draws. Needs begin_tile_blit first, which binds
// the vertex array that reads this buffer.
void quad(int x0, int y0, int x1, int y1) {
    const float v[12] = {(float)x0, (float)y0, (float)x1, (float)y0, (float)x0, (float)y1,
                         (float)x1, (float)y0, (float)x0, (float)y1, (float)x1, (float)y1};
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
}

// The two passes of a copy: texels without, then with the mask bit, under the mask settings.
void copy_passes(int mask_check, int mask_set) {
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    for (int pass = 1; pass <= 2; ++pass) {
        p_glUniform1i(s_bh_stp, pass);
        // Under the mask check the reference must be 0 to find unmasked pixels, so GL_REPLACE
        // could only write 0; GL_INVERT turns the 0 that passed into 1 instead. Without the check
        // the reference is what gets written: 1 for texels with the mask bit, mask_set for the
        // others.
        if (mask_check) {
            glStencilFunc(GL_EQUAL, 0, 1);
            glStencilOp(GL_KEEP, GL_KEEP, (pass == 2 || mask_set) ? GL_INVERT : GL_KEEP);
        } else {
            glStencilFunc(GL_ALWAYS, pass == 2 ? 1 : mask_set, 1);
            glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        }
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
}

// Columns [a, b) of the tile scissored, rows [y0, y1).
void tile_scissor(const HiwTile &t, int a, int b, int y0, int y1) {
    const int W = s_out_scale;
    glScissor((a - t.x0) * W, y0 * W, (b - a) * W, (y1 - y0) * W);
}
} // namespace

// Brings CPU uploads into the tiles from s_up_tex, ignoring the mask settings. It does not replay
// the queue, so draws that belong under the upload must be replayed before the call.
void hiw_upload_rects(const GlUploadRect *rects, int n) {
    if (!s_hiw || s_hiw_n == 0) return;
    const int W = s_out_scale;
    for (int k = 0; k < s_hiw_n; ++k) {
        const HiwTile &t = s_hiw_t[k];
        begin_tile_blit(t, s_up_tex, (float)W, (float)t.x0, 0.0f, 0);
        for (int i = 0; i < n; ++i) {
            const GlUploadRect &r = rects[i];
            // Upload rectangles include their last column and row, hence the + 1. For a tile [256,
            // 512) and columns 300 to 599, the part drawn is [300, 512).
            const int a = r.x0 > t.x0 ? r.x0 : t.x0, b = r.x1 + 1 < t.x1 ? r.x1 + 1 : t.x1;
            if (a >= b) continue;
            tile_scissor(t, a, b, r.y0, r.y1 + 1);
            quad(a, r.y0, b, r.y1 + 1);
            copy_passes(0, 0);
        }
    }
    gl_reset_draw_state();
}

void hiw_scratch_forget(void) {
    s_hcs_tex = s_hcs_fbo = 0;
    s_hcs_w = s_hcs_h = s_hcs_logged = 0;
    s_bh_prog_seen = 0;
}

// The 1x surface, enlarged, over [x, x + w) x [y, y + h) of every tile: where a copy cannot be
// followed at the window scale the tiles still show VRAM.
void hiw_refresh_from_vram(int x, int y, int w, int h) {
    const int W = s_out_scale;
    for (int k = 0; k < s_hiw_n; ++k) {
        const HiwTile &t = s_hiw_t[k];
        const int a = x > t.x0 ? x : t.x0, b = x + w < t.x1 ? x + w : t.x1;
        if (a >= b || h <= 0) continue;
        begin_tile_blit(t, s_hr_tex, (float)W, (float)t.x0, 0.0f, 0);
        tile_scissor(t, a, b, y, y + h);
        quad(a, y, b, y + h);
        copy_passes(0, 0);
    }
    gl_reset_draw_state();
}

// A VRAM copy at the window scale, after the 1x copy (whose staging still holds the source at
// 1x): the destination span within the tiles in chunks the size limit allows, left to right when
// the source lies right of the destination, else right to left, so no chunk reads columns an
// earlier one wrote. Each chunk's source is staged whole (the 1x source enlarged, then the
// columns tiles hold at full detail) and drawn into every tile the chunk touches.
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h) {
    if (!s_hiw || s_hiw_n == 0 || w < 1 || h < 1) return;
    hiw_flush_queue();
    const int W = s_out_scale;
    const bool wraps = sx + w > 1024 || dx + w > 1024 || sy + h > 512 || dy + h > 512;
    const int d = dy - sy;
    // The console's row-by-row order repeats rows when the destination starts inside the source
    // below it, and wrapped copies come in pieces: the tiles take those from the 1x result.
    if (wraps || (d > 0 && d < h)) {
        hiw_refresh_from_vram(dx, dy, w, h);
        if (wraps) {
            // The parts that wrapped round to column 0 or row 0. With dx = 1000 and w = 100,
            // columns 0 to 76 are refreshed. Where an axis did not wrap, its size here is zero or
            // negative and the call does nothing.
            hiw_refresh_from_vram(0, dy, (dx + w) - 1024, h);
            hiw_refresh_from_vram(dx, 0, w, (dy + h) - 512);
            hiw_refresh_from_vram(0, 0, (dx + w) - 1024, (dy + h) - 512);
        }
        return;
    }
    int u0 = 1024, u1 = 0;
    for (int k = 0; k < s_hiw_n; ++k) {
        u0 = s_hiw_t[k].x0 < u0 ? s_hiw_t[k].x0 : u0;
        u1 = s_hiw_t[k].x1 > u1 ? s_hiw_t[k].x1 : u1;
    }
    const int span0 = dx > u0 ? dx : u0, span1 = dx + w < u1 ? dx + w : u1;
    if (span0 >= span1) return;
    // A chunk is as wide as the staging texture may be: a limit of 4096 at 8x allows 512 columns.
    int cw = s_gl_max_dim > 0 ? s_gl_max_dim / W : span1 - span0;
    cw = cw < 1 ? 1 : cw;
    if (!s_hcs_tex) {
        glGenTextures(1, &s_hcs_tex);
        glBindTexture(GL_TEXTURE_2D, s_hcs_tex);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
        s_hcs_w = s_hcs_h = 1;
        p_glGenFramebuffers(1, &s_hcs_fbo);
    }
    const int n = (span1 - span0 + cw - 1) / cw;
    const bool rightward = sx >= dx;
    const int S = s_hr_scale;
    for (int i = 0; i < n; ++i) {
        // For a span of [0, 700) and chunks of 512, the order is [0, 512) then [512, 700) going
        // right, and the reverse going left. Chunk edges are the same either way; only the last
        // one is cut short.
        const int k0 = rightward ? span0 + i * cw : span0 + (n - 1 - i) * cw;
        const int k1 = k0 + cw < span1 ? k0 + cw : span1, kw = k1 - k0;
        const int ks = k0 + (sx - dx); // the chunk's source columns
        if (!stage_tex_grow(s_hcs_tex, &s_hcs_w, &s_hcs_h, kw * W, h * W, "high-resolution copy scratch",
                            &s_hcs_logged)) {
            // Without room to stage, just this chunk falls back to the enlarged 1x result, which
            // already holds the copy.
            hiw_refresh_from_vram(k0, dy, kw, h);
            continue;
        }
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hcs_fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_hcs_tex, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_hcs_fbo);
        glDisable(GL_SCISSOR_TEST);
        // The 1x staging has the source at its origin, so a chunk starts at k0 - dx there, not at
        // its VRAM column.
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_scratch_fbo);
        p_glBlitFramebuffer((k0 - dx) * S, 0, (k1 - dx) * S, h * S, 0, 0, kw * W, h * W, GL_COLOR_BUFFER_BIT,
                            GL_NEAREST);
        // Goes after the 1x blit, which it overwrites wherever a tile holds source columns in full
        // detail.
        for (int k = 0; k < s_hiw_n; ++k) {
            const HiwTile &t = s_hiw_t[k];
            const int a = ks > t.x0 ? ks : t.x0, b = ks + kw < t.x1 ? ks + kw : t.x1;
            if (a >= b) continue;
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, t.fbo);
            p_glBlitFramebuffer((a - t.x0) * W, sy * W, (b - t.x0) * W, (sy + h) * W, (a - ks) * W, 0, (b - ks) * W,
                                h * W, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        for (int k = 0; k < s_hiw_n; ++k) {
            const HiwTile &t = s_hiw_t[k];
            const int a = k0 > t.x0 ? k0 : t.x0, b = k1 < t.x1 ? k1 : t.x1;
            if (a >= b) continue;
            // The staged chunk is already at the output scale, so the divisor is 1 and the offset
            // is in output pixels. With k0 = 100, a tile starting at 64 and a scale of 4, the
            // offset is -144: tile pixel 144 reads staged pixel 0.
            begin_tile_blit(t, s_hcs_tex, 1.0f, (float)(-(k0 - t.x0) * W), (float)(-dy * W), s_mask_set);
            tile_scissor(t, a, b, dy, dy + h);
            quad(a, dy, b, dy + h);
            copy_passes(s_mask_check, s_mask_set);
        }
        gl_reset_draw_state();
    }
}

// The stencil of every tile rebuilt from its alpha.
void hiw_rebuild_stencils(void) {
    const int W = s_out_scale;
    for (int k = 0; k < s_hiw_n; ++k) {
        const HiwTile &t = s_hiw_t[k];
        rebuild_target_stencil_tiled(t.fbo, (t.x1 - t.x0) * W, 512 * W, 0, 0, (t.x1 - t.x0) * W, 512 * W);
    }
}

namespace {
// One draw into the tiles its draw area reaches, scissored to the overlap; `bound` tracks, per
// tile, whether the tile is already bound and placed.
void tile_draw(const HiwCommand &c, const float *verts, int k, bool &bound) {
    const int W = s_out_scale;
    const HiwTile &t = s_hiw_t[k];
    // The draw area includes its right and bottom edges, while tile ends are exclusive, hence the
    // + 1.
    const int a = c.area_l > t.x0 ? c.area_l : t.x0, b = c.area_r + 1 < t.x1 ? c.area_r + 1 : t.x1;
    const int y0 = c.area_t < 0 ? 0 : c.area_t, y1 = c.area_b > 511 ? 512 : c.area_b + 1;
    if (a >= b || y0 >= y1) return;
    // The tile is bound at the first draw that reaches it, so `bound` stays false for an untouched
    // tile; hiw_tiles_direct relies on that.
    if (!bound) {
        bound = true;
        p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
        glViewport(0, 0, (t.x1 - t.x0) * W, 512 * W);
        glEnable(GL_SCISSOR_TEST);
        for (GLuint prog : {s_geo_prog, s_tex_prog}) {
            p_glUseProgram(prog);
            const Locs &l = locs(prog);
            p_glUniform1f(l.shift, s_shift_hi);
            p_glUniform1f(l.xoff, (float)-t.x0);
            p_glUniform1f(l.xhalf, (float)(t.x1 - t.x0) * 0.5f);
            // Tiles hold VRAM columns as they are, so a command's wide stretch is not applied
            // here.
            p_glUniform1f(l.xscale, 1.0f);
            p_glUniform1f(l.xcenter, 0.0f);
        }
    }
    glScissor((a - t.x0) * W, y0 * W, (b - a) * W, (y1 - y0) * W);
    const int semi = (c.blend & 0x80) ? -1 : c.blend;
    if (c.kind == 1)
        tex_replay(verts, c.count, semi, c.set_mask, c.mask_check, c.vram_tex, c.pal_tex, c.hd_tex, c.depth);
    else
        geo_replay(verts, c.count, semi, c.set_mask, c.mask_check, c.depth);
}
} // namespace

// Every queued draw into each tile its draw area reaches, scissored to the overlap.
void hiw_tiles_replay(void) {
    // Tiles form the outer loop so that each is bound at most once, with the draws inside it in
    // queue order. The programs stay placed on the last tile; hiw_flush_tail puts them back.
    for (int k = 0; k < s_hiw_n; ++k) {
        bool bound = false;
        for (int i = 0; i < s_hq_n; ++i)
            tile_draw(s_hq[i], s_hq_v + s_hq[i].first, k, bound);
    }
}

// A draw the queue could not take, into the tiles at once as its replay would have drawn it;
// the caller has flushed the queue, so the order of draws stays.
void hiw_tiles_direct(int kind, const float *verts, int count, int blend, int set_mask, GLuint vram_tex,
                      GLuint pal_tex, GLuint hd_tex) {
    if (s_hiw_n == 0 || count <= 0 || !s_raster_ok) return;
    HiwCommand c{};
    c.kind = (u8)kind;
    c.blend = (u8)blend;
    c.set_mask = (u8)set_mask;
    c.mask_check = (u8)(s_mask_check ? 1 : 0);
    c.depth = (u8)s_hq_depth_cur;
    c.vram_tex = vram_tex, c.pal_tex = pal_tex, c.hd_tex = hd_tex;
    c.area_l = s_area_x1, c.area_t = s_area_y1, c.area_r = s_area_x2, c.area_b = s_area_y2;
    c.count = count;
    bool any = false;
    for (int k = 0; k < s_hiw_n; ++k) {
        bool bound = false;
        tile_draw(c, verts, k, bound);
        any = any || bound;
    }
    // When no tile was reached, no uniform or binding was changed, so there is nothing to restore.
    if (!any) return;
    for (GLuint prog : {s_geo_prog, s_tex_prog}) {
        if (!prog) continue;
        p_glUseProgram(prog);
        const Locs &l = locs(prog);
        p_glUniform1f(l.shift, s_shift_hr);
        p_glUniform1f(l.xoff, 0.0f);
        p_glUniform1f(l.xhalf, 512.0f);
    }
    gl_reset_draw_state();
}

int hiw_area_overlaps_tile(void) {
    for (int k = 0; k < s_hiw_n; ++k)
        if (s_area_x1 < s_hiw_t[k].x1 && s_hiw_t[k].x0 <= s_area_x2 && s_area_y1 <= s_area_y2) return 1;
    return 0;
}
