/* Geometry coprocessor, precise geometry and widescreen: the entry points the core, the GPU, the
 * presentation effects, the mods and the debug server call.
 *
 * Index
 *   [SECTION] Commands and register moves
 *   [SECTION] Projection hook and replay mode
 *   [SECTION] Projection settings
 *   [SECTION] Render pose
 *   [SECTION] Post-effects publication
 *   [SECTION] Diagnostics
 *   [SECTION] Precision checkpoints and stores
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

/* [SECTION] Precision checkpoints and stores ---------------------------------------------- */
void gte_precision_store_word(u32 addr, u32 reg); /* after every SWC2 of register reg to addr */
/* Precise 16.16 x, y and depth recorded for a guest vertex word still holding word; 0 when none. */
int gte_precision_load_word(u32 addr, u32 word, i32 *x, i32 *y, u16 *depth);
void gte_precision_timeline_invalidate(void);

/* [SECTION] Precise geometry tracking ----------------------------------------------------- */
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

int pgxp_set_enabled(int on);
int pgxp_enabled(void);
int pgxp_active(void);
void pgxp_invalidate_all(void);
/* Marks the precise value kept for a guest word stale; called for DMA and host stores. */
void pgxp_invalidate_word(u32 phys);
int pgxp_suppress_begin(void);
int pgxp_suppress_end(void);
int pgxp_preserve_projection(void);
int pgxp_projection_tracking(void);
int pgxp_position_fallback(void);
void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word); /* 16.16 precise vertex after a projection */
void pgxp_gte_mark_unclamped(u32 depth);
void pgxp_gte_set_projection(const float p[4]);
int pgxp_project_precise(i64 mac1, i64 mac2, i64 mac3, int shift, int ir1, int ir2, u16 sz3, u32 h, i32 ofx,
                         i32 ofy, i64 scale_num, i64 scale_den, i32 *x_out, i32 *y_out);
int pgxp_ppp_accept(i32 x, i32 y, u32 word);
void pgxp_gte_reg_written(u32 reg, u32 value); /* a move wrote SXY0-SXYP */
void pgxp_gte_op_end(u32 function_code);
void pgxp_gte_mvmva(const PGXPMvmvaRecord *record);

/* The interpreter reports each instruction's effect after executing it; each hook returns at once
 * while g_pgxp_active is 0, which the interpreter tests first. */
extern int g_pgxp_active;
void psx_pgxp_load(CPUState *ctx, u32 insn, u32 addr, u32 loaded);    /* the value as written to rt */
void psx_pgxp_store(CPUState *ctx, u32 insn, u32 addr, u32 stored);   /* byte, halfword or rt */
void psx_pgxp_alu(CPUState *ctx, u32 insn, u32 result, u32 a, u32 b); /* ALU, shifts, HI/LO moves */
void psx_pgxp_muldiv(CPUState *ctx, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value);
void psx_pgxp_cop2(CPUState *ctx, u32 insn, u32 value, u32 addr); /* addr for LWC2/SWC2, else 0 */

/* Switches the GPU flips around projective drawing and texture correction. */
typedef struct PgxpProjectiveScope {
    i32 saved[4]; /* whatever the precise-geometry unit restores at the end */
} PgxpProjectiveScope;
int pgxp_projective_scope_begin(PgxpProjectiveScope *scope); /* 0: PGXP cannot be enabled */
void pgxp_projective_scope_end(PgxpProjectiveScope *scope);
void pgxp_set_projection_tracking(int on);
int gte_geometry_correction_enabled(void);
extern int ws_precise_nclip_cfg;
extern int s_native_wide_projection_correction;

/* [SECTION] Widescreen notes -------------------------------------------------------------- */
void psx_ws_note_gte_project(int vertices); /* after RTPS (1) and RTPT (3) */
void gpu_ws_note_gte_sxy(int sx, int sy);   /* every projected screen position */
int gpu_ws_present_native_43(void);         /* 1 while the frame is presented at native 4:3 */

/* [SECTION] What the projection asks of the GPU ------------------------------------------- */
int gpu_render_projective_enabled(void); /* non-zero while perspective-correct rendering is on */

PSX_EXTERN_C_END

/* [SECTION] Settings file (C++) ----------------------------------------------------------- */
#ifdef __cplusplus
#include <filesystem>
/* [video] fov_scale of a settings file: in (0, 8], else 1.0 with a message on standard error. */
double psx_projection_scale_load_config(const std::filesystem::path &file);
#endif

#endif
