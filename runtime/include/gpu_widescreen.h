/* Widescreen layer as the GPU's command decoder and software rasteriser see it: the widening
 * state and the per-primitive transforms the decoder calls at fixed points.
 *
 * Index
 *   [SECTION] State
 *   [SECTION] Primitive transforms
 *   [SECTION] Primitive tagging
 *   [SECTION] Per-frame detection state
 *   [SECTION] Per-command bookkeeping
 *   [SECTION] Configuration and modes
 *   [SECTION] Margins, layout and the 2D view window
 *   [SECTION] Scene decision
 *   [SECTION] Guest-site registries
 *   [SECTION] Culling hooks
 *   [SECTION] Adaptive backdrop
 *   [SECTION] 2D background layers
 *   [SECTION] Diagnostics
 *   [SECTION] Game description (C++)
 */
#ifndef PSX_GPU_WIDESCREEN_H
#define PSX_GPU_WIDESCREEN_H

#include "gte.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] State ------------------------------------------------------------------------- */
extern int ws_mode; /* 2 = native-wide */
extern int ws_xnum; /* widening ratio ws_xnum / ws_xden; equal when none */
extern int ws_xden;
int ws_disp_w(void);               /* display width; 320 when unknown */
int draw_area_wide_x_margin(void); /* extra columns beside the drawing area; <= 0 none */
int psx_ws_prim_in_backdrop(void); /* non-zero when the current primitive is background */
void ws_nw_sync_target(void);      /* re-derive the renderer's wide surfaces and target */

/* [SECTION] Primitive transforms ---------------------------------------------------------- */
int ws_nw_hud_shift(int x, int w);
void ws_nw_hud_shift_vertices(i32 *x, int n);
int ws_sprt_fixed_transform(i32 *x, i32 *y, int size, i32 *h); /* 0: no widening */
void ws_expand_fullscreen_rect(i32 *x, int y, i32 *w, int h);
void ws_screen_transform_quad(i32 x[4]);
void ws_auto_ui_transform_part(i32 *x, i32 *y, int n);
void ws_auto_ui_transform_quad(i32 x[4], i32 y[4]);
int ws_auto_ui_transform_rect(i32 *x, i32 *y, i32 *w, i32 *h); /* non-zero when changed */
void ws_nw_backdrop_stretch_quad(i32 x[4], i32 y[4]);
int ws_nw_radial_mask_transform(i32 x[4], i32 y[4]); /* bit 0: applied */
int ws_tagged_anchor(i32 *anchor);                   /* non-zero: anchor tagged */
/* Tags of the executing packet that the decoder acts on itself: screen masks, reveal clears,
 * repeated and feedback rectangles. The result is 0 when untagged, the pitch for a repeat, else 1. */
enum { WS_PACKET_SCREEN_MASK, WS_PACKET_REVEAL_CLEAR, WS_PACKET_REPEAT, WS_PACKET_FEEDBACK };
int ws_packet_tag_value(int kind);
/* The squash screen tag of the executing packet: its anchor, tile pitch and tile width. */
int ws_screen_tag_fields(i32 *anchor, i32 *pitch, i32 *tile_width); /* 1 when tagged */
int ws_hud_sprt_enabled(void); /* untagged HUD sprites are widened by screen thirds */
typedef struct WsFeedbackSpan {
    i32 screen_x, tex_x, width;
} WsFeedbackSpan;
/* The margin spans (0..2) a feedback rectangle refills from the texels beside the view's edges. */
int ws_feedback_rect_spans(i32 x, i32 w, i32 tex_x, i32 left, i32 view_w, i32 margin, WsFeedbackSpan out[2]);

/* [SECTION] Primitive tagging ------------------------------------------------------------- */
/* Hooks tag packets by guest address (packet key) while the game builds its list; a tag lives
 * for its frame and the two after it. Taggers store nothing for a packet they cannot read or
 * whose shape does not fit. Queries are about the packet the GPU is executing. */
