// Stereo pairs on the renderer's side: each eye's pass result captured into a staging pair of eye
// images, published as one unit when both eyes are in, shown side by side on the desktop while
// fresh, read back into the mod's memory for a capture pair, and dumped as PNG files on request.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "core/cycles.h"
#include "gl_internal.h"
#include "gpu.h"
#include "host.h"
#include "passes_internal.h"
#include "platform.h"

namespace {

// Upper limit on one eye's hi-res pixels, scale squared times the pass area. At scale 4 a 320x240
// pass needs 16 * 76800 = 1228800, well under it.
constexpr u64 kMaxEyePixels = 16777216ull;
constexpr unsigned kMaxCaptures = 100;

// One stereo pair: GL objects and sizes per eye (0 left, 1 right), plus the facts that tie the
// pair to the picture it came from. The x, y, rw, rh rectangle is in unscaled pass coordinates,
// while w and h are already multiplied by the hi-res scale.
struct PairRecord {
    GLuint tex[2], fbo[2];
    int w[2], h[2]; // hi-res pixels
    int x, y, rw, rh;
    // Bit 0 is set once the left eye is captured and bit 1 once the right is, so 3 means a
    // complete pair.
    u32 staged_mask;
    u64 pair_id, guest_cycle;
    i32 views[2][3];
};
// Two records used in turn: one stays readable as the published pair while the other is being
// filled. Publishing swaps their roles by index and copies no image.
PairRecord s_stereo_pair[2];
int s_stereo_current; // the published record; the other one stages
int s_stereo_valid, s_stereo_mode;
u64 s_stereo_presents;
char s_stereo_dump_dir[400];
int s_stereo_dump_left;
GlStereoCapture s_stereo_captures[kMaxCaptures];
unsigned s_stereo_capture_count;
GLuint s_capture_read_tex, s_capture_read_fbo;
int s_capture_read_w, s_capture_read_h;

// The record is looked up from s_stereo_current at each call, so a reference taken before a
// publish goes on naming the same record, which by then is the published one.
PairRecord &staging() { return s_stereo_pair[1 - s_stereo_current]; }

// One eye as RGB rows, top row first.
void read_eye(const PairRecord &p, int e, std::vector<u8> &rgb) {
    rgb.resize(static_cast<size_t>(p.w[e]) * static_cast<size_t>(p.h[e]) * 3);
    GLint align = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    // RGB rows are three bytes a pixel and the vector has no padding. With an alignment of 4, a
    // 321-pixel row of 963 bytes would be written as 964 and the read would run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[e]);
    // GL returns row 0 first, and the eye images keep the picture's top row there, so no flip is
    // needed for a PNG.
    glReadPixels(0, 0, p.w[e], p.h[e], GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, align);
}

bool write_png(const char *path, const std::vector<u8> &rgb, int w, int h) {
    return dump_png("stereo dump", path, rgb.data(), w, h);
}

// The left and right eyes and the two side by side; the count stays when a file failed.
void dump_pair(const PairRecord &p) {
    std::vector<u8> left, right, sbs;
    try {
        read_eye(p, 0, left);
        read_eye(p, 1, right);
        // Both eyes share one row size, which holds because stereo_publish refuses pairs of
        // unequal size. For 640-pixel eyes a row is 1920 bytes, so output row y starts at y * 3840
        // and its right half 1920 bytes later.
        const size_t row = static_cast<size_t>(p.w[0]) * 3;
        sbs.resize(row * 2 * static_cast<size_t>(p.h[0]));
        for (int y = 0; y < p.h[0]; ++y) {
            std::memcpy(&sbs[y * row * 2], &left[y * row], row);
            std::memcpy(&sbs[y * row * 2 + row], &right[y * row], row);
        }
    } catch (const std::bad_alloc &) {
        // Out of memory skips this pair without using up one of the requested dumps.
        return;
    }
    char path[512];
    const auto id = static_cast<unsigned long long>(p.pair_id);
    bool ok = true;
    std::snprintf(path, sizeof path, "%s/p%06llu_left.png", s_stereo_dump_dir, id);
    // The write stands before "&& ok" so that all three files are attempted even after one has
    // failed.
    ok = write_png(path, left, p.w[0], p.h[0]) && ok;
    std::snprintf(path, sizeof path, "%s/p%06llu_right.png", s_stereo_dump_dir, id);
    ok = write_png(path, right, p.w[1], p.h[1]) && ok;
    std::snprintf(path, sizeof path, "%s/p%06llu_sbs.png", s_stereo_dump_dir, id);
    ok = write_png(path, sbs, 2 * p.w[0], p.h[0]) && ok;
    std::fflush(stdout);
    if (!ok) return;
    // A record is added only when all three files were written, so the list matches the complete
    // sets on disk.
    if (s_stereo_capture_count < kMaxCaptures) {
        GlStereoCapture &c = s_stereo_captures[s_stereo_capture_count++];
        c.pair_id = p.pair_id;
        c.guest_cycle = p.guest_cycle;
        c.width = p.w[0];
        c.height = p.h[0];
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 3; ++k)
                c.view_offset[e][k] = static_cast<float>(p.views[e][k]);
    }
    --s_stereo_dump_left;
}

} // namespace

