// Backdrop coverage fed by the GPU: textured rectangles drawn in native-wide at 16:9 (margin 53,
// a grid of 54 eight-pixel columns from x = -53 and 30 rows of 8 lines), closed by a polygon.
#include <cstring>

#include "ws_test_support.h"

namespace {

using namespace wstest;

// The four words after the source call follow the GP0 layout of a variable-size textured
// rectangle: command 0x64 with neutral colour 0x808080, position, texture word, then size.
// Dropping one would make the GPU take the next packet's words as the rest of this one.
void textured_rect(int x, int y, int w, int h) {
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x64808080u);
    gpu_write_gp0(xy(x, y));
    gpu_write_gp0(0);
    gpu_write_gp0(xy(w, h));
}

// The flat triangle (command 0x20, three vertices) ends the run of rectangles. Results are read
// after it because the backdrop is evaluated when a polygon arrives.
void close_frame() {
    gpu_write_gp0(0x20404040u);
    gpu_write_gp0(xy(0, 0));
    gpu_write_gp0(xy(4, 0));
    gpu_write_gp0(xy(0, 4));
}

class Coverage : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        // ws_bdx is a global that outlives a test, so it is zeroed on both sides of each one.
        std::memset(&ws_bdx, 0, sizeof ws_bdx);
        wide(2);
    }
    void TearDown() override {
        std::memset(&ws_bdx, 0, sizeof ws_bdx);
        Layer::TearDown();
    }
};

TEST_F(Coverage, AFourByThreeBackdropCoversTheCentreColumnsOnly) {
    textured_rect(0, 0, 320, 240);
    ASSERT_EQ(ws_bdx.columns, 54);
    ASSERT_EQ(ws_bdx.rows, 30);
    // A cell holds one bit per row, so 30 full rows give 0x3FFFFFFF. The expected range fits a
    // probe four pixels into each column: column 6 at -1 and column 47 at 327 miss the rectangle,
    // columns 7 at 7 and 46 at 319 hit it.
    for (int c = 0; c < 54; c++)
        EXPECT_EQ(ws_bdx.cells[c], c >= 7 && c <= 46 ? 0x3FFFFFFFu : 0u) << c;
    close_frame();
    WsBdxResult r;
    ws_bdx_get_result(&r);
    EXPECT_EQ(r.evaluations, 1u);
    EXPECT_EQ(r.centre_pct, 100u);
    EXPECT_EQ(r.left_pct, 0u);
    EXPECT_EQ(r.right_pct, 0u);
    EXPECT_EQ(r.margins_open, 1u);
    EXPECT_EQ(r.short_backdrops, 1u);
    EXPECT_EQ(r.result_rects, 1);
}

TEST_F(Coverage, ShortBackdropsAndTheVeto) {
    // A width of 426 ends at 373 and leaves column 53, which starts at 371, open; 429 ends at 376
    // and closes it. The half picture is not counted as short, since it does not fill the centre
    // either.
    const struct {
        const char *name;
        int x, w;
        u64 shorts;
    } frames[] = {{"last column open", -53, 426, 1}, {"whole wide frame", -53, 429, 0}, {"half picture", 0, 160, 0}};
    for (const auto &f : frames) {
        std::memset(&ws_bdx, 0, sizeof ws_bdx);
        textured_rect(f.x, 0, f.w, 240);
        close_frame();
        WsBdxResult r;
        ws_bdx_get_result(&r);
        EXPECT_EQ(r.short_backdrops, f.shorts) << f.name;
    }

    // Two short backdrops 6 frames apart raise the veto, 7 apart do not.
    const struct {
        u32 gap;
        int veto;
    } pairs[] = {{6, 1}, {7, 0}};
    for (const auto &p : pairs) {
        std::memset(&ws_bdx, 0, sizeof ws_bdx);
        s_frame_count = kNow;
        textured_rect(0, 0, 320, 240);
        close_frame();
        s_frame_count = kNow + p.gap;
        textured_rect(0, 0, 320, 240);
        close_frame();
        EXPECT_EQ(ws_bdx_vetoes(kNow + p.gap), p.veto) << p.gap;
        // Asked 7 frames after the last short backdrop, the veto has lapsed in both cases.
        EXPECT_EQ(ws_bdx_vetoes(kNow + p.gap + 7), 0) << p.gap;
    }
    // Time going back (a savestate load) clears the results and the veto.
    s_frame_count = kNow;
    // This frame is left unclosed, so an evaluation count above zero could only be left over from
    // the pairs above.
    textured_rect(0, 0, 320, 240);
    WsBdxResult r;
    ws_bdx_get_result(&r);
    EXPECT_EQ(r.veto, 0u);
    EXPECT_EQ(r.evaluations, 0u);
}

} // namespace
