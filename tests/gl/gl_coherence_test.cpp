// Coherence and batching: the upload queue's merges and wrapped splits, the present-dirty tiles,
// the coherence ring's order, dual raster, the 24-bit video band given back from the CPU copy,
// the line quad, the batch's size limit and flush sites, dithering against the console's table,
// and the debug peek and comparison.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "postfx.h"

extern "C" void gl_line_quad_for_test(int x0, int y0, int x1, int y1, float out[12]);

namespace {

struct R {
    int x0, y0, x1, y1;
};
std::vector<R> queued() {
    std::vector<R> out;
    for (int i = 0; i < s_up_nrects; ++i)
        out.push_back({s_up_rects[i].x0, s_up_rects[i].y0, s_up_rects[i].x1, s_up_rects[i].y1});
    return out;
}
bool operator==(const R &a, const R &b) { return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1; }

TEST(GlCoherence, UploadQueueMergesAndSplits) {
    gl_renderer_shutdown(); // the raster off: nothing is uploaded, the queue only collects
    s_up_nrects = 0;
    up_add(100, 0, 115, 7);
    up_add(100, 8, 115, 15);
    EXPECT_EQ(queued(), (std::vector<R>{{100, 0, 115, 15}})) << "8 + 8 rows: one 16 x 16";
    up_add(104, 4, 110, 10);
    up_add(90, 0, 99, 15);
    EXPECT_EQ(queued(), (std::vector<R>{{90, 0, 115, 15}})) << "inside, then touching columns";
    up_add(0, 0, 2000, 3);
    up_add(5, 5, 4, 9);
    EXPECT_EQ(queued(), (std::vector<R>{{90, 0, 115, 15}, {0, 0, 1023, 3}})) << "x1 clamped; x1 < x0 ignored";

    s_up_nrects = 0;
    up_add_transfer(1000, 500, 64, 32);
    EXPECT_EQ(queued(), (std::vector<R>{{1000, 500, 1023, 511}, {0, 500, 39, 511}, {1000, 0, 1023, 19}, {0, 0, 39, 19}}));

    // Seventeen apart: with the raster off they collapse into one bounding rectangle.
    s_up_nrects = 0;
    for (int i = 0; i < 17; ++i)
        up_add(i * 20, i * 20, i * 20 + 5, i * 20 + 5);
    EXPECT_EQ(queued(), (std::vector<R>{{0, 0, 325, 325}}));
    s_up_nrects = 0;

    // With the raster on the 17th flushes the queue and is then its only entry.
    ASSERT_TRUE(gltest::ensure_context(1));
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_flush_cpu_uploads();
    for (int i = 0; i < 17; ++i)
        up_add(i * 20, i * 20, i * 20 + 5, i * 20 + 5);
    EXPECT_EQ(queued(), (std::vector<R>{{320, 320, 325, 325}}));
    gl_renderer_flush_cpu_uploads();
    gputest::reset_gpu(nullptr);
}

TEST(GlCoherence, PresentDirtyTiles) {
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    s_probe_dirty_marks = 0;
    present_dirty_rect(-5, -5, 2000, 2000, 1);
    for (u64 w : s_present_dirty)
        EXPECT_EQ(w, ~0ull);
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    present_dirty_rect(1023, 511, 1023, 511, 1);
    EXPECT_EQ(s_present_dirty[31], 1ull << 63);
    for (int r = 0; r < 31; ++r)
        EXPECT_EQ(s_present_dirty[r], 0u);
    present_dirty_rect(10, 0, 5, 0, 1);
    EXPECT_EQ(s_probe_dirty_marks, 2u) << "an empty rectangle is no mark";
    present_dirty_rect(1008, 500, 1023, 511, 0);
    EXPECT_EQ(s_present_dirty[31], 0u);
    EXPECT_EQ(s_probe_dirty_marks, 2u) << "clearing is no mark";

    ASSERT_TRUE(gltest::ensure_context(1));
    std::memset(s_present_dirty, 0, sizeof s_present_dirty);
    present_dirty_rect(32, 32, 40, 40, 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 48, 48), 1);
    EXPECT_EQ(gl_renderer_present_rect_dirty(48, 0, 64, 64), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(2000, 0, 10, 10), 0);
    EXPECT_EQ(gl_renderer_present_rect_dirty(0, 0, 0, 10), 0);
}

