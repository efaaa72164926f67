// VRAM coherence between the CPU copy and the GL surfaces: the upload queue with its merges, the
// upload flush that draws CPU rectangles into the hi-res surface with the mask bit in stencil, the
// pack to native pixels and the read-back of only what GL drew, the 24-bit video policy, the
// authority switches, the present-dirty tiles and the coherence ring with the debug comparisons.
#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "gl_internal.h"
#include "rt_ring.h"
#include "host.h"
#include "sdl_layer.h"
#include "textures.h"

// Keeps two copies of the 1024x512 VRAM in step: the CPU's 16-bit pixels in s_vram and the GL
// textures s_hr_tex and s_raw_tex. CPU writes are queued as rectangles, and flush_cpu_upload later
// reads their pixels from s_vram and draws them into GL. In the other direction gl_mark_gl_drawn
// widens two dirty boxes, pack_flush brings s_raw_tex up to date and ensure_cpu reads that into
// s_vram. Queued uploads have to go out before a pack or a read-back, or old GL pixels would land
// on newer CPU ones. While gl_software_authority holds, the CPU copy is the master and read-backs
// are cancelled.
int s_gpu_dirty, s_stencil_valid = 1, s_last_present_path = -1, s_force_present_remaining;
// Each box is one inclusive rectangle with a valid flag. s_cpu_dirty is what ensure_cpu still owes
// s_vram and s_pack_dirty what pack_flush still owes s_raw_tex; they are separate because a pack
// alone does not update the CPU copy.
GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale, s_d24_skip_fb;
// Holds coordinates only, both corners inclusive. The pixels are read from s_vram at flush time,
// so a second write to a rectangle already queued needs no new entry.
GlUploadRect s_up_rects[16];
int s_up_nrects;
// One bit per tile of 16x16 pixels: 32 rows of 64 bits cover 512 lines of 1024 pixels, with bit 0
// as the leftmost tile.
u64 s_present_dirty[32];
u64 s_probe_dirty_marks, s_probe_swap, s_probe_skip;

namespace {
constexpr u64 kRingSize = 65536;
GlCoherenceEntry s_coh_ring[kRingSize];
u64 s_coh_seq;
GlRendererRuntimeDiag s_rt_up_diag;
// -1 means the environment has not been read yet. The first use stores 0 or 1, so changing the
// variable later in the run has no effect.
int s_perf_diag = -1;
int s_pbo_upload = -1;
GLuint s_raw_pbo;

int env_on(const char *name) {
    const char *v = std::getenv(name);
    // Unset, empty and anything that starts with 0 count as off, so 01 is off while 1 and yes are
    // on.
    return v && v[0] && v[0] != '0';
}
bool perf_diag(void) {
    if (s_perf_diag < 0) s_perf_diag = env_on("PSX_RUNTIME_PERF_DIAG");
    return s_perf_diag != 0;
}
u64 ticks(void) { return perf_diag() ? psx_sdl_performance_counter() : 0; }

u32 to_rgba8(u16 p) {
    // Each 5-bit channel moves to the top of its byte with the low three bits zero, so 31 becomes
    // 248, not 255, and a shift right by three gives it back. Bit 15 becomes an alpha of 255 or 0:
    // 0x801F turns into 0xFF0000F8.
    const u32 r = (p & 31u) << 3, g = ((p >> 5) & 31u) << 3, b = ((p >> 10) & 31u) << 3;
    return r | g << 8 | b << 16 | ((p & 0x8000u) ? 0xFF000000u : 0u);
}

// The right and bottom edges are exclusive, so callers with inclusive rectangles pass x1 + 1 and
// y1 + 1. The six vertices stay in s_blit_vbo afterwards, which lets a caller repeat the quad with
// a bare glDrawArrays. s_blit_vao has to be bound already.
void blit_quad(int x0, int y0, int x1, int y1) {
    const float v[12] = {(float)x0, (float)y0, (float)x1, (float)y0, (float)x0, (float)y1,
                         (float)x1, (float)y0, (float)x0, (float)y1, (float)x1, (float)y1};
    p_glBindBuffer(GL_ARRAY_BUFFER, s_blit_vbo);
    p_glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STREAM_DRAW);
    glDrawArrays(GL_TRIANGLES, 0, 6);
}
} // namespace

