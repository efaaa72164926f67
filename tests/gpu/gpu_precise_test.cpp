// Precise geometry in the GP0 decoder: the triangle preparation hands the back end the tracked
// sub-pixel positions of each vertex word (with the drawing offset carried over) or clears them,
// notes the triangle statistics, and a textured rectangle whose four corners are precise is drawn
// as its two triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/memory.h"
#include "gl.h"
#include "gpu_test_support.h"
#include "gte.h"

using namespace gputest;

namespace {

// Gives vertex words precise positions and checks what the decoder passes to the back end for the
// triangles and rectangles made of them. precise_word ties a position to the guest address of one
// word of the packet at kPacket, and gpu_set_gp0_source tells the decoder that the next words come
// from there, so a test calls it before each packet. The outcome is read from the recorded
// back-end calls, the PGXP statistics and the triangle ring. Correction settings and tracked words
// are global, so the fixture resets them before and after each test.
constexpr u32 kPacket = 0x00011000u; // guest address of word 0

class GpuPrecise : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_gpu(recording_backend());
        pgxp_test_reset();
        gte_geometry_correction_test_reset();
        recorded_calls().clear();
    }
    void TearDown() override {
        gpu_texture_correction_set(0);
        gl_renderer_set_pgxp_depth(0);
        gte_geometry_correction_test_reset();
        pgxp_test_reset();
    }
    // Gives the vertex word at packet word k the precise 16.16 position (x, y), as SWC2 would.
    static void precise_word(int k, u32 word, i32 x, i32 y, u16 depth = 100) {
        pgxp_gte_push_sxy(x, y, depth, word);
        pgxp_store_gte_reg(kPacket + 4 * static_cast<u32>(k), 14);
    }
    static std::vector<std::string> lines_starting(const std::string &prefix) {
        std::vector<std::string> out;
        for (const std::string &l : recorded_calls())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
};

TEST_F(GpuPrecise, TrianglesGetThePositionsTheVertexWordsTrack) {
    const u32 v0 = xy(10, 20), v1 = xy(30, 20), v2 = xy(10, 40);
    auto triangle = [&] {
        gpu_set_gp0_source(kPacket);
        gp0({0x20000080u, v0, v1, v2});
    };
    triangle();
    EXPECT_EQ(lines_starting("set_precise_triangle"),
              std::vector<std::string>{"set_precise_triangle 0 0 0 0 0 0 0"})
        << "correction off: cleared";

    ASSERT_EQ(gte_geometry_correction_set(1), 1);
    gp0({0xE5000000u | (5u << 11) | 3u}); // drawing offset (3, 5)
    // Vertex 0 is tracked at (10.25, 20.5) and vertex 2 at (10.75, 40). Vertex 1 gets no position,
    // so it has to fall back to its whole pixel.
    precise_word(1, v0, (10 << 16) + 0x4000, (20 << 16) + 0x8000);
    precise_word(3, v2, (10 << 16) + 0xC000, 40 << 16);
    recorded_calls().clear();
    triangle();
    // The drawing offset (3, 5) is added in 16.16, so 10.25 becomes 13.25. Untracked vertex 1
    // becomes exactly (33, 25).
    const int x0 = (13 << 16) + 0x4000, y0 = (25 << 16) + 0x8000, x1 = 33 << 16, y1 = 25 << 16,
              x2 = (13 << 16) + 0xC000, y2 = 45 << 16;
    // Vertex 2 lies 0.75 pixels right of its pixel: beyond the default half-pixel tolerance.
    EXPECT_EQ(lines_starting("set_precise_triangle"),
              std::vector<std::string>{"set_precise_triangle 1 " + std::to_string(x0) + " " +
                                       std::to_string(y0) + " " + std::to_string(x1) + " " +
                                       std::to_string(y1) + " " + std::to_string(13 << 16) + " " +
                                       std::to_string(y2)});
    // With a whole pixel allowed, the 0.75 of vertex 2 is accepted and x2 replaces 13 << 16 in the
    // same triangle.
    pgxp_set_tolerance(1.0f);
    recorded_calls().clear();
    triangle();
    EXPECT_EQ(lines_starting("set_precise_triangle").at(0),
              "set_precise_triangle 1 " + std::to_string(x0) + " " + std::to_string(y0) + " " +
                  std::to_string(x1) + " " + std::to_string(y1) + " " + std::to_string(x2) + " " +
                  std::to_string(y2));

    PGXPStats s;
    pgxp_get_stats(&s);
    // Both triangles drawn with correction on mix tracked and untracked vertices. The one drawn
    // with correction off is not counted.
    EXPECT_EQ(s.tri_mixed, 2u);
    void *base = nullptr;
    u32 capacity = 0;
    ASSERT_EQ(pgxp_tri_ring(&base, &capacity), 2u);
    // Index 1 is the second triangle, the one with the wider tolerance. Its verdict is 2 for
    // tracked vertex 0 and 0 for vertex 1, and precise_x already includes the drawing offset.
    const PGXPTriangleRecord &r = static_cast<const PGXPTriangleRecord *>(base)[1];
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.source, kPacket);
    EXPECT_EQ(r.opcode, 0x20);
    EXPECT_EQ(r.verdict[0], 2);
    EXPECT_EQ(r.verdict[1], 0);
    EXPECT_EQ(r.word_index[2], 3);
    EXPECT_EQ(r.precise_x[2], x2);
    EXPECT_EQ(r.depth[0], 100);

    // This value stands for no source address. The same three words now find nothing, although
    // their positions are still tracked at kPacket.
    gpu_set_gp0_source(0xFFFFFFFFu);
    recorded_calls().clear();
    gp0({0x20000080u, v0, v1, v2});
    EXPECT_EQ(lines_starting("set_precise_triangle").at(0), "set_precise_triangle 0 0 0 0 0 0 0")
        << "no source address: nothing is found";
}

