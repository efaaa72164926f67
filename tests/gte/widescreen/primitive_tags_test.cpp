// Primitive tags against the real GPU: packets are laid out in guest RAM as linked-list nodes and
// sent through GP0 with their source address, so the queries see the packet as the GPU does.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/dma.h"
#include "core/memory.h"
#include "mods.h"
#include "ws_test_support.h"

namespace {

using namespace wstest;

constexpr u32 kNode = 0x1000; // node header here, packet at +4

// A 20x20 monochrome quad: 5 words.
const std::vector<u32> kQuad = {0x28112233u, 0x00100010u, 0x00100020u, 0x00200010u, 0x00200020u};
// A textured variable-size rectangle at (16,16), u 0, 32x16.
const std::vector<u32> kRect = {0x64808080u, 0x00100010u, 0x00000000u, 0x00100020u};

// The tests reuse the same node addresses and mostly the same frame, so a tag left behind would
// look fresh and match. Only the tables cleared here are covered; tests of the anchor, repeat,
// radial and feedback tables clear those themselves.
class Tags : public Layer {
  protected:
    void SetUp() override {
        Layer::SetUp();
        std::memset(ws_tags, 0, sizeof ws_tags);
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        ws_hud_tag_stats = ws_background_tag_stats = WsTagStats{};
        gpu_ws_set_gte_sxy_tracking(0);
    }
    void TearDown() override {
        std::memset(ws_tags, 0, sizeof ws_tags);
        std::memset(ws_primitive_roles, 0, sizeof ws_primitive_roles);
        gpu_ws_set_gte_sxy_tracking(0);
        Layer::TearDown();
    }
};

// Needs no fixture, as the hash depends only on the words passed in. The constants pin the
// algorithm: any change to it fails here even if taggers and lookups still agree with each other.
TEST(PacketHash, MatchesHandComputedValues) {
    // Worked out separately, byte by byte, with the basis 0x14650fb0739d0383.
    EXPECT_EQ(ws_packet_hash(nullptr, 0), 0x44bd2bd473ccf799ull);
    const u32 one = 0x28000000u;
    EXPECT_EQ(ws_packet_hash(&one, 1), 0x74ed24c4c60d165eull);
    EXPECT_EQ(ws_packet_hash(kQuad.data(), 5), 0x49ee2d984be56316ull);
    WsPacketGuard g;
    // The guard keeps the word count beside the hash, and the hash must be the same one that
    // ws_packet_hash gives.
    ws_prepass_packet_guard(&g, kQuad.data(), 5);
    EXPECT_EQ(g.words, 5u);
    EXPECT_EQ(g.hash, 0x49ee2d984be56316ull);
}

TEST_F(Tags, SpriteTagLivesForItsFrameAndTheTwoAfter) {
    gpu_ws_set_full_2d(1); // widened, not held at 4:3
    gpu_ws_configure(16, 9, 0x2000, 0, 1);
    // The 0xABCD in the upper half must not reach the anchor, which is read back as 0x0123 below.
    psx_write_word(0x2000, 0xABCD0123u); // anchor: low half, sign-extended
    CPUState cpu{};
    cpu.read32 = psx_read_word;
    // The tagger takes the node address from the guest's register 4, as the first argument of a
    // guest call.
    cpu.gpr[4] = kNode;
    put_packet(kNode, 0xFFFFFF, kQuad);
    psx_ws_sprite_tag(&cpu);
    EXPECT_EQ(ws_last_tag_stamp, kNow);
    run_node(kNode);
    const struct {
        u32 frame;
        int tagged;
    } cases[] = {{kNow, 1}, {kNow + 1, 1}, {kNow + 2, 1}, {kNow + 3, 0}, {kNow - 1, 0}};
    // The packet is sent only once; the queries refer to the last packet the GPU saw, so moving
    // the frame counter is enough to age its tag. The frame before the stamp shows that a tag from
    // the future is not taken as fresh.
    for (const auto &c : cases) {
        s_frame_count = c.frame;
        EXPECT_EQ(psx_ws_prim_is_tagged(), c.tagged) << c.frame - kNow;
    }
    s_frame_count = kNow;
    i32 a = 0;
    ASSERT_EQ(ws_tagged_anchor(&a), 1);
    EXPECT_EQ(a, 0x0123);
    gpu_ws_configure(16, 9, 0x2000, 0, 0); // mode 0: nothing is tagged
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(Tags, ScreenTagFollowsContentSpriteTagDoesNot) {
    wide(1);
    put_packet(kNode, 0xFFFFFF, kQuad);
    gpu_ws_tag_screen_prim(kNode, 160);
    run_node(kNode);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // The node header is at kNode and the command at +4, so this is the first vertex: its y goes
    // from 16 to 17 while address, command and length stay the same.
    psx_write_word(kNode + 8, 0x00110010u); // the game reuses the slot within the frame
    run_node(kNode);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);

    const u32 other = 0x3000;
    put_packet(other, 0xFFFFFF, kQuad);
    gpu_ws_configure(16, 9, 0x2000, 0, 1);
    CPUState cpu{};
    cpu.read32 = psx_read_word;
    cpu.gpr[4] = other;
    psx_ws_sprite_tag(&cpu);
    // The same edit as above, but a sprite tag does not check the packet's content, so it
    // survives.
    psx_write_word(other + 8, 0x00110010u);
    run_node(other);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 1);
    // This address means that no guest memory stands behind the words, so there is no key by which
    // a tag could be found.
    gpu_set_gp0_source(0xFFFFFFFFu);
    gpu_write_gp0(0x28000000u); // the same packet written directly has no source: untagged
    for (int i = 0; i < 4; i++)
        gpu_write_gp0(kQuad[1 + i]);
    EXPECT_EQ(psx_ws_prim_is_tagged(), 0);
}

