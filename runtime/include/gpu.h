/* GPU emulation: the entry points the rest of the runtime calls, the renderer back-end table
 * and the software rasteriser that is one of its instances.
 *
 * Index
 *   [SECTION] Ports
 *   [SECTION] Vblank
 *   [SECTION] GPU model
 *   [SECTION] Display
 *   [SECTION] Snapshot and pass checkpoints
 *   [SECTION] VRAM dirty rows
 *   [SECTION] Diagnostics
 *   [SECTION] Texture correction
 *   [SECTION] Renderer back-end table
 *   [SECTION] Renderer facade
 *   [SECTION] Software rasteriser
 *   [SECTION] Display colour lookup
 */
#ifndef PSX_GPU_H
#define PSX_GPU_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Ports ------------------------------------------------------------------------- */
u32 gpu_read_gpuread(void); /* next word of a VRAM-to-CPU transfer, else the latch */
u32 gpu_read_gpustat(void);
void gpu_set_gp0_source(u32 addr); /* guest address the next GP0 word comes from */
void gpu_write_gp0(u32 word);
void gpu_write_gp1(u32 word);

/* [SECTION] Vblank ------------------------------------------------------------------------ */
typedef void (*GpuVblankCallback)(void);
void gpu_vblank_tick(void);
void gpu_vblank_clear_deferred_present(void);
void gpu_vblank_flush_present(void);
void gpu_set_vblank_callback(GpuVblankCallback cb); /* the host's present; registered once */
void gpu_vblank_release_present_flush_guard(void);
void gpu_vblank_arm_deferred_present(void);
int gpu_vblank_present_pending(void);

/* [SECTION] GPU model --------------------------------------------------------------------- */
/* Where a fatal command error goes; null restores psx_fatal_halt. A hook must not return. */
typedef void (*GpuHaltHook)(const char *message);
void gpu_set_halt_hook(GpuHaltHook hook);

typedef struct GpuDrawArea {
    i32 left, top, right, bottom, offset_x, offset_y;
} GpuDrawArea;

void gpu_init(void); /* power-on reset */
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
int gpu_gp0_command_word_count(int opcode); /* -1 poly-line, 0 unknown */
/* The command last collected (the one executing while a draw runs): its words, its word count
 * and the guest address of its first word (0xFFFFFFFF when written directly). */
const u32 *gpu_current_packet(int *words, u32 *source);
u16 *gpu_get_vram(void);
u16 *gpu_get_vram_ptr(void);
int gpu_get_vram_bytes(void); /* 1,048,576 */
u16 gpu_vram_peek(int x, int y);
void gpu_get_draw_area(GpuDrawArea *out);
extern i32 ws_fb_base[4]; /* recent distinct display x origins */
extern int ws_fb_n;       /* 0..4 of them kept */

/* [SECTION] Display ----------------------------------------------------------------------- */
/* Displayed rectangle of VRAM and its vertical placement. */
typedef struct GpuDisplayInfo {
    i32 display_x, display_y; /* display origin in VRAM */
    i32 width;                /* visible width, at most 640 */
    i32 height;               /* visible lines */
    i32 frame_height;         /* whole output frame; == height in 15-bit mode */
    i32 top_offset;           /* first output line showing VRAM (24-bit mode) */
    i32 skipped_lines;        /* display-range lines above the first visible one (24-bit) */
    i32 screen_offset_y;      /* vertical centring shift */
    i32 depth24;
    i32 disabled;
} GpuDisplayInfo;

void gpu_get_display_info(GpuDisplayInfo *out);
int gpu_display_is_depth24(void);
void gpu_get_crtc_debug(int *h1, int *h2, int *v1, int *v2, int *hres1, int *hres2);
int gpu_depth24_present_hold_tick(void); /* 1 while the host must skip presenting */
void gpu_depth24_on_savestate_loaded(void);
void gpu_depth24_upload_span_reset(void);
int gpu_depth24_rgb_limit(int x, int count);
void gpu_depth24_present_row(const GpuDisplayInfo *info, int row, u32 *dst, int count);
int gpu_depth24_stage_scanout(const GpuDisplayInfo *info, u32 *canvas, int width, int trailing_margin);
int gpu_set_screen_kind(int kind); /* 0 raw, 1 crt, 2 composite, 3 trinitron */
void gpu_display_pixel_rgb_in(const u16 *vram, const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b);
void gpu_display_pixel_rgb(const GpuDisplayInfo *info, int x, int y, u8 *r, u8 *g, u8 *b);
u32 gpu_display_pixel_argb(const GpuDisplayInfo *info, int x, int y);

