/* The host's performance counter: a cheap monotonic tick count for stamps taken on hot paths, and
 * its rate. On x86-64 with an invariant time-stamp counter the ticks are the TSC's (about a third
 * of the monotonic clock's cost), its rate measured against that clock from start-up to the first
 * request; elsewhere the ticks are the monotonic clock's nanoseconds. */
#ifndef PSX_PERF_COUNTER_H
#define PSX_PERF_COUNTER_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

u64 psx_perf_counter(void);
/* Ticks per second; the first call may wait until 10 ms have passed since start-up. */
u64 psx_perf_frequency(void);

PSX_EXTERN_C_END

#endif
