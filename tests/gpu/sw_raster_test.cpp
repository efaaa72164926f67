// Software rasteriser: coverage of triangles and quads, clipping, the pixel rules, texture
// fetches, lines, copies, internal-scale replication, per-triangle side data and wide surfaces.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "gpu_test_support.h"

using namespace gputest;

/* The bilinear sampler is an internal worker of the rasteriser; its rules are tested directly. */
u16 texel_fetch_bilinear(float u, float v, u16 texpage, int clut_x, u16 clut_y);

namespace {

u16 *vram() { return gpu_get_vram(); }
// A VRAM row is 1024 words with no padding, so (3, 1) is word 1027. Nothing is wrapped or
// range-checked here: callers keep x in 0..1023 and y in 0..511.
u16 at(int x, int y) { return vram()[y * 1024 + x]; }

// The renderer's state is global to the process, so each test starts from a reset. Tests that
// compare several independent images call reset_gpu again between them.
class SwRaster : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(nullptr); }
    // The bounds are half-open: x1 and y1 are not read. A pixel drawn in colour 0 looks the same
    // as one never drawn, so the count only means something with non-zero colours over cleared
    // VRAM.
    static int count_nonzero(int x0, int y0, int x1, int y1) {
        int n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += at(x, y) != 0;
        return n;
    }
};

// The top and left edges belong to the triangle, while the slanted edge x + y = 4 does not. Row 0
// holds x 0..3, row 1 holds 0..2, row 3 only x = 0, ten pixels in all. The loops run to 6 so that
// a pixel on or past the open edge is caught too.
TEST_F(SwRaster, TriangleCoverIsHalfOpen) {
    sw_draw_flat_triangle(0, 0, 4, 0, 0, 4, 0x1F);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++)
            EXPECT_EQ(at(x, y) != 0, y < 4 && x <= 3 - y) << x << "," << y;
    reset_gpu(nullptr);
    // All three vertices lie on row 5, so the half-open rule leaves no row to fill, even though
    // the triangle is nine pixels wide.
    sw_draw_flat_triangle(0, 5, 9, 5, 4, 5, 0x1F);
    EXPECT_EQ(count_nonzero(0, 0, 16, 16), 0) << "no height, no pixels";
}

// The half-open rule exists so that two triangles sharing an edge neither overlap nor leave a gap.
// Here both halves share the edge from vertex 1 to vertex 2, and each pixel along it must belong
// to just one of them.
TEST_F(SwRaster, QuadHalvesCoverExactlyOnce) {
    // Additive blending of colour 1: any pixel drawn twice reads 2.
    struct Case {
        int x[4], y[4];
        bool rect;
    };
    const Case cases[] = {
        {{10, 30, 10, 30}, {10, 10, 25, 25}, true}, // flat top and flat bottom halves
        {{0, 1, 0, 1}, {0, 0, 1, 1}, true},
        {{40, 90, 30, 80}, {5, 8, 60, 66}, false},
        {{100, 140, 95, 150}, {40, 20, 90, 70}, false},
    };
    for (const Case &c : cases) {
        reset_gpu(nullptr);
        // Mode 1 adds the source to what is already there, which turns VRAM into a draw counter: 0
        // + 1 = 1 after one draw, 1 + 1 = 2 after a second.
        sw_set_semi_transparency(1, 1);
        sw_draw_flat_triangle(c.x[0], c.y[0], c.x[1], c.y[1], c.x[2], c.y[2], 1);
        sw_draw_flat_triangle(c.x[2], c.y[2], c.x[1], c.y[1], c.x[3], c.y[3], 1);
        int twice = 0, once = 0;
        // The first 200 rows are enough, as the lowest vertex among the cases is at y = 90.
        for (int i = 0; i < 1024 * 200; i++) {
            twice += vram()[i] > 1;
            once += vram()[i] == 1;
        }
        // For a rectangle the area is known exactly, so gaps show as well as overlaps: the first
        // case must give 20 * 15 = 300 pixels and the second a single one. For a slanted quad only
        // overlap is checked, plus proof that something was drawn.
        EXPECT_EQ(twice, 0) << c.x[0];
        if (c.rect)
            EXPECT_EQ(once, (c.x[1] - c.x[0]) * (c.y[2] - c.y[0])) << c.x[0];
        else
            EXPECT_GT(once, 0);
    }
}

/* Each primitive drawn with a full area and again clipped must agree inside the area and
 * leave everything outside untouched. */
