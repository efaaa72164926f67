/* Guest BIOS threads: the thread control block (TCB) in guest RAM with its save and restore, the
 * choice between the deterministic TCB scheduler (scheduler escapes) and host fibers, and the
 * change-thread service behind SYSCALL a0 = 3. The validity test and the restore the scheduler
 * loop uses are declared in core/scheduler.h.
 *
 * Index
 *   [SECTION] TCB layout
 *   [SECTION] Scheduler choice
 *   [SECTION] Context save and restore
 *   [SECTION] Change thread
 *   [SECTION] Host-thread table (fiber scheduler)
 *   [SECTION] Diagnostics
 */
#ifndef PSX_CORE_THREADS_H
#define PSX_CORE_THREADS_H

#include "core/scheduler.h"
#include "platform.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] TCB layout -------------------------------------------------------------------- */

#define PSX_TCB_STATUS_IN_USE 0x4000u
#define PSX_TCB_STATUS_CLOSED 0x1000u /* the thread closed itself */
#define PSX_TCB_OFF_STATUS 0x00u
#define PSX_TCB_OFF_GPR 0x08u /* general register i at 8 + 4i */
#define PSX_TCB_OFF_PC 0x88u  /* resume PC */
#define PSX_TCB_OFF_HI 0x8Cu
#define PSX_TCB_OFF_LO 0x90u
#define PSX_TCB_OFF_SR 0x94u /* stored with the mode stack pushed */
#define PSX_TCB_OFF_CAUSE 0x98u

u32 psx_tcb_state(CPUState *ctx, u32 tcb);              /* status word of a valid, non-zero TCB, else 0 */
u32 psx_sched_current_tcb(CPUState *ctx);               /* the BIOS's current TCB, 0 when none */
void psx_sched_set_current_tcb(CPUState *ctx, u32 tcb); /* no-op while word 0x108 is 0 */

/* [SECTION] Scheduler choice -------------------------------------------------------------- */

/* The host's default before the first switch; PSX_HLE_SCHEDULER overrides it when set. */
void psx_hle_scheduler_set_default(int on);
int psx_hle_scheduler_enabled(void); /* 1: TCB escapes (default), 0: host fibers; fixed once read */

/* [SECTION] Context save and restore ------------------------------------------------------ */

/* Stores r1..r31 except k0, the resume PC, HI, LO, SR (mode stack pushed) and CAUSE. A resume PC
 * equal to the exception sentinel is a fatal stop. */
void psx_save_context_to_tcb(CPUState *ctx, u32 tcb, u32 resume_pc);
void psx_sched_save_context(CPUState *ctx, u32 tcb, u32 resume_pc); /* the same */

/* [SECTION] Change thread ----------------------------------------------------------------- */

/* SYSCALL a0 = 3 with a1 = the new TCB; the SYSCALL result (0 continue with ctx->pc = 0, 1 leave).
 * Inside an exception, and for a switch under the TCB scheduler, it does not return. */
int psx_change_thread(CPUState *ctx);

/* [SECTION] Host-thread table (fiber scheduler) ------------------------------------------- */

#define PSX_HOST_THREADS_MAX 32

/* One guest thread that has run on a fiber. Records are never released; a finished one is reused. */
typedef struct PsxHostThread {
    u32 tcb;
    PsxFiber *fiber;
    PsxFiber *return_fiber; /* where the thread's fiber goes when its top-level code ends */
    u32 return_tcb;         /* the thread made current again then */
    CPUState *ctx;
    u32 in_use;
    u32 own_fiber; /* created for this thread, not the emulation thread's own */
    u32 finished;  /* top-level code ended or the thread closed itself */
} PsxHostThread;

PsxHostThread *psx_find_host_thread(u32 tcb); /* first in-use record with that TCB, or null */
PsxHostThread *psx_alloc_host_thread(void);   /* zero-filled, in use; a full table is fatal */
void psx_thread_fiber_entry(void *record);    /* start routine of every thread fiber */
u32 psx_fiber_stack_kb(void);                 /* PSX_FIBER_STACK_KB: unset 1024, at least 256 */

/* Tests only: forget the cached settings, the table and the main fiber (fibers other than the
 * running one are freed). */
void psx_threads_reset_for_tests(void);

/* [SECTION] Diagnostics ------------------------------------------------------------------- */

typedef struct PsxThreadCtxRecord {
    u32 seq, frame;
    u8 kind; /* 0 save, 1 restore */
    u32 tcb, resume_pc, r29, r31, sr, epc;
} PsxThreadCtxRecord;

extern PsxThreadCtxRecord g_thread_ctx_ring[256];
extern u64 g_thread_ctx_ring_seq;

/* The parity trace's read callback: read32 of the address. */
u32 traps_parity_rw(CPUState *ctx, u32 address);

PSX_EXTERN_C_END

#endif
