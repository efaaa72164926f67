// Textured drawing's own rules, apart from the software rasteriser: the sampling limits of
// triangles and rectangles, the textured batch's breaks and flush sites, the sampling guard that
// packs GL's pixels before they are read, the settings and their flushes, the sampling modes
// and LOD on hand-made textures, dithering of shaded textured triangles against the table, and
// replacement images of each kind through the recording fake of texture replacement.
#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "gpu/textures_fake.h"
#include "postfx.h"

namespace {

using gputest::gp0;
using gputest::xy;

u64 site_count(int flat, int site) {
    int ids[128];
    u64 counts[128];
    const int n = gl_renderer_batch_sites(flat, ids, counts, 128);
    for (int i = 0; i < n; ++i)
        if (ids[i] == site) return counts[i];
    return 0;
}

GlBatchDiag diag() {
    GlBatchDiag d{};
    gl_renderer_batch_diag(&d);
    return d;
}

// Fresh GL drawing state on the renderer table, everything pending drawn first.
void start_gl() {
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_dithering(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_set_texture_window_batching(0);
}

// A 15-bit textured triangle on page 8 with these UVs, straight through the submission.
void tri(const int xs[3], const int ys[3], const int us[3], const int vs[3], int semi = -1) {
    const float rgb[9] = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
    gpu_textured_triangle(xs, ys, us, vs, rgb, (u16)(8 | 2 << 7), 0, 480, 0, semi, nullptr);
}

TEST(GlTextured, SamplingLimits) {
    ASSERT_TRUE(gltest::ensure_context(1));
    start_gl();
    struct Case {
        const char *name;
        int xs[3], ys[3], us[3], vs[3];
        int lim[4];   // umin, vmin, umax, vmax
        int shift[2]; // added to every u, v
    };
    const Case cases[] = {
        {"u 16..31 along x", {0, 15, 0}, {0, 0, 15}, {16, 31, 16}, {0, 0, 15}, {16, 0, 30, 14}, {0, 0}},
        {"u 31..16 along x", {0, 15, 0}, {0, 0, 15}, {31, 16, 31}, {0, 0, 15}, {17, 0, 31, 14}, {1, 0}},
        {"v falling along y", {0, 15, 0}, {0, 0, 15}, {0, 15, 0}, {40, 40, 20}, {0, 21, 14, 40}, {0, 1}},
        {"u 250..260", {0, 10, 0}, {0, 0, 10}, {250, 260, 250}, {0, 0, 10}, {0, 0, 255, 9}, {0, 0}},
        {"u along both axes", {0, 10, 0}, {0, 0, 10}, {0, 10, 10}, {0, 0, 10}, {0, 0, 10, 9}, {0, 0}},
        {"collinear", {0, 5, 10}, {0, 5, 10}, {0, 5, 10}, {3, 3, 3}, {0, 3, 10, 3}, {0, 0}},
    };
    for (const Case &c : cases) {
        gl_renderer_flush_cpu_uploads();
        tri(c.xs, c.ys, c.us, c.vs);
        float v[27];
        ASSERT_TRUE(gl_tex_batch_vertex_for_test(gl_tex_batch_pending() - 3, v)) << c.name;
        EXPECT_EQ((int)v[14], c.lim[0]) << c.name;
        EXPECT_EQ((int)v[15], c.lim[1]) << c.name;
        EXPECT_EQ((int)v[16], c.lim[2]) << c.name;
        EXPECT_EQ((int)v[17], c.lim[3]) << c.name;
        EXPECT_EQ((int)v[2], c.us[0] + c.shift[0]) << c.name;
        EXPECT_EQ((int)v[3], c.vs[0] + c.shift[1]) << c.name;
    }
    // Rectangles: hi - 1 forward, lo + 1 mirrored with the coordinates one higher, 0..255 across 256.
    struct RectCase {
        int u0, u1, lo, hi, first_u;
    };
    const RectCase rects[] = {{16, 32, 16, 31, 16}, {32, 16, 17, 32, 33}, {250, 261, 0, 255, 250}, {7, 7, 7, 7, 7}};
    for (const RectCase &r : rects) {
        gl_renderer_flush_cpu_uploads();
        gpu_textured_rect(0, 0, 16, 16, r.u0, 0, r.u1, 16, 0, 480, (u16)(8 | 2 << 7), -1);
        float v[27];
        ASSERT_TRUE(gl_tex_batch_vertex_for_test(0, v));
        EXPECT_EQ((int)v[14], r.lo) << r.u0 << ".." << r.u1;
        EXPECT_EQ((int)v[16], r.hi) << r.u0 << ".." << r.u1;
        EXPECT_EQ((int)v[2], r.first_u) << r.u0 << ".." << r.u1;
    }
    gl_renderer_flush_cpu_uploads();
    gputest::reset_gpu(nullptr);
}

// The batch's breaks as one table: each row draws its triangles and names the reason counters
// and sites that must move, and what stays pending.
TEST(GlTextured, BatchBreaks) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int xs[3] = {0, 8, 0}, ys[3] = {0, 0, 8}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
    struct Step {
        int semi, mask_check;
        u32 window;
    };
    struct Row {
        const char *name;
        std::vector<Step> steps;
        int twin_batching;
        int reason;       // the counter that moves by `breaks`, -1 none
        u64 breaks;
        u64 once;         // flushes at site 9
        int pending;      // vertices left in the batch
    };
    const Row rows[] = {
        {"opaque then mode 1 share a batch", {{-1, 0, 0}, {1, 0, 0}}, 0, -1, 0, 0, 6},
        {"then mode 2 breaks it and goes at once", {{-1, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 0, 0, 1, 1, 0},
        {"window differences break without window batching", {{-1, 0, 0}, {-1, 0, 0xE2000021u}}, 0, 5, 1, 0, 3},
        {"window batching keeps them together", {{-1, 0, 0}, {-1, 0, 0xE2000021u}}, 1, -1, 0, 0, 6},
        {"mask checking breaks on windows even with window batching", {{-1, 1, 0}, {-1, 1, 0xE2000021u}}, 1, 5, 1, 0, 3},
        {"opaque under mask checking share a batch", {{-1, 1, 0}, {-1, 1, 0}, {-1, 1, 0}}, 0, -1, 0, 0, 9},
        {"semi-transparent under mask checking go one by one", {{1, 1, 0}, {1, 1, 0}, {3, 1, 0}}, 0, 0, 0, 3, 0},
        {"a primitive that goes at once breaks with reason 0 first", {{-1, 1, 0}, {1, 1, 0}}, 0, 0, 1, 1, 0},
    };
    for (const Row &r : rows) {
        start_gl();
        gl_renderer_set_texture_window_batching(r.twin_batching);
        const GlBatchDiag before = diag();
        const u64 once = site_count(0, 9);
        for (const Step &s : r.steps) {
            gr_set_mask_bits(0, s.mask_check);
            gr_set_texture_window(s.window & 0xFFFFFu);
            tri(xs, ys, us, vs, s.semi);
        }
        const GlBatchDiag after = diag();
        for (int k = 0; k < 8; ++k)
            EXPECT_EQ(after.reason[k] - before.reason[k], k == r.reason ? r.breaks : 0u)
                << r.name << ": reason " << k;
        EXPECT_EQ(site_count(0, 9) - once, r.once) << r.name;
        EXPECT_EQ(gl_tex_batch_pending(), r.pending) << r.name;
        gl_renderer_flush_cpu_uploads();
    }
    // Full: 8,188 vertices break before the next triangle with reason 6 at site 8.
    start_gl();
    const u64 full = site_count(0, 8), six = diag().reason[6];
    for (int i = 0; i < 2729; ++i)
        tri(xs, ys, us, vs);
    EXPECT_EQ(gl_tex_batch_pending(), 8187);
    EXPECT_EQ(diag().reason[6] - six, 0u);
    tri(xs, ys, us, vs);
    EXPECT_EQ(gl_tex_batch_pending(), 8190);
    tri(xs, ys, us, vs);
    EXPECT_EQ(gl_tex_batch_pending(), 3);
    EXPECT_EQ(diag().reason[6] - six, 1u);
    EXPECT_EQ(site_count(0, 8) - full, 1u);
    // A pending flat batch is drawn first (site 6 in the flat table); a flat primitive after
    // textured ones draws them first (site 15 in the textured table).
    const u64 s6 = site_count(1, 6), s15 = site_count(0, 15);
    gr_draw_flat_triangle(0, 0, 3, 0, 0, 3, 0x1F);
    tri(xs, ys, us, vs);
    EXPECT_EQ(site_count(0, 15) - s15, 1u);
    EXPECT_EQ(site_count(1, 6) - s6, 1u);
    EXPECT_EQ(gl_flat_batch_pending(), 0);
    gl_renderer_flush_cpu_uploads();
    gr_set_mask_bits(0, 0);
    gputest::reset_gpu(nullptr);
}

// Sampling what GL drew since the last pack packs it first (site 10, site 11 for a palette row)
// and the draw reads the new pixels.
TEST(GlTextured, PackBeforeSampling) {
    ASSERT_TRUE(gltest::ensure_context(2));
    const gltest::Script script = [] {
        gr_draw_flat_rect(512, 0, 16, 16, 0x7C1F); // texels GL draws
        gp0({0xE1000108u});                        // 15-bit page 8
        gp0({0x65808080u, xy(100, 100), 0, xy(16, 16)});
        gr_draw_flat_rect(0, 480, 16, 1, 0x03E0); // a palette GL draws
        gp0({0xE1000008u});                       // 4-bit page 8, palette at row 480
        gp0({0x65808080u, xy(200, 100), (u32)(480u << 6) << 16, xy(16, 16)});
    };
    start_gl();
    const u64 s10 = site_count(1, 10) + site_count(0, 10), s11 = site_count(1, 11) + site_count(0, 11);
    const std::vector<u16> got = gltest::run_gl(script);
    EXPECT_GE(site_count(1, 10) + site_count(0, 10) - s10, 1u);
    EXPECT_GE(site_count(1, 11) + site_count(0, 11) - s11, 1u);
    EXPECT_EQ(got[(size_t)(105 * 1024 + 105)], 0x7C1F);
    EXPECT_EQ(got[(size_t)(105 * 1024 + 205)], 0x03E0); // the palette GL drew, entry 0x1F's index
    EXPECT_EQ(gltest::run_software(script), got);
}

TEST(GlTextured, SettingsStoreAndFlushOnChange) {
    ASSERT_TRUE(gltest::ensure_context(1));
    start_gl();
    const int xs[3] = {0, 8, 0}, ys[3] = {0, 0, 8}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
    struct Setter {
        const char *name;
        int site;
        void (*set)(int);
        int (*get)(void);
        int value, stored;
    };
    const Setter setters[] = {
        {"dithering 2", 5, [](int v) { gl_renderer_set_dithering(v); }, gl_renderer_dithering, 2, 2},
        {"dithering 3 stores 0", 5, [](int v) { gl_renderer_set_dithering(v); }, gl_renderer_dithering, 3, 0},
        {"accurate off", 4, [](int v) { gl_renderer_set_accurate_blending(v); }, gl_renderer_accurate_blending, 0, 0},
        {"accurate 7 is on", 4, [](int v) { gl_renderer_set_accurate_blending(v); }, gl_renderer_accurate_blending, 7,
         1},
        {"anisotropy 40 is 16", 3, [](int v) { gl_renderer_set_texture_lod(1, v); }, gl_renderer_anisotropy, 40, 16},
        {"anisotropy 0 is 1", 3, [](int v) { gl_renderer_set_texture_lod(1, v); }, gl_renderer_anisotropy, 0, 1},
    };
    gl_renderer_set_dithering(1);
    for (const Setter &s : setters) {
        tri(xs, ys, us, vs);
        const u64 before = site_count(0, s.site);
        const int changes = s.get() != s.stored;
        s.set(s.value);
        EXPECT_EQ(s.get(), s.stored) << s.name;
        EXPECT_EQ(site_count(0, s.site) - before, (u64)changes) << s.name;
        tri(xs, ys, us, vs);
        const u64 again = site_count(0, s.site);
        s.set(s.value); // unchanged: nothing flushes
        EXPECT_EQ(site_count(0, s.site), again) << s.name;
    }
    EXPECT_EQ(gl_renderer_texture_lod(), 1);
    gl_renderer_set_texture_lod(0, 1);
    EXPECT_EQ(gl_renderer_texture_lod(), 0);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_set_dithering(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(nullptr);
}

// A quad on page 8 (15-bit) drawn as two triangles with its texture turned a quarter: v runs
// along x (v0..v1 over W pixels), u along y (0..H over H pixels). With `precise` the triangles
// carry precise positions, which makes them 3D for the stable mode and LOD.
void turned_quad(int X, int Y, int W, int H, int v1, bool precise) {
    const int xs[4] = {X, X + W, X, X + W}, ys[4] = {Y, Y, Y + H, Y + H};
    const int us[4] = {0, 0, H, H}, vs[4] = {0, v1, 0, v1};
    const int tris[2][3] = {{0, 1, 2}, {2, 1, 3}};
    for (const auto &t : tris) {
        if (precise)
            gr_set_precise_triangle(1, xs[t[0]] << 16, ys[t[0]] << 16, xs[t[1]] << 16, ys[t[1]] << 16, xs[t[2]] << 16,
                                    ys[t[2]] << 16);
        gr_draw_textured_triangle(xs[t[0]], ys[t[0]], us[t[0]], vs[t[0]], xs[t[1]], ys[t[1]], us[t[1]], vs[t[1]],
                                  xs[t[2]], ys[t[2]], us[t[2]], vs[t[2]], 0, 480, (u16)(8 | 2 << 7));
    }
}

// Rows v of the page: value(v) for v in 0..255, 64 texels wide; the background under the quad
// at (100..199, 100..199) is `bg`.
void texture_rows(u16 (*value)(int v), u16 bg) {
    std::vector<u16> page(64 * 256);
    for (int v = 0; v < 256; ++v)
        for (int u = 0; u < 64; ++u)
            page[(size_t)(v * 64 + u)] = value(v);
    gr_vram_transfer_in(512, 0, 64, 256, page.data());
    gr_fill_rect(96, 96, 112, 112, bg);
}

struct Mode {
    const char *name;
    int filter, lod;
};
const Mode kModes[] = {{"nearest", 0, 0},        {"bilinear", 1, 0}, {"stable", 2, 0},
                       {"edge smoothing", 3, 0}, {"LOD", 0, 1},      {"bilinear and LOD", 1, 1}};

std::vector<u16> draw_mode(const Mode &m, int scale, u16 (*value)(int), u16 bg, int W, int v1) {
    EXPECT_TRUE(gltest::ensure_context(scale));
    return gltest::run_gl([&] {
        gl_renderer_set_texture_lod(m.lod, 1);
        gr_set_texture_filter(m.filter);
        texture_rows(value, bg);
        turned_quad(100, 100, W, 48, v1, true);
        gl_renderer_flush_cpu_uploads();
        gr_set_texture_filter(0);
        gl_renderer_set_texture_lod(0, 1);
    });
}

// Texel 0 is transparent in every mode, a flat texture keeps its colour in every mode, and next
// to transparent texels the opaque ones keep theirs (no darkening toward the cut-out).
TEST(GlTextured, SamplingModesKeepCutoutsAndFlatColours) {
    const u16 bg = 0x4210, flat = 0x294A | 0x0400;
    for (const Mode &m : kModes)
        for (int scale : {1, 2}) {
            // Rows below 32 cut out; the rest one colour, magnified 2x across x.
            const std::vector<u16> a = draw_mode(
                m, scale, [](int v) -> u16 { return v < 32 ? 0 : 0x294A | 0x0400; }, bg, 96, 48);
            int bad = 0;
            for (int y = 102; y < 146; ++y)
                for (int x = 102; x < 194; ++x) {
                    const int v = (x - 100) / 2;
                    if (v >= 30 && v <= 33) continue; // the cut-out's own edge
                    const u16 want = v < 30 ? bg : flat;
                    if (a[(size_t)(y * 1024 + x)] != want && bad++ < 3)
                        ADD_FAILURE() << m.name << " at " << scale << "x (" << x << "," << y << "): " << std::hex
                                      << a[(size_t)(y * 1024 + x)] << " want " << want;
                }
            EXPECT_EQ(bad, 0) << m.name << " at " << scale << "x";
            // The same texture minified 4x.
            const std::vector<u16> b = draw_mode(
                m, scale, [](int) -> u16 { return 0x294A | 0x0400; }, bg, 60, 240);
            bad = 0;
            for (int y = 102; y < 146; ++y)
                for (int x = 102; x < 158; ++x)
                    if (b[(size_t)(y * 1024 + x)] != flat && bad++ < 3)
                        ADD_FAILURE() << m.name << " minified at " << scale << "x (" << x << "," << y << "): "
                                      << std::hex << b[(size_t)(y * 1024 + x)];
            EXPECT_EQ(bad, 0) << m.name << " minified at " << scale << "x";
        }
}

// LOD on a texture minified 4x along x averages the box it covers: rows alternate A and B, the
// 4-texel box holds two of each, so every pixel is (A + B) / 2; nearest sampling alone shows A
// or B.
TEST(GlTextured, LodAveragesTheMinifiedBox) {
    const u16 bg = 0x4210;
    auto rows = [](int v) -> u16 { return v & 1 ? (u16)(10 | 20 << 5 | 30 << 10) : (u16)(30 | 20 << 5 | 10 << 10); };
    const u16 avg = (u16)(20 | 20 << 5 | 20 << 10);
    for (int scale : {1, 2}) {
        const std::vector<u16> lod = draw_mode(kModes[4], scale, rows, bg, 60, 240);
        const std::vector<u16> near = draw_mode(kModes[0], scale, rows, bg, 60, 240);
        int bad = 0, plain = 0;
        for (int y = 102; y < 146; ++y)
            for (int x = 102; x < 158; ++x) {
                if (lod[(size_t)(y * 1024 + x)] != avg && bad++ < 3)
                    ADD_FAILURE() << scale << "x (" << x << "," << y << "): " << std::hex << lod[(size_t)(y * 1024 + x)];
                plain += near[(size_t)(y * 1024 + x)] == rows(0) || near[(size_t)(y * 1024 + x)] == rows(1);
            }
        EXPECT_EQ(bad, 0) << scale << "x";
        EXPECT_EQ(plain, 44 * 56) << scale << "x: nearest sampling reads single texels";
    }
}

// Dithering of a shaded textured triangle: the 8-bit product texel x colour / 128 plus the
// console's offset for the pixel, floored to 5 bits; mode 1 takes the native pixel's place in
// the 4 x 4 table, mode 2 the output pixel's (at 2x the top-left output pixel of each native one).
TEST(GlTextured, DitheringOfShadedTexturedTriangles) {
    static const int kTable[16] = {-4, 0, -3, 1, 2, -2, 3, -1, -3, 1, -4, 0, 3, -1, 2, -2};
    for (int mode : {1, 2}) {
        ASSERT_TRUE(gltest::ensure_context(2));
        start_gl();
        gl_renderer_set_dithering(mode);
        texture_rows([](int) -> u16 { return (u16)(20 | 20 << 5 | 20 << 10); }, 0);
        gp0({0xE1000208u | 2u << 7}); // dithering on, 15-bit page 8
        const u32 c = 0x646464u;       // 100 per channel: 20 * 8 * 100 / 128 = 125
        gp0({0x3C000000u | c, xy(0, 0), (u32)(480u << 6) << 16, c, xy(64, 0), (u32)(8 | 2 << 7) << 16 | 64u << 8, c,
             xy(0, 64), 0x40u, c, xy(64, 64), 0x4040u});
        gl_renderer_sync_cpu();
        const u16 *v = gpu_get_vram();
        int bad = 0;
        for (int y = 1; y < 63; ++y)
            for (int x = 1; x < 63; ++x) {
                const int px = mode == 1 ? x : 2 * x, py = mode == 1 ? y : 2 * y;
                int k = (125 + kTable[(py & 3) * 4 + (px & 3)]) / 8;
                const u16 want = (u16)(k | k << 5 | k << 10);
                if (v[y * 1024 + x] != want && bad++ < 3)
                    ADD_FAILURE() << "mode " << mode << " (" << x << "," << y << "): " << std::hex << v[y * 1024 + x]
                                  << " want " << want;
            }
        EXPECT_EQ(bad, 0) << "mode " << mode;
        gl_renderer_set_dithering(0);
        gputest::reset_gpu(nullptr);
    }
}

// A projected triangle crossing the near plane (W = 1) is clipped to a quad and fanned into two
// textured triangles; one wholly behind it draws nothing; the side data ends with the call.
TEST(GlTextured, ProjectedTrianglesClipAndFan) {
    ASSERT_TRUE(gltest::ensure_context(1));
    start_gl();
    EXPECT_EQ(gl_renderer_projective_supported(), 0);
    const double crossing[3][8] = {{100 * 2.0, 100 * 2.0, 2.0, 0, 0, 0.5, 0.5, 0.5},
                                   {200 * 2.0, 100 * 2.0, 2.0, 64, 0, 0.5, 0.5, 0.5},
                                   {150 * 0.5, 200 * 0.5, 0.5, 32, 64, 0.5, 0.5, 0.5}};
    EXPECT_EQ(gl_renderer_draw_projected_triangle(crossing, 8 | 2 << 7, 0, 480, 0, -1, 1), 0);
    EXPECT_EQ(gl_tex_batch_pending(), 6);
    EXPECT_EQ(s_pc_valid | s_pq_valid | s_projected_uv_valid, 0);
    // Every fan vertex lies on or in front of the plane, with the perspective weight 1 / W.
    for (int i = 0; i < 6; ++i) {
        float v[27];
        ASSERT_TRUE(gl_tex_batch_vertex_for_test(i, v));
        EXPECT_GT(v[19], 0.0f);
        EXPECT_LE(v[19], 1.0f + 1e-6f) << i;
        EXPECT_EQ((int)v[14], 0); // limits: the source UVs' truncated bounds
        EXPECT_EQ((int)v[16], 64);
        EXPECT_EQ((int)v[17], 64);
    }
    gl_renderer_flush_cpu_uploads();
    const double behind[3][8] = {{10, 10, 0.5, 0, 0, 1, 1, 1}, {20, 10, 0.25, 8, 0, 1, 1, 1}, {10, 20, 0.5, 0, 8, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(behind, 8 | 2 << 7, 0, 480, 0, -1, 1);
    EXPECT_EQ(gl_tex_batch_pending(), 0);
    // Inside every plane: one triangle, as given.
    const double inside[3][8] = {{10, 10, 1, 0, 0, 1, 1, 1}, {20, 10, 1, 8, 0, 1, 1, 1}, {10, 20, 1, 0, 8, 1, 1, 1}};
    gl_renderer_draw_projected_triangle(inside, 8 | 2 << 7, 0, 480, 0, -1, 0);
    EXPECT_EQ(gl_tex_batch_pending(), 3);
    float v[27];
    ASSERT_TRUE(gl_tex_batch_vertex_for_test(1, v));
    EXPECT_FLOAT_EQ(v[0], 20.0f);
    EXPECT_FLOAT_EQ(v[2], 8.0f);
    EXPECT_EQ(v[19], 0.0f); // not perspective: affine
    gl_renderer_flush_cpu_uploads();
    gputest::reset_gpu(nullptr);
}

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

// Bloom classification of textured primitives: STP texels of additive ones mark stencil bit 1,
// opaque ones clear it, also from inside a mixed batch (whose clears go before its marks); the
// picture stays the software rasteriser's.
TEST(GlTextured, BloomClassificationOfTexturedPrimitives) {
    ASSERT_EQ(gltest::make_context(1), 1);
    const gltest::Script script = [] {
        // Page 8, 15-bit: columns 0..7 STP texels, 8..15 plain ones.
        std::vector<u16> page(16 * 16);
        for (int i = 0; i < 256; ++i)
            page[(size_t)i] = (u16)(i % 16 < 8 ? 0x8000 | 0x0421 : 0x0842);
        gr_vram_transfer_in(512, 0, 16, 16, page.data());
        gp0({0xE1000108u | 1u << 5});                // additive
        gp0({0x66808080u, xy(0, 0), 0, xy(16, 16)});  // marks its STP half
        gp0({0x66808080u, xy(32, 0), 0, xy(16, 16)}); // marks
        gp0({0x60000010u, xy(200, 200), xy(2, 2)});   // a flat rectangle draws the batch
        gp0({0x66808080u, xy(64, 0), 0, xy(16, 16)}); // marks
        gp0({0x64808080u, xy(32, 0), 0, xy(8, 8)});   // opaque in the same batch: clears
        gp0({0xE1000108u | 0u << 5});                // averaging
        gp0({0x66808080u, xy(96, 0), 0, xy(16, 16)}); // leaves nothing
    };
    struct Probe {
        int x, y;
        u8 on;
    };
    const Probe probes[] = {{2, 2, 2}, {12, 2, 0}, {36, 12, 2}, {36, 2, 0}, {66, 2, 2}, {98, 2, 0}};
    const std::vector<u16> soft = gltest::run_software(script);
    gl_renderer_set_bloom(1.0f);
    start_gl();
    script();
    gl_renderer_sync_cpu();
    const std::vector<u8> st = hr_stencil();
    const u16 *v = gpu_get_vram();
    const std::vector<u16> gl(v, v + 1024 * 512);
    std::string where;
    EXPECT_EQ(gltest::count_diff(soft, gl, &where), 0) << where;
    for (const Probe &p : probes)
        EXPECT_EQ(st[(size_t)(p.y * 1024 + p.x)] & 2, p.on) << "at " << p.x << "," << p.y;
    gputest::reset_gpu(nullptr);
    gl_renderer_set_bloom(0.0f);
}


// Replacement images: a 2 x 2 image over the 2 x 2 texels at page 8 (15-bit), drawn as a raw
// sprite at (100, 100) over a filled background with HD texture mode on. The guest's texels:
// (0,0) plain, (1,0) zero, (0,1) STP, (1,1) plain; the palette at (0, 480): 0, red, green + STP.
struct Rgba {
    u8 r, g, b, a;
};
constexpr u16 kHdBg = 0x4210;

void hd_scene() {
    const u16 page[4] = {0x0421, 0x0000, 0x8421, 0x0842};
    gr_vram_transfer_in(512, 0, 2, 1, page);
    gr_vram_transfer_in(512, 1, 2, 1, page + 2);
    const u16 palette[4] = {0x0000, 0x001F, 0x83E0, 0x7C00};
    gr_vram_transfer_in(0, 480, 4, 1, palette);
    gr_fill_rect(96, 96, 16, 16, kHdBg);
    gp0({0xE1000108u});
    gp0({0x65808080u, xy(100, 100), (u32)(480u << 6) << 16, xy(2, 2)});
}

// The surface's RGBA at native pixel (x, y), its top-left output pixel at this scale.
std::vector<Rgba> hd_read(int scale) {
    gl_renderer_flush_cpu_uploads();
    std::vector<Rgba> px((size_t)1024 * scale * 512 * scale);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glReadPixels(0, 0, 1024 * scale, 512 * scale, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::vector<Rgba> out(4);
    for (int i = 0; i < 4; ++i)
        out[(size_t)i] = px[(size_t)((100 + i / 2) * scale) * 1024 * scale + (size_t)((100 + i % 2) * scale)];
    return out;
}

GpuHdTextureImage hd_image(const u8 *pixels, int kind, u32 row_bytes = 8) {
    GpuHdTextureImage im{};
    im.pixels = pixels;
    im.width = im.height = 2;
    im.row_bytes = row_bytes;
    im.native_w = im.native_h = 2;
    im.kind = kind;
    return im;
}

void start_hd(int scale) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    start_gl();
    texfake::reset(true, false);
    // As texture replacement does when it is configured.
    gl_renderer_clear_hd_texture_cache();
    gl_renderer_set_hd_texture_mode(1);
}

void stop_hd() {
    gl_renderer_set_hd_texture_mode(0);
    texfake::reset(false, false);
    gputest::reset_gpu(nullptr);
}

// Each kind's rule on chosen alpha values, in texel order (0,0), (1,0), (0,1), (1,1); a cut-out
// shows the background. Kind 1 cuts out where the guest's texel is 0 and takes its STP; kind 5
// reads palette indices. Every draw asks once, is counted applied once, gives its image back and
// uploads it once into the cache; a rectangle's two halves share it.
TEST(GlTextured, ReplacementKindsFollowTheirRules) {
    constexpr Rgba kCut = {0, 0, 0, 0};
    struct Row {
        const char *name;
        int kind;
        u32 row_bytes;
        Rgba image[4];
        Rgba want[4]; // kCut: the background
    };
    const Row rows[] = {
        {"1 hash-named",
         1,
         8,
         {{248, 0, 0, 255}, {0, 248, 0, 255}, {0, 0, 248, 255}, {8, 8, 8, 0}},
         {{248, 0, 0, 0}, kCut, {0, 0, 248, 255}, kCut}},
        {"2 one part",
         2,
         8,
         {{248, 0, 0, 127}, {0, 248, 0, 128}, {0, 0, 248, 255}, {8, 8, 8, 0}},
         {kCut, {0, 248, 0, 0}, {0, 0, 248, 0}, kCut}},
        {"3 one semi-transparent part",
         3,
         8,
         {{248, 0, 0, 242}, {248, 0, 0, 243}, {0, 0, 0, 243}, {0, 0, 0, 200}},
         {{248, 0, 0, 255}, {248, 0, 0, 0}, kCut, {0, 0, 0, 255}}},
        {"4 composed, rows 10 bytes apart",
         4,
         10,
         {{248, 0, 0, 0}, {0, 248, 0, 200}, {0, 0, 248, 255}, {8, 8, 8, 1}},
         {kCut, {0, 248, 0, 255}, {0, 0, 248, 0}, {8, 8, 8, 255}}},
        {"5 indexed",
         5,
         8,
         {{1, 0, 0, 255}, {2, 0, 0, 255}, {1, 0, 0, 0}, {0, 0, 0, 255}},
         {{248, 0, 0, 0}, {0, 248, 0, 255}, kCut, kCut}},
    };
    for (int scale : {1, 2})
        for (const Row &r : rows) {
            start_hd(scale);
            std::vector<u8> pixels(r.row_bytes * 2, 0xEE);
            for (int i = 0; i < 4; ++i)
                std::memcpy(&pixels[(size_t)(i / 2) * r.row_bytes + (size_t)(i % 2) * 4], &r.image[i], 4);
            const GpuHdTextureImage im = hd_image(pixels.data(), r.kind, r.row_bytes);
            texfake::offer_image(&im);
            const u64 once = site_count(0, 9);
            hd_scene();
            const std::vector<Rgba> got = hd_read(scale);
            for (int i = 0; i < 4; ++i) {
                const Rgba &w = r.want[i];
                const Rgba &g = got[(size_t)i];
                const bool cut = w.r == 0 && w.g == 0 && w.b == 0 && w.a == 0;
                if (cut) {
                    // 0x4210: 16 per channel, 128 in bytes under accurate blending.
                    EXPECT_TRUE(g.r == 128 && g.g == 128 && g.b == 128 && g.a == 0)
                        << r.name << " at " << scale << "x, texel " << i << ": " << (int)g.r << "," << (int)g.g << ","
                        << (int)g.b << "," << (int)g.a << " is not the background";
                } else {
                    EXPECT_TRUE(g.r == w.r && g.g == w.g && g.b == w.b && g.a == w.a)
                        << r.name << " at " << scale << "x, texel " << i << ": " << (int)g.r << "," << (int)g.g << ","
                        << (int)g.b << "," << (int)g.a << " want " << (int)w.r << "," << (int)w.g << "," << (int)w.b
                        << "," << (int)w.a;
                }
            }
            const texfake::ImageCounts c = texfake::image_counts();
            EXPECT_EQ(c.acquired, 1) << r.name;
            EXPECT_EQ(c.applied, 1) << r.name;
            EXPECT_EQ(c.released, 1) << r.name;
            EXPECT_EQ(site_count(0, 9) - once, 0u) << r.name;
            EXPECT_EQ(c.cache_uploads, 1) << r.name;
            // The sprite's box is asked for as first and last texels.
            bool asked = false;
            for (const std::string &line : texfake::log())
                asked |= line == "acquire_gl_draw 108 0 480 0 0 1 1 00000 0";
            EXPECT_TRUE(asked) << r.name;
            stop_hd();
        }
    // Triangles ask one by one; the second finds the first's texture and joins its batch.
    start_hd(1);
    const u8 px[16] = {248, 0, 0, 255, 248, 0, 0, 255, 248, 0, 0, 255, 248, 0, 0, 255};
    const GpuHdTextureImage im = hd_image(px, 2);
    texfake::offer_image(&im);
    const u64 once = site_count(0, 9);
    const int xs[3] = {0, 8, 0}, ys[3] = {0, 0, 8}, us[3] = {0, 8, 0}, vs[3] = {0, 0, 8};
    tri(xs, ys, us, vs);
    tri(xs, ys, us, vs);
    EXPECT_EQ(gl_tex_batch_pending(), 6);
    EXPECT_EQ(site_count(0, 9) - once, 0u);
    const texfake::ImageCounts c = texfake::image_counts();
    EXPECT_EQ(c.acquired, 2);
    EXPECT_EQ(c.applied, 2);
    EXPECT_EQ(c.released, 2);
    EXPECT_EQ(c.cache_uploads, 1);
    stop_hd();
}

// Images that cannot be uploaded whole are given back and the sprite shows the guest's texels,
// as with no image at all; nothing is counted applied.
TEST(GlTextured, MalformedReplacementsDrawTheGuestsTexels) {
    start_hd(1);
    hd_scene();
    const std::vector<Rgba> guest = hd_read(1);
    stop_hd();
    // The guest's texels: 0x0421 (8 per channel) and 0x8421 with its mask bit; texel 0 cut out.
    EXPECT_TRUE(guest[0].r == 8 && guest[0].g == 8 && guest[0].b == 8 && guest[0].a == 0);
    EXPECT_TRUE(guest[1].r == 128 && guest[1].a == 0);
    EXPECT_TRUE(guest[2].r == 8 && guest[2].a == 255);
    static const u8 px[16] = {248, 0, 0, 255, 248, 0, 0, 255, 248, 0, 0, 255, 248, 0, 0, 255};
    struct Case {
        const char *name;
        GpuHdTextureImage image;
    };
    std::vector<Case> cases;
    auto add = [&](const char *name, void (*spoil)(GpuHdTextureImage &)) {
        GpuHdTextureImage im = hd_image(px, 2);
        spoil(im);
        cases.push_back({name, im});
    };
    add("width 0", [](GpuHdTextureImage &im) { im.width = 0; });
    add("height 0", [](GpuHdTextureImage &im) { im.height = 0; });
    add("rows shorter than the width", [](GpuHdTextureImage &im) { im.row_bytes = 4; });
    add("wider than GL allows", [](GpuHdTextureImage &im) {
        GLint max = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
        im.width = (u32)max + 1;
        im.row_bytes = im.width * 4;
    });
    add("no pixels", [](GpuHdTextureImage &im) { im.pixels = nullptr; });
    add("kind 0", [](GpuHdTextureImage &im) { im.kind = 0; });
    add("kind 6", [](GpuHdTextureImage &im) { im.kind = 6; });
    add("no extent", [](GpuHdTextureImage &im) { im.native_w = 0; });
    for (const Case &c : cases) {
        start_hd(1);
        texfake::offer_image(&c.image);
        hd_scene();
        const std::vector<Rgba> got = hd_read(1);
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(std::memcmp(&got[(size_t)i], &guest[(size_t)i], 4) == 0) << c.name << ", texel " << i;
        const texfake::ImageCounts n = texfake::image_counts();
        EXPECT_EQ(n.acquired, 1) << c.name;
        EXPECT_EQ(n.released, 1) << c.name;
        EXPECT_EQ(n.applied, 0) << c.name;
        stop_hd();
    }
}


// The replacement cache's budget: unset 2048 MiB, below 65 raised to 64, above 16384 lowered,
// anything not a whole decimal number the default.
TEST(GlHdCache, BudgetTable) {
    struct Row {
        const char *text;
        u64 mib;
    };
    const Row rows[] = {{nullptr, 2048}, {"0", 64},         {"10", 64},     {"64", 64},      {"65", 65},
                        {"512", 512},    {"16384", 16384},  {"16385", 16384}, {"100000", 16384}, {"-5", 64},
                        {"abc", 2048},   {"12abc", 2048},   {"", 2048}};
    for (const Row &r : rows)
        EXPECT_EQ(hd_gl_parse_budget_mib(r.text), r.mib) << (r.text ? r.text : "unset");
}

// A 2 x 2 image of one colour under (key, revision).
struct CacheImage {
    u8 px[16];
    GpuHdTextureImage im;
};
CacheImage cache_image(u64 key, u64 revision, u8 r, u8 g, u8 b) {
    CacheImage c{};
    for (int i = 0; i < 4; ++i) {
        c.px[i * 4] = r;
        c.px[i * 4 + 1] = g;
        c.px[i * 4 + 2] = b;
        c.px[i * 4 + 3] = 255;
    }
    c.im = hd_image(c.px, 2);
    c.im.key = key;
    c.im.generation = revision;
    return c;
}

std::vector<u64> lru_keys() {
    std::vector<u64> k(64);
    k.resize((size_t)hd_gl_cache_lru_keys_for_test(k.data(), 64));
    return k;
}

Rgba surface_pixel(int x, int y) {
    gl_renderer_flush_cpu_uploads();
    Rgba p{};
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &p);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return p;
}

// Least recently used goes first; a hit moves an entry to the front; a key with a new revision
// is an entry of its own that the old one ages behind.
TEST(GlHdCache, LruOrderAndRevisions) {
    start_hd(1);
    hd_gl_cache_set_budget_for_test(3 * 16);
    CacheImage a = cache_image(1, 0, 10, 0, 0), b = cache_image(2, 0, 20, 0, 0), c = cache_image(3, 0, 30, 0, 0);
    const GLuint ta = hd_gl_cache_find_or_upload(a.im), tb = hd_gl_cache_find_or_upload(b.im);
    const GLuint tc = hd_gl_cache_find_or_upload(c.im);
    ASSERT_TRUE(ta && tb && tc);
    EXPECT_EQ(lru_keys(), (std::vector<u64>{3, 2, 1}));
    // A hit needs no pixels: texture replacement skips decoding a resident image.
    CacheImage hit = a;
    hit.im.pixels = nullptr;
    EXPECT_EQ(hd_gl_cache_find_or_upload(hit.im), ta);
    EXPECT_EQ(lru_keys(), (std::vector<u64>{1, 3, 2}));
    u32 w = 0, h = 0;
    EXPECT_EQ(gl_renderer_hd_texture_cached(2, 0, &w, &h), 1);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    // Full: the fourth image evicts the tail, key 2.
    CacheImage d = cache_image(4, 0, 40, 0, 0);
    EXPECT_NE(hd_gl_cache_find_or_upload(d.im), 0u);
    EXPECT_EQ(lru_keys(), (std::vector<u64>{4, 1, 3}));
    EXPECT_EQ(gl_renderer_hd_texture_cached(2, 0, nullptr, nullptr), 0);
    // Key 1 at revision 1 is a new entry; revision 0 stays until it is the oldest.
    CacheImage a1 = cache_image(1, 1, 11, 0, 0);
    const GLuint ta1 = hd_gl_cache_find_or_upload(a1.im);
    EXPECT_NE(ta1, 0u);
    EXPECT_EQ(lru_keys(), (std::vector<u64>{1, 4, 1}));
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 0, nullptr, nullptr), 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(1, 1, nullptr, nullptr), 1);
    EXPECT_EQ(gl_renderer_hd_texture_cached(3, 0, nullptr, nullptr), 0);
    const texfake::ImageCounts n = texfake::image_counts();
    EXPECT_EQ(n.cache_uploads, 5);
    EXPECT_EQ(n.cache_evictions, 2);
    EXPECT_EQ(hd_gl_cache_stats_for_test().bytes, 3u * 16);
    // A miss without pixels, an image over the whole budget, over GL's limit or failing to
    // upload gets no texture and leaves the cache as it was.
    CacheImage e = cache_image(9, 0, 1, 1, 1);
    e.im.pixels = nullptr;
    EXPECT_EQ(hd_gl_cache_find_or_upload(e.im), 0u);
    std::vector<u8> big(4 * 4 * 4, 0xFF);
    GpuHdTextureImage over = hd_image(big.data(), 2, 16);
    over.width = over.height = 4;
    over.key = 10;
    EXPECT_EQ(hd_gl_cache_find_or_upload(over), 0u);
    GLint most = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &most);
    hd_gl_cache_set_budget_for_test(1ull << 40);
    GpuHdTextureImage wide = hd_image(big.data(), 2, 16);
    wide.width = (u32)most + 1;
    wide.row_bytes = wide.width * 4;
    wide.key = 11;
    EXPECT_EQ(hd_gl_cache_find_or_upload(wide), 0u);
    hd_gl_cache_fail_next_upload_for_test = 1;
    CacheImage f = cache_image(12, 0, 1, 1, 1);
    EXPECT_EQ(hd_gl_cache_find_or_upload(f.im), 0u);
    EXPECT_EQ(gl_renderer_hd_texture_cached(12, 0, nullptr, nullptr), 0);
    EXPECT_EQ(lru_keys(), (std::vector<u64>{1, 4, 1}));
    EXPECT_EQ(texfake::image_counts().cache_uploads, 5);
    // Turning texture filtering on drops the textures made without mipmaps; the clear empties all.
    gl_backend_get()->set_texture_filter(1);
    EXPECT_EQ(hd_gl_cache_stats_for_test().live, 0);
    EXPECT_EQ(gl_renderer_hd_texture_cached(4, 0, nullptr, nullptr), 0);
    gl_backend_get()->set_texture_filter(0);
    EXPECT_NE(hd_gl_cache_find_or_upload(d.im), 0u);
    gl_renderer_clear_hd_texture_cache();
    EXPECT_EQ(hd_gl_cache_stats_for_test().live, 0);
    EXPECT_EQ(hd_gl_cache_stats_for_test().bytes, 0u);
    hd_gl_cache_set_budget_for_test(0);
    stop_hd();
}

// An image that needs the room of one a pending batch still draws with is uploaded only after
// that batch is drawn (site 2): both sprites show their own image.
TEST(GlHdCache, EvictionDrawsThePendingBatchFirst) {
    start_hd(1);
    hd_gl_cache_set_budget_for_test(16);
    CacheImage a = cache_image(1, 0, 248, 0, 0), b = cache_image(2, 0, 0, 248, 0);
    texfake::offer_image(&a.im);
    hd_scene();
    EXPECT_EQ(gl_tex_batch_pending(), 6);
    const u64 before = site_count(0, 2);
    texfake::offer_image(&b.im);
    gp0({0x65808080u, xy(104, 100), (u32)(480u << 6) << 16, xy(2, 2)});
    EXPECT_EQ(site_count(0, 2) - before, 1u);
    EXPECT_EQ(texfake::image_counts().cache_evictions, 1);
    const Rgba pa = surface_pixel(100, 100), pb = surface_pixel(104, 100);
    EXPECT_TRUE(pa.r == 248 && pa.g == 0 && pa.b == 0) << (int)pa.r << "," << (int)pa.g << "," << (int)pa.b;
    EXPECT_TRUE(pb.r == 0 && pb.g == 248 && pb.b == 0) << (int)pb.r << "," << (int)pb.g << "," << (int)pb.b;
    // An image over the whole budget draws the guest's texels (0x0421: 8 per channel).
    gl_renderer_clear_hd_texture_cache();
    hd_gl_cache_set_budget_for_test(8);
    gp0({0x65808080u, xy(108, 100), (u32)(480u << 6) << 16, xy(2, 2)});
    const Rgba pg = surface_pixel(108, 100);
    EXPECT_TRUE(pg.r == 8 && pg.g == 8 && pg.b == 8) << (int)pg.r << "," << (int)pg.g << "," << (int)pg.b;
    hd_gl_cache_set_budget_for_test(0);
    stop_hd();
}

// More than 8,192 deleted hint slots rebuild the table on the next insert (inserts reuse
// deleted slots too, so it takes somewhat more evictions to get there); every live entry is
// found afterwards, and so are those inserted after the rebuild.
TEST(GlHdCache, HintRebuildAfterManyDeletions) {
    start_hd(1);
    constexpr int kLive = 100;
    hd_gl_cache_set_budget_for_test((u64)kLive * 16);
    auto key = [](int k) { return (u64)k * 0x9E3779B1ull + 7; };
    int k = 0, rebuilt_at = 0;
    while (k < 40000 && (!rebuilt_at || k < rebuilt_at + 50)) {
        ++k;
        const int before = hd_gl_cache_stats_for_test().deleted_slots;
        CacheImage c = cache_image(key(k), (u64)(k % 3), 1, 2, 3);
        ASSERT_NE(hd_gl_cache_find_or_upload(c.im), 0u) << k;
        const int after = hd_gl_cache_stats_for_test().deleted_slots;
        if (!rebuilt_at && after < before - 1) {
            EXPECT_EQ(before, 8192) << "rebuilt early";
            EXPECT_EQ(after, 0);
            rebuilt_at = k;
        }
        ASSERT_LE(after, 8192);
    }
    ASSERT_NE(rebuilt_at, 0) << "the table was never rebuilt";
    EXPECT_EQ(texfake::image_counts().cache_evictions, k - kLive);
    EXPECT_EQ(hd_gl_cache_stats_for_test().live, kLive);
    for (int i = k - kLive + 1; i <= k; ++i)
        EXPECT_EQ(gl_renderer_hd_texture_cached(key(i), (u64)(i % 3), nullptr, nullptr), 1) << i;
    EXPECT_EQ(gl_renderer_hd_texture_cached(key(k - kLive), (u64)((k - kLive) % 3), nullptr, nullptr), 0);
    hd_gl_cache_set_budget_for_test(0);
    stop_hd();
}

} // namespace
