/* Root counters, as the bus decode, the cycle service, the snapshot writers and the debug
 * server see them. */
#ifndef PSX_CORE_TIMERS_H
#define PSX_CORE_TIMERS_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Mode register bits. */
#define PSX_TMR_SYNC_MASK 0x0007u /* stored and read back; counters always run free */
#define PSX_TMR_RESET_AT_TARGET 0x0008u
#define PSX_TMR_IRQ_AT_TARGET 0x0010u
#define PSX_TMR_IRQ_AT_WRAP 0x0020u
#define PSX_TMR_REPEAT 0x0040u
#define PSX_TMR_TOGGLE 0x0080u
#define PSX_TMR_CLOCK_ALT01 0x0100u /* counters 0 and 1: dot clock / scanlines */
#define PSX_TMR_CLOCK_ALT2 0x0200u  /* counter 2: system clock / 8 */
#define PSX_TMR_NO_REQUEST 0x0400u  /* active-low interrupt request */
#define PSX_TMR_REACHED_TARGET 0x0800u
#define PSX_TMR_REACHED_WRAP 0x1000u

extern u64 g_timer_irq_fired[3];

void timers_init(void);
u32 timers_read(u32 addr);
void timers_write(u32 addr, u32 value);
void timers_advance(u32 cycles);
u32 timers_cycles_to_irq(u32 mask);
void timers_get_snapshot(u16 counts[3], u32 modes[3], u16 targets[3], u32 toggles[3], u32 fracs[3]);
void timers_set_snapshot(const u16 counts[3], const u32 modes[3], const u16 targets[3], const u32 toggles[3],
                         const u32 fracs[3]);
void timers_get_debug(u32 n, u16 *count, u16 *target, u32 *mode, u64 *irq_fired);
/* Single-tick advance; kept for comparison with timers_advance, nothing calls it. */
void timers_tick(u32 cycles);

PSX_EXTERN_C_END

#endif