int gl_hd_cpu_raster(void) {
    if (s_hd_cpu_raster < 0) s_hd_cpu_raster = env_on("PSX_HD_CPU_RASTER");
    return s_hd_cpu_raster;
}

// True when s_vram must not be overwritten from GL. gl_mark_gl_drawn then records no read-back,
// and ensure_cpu drops one that was recorded earlier.
int gl_software_authority(void) { return s_cpu_auth_dual || s_hd_native_authority || s_depth24_skip_up; }

void coh_push(int kind, int x0, int y0, int x1, int y1) {
    // Once the ring is full, a push overwrites the record made 65536 pushes before it.
    GlCoherenceEntry &e = s_coh_ring[s_coh_seq % kRingSize];
    e.frame = s_frame_count;
    e.kind = (u8)kind;
    e.x0 = (i16)x0;
    e.y0 = (i16)y0;
    e.x1 = (i16)x1;
    e.y1 = (i16)y1;
    ++s_coh_seq;
}

// Grows the box to the bounds of both rectangles. Columns 0..15 joined with 100..115 on the same
// rows become 0..115, untouched gap included, so users of the box may handle more pixels than were
// drawn.
void rect_add(GlDirtyRect *r, int x0, int y0, int x1, int y1) {
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    // The clamps invert a rectangle that lies wholly outside VRAM, and it is dropped here: x
    // 1100..1200 has become 1100..1023.
    if (x1 < x0 || y1 < y0) return;
    if (!r->valid) {
        *r = GlDirtyRect{x0, y0, x1, y1, 1};
        return;
    }
    if (x0 < r->x0) r->x0 = x0;
    if (y0 < r->y0) r->y0 = y0;
    if (x1 > r->x1) r->x1 = x1;
    if (y1 > r->y1) r->y1 = y1;
}

void gl_mark_gl_drawn(int x0, int y0, int x1, int y1) {
    // The native texture falls behind the hi-res surface whoever has authority, so the pack is
    // owed in both cases; only the read-back depends on it.
    rect_add(&s_pack_dirty, x0, y0, x1, y1);
    if (!gl_software_authority()) {
        rect_add(&s_cpu_dirty, x0, y0, x1, y1);
        s_gpu_dirty = 1;
    }
}

// Puts the tracking in the state of new surfaces: no GL drawing to read back, a valid stencil, all
// tiles dirty. The queue is emptied before the full rectangle is added, which makes that rectangle
// its single entry.
void gl_coherence_reset(void) {
    s_pack_dirty.valid = s_stencil_stale.valid = 0;
    s_up_nrects = 0;
    s_d24_skip_fb.valid = 0;
    up_add(0, 0, 1023, 511);
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    s_stencil_valid = 1;
    for (u64 &w : s_present_dirty)
        w = ~0ull;
    s_last_present_path = -1;
}

void gl_coherence_release(int with_gl) {
    // When with_gl is 0 there is no context to call into, so the buffer name is just forgotten.
    if (with_gl && s_raw_pbo) p_glDeleteBuffers(1, &s_raw_pbo);
    s_raw_pbo = 0;
    s_pack_dirty.valid = s_stencil_stale.valid = s_cpu_dirty.valid = s_d24_skip_fb.valid = 0;
    s_up_nrects = 0;
    s_gpu_dirty = 0;
    s_stencil_valid = 1;
}

