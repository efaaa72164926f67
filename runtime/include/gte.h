/* Geometry coprocessor, precise geometry and widescreen: the entry points the core, the GPU, the
 * presentation effects, the mods and the debug server call.
 *
 * Index
 *   [SECTION] Commands and register moves
 *   [SECTION] Precise NCLIP
 *   [SECTION] Projection hook and replay mode
 *   [SECTION] Projection settings
 *   [SECTION] Render pose
 *   [SECTION] Post-effects publication
 *   [SECTION] Diagnostics
 *   [SECTION] Geometry correction, precision checkpoints and stores
 *   [SECTION] Frame-generation vertex source map
 *   [SECTION] Precise geometry tracking
 *   [SECTION] Widescreen notes
 *   [SECTION] What the projection asks of the GPU
 *   [SECTION] Settings file (C++)
 */
#ifndef PSX_GTE_H
#define PSX_GTE_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Commands and register moves --------------------------------------------------- */
/* Register numbers are taken from the low 8 bits; numbers above 31 read 0 and ignore writes. The
 * caller stalls on the GTE before each move (psx_gte_stall, psx_gte_read). */
void gte_execute(CPUState *ctx, u32 command);         /* command = instruction bits 0..24; charges latency */
void psx_hle_gte_execute(CPUState *ctx, u32 command); /* the same without charging latency */
u32 gte_read_data(CPUState *ctx, u32 reg);            /* MFC2, SWC2 */
u32 gte_read_ctrl(CPUState *ctx, u32 reg);            /* CFC2 */
void gte_write_data(CPUState *ctx, u32 reg, u32 value); /* MTC2, LWC2 */
void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value); /* CTC2 */
void gte_canonicalize_cpu_state(CPUState *ctx);         /* after a save state was loaded into ctx */
u64 gte_get_exec_count(void);                           /* always 0: commands are not counted */

/* [SECTION] Precise NCLIP ----------------------------------------------------------------- */
/* NCLIP remembers the sign of the last two results from the precise vertex positions; these ask
 * for it. mac0 is the result the caller has at hand: an answer is given only for the NCLIP that
 * produced it. Emulation thread. */
int gte_nclip_exact_sign(i32 mac0, u32 site);                /* -1, 0 or 1; the native sign as a fallback */
int gte_nclip_native_wide_sign(i32 mac0, i32 *sign_out);     /* 1 and the sign of a saturated triangle */
int gte_nclip_native_wide_previous_sign(i32 mac0, i32 *sign_out); /* the same for the NCLIP before */
int gte_nclip_zero_positive(i32 mac0, u32 site); /* 1: a zero native area is precisely front-facing */
void gte_nclip_exact_set_enabled(int on);        /* exact sign and zero-positive answers; on at start */
int gte_nclip_exact_enabled(void);
void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements); /* any may be null */
/* Per-function (key: last store PC) and per-site statistics, 256 entries each. */
typedef struct GTENclipStatEntry {
    u32 key; /* 0 = free */
    u32 calls;
    u32 count_a; /* per function: disagreements; per site: answers unlike the native sign */
    u32 count_b; /* per function: NCLIPs at a clamp limit; per site: native fallbacks */
    u32 last_frame;
} GTENclipStatEntry;
int gte_nclip_func_stats(GTENclipStatEntry *out, int cap); /* used entries in table order */
int gte_nclip_site_stats(GTENclipStatEntry *out, int cap);
void gte_nclip_stats_reset(void); /* both tables and their dropped counts; not the three totals */
void gte_nclip_dropped(u32 *func_dropped, u32 *site_dropped);

/* [SECTION] Projection hook and replay mode ----------------------------------------------- */
/* Called before RTPS and RTPT while projection capture or replay is active; non-zero means it put a
 * different rotation and translation into control words 0-7 for this one command. */
extern int (*g_psx_projection_command)(CPUState *ctx, u32 command);

int gte_replay_side_effects_begin(void); /* 1 entered; 0 when already on (does not nest) */
void gte_replay_side_effects_end(void);

