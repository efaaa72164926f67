/* OpenGL renderer: what the GPU emulation asks of it.
 *
 * Index
 *   [SECTION] Renderer table
 *   [SECTION] Settings
 *   [SECTION] Dynamic resolution and the render thread's costs
 *   [SECTION] Presenting, threads and cadence
 *   [SECTION] Coherence, batching and diagnostics
 *   [SECTION] Vulkan
 */
#ifndef PSX_GL_H
#define PSX_GL_H

#include "gpu.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Renderer table ---------------------------------------------------------------- */
const GpuRenderBackend *gl_backend_get(void); /* draws through software until a context exists */
int gl_renderer_texture_banks_supported(void);

/* Replacement images the renderer keeps as GL textures: 1 and the size when (key, revision)
 * is resident; the clear drops every one. */
int gl_renderer_hd_texture_cached(u64 key, u64 revision, u32 *width, u32 *height);
void gl_renderer_clear_hd_texture_cache(void);

/* [SECTION] Settings ---------------------------------------------------------------------- */
extern int g_ws_bd_stretch_on;  /* backdrop stretch of background primitives in the wide pass */
extern int g_ws_bd_stretch_pct; /* > 0: stretch factor in percent; else surface / 4:3 width */
/* Option setters; each may be called before or after the context exists. */
int gl_renderer_set_scanlines(int on, float strength); /* strength clamped to 0..1; returns the switch */
void gl_renderer_set_fmv_filter(int mode);             /* 24-bit video frames; above 3 ignored */
int gl_renderer_fmv_filter(void);
int gl_renderer_get_scanlines_for_test(float *strength);        /* the switch; the strength when given */
/* Not finite: 1.0; kept in 0.5..3.0, within 0.005 of 1 exactly 1; a change redraws the picture. */
void gl_renderer_set_post_gamma_for_test(float gamma);
float gl_renderer_get_post_gamma(void);
void gl_renderer_set_frame_generation(int on);
int gl_renderer_set_post_aa(int mode);                 /* 0 off, 1 FXAA, 2 FXAA HQ; returns 1 */
/* Precise-geometry depth, perspective colours and seams: each returns whether precise vertices
 * are wanted for drawing. The threshold is the depth jump that starts a new scene (0: none). */
int gl_renderer_set_pgxp_depth(int on);
int gl_renderer_set_interpolation_blend(int mode); /* 1 motion-adaptive, 2 hold, else crossfade */
int gl_renderer_set_pgxp_color_perspective(int on);
int gl_renderer_set_pgxp_seam(int mode); /* 0..2 */
void gl_renderer_set_pgxp_depth_threshold(float threshold);
int gl_renderer_get_pgxp_depth(void);
int gl_renderer_get_pgxp_color_perspective(void);
int gl_renderer_get_pgxp_seam(void);
int gl_renderer_pgxp_render_wanted(void);
void gl_renderer_pgxp_depth_clear_reasons(u64 out[5]); /* by reason: switch, area, fill, jump, present */
void gl_renderer_pgxp_render_stats(u64 *tris, u64 *clears, u64 *seams);
int gl_renderer_set_fmv_chroma_smoothing(int on); /* the stored switch */
int gl_renderer_fmv_chroma_smoothing(void);
u64 gl_renderer_fmv_chroma_frames(void);
void gl_renderer_set_texture_lod(int lod, int aniso);
void gl_renderer_set_accurate_blending(int on);
void gl_renderer_set_dithering(int mode);
void gl_renderer_set_texture_window_batching(int on);
/* The option values as stored. */
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
int gl_renderer_accurate_blending(void);
int gl_renderer_dithering(void);
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_set_display_aspect(int num, int den); /* not both positive: 4:3; the numerator */
void gl_renderer_get_display_aspect_for_test(int *num, int *den);
int gl_renderer_set_dynamic_resolution(int on);         /* the ceiling */
int gl_renderer_dynamic_resolution_ceiling(void);       /* 0 when off */
int gl_renderer_internal_scale_live_capable(void);
int gl_renderer_set_internal_scale_live(int scale);     /* the scale taken, 0 refused */
/* The Vulkan renderer is not part of this edition: its setter does nothing. */
void vk_renderer_set_display_aspect(int num, int den);