typedef struct WsPacketGuard {
    u32 words;
    u64 hash;
} WsPacketGuard;
u64 ws_packet_hash(const u32 *words, int n); /* content hash of n command words */
void ws_prepass_packet_guard(WsPacketGuard *out, const u32 *words, int n);
int ws_hud_command_words(u32 addr, u32 words[12], int *out_n); /* 1 when read */
void psx_ws_sprite_tag(CPUState *cpu);                          /* packet at a0 */
void gpu_ws_tag_hud_prim(u32 node, int side);
void gpu_ws_tag_hud_prim_projected(u32 node, int side);
void gpu_ws_tag_background_prim(u32 node);
void gpu_ws_tag_black_reveal_rect(u32 node);
void gpu_ws_tag_repeat_rect(u32 node, int period); /* period 1..4096 pixels */
void gpu_ws_tag_feedback_rect(u32 node);
void gpu_ws_tag_screen_mask_quad(u32 node);
void gpu_ws_tag_radial_screen_mask_quad(u32 node, float scale); /* scale 1..64 */
void gpu_ws_tag_screen_prim(u32 node, int anchor_x);
void gpu_ws_tag_tiled_strip(u32 node, int anchor_x, int pitch, int tile_width);
void gpu_ws_tag_stretched_prim(u32 node, int x0, int x1, int left_anchor, int right_anchor);
void gpu_ws_tag_hud_primitive(u32 packet, int side);
void gpu_ws_tag_world_primitive(u32 packet, int world);
int gpu_ws_set_gte_sxy_tracking(int on); /* the resulting switch */
int gpu_ws_gte_sxy_recent(int x, int y); /* projected there within the last 8 frames */
typedef struct WsTagStats {
    u64 requests, rejected, hits, stale, mismatches;
    u32 last_tag_frame, last_hit_frame;
} WsTagStats;
void gpu_ws_get_tag_stats(WsTagStats *hud, WsTagStats *background);
void gpu_ws_get_role_stats(WsTagStats *a, WsTagStats *b); /* not kept: both zero-filled */
extern u16 gp0_ot_rank; /* empty ordering-table nodes passed in this list; 0xFFFF between lists */

/* [SECTION] Per-frame detection state ---------------------------------------------------- */
/* Called on GPU reset and snapshot load: scene latch, tag tables and recent-activity stamps
 * (stamped 1000 frames before frame). */
void ws_reset_frame_state(u32 frame);
void ws_split_reset(void);     /* split-screen record cleared, both ages 255 */
void ws_split_on_vblank(void); /* ages the split-screen detector at the end of a frame */
void ws_fmv_reset(void);       /* movie-frame cache emptied, scene hold reset */
/* Render-pass checkpoints of the layer's presentation state and split-screen record. The layer
 * keeps the copy; restore_scalars re-applies the detector scalars, scene latch, scene hold and
 * movie cache after ws_nw_sync_target may have moved them. */
void ws_pass_presentation_save(void);
void ws_pass_presentation_restore(void);
void ws_pass_presentation_restore_scalars(void);
extern int ws_clear_reveal_cfg;        /* option: clear the side areas revealed by widening */
void split_trace_note_draw_area(void); /* after each change of the drawing area */

/* [SECTION] Per-command bookkeeping ------------------------------------------------------- */
/* An auto-UI prepass entry of the current frame. */
typedef struct WsUiPrepassEntry {
    u32 key;    /* packet key of the item */
    i32 shared; /* non-zero: drawn once for each screen half */
} WsUiPrepassEntry;

extern i32 ws_view[5]; /* view record of the last packet; words 3 and 4 are the pads */
extern u32 ws_view_frame;
extern u32 ws_view_camera_addr; /* non-zero: a view camera is configured */
extern int ws_view_manual;
extern u32 ws_nw_left_hud_packet_lo, ws_nw_left_hud_packet_hi;
extern int ws_local_viewport_cfg;
extern u32 ws_local_viewport_state_addr;
extern int ws_local_viewport_state_value_count; /* 0..8 */
extern u32 ws_local_viewport_state_values[8];
extern u8 split_recent_left_age, split_recent_right_age;
extern WsUiPrepassEntry ws_ui_prepass[256];
extern int ws_ui_prepass_count; /* 0..256 */
extern int ws_census_on;
extern u32 g_bg2d_host_size; /* 0: no 2D-background host arena */
extern u32 g_bg2d_host_generation; /* frames in which layer 0 began while an arena is set */

