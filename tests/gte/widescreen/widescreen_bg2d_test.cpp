// 2D background layers at 16:9 native-wide on a 320-wide display (side offset 53): the layer
// window kept inside its map, the view a bracketed layer gives its packets, the site hooks'
// extra columns, the ring refill checked cell by cell against the map, and the stage clear.
#include <string>
#include <vector>

#include "core/memory.h"
#include "gpu_test_support.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

// The default layout of the layer records, rings and maps.
constexpr u32 kLayers = 0x800971F8u, kRing = 0x800A21B8u, kMapSize = 0x800CD338u, kStride = 0x8008EC10u;
constexpr u32 kPageMaps = 0x80100000u, kTiles = 0x80110000u;

void put_layer(int layer, int left_page, int right_page, i32 scroll_x, i32 scroll_y, u8 flags) {
    const u32 a = kLayers + 84u * (u32)layer;
    psx_write_half(a + 10, (u32)scroll_x & 0xFFFFu);
    psx_write_half(a + 14, (u32)scroll_y & 0xFFFFu);
    psx_write_byte(a + 77, (u32)left_page);
    psx_write_byte(a + 78, (u32)right_page);
    psx_write_byte(a + 82, flags);
}

class Bg2d : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        wide(2);
        ASSERT_EQ(ws_nw_configured_offset(), 53);
        for (int i = 0; i < 3; i++)
            put_layer(i, 0, 0, 0, 0, 0);
    }
    void TearDown() override {
        gpu_ws_bg2d_set_host_arena(0, 0);
        gpu_ws_set_manual_view_anchor(0, 0);
        gpu_ws_set_clear_reveal(0);
        gpu_ws_kpl6_set_freshfix(1);
        gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 3, 84, 1000);
        gr_install_backend_for_test(nullptr);
        Layer::TearDown();
    }
};

using View = std::vector<i32>;
View view_of(const i32 v[5]) { return View(v, v + 5); }