/* [SECTION] Projection settings ----------------------------------------------------------- */
/* Neutral at start: factors 1/1, switches off, threshold 900, no dome sites. Emulation thread. */
void gte_set_fov_scale(int num, int den);      /* effective H = H * num / den; <= 0 resets to 1/1 */
void gte_set_display_aspect(int num, int den); /* horizontal squash for a num:den display */
int gte_ws_set_suppress(int on);               /* far geometry keeps full width; returns the switch */
void gte_ws_set_far_threshold(int sz);         /* SZ3 from which geometry counts as far */
int gte_ws_get_far_threshold(void);
void gte_ws_get_sz_stats(u32 *min, i32 *max, i32 *count, i32 *far); /* reads, then resets */
void gte_ws_set_dome_expand(int on, int a, int b);                  /* far factor 3a/4b when 3a > 4b */
void gte_ws_configure_dome_sites(const u32 *sites, int n);          /* up to 32 call-instruction addresses */
void gte_dome_probe(int on, int threshold);                         /* switching on clears the 48 slots */
int gte_dome_probe_dump(u32 *sites, u32 *hits, u32 *max_sz, int cap);

/* [SECTION] Render pose ------------------------------------------------------------------- */
/* Re-poses view space for mod render passes. 176 bytes; the first word non-zero means a pose is set. */
typedef struct RenderPose {
    u32 enable;             /* size or enable word */
    i32 rotation[9];        /* row-major, 4096 = 1.0 */
    i32 view[3];            /* view translation */
    i32 projective_gate;    /* 0 or 1: both projective paths, and asking the GPU's projective mode */
    i32 projective_divisor; /* 0..0xFFFF; non-zero scales projective results by Hs / divisor */
    i32 projective_xscale, projective_yscale;
    i32 projective_xoffset, projective_yoffset; /* 16.16 screen units */
    i32 projective_matrix_enable;
    double matrix[9];      /* coefficients of X, Y, Z for each output row */
    double translation[3]; /* multiplied by 4096 when used */
} RenderPose;

void gte_render_pose_set(const RenderPose *pose);
void gte_render_pose_get(RenderPose *out);
void gte_render_view_set(const i32 view[3]); /* the rotation switch is left as it is */
void gte_render_view_get(i32 view[3]);

/* [SECTION] Post-effects publication ------------------------------------------------------ */
/* The projection publishes H, OFX and OFY under a sequence lock; the present thread reads them. */
typedef struct GTEPostfxProjection {
    i32 h, ofx, ofy;
} GTEPostfxProjection;

u32 gte_postfx_projection_enable(int on);                 /* returns the state word before */
int gte_postfx_projection_read(GTEPostfxProjection *out); /* any thread; 0 when off or torn thrice */

/* [SECTION] Diagnostics ------------------------------------------------------------------- */
/* The GTE keeps no trace rings: totals are 0 and dumps write an empty string. */
u32 gte_rtp_ring_total(void);
u32 gte_latch_total(void);
u32 gte_intpl_ring_total(void);
int gte_rtp_ring_dump_json(char *buf, int size, ...);
int gte_intpl_ring_dump_json(char *buf, int size, ...);
int gte_latch_dump_json(char *buf, int size, ...);
int gte_fstat_dump_json(char *buf, int size, ...);

/* [SECTION] Geometry correction, precision checkpoints and stores -------------------------- */
/* The geometry-correction cache remembers, per integer screen position projected in the current
 * generation, the precise 16.16 position behind it (64 MiB, allocated on the first switch-on). */
int gte_geometry_correction_set(int on); /* returns gpu_pgxp_rederive_enable() */
int gte_geometry_correction_enabled(void);
u32 gte_geometry_correction_hits(void);
void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *miss_unrecorded, u32 *miss_ambiguous);
int gte_geometry_correction_lookup(u32 packed_xy, i32 *x, i32 *y);       /* (y << 16) | (x & 0xFFFF) */
int gte_geometry_correction_lookup_probe(u32 packed_xy, i32 *x, i32 *y); /* the same, counting nothing */
u32 gte_geometry_correction_generation(void);                            /* cells of another one are dead */
void gte_precision_checkpoint_begin(void);    /* nests; only the outermost rollback undoes */
void gte_precision_checkpoint_rollback(void); /* cache cells, tracking records, speculative state */
int gte_precision_speculative_begin(void);    /* returns pgxp_suppress_begin() */
void gte_precision_speculative_end(void);
int gte_precision_speculative_open(void); /* non-zero while a speculative section is open */
void gte_precision_timeline_invalidate(void);
void gte_precision_tracking_set(int on);          /* pgxp_set_enabled */
void gte_precision_store_word(u32 addr, u32 reg); /* after every SWC2 of register reg to addr */
void gte_precision_invalidate_word(void);         /* does nothing */
/* Precise 16.16 x, y and depth recorded for a guest vertex word still holding word; 0 when none. */
int gte_precision_load_word(u32 addr, u32 word, i32 *x, i32 *y, u16 *depth);
int gpu_pgxp_rederive_enable(void);            /* PGXP on while any user of precise vertices remains */
void gte_geometry_correction_test_reset(void); /* test hook: cache released, generation 1 */
/* Test hook: while on, every allocation of the precise-geometry tables fails. */
void gte_precision_test_fail_allocations(int on);
void *gte_precision_alloc_zeroed(size_t bytes); /* null on failure (or while failing is forced) */

