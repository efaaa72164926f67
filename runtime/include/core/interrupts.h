/* Interrupt controller, scheduled events and exception state, as the rest of the core sees it. */
#ifndef PSX_CORE_INTERRUPTS_H
#define PSX_CORE_INTERRUPTS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

void interrupts_init(void);
void psx_irq_raise(int source, int detail);        /* sets I_STAT bit, refreshes IP2 */
void psx_irq_refresh_cause_ip2(void);              /* CAUSE bit 10 from I_STAT & I_MASK */
void interrupts_service_scheduled_events(void);    /* runs due vblank and scheduled events */
u32 interrupts_cycles_to_vblank(void);
void interrupts_advance_cycles(u32 cycles);
void interrupts_resync_after_restore(void);
void interrupts_set_cycles_since_vblank(u64 cycles);
int psx_get_in_exception(void);                    /* nonzero while a guest exception is delivered */
/* The CPU context whose CAUSE the controller refreshes (set once by the host). */
void interrupts_set_cpu(CPUState *ctx);

PSX_EXTERN_C_END

#endif
