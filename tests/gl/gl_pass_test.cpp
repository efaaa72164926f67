// The renderer's side of a render pass on the real GL context: a begin and restore put every
// surface back bit for bit (read back before and after), writes outside the pass rectangle are
// journaled and rolled back, each refusal names its reason, backups are reused only when asked
// and still valid, a kept local view stays drawn while VRAM is restored, and verification sees a
// CPU VRAM pixel changed behind the journal's back.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "passes_internal.h"

namespace {

// One snapshot of what a pass may touch, held as plain copies so that two of them compare with ==
// at full size: hi-res colour as four bytes a pixel, its stencil as one byte, then the raw surface
// and CPU VRAM as 1024 x 512 words.
struct Surfaces {
    std::vector<u8> hr, stencil;
    std::vector<u16> raw, cpu;
};

Surfaces read_surfaces() {
    Surfaces s;
    const int S = s_hr_scale;
    s.hr.resize((size_t)1024 * S * 512 * S * 4);
    s.stencil.resize((size_t)1024 * S * 512 * S);
    s.raw.resize((size_t)1024 * 512);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(0, 0, 1024 * S, 512 * S, GL_RGBA, GL_UNSIGNED_BYTE, s.hr.data());
    glReadPixels(0, 0, 1024 * S, 512 * S, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, s.stencil.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_raw_fbo);
    glReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, s.raw.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    s.cpu.assign(s_vram, s_vram + 1024 * 512);
    return s;
}

// Takes x and y in VRAM units and samples the first hi-res pixel of that cell. At scale 2, (20,
// 20) is row 40, column 40: (40 * 2048 + 40) * 4 = byte 327840, and red comes first in GL_RGBA.
// The scale must still be the one the snapshot was read at.
u8 hr_red(const Surfaces &s, int x, int y) {
    const int S = s_hr_scale;
    return s.hr[((size_t)y * S * 1024 * S + (size_t)x * S) * 4];
}

// Passes available: blending on over guest flips with one capture of a w x h picture at scale 2.
struct PassFixture {
    // The capture size has to equal the pass rectangle times the scale, or a begin that opens a
    // generation is refused. The defaults fit the 320 x 240 passes of most tests; a test with
    // another rectangle sets s_interp_w and s_interp_h itself.
    explicit PassFixture(int cap_w = 2 * 320, int cap_h = 2 * 240) {
        ok = gltest::ensure_context(2);
        if (!ok) return;
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        s_interp_enabled = 1;
        s_interp_suspended = 0;
        s_interp_source = 1;
        s_interp_source_hz = 60.0;
        s_interp_valid = 1;
        s_interp_w = cap_w, s_interp_h = cap_h;
        s_interp_source_path = 0;
        // No generation is open after this, so the first begin of a test must pass open_generation
        // as 1; with 0 it is refused as "generation_state".
        for (RenderPassGeneration &g : s_pgen)
            g = {};
        s_pass_force_refuse = 0;
        s_present_crop_dx = s_present_crop_dy = s_present_crop_w = s_present_crop_h = 0; // an earlier present's
        // The picture: a grey backdrop, a red block inside the pass rectangle, a mask-bit block
        // (stencil 1) outside it.
        gr_fill_rect(0, 0, 1024, 512, 0x2108);
        gr_fill_rect(16, 16, 64, 64, 0x001F);
        gr_set_mask_bits(1, 0);
        gr_fill_rect(400, 300, 32, 32, 0x7C00);
        gr_set_mask_bits(0, 0);
        gr_vram_write(500, 100, 0x1234);
        gl_renderer_sync_cpu();
    }
    // Runs also when a failed ASSERT leaves the test in mid pass, so an open pass is ended first,
    // while the state it was begun under still stands. The settings are process globals and would
    // otherwise reach the next test.
    ~PassFixture() {
        if (s_pass_active) gl_renderer_pass_end(0, 0);
        s_interp_enabled = s_interp_valid = s_interp_w = s_interp_h = 0;
        s_interp_source = 0;
        s_interp_source_hz = 0.0;
        s_present_crop_dx = s_present_crop_dy = s_present_crop_w = s_present_crop_h = 0;
        for (RenderPassGeneration &g : s_pgen)
            g = {};
        s_pass_force_refuse = 0;
        gl_renderer_set_cpu_auth_dual(0);
        unsetenv("PSX_RENDER_PASS_VERIFY");
        s_pass_verify = -1;
        gputest::reset_gpu(nullptr);
    }
    bool ok = false;
};

// Reads the diagnosis of the latest begin, so it has to be called before another one. A null
// reason becomes text, as the result is streamed into failure messages and compared as a string.
const char *begin_reason() {
    RenderPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    return d.reason ? d.reason : "(none)";
}

TEST(PassGl, RoundTripPutsEverySurfaceBackAndRollsBackTheJournal) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    // The setting is cached; -1 makes the next use read the environment again, so this follows the
    // setenv.
    s_pass_verify = -1;
    ASSERT_EQ(gl_renderer_pass_unavailable(), 0);
    const Surfaces before = read_surfaces();
    const u64 journaled = gl_renderer_pass_journaled();
    const u32 leaks = gl_renderer_pass_leaks();

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    gr_fill_rect(16, 16, 64, 64, 0x03E0); // inside: no journal
    // All three corners lie inside the 320 x 240 rectangle, so this adds nothing to the journal
    // either.
    gr_draw_flat_triangle(100, 100, 200, 100, 150, 200, 0x7FFF);
    gr_set_mask_bits(1, 0);
    gr_fill_rect(600, 300, 48, 16, 0x001F); // outside: journaled, stencil too
    gr_set_mask_bits(0, 0);
    gr_vram_write(500, 100, 0x4321); // outside: CPU VRAM and, at the end, the raw surface
    gr_vram_write(501, 100, 0x4321); // beside the last: an entry of its own
    // Flat triangles are batched; the batch is drawn now so that the snapshot taken during the
    // pass includes it.
    flush_flat_batch_impl();
    const Surfaces during = read_surfaces();
    // The block at (16, 16) was 0x001F, full red, and the pass filled it with 0x03E0, which has no
    // red. Without this check the comparisons below would also hold for a pass that drew nothing.
    EXPECT_NE(hr_red(during, 20, 20), hr_red(before, 20, 20)) << "the pass drew nothing";
    EXPECT_NE(during.cpu[100 * 1024 + 500], before.cpu[100 * 1024 + 500]);
    // Three entries: the fill at (600, 300) and the two single-pixel writes, which stay separate
    // although they are neighbours.
    EXPECT_EQ(gl_renderer_pass_journaled() - journaled, 3u);
    EXPECT_EQ(gl_renderer_pass_end(65535, 1), 1);