// The depths of a precise triangle reach the back end only while the renderer draws with them
// (here its depth buffer), each triangle's cleared first, and only when all three are known.
TEST_F(GpuPrecise, DepthsGoWithThePositionsWhileTheRendererWantsThem) {
    const u32 v0 = xy(10, 20), v1 = xy(30, 20), v2 = xy(10, 40);
    ASSERT_EQ(gte_geometry_correction_set(1), 1);
    // Tracks the corners at depths 100, 200 and, on request, 300, then draws and returns the depth
    // calls. The log is cleared inside, so each result covers one triangle.
    const auto triangle = [&](bool third_precise) {
        precise_word(1, v0, 10 << 16, 20 << 16, 100);
        precise_word(2, v1, 30 << 16, 20 << 16, 200);
        if (third_precise) precise_word(3, v2, 10 << 16, 40 << 16, 300);
        recorded_calls().clear();
        gpu_set_gp0_source(kPacket);
        gp0({0x20000080u, v0, v1, v2});
        return lines_starting("set_depth_triangle");
    };
    EXPECT_EQ(triangle(true), std::vector<std::string>{}) << "nothing draws with depths";
    ASSERT_EQ(gl_renderer_set_pgxp_depth(1), 1);
    EXPECT_EQ(triangle(true),
              (std::vector<std::string>{"set_depth_triangle 0 0 0 0", "set_depth_triangle 1 100 200 300"}));
    // Drops what was tracked before. Otherwise vertex 2 would still have its depth of 300 from the
    // previous call.
    pgxp_test_reset();
    EXPECT_EQ(triangle(false), std::vector<std::string>{"set_depth_triangle 0 0 0 0"}) << "a depth unknown";
}

TEST_F(GpuPrecise, APreciseTexturedRectangleIsDrawnAsTriangles) {
    // Corners in packet order: top left, top right, bottom left, bottom right. The texture words
    // in quad() step by the same 32 and 16, so texels map one to one and the packet qualifies as a
    // rectangle.
    const u32 c[4] = {xy(0, 0), xy(32, 0), xy(0, 16), xy(32, 16)};
    auto quad = [&] {
        recorded_calls().clear();
        gpu_set_gp0_source(kPacket);
        gp0({0x2C808080u, c[0], 0x00000000u, c[1], 0x00000020u, c[2], 0x00001000u, c[3], 0x00001020u});
    };
    quad();
    EXPECT_EQ(lines_starting("draw_textured_rect").size(), 1u) << "correction off";
    gte_geometry_correction_set(1);
    // Vertices are at words 1, 3 and 5. Shifting a word left by 16 makes its x a 16.16 value, and
    // masking the low half leaves y in that form. For (32, 16) that gives 32.0 and 16.0.
    for (int k = 0; k < 3; ++k)
        precise_word(1 + 2 * k, c[k], static_cast<i32>(c[k] << 16), static_cast<i32>(c[k] & 0xFFFF0000u));
    quad();
    EXPECT_EQ(lines_starting("draw_textured_rect").size(), 1u) << "three precise corners keep the rectangle";
    // The fourth corner is at word 7. With it in place the rectangle gives way to two triangles.
    precise_word(7, c[3], 32 << 16, 16 << 16);
    quad();
    EXPECT_EQ(lines_starting("draw_textured_rect").size(), 0u);
    EXPECT_EQ(lines_starting("draw_textured_triangle").size(), 2u);
    PGXPStats s;
    pgxp_get_stats(&s);
    // The quad with three precise corners counts as partial, the one with four as bypassed. The
    // first quad, with correction off, counts as neither.
    EXPECT_EQ(s.rect_partial, 1u);
    EXPECT_EQ(s.rect_bypass, 1u);
    EXPECT_EQ(s.lookups, 6u) << "the probes count nothing; the two triangles count three lookups each";
}

TEST_F(GpuPrecise, PerspectiveWeightsUseTheUnclampedDepth) {
    gpu_texture_correction_set(1);
    pgxp_set_preserve_projection(1);
    const u32 v[3] = {xy(0, 0), xy(32, 0), xy(0, 16)};
    // 0xFFFF is the most the 16-bit depth can hold, so the third vertex needs its real depth of
    // 400 from elsewhere.
    const u16 depth[3] = {100, 200, 0xFFFF};
    for (int k = 0; k < 3; ++k) {
        pgxp_gte_push_sxy(static_cast<i32>(v[k] << 16), static_cast<i32>(v[k] & 0xFFFF0000u), depth[k], v[k]);
        // Applies to the entry just pushed, so it has to come between the push and the store.
        if (k == 2) pgxp_gte_mark_unclamped(400);
        // A textured triangle has a texture word after each vertex, so the vertices are 8 bytes
        // apart: offsets 4, 12 and 20.
        pgxp_store_gte_reg(psx_gpu_packet_key(kPacket + 4 + 8 * static_cast<u32>(k)), 14);
    }
    recorded_calls().clear();
    gpu_set_gp0_source(kPacket);
    gp0({0x24808080u, v[0], 0, v[1], 0x20, v[2], 0x1000});
    // Each weight is the nearest depth over the vertex's own: 100/100, 100/200 and 100/400. With
    // the clamped 65535 the last would be close to 0.
    EXPECT_EQ(lines_starting("set_perspective_triangle").back(), "set_perspective_triangle 1 1 0.5 0.25");
}

} // namespace
