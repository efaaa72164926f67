// The HUD transforms: the squash arithmetic by hand-worked values, and the transforms applied to
// packets run through GP0 after the prepass classified their list.
#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

// Places packets in guest RAM, has them classified by the prepass or tagged by hand, runs them
// through GP0 and checks the coordinates or pixels that result. The order matters: a transform
// works on the node that was run last, so run_node must come after the prepass or the first tag
// and before the direct transform calls. Roles, view shift and the corner switch are globals,
// which the fixture clears around each test. This helper opens the drawing area to all 1024x512
// pixels with a zero offset, so that clipping cannot hide a drawn pixel.
void whole_vram_drawable() {
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | (511u << 10) | 1023u);
    gpu_write_gp0(0xE5000000u);
}

class Transforms : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        ws_nw_hud_corners = 0;
    }
    // These globals outlive the test object, so a role or view shift left behind would move items
    // in a later test. They are reset before the base class tears down its own state.
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        ws_nw_hud_corners = 0;
        ws_view_manual = 0;
        ws_view[2] = 0;
        ws_view_frame = 0;
        Layer::TearDown();
    }
};

TEST_F(Transforms, SquashArithmeticAt16By9) {
    wide(1); // k = 3/4
    // Cross-multiplied to compare the ratio without integer division. The factor is 4:3 over 16:9,
    // which is 3/4.
    ASSERT_EQ(ws_xnum * 4, ws_xden * 3);
    // Rounds to nearest with halves away from zero, the same on both sides: 2 gives 1.5 and then
    // 2, -2 gives -2, and 3 gives 2.25 and then 2.
    const struct {
        i32 d, squashed;
    } distances[] = {{-3, -2}, {3, 2}, {-2, -2}, {2, 2}, {-20, -15}, {1, 1}, {0, 0}};
    for (const auto &c : distances)
        EXPECT_EQ(ws_squash(c.d), c.squashed) << c.d;
    // A width never drops below 1, even from 0, so a narrowed item keeps at least one column.
    const struct {
        i32 w, narrowed;
    } widths[] = {{20, 15}, {16, 12}, {1, 1}, {0, 1}, {2, 2}};
    for (const auto &c : widths)
        EXPECT_EQ(ws_squash_width(c.w), c.narrowed) << c.w;
    // A box centred exactly at a third of the span is centred, one pixel less is left.
    EXPECT_EQ(ws_thirds_side(100, 20, 330, 0), 0); // 6 * 110 = 2 * 330
    EXPECT_EQ(ws_thirds_side(99, 20, 330, 0), -1);
    EXPECT_EQ(ws_thirds_side(210, 20, 330, 0), 0); // 6 * 220 = 4 * 330
    EXPECT_EQ(ws_thirds_side(211, 20, 330, 0), 1);
    EXPECT_EQ(ws_ui_anchor_for_bounds(0, 10, 320), 0);
    EXPECT_EQ(ws_auto_ui_size(), 1.0);
}

TEST_F(Transforms, HudRectangleIsNarrowedTowardItsGroupAnchor) {
    wide(1);
    gpu_ws_set_auto_ui_squash(1);
    whole_vram_drawable();
    // A 20x10 bar and, below it, a 16-pixel tile: two groups, both in the right third.
    const u32 ot = 0x10000, bar = 0x10010, tile = 0x10020;
    // The empty node has to lead the list: the prepass takes items only from behind an
    // ordering-table entry.
    put_packet(ot, bar, {});
    put_packet(bar, tile, {0x60202020u, xy(300, 20), xy(20, 10)});
    put_packet(tile, 0xFFFFFF, {0x78202020u, xy(304, 40)});
    gpu_ws_prepass_linked_list(ot);
    ASSERT_EQ(ws_ui_prepass_item_count, 2);
    EXPECT_EQ(ws_ui_prepass_items[0].anchor_x, 320);
    EXPECT_EQ(ws_ui_prepass_items[1].anchor_x, 320);
    // The bar ends at row 30 and the tile starts at row 40, too far apart to be joined as a stack.
    EXPECT_NE(ws_ui_prepass_items[0].group, ws_ui_prepass_items[1].group);

    const u64 before = ws_auto_ui_transform_count;
    // The left edge is 16 pixels from the anchor, and squash(-16) is -12, so it lands on 308. The
    // 12 columns from there end just before 320.
    run_node(tile); // drawn narrowed toward 320: columns 308..319
    EXPECT_EQ(ws_auto_ui_transform_count, before + 1);
    // Row 45 is inside the tile's rows 40 to 55 and below the bar, so these pixels can come only
    // from the tile.
    EXPECT_EQ(gpu_vram_peek(307, 45), 0);
    EXPECT_NE(gpu_vram_peek(308, 45), 0);
    EXPECT_NE(gpu_vram_peek(319, 45), 0);
    EXPECT_EQ(gpu_vram_peek(320, 45), 0);

    // Makes the bar the current item. Its left edge becomes 320 + squash(-20) = 305 and its width
    // 15, so the right edge stays on the anchor at 320.
    run_node(bar);
    i32 x = 300, y = 20, w = 20, h = 10;
    EXPECT_EQ(ws_auto_ui_transform_rect(&x, &y, &w, &h), 1);
    EXPECT_EQ(x, 305);
    EXPECT_EQ(w, 15);
    EXPECT_EQ(y, 20);
    EXPECT_EQ(h, 10);
    // Full-screen and large rectangles are never squashed, even as classified items.
    const struct {
        i32 x, y, w, h;
    } refused[] = {{0, 0, 320, 240}, {10, 10, 200, 100}, {300, 20, 0, 10}};
    // The bar is still the current item, so the refusal comes from the rectangle itself. The
    // copies show that a refused rectangle is left unchanged.
    for (const auto &r : refused) {
        i32 rx = r.x, ry = r.y, rw = r.w, rh = r.h;
        EXPECT_EQ(ws_auto_ui_transform_rect(&rx, &ry, &rw, &rh), 0) << r.w;
        EXPECT_EQ(rx, r.x);
        EXPECT_EQ(rw, r.w);
    }
    i32 qx[4] = {300, 320, 300, 320}, qy[4] = {20, 20, 30, 30};
    ws_auto_ui_transform_quad(qx, qy);
    EXPECT_EQ(qx[0], 305);
    EXPECT_EQ(qx[1], 320);
}