    const Surfaces after = read_surfaces();
    EXPECT_EQ(gl_renderer_pass_leaks(), leaks);
    EXPECT_TRUE(after.hr == before.hr) << "hi-res colour";
    EXPECT_TRUE(after.stencil == before.stencil) << "hi-res stencil";
    EXPECT_TRUE(after.raw == before.raw) << "raw surface";
    EXPECT_TRUE(after.cpu == before.cpu) << "CPU VRAM";
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
    EXPECT_EQ(s_pass_active, 0);
}

TEST(PassGl, VerificationSeesACpuPixelChangedBehindTheJournal) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    setenv("PSX_RENDER_PASS_VERIFY", "1", 1);
    s_pass_verify = -1;
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    // Writing to s_vram directly skips gr_vram_write and so the journal. The pixel (700, 300) lies
    // outside the pass rectangle, so neither the backup nor a journal entry puts it back.
    s_vram[300 * 1024 + 700] ^= 1;
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 0);
    // A second XOR restores the pixel before the next begin. The pass that follows verifies as 1,
    // which shows that an earlier mismatch does not stick.
    s_vram[300 * 1024 + 700] ^= 1;
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_verify_vram(), 1);
}

TEST(PassGl, EachRefusalNamesItsReason) {
    // A row spoils one condition of an otherwise working fixture. The status is nonzero only where
    // the reason is "gl_status"; the other checks leave it 0. The "rect_range" rows also have no
    // open generation, so they show that the range is tested before the generation.
    struct Case {
        const char *name;
        void (*arrange)();
        int x, y, w, h, open_generation;
        const char *reason;
        int status;
    };
    const Case cases[] = {
        {"not ready", [] { s_interp_enabled = 0; }, 0, 0, 320, 240, 1, "gl_status", 1},
        {"busy", [] { s_interp_valid = 0; }, 0, 0, 320, 240, 1, "gl_status", 6},
        {"forced", [] { gl_renderer_pass_force_refuse(1); }, 0, 0, 320, 240, 1, "gl_status", 2},
        {"dual raster", [] { gl_renderer_set_cpu_auth_dual(1); }, 0, 0, 320, 240, 1, "gl_status", 2},
        {"x + w = 1025", [] {}, 1000, 0, 25, 16, 0, "rect_range", 0},
        {"negative y", [] {}, 0, -1, 16, 16, 0, "rect_range", 0},
        {"y + h = 513", [] {}, 0, 500, 16, 13, 0, "rect_range", 0},
        {"empty", [] {}, 0, 0, 0, 16, 0, "rect_range", 0},
        {"crop offset",
         [] {
             // The crop begins one pixel left of the display area.
             s_present_crop_dx = -1, s_present_crop_dy = 0, s_present_crop_w = 300, s_present_crop_h = 200;
         },
         0, 0, 320, 240, 1, "present_crop", 0},
        {"crop past the edge",
         [] {
             // 30 + 300 = 330 runs past the 320 pixels of the rectangle, although the width alone
             // would fit.
             s_present_crop_dx = 30, s_present_crop_dy = 0, s_present_crop_w = 300, s_present_crop_h = 200;
         },
         0, 0, 320, 240, 1, "present_crop", 0},
        {"capture size", [] {}, 0, 0, 256, 240, 1, "capture_size", 0},
        {"no open generation", [] {}, 0, 0, 320, 240, 0, "generation_state", 0},
    };
    for (const Case &c : cases) {
        // Built anew for each row, so what one arrange changes is undone before the next. The
        // arrange has to come after it, since the constructor sets the same globals.
        PassFixture fx;
        ASSERT_TRUE(fx.ok);
        c.arrange();
        EXPECT_EQ(gl_renderer_pass_begin(c.x, c.y, c.w, c.h, c.open_generation, 1, 0), 0) << c.name;
        RenderPassBeginDiag d{};
        gl_renderer_pass_begin_diag(&d);
        EXPECT_STREQ(d.reason ? d.reason : "", c.reason) << c.name;
        EXPECT_EQ(d.status, c.status) << c.name;
        EXPECT_EQ(s_pass_active, 0) << c.name;
    }
    // The edge of the range opens (and a generation once opened takes a second pass over it).
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    // 24 x 16 at scale 2 needs a 48 x 32 capture. With x = 1000 the rectangle ends at exactly
    // 1024, the last end allowed.
    s_interp_w = 2 * 24, s_interp_h = 2 * 16;
    EXPECT_EQ(gl_renderer_pass_begin(1000, 0, 24, 16, 1, 1, 0), 1) << begin_reason();
    EXPECT_EQ(gl_renderer_pass_begin(1000, 0, 24, 16, 0, 1, 0), 0);
    EXPECT_STREQ(begin_reason(), "gl_active");
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_begin(1000, 0, 24, 16, 0, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
}

TEST(PassGl, RefusalFromTheEnvironmentAndAnIncompleteFramebuffer) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    // The fixture's 0 would keep the environment from being asked; -1 makes the next call read it.
    // Two calls follow and one line is expected, so the notice is printed once while the refusal
    // stays.
    s_pass_force_refuse = -1;
    setenv("PSX_RENDER_PASS_REFUSE", "1", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(gl_renderer_pass_unavailable(), 2);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "velkaroth: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)\n");
    unsetenv("PSX_RENDER_PASS_REFUSE");
    s_pass_force_refuse = 0;

    // A rectangle of a size no backup has had, so its framebuffer is made now.
    s_interp_w = 2 * 37, s_interp_h = 2 * 29;
    // Makes one framebuffer check fail and is then used up: the same begin succeeds further down
    // without the flag being cleared here.
    s_pass_fbo_refuse_for_test = 1;
    testing::internal::CaptureStdout();
    EXPECT_EQ(gl_renderer_pass_begin(8, 8, 37, 29, 1, 1, 0), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "velkaroth: GL FBO incomplete (0x8CD6)\n");
    RenderPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    EXPECT_STREQ(d.reason, "backup_hr");
    EXPECT_STREQ(d.resource, "backup_hr");
    EXPECT_EQ(d.fbo_status, 0x8CD6);
    EXPECT_EQ(s_pass_active, 0);
    EXPECT_EQ(gl_renderer_pass_begin(8, 8, 37, 29, 1, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
}

TEST(PassGl, BackupsReusedOnlyWhenAskedAndStillValid) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
    const u64 reused = gl_renderer_pass_backups_reused();
    // The last argument asks for reuse. Rectangle and VRAM are as in the pass before, so the
    // counter rises by one; the next begin passes 0 and leaves it alone.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 1), 1) << begin_reason();
    gr_fill_rect(16, 16, 8, 8, 0x001F);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 200, 1, 1, 1), 0); // another size: no capture match
    // With the capture at 640 x 400 the smaller rectangle is accepted, but the backup was made for
    // 240 rows, so the reuse asked for does not happen and the counter stays.
    s_interp_h = 2 * 200;
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 200, 1, 1, 1), 1) << begin_reason();
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(gl_renderer_pass_backups_reused(), reused + 1);
}

