// Display state: the displayed rectangle for every mode, 24-bit conversion and the present
// hold of resizing 24-bit movies, displayed-pixel conversion and the colour lookup tables.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

class GpuDisplay : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(recording_backend()); }
};

TEST_F(GpuDisplay, DisplayInfoForEveryMode) {
    // The width is the horizontal range over the mode's divider. For "hres2 364", 0xC60 - 0x260 is
    // 2560 ticks, and a seventh of that is 365, reported as 364. For "640 capped", 3839 ticks over
    // 4 would be 959 but stops at 640.
    struct Case {
        const char *name;
        uint32_t mode, hrange, vrange; // GP1(08h), (06h), (07h) parameters; 0 keeps the reset value
        int width, height, frame_height, top, skipped, centre;
    };
    const Case cases[] = {
        {"ntsc 320", 1, 0, 0, 320, 240, 240, 0, 0, 0},
        {"ntsc 256", 0, 0, 0, 256, 240, 240, 0, 0, 0},
        {"hres2 364", 0x40, 0x260 | 0xC60u << 12, 0, 364, 240, 240, 0, 0, 0},
        {"640 capped", 3, 0x100 | 0xFFFu << 12, 0, 640, 240, 240, 0, 0, 0},
        {"pal 288 lines", 0x09, 0, 0x23 | 0x143u << 10, 320, 273, 273, 0, 0, 8},
        {"empty range", 1, 0, 0x100 | 0x10u << 10, 320, 240, 240, 0, 0, 0},
        {"interlaced 480", 0x25, 0, 0, 320, 480, 480, 0, 0, 0},
        {"24-bit ntsc", 0x11, 0, 0x10 | 0x100u << 10, 320, 240, 240, 0, 0, 0},
        {"24-bit above first line", 0x11, 0, 0x08 | 0x100u << 10, 320, 240, 240, 0, 8, 0},
        {"24-bit pal", 0x19, 0, 0x23 | 0x143u << 10, 320, 273, 288, 15, 0, 8},
    };
    for (const Case &c : cases) {
        // Mode and ranges persist between GP1 writes, so without this reset a case with a zero
        // range would inherit the previous case's.
        reset_gpu(recording_backend());
        gpu_write_gp1(0x08000000u | c.mode);
        if (c.hrange) gpu_write_gp1(0x06000000u | c.hrange);
        if (c.vrange) gpu_write_gp1(0x07000000u | c.vrange);
        GpuDisplayInfo info;
        gpu_get_display_info(&info);
        EXPECT_EQ(info.width, c.width) << c.name;
        EXPECT_EQ(info.height, c.height) << c.name;
        EXPECT_EQ(info.frame_height, c.frame_height) << c.name;
        EXPECT_EQ(info.top_offset, c.top) << c.name;
        EXPECT_EQ(info.skipped_lines, c.skipped) << c.name;
        EXPECT_EQ(info.screen_offset_y, c.centre) << c.name;
    }
}

// Display x counts 16-bit words, so 683 starts at byte 1366 and leaves 682 bytes of the 2048-byte
// row. That is 227 whole three-byte pixels; pixel 227 would need bytes 2047 to 2049, so it and the
// rest must be opaque black, not data from the next row.
TEST_F(GpuDisplay, Depth24RowStopsAtTheEndOfTheVramRow) {
    u8 *row = (u8 *)gpu_get_vram();
    for (int i = 0; i < 2048; i++)
        row[i] = (u8)(i * 7);
    gpu_write_gp1(0x08000011u);
    gpu_write_gp1(0x05000000u | 683u);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    std::vector<u32> out(320);
    gpu_depth24_present_row(&info, 0, out.data(), 320);
    const int start = 1366;
    // Memory order is red, green, blue, while the output word has red in bits 16 to 23.
    EXPECT_EQ(out[0], 0xFF000000u | (u32)row[start] << 16 | (u32)row[start + 1] << 8 | row[start + 2]);
    EXPECT_EQ(out[226],
              0xFF000000u | (u32)row[start + 678] << 16 | (u32)row[start + 679] << 8 | row[start + 680]);
    for (int k = 227; k < 320; k++)
        ASSERT_EQ(out[k], 0xFF000000u) << k;
    u8 r, g, b;
    gpu_display_pixel_rgb(&info, 1, 0, &r, &g, &b);
    EXPECT_EQ(r, row[start + 3]);
}

// The second range cuts the height from 240 to 224 lines. Each pass ticks the vblank first and
// then asks whether to hold; the first three answers must be 1 and the last two 0.
TEST_F(GpuDisplay, Depth24HeightChangeHoldsThreeVblanks) {
    gpu_write_gp1(0x08000011u);
    gpu_write_gp1(0x07000000u | 0x10 | 0x100u << 10);
    gpu_write_gp1(0x07000000u | 0x10 | 0x0F0u << 10);
    int held[5];
    for (int &h : held) {
        gpu_vblank_tick();
        h = gpu_depth24_present_hold_tick();
    }
    EXPECT_EQ(held[0] + held[1] + held[2], 3);
    EXPECT_EQ(held[3] + held[4], 0);
}

TEST_F(GpuDisplay, Depth24UploadSpanLimitsRows) {
    gpu_write_gp1(0x08000011u);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0) << "no span yet";
    std::vector<uint16_t> pixels(300, 0x1234);
    upload(0, 0, 300, 1, pixels);
    // 300 uploaded words are 600 bytes, or 200 pixels of three bytes. The result is the smaller of
    // that and the requested width, and 0 when there is no span.
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 200);
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 100), 100);
    gpu_depth24_upload_span_reset();
    EXPECT_EQ(gpu_depth24_rgb_limit(0, 320), 0);
}

