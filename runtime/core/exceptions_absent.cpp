// Stand-in for exception delivery until it is built: nothing is ever delivered, so every safe-point
// check returns at once.
#include "core/scheduler.h"

extern "C" {
void psx_snapshot_host_call_reset(void) {}
void psx_irq_arm_compiled_resume_pc(u32) {}
void psx_check_interrupts_dispatch_entry(CPUState *, u32) {}
void psx_check_interrupts(CPUState *) {}
void psx_check_interrupts_at(CPUState *, u32) {}
void psx_rfe_escape_check(CPUState *) {}
}