/* [SECTION] Frame-generation vertex source map -------------------------------------------- */
/* Where each projected screen vertex came from in view space, for frames synthesised between
 * guest frames; 48 MiB map and a 131072-record ring, allocated while switched on. */
typedef struct GTEFgSource {
    u32 hash, site;             /* FNV-1a of site and vertex; 29-bit guest return address */
    i32 view_x, view_y, view_z; /* view-space position in GTE units */
    i32 hs;                     /* H after the field-of-view scale */
} GTEFgSource;
void gte_fg_source_set(int on);
int gte_fg_source_enabled(void);
int gte_fg_source_lookup(u32 packed_xy, GTEFgSource out[2]); /* 0, 1 or 2 records of the last 4 frames */

/* [SECTION] Precise geometry tracking ----------------------------------------------------- */
/* One precise record per guest word or register: 16.16 halves, depth, flags, the word described. */
enum {
    PGXP_X_VALID = 0x01,    /* x is precise */
    PGXP_Y_VALID = 0x02,    /* y is precise */
    PGXP_Z_VALID = 0x04,    /* z holds a depth (0 still means none) */
    PGXP_PROJ_VALID = 0x08, /* the projection floats are valid */
    PGXP_X_FRAC = 0x10,     /* x may lie up to one pixel below or two above the native half */
    PGXP_Y_FRAC = 0x20,
    PGXP_UNCLAMPED = 0x40 /* from the preserved projection: may lie far outside 16 bits */
};
typedef struct PGXPValue {
    i32 x, y;       /* 16.16 */
    u16 z, flags;   /* depth (SZ3 of the projection); PGXP_* */
    u32 value;      /* the guest word this record describes */
    u32 generation; /* live only while equal to the current generation */
    float projection[4];
} PGXPValue;

/* Counters, in the order the debug server prints them. */
typedef struct PGXPStats {
    u64 lookups, dataflow_hit, fallback_hit, native, value_mismatch, trunc_reject, tolerance_reject;
    u64 depth_only, w_valid, produced, swc2_stores, ppp_produced, ppp_window_fallback;
    u64 tri_precise, tri_mixed, tri_native, rect_bypass, rect_partial;
    u64 nclip_precise, nclip_disagree, nclip_corrected;
    u64 word_lookups, word_hit, word_untracked, word_mismatch, word_partial, word_no_z;
} PGXPStats;

/* MVMVA's inputs and results, handed over after the command has computed them. */
typedef struct PGXPMvmvaRecord {
    u32 mx, v;     /* matrix and vector selectors */
    i32 cv;        /* translation selector */
    i32 shift;     /* 0 or 12 */
    i16 matrix[9]; /* the elements used, row by row */
    i16 vector[3];
    i64 translation[3]; /* already multiplied by 4096; 0 for cv 3 */
    i32 mac[3];
    i32 ir[3];
    i32 flag;
} PGXPMvmvaRecord;

/* Session arming: the host's launch options in, the decided switches out. */
typedef struct PGXPSessionOptions {
    i32 geometry_correction, perspective_texturing, cpu_mode;
    float tolerance;
    i32 position_fallback, tolerance_set, position_fallback_set, preserve_projection, mod_only, netplay;
} PGXPSessionOptions;
typedef struct PGXPSessionResult {
    u32 geometry, texture, cpu_mode, culling;
} PGXPSessionResult;
typedef struct PGXPSessionDiag {
    i32 opt_geometry, opt_texture, opt_cpu_mode;              /* 1 when the option was non-zero */
    i32 env_geometry, env_texture, env_cpu_mode, env_culling; /* -1 unset, 0 or 1 */
    i32 mod_request, mod_cpu_mode, mod_culling, opt_mod_only, opt_netplay;
} PGXPSessionDiag;

/* The scope the renderer holds around a projective pass: PGXP forced on in CPU mode. */
typedef struct PGXPProjectiveScope {
    u32 was_enabled, saved_cpu_mode, active;
} PGXPProjectiveScope;