TEST_F(SwRaster, ClippedDrawIsUnclippedMasked) {
    // Most of these start at negative coordinates, so they are already cut by the VRAM edge in the
    // full draw. Their pixels stay left of x = 512, where texture page 8 begins, so no primitive
    // overwrites the texels it is reading.
    const std::function<void()> prims[] = {
        [] { sw_draw_flat_triangle(-20, -5, 90, 30, 10, 100, 0x7C1F); },
        [] { sw_draw_gouraud_triangle(-20, -5, 0x1F, 90, 30, 0x3E0, 10, 100, 0x7C00); },
        [] {
            sw_draw_textured_triangle(-20, -5, 0, 0, 90, 30, 200, 40, 10, 100, 30, 250, 0, 480, 8 | 2 << 7);
        },
        [] { sw_draw_flat_rect(-4, 3, 100, 90, 0x0421); },
        [] { sw_draw_textured_rect_scaled(5, -3, 90, 80, 0, 0, 64, 40, 0, 480, 8 | 1 << 7); },
        [] { sw_draw_line(-10, 2, 95, 90, 0x7FFF); },
    };
    std::vector<u16> bg(1024 * 128);
    // Neighbouring words differ by 7 and the row number is mixed in, so a write that lands outside
    // the area shows against the background.
    for (size_t i = 0; i < bg.size(); i++)
        bg[i] = (u16)(i * 7 + (i >> 10));
    for (size_t p = 0; p < sizeof prims / sizeof prims[0]; p++) {
        reset_gpu(nullptr);
        sw_vram_transfer_in(0, 0, 1024, 128, bg.data());
        prims[p]();
        // The full image is copied out because the reset below wipes VRAM before the clipped draw.
        std::vector<u16> full(vram(), vram() + 1024 * 128);
        reset_gpu(nullptr);
        sw_vram_transfer_in(0, 0, 1024, 128, bg.data());
        // The draw area is inclusive at both ends: columns 12..60 and rows 9..51 may be written.
        // The inside test below uses <= for that reason.
        sw_set_draw_area(12, 9, 60, 51);
        prims[p]();
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 1024; x++) {
                const bool inside = x >= 12 && x <= 60 && y >= 9 && y <= 51;
                const u16 want =
                    inside ? full[(size_t)y * 1024 + (size_t)x] : bg[(size_t)y * 1024 + (size_t)x];
                ASSERT_EQ(at(x, y), want) << "primitive " << p << " at " << x << "," << y;
            }
    }
}

TEST_F(SwRaster, PixelRulesBlendAndMask) {
    struct Case {
        int mode;
        u16 dst, src, expect;
    };
    // Worked on the red channel, B being the old pixel and F the new one. Mode 0 averages: (16 +
    // 10) / 2 = 13. Mode 1 adds: 26 + 10 = 36, held at 31. Mode 2 subtracts: 5 - 10, held at 0.
    // Mode 3 adds a quarter: 30 + 8 / 4 = 32, held at 31. The last case gives 16 + 8 = 24, the sum
    // of mode 1.
    const Case cases[] = {{0, 0x0010, 0x000A, 0x000D},
                          {1, 0x001A, 0x000A, 0x001F},
                          {2, 0x0005, 0x000A, 0x0000},
                          {3, 0x001E, 0x0008, 0x001F},
                          {5, 0x0010, 0x0008, 0x0018}}; // 5 is stored as 1
    for (const Case &c : cases) {
        vram()[0] = c.dst;
        sw_set_semi_transparency(1, c.mode);
        sw_draw_flat_rect(0, 0, 1, 1, c.src);
        EXPECT_EQ(at(0, 0), c.expect) << c.mode;
    }
    sw_set_semi_transparency(0, 0);
    vram()[1] = 0x8000;
    // One flag sets bit 15 in each pixel written, the other refuses to write where bit 15 is
    // already set. Pixel 0 still holds 0x0018 from the last case, so it is writable and becomes
    // 0x8001; pixel 1 was set to 0x8000 and keeps it.
    sw_set_mask_bits(1, 1);
    sw_draw_flat_rect(0, 0, 2, 1, 0x0001);
    EXPECT_EQ(at(0, 0), 0x8001);
    EXPECT_EQ(at(1, 0), 0x8000) << "protected by its mask bit";
}