/* [SECTION] Eyes and pairs ------------------------------------------------------------------ */

int stereo_unavailable(void) {
    read_refuse_env();
    if (!s_ctx || !s_raster_ok || !s_hr_fbo || gpu_display_is_depth24()) return 1;
    if (s_hd_native_authority || s_cpu_auth_dual || s_wide_w > 0 || s_hiw || s_pass_force_refuse) return 2;
    return 0;
}

// Opens the pass for one eye and notes its rectangle in the staging record; stereo_pair_shown
// later compares that rectangle with the one being presented. If the transaction does not open,
// the record is untouched.
int stereo_begin(int x, int y, int w, int h, int reuse_backups) {
    if (!transaction_begin(x, y, w, h, 0, 0, reuse_backups, 1)) return 0;
    PairRecord &p = staging();
    p.x = x, p.y = y, p.rw = w, p.rh = h;
    return 1;
}

// Closes the eye's pass and, with commit set, keeps its image. Once a pass is active every path
// restores the transaction, so a failed capture does not leave it open. Returns 1 for a captured
// eye or a requested discard, and 0 when no pass is active or a wanted capture failed.
int stereo_end(int eye, int commit) {
    if (!s_pass_active) return 0;
    // Queued drawing has to reach the hi-res image before it is copied below.
    flush_pending();
    const int S = s_hr_scale;
    const u64 pixels = static_cast<u64>(S) * S * static_cast<u64>(s_pass_w) * static_cast<u64>(s_pass_h);
    if (commit && eye >= 0 && eye < 2 && pixels <= kMaxEyePixels) {
        PairRecord &p = staging();
        if (pass_make_color_fbo(&p.tex[eye], nullptr, &p.fbo[eye], &p.w[eye], &p.h[eye], S * s_pass_w,
                                S * s_pass_h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE)) {
            // Older errors are cleared first so that the check after the blit reports on the blit
            // alone.
            gl_drain_errors();
            pass_blit(s_hr_fbo, p.fbo[eye], S * s_pass_x, S * s_pass_y, 0, 0, S * s_pass_w, S * s_pass_h,
                      GL_COLOR_BUFFER_BIT);
            if (glGetError() == GL_NO_ERROR) {
                p.staged_mask |= 1u << eye;
                transaction_restore_ex(0);
                return 1;
            }
            gl_drain_errors();
        }
    }
    transaction_restore_ex(0);
    return commit ? 0 : 1;
}

// Publishing does not clear the mask, and the two records alternate, so a new pair starts with
// this call. Otherwise the bits from the record's earlier pair would still count as captured eyes.
void stereo_stage_reset(void) { staging().staged_mask = 0; }

int stereo_publish(u64 pair_id, u64 guest_cycle, const i32 eye_views[2][3]) {
    PairRecord &p = staging();
    // Needs both eyes at the same size; on refusal the previously published pair stays current.
    if (p.staged_mask != 3u || p.w[0] != p.w[1] || p.h[0] != p.h[1]) return 0;
    p.pair_id = pair_id;
    p.guest_cycle = guest_cycle;
    if (eye_views) std::memcpy(p.views, eye_views, sizeof p.views);
    s_stereo_current = 1 - s_stereo_current;
    s_stereo_valid = 1;
    // p still names the record just filled, which the swap above has made the published one.
    if (s_stereo_dump_left > 0) dump_pair(p);
    return 1;
}

