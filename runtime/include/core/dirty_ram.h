/* Dirty-RAM dispatcher state: the shared phase flags, the pending-load record and the resets the
 * cycle code calls after a restore. */
#ifndef PSX_CORE_DIRTY_RAM_H
#define PSX_CORE_DIRTY_RAM_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

extern int g_dirty_interp_active; /* 1 while the dirty-RAM dispatcher runs */
extern int g_exec_phase;          /* 1 dispatching, 3 inside a native game call */
extern int g_mixed_depth;         /* native game calls running inside the dispatcher */
extern u64 g_dirty_ram_insns_run;
extern u64 s_last_dirty_irq_pump_insns; /* g_dirty_ram_insns_run at the last interrupt poll */
extern u64 g_pczero_count;
extern u64 g_sentinel_reach_dirty;
extern u64 g_dirty_ram_guard_yields; /* runs ended by the instruction guard */
extern u64 g_dirty_ram_blocks_run;     /* dispatcher runs ended */
extern u64 g_dirty_ram_native_handoffs; /* runs that handed over to native code */
extern u64 g_dirty_window_dispatches;
extern u32 g_dirty_interp_chain_target; /* where the last interpreted run stopped */
extern u64 g_dirty_pump_count;       /* polls made because 4,096 instructions ran without one */

/* Per-PC records of dispatcher entries, for the debug server: 2^18 slots, pc 0 = free. */
#define PSX_DIRTY_PC_TABLE_SIZE (1u << 18)
typedef struct PsxDirtyPcRecord {
    u32 pc;      /* physical */
    u64 entries; /* dispatches of this PC */
    u64 insns;   /* instructions interpreted from it */
    u64 fresh;   /* entries that did not continue the previous run */
    u32 resident_crc;
    u8 crc_flag;
    u32 r31; /* at the last fresh entry */
} PsxDirtyPcRecord;
extern PsxDirtyPcRecord g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_SIZE];

/* Per-frame dispatch counts of a watched PC: closed frames in a ring of 32. */
typedef struct PsxSiteRecord {
    struct {
        u32 frame, count;
        u64 cycle;
    } ring[32];
    u64 seq;
    u32 count;
    u32 cur_frame; /* 0xFFFFFFFF before the first count */
    u32 max;
} PsxSiteRecord;
extern PsxSiteRecord g_site_dd954;  /* dispatches of 0x8001A954 */
extern PsxSiteRecord g_site_dd264;  /* dispatches of 0x80046264 */
extern PsxSiteRecord g_site_interp; /* entries into compiled 0x8001A954 made by the interpreter */
/* The three records as JSON object members; answers the length written. */
int dirty_ram_re954_json(char *buf, int size);

/* The instruction log's marker record. */
typedef struct PsxDirtyInsnLogRecord {
    u64 seq;
    u32 pc, target, frame;
    u8 kind; /* kind - 56 */
} PsxDirtyInsnLogRecord;
extern PsxDirtyInsnLogRecord g_dirty_ram_insn_log;
void dirty_ram_log_marker(u32 pc, u32 target, u8 kind);

int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
void dirty_ram_ld_delay_flush(u32 *gpr);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

/* The interpret-only span, physical [lo, hi); both 0 when none is active. Either pointer may be
 * null. Checkpoints save and restore the two words this way. */
void dirty_ram_span_get(u32 *lo, u32 *hi);
void dirty_ram_span_set(u32 lo, u32 hi);

/* Why the last span run failed. reason: 1 PC became 0, 2 control left the span, 3 call bail,
 * 4 budget used up, 5 a PC in the span was refused, 6 bad arguments (including a span outside
 * main RAM) or a span already active, 7 a callee returned elsewhere (extra = where). */
typedef struct PsxSpanFailure {
    u32 reason, pc, start, end, return_address, extra;
    u64 insns;
} PsxSpanFailure;

/* Runs start..end with every instruction inside interpreted and calls out of it run natively;
 * 1 when control reached end, 0 on failure (see dirty_ram_span_last_failure). */
int dirty_ram_run_span(CPUState *ctx, u32 start, u32 end, u64 budget);
void dirty_ram_span_last_failure(PsxSpanFailure *out);

PSX_EXTERN_C_END

#endif
