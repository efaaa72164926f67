// The GL VRAM against the software rasteriser's, pixel for pixel where the console is exact
// (fills, copies with wrap and overlap, uploads, pokes, flat rectangles, mask bits, the four
// blend modes, textured rectangles and sprites), at internal scales 1, 2 and 4; triangles and
// lines outside a one-pixel band at their edges, where GL's fill rule differs; textured
// triangles against the console's addressing worked in the test; and the GP0 stream fixtures
// replayed through both.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"

using gltest::Script;

namespace {

// A busy picture over the whole VRAM, one pixel in seven with its mask bit.
void noisy_vram() {
    std::vector<u16> px(1024 * 512);
    u32 s = 12345;
    for (size_t i = 0; i < px.size(); ++i) {
        s = s * 1103515245u + 12345u;
        px[i] = (u16)((s >> 16) & 0x7FFF) | (i % 7 == 0 ? 0x8000 : 0);
    }
    gr_vram_transfer_in(0, 0, 1024, 512, px.data());
}

// Fill k of 32: every 5-bit level in each channel, in a different order per channel.
u16 level_colour(int k) { return (u16)(k | (31 - k) << 5 | ((k * 7) & 31) << 10); }

struct ExactCase {
    std::string name;
    Script script;
};

const std::vector<ExactCase> &exact_cases() {
    static const std::vector<ExactCase> cases = {
        {"fill", [] { noisy_vram(); gr_fill_rect(32, 48, 100, 60, 0x7C1F); }},
        {"fill four-piece wrap", [] { noisy_vram(); gr_fill_rect(1016, 504, 16, 16, 0x03E0); }},
        {"fill whole", [] { noisy_vram(); gr_fill_rect(0, 0, 1024, 512, 0x0421); }},
        {"fill every level of every channel",
         [] {
             noisy_vram();
             for (int k = 0; k < 32; ++k)
                 gr_fill_rect(16 * k + 3, 40 + (k & 3), 13, 9, level_colour(k));
         }},
        {"copy plain", [] { noisy_vram(); gr_copy_rect(10, 20, 300, 200, 64, 40); }},
        {"copy nine-piece wrap", [] { noisy_vram(); gr_copy_rect(1000, 500, 1010, 490, 40, 30); }},
        {"copy right edge", [] { noisy_vram(); gr_copy_rect(1000, 0, 0, 0, 100, 8); }},
        {"copy onto itself one right", [] { noisy_vram(); gr_copy_rect(50, 50, 51, 50, 80, 20); }},
        {"copy onto itself one left", [] { noisy_vram(); gr_copy_rect(51, 50, 50, 50, 80, 20); }},
        {"copy one row down", [] { noisy_vram(); gr_copy_rect(50, 50, 50, 51, 80, 20); }},
        {"copy five rows down", [] { noisy_vram(); gr_copy_rect(50, 50, 53, 55, 80, 20); }},
        {"copy rows up", [] { noisy_vram(); gr_copy_rect(50, 55, 52, 50, 80, 20); }},
        {"copy wrapping down", [] { noisy_vram(); gr_copy_rect(200, 500, 200, 505, 30, 20); }},
        {"copy mask check", [] { noisy_vram(); gr_set_mask_bits(0, 1); gr_copy_rect(0, 0, 400, 300, 90, 70); }},
        {"copy set mask", [] { noisy_vram(); gr_set_mask_bits(1, 0); gr_copy_rect(0, 0, 400, 300, 90, 70); }},
        {"copy set and check", [] { noisy_vram(); gr_set_mask_bits(1, 1); gr_copy_rect(5, 5, 7, 9, 90, 70); }},
        {"upload and read back",
         [] {
             noisy_vram();
             gr_fill_rect(0, 0, 256, 256, 0x1234);
             std::vector<u16> px(50 * 30);
             for (size_t i = 0; i < px.size(); ++i)
                 px[i] = (u16)(i * 977u);
             gr_vram_transfer_in(1000, 500, 50, 30, px.data()); // wraps both ways
             std::vector<u16> back(64 * 64);
             gr_vram_transfer_out(10, 10, 64, 64, back.data());
             gr_vram_transfer_in(600, 100, 64, 64, back.data());
         }},
        {"pokes",
         [] {
             noisy_vram();
             gr_fill_rect(0, 0, 64, 64, 0x0010);
             for (int i = 0; i < 40; ++i)
                 gr_vram_write(i * 3, i, (u16)(0x8000 | i * 811));
             gr_copy_rect(0, 0, 128, 128, 64, 64);
         }},
        {"flat rects and mask",
         [] {
             noisy_vram();
             gr_draw_flat_rect(3, 4, 50, 20, 0x1F);
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(60, 4, 30, 30, 0x3E0);
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(0, 0, 120, 60, 0x7C00);
             gr_set_mask_bits(1, 1);
             gr_draw_flat_rect(100, 100, 200, 100, 0x1CE7);
         }},
        // The mask bits an unchecked fill or draw leaves are the ones the next check reads.
        {"mask bits between checks",
         [] {
             noisy_vram();
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(0, 0, 8, 8, 0x1F);
             gr_set_mask_bits(0, 0);
             gr_fill_rect(16, 16, 64, 32, 0x0210);
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(0, 0, 100, 60, 0x7C00);
             gr_set_mask_bits(1, 0);
             gr_draw_flat_rect(140, 10, 40, 40, 0x03E0);
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(120, 0, 80, 60, 0x1CE7);
             gr_set_mask_bits(1, 0);
             gr_draw_textured_rect(220, 10, 40, 40, 0, 0, 0, 480, (u16)(8 | 2 << 7));
             gr_set_mask_bits(0, 1);
             gr_draw_flat_rect(210, 0, 80, 60, 0x1CE7);
         }},
        {"semi rects",
         [] {
             noisy_vram();
             for (int m = 0; m < 4; ++m) {
                 gr_set_semi_transparency(1, m);
                 gr_draw_flat_rect(10 + m * 70, 300, 60, 50, (u16)(0x4210 + m * 0x0421));
             }
             gr_set_semi_transparency(0, 0);
         }},
    };
    return cases;
}

// The textured scene of the GPU's VRAM cases: a striped background with mask bits, a page at x
// 512 of 16-bit pattern (about half its words with bit 15), and a 256-entry palette at row 480
// whose entry 0 is transparent and whose odd entries have their STP bit; a second palette at
// x 1008 runs off the right edge.
void textured_scene() {
    std::vector<u16> bg(64 * 64), tex(64 * 64), clut(256);
    for (int i = 0; i < 64 * 64; i++) {
        bg[(size_t)i] = (u16)(((i * 37) & 0x7FFF) | ((i % 5 == 0) ? 0x8000 : 0));
        tex[(size_t)i] = (u16)((i * 2654435761u) >> 16);
    }
    for (int i = 0; i < 256; i++)
        clut[(size_t)i] = i == 0 ? 0 : (u16)(((i * 131) & 0x7FFF) | ((i & 1) ? 0x8000 : 0));
    gputest::upload(0, 0, 64, 64, bg);
    gputest::upload(100, 100, 64, 64, bg);
    gputest::upload(512, 0, 64, 64, tex);
    gputest::upload(0, 480, 256, 1, clut);
    gputest::upload(1008, 300, 16, 1, std::vector<u16>(clut.begin(), clut.begin() + 16));
    gputest::upload(0, 301, 240, 1, std::vector<u16>(clut.begin() + 16, clut.end()));
}

u32 page_word(int depth, int semi) { return (u32)(8 | semi << 5 | depth << 7) << 16; }
constexpr u32 kClut480 = (u32)(480u << 6) << 16;

// Sprites and rectangles at every depth, blend mode and mask setting, raw and modulated, through
// textured quads that the decoder turns into rectangles (plain, mirrored, magnified), with
// texture windows and a palette wrapping at column 1023.
std::vector<ExactCase> textured_exact_cases() {
    using gputest::gp0;
    using gputest::xy;
    std::vector<ExactCase> out;
    for (int depth = 0; depth < 3; ++depth)
        for (int semi = -1; semi < 4; ++semi)
            for (int mask = 0; mask < 4; ++mask) {
                const u32 sbit = semi >= 0 ? 0x02000000u : 0, mode = semi < 0 ? 0u : (u32)semi;
                const std::string tag =
                    " d" + std::to_string(depth) + " s" + std::to_string(semi) + " m" + std::to_string(mask);
                const auto scene = [=] {
                    textured_scene();
                    gp0({0xE6000000u | (u32)mask, 0xE1000008u | mode << 5 | (u32)depth << 7});
                };
                out.push_back({"sprite16" + tag, [=] {
                                   scene();
                                   gp0({0x7C8080FFu | sbit, xy(10, 12), kClut480 | 0x2004});
                                   gp0({0x7D8080FFu | sbit, xy(30, 40), kClut480 | 0x2004}); // raw
                               }});
                out.push_back({"sprite" + tag, [=] {
                                   scene();
                                   gp0({0x64C08040u | sbit, xy(5, 30), kClut480 | 0x1008, xy(50, 20)});
                                   gp0({0x65C08040u | sbit, xy(100, 110), kClut480 | 0x0000, xy(40, 30)});
                               }});
                out.push_back({"quads" + tag, [=] {
                                   scene();
                                   const u32 pw = page_word(depth, (int)mode);
                                   // plain, mirrored in u, magnified twice in v
                                   gp0({0x2C808080u | sbit, xy(200, 10), kClut480 | 0x0000, xy(264, 10), pw | 0x0040,
                                        xy(200, 42), 0x2000, xy(264, 42), 0x2040});
                                   gp0({0x2C906030u | sbit, xy(200, 60), kClut480 | 0x0040, xy(264, 60), pw | 0x0000,
                                        xy(200, 124), 0x2040, xy(264, 124), 0x2000});
                                   gp0({0x2D808080u | sbit, xy(300, 10), kClut480 | 0x0810, xy(340, 10), pw | 0x0838,
                                        xy(300, 50), 0x1C10, xy(340, 50), 0x1C38});
                               }});
            }
    struct Window {
        const char *name;
        u32 window, clut, depth;
    };
    const Window windows[] = {{"window mask", 0xE2000000u | 0x1Fu | 0x1Fu << 5 | 3u << 10 | 5u << 15, kClut480, 1},
                              {"window offset", 0xE2000000u | 0x03u | 0x02u << 10, kClut480, 1},
                              {"window 15-bit", 0xE2000000u | 0x07u | 0x0Cu << 5 | 1u << 10 | 2u << 15, kClut480, 2},
                              {"palette wraps at 1023", 0xE2000000u, (u32)(300u << 6 | 63u) << 16, 1}};
    for (const Window &w : windows)
        out.push_back({w.name, [=] {
                           textured_scene();
                           gp0({0xE1000008u | w.depth << 7, w.window, 0x64808080u, xy(0, 0), w.clut, xy(60, 60)});
                           gp0({0x66808080u, xy(100, 100), w.clut | 0x0000, xy(60, 60)});
                       }});
    // Many overlapping sprites of mixed modes, sharing batches where the policy lets them. B/2 + F/2
    // stays out: over a pixel that an earlier blend left between two 5-bit steps (an additive
    // clamp at the top, or another halving) GL's rounding of the half can land one step above the
    // console's floor; the single-layer cases above cover it.
    for (int mask = 0; mask < 4; ++mask)
        out.push_back({"overlapping batch m" + std::to_string(mask), [=] {
                           textured_scene();
                           gp0({0xE6000000u | (u32)mask});
                           for (int i = 0; i < 24; ++i) {
                               const u32 mode = (u32)(1 + i % 3), semi = i % 4 ? 0x02000000u : 0;
                               gp0({0xE1000008u | mode << 5 | (u32)(i % 3) << 7});
                               gp0({0x64808080u | semi | (u32)(i * 5) << 8, xy(i * 7, i * 3), kClut480 | (u32)(i * 9),
                                    xy(40, 30)});
                           }
                       }});
    return out;
}

void run_textured_exact_at(int scale) {
    ASSERT_TRUE(gltest::ensure_context(scale)) << "no GL context";
    int failed = 0;
    for (const ExactCase &c : textured_exact_cases()) {
        const std::vector<u16> a = gltest::run_software(c.script);
        const std::vector<u16> b = gltest::run_gl(c.script);
        std::string where;
        const int n = gltest::count_diff(a, b, &where);
        if (n != 0 && failed++ < 12) ADD_FAILURE() << c.name << " at " << scale << "x: " << n << " pixels" << where;
    }
    EXPECT_EQ(failed, 0);
}

TEST(GlOracle, TexturedExactCasesAt1x) { run_textured_exact_at(1); }
TEST(GlOracle, TexturedExactCasesAt2x) { run_textured_exact_at(2); }
TEST(GlOracle, TexturedExactCasesAt4x) { run_textured_exact_at(4); }

void run_exact_at(int scale) {
    ASSERT_TRUE(gltest::ensure_context(scale)) << "no GL context";
    for (const ExactCase &c : exact_cases()) {
        const std::vector<u16> a = gltest::run_software(c.script);
        const std::vector<u16> b = gltest::run_gl(c.script);
        std::string where;
        EXPECT_EQ(gltest::count_diff(a, b, &where), 0) << c.name << " at " << scale << "x:" << where;
    }
}

TEST(GlOracle, ExactCasesAt1x) { run_exact_at(1); }
TEST(GlOracle, ExactCasesAt2x) { run_exact_at(2); }
TEST(GlOracle, ExactCasesAt4x) { run_exact_at(4); }

// A fill's texels on the surface itself, which the present reads: every 5-bit level k as k * 8 with
// accurate blending and as k / 31 to the nearest 1/255 without, alpha 0, in every texel of the
// rectangle at scales 1 and 4. The CPU copy's five bits would not show a level one step off.
TEST(GlOracle, FillsStoreEachLevelAsTheSurfacesEightBits) {
    for (const int scale : {1, 4})
        for (const int accurate : {0, 1}) {
            ASSERT_TRUE(gltest::ensure_context(scale));
            gl_renderer_set_cpu_auth_dual(0);
            gl_renderer_set_accurate_blending(accurate);
            gputest::reset_gpu(gl_backend_get());
            gl_renderer_restage_vram_after_savestate();
            for (int k = 0; k < 32; ++k)
                gr_fill_rect(16 * k, 40, 13, 9, level_colour(k));
            gl_renderer_sync_cpu();
            const int S = s_hr_scale, W = 512 * S, H = 9 * S;
            std::vector<u8> px((size_t)W * H * 4);
            p_glBindFramebuffer(GL_READ_FRAMEBUFFER, s_hr_fbo);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 40 * S, W, H, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            const auto level = [&](int v) { return accurate ? v * 8 : (int)std::lround(v * 255.0 / 31.0); };
            int wrong = 0;
            std::string first;
            for (int k = 0; k < 32; ++k) {
                const u16 c = level_colour(k);
                const int want[4] = {level(c & 31), level((c >> 5) & 31), level((c >> 10) & 31), 0};
                for (int y = 0; y < H; ++y)
                    for (int x = 16 * k * S; x < (16 * k + 13) * S; ++x)
                        for (int ch = 0; ch < 4; ++ch)
                            if (px[((size_t)y * W + x) * 4 + ch] != want[ch] && wrong++ == 0)
                                first = "level " + std::to_string(k) + " channel " + std::to_string(ch) + ": " +
                                        std::to_string(px[((size_t)y * W + x) * 4 + ch]) + " for " +
                                        std::to_string(want[ch]);
            }
            EXPECT_EQ(wrong, 0) << "scale " << S << ", accurate " << accurate << ", first " << first;
        }
    gl_renderer_set_accurate_blending(1);
}

// Dual raster: the CPU copy is the software rasteriser's, byte for byte, and GL's own picture
// agrees with it on the exact list.
TEST(GlOracle, DualRasterKeepsTheSoftwarePicture) {
    ASSERT_TRUE(gltest::ensure_context(2));
    for (const ExactCase &c : exact_cases()) {
        const std::vector<u16> a = gltest::run_software(c.script);
        u32 gl_diff = 99;
        const std::vector<u16> b = gltest::run_gl_dual(c.script, &gl_diff);
        EXPECT_EQ(gltest::count_diff(a, b, nullptr), 0) << c.name;
        EXPECT_EQ(gl_diff, 0u) << c.name << ": GL's picture";
    }
}

// Lines at 1x are the software rasteriser's pixel for pixel, end pixels included: every octant and
// the axes and diagonals between them at lengths from 0 to 1023, flat and shaded, opaque and in
// each blend mode, over a busy picture, drawn at once and through the line batch (a wide target
// current); then random lines with their own blend modes, some leaving the surface. The GL
// surface keeps the 8-bit result of a blend, so a pixel blended twice may round apart from the
// console's 5-bit arithmetic: short lines lie apart, and where lines cross the mask bit (set and
// checked) keeps each pixel to the first line that reaches it.
TEST(GlOracle, LinesAreTheSoftwareRasterisersAt1x) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int dirs[16][2] = {{2, 0},  {2, 1},   {2, 2},   {1, 2},   {0, 2},  {-1, 2}, {-2, 2}, {-2, 1},
                             {-2, 0}, {-2, -1}, {-2, -2}, {-1, -2}, {0, -2}, {1, -2}, {2, -2}, {2, -1}};
    const auto table = [&](int length, bool shaded, int semi) {
        return [=] {
            noisy_vram();
            const bool apart = length <= 33;
            if (!apart) gr_set_mask_bits(1, 1);
            gr_set_semi_transparency(semi >= 0, semi < 0 ? 0 : semi);
            for (int i = 0; i < 16; ++i) {
                const int dx = dirs[i][0] * length / 2, dy = dirs[i][1] * length / 2;
                const int x0 = apart ? 60 + 80 * (i % 8) : 300 + 29 * i, y0 = apart ? 60 + 80 * (i / 8) : 130 + 17 * i;
                const u16 c0 = (u16)(0x0421 * (i + 3) ^ 0x1C07), c1 = (u16)(0x7FFF - 0x0842 * i);
                if (shaded)
                    gr_draw_shaded_line(x0, y0, c0, x0 + dx, y0 + dy, c1);
                else
                    gr_draw_line(x0, y0, x0 + dx, y0 + dy, c0);
            }
            gr_set_semi_transparency(0, 0);
            gr_set_mask_bits(0, 0);
        };
    };
    int failed = 0;
    for (bool batched : {false, true})
        for (int length : {0, 1, 2, 3, 4, 5, 7, 16, 33, 100, 255, 511, 1023})
            for (bool shaded : {false, true})
                for (int semi = -1; semi < 4; ++semi) {
                    const Script script = table(length, shaded, semi);
                    const std::vector<u16> a = gltest::run_software(script);
                    s_wide_cur = batched ? 1 : 0;
                    const std::vector<u16> b = gltest::run_gl(script);
                    s_wide_cur = 0;
                    std::string where;
                    const int n = gltest::count_diff(a, b, &where);
                    if (n != 0 && failed++ < 8)
                        ADD_FAILURE() << (batched ? "batched " : "") << "length " << length
                                      << (shaded ? " shaded" : " flat") << " semi " << semi << ": " << n
                                      << " pixels" << where;
                }
    EXPECT_EQ(failed, 0);
    // Random lines: opaque ones over each other, and semi-transparent ones under the mask bit.
    for (bool semi_transparent : {false, true}) {
        const Script script = [semi_transparent] {
            noisy_vram();
            if (semi_transparent) gr_set_mask_bits(1, 1);
            u32 r = semi_transparent ? 778u : 777u;
            const auto next = [&r](int m) {
                r = r * 1103515245u + 12345u;
                return (int)((r >> 8) % (u32)m);
            };
            for (int i = 0; i < 300; ++i) {
                const int x0 = next(1224) - 100, y0 = next(612) - 50;
                const int x1 = x0 + next(2047) - 1023, y1 = y0 + next(1023) - 511;
                const int semi = semi_transparent ? next(4) : -1;
                gr_set_semi_transparency(semi >= 0, semi < 0 ? 0 : semi);
                const u16 c0 = (u16)next(0x8000), c1 = (u16)next(0x8000);
                if (i & 1)
                    gr_draw_shaded_line(x0, y0, c0, x1, y1, c1);
                else
                    gr_draw_line(x0, y0, x1, y1, c0);
            }
            gr_set_semi_transparency(0, 0);
            gr_set_mask_bits(0, 0);
        };
        const std::vector<u16> a = gltest::run_software(script);
        const std::vector<u16> b = gltest::run_gl(script);
        std::string where;
        EXPECT_EQ(gltest::count_diff(a, b, &where), 0)
            << "random lines" << (semi_transparent ? ", semi-transparent" : "") << ":" << where;
    }
}