// Tries to fold the rectangle into an existing entry before it takes a new slot. The search ends
// at the first entry that fits, so entries can still overlap; that costs a repeated upload of the
// same s_vram pixels and nothing else.
void up_add(int x0, int y0, int x1, int y1) {
    if (x1 < x0 || y1 < y0) return;
    if (x0 < 0) x0 = 0;
    if (y0 < 0) y0 = 0;
    if (x1 > 1023) x1 = 1023;
    if (y1 > 511) y1 = 511;
    if (x1 < x0 || y1 < y0) return;
    for (int i = 0; i < s_up_nrects; ++i) {
        GlUploadRect &e = s_up_rects[i];
        if (x0 >= e.x0 && x1 <= e.x1 && y0 >= e.y0 && y1 <= e.y1) return;
        if (x0 <= e.x0 && x1 >= e.x1 && y0 <= e.y0 && y1 >= e.y1) {
            e = GlUploadRect{x0, y0, x1, y1, 1};
            return;
        }
        // Same rows with touching or overlapping columns: 0..63 and 64..127 join into 0..127.
        // Equal heights make the result exact, which matters because an extra pixel could put an
        // old CPU value over something GL drew. The next test does the same for equal columns.
        if (e.y0 == y0 && e.y1 == y1 && e.x1 >= x0 - 1 && e.x0 <= x1 + 1) {
            e.x0 = e.x0 < x0 ? e.x0 : x0;
            e.x1 = e.x1 > x1 ? e.x1 : x1;
            return;
        }
        if (e.x0 == x0 && e.x1 == x1 && e.y1 >= y0 - 1 && e.y0 <= y1 + 1) {
            e.y0 = e.y0 < y0 ? e.y0 : y0;
            e.y1 = e.y1 > y1 ? e.y1 : y1;
            return;
        }
    }
    if (s_up_nrects == 16) {
        if (s_raster_ok) {
            flush_cpu_upload();
        } else {
            // Before the pipeline is up nothing can be flushed, so the 16 entries and the new one
            // collapse into one bounding box, gaps included.
            GlUploadRect b{x0, y0, x1, y1, 1};
            for (int i = 0; i < 16; ++i) {
                const GlUploadRect &e = s_up_rects[i];
                b.x0 = e.x0 < b.x0 ? e.x0 : b.x0;
                b.y0 = e.y0 < b.y0 ? e.y0 : b.y0;
                b.x1 = e.x1 > b.x1 ? e.x1 : b.x1;
                b.y1 = e.y1 > b.y1 ? e.y1 : b.y1;
            }
            s_up_rects[0] = b;
            s_up_nrects = 1;
            return;
        }
    }
    s_up_rects[s_up_nrects++] = GlUploadRect{x0, y0, x1, y1, 1};
}

// Addresses wrap at the VRAM edges, so a transfer can become up to four rectangles. With x = 1000
// and w = 100 the first covers 1000..1023 and the wrapped one 0..75, together 100 columns.
void up_add_transfer(int x, int y, int w, int h) {
    if (w <= 0 || h <= 0) return;
    x &= 1023;
    y &= 511;
    w = w < 1024 ? w : 1024;
    h = h < 512 ? h : 512;
    const int w0 = w < 1024 - x ? w : 1024 - x, h0 = h < 512 - y ? h : 512 - y;
    up_add(x, y, x + w0 - 1, y + h0 - 1);
    const bool wrap_x = x + w > 1024, wrap_y = y + h > 512;
    if (wrap_x) up_add(0, y, x + w - 1025, y + h0 - 1);
    if (wrap_y) up_add(x, 0, x + w0 - 1, y + h - 513);
    if (wrap_x && wrap_y) up_add(0, 0, x + w - 1025, y + h - 513);
}