int ws_view_enabled(void);
void ws_view_packet(i32 record[5]);
int ws_explicit_hud_anchor_ex(i32 *out_side, i32 *out_projected); /* 1: a HUD anchor tag matches */
int ws_tagged_world_primitive(void);
int psx_ws_prim_is_tagged(void);
u32 ws_bg2d_host_packet(void); /* the host packet's start (source - 4), else 0 */
void prim_sx_extent(u8 opcode, i32 *xmin, i32 *xmax);
int ws_local_viewport_layout(i32 *base_x, i32 *width, i32 *widened, i32 *offset);
int ws_nw_configured_offset(void);
void ws_bdx_rect(int x0, int y0, int x1, int y1);
void ws_bdx_evaluate(void);
const void *ws_auto_ui_item(void);
int gpu_ws_census_set(int on); /* the resulting switch; off at start-up */
u64 gpu_ws_census_seq(void);   /* records ever written */
/* The folder census dumps go into ("dumps" until the host sets one beside the program). */
void gpu_ws_census_set_dump_dir(const char *dir);
/* Writes the records of frames [lo, hi] as CSV to a plain file name in the dump folder: the rows
 * written, 0 (no file) before any record, 0xFFFFFFFF for a refused name or a failed write. */
u32 gpu_ws_census_dump(u32 frame_lo, u32 frame_hi, const char *name);
/* Split screen: this frame's halves seen, and the display size the ages belong to. */
typedef struct WsSplitTrace {
    u8 left_seen, right_seen;
    u16 display_w, display_h;
} WsSplitTrace;
extern WsSplitTrace split_trace_this;
extern u16 split_recent_display_w, split_recent_display_h;
void gpu_ws_set_local_viewport_state_gate(u32 addr, const u32 *values, int n); /* first 8 kept */
int gpu_last_frame_vertical_split_screen(void);
void gpu_vertical_split_debug(int *out_split, int *out_left_age, int *out_right_age);
int gpu_ws_display_width(void); /* the local view width in split screen, else the display's */

/* Owned by the GPU's decoder, read by the layer. */
typedef struct WsCensusRecord {
    u32 frame, src_addr;
    u16 cam_x, cam_y;
    i16 x, y, xmin, xmax;
    u16 base_x;
    u8 opcode, tagged;
} WsCensusRecord;
enum { WS_CENSUS_SLOTS = 2097152 };
extern WsCensusRecord *ws_census; /* allocated on first use, then a ring */
extern u64 ws_census_seq;

/* Backdrop extent record. Invariant while active: columns <= 1024, rows <= 32. */
typedef struct WsBdx {
    u32 frame;
    i32 active, pending, width, height, side_offset, first_x, columns, rows_per_cell, rows;
    i32 smallest, largest, count;
    u32 cells[1024]; /* 32,768-bit cell bitmap */
    u32 tail[64];    /* the evaluator's own block; zeroed when the frame count goes back */
} WsBdx;
extern WsBdx ws_bdx;
extern u32 ws_ovh_frame, ws_ovh_count, ws_ovh_prev, ws_last_ovh_stamp, ws_sust_ovh_stamp;
extern u32 ws_last_3d_stamp;
extern int ws_shared_ui_copy; /* -1 idle; 0 or 1 while a shared item's copy is drawn */
int gpu_bg_phase_over(void);  /* a Gouraud-shaded polygon has run in this frame */

/* [SECTION] Backdrop decision and native-wide options --------------------------------------- */
void gpu_ws_set_nw_phase_backdrop(int on);
void gpu_ws_set_nw_textured_edges(int on, int pct);
void gpu_ws_set_nw_hud_corners(int on);
int gpu_ws_set_nw_hud_tag_rects(int on); /* the stored value */
void gpu_ws_set_nw_left_hud_packet_range(u32 lo, u32 hi);
void gpu_ws_set_nw_backdrop(int on);
void gpu_ws_set_nw_flat_backdrop(int on);
int gpu_ws_nw_flat_backdrop_enabled(void);
int gpu_ws_background_stretch_active(void);
int gpu_ws_background_requires_full_composite(void);
/* Debug gate: 0 off; 1 source range, 2 CLUT, 3 texture page, 4 tagged, 5 textured untagged,
 * 6 textured, 7 all, 8 untextured. */
extern int g_dbg_mode;
extern u32 g_dbg_lo, g_dbg_hi, g_dbg_clut;
extern u32 g_dbg_match_n, g_dbg_match_tagged; /* latched once per presented frame */
extern u32 g_bdg_src_lo, g_bdg_src_hi, bdg_src_frame;
extern int g_ws_tex_edge_pct;
u32 psx_ws_dbg_gate_frame_snapshot(void); /* latches and restarts the counts; the tagged count */