// The four blend modes on all 32 x 32 pairs of 5-bit values, against the console's arithmetic
// worked here: (B+F)>>1, min(B+F, 31), max(B-F, 0), min(B+F/4, 31).
TEST(GlOracle, BlendTableIsTheConsoles) {
    ASSERT_TRUE(gltest::ensure_context(1));
    for (int mode = 0; mode < 4; ++mode) {
        const Script script = [mode] {
            std::vector<u16> bg(32 * 32);
            for (int b = 0; b < 32; ++b)
                for (int f = 0; f < 32; ++f)
                    bg[(size_t)(b * 32 + f)] = (u16)(b | b << 5 | b << 10);
            gr_vram_transfer_in(0, 0, 32, 32, bg.data());
            gr_set_semi_transparency(1, mode);
            for (int f = 0; f < 32; ++f)
                gr_draw_flat_rect(f, 0, 1, 32, (u16)(f | f << 5 | f << 10));
            gr_set_semi_transparency(0, 0);
        };
        const std::vector<u16> got = gltest::run_gl(script);
        int bad = 0;
        for (int b = 0; b < 32; ++b)
            for (int f = 0; f < 32; ++f) {
                int k = 0;
                switch (mode) {
                case 0: k = (b + f) >> 1; break;
                case 1: k = b + f > 31 ? 31 : b + f; break;
                case 2: k = b - f < 0 ? 0 : b - f; break;
                default: k = b + f / 4 > 31 ? 31 : b + f / 4; break;
                }
                const u16 want = (u16)(k | k << 5 | k << 10);
                if (got[(size_t)(b * 1024 + f)] != want && bad++ < 3)
                    ADD_FAILURE() << "mode " << mode << " B " << b << " F " << f << ": " << std::hex
                                  << got[(size_t)(b * 1024 + f)] << " want " << want;
            }
        EXPECT_EQ(bad, 0) << "mode " << mode;
        EXPECT_EQ(gltest::run_software(script), got) << "mode " << mode << ": the software rasteriser agrees";
    }
}

