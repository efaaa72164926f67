// Native-wide fills: full-screen rectangles, radial masks, backdrop quads, feedback spans and the
// displayed-drawing-area test, at 16:9 on a 320-wide display (side margin 53).
#include <vector>

#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

class Fills : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        wide(2);
    }
    // The backdrop option is a plain global that one of the tests switches on, so it is cleared
    // here even when an assertion has ended that test early.
    void TearDown() override {
        ws_nw_backdrop = 0;
        Layer::TearDown();
    }
};

TEST_F(Fills, FullScreenRectanglesGrowByBothMargins) {
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    // A rectangle has to cover the whole display to grow. One that overhangs keeps its overhang: x
    // = -4 becomes -57 and 330 becomes 436. Starting a single pixel inside, at x = 1 or y = 1,
    // leaves it alone, as does squash mode.
    const struct {
        int mode;
        i32 x, y, w, h, x_out, w_out;
    } cases[] = {
        {2, 0, 0, 320, 240, -53, 426}, {2, -4, -2, 330, 250, -57, 436}, {2, 1, 0, 319, 240, 1, 319},
        {2, 0, 1, 320, 240, 0, 320},   {1, 0, 0, 320, 240, 0, 320},
    };
    for (const auto &c : cases) {
        wide(c.mode);
        i32 x = c.x, w = c.w;
        ws_expand_fullscreen_rect(&x, c.y, &w, c.h);
        EXPECT_EQ(x, c.x_out) << c.mode << " " << c.x << "," << c.y;
        EXPECT_EQ(w, c.w_out) << c.mode << " " << c.x << "," << c.y;
    }
}

TEST_F(Fills, RadialMasksScaleAboutTheScreenCentreOnlyWhenTagged) {
    ASSERT_GT(psx_ws_x_margin(), 0);
    const u32 node = 0x4000;
    const std::vector<u32> quad = {0x28000000u, xy(100, 60), xy(220, 60), xy(100, 180), xy(220, 180)};
    // The header word holds the packet length, five words, above the 0xFFFFFF end marker.
    psx_write_word(node, (5u << 24) | 0xFFFFFFu);
    for (size_t i = 0; i < quad.size(); i++)
        psx_write_word(node + 4 + 4 * (u32)i, quad[i]);
    auto run = [&] {
        // The source address is that of the first command word, right after the header. This is
        // how the drawn quad is matched to a tag placed on its node.
        gpu_set_gp0_source(node + 4);
        for (u32 w : quad)
            gpu_write_gp0(w);
    };
    run();
    i32 xs[4] = {100, 220, 100, 220}, ys[4] = {60, 60, 180, 180};
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0);
    EXPECT_EQ(xs[0], 100);
    // The quad has to run again after tagging, since the transform looks at the packet drawn last.
    gpu_ws_tag_radial_screen_mask_quad(node, 2.0f);
    run();
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 1);
    // With a factor of 2 about the centre (160, 120), x = 100 moves to 160 - 2 * 60 = 40 and y =
    // 60 to 120 - 2 * 60 = 0.
    const i32 want_x[4] = {40, 280, 40, 280}, want_y[4] = {0, 0, 240, 240};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(xs[i], want_x[i]) << i;
        EXPECT_EQ(ys[i], want_y[i]) << i;
    }
    s_frame_count = kNow + 3; // the tag has expired
    EXPECT_EQ(ws_nw_radial_mask_transform(xs, ys), 0);
}

TEST_F(Fills, BackdropQuadsAcrossTheViewStretchToTheWideFrame) {
    // Vertices are scaled about x = 160 by 213/160: 24 gives 160 - 181 = -21, and 300 gives 346.
    // An edge may be up to 24 pixels inside the display; at 25 the quad is left alone, as it is
    // when a vertex lies mid-screen or the height is only 63.
    struct Case {
        const char *name;
        i32 x[4], y[4];
        int on;
        i32 want[4];
    } cases[] = {
        {"full view", {0, 320, 0, 320}, {0, 0, 240, 240}, 1, {-53, 373, -53, 373}},
        {"near edges", {24, 296, 20, 300}, {0, 0, 100, 100}, 1, {-21, 341, -26, 346}},
        {"option off", {0, 320, 0, 320}, {0, 0, 240, 240}, 0, {0, 320, 0, 320}},
        {"too narrow", {25, 320, 25, 320}, {0, 0, 240, 240}, 1, {25, 320, 25, 320}},
        {"too short", {0, 320, 0, 320}, {0, 0, 63, 63}, 1, {0, 320, 0, 320}},
        {"inner vertex", {0, 320, 160, 320}, {0, 0, 240, 240}, 1, {0, 320, 160, 320}},
    };
    // The reference is not const because the stretch edits the x coordinates in place.
    for (auto &c : cases) {
        ws_nw_backdrop = c.on;
        ws_nw_backdrop_stretch_quad(c.x, c.y);
        for (int i = 0; i < 4; i++)
            EXPECT_EQ(c.x[i], c.want[i]) << c.name << " " << i;
    }
}