std::vector<int> kinds_since(u64 from) {
    std::vector<int> out;
    for (u64 i = from; i < gl_renderer_coh_total(); ++i) {
        GlCoherenceEntry e{};
        EXPECT_EQ(gl_renderer_coh_get(i, &e), 1);
        out.push_back(e.kind);
    }
    return out;
}

TEST(GlCoherence, RingAfterADrawAndARead) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_flush_cpu_uploads();
    gl_renderer_sync_cpu();
    const u64 from = gl_renderer_coh_total();
    gr_draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x1F);
    EXPECT_EQ(gr_vram_read(12, 12), 0x1F);
    EXPECT_EQ(kinds_since(from), (std::vector<int>{5, 6, 7}));
    GlCoherenceEntry e{};
    EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total(), &e), 0);
    EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 1, &e), 1);
    EXPECT_EQ(e.kind, 7);
    if (gl_renderer_coh_total() > 65536) {
        EXPECT_EQ(gl_renderer_coh_get(gl_renderer_coh_total() - 65537, &e), 0);
    }
    gputest::reset_gpu(nullptr);
}

TEST(GlCoherence, DualRasterNeverReadsBack) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate(); // GL starts from the reset VRAM
    gl_renderer_set_cpu_auth_dual(1);
    const u64 from = gl_renderer_coh_total();
    gr_draw_flat_triangle(10, 10, 40, 10, 10, 40, 0x1F);
    gr_fill_rect(100, 100, 16, 16, 0x3E0);
    EXPECT_EQ(gr_vram_read(12, 12), 0x1F);
    EXPECT_EQ(gr_vram_read(101, 101), 0x3E0);
    EXPECT_EQ(s_gpu_dirty, 0);
    for (int k : kinds_since(from))
        EXPECT_NE(k, 7);
    // GL's own picture agrees: the CPU copy and GL's differ nowhere.
    u32 count = 99;
    i32 box[4];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, nullptr, nullptr), 1) << "no samples, plus 1";
    EXPECT_EQ(count, 0u);
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(nullptr);
}

TEST(GlCoherence, LineQuadAtScaleTwo) {
    float q[12];
    gl_line_quad_for_test(10, 20, 30, 20, q);
    float x0 = 1e9f, x1 = -1e9f, y0 = 1e9f, y1 = -1e9f;
    for (int i = 0; i < 6; ++i) {
        x0 = std::min(x0, q[i * 2]), x1 = std::max(x1, q[i * 2]);
        y0 = std::min(y0, q[i * 2 + 1]), y1 = std::max(y1, q[i * 2 + 1]);
    }
    EXPECT_FLOAT_EQ(x0, 10.0f);
    EXPECT_FLOAT_EQ(x1, 31.0f);
    EXPECT_FLOAT_EQ(y0, 20.0f);
    EXPECT_FLOAT_EQ(y1, 21.0f);
    gl_line_quad_for_test(5, 5, 5, 9, q); // vertical: y-major, half width across x
    EXPECT_FLOAT_EQ(std::min({q[0], q[2], q[4]}), 5.0f);
    EXPECT_FLOAT_EQ(std::max({q[6], q[8], q[10]}), 6.0f);
}

u64 site_count(int flat, int site) {
    int ids[128];
    u64 counts[128];
    const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
    for (int i = 0; i < n; ++i)
        if (ids[i] == site) return counts[i];
    return 0;
}

