/* The render thread's side of the renderer, shared by the recording table, the hand-over and
 * replay, the present path and the present thread. */
#ifndef PSX_GL_RTH_H
#define PSX_GL_RTH_H

#include <atomic>

#include "gl_internal.h"
#include "rt_ring.h"

/* [SECTION] State --------------------------------------------------------------------------- */
extern u8 s_rth_on;
extern u16 *s_rth_vram_pub, *s_rth_vram_priv;
/* The emulation side's mirrors (written only by the recording side while the thread runs). */
extern int s_rthm_scale, s_rthm_wide_w, s_rthm_wide_off, s_rthm_cur, s_rthm_base[4], s_rthm_area[4];
extern int s_rthe_flat_bd, s_rthe_vp_w, s_rthe_bg_full;
extern std::atomic<u64> s_rth_presents, s_rth_presents_stale;
/* The record being replayed: its draw flags, and the widescreen mode last sent. */
extern int s_rthx_prim, s_rthx_tagged, s_rthx_backdrop;
extern int s_rths_flat_bd, s_rths_vp_w, s_rths_bg_full;
extern u64 s_rthf_swap_ns;
/* The display of the dynamic-resolution step being replayed (valid while it runs). */
extern GpuDisplayInfo s_step_display;
extern int s_step_display_valid;
/* The render thread's stop, set once it has run, so that the context unit need not link it. */
extern void (*g_rth_stop)(void);

extern const GpuRenderBackend GL_RT_BACKEND;
const GpuRenderBackend *gl_direct_backend(void);

/* [SECTION] Recording ----------------------------------------------------------------------- */
int rth_record_mode(void); /* 1: the caller records */
void rth_mirrors_load(void);
int rth_wide_base_predicted(int base);
/* op 31 (6 arguments) or 32 (4): 1 recorded, 0 the ring refused it. */
int rth_record_present(int op, int count, const i32 *args);
void hd_note_exec(int type, int a, int b, int c, int d, int e, int f);
extern "C" int gl_renderer_draw_projected_triangle_rec(const double verts[3][8], int tpage, int clut_x, int clut_y,
                                                       int raw, int semi, int perspective); /* -1 refused */

/* [SECTION] Hand-over and replay ------------------------------------------------------------ */
void gl_rth_acquire(const char *reason);
void rth_make_current_image(u16 *vram); /* s_vram, the software rasteriser, texture replacement */
/* The emulation thread owns the context again: recorded CPU writes reach GL and the public image,
 * deferred peeks reach their callers, and the public image is current. */
void rth_after_take(void);
void gl_rth_ctx(void *user, int take);
void gl_rth_exec(void *user, const RtCommandHeader *header, const void *payload);
/* The record's size against its op: 1 when it may be executed. */
int gl_rth_payload_ok(int op, u32 payload_bytes, const void *payload);
/* A present replayed with its recorded overlay images, read through the present path. */
void rth_present_payload(int op, const u8 *payload, u32 bytes);
/* Non-null on the render thread while a recorded present runs: the images it carries. */
struct RthOsdImages {
    int needs_present, flags, w[4], h[4];
    float slide;
    const u32 *px[4];
    int has_display, display_x, display_y; /* the VRAM present's display origin when recorded */
};
const RthOsdImages *rth_present_images(void);

/* Attaches a recorded present's images to the render thread's overlay getters (op 0: none). */
void rth_present_overlay_set(int op, const u8 *payload, u32 bytes);
/* The real frame's render-time measurement around frame generation's own work. */
void rth_measure_pause(void);
void rth_measure_resume(void);

/* [SECTION] Frame generation ---------------------------------------------------------------- */
u64 fg_tick(void *user, u64 now_ns); /* the ring's tick: frame generation's */
void fg_record(int op, int arg, const u8 *payload, u32 bytes);          /* each record, before it runs */
int fg_present_record(int op, const u8 *payload, u32 bytes, int stale); /* 1: it holds the present */
void fg_context_release(void); /* render thread: the context goes elsewhere */
void fg_layers_reset(void);
void fg_frame_end_note(void);         /* emulation thread: the guest's frame ended */
void rth_request_stop(void);          /* render thread: a record it cannot read; the thread goes */
void rth_peek_exec(int x, int y, int w, int h);

/* [SECTION] Present thread ------------------------------------------------------------------ */
void pt_begin_from_render_thread_start(void);
void pt_end(void);

#endif