TEST(PassGl, AKeptLocalViewStaysDrawnWhileVramIsRestored) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    // The reverse of a render pass, which is refused with 2 while dual raster is on.
    EXPECT_EQ(gl_renderer_local_view_unavailable(), 2); // dual raster off
    gl_renderer_set_cpu_auth_dual(1);
    ASSERT_EQ(gl_renderer_local_view_unavailable(), 0);
    gl_renderer_sync_cpu();
    const Surfaces before = read_surfaces();
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    EXPECT_EQ(gl_renderer_local_view_end(1), 0); // none open
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 160, 120), 1) << begin_reason();
    gr_fill_rect(16, 16, 64, 64, 0x7C00);
    gr_vram_write(20, 20, 0x7C00);
    // Commit keeps only the hi-res drawing; the raw surface and CPU VRAM still go back, the write
    // at (20, 20) included.
    EXPECT_EQ(gl_renderer_local_view_end(1), 1);
    const Surfaces after = read_surfaces();
    EXPECT_NE(hr_red(after, 30, 30), hr_red(before, 30, 30)) << "the view's drawing was not kept";
    EXPECT_TRUE(after.raw == before.raw) << "raw surface";
    EXPECT_TRUE(after.cpu == before.cpu) << "CPU VRAM";
    // A bit stands for a tile column of 16 pixels: 160 / 16 = 10 bits, 0x3FF, and 120 rows reach
    // into 8 tile rows. The whole view is marked, not just the 64 x 64 block drawn, and row 8
    // stays clear.
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ(s_present_dirty[r] & 0x3FFull, 0x3FFull) << "tile row " << r;
    EXPECT_EQ(s_present_dirty[8], 0u);
    // Without commit the view goes too.
    ASSERT_EQ(gl_renderer_local_view_begin(0, 0, 160, 120), 1) << begin_reason();
    const Surfaces kept = read_surfaces();
    gr_fill_rect(16, 16, 64, 64, 0x03E0);
    EXPECT_EQ(gl_renderer_local_view_end(0), 1);
    EXPECT_TRUE(read_surfaces().hr == kept.hr);
}

} // namespace