// The software rasteriser interpolates shaded colours in 5-bit steps, truncating along the edge
// and again along the span, both toward the top vertex: it runs up to two steps from the exact
// interpolation, where GL stays within one (checked on its own below). So shaded pixels may
// differ from it by two steps.
constexpr int kShadedSteps = 2;

// Primitives whose edges GL rasterises by its own rule: a pixel may differ within one pixel of a
// coverage edge (coverage from the same primitive drawn flat and opaque by software); inside,
// flat colours are exact and shaded ones within one 5-bit step per channel; the rest at most
// 0.5 % of the covered pixels.
struct Shape {
    const char *name;
    Script draw;  // the case
    Script cover; // the same shape, flat, opaque, no mask: its coverage
    bool shaded;
};

bool near_step(u16 a, u16 b, int steps = 1) {
    if ((a & 0x8000) != (b & 0x8000)) return false;
    for (int s = 0; s < 15; s += 5) {
        const int d = ((a >> s) & 31) - ((b >> s) & 31);
        if (d < -steps || d > steps) return false;
    }
    return true;
}

void compare_shape(const Shape &s, const Script &scene, int scale, const std::string &label) {
    const std::vector<u16> cover = gltest::run_software(s.cover);
    const Script full = [&] {
        scene();
        s.draw();
    };
    const std::vector<u16> a = gltest::run_software(full);
    const std::vector<u16> b = gltest::run_gl(full);
    auto covered = [&](int x, int y) {
        return x >= 0 && y >= 0 && x < 1024 && y < 512 && cover[(size_t)(y * 1024 + x)] != 0;
    };
    int covered_n = 0, bad = 0;
    std::string where;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 1024; ++x) {
            const bool c = covered(x, y);
            covered_n += c;
            const u16 pa = a[(size_t)(y * 1024 + x)], pb = b[(size_t)(y * 1024 + x)];
            if (pa == pb) continue;
            bool edge = false;
            for (int dy = -1; dy <= 1 && !edge; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    if (covered(x + dx, y + dy) != c) edge = true;
            if (edge) continue;
            if (s.shaded && near_step(pa, pb, kShadedSteps)) continue;
            if (bad++ < 3) {
                char buf[80];
                std::snprintf(buf, sizeof buf, " (%d,%d) sw %04x gl %04x", x, y, pa, pb);
                where += buf;
            }
        }
    EXPECT_LE(bad * 200, covered_n) << label << " " << s.name << " at " << scale << "x:" << where;
    if (!s.shaded) {
        EXPECT_EQ(bad, 0) << label << " " << s.name << " interior at " << scale << "x:" << where;
    }
}

