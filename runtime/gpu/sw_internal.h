/* The software rasteriser's private interface: the draw-target record every raster worker
 * fills, the module state the wide-surface unit shares with the raster unit, and the pixel
 * write rules. Nothing outside runtime/gpu includes this file. */
#ifndef PSX_SW_INTERNAL_H
#define PSX_SW_INTERNAL_H

#include "gpu.h"

/* One buffer a pass draws into. Invariant: the clip rectangle is inclusive and every write
 * is also tested against 0..width-1 and 0..height-1, so a clip beyond the buffer is harmless. */
struct SwRasterTarget {
    u16 *pixels;
    int width; /* row stride in pixels */
    int height;
    int scale; /* target pixels per VRAM pixel along each axis */
    int clip_x1, clip_y1, clip_x2, clip_y2;
};

extern u16 *g_vram;
extern int g_clip_x1, g_clip_y1, g_clip_x2, g_clip_y2;
extern int g_semi_trans_enabled, g_semi_trans_mode;
extern int g_mask_set_bit, g_mask_check_bit;
extern int g_scale;
extern u16 *g_hr;
extern int g_hr_w, g_hr_h;

/* Wide surfaces: g_wide_cur is null or one of the four slot surfaces. */
extern u16 *g_wide_cur;
extern int g_wide_w, g_wide_off, g_wide_cur_base;
extern int view_enabled, view_shift, view_pad_left, view_pad_right;

void sw_wide_release_all(void);
void sw_put_pixel(const SwRasterTarget *t, int x, int y, u16 c);
void sw_put_textured(const SwRasterTarget *t, int x, int y, u16 texel, int mr, int mg, int mb, int raw);
u16 texel_fetch(int u, int v, u16 texpage, int clut_x, u16 clut_y);
u16 texel_fetch_bilinear(float u, float v, u16 texpage, int clut_x, u16 clut_y);

static inline u32 sw_pixel_argb(u16 p) {
    u32 r = p & 31, g = (p >> 5) & 31, b = (p >> 10) & 31;
    return 0xFF000000u | ((r << 3) | (r >> 2)) << 16 | ((g << 3) | (g >> 2)) << 8 | ((b << 3) | (b >> 2));
}

#endif
