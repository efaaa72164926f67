// The backdrop decision for packets run through GP0 in native-wide mode at 16:9.
#include <cstring>

#include "ws_test_support.h"

namespace {

using namespace wstest;

// In GP0 layout, 0x24 follows each vertex with a texture word, 0x28 takes bare vertices in one
// colour, and 0x30 puts a colour word before the second and third vertices.
const std::vector<u32> kTexturedTri = {0x24808080u, xy(0, 0), 0, xy(40, 0), 0, xy(0, 40), 0};
const std::vector<u32> kFlatQuad = {0x28202020u, xy(0, 0), xy(320, 0), xy(0, 240), xy(320, 240)};
const std::vector<u32> kShadedTri = {0x30404040u, xy(0, 0), 0x404040u, xy(4, 0), 0x404040u, xy(0, 4)};

class Decision : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        wide(2);
        // Two of the tests use node 0x5000, so a role that one leaves in this shared table could
        // change the other's answer.
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
    }
    void TearDown() override {
        gpu_ws_set_nw_phase_backdrop(0);
        gpu_ws_set_nw_textured_edges(0, 0);
        g_dbg_mode = 0;
        g_dbg_lo = g_dbg_hi = 0;
        psx_ws_dbg_gate_frame_snapshot();
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        Layer::TearDown();
    }
};

TEST_F(Decision, PhaseBackdropEndsAtTheFirstGouraudPolygon) {
    gpu_ws_set_nw_phase_backdrop(1);
    put_packet(0x5000, 0xFFFFFF, kFlatQuad);
    put_packet(0x5100, 0xFFFFFF, kShadedTri);
    run_node(0x5000);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    run_node(0x5100); // ends the phase
    run_node(0x5000);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    s_frame_count = kNow + 1; // a new frame restarts it
    run_node(0x5000);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
}

TEST_F(Decision, BackgroundTagsAreConsultedForTwoFramesAfterTagging) {
    put_packet(0x5000, 0xFFFFFF, kFlatQuad);
    gpu_ws_tag_background_prim(0x5000);
    const struct {
        u32 age;
        int backdrop;
    } cases[] = {{0, 1}, {2, 1}, {3, 0}};
    for (const auto &c : cases) {
        s_frame_count = kNow + c.age;
        run_node(0x5000);
        EXPECT_EQ(psx_ws_prim_in_backdrop(), c.backdrop) << c.age;
    }
    // The tag is now three frames old and no longer makes the packet a backdrop, yet the
    // full-composite request still stands.
    EXPECT_EQ(gpu_ws_background_requires_full_composite(), 1);
}

TEST_F(Decision, TexturedEdgesSpareWorldPolygonsAndTheGateDecidesAlone) {
    gpu_ws_set_nw_textured_edges(1, 150);
    put_packet(0x5200, 0xFFFFFF, kTexturedTri);
    run_node(0x5200);
    // A textured-edge match answers 2, apart from the 1 given by the phase, a background tag or
    // the gate.
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 2);
    gpu_ws_tag_world_primitive(0x5200, 1);
    run_node(0x5200);
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);

    // The packet is not run again from here on: the gate is evaluated at each query, against
    // source 0x5204, the word after the header at 0x5200. The lower bound is inclusive and the
    // upper one exclusive.
    g_dbg_mode = 1;
    g_dbg_lo = g_dbg_hi = 0x5204; // an empty range matches nothing
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    g_dbg_hi = 0x5300;
    // The gate overrides the world tag, which gave 0 for this same packet.
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    g_dbg_mode = 8; // untextured only
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 0);
    g_dbg_mode = 6;
    EXPECT_EQ(psx_ws_prim_in_backdrop(), 1);
    EXPECT_EQ(psx_ws_dbg_gate_frame_snapshot(), 0u);
    // Two of the four gated queries matched, those in modes 1 and 6.
    EXPECT_EQ(g_dbg_match_n, 2u);
    EXPECT_EQ(g_bdg_src_lo, 0x5204u);
}

} // namespace
