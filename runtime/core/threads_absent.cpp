// Stand-in for guest threads until they are built: no TCB is ever valid, so the scheduler always
// runs the context's own pc.
#include "core/scheduler.h"

extern "C" {
int psx_tcb_is_valid(CPUState *, u32) { return 0; }
u32 psx_restore_context_from_tcb(CPUState *ctx, u32) { return ctx->pc; }
}