// Scales both staged eyes to w by h and writes them to dst as RGBA, left eye first, then right.
// dst must hold w * 2h * 4 bytes, 4194304 at the largest size. It reads the staging record, so it
// has to run before stereo_publish swaps the records.
int stereo_stage_readback_pair(int w, int h, u8 *dst) {
    const PairRecord &p = staging();
    if (w < 1 || w > 1024 || h < 1 || h > 512 || !dst || p.staged_mask != 3u) return 0;
    GLint read_fbo = 0, draw_fbo = 0, pack_buffer = 0, align = 4, row_length = 0, skip_rows = 0,
          skip_pixels = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &pack_buffer);
    glGetIntegerv(GL_PACK_ALIGNMENT, &align);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length);
    glGetIntegerv(GL_PACK_SKIP_ROWS, &skip_rows);
    glGetIntegerv(GL_PACK_SKIP_PIXELS, &skip_pixels);
    const GLboolean scissor = glIsEnabled(GL_SCISSOR_TEST), srgb = glIsEnabled(GL_FRAMEBUFFER_SRGB);
    int ok = pass_make_color_fbo(&s_capture_read_tex, nullptr, &s_capture_read_fbo, &s_capture_read_w,
                                 &s_capture_read_h, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    if (ok) {
        // The scissor test would clip the blits below, and sRGB conversion is kept out of the
        // copy.
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_FRAMEBUFFER_SRGB);
        // The eye images hold the picture's top row first; the mod gets each eye bottom row first.
        for (int e = 0; e < 2; ++e) {
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.fbo[e]);
            p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s_capture_read_fbo);
            // The destination's y range runs downwards, which flips the image. With h = 240 the
            // left eye goes from 240 to 0 and the right from 480 to 240.
            p_glBlitFramebuffer(0, 0, p.w[e], p.h[e], 0, (e + 1) * h, w, e * h, GL_COLOR_BUFFER_BIT,
                                GL_NEAREST);
        }
        // With a pack buffer bound, glReadPixels would take dst as an offset into that buffer. A
        // leftover row length or skip would shift where the rows land.
        p_glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        glPixelStorei(GL_PACK_SKIP_ROWS, 0);
        glPixelStorei(GL_PACK_SKIP_PIXELS, 0);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_capture_read_fbo);
        glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, dst);
    }
    // The saved state is put back whether or not the read target could be made.
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
    p_glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(pack_buffer));
    glPixelStorei(GL_PACK_ALIGNMENT, align);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length);
    glPixelStorei(GL_PACK_SKIP_ROWS, skip_rows);
    glPixelStorei(GL_PACK_SKIP_PIXELS, skip_pixels);
    if (scissor) glEnable(GL_SCISSOR_TEST);
    if (srgb) glEnable(GL_FRAMEBUFFER_SRGB);
    return ok;
}

// Returns presentation, dumps and counters to their starting state. The GL images stay allocated
// for reuse.
void stereo_reset(void) {
    s_stereo_valid = 0;
    s_stereo_pair[0].staged_mask = s_stereo_pair[1].staged_mask = 0;
    s_stereo_mode = 0;
    s_stereo_dump_left = 0;
    s_stereo_capture_count = 0;
    s_stereo_presents = 0;
}

// Drops the pictures but keeps the presentation mode and any armed dumps, so both carry on with
// the next published pair.
void stereo_invalidate(void) {
    s_stereo_valid = 0;
    s_stereo_pair[0].staged_mask = s_stereo_pair[1].staged_mask = 0;
}

int stereo_set_presentation(int mode) {
    if (mode != 0 && mode != 1) return 0;
    s_stereo_mode = mode;
    return 1;
}

