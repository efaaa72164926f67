/* Root counters, as the bus decode and the cycle service see them. */
#ifndef PSX_CORE_TIMERS_H
#define PSX_CORE_TIMERS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

void timers_init(void);
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
void timers_advance(u32 cycles);
u32 timers_cycles_to_irq(u32 mask);

PSX_EXTERN_C_END

#endif