TEST_F(SwRaster, TexelFetchDepthsAndWrap) {
    // 4-bit at u = 5: nibble 1 of the word at page x + 1; 8-bit at u = 255: high byte of x + 127.
    vram()[512 + 1] = 0x00A0;
    vram()[512 + 127] = 0x0C00;
    for (int i = 0; i < 16; i++)
        vram()[480 * 1024 + i] = (u16)(0x100 + i);
    // This palette starts at column 1016 and runs over the end of its row. Entries 0..7 sit in
    // columns 1016..1023 and entries 8..15 in columns 0..7 of the same row 481.
    for (int i = 0; i < 16; i++)
        vram()[481 * 1024 + ((1016 + i) & 1023)] = (u16)(0x200 + i);
    struct Case {
        int u, depth, clut_x, clut_y;
        u16 expect;
    };
    // In the first case u = 5 reads nibble 1 of 0x00A0, index 10, and so palette word 0x100 + 10.
    // In the second the high byte of 0x0C00 is index 12, giving 0x10C. In the third, index 12 from
    // column 1016 wraps to column 4 of row 481, which holds 0x20C.
    const Case cases[] = {{5, 0, 0, 480, 0x10A}, {255, 1, 0, 480, 0x10C}, {255, 1, 1016, 481, 0x20C}};
    for (const Case &c : cases) {
        // A level of 128 is neutral, so the palette word must arrive in VRAM unchanged.
        sw_set_color_modulation(128, 128, 128, 1);
        sw_draw_textured_rect(600, 100, 1, 1, c.u, 0, (u16)c.clut_x, (u16)c.clut_y, (u16)(8 | c.depth << 7));
        EXPECT_EQ(at(600, 100), c.expect) << c.u << " depth " << c.depth;
    }
}

// Three equal weights cancel in the perspective division, so the picture must match the affine one
// bit for bit. The weight 1e-13 checks that this still holds when the interpolated divisor is
// almost zero.
TEST_F(SwRaster, PerspectiveWeightsOfOneAndTinyWeightsAreAffine) {
    auto draw = [](bool persp, float q) {
        reset_gpu(nullptr);
        for (int i = 0; i < 64 * 64; i++)
            vram()[(i / 64) * 1024 + 512 + i % 64] = (u16)(i * 31 + 1);
        // The weights must be announced right before the draw, because they apply to the next
        // triangle only.
        if (persp) sw_set_perspective_triangle(1, q, q, q);
        sw_draw_textured_triangle(1, 2, 0, 0, 60, 9, 63, 5, 7, 50, 10, 60, 0, 480, 8 | 2 << 7);
        return std::vector<u16>(vram(), vram() + 1024 * 64);
    };
    const std::vector<u16> affine = draw(false, 0);
    EXPECT_EQ(draw(true, 1.0f), affine);
    EXPECT_EQ(draw(true, 1e-13f), affine);
    // Without this the two comparisons above would also pass if nothing had been drawn.
    EXPECT_NE(draw(false, 0), std::vector<u16>(1024 * 64, 0));
}

// Texel n has its centre at n + 0.5, so a fetch at 10.5 must return texel 10 unmixed. Texel value
// 0 is transparent and takes no part in the mix; otherwise its black would darken the edges of a
// cut-out.
TEST_F(SwRaster, BilinearKeepsCentresAndTransparency) {
    sw_set_texture_filter(1);
    sw_draw_textured_rect(0, 300, 256, 1, 0, 0, 0, 480, 8 | 2 << 7); // limits back to 0..255
    const u16 page = 8 | 2 << 7;
    vram()[512 + 10] = 0x001F;
    vram()[512 + 11] = 0x7C00;
    vram()[512 + 12] = 0x0000; // transparent
    vram()[1024 + 512 + 10] = 0x001F;
    vram()[1024 + 512 + 11] = 0x7C00;
    EXPECT_EQ(texel_fetch_bilinear(10.5f, 0.5f, page, 0, 0), 0x001F) << "centre";
    // This point lies three quarters on texel 11 and one quarter on texel 12. As texel 12 is
    // transparent, texel 11 must come through at full strength instead of at 3/4 blue.
    EXPECT_EQ(texel_fetch_bilinear(11.75f, 0.5f, page, 0, 0), 0x7C00)
        << "a transparent neighbour adds nothing";
    // The texel nearest the sample decides transparency, so coloured neighbours do not make a hole
    // opaque.
    EXPECT_EQ(texel_fetch_bilinear(12.5f, 0.5f, page, 0, 0), 0) << "centred on a transparent texel";
    // u = 11.0 is halfway between the red texel 10 and the blue texel 11. Each channel becomes 31
    // / 2 = 15.5, cut to 15.
    const u16 mid = texel_fetch_bilinear(11.0f, 0.5f, page, 0, 0);
    EXPECT_EQ(mid & 31, 15);
    EXPECT_EQ((mid >> 10) & 31, 15);
    sw_set_texture_filter(0);
}