/* Diagnostic rings: the slot of a record is its sequence number masked by capacity - 1. */
typedef struct PGXPStoreRecord { /* after SH (0x29), whole-word stores (0x2B) and SWC2 (0x3A) */
    u64 seq;
    u32 frame, pc, address, value;
    u8 opcode, reg, src_live, reserved;
    u16 src_flags, dst_flags;
    i32 x16, y16;
} PGXPStoreRecord;
typedef struct PGXPMissRecord { /* pgxp_load_precise_word that found no usable record */
    u64 seq;
    u32 addr, packet, shadow;
    u8 flags, live, reason; /* reason 1 untracked, 2 mismatch, 3 partial, 4 no depth */
    u8 reserved;
} PGXPMissRecord;
typedef struct PGXPTriangleRecord { /* laid out by the GPU's triangle preparation */
    u64 seq;                        /* set by the ring */
    u32 frame, source;
    u8 opcode, pass; /* pass: 1 when a checkpoint was open; set by the ring */
    u8 verdict[3], word_index[3];
    i16 raw_x[3], raw_y[3];
    u32 raw_word[3];
    i32 precise_x[3], precise_y[3];
    u16 depth[3];
} PGXPTriangleRecord;

/* A word's record captured for relocation inside a checkpoint. */
typedef struct PGXPWordShadow {
    u32 address; /* physical; RAM addresses masked */
    u32 value, generation, captured;
    i32 x, y;
    u16 z, flags;
    float projection[4];
} PGXPWordShadow;

/* Switches and settings. Every tracking entry point returns at once while g_pgxp_active is 0. */
int pgxp_set_enabled(int on); /* allocates the 153 MiB shadow on first use; fails off with a message */
int pgxp_enabled(void);
int pgxp_active(void); /* enabled and not suppressed */
void pgxp_invalidate_all(void);
/* Marks the precise value kept for a guest word stale; called for DMA and host stores. */
void pgxp_invalidate_word(u32 phys);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
int pgxp_set_cpu_mode(int on);
int pgxp_cpu_mode(void);
void pgxp_set_projection_tracking(int on); /* bumps the generation when it changes */
int pgxp_projection_tracking(void);
float pgxp_set_tolerance(float pixels);
float pgxp_tolerance(void);
int pgxp_set_position_fallback(int on);
int pgxp_position_fallback(void);
int pgxp_set_preserve_projection(int on);
int pgxp_preserve_projection(void);
int pgxp_set_culling(int on);
int pgxp_culling(void);
int pgxp_mod_request(int on, int cpu, int cull);
int pgxp_mod_request_take(int *cpu, int *cull); /* then clears the request */
int pgxp_mod_requested(int *cpu, int *cull);
void psx_pgxp_session_reset(void);
PGXPSessionResult *psx_pgxp_session_arm(PGXPSessionResult *result, const PGXPSessionOptions *options,
                                        PGXPSessionDiag *diag);
int pgxp_projective_scope_begin(PGXPProjectiveScope *scope); /* 0: PGXP cannot be enabled */
void pgxp_projective_scope_end(PGXPProjectiveScope *scope);
void pgxp_get_stats(void *out); /* the 27 counters of PGXPStats */
/* The window and acceptance test: 0 accept, 1 inconsistent with the native half, 2 beyond tolerance. */
int pgxp_accept(i32 x, i32 y, int sx, int sy, u32 word, u32 flags);
u32 pgxp_test_generation(void);
int pgxp_test_set_generation(u32 generation); /* 0 is refused (it would make unwritten records live) */
u32 pgxp_test_suppress_depth(void);
int pgxp_test_active(void);
void pgxp_test_reset(void); /* test hook: everything back to its start state, tables released */

/* The GTE's reports. */
void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word); /* 16.16 precise vertex after a projection */
void pgxp_gte_mark_unclamped(u32 depth);
void pgxp_gte_set_projection(const float p[4]);
int pgxp_project_precise(i64 mac1, i64 mac2, i64 mac3, int shift, int ir1, int ir2, u16 sz3, u32 h, i32 ofx,
                         i32 ofy, i64 scale_num, i64 scale_den, i32 *x_out, i32 *y_out);
