// Hands the widescreen settings and site lists of the game description to the layer's setters,
// as the host shell does once at start-up after game.toml has been read and validated. The mode
// and aspect are the user's choice and are set apart (gpu_ws_configure).
#include <vector>

#include "config.h"
#include "gte.h"
#include "gpu_widescreen.h"

namespace {

// The setters take int counts, so a larger size is capped at the greatest int instead of turning
// negative.
int count_of(size_t n) { return static_cast<int>(n > 0x7FFFFFFF ? 0x7FFFFFFF : n); }

// Pulls one member out of each site record into an array of its own. The order of the sites is
// kept, so entry i of each array built from one list describes the same site, which the setters
// need because they receive parallel arrays and a single count.
template <class Site, class Field> std::vector<u32> field(const std::vector<Site> &sites, Field f) {
    std::vector<u32> out;
    out.reserve(sites.size());
    for (const Site &s : sites)
        out.push_back(static_cast<u32>(s.*f));
    return out;
}

} // namespace

// Holds the configured value apart from the layer's setting, which is given the same value when
// the configuration is applied.
int g_ws_auto_ui_proportional_cfg = 0;

// Plain settings go first, then the lists of bare addresses, then the sites that carry an expected
// instruction or further data. The description is only read. Empty lists are passed on as well,
// with a count of 0.
void gpu_ws_apply_game_config(const VelkarothV4::GameConfig &c) {
    using namespace VelkarothV4;
    gpu_ws_set_full_2d(c.full_2d);
    gpu_ws_set_auto_ui_in_place(c.auto_ui_in_place);
    g_ws_auto_ui_proportional_cfg = c.auto_ui_proportional;
    gpu_ws_set_auto_ui_proportional(c.auto_ui_proportional);
    gpu_ws_set_auto_ui_squash(c.auto_ui_squash);
    gpu_ws_set_clear_reveal(c.clear_reveal);
    gpu_ws_set_gte_game_mode(c.gte_game_mode);
    gpu_ws_set_precise_nclip(c.precise_nclip);
    // The gate is an address together with the list of values to compare against it; the two
    // belong together and are handed over in one call.
    gpu_ws_set_gameplay_state_gate(c.gameplay_state_addr, c.gameplay_state_values.data(),
                                   count_of(c.gameplay_state_values.size()));
    gpu_ws_set_cull_guard_pixels(c.guard_pixels);
    gpu_ws_set_activation_guard_pixels(c.activation_guard_pixels);
    // Only the exact text "native_wide" turns this on; any other renderer name, including an empty
    // one, turns it off.
    gpu_ws_set_local_viewport_native_wide(c.local_viewport_renderer == "native_wide");

    // These two helpers pass a vector as pointer and count. The pointers lead straight into the
    // configuration's own vectors, so they hold only while those vectors live unchanged. For an
    // empty vector the pointer may be null and must not be read.
    auto list = [](const std::vector<uint32_t> &v) { return v.data(); };
    auto n = [](const auto &v) { return count_of(v.size()); };
    gpu_ws_set_cull_imms(list(c.screen_w_imms), n(c.screen_w_imms), list(c.screen_h_imms),
                         n(c.screen_h_imms));
    gpu_ws_set_cull_screen_x_sites(list(c.screen_x_sites), n(c.screen_x_sites));
    gpu_ws_set_explicit_cull_sites(list(c.bias_sites), n(c.bias_sites), list(c.slti_sites), n(c.slti_sites),
                                   list(c.range_sites), n(c.range_sites));
    gpu_ws_set_bias_lower_cull_sites(list(c.bias_lower_sites), n(c.bias_lower_sites));
    gpu_ws_set_slti_lower_cull_sites(list(c.slti_lower_sites), n(c.slti_lower_sites));
    gpu_ws_set_negsub_cull_sites(list(c.negsub_sites), n(c.negsub_sites));
    gpu_ws_set_vxrange_cull_sites(list(c.vxrange_sites), n(c.vxrange_sites));
    gpu_ws_set_depth_cull_sites(list(c.depth_sites), n(c.depth_sites));
    gpu_ws_set_plane_nx_sites(list(c.plane_nx_sites), n(c.plane_nx_sites));
    gpu_ws_set_xclip_load_sites(list(c.xclip_load_sites), n(c.xclip_load_sites));
    gpu_ws_set_branch_cull_sites(list(c.bltz_sites), n(c.bltz_sites), list(c.bgez_sites), n(c.bgez_sites),
                                 list(c.branch_keep_sites), n(c.branch_keep_sites));
    // An explicit edge width wins, then the first listed screen width, then 320. With no explicit
    // width and a list of 512 and 320, the edge is 512, so the order of that list matters.
    // psx_ws_clip_edge_x moves only a bound exactly equal to the width it is given, so a near miss
    // would have no effect.
    const int edge = c.clip_edge_width          ? static_cast<int>(c.clip_edge_width)
                     : !c.screen_w_imms.empty() ? static_cast<int>(c.screen_w_imms[0])
                                                : 320;
    gpu_ws_set_clip_edge_x_load_sites(list(c.clip_edge_x_load_sites), n(c.clip_edge_x_load_sites), edge);
    gpu_ws_set_local_viewport_width_sites(list(c.local_viewport_width_sites),
                                          n(c.local_viewport_width_sites));
    psx_ws_set_backdrop_sites(list(c.backdrop_x_sites), n(c.backdrop_x_sites));
    gte_ws_configure_dome_sites(list(c.dome_call_sites), n(c.dome_call_sites));

    // The arrays built from here on are locals and end with this call; a pointer to them kept past
    // the return would dangle.
    const auto sxb_a = field(c.signed_x_bound_sites, &WidescreenSignedBoundSite::address);
    const auto sxb_e = field(c.signed_x_bound_sites, &WidescreenSignedBoundSite::expected);
    gpu_ws_set_signed_x_bound_sites(sxb_a.data(), sxb_e.data(), n(sxb_a));

    // Address, expected instruction and mask are split into three arrays. The expected word lets a
    // hook tell the intended instruction from other code loaded at the same address.
    const auto mr_a = field(c.masked_reject_sites, &WidescreenMaskedRejectSite::address);
    const auto mr_e = field(c.masked_reject_sites, &WidescreenMaskedRejectSite::expected);
    const auto mr_m = field(c.masked_reject_sites, &WidescreenMaskedRejectSite::reject_mask);
    gpu_ws_set_masked_reject_sites(mr_a.data(), mr_e.data(), mr_m.data(), n(mr_a));

    const auto px_a = field(c.packed_x_sites, &WidescreenPackedXSite::address);
    const auto px_e = field(c.packed_x_sites, &WidescreenPackedXSite::expected);
    gpu_ws_set_packed_x_sites(px_a.data(), px_e.data(), n(px_a));

    const auto k_a = field(c.keep_sites, &WidescreenCullKeepSite::address);
    const auto k_e = field(c.keep_sites, &WidescreenCullKeepSite::expected);
    // Built by hand because field() yields unsigned values and this setter takes the result as
    // signed. The half extents and cosine thresholds below are treated the same way.
    std::vector<i32> k_r;
    for (const WidescreenCullKeepSite &s : c.keep_sites)
        k_r.push_back(s.result);
    gpu_ws_set_cull_keep_sites(k_a.data(), k_e.data(), k_r.data(), n(k_a));

    std::vector<u32> sxy_n, sxy_fold, sxy_fold_e, sxy_reg, sxy_c, sxy_ce;
    for (const WidescreenSxyCullSite &s : c.sxy_sites) {
        sxy_n.push_back(s.kind);
        // Four slots are written for each site however many vertices it has, so slot k of site i
        // is always at 4 * i + k. A site with three folds at index 2 fills entries 8 to 10 and
        // leaves zeros in 11. Pushing only the present entries would shift the data of later
        // sites.
        for (size_t k = 0; k < 4; ++k) {
            // A slot is filled only if all three lists reach it, so lists of unequal length
            // neither read past their end nor give a half-filled slot.
            const bool has =
                k < s.fold_addresses.size() && k < s.fold_expected.size() && k < s.vertex_regs.size();
            sxy_fold.push_back(has ? s.fold_addresses[k] : 0);
            sxy_fold_e.push_back(has ? s.fold_expected[k] : 0);
            sxy_reg.push_back(has ? static_cast<u32>(s.vertex_regs[k]) : 0);
        }
        sxy_c.push_back(s.consumer_address);
        sxy_ce.push_back(s.consumer_expected);
    }
    // The count is the number of sites; the fold, expected and register arrays are four times as
    // long, while the kind and consumer arrays have one entry each.
    gpu_ws_set_sxy_cull_sites(sxy_n.data(), sxy_fold.data(), sxy_fold_e.data(), sxy_reg.data(), sxy_c.data(),
                              sxy_ce.data(), n(sxy_n));

    const auto sc_a = field(c.scale_sites, &WidescreenCullScaleSite::address);
    const auto sc_e = field(c.scale_sites, &WidescreenCullScaleSite::expected);
    // The operand selects which side of the compare is scaled: psx_ws_cull_scale_site scales rs
    // when its record's value is 0 and rt otherwise.
    const auto sc_o = field(c.scale_sites, &WidescreenCullScaleSite::operand);
    std::vector<i32> sc_h;
    for (const WidescreenCullScaleSite &s : c.scale_sites)
        sc_h.push_back(s.half_extent);
    gpu_ws_set_cull_scale_sites(sc_a.data(), sc_e.data(), sc_o.data(), sc_h.data(), n(sc_a));

    const auto an_a = field(c.angle_sites, &WidescreenAngleSite::address);
    const auto an_e = field(c.angle_sites, &WidescreenAngleSite::expected);
    gpu_ws_set_angle_sites(an_a.data(), an_e.data(), n(an_a));

    const auto &cone = c.aspect_cone_sites;
    const auto co_a = field(cone, &WidescreenAspectConeSite::address);
    const auto co_e = field(cone, &WidescreenAspectConeSite::expected);
    const auto co_o = field(cone, &WidescreenAspectConeSite::object_reg);
    const auto co_x = field(cone, &WidescreenAspectConeSite::x_reg);
    const auto co_z = field(cone, &WidescreenAspectConeSite::z_reg);
    const auto co_y = field(cone, &WidescreenAspectConeSite::y_reg);
    const auto co_g = field(cone, &WidescreenAspectConeSite::queue_guard);
    std::vector<i32> co_c;
    for (const WidescreenAspectConeSite &s : cone)
        co_c.push_back(s.cosine_threshold);
    // One call carries both the per-site arrays, which share the count of co_a, and the settings
    // common to all cone sites: the camera's forward vector, the object type offset, the
    // hysteresis and the queue limits. The cone test reads its forward offsets in the order x, z,
    // y, and uses one index for a queue's count address, capacity and type mask, so those three
    // lists must be in the same order.
    gpu_ws_set_aspect_cone(co_a.data(), co_e.data(), co_c.data(), co_o.data(), co_x.data(), co_z.data(),
                           co_y.data(), co_g.data(), n(co_a), c.forward_addr, c.forward_offsets.data(),
                           c.object_type_offset, c.hysteresis_pixels, c.queue_reserve,
                           c.queue_count_addrs.data(), c.queue_capacities.data(), c.queue_type_masks.data());
    // Automatic recognition is switched separately for screen-x tests and backdrops, apart from
    // the listed sites above.
    gpu_ws_set_auto_hooks(c.auto_screen_x, c.auto_backdrop);
    gpu_ws_bg2d_configure(c.layer_base, c.ring_base, c.map_size_addr, c.layer_stride_addr, c.ring_cols,
                          c.layer_count, c.layer_struct_stride, c.packet_cap);
}