/* [SECTION] Dynamic resolution and the render thread's costs ------------------------------ */
/* The renderer's step statistics, copied under its own lock. */
typedef struct GlRendererDynresStats {
    i32 current;  /* the scale drawn at; 0 without rasterisation */
    i32 ceiling;  /* the allocated scale while dynamic resolution is on, else 0 */
    i32 pending;
    i32 reserved;
    u64 steps, deferred, refused;
    i32 from_scale, to_scale; /* the last applied step */
    double total_ms, drain_ms, rebuild_ms, rects_back_ms, wide_ms;
    i32 rects;
    u64 hr_reallocs, wide_reallocs;
} GlRendererDynresStats;
/* Cumulative performance-counter ticks and counts of the host's share of a frame. */
typedef struct GlDynresLedger {
    u64 pacing_sleep_ticks; /* interpolation pacing sleeps */
    u64 pass_ticks;         /* mod render passes */
    u64 pair_ticks;         /* blended presents since the previous swap */
    u64 swap_ticks;
    u64 pairs, swaps;
} GlDynresLedger;
/* The render thread's command ring counters. */
typedef struct RtStats {
    u64 records, bytes, frames_produced, frames_consumed, acquires, releases, dropped_oversize;
    u64 frame_waits, space_waits;
    u64 frame_wait_ns; /* the emulation thread waited on the frames-ahead limit */
    u64 space_wait_ns; /* it waited for room in a full ring */
    u64 acquire_ns, busy_ns, idle_ns, max_queued_bytes;
    i32 frames_ahead_limit, running, held;
} RtStats;

void gl_renderer_dynres_stats(GlRendererDynresStats *out); /* null ignored */
void gl_renderer_host_ledger(GlDynresLedger *out);         /* null ignored */
int gl_renderer_step_internal_scale_now(int scale);        /* clamped to 1..ceiling; 0 refused */
int gl_renderer_render_thread_active(void);
int gl_renderer_render_thread_measure(int on); /* the previous setting */
/* frames, cost ns, CPU ns, GPU ns, GPU-timed frames, dropped frames; cumulative. */
void gl_renderer_render_thread_costs(u64 out[6]);
void rt_get_stats(RtStats *out);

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
/* Temporal blending's state for the debug server; null pointers are skipped. */
void gl_renderer_interpolation_source_diag(int *flip_aware, int *vblanks_per_flip, u64 *captures, u64 *duplicates);
void gl_renderer_interpolation_diag(int *enabled, int *suspended, int *valid, double *host_hz, double *target_hz,
                                    u64 *swaps);
void gl_renderer_set_swap_interval(int interval); /* 0 off, 1 on, -1 adaptive */
int gl_renderer_get_swap_interval(void);          /* -2 without a context or when unknown */
int gl_renderer_render_thread_start(int frames_in_flight); /* 1 running, 0 refused */
void gl_renderer_render_thread_frame_boundary(void);
void gl_renderer_set_present_thread(int on, int slots); /* slots 2..4; taken at the next start */
void gl_renderer_render_thread_stop(void);
void gl_renderer_render_thread_sync(const char *reason); /* the context taken here, settled */
int gl_renderer_render_thread_json(char *buf, size_t size);
int gl_renderer_present_thread_active(void);
int gl_renderer_present_thread_json(char *buf, size_t size);
/* Recovered wide triangles: noted by the precise-geometry path, counted once replayed. */
void gl_renderer_note_wide_triangle_recovery(int flag);
u64 gl_renderer_wide_triangle_recovery_count(void);
void gl_renderer_set_frame_generation_method(int method); /* 1 reprojection, 0 redraw */
void gl_renderer_frame_gen_configure(double display_hz, double guest_hz);
int gl_renderer_frame_generation(void);        /* the switch */
int gl_renderer_frame_generation_method(void); /* 1 reprojection */
void gl_renderer_frame_gen_counts(u64 *generated, u64 *real); /* frames shown; null skipped */
double gl_renderer_frame_gen_real_share(void); /* of the guest period left to the real frame */
/* A precise triangle's vertex sources (keys, view-space X, Y, Z, projection distance) and final
 * screen positions, recorded for the next triangle while frame generation records. */