const std::vector<Shape> &shapes() {
    using gputest::gp0;
    using gputest::xy;
    static const std::vector<Shape> list = {
        {"flat triangle", [] { gp0({0x20001F3Fu, xy(3, 2), xy(60, 10), xy(20, 58)}); },
         [] { gp0({0x20FFFFFFu, xy(3, 2), xy(60, 10), xy(20, 58)}); }, false},
        {"semi flat triangle", [] { gp0({0x22001F3Fu, xy(3, 2), xy(60, 10), xy(20, 58)}); },
         [] { gp0({0x20FFFFFFu, xy(3, 2), xy(60, 10), xy(20, 58)}); }, false},
        {"gouraud triangle",
         [] { gp0({0x30FF0000u, xy(3, 2), 0x0000FF00u, xy(60, 10), 0x000000FFu, xy(20, 58)}); },
         [] { gp0({0x20FFFFFFu, xy(3, 2), xy(60, 10), xy(20, 58)}); }, true},
        {"semi gouraud triangle",
         [] { gp0({0x32FF0000u, xy(3, 2), 0x0000FF00u, xy(60, 10), 0x000000FFu, xy(20, 58)}); },
         [] { gp0({0x20FFFFFFu, xy(3, 2), xy(60, 10), xy(20, 58)}); }, true},
        {"flat quad", [] { gp0({0x28406080u, xy(100, 100), xy(180, 110), xy(90, 170), xy(200, 190)}); },
         [] { gp0({0x28FFFFFFu, xy(100, 100), xy(180, 110), xy(90, 170), xy(200, 190)}); }, false},
        {"line", [] { gp0({0x40001F00u, xy(0, 0), xy(63, 40)}); }, [] { gp0({0x40FFFFFFu, xy(0, 0), xy(63, 40)}); },
         false},
        {"shaded line", [] { gp0({0x50001F00u, xy(0, 0), 0x00FF00FFu, xy(63, 40)}); },
         [] { gp0({0x40FFFFFFu, xy(0, 0), xy(63, 40)}); }, true},
        {"steep line", [] { gp0({0x40FF00FFu, xy(300, 10), xy(310, 200)}); },
         [] { gp0({0x40FFFFFFu, xy(300, 10), xy(310, 200)}); }, false},
    };
    return list;
}

