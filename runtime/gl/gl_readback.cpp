// The renderer's smaller services: the displayed area read back at internal resolution, mod
// texture banks sampled instead of VRAM, and the counters and records the debug tooling reads.
#include <cstring>

#include "gl.h"
#include "gl_internal.h"
#include "mods.h"
#include "postfx.h"

u64 s_scene_prims, s_scene_prims_tex;
int s_ws_ablate;
// 0 means no bank is selected and VRAM is sampled.
GLuint s_selected_bank_tex;
int s_selected_bank_live_clut;

namespace {
// Filled the first time an index is selected. Entry 0 stays empty, because index 0 means no bank.
GLuint s_bank_tex[65536];

// The banks are the mods'; a title's network-play profile may require them.
const u16 *mod_bank(unsigned index, int *w, int *h) { return mod_texture_bank_pixels(index, w, h); }
const GlBankSources kModBanks = {mod_bank, psx_mod_netplay_requires_texture_banks};
GlBankSources s_bank_sources = kModBanks;

// While s_cpu_auth_dual is set, banks are allowed only if the network-play profile requires them.
bool banks_allowed(void) {
    return s_raster_ok && !s_hd_native_authority && (!s_cpu_auth_dual || s_bank_sources.netplay_requires_banks());
}

// Makes the bank's texture if needed and selects it. On failure it returns 0 and leaves
// s_selected_bank_tex as it was, though the live CLUT flag is already cleared.
int select_bank(unsigned index) {
    s_selected_bank_live_clut = 0;
    // Only the low 16 bits count, so 0x10000 also means no bank. That case comes before the
    // permission test, so turning banks off always works.
    const unsigned slot = index & 0xFFFF;
    if (slot == 0) {
        s_selected_bank_tex = 0;
        return 1;
    }
    if (!banks_allowed()) return 0;
    // Once uploaded, a bank's pixels are not asked for again until gl_banks_release empties the
    // table.
    if (!s_bank_tex[slot]) {
        int w = 0, h = 0;
        const u16 *px = s_bank_sources.pixels(slot, &w, &h);
        GLint most = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
        if (!px || w <= 0 || h <= 0 || most <= 0 || w > most || h > most) return 0;
        // Cleared first, so that the check after the upload sees only errors raised here.
        gl_drain_errors();
        GLuint t = 0;
        p_glActiveTexture(GL_TEXTURE0);
        glGenTextures(1, &t);
        glBindTexture(GL_TEXTURE_2D, t);
        // Integer textures cannot be filtered, and the default minifying filter would leave this
        // one incomplete for want of mipmaps.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        GLint align = 4, row = 0;
        glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
        glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row);
        // Rows are packed with no padding. At width 5 a row is 10 bytes, and the usual alignment
        // of 4 would step 12 and skew the picture. The caller's settings are put back afterwards.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R16UI, w, h, 0, GL_RED_INTEGER, GL_UNSIGNED_SHORT, px);
        glPixelStorei(GL_UNPACK_ALIGNMENT, align);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, row);
        glBindTexture(GL_TEXTURE_2D, 0);
        // A failed upload is not remembered, so the next selection tries again.
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &t);
            return 0;
        }
        s_bank_tex[slot] = t;
    }
    s_selected_bank_tex = s_bank_tex[slot];
    return 1;
}
} // namespace

// Null brings the mods' own banks back. Textures already uploaded stay in the table until
// gl_banks_release.
void gl_set_bank_sources_for_test(const GlBankSources *sources) {
    s_bank_sources = sources ? *sources : kModBanks;
}

// Pass 0 when the context is already gone: the names are then forgotten without calling GL.
void gl_banks_release(int with_gl) {
    for (GLuint &t : s_bank_tex) {
        if (t && with_gl) glDeleteTextures(1, &t);
        t = 0;
    }
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}

void gl_banks_drop_selection(void) {
    s_selected_bank_tex = 0;
    s_selected_bank_live_clut = 0;
}