void flush_cpu_upload(void) {
    // This return leaves the queue as it is, so rectangles gathered before the pipeline is up go
    // out with a later flush.
    if (s_up_nrects == 0 || !s_raster_ok || !s_vram) return;
    hiw_flush_queue(); // queued draws sample the texture this changes
    const bool diag = perf_diag();
    if (diag) {
        ++s_rt_up_diag.flushes;
        s_rt_up_diag.rects += (u64)s_up_nrects;
    }
    // Draws batched before the upload must reach the surface first, or they would land on top of
    // the new pixels.
    gl_flush_batches(GL_SITE_UPLOAD_INTERNAL);
    GlUploadRect rects[16];
    const int n = s_up_nrects;
    std::memcpy(rects, s_up_rects, sizeof(GlUploadRect) * (size_t)n);
    s_up_nrects = 0;
    glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
    for (int i = 0; i < n; ++i) {
        const GlUploadRect &r = rects[i];
        const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        coh_push(1, r.x0, r.y0, r.x1, r.y1);
        present_dirty_rect(r.x0, r.y0, r.x1, r.y1, 1);
        const u64 t0 = diag ? ticks() : 0;
        for (int row = 0; row < h; ++row) {
            // Rows are 1024 pixels apart in s_vram, while s_conv is packed at the rectangle's own
            // width. That is why the first upload uses a row length of 0 and the second 1024.
            const u16 *src = s_vram + (size_t)(r.y0 + row) * 1024 + r.x0;
            u32 *dst = s_conv + (size_t)row * (size_t)w;
            for (int c = 0; c < w; ++c)
                dst[c] = to_rgba8(src[c]);
        }
        const u64 t1 = diag ? ticks() : 0;
        glBindTexture(GL_TEXTURE_2D, s_up_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, s_conv);
        // The native texture takes the same rectangle unconverted, so uploaded pixels need no
        // pack.
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                        s_vram + (size_t)r.y0 * 1024 + r.x0);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        if (diag) {
            s_rt_up_diag.pixels += (u64)w * (u64)h;
            s_rt_up_diag.convert_ticks += t1 - t0;
            s_rt_up_diag.upload_ticks += ticks() - t1;
        }
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    const u64 t2 = diag ? ticks() : 0;
    const int S = s_hr_scale;
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, 1024 * S, 512 * S);
    glEnable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    p_glUseProgram(s_blit_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_up_tex);
    p_glUniform1i(s_uBlitMaskset, 0);
    p_glUniform1f(s_uBlitSrcDiv, (float)S);
    p_glUniform2f(s_uBlitSrcOff, 0.0f, 0.0f);
    p_glBindVertexArray(s_blit_vao);
    glEnable(GL_STENCIL_TEST);
    glStencilMask(1);
    // GL_REPLACE stores the reference value given to glStencilFunc, and the mask limits it to bit
    // 0: the first pass of a rectangle writes 0, the second writes 1. The other stencil bits keep
    // their content.
    glStencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    for (int i = 0; i < n; ++i) {
        const GlUploadRect &r = rects[i];
        // The scissor counts hi-res pixels: at scale 4, columns 16..31 give x = 64 and a width of
        // 64.
        glScissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        glStencilFunc(GL_ALWAYS, 0, 1);
        p_glUniform1i(s_uBlitStpPass, 1);
        blit_quad(r.x0, r.y0, r.x1 + 1, r.y1 + 1);
        glStencilFunc(GL_ALWAYS, 1, 1);
        p_glUniform1i(s_uBlitStpPass, 2);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }
    gl_reset_draw_state();
    hiw_upload_rects(rects, n);
    if (diag) s_rt_up_diag.draw_ticks += ticks() - t2;
}

// Refreshes the dirty box of s_raw_tex from one of two sources: s_vram itself when HD authority
// and the CPU raster are both on, otherwise the hi-res surface through the pack program.
void pack_flush(void) {
    if (!s_raster_ok || !s_pack_dirty.valid || s_fg_drawing) return;
    hiw_flush_queue();
    const GlDirtyRect r = s_pack_dirty;
    coh_push(6, r.x0, r.y0, r.x1, r.y1);
    s_pack_dirty.valid = 0;
    const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    if (s_hd_native_authority && gl_hd_cpu_raster() && s_vram) {
        if (s_pbo_upload < 0) s_pbo_upload = env_on("PSX_GL_PBO_UPLOAD");
        const u16 *first = s_vram + (size_t)r.y0 * 1024 + r.x0;
        glBindTexture(GL_TEXTURE_2D, s_raw_tex);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 2);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        if (s_pbo_upload) {
            if (!s_raw_pbo) p_glGenBuffers(1, &s_raw_pbo);
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, s_raw_pbo);
            // The last row needs only its own w pixels, so the copy ends there and does not read
            // past s_vram for a box at the bottom edge. A 16x2 box takes 2048 + 32 = 2080 bytes.
            p_glBufferData(GL_PIXEL_UNPACK_BUFFER, (GLsizeiptr)((size_t)(h - 1) * 2048 + (size_t)w * 2), first,
                           GL_STREAM_DRAW);
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, nullptr);
            // While a buffer is bound to this target, GL takes upload pointers as offsets into it,
            // so later uploads from memory need it unbound.
            p_glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        } else {
            glTexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, first);
        }
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glBindTexture(GL_TEXTURE_2D, 0);
        return;
    }
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_raw_fbo);
    glViewport(0, 0, 1024, 512);
    glEnable(GL_SCISSOR_TEST);
    glScissor(r.x0, r.y0, w, h);
    glDisable(GL_BLEND);
    glDisable(GL_STENCIL_TEST);
    p_glUseProgram(s_pack_prog);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    p_glUniform1i(s_uPackScale, s_hr_scale);
    p_glBindVertexArray(s_empty_vao);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    gl_reset_draw_state();
}

