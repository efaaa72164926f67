/* Idle skipping, as the cycle code resets it. */
#ifndef PSX_CORE_IDLE_SKIP_H
#define PSX_CORE_IDLE_SKIP_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Candidate PC 0, streak 0, no snapshot, progress register -2, last cycle = cycle. */
void psx_idle_skip_reset_detector(u64 cycle);

PSX_EXTERN_C_END

#endif
