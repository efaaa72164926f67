// Stand-in for the root counters until they are built: counters read 0 and raise nothing.
#include "core/timers.h"

extern "C" {
void timers_init(void) {}
u32 timers_read(u32) { return 0; }
void timers_write(u32, u32) {}
void timers_advance(u32) {}
u32 timers_cycles_to_irq(u32) { return 0xFFFFFFFFu; }
}