/* [SECTION] Configuration and modes ------------------------------------------------------- */
/* Mode 0 off, 1 squash (the GTE narrows X by ws_xnum/ws_xden), 2 native-wide (the renderer draws
 * a surface 2 * offset wider). Neutral at start: mode 0, 4:3, margin 0. Emulation thread. */
void gpu_ws_configure(int num, int den, u32 hud_anchor, int hud_sprt, int mode);
void gpu_ws_set_full_2d(int on);
void gpu_ws_set_auto_ui_in_place(int on);
void gpu_ws_set_auto_ui_proportional(int on);
extern int g_ws_auto_ui_proportional_cfg; /* the game description's, which a mod session returns to */
void gpu_ws_set_auto_ui_squash(int on); /* also restarts the HUD prepass */
void gpu_ws_set_clear_reveal(int on);
void gpu_ws_set_gte_game_mode(int on);
void gpu_ws_set_precise_nclip(int on); /* then re-decides whether precise geometry runs */
void gpu_ws_set_gameplay_state_gate(u32 addr, const u32 *values, int count); /* first 16 kept */
void gpu_ws_set_cull_guard_pixels(int pixels);                               /* clamped to 0..256 */
void gpu_ws_set_activation_guard_pixels(int pixels);                         /* clamped to 0..256 */
void gpu_ws_set_local_viewport_native_wide(int on);
void gpu_ws_set_netplay_local_viewport(int on, int slot); /* slot 1 right half, else left */
void gpu_ws_set_local_view_only(int on);
void gpu_ws_set_local_view_scope(int open);
void gpu_ws_set_margin_override(int pixels); /* >= 0 forces the margin; negative clears */
typedef int (*WsScenePredicate)(void);
void psx_mod_set_world_scene_predicate(WsScenePredicate fn);
void psx_mod_set_retained_scene_predicate(WsScenePredicate fn); /* also drops the held decision */
void gpu_ws_set_native_scene_predicate(WsScenePredicate fn);
int gpu_ws_local_view_only(void);
int ws_full_2d_mode(void); /* the full-2D option, or PSX_WS_FORCE_2D beginning with "1" */
/* Native-wide projection correction: the switch the mod plan and debug server set (PGXP and
 * projection tracking re-decided; pgxp_set_enabled's result), and the vertices it has moved. */
int psx_mod_set_native_wide_projection_correction(int on);
int gpu_ws_native_wide_projection_correction(u64 *out_vertices);
void psx_mod_set_native_wide_near_clip(void); /* offered to mods; does nothing */
int ws_explicit_cmp_u32(const void *a, const void *b); /* qsort order of u32 guest sites */

/* [SECTION] Margins, layout and the 2D view window ---------------------------------------- */
int psx_ws_x_margin(void);          /* pixels the culling hooks admit beyond each edge */
int psx_ws_activation_margin(void); /* margin + activation guard while the margin is positive */
int psx_ws_x_margin_320(void);      /* the margin in 320-pixel units */
int gpu_ws_configured_x_reveal(void); /* ws_nw_configured_offset under its mod-facing name */
int ws_nw_extra(void);              /* 2 * offset while native-wide is in force, else 0 */
int ws_nw_present_width(void);      /* width the frame is presented at */
int ws_disp_x(void);                /* VRAM x of the local viewport, else 0 */
int gpu_ws_netplay_local_viewport_base_x(void);
/* The local viewport's wide width, else 0. Any thread: the emulation thread publishes it each
 * time it works the layout out, so another thread may see a value one frame old. */
int gpu_ws_netplay_local_viewport_width(void);
int ws_vertical_split_active(void);     /* both halves drawn within 8 frames and the gate accepts */
int psx_ws_local_viewport_width(int v); /* a loaded viewport width, widened in split-screen squash */
int ws_native_wide_active(void);        /* mode 2 and not presented at native 4:3 */
int gpu_ws_precise_nclip_enabled(void); /* precise back-face tests asked for and a margin exists */
int gpu_ws_set_manual_view_anchor(int on, int anchor); /* the renderer's answer, or the old flag */
void gpu_ws_set_view_anchor(u32 camera, u32 min, u32 max, u32 active);
int gpu_ws_set_view_bounds_override(int on, i32 min, i32 max); /* the resulting switch */
void ws_view_sample(void); /* the window from the guest camera, once per 2D background frame */

