// The GP0 decoder's own widescreen steps, seen through a back end that records every call:
// split-screen dividers, screen-mask strips, full-screen quads, widened variable rectangles,
// tiled strips, reveal clears, repeated and feedback rectangles, and host-built sprites. The
// expected calls are worked out by hand from the widening rules (16:9 squash is 3/4; native-wide
// on a 320-wide display has a 53-pixel margin).
#include <algorithm>
#include <string>
#include <vector>

#include "gpu_test_support.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

constexpr u32 kNode = 0x4000;

class Gp0Wide : public Layer {
  protected:
    void SetUp() override { fresh(); }
    static void fresh() {
        reset_layer();
        gr_install_backend_for_test(gputest::recording_backend());
        gpu_write_gp0(0xE3000000u);
        gpu_write_gp0(0xE4000000u | 511u << 10 | 1023u);
        gpu_write_gp0(0xE5000000u);
        calls().clear();
    }
    void TearDown() override {
        gr_install_backend_for_test(nullptr);
        gpu_ws_set_netplay_local_viewport(0, 0);
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_set_clear_reveal(0);
        Layer::TearDown();
    }
    static std::vector<std::string> &calls() { return gputest::recorded_calls(); }
    // The recorded draw and wide-surface calls, without the setters.
    static std::vector<std::string> draws() {
        std::vector<std::string> out;
        for (const std::string &c : calls())
            if (c.rfind("draw_", 0) == 0 || c.rfind("wide_clear", 0) == 0 || c.rfind("wide_feedback", 0) == 0 ||
                c == "wide_disable_target")
                out.push_back(c);
        return out;
    }
    static void run(const std::vector<u32> &packet, u32 node = kNode) {
        put_packet(node, 0xFFFFFF, packet);
        calls().clear();
        run_node(node);
    }
    static void split_screen() {
        wide(2);
        gpu_ws_set_netplay_local_viewport(1, 0);
        split_recent_left_age = split_recent_right_age = 0;
        ASSERT_TRUE(ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr));
    }
};

using Calls = std::vector<std::string>;

TEST_F(Gp0Wide, BlackBarsAtTheSplitCentreAreDrawnWithoutTheWideTarget) {
    struct Case {
        const char *name;
        bool split;
        std::vector<u32> packet;
        Calls want;
    } cases[] = {
        {"black line", true, {0x40000000u, xy(160, 0), xy(160, 239)},
         {"wide_disable_target", "draw_line 160 0 160 239 0000"}},
        {"grey line", true, {0x40808080u, xy(160, 0), xy(160, 239)}, {"draw_line 160 0 160 239 4210"}},
        {"line off centre", true, {0x40000000u, xy(100, 0), xy(100, 239)}, {"draw_line 100 0 100 239 0000"}},
        {"black quad", true, {0x28000000u, xy(159, 0), xy(161, 0), xy(159, 240), xy(161, 240)},
         {"wide_disable_target", "draw_flat_rect 159 0 2 240 0000"}},
        {"black rectangle", true, {0x60000000u, xy(159, 0), xy(2, 240)},
         {"wide_disable_target", "draw_flat_rect 159 0 2 240 0000"}},
        {"short rectangle", true, {0x60000000u, xy(159, 0), xy(2, 200)}, {"draw_flat_rect 159 0 2 200 0000"}},
        {"no split screen", false, {0x40000000u, xy(160, 0), xy(160, 239)}, {"draw_line 160 0 160 239 0000"}},
    };
    for (const auto &c : cases) {
        fresh();
        if (c.split)
            split_screen();
        else
            wide(2);
        run(c.packet);
        EXPECT_EQ(draws(), c.want) << c.name;
        if (c.want.front() == "wide_disable_target") {
            EXPECT_NE(std::find(calls().begin(), calls().end(), "set_semi_transparency 0 0"), calls().end()) << c.name;
        }
    }
}

