/* Precise slicing: blocks near the next event, or entered with an interrupt deliverable, run
 * interpreted one instruction at a time so that an interrupt lands on its exact instruction. */
#ifndef PSX_CORE_SLICING_H
#define PSX_CORE_SLICING_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Tested by generated code at every block leader: bit 0 is precise slicing proper (fixed at
 * start-up), bit 1 reports every leader to the lockstep verifier while one of its windows is set. */
extern int g_psx_precise_slice;
#define PSX_PRECISE_SLICE_ON 1
#define PSX_PRECISE_SLICE_LEADERS 2
static inline int psx_precise_slicing_on(void) { return g_psx_precise_slice & PSX_PRECISE_SLICE_ON; }

/* Why the last slice ended. */
enum PsxSliceExit {
    PSX_SLICE_EXIT_NONE = 0,
    PSX_SLICE_EXIT_LEFT = 1,        /* left the function, or an interrupt was delivered there */
    PSX_SLICE_EXIT_UNSUPPORTED = 2, /* an instruction the interpreter does not run */
    PSX_SLICE_EXIT_CALL_BAIL = 3,
    PSX_SLICE_EXIT_ITERATIONS = 4,  /* 200,000 instructions */
};

/* Diagnostics of the slices run so far and of the last one. */
extern u64 g_slice_fired, g_slice_irq_taken;
extern u32 g_slice_entry_deliverable, g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn;
extern u32 g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr;
extern u32 g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter, g_slice_exit_want;
extern u32 g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text;

/* The next event that can raise an enabled interrupt, as an absolute cycle, remembered by the
 * last slice request while no device changed: every device service and device-register access,
 * every full interrupt check and every maintenance poll forgets it (valid 0). The settings as
 * read at the first request: margin -1 until then. psx_slice_may (cyc_inline.h) reads them. */
extern u64 g_psx_slice_event_at;
extern int g_psx_slice_event_valid;
extern int g_psx_slice_margin, g_psx_slice_always;

/* PSX_PRECISE_SLICE starting with '1' turns the mode on; once, at start-up (bit 1 stays). */
void psx_precise_slice_init_from_env(void);
/* 0: run the block natively. 1: the block (and maybe more) ran here; ctx->pc is the next PC. */
int psx_slice_block_impl(CPUState *ctx, u32 block_pc, u32 block_insns, int force);
/* Tests: PSX_PRECISE_ALWAYS and PSX_PRECISE_MARGIN are read again at the next slice request. */
void psx_precise_slice_test_support_reset(void);

PSX_EXTERN_C_END

#endif