extern "C" {
// Takes a rectangle in VRAM units and writes it S times larger each way, returning the number of
// pixels or 0 if refused. stride is in bytes, capacity in pixels: 320x240 at scale 4 gives
// 1280x960, so stride must be at least 5120 and capacity at least 1,228,800.
int gl_read_display_argb(int x, int y, int w, int h, u32 *dst, int stride, int capacity, int *out_w, int *out_h) {
    const int S = s_out_scale;
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || !dst || !s_raster_ok || !s_ctx || S <= 0) return 0;
    if (x + w > 1024 || y + h > 512) return 0;
    const long long ws = (long long)w * S, hs = (long long)h * S;
    if ((long long)capacity < ws * hs || stride % 4 != 0 || (long long)stride < ws * 4) return 0;
    // Queued draws and the pending CPU upload go out first, or the read would miss them.
    gl_flush_batches(GL_SITE_READBACK);
    flush_cpu_upload();
    // With the hi-res window the picture is in the tile holding all its columns.
    GLuint fbo = s_hr_fbo;
    if (s_hiw) {
        hiw_flush_queue();
        fbo = 0;
        // One tile must hold the whole width; a rectangle lying across two finds none and the call
        // returns 0. The search ends at the first match, so x, made relative to that tile, is not
        // tested again.
        for (int i = 0; i < s_hiw_n && !fbo; ++i)
            if (s_hiw_t[i].x0 <= x && x + w <= s_hiw_t[i].x1) {
                fbo = s_hiw_t[i].fbo;
                x -= s_hiw_t[i].x0;
            }
    }
    if (!fbo) return 0;
    GLint read_fbo = 0, pack_buf = 0, row = 0, align = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buf);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // With a pack buffer bound, GL would take dst as an offset into that buffer instead of a
    // pointer.
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    glPixelStorei(GL_PACK_ROW_LENGTH, stride / 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // BGRA bytes read as a little-endian u32 give 0xAARRGGBB.
    glReadPixels(x * S, y * S, (GLsizei)ws, (GLsizei)hs, GL_BGRA, GL_UNSIGNED_BYTE, dst);
    glPixelStorei(GL_PACK_ROW_LENGTH, row);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, (GLuint)read_fbo);
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, (GLuint)pack_buf);
    // The surface's alpha is the mask bit, not opacity. Surface row 0 is VRAM row 0.
    const int pitch = stride / 4;
    for (long long r = 0; r < hs; ++r) {
        u32 *p = dst + r * pitch;
        for (long long c = 0; c < ws; ++c)
            p[c] |= 0xFF000000u;
    }
    if (out_w) *out_w = (int)ws;
    if (out_h) *out_h = (int)hs;
    return (int)(ws * hs);
}

int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *dst, int capacity, int *out_w, int *out_h) {
    gl_renderer_render_thread_sync("read_display_hires");
    // Rows are packed tight. The width is worked out in 64 bits, so a stride too large for int is
    // refused before the cast.
    const long long stride = (long long)w * (s_out_scale > 0 ? s_out_scale : 1) * 4;
    if (w <= 0 || stride > 0x7FFFFFFF) return 0;
    return gl_read_display_argb(x, y, w, h, dst, (int)stride, capacity, out_w, out_h);
}

int gl_renderer_texture_banks_supported(void) { return banks_allowed() ? 1 : 0; }

int gl_renderer_select_texture_bank(unsigned index) {
    gl_renderer_render_thread_sync("select_texture_bank");
    return select_bank(index);
}

int gl_renderer_select_texture_bank_live_clut(unsigned index) {
    gl_renderer_render_thread_sync("select_texture_bank_live_clut");
    const int ok = select_bank(index);
    // Set after select_bank, which clears it. Index 0 leaves it off, as there is no bank to use it
    // with.
    if (ok) s_selected_bank_live_clut = (index & 0xFFFF) != 0;
    return ok;
}