/* [SECTION] Scene decision ---------------------------------------------------------------- */
int ws_game_mode(void); /* 1 while the scene counts as gameplay */
/* Scene statistics kept by the projection count and the tagger; stamps are frame numbers. */
extern u32 ws_gte_frame, ws_gte_count, ws_gte_prev_verts;
extern u32 ws_last_gte_stamp, ws_last_world3d_stamp, ws_sust_world3d_stamp, ws_last_tag_stamp;
/* Inputs the decision takes from the primitive classification: the 2D-scene latch and the
 * backdrop veto. */
int ws_scene_is_2d(u32 frame, int overhang_recent, int world_recent);
void ws_scene_latch_clear(void);
int ws_bdx_vetoes(u32 frame); /* a sustained short backdrop vetoes widening this frame */
void ws_ui_prepass_reset(void);

/* [SECTION] Guest-site registries --------------------------------------------------------- */
/* A site is a guest instruction address with its top three bits cleared. Setters copy; the
 * caller keeps its arrays. Set up before the guest runs, or between instructions. */
enum { WS_SORTED_SITE_CAP = 256, WS_SHORT_SITE_CAP = 16, WS_PAIRED_SITE_CAP = 256, WS_IMM_CAP = 8 };
/* Non-zero while a registry holds a site (or automatic recognition is on) and a margin can be
 * non-zero: the interpreter then runs its hooked path and asks the registries. */
extern int g_psx_ws_sites_live;
extern int g_psx_ws_sxy_cull_n; /* SXY fold records stored; 0 disables the AND hook */
/* Bit (site >> 2) & 0xFFFF is set for every site of every registry: a clear bit means the
 * instruction is no configured site of any kind, so only the automatic recognisers apply. */
extern u32 g_psx_ws_site_filter[2048];
static inline int psx_ws_site_maybe(u32 pc) {
    const u32 k = (pc >> 2) & 0xFFFFu;
    return (int)((g_psx_ws_site_filter[k >> 5] >> (k & 31)) & 1u);
}
int ws_explicit_store(u32 *table, const u32 *values, int count, const char *name); /* stored count */
int gpu_ws_set_cull_screen_x_sites(const u32 *sites, int count);
int gpu_ws_set_explicit_cull_sites(const u32 *bias, int nbias, const u32 *slti, int nslti, const u32 *range,
                                   int nrange);
int gpu_ws_set_bias_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_slti_lower_cull_sites(const u32 *sites, int count);
int gpu_ws_set_negsub_cull_sites(const u32 *sites, int count);
int gpu_ws_set_vxrange_cull_sites(const u32 *sites, int count);
int gpu_ws_set_depth_cull_sites(const u32 *sites, int count);
int gpu_ws_set_plane_nx_sites(const u32 *sites, int count);
int gpu_ws_set_xclip_load_sites(const u32 *sites, int count);
int gpu_ws_set_branch_cull_sites(const u32 *bltz, int nbltz, const u32 *bgez, int nbgez, const u32 *keep,
                                 int nkeep);