namespace {

// A wide surface's colour at one pixel (GL rows).
u32 wide_pixel(GLuint fbo, int x, int y) {
    u32 px = 0;
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // GL_BGRA bytes in a little-endian word read as 0xAARRGGBB, so red is 0xFF0000 and blue
    // 0x0000FF once the caller masks off alpha.
    glReadPixels(x, y, 1, 1, GL_BGRA, GL_UNSIGNED_BYTE, &px);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}
void clear_fbo(GLuint fbo, float r, float g, float b) {
    p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    // The scissor test also limits glClear, so a rectangle left by earlier drawing would leave
    // part of the surface uncleared.
    glDisable(GL_SCISSOR_TEST);
    glClearColor(r, g, b, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

TEST(PassGl, AWideSurfaceMadeAgainDuringThePassIsLeftAsItIs) {
    PassFixture fx;
    ASSERT_TRUE(fx.ok);
    gr_wide_configure(426, 53);
    const GLuint first = wide_fbo_for(0);
    ASSERT_NE(first, 0u);
    clear_fbo(first, 1, 0, 0);
    // The backup of the wide rows is put back over the same surface.
    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    clear_fbo(first, 0, 1, 0);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(wide_pixel(first, 100, 100) & 0xFFFFFFu, 0xFF0000u);

    ASSERT_EQ(gl_renderer_pass_begin(0, 0, 320, 240, 1, 1, 0), 1) << begin_reason();
    // Frees the surface while the pass still holds a backup of its rows. The end must notice that
    // another framebuffer has taken its place and skip the copy, or the blue below would turn red.
    wide_free_all();
    GLuint taken = 0; // holds the old name, so that the new surface gets another
    p_glGenFramebuffers(1, &taken);
    const GLuint again = wide_fbo_for(0);
    ASSERT_NE(again, 0u);
    ASSERT_NE(again, first);
    clear_fbo(again, 0, 0, 1);
    gl_renderer_pass_end(0, 0);
    EXPECT_EQ(wide_pixel(again, 100, 100) & 0xFFFFFFu, 0x0000FFu)
        << "the old surface's rows were copied over";
    // The reserved name is given back only after the last check, and the wide setup is switched
    // off for later tests.
    p_glDeleteFramebuffers(1, &taken);
    gr_wide_configure(0, 0);
}

} // namespace
