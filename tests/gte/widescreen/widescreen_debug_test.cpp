// The layer's snapshot for the debug server, the aspect-cone site counters, the render-pass copy
// of the presentation state, and the small switches mods and the debug server set.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "ws_test_support.h"

namespace {

using namespace wstest;

class Debug : public Layer {};

TEST_F(Debug, SnapshotFollowsTheModeAndTheWindow) {
    // In squash mode the picture is scaled by 3/4 and gets no extra width. In native-wide the
    // ratio stays 1/1 and the frame gains 2 * 53 = 106 pixels, split between left and right.
    struct Case {
        const char *name;
        int mode;
        bool manual_view;
        i32 configured, active, x_margin, num, den, nw_extra, view_anchor, left, right, shift;
    } cases[] = {
        {"off", 0, false, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0},
        {"squash", 1, false, 1, 1, 53, 3, 4, 0, 0, 0, 0, 0},
        {"native-wide", 2, false, 0, 0, 53, 1, 1, 106, 0, 53, 53, 0},
        // A manual anchor of 20 moves the picture: {53 + 20, 53 - 20, 20}; a view that can move
        // culls twice the side offset.
        {"native-wide anchored", 2, true, 0, 0, 106, 1, 1, 106, 1, 73, 33, 20},
    };
    for (const auto &c : cases) {
        // A full reset for each row keeps the mode and the anchor of the previous one out of its
        // snapshot.
        reset_layer();
        wide(c.mode);
        if (c.manual_view) gpu_ws_set_manual_view_anchor(1, 20);
        WidescreenDebugInfo d;
        // The pattern makes a field that is never filled show up as 0x5A5A5A5A instead of passing
        // as an expected zero.
        std::memset(&d, 0x5A, sizeof d);
        gpu_ws_get_debug(&d);
        EXPECT_EQ(d.mode, c.mode) << c.name;
        EXPECT_EQ(d.configured, c.configured) << c.name;
        EXPECT_EQ(d.active, c.active) << c.name;
        EXPECT_EQ(d.x_margin, c.x_margin) << c.name;
        EXPECT_EQ(d.squash[0], c.num) << c.name;
        EXPECT_EQ(d.squash[1], c.den) << c.name;
        EXPECT_EQ(d.nw_extra, c.nw_extra) << c.name;
        EXPECT_EQ(d.view_anchor, c.view_anchor) << c.name;
        EXPECT_EQ(d.view_left, c.left) << c.name;
        EXPECT_EQ(d.view_right, c.right) << c.name;
        EXPECT_EQ(d.view_shift, c.shift) << c.name;
        EXPECT_EQ(d.cur_frame, (u64)kNow) << c.name;
        EXPECT_EQ(d.auto_ui.ot_rank, -1) << c.name;
        EXPECT_EQ(d.backdrop.x[0], 0) << c.name;
        EXPECT_EQ(d.backdrop.x[1], 0) << c.name;
        gpu_ws_set_manual_view_anchor(0, 0);
    }
    gpu_ws_get_debug(nullptr); // nothing to fill

    // Layer 0 begun with a host arena counts one generation.
    wide(2);
    // The generation count is compared as a difference, so its value on entry does not matter.
    WidescreenDebugInfo before, after;
    gpu_ws_get_debug(&before);
    gpu_ws_bg2d_set_host_arena(0x20000, 1024);
    gpu_ws_bg2d_begin_view_layer(0, 0x80050000u, 0);
    // The arena is global state and is detached again before the assertion, so a failure can't
    // leave it behind.
    gpu_ws_bg2d_set_host_arena(0, 0);
    gpu_ws_get_debug(&after);
    EXPECT_EQ(after.bg2d_generations, before.bg2d_generations + 1);
}

TEST_F(Debug, ConeSiteCountersOnlyForConfiguredSites) {
    const u32 site = 0x80012340u;
    gpu_ws_set_aspect_cone(&site, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr, 0, 0,
                           0, nullptr, nullptr, nullptr);
    WsConeSiteDebug out;
    // Refused lookups must not write to the output. The pattern proves it for the unknown address.
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0x80012344u, &out), 0);
    EXPECT_EQ(out.site, 0x5A5A5A5Au) << "left untouched";
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(site, nullptr), 0);
    // 0xA0012340 is the uncached mirror of 0x80012340, so both name the same physical word. The
    // answer carries the registered form.
    EXPECT_EQ(gpu_ws_get_aspect_cone_site_debug(0xA0012340u, &out), 1) << "the segment bits are masked";
    EXPECT_EQ(out.site, 0x80012340u);
    for (u64 c : out.counters)
        EXPECT_EQ(c, 0u);
    // This pins the place of the counters in the structure: a new field ahead of them would move
    // them and fail here.
    EXPECT_EQ(offsetof(WsConeSiteDebug, counters), 8u);
}

