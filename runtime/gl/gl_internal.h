/* The OpenGL renderer's private state and helpers, shared by its units: the loaded entry points,
 * the renderer fields (context, scales, surfaces, mirrored drawing state, authority switches,
 * coherence), and the internal operations one unit calls in another. */
#ifndef PSX_GL_INTERNAL_H
#define PSX_GL_INTERNAL_H

#define GL_GLEXT_PROTOTYPES 1
#include <atomic>
#include <cstdio>
#include <GL/glcorearb.h>

#include "gl.h"
#include "postfx.h"
#include "present.h"

/* [SECTION] Entry points beyond GL 1.1 ------------------------------------------------------ */
#define GL_REQUIRED_ENTRY_POINTS(X)                                                                  \
    X(PFNGLCREATESHADERPROC, glCreateShader)                                                         \
    X(PFNGLSHADERSOURCEPROC, glShaderSource)                                                         \
    X(PFNGLCOMPILESHADERPROC, glCompileShader)                                                       \
    X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                                           \
    X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                                                 \
    X(PFNGLDELETESHADERPROC, glDeleteShader)                                                         \
    X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                                       \
    X(PFNGLATTACHSHADERPROC, glAttachShader)                                                         \
    X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                                           \
    X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                                         \
    X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                                               \
    X(PFNGLUSEPROGRAMPROC, glUseProgram)                                                             \
    X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                                             \
    X(PFNGLUNIFORM1IPROC, glUniform1i)                                                               \
    X(PFNGLUNIFORM1FPROC, glUniform1f)                                                               \
    X(PFNGLUNIFORM2IPROC, glUniform2i)                                                               \
    X(PFNGLUNIFORM4IPROC, glUniform4i)                                                               \
    X(PFNGLUNIFORM2FPROC, glUniform2f)                                                               \
    X(PFNGLUNIFORM4FPROC, glUniform4f)                                                               \
    X(PFNGLUNIFORM3FPROC, glUniform3f)                                                               \
    X(PFNGLUNIFORM4FVPROC, glUniform4fv)                                                             \
    X(PFNGLBLENDCOLORPROC, glBlendColor)                                                             \
    X(PFNGLBLENDFUNCSEPARATEPROC, glBlendFuncSeparate)                                               \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, glBlendEquationSeparate)                                       \
    X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                                                   \
    X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                                                   \
    X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                                       \
    X(PFNGLGENBUFFERSPROC, glGenBuffers)                                                             \
    X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                                     \
    X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                                       \
    X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                                             \
    X(PFNGLBINDBUFFERPROC, glBindBuffer)                                                             \
    X(PFNGLBUFFERDATAPROC, glBufferData)                                                             \
    X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                                           \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)                                   \
    X(PFNGLBINDFRAGDATALOCATIONINDEXEDPROC, glBindFragDataLocationIndexed)                           \
    X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                                                   \
    X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                                                   \
    X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                                             \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                                         \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)                                     \
    X(PFNGLBLITFRAMEBUFFERPROC, glBlitFramebuffer)                                                   \
    X(PFNGLGENRENDERBUFFERSPROC, glGenRenderbuffers)                                                 \
    X(PFNGLDELETERENDERBUFFERSPROC, glDeleteRenderbuffers)                                           \
    X(PFNGLBINDRENDERBUFFERPROC, glBindRenderbuffer)                                                 \
    X(PFNGLRENDERBUFFERSTORAGEPROC, glRenderbufferStorage)                                           \
    X(PFNGLFRAMEBUFFERRENDERBUFFERPROC, glFramebufferRenderbuffer)
/* The present thread and the post effects use the last two; nothing here needs any of them. */
#define GL_OPTIONAL_ENTRY_POINTS(X)                                                                  \
    X(PFNGLGENQUERIESPROC, glGenQueries)                                                             \
    X(PFNGLDELETEQUERIESPROC, glDeleteQueries)                                                       \
    X(PFNGLBEGINQUERYPROC, glBeginQuery)                                                             \
    X(PFNGLENDQUERYPROC, glEndQuery)                                                                 \
    X(PFNGLGETQUERYOBJECTUI64VPROC, glGetQueryObjectui64v)                                           \
    X(PFNGLGETQUERYOBJECTIVPROC, glGetQueryObjectiv)                                                 \
    X(PFNGLQUERYCOUNTERPROC, glQueryCounter)                                                         \
    X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                                       \
    X(PFNGLMAPBUFFERPROC, glMapBuffer)                                                               \
    X(PFNGLUNMAPBUFFERPROC, glUnmapBuffer)                                                           \
    X(PFNGLFENCESYNCPROC, glFenceSync)                                                               \
    X(PFNGLWAITSYNCPROC, glWaitSync)                                                                 \
    X(PFNGLDELETESYNCPROC, glDeleteSync)                                                             \
    X(PFNGLCLIENTWAITSYNCPROC, glClientWaitSync)                                                     \
    X(PFNGLGETFRAMEBUFFERATTACHMENTPARAMETERIVPROC, glGetFramebufferAttachmentParameteriv)           \
    X(PFNGLCLEARTEXSUBIMAGEPROC, glClearTexSubImage)                                                 \
    X(PFNGLTEXSTORAGE2DPROC, glTexStorage2D)                                                         \
    X(PFNGLTEXTUREVIEWPROC, glTextureView)                                                           \
    X(PFNGLBLENDEQUATIONPROC, glBlendEquation)                                                       \
    X(PFNGLGETACTIVEUNIFORMPROC, glGetActiveUniform)                                                 \
    X(PFNGLGETUNIFORMIVPROC, glGetUniformiv)                                                         \
    X(PFNGLGETUNIFORMFVPROC, glGetUniformfv)

#define GL_DECLARE_ENTRY(type, name) extern type p_##name;
GL_REQUIRED_ENTRY_POINTS(GL_DECLARE_ENTRY)
GL_OPTIONAL_ENTRY_POINTS(GL_DECLARE_ENTRY)
#undef GL_DECLARE_ENTRY
extern PFNGLBINDFRAMEBUFFERPROC p_glBindFramebuffer_raw;