TEST_F(Tags, FullProbeRunEvictsByAge) {
    // Eight keys sharing home slot 5; which slot a ninth takes depends on which are old.
    const u32 home = 5, step = 4u * WS_TAG_SLOTS;
    // With nothing stale the home slot is given up. Otherwise the last stale position in the run
    // is taken: of 2 and 6 it is 6, and of 7 and 1 it is 7.
    struct Case {
        std::vector<int> old; // probe positions stamped 3 frames back
        int victim;
    } cases[] = {{{}, 0}, {{5}, 5}, {{2, 6}, 6}, {{7, 1}, 7}};
    for (const auto &c : cases) {
        std::memset(ws_hud_anchor_tags, 0, sizeof ws_hud_anchor_tags);
        for (u32 i = 0; i < 8; i++)
            ws_hud_anchor_insert_stored(ws_hud_anchor_tags, (home << 2) + i * step, kNow);
        // Three frames back is just past the lifetime of a tag, so these entries count as free to
        // replace.
        for (int p : c.old)
            ws_hud_anchor_tags[home + p].stamp = kNow - 3;
        WsAnchorTag *e = ws_hud_anchor_insert_stored(ws_hud_anchor_tags, (home << 2) + 8 * step, kNow);
        EXPECT_EQ(e - ws_hud_anchor_tags, (long)(home + c.victim)) << c.victim;
    }
    // The same key is overwritten in place; the probe wraps at the table's end.
    std::memset(ws_hud_anchor_tags, 0, sizeof ws_hud_anchor_tags);
    // This key's home is the table's last slot. The second key with the same home finds it
    // occupied and has to go on at slot 0.
    const u32 last = (WS_TAG_SLOTS - 1) << 2;
    ws_hud_anchor_insert_stored(ws_hud_anchor_tags, last, kNow);
    EXPECT_EQ(ws_hud_anchor_insert_stored(ws_hud_anchor_tags, last + step, kNow) - ws_hud_anchor_tags, 0);
    // Finding the key again must refresh its own slot; a second copy would leave two entries for
    // one packet.
    EXPECT_EQ(ws_hud_anchor_insert_stored(ws_hud_anchor_tags, last, kNow + 1) - ws_hud_anchor_tags,
              (long)WS_TAG_SLOTS - 1);
}

