// Stand-in for exception delivery until it is built: nothing is ever delivered, so every safe-point
// check returns at once and the escapes that only act inside an exception do nothing.
#include "core/fatal.h"
#include "core/scheduler.h"

u32 g_async_rfe_resume_pc;

extern "C" {
void psx_snapshot_host_call_reset(void) {}
void psx_irq_arm_compiled_resume_pc(u32) {}
void psx_check_interrupts_dispatch_entry(CPUState *, u32) {}
void psx_check_interrupts(CPUState *) {}
void psx_check_interrupts_at(CPUState *, u32) {}
void psx_rfe_escape_check(CPUState *) {}
void psx_rfe_mark_escape(void) {}
void psx_restore_state_escape(void) {}
// Never inside an exception here, so nobody can ask to leave one.
void psx_exception_longjmp(void) { trap_crash("exception escape requested with no exception running"); }
}

// Delivery state the interrupt controller reads and resets; always idle here.
extern "C" {
u8 in_exception;
u32 dispatch_count;
u64 post_exception_cooldown_until;
void psx_exception_state_reset(void) {
    in_exception = 0;
    dispatch_count = 0;
    post_exception_cooldown_until = 0;
}
}
