/* Widescreen layer as the GPU's command decoder and software rasteriser see it: the widening
 * state and the per-primitive transforms the decoder calls at fixed points.
 *
 * Index
 *   [SECTION] State
 *   [SECTION] Primitive transforms
 *   [SECTION] Per-frame detection state
 *   [SECTION] Per-command bookkeeping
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
extern u32 g_bg2d_host_generation;

int ws_view_enabled(void);
void ws_view_packet(i32 record[5]);
int ws_explicit_hud_anchor_ex(i32 *record, i32 *out);
int ws_tagged_world_primitive(void);
int psx_ws_prim_is_tagged(void);
u32 ws_bg2d_host_packet(void);
void prim_sx_extent(u8 opcode, i32 *xmin, i32 *xmax);
int ws_local_viewport_layout(i32 *base_x, i32 *width, i32 *widened, i32 *offset);
int ws_nw_configured_offset(void);
void ws_bdx_rect(int x0, int y0, int x1, int y1);
void ws_bdx_evaluate(void);
const void *ws_auto_ui_item(void);
void gpu_ws_census_set(int on);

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

PSX_EXTERN_C_END

#endif
