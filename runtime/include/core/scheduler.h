/* The scheduler loop and its structured escapes, the dispatch road's shared counters, and the
 * entry points of the guest-thread and exception-delivery units that the loop calls.
 *
 * Index
 *   [SECTION] Scheduler loop
 *   [SECTION] Dispatch road state
 *   [SECTION] Guest threads (as the loop uses them)
 *   [SECTION] Exception delivery (as the loop and the dispatch road use it)
 */
#ifndef PSX_CORE_SCHEDULER_H
#define PSX_CORE_SCHEDULER_H

#include <setjmp.h>

#include "cpu_state.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Scheduler loop ---------------------------------------------------------------- */

enum PsxSchedEscape {
    PSX_ESC_NONE = 0,
    PSX_ESC_THREAD_SWITCH = 1,
    PSX_ESC_RESUME_AT = 2,
    PSX_ESC_EXIT = 3,
    PSX_ESC_LOBBY = 4,
    PSX_ESC_FATAL = 5,
};

/* Codes 2 and 4 are stored together with their target as one 64-bit write, target 0. */
typedef struct PsxSchedEscapeRecord {
    u32 code;
    u32 target_tcb;
    u32 resume_pc;
} PsxSchedEscapeRecord;

typedef struct PsxSchedEscapeRingRecord {
    u32 seq, frame, kind, current_tcb, target_tcb, zero, pc, r31, r29;
} PsxSchedEscapeRingRecord;

extern jmp_buf g_scheduler_jmpbuf;
extern PsxSchedEscapeRecord g_sched_escape;
extern u8 g_in_scheduler_run;
extern u64 g_sched_switch_refused; /* handler switches outside a run that could not wait for one */
extern u32 g_sched_return_tcb;
extern u8 g_sched_top_level_resume;
extern u8 g_sched_restore_edge_check;
extern u8 g_return_to_lobby_req;
extern PsxSchedEscapeRingRecord g_sched_escape_ring[256];
extern u64 g_sched_escape_seq;

void psx_scheduler_run(CPUState *ctx);
/* Jumps to the scheduler loop's escape point. Taken on a guest thread's fiber, it first returns to
 * the scheduler's own fiber (the jump must not cross stacks), abandoning the thread's fiber. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_sched_longjmp(void);
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_scheduler_resume_at(u32 pc);
void psx_request_return_to_lobby(void);
int psx_return_to_lobby_requested(void);
void psx_clear_return_to_lobby(void);
int psx_scheduler_top_level_resume_active(void);
void psx_scheduler_top_level_resume_clear(void);
/* Appends one record to the escape ring (the loop's kind-1 records, the syscall thread switch). */
void psx_sched_escape_ring_note(u32 kind, u32 current_tcb, u32 target_tcb, const CPUState *ctx);

/* [SECTION] Dispatch road state ----------------------------------------------------------- */

extern int g_psx_dispatch_depth;
/* g_psx_call_bail: a switch (core/switch_rows.h) */
extern u64 g_psx_bail_first;
extern u64 g_psx_bail_resolved;
extern u64 g_psx_bail_flattened;

/* [SECTION] Guest threads ----------------------------------------------------------------- */

#define PSX_TCB_SIZE 192u
/* The BIOS kernel words: current-thread pointer, TCB table base and size. */
#define PSX_KERNEL_CUR_THREAD_PTR 0x108u
#define PSX_KERNEL_TCB_TABLE 0x110u
#define PSX_KERNEL_TCB_TABLE_SIZE 0x114u

int psx_tcb_is_valid(CPUState *ctx, u32 tcb);
u32 psx_restore_context_from_tcb(CPUState *ctx, u32 tcb);

/* [SECTION] Exception delivery ------------------------------------------------------------ */

void psx_snapshot_host_call_reset(void);
void psx_irq_arm_compiled_resume_pc(u32 pc);
void psx_check_interrupts_dispatch_entry(CPUState *ctx, u32 pc);
void psx_check_interrupts(CPUState *ctx);
void psx_check_interrupts_at(CPUState *ctx, u32 resume_pc);
void psx_rfe_escape_check(CPUState *ctx);
extern u32 g_async_rfe_resume_pc;   /* resume PC left by an asynchronous RFE; 0 = none */
/* Leaves a running exception handler through the exception escape point. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void psx_exception_longjmp(void);
void psx_rfe_mark_escape(void);      /* the guest executed RFE */
void psx_restore_state_escape(void); /* a guest longjmp-style routine jumped to its restored ra */

PSX_EXTERN_C_END

#endif
