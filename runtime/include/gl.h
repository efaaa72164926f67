/* OpenGL renderer: what the GPU emulation asks of it.
 *
 * Index
 *   [SECTION] Renderer table
 *   [SECTION] Settings
 *   [SECTION] Presenting, threads and cadence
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

/* [SECTION] Presenting, threads and cadence ------------------------------------------------ */
/* What the host frame asks of the renderer. Without a context nothing is presented, the render
 * thread is refused (0) and nothing owns the cadence. */
void gl_renderer_present_vram(int x, int y, int width, int height, int linear, int wide_projection);
int gl_renderer_present_wide_fbo(int x, int y, int height, int linear); /* 0: take the CPU path */
void gl_renderer_present_blank(void);
void gl_renderer_sync_cpu(void);
void gl_renderer_flush_cpu_uploads(void);
void gl_renderer_set_interpolation_suspended(int suspended);
void gl_renderer_set_interpolation(int mode, double host_hz, double target_fps, double guest_hz, int blend);
int gl_renderer_interpolation_owns_cadence(void);
void gl_renderer_set_swap_interval(int interval); /* 0 off, 1 on, -1 adaptive */
int gl_renderer_render_thread_start(int frames_in_flight); /* 1 running, 0 refused */
int gl_renderer_render_thread_active(void);
void gl_renderer_render_thread_frame_boundary(void);
void gl_renderer_set_present_thread(int on, int slots);
void gl_renderer_set_frame_generation_method(int method); /* 1 reprojection, 0 redraw */
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
int gl_renderer_vendor_is_nvidia(void);
int gl_renderer_swap_timing_json(char *buf, int size); /* snprintf-like */

PSX_EXTERN_C_END

#endif
