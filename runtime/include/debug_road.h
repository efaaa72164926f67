/* The function tracer's steps that run on every dispatch, whichever road the dispatcher takes:
 * the dispatch tail and the stack-domain check, and, where nothing else of fntrace_record has
 * work (its road-row switches all off), the null-page freeze and, from the loop where it flattens
 * a bail, the bail ledger's note. Force inlined into the dispatch loop; they allocate nothing and
 * take no lock. */
#ifndef PSX_DEBUG_ROAD_H
#define PSX_DEBUG_ROAD_H

#include "core/cyc_inline.h"
#include "core/scheduler.h"
#include "debug.h"
#include "debug_recorders.h"

/* The tail's entry: the fields first, the count last. The registers come in as values, read
 * before the stores: the compiler cannot tell the ring from the context, and would read them again
 * after each store. */
PSX_CYC_ALWAYS_INLINE void fntrace_tail_put(u32 pc, u32 ra, u32 sp, u64 cycle) {
    const u64 seq = g_disp_tail_seq;
    PsxDispatchTailEntry *e = &g_disp_tail[seq & (PSX_DISP_TAIL_SIZE - 1)];
    // four plain stores: the compiler would pair the middle one with a neighbour through a vector
    // register, which takes more instructions than it saves
    e->target = pc;
    *static_cast<volatile u32 *>(&e->ra) = ra;
    e->sp = sp;
    e->cycle = cycle;
    // a plain store on this machine; the release only keeps the compiler from moving the
    // entry's stores after it
    __atomic_store_n(&g_disp_tail_seq, seq + 1, __ATOMIC_RELEASE);
}

PSX_CYC_ALWAYS_INLINE void fntrace_tail(CPUState *ctx, u32 pc) {
    fntrace_tail_put(pc, ctx->gpr[31], ctx->gpr[29], psx_cyc_now());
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
 * rest (a stack-domain change, a call into the null page), which fntrace_road_rare takes in the
 * hook's order. The bail ledger's note is not asked here: the loop makes it where it flattens a
 * bail (fntrace_road_bail), so that no dispatch compares the count. */
PSX_CYC_ALWAYS_INLINE void fntrace_road_steps(CPUState *ctx, u32 pc) {
    const u32 ra = ctx->gpr[31], sp = ctx->gpr[29];
    fntrace_tail_put(pc, ra, sp, psx_cyc_now());
    const int rare = ((sp ^ s_spdom_prev_sp) >= 0x10000u) | ((pc & 0x1FFFFFC0u) == 0);
    if (__builtin_expect(rare, 0)) fntrace_road_rare(ctx, pc);
}

/* fntrace_road_steps for a pass of the remembered road's run (native_memo_chain). Its PCs were
 * vetted only where no table body can hold them, at 0x10000 and above, so none lies in the null
 * page. `carry` is the `plain` the body of the pass before left (g_psx_exit_plain, nothing run
 * since; 0 on the first pass): where it is set, that body's commit left no batch and no
 * accumulator, so the counter alone is the time. */
PSX_CYC_ALWAYS_INLINE void fntrace_chain_steps(CPUState *ctx, u32 pc, u32 carry) {
    const u32 ra = ctx->gpr[31], sp = ctx->gpr[29];
    fntrace_tail_put(pc, ra, sp, carry ? psx_cycle_count : psx_cyc_now());
    if (__builtin_expect((sp ^ s_spdom_prev_sp) >= 0x10000u, 0)) fntrace_spdom_change(ctx, pc, sp);
}

/* The loop has just flattened a bail and dispatches pc next, with nothing run between that the
 * note reads or changes: the ledger's note for that dispatch. Where a switch sends it through
 * fntrace_record, that makes the note itself, in its place of the order. */
PSX_CYC_ALWAYS_INLINE void fntrace_road_bail(CPUState *ctx, u32 pc) {
    if (!fntrace_would_record()) fntrace_bail_note(ctx, pc);
}

#endif
