/* Exception delivery at safe points, beyond the entry points the scheduler loop and the dispatch
 * road use (core/scheduler.h): the escape codes and reasons, the cheap delivery predicate, the
 * resume latches and the snapshot-safety answers.
 *
 * Index
 *   [SECTION] Escapes
 *   [SECTION] Predicates and latches
 *   [SECTION] Snapshot safety
 */
#ifndef PSX_CORE_EXCEPTIONS_H
#define PSX_CORE_EXCEPTIONS_H

#include "core/scheduler.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

typedef struct PsxFiber PsxFiber; /* platform.h; not included, as every generated unit reads this */

/* [SECTION] Escapes ----------------------------------------------------------------------- */

/* How the latest delivery is being left. */
enum PsxExcReason {
    PSX_EXC_REASON_NONE = 0,
    PSX_EXC_REASON_RFE = 1,         /* the handler executed RFE */
    PSX_EXC_REASON_BIOS_RETURN = 2, /* the BIOS return-from-exception service */
    PSX_EXC_REASON_SENTINEL = 3,    /* entered with the sentinel EPC */
};
/* longjmp codes of the escape point. */
enum { PSX_EXC_ESCAPE_RETURN = 1, PSX_EXC_ESCAPE_LONGJMP = 2 };

extern int exception_nest_depth;
extern jmp_buf exception_jmpbuf;            /* escape point of the innermost delivery */
extern u64 g_exc_setjmp_epoch;              /* bumped before each escape point is armed */
extern PsxFiber *g_exception_owner_fiber;   /* the fiber the innermost delivery runs on */
extern int g_pending_exception_longjmp;     /* escape code left for the owner fiber; 0 none */
extern u32 g_exc_escape_reason;
extern u32 g_exception_real_epc;
/* g_rfe_escape_pending: a switch (core/switch_rows.h) */
extern u32 g_cosim_dirty_pump_site; /* dirty-RAM site kind of the current check, 0 = other */
/* in_exception: a switch (core/switch_rows.h); 1 while a delivered exception's handler runs */

/* Nonzero turns off the check's quick exits (psx_check_interrupts_quick), so that every check
 * takes the full path: set while a deferred thread switch waits; a unit whose work belongs in
 * the nothing-pending exit (idle skipping) sets its own bit while it is on. */
#define PSX_IRQ_QUICK_OFF_DEFER 1u

int psx_exception_nest_depth(void);
u64 psx_exception_setjmp_epoch(void);
int psx_irq_last_outcome(void); /* 0 nothing, 0x100 delivered, 0x201..0x204 blocked; -1 none yet */

/* A guest thread switch made by a handler and put off until a later check (PSX_DEFER_SWITCH). */
int defer_switch_enabled(void); /* unless the value starts with '0'; read once */

/* [SECTION] Predicates and latches -------------------------------------------------------- */

int psx_interrupt_delivery_needed(CPUState *ctx);
int psx_interrupts_checked_at_current_cycle(u32 pc);
u32 psx_last_irq_check_pc(void);
u32 psx_compiled_irq_resume_pc(void);
u64 psx_last_irq_check_cycle(void); /* all ones = none */
void psx_irq_clear_resume_latches(void);

/* [SECTION] Snapshot safety --------------------------------------------------------------- */

u32 psx_irq_resume_context_snapshot_site(void);
u32 psx_irq_resume_context_snapshot_pc(void);
int psx_irq_resume_context_snapshot_safe_at(u32 pc);
int psx_irq_resume_context_snapshot_safe(void);
void psx_snapshot_host_call_begin(void);
u32 psx_snapshot_host_call_end(void); /* never below 0; the new depth */
u32 psx_snapshot_host_call_depth(void);
void psx_snapshot_host_call_restore(u32 depth);

PSX_EXTERN_C_END

#endif