void gl_renderer_fg_source(const u32 keys[3], const i32 view_xyz[9], const i32 h[3], const i32 x[3],
                           const i32 y[3]);
int gl_renderer_vendor_is_nvidia(void);
int gl_renderer_swap_timing_json(char *buf, int size); /* snprintf-like */
/* The window side: the context on the game window (0 refused), a CPU image presented (ARGB8888
 * rows of width pixels), the last image again (0 when there is none), and the settings start-up
 * hands over with the context. */
struct SDL_Window;
int gl_renderer_init_context(struct SDL_Window *window);
void gl_renderer_shutdown(void);
/* crop_w in 1..width-1 shows only that many left columns; a picture GL cannot take is refused. */
void gl_renderer_present(const u32 *argb, int width, int height, int linear, int native_43, int crop_w);
int gl_renderer_present_hold_last(void);
int gl_renderer_note_present_depth24(int on); /* the next CPU picture is a 24-bit frame */
/* Narrows a wide aspect so the wide picture fits the largest texture; 1 when it changed it. */
int gl_renderer_fit_wide_aspect(int display_width, int *num, int *den);
void gl_renderer_set_cpu_auth_dual(int on);
/* Both return the mask switch afterwards (post-effect settings: postfx.h). */
int gl_renderer_set_bloom(float amount);            /* clamped to 0..2; PSX_BLOOM overrides */
int gl_renderer_set_post_shader(const char *path);  /* PSX_POST_SHADER overrides for the run */
void gl_renderer_set_interpolation_source(int source);
int gl_renderer_set_bezel(const u8 *rgba, int width, int height); /* 0 refused; no pixels clears */
int gl_renderer_has_bezel(void);
/* The present ring: one entry per present that ran (types 0 display area, 1 wide surface, 2 CPU
 * picture, 3 blank, 4 blended, 5 stereo pair); the pixels only with PSX_GL_PRESENT_PROBE. */
typedef struct GlPresentEntry {
    u64 frame; /* the frame counter */
    u32 ticks; /* SDL milliseconds */
    u8 type;
    u8 window_r, window_g, window_b; /* at the viewport's centre */
    u16 gl_error;
    i16 src_x, src_y, src_w, src_h;
    i16 dst_x, dst_y, dst_w, dst_h; /* the viewport, GL window coordinates */
    u8 source_r, source_g, source_b, source_probed;
} GlPresentEntry;
u64 gl_renderer_pres_total(void);
int gl_renderer_pres_get(u64 index, GlPresentEntry *out); /* 1 while the entry is in the ring */

/* [SECTION] Coherence, batching and diagnostics --------------------------------------------- */
/* Read-back at internal resolution: 0xAARRGGBB pixels (alpha 255), row 0 the area's top; the
 * pixel count written, 0 when any argument is out of range or capacity (pixels) is too small. */
int gl_read_display_argb(int x, int y, int w, int h, u32 *dst, int stride, int capacity, int *out_w, int *out_h);
int gl_renderer_read_display_hires(int x, int y, int w, int h, u32 *dst, int capacity, int *out_w, int *out_h);
/* Mod texture banks: index 0 (low 16 bits) deselects; 0 refused, the previous bank kept. */
int gl_renderer_select_texture_bank(unsigned index);
int gl_renderer_select_texture_bank_live_clut(unsigned index);
typedef struct GlScaleInfo {
    i32 requested_scale, scale, max_scale, max_dim, clamp_reason, alloc_retries, budget_mib;
    i32 surface_w, surface_h, window_w, window_h, hr_scale, hires_window;
    i32 tile_x0, tile_w, tile_px_w, tile_px_h, tile_grows, tiles, tiles_mib, ceiling;
} GlScaleInfo;
typedef struct GlDiagQueue {
    i32 count;
    i32 x0, y0, x1, y1;
} GlDiagQueue;
typedef struct GlDiagPack {
    i32 valid;
    i32 x0, y0, x1, y1;
} GlDiagPack;
int gl_renderer_scale_info(GlScaleInfo *out); /* the raster flag; 0 for null */
void gl_renderer_diag(i32 *gpu_dirty, GlDiagQueue *queue, GlDiagPack *pack);
u64 gl_renderer_perf_prim_split(double *textured_share);
void gl_renderer_scene_prim_counts(u64 *prims, u64 *textured);
int gl_renderer_perf_aggregate(int kind, void *out); /* 144 zero bytes; 0 */
int gl_renderer_set_ws_ablate(unsigned mode);         /* above 3: 0; the stored mode */
int gl_renderer_get_ws_ablate(void);
/* One event of the coherence ring (kinds: 1 upload, 2 fill, 3 copy source, 4 copy destination,
 * 5 primitive, 6 pack, 7 read-back, 8 present, 9 transfer in, 10 peek, 11 comparison). */
