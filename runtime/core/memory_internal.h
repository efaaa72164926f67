// What the render-pass store path shares with the bus's raw store path: the cache-isolation test
// and the isolated store itself.
#ifndef PSX_CORE_MEMORY_INTERNAL_H
#define PSX_CORE_MEMORY_INTERNAL_H

#include "psx_types.h"

// SR isolates the cache and neither a DMA transfer nor a host store is in progress.
bool psx_memory_store_isolated();
// The store goes to the instruction-cache tags and, with the data cache on and tag-test mode off,
// to the scratchpad mirror; memory sees nothing.
void psx_memory_isolated_store(u32 addr, u32 value, u32 width);

#endif