/* Loads every entry point through lookup; answers how many required ones are missing. */
typedef void *(*GlProcLookup)(const char *name);
int gl_load_entry_points(GlProcLookup lookup);
void gl_clear_entry_points(void);
void APIENTRY gl_bind_fb_redirect(GLenum target, GLuint fbo);
GLuint pt_target_fbo(void);
/* The bound read framebuffer's sw x sh slot into the window's W x H, on the present thread. */
void pt_copy_to_window(int sw, int sh, int W, int H);

/* The render thread: take the context here before touching GL or renderer state (nothing when
 * the thread is off, on the render thread, or already held); whether calls now record. */
void gl_rth_acquire(const char *reason);
int rth_recording(void);
int rth_record_dyn_step(int scale);        /* 0: the ring refused it */
int rth_display_copy(GpuDisplayInfo *out); /* 1 on the render thread while a recorded step runs */

/* [SECTION] Renderer state ------------------------------------------------------------------ */
struct SDL_Window;
struct GlDirtyRect {
    i32 x0, y0, x1, y1;
    i32 valid;
};
struct GlUploadRect {
    i32 x0, y0, x1, y1;
    i32 valid;
};

extern struct SDL_Window *s_win;
extern void *s_ctx;
extern int s_vendor_nvidia, s_swap_interval, s_present_w, s_present_h;
extern int s_gl_version; /* the context's, major * 10 + minor: 45 for 4.5 */
extern u8 s_clear_tex;    /* the context is 4.4 or later: glClearTexSubImage is there */
extern u8 s_tex_views;    /* the context is 4.3 or later: a texture's texels can be viewed as words */
extern u8 s_raster_ok;
extern int s_req_scale, s_gl_max_dim, s_scale_clamp_reason, s_hr_scale, s_out_scale, s_hr_alloc;
extern int s_scale_alloc_retries, s_alloc_scale;
extern u64 s_vram_budget;
extern u8 s_hiw;
extern float s_shift_hr, s_shift_hi;
extern u16 *s_vram;
extern GLuint s_hr_tex, s_hr_rb, s_hr_fbo, s_scratch_tex, s_scratch_fbo, s_up_tex, s_raw_tex, s_raw_fbo;
extern int s_scratch_w, s_scratch_h, s_scratch_logged;
extern u32 *s_conv;
extern GLenum s_last_fbo_status;
extern GLuint s_geo_prog, s_tex_prog, s_blit_prog, s_blit_hi_prog, s_pack_prog, s_stencil_prog;
extern GLuint s_tex_plain_prog; /* textured, without filters, level of detail or replacements; 0 if none */
extern GLuint s_geo_plain_prog; /* untextured, without dithering or bloom classes; 0 if none */
/* A plain program's uniforms taken from its full program's values when it is bound for a draw. */
struct GlPlainMirror {
    struct Pair {
        GLint full, plain;
        bool is_float;
    } u[40];
    int n = -1; /* -1: the plain program cannot stand in */
};
void gl_plain_mirror_map(GlPlainMirror *m, GLuint full, GLuint plain);
void gl_plain_mirror_bind(const GlPlainMirror *m, GLuint full, GLuint plain);
extern GlPlainMirror s_geo_plain_mirror;
extern GLuint s_present_prog, s_present_plain_prog, s_present_tex, s_present_vao;
extern GLuint s_geo_vao, s_geo_vbo, s_tex_vao, s_tex_vbo, s_blit_vao, s_blit_vbo, s_empty_vao;
/* Uniform locations. */
extern GLint s_geo_uShift, s_geo_uXoff, s_geo_uXhalf, s_geo_uXscale, s_geo_uXcenter, s_geo_uZbias;
extern GLint s_geo_uBcls, s_geo_uBadd, s_geo_uDither, s_geo_uAccurate;
extern GLint s_uBlitSrc, s_uBlitStpPass, s_uBlitMaskset, s_uBlitSrcDiv, s_uBlitSrcOff, s_uBlitShift;
extern GLint s_uPackHr, s_uPackScale, s_uStencilSrc, s_uStencilOff;

/* Mirrored drawing state. */
extern int s_semi_en, s_semi_mode, s_mask_set, s_mask_check, s_dither_bit, s_dither_mode;
extern int s_tw_mask_x, s_tw_mask_y, s_tw_off_x, s_tw_off_y;
extern int s_mod_r, s_mod_g, s_mod_b, s_mod_raw;
extern int s_area_x1, s_area_y1, s_area_x2, s_area_y2, s_off_x, s_off_y;
extern int s_tex_filter, s_tex_aniso;
extern int s_pc_valid, s_pq_valid, s_pz_valid;
extern float s_pc_x[3], s_pc_y[3], s_pq[3], s_pz[3];
extern u8 s_projected_uv_valid;
extern int s_prim_shaded;
extern int s_prim_rect; /* a textured rectangle is submitting its two triangles */

/* Authority and modes. */
extern int s_cpu_auth_dual, s_hd_native_authority, s_hd_cpu_raster, s_depth24_skip_up;
extern u8 s_hd_authority_pending, s_pass_active, s_fg_drawing;
extern u8 s_fg_presenting; /* a generated frame is being swapped */
/* A CPU-to-VRAM transfer is open on the recording side; closing it applies a pending native
 * authority (gl_vram_upload_open). */
extern u8 s_rth_a0_open;
extern int s_accurate_blend;

/* Coherence. */
extern int s_gpu_dirty, s_stencil_valid, s_last_present_path, s_force_present_remaining;
extern GlDirtyRect s_cpu_dirty, s_pack_dirty, s_stencil_stale, s_d24_skip_fb;
extern GlUploadRect s_up_rects[16];
extern int s_up_nrects;
extern u64 s_present_dirty[32];
extern u64 s_probe_dirty_marks, s_probe_swap, s_probe_skip;

/* Native widescreen (named apart from the software rasteriser's own wide state): the wide width
 * and margin, the current target and its display base, the four surface slots, the view split,
 * the fast switch, and each slot's rectangle (wide-local native pixels, exclusive) where its
 * stencil may be stale. */