TEST_F(Debug, RenderPassesGetThePresentationStateBack) {
    wide(2);
    const u32 node = 0x4000;
    put_packet(node, 0xFFFFFF, {0x28000000u, xy(0, 0), xy(320, 0), xy(0, 16), xy(320, 16)});
    // The tag belongs to the packet at this node, so it shows only when the node is run through
    // the GPU again, as run_node does below.
    gpu_ws_tag_screen_mask_quad(node);
    ws_last_tag_stamp = kNow - 1;
    split_recent_left_age = 3;
    ws_pass_presentation_save();

    // The frame reset drops the tag and the next two lines change the scalars. Running the node in
    // between the save and the restore proves that the tag is really gone.
    ws_reset_frame_state(kNow); // what a render pass might leave behind
    ws_last_tag_stamp = 7;
    split_recent_left_age = 200;
    run_node(node);
    EXPECT_EQ(ws_packet_tag_value(WS_PACKET_SCREEN_MASK), 0);

    ws_pass_presentation_restore();
    run_node(node);
    EXPECT_EQ(ws_packet_tag_value(WS_PACKET_SCREEN_MASK), 1);
    EXPECT_EQ(ws_last_tag_stamp, kNow - 1);
    EXPECT_EQ(split_recent_left_age, 3);
    // The saved copy survives a restore, so the scalars can be brought back from it a second time
    // without a new save.
    ws_last_tag_stamp = 9;
    ws_pass_presentation_restore_scalars();
    EXPECT_EQ(ws_last_tag_stamp, kNow - 1);
}

TEST_F(Debug, SwitchesForModsAndTheDebugServer) {
    EXPECT_EQ(ws_full_2d_mode(), 0);
    gpu_ws_set_full_2d(1);
    EXPECT_EQ(ws_full_2d_mode(), 1);
    gpu_ws_set_full_2d(0);

    // Switching the correction on clears the count of moved vertices; the 12 and the 99 are there
    // to show that the 0 read back was really written.
    s_native_wide_projection_vertices = 12;
    psx_mod_set_native_wide_projection_correction(1);
    u64 moved = 99;
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(&moved), 1);
    EXPECT_EQ(moved, 0u);
    psx_mod_set_native_wide_projection_correction(0);
    EXPECT_EQ(gpu_ws_native_wide_projection_correction(nullptr), 0);
    EXPECT_EQ(pgxp_enabled(), 0) << "nothing else keeps precise geometry on";

    // The two values with the top bit set would sort first under a signed compare. The wanted
    // order needs an unsigned one.
    u32 sites[] = {3, 0xFFFFFFFFu, 1, 0x80000000u};
    std::qsort(sites, 4, sizeof sites[0], ws_explicit_cmp_u32);
    const u32 want[] = {1, 3, 0x80000000u, 0xFFFFFFFFu};
    EXPECT_EQ(std::memcmp(sites, want, sizeof want), 0);
}

} // namespace