int gpu_ws_set_clip_edge_x_load_sites(const u32 *sites, int count, int width); /* the width kept */
int psx_ws_clip_edge_width(void);                                              /* 320 by default */
int psx_ws_is_cull_screen_x_site(u32 pc);
int psx_ws_is_cull_bias_site(u32 pc);
int psx_ws_is_cull_slti_site(u32 pc);
int psx_ws_is_cull_range_site(u32 pc);
int psx_ws_is_cull_bias_lower_site(u32 pc);
int psx_ws_is_cull_slti_lower_site(u32 pc);
int psx_ws_is_cull_negsub_site(u32 pc);
int psx_ws_is_cull_vxrange_site(u32 pc);
int psx_ws_is_cull_depth_site(u32 pc);
int psx_ws_is_cull_plane_nx_site(u32 pc);
int psx_ws_is_cull_xclip_load_site(u32 pc);
int psx_ws_is_cull_bltz_site(u32 pc);
int psx_ws_is_cull_bgez_site(u32 pc);
int psx_ws_is_cull_branch_keep_site(u32 pc);
int psx_ws_is_cull_clip_edge_x_load_site(u32 pc);
void gpu_ws_set_local_viewport_width_sites(const u32 *sites, int count); /* 16 */
int psx_ws_is_local_viewport_width_site(u32 pc);
void psx_ws_set_backdrop_sites(const u32 *sites, int count); /* 16 */
int psx_ws_is_backdrop_site(u32 pc);
void gpu_ws_set_signed_x_bound_sites(const u32 *sites, const u32 *expected, int count); /* 64 */
int psx_ws_is_signed_x_bound_site(u32 pc, u32 insn);
/* Refuses (0, with a message, registry emptied) a count outside 0..256. */
int gpu_ws_set_masked_reject_sites(const u32 *sites, const u32 *expected, const u32 *masks, int count);
void gpu_ws_set_packed_x_sites(const u32 *sites, const u32 *expected, int count);
void gpu_ws_set_cull_keep_sites(const u32 *sites, const u32 *expected, const i32 *results, int count);
/* Four entries per site in each array; entries whose count is not 3 or 4 are skipped. */
void gpu_ws_set_sxy_cull_sites(const u32 *vertex_counts, const u32 *fold_sites, const u32 *fold_expected,
                               const u32 *vertex_regs, const u32 *consumer_sites, const u32 *consumer_expected,
                               int count);
void gpu_ws_set_cull_scale_sites(const u32 *sites, const u32 *expected, const u32 *operand_rt,
                                 const i32 *half_extents, int count);
void gpu_ws_set_angle_sites(const u32 *sites, const u32 *expected, int count); /* clears the statistics */
/* Every array may be null; the cone's object table, latch and counters restart. */
void gpu_ws_set_aspect_cone(const u32 *sites, const u32 *expected, const i32 *cosines, const u32 *object_regs,
                            const u32 *x_regs, const u32 *z_regs, const u32 *y_regs, const u32 *queue_guards,
                            int count, u32 forward_addr, const u32 *forward_offsets, u32 object_type_offset,
                            int hysteresis_pixels, int queue_reserve, const u32 *queue_count_addrs,
                            const u32 *queue_capacities, const u32 *queue_type_masks);
/* Mod lists: every word is checked; a bad list is refused (0, with a message) and both NCLIP
 * lists are emptied, so that mod's back-face rescues are off. 1 when stored. */
int psx_mod_set_native_wide_nclip_zero_sites(const u32 *sites, const u32 *expected, int count);
int psx_mod_set_native_wide_nclip_sites(const u32 *sites, const u32 *expected, int count);
int psx_mod_set_native_wide_nclip_previous_site(u32 site, u32 expected); /* 1 when marked */
u64 gpu_ws_native_wide_nclip_rescues(void);
void gpu_ws_set_cull_imms(const u32 *width_imms, int nwidth, const u32 *height_imms, int nheight);
int psx_ws_is_cull_w_imm(u32 value);
void gpu_ws_set_auto_hooks(int cull, int backdrop);
int psx_ws_auto_cull_on(void);
int psx_ws_auto_backdrop_on(void);

