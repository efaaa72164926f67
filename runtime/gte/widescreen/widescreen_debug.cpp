/* The widescreen snapshot the debug server prints and the frame loop copies into its
 * per-frame record, taken on request from the layer's current state. */
#include <cstring>

#include "debug.h"
#include "widescreen_internal.h"

extern "C" {

void gpu_ws_get_debug(WidescreenDebugInfo *out) {
    if (!out) return;
    // Clearing the whole record first means that a field not assigned below, and any padding,
    // reads as zero.
    std::memset(out, 0, sizeof *out);
    const int native_43 = gpu_ws_present_native_43();
    out->configured = ws_xnum != ws_xden;
    // A widened aspect may be configured and still inactive while the picture is being presented
    // at 4:3.
    out->active = out->configured && !native_43;
    out->game_mode = ws_game_mode();
    out->present_native_43 = native_43;
    out->x_margin = psx_ws_x_margin();
    out->activation_margin = psx_ws_activation_margin();
    out->squash[0] = ws_xnum;
    out->squash[1] = ws_xden;
    out->mode = ws_mode;
    out->nw_extra = ws_nw_extra();
    out->view_anchor = ws_view_enabled();
    const i32 o = ws_native_wide_active() ? ws_nw_configured_offset() : 0;
    // A stored view is used only if it dates from this frame or the previous one. Otherwise the
    // symmetric native-wide offset stands in, or 0 outside that mode, with no shift or padding.
    // The unsigned difference survives a wrap of the frame counter.
    const bool fresh = out->view_anchor && static_cast<u32>(s_frame_count) - ws_view_frame <= 1u;
    out->view_left = fresh ? ws_view[0] : o;
    out->view_right = fresh ? ws_view[1] : o;
    out->view_shift = fresh ? ws_view[2] : 0;
    out->view_padding[0] = fresh ? ws_view[3] : 0;
    out->view_padding[1] = fresh ? ws_view[4] : 0;
    out->cur_frame = s_frame_count;
    out->bg2d_generations = g_bg2d_host_generation;
    out->last_tag_frame = ws_last_tag_stamp;
    out->last_3d_frame = ws_last_3d_stamp;
    out->gte_verts = ws_gte_prev_verts;
    out->last_world3d_frame = ws_sust_world3d_stamp;
    out->ovh_prims = ws_ovh_prev;
    out->last_ovh_frame = ws_sust_ovh_stamp;

    out->auto_ui.configured = ws_auto_ui_squash;
    out->auto_ui.in_place = ws_auto_ui_in_place;
    out->auto_ui.dense = ws_auto_ui_dense;
    // The rank marker 0xFFFF is reported as -1, so it cannot be mistaken for a real position.
    out->auto_ui.ot_rank = ws_ui_prepass_rank == 0xFFFF ? -1 : ws_ui_prepass_rank;
    out->auto_ui.candidates = ws_auto_ui_candidate_count;
    out->auto_ui.transforms = ws_auto_ui_transform_count;

    WsCullStats cull;
    gpu_ws_get_cull_stats(&cull);
    // The sizes come from the source arrays, so the arrays in the snapshot must have the same
    // element type and at least as many entries.
    std::memcpy(out->aspect_cone.counters, cull.cone, sizeof cull.cone);
    std::memcpy(out->aspect_cone.queue_highwater, cull.cone_queue_highwater, sizeof cull.cone_queue_highwater);
    out->terrain_angle.calls = cull.angle_calls;
    out->terrain_angle.identity_43 = cull.angle_identity_43;
    out->terrain_angle.max_vanilla = cull.angle_max_vanilla;
    out->terrain_angle.max_widened = cull.angle_max_widened;

    WsBdxResult b;
    ws_bdx_get_result(&b);
    // The veto is worked out for the current frame, whereas the values below belong to the last
    // evaluation, whose frame is in eval_frame. The two can therefore differ in age.
    out->backdrop.veto = ws_bdx_vetoes(s_frame_count);
    out->backdrop.eval_frame = (u32)b.result_frame;
    out->backdrop.rects = (u32)b.result_rects;
    out->backdrop.last_short = b.short_frame;
    out->backdrop.full = (i32)b.centre_covered;
    out->backdrop.short_ = (i32)b.margins_open;
    // Without rectangles the smallest and largest x hold no position, so both are shown as 0.
    out->backdrop.x[0] = b.result_rects ? b.result_min_x : 0;
    out->backdrop.x[1] = b.result_rects ? b.result_max_x : 0;
    out->backdrop.reveal = b.result_offset;
    out->backdrop.canon_pct = b.centre_pct;
    out->backdrop.left_pct = b.left_pct;
    out->backdrop.right_pct = b.right_pct;
    out->backdrop.evaluations = b.evaluations;
    out->backdrop.short_frames = b.short_backdrops;
}

} // extern "C"