// The scene of the GPU's own VRAM cases: stripes with mask bits under the primitive.
void stripes_scene(int mask) {
    std::vector<u16> bg(64 * 64);
    for (int i = 0; i < 64 * 64; i++)
        bg[(size_t)i] = (u16)(((i * 37) & 0x7FFF) | ((i % 5 == 0) ? 0x8000 : 0));
    gputest::upload(0, 0, 64, 64, bg);
    gputest::upload(100, 100, 64, 64, bg);
    gputest::upload(300, 10, 64, 64, bg);
    gputest::gp0({0xE6000000u | (u32)mask});
}

TEST(GlOracle, TrianglesAndLinesOutsideTheirEdgesAt1x) {
    ASSERT_TRUE(gltest::ensure_context(1));
    for (int semi = 0; semi < 4; ++semi)
        for (int mask = 0; mask < 4; ++mask) {
            const Script scene = [semi, mask] {
                gputest::gp0({0xE1000000u | (u32)semi << 5});
                stripes_scene(mask);
            };
            for (const Shape &s : shapes())
                compare_shape(s, scene, 1, "semi " + std::to_string(semi) + " mask " + std::to_string(mask));
        }
}

TEST(GlOracle, TrianglesAndLinesOutsideTheirEdgesAtHigherScales) {
    for (int scale : {2, 4}) {
        ASSERT_TRUE(gltest::ensure_context(scale));
        for (int mask : {0, 3}) {
            const Script scene = [mask] {
                gputest::gp0({0xE1000020u});
                stripes_scene(mask);
            };
            for (const Shape &s : shapes())
                compare_shape(s, scene, scale, "mask " + std::to_string(mask));
        }
    }
}

