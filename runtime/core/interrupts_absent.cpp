// Stand-in for the interrupt controller until it is built: sources latch into I_STAT and the
// CPU's interrupt line follows I_STAT & I_MASK; no scheduled events, no exception delivery.
#include "core/interrupts.h"
#include "core/memory.h"

static CPUState *s_cpu;

extern "C" {
void interrupts_init(void) {}
void interrupts_set_cpu(CPUState *ctx) { s_cpu = ctx; }
void psx_irq_refresh_cause_ip2(void) {
    if (!s_cpu) return;
    u32 &cause = s_cpu->cop0[PSX_COP0_CAUSE];
    cause = (i_stat & i_mask & 0x7FF) ? (cause | 0x400u) : (cause & ~0x400u);
}
void psx_irq_raise(int source, int) {
    i_stat |= 1u << (source & 31);
    psx_irq_refresh_cause_ip2();
}
void interrupts_service_scheduled_events(void) {}
u32 interrupts_cycles_to_vblank(void) { return 0xFFFFFFFFu; }
void interrupts_advance_cycles(u32) {}
void interrupts_resync_after_restore(void) {}
void interrupts_set_cycles_since_vblank(u64) {}
int psx_get_in_exception(void) { return 0; }
}