extern int s_wide_w, s_wide_off, s_wide_cur_base;
extern u32 s_wide_cur;
extern GLuint s_wide_fbo[4], s_wide_tex[4], s_wide_rb[4];
extern int s_wide_base[4], s_wide_as[4];
extern int s_dyn_wide_y0[4], s_dyn_wide_y1[4]; /* rows a dynamic-resolution step rescales; empty: all */
extern int s_wide_alloc_refuse;                /* tests: wide surfaces cannot be allocated */
void dyn_wide_band_note(int slot, int y, int h);
extern int s_view_enabled, s_view_shift, s_view_pad_left, s_view_pad_right;
extern int s_wide_fast, s_wide_suppress;
extern u64 s_bdg_applied; /* backdrop stretches applied this frame */
extern int s_wst_x0[4], s_wst_y0[4], s_wst_x1[4], s_wst_y1[4];
/* Backdrop gate settings beside g_ws_bd_stretch_on/_pct: phase mode asks widescreen for the
 * primitive's backdrop class; otherwise a primitive within the 4:3 core (widened by the
 * threshold, in pixels) is a backdrop. */
extern int g_ws_bd_phase_mode, g_ws_bd_phase_thresh;

/* [SECTION] Context helpers ---------------------------------------------------------------- */
GLuint build_program_ex(const char *vertex_source, const char *fragment_source, int dual_source);
GLuint make_tex(GLenum internal_format, int w, int h, GLenum format, GLenum type);
/* An RGBA8 w x h texture, nearest and clamped, (re)made in *tex. With words, where the context has
 * views, its storage is fixed and *words views it as one R32UI word a texel (else 0). */
void remake_rgba8_tex(GLuint *tex, GLuint *words, int w, int h);
/* The same with its framebuffer in *fbo (made once); the framebuffer's status. */
GLenum remake_rgba8_target(GLuint *tex, GLuint *words, GLuint *fbo, int w, int h);
int make_fbo(GLuint *fbo_out, GLuint colour_tex, GLuint depth_stencil_rb);
int hr_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
int wide_alloc_surface(int scale, GLuint *tex, GLuint *rb, GLuint *fbo);
void present_dirty_rect(int x0, int y0, int x1, int y1, int mark);
void gl_drain_errors(void);
/* The scale and window decision of context creation, apart from GL so a test can drive it:
 * writes the lines it prints into out (when given) as well as to standard output. */
struct GlScaleDecision {
    int hr_scale, out_scale, hiw, clamp_reason;
};
GlScaleDecision gl_decide_scale(int requested, int max_dim, u64 budget, const char *hires_window_env);
u64 gl_parse_vram_budget(const char *text); /* bytes; 0 = no limit */
int gl_apply_max_dim_env(int max_dim, const char *text);

/* [SECTION] Hi-res targets ----------------------------------------------------------------- */
void hr_begin(int scissor);
void surface_mask_stencil(int set_mask, int check); /* a draw on the surface: stencil only when checking */
extern u8 s_stencil_classes; /* a bloom-classifying pass has marked stencil bit 1 since the surface was made */
int stage_tex_grow(GLuint tex, int *w, int *h, int need_w, int need_h, const char *name, int *logged);
void rebuild_mask_stencils(void);
int bd_prim_gate(const int *xs, int nverts, int textured);
GLuint wide_fbo_for(int base);
void wide_free_all(void);
void wide_forget(void); /* the context went: slots, view and the feedback program forgotten */
struct WideStretch {
    float scale, centre;
};
WideStretch wide_stretch(int gate); /* counts an applied stretch */
int wide_xoff(void);
int wide_pass_on(void); /* a wide target is current and the wide pass is not suppressed */
int wide_fast_skip(float xmin, float xmax, int stretch_on);
// Whether a batch of n vertices takes the wide pass: a wide target is current and fast widescreen
// does not leave the batch's columns to the centre copy.
template <class V> bool wide_pass_wanted(const V *v, int n, int stretch_on) {
    if (!wide_pass_on() || n <= 0) return false;
    float x0 = v[0].x, x1 = v[0].x;
    for (int i = 1; i < n; ++i) {
        x0 = v[i].x < x0 ? v[i].x : x0;
        x1 = v[i].x > x1 ? v[i].x : x1;
    }
    return !wide_fast_skip(x0, x1, stretch_on);
}
void wide_target_begin(GLuint prog, int xoff);
void wide_set_stretch(GLuint prog, WideStretch st);
void wide_target_end(GLuint prog); /* the hr placement back, the VRAM surface bound */
void wst_add(int slot, int x0, int y0, int x1, int y1);
void wst_note_draw(u32 target, const float *verts, int count, int stride, int xoff, float scale, float centre,
                   int mask_check);
void wst_rebuild(int slot, int split);
void wide_stencil_ready(void);
void wide_rebuild_stencils(void);
void rebuild_target_stencil_tiled(u32 fbo, int target_w, int target_h, int x, int y, int w, int h);
int wide_backdrop(int x, int y, int w, int h, u16 c, int semi); /* 1 when drawn as a wide backdrop */
/* The 4:3 centre, VRAM columns from x, copied from the VRAM surface into a wide surface. */
void wide_blit_center(u32 dst_fbo, int x);
/* The window queue: draws bound for a wide target, replayed later in one run per target. */
struct HiwCommand {
    u8 kind; /* 1 textured, 2 flat */
    u8 blend; /* bit 7: opaque; else the blend class */
    u8 set_mask, mask_check;
    u32 vram_tex, pal_tex, hd_tex;
    i32 area_l, area_t, area_r, area_b;
    u64 first; /* float index into the vertex store */
    i32 count;
    u32 wide; /* 0: none */
    i32 xoff;
    float xscale, xcenter;
    i32 sx, sy, sw, sh; /* native pixels */
    u8 depth;
};
extern int s_hq_depth_cur;
extern int s_wide_queue_override; /* tests: -1 follows PSX_GL_WIDE_QUEUE */
int wide_queue_on(void);
int hiw_queue_pending(void);
HiwCommand *hiw_enqueue(int kind, const float *verts, int count, int stride);
void hiw_wide_set(HiwCommand *cmd, int gate);
void hiw_flush_queue(void);
extern int s_hq_refuse; /* tests: every enqueue fails as a failed growth would */
void hiw_tiles_direct(int kind, const float *verts, int count, int blend, int set_mask, GLuint vram_tex,
                      GLuint pal_tex, GLuint hd_tex);