TEST_F(Transforms, NativeWideCornersMoveHudItemsByTheOffset) {
    wide(2);
    ASSERT_EQ(ws_nw_configured_offset(), 53);
    ws_nw_hud_corners = 1;
    // Items in the outer thirds move outward by the full 53 pixels: 10 - 53 = -43 and 300 + 53 =
    // 353. The box 150..166 has its centre at 158, in the middle third, and stays. Both vertices
    // shift equally, so the width remains 16.
    const struct {
        i32 x, moved;
    } cases[] = {{10, -43}, {150, 150}, {300, 353}};
    for (const auto &c : cases) {
        i32 xs[2] = {c.x, c.x + 16};
        ws_nw_hud_shift_vertices(xs, 2);
        EXPECT_EQ(xs[0], c.moved) << c.x;
        EXPECT_EQ(xs[1], c.moved + 16) << c.x;
    }
    ws_nw_hud_corners = 0;
    EXPECT_EQ(ws_nw_hud_shift(10, 16), 0);
}

TEST_F(Transforms, RoleSideMovesByTheOffsetLessTheViewShift) {
    wide(2);
    const u32 node = 0x11000;
    put_packet(node, 0xFFFFFF, {0x60202020u, xy(100, 20), xy(20, 10)});
    // The box 100..120 has its centre at 110, inside the middle third, so its position alone would
    // not move it. The shift of 53 comes from the tagged side.
    gpu_ws_tag_hud_primitive(node, 1);
    run_node(node);
    EXPECT_EQ(ws_nw_hud_shift(100, 20), 53);
    // A view shift set in the current frame is subtracted from the offset: 53 - 12 = 41.
    ws_view_manual = 1;
    ws_view_frame = kNow;
    ws_view[2] = 12;
    EXPECT_EQ(ws_nw_hud_shift(100, 20), 41);
    // The two lifetimes differ: after two frames the view shift no longer counts but the role
    // still does, and one frame later the role is gone too.
    s_frame_count = kNow + 2; // the view was set two frames ago: no longer counted
    EXPECT_EQ(ws_nw_hud_shift(100, 20), 53);
    s_frame_count = kNow + 3; // the role itself has expired
    EXPECT_EQ(ws_nw_hud_shift(100, 20), 0);
}

TEST_F(Transforms, ScreenTagsSquashTowardTheirAnchorOrMapAStretchedSpan) {
    wide(1);
    const u32 node = 0x12000;
    const std::vector<u32> quad = {0x28202020u, xy(0, 0), xy(320, 0), xy(0, 10), xy(320, 10)};
    put_packet(node, 0xFFFFFF, quad);
    gpu_ws_tag_screen_prim(node, 160);
    run_node(node);
    // Distances shrink around the anchor 160: 160 + squash(-160) = 40 and 160 + squash(160) = 280.
    i32 xs[4] = {0, 320, 0, 320};
    ws_screen_transform_quad(xs);
    EXPECT_EQ(xs[0], 40);
    EXPECT_EQ(xs[1], 280);
    // The node is tagged again without being run again, and the new tag applies to the next
    // transform call.
    gpu_ws_tag_stretched_prim(node, 0, 320, 0, 320);
    i32 span[4] = {0, 320, 160, 80};
    ws_screen_transform_quad(span);
    // Both ends stay at their own anchors; inner points map linearly.
    EXPECT_EQ(span[0], 0);
    EXPECT_EQ(span[1], 320);
    EXPECT_EQ(span[2], 160);
    EXPECT_EQ(span[3], 80);
    // The ends 40 and 280 now lie 40 pixels inside their anchors 0 and 320, so the span of 240 is
    // stretched to 260, from 30 to 290. The midpoint 160 maps to 30 + 120 * 260 / 240 = 160.
    gpu_ws_tag_stretched_prim(node, 40, 280, 0, 320);
    i32 inner[4] = {40, 280, 160, 100};
    ws_screen_transform_quad(inner);
    EXPECT_EQ(inner[0], 30);  // 0 + squash(40)
    EXPECT_EQ(inner[1], 290); // 320 + squash(-40)
    EXPECT_EQ(inner[2], 160);
    EXPECT_EQ(inner[3], 95); // 30 + R(60 * 260, 240)
}

} // namespace
