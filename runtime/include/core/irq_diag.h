/* Interrupt and exception diagnostics: counters for every way an interrupt check ends, a ring of
 * context records (one per delivered interrupt), per-source handler statistics and the
 * determinism hash of the scheduled-event state. Exception delivery writes them; the debug
 * server, the freeze heartbeat and the determinism self-check read them.
 *
 * Index
 *   [SECTION] Counters
 *   [SECTION] Context ring
 *   [SECTION] Recording (exception delivery)
 *   [SECTION] Readers
 */
#ifndef PSX_CORE_IRQ_DIAG_H
#define PSX_CORE_IRQ_DIAG_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Counters ---------------------------------------------------------------------- */

#define PSX_IRQ_STAT_SLOTS 12u /* I_STAT bits 0-10, then software interrupts */
#define PSX_IRQ_STAT_SW 11u

extern u64 g_irq_deliver_count;
extern u64 g_vblank_deliver_count;
extern u64 g_cdrom_deliver_count;
extern u64 exception_entries_total;
extern u64 exception_reentry_blocks;
extern u64 g_nestgate_depth, g_nestgate_rfepend, g_nestgate_escreason, g_nestgate_iec;
extern u64 total_checks;
extern u32 s_fast_maintenance; /* low 14 bits pace the maintenance polls */
extern u64 s_irq_path_entry, s_irq_path_fast_sr, s_irq_path_fast_none, s_irq_path_eval;
/* idle exits that generated code took again without the whole quick test, not yet added to
 * s_irq_path_fast_none and s_irq_path_entry (psx_irq_path_fold adds them where they are read).
 * The exits themselves only move s_fast_maintenance: every other step of it comes with the same
 * step of s_irq_path_fast_sr or s_irq_path_fast_none, so the exits taken since
 * s_irq_again_base was last set are what the maintenance count has moved beyond those two (see
 * psx_irq_path_again); s_irq_path_again holds those counted out of that difference before. */
extern u64 s_irq_path_again;
extern u32 s_irq_again_base;
extern u64 s_need_defer, s_need_irq;
extern u64 s_skip_none, s_skip_sr, s_skip_cooldown, s_skip_nested;
extern u64 g_exc_cycles_total;
extern u64 g_exc_exits_total;
extern u64 g_exc_src_deliveries[PSX_IRQ_STAT_SLOTS];
extern u64 g_exc_src_cycles[PSX_IRQ_STAT_SLOTS];

/* [SECTION] Context ring ------------------------------------------------------------------ */

#define PSX_IRQCTX_RING 4096u

/* One delivered interrupt. Entry fields are written when the handler starts, exit fields and
 * the redirect count when it ends; the field order is the order the debug server reports. */
typedef struct PsxIrqContextRecord {
    u64 seq;
    u64 cycle;
    u32 frame, istat, imask, sr, d44, cdrom_active, vblank, dma_depth, take_pc, real_epc;
    u32 exit_pc, exit_reason, same_thread, restored;
    u32 v0_exit, v0_saved, v1_exit, v1_saved, ra_exit, ra_saved;
    u32 redirects;
    u32 entry_sp, pump_site;
    u64 exit_cycle;
} PsxIrqContextRecord;

extern PsxIrqContextRecord g_irqctx_ring[PSX_IRQCTX_RING]; /* slot = seq & 4095 */
extern u64 g_irqctx_seq;                                   /* records written */

/* [SECTION] Recording --------------------------------------------------------------------- */

/* What a delivery saw at entry; sr is SR before the mode-stack push. */
typedef struct PsxIrqEntryInfo {
    u32 sr, take_pc, real_epc, pump_site;
} PsxIrqEntryInfo;

/* What a handler left at exit; the saved values are r2, r3 and r31 as saved at entry. */
typedef struct PsxIrqExitInfo {
    u32 exit_pc, exit_reason, same_thread, restored;
    u32 v0_saved, v1_saved, ra_saved;
} PsxIrqExitInfo;

/* Counts one delivery and opens its context record from ctx and the controller. */
void psx_irq_diag_delivery(CPUState *ctx, const PsxIrqEntryInfo *entry);
/* Closes the newest record; pending is I_STAT & I_MASK as it was at entry. */
void psx_irq_diag_exit(const CPUState *ctx, const PsxIrqExitInfo *exit_info, u32 pending, u64 entry_cycle);
void psx_irq_diag_redirect(void);      /* a guest-longjmp escape taken inside the handler */
void psx_irq_diag_reset_checks(void);  /* total_checks and s_fast_maintenance */
void psx_irq_path_fold(void);          /* s_irq_path_again into the path counters */
/* The exits taken again since s_irq_again_base was set; with those counted before, what
 * psx_irq_path_fold adds. */
static inline u32 psx_irq_path_again_since(void) {
    return s_fast_maintenance - (u32)s_irq_path_fast_sr - (u32)s_irq_path_fast_none - s_irq_again_base;
}
static inline u64 psx_irq_path_again(void) { return s_irq_path_again + psx_irq_path_again_since(); }
void psx_irq_path_again_count(void);  /* those taken since into s_irq_path_again */
void psx_irq_path_again_rebase(void); /* after the counters were set as a whole: none taken since */
void psx_irq_diag_reset_entries(void); /* the entry and re-entry counters */

/* [SECTION] Readers ----------------------------------------------------------------------- */

void psx_interrupt_delivery_diag(u64 *need_defer, u64 *need_irq, u64 *skip_none, u64 *skip_sr,
                                 u64 *skip_cooldown, u64 *skip_nested);
void psx_interrupt_check_path_diag(u64 *entry, u64 *fast_sr, u64 *fast_none, u64 *total_checks_out, u64 *eval,
                                   u64 *deliveries);
void psx_get_freeze_diag(u64 *total_checks_out, u32 *dispatch_count_out, u32 *in_exception_out,
                         u32 *post_exception_cooldown, u64 *exception_entries,
                         u64 *exception_reentry_blocks_out);
u64 psx_interrupt_total_checks(void);
u32 psx_interrupt_fast_maintenance(void);
void interrupts_log_last_vblank_irqctx(const char *tag);
u64 interrupts_cosim_hash(u64 h);
void interrupts_cosim_dump(u32 *cycles_since_vblank, u32 *in_exception_out);

PSX_EXTERN_C_END

#endif