void hiw_flush_tail(void);
void hiw_queue_forget(void);
/* The hi-res window's tiles: VRAM columns [x0, x1) at the output scale. */
struct HiwTile {
    int x0, x1;
    GLuint tex, fbo, rb;
};
extern HiwTile s_hiw_t[4];
extern int s_hiw_n;
extern u64 s_hiw_grows;
extern u8 s_hiw_refused_logged;
HiwTile *hiw_ensure(int x0, int x1);
HiwTile *hiw_alloc_tile(int x0, int x1, u32 replace_mask = 0);
void hiw_clear_rect(int x, int y, int w, int h, float r, float g, float b);
void hiw_free_tiles(void);
void hiw_forget(void); /* the context went: the tiles forgotten without GL calls */
void hiw_upload_rects(const GlUploadRect *rects, int n);
void hiw_refresh_from_vram(int x, int y, int w, int h);
void hiw_copy_rect(int sx, int sy, int dx, int dy, int w, int h);
void hiw_rebuild_stencils(void);
int hiw_area_overlaps_tile(void); /* the draw area reaches a tile's columns */
/* Replays of one queued draw on the bound target (its placement uniforms already set). */
void geo_replay(const float *verts, int count, int semi, int set_mask, int mask_check, int depth);
void tex_replay(const float *verts, int count, int semi, int set_mask, int mask_check, GLuint vram, GLuint pal,
                GLuint hd, int depth);
/* The back end's wide slots. */
void glb_wide_configure(int width, int margin);
void glb_wide_set_view(int view, int shift, int pad_left, int pad_right);
u16 *glb_wide_set_target(int base);
void glb_wide_disable_target(void);
void glb_wide_clear(int base, int y, int h, u16 colour);
void glb_wide_clear_margins(int base, int y, int h, u16 colour, int sides);
int glb_render_wide_display(u32 *dst, int stride, int base, int y, int h);
int glb_wide_dump_full(u32 *dst, int capacity, u32 *width_out, int *height_out, int base);
void glb_wide_feedback_rect(int src_base, int sx, int sy, int dx, int dy, int w, int h, int r, int g, int b,
                            int raw, int semi);

/* [SECTION] Submission and batching -------------------------------------------------------- */
void gpu_geometry(GLenum prim, const int *xs, const int *ys, const u16 *colours, int n, int semi);
void fill_segment(int x, int y, int w, int h, float r, float g, float b);
void flush_line_batch(void);
void flush_line_batch_at(int site); /* a pending line batch, noted at the site */
int gl_flat_batch_lines(void);      /* the flat batch holds lines */
int pass_refuse_write(const char *name, int x, int y, int w, int h);
/* The open render pass (s_pass_active) and its rectangle, the writes refused during passes and the
 * journal of rectangles written outside it; a journal entry's surfaces backed up (1) or not (0). */
extern int s_pass_local, s_pass_x, s_pass_y, s_pass_w, s_pass_h;
extern u32 s_pass_leaks;
extern RenderPassJournal s_pass_journal;
int pass_journal_backup(int x, int y, int w, int h);
/* A colour framebuffer of w x h (with a depth-stencil renderbuffer when rb is given), kept while
 * its size holds; 0 when incomplete. */
int pass_make_color_fbo(GLuint *tex, GLuint *rb, GLuint *fbo, int *w_out, int *h_out, int w, int h,
                        GLenum internal_format, GLenum format, GLenum type);
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask);
GLuint pass_wide_fbo_for(int x); /* the wide surface based at x, never made here; 0 when none */
void pass_verify_read(u8 **hr_buf, u64 *hr_cap, u8 **raw_buf, u64 *raw_cap);
void gl_pass_release(int with_gl); /* shutdown: backups and journal freed (their GL names with with_gl) */
extern int s_pass_fbo_refuse_for_test; /* the next pass framebuffer gets an empty attachment */
/* Passes refused on request (-1 until PSX_RENDER_PASS_REFUSE is read); rectangles journaled, begins
 * that reused their backups, local views kept; whether the last restore verified. */
extern int s_pass_force_refuse, s_pv_ok;
extern int s_pass_verify; /* -1 until PSX_RENDER_PASS_VERIFY is read */
int pass_verify_on(void);
extern u64 s_pj_total, s_pb_reused, s_local_commits;
extern RenderPassBeginDiag s_pass_begin_diag;
extern u32 s_pass_allocs, s_pass_allocs_begin; /* GL objects made for passes; the count at the begin */
/* Planning in-between passes (gl_pass_gen.cpp): the images a generation slot may hold at a size,
 * the plan of an interval, one pass's measured cost in performance-counter ticks. */
int pass_gen_slot_cap(int w, int h);
extern int s_pass_flip_shown; /* passes draw the buffer the guest shows after its flip */
u32 pass_plan(int period, int offset, u32 *phases_out, u32 cap, u32 *wanted_out);
void pass_note_cost(u64 counter_ticks);
double pass_cost_estimate(void); /* wait-clock ticks; 0 until warm */
u64 pass_cost_rewarms(void);
void pass_plan_reset_for_test(void); /* the cost, accumulators, budget share and diagnostics unread */
/* Generations: the current (promoted) slot; textures for count images of w x h in a slot (1, else
 * the begin diagnostics name the resource); the region copied into a texture; a generation opened
 * with its image 0; a committed pass's image put in phase order; the flip match at each captured
 * frame and the promotion at the next interval; one present (1 when shown); the presents due
 * right after a pass; the textures at shutdown. */
extern int s_pgen_cur, s_pgen_write; /* the slot shown and the slot the current plan writes */
int pass_gen_reserve(int slot, int count, int w, int h);
void pass_capture_into(GLuint texture, int x, int y, int w, int h, int source_path);
int pass_gen_open(int g, int x, int y, int w, int h, int cx, int cy, int cw, int ch, int req_w, int req_h,
                  int wide, int period);
void pass_gen_insert(int g, u32 alpha_q16);
void pass_gen_on_capture(int x, int y, int source_path);
void pass_gen_on_interval(double start, double length);
void pass_service_presents(void);
// The images of the shown generation for a present due at now: 0 none (an expired generation is
// counted), 1 one image, 2 two to blend by *frac; *late past 65/64 of the interval.
int pass_gen_pick(u64 now, GLuint *lo_tex, GLuint *hi_tex, float *frac, int *late);
void pass_gen_note_shown(int picked, int late, int early);
int pass_gen_show(u64 now, int early); // pass_gen_present, counting an early slot
// A PNG of rgb written durably at path; a failure prints one line naming kind and path.
bool dump_png(const char *kind, const char *path, const u8 *rgb, int w, int h);
void pass_gen_release(int with_gl);
/* Stereo pairs (gl_stereo.cpp): the entry points' bodies, the pair forgotten by an invalidated
 * present, the side-by-side present of a fresh pair (1 when shown), and the objects at shutdown. */