TEST_F(Bg2d, LayerWindowsStayInsideTheirMap) {
    gpu_ws_set_manual_view_anchor(1, 0); // anchoring on, the camera window {53, 53, 0, 0, 0}
    struct Case {
        const char *name;
        int left_page, right_page;
        i32 scroll;
        u8 flags;
        u32 mask;
        bool arena;
        View want;
    } cases[] = {
        // t = max(min(53, 150), 426 + 150 - 512) = 64: the reveal ends at the map's end.
        {"near the map's end", 0, 1, 150, 0x80, 1, false, {64, 42, 11, 0, 0}},
        {"near the map's start", 0, 1, 20, 0x80, 1, false, {20, 86, -33, 0, 0}},
        {"4:3 view past the end", 0, 1, 200, 0x80, 1, false, {53, 53, 0, 0, 0}},
        {"map narrower than the view", 0, 0, 0, 0x80, 1, false, {53, 53, 0, 0, 0}},
        {"narrow map with an arena", 0, 0, 0, 0x80, 1, true, {0, 0, 32, 85, 85}},
        {"no own bounds", 0, 1, 150, 0x00, 1, false, {53, 53, 0, 0, 0}},
        {"not independent", 0, 1, 150, 0x80, 2, false, {53, 53, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        put_layer(0, c.left_page, c.right_page, c.scroll, 0, c.flags);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x20000u : 0u, c.arena ? 1024u : 0u);
        gpu_ws_bg2d_begin_view_layer(0, 0x80050000u, c.mask);
        EXPECT_EQ(ws_view_layer, 0) << c.name;
        EXPECT_EQ(gpu_ws_bg2d_end_view_layer(0, 0x80050100u), c.want[4]) << c.name;
        EXPECT_EQ(ws_view_layer, -1) << c.name;
        EXPECT_EQ(view_of(ws_view_layers[0].view), c.want) << c.name;
        i32 got[5];
        EXPECT_EQ(gpu_ws_bg2d_get_view(0, got), 320) << c.name;
        EXPECT_EQ(view_of(got), c.want) << c.name;
    }
}

TEST_F(Bg2d, PacketsOfAFreshLayerTakeItsView) {
    gpu_ws_set_manual_view_anchor(1, 0);
    put_layer(0, 0, 1, 150, 0, 0x80);
    gpu_ws_bg2d_begin_view_layer(0, 0x80050000u, 1);
    gpu_ws_bg2d_end_view_layer(0, 0x80050100u);
    const struct {
        u32 node, frames_later;
        View want;
    } cases[] = {
        {0x50010, 0, {64, 42, 11, 0, 0}},
        {0x50010, 1, {64, 42, 11, 0, 0}},
        {0x50010, 2, {53, 53, 0, 0, 0}},
        {0x500FC, 0, {53, 53, 0, 0, 0}}, // the last packet's source is past the range
    };
    const u32 now = s_frame_count;
    for (const auto &c : cases) {
        s_frame_count = now + c.frames_later;
        gpu_ws_set_manual_view_anchor(1, 0); // keeps the camera window fresh
        put_packet(c.node, 0xFFFFFF, {0x60000000u, xy(0, 0), xy(4, 4)});
        run_node(c.node);
        i32 v[5];
        ws_view_packet(v);
        EXPECT_EQ(view_of(v), c.want) << std::hex << c.node << " +" << c.frames_later;
    }
}

TEST_F(Bg2d, SiteHooksStreamTheMarginColumnsUnlessAHostDrawsThem) {
    struct Case {
        const char *name;
        int mode;
        bool arena;
        int cols, startcol, kpl6_startcol;
        i32 startx, stream_left, stream_right;
        int undercap_999_500, undercap_1000_2000;
    } cases[] = {
        // L = ceil(53 / 16) = 4 columns each side: (2 - 4) & 63 = 62, 100 - 64 = 36.
        {"native-wide", 2, false, 29, 30, 62, 36, 36, 164, 1, 0},
        {"host arena", 2, true, 21, 2, 2, 100, 100, 100, 0, 1},
        {"squash", 1, false, 21, 2, 2, 100, 100, 100, 0, 1},
    };
    for (const auto &c : cases) {
        wide(c.mode);
        gpu_ws_bg2d_set_host_arena(c.arena ? 0x20000u : 0u, c.arena ? 1024u : 0u);
        EXPECT_EQ(psx_ws_bg2d_cols(21), c.cols) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_cols(21), c.cols) << c.name;
        EXPECT_EQ(psx_ws_bg2d_startcol(2, 31), c.startcol) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_startcol(2), c.kpl6_startcol) << c.name;
        EXPECT_EQ(psx_ws_bg2d_startx(100), c.startx) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_startx(100), c.startx) << c.name;
        EXPECT_EQ(psx_ws_bg2d_stream_left(100), c.stream_left) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_stream_right(100), c.stream_right) << c.name;
        EXPECT_EQ(psx_ws_bg2d_undercap(999, 500), c.undercap_999_500) << c.name;
        EXPECT_EQ(psx_ws_bg2d_undercap(1000, 2000), c.undercap_1000_2000) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_undercap(999), 1) << c.name;
        EXPECT_EQ(psx_ws_kpl6_bg_bufbase(0x1234u), 0x1234u) << c.name;
    }
}

// Page index of (page row, page column) in layer l's map, and the tile entries of a page.
u8 page_index(int l, int row, int col) { return (u8)(1 + col + 4 * row + 8 * l); }
u16 tile_entry(int page, int row, int col) { return (u16)(page * 256 + row * 16 + col + 1); }