TEST_F(SwRaster, LinesAndShading) {
    sw_draw_line(0, 0, 3, 1, 0x1F);
    // Both end points are drawn, and y is rounded to the nearest row: at x = 1 it is 1/3, row 0,
    // and at x = 2 it is 2/3, row 1.
    const int want[][2] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}};
    EXPECT_EQ(count_nonzero(0, 0, 8, 4), 4);
    for (auto &p : want)
        EXPECT_NE(at(p[0], p[1]), 0);
    // The colour runs from 0 to 31 over two steps, so the middle pixel is 15.5, cut to 15. The
    // first pixel is drawn in colour 0 and cannot be told from an empty one.
    sw_draw_shaded_line(0, 10, 0, 2, 10, 31);
    EXPECT_EQ(at(0, 10), 0);
    EXPECT_EQ(at(1, 10), 15);
    EXPECT_EQ(at(2, 10), 31);
    // A line whose ends coincide has no major axis to step along, yet it must still draw its one
    // pixel.
    sw_draw_line(5, 20, 5, 20, 0x3E0);
    EXPECT_EQ(count_nonzero(0, 19, 16, 22), 1);
}

/* Where a line moves along its minor axis, as runs along the major axis. The golden's first case
 * is the console's own: (118,16)-(119,96) keeps x = 118 through row 56 and steps at row 57. The
 * second is its shallow mirror, which ties the other way and does not move. */
TEST_F(SwRaster, LinesStepOnTheConsolesRowAtAHalfStep) {
    struct Line {
        int x0, y0, x1, y1;
    };
    const Line lines[] = {{118, 16, 119, 96}, {16, 118, 96, 119}};
    std::string out;
    for (const Line &l : lines) {
        reset_gpu(nullptr);
        // The line goes in as a GP0 packet, not through sw_draw_line, so the command path is
        // covered together with the stepping.
        gp0({0x40007FFFu, xy(l.x0, l.y0), xy(l.x1, l.y1)});
        const bool steep = std::abs(l.y1 - l.y0) > std::abs(l.x1 - l.x0);
        out += "line " + std::to_string(l.x0) + "," + std::to_string(l.y0) + " " + std::to_string(l.x1) +
               "," + std::to_string(l.y1) + "\n";
        // A run is a stretch of major-axis steps with the same minor coordinate; -1 means none is
        // open yet. The first line must come out as "x 118 rows 16-56" and "x 119 rows 57-96".
        int run_minor = -1, run_from = 0;
        auto flush = [&](int to) {
            if (run_minor < 0) return;
            out += std::string(steep ? "  x " : "  y ") + std::to_string(run_minor) +
                   (steep ? " rows " : " cols ") + std::to_string(run_from) + "-" + std::to_string(to) + "\n";
        };
        const int a0 = steep ? l.y0 : l.x0, a1 = steep ? l.y1 : l.x1;
        for (int a = a0; a <= a1; a++) {
            int minor = -1, count = 0;
            // The whole span is searched instead of stopping at the first hit, so a doubled or
            // missing pixel fails the count below.
            for (int b = 0; b < 256; b++)
                if ((steep ? at(b, a) : at(a, b)) != 0) {
                    minor = b;
                    count++;
                }
            ASSERT_EQ(count, 1) << "one pixel per step at " << a;
            if (minor != run_minor) {
                flush(a - 1);
                run_minor = minor;
                run_from = a;
            }
        }
        // The loop only closes a run when the next one begins, so the last run has to be written
        // here.
        flush(a1);
    }
    EXPECT_EQ(check_golden_text("lines_half_step.txt", out), "");
}

TEST_F(SwRaster, CopiesShiftWithoutSmearAndRefuseBadSizes) {
    for (int i = 0; i < 4; i++)
        vram()[i] = (u16)(i + 1);
    // Source columns 0..3 and destination columns 1..4 overlap. A plain left-to-right copy would
    // read back its own output and leave 1 in all four; the copy must act as if the source had
    // been read first.
    sw_copy_rect(0, 0, 1, 0, 4, 1);
    EXPECT_EQ(at(1, 0), 1);
    EXPECT_EQ(at(4, 0), 4);
    const std::vector<u16> before(vram(), vram() + 1024 * 4);
    // Zero, negative and over-wide sizes must do nothing at all: they are neither clamped nor
    // wrapped. The destination (8, 2) lies within the four rows compared afterwards.
    const int bad[][2] = {{0, 4}, {1025, 4}, {4, 0}, {-3, 2}};
    for (auto &b : bad)
        sw_copy_rect(0, 0, 8, 2, b[0], b[1]);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), vram()));
    // The fill wraps on both axes. It covers columns 1020..1023 and 0..3 on rows 510, 511, 0 and
    // 1, so (3, 1) is its last pixel and (4, 1) is just outside.
    sw_fill_rect(1020, 510, 8, 4, 0x1234);
    EXPECT_EQ(at(1023, 511), 0x1234);
    EXPECT_EQ(at(3, 1), 0x1234);
    EXPECT_EQ(at(4, 1), 0);
    // wider than a row: every column of the row, wrapped past its end, and no other row
    sw_fill_rect(1000, 20, 1030, 1, 0x0777);
    int filled = 0;
    for (int x = 0; x < 1024; x++)
        filled += at(x, 20) == 0x0777;
    EXPECT_EQ(filled, 1024);
    EXPECT_EQ(at(1023, 19), 0);
    EXPECT_EQ(at(0, 21), 0);
}