// Fills the structure even when rasterising is not available, with the scale and surface fields at
// 0, and returns 0 in that case.
int gl_renderer_scale_info(GlScaleInfo *out) {
    gl_rth_acquire("scale_info");
    if (!out) return 0;
    gl_renderer_render_thread_sync("scale_info");
    std::memset(out, 0, sizeof *out);
    const int D = s_gl_max_dim;
    const u64 B = s_vram_budget;
    out->requested_scale = s_req_scale;
    out->scale = s_raster_ok ? s_out_scale : 0;
    int most = 1;
    // Looks down from 32 for the largest scale within both limits, where 0 means no limit. The
    // memory cost is 4 MiB times the scale squared: a dimension of 16384 allows 16, but a budget
    // of 256 MiB brings that down to 8. If nothing fits, 1 is reported.
    for (int s = 32; s >= 1; --s)
        if ((D <= 0 || 1024 * s <= D) && (B == 0 || (u64)s * (u64)s * 4194304ull <= B)) {
            most = s;
            break;
        }
    out->max_scale = most;
    out->max_dim = D;
    out->clamp_reason = s_scale_clamp_reason;
    out->alloc_retries = s_scale_alloc_retries;
    out->budget_mib = (i32)(B / 1048576ull);
    out->surface_w = s_raster_ok ? 1024 * s_hr_alloc : 0;
    out->surface_h = s_raster_ok ? 512 * s_hr_alloc : 0;
    int ww = 0, wh = 0;
    if (s_ctx && s_win && gl_present_window_size(&ww, &wh)) {
        out->window_w = ww;
        out->window_h = wh;
    }
    out->hr_scale = s_raster_ok ? s_hr_scale : 0;
    out->hires_window = s_hiw;
    if (s_hiw_n > 0) {
        // The tile of the last presented columns, else the first.
        const HiwTile *t = &s_hiw_t[0];
        // A tile must hold all the presented columns to match, and if several do the last one
        // wins.
        for (int i = 0; i < s_hiw_n; ++i)
            if (s_hiw_t[i].x0 <= s_last_dx && s_last_dx + s_last_dw <= s_hiw_t[i].x1) t = &s_hiw_t[i];
        const int S = s_out_scale > 1 ? s_out_scale : 1;
        out->tile_x0 = t->x0;
        out->tile_w = t->x1 - t->x0;
        out->tile_px_w = (t->x1 - t->x0) * S;
        out->tile_px_h = 512 * S;
        u64 bytes = 0;
        // Each column costs 4096 bytes at scale 1 and grows with the scale squared, so a tile of
        // 512 columns at scale 4 adds 32 MiB.
        for (int i = 0; i < s_hiw_n; ++i)
            bytes += (u64)(s_hiw_t[i].x1 - s_hiw_t[i].x0) * (u64)S * (u64)S * 4096ull;
        out->tiles_mib = (i32)(bytes >> 20);
    }
    out->tile_grows = (i32)s_hiw_grows;
    out->tiles = s_hiw_n;
    out->ceiling = s_raster_ok ? s_alloc_scale : 0;
    return s_raster_ok ? 1 : 0;
}

// Each pointer may be null to skip that part. The queue's rectangle is the box around all valid
// uploads: (0,0)-(16,16) and (32,8)-(64,24) give (0,0)-(64,24) with a count of 2.
void gl_renderer_diag(i32 *gpu_dirty, GlDiagQueue *queue, GlDiagPack *pack) {
    gl_renderer_render_thread_sync("diag");
    if (gpu_dirty) *gpu_dirty = s_gpu_dirty;
    if (queue) {
        *queue = GlDiagQueue{};
        int n = 0;
        for (int i = 0; i < s_up_nrects; ++i) {
            const GlUploadRect &r = s_up_rects[i];
            if (!r.valid) continue;
            // The first valid rectangle starts the box. Taking minimums against the zeroed
            // structure would pin its corner to 0,0.
            if (n == 0) {
                queue->x0 = r.x0, queue->y0 = r.y0, queue->x1 = r.x1, queue->y1 = r.y1;
            } else {
                queue->x0 = r.x0 < queue->x0 ? r.x0 : queue->x0;
                queue->y0 = r.y0 < queue->y0 ? r.y0 : queue->y0;
                queue->x1 = r.x1 > queue->x1 ? r.x1 : queue->x1;
                queue->y1 = r.y1 > queue->y1 ? r.y1 : queue->y1;
            }
            ++n;
        }
        queue->count = n;
    }
    if (pack) {
        *pack = GlDiagPack{};
        if (s_pack_dirty.valid) {
            pack->valid = 1;
            pack->x0 = s_pack_dirty.x0, pack->y0 = s_pack_dirty.y0;
            pack->x1 = s_pack_dirty.x1, pack->y1 = s_pack_dirty.y1;
        }
    }
}

u64 gl_renderer_perf_prim_split(double *textured_share) {
    gl_renderer_render_thread_sync("perf_prim_split");
    // With nothing counted the share is 0 rather than a division by zero; 30 textured out of 120
    // gives 0.25.
    if (textured_share) *textured_share = s_scene_prims ? (double)s_scene_prims_tex / (double)s_scene_prims : 0.0;
    return s_scene_prims;
}

void gl_renderer_scene_prim_counts(u64 *prims, u64 *textured) {
    gl_renderer_render_thread_sync("scene_prim_counts");
    if (prims) *prims = s_scene_prims;
    if (textured) *textured = s_scene_prims_tex;
}

int gl_renderer_perf_aggregate(int, void *out) {
    gl_renderer_render_thread_sync("perf_aggregate");
    // The caller's buffer must hold at least 144 bytes, all of which are zeroed.
    if (out) std::memset(out, 0, 144);
    return 0;
}

int gl_renderer_set_ws_ablate(unsigned mode) {
    gl_renderer_render_thread_sync("set_ws_ablate");
    // A mode above 3 turns the setting off instead of being clamped, so 4 gives 0. The result is
    // the mode now in force.
    s_ws_ablate = mode > 3 ? 0 : (int)mode;
    return s_ws_ablate;
}

int gl_renderer_get_ws_ablate(void) { return s_ws_ablate; }
}