// Textured triangles against the console's rule worked here, not the software rasteriser (which
// stretches a row's texture span to its integer end points, a texel short toward the right
// edge): every pixel samples the texel under the affine UV at its sample point (1/64 past its
// corner; an axis whose coordinate falls along its direction reads one higher), then the texel
// rules (0 transparent, modulation in 5-bit steps, STP blending, the mask bits). Outside a
// one-pixel band at the edges: none may differ where the UVs land on whole texels, and at most
// 0.5 % of the covered pixels elsewhere (a sample point a rounding away from a texel boundary).
struct TexTri {
    const char *name;
    int x[3], y[3], u[3], v[3];
    u32 rgb[3]; // 0xBBGGRR; all 0x808080 for flat
    bool shaded, whole_texels;
};

u16 ref_texel(const std::vector<u16> &vram, int depth, int u, int v) {
    u &= 255, v &= 255;
    auto at = [&](int x, int y) { return vram[(size_t)((y & 511) * 1024 + (x & 1023))]; };
    if (depth == 2) return at(512 + u, v);
    const u16 w = at(512 + (depth == 0 ? u / 4 : u / 2), v);
    const int index = depth == 0 ? (w >> ((u & 3) * 4)) & 15 : (w >> ((u & 1) * 8)) & 255;
    return at(index, 480);
}

u16 ref_blend(u16 b, u16 f, int mode) {
    int out = 0;
    for (int s = 0; s < 15; s += 5) {
        const int bc = (b >> s) & 31, fc = (f >> s) & 31;
        int k = mode == 0 ? (bc + fc) >> 1 : mode == 1 ? bc + fc : mode == 2 ? bc - fc : bc + fc / 4;
        k = k < 0 ? 0 : (k > 31 ? 31 : k);
        out |= k << s;
    }
    return (u16)out;
}