typedef struct GlCoherenceEntry {
    u64 frame;
    u8 kind;
    i16 x0, y0, x1, y1; /* inclusive */
} GlCoherenceEntry;
typedef struct GlRendererRuntimeDiag {
    u64 flushes, rects, pixels, convert_ticks, upload_ticks, draw_ticks;
} GlRendererRuntimeDiag;
typedef struct GlBatchDiag {
    u64 total;     /* textured flushes */
    u64 reason[8]; /* textured-batch breaks by reason */
} GlBatchDiag;

int gl_renderer_cpu_auth_dual(void);
void gl_renderer_set_hd_texture_mode(int on);
int gl_renderer_restage_vram_after_savestate(void); /* nonzero while a software authority is on */
void gl_renderer_invalidate_present(void);
void gl_renderer_present_probe_reset(void);
void gl_renderer_present_probe_take(u64 *skips, u64 *swaps, u64 *marks, i32 *force_remaining);
int gl_renderer_present_rect_dirty(int x, int y, int w, int h);
int gl_renderer_fbo_peek(int x, int y, int w, int h, u16 *out);
int gl_renderer_fbo_peek_deferred(int x, int y, int w, int h, u16 *out);
/* Whole VRAM read back and compared with the CPU copy: the samples kept plus 1, 0 without a pipeline. */
int gl_renderer_vram_diff(u32 *count, i32 box[4], i32 samples_xy[16], u16 samples_values[16]);
u64 gl_renderer_coh_total(void);
int gl_renderer_coh_get(u64 index, GlCoherenceEntry *out);
void gl_renderer_runtime_diag(GlRendererRuntimeDiag *out);
u64 gl_batch_classify(int semi, int mask_check, int batchable);
u64 gl_batch_policy_hle(int semi, int mask_check, int batchable);
u64 gl_batch_policy_lle(int semi, int mask_check, int batchable);
const char *gl_batch_policy_name(void);
int gl_renderer_get_texture_window_batching(void);
void gl_renderer_batch_diag(GlBatchDiag *out);
int gl_renderer_batch_sites(int flat, int *sites, u64 *counts, int max);
/* Tests only: refuse the hi-res surface at a scale (null: allocate normally), and hide entry
 * points by looking them up through another function (null: the SDL layer's). */
typedef int (*GlAllocHook)(int scale);
void gl_renderer_set_alloc_hook_for_test(GlAllocHook hook);
void gl_renderer_set_proc_lookup_for_test(void *(*lookup)(const char *name));

/* [SECTION] Vulkan ------------------------------------------------------------------------ */
/* The Vulkan renderer is absent from this edition: each call refuses or does nothing. */
int vk_renderer_init_context(struct SDL_Window *window);
int vk_renderer_present_vram(int x, int y, int width, int height);
int vk_renderer_present_wide(int x, int y, int width, int height);
void vk_renderer_sync_cpu(void);
void vk_renderer_restage_vram_after_savestate(void);
int vk_perf_json(char *buf, int size);
const GpuRenderBackend *vk_backend_get(void);

PSX_EXTERN_C_END

#ifdef __cplusplus
/* The backdrop stretch's phase settings and the figures of its last pass, published at each
 * present; the debug server reads them after a render-thread sync. */
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;
extern u64 g_bdg_applied, g_bdg_prims;
extern int g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
#endif

#endif
