// The renderer's side of a render pass and of a local view: whether one can run, the backups of
// the pass rectangle in every surface (kept between passes and reused while nothing changed), the
// journal's backups of rectangles written outside it, and the restore that puts every surface and
// the renderer's dirty tracking back, proven by read-back when verification is on.
#include <cstdlib>
#include <cstring>

#include "gl_internal.h"
#include "gpu.h"
#include "passes_internal.h"
#include "perf_counter.h"

// The rectangle is in unscaled VRAM pixels, on a grid of 1024 by 512. It stays set after a
// restore, so s_pass_active decides whether a pass is open, and s_pass_local adds that it is a
// local view (type 2).
int s_pass_local, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
u32 s_pass_leaks;
RenderPassJournal s_pass_journal;
// One-shot switch: the next colour texture is made 0 by 0, so its framebuffer comes out
// incomplete, and the flag then clears itself.
int s_pass_fbo_refuse_for_test;
// -1 means the environment has not been read yet; afterwards this holds 0 or 1. s_pass_verify
// works the same way.
int s_pass_force_refuse = -1;
int s_pass_verify = -1;
u64 s_pj_total, s_pb_reused, s_local_commits;
int s_pv_ok = 1;
RenderPassBeginDiag s_pass_begin_diag;
// s_pass_allocs counts each texture, renderbuffer and framebuffer made by pass_make_color_fbo. The
// second value is its snapshot at begin, so the difference is what was made since then.
u32 s_pass_allocs, s_pass_allocs_begin;
int s_pgen_write;

