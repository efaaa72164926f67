/* Dirty-RAM dispatcher state that the cycle code resets after a restore. */
#ifndef PSX_CORE_DIRTY_RAM_H
#define PSX_CORE_DIRTY_RAM_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

void dirty_ram_ld_delay_discard(void);
void dirty_ram_irq_ambient_resync_after_restore(void);

PSX_EXTERN_C_END

#endif
