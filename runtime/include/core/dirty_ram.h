/* Dirty-RAM dispatcher state: the shared phase flags, the pending-load record and the resets the
 * cycle code calls after a restore. */
#ifndef PSX_CORE_DIRTY_RAM_H
#define PSX_CORE_DIRTY_RAM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

extern int g_dirty_interp_active; /* 1 while the dirty-RAM dispatcher runs */
extern int g_exec_phase;          /* 1 dispatching, 3 inside a native game call */
extern int g_mixed_depth;         /* native game calls running inside the dispatcher */
extern u64 g_dirty_ram_insns_run;
extern u64 g_pczero_count;
extern u64 g_sentinel_reach_dirty;

int dirty_ram_interp_is_active(void);
int psx_exec_phase(void);
void dirty_ram_ld_delay_flush(u32 *gpr);
void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

PSX_EXTERN_C_END

#endif
