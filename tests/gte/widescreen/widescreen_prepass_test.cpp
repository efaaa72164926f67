// The display-list prepass over synthetic linked lists laid out in guest RAM: ordering-table
// entries (empty nodes) rank what follows them, and the front-most rank is the HUD.
#include <cstring>
#include <string>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

using Packet = std::vector<u32>;

Packet sprite16(int x, int y) { return {0x7C808080u, xy(x, y), 0x00000000u}; }
Packet sprite8(int x, int y) { return {0x74808080u, xy(x, y), 0x00000000u}; }
Packet panel(int x, int y, int w, int h) { return {0x60202020u, xy(x, y), xy(w, h)}; }
Packet triangle(int x, int y) { return {0x20404040u, xy(x, y), xy(x + 40, y), xy(x, y + 30)}; }
const Packet kOt = {}; // an ordering-table entry

// Lays the nodes out one after the other from base and links them in order; returns the node
// addresses.
std::vector<u32> put_list(const std::vector<Packet> &nodes, u32 base = 0x10000) {
    std::vector<u32> at;
    u32 a = base;
    for (const Packet &p : nodes) {
        at.push_back(a);
        a += 4 + 4 * (u32)p.size();
    }
    for (size_t i = 0; i < nodes.size(); i++) {
        const u32 next = i + 1 < nodes.size() ? at[i + 1] & 0xFFFFFFu : 0xFFFFFFu;
        psx_write_word(at[i], ((u32)nodes[i].size() << 24) | next);
        for (size_t k = 0; k < nodes[i].size(); k++)
            psx_write_word(at[i] + 4 + 4 * (u32)k, nodes[i][k]);
    }
    return at;
}

class Prepass : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        wide(1);
        gpu_ws_set_auto_ui_squash(1);
        std::memset(ws_ui_stale_why, 0, sizeof ws_ui_stale_why);
        ws_ui_stale_addr = 0;
    }
    void TearDown() override {
        gpu_ws_set_auto_ui_squash(0);
        Layer::TearDown();
    }
    // The HUD scene: a world triangle at rank 0, then a 16-pixel icon and two digits 3 pixels
    // apart in the front-most slot.
    std::vector<u32> hud() {
        return put_list({kOt, triangle(40, 60), kOt, sprite16(280, 20), sprite8(299, 24), sprite8(310, 24)});
    }
};

TEST_F(Prepass, ListWithoutOrderingTableEntriesYieldsNothing) {
    const auto at = put_list({sprite16(280, 20), sprite8(299, 24)});
    gpu_ws_prepass_linked_list(at[0]);
    EXPECT_EQ(ws_ui_prepass_item_count, 0);
    EXPECT_EQ(ws_ui_prepass_rank, 0xFFFF);
    EXPECT_EQ(ws_ui_prepass_node_count, 2);
}

TEST_F(Prepass, HudClusterFormsOneGroupAnchoredByTheThirdsRule) {
    const auto at = hud();
    gpu_ws_prepass_linked_list(at[0]);
    ASSERT_EQ(ws_ui_prepass_item_count, 3);
    EXPECT_EQ(ws_ui_prepass_rank, 1);
    EXPECT_EQ(ws_ui_reject[5], 1u); // the triangle of rank 0
    const i32 xs[] = {280, 299, 310};
    for (int i = 0; i < 3; i++) {
        const WsUiItem &it = ws_ui_prepass_items[i];
        EXPECT_EQ(it.x, xs[i]);
        EXPECT_EQ(it.group, 0u) << i;
        EXPECT_EQ(it.anchor_x, 320) << i; // centre 299 lies in the right third
        EXPECT_EQ(it.anchor_y, 20) << i;  // the run 20..36 is in the upper half
        EXPECT_EQ(it.key, psx_gpu_packet_key(at[3 + i] + 4));
    }
    EXPECT_EQ(ws_ui_prepass_count, 3); // the GPU's mirror

    run_node(at[4]);
    const WsUiItem *it = static_cast<const WsUiItem *>(ws_auto_ui_item());
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->x, 299);
    run_node(at[1]); // the triangle was dropped
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    psx_write_word(at[5] + 8, xy(311, 24)); // content differs from what the prepass saw
    run_node(at[5]);
    EXPECT_EQ(ws_auto_ui_item(), nullptr);
    EXPECT_EQ(ws_ui_stale_why[1], 1u);
    EXPECT_EQ(ws_ui_prepass_item_count, 0);
}

