// Stand-in for the dirty-RAM dispatcher until it is built: it keeps no load-delay or interrupt
// pump state to reset.
#include "core/dirty_ram.h"
#include "core/dispatch.h"

extern "C" {
void dirty_ram_ld_delay_discard(void) {}
void dirty_ram_irq_ambient_resync_after_restore(void) {}
}

extern "C" int dirty_ram_dispatch(CPUState *, u32, u32) { return 0; }