/* [SECTION] Snapshot and pass checkpoints --------------------------------------------------- */
int gpu_snapshot_bytes(void); /* 288 */
void gpu_snapshot_write(u8 *buf);
int gpu_snapshot_read(const u8 *buf, int size); /* 1 applied; 0 refused, GPU unchanged */
int gpu_cosim_snapshot_bytes(void);
int gpu_cosim_snapshot_write(u8 *buf);
int gpu_pass_checkpoint_save(void);
void gpu_pass_checkpoint_restore(void);
u64 gpu_pass_state_hash(void);

/* [SECTION] VRAM dirty rows ------------------------------------------------------------------ */
extern int g_psx_vram_dirty_tracking;
int gpu_vram_dirty_set_tracking(int on);
int gpu_vram_dirty_tracking(void);
void gpu_vram_dirty_mark_row_impl(int row);
void gpu_vram_dirty_mark_rows(int first, int count);
void gpu_vram_dirty_mark_rect(int x, int y, int w, int h);
void gpu_vram_dirty_mark_all(void);
void gpu_vram_dirty_clear(void);
int gpu_vram_dirty_any(void);
int gpu_vram_dirty_row_count(void);
const u64 *gpu_vram_dirty_mask(void);
int gpu_vram_dirty_verify_enabled(void);

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
u64 gpu_get_gp0_count(void);
void gpu_get_gp0_stats(u64 *nop, u64 *fill, u64 *draw, u64 *env, u64 *copy);
u32 gpu_get_opcode_count(int opcode);
int gpu_get_a0_count(void); /* CPU-to-VRAM history: the first 128 */
int gpu_get_a0_history(int i, int *x, int *y, int *w, int *h, int *word0, int *word1, int *words);
int gpu_get_a0_extra(int i, int *func, int *r29, int *r31, int *r17, u8 stack[40]);
int gpu_get_a0_src(int i, int *r18, int *r4, int *r5, int *frame);
u64 gpu_get_c0_total(void); /* VRAM-to-CPU transfers so far */
u64 gpu_get_c0_count(void); /* kept: the newest 256 */
int gpu_get_c0_history(int i, int *x, int *y, int *w, int *h, int *func, int *r29, int *r17, int *result0,
                       int *result1, int *results); /* i = 0 is the oldest kept */
int gpu_get_c0_frame(int i);
/* Final screen coordinates and 24-bit colours of one shaded quad. */
typedef struct GpuShadedQuadCapture {
    i32 x[4], y[4];
    u32 colour[4];
} GpuShadedQuadCapture;
void gpu_arm_shaded_quad_capture(void);                            /* clears and arms */
int gpu_get_shaded_quad_capture(const GpuShadedQuadCapture **out); /* disarms; the count */
void gpu_gp0_ring_set_frozen(int frozen);                          /* no GP0 word ring in this edition */
u32 gpu_gp0_ring_total(void);
u32 gpu_gp0_ring_capacity(void);
u32 gpu_gp0_ring_max_words(void); /* 12, the longest command */
int gpu_gp0_ring_dump_frame(int frame, void *out, int max);
void gpu_gp0_ring_frame_span(int *first, int *last);
void gpu_cosim_dump(char *buf, int size); /* the register snapshot as text */
/* Vblanks raised by the status-poll workaround, and the drawing-offset Y range and the E5h count of
 * the last completed frame (0 until one is kept). */
extern u64 g_pollhack_vblank_count;
extern i32 g_doff_min_last, g_doff_max_last, g_doff_cnt_last;

