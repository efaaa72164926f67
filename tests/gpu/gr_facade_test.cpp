// The renderer facade: back-end selection and its console lines, optional slots, and the
// notices to texture replacement (overwritten rectangles, uploads, copies, sampled texels).
#include <gtest/gtest.h>

#include "gpu_test_support.h"
#include "textures_fake.h"

using namespace gputest;

namespace {

// Tests in this fixture start on the software table with a freshly reset texture replacement fake,
// whose log holds the notices they check.
class GrFacade : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_gpu();
        // Follows reset_gpu, so that a test's log starts with its own commands; the whole-log
        // comparison in UploadsAndCopiesAreBracketed depends on that.
        texfake::reset(true, true);
    }
    void TearDown() override { texfake::reset(false, false); }
    static const std::vector<std::string> &notes() { return texfake::log(); }
};

TEST_F(GrFacade, BackendSelectionFallsBackToSoftware) {
    // OpenGL's table exists (it draws through software until a context is made); Vulkan's does not.
    struct Case {
        int id;
        const char *printed;
        int effective;
    };
    // An id without a usable table ends up as 0. Only the known but unavailable one prints a
    // notice; the unknown id 7 falls back silently. The last case leaves software selected.
    const Case cases[] = {
        {1, "velkaroth: renderer = opengl (opengl)\n", 1},
        {2, "velkaroth: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n", 0},
        {7, "", 0},
        {0, "", 0},
    };
    for (const Case &c : cases) {
        testing::internal::CaptureStdout();
        gr_set_backend(c.id);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.id;
        EXPECT_EQ(gr_backend(), c.effective) << c.id;
    }
}

TEST_F(GrFacade, SoftwareTableLeavesOptionalSlotsEmpty) {
    EXPECT_STREQ(SW_BACKEND.name, "software");
    EXPECT_EQ(SW_BACKEND.set_dither, nullptr);
    EXPECT_EQ(SW_BACKEND.set_depth_triangle, nullptr);
    EXPECT_EQ(SW_BACKEND.hd_texture_note, nullptr);
    EXPECT_EQ(SW_BACKEND.vram_upload_open, nullptr);
    EXPECT_NE(SW_BACKEND.wide_feedback_rect, nullptr);
    EXPECT_EQ(gr_wide_supported(), 1);
    // The first two go to slots just shown to be null, as does the upload notice, so the facade
    // has to test a slot before calling it.
    gr_set_dither(1);
    gr_set_depth_triangle(1, 1, 1, 1);
    gr_vram_upload_set_open(1); // all skipped without a crash
}

TEST_F(GrFacade, DrawnRectanglesAreClippedOnceToTheArea) {
    // Sets an area from 10 to 200 on both axes and an offset of (100, 50). The triangle's 0 to 10
    // span then covers 100 to 110 and 50 to 60, inclusive, hence 11 by 11.
    gp0({0xE3000000u | 10u << 10 | 10u, 0xE4000000u | 200u << 10 | 200u, 0xE5000000u | 50u << 11 | 100u});
    texfake::log().clear();
    gp0({0x20FFFFFFu, xy(0, 0), xy(10, 0), xy(0, 10)}); // lands at (100, 50)
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0], "invalidate 100 50 11 11");
    texfake::log().clear();
    gr_draw_flat_rect(5, 5, 0, 20, 0x1F);
    EXPECT_TRUE(notes().empty()) << "an empty rectangle reports nothing";
    // Direct facade calls take final coordinates, so the offset is not added. Columns 190 to 219
    // are cut at the inclusive edge 200, which leaves 11.
    gr_draw_flat_rect(190, 190, 30, 30, 0x1F);
    ASSERT_EQ(notes().size(), 1u);
    EXPECT_EQ(notes()[0], "invalidate 190 190 11 11");
}

TEST_F(GrFacade, ObservedTexelRectangles) {
    struct Case {
        const char *name;
        int kind;
        // The meaning depends on kind: u, v, width, height for 0; two u, v corners for 1; three u,
        // v pairs for 2. Kind 3 passes literal coordinates instead.
        int a[8];
        const char *expect;
    };
    // The end coordinate is not sampled: u 10 with width 16 observes 10 to 25, and the mirrored
    // run from 26 down to 10 observes 11 to 26. A span passing 255, here 250 to 260, is reported
    // as the full 0 to 255.
    const Case cases[] = {
        {"sprite", 0, {10, 0, 16, 8}, "observe 000 0 0 10 0 25 7 00000 0"},
        {"mirrored", 1, {26, 0, 10, 8}, "observe 000 0 0 11 0 26 7 00000 0"},
        {"wide u span", 2, {250, 0, 260, 0, 255, 8}, "observe 000 0 0 0 0 255 7 00000 0"},
        {"affine", 3, {0, 0, 16, 0, 0, 16}, "observe 000 0 0 0 0 15 15 00000 0"},
    };
    for (const Case &c : cases) {
        texfake::log().clear();
        const int *a = c.a;
        if (c.kind == 0) gr_draw_textured_rect(0, 0, a[2], a[3], a[0], a[1], 0, 0, 0);
        if (c.kind == 1) gr_draw_textured_rect_scaled(0, 0, 16, 8, a[0], a[1], a[2], a[3], 0, 0, 0);
        if (c.kind == 2)
            gr_draw_textured_triangle(0, 0, a[0], a[1], 10, 0, a[2], a[3], 0, 8, a[4], a[5], 0, 0, 0);
        if (c.kind == 3) gr_draw_textured_triangle(0, 0, 0, 0, 16, 0, 16, 0, 0, 16, 0, 16, 0, 0, 0);
        ASSERT_FALSE(notes().empty()) << c.name;
        EXPECT_EQ(notes()[0], c.expect) << c.name;
    }
}

TEST_F(GrFacade, UploadsAndCopiesAreBracketed) {
    upload(4, 4, 2, 1, {1, 2});
    gp0({0x80000000u, xy(0, 0), xy(8, 8), xy(2, 2)});
    const std::vector<std::string> expect = {"begin_upload 4 4 2 1", "track_upload 4 4 2 1",
                                             "begin_copy 0 0 8 8 2 2", "end_copy"};
    EXPECT_EQ(notes(), expect);

    // With a note slot the facade never calls texture replacement itself.
    reset_gpu(recording_backend());
    texfake::reset(true, true);
    gp0({0x80000000u, xy(0, 0), xy(8, 8), xy(2, 2)});
    EXPECT_TRUE(notes().empty());
    // reset_gpu emptied the recorder, so the list holds the copy alone. Its order shows that one
    // note comes before copy_rect and the other after it.
    const std::vector<std::string> calls = {"hd_texture_note 3 8 8 2 2 0 0", "copy_rect 0 0 8 8 2 2",
                                            "hd_texture_note 4 0 0 0 0 0 0"};
    EXPECT_EQ(recorded_calls(), calls);
}

} // namespace
