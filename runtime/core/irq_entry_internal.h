// The interrupt check at dispatch entry, inline for the dispatcher's hot road: the dispatcher asks
// on every round trip, and the check's call cost more than its quick exit.
#ifndef PSX_CORE_IRQ_ENTRY_INTERNAL_H
#define PSX_CORE_IRQ_ENTRY_INTERNAL_H

#include "core/cyc_inline.h"
#include "core/scheduler.h"

// Owned by exception delivery: where and when the last check latched.
extern "C" u32 g_psx_last_irq_check_pc;
extern "C" u64 g_psx_last_irq_check_cycle; // all ones = no check yet
// The whole check, called from inside the delivery unit as the dispatcher has always called it.
extern "C" void psx_irq_dispatch_entry_full(CPUState *ctx, u32 pc);

// psx_interrupts_checked_at_current_cycle without its call, for the loops that ask on every trip.
__attribute__((always_inline)) static inline bool psx_irq_checked_at_now(u32 pc) {
    // the PC first: it is cheaper to read than the time, and outside a full check's PC it decides
    return ((pc ^ g_psx_last_irq_check_pc) & 0x1FFFFFFFu) == 0 && g_psx_last_irq_check_cycle == psx_cyc_now();
}

// Skipped when a check already ran for this PC at this cycle; else the quick exit when nothing is
// left to commit; else the whole check. `carry`: the `plain` the body that ended just before left
// (g_psx_exit_plain, see native_memo_chain) where nothing has run since, 0 for none; with the idle
// exit's mark in it (PSX_PLAIN_IDLE_IRQ) the exit is taken again from the save-state request and
// the maintenance count alone, with the same counts. Answers the `plain` the next body may start
// from: carry as far as the check leaves it, with the mark where the check's last exit was the
// idle one; 0 after the whole check, which may have run anything.
__attribute__((always_inline)) static inline u32 psx_irq_dispatch_entry_check(CPUState *ctx, u32 pc, u32 carry = 0) {
    if (psx_irq_checked_at_now(pc)) return carry;
    if ((carry & PSX_PLAIN_IDLE_IRQ) && psx_check_interrupts_again(PSX_PLAIN_IDLE_IRQ)) return carry;
    u32 start = carry & ~PSX_PLAIN_IDLE_IRQ; // the idle exit marks it again
    if (!g_psx_guest_time_frozen && !g_psx_cyc_batch && psx_irq_quick_open() &&
        psx_check_interrupts_quick_mark(ctx, &start))
        return start;
    psx_irq_dispatch_entry_full(ctx, pc);
    return 0;
}

#endif
