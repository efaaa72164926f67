// What kernel-body verification and code-change tracking tell each other about the kernel pages
// whose stores the store fast paths must leave to the bus, and the mark epoch the interpreter reads.
#ifndef PSX_CORE_CODE_CHANGE_INTERNAL_H
#define PSX_CORE_CODE_CHANGE_INTERNAL_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

// Kernel pages (bit p for page p, 0 to 15) that hold a body with a verdict a store may drop.
u32 psx_kernel_bless_pages_with_verdicts(void);
// A body over [lo, hi) has a verdict now: stores into its kernel pages need the note again.
void dirty_ram_kernel_pages_noted(u32 lo, u32 hi);
// Moves on every clear of executed-code marks, so that a mark remembered with it still holds.
extern u32 g_dirty_ram_exec_mark_epoch;

PSX_EXTERN_C_END

#endif
