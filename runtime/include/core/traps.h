/* CPU traps: SYSCALL services, BREAK, overflow, unaligned accesses, jumps to addresses without a
 * body (with the small trampolines the game leaves in RAM), and the ledger of broken call
 * contracts. */
#ifndef PSX_CORE_TRAPS_H
#define PSX_CORE_TRAPS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* Why the last trap left ctx->pc at 0: 3 critical section, 1 switch to the current thread,
 * 2 fiber switch came back, 4 unknown address swallowed. */
extern u32 g_pc0_reason;

int psx_syscall(CPUState *ctx, u32 code); /* 0: continue after it (ctx->pc = 0); 1: leave */
void psx_break(CPUState *ctx, u32 code, u32 pc);
void psx_arith_overflow(CPUState *ctx);
int psx_unaligned_access(CPUState *ctx, u32 address, u32 pc);
void psx_unknown_dispatch(CPUState *ctx, u32 pc, u32 key);

void psx_bail_record(u32 return_pc, u32 sp_at_call, u32 r31, u32 r29);
void psx_bail_ledger_top(u32 *return_pc, u32 *r31, u32 *sp_at_call, u32 *r29, u64 *count, u32 *unique);
void psx_ra_tripwire(CPUState *ctx, u32 prev_ra, u32 pc, u32 site);

extern u32 g_bail_first_site_ra, g_bail_first_wild_pc, g_bail_first_site_sp, g_bail_first_guest_sp;
extern u32 g_bail_first_frame, g_bail_first_in_exc;
extern u32 g_ra_tw_latched, g_ra_tw_site, g_ra_tw_pc, g_ra_tw_prev_ra, g_ra_tw_frame, g_ra_tw_in_exc, g_ra_tw_sp;
extern u64 g_psx_bail_anomaly;

PSX_EXTERN_C_END

#endif
