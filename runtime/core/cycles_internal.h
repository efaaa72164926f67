/* Test support for the guest-time units (cycle accounting, load timing, latencies and windows,
 * cycle scale, instruction cache): put each unit's module state back to its start values and
 * forget the cached environment switches, so one test binary can run cases under different
 * environments. Nothing in the runtime calls these. */
#ifndef PSX_CORE_CYCLES_INTERNAL_H
#define PSX_CORE_CYCLES_INTERNAL_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

void psx_cycles_test_support_reset(void);      /* counter, deadline, hooks, conservative flag */
void psx_load_timing_test_support_reset(void); /* PSX_LOAD_DELAY, PSX_MMIO_WAIT, PSX_POLL_PROOF */
void psx_latency_test_support_reset(void);     /* frozen, uncharged and replay windows */
void psx_gcs_test_support_reset(void);         /* scale 1, no gate, no RAM gates, no reader */
void psx_icache_test_support_reset(void);      /* PSX_ICACHE unread, tags invalid, shadow idle */

/* All of the above, in one call. */
void psx_guest_time_test_support_reset(void);

PSX_EXTERN_C_END

#endif