TEST_F(Tags, HudAnchorRequestsLookupsAndStatistics) {
    gpu_ws_configure(4, 3, 0, 0, 1); // no squash: refused and counted
    put_packet(kNode, 0xFFFFFF, kQuad);
    gpu_ws_tag_hud_prim(kNode, 5);
    WsTagStats hud, bg;
    gpu_ws_get_tag_stats(&hud, &bg);
    EXPECT_EQ(hud.requests, 1u);
    EXPECT_EQ(hud.rejected, 1u);

    wide(1);
    gpu_ws_tag_hud_prim(kNode + 2, 1); // misaligned node
    // Any positive side is stored as 1, so the 7 given here is read back as 1 by the lookup below.
    gpu_ws_tag_hud_prim_projected(kNode, 7);
    gpu_ws_get_tag_stats(&hud, nullptr);
    // The counters have run on since the 4:3 request: three requests, of which that one and the
    // misaligned one were refused.
    EXPECT_EQ(hud.requests, 3u);
    EXPECT_EQ(hud.rejected, 2u);
    EXPECT_EQ(hud.last_tag_frame, kNow);
    // Each lookup below counts once; the GPU's own lookups while drawing are taken out.
    struct Lookup {
        const char *name;
        u32 frame;
        u32 first_word;
        int found;
        u64 WsTagStats::*counter;
    } lookups[] = {
        {"hit", kNow, 0x28112233u, 1, &WsTagStats::hits},
        {"stale", kNow + 3, 0x28112233u, 0, &WsTagStats::stale},
        {"other content", kNow, 0x28112234u, 0, &WsTagStats::mismatches},
    };
    for (const auto &l : lookups) {
        s_frame_count = l.frame;
        psx_write_word(kNode + 4, l.first_word);
        run_node(kNode);
        // Taken after run_node, because drawing the packet performs lookups of its own that would
        // otherwise be counted too.
        WsTagStats s0, s1;
        gpu_ws_get_tag_stats(&s0, nullptr);
        i32 side = 0, projected = 0;
        EXPECT_EQ(ws_explicit_hud_anchor_ex(&side, &projected), l.found) << l.name;
        gpu_ws_get_tag_stats(&s1, nullptr);
        EXPECT_EQ(s1.*l.counter - s0.*l.counter, 1u) << l.name;
        // The first check shows that the right counter moved; this one shows that no other moved
        // with it.
        EXPECT_EQ(s1.hits + s1.stale + s1.mismatches - s0.hits - s0.stale - s0.mismatches, 1u) << l.name;
        if (l.found) {
            EXPECT_EQ(side, 1);
            EXPECT_EQ(projected, 1);
            EXPECT_EQ(s1.last_hit_frame, kNow);
        }
    }
    s_frame_count = kNow;

    // A GPU reset clears the anchor tables but keeps the statistics.
    gpu_reset_state(0);
    // Puts the frame back to that of the tag. With the same address, content and frame, a miss can
    // only mean that the table was emptied.
    s_frame_count = kNow;
    put_packet(kNode, 0xFFFFFF, kQuad);
    run_node(kNode);
    EXPECT_EQ(ws_hud_anchor_lookup_result_ex(ws_hud_anchor_tags, psx_gpu_packet_key(kNode + 4), 5, kNow, nullptr,
                                             nullptr),
              0);
    gpu_ws_get_tag_stats(&hud, nullptr);
    EXPECT_EQ(hud.requests, 3u);
}