TEST(GlCoherence, BatchingCounts) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(gl_renderer_batch_sites(1, nullptr, nullptr, 0), 0);
    for (int n : {2730, 2731}) {
        const u64 full = site_count(1, 21), pub = site_count(1, 42);
        for (int i = 0; i < n; ++i)
            gr_draw_flat_triangle(i % 500, 0, i % 500 + 3, 0, i % 500, 3, 0x1F);
        gl_renderer_flush_cpu_uploads();
        gl_renderer_flush_cpu_uploads(); // an empty batch notes nothing
        EXPECT_EQ(site_count(1, 21) - full, n == 2730 ? 0u : 1u) << n;
        EXPECT_EQ(site_count(1, 42) - pub, 1u) << n;
    }
    // A different key flushes first.
    const u64 key = site_count(1, 17);
    gr_draw_flat_triangle(0, 0, 3, 0, 0, 3, 0x1F);
    gr_set_semi_transparency(1, 1);
    gr_draw_flat_triangle(0, 0, 3, 0, 0, 3, 0x1F);
    gr_set_semi_transparency(0, 0);
    gl_renderer_flush_cpu_uploads();
    EXPECT_EQ(site_count(1, 17) - key, 1u);
    // The same drawing area or offset again keeps the batch; a new one draws it.
    const u64 area = site_count(1, 28), offset = site_count(1, 29);
    gr_draw_flat_triangle(0, 0, 3, 0, 0, 3, 0x1F);
    gr_set_draw_area(0, 0, 1023, 511);
    gr_set_draw_offset(0, 0);
    EXPECT_EQ(gl_flat_batch_pending(), 3);
    gr_set_draw_offset(4, 0);
    EXPECT_EQ(site_count(1, 29) - offset, 1u);
    gr_draw_flat_triangle(0, 0, 3, 0, 0, 3, 0x1F);
    gr_set_draw_area(0, 0, 511, 511);
    EXPECT_EQ(site_count(1, 28) - area, 1u);
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    gr_set_draw_offset(0, 0);
    gr_set_draw_area(0, 0, 1023, 511);
    EXPECT_EQ(gl_batch_classify(-1, 0, 0), 4u);
    EXPECT_EQ(gl_batch_classify(2, 0, 0), (1ull << 32) | 2u);
    EXPECT_EQ(gl_batch_policy_lle(-1, 0, 0), (u64)(u32)-1);
    EXPECT_EQ(gl_batch_policy_lle(1, 0, 1), 4u);
    EXPECT_EQ(gl_batch_policy_lle(1, 1, 1), 1u);
    gputest::reset_gpu(nullptr);
}

// Native-scale lines share one draw per key while a wide target is current (a stand-in name
// until wide surfaces exist); the batch gives the pixels of the lines drawn one by one, and those
// of the software rasteriser on axis-aligned lines but for their last pixel.
TEST(GlCoherence, NativeLineBatch) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const auto lines = [](bool axis_only) {
        using gputest::gp0;
        using gputest::xy;
        gp0({0xE1000000u | 1u << 5}); // additive where semi-transparent
        for (int i = 0; i < 24; ++i) {
            const u32 op = (i & 1) ? 0x42000000u : 0x40000000u; // every other one semi-transparent
            const u32 col = 0x00101010u * (u32)(i % 7 + 1);
            gp0({op | col, xy(10, 10 + i * 3), xy(200, 10 + i * 3)});              // horizontal
            gp0({op | col, xy(20 + i * 5, 5), xy(20 + i * 5, 120)});               // vertical, crossing
            if (!axis_only) gp0({op | col, xy(300, 10 + i), xy(400 + i * 4, 90)}); // slanted
        }
        gp0({0xE6000002u}); // mask check from here on
        gp0({0x4200001Fu, xy(500, 20), xy(500, 80)});
        gp0({0x42001F00u, xy(490, 50), xy(510, 50)}); // crosses it
    };
    for (bool axis_only : {true, false}) {
        const gltest::Script script = [&] { lines(axis_only); };
        const gltest::Script batched = [&] {
            s_wide_cur = 1;
            lines(axis_only);
        };
        const std::vector<u16> soft = gltest::run_software(script);
        const std::vector<u16> one_by_one = gltest::run_gl(script);
        const u64 key = site_count(1, 16), full = site_count(1, 20), at_once = site_count(1, 19);
        const std::vector<u16> together = gltest::run_gl(batched);
        s_wide_cur = 0;
        std::string where;
        EXPECT_EQ(gltest::count_diff(one_by_one, together, &where), 0) << axis_only << where;
        // Every pixel is the software's, the last one of each line included.
        where.clear();
        EXPECT_EQ(gltest::count_diff(soft, together, &where), 0) << axis_only << where;
        // Opaque and semi-transparent rows alternate: 23 key changes; the mask setting flushes
        // at its own site; nothing is drawn at once and nothing fills up.
        EXPECT_EQ(site_count(1, 16) - key, 23u) << axis_only;
        EXPECT_EQ(site_count(1, 20) - full, 0u);
        EXPECT_EQ(site_count(1, 19) - at_once, 0u);
    }
    // A line on one row or column is one rectangle: 1,365 of one key are one draw (8,190
    // vertices), the 1,366th starts the next; a triangle after lines flushes them for its own key.
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_flush_cpu_uploads();
    s_wide_cur = 1;
    const u64 full = site_count(1, 20), tri = site_count(1, 17);
    for (int i = 0; i < 1365; ++i)
        gr_draw_line(i % 1000, 0, i % 1000, 7, 0x1F);
    EXPECT_EQ(gl_flat_batch_pending(), 8190);
    EXPECT_EQ(site_count(1, 20) - full, 0u);
    gr_draw_line(0, 10, 5, 10, 0x1F);
    EXPECT_EQ(site_count(1, 20) - full, 1u);
    EXPECT_EQ(gl_flat_batch_pending(), 6);
    gr_draw_flat_triangle(0, 20, 3, 20, 0, 23, 0x1F);
    EXPECT_EQ(site_count(1, 17) - tri, 1u);
    // Configuring widescreen draws a line batch but keeps triangles; a target change draws both.
    const u64 configure = site_count(1, 30), disable = site_count(1, 33);
    gr_wide_configure(0, 0);
    EXPECT_EQ(gl_flat_batch_pending(), 3);
    EXPECT_EQ(site_count(1, 30) - configure, 0u);
    EXPECT_EQ(s_wide_cur, 0u) << "a width of 0 frees the wide surfaces and the target with them";
    s_wide_cur = 1;
    gr_draw_line(0, 30, 5, 30, 0x1F);
    gr_wide_configure(0, 0);
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    EXPECT_EQ(site_count(1, 30) - configure, 1u);
    s_wide_cur = 1;
    gr_draw_line(0, 30, 5, 30, 0x1F);
    gr_wide_disable_target();
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    EXPECT_EQ(site_count(1, 33) - disable, 1u);
    EXPECT_EQ(s_wide_cur, 0u);
    gputest::reset_gpu(nullptr);
}

