/* OpenGL renderer: what the GPU emulation asks of it.
 *
 * Index
 *   [SECTION] Renderer table
 *   [SECTION] Settings
 */
#ifndef PSX_GL_H
#define PSX_GL_H

#include "gpu.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Renderer table ---------------------------------------------------------------- */
const GpuRenderBackend *gl_backend_get(void); /* null when OpenGL is unavailable */
int gl_renderer_texture_banks_supported(void);

/* [SECTION] Settings ---------------------------------------------------------------------- */
extern int g_ws_bd_stretch_on;  /* backdrop stretch of background primitives in the wide pass */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; else surface / 4:3 width */
/* Option setters; each may be called before or after the context exists. */
int gl_renderer_set_scanlines(int on, float strength); /* strength clamped to 0..1; returns the switch */
void gl_renderer_set_fmv_filter(int mode);             /* 24-bit video frames; above 3 ignored */
void gl_renderer_set_frame_generation(int on);
void gl_renderer_set_post_aa(int mode);                /* 0 off, 1 FXAA, 2 FXAA HQ */
void gl_renderer_set_pgxp_depth(int on);
int gl_renderer_set_interpolation_blend(int mode); /* 1 motion-adaptive, 2 hold, else crossfade */
void gl_renderer_set_pgxp_color_perspective(int on);
void gl_renderer_set_pgxp_seam(int mode);
void gl_renderer_set_pgxp_depth_threshold(float threshold);
void gl_renderer_set_fmv_chroma_smoothing(int on);
void gl_renderer_set_texture_lod(int lod, int aniso);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
void gl_renderer_set_texture_window_batching(int on);
void gl_renderer_set_display_aspect(int num, int den);
int gl_renderer_set_dynamic_resolution(int on);         /* the ceiling */
int gl_renderer_dynamic_resolution_ceiling(void);       /* 0 when off */
int gl_renderer_internal_scale_live_capable(void);
int gl_renderer_set_internal_scale_live(int scale);     /* the scale taken, 0 refused */
/* The Vulkan renderer is not part of this edition: its setter does nothing. */
void vk_renderer_set_display_aspect(int num, int den);

PSX_EXTERN_C_END

#endif