/* [SECTION] Culling hooks ----------------------------------------------------------------- */
/* Each returns the guest's own value or result while the margin is 0. */
int psx_ws_cull_slti(i32 x, i32 bound);
int psx_ws_cull_slti_lower(i32 x, u32 imm);
int psx_ws_cull_sltiu(u32 x, u32 bound);
int psx_ws_cull_sltu_band(u32 x, u32 bound);
int psx_ws_cull_vxrange(u32 x, u32 imm);
int psx_ws_cull_bltz(i32 x);
int psx_ws_cull_bgez(i32 x);
int psx_ws_cull_bltz_hi(i32 x);
u32 psx_ws_cull_lui_hi(u32 imm);
i32 psx_ws_screen_x_bound(i32 v);
i32 psx_ws_player_x_bound(i32 v);
i32 psx_ws_depth_bound(i32 v);
i32 psx_ws_plane_nx(i32 nx);
i32 psx_ws_xclip_bound(i32 v);
i32 psx_ws_clip_edge_x(i32 v, i32 width);
u32 psx_ws_cull_sxy_and(u32 fold, u32 vertex);
int psx_ws_masked_reject(u32 outcode, u32 mask);
int psx_ws_cull_keep_result(int native, int forced);
i32 psx_ws_cull_scale(i32 v, i32 half_extent);
u32 psx_ws_angle_widen(u32 angle);            /* 4096ths of a turn */
u32 psx_ws_widen_angle_q12(u32 angle, int margin_320);
int psx_ws_masked_reject_site(u32 pc, u32 insn, u32 value, int native);
int psx_ws_cull_packed_x_site(u32 pc, u32 insn, u32 rs, u32 rt, u32 *result);
int psx_ws_cull_keep_site(u32 pc, u32 insn, u32 native, u32 *result);
typedef u32 (*WsWordReader)(u32 addr);
int psx_ws_sxy_cull_vertex_reg(u32 pc, u32 insn, WsWordReader read); /* register, or 0 */
int psx_ws_cull_scale_site(u32 pc, u32 insn, u32 rs, u32 rt, u32 *result);
int psx_ws_angle_site(u32 pc, u32 insn, u32 *result);
int psx_ws_aspect_cone_site(const CPUState *ctx, u32 pc, u32 insn, u32 native, u32 *result);
int psx_ws_aspect_cone_result(u32 pc, int native, u32 object, i32 x, i32 z, i32 y);
int psx_ws_aspect_cone_contains(i32 x, i32 z, i32 y, i32 fx, i32 fz, i32 fy, int cosine, int margin);
int psx_ws_nclip_branch(u32 pc, u32 insn, u32 value, int native);
int psx_ws_func_has_screen_cull(const u32 *words, int count);
int psx_ws_cull_bltz_at(const u32 *words, int count, int index);
/* Angle widening and aspect-cone counters, in the order the debug record lists them. */
typedef struct WsCullStats {
    u64 angle_calls, angle_identity_43;
    u32 angle_max_vanilla, angle_max_widened;
    u64 cone[8]; /* calls, identity at 4:3, vanilla, visible, guard, hysteresis keeps, outside, queue rejects */
    u32 cone_queue_highwater[3];
} WsCullStats;
void gpu_ws_get_cull_stats(WsCullStats *out);

/* [SECTION] Adaptive backdrop ------------------------------------------------------------- */
extern int g_ws_bd_margin;      /* 0 off, -2 adaptive: backdrop edges move outward by the margin */
extern int g_ws_bd_from_interp; /* the interpreter writes its own ring entry for the next value */
i32 psx_ws_backdrop_x(i32 x);   /* a stored backdrop x mapped into the widened frame */
int psx_ws_backdrop_preload(void);
i32 psx_ws_backdrop_value(i32 v, int right_edge, i32 constant);
void psx_ws_backdrop_ring_note(u32 pc, int kind, i32 constant, i32 source, i32 result, i32 extra, i32 camera,
                               i32 count, u32 base, u32 list);
void gpu_ws_set_adaptive_backdrop_preload(int on);
int psx_ws_backdrop_ring_json(char *buf, int size); /* length of the whole text */
/* The guest range the last backdrop site read, published after it ran with a layer count. */
extern u32 g_ws_backdrop_lo, g_ws_backdrop_hi;
/* The automatic-UI prepass's groups as JSON members; the full length, never past size. */
int psx_ws_ui_groups_json(char *buf, int size);

/* [SECTION] 2D background layers ------------------------------------------------------------ */
/* Layout of the game's scrolling layers (game.toml [widescreen.bg2d]); 0 when a value is zero or
 * the ring width is not a power of two, and nothing is changed. */
int gpu_ws_bg2d_configure(u32 layer_base, u32 ring_base, u32 map_size_addr, u32 layer_stride_addr, u32 ring_cols,
                          u32 layer_count, u32 layer_struct_stride, u32 packet_cap);
int gpu_ws_bg2d_set_parent_links(int on);        /* the stored flag */
int gpu_ws_bg2d_set_host_arena(u32 base, u32 size); /* off unless 32-byte aligned and >= 32; 0 */
/* A layer's packets lie in [first, last) of the frame it was bracketed in. Windows are five
 * words: left, right, shift, pad_left, pad_right. */
