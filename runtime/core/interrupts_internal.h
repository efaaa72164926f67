// What the interrupt controller shares with exception delivery and the interrupt diagnostics:
// the delivery state the scheduled events read and reset, and the controller's own event state
// that the determinism hash covers.
#ifndef PSX_CORE_INTERRUPTS_INTERNAL_H
#define PSX_CORE_INTERRUPTS_INTERNAL_H

#include "psx_types.h"
#include "core/switch_rows.h"

PSX_EXTERN_C_BEGIN

// Owned by exception delivery.
// in_exception: a switch (core/switch_rows.h); 1 while a delivered handler runs
extern u32 dispatch_count;                // full checks outside handlers since the last vblank
extern u64 post_exception_cooldown_until; // no new delivery before this cycle; 0 = none
void psx_exception_state_reset(void);     // power-on: every delivery latch back to idle

// Owned by the controller.
u64 interrupts_last_sio_progress_cycle(void);

PSX_EXTERN_C_END

#endif