int stereo_unavailable(void);
int stereo_begin(int x, int y, int w, int h, int reuse_backups);
int stereo_end(int eye, int commit);
void stereo_stage_reset(void);
int stereo_publish(u64 pair_id, u64 guest_cycle, const i32 eye_views[2][3]);
int stereo_stage_readback_pair(int w, int h, u8 *dst);
void stereo_reset(void);
void stereo_invalidate(void);
int stereo_set_presentation(int mode);
// The published pair's eye textures when it is shown for the display rectangle now: presentation
// mode 1, fresh, no pass open, the pair's rectangle the display's at the hi-res scale.
int stereo_pair_shown(int x, int y, int w, int h, GLuint tex[2]);
/* The published pair's image of eye 0 or 1 (hi-res pixels, the picture's top row first): 1 when a
 * pair is published. */
int stereo_published_eye(int eye, GLuint *tex, GLuint *fbo, int *w, int *h);
void stereo_note_present(void);
void stereo_release(int with_gl);
void read_refuse_env(void);
void flush_pending(void); /* the flat and textured batches, the window queue and the CPU uploads */
/* type 0 a pass, 1 a stereo eye, 2 a local view: 1 when open, else the diagnostics say why. */
int transaction_begin(int x, int y, int w, int h, int open_generation, int period, int reuse_backups,
                      int type);
void transaction_restore_ex(int keep_view); /* keep_view: a committed local view stays drawn */
void flush_flat_batch_impl(void);
void flush_tex_batch_impl(void);
void batch_site_note(int table, int site);
void gl_flush_batches(int site); /* note the site in both tables, then flat and textured */
void mark_prim_dirty(const int *xs, const int *ys, int nverts);
void gl_apply_blend(int semi);
void gl_geo_bloom_pass(int semi, int set_mask, GLenum prim, int n); /* one primitive's bloom passes */
void gl_apply_mask_stencil(int set_mask, int check);
void gl_reset_draw_state(void);
void gl_batch_reset(void);
int gl_flat_batch_pending(void);

/* Textured drawing: inclusive sampling bounds in texels. */
struct UvLimits {
    i32 umin, vmin, umax, vmax;
};
extern u64 s_batch_total;     /* textured flushes */
extern u64 s_batch_reason[8]; /* textured-batch breaks by reason */
void gpu_textured_triangle(const int xs[3], const int ys[3], const int us[3], const int vs[3], const float rgb[9],
                           u16 tpage, u16 clut_x, u16 clut_y, int raw, int semi, const UvLimits *limits);
void gpu_textured_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 clut_x, u16 clut_y, u16 tpage,
                       int semi);
void tex_draw_passes_ex(int count, int semi, int mask_set, int mask_check, int track_stencil, int b3d);
/* Packs GL's pixels before a primitive samples them; page_x < 0 checks the palette row only. */
void flush_pack_if_sampling_rect(int page_x, int page_y, int depth, int clut_x, int clut_y, const UvLimits *uv);
int gl_tex_batch_pending(void);
void gl_tex_batch_reset(void);
void gl_textured_context_ready(void); /* uniform locations and fixed values of the textured program */
/* The texture settings as stored (the setters are in gl.h). */
extern "C" {
int gl_renderer_texture_lod(void);
int gl_renderer_anisotropy(void);
int gl_renderer_accurate_blending(void);
int gl_renderer_dithering(void);
/* Projected triangles: each vertex {X, Y, W, U, V, R, G, B}, X and Y in native pixels times W,
 * colours 0..1; clipped, then fanned into textured triangles. */
int gl_renderer_projective_supported(void);
/* Fast native widescreen: primitives inside the 4:3 centre skip the wide pass (default on). */
void gl_renderer_set_wide_fast(int on);
int gl_renderer_get_wide_fast(void);
int gl_renderer_draw_projected_triangle(const double verts[3][8], int tpage, int clut_x, int clut_y, int raw, int semi,
                                        int perspective);
}
/* The replacement-texture cache: find an image's texture or upload it (0: draw the guest's
 * texels), the byte budget (PSX_HD_GL_CACHE_MIB, read once), and what tests look at. */
struct GpuHdTextureImage;
GLuint hd_gl_cache_find_or_upload(const GpuHdTextureImage &image);
u64 hd_gl_cache_budget(void);
u64 hd_gl_parse_budget_mib(const char *text); /* null: unset */
void hd_gl_hint_insert(u64 key, u64 revision, int index);
void hd_gl_cache_forget(void); /* the context went: forget the table without GL calls */
int hd_gl_cache_holds_data(void);
void gl_tex_batch_forget_hd_texture(void);
struct HdGlCacheStats {
    int live, deleted_slots;
    u64 bytes;
};
HdGlCacheStats hd_gl_cache_stats_for_test(void);
int hd_gl_cache_lru_keys_for_test(u64 *keys, int max); /* most recent first */
void hd_gl_cache_set_budget_for_test(u64 bytes); /* 0: read the environment again */
extern int hd_gl_cache_fail_next_upload_for_test;
/* Tests: the 27 floats of pending textured vertex i; 0 when there is none. */
int gl_tex_batch_vertex_for_test(int i, float out[27]);

