// The interrupt check at dispatch entry, inline for the dispatcher's hot road: the dispatcher asks
// on every round trip, and the check's call cost more than its quick exit.
#ifndef PSX_CORE_IRQ_ENTRY_INTERNAL_H
#define PSX_CORE_IRQ_ENTRY_INTERNAL_H

#include "core/cyc_inline.h"
#include "core/scheduler.h"

// Owned by exception delivery: where and when the last check latched.
extern u32 s_last_interrupt_check_pc;
extern u64 s_last_interrupt_check_cycle; // all ones = no check yet
// The whole check, called from inside the delivery unit as the dispatcher has always called it.
extern "C" void psx_irq_dispatch_entry_full(CPUState *ctx, u32 pc);

// Skipped when a check already ran for this PC at this cycle; else the quick exit when nothing is
// left to commit; else the whole check.
__attribute__((always_inline)) static inline void psx_irq_dispatch_entry_check(CPUState *ctx, u32 pc) {
    if (s_last_interrupt_check_cycle == psx_cyc_now() && ((pc ^ s_last_interrupt_check_pc) & 0x1FFFFFFFu) == 0) return;
    if (!g_psx_guest_time_frozen && !g_psx_cyc_batch && psx_check_interrupts_quick(ctx)) return;
    psx_irq_dispatch_entry_full(ctx, pc);
}

#endif