void ensure_cpu(void) {
    if (!s_raster_ok || !s_gpu_dirty || !s_vram) return;
    // Here the read-back is cancelled, not done. Code that raises an authority flag must therefore
    // call this function first if it wants to keep what GL drew.
    if (gl_software_authority() || psx_netplay_active()) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
        return;
    }
    gl_flush_batches(GL_SITE_ENSURE_CPU);
    flush_cpu_upload();
    pack_flush();
    // A set s_gpu_dirty without a valid box leaves the extent unknown, so the whole VRAM is read.
    const GlDirtyRect r = s_cpu_dirty.valid ? s_cpu_dirty : GlDirtyRect{0, 0, 1023, 511, 1};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    // The row length makes glReadPixels step 1024 pixels per line, which fills the rectangle in
    // place and leaves its neighbours alone.
    glPixelStorei(GL_PACK_ROW_LENGTH, 1024);
    glReadPixels(r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                 s_vram + (size_t)r.y0 * 1024 + r.x0);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    coh_push(7, r.x0, r.y0, r.x1, r.y1);
}

namespace {
struct Band {
    int x, y, w, h;
};
Band display_band(void) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    // A 24-bit pixel takes three bytes, one and a half VRAM columns: a width of 320 gives (960 +
    // 1) / 2 = 480 columns. The minimum of 8 by 1 keeps the band from being empty.
    const int bw0 = (info.width * 3 + 1) / 2;
    return Band{info.display_x & 1023, info.display_y & 511, bw0 > 8 ? bw0 : 8, info.height > 1 ? info.height : 1};
}
} // namespace

void depth24_mark_scanout_band(void) {
    if (!gpu_display_is_depth24()) return;
    const Band b = display_band();
    const int x1 = b.x + b.w - 1 < 1023 ? b.x + b.w - 1 : 1023, y1 = b.y + b.h - 1 < 511 ? b.y + b.h - 1 : 511;
    if (x1 < b.x || y1 < b.y) return;
    // The band joins those marked before it, and depth24_upload_policy uploads the whole box when
    // the 24-bit display ends.
    GlDirtyRect r = s_d24_skip_fb;
    rect_add(&r, b.x, b.y, x1, y1);
    s_d24_skip_fb = r;
}

int depth24_is_frame_upload(int x, int y, int w, int h) {
    if (!(w > 256 || h > 256)) return 0;
    const Band b = display_band();
    const int xa = x & 1023, ya = y & 511;
    if (!(ya < b.y + b.h && b.y < ya + h && b.x < xa + w && xa < b.x + b.w)) return 0;
    // Either test is enough. For a band of 480x240 that means a height of 232 to 256 with at least
    // 360 columns, or an area of at least 57600 pixels.
    return (h >= b.h - 8 && h <= b.h + 16 && w >= b.w * 3 / 4) || (i64)w * h >= (i64)b.w * b.h / 2;
}

void depth24_upload_policy(void) {
    if (!s_raster_ok) return;
    // Nothing is recorded while the display is 24-bit, so the render thread never sees one (and
    // does not read the GPU's display state under the emulation thread's feet).
    const int d24 = rt_on_render_thread() ? 0 : gpu_display_is_depth24();
    if (d24 && !s_depth24_skip_up) {
        // This has to run before s_depth24_skip_up is raised: with the flag up, ensure_cpu would
        // cancel the read-back and pixels that only GL holds would be lost.
        ensure_cpu();
        // Textures queued just before a movie still reach GL.
        flush_cpu_upload();
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 1;
    } else if (!d24 && s_depth24_skip_up) {
        s_depth24_skip_up = 0;
        if (s_d24_skip_fb.valid) {
            // GL gets the last frame the guest wrote from the CPU copy, which keeps it.
            const GlDirtyRect b = s_d24_skip_fb;
            up_add(b.x0, b.y0, b.x1, b.y1);
            present_dirty_rect(b.x0, b.y0, b.x1, b.y1, 1);
            s_d24_skip_fb.valid = 0;
        }
        gl_flush_batches(GL_SITE_DEPTH24);
        flush_cpu_upload();
        gpu_depth24_upload_span_reset();
        gl_renderer_invalidate_present();
    }
}