// The function works from its arguments alone, so no layer has to be set up.
TEST(FeedbackSpans, FillTheMarginsFromTheTexelsBesideTheEdges) {
    // A span is made only for a display edge that the rectangle reaches. In the first row screen x
    // = 0 shows texel 110, so the left margin starts 53 texels before it at 57; the right one
    // continues at 100 + 330 = 430. Texel positions may go negative, as -53 in the second row.
    const struct {
        i32 x, w, tex_x;
        int n;
        WsFeedbackSpan want[2];
    } cases[] = {
        {-10, 340, 100, 2, {{-53, 57, 53}, {320, 430, 53}}},
        {0, 100, 0, 1, {{-53, -53, 53}, {}}},
        {200, 200, 8, 1, {{320, 128, 53}, {}}},
        {10, 100, 0, 0, {}},
        {0, 0, 0, 0, {}},
    };
    for (const auto &c : cases) {
        WsFeedbackSpan out[2] = {};
        ASSERT_EQ(ws_feedback_rect_spans(c.x, c.w, c.tex_x, 0, 320, 53, out), c.n) << c.x;
        for (int i = 0; i < c.n; i++) {
            EXPECT_EQ(out[i].screen_x, c.want[i].screen_x) << c.x << " " << i;
            EXPECT_EQ(out[i].tex_x, c.want[i].tex_x) << c.x << " " << i;
            EXPECT_EQ(out[i].width, c.want[i].width) << c.x << " " << i;
        }
    }
    // A display width of 0 yields no spans, so the output array is not read.
    WsFeedbackSpan none[2];
    EXPECT_EQ(ws_feedback_rect_spans(0, 10, 0, 0, 0, 53, none), 0);
}

TEST_F(Fills, OnlyADisplayedDrawingAreaHasWideMargins) {
    // The GP0 commands 0xE3 and 0xE4 take the top-left and the bottom-right corner, with y from
    // bit 10 up. Both corners are inclusive, hence 319 and 239 for a 320 by 240 area.
    auto area = [](u32 left, u32 top, u32 right, u32 bottom) {
        gpu_set_gp0_source(0xFFFFFFFFu);
        gpu_write_gp0(0xE3000000u | left | (top << 10));
        gpu_write_gp0(0xE4000000u | right | (bottom << 10));
    };
    area(0, 0, 319, 239);
    EXPECT_EQ(draw_area_wide_x_margin(), 53);
    area(512, 0, 831, 239); // an off-screen buffer
    EXPECT_EQ(draw_area_wide_x_margin(), 0);
    area(8, 256, 327, 495); // below the displayed rows
    EXPECT_EQ(draw_area_wide_x_margin(), 0);
    area(0, 256, 319, 495); // a display frame buffer's origin (the next buffer of a flip)
    EXPECT_EQ(draw_area_wide_x_margin(), 53);
    area(0, 0, 319, 239);
    // The area is the displayed one again, so only the change to squash mode can explain the 0.
    wide(1);
    EXPECT_EQ(draw_area_wide_x_margin(), 0);
}

} // namespace

namespace {

using namespace wstest;

TEST_F(Layer, SceneLatchKeeps3DForSixFramesAfterItsLastEvidence) {
    // The latch is global and carries over between calls; the frame numbers below rely on starting
    // with no evidence stored.
    ws_scene_latch_clear();
    EXPECT_EQ(ws_scene_is_2d(90, 0, 0), 1); // never 3D
    // Evidence at frame 100 keeps the scene 3D through 106, and 107 is the first 2D frame.
    EXPECT_EQ(ws_scene_is_2d(100, 1, 0), 0);
    for (u32 f = 101; f <= 106; f++)
        EXPECT_EQ(ws_scene_is_2d(f, 0, 0), 0) << f;
    EXPECT_EQ(ws_scene_is_2d(107, 0, 0), 1);
    EXPECT_EQ(ws_scene_is_2d(108, 0, 1), 1); // hold keeps only a scene that is still 3D
    // Fresh evidence is needed before the hold can be tested, because the latch had let go at 107.
    // The hold then carries it 30 frames on, well past the usual six.
    EXPECT_EQ(ws_scene_is_2d(200, 1, 0), 0);
    EXPECT_EQ(ws_scene_is_2d(230, 0, 1), 0); // held
    EXPECT_EQ(ws_scene_is_2d(150, 0, 0), 1); // time went back: the latch lets go
    ws_scene_latch_clear();
}

TEST_F(Layer, ViewForAPacketIsTheFreshWindowElseThePlainMargins) {
    wide(2);
    // The -1 values make any word that is left unwritten fail the comparison.
    i32 v[5] = {-1, -1, -1, -1, -1};
    ws_view_packet(v);
    const i32 plain[5] = {53, 53, 0, 0, 0};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(v[i], plain[i]) << i;
    ws_view_manual = 1;
    // The window is lopsided, 40 + 66 = 106, so it can't be mistaken for the plain 53 and 53.
    const i32 window[5] = {40, 66, 13, 2, 0};
    for (int i = 0; i < 5; i++)
        ws_view[i] = window[i];
    // A window stamped in this frame or the one before is used; at two frames old the plain
    // margins return.
    const struct {
        u32 set_at;
        bool fresh;
    } cases[] = {{kNow, true}, {kNow - 1, true}, {kNow - 2, false}};
    for (const auto &c : cases) {
        ws_view_frame = c.set_at;
        ws_view_packet(v);
        for (int i = 0; i < 5; i++)
            EXPECT_EQ(v[i], c.fresh ? window[i] : plain[i]) << kNow - c.set_at << " " << i;
    }
    // These globals were written directly and not through a setter, so they are put back by hand.
    ws_view_manual = 0;
    for (int i = 0; i < 5; i++)
        ws_view[i] = 0;
    ws_view_frame = 0;
    wide(1);
    ws_view_packet(v);
    EXPECT_EQ(v[0], 0);
}

} // namespace