/* Flush-site identifiers, numbered as the flush-site table. */
enum {
    GL_SITE_HD_CACHE_CLEAR = 1,
    GL_SITE_HD_CACHE_EVICT = 2,
    GL_SITE_TEXTURE_LOD = 3,
    GL_SITE_ACCURATE = 4,
    GL_SITE_DITHER = 5,
    GL_SITE_TEX_FLAT_PENDING = 6,
    GL_SITE_TEX_KEY = 7,
    GL_SITE_TEX_FULL = 8,
    GL_SITE_TEX_ONCE = 9,
    GL_SITE_PACK_TEXTURE = 10,
    GL_SITE_PACK_PALETTE = 11,
    GL_SITE_DEPTH_PENDING = 12,
    GL_SITE_DEPTH_QUAD = 13,
    GL_SITE_LINE_BATCH = 14,
    GL_SITE_GEO_TEX_PENDING = 15,
    GL_SITE_GEO_KEY_LINE = 16,
    GL_SITE_GEO_KEY_TRI = 17,
    GL_SITE_GEO_KEY_HILINE = 18,
    GL_SITE_GEO_IMMEDIATE = 19,
    GL_SITE_GEO_FULL_LINE = 20,
    GL_SITE_GEO_FULL_TRI = 21,
    GL_SITE_GEO_FULL_HILINE = 22,
    GL_SITE_SET_MASK = 25,
    GL_SITE_FILL = 26,
    GL_SITE_COPY = 27,
    GL_SITE_DRAW_AREA = 28,
    GL_SITE_DRAW_OFFSET = 29,
    GL_SITE_WIDE_CONFIGURE = 30,
    GL_SITE_WIDE_BACKDROP = 23,
    GL_SITE_WIDE_BACKDROP_DRAWN = 24,
    GL_SITE_WIDE_SET_VIEW = 31,
    GL_SITE_WIDE_SET_TARGET = 32,
    GL_SITE_WIDE_DISABLE = 33,
    GL_SITE_WIDE_CLEAR = 34,
    GL_SITE_WIDE_CLEAR_MARGINS = 35,
    GL_SITE_WIDE_FEEDBACK = 36,
    GL_SITE_WIDE_RENDER = 37,
    GL_SITE_WIDE_DUMP = 38,
    GL_SITE_REFUSED_WRITE = 39,
    GL_SITE_DEPTH24 = 40,
    GL_SITE_UPLOAD_INTERNAL = 41,
    GL_SITE_UPLOAD_PUBLIC = 42,
    GL_SITE_ENSURE_CPU = 43,
    GL_SITE_HD_MODE = 44,
    GL_SITE_READBACK = 45,
    GL_SITE_PRESENT_VRAM = 46,
    GL_SITE_PRESENT_WIDE = 47,
    GL_SITE_DYN_STEP = 48,
    GL_SITE_RTH_START = 49,
    GL_SITE_FG_TICK = 51,
    GL_SITE_FG_REPLAY = 52,
    GL_SITE_FG_WIDE = 53,
};

/* [SECTION] Coherence ---------------------------------------------------------------------- */
void up_add(int x0, int y0, int x1, int y1);
void up_add_transfer(int x, int y, int w, int h);
void flush_cpu_upload(void);
void pack_flush(void);
void ensure_cpu(void);
void rect_add(GlDirtyRect *r, int x0, int y0, int x1, int y1);
void depth24_upload_policy(void);
void depth24_mark_scanout_band(void);
int depth24_is_frame_upload(int x, int y, int w, int h);
void coh_push(int kind, int x0, int y0, int x1, int y1);
void gl_coherence_reset(void);
/* Shutdown: the coherence state as before creation; with_gl deletes the read-back buffer too. */
void gl_coherence_release(int with_gl);
int gl_software_authority(void); /* dual raster, native authority or the 24-bit skip */
void gl_mark_gl_drawn(int x0, int y0, int x1, int y1);
int gl_hd_cpu_raster(void);
void gl_vram_upload_open(int open);

/* [SECTION] Precise-geometry depth ---------------------------------------------------------- */
extern int s_pgxp_depth, s_pgxp_cpersp, s_pgxp_seam, s_pgxp_render_wanted;
extern float s_pgxp_depth_threshold;
extern u8 s_depth_need_clear, s_depth_used; /* need_clear: 1 while the depth buffer is valid */
extern u32 s_depth_need_reason;
extern float s_depth_last_avg;
extern u64 s_depth_tris, s_depth_clears, s_depth_clear_reason[5], s_seam_tris;
extern GLint s_tex_uZbias;
float pgxp_depth_near(void);
float pgxp_depth_tol(void);
void pgxp_reread_env_for_test(void); /* the environment switches read again, the log closed */
void gl_depth_reset_for_test(void);  /* the depth state as at start-up */
void depth_invalidate(u32 reason);
int depth_tested(int semi); /* the current triangle is depth-tested */
void depth_before_tri(void);
float depth_code(float z, int textured); /* textured: the vertex code; else the part added to the alpha code */
void depth_apply_ex(int mode, int textured, int count); /* mode 1 draws the depth pass itself */
void depth_restore_ex(int mode, int textured);
float seam_width(void);
int seam_expand(float xs[3], float ys[3], float width, float bary[9]);
void seam_attr(const float bary[9], float *attr0, int stride, int count, const float *weights);
void seam_depths(const float bary[9], float z[3], float *q);
FILE *pgxp_tri_log(void); /* the open log while its switch file exists */
void pgxp_tri_log_tri(char kind, int depth_tested, int semi, const float *verts, int stride, const float *z);
void gl_flat_depth_clear_quad(int x0, int y0, int x1, int y1);
void gl_tex_semipass_uniform(int pass);

/* [SECTION] Dynamic resolution ------------------------------------------------------------- */
extern int s_dyn_on, s_dyn_pending;
int dyn_resources(void);
int dyn_apply(int scale); /* 1 when the scale is now scale */
void dyn_rescale_rect(GLuint src_tex, int sx, int sy, int old_scale, GLuint dst_fbo, int x, int y, int w, int h,
                      int new_scale);
int dyn_live_scale_limit(int req, int max_dim, u64 budget); /* the live scale the limits allow */
void dyn_arm_at_creation(void);
void dyn_after_present(void);
void dyn_forget(void);
void dyn_ledger_note_swap(u64 ticks);

/* [SECTION] Banks and diagnostics ------------------------------------------------------- */
extern u64 s_scene_prims, s_scene_prims_tex; /* primitives GL drew, and the textured ones */
extern int s_ws_ablate;
extern GLuint s_selected_bank_tex; /* 0: textured draws sample VRAM */
extern int s_selected_bank_live_clut;
/* Where bank pixels come from (VRAM-format texels, w x h; null when unknown) and whether network
 * play asks for banks. Until the mod runtime supplies them no bank is known. */
struct GlBankSources {
    const u16 *(*pixels)(unsigned index, int *w, int *h);
    int (*netplay_requires_banks)(void);
};
void gl_set_bank_sources_for_test(const GlBankSources *sources); /* null: the built-in ones */
void gl_banks_release(int with_gl); /* the bank textures forgotten (and deleted with GL) */
void gl_banks_drop_selection(void);

