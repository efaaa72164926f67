/* The function tracer's steps that run on every dispatch, whichever road the dispatcher takes:
 * the dispatch tail and the stack-domain check, and, where nothing else of fntrace_record has
 * work (its road-row switches all off), the bail ledger's note and the null-page freeze. Force
 * inlined into the dispatch loop; they allocate nothing and take no lock. */
#ifndef PSX_DEBUG_ROAD_H
#define PSX_DEBUG_ROAD_H

#include "core/cyc_inline.h"
#include "core/scheduler.h"
#include "debug.h"
#include "debug_recorders.h"

/* The tail's entry: the fields first, the count last. */
PSX_CYC_ALWAYS_INLINE void fntrace_tail(CPUState *ctx, u32 pc) {
    PsxDispatchTailEntry *e = &g_disp_tail[g_disp_tail_seq & (PSX_DISP_TAIL_SIZE - 1)];
    e->target = pc;
    e->ra = ctx->gpr[31];
    e->sp = ctx->gpr[29];
    e->cycle = psx_cyc_now();
    g_disp_tail_seq++;
}

/* The tail, then the stack-domain test; a move of sp into another 64 KiB window (and the very
 * first dispatch) takes the out-of-line half. */
PSX_CYC_ALWAYS_INLINE void fntrace_tail_and_stack(CPUState *ctx, u32 pc) {
    fntrace_tail(ctx, pc);
    const u32 sp = ctx->gpr[29];
    if (__builtin_expect((sp ^ s_spdom_prev_sp) >= 0x10000u, 0)) fntrace_spdom_change(ctx, pc, sp);
}

/* Whether fntrace_record has work beyond the steps below: recording, the game-start mark, text
 * translation or the parity trace (road slots 0, 1, 5 and 6; 2 to 4 are the loop's own hooks). */
PSX_CYC_ALWAYS_INLINE int fntrace_would_record(void) {
    u64 road;
    memcpy(&road, g_psx_switch_rows.road, 8);
    return (road & 0xFFFFFF000000FFFFull) != 0;
}

/* fntrace_record as it is while fntrace_would_record is 0: the tail, and one test for the rare
 * rest (a stack-domain change, a bail to count, a call into the null page), which
 * fntrace_road_rare takes in the hook's order. */
PSX_CYC_ALWAYS_INLINE void fntrace_road_steps(CPUState *ctx, u32 pc) {
    fntrace_tail(ctx, pc);
    const int rare = ((ctx->gpr[29] ^ s_spdom_prev_sp) >= 0x10000u) |
                     (g_psx_bail_flattened != g_fntrace_bail_seen) | ((pc & 0x1FFFFFC0u) == 0);
    if (__builtin_expect(rare, 0)) fntrace_road_rare(ctx, pc);
}

#endif