TEST_F(Prepass, GroupsJsonListsItemsAndDropsWithinTheGivenSize) {
    const auto at = hud();
    gpu_ws_prepass_linked_list(at[0]);
    char buf[4096];
    const int n = psx_ws_ui_groups_json(buf, sizeof buf);
    ASSERT_LT(n, (int)sizeof buf);
    const std::string json(buf, (size_t)n);
    const std::string head = "\"active\":1,\"squash\":1,\"dense\":0,\"rank\":1,\"disp_x\":0,\"disp_w\":320,\"join_gap\":24,"
                             "\"rejected\":{\"opcode\":0,\"not_axis\":0,\"degenerate\":0,\"too_big\":0,\"cap\":0,"
                             "\"rank\":1,\"stale\":0},\"stale_why\":[0,0,0,0,0],\"stale_addr\":\"0x00000000\","
                             "\"backing_panels\":0,\"enclosed_parts\":0,\"n\":3,\"rank_dropped\":[{\"op\":\"20\",\"rank\":0,"
                             "\"x\":40,\"w\":40,\"y\":60,\"h\":30}],\"items\":[{\"i\":0,\"op\":\"7c\",\"key\":\"0000000a\","
                             "\"root\":0,\"x\":280,\"w\":16,\"y\":20,\"h\":16,\"band\":1,\"family\":2,\"anchor\":320,";
    EXPECT_EQ(json.substr(0, head.size()), head);
    EXPECT_EQ(json.back(), ']');
    char small[300];
    const int m = psx_ws_ui_groups_json(small, sizeof small);
    EXPECT_LT(m, n); // items stop at the margin
    EXPECT_LT(std::strlen(small), sizeof small);
}

TEST_F(Prepass, ChangedListsAreDiscardedWithTheirReason) {
    struct Case {
        const char *name;
        int node;     // index into the HUD list; -1 a node never walked
        int header;   // 1: validate a header that differs
        int count;    // payload count given to the node check; -1 the walked one
        int poke;     // 1: change one payload word first
        int reason;   // 0: kept
    } cases[] = {
        {"unchanged", 3, 0, -1, 0, 0},   {"payload word", 3, 0, -1, 1, 5}, {"count", 3, 0, 2, 0, 4},
        {"header", 3, 1, -1, 0, 3},      {"not walked", -1, 0, 3, 0, 2},
    };
    for (const auto &c : cases) {
        const auto at = hud();
        gpu_ws_prepass_linked_list(at[0]);
        ASSERT_EQ(ws_ui_prepass_item_count, 3);
        std::memset(ws_ui_stale_why, 0, sizeof ws_ui_stale_why);
        const u32 node = c.node < 0 ? 0x30000u : at[(size_t)c.node];
        if (c.poke) psx_write_word(node + 8, xy(281, 20));
        if (c.header)
            gpu_ws_validate_linked_list_header(node, psx_read_word(node) ^ 0x10u);
        else
            gpu_ws_validate_linked_list_node(node, c.count < 0 ? psx_read_word(node) >> 24 : (u32)c.count);
        for (int r = 1; r <= 5; r++)
            EXPECT_EQ(ws_ui_stale_why[r], r == c.reason ? 1u : 0u) << c.name << " reason " << r;
        EXPECT_EQ(ws_ui_prepass_item_count, c.reason ? 0 : 3) << c.name;
    }
}

TEST_F(Prepass, SecondRankPanelsArePromotedByContainmentOrNearness) {
    const auto at = put_list({kOt, panel(282, 40, 10, 10), panel(202, 122, 10, 10), panel(10, 150, 100, 70), kOt,
                              sprite16(280, 20), sprite16(200, 100), sprite16(20, 160)});
    gpu_ws_prepass_linked_list(at[0]);
    ASSERT_EQ(ws_ui_prepass_item_count, 5);
    const i32 kept_x[] = {282, 10, 280, 200, 20};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(ws_ui_prepass_items[i].x, kept_x[i]) << i;
    EXPECT_EQ(ws_ui_reject[7], 2u);
    EXPECT_EQ(ws_ui_reject[5], 1u);
    ASSERT_EQ(ws_ui_rankdrop_count, 1);
    EXPECT_EQ(ws_ui_rankdrop[0].x, 202); // 6 pixels below its sprite: too far
}