/* At scale s every operation that does not interpolate must leave the hi-res buffer equal to
 * VRAM with each pixel repeated as an s x s block. */
TEST_F(SwRaster, HiresReplicatesTheOneTimesImage) {
    for (int s = 2; s <= 4; s++) {
        reset_gpu(nullptr);
        sw_renderer_set_scale(s);
        ASSERT_EQ(sw_renderer_scale(), s);
        std::vector<u16> pix(37 * 5);
        for (size_t i = 0; i < pix.size(); i++)
            pix[i] = (u16)(i * 977);
        // This upload crosses the right and bottom edges: 14 columns fit before the wrap and 23
        // follow it, with rows 509..511 and then 0..1. The first copy below reads the same wrapped
        // rectangle back.
        sw_vram_transfer_in(1010, 509, 37, 5, pix.data());
        sw_fill_rect(100, 40, 32, 16, 0x5555);
        sw_copy_rect(1010, 509, 200, 100, 37, 5);
        // Source and destination overlap here, so the hi-res copy must avoid smearing as well.
        sw_copy_rect(100, 40, 104, 44, 16, 8);
        sw_draw_line(10, 10, 80, 45, 0x7C00);
        sw_set_semi_transparency(1, 0);
        sw_draw_shaded_line(10, 60, 0x1F, 90, 20, 0x3E0);
        sw_set_semi_transparency(0, 0);
        sw_draw_textured_rect(300, 300, 40, 20, 3, 5, 0, 480, 8 | 2 << 7);
        sw_draw_flat_rect(-3, 500, 20, 30, 0x3E0);
        sw_vram_write(700, 7, 0x4321);
        int hw, hh;
        const u16 *hr = sw_hires_buffer(&hw, &hh);
        ASSERT_NE(hr, nullptr);
        ASSERT_EQ(hw, 1024 * s);
        // Integer division maps each block to its pixel: at scale 3, hi-res columns 6..8 all
        // compare with VRAM column 2.
        for (int y = 0; y < hh; y++)
            for (int x = 0; x < hw; x++)
                ASSERT_EQ(hr[(size_t)y * (size_t)hw + (size_t)x], at(x / s, y / s))
                    << "scale " << s << " at " << x << "," << y;
    }
}

/* A triangle in the hi-res buffer equals the 1x rasteriser run on its s-times vertices. */
TEST_F(SwRaster, HiresTriangleEqualsScaledOneTimesTriangle) {
    struct Case {
        int kind, x[3], y[3];
    };
    const Case cases[] = {
        {0, {3, 40, 9}, {2, 11, 30}}, {1, {1, 30, 17}, {20, 3, 29}}, {2, {5, 50, 20}, {4, 18, 40}}};
    for (const Case &c : cases)
        for (int s = 2; s <= 3; s++) {
            // Only the positions are multiplied. Texture coordinates and colours stay as they are,
            // so a larger triangle samples the same texture range in finer steps, just as the
            // hi-res pass does.
            auto draw = [&](int m) {
                if (c.kind == 0)
                    sw_draw_flat_triangle(m * c.x[0], m * c.y[0], m * c.x[1], m * c.y[1], m * c.x[2],
                                          m * c.y[2], 0x2D6B);
                if (c.kind == 1)
                    sw_draw_gouraud_triangle(m * c.x[0], m * c.y[0], 0x1F, m * c.x[1], m * c.y[1], 0x3E0,
                                             m * c.x[2], m * c.y[2], 0x7C00);
                if (c.kind == 2)
                    sw_draw_textured_triangle(m * c.x[0], m * c.y[0], 0, 0, m * c.x[1], m * c.y[1], 60, 10,
                                              m * c.x[2], m * c.y[2], 20, 50, 0, 480, 8 | 2 << 7);
            };
            reset_gpu(nullptr);
            // The texture is written through the raw VRAM pointer before the scale is set, since
            // the hi-res buffer takes its contents from VRAM when it is created.
            for (int i = 0; i < 64 * 64; i++)
                vram()[(i / 64) * 1024 + 512 + i % 64] = (u16)(i * 31 + 1);
            sw_renderer_set_scale(s);
            draw(1);
            int hw, hh;
            const u16 *hr = sw_hires_buffer(&hw, &hh);
            std::vector<u16> got;
            // The rows are copied out before the reset that clears the image for the reference
            // draw. A square of 64 * s is enough, as no vertex goes beyond 50 at 1x.
            for (int y = 0; y < 64 * s; y++)
                got.insert(got.end(), hr + (size_t)y * (size_t)hw, hr + (size_t)y * (size_t)hw + 64 * s);
            reset_gpu(nullptr);
            for (int i = 0; i < 64 * 64; i++)
                vram()[(i / 64) * 1024 + 512 + i % 64] = (u16)(i * 31 + 1);
            draw(s);
            for (int y = 0; y < 64 * s; y++)
                for (int x = 0; x < 64 * s; x++)
                    ASSERT_EQ(got[(size_t)(y * 64 * s + x)], at(x, y)) << "kind " << c.kind << " scale " << s;
        }
}