TEST_F(Gp0Wide, TaggedScreenMasksReachIntoTheMargins) {
    wide(2);
    ASSERT_EQ(draw_area_wide_x_margin(), 53);
    struct Case {
        const char *name;
        bool tagged;
        i32 x0, x1, y0, y1;
        Calls strips;
    } cases[] = {
        {"top band", true, 0, 320, 0, 16, {"draw_flat_rect -53 0 53 16 0000", "draw_flat_rect 320 0 53 16 0000"}},
        {"bottom band", true, -10, 330, 200, 240, {"draw_flat_rect -53 200 43 40 0000", "draw_flat_rect 330 200 43 40 0000"}},
        {"middle band", true, 0, 320, 20, 40, {}},
        {"untagged band", false, 0, 320, 0, 16, {}},
        {"left bar", true, 0, 40, 0, 240, {"draw_flat_rect -53 0 53 240 0000"}},
        {"right bar", true, 280, 320, 0, 240, {"draw_flat_rect 320 0 53 240 0000"}},
    };
    for (const auto &c : cases) {
        s_frame_count++;
        put_packet(kNode, 0xFFFFFF, {0x28000000u, xy(c.x0, c.y0), xy(c.x1, c.y0), xy(c.x0, c.y1), xy(c.x1, c.y1)});
        if (c.tagged) gpu_ws_tag_screen_mask_quad(kNode);
        calls().clear();
        run_node(kNode);
        Calls rects;
        for (const std::string &d : draws())
            if (d.rfind("draw_flat_rect", 0) == 0) rects.push_back(d);
        EXPECT_EQ(rects, c.strips) << c.name;
        // The quad itself is still drawn, as its two triangles.
        EXPECT_EQ(draws().size(), c.strips.size() + 2) << c.name;
    }
}

TEST_F(Gp0Wide, AQuadOverTheWholeScreenIsOneRectangleGrownByTheMargins) {
    wide(2);
    run({0x28000000u, xy(-2, -2), xy(330, -2), xy(-2, 242), xy(330, 242)});
    EXPECT_EQ(draws(), Calls{"draw_flat_rect -55 -2 438 244 0000"});
}

TEST_F(Gp0Wide, VariableRectanglesWidenAboutTheirAnchor) {
    wide(1);
    ASSERT_EQ(ws_xnum * 4, ws_xden * 3);
    // A screen tag anchored at 160: x 100 -> 160 + (-180 - 2) / 4 = 115, w 30 -> (90 + 2) / 4 = 23.
    put_packet(kNode, 0xFFFFFF, {0x600000F8u, xy(100, 50), xy(30, 10)});
    gpu_ws_tag_screen_prim(kNode, 160);
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws(), Calls{"draw_flat_rect 115 50 23 10 001f"});

    // Untagged HUD sprites by screen thirds: x 300, w 20 is on the right, so about 320.
    gpu_ws_configure(16, 9, 0, 1, 1);
    run({0x64808080u, xy(300, 50), 0x00000000u, xy(20, 16)}, kNode + 0x100);
    EXPECT_EQ(draws(), Calls{"draw_textured_rect_scaled 305 50 15 16 0 0 20 16 0 0 000"});
    gpu_ws_configure(16, 9, 0, 0, 1);
    run({0x64808080u, xy(300, 50), 0x00000000u, xy(20, 16)}, kNode + 0x100);
    EXPECT_EQ(draws(), Calls{"draw_textured_rect 300 50 20 16 0 0 0 0 000"});
}

TEST_F(Gp0Wide, TiledStripsCoverTheSquashedView) {
    wide(1);
    // Game space [-53, 373) fills the screen; 32-pixel tiles squash to 24 pixels each, the
    // first starting at 160 + round(-224 * 3 / 4) = -8.
    put_packet(kNode, 0xFFFFFF, {0x64808080u, xy(0, 100), 0x00000000u, xy(64, 16)});
    gpu_ws_tag_tiled_strip(kNode, 160, 32, 32);
    calls().clear();
    run_node(kNode);
    Calls want;
    for (int k = 0; k < 14; k++)
        want.push_back("draw_textured_rect_scaled " + std::to_string(-8 + 24 * k) + " 100 24 16 0 0 32 16 0 0 000");
    EXPECT_EQ(draws(), want);

    // At a pitch of 2 the view needs more than 128 tiles: one rectangle, widened about 160.
    s_frame_count++;
    gpu_ws_tag_tiled_strip(kNode, 160, 2, 1);
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws(), Calls{"draw_textured_rect 40 100 1 16 0 0 0 0 000"});
}

