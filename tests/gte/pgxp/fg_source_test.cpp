// The frame-generation source map: what RTPS and RTPT note per projected vertex, the tie-break of
// one pixel reached by the same or by different sources, and the age of a cell.
#include "debug.h"
#include "pgxp_test_support.h"

using namespace pgxptest;

namespace {

class FgSource : public Pgxp {
  protected:
    void SetUp() override {
        Pgxp::SetUp();
        identity_view(0, 0, 0x4000);
        ctx.gte_ctrl[5] = 1; // TRX: view x is the vertex x plus 1
        gte_fg_source_set(1);
        s_frame_count = 10;
        ctx.gpr[31] = 0x80012348u;
    }
    void TearDown() override {
        s_frame_count = 0;
        Pgxp::TearDown();
    }
    void vertex(int n, i16 x, i16 y, i16 z) {
        ctx.gte_data[2 * n] = packed(x, y);
        ctx.gte_data[2 * n + 1] = static_cast<u32>(z);
    }
    int sources(u32 sxy, GTEFgSource out[2]) { return gte_fg_source_lookup(sxy, out); }
};

TEST_F(FgSource, ProjectionsNoteTheirSources) {
    ASSERT_EQ(gte_fg_source_enabled(), 1);
    vertex(0, 10, 20, 0x4000);
    vertex(1, -30, 5, 0x4000);
    vertex(2, 7, -9, 0x4000);
    gte_execute(&ctx, 0x00080030u); // RTPT
    GTEFgSource out[2];
    const i16 xs[3] = {10, -30, 7}, ys[3] = {20, 5, -9};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(sources(ctx.gte_data[12 + i], out), 1) << i;
        EXPECT_EQ(out[0].site, 0x00012348u);
        EXPECT_EQ(out[0].view_x, xs[i] + 1) << i;
        EXPECT_EQ(out[0].view_y, ys[i]) << i;
        EXPECT_EQ(out[0].view_z, 0x4000) << i;
        EXPECT_EQ(out[0].hs, 0x4000);
    }
    vertex(0, 50, 50, 0x4000);
    gte_execute(&ctx, 0x00080001u); // RTPS notes V0 under SXY2
    ASSERT_EQ(sources(ctx.gte_data[14], out), 1);
    EXPECT_EQ(out[0].view_x, 51);
    gte_fg_source_set(0);
    EXPECT_EQ(sources(ctx.gte_data[14], out), 0) << "off: no map";
}

TEST_F(FgSource, OnePixelAnswersForAtMostTwoSources) {
    GTEFgSource out[2];
    struct Step {
        i16 x, z;
        int answers;
    } steps[] = {
        {10, 0x4000, 1}, // 10 + 1 at q = 1
        {10, 0x4000, 1}, // the same source again: still one
        {11, 0x4400, 2}, // another depth onto the same pixel
        {13, 0x4C00, 0}, // a third: the cell stops answering
    };
    for (const Step &s : steps) {
        vertex(0, s.x, 0, s.z);
        gte_execute(&ctx, 0x00080001u);
        ASSERT_EQ(static_cast<i16>(ctx.gte_data[14]), 11) << "every step lands on pixel 11";
        EXPECT_EQ(sources(packed(11, 0), out), s.answers) << s.x;
    }
    s_frame_count = 11; // a later frame rewrites the cell
    vertex(0, 10, 0, 0x4000);
    gte_execute(&ctx, 0x00080001u);
    EXPECT_EQ(sources(packed(11, 0), out), 1);
    s_frame_count = 15;
    EXPECT_EQ(sources(packed(11, 0), out), 1) << "noted 4 frames ago";
    s_frame_count = 16;
    EXPECT_EQ(sources(packed(11, 0), out), 0) << "noted 5 frames ago";
}

TEST_F(FgSource, AllocationFailureLeavesTheMapOff) {
    gte_fg_source_set(0);
    gte_precision_test_fail_allocations(1);
    gte_fg_source_set(1);
    EXPECT_EQ(gte_fg_source_enabled(), 0);
}

} // namespace