/* [SECTION] Presenting --------------------------------------------------------------------- */
extern u8 s_pt_on;
extern int s_aspect_num, s_aspect_den, s_scanline_on, s_fmv_filter_cfg, s_fmv_chroma, s_present_d24;
extern float s_scanline_strength, s_present_gamma;
extern u32 s_pt_interval_gen;
extern u64 s_fmv_chroma_frames;
extern GLuint s_bezel_tex, s_hold_tex, s_hold_fbo;
extern int s_hold_tw, s_hold_th, s_hold_kind, s_hold_force_4_3, s_hold_linear;
/* The held window's source rectangle, while the window is drawn from it only when wanted. */
extern GLuint s_hold_src_tex, s_hold_src_fbo;
extern GLuint s_hold_words, s_hold_src_words; /* their views as words, or 0 */
extern int s_hold_src_w, s_hold_src_h;
extern int s_last_dx, s_last_dy, s_last_dw, s_last_dh;
extern int s_present_crop_dx, s_present_crop_dy, s_present_crop_w, s_present_crop_h;
struct GlViewport {
    int x, y, w, h; /* GL window coordinates: y counts from the bottom */
};
/* The picture's viewport in a win_w x win_h window at num:den (<= 0: 4:3). */
GlViewport gl_fit_viewport(int win_w, int win_h, int num, int den);
/* A CPU picture's: pictures of 1..191 lines at their share of 240, crop_w columns when cropped. */
GlViewport gl_fit_cpu_picture(int win_w, int win_h, int num, int den, int w, int h, int crop_w);
int gl_present_window_size(int *w, int *h); /* 1 when both are positive */
void present_target_quad(GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh, int linear, int vx,
                         int vy, int vw, int vh, int top_down, int use_gamma, int scale);
/* The same into framebuffer fbo (0: the window). */
void present_target_quad_to(GLuint fbo, GLuint tex, float tex_w, float tex_h, int sx, int sy, int sw, int sh,
                            int linear, int vx, int vy, int vw, int vh, int top_down, int use_gamma, int scale);
void gl_present_uniforms_plain(void); /* the present program bound: no filter, gamma or scanlines */
/* A surface texel's 5-bit expansion as the present programs show it (GLSL), also used where the
 * window's picture is worked out from the texels: the surface holds 5-bit channels as k * 8, the
 * screen shows (k << 3) | (k >> 2). */
#define GL_EXPAND5_GLSL                                                                                 \
    "vec3 expand5(vec3 c) {\n"                                                                         \
    "    vec3 k = c * (255.0 / 8.0);\n"                                                                \
    "    return min((8.0 * k + floor((k + 0.01) / 4.0)) / 255.0, vec3(1.0));\n"                        \
    "}\n"
void pres_record(int type, int sx, int sy, int sw, int sh, int dx, int dy, int dw, int dh);
void gl_swap_with_osd(void);
/* The real frame frame generation holds back: while capture is on, the present's swap copies
 * the window into it instead (kept set); the size is the window's at the copy. */
extern u8 s_fg_real_capture, s_fg_real_kept;
extern GLuint s_fg_real_fbo, s_fg_real_tex;
extern int s_fg_real_w, s_fg_real_h;
void gl_fg_real_frame_free(void);
void gl_fg_real_fbo_refuse_for_test(int on); /* the kept frame's framebuffer is incomplete */
void hold_capture_drawable(void);
void hold_capture_native_fbo(GLuint fbo, int x, int y, int w, int h, int force_4_3, int linear);
void hold_ensure_tex(int w, int h);
void gl_present_context_ready(void); /* the present program's uniform locations */
void gl_present_release(void);       /* forgets the present path's objects with the context */
/* The window as shown, to the present image ring at each swap; its names forgotten with the context. */
/* A window that is a texture's texels as whole blocks of kx x ky pixels, filling it, its top row
 * first; the 5-bit expansion as the present applied it. */
struct GlThumbBlocks {
    GLuint tex, words; // words: tex viewed as R32UI, or 0
    int kx, ky, expand5;
};
// window_copy: a texture already holding the window as it is now, win_w x win_h, or 0, and its view
// as words or 0; blocks: the window's picture as texel blocks, or null.
void gl_thumb_capture(int win_w, int win_h, GLuint window_copy, GLuint copy_words, const GlThumbBlocks *blocks);
void gl_thumb_forget(void);
void gl_thumb_read_kind_for_test(int kind); /* thumbnails read 1: a channel a gather, 2: a texel a read */
extern void (*g_present_release_hook)(void); /* what else the release drops (a burst's frames) */
extern void (*g_fg_forget_hook)(void);       /* frame generation's names, which go with the context */
extern GLint s_present_uTex, s_present_uUvRect, s_present_uTexSize, s_present_uSharpScale, s_present_uSharp;
extern GLint s_present_uGamma, s_present_uChroma, s_present_uScanline, s_present_uScanStrength;
extern GLint s_present_uScanLines, s_present_uScanScale, s_present_uExpand5;
extern GLint s_plain_uTex, s_plain_uUvRect, s_plain_uGamma, s_plain_uExpand5;
int gl_parse_shot_burst(const char *text); /* 0..240; not a number: 0 */
int gl_burst_fits(int frames, int w, int h); /* the burst's RGB frames stay within 1 GiB */
/* Where the on-screen display's images come from: the OSD's copy-out functions unless a test
 * gives others. */
struct GlOsdSources {
    int (*needs_present)(void);
    int (*status)(u32 *dst, size_t capacity, int *w, int *h);
    int (*volume)(u32 *dst, size_t capacity); /* HOST_OSD_VOLUME_W x HOST_OSD_VOLUME_H */
    int (*rewind)(u32 *dst, size_t capacity, float *slide); /* 640 x 176 */
    int (*menu)(u32 *dst, size_t capacity, int *w, int *h);
};
/* Tests only: replace the image sources (null: the OSD's), the window size (w < 0: the window's),
 * and read the environment switches again. */
void gl_present_set_osd_sources_for_test(const GlOsdSources *sources);
void gl_present_set_window_size_for_test(int w, int h);
void gl_present_reread_env_for_test(void);
int gl_present_hold_kind(void);