namespace {

struct PassFbo {
    GLuint tex, rb, fbo;
    int w, h;
};

// The renderer state a pass may change besides the pixels.
struct SavedState {
    GlDirtyRect cpu_dirty, pack_dirty;
    GlUploadRect up_rects[16];
    int up_nrects, gpu_dirty, stencil_valid, force_present_remaining, last_present_path;
    int last_dx, last_dy, last_dw, last_dh;
    u64 present_dirty[32];
};

PassFbo s_pb_hr, s_pb_raw, s_pb_wide;
// The wide framebuffer that s_pb_wide was copied from, or 0 when the backup holds no wide surface.
// Both reuse and restore compare it with the current one.
GLuint s_pb_wide_src;
u16 *s_pb_cpu;
u64 s_pb_cpu_cap; // pixels
SavedState s_pb_state;
// Place, size and scale the backups were taken at. s_pb_valid is set only by a restore that put
// everything back, because only then do backups and surfaces agree.
int s_pb_x, s_pb_y, s_pb_w, s_pb_h, s_pb_scale, s_pb_valid;

struct JournalFbos {
    PassFbo hr, raw;
};
// Slot i belongs to entry i of s_pass_journal. The framebuffers outlive the pass, so a later entry
// of the same size in that slot needs no new objects.
JournalFbos s_pj[RENDER_PASS_JOURNAL_CAP];

// Verification read-backs: [0] at begin, [1] at restore.
u8 *s_pv_hr[2], *s_pv_raw[2];
u64 s_pv_hr_cap[2], s_pv_raw_cap[2];
u64 s_pv_cpu_hash;

// Covers all of CPU VRAM: 131072 words of 8 bytes are 1 MiB, which is 1024 * 512 pixels of 2
// bytes. Without VRAM it returns 0 at both begin and restore, so the two still compare equal.
u64 cpu_vram_hash(void) {
    if (!s_vram) return 0;
    u64 h = 0x14650FB0739D0383ull;
    const u8 *p = reinterpret_cast<const u8 *>(s_vram);
    for (u64 i = 0; i < 131072; ++i) {
        u64 word = 0;
        // Byte 7 is shifted in first and byte 0 ends up lowest, so the word does not depend on the
        // host's byte order.
        for (int b = 7; b >= 0; --b)
            word = word << 8 | p[i * 8 + static_cast<u64>(b)];
        h ^= word;
        h *= 0x100000001B3ull;
    }
    return h;
}

// The slot must be 0 to 3. Callers look it up from a nonzero wide framebuffer first, because
// wide_slot_of answers -1 for 0 or an unknown one.
int wide_scale_of(int slot) { return s_wide_as[slot] > s_out_scale ? s_wide_as[slot] : s_out_scale; }

int wide_slot_of(GLuint fbo) {
    for (int i = 0; i < 4; ++i)
        if (fbo && s_wide_fbo[i] == fbo) return i;
    return -1;
}

// Must list the same fields as restore_state; a field added to one and not the other would either
// leak out of the pass or be restored to a stale value.
void save_state(SavedState &st) {
    st.cpu_dirty = s_cpu_dirty;
    st.pack_dirty = s_pack_dirty;
    std::memcpy(st.up_rects, s_up_rects, sizeof st.up_rects);
    st.up_nrects = s_up_nrects;
    st.gpu_dirty = s_gpu_dirty;
    st.stencil_valid = s_stencil_valid;
    st.force_present_remaining = s_force_present_remaining;
    st.last_present_path = s_last_present_path;
    st.last_dx = s_last_dx, st.last_dy = s_last_dy, st.last_dw = s_last_dw, st.last_dh = s_last_dh;
    std::memcpy(st.present_dirty, s_present_dirty, sizeof st.present_dirty);
}

void restore_state(const SavedState &st) {
    s_cpu_dirty = st.cpu_dirty;
    s_pack_dirty = st.pack_dirty;
    std::memcpy(s_up_rects, st.up_rects, sizeof st.up_rects);
    s_up_nrects = st.up_nrects;
    s_gpu_dirty = st.gpu_dirty;
    s_stencil_valid = st.stencil_valid;
    s_force_present_remaining = st.force_present_remaining;
    s_last_present_path = st.last_present_path;
    s_last_dx = st.last_dx, s_last_dy = st.last_dy, s_last_dw = st.last_dw, s_last_dh = st.last_dh;
    std::memcpy(s_present_dirty, st.present_dirty, sizeof st.present_dirty);
}

// Returns 0 so that a refusing begin can record its reason and leave in one statement.
int fail(const char *reason) {
    s_pass_begin_diag.reason = reason;
    return 0;
}

int fail_resource(const char *name) {
    s_pass_begin_diag.resource = name;
    return fail(name);
}

void delete_fbo(PassFbo &f) {
    if (f.fbo) p_glDeleteFramebuffers(1, &f.fbo);
    if (f.tex) glDeleteTextures(1, &f.tex);
    if (f.rb) p_glDeleteRenderbuffers(1, &f.rb);
    f = PassFbo{};
}

int make_hr_fbo(PassFbo &f, int w, int h) {
    return pass_make_color_fbo(&f.tex, &f.rb, &f.fbo, &f.w, &f.h, w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
}
// This surface holds 16-bit unsigned integers and has no renderbuffer, so it can be copied with
// the colour bit only.
int make_raw_fbo(PassFbo &f, int w, int h) {
    return pass_make_color_fbo(&f.tex, nullptr, &f.fbo, &f.w, &f.h, w, h, GL_R16UI, GL_RED_INTEGER,
                               GL_UNSIGNED_SHORT);
}

// Type 0 is a render pass, 1 a stereo eye and 2 a local view. A result of 0 means it can run.
int status_for(int type) {
    return type == 2   ? gl_renderer_local_view_unavailable()
           : type == 1 ? gl_renderer_stereo_unavailable()
                       : gl_renderer_pass_unavailable();
}

// Bit i of the mask stands for generation i: with 0 and 2 valid the mask is 5. This only picks a
// slot; s_pgen_write changes later, once the generation has been opened.
int generation_write_slot(void) {
    u32 valid = 0;
    u64 orders[3];
    for (int i = 0; i < 3; ++i) {
        if (s_pgen[i].valid) valid |= 1u << i;
        orders[i] = s_pgen[i].order;
    }
    return render_pass_generation_write(s_pgen_cur, valid, orders, 3);
}

// The old contents are lost, since the buffer is freed before the new one is requested. After a
// failed allocation the pointer is null and the capacity 0, which lets the next call try again.
int grow(u8 **buf, u64 *cap, u64 need) {
    if (*cap >= need && *buf) return 1;
    std::free(*buf);
    *buf = static_cast<u8 *>(std::malloc(need));
    *cap = *buf ? need : 0;
    return *buf != nullptr;
}

} // namespace

/* [SECTION] Begin and restore ------------------------------------------------------------ */

void read_refuse_env(void) {
    // A value already set, by an earlier read or by gl_renderer_pass_force_refuse, wins over the
    // environment.
    if (s_pass_force_refuse >= 0) return;
    const char *v = std::getenv("PSX_RENDER_PASS_REFUSE");
    // Only the first character counts: unset, empty and "0" mean off, "1" and "yes" mean on.
    s_pass_force_refuse = v && *v && *v != '0';
    if (s_pass_force_refuse)
        std::printf("velkaroth: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
}

int pass_verify_on(void) {
    if (s_pass_verify < 0) {
        const char *v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = v && *v && *v != '0';
    }
    return s_pass_verify;
}

// Work queued before a begin belongs to the state that is backed up, and work queued during a pass
// belongs to its picture. Flushing at both ends keeps each on its own side of the copies.
void flush_pending(void) {
    flush_flat_batch_impl();
    flush_tex_batch_impl();
    hiw_flush_queue();
    flush_cpu_upload();
}

int transaction_begin(int x, int y, int w, int h, int open_generation, int period, int reuse_backups,
                      int type) {
    // The diagnostics are cleared and filled before the first check, so a refused begin still
    // reports the state it saw.
    RenderPassBeginDiag &d = s_pass_begin_diag;
    d = RenderPassBeginDiag{};
    d.status = status_for(type);
    d.active = s_pass_active;
    d.open_gen = open_generation;
    d.hr_scale = s_hr_scale;
    d.out_scale = s_out_scale;
    d.source_path = s_interp_source_path;
    d.capture_w = s_interp_w;
    d.capture_h = s_interp_h;
    // The slot is taken only once the begin gets past every check that could refuse it.
    const int g = type == 0 && open_generation ? generation_write_slot() : s_pgen_write;
    d.generation = g;
    d.valid = s_pgen[g].valid;
    d.promoted = s_pgen[g].promoted;
    const int rect[4] = {s_pgen[g].x, s_pgen[g].y, s_pgen[g].w, s_pgen[g].h};
    std::memcpy(d.generation_rect, rect, sizeof d.generation_rect);

    if (d.status != 0) return fail("gl_status");
    if (s_pass_active) return fail("gl_active");
    // Touching the edge is allowed: x = 704 with w = 320 reaches exactly 1024 and passes, while x
    // = 705 is refused. The row copies below rely on this range.
    if (w < 1 || h < 1 || x < 0 || y < 0 || x + w > 1024 || y + h > 512) return fail("rect_range");

    s_pass_allocs_begin = s_pass_allocs;
    flush_pending();

    const int S = s_hr_scale;
    const GLuint wide_fbo = s_interp_source_path == 1 ? pass_wide_fbo_for(x) : 0;
    d.wide = wide_fbo != 0;
    int cx = x, cy = y, cw = w, ch = h;
    // The crop is an offset into the pass rectangle and must fit inside it. With x = 0, w = 320,
    // an offset of 8 and a crop width of 304, the right edge is 312, so cx = 8 and cw = 304; at
    // scale 2 the requested width is 608.
    if (type == 0 && !d.wide && s_present_crop_w > 0 && s_present_crop_h > 0) {
        if (s_present_crop_dx < 0 || s_present_crop_dy < 0 || s_present_crop_dx + s_present_crop_w > w ||
            s_present_crop_dy + s_present_crop_h > h)
            return fail("present_crop");
        cx = x + s_present_crop_dx, cy = y + s_present_crop_dy;
        cw = s_present_crop_w, ch = s_present_crop_h;
    }
    const int slot = wide_slot_of(wide_fbo);
    d.requested_w = d.wide ? wide_scale_of(slot) * s_wide_w : S * cw;
    d.requested_h = S * ch;

    if (type == 0) {
        // Opening reserves the slot for this rectangle. A begin that does not open one continues
        // s_pgen_write, and so demands that it is valid, not yet promoted and made for exactly the
        // same rectangle.
        const RenderPassGeneration &gen = s_pgen[g];
        if (open_generation) {
            if (d.requested_w != s_interp_w || d.requested_h != s_interp_h) return fail("capture_size");
            if (!pass_gen_open(g, x, y, w, h, cx, cy, cw, ch, d.requested_w, d.requested_h, d.wide, period))
                return fail("generation_reserve");
            s_pgen_write = g;
        } else if (!gen.valid || gen.promoted || gen.x != x || gen.y != y || gen.w != w || gen.h != h) {
            return fail("generation_state");
        }
    }

    // Looked up whatever the source path is: wide_fbo above matters for the captured picture only,
    // but a wide surface at this x needs a backup in either case.
    const GLuint wide_now = pass_wide_fbo_for(x);
    // These tests compare geometry, scale and wide surface, not pixels. By setting reuse_backups
    // the caller vouches that nothing in the rectangle or the saved state has changed since the
    // last restore.
    if (reuse_backups && s_pb_valid && s_pb_x == x && s_pb_y == y && s_pb_w == w && s_pb_h == h &&
        s_pb_scale == S && s_pb_wide_src == wide_now) {
        ++s_pb_reused;
    } else {
        // Dropped before the first overwrite, so that a failure halfway through leaves no mixed
        // backup for a later begin to reuse.
        s_pb_valid = 0;
        if (!make_hr_fbo(s_pb_hr, S * w, S * h)) return fail_resource("backup_hr");
        pass_blit(s_hr_fbo, s_pb_hr.fbo, S * x, S * y, 0, 0, S * w, S * h,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (!make_raw_fbo(s_pb_raw, w, h)) return fail_resource("backup_raw");
        pass_blit(s_raw_fbo, s_pb_raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
        s_pb_wide_src = 0;
        if (wide_now) {
            const int ws = wide_scale_of(wide_slot_of(wide_now));
            if (!make_hr_fbo(s_pb_wide, ws * s_wide_w, ws * h)) return fail_resource("backup_wide");
            // A wide surface belongs to one base x, so its columns start at 0 and the full width
            // is copied; only the rows follow the pass rectangle.
            pass_blit(wide_now, s_pb_wide.fbo, 0, ws * y, 0, 0, ws * s_wide_w, ws * h,
                      GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
            s_pb_wide_src = wide_now;
        }
        const u64 pixels = static_cast<u64>(w) * static_cast<u64>(h);
        if (s_pb_cpu_cap < pixels) {
            std::free(s_pb_cpu);
            s_pb_cpu_cap = 0;
            s_pb_cpu = static_cast<u16 *>(std::malloc(pixels * sizeof(u16)));
            if (!s_pb_cpu) return fail_resource("backup_cpu");
            s_pb_cpu_cap = pixels;
        }
        // VRAM rows are 1024 pixels apart while the backup is packed to w. For x = 16 and y = 2
        // the first pixel read is 2 * 1024 + 16 = 2064.
        if (s_vram)
            for (int row = 0; row < h; ++row)
                std::memcpy(s_pb_cpu + static_cast<u64>(row) * w,
                            s_vram + static_cast<u64>(y + row) * 1024 + x,
                            static_cast<size_t>(w) * sizeof(u16));
        // Taken after flush_pending, so the saved tracking matches the pixels just copied.
        save_state(s_pb_state);
        s_pb_x = x, s_pb_y = y, s_pb_w = w, s_pb_h = h, s_pb_scale = S;
    }

    // pass_verify_read takes its rectangle from these, so they must be set before it runs.
    s_pass_x = x, s_pass_y = y, s_pass_w = w, s_pass_h = h;
    // Reads the live surfaces and not the backups, so a backup reused although the pixels had
    // changed shows up as a mismatch at restore.
    if (pass_verify_on()) {
        pass_verify_read(&s_pv_hr[0], &s_pv_hr_cap[0], &s_pv_raw[0], &s_pv_raw_cap[0]);
        s_pv_cpu_hash = cpu_vram_hash();
    }
    s_pass_journal.count = 0;
    s_pass_active = 1;
    s_pass_local = type == 2;
    return 1;
}

// Undoes the pass from the newest copy to the oldest: journal entries, then the pass rectangle,
// then CPU VRAM and the tracking. With keep_view the colour drawn in the rectangle stays, while
// its stencil, the raw surface and CPU VRAM still go back.
void transaction_restore_ex(int keep_view) {
    if (!s_pass_active) return;
    const int S = s_hr_scale;
    const GLbitfield mask = keep_view ? GL_STENCIL_BUFFER_BIT : GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
    // Last entry first, because rectangles can overlap. If entry 1 was copied after a write inside
    // entry 0, it holds changed pixels, and entry 0 has to land on top of it.
    for (int i = s_pass_journal.count; i-- > 0;) {
        const int jx = s_pass_journal.x[i], jy = s_pass_journal.y[i];
        const int jw = s_pass_journal.w[i], jh = s_pass_journal.h[i];
        pass_blit(s_pj[i].hr.fbo, s_hr_fbo, 0, 0, S * jx, S * jy, S * jw, S * jh,
                  GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        pass_blit(s_pj[i].raw.fbo, s_raw_fbo, 0, 0, jx, jy, jw, jh, GL_COLOR_BUFFER_BIT);
    }
    render_pass_journal_rollback(&s_pass_journal, s_vram, 1024);

    const int x = s_pass_x, y = s_pass_y, w = s_pass_w, h = s_pass_h;
    // This backup dates from the begin and is older than any journal entry, so it comes after them
    // and wins where they overlap.
    pass_blit(s_pb_hr.fbo, s_hr_fbo, 0, 0, S * x, S * y, S * w, S * h, mask);
    pass_blit(s_pb_raw.fbo, s_raw_fbo, 0, 0, x, y, w, h, GL_COLOR_BUFFER_BIT);
    // A wide surface made again since the begin holds nothing the backup describes.
    const GLuint wide_now = pass_wide_fbo_for(x);
    if (s_pb_wide_src && wide_now == s_pb_wide_src) {
        const int slot = wide_slot_of(wide_now), ws = wide_scale_of(slot);
        pass_blit(s_pb_wide.fbo, wide_now, 0, 0, 0, ws * y, ws * s_wide_w, ws * h, mask);
        const int y0 = y < 0 ? 0 : y, y1 = y + h > 512 ? 512 : y + h;
        wst_add(slot, 0, y0, s_wide_w, y1);
    }
    if (s_vram && s_pb_cpu)
        for (int row = 0; row < h; ++row)
            std::memcpy(s_vram + static_cast<u64>(y + row) * 1024 + x, s_pb_cpu + static_cast<u64>(row) * w,
                        static_cast<size_t>(w) * sizeof(u16));
    // Comes after the copies, so tracking changed by the steps above is overwritten as well.
    restore_state(s_pb_state);
    s_pass_active = 0;
    s_pass_local = 0;
    // A kept view leaves colours that differ from the backup, so the next begin has to copy again.
    s_pb_valid = !keep_view;
    if (keep_view) {
        // The corners are inclusive: x = 0 and w = 320 give 0 to 319. The call follows
        // restore_state, which would otherwise put the old dirty marks back over it.
        present_dirty_rect(x, y, x + w - 1, y + h - 1, 1);
        // The colours differ from those at begin on purpose, so there is nothing to compare.
        s_pv_ok = 1;
        return;
    }
    if (!pass_verify_on()) return;
    pass_verify_read(&s_pv_hr[1], &s_pv_hr_cap[1], &s_pv_raw[1], &s_pv_raw_cap[1]);
    // For 320 by 240 at scale 2 this is 2 * 2 * 320 * 240 * 4 = 1228800 bytes, and 153600 for the
    // raw surface.
    const u64 hr_bytes = static_cast<u64>(S) * S * w * h * 4, raw_bytes = static_cast<u64>(w) * h * 2;
    // Pointers and capacities are tested before memcmp, so a read-back that got no memory counts
    // as a failed proof. The hash spans all of CPU VRAM, so it also catches a changed write
    // outside the rectangle that the journal did not undo.
    s_pv_ok = s_pv_hr[0] && s_pv_hr[1] && s_pv_raw[0] && s_pv_raw[1] && s_pv_hr_cap[0] >= hr_bytes &&
              s_pv_hr_cap[1] >= hr_bytes && s_pv_raw_cap[0] >= raw_bytes && s_pv_raw_cap[1] >= raw_bytes &&
              std::memcmp(s_pv_hr[0], s_pv_hr[1], hr_bytes) == 0 &&
              std::memcmp(s_pv_raw[0], s_pv_raw[1], raw_bytes) == 0 && cpu_vram_hash() == s_pv_cpu_hash;
}

/* [SECTION] Objects and copies ------------------------------------------------------------- */

int pass_make_color_fbo(GLuint *tex, GLuint *rb, GLuint *fbo, int *w_out, int *h_out, int w, int h,
                        GLenum internal_format, GLenum format, GLenum type) {
    // Same size means the objects are kept with their old pixels; callers overwrite them with a
    // blit.
    if (*fbo && *w_out == w && *h_out == h) return 1;
    RenderPassBeginDiag &d = s_pass_begin_diag;
    // glGetError also clears the flag it returns, so an older error is stored apart from one
    // raised while creating the objects.
    d.gl_error_before = static_cast<i32>(glGetError());
    d.fbo_status = d.gl_error = 0;
    if (*fbo) p_glDeleteFramebuffers(1, fbo);
    if (*tex) glDeleteTextures(1, tex);
    if (rb && *rb) p_glDeleteRenderbuffers(1, rb);
    *fbo = *tex = 0;
    if (rb) *rb = 0;
    const int tw = s_pass_fbo_refuse_for_test ? 0 : w, th = s_pass_fbo_refuse_for_test ? 0 : h;
    s_pass_fbo_refuse_for_test = 0;
    *tex = make_tex(internal_format, tw, th, format, type);
    ++s_pass_allocs;
    if (rb) {
        p_glGenRenderbuffers(1, rb);
        p_glBindRenderbuffer(GL_RENDERBUFFER, *rb);
        p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
        p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
        ++s_pass_allocs;
    }
    p_glGenFramebuffers(1, fbo);
    ++s_pass_allocs;
    p_glBindFramebuffer(GL_FRAMEBUFFER, *fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *tex, 0);
    // Copying stencil between framebuffers requires the same depth and stencil format on both
    // sides, so the surfaces being backed up must use this format too.
    if (rb) p_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, *rb);
    const GLenum status = p_glCheckFramebufferStatus(GL_FRAMEBUFFER);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) std::printf("velkaroth: GL FBO incomplete (0x%X)\n", status);
    d.fbo_status = static_cast<i32>(status);
    d.gl_error = static_cast<i32>(glGetError());
    // The names are kept but the size becomes 0, so the next call cannot take the early return and
    // deletes and remakes the objects.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        *w_out = *h_out = 0;
        return 0;
    }
    *w_out = w;
    *h_out = h;
    return 1;
}

void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h,
               GLbitfield mask) {
    // Queued work has to reach the surfaces before they are read or overwritten.
    hiw_flush_queue();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
    // The scissor would clip the blit's destination. It is left disabled, and both framebuffer
    // bindings are left at 0, so callers must set what they need afterwards.
    glDisable(GL_SCISSOR_TEST);
    // The copy is unscaled. GL accepts only GL_NEAREST for integer colour and for stencil.
    p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
}

// Needs an exact match with a slot's base x; an x inside a wide surface but not at its base gives
// 0.
GLuint pass_wide_fbo_for(int x) {
    if (s_wide_w <= 0) return 0;
    for (int i = 0; i < 4; ++i)
        if (s_wide_fbo[i] && s_wide_base[i] == x) return s_wide_fbo[i];
    return 0;
}

void pass_verify_read(u8 **hr_buf, u64 *hr_cap, u8 **raw_buf, u64 *raw_cap) {
    hiw_flush_queue();
    const int S = s_hr_scale;
    const u64 hr_bytes = static_cast<u64>(S) * S * s_pass_w * s_pass_h * 4;
    const u64 raw_bytes = static_cast<u64>(s_pass_w) * s_pass_h * 2;
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // Packs the rows tightly. A raw row of 5 pixels takes 10 bytes, which an alignment of 4 would
    // pad to 12 and push past the size computed above. The old value is put back at the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (grow(hr_buf, hr_cap, hr_bytes)) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
        glReadPixels(S * s_pass_x, S * s_pass_y, S * s_pass_w, S * s_pass_h, GL_RGBA, GL_UNSIGNED_BYTE,
                     *hr_buf);
    }
    if (grow(raw_buf, raw_cap, raw_bytes)) {
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
        glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, *raw_buf);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
}

/* [SECTION] The journal's backups ---------------------------------------------------------- */

int pass_journal_backup(int x, int y, int w, int h) {
    const int i = s_pass_journal.count;
    // The caller has to treat 0 as not backed up: the journal is full, there is no VRAM, or a copy
    // could not be made.
    if (i < 0 || i >= RENDER_PASS_JOURNAL_CAP || !s_vram) return 0;
    const int S = s_hr_scale;
    // Earlier draws and uploads must be in the surfaces before the copy, or the restore would
    // erase them.
    gl_flush_batches(GL_SITE_REFUSED_WRITE);
    flush_cpu_upload();
    if (!make_hr_fbo(s_pj[i].hr, S * w, S * h) || !make_raw_fbo(s_pj[i].raw, w, h)) return 0;
    pass_blit(s_hr_fbo, s_pj[i].hr.fbo, S * x, S * y, 0, 0, S * w, S * h,
              GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    pass_blit(s_raw_fbo, s_pj[i].raw.fbo, x, y, 0, 0, w, h, GL_COLOR_BUFFER_BIT);
    // Added only after both GPU copies exist, because the restore walks the count and expects them
    // for each entry.
    if (render_pass_journal_add(&s_pass_journal, s_vram, 1024, x, y, w, h) < 0) return 0;
    ++s_pj_total;
    return 1;
}

// Abandons an open pass without restoring it. With with_gl at 0 no GL object is deleted here and
// the names are merely forgotten, as suits a context that no longer exists.
void gl_pass_release(int with_gl) {
    auto drop = [with_gl](PassFbo &f) {
        if (with_gl) delete_fbo(f);
        f = PassFbo{};
    };
    drop(s_pb_hr);
    drop(s_pb_raw);
    drop(s_pb_wide);
    for (JournalFbos &j : s_pj) {
        drop(j.hr);
        drop(j.raw);
    }
    s_pb_wide_src = 0;
    // The framebuffers behind the backups are gone, so the next begin must build them again.
    s_pb_valid = 0;
    std::free(s_pb_cpu);
    s_pb_cpu = nullptr;
    s_pb_cpu_cap = 0;
    for (int k = 0; k < 2; ++k) {
        std::free(s_pv_hr[k]);
        std::free(s_pv_raw[k]);
        s_pv_hr[k] = s_pv_raw[k] = nullptr;
        s_pv_hr_cap[k] = s_pv_raw_cap[k] = 0;
    }
    render_pass_journal_free(&s_pass_journal);
    pass_gen_release(with_gl);
    stereo_release(with_gl);
    s_pass_active = 0;
    s_pass_local = 0;
}