// The stencil of the hi-res surface at 1x, one byte per VRAM pixel.
std::vector<u8> hr_stencil() {
    std::vector<u32> ds(1024 * 512);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glReadPixels(0, 0, 1024, 512, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8, ds.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<u8> out(ds.size());
    for (size_t i = 0; i < ds.size(); ++i)
        out[i] = (u8)(ds[i] & 0xFF);
    return out;
}

// While the post effects want the bloom mask, stencil bit 1 marks additive primitives and opaque
// ones clear it; averaging and subtractive ones leave it; colour and the mask bit stay exact, and
// once drawing checks the mask, bit 0 holds it.
TEST(GlCoherence, BloomClassificationMarksStencilBitOne) {
    ASSERT_EQ(gltest::make_context(1), 1); // a stencil nothing classified before
    using gputest::gp0;
    using gputest::xy;
    const gltest::Script script = [] {
        gp0({0xE1000000u | 1u << 5});                          // additive
        gp0({0x62000000u | 0x001F00u, xy(0, 0), 0x00100060u}); // 96 x 16: marks
        gp0({0x600000FFu, xy(0, 0), 0x00100010u});             // opaque 16 x 16: clears
        gp0({0xE1000000u | 0u << 5});                          // averaging
        gp0({0x620000FFu, xy(16, 0), 0x00100010u});            // leaves the mark
        gp0({0xE1000000u | 2u << 5});                          // subtractive
        gp0({0x62000008u, xy(32, 0), 0x00100010u});            // leaves the mark
        gp0({0xE1000000u | 3u << 5});                          // quarter additive
        gp0({0x62FF0000u, xy(100, 0), 0x00100010u});           // marks
        gp0({0xE6000001u});                                    // set mask
        gp0({0xE1000000u | 1u << 5});
        gp0({0x62000400u, xy(120, 0), 0x00100010u}); // marks, mask bit in bit 0
        gp0({0xE6000000u});
        gp0({0x4200FF00u, xy(0, 40), xy(60, 40)}); // additive line, at once: marks
        gp0({0x40FFFFFFu, xy(0, 40), xy(20, 40)}); // opaque line: clears
        gp0({0xE6000002u});                        // checking: bit 0 is the mask bit from here on
    };
    // Expected stencil at a pixel of each piece, with classification on and off.
    struct Probe {
        int x, y;
        u8 on, off;
    };
    const Probe probes[] = {
        {5, 5, 0, 0},   {20, 5, 2, 0},  {40, 5, 2, 0},  {60, 5, 2, 0}, {104, 5, 2, 0},
        {124, 5, 3, 1}, {10, 40, 0, 0}, {40, 40, 2, 0}, {5, 20, 0, 0}, {200, 5, 0, 0},
    };
    const std::vector<u16> soft = gltest::run_software(script);
    for (bool on : {false, true}) {
        gl_renderer_set_bloom(on ? 1.0f : 0.0f);
        ASSERT_EQ(pfx_mask_wanted(), on ? 1 : 0);
        gl_renderer_set_dithering(0);
        gl_renderer_set_accurate_blending(1);
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        script();
        gl_renderer_sync_cpu();
        const std::vector<u8> st = hr_stencil();
        const u16 *v = gpu_get_vram();
        std::vector<u16> gl(v, v + 1024 * 512);
        gl[40 * 1024 + 20] = soft[40 * 1024 + 20]; // GL's lines leave their last pixel out
        gl[40 * 1024 + 60] = soft[40 * 1024 + 60];
        std::string where;
        EXPECT_EQ(gltest::count_diff(soft, gl, &where), 0) << on << where;
        for (const Probe &p : probes)
            EXPECT_EQ(st[(size_t)(p.y * 1024 + p.x)], on ? p.on : p.off) << on << " at " << p.x << "," << p.y;
        gputest::reset_gpu(nullptr);
    }
    gl_renderer_set_bloom(0.0f);
}

// A switch to native authority while a transfer is open waits for it to close, then reads back
// first as any switch-on does; a switch-off meanwhile cancels it; without GL it applies at once.
TEST(GlCoherence, NativeAuthorityWaitsForAnOpenUpload) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gr_draw_flat_rect(10, 10, 4, 4, 0x7C00);
    gl_renderer_flush_cpu_uploads();
    ASSERT_EQ(s_gpu_dirty, 1);
    gl_vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_native_authority, 0);
    EXPECT_EQ(s_hd_authority_pending, 1);
    EXPECT_EQ(s_gpu_dirty, 1) << "nothing read back yet";
    EXPECT_EQ(gpu_get_vram()[11 * 1024 + 11], 0u);
    gl_vram_upload_open(0);
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    EXPECT_EQ(s_gpu_dirty, 0);
    EXPECT_EQ(gpu_get_vram()[11 * 1024 + 11], 0x7C00u) << "read back before the switch";
    // Already on: an open upload changes nothing.
    gl_vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    gl_vram_upload_open(0);
    gl_renderer_set_hd_texture_mode(0);
    EXPECT_EQ(s_hd_native_authority, 0);
    // Cancelled by a switch-off before the close.
    gl_vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    gl_renderer_set_hd_texture_mode(0);
    gl_vram_upload_open(0);
    EXPECT_EQ(s_hd_native_authority, 0);
    EXPECT_EQ(s_hd_authority_pending, 0);
    // Without GL nothing is half uploaded to GL: the switch is immediate.
    gl_renderer_shutdown();
    gl_vram_upload_open(1);
    gl_renderer_set_hd_texture_mode(1);
    EXPECT_EQ(s_hd_native_authority, 1);
    EXPECT_EQ(s_hd_authority_pending, 0);
    gl_renderer_set_hd_texture_mode(0);
    gl_vram_upload_open(0);
    gputest::reset_gpu(nullptr);
}

