/* Widescreen layer as the GPU's command decoder and software rasteriser see it: the widening
 * state and the per-primitive transforms the decoder calls at fixed points.
 *
 * Index
 *   [SECTION] State
 *   [SECTION] Primitive transforms
 */
#ifndef PSX_GPU_WIDESCREEN_H
#define PSX_GPU_WIDESCREEN_H

#include "psx_types.h"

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

PSX_EXTERN_C_END

#endif