TEST_F(GpuDisplay, Depth24StagingPlacesRowsAndBlanksTheTrailingMargin) {
    u8 *bytes = (u8 *)gpu_get_vram();
    // Every byte lies between 0x40 and 0x7F, so no pixel taken from VRAM can be mistaken for the
    // black of the margins.
    for (int i = 0; i < 1024 * 512 * 2; i++)
        bytes[i] = (u8)(0x40 | (i & 0x3F));
    gpu_write_gp1(0x08000019u); // PAL, 24-bit
    gpu_write_gp1(0x07000000u | 0x23 | 0x143u << 10);
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    ASSERT_EQ(info.top_offset, 15);
    struct Case {
        int upload_w, keep;
    };
    // With no upload, the 16-pixel margin alone limits the row: 320 - 16 = 304. An upload of 300
    // words limits it further, to 200 pixels. The case without an upload must come first, because
    // the span stays once recorded.
    const Case cases[] = {{0, 304}, {300, 200}};
    for (const Case &c : cases) {
        if (c.upload_w) upload(0, 0, c.upload_w, 1, std::vector<uint16_t>((size_t)c.upload_w, 0x4141));
        // Filled with a value that is neither black nor picture, so a margin pixel the staging
        // failed to write would show up.
        std::vector<u32> canvas((size_t)320 * (size_t)info.frame_height, 0x12345678u);
        // The 273 picture rows sit at 15 to 287 of the 288-row canvas, which is why rows 14, 15
        // and 287 are checked.
        EXPECT_EQ(gpu_depth24_stage_scanout(&info, canvas.data(), 320, 16), 273);
        EXPECT_EQ(canvas[14 * 320 + 5], 0xFF000000u) << "above the first shown line";
        EXPECT_NE(canvas[15 * 320 + c.keep - 1], 0xFF000000u) << c.keep;
        EXPECT_EQ(canvas[15 * 320 + c.keep], 0xFF000000u) << c.keep;
        EXPECT_EQ(canvas[287 * 320 + 319], 0xFF000000u);
    }
    EXPECT_EQ(gpu_depth24_stage_scanout(&info, nullptr, 320, 16), 0);
}

TEST_F(GpuDisplay, FifteenBitPixelsExpandFully) {
    gpu_get_vram()[0] = 0x7FFF;
    gpu_get_vram()[1] = 0x001F;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    EXPECT_EQ(gpu_display_pixel_argb(&info, 0, 0), 0xFFFFFFFFu);
    // Red is the low five bits of a VRAM pixel but the high colour byte of the result; 31 must
    // widen to 255, not 248.
    EXPECT_EQ(gpu_display_pixel_argb(&info, 1, 0), 0xFFFF0000u);
}

TEST(ColorLut, KindsMapWhiteAndBlack) {
    struct Case {
        int kind;
        u8 white, black;
    };
    const Case cases[] = {{0, 255, 0}, {1, 246, 13}, {2, 244, 29}, {3, 249, 7}};
    for (const Case &c : cases) {
        ColorLutParams p{c.kind, -1.0, 0};
        ColorLut *lut = color_lut_create(&p);
        ASSERT_NE(lut, nullptr);
        EXPECT_EQ(color_lut_is_passthrough(lut), c.kind == 0);
        u8 r, g, b;
        color_lut_map555(lut, 0xFFFF, &r, &g, &b); // bit 15 is ignored
        EXPECT_EQ(r, c.white) << c.kind;
        EXPECT_EQ(g, c.white) << c.kind;
        EXPECT_EQ(b, c.white) << c.kind;
        color_lut_map555(lut, 0x0000, &r, &g, &b);
        EXPECT_EQ(r, c.black) << c.kind;
        color_lut_destroy(lut);
    }
    // Null parameters give a table that maps like kind 0: 0x0421 has 1 in each channel, which
    // widens to 8. Each table created here is destroyed by the test.
    ColorLut *pass = color_lut_create(nullptr);
    u8 r, g, b;
    color_lut_map555(pass, 0x0421, &r, &g, &b);
    EXPECT_EQ(r, 8);
    color_lut_destroy(pass);
}

TEST(ColorLut, KindNames) {
    int kind = 7;
    EXPECT_FALSE(screen_kind_from_name("CRT", &kind));
    EXPECT_FALSE(screen_kind_from_name(nullptr, &kind));
    // A refused name must leave the caller's value untouched.
    EXPECT_EQ(kind, 7);
    EXPECT_TRUE(screen_kind_from_name("composite", &kind));
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(gpu_set_screen_kind(9), 0);
}

// White tells which table is in use: 249 is what kind 3 gives in KindsMapWhiteAndBlack, 255 is the
// raw kind.
TEST_F(GpuDisplay, ScreenEnvironmentOverridesRawKind) {
    gpu_get_vram()[0] = 0x7FFF;
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    setenv("PSX_SCREEN", "trinitron", 1);
    gpu_set_screen_kind(1);
    gpu_set_screen_kind(0); // a change of kind rebuilds the table
    u8 r, g, b;
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 249);
    // The variable belongs to the whole process, so it is removed here, and the switch from 1 to 0
    // is repeated to drop the table built while it was set.
    unsetenv("PSX_SCREEN");
    gpu_set_screen_kind(1);
    gpu_set_screen_kind(0);
    gpu_display_pixel_rgb(&info, 0, 0, &r, &g, &b);
    EXPECT_EQ(r, 255);
}

} // namespace