TEST_F(SwRaster, SideDataLastsOneTriangleAndFaithfulIgnoresIt) {
    sw_renderer_set_scale(2);
    // Counts drawn hi-res pixels in a 128 x 128 corner. That holds both triangles at scale 2: the
    // plain one has legs of 80 pixels, the precise one legs of 100.
    auto hr_sum = [] {
        int hw, hh;
        const u16 *hr = sw_hires_buffer(&hw, &hh);
        long n = 0;
        for (int y = 0; y < 128; y++)
            for (int x = 0; x < 128; x++)
                n += hr[(size_t)y * (size_t)hw + (size_t)x] != 0;
        return n;
    };
    sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);
    const long plain = hr_sum();
    reset_gpu(nullptr);
    sw_renderer_set_scale(2);
    // Positions are 16.16 fixed point in 1x pixels, so 50 << 16 is 50.0. They replace the integer
    // corners at 40 in the hi-res image, which is why the count must grow.
    sw_set_precise_triangle(1, 0, 0, 50 << 16, 0, 0, 50 << 16);
    sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);
    const long precise = hr_sum();
    EXPECT_GT(precise, plain);
    reset_gpu(nullptr);
    sw_renderer_set_scale(2);
    sw_set_precise_triangle(1, 0, 0, 50 << 16, 0, 0, 50 << 16);
    sw_draw_textured_triangle(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); // no area, still clears
    sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);
    EXPECT_EQ(hr_sum(), plain);
    reset_gpu(nullptr);
    sw_renderer_set_scale(2);
    sw_set_faithful_authority(1);
    sw_set_precise_triangle(1, 0, 0, 50 << 16, 0, 0, 50 << 16);
    // The count is taken as a difference because it may already be above zero from earlier draws.
    const int before = sw_perspective_triangle_count();
    sw_set_perspective_triangle(1, 1, 1, 1);
    EXPECT_EQ(sw_perspective_triangle_count(), before + 1) << "counted even when faithful";
    sw_draw_flat_triangle(0, 0, 40, 0, 0, 40, 0x1F);
    EXPECT_EQ(hr_sum(), plain);
    // The request is remembered while faithful mode hides it: the getter answers 0 for now and 1
    // once the mode is off.
    sw_set_texture_filter(1);
    EXPECT_EQ(sw_texture_filter(), 0);
    sw_set_faithful_authority(0);
    EXPECT_EQ(sw_texture_filter(), 1);
}

TEST_F(SwRaster, ScaleChangesAndDrawArea) {
    struct Case {
        int req, scale, w;
    };
    // Requests are clamped to 1..4, so 7 becomes 4 and the width 4096. At scale 1 there is no
    // separate buffer and the pointer is null, yet the reported width is still 1024.
    const Case cases[] = {{0, 1, 1024}, {1, 1, 1024}, {-3, 1, 1024}, {3, 3, 3072}, {7, 4, 4096}};
    for (const Case &c : cases) {
        sw_renderer_set_scale(c.req);
        int w, h;
        const u16 *hr = sw_hires_buffer(&w, &h);
        EXPECT_EQ(sw_renderer_scale(), c.scale);
        EXPECT_EQ(w, c.w);
        EXPECT_EQ(hr != nullptr, c.scale > 1);
    }
    sw_renderer_set_scale(1);
    // Each edge is clamped by itself and the pair is not put in order. The top becomes 511 and the
    // bottom 0, an empty area in which nothing is drawn.
    sw_set_draw_area(-5, 600, 2000, -1);
    int a[4];
    sw_get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 511);
    EXPECT_EQ(a[2], 1023);
    EXPECT_EQ(a[3], 0);
    sw_draw_flat_rect(0, 0, 100, 100, 0x1F);
    EXPECT_EQ(count_nonzero(0, 0, 128, 128), 0);
}