typedef struct WsViewLayer {
    u32 first, last, frame;
    i32 view[5];
} WsViewLayer;
extern WsViewLayer ws_view_layers[8];
extern int ws_view_layer; /* bracketed now; -1 none */
void gpu_ws_bg2d_begin_view_layer(int layer, u32 first_packet, u32 independent_mask);
int gpu_ws_bg2d_end_view_layer(int layer, u32 last_packet); /* the window's right pad */
int gpu_ws_bg2d_get_view(int layer, i32 out[5]);            /* display width, 0 when not widened */
void ws_bg2d_layer_view(i32 out[5], int layer);             /* the window kept inside the layer's map */
int ws_bg2d_host_view(i32 out[5]);         /* 1 with the window of the executing host packet */
int ws_bg2d_layer_packet_view(i32 out[5]); /* 1 with the window of a fresh layer holding the packet */
void ws_bg2d_reset(void);                  /* view layers and once-per-frame stamps */
/* Site hooks: each takes the game's value and returns the one to use. */
int psx_ws_bg2d_cols(int n);
int psx_ws_bg2d_startcol(int col, u32 mask);
i32 psx_ws_bg2d_startx(i32 x);
i32 psx_ws_bg2d_stream_left(i32 x);
i32 psx_ws_bg2d_stream_right(i32 x);
int psx_ws_bg2d_undercap(int count, int cap);
int psx_ws_kpl6_bg_cols(int n);
int psx_ws_kpl6_bg_startcol(int col);
i32 psx_ws_kpl6_bg_startx(i32 x);
i32 psx_ws_kpl6_bg_stream_left(i32 x);
i32 psx_ws_kpl6_bg_stream_right(i32 x);
u32 psx_ws_kpl6_bg_bufbase(u32 x);
int psx_ws_kpl6_bg_undercap(int count);
void psx_ws_kpl6_bg_stage_init(void); /* clears the margins of the shown buffers once per frame */
void psx_ws_kpl6_bg_refill_all(void); /* the ring columns the wider view shows, from the map */
int bg2d_fill_column(int layer, i32 x, i32 y, i32 scroll_x, int write, u32 *total, u32 *bad);
/* Debug switches: the refill, its last column count, and the ring compared with the map. */
int gpu_ws_kpl6_set_freshfix(int on);
int gpu_ws_kpl6_freshfix_get(void);
int gpu_ws_kpl6_refill_cols(void);
int gpu_ws_kpl6_validate(u32 *out_bad); /* entries compared */

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
/* The layer's state for the debug server and the frame loop's per-frame record, in the order
 * the debug server prints it. */
typedef struct WidescreenDebugInfo {
    i32 configured, active, game_mode, present_native_43, x_margin, activation_margin;
    i32 squash[2];
    i32 mode, nw_extra, view_anchor, view_left, view_right, view_shift;
    i32 view_padding[2];
    u64 cur_frame;
    u32 bg2d_generations, last_tag_frame, last_3d_frame, gte_verts, last_world3d_frame, ovh_prims,
        last_ovh_frame;
    struct {
        i32 configured, in_place, dense, ot_rank; /* ot_rank -1: none */
        u64 candidates, transforms;
    } auto_ui;
    struct {
        /* calls, identity at 4:3, vanilla, visible, guard and hysteresis keeps, outside and
         * queue rejects */
        u64 counters[8];
        u32 queue_highwater[3];
    } aspect_cone;
    struct {
        u64 calls, identity_43;
        u32 max_vanilla, max_widened;
    } terrain_angle;
    struct {
        i32 veto;
        u32 eval_frame, rects, last_short;
        i32 full, short_; /* centre covered, margins open */
        i32 x[2];         /* 0, 0 without rectangles */
        i32 reveal;
        u32 canon_pct, left_pct, right_pct;
        u64 evaluations, short_frames;
    } backdrop;
} WidescreenDebugInfo;
void gpu_ws_get_debug(WidescreenDebugInfo *out); /* nothing for null */
/* One aspect-cone site's counters, in the order of WidescreenDebugInfo's. */
typedef struct WsConeSiteDebug {
    u32 site; /* bit 31 set */
    u32 reserved;
    u64 counters[8];
} WsConeSiteDebug;
int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsConeSiteDebug *out); /* 1 for a configured site */

PSX_EXTERN_C_END

/* [SECTION] Game description (C++) ------------------------------------------------------- */
#ifdef __cplusplus
namespace VelkarothV4 {
struct GameConfig;
}
/* Hands the widescreen settings and site lists of game.toml to the setters above. */
void gpu_ws_apply_game_config(const VelkarothV4::GameConfig &config);
#endif

#endif
