// Shared pieces of the widescreen tests: the display set up through the GPU's own ports, and every
// setting, registry and statistic of the layer put back to its start state between tests.
#ifndef PSX_TESTS_GTE_WS_TEST_SUPPORT_H
#define PSX_TESTS_GTE_WS_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "widescreen_internal.h"

namespace wstest {

// Display widths by GP1(08h) resolution bits, over a horizontal range of 2560 dots.
enum Hres : u32 { W256 = 0, W320 = 1, W512 = 2, W640 = 3 };

inline void set_display(u32 hres, bool depth24 = false, u32 x = 0, u32 y = 0) {
    gpu_write_gp1(0x03000000u);                           // display on
    gpu_write_gp1(0x05000000u | x | (y << 10));           // display start
    gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // horizontal range
    gpu_write_gp1(0x07000000u | 16u | (256u << 10));      // vertical range
    gpu_write_gp1(0x08000000u | hres | (depth24 ? 0x10u : 0u));
}

inline int display_width() {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    return info.width;
}

constexpr u32 kNow = 5000;

// A GP0 vertex or size word.
inline u32 xy(int x, int y) { return ((u32)y << 16) | ((u32)x & 0xFFFFu); }

// A linked-list node in guest RAM: header (payload count, next node) and the payload words.
inline void put_packet(u32 node, u32 next, const std::vector<u32> &packet) {
    psx_write_word(node, ((u32)packet.size() << 24) | (next & 0xFFFFFFu));
    for (size_t i = 0; i < packet.size(); i++)
        psx_write_word(node + 4 + 4 * (u32)i, packet[i]);
}

// Executes the packet stored after node, as the DMA walker hands it to GP0 with its source.
inline void run_node(u32 node) {
    const u32 n = psx_read_word(node) >> 24;
    gpu_set_gp0_source(node + 4);
    for (u32 i = 0; i < n; i++)
        gpu_write_gp0(psx_read_word(node + 4 + 4 * i));
}

inline void reset_layer() {
    gpu_init();
    set_display(W320);
    s_frame_count = kNow;
    gpu_ws_configure(4, 3, 0, 0, 0);
    gpu_ws_set_full_2d(0);
    gpu_ws_set_gte_game_mode(0);
    gpu_ws_set_precise_nclip(0);
    gpu_ws_set_gameplay_state_gate(0, nullptr, 0);
    gpu_ws_set_margin_override(-1);
    gpu_ws_set_cull_guard_pixels(0);
    gpu_ws_set_activation_guard_pixels(0);
    gpu_ws_set_local_view_only(0);
    gpu_ws_set_local_view_scope(0);
    gpu_ws_set_local_viewport_native_wide(0);
    gpu_ws_set_netplay_local_viewport(0, 0);
    psx_mod_set_world_scene_predicate(nullptr);
    psx_mod_set_retained_scene_predicate(nullptr);
    gpu_ws_set_native_scene_predicate(nullptr);
    gpu_ws_set_manual_view_anchor(0, 0);
    gpu_ws_set_view_anchor(0, 0, 0, 0);
    ws_fmv_reset();
    bdg_src_frame = 0xFFFFFFFFu;
    split_recent_left_age = split_recent_right_age = 255;
    ws_local_viewport_state_addr = 0;
    ws_local_viewport_state_value_count = 0;
    ws_last_tag_stamp = ws_last_gte_stamp = ws_last_world3d_stamp = ws_sust_world3d_stamp = kNow - 1000;
    ws_gte_frame = 0xFFFFFFFFu;
    ws_gte_count = ws_gte_prev_verts = 0;

    gpu_ws_set_cull_screen_x_sites(nullptr, 0);
    gpu_ws_set_explicit_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_bias_lower_cull_sites(nullptr, 0);
    gpu_ws_set_slti_lower_cull_sites(nullptr, 0);
    gpu_ws_set_negsub_cull_sites(nullptr, 0);
    gpu_ws_set_vxrange_cull_sites(nullptr, 0);
    gpu_ws_set_depth_cull_sites(nullptr, 0);
    gpu_ws_set_plane_nx_sites(nullptr, 0);
    gpu_ws_set_xclip_load_sites(nullptr, 0);
    gpu_ws_set_branch_cull_sites(nullptr, 0, nullptr, 0, nullptr, 0);
    gpu_ws_set_clip_edge_x_load_sites(nullptr, 0, 0);
    gpu_ws_set_local_viewport_width_sites(nullptr, 0);
    psx_ws_set_backdrop_sites(nullptr, 0);
    gpu_ws_set_signed_x_bound_sites(nullptr, nullptr, 0);
    gpu_ws_set_masked_reject_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_packed_x_sites(nullptr, nullptr, 0);
    gpu_ws_set_cull_keep_sites(nullptr, nullptr, nullptr, 0);
    gpu_ws_set_sxy_cull_sites(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_cull_scale_sites(nullptr, nullptr, nullptr, nullptr, 0);
    gpu_ws_set_angle_sites(nullptr, nullptr, 0);
    gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0,
                           nullptr, 0, 0, 0, nullptr, nullptr, nullptr);
    psx_mod_set_native_wide_nclip_zero_sites(nullptr, nullptr, 0);
    psx_mod_set_native_wide_nclip_sites(nullptr, nullptr, 0);
    const u32 w[] = {320, 321}, h[] = {224, 241};
    gpu_ws_set_cull_imms(w, 2, h, 2);
    gpu_ws_set_auto_hooks(0, 0);
    gpu_ws_set_adaptive_backdrop_preload(0);
}

// 16:9 in the given mode, with the scene counted as gameplay so that nothing is held at 4:3.
inline void wide(int mode, u32 hres = W320) {
    set_display(hres);
    gpu_ws_set_full_2d(1);
    gpu_ws_configure(16, 9, 0, 0, mode);
}

class Layer : public ::testing::Test {
  protected:
    void SetUp() override { reset_layer(); }
    void TearDown() override { reset_layer(); }
};

inline u32 scene_node_at(int i) { return 0x6000 + 0x40u * (u32)i; }

// The widescreen golden scene, packet for packet: a fill, a sky backdrop, world triangles, two
// HUD panels tagged to their sides, a bottom bar and a split view's divider, as linked-list nodes
// run in order. The GL wide test replays it against the software rasteriser's surfaces.
inline void draw_golden_scene() {
    int i = 0;
    auto packet = [&](const std::vector<u32> &words) {
        const u32 node = scene_node_at(i++);
        put_packet(node, 0xFFFFFF, words);
        return node;
    };
    auto rgb = [](u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; };
    std::vector<u32> nodes;
    // The fill over the whole screen, a sky backdrop over the top half, and the ground.
    nodes.push_back(packet({0x28000000u | rgb(20, 30, 60), xy(-2, -2), xy(330, -2), xy(-2, 242), xy(330, 242)}));
    nodes.push_back(packet({0x38000000u | rgb(40, 80, 200), xy(0, 0), rgb(40, 80, 200), xy(320, 0),
                            rgb(200, 120, 60), xy(0, 120), rgb(200, 120, 60), xy(320, 120)}));
    // World triangles.
    nodes.push_back(packet({0x30000000u | rgb(255, 0, 0), xy(60, 200), rgb(0, 255, 0), xy(120, 90), rgb(0, 0, 255),
                            xy(170, 210)}));
    nodes.push_back(packet({0x20000000u | rgb(230, 230, 90), xy(190, 220), xy(260, 110), xy(300, 200)}));
    // A HUD panel in each top corner and a bar along the bottom centre.
    const u32 left = packet({0x60000000u | rgb(240, 240, 240), xy(8, 8), xy(60, 14)});
    const u32 right = packet({0x60000000u | rgb(240, 60, 60), xy(252, 8), xy(60, 14)});
    nodes.push_back(left);
    nodes.push_back(right);
    nodes.push_back(packet({0x60000000u | rgb(60, 240, 60), xy(130, 222), xy(60, 10)}));
    // The split view's divider.
    nodes.push_back(packet({0x60000000u, xy(159, 0), xy(2, 240)}));
    gpu_ws_tag_hud_prim(left, -1);
    gpu_ws_tag_hud_prim(right, 1);
    for (u32 node : nodes)
        run_node(node);
}

} // namespace wstest

#endif