int pgxp_ppp_accept(i32 x, i32 y, u32 word);
void pgxp_gte_reg_written(u32 reg, u32 value); /* a move wrote SXY0-SXYP */
void pgxp_gte_op_end(u32 function_code);
void pgxp_gte_mvmva(const PGXPMvmvaRecord *record);
void pgxp_store_gte_reg(u32 addr, u32 reg); /* SWC2 of SXY0-SXYP */
int pgxp_store_flagged_gte_sxy(u32 addr, u32 reg, u32 native, u32 stored);
int pgxp_gte_nclip_precise(const u32 words[3], i64 *out); /* 32.32 doubled area */
void pgxp_note_nclip(int disagree, int corrected);
int pgxp_get_gte_sxy_checked(u32 index, u32 word, int check, i32 *x, i32 *y);
int pgxp_get_gte_sxy(u32 index, i32 *x, i32 *y);
int pgxp_get_gte_projection(u32 index, u32 word, float out[4]);
void pgxp_test_seed_gte_sxy(u32 index, u32 value, i32 x, i32 y, u16 z, int live);
void pgxp_test_get_gte_sxy(u32 index, u32 *value, i32 *x, i32 *y, i16 *z, u8 *live);

/* The interpreter reports each instruction's effect after executing it; each hook returns at once
 * while g_pgxp_active is 0, which the interpreter tests first. */
extern int g_pgxp_active;
void psx_pgxp_load(CPUState *ctx, u32 insn, u32 addr, u32 loaded);    /* the value as written to rt */
void psx_pgxp_store(CPUState *ctx, u32 insn, u32 addr, u32 stored);   /* byte, halfword or rt */
void psx_pgxp_alu(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b); /* ALU, shifts, HI/LO moves */
void psx_pgxp_muldiv(CPUState *ctx, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
void psx_pgxp_cop2(CPUState *ctx, u32 insn, u32 value, u32 addr); /* addr for LWC2/SWC2, else 0 */

/* The renderer's questions. addr 0xFFFFFFFF means unknown; (sx, sy) is where it would draw. */
int pgxp_get_precise_vertex(u32 addr, u32 word, int sx, int sy, i32 *x, i32 *y, u16 *z); /* 2, 1 or 0 */
int pgxp_probe_precise_vertex(u32 addr, u32 word, int sx, int sy); /* the verdict, counting nothing */
int pgxp_load_precise_word(u32 addr, u32 word, i32 *x, i32 *y, u16 *z);
float pgxp_get_unclamped_depth(u32 addr, u32 word);
int pgxp_load_projection(u32 addr, u32 word, float out[4]);
void pgxp_note_triangle(int precise_vertices);
void pgxp_note_triangle_detail(const PGXPTriangleRecord *record);
void pgxp_note_rect_bypass(int full);
void pgxp_set_trace_sources(u32 *pc, u32 *frame);
u64 pgxp_tri_ring(void **base, u32 *capacity);
u64 pgxp_store_ring(void **base, u32 *capacity); /* null, 0 and 0 before the first enable */
u64 pgxp_word_miss_ring(void **base, u32 *capacity);
/* One record: space 0 the memory word at key, 1 general register key (HI 32, LO 33), 2 GTE data
 * register key. Works whether or not PGXP is on. */
int pgxp_debug_shadow(int space, u32 key, int *live, u32 *value, u32 *flags, i32 *x, i32 *y, i16 *z);

/* Checkpoints: register records copied whole, memory records logged before their first change. */
void pgxp_checkpoint_begin(void);
void pgxp_checkpoint_rollback(void);
int pgxp_capture_word_shadow(u32 addr, u32 word, PGXPWordShadow *out);
int pgxp_restore_word_shadow(u32 addr, u32 word, const PGXPWordShadow *saved);
int pgxp_restore_relocated_word_shadow(u32 addr, u32 word, const PGXPWordShadow *saved);

/* Owned by the widescreen layer, read by the precision re-decision. */
extern int ws_precise_nclip_cfg;
extern int s_native_wide_projection_correction;
extern u64 s_native_wide_projection_vertices; /* vertices the GPU drew from tracked positions */
int gpu_ws_precise_nclip_enabled(void);

/* [SECTION] Widescreen notes -------------------------------------------------------------- */
void psx_ws_note_gte_project(int vertices); /* after RTPS (1) and RTPT (3) */
void gpu_ws_note_gte_sxy(int sx, int sy);   /* every projected screen position */
int gpu_ws_present_native_43(void);         /* 1 while the frame is presented at native 4:3 */

/* [SECTION] What the projection asks of the GPU ------------------------------------------- */
int gpu_render_projective_enabled(void); /* non-zero while perspective-correct rendering is on */
int gpu_render_projective_requested(void); /* a mod asked for projective drawing */

PSX_EXTERN_C_END

#endif