TEST(GlCoherence, LeavingDepth24KeepsTheGuestsFrame) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_flush_cpu_uploads();
    gpu_write_gp1(0x06000000u | 0x260u | 0xC60u << 12);
    gpu_write_gp1(0x07000000u | 16u | 256u << 10);
    gpu_write_gp1(0x08000011u); // 320 wide, 24-bit
    std::vector<u16> frame(480 * 240);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (u16)(i * 40503u) & 0x7FFF;
    gr_vram_transfer_in(0, 0, 480, 240, frame.data());
    EXPECT_EQ(s_depth24_skip_up, 1);
    EXPECT_EQ(s_up_nrects, 0) << "the frame upload stays out of GL";
    ASSERT_TRUE(s_d24_skip_fb.valid);
    EXPECT_EQ(s_d24_skip_fb.x1, 479) << "a 320-pixel 24-bit display is 480 VRAM pixels wide";
    EXPECT_EQ(s_d24_skip_fb.y1, 239);
    std::vector<u16> small(16 * 16, 0x1234);
    gr_vram_transfer_in(700, 300, 16, 16, small.data());
    EXPECT_EQ(s_up_nrects, 1) << "a transfer elsewhere is queued";

    gpu_write_gp1(0x08000001u); // back to 15-bit
    gr_fill_rect(800, 400, 16, 16, 0);
    EXPECT_EQ(s_depth24_skip_up, 0);
    std::vector<u16> gl(480 * 240);
    ASSERT_EQ(gl_renderer_fbo_peek(0, 0, 480, 240, gl.data()), 1);
    EXPECT_EQ(gl, frame) << "GL holds the last frame the guest wrote";
    std::vector<u16> cpu(480 * 240);
    gr_vram_transfer_out(0, 0, 480, 240, cpu.data());
    EXPECT_EQ(cpu, frame) << "and the CPU copy still does";
    gputest::reset_gpu(nullptr);
}

