/* The single-instruction interpreter for guest code with no usable generated function, and the
 * call routing that lets interpreted code hand calls to native code and take them back. */
#ifndef PSX_CORE_INTERPRETER_H
#define PSX_CORE_INTERPRETER_H

#include <string.h>

#include "core/memory.h"
#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* The unsupported-instruction record: set by the interpreter, cleared by its callers. */
extern u8 g_unsupported_seen;
extern u32 g_unsupported_pc;
extern u32 g_unsupported_insn;
extern const char *g_unsupported_reason;
extern u64 g_dirty_ram_aborts;
extern int g_precise_mode;

/* Execute insn found at pc. *next_pc_out = pc + 4 first; 0 = continue there, non-zero = the
 * next PC is in ctx->pc (or g_unsupported_seen is set and ctx->pc is not meaningful). */
int exec_one_fetched(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out);
int exec_one_fetched_inner(CPUState *ctx, u32 pc, u32 insn, u32 *next_pc_out, u32 unpatched_insn);
void exec_delay_slot(CPUState *ctx, u32 slot_pc);
/* A run of straight-line instructions from pc: it stops before the instruction past `budget`, or
 * while hooks are on (pc = where to go on, ran = instructions done, each counted in
 * g_dirty_ram_insns_run); or right after an instruction whose aftermath the caller must handle (a
 * transfer, system call, break or coprocessor-0 move, a non-zero answer, an unsupported
 * instruction, a next PC of stop_pc or end_pc): executed = 1 with its word, answer and next PC,
 * not counted. */
typedef struct PsxPlainRun {
    u32 pc, ran, executed, word, next;
    int r;
} PsxPlainRun;
PsxPlainRun interp_run_plain(CPUState *ctx, u32 pc, u32 end_pc, u32 stop_pc, u32 budget);
/* Stretches a run replayed from what an earlier run of them did (see interpreter.cpp), whole or
 * up to a word that needed the per-word way. */
extern u64 g_interp_plan_replays;
/* How replays run their register-only words: -1 as the run's mix of stretches decides (the
 * default), 0 one jump per word, 1 without a jump per word. */
void interp_replays_flat_force(int how);
/* The RAM word at a guest address (mirrors folded, aligned down): the interpreter fetches only
 * from main RAM. */
static inline u32 fetch_word(u32 address) {
    u32 v;
    memcpy(&v, g_psx_ram + ((address & 0x1FFFFFFFu) & g_psx_ram_mask & ~3u), 4);
    return v;
}

/* Pending load of the load-delay model, in save form. */
typedef struct PsxLdDelayRecord {
    u32 rt, value, age, armed;
} PsxLdDelayRecord;
void dirty_ram_ld_delay_save(PsxLdDelayRecord *out);
void dirty_ram_ld_delay_restore(const PsxLdDelayRecord *in);
int dirty_ram_ld_delay_pending(void);

/* The call/return ring: calls from interpreted code whose calling PC lies in [g_callret_lo,
 * g_callret_hi) (a debug-server window; empty by default) are recorded with their outcome. */
typedef struct PsxCallretRecord {
    u64 cycle;
    u32 frame, call_pc, target, r29, r31, r16, r19;
    u32 outcome; /* 0 until the call ends */
    u32 end_pc, end_r31, end_r29, end_r16, end_r19, end_r2;
    u32 call_bail, rfe_escape_pending, exc_escape_reason, in_exception;
    u32 static_hits, blocks_run, freeze_cycles; /* changes during the call */
    u32 func_addr;
} PsxCallretRecord;
extern PsxCallretRecord g_callret_ring[64];
extern u64 g_callret_seq;
extern u32 g_callret_lo, g_callret_hi;
int callret_armed(void);
u32 callret_begin(CPUState *ctx, u32 call_pc, u32 target); /* the slot, or 0xFFFFFFFF */
void callret_end(u32 slot, const CPUState *ctx, u32 outcome);

/* Calls from interpreted code. */
extern int g_nl_exit_code;
int interp_enter_compiled(CPUState *ctx, u32 target);
int psx_call_contract(CPUState *ctx, u32 return_pc, u32 sp_at_call);
int dirty_ram_finish_call_return(CPUState *ctx, u32 return_pc, u32 *next_pc_out);
int dispatch_nonlocal_call(CPUState *ctx, u32 target, u32 return_pc, u32 *next_pc_out);
int dirty_ram_pump_boundary(CPUState *ctx, u32 pc, u32 site);
int is_local_dirty_target(u32 target);
int dirty_ram_word_looks_decodable(u32 word);

/* Debugger interface, present without callers. */
void interp_init(void);
int interp_step(CPUState *ctx);
int interp_run(CPUState *ctx, u32 count);
int interp_hit_breakpoint(u32 pc);
int interp_break_add(u32 pc);
int interp_break_remove(u32 pc);
void interp_break_clear_all(void);
void interp_trace_enable(int on);
int interp_trace_count(void);
int interp_trace_get(int i, u32 *pc);

PSX_EXTERN_C_END

#endif