void gl_vram_upload_open(int open) {
    // Lowered before the postponed switch runs, or gl_renderer_set_hd_texture_mode would see the
    // transfer as open and postpone itself again.
    s_rth_a0_open = open ? 1 : 0;
    if (!open && s_hd_authority_pending) gl_renderer_set_hd_texture_mode(1);
}

extern "C" {
void gl_renderer_sync_cpu(void) {
    gl_rth_acquire("sync_cpu");
    ensure_cpu();
}

// While recording the uploads are flushed in order on the render thread: nothing to do here.
void gl_renderer_flush_cpu_uploads(void) {
    if (rth_recording()) return;
    gl_flush_batches(GL_SITE_UPLOAD_PUBLIC);
    flush_cpu_upload();
}

void gl_renderer_set_cpu_auth_dual(int on) {
    gl_rth_acquire("set_cpu_auth_dual");
    s_cpu_auth_dual = on ? 1 : 0;
    if (on) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
}
int gl_renderer_cpu_auth_dual(void) { return s_cpu_auth_dual; }

void gl_renderer_set_hd_texture_mode(int on) {
    gl_rth_acquire("set_hd_texture_mode");
    on = on ? 1 : 0;
    // The newest request replaces a waiting one, so switching the mode off during a transfer
    // cancels a postponed switch on.
    s_hd_authority_pending = 0;
    // Mid-transfer the CPU copy is half written: the switch waits for the upload to close.
    if (on && !s_hd_native_authority && s_raster_ok && s_rth_a0_open) {
        s_hd_authority_pending = 1;
        return;
    }
    if (s_hd_native_authority == on) return;
    if (s_raster_ok) {
        gl_flush_batches(GL_SITE_HD_MODE);
        flush_cpu_upload();
        // Read back while the flag is still off; once it is set, ensure_cpu only clears its
        // records.
        if (on) ensure_cpu();
    }
    s_hd_native_authority = on;
    s_gpu_dirty = 0;
    s_cpu_dirty.valid = 0;
    if (on) gl_banks_drop_selection();
    if (!on && s_raster_ok) gl_renderer_restage_vram_after_savestate();
}

int gl_renderer_restage_vram_after_savestate(void) {
    gl_rth_acquire("restage_vram_after_savestate");
    gpu_hd_textures_restage(); // the replacement tracking follows the VRAM that is put back
    if (s_raster_ok && s_vram) {
        s_up_nrects = 0;
        s_d24_skip_fb.valid = 0;
        s_depth24_skip_up = 0;
        up_add(0, 0, 1023, 511);
        flush_cpu_upload();
        if (gpu_display_is_depth24()) {
            // The full upload has just sent this frame. Skipping starts again at once because the
            // display is still 24-bit, with the band marked so that it is uploaded when the mode
            // ends.
            s_depth24_skip_up = 1;
            depth24_mark_scanout_band();
        }
    }
    const int soft = s_cpu_auth_dual || s_hd_native_authority;
    if (soft) {
        s_gpu_dirty = 0;
        s_cpu_dirty.valid = 0;
    }
    return soft;
}

void gl_renderer_present_probe_reset(void) {
    gl_rth_acquire("present_probe_reset"); s_probe_skip = s_probe_swap = s_probe_dirty_marks = 0; }

// Reads and clears the counters the caller asks for; one passed as null keeps counting.
// force_remaining is read without being cleared.
void gl_renderer_present_probe_take(u64 *skips, u64 *swaps, u64 *marks, i32 *force_remaining) {
    gl_rth_acquire("present_probe_take");
    if (skips) *skips = s_probe_skip, s_probe_skip = 0;
    if (swaps) *swaps = s_probe_swap, s_probe_swap = 0;
    if (marks) *marks = s_probe_dirty_marks, s_probe_dirty_marks = 0;
    if (force_remaining) *force_remaining = s_force_present_remaining;
}

int gl_renderer_present_rect_dirty(int x, int y, int w, int h) {
    gl_rth_acquire("present_rect_dirty");
    if (!s_raster_ok || w <= 0 || h <= 0) return 0;
    int x0 = x < 0 ? 0 : x, y0 = y < 0 ? 0 : y;
    const i64 xe = (i64)x + w, ye = (i64)y + h;
    const int x1 = (int)(xe > 1024 ? 1023 : xe - 1), y1 = (int)(ye > 512 ? 511 : ye - 1);
    if (x1 < x0 || y1 < y0) return 0;
    const int c0 = x0 >> 4, c1 = x1 >> 4;
    // One bit per tile column: x 100..119 touches tiles 6 and 7, so the mask is 3 << 6 = 0xC0.
    const u64 bits = (c1 - c0 == 63 ? ~0ull : ((1ull << (c1 - c0 + 1)) - 1)) << c0;
    for (int r = y0 >> 4; r <= y1 >> 4; ++r)
        if (s_present_dirty[r] & bits) return 1;
    return 0;
}

// Fills out with w * h native pixels, no gap between rows. The rectangle is added to the pack box
// first so that pack_flush covers it. s_cpu_dirty is left alone, so a peek does not settle a
// read-back that is still owed.
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out) {
    gl_rth_acquire("fbo_peek");
    if (!s_raster_ok || !s_ctx || !out || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1024 || y + h > 512)
        return 0;
    gl_flush_batches(GL_SITE_ENSURE_CPU);
    flush_cpu_upload();
    rect_add(&s_pack_dirty, x, y, x + w - 1, y + h - 1);
    pack_flush();
    coh_push(10, x, y, x + w - 1, y + h - 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    // A row of 3 pixels is 6 bytes, which the usual alignment of 4 would pad to 8 and so shift the
    // following rows.
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, out);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}