// The expected pixel at (x, y) of triangle t over the scene, or -1 when the point is not inside.
struct TexRef {
    const TexTri &t;
    const std::vector<u16> &before;
    int depth, semi, mask;
    double D;
    int su, sv;
    TexRef(const TexTri &tri, const std::vector<u16> &b, int d, int s, int m)
        : t(tri), before(b), depth(d), semi(s), mask(m) {
        D = (double)t.x[0] * (t.y[1] - t.y[2]) + (double)t.x[1] * (t.y[2] - t.y[0]) +
            (double)t.x[2] * (t.y[0] - t.y[1]);
        su = falls(t.u) ? 1 : 0;
        sv = falls(t.v) ? 1 : 0;
    }
    bool falls(const int *c) const {
        const double nx = c[0] * (t.y[1] - t.y[2]) + c[1] * (t.y[2] - t.y[0]) + c[2] * (t.y[0] - t.y[1]);
        const double ny = c[0] * (t.x[2] - t.x[1]) + c[1] * (t.x[0] - t.x[2]) + c[2] * (t.x[1] - t.x[0]);
        const double d = nx == 0 ? ny : (ny == 0 ? nx : 0);
        return (d < 0) != (D < 0) && d != 0;
    }
    u16 at(int x, int y) const {
        const double px = x + 1.0 / 64, py = y + 1.0 / 64;
        double l[3];
        for (int i = 0; i < 3; ++i) {
            const int a = (i + 1) % 3, b = (i + 2) % 3;
            l[i] = ((t.x[a] - px) * (t.y[b] - py) - (t.y[a] - py) * (t.x[b] - px)) / D;
        }
        const double u = l[0] * t.u[0] + l[1] * t.u[1] + l[2] * t.u[2] + su;
        const double v = l[0] * t.v[0] + l[1] * t.v[1] + l[2] * t.v[2] + sv;
        const u16 dst = before[(size_t)(y * 1024 + x)];
        const u16 tx = ref_texel(before, depth, (int)std::floor(u), (int)std::floor(v));
        if (tx == 0 || ((mask & 2) && (dst & 0x8000))) return dst;
        int k[3];
        for (int c = 0; c < 3; ++c) {
            double c8 = 0;
            for (int i = 0; i < 3; ++i)
                c8 += l[i] * (double)((t.rgb[i] >> (8 * c)) & 255);
            const int c5 = (int)(c8 + 0.5) >> 3, tk = (tx >> (5 * c)) & 31;
            k[c] = (tk * c5) >> 4 > 31 ? 31 : (tk * c5) >> 4;
        }
        u16 col = (u16)(k[0] | k[1] << 5 | k[2] << 10);
        if ((tx & 0x8000) && semi >= 0) col = ref_blend(dst, col, semi);
        return (u16)(col | ((mask & 1) ? 0x8000 : (tx & 0x8000)));
    }
};

TEST(GlOracle, TexturedTrianglesFollowTheConsolesAddressing) {
    using gputest::gp0;
    using gputest::xy;
    const TexTri tris[] = {
        {"skewed", {3, 60, 20}, {2, 10, 58}, {0, 128, 16}, {0, 10, 63}, {0x808080, 0x808080, 0x808080}, false, false},
        {"skewed shaded", {3, 60, 20}, {2, 10, 58}, {0, 128, 16}, {0, 10, 63}, {0xFF8040, 0x40FF80, 0xFFFFFF}, true,
         false},
        {"rotated", {100, 164, 100}, {100, 100, 148}, {0, 0, 48}, {0, 64, 0}, {0x808080, 0x808080, 0x808080}, false, true},
        {"rotated other half", {100, 164, 164}, {148, 100, 148}, {48, 0, 48}, {0, 64, 64}, {0x906030, 0x906030, 0x906030},
         false, true},
        {"rotated mirrored", {200, 264, 200}, {100, 100, 148}, {48, 48, 0}, {64, 0, 64}, {0x808080, 0x808080, 0x808080},
         false, true},
        {"magnified mirrored", {300, 364, 300}, {20, 20, 84}, {40, 8, 40}, {30, 30, 62}, {0x808080, 0x808080, 0x808080},
         false, true},
    };
    for (int scale : {1, 2}) {
        ASSERT_TRUE(gltest::ensure_context(scale));
        for (int depth = 0; depth < 3; ++depth)
            for (int semi = -1; semi < 4; ++semi)
                for (int mask = 0; mask < 4; ++mask) {
                    if (scale > 1 && semi > 0) continue;
                    const u32 sbit = semi >= 0 ? 0x02000000u : 0, mode = semi < 0 ? 0u : (u32)semi;
                    const Script scene = [=] {
                        textured_scene();
                        gp0({0xE6000000u | (u32)mask, 0xE1000008u | mode << 5 | (u32)depth << 7});
                    };
                    const std::vector<u16> before = gltest::run_software(scene);
                    for (const TexTri &t : tris) {
                        const std::string label = std::string(t.name) + " d" + std::to_string(depth) + " s" +
                                                  std::to_string(semi) + " m" + std::to_string(mask) + " at " +
                                                  std::to_string(scale) + "x";
                        const std::vector<u16> cover = gltest::run_software([&] {
                            gp0({0x20FFFFFFu, xy(t.x[0], t.y[0]), xy(t.x[1], t.y[1]), xy(t.x[2], t.y[2])});
                        });
                        const u32 pw = page_word(depth, (int)mode);
                        const std::vector<u16> got = gltest::run_gl([&] {
                            scene();
                            gp0({(t.shaded ? 0x34000000u : 0x24000000u) | t.rgb[0] | sbit, xy(t.x[0], t.y[0]),
                                 kClut480 | (u32)(t.v[0] << 8 | t.u[0])});
                            if (t.shaded) gp0({t.rgb[1]});
                            gp0({xy(t.x[1], t.y[1]), pw | (u32)(t.v[1] << 8 | t.u[1])});
                            if (t.shaded) gp0({t.rgb[2]});
                            gp0({xy(t.x[2], t.y[2]), (u32)(t.v[2] << 8 | t.u[2])});
                        });
                        const TexRef ref(t, before, depth, semi, mask);
                        auto covered = [&](int x, int y) {
                            return x >= 0 && y >= 0 && x < 1024 && y < 512 && cover[(size_t)(y * 1024 + x)] != 0;
                        };
                        int covered_n = 0, bad = 0;
                        std::string where;
                        for (int y = 0; y < 200; ++y)
                            for (int x = 0; x < 400; ++x) {
                                if (!covered(x, y)) continue;
                                ++covered_n;
                                bool edge = false;
                                for (int dy = -1; dy <= 1 && !edge; ++dy)
                                    for (int dx = -1; dx <= 1; ++dx)
                                        if (!covered(x + dx, y + dy)) edge = true;
                                if (edge) continue;
                                const u16 want = ref.at(x, y), have = got[(size_t)(y * 1024 + x)];
                                if (have == want || (t.shaded && near_step(have, want))) continue;
                                if (bad++ < 3) {
                                    char buf[80];
                                    std::snprintf(buf, sizeof buf, " (%d,%d) want %04x gl %04x", x, y, want, have);
                                    where += buf;
                                }
                            }
                        EXPECT_GT(covered_n, 500) << label;
                        EXPECT_LE(bad * 200, covered_n) << label << ":" << where;
                        if (t.whole_texels) {
                            EXPECT_EQ(bad, 0) << label << ":" << where;
                        }
                    }
                }
    }
}