/* Display conversion: 5-bit channels widened as (c << 3) | (c >> 2), the mask bit dropped, the
 * rectangle wrapping at the edges of VRAM, and output rows at a byte stride that is not a whole
 * number of pixels (the bytes between rows stay as they were). */
TEST_F(SwRaster, DisplayConversionWrapsAndKeepsAnyByteStride) {
    const u16 pixels[4] = {0x7FFF, 0x0000, 0x8000, 0x001F};
    const u32 argb[4] = {0xFFFFFFFFu, 0xFF000000u, 0xFF000000u, 0xFFFF0000u};
    // Bit 0 of k picks the column and bit 1 the row, so the four pixels sit in the four corners of
    // VRAM. A 2 x 2 rectangle read from (1023, 511) must wrap on both axes to collect them in
    // order.
    const int xs[2] = {1023, 0}, ys[2] = {511, 0};
    for (int k = 0; k < 4; k++)
        sw_vram_write(xs[k & 1], ys[k >> 1], pixels[k]);
    for (int scale : {1, 2}) {
        sw_renderer_set_scale(scale);
        for (int k = 0; k < 4; k++) // the hi-res buffer is made from VRAM when it is made
            sw_vram_write(xs[k & 1], ys[k >> 1], pixels[k]);
        // Each row holds 8 * s bytes of pixels and 6 bytes of gap: a stride of 14 at scale 1 and
        // 22 at scale 2.
        const int s = scale, pitch = 4 * 2 * s + 6;
        std::vector<u32> buf((size_t)(pitch * 2 * s + 3) / 4, 0xA5A5A5A5u);
        ASSERT_EQ(sw_render_display_hires(buf.data(), pitch, 1023, 511, 2, 2), 4 * s * s);
        const u8 *bytes = reinterpret_cast<const u8 *>(buf.data());
        for (int j = 0; j < 2 * s; j++) {
            for (int i = 0; i < 2 * s; i++) {
                u32 got;
                // With a stride of 14 the second row starts at an address that is not a multiple
                // of 4, so the pixel is copied out bytewise instead of being read through a u32
                // pointer.
                std::memcpy(&got, bytes + (size_t)j * pitch + 4 * (size_t)i, 4);
                EXPECT_EQ(got, argb[(j / s) * 2 + i / s]) << "scale " << s << " row " << j << " pixel " << i;
            }
            for (int g = 8 * s; g < pitch; g++)
                EXPECT_EQ(bytes[(size_t)j * pitch + g], 0xA5)
                    << "scale " << s << " row " << j << " gap byte " << g;
        }
    }
    sw_renderer_set_scale(1);
}

TEST_F(SwRaster, WideSurfaces) {
    // The surface is the 320-pixel frame with 64 extra columns on each side. A draw at x = 10
    // therefore lands in column 74.
    sw_wide_configure(448, 64);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_draw_flat_rect(10, 5, 4, 2, 0x7FFF);
    std::vector<u32> frame(448 * 512);
    u32 w = 0;
    int h = 0;
    // The capacity is counted in pixels, and a buffer that is too small yields 0 instead of a
    // partial image.
    EXPECT_EQ(sw_wide_dump_full(frame.data(), 448 * 512 - 1, &w, &h, 0), 0) << "one pixel short";
    ASSERT_EQ(sw_wide_dump_full(frame.data(), 448 * 512, &w, &h, 0), 448 * 512);
    EXPECT_EQ(w, 448u);
    EXPECT_EQ(frame[5 * 448 + 74], 0xFFFFFFFFu) << "drawn at x + offset";
    EXPECT_EQ(frame[5 * 448 + 73], 0xFF000000u);

    // Only the columns outside the 320-pixel frame are filled, here on both sides. Column 64 is
    // the first one of the frame and must stay black.
    sw_wide_clear_margins(0, 0, 512, 0x001F, 3);
    sw_wide_dump_full(frame.data(), 448 * 512, &w, &h, 0);
    EXPECT_EQ(frame[100 * 448 + 0], 0xFFFF0000u);
    EXPECT_EQ(frame[100 * 448 + 447], 0xFFFF0000u);
    EXPECT_EQ(frame[100 * 448 + 64], 0xFF000000u) << "the 4:3 frame is untouched";

    std::vector<u32> rows(448 * 20);
    EXPECT_EQ(sw_render_wide_display(rows.data(), 448 * 4, 0, 500, 20), 448 * 20);
    // Output row 19 asks for VRAM row 519, which is held at 511, the row that output row 11 shows.
    EXPECT_EQ(rows[19 * 448], rows[11 * 448]) << "rows past 511 repeat row 511";

    sw_wide_configure(448, 80); // same width: surfaces stay
    EXPECT_NE(sw_wide_set_target(0), nullptr);
    // Surfaces are keyed by the x of their frame buffer and there is room for four: 0, 320, 640
    // and 960.
    for (int k = 1; k < 4; k++)
        EXPECT_NE(sw_wide_set_target(k * 320), nullptr);
    EXPECT_EQ(sw_wide_set_target(1280), nullptr) << "no fifth surface";
    // A refused target must not stop ordinary drawing into VRAM.
    sw_draw_flat_rect(0, 0, 2, 2, 0x1F);
    EXPECT_EQ(at(0, 0), 0x1F);
    sw_wide_configure(480, 80);
    EXPECT_EQ(sw_render_wide_display(rows.data(), 448 * 4, 0, 0, 1), 0) << "a new width frees them";
    sw_wide_configure(0, 0);
}