TEST_F(Tags, ShapeChecksOfTheNativeWideTaggers) {
    wide(2);
    struct Case {
        const char *name;
        std::vector<u32> packet;
        int period;
        int stored;
    } cases[] = {
        {"valid", kRect, 64, 64},
        {"period 0", kRect, 0, 0},
        {"period 4097", kRect, 4097, 0},
        {"width 257", {0x64808080u, 0x00100010u, 0, 0x00100101u}, 64, 0},
        {"height 512", {0x64808080u, 0x00100010u, 0, 0x02000020u}, 64, 0},
        {"u + width 257", {0x64808080u, 0x00100010u, 0x000000E1u, 0x00100020u}, 64, 0},
        {"u + width 256", {0x64808080u, 0x00100010u, 0x000000E0u, 0x00100020u}, 64, 64},
        {"not a rectangle", kQuad, 64, 0},
    };
    for (const auto &c : cases) {
        // Each case uses the same node, so a period stored by an earlier case could otherwise pass
        // for this one's result.
        std::memset(ws_repeat_rect_tags, 0, sizeof ws_repeat_rect_tags);
        put_packet(kNode, 0xFFFFFF, c.packet);
        gpu_ws_tag_repeat_rect(kNode, c.period);
        run_node(kNode);
        EXPECT_EQ(ws_repeat_rect_tag_lookup(ws_repeat_rect_tags, psx_gpu_packet_key(kNode + 4),
                                            (int)c.packet.size(), kNow),
                  c.stored)
            << c.name;
    }

    const u32 key = psx_gpu_packet_key(kNode + 4);
    const float scales[] = {1.0f, 64.0f, 0.5f, 65.0f, std::nanf("")};
    for (float s : scales) {
        std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
        put_packet(kNode, 0xFFFFFF, kQuad);
        gpu_ws_tag_radial_screen_mask_quad(kNode, s);
        // NaN fails both comparisons, so it belongs with the refused scales.
        const bool ok = s >= 1.0f && s <= 64.0f;
        // The table has just been cleared, so an accepted tag must be in its home slot and no
        // probing is needed.
        EXPECT_EQ(ws_radial_screen_mask_tags[(key >> 2) & (WS_TAG_SLOTS - 1)].used, ok ? 1 : 0) << s;
    }

    // Background tags take opaque polygons and textured rectangles only, and only native-wide.
    put_packet(kNode, 0xFFFFFF, {0x2A112233u, 0x00100010u, 0x00100020u, 0x00200010u, 0x00200020u}); // semi-transparent
    // Bit 1 of the command, set in 0x2A, makes the quad semi-transparent. The request is refused
    // yet still counted, hence the two requests and one rejection below.
    gpu_ws_tag_background_prim(kNode);
    EXPECT_EQ(ws_background_tags_used, 0);
    put_packet(kNode, 0xFFFFFF, kQuad);
    gpu_ws_tag_background_prim(kNode);
    EXPECT_EQ(ws_background_tags_used, 1);
    WsTagStats bg;
    gpu_ws_get_tag_stats(nullptr, &bg);
    EXPECT_EQ(bg.requests, 2u);
    EXPECT_EQ(bg.rejected, 1u);
}

TEST_F(Tags, RolesKeepTheOtherFlagOnlyWithinOneFrame) {
    put_packet(kNode, 0xFFFFFF, kQuad);
    gpu_ws_tag_hud_primitive(kNode, 9);
    gpu_ws_tag_world_primitive(kNode, 1);
    run_node(kNode);
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    // Roles are keyed by the node's own address, unlike the packet tags, which use the command
    // word at +4.
    const u32 key = psx_gpu_packet_key(kNode);
    // A reference, not a copy: the later checks of e.side rely on every new tag for this node
    // reusing the same slot.
    const WsRoleTag &e = ws_primitive_roles[(key >> 2) & (WS_TAG_SLOTS - 1)];
    EXPECT_EQ(e.side, 1);
    s_frame_count = kNow + 1;
    gpu_ws_tag_hud_primitive(kNode, -2); // a new frame: the world flag is dropped
    EXPECT_EQ(e.side, -1);
    EXPECT_EQ(ws_tagged_world_primitive(), 0);
    // Still in the frame of the HUD tag, so the world flag joins it and the side stays -1.
    gpu_ws_tag_world_primitive(kNode, 1);
    EXPECT_EQ(e.side, -1);
    // Three frames after the last stamp, which was made at kNow + 1.
    s_frame_count = kNow + 4;
    EXPECT_EQ(ws_tagged_world_primitive(), 0);
}