TEST_F(Bg2d, RefillCopiesTheMapIntoTheRingAndValidationAgrees) {
    psx_write_byte(kMapSize, 4); // pages per map row
    psx_write_half(kStride, 16); // bytes between the layers' page maps
    psx_write_word(0x1F800004u, kPageMaps);
    psx_write_word(0x1F800008u, kTiles);
    for (int l = 0; l < 3; l++)
        for (int row = 0; row < 2; row++)
            for (int col = 0; col < 4; col++)
                psx_write_byte(kPageMaps + 16u * l + 4u * row + col, page_index(l, row, col));
    for (int p = 0; p < 32; p++)
        for (int r = 0; r < 16; r++)
            for (int c = 0; c < 16; c++)
                psx_write_half(kTiles + 512u * p + 32u * r + 2u * c, tile_entry(p, r, c));
    for (u32 a = 0; a < 3 * 64 * 64; a += 2)
        psx_write_half(kRing + a, 0xBEEF);
    put_layer(0, 0, 3, 320, 32, 0x80);
    put_layer(1, 0, 3, 16, 0, 0x80);
    put_layer(2, 1, 2, 300, 48, 0x80);
    psx_ws_bg2d_cols(21); // 21 columns for the 4:3 picture; also runs this frame's refill

    // 29 columns each (4 + 21 + 4), less three left of layer 1's x 0 and two left of layer 2's map.
    EXPECT_EQ(gpu_ws_kpl6_refill_cols(), 29 + 26 + 27);
    u32 bad = 99;
    EXPECT_EQ(gpu_ws_kpl6_validate(&bad), 21 * 18 + 21 * 17 + 21 * 18);
    EXPECT_EQ(bad, 0u);

    // Layer 0, x 320 at y 16: ring column 20, ring row 1, from page (0, 1), tile row 1, column 4.
    EXPECT_EQ(psx_read_half(kRing + 2u * (20 + 64 * 1)), tile_entry(page_index(0, 0, 1), 1, 4));
    // Layer 2, x 300 + 16 * 20 = 620 at y 32 + 17 * 16: the page row below, page (1, 2).
    EXPECT_EQ(psx_read_half(kRing + 64 * 64 * 2 + 2u * (38 + 64 * 19)),
              tile_entry(page_index(2, 1, 2), 3, 6));
    // Layer 1's columns left of x 0 are emptied: ring columns 61-63, rows 0-16.
    for (u32 col : {61u, 62u, 63u}) {
        EXPECT_EQ(psx_read_half(kRing + 64 * 64 + 2u * (col + 64 * 16)), 0u) << col;
        EXPECT_EQ(psx_read_half(kRing + 64 * 64 + 2u * (col + 64 * 17)), 0xBEEFu) << col;
    }

    // A changed ring cell shows in the validation; with the fix off the next frame leaves it.
    psx_write_half(kRing + 2u * (20 + 64 * 1), 0);
    EXPECT_EQ(gpu_ws_kpl6_set_freshfix(0), 0);
    EXPECT_EQ(gpu_ws_kpl6_freshfix_get(), 0);
    s_frame_count++;
    psx_ws_bg2d_cols(21);
    gpu_ws_kpl6_validate(&bad);
    EXPECT_EQ(bad, 1u);
}

TEST_F(Bg2d, StageInitClearsTheShownBuffersOncePerFrame) {
    gr_install_backend_for_test(gputest::recording_backend());
    ws_fb_base[0] = 0;
    ws_fb_base[1] = 320;
    ws_fb_n = 2;
    auto clears = [] {
        gputest::recorded_calls().clear();
        psx_ws_kpl6_bg_stage_init();
        return gputest::recorded_calls();
    };
    EXPECT_TRUE(clears().empty()) << "the reveal clear is off";
    gpu_ws_set_clear_reveal(1);
    EXPECT_EQ(clears(), (std::vector<std::string>{"wide_clear_margins 0 0 512 0000 3",
                                                  "wide_clear_margins 320 0 512 0000 3"}));
    EXPECT_TRUE(clears().empty()) << "once per frame";
    s_frame_count++;
    gpu_ws_bg2d_set_host_arena(0x20000, 1024);
    EXPECT_TRUE(clears().empty()) << "a host draws the margins";
}

TEST_F(Bg2d, LayoutsAreRefusedWithZerosOrARingThatIsNoPowerOfTwo) {
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 96, 3, 84, 1000), 0);
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 64, 0, 84, 1000), 0);
    EXPECT_EQ(gpu_ws_bg2d_configure(kLayers, kRing, kMapSize, kStride, 32, 3, 84, 1000), 1);
    EXPECT_EQ(gpu_ws_bg2d_set_parent_links(0), 0);
    EXPECT_EQ(gpu_ws_bg2d_set_parent_links(5), 1);
}

} // namespace
