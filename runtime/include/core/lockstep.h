/* The lockstep verifier: while native code runs, its bus accesses are recorded; the same stretch
 * is then replayed in the interpreter from a saved context, reads answered from the trace and
 * writes compared with it, and the first difference is kept for the debug server. Block mode
 * checks each stretch between two block leaders, function mode one native game call, shadow mode
 * one caller-driven stretch (the overlay loader's shadow comparison).
 *
 * Index
 *   [SECTION] Mode and flags
 *   [SECTION] Bus hooks
 *   [SECTION] Windows and reports
 *   [SECTION] Shadow mode
 *   [SECTION] Segment hooks
 */
#ifndef PSX_CORE_LOCKSTEP_H
#define PSX_CORE_LOCKSTEP_H

#include "psx_types.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

struct CPUState;

/* [SECTION] Mode and flags ---------------------------------------------------------------- */

#define PSX_LS_TRACE_CAP 65536

/* g_ls_mode: a switch (core/switch_rows.h); 0 off, 1 recording, 2 replay; the bus tests it on every access */
/* g_ls_replay_active: a switch (core/switch_rows.h); an interpreter replay runs: cycles take the slow path */
extern int g_ls_suppress_record; /* nesting counter; the bus records only at 0 */
extern int g_ls_dirty_observe;   /* while nonzero no new block recording starts */
/* g_ls_window_open: a switch (core/switch_rows.h); a block or function window is set */

/* A window is set or a recording or replay runs: idle skipping and other shortcuts keep out. */
static inline int psx_lockstep_active(void) { return g_ls_mode | g_ls_window_open | g_ls_replay_active; }

/* One recorded bus access. */
typedef struct LsTraceEntry {
    u8 write; /* 0 read, 1 write */
    u8 size;  /* 1, 2 or 4 bytes */
    u32 addr;
    u32 value; /* read or written */
} LsTraceEntry;

/* [SECTION] Bus hooks --------------------------------------------------------------------- */

u32 ls_read_hook(u32 addr, u32 size, u32 value); /* replay: the recorded value */
void ls_write_hook(u32 addr, u32 size, u32 value);
void ls_shadow_record_unreplayable(void); /* a store the replay cannot reproduce */
void ls_note_exception_entry(void);
void ls_suppress_begin(void);
void ls_suppress_end(void); /* never below 0 */

/* [SECTION] Windows and reports ----------------------------------------------------------- */

void ls_set_window(u32 lo, u32 hi); /* block mode frames [lo, hi]; hi 0 = off */
void ls_set_record_only(int flag);
void ls_func_set_window(u32 lo, u32 hi); /* function mode frames [lo, hi]; hi 0 = off */
void ls_func_set_record_only(int flag);
int ls_get_diverge_json(char *buf, int size); /* block mode report; length written */
int ls_get_func_json(char *buf, int size);    /* function mode report; length written */

/* [SECTION] Shadow mode ------------------------------------------------------------------- */

int ls_shadow_record_begin(void);                       /* 1 when started */
int ls_shadow_record_end(u32 *ops, int *saw_exception); /* 1 when replayable */
int ls_shadow_replay_begin(void); /* 1 when started; the caller then interprets the same code */
int ls_shadow_replay_end(u32 *replay_index, int *kind, u32 *pc, u32 *addr, u32 *expected, u32 *actual);
void ls_shadow_abort(void);
void ls_set_replay_pc(u32 pc); /* the replay's current PC, for mismatch reports */

/* [SECTION] Segment hooks ----------------------------------------------------------------- */

/* Function mode around a native game call (native: a native function exists). */
void ls_func_enter(u32 pc, int native);
void ls_func_exit(u32 pc, struct CPUState *ctx, int ran);
/* Block leader of native code: physical leader address and the live context. */
void ls_at_leader(u32 pc, struct CPUState *ctx);
/* Replays the armed function segment and records its first divergence. */
void lsf_replay_and_compare(struct CPUState *ctx, u32 frame, u32 start_pc);

/* Tests: everything back to the power-on state, the kept divergences included. */
void ls_test_support_reset(void);

PSX_EXTERN_C_END

#endif