/* [SECTION] Texture correction ------------------------------------------------------------ */
/* Perspective-correct texturing from the depths recorded for each vertex word. */
void gpu_texture_correction_set(int on);
int gpu_texture_correction_enabled(void);
int gpu_texture_correction_hits(void);
void gpu_texture_correction_stats(u64 *c0, u64 *c1, u64 *c2, u64 *c3, u64 *c4);
/* Projective render scope around a render transaction; the mod's switch decides whether
 * begin opens one. Begin returns 0 only when precise geometry could not be enabled. */
void psx_mod_set_render_projective(int on);
int gpu_render_projective_begin(void);
void gpu_render_projective_end(void);

/* [SECTION] Renderer back-end table ------------------------------------------------------- */
/* One renderer: a name, then 44 operations in this fixed order. Coordinates are VRAM pixels
 * with the drawing offset applied; 15-bit colours are VRAM pixels, 24-bit ones 0xBBGGRR.
 * Slots marked optional may be null. */
typedef struct GpuRenderBackend {
    const char *name;
    void (*init)(u16 *vram);
    void (*set_scale)(int scale);
    int (*scale)(void);
    void (*set_texture_filter)(int filter);
    int (*texture_filter)(void);
    void (*set_semi_transparency)(int enabled, int mode);
    void (*set_mask_bits)(int set_mask, int check_mask);
    void (*set_texture_window)(u32 window);
    void (*set_color_modulation)(int r, int g, int b, int raw);
    void (*set_precise_triangle)(int on, int x0, int y0, int x1, int y1, int x2, int y2); /* opt */
    void (*set_perspective_triangle)(int on, float w0, float w1, float w2);               /* opt */
    void (*set_dither)(int on);                                                           /* opt */
    void (*fill_rect)(int x, int y, int w, int h, u16 colour);
    void (*copy_rect)(int sx, int sy, int dx, int dy, int w, int h);
    void (*draw_flat_triangle)(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
    void (*draw_gouraud_triangle)(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
    void (*draw_textured_triangle)(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2,
                                   int y2, int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_shaded_textured_triangle)(int x0, int y0, int u0, int v0, u32 rgb0, int x1, int y1, int u1,
                                          int v1, u32 rgb1, int x2, int y2, int u2, int v2, u32 rgb2,
                                          u16 clut_x, u16 clut_y, u16 texpage, int raw);
    void (*draw_flat_rect)(int x, int y, int w, int h, u16 colour);
    void (*draw_textured_rect)(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
    void (*draw_textured_rect_scaled)(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                      u16 clut_y, u16 texpage);
    void (*draw_line)(int x0, int y0, int x1, int y1, u16 colour);
    void (*draw_shaded_line)(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
    int (*render_display)(u32 *dst, int pitch, int x, int y, int w, int h);
    int (*render_display_hires)(u32 *dst, int pitch, int x, int y, int w, int h);
    void (*vram_write)(int x, int y, u16 value);
    u16 (*vram_read)(int x, int y);
    void (*vram_transfer_in)(int x, int y, int w, int h, const u16 *pixels);
    void (*vram_transfer_out)(int x, int y, int w, int h, u16 *pixels);
    void (*set_draw_area)(int left, int top, int right, int bottom);
    void (*get_draw_area)(int *left, int *top, int *right, int *bottom);
    void (*set_draw_offset)(int x, int y);
    void (*wide_configure)(int width, int offset);                                        /* opt */
    void (*wide_set_view)(int enabled, int shift, int pad_left, int pad_right);           /* opt */
    u16 *(*wide_set_target)(int base);                                                    /* opt */
    void (*wide_disable_target)(void);                                                    /* opt */
    void (*wide_clear)(int base, int first_row, int rows, u16 colour);                    /* opt */
    void (*wide_clear_margins)(int base, int first_row, int rows, u16 colour, int sides); /* opt */
    int (*render_wide_display)(u32 *dst, int pitch, int base, int first_row, int rows);   /* opt */
    int (*wide_dump_full)(u32 *dst, int capacity, u32 *width, int *height, int base);     /* opt */
    void (*set_depth_triangle)(int on, float z0, float z1, float z2);                     /* opt */
    void (*hd_texture_note)(int kind, int a, int b, int c, int d, int e, int f);          /* opt */
    void (*vram_upload_open)(int open);                                                   /* opt */
    void (*wide_feedback_rect)(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g,
                               int b, int raw, int mode); /* opt */
} GpuRenderBackend;

extern const GpuRenderBackend SW_BACKEND;

/* [SECTION] Renderer facade --------------------------------------------------------------- */
void gr_set_backend(int id); /* 0 software, 1 opengl, 2 vulkan */
int gr_backend(void);
void gr_refresh_backend(void);
/* Installs a table directly (tests and tools); null restores the software table. */
void gr_install_backend_for_test(const GpuRenderBackend *b);
void gr_init(u16 *vram);
int psx_mod_texture_banks_supported(void);
void gr_set_scale(int scale);
int gr_scale(void);
void gr_set_texture_filter(int filter);
int gr_texture_filter(void);
void gr_set_semi_transparency(int enabled, int mode);
void gr_set_mask_bits(int set_mask, int check_mask);
void gr_set_texture_window(u32 window);
void gr_set_color_modulation(int r, int g, int b, int raw);
void gr_set_precise_triangle(int on, int x0, int y0, int x1, int y1, int x2, int y2);
void gr_set_perspective_triangle(int on, float w0, float w1, float w2);
void gr_set_dither(int on);
void gr_set_depth_triangle(int on, float z0, float z1, float z2);
void gr_fill_rect(int x, int y, int w, int h, u16 colour);
void gr_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void gr_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void gr_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void gr_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 rgb0, int x1, int y1, int u1,
                                      int v1, u32 rgb1, int x2, int y2, int u2, int v2, u32 rgb2, u16 clut_x,
                                      u16 clut_y, u16 texpage, int raw);
void gr_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void gr_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void gr_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                  u16 clut_y, u16 texpage);
void gr_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void gr_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int gr_render_display(u32 *dst, int pitch, int x, int y, int w, int h);
int gr_render_display_hires(u32 *dst, int pitch, int x, int y, int w, int h);
void gr_vram_write(int x, int y, u16 value);
u16 gr_vram_read(int x, int y);
void gr_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
void gr_vram_upload_begin(int x, int y, int w, int h);
void gr_vram_upload_commit(int x, int y, int w, int h, const u16 *pixels);
void gr_vram_upload_set_open(int open);
void gr_set_draw_area(int left, int top, int right, int bottom);
void gr_get_draw_area(int *left, int *top, int *right, int *bottom);
void gr_set_draw_offset(int x, int y);
int gr_wide_supported(void);
void gr_wide_configure(int width, int offset);
void gr_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
u16 *gr_wide_set_target(int base);
void gr_wide_disable_target(void);
void gr_wide_clear(int base, int first_row, int rows, u16 colour);
void gr_wide_clear_margins(int base, int first_row, int rows, u16 colour, int sides);
void gr_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                           int raw, int mode);
int gr_render_wide_display(u32 *dst, int pitch, int base, int first_row, int rows);
int gr_wide_dump_full(u32 *dst, int capacity, u32 *width, int *height, int base);

/* [SECTION] Software rasteriser ----------------------------------------------------------- */
void sw_renderer_init(u16 *vram);
void sw_renderer_rebind_vram(u16 *vram);
void sw_renderer_set_scale(int scale); /* 1..4; 2+ keeps a hi-res buffer */
int sw_renderer_scale(void);
void sw_set_faithful_authority(int on); /* integer vertices, affine, nearest */
int sw_faithful_authority(void);
void sw_set_texture_filter(int on);
int sw_texture_filter(void);
void sw_set_semi_transparency(int enabled, int mode);
void sw_set_mask_bits(int set_mask, int check_mask);
void sw_set_texture_window(u32 window);
void sw_set_color_modulation(int r, int g, int b, int raw);
void sw_set_precise_triangle(int valid, int x0, int y0, int x1, int y1, int x2, int y2);
void sw_set_perspective_triangle(int valid, float q0, float q1, float q2);
int sw_perspective_triangle_count(void);
/* The next triangle's precise positions and perspective, kept aside while something else draws. */
typedef struct SwTriangleExtras {
    int precise_valid, x16[3], y16[3];
    int perspective_valid;
    float q[3];
} SwTriangleExtras;
void sw_triangle_extras_get(SwTriangleExtras *out);
void sw_triangle_extras_set(const SwTriangleExtras *in);
void sw_set_draw_area(int x1, int y1, int x2, int y2);
void sw_get_draw_area(int *x1, int *y1, int *x2, int *y2);
void sw_set_draw_offset(int x, int y);
void sw_fill_rect(int x, int y, int w, int h, u16 value);
void sw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void sw_draw_flat_triangle(int x0, int y0, int x1, int y1, int x2, int y2, u16 colour);
void sw_draw_gouraud_triangle(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2);
void sw_draw_textured_triangle(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2,
                               int u2, int v2, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_shaded_textured_triangle(int x0, int y0, int u0, int v0, u32 rgb0, int x1, int y1, int u1,
                                      int v1, u32 rgb1, int x2, int y2, int u2, int v2, u32 rgb2, u16 clut_x,
                                      u16 clut_y, u16 texpage, int raw);
void sw_draw_flat_rect(int x, int y, int w, int h, u16 colour);
void sw_draw_textured_rect(int x, int y, int w, int h, int u, int v, u16 clut_x, u16 clut_y, u16 texpage);
void sw_draw_textured_rect_scaled(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x,
                                  u16 clut_y, u16 texpage);
void sw_draw_line(int x0, int y0, int x1, int y1, u16 colour);
void sw_draw_shaded_line(int x0, int y0, u16 c0, int x1, int y1, u16 c1);
int sw_render_display(u32 *dst, int pitch, int x, int y, int w, int h);
int sw_render_display_hires(u32 *dst, int pitch, int x, int y, int w, int h);
void sw_vram_write(int x, int y, u16 value);
u16 sw_vram_read(int x, int y);
void sw_vram_transfer_in(int x, int y, int w, int h, const u16 *pixels);
void sw_vram_transfer_out(int x, int y, int w, int h, u16 *pixels);
void sw_wide_configure(int width, int offset);
void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right);
u16 *sw_wide_set_target(int key);
void sw_wide_disable_target(void);
void sw_wide_clear(int key, int y, int h, u16 colour);
void sw_wide_clear_margins(int key, int y, int h, u16 colour, int flags);
void sw_wide_feedback_rect(int src_key, int sx, int sy, int dx, int dy, int w, int h, int r8, int g8, int b8,
                           int raw, int mode);
int sw_wide_width(void);
void sw_wide_emit_tile(int row_base, int x, int y, int u, int v, u16 clut_x, u16 clut_y, u16 texpage, int rgb,
                       int semi, int mode, int raw); /* one 16 x 16 tile into the current surface */
int sw_render_wide_display(u32 *dst, int pitch, int key, int y, int h);
int sw_wide_dump_full(u32 *dst, int capacity, u32 *width, int *height, int key);
const u16 *sw_hires_buffer(int *width, int *height); /* null below scale 2 */

/* [SECTION] Display colour lookup ----------------------------------------------------------- */
typedef struct ColorLut ColorLut;
typedef struct ColorLutParams {
    int kind;        /* 0 raw, 1 crt, 2 composite, 3 trinitron */
    double strength; /* negative: the kind's default */
    int gamut;       /* 1 wide target gamut, else sRGB */
} ColorLutParams;

int screen_kind_from_name(const char *name, int *kind);   /* 1 found; kind untouched otherwise */
ColorLut *color_lut_create(const ColorLutParams *params); /* null when allocation fails */
void color_lut_destroy(ColorLut *lut);
int color_lut_is_passthrough(const ColorLut *lut);
void color_lut_map555(const ColorLut *lut, u16 colour, u8 *r, u8 *g, u8 *b);

PSX_EXTERN_C_END

#endif