TEST_F(Gp0Wide, NativeWideRectanglesClearRepeatAndFeedIntoTheMargins) {
    wide(2);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u); // the drawing area spans the screen
    ws_fb_base[0] = 0;
    ws_fb_n = 1;
    const std::vector<u32> rect = {0x64808080u, xy(0, 10), 0x00000000u | 11, xy(64, 16)};

    put_packet(kNode, 0xFFFFFF, rect);
    gpu_ws_tag_black_reveal_rect(kNode);
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws(), (Calls{"wide_clear_margins 0 10 16 0000 3", "draw_textured_rect 0 10 64 16 11 0 0 0 000"}));

    // Copies every 64 pixels: the ones at -64 and 320 overlap the margins [-53, 0) and [320, 373).
    s_frame_count += 3;
    gpu_ws_tag_repeat_rect(kNode, 64);
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws(), (Calls{"draw_textured_rect 0 10 64 16 11 0 0 0 000", "draw_textured_rect -53 10 53 16 22 0 0 0 000",
                              "draw_textured_rect 320 10 53 16 11 0 0 0 000"}));

    // A semi-transparent 15-bit copy of the displayed buffer: the left margin is refilled from
    // the 53 texels left of texture x 11.
    s_frame_count += 3;
    gpu_write_gp0(0xE1000000u | 0x100u | 1u << 5);
    std::vector<u32> feedback = rect;
    feedback[0] = 0x66808080u;
    put_packet(kNode, 0xFFFFFF, feedback);
    gpu_ws_tag_feedback_rect(kNode);
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws(), (Calls{"draw_textured_rect 0 10 64 16 11 0 0 0 120",
                              "wide_feedback_rect 0 -42 0 -53 10 53 16 128 128 128 0 1"}));

    // Once the tags are stale only the rectangle itself is drawn.
    s_frame_count += 3;
    calls().clear();
    run_node(kNode);
    EXPECT_EQ(draws().size(), 1u);
}

TEST_F(Gp0Wide, HostSpritesArePlacedAsBuiltAndMayBeMirrored) {
    wide(2);
    const u32 arena = 0x10000;
    gpu_ws_bg2d_set_host_arena(arena, 64 * 32);
    struct Case {
        const char *name;
        u32 node, vertex, marker, shift_word;
        i32 offset_x;
        bool host, world;
        Calls want;
        i32 shift;
    } cases[] = {
        {"plain", arena + 32, xy(256, 40), 0x4C364247u, 5, 0, true, false,
         {"draw_textured_rect 256 40 16 16 8 0 0 0 000"}, 5},
        {"mirrored", arena + 64, xy(256, 40), 0xCC364248u, 0x0000FFF0u, 0, true, false,
         {"draw_textured_rect_scaled 256 40 16 16 23 0 7 16 0 0 000"}, -16},
        {"live palette bank", arena + 96, xy(256, 40), 0x4C364248u, 0x0001FFF0u, 0, true, false, {}, -16},
        // x 0x500 is 1280 in 16 bits (280 after the offset) but -768 in 11.
        {"16-bit x", arena + 128, xy(0x500, 40), 0x4C364247u, 0x0001FFF0u, -1000, true, false,
         {"draw_textured_rect 280 40 16 16 8 0 0 0 000"}, 131056},
        {"outside the arena", arena + 4096, xy(0x500, 40), 0x4C364247u, 0, -1000, false, false, {}, 0},
        {"world geometry beside an arena", arena + 4160, xy(0x500, 40), 0, 0, -1000, false, true,
         {"draw_textured_rect 280 40 16 16 8 0 0 0 000"}, 0},
        {"no marker", arena + 160, xy(256, 40), 0x12345678u, 0, 0, false, false,
         {"draw_textured_rect 256 40 16 16 8 0 0 0 000"}, 0},
    };
    for (const auto &c : cases) {
        gpu_write_gp0(0xE5000000u | ((u32)c.offset_x & 0x7FFu));
        put_packet(c.node, 0xFFFFFF, {0x7C808080u, c.vertex, 8});
        psx_write_word(c.node + 4 + 12, c.shift_word);
        psx_write_word(c.node + 4 + 16, 0);
        psx_write_word(c.node + 4 + 20, 0);
        psx_write_word(c.node + 4 + 24, c.marker);
        if (c.world) gpu_ws_tag_world_primitive(c.node, 1);
        calls().clear();
        run_node(c.node);
        Calls drawn; // the arena's own margin clears aside
        for (const std::string &d : draws())
            if (d.rfind("draw_", 0) == 0) drawn.push_back(d);
        EXPECT_EQ(drawn, c.want) << c.name;
        EXPECT_EQ(ws_bg2d_host_packet(), c.host ? c.node : 0u) << c.name;
        i32 view[5];
        ws_view_packet(view);
        if (c.host) {
            EXPECT_EQ(view[2], c.shift) << c.name;
            EXPECT_EQ(view[0], c.shift + 53) << c.name;
            EXPECT_EQ(view[1], 53 - c.shift) << c.name;
        }
    }
    // Arenas that are not 32-byte aligned or hold no packet stay off.
    const struct {
        u32 base, size, stored;
    } arenas[] = {{0x10010, 1024, 0}, {0x10000, 31, 0}, {0x80010000, 32, 32}};
    for (const auto &a : arenas) {
        gpu_ws_bg2d_set_host_arena(a.base, a.size);
        EXPECT_EQ(g_bg2d_host_size, a.stored) << a.base << " " << a.size;
    }
}

} // namespace
