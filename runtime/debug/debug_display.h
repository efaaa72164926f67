/* The display commands served by their own library (debug_display): the list, the table that
 * library installs and the gate through which the core's command table reaches it. */
#ifndef PSX_DEBUG_DISPLAY_H
#define PSX_DEBUG_DISPLAY_H

#include "debug_internal.h"

// clang-format off
#define PSX_DEBUG_DISPLAY_COMMANDS(X) \
    X(video_info) \
    X(video_set) \
    X(display_aspect) \
    X(window_size) \
    X(scanline) \
    X(display_timing) \
    X(vblank_rate) \
    X(pace_state) \
    X(perf) \
    X(latency) \
    X(vk_perf) \
    X(frame_trace) \
    X(dynres) \
    X(dynres_force) \
    X(dynres_check) \
    X(hd_textures) \
    X(hd_uploads) \
    X(post_aa) \
    X(fmv_chroma) \
    X(texture_lod) \
    X(accurate_blending) \
    X(texture_filter) \
    X(dithering) \
    X(gl_ws_ablate) \
    X(gl_wide_fast) \
    X(gl_texwin_batch) \
    X(bloom) \
    X(post_shader) \
    X(gl_coh_ring) \
    X(gl_present_ring) \
    X(present_ring) \
    X(gpu_timeline) \
    X(present_image_ring_stats) \
    X(present_image_ring_get) \
    X(frame_perf) \
    X(batch_sites) \
    X(gl_fbo_peek) \
    X(gl_vram_diff) \
    X(gpu_state) \
    X(gpu_opcodes) \
    X(gpu_ring_stats) \
    X(gpu_frame_dump) \
    X(gp1_dump) \
    X(gte_state) \
    X(gte_ring_dump) \
    X(gte_intpl_dump) \
    X(gte_frame_stats) \
    X(gte_latch_dump) \
    X(nclip_stats) \
    X(present_screenshot) \
    X(screenshot_file) \
    X(screenshot_hires) \
    X(present_shot) \
    X(present_shot_seq) \
    X(host_osd_shot) \
    X(display_ring_get) \
    X(display_ring_aux) \
    X(display_ring_stats) \
    X(dump_buffer) \
    X(wide_full) \
    X(screenshot_wide_hires) \
    X(wide_shot) \
    X(capture_quads) \
    X(get_quads) \
    X(capture_mark) \
    X(resident_status) \
    X(resident_events) \
    X(overlay_dump) \
    X(overlay_loader_status) \
    X(overlay_candidates) \
    X(overlay_static_entries) \
    X(overlay_native_ring) \
    X(overlay_irq_suppress_on) \
    X(overlay_irq_suppress_off) \
    X(overlay_irq_ratelimit) \
    X(overlay_native_event_granularity) \
    X(overlay_diff_on) \
    X(overlay_diff_off) \
    X(overlay_shadow_dump) \
    X(overlay_shadow_detail) \
    X(overlay_fp_dump) \
    X(overlay_native_on) \
    X(overlay_native_off) \
    X(overlay_native_block) \
    X(overlay_cps_probe) \
    X(overlay_capture_dump) \
    X(overlay_rescan) \
    X(autocompile_status) \
    X(autocompile_run) \
    X(geom_correction) \
    X(pgxp) \
    X(pgxp_tri_ring) \
    X(pgxp_store_ring) \
    X(pgxp_shadow) \
    X(pgxp_miss_ring) \
    X(ws_aspect_cone_site) \
    X(ws_margin) \
    X(ws_hud_mode) \
    X(ws_tag_stats) \
    X(ws_aspect) \
    X(ws_nw) \
    X(ws_backdrop_ring) \
    X(ws_ui_groups) \
    X(ws_backdrop_margin) \
    X(ws_backdrop_stretch) \
    X(ws_dbg_stretch) \
    X(ws_far_threshold) \
    X(ws_dome) \
    X(ws_dome_probe) \
    X(ws_census) \
    X(kpl6_freshfix) \
    X(render_thread) \
    X(frame_gen) \
    X(gl_interp) \
    X(render_pass_stats) \
    X(openxr_stats) \
    X(openxr_views) \
    X(openxr_control) \
    X(openxr_input) \
    X(openxr_hands) \
    X(stereo_stats) \
    X(stereo_dump) \
    X(render_pass_dump) \
    X(render_pass_refuse)
// clang-format on

/* One handler of the library per listed command, in list order; null until installed. */
extern const DebugHandler *g_debug_display_handlers;
#define PSX_DEBUG_DISPLAY_INDEX(name) kDebugDisplay_##name,
enum { PSX_DEBUG_DISPLAY_COMMANDS(PSX_DEBUG_DISPLAY_INDEX) kDebugDisplayCount };
#undef PSX_DEBUG_DISPLAY_INDEX

/* The widened display picture as a PNG at path in the debug folder: null on success with its
 * size stored through the non-null pointers, else the error text. Emulation thread. */
PSX_EXTERN_C_BEGIN
const char *write_wide_png(const char *path, unsigned *width, int *height);
/* Freezes the capture rings at this frame with a wide screenshot of it; nothing while frozen. */
void debug_server_capture_mark(void);
PSX_EXTERN_C_END

#endif