// With with_gl at 0 the object names are forgotten without any GL call. Clearing the records also
// zeroes their masks and sizes.
void stereo_release(int with_gl) {
    for (PairRecord &p : s_stereo_pair) {
        for (int e = 0; e < 2; ++e) {
            if (with_gl && p.fbo[e]) p_glDeleteFramebuffers(1, &p.fbo[e]);
            if (with_gl && p.tex[e]) glDeleteTextures(1, &p.tex[e]);
        }
        p = PairRecord{};
    }
    if (with_gl && s_capture_read_fbo) p_glDeleteFramebuffers(1, &s_capture_read_fbo);
    if (with_gl && s_capture_read_tex) glDeleteTextures(1, &s_capture_read_tex);
    s_capture_read_fbo = s_capture_read_tex = 0;
    s_capture_read_w = s_capture_read_h = 0;
    s_stereo_valid = 0;
}

/* [SECTION] The side-by-side present --------------------------------------------------------- */

int stereo_pair_shown(int x, int y, int w, int h, GLuint tex[2]) {
    const PairRecord &p = s_stereo_pair[s_stereo_current];
    // The pair is shown only for the exact rectangle it was captured from and at the present
    // scale: a 320-wide pair taken at scale 2 is 640 wide and is refused once the scale is 4.
    if (s_stereo_mode != 1 || !s_stereo_valid || s_pass_active || p.x != x || p.y != y || p.rw != w ||
        p.rh != h || p.w[0] != s_hr_scale * w ||
        !render_pass_stereo_pair_fresh(p.guest_cycle, psx_cycle_count, g_psx_vblank_cycles) ||
        stereo_unavailable())
        return 0;
    tex[0] = p.tex[0];
    tex[1] = p.tex[1];
    return 1;
}

void stereo_note_present(void) { ++s_stereo_presents; }

// The outputs are written only on success, and the names stay owned by the published record.
int stereo_published_eye(int eye, GLuint *tex, GLuint *fbo, int *w, int *h) {
    const PairRecord &p = s_stereo_pair[s_stereo_current];
    if (!s_stereo_valid || eye < 0 || eye > 1 || !p.fbo[eye]) return 0;
    *tex = p.tex[eye], *fbo = p.fbo[eye], *w = p.w[eye], *h = p.h[eye];
    return 1;
}

extern "C" {

void gl_renderer_stereo_diag(GlStereoPublished *out) {
    if (!out) return;
    const PairRecord &p = s_stereo_pair[s_stereo_current];
    // Fields of the published pair read as zero while none is valid; the mask, mode and present
    // count are reported regardless.
    GlStereoPublished d{};
    d.valid = s_stereo_valid;
    d.pair_id = s_stereo_valid ? p.pair_id : 0;
    d.guest_cycle = s_stereo_valid ? p.guest_cycle : 0;
    d.width = s_stereo_valid ? p.w[0] : 0;
    d.height = s_stereo_valid ? p.h[0] : 0;
    d.staged_mask = static_cast<i32>(staging().staged_mask);
    d.mode = s_stereo_mode;
    d.presents = s_stereo_presents;
    *out = d;
}

unsigned gl_renderer_stereo_capture_records(GlStereoCapture *out, unsigned max) {
    if (!out) return 0;
    // Copies the oldest records first, up to max, and leaves the list in place.
    const unsigned n = s_stereo_capture_count < max ? s_stereo_capture_count : max;
    std::memcpy(out, s_stereo_captures, n * sizeof *out);
    return n;
}

int gl_renderer_stereo_dump_arm(const char *folder, int count) {
    // Disarmed before the checks, so a refused call also ends any dump already running.
    s_stereo_dump_left = 0;
    s_stereo_dump_dir[0] = '\0';
    if (!folder || !*folder || count <= 0) return 0;
    if (std::strlen(folder) >= sizeof s_stereo_dump_dir) {
        std::printf("velkaroth: stereo dump refused: the folder's name is longer than %zu characters\n",
                    sizeof s_stereo_dump_dir - 1);
        std::fflush(stdout);
        return 0;
    }
    std::snprintf(s_stereo_dump_dir, sizeof s_stereo_dump_dir, "%s", folder);
    // The cap equals kMaxCaptures and the list restarts empty, so each successful dump has room
    // for its record.
    s_stereo_dump_left = count < 100 ? count : 100;
    s_stereo_capture_count = 0;
    return s_stereo_dump_left;
}

} // extern "C"