// The mod host interface's taggers are the widescreen code's own: each tag lands where the GPU
// looks for it.
TEST_F(Tags, TheModHostInterfaceTagsAsTheWidescreenCodeDoes) {
    wide(2);
    const u32 key = psx_gpu_packet_key(kNode + 4);
    std::memset(ws_radial_screen_mask_tags, 0, sizeof ws_radial_screen_mask_tags);
    std::memset(ws_feedback_rect_tags, 0, sizeof ws_feedback_rect_tags);
    put_packet(kNode, 0xFFFFFF, kQuad);
    psx_mod_tag_radial_screen_mask_quad(kNode, 2.0f);
    EXPECT_EQ(ws_radial_screen_mask_tags[(key >> 2) & (WS_TAG_SLOTS - 1)].used, 1);
    psx_mod_tag_screen_mask_quad(kNode);
    psx_mod_tag_hud_primitive(kNode, 9);
    psx_mod_tag_world_primitive(kNode, 1);
    run_node(kNode);
    EXPECT_EQ(ws_packet_tag_value(WS_PACKET_SCREEN_MASK), 1);
    EXPECT_EQ(ws_tagged_world_primitive(), 1);
    const u32 role = psx_gpu_packet_key(kNode);
    EXPECT_EQ(ws_primitive_roles[(role >> 2) & (WS_TAG_SLOTS - 1)].side, 1);
    const std::vector<u32> rect = {0x64808080u, 0x000A0000u, 0x0000000Bu, 0x00100040u};
    put_packet(kNode, 0xFFFFFF, rect);
    psx_mod_tag_feedback_rect(kNode);
    // The packet now has four words instead of five, so it must be sent again before the feedback
    // tag is looked up with its new length.
    run_node(kNode);
    EXPECT_EQ(ws_repeat_rect_tag_lookup(ws_feedback_rect_tags, key, (int)rect.size(), kNow), 1);
}

TEST_F(Tags, RecentProjectionsExpireAfterEightFrames) {
    wide(1);
    // Any nonzero argument switches tracking on, and the call returns the resulting state as 0 or
    // 1.
    EXPECT_EQ(gpu_ws_set_gte_sxy_tracking(5), 1);
    // The last two starts make the window cross 0x8000 and 0x10000: 0x7FFB + 8 = 0x8003 and 0xFFFE
    // + 8 = 0x10006. A frame number kept in too few bits would give a wrong age there.
    const u32 starts[] = {kNow, 0x7FFBu, 0xFFFEu};
    for (u32 start : starts) {
        s_frame_count = start;
        gpu_ws_note_gte_sxy(-512, 255);
        s_frame_count = start + 8;
        EXPECT_EQ(gpu_ws_gte_sxy_recent(-512, 255), 1) << start;
        // A neighbouring x must not match, so the hit above is for that exact point.
        EXPECT_EQ(gpu_ws_gte_sxy_recent(-511, 255), 0) << start;
        s_frame_count = start + 9;
        EXPECT_EQ(gpu_ws_gte_sxy_recent(-512, 255), 0) << start;
    }
    gpu_ws_configure(4, 3, 0, 0, 1); // no squash: nothing recorded
    s_frame_count = kNow + 100;
    // This point was not noted earlier, so an old entry cannot answer for it.
    gpu_ws_note_gte_sxy(3, 4);
    EXPECT_EQ(gpu_ws_gte_sxy_recent(3, 4), 0);
    EXPECT_EQ(gpu_ws_set_gte_sxy_tracking(0), 0);
}

TEST_F(Tags, OrderingTableRankCountsEmptyNodes) {
    gpu_ws_begin_linked_list();
    // 0xFFFF means that no empty node has been met yet. The first one brings the rank to 0, and
    // each further one adds 1.
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
    const struct {
        u32 payload;
        u16 rank;
    } steps[] = {{3, 0xFFFF}, {0, 0}, {5, 0}, {0, 1}, {0, 2}};
    // Nodes with a payload take the rank reached so far: the one with 5 words keeps the 0 of the
    // empty node before it.
    for (const auto &s : steps) {
        gpu_set_gp0_linked_list_node(kNode, s.payload);
        EXPECT_EQ(gp0_ot_rank, s.rank);
    }
    // Sets the rank directly, without walking a list; ending the list afterwards must still return
    // it to 0xFFFF.
    gpu_ws_restore_linked_list_rank(40);
    EXPECT_EQ(gp0_ot_rank, 40);
    gpu_ws_end_linked_list();
    EXPECT_EQ(gp0_ot_rank, 0xFFFF);
}

} // namespace