// The GPU's stream fixtures through both tables.
TEST(GlOracle, StreamFixturesMatchTheSoftwareRasteriser) {
    ASSERT_TRUE(gltest::ensure_context(1));
    for (const char *name : {"polygons", "rects_lines", "transfers"}) {
        const std::string text = gputest::read_text_file(gputest::source_path(std::string("streams/") + name + ".txt"));
        ASSERT_FALSE(text.empty()) << name;
        std::string err_a, err_b;
        const std::vector<u16> a = gltest::run_software([&] { err_a = gputest::replay_stream(text); });
        const std::vector<u16> b = gltest::run_gl([&] { err_b = gputest::replay_stream(text); });
        EXPECT_EQ(err_a, "");
        EXPECT_EQ(err_b, "");
        int diff = 0, drawn = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            diff += a[i] != b[i] && !near_step(a[i], b[i], kShadedSteps);
            drawn += a[i] != 0;
        }
        // Transfers are exact; the edges of the streams' triangles and lines may differ, on at most
        // 4 % of what the stream drew (their edge pixels are about a tenth of it).
        if (std::string(name) == "transfers") {
            EXPECT_EQ(diff, 0) << name;
        }
        EXPECT_LE(diff * 25, drawn) << name << ": " << diff << " of " << drawn;
    }
}

} // namespace

namespace {
// GL's shaded colours against the exact interpolation worked here: barycentric weights at the
// point each pixel samples, over the vertices' 8-bit values, reduced to 5 bits; within a step.
TEST(GlOracle, GouraudWithinAStepOfTheExactInterpolation) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int vx[3] = {3, 60, 20}, vy[3] = {2, 10, 58};
    const int k[3][3] = {{0, 0, 31}, {0, 31, 0}, {31, 0, 0}}; // per vertex: r, g, b
    const std::vector<u16> gl = gltest::run_gl([&] {
        gr_draw_gouraud_triangle(vx[0], vy[0], (u16)(k[0][0] | k[0][1] << 5 | k[0][2] << 10), vx[1], vy[1],
                                 (u16)(k[1][0] | k[1][1] << 5 | k[1][2] << 10), vx[2], vy[2],
                                 (u16)(k[2][0] | k[2][1] << 5 | k[2][2] << 10));
    });
    const double area = (double)(vx[1] - vx[0]) * (vy[2] - vy[0]) - (double)(vy[1] - vy[0]) * (vx[2] - vx[0]);
    int checked = 0, bad = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const double px = x + 1.0 / 64, py = y + 1.0 / 64; // where the shifted pixel centre lands
            double l[3];
            for (int i = 0; i < 3; ++i) {
                const int a = (i + 1) % 3, b = (i + 2) % 3;
                l[i] = ((vx[a] - px) * (vy[b] - py) - (vy[a] - py) * (vx[b] - px)) / area;
            }
            if (l[0] < 0.05 || l[1] < 0.05 || l[2] < 0.05) continue; // clear of the edges
            ++checked;
            const u16 got = gl[(size_t)(y * 1024 + x)];
            for (int c = 0; c < 3; ++c) {
                const double v8 = l[0] * k[0][c] * 8 + l[1] * k[1][c] * 8 + l[2] * k[2][c] * 8;
                const int want = (int)(v8 + 0.5) >> 3, have = (got >> (5 * c)) & 31;
                if ((have - want > 1 || want - have > 1) && bad++ < 3)
                    ADD_FAILURE() << "(" << x << "," << y << ") channel " << c << " " << have << " want " << want;
            }
        }
    EXPECT_GT(checked, 500);
    EXPECT_EQ(bad, 0);
}
} // namespace