TEST_F(SwRaster, WidePassFollowsViewAndFeedsBack) {
    sw_wide_configure(400, 40);
    // The view moves drawing 5 columns to the right and keeps the first 50 columns clear. The
    // 200-pixel bar therefore spans columns 45..244, of which 50..244 remain.
    sw_wide_set_view(1, 5, 50, 60);
    ASSERT_NE(sw_wide_set_target(320), nullptr);
    sw_draw_flat_rect(320, 0, 200, 1, 0x7FFF); // x 320 is column 40 + 5 of the surface
    std::vector<u32> row(400);
    ASSERT_EQ(sw_render_wide_display(row.data(), 400 * 4, 320, 0, 1), 400);
    EXPECT_EQ(row[49], 0xFF000000u) << "left padding is not drawn";
    EXPECT_EQ(row[50], 0xFFFFFFFFu);
    EXPECT_EQ(row[244], 0xFFFFFFFFu);
    EXPECT_EQ(row[245], 0xFF000000u);
    // With the view off its other values are ignored, so x = 10 is plain column 40 + 10 = 50.
    sw_wide_set_view(0, 5, 6, 7);
    ASSERT_NE(sw_wide_set_target(0), nullptr);
    sw_draw_flat_rect(10, 3, 2, 1, 0x0010);
    sw_wide_feedback_rect(320, 320, 0, 0, 3, 100, 1, 128, 128, 128, 0, 0); // averaged
    ASSERT_EQ(sw_render_wide_display(row.data(), 400 * 4, 0, 3, 1), 400);
    EXPECT_EQ(row[45], 0xFF000000u) << "transparent source pixels are skipped";
    // Red is (31 + 16) / 2 = 23, which widens to 0xBD; green and blue are 31 / 2 = 15, which
    // widens to 0x7B.
    EXPECT_EQ(row[50], 0xFFBD7B7Bu) << "white averaged with red";
    EXPECT_EQ(row[52], 0xFF7B7B7Bu) << "white averaged with black";
    sw_wide_configure(0, 0);
    sw_wide_set_view(0, 0, 0, 0);
}

TEST_F(SwRaster, FaithfulGoldenAtScaleTwo) {
    // With faithful mode on, announced precise positions and perspective must not change the
    // hi-res image: it matches the golden of plain integer drawing.
    std::string hashes[3];
    for (int faithful = 0; faithful < 3; faithful++) { // 2: no side data at all
        reset_gpu(nullptr);
        for (int i = 0; i < 64 * 64; i++)
            vram()[(i / 64) * 1024 + 512 + i % 64] = (u16)(i * 31 + 1);
        sw_renderer_set_scale(2);
        sw_set_faithful_authority(faithful == 1);
        if (faithful < 2) {
            // These are the integer vertices moved by half a pixel, since n << 15 is n / 2 in
            // 16.16: 3 << 15 is 1.5 against x = 1, and 61 << 15 is 30.5 against x = 30.
            sw_set_precise_triangle(1, 3 << 15, 5 << 15, 61 << 15, 7 << 15, 9 << 15, 77 << 15);
            sw_set_perspective_triangle(1, 1.0f, 0.5f, 0.25f);
        }
        sw_draw_textured_triangle(1, 2, 0, 0, 30, 3, 60, 10, 4, 38, 20, 50, 0, 480, 8 | 2 << 7);
        int hw, hh;
        const u16 *hr = sw_hires_buffer(&hw, &hh);
        hashes[faithful] = std::to_string(fnv64(hr, (size_t)hw * 100 * 2)) + "\n";
        sw_set_faithful_authority(0);
    }
    // This proves that the side data has a visible effect, without which the equality below would
    // say nothing about faithful mode.
    EXPECT_NE(hashes[0], hashes[1]) << "precise data must matter when not faithful";
    EXPECT_EQ(hashes[1], hashes[2]);
    EXPECT_EQ(check_golden_text("faithful_scale2.txt", hashes[1]), "");
}

} // namespace