TEST_F(Prepass, ThirtyTwoItemsMakeADenseLayout) {
    std::vector<Packet> nodes = {kOt};
    for (int i = 0; i < 32; i++)
        nodes.push_back(sprite8(10 * i, 200));
    const auto at = put_list(nodes);
    gpu_ws_prepass_linked_list(at[0]);
    ASSERT_EQ(ws_ui_prepass_item_count, 32);
    EXPECT_EQ(ws_auto_ui_dense, 1);
    for (int i = 0; i < 32; i++)
        EXPECT_EQ(ws_ui_prepass_items[i].anchor_x, 160) << i;
    EXPECT_EQ(ws_ui_prepass_items[0].anchor_y, 208); // lower half: anchored at the bottom
}

TEST_F(Prepass, OverlongListsAreAbandoned) {
    const struct {
        int nodes, items;
        u32 abandoned;
    } cases[] = {{8192, 1, 0}, {8193, 0, 1}};
    for (const auto &c : cases) {
        std::vector<Packet> nodes = {kOt, sprite8(10, 10)};
        nodes.resize((size_t)c.nodes);
        const auto at = put_list(nodes);
        gpu_ws_prepass_linked_list(at[0]);
        EXPECT_EQ(ws_ui_prepass_item_count, c.items) << c.nodes;
        EXPECT_EQ(ws_ui_reject[4], c.abandoned) << c.nodes;
    }
    EXPECT_EQ(ws_ui_prepass_node_count, 0);
}

TEST_F(Prepass, NothingIsClassifiedWithoutTheSquash) {
    const auto at = hud();
    gpu_ws_configure(4, 3, 0, 0, 1);
    gpu_ws_prepass_linked_list(at[0]);
    EXPECT_EQ(ws_ui_prepass_node_count, 0);
    EXPECT_EQ(ws_ui_prepass_item_count, 0);
}

TEST(UiGroupAssign, JoinsNeighboursAndAnchorsByThirds) {
    struct Case {
        const char *name;
        std::vector<WsUiGroupEntry> in;
        int vw, dense, in_place;
        std::vector<i32> anchor;
        std::vector<u32> group;
    } cases[] = {
        // centre exactly at a third (s = 2W) anchors at the centre
        {"third", {{1, 93, 14, 10, 10, 0, 0}}, 300, 0, 0, {150}, {0}},
        {"left", {{1, 92, 14, 10, 10, 0, 0}}, 300, 0, 0, {0}, {0}},
        {"in place", {{1, 92, 14, 10, 10, 0, 0}}, 300, 0, 1, {99}, {0}},
        // same shape key within 24 pixels joins; 25 apart does not
        {"key gap", {{7, 0, 10, 0, 10, 0, 0}, {9, 100, 10, 0, 10, 0, 0}, {7, 34, 10, 100, 10, 0, 0}, {7, 69, 10, 100, 10, 0, 0}},
         320, 0, 0, {0, 0, 0, 0}, {0, 1, 0, 3}},
        // overlapping columns within 4 pixels vertically join
        {"stack", {{1, 300, 10, 0, 10, 0, 0}, {2, 305, 10, 14, 10, 0, 0}, {3, 305, 10, 29, 10, 0, 0}}, 320, 0, 0,
         {320, 320, 320}, {0, 0, 2}},
        {"dense", {{1, 0, 10, 0, 10, 0, 0}, {1, 300, 10, 0, 10, 0, 0}}, 320, 1, 0, {160, 160}, {0, 1}},
    };
    for (auto &c : cases) {
        ws_ui_group_assign(c.in.data(), (int)c.in.size(), c.vw, c.dense, c.in_place);
        for (size_t i = 0; i < c.in.size(); i++) {
            EXPECT_EQ(c.in[i].anchor, c.anchor[i]) << c.name << " " << i;
            EXPECT_EQ(c.in[i].group, c.group[i]) << c.name << " " << i;
        }
    }
}

} // namespace