/* The post-effect path's side of a present: effects, notes of the source surface, bezel, OSD
 * images, swaps and the swap bookkeeping, and the frame's published background figures. */
extern GLuint s_osd_tex;
extern u64 s_dyn_last_swap_ticks, s_bdg_prims;
/* Written on the thread that swaps, read by frame generation's status text on another. */
extern std::atomic<u64> s_swaps_total;
extern std::atomic<double> s_fg_swap_ema; /* seconds */
extern u64 g_bdg_applied, g_bdg_prims;
extern int g_bdg_clearx, g_bdg_cur, g_bdg_base, g_bdg_w, g_bdg_off;
u64 host_now_ns_rthf(void);
/* Post-effect textures: format 0 RGBA8, 1 RGBA16F, -1 R8, -2 R32F; 0 when it cannot be had. */
int pfx_tex_alloc(GLuint *tex, int w, int h, int format, int nearest);
void pfx_surf_mask(int index, u32 renderbuffer, int tw, int th, const i32 rect[4]);
void pfx_surf_depth(int index, u32 src_fbo, u32 renderbuffer, int tw, int th);
void pfx_depth_map(int index, const i32 rect[4], int x0, int x1, int h);
void postfx_forget(void); /* the context went: names forgotten, chains kept */
/* Tests: programs built, the mask and depth maps (0 until built), a refused next pass output. */
u64 postfx_builds(void);
GLuint postfx_mask_texture(void);
GLuint postfx_depth_texture(void);
void postfx_fail_next_alloc_for_test(void);
extern int s_osd_tw, s_osd_th;
void postfx_present(int refresh, int real, int vx, int vy, int vw, int vh);
void postfx_note_source(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h);
void postfx_note_center(GLuint fbo, GLuint tex, float tex_w, float tex_h, int x, int y, int w, int h, int dst_x,
                        int dst_total);
void gl_perf_present_enter(void);
void present_bezel(int vx, int vy, int vw, int vh, int win_w, int win_h);
void gl_swap_now(void);
void gl_window_swap(void);
/* The present thread: the producer's swap hands the slot over (0: not running, swap here), the
 * worker's own swap, the swap-gap histogram, and a test seam for an incomplete slot framebuffer. */
extern int s_swap_timing; /* -1 until the first swap reads PSX_PRESENT_TIMING */
int swap_timing_on(void);
void swap_timing_reset_for_test(void); /* unread again, the histogram emptied */
int pt_producer_swap(void);
void gl_window_swap_on_present_thread(void);
void swap_gap_note(void);
void pt_set_fail_next_slot_for_test(int on);
int gl_draw_osd_image(const u32 *pixels, int img_w, int img_h, int draw_w, int draw_h, int x, int y, int win_w,
                       int win_h);


/* [SECTION] Temporal blending ------------------------------------------------------------- */
/* In-between presents mixed from the last two guest frames, on the thread that owns the
 * context. Times are ticks of the wait clock (nanoseconds). */
extern GLuint s_interp_prog, s_interp_tex[2], s_interp_fbo;
extern int s_interp_enabled, s_interp_blend_mode, s_interp_hold, s_interp_suspended, s_interp_source, s_interp_diag;
extern double s_interp_host_hz, s_interp_target_hz, s_interp_source_hz;
extern int s_interp_valid, s_interp_cur, s_interp_prev, s_interp_w, s_interp_h, s_interp_src_w, s_interp_src_h;
extern int s_interp_source_path, s_interp_linear, s_interp_force_4_3, s_interp_origin_x, s_interp_origin_y;
extern double s_interp_phase_lo, s_interp_phase_hi;
extern u64 s_interp_captures, s_interp_duplicates, s_interp_swaps;
/* Time kept for render-pass planning: presenting and idle ticks, intervals begun since the
 * last plan, one present's moving cost; the swap ticks of the last swap (dynamic resolution). */
extern u64 s_present_ticks_accum, s_idle_ticks_accum, s_intervals_since_plan, s_dyn_last_swap_ticks;
extern double s_present_cost_ema;
/* Render-pass generations: the images of one guest interval, image 0 the real frame and the
 * others pass results in ascending phase. Three slots so that one shows while the next fills. */
#define RENDER_PASS_GEN_IMAGES 17
struct RenderPassGeneration {
    i32 valid, promoted;
    u64 order, guest_cycle;
    i32 capture_x, capture_y, capture_w_vram, capture_h_vram; /* VRAM units */
    i32 x, y, w, h;                                           /* the pass rectangle */
    i32 capture_w, capture_h, source_path, count;             /* the images' size in pixels */
    u32 phases[RENDER_PASS_GEN_IMAGES];                       /* Q16, ascending; [0] = 0 */
    i32 period, flip_shown;
    double base_time, interval; /* on screen, wait-clock ticks; set at promotion */
};
extern RenderPassGeneration s_pgen[3];
extern int s_pgen_promote; /* the slot promoted at the next source interval; -1: none */
struct FrameInterpolationSchedule;
extern FrameInterpolationSchedule s_interp_schedule; /* the present slots of the interval (host.h) */
void interp_context_ready(void); /* the blend program's uniform locations */
void interp_forget(void);        /* the context went: its objects forgotten without GL calls */
void interp_reset(void);         /* no capture, no phase, no flip history */
void interp_apply_suspended(int flag);
/* Offers a guest frame (native units of the surface bound to src_fbo, drawn at s_out_scale);
 * 1 when blending took it and the caller must not present it. */
int interp_capture(int src_fbo, int x, int y, int w, int h, int linear, int force_4_3, int source_path, int origin_x,
                   int origin_y, int changed);
void interp_present_source_interval(void); /* the interval's presents; returns at its end */
int interp_present_pair(GLuint prev_tex, GLuint cur_tex, float alpha, int mode); /* 1 when swapped */
double render_pass_ema(double old, double sample);
int pass_gen_present(u64 due); /* 1 when a render-pass generation showed the slot */
/* Dynamic resolution's ledger: blending's idle waits and its presents less their swaps. */
void dyn_ledger_note_idle(u64 ticks);
void dyn_ledger_note_pair(u64 ticks);
void dyn_ledger_note_pass(u64 ticks); /* a render pass's cost */

#endif