TEST(GlCoherence, DitherTable) {
    static const int kTable[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};
    ASSERT_TRUE(gltest::ensure_context(1));
    for (int accurate : {1, 0}) {
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_set_accurate_blending(accurate);
        gl_renderer_set_dithering(1);
        gl_renderer_restage_vram_after_savestate();
        const int k = 17;
        const u32 c24 = (u32)(k * 8) * 0x010101u;
        gputest::gp0({0xE1000200u}); // dithering on in the draw mode
        gputest::gp0({0x38000000u | c24, gputest::xy(0, 0), c24, gputest::xy(64, 0), c24, gputest::xy(0, 64), c24,
                      gputest::xy(64, 64)});
        gputest::gp0({0x60000000u | c24, gputest::xy(100, 0), gputest::xy(32, 32)}); // flat: never dithered
        gl_renderer_sync_cpu();
        const u16 *v = gpu_get_vram();
        int bad = 0;
        for (int y = 1; y < 63; ++y)
            for (int x = 1; x < 63; ++x) {
                const int kk = k + (kTable[(y & 3) * 4 + (x & 3)] < 0 ? -1 : 0);
                if (v[y * 1024 + x] != (u16)(kk | kk << 5 | kk << 10) && bad++ < 3)
                    ADD_FAILURE() << "(" << x << "," << y << ") " << std::hex << v[y * 1024 + x];
            }
        EXPECT_EQ(bad, 0) << "accurate " << accurate;
        EXPECT_EQ(v[10 * 1024 + 110], (u16)(k | k << 5 | k << 10)) << "the flat rectangle is not dithered";
        gl_renderer_set_dithering(0);
        gl_renderer_set_accurate_blending(1);
        gputest::reset_gpu(nullptr);
    }
}

TEST(GlCoherence, VramDiffAndPeek) {
    ASSERT_TRUE(gltest::ensure_context(1));
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    u32 count = 99;
    i32 box[4] = {};
    i32 xy[16];
    u16 values[16];
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy, values), 1) << "no samples, plus 1";
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[1], 512);
    EXPECT_EQ(box[2], -1);
    EXPECT_EQ(box[3], -1);
    gpu_get_vram()[7 * 1024 + 9] = 0x4321; // behind GL's back
    EXPECT_EQ(gl_renderer_vram_diff(&count, box, xy, values), 2);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(box[0], 9);
    EXPECT_EQ(box[1], 7);
    EXPECT_EQ(xy[0], 9);
    EXPECT_EQ(values[0], 0u);
    EXPECT_EQ(values[1], 0x4321);
    u16 peek[4];
    EXPECT_EQ(gl_renderer_fbo_peek(1022, 0, 4, 1, peek), 0) << "outside VRAM";
    gr_fill_rect(0, 0, 16, 16, 0x7FFF);
    EXPECT_EQ(gl_renderer_fbo_peek(2, 2, 2, 2, peek), 1);
    EXPECT_EQ(peek[3], 0x7FFF);
    gputest::reset_gpu(nullptr);
}

} // namespace

namespace {
// Turning mask checking on rebuilds a stencil known to be stale from the surface's alpha.
TEST(GlCoherence, MaskCheckRebuildsAStaleStencil) {
    ASSERT_TRUE(gltest::ensure_context(2));
    const auto scene = [] {
        std::vector<u16> px(256 * 128);
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = (u16)((i * 2654435761u) >> 17) | (i % 3 == 0 ? 0x8000 : 0);
        gr_vram_transfer_in(0, 0, 256, 128, px.data());
    };
    const auto draw = [] {
        gr_set_mask_bits(0, 1);
        gr_draw_flat_rect(10, 10, 200, 100, 0x1234);
    };
    const std::vector<u16> a = gltest::run_software([&] {
        scene();
        draw();
    });
    const std::vector<u16> b = gltest::run_gl([&] {
        scene();
        gl_renderer_flush_cpu_uploads();
        p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo); // the stencil lost
        glDisable(GL_SCISSOR_TEST);
        glStencilMask(0xFF);
        glClearStencil(0);
        glClear(GL_STENCIL_BUFFER_BIT);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        s_stencil_valid = 0;
        draw();
    });
    std::string where;
    EXPECT_EQ(gltest::count_diff(a, b, &where), 0) << where;
    EXPECT_EQ(s_stencil_valid, 1);
}
} // namespace