int gl_renderer_vram_diff(u32 *count, i32 box[4], i32 samples_xy[16], u16 samples_values[16]) {
    gl_rth_acquire("vram_diff");
    if (!s_raster_ok || !s_ctx || !s_vram) return 0;
    u16 *gl = static_cast<u16 *>(std::malloc(1024 * 512 * 2));
    if (!gl) return 0;
    gl_flush_batches(GL_SITE_ENSURE_CPU);
    flush_cpu_upload();
    rect_add(&s_pack_dirty, 0, 0, 1023, 511);
    pack_flush();
    coh_push(11, 0, 0, 1023, 511);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 2);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, gl);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    u32 n = 0;
    i32 b[4] = {1024, 512, -1, -1};
    int samples = 0;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const u16 g = gl[y * 1024 + x], c = s_vram[y * 1024 + x];
            if (g == c) continue;
            ++n;
            b[0] = x < b[0] ? x : b[0];
            b[1] = y < b[1] ? y : b[1];
            b[2] = x > b[2] ? x : b[2];
            b[3] = y > b[3] ? y : b[3];
            // Samples the 1st, 978th, 1955th difference and so on, at most eight, so that they
            // spread over a large mismatch. GL's value is stored first, the CPU's second.
            if (n % 977 == 1 && samples < 8) {
                if (samples_xy) samples_xy[samples * 2] = x, samples_xy[samples * 2 + 1] = y;
                if (samples_values) samples_values[samples * 2] = g, samples_values[samples * 2 + 1] = c;
                ++samples;
            }
        }
    std::free(gl);
    if (count) *count = n;
    if (box) std::memcpy(box, b, sizeof b);
    return samples + 1; // 0 stays the refusal, also when nothing differs
}

u64 gl_renderer_coh_total(void) {
    gl_rth_acquire("coh_total");
    return s_coh_seq;
}
int gl_renderer_coh_get(u64 index, GlCoherenceEntry *out) {
    gl_rth_acquire("coh_get");
    // Refuses records not yet written and those already overwritten: with a total of 65540,
    // indices 4 to 65539 can be read.
    if (!out || index >= s_coh_seq || s_coh_seq - index > kRingSize) return 0;
    *out = s_coh_ring[index % kRingSize];
    return 1;
}
void gl_renderer_runtime_diag(GlRendererRuntimeDiag *out) {
    if (out) *out = s_rt_up_diag;
}
}
