// The dirty-RAM dispatcher's road for a native game entry whose route it remembers, inline for
// the dispatch loop, which takes it on nearly every call and return of generated code. Only the
// dirty-RAM dispatcher and the loop include this.
#ifndef PSX_CORE_NATIVE_ROAD_INTERNAL_H
#define PSX_CORE_NATIVE_ROAD_INTERNAL_H

#include <cstring>

#include "core/dirty_ram.h"
#include "core/dispatch.h"
#include "core/code_change.h"
#include "core/lockstep.h"
#include "core/memory.h"
#include "core/vsync_query.h"
#include "debug_road.h"
#include "irq_entry_internal.h"

// The route's remembered answers by PC, direct-mapped by word: an entry stands while the tracker's
// generation has not moved since the route answered (a write of the route or of a window the key
// holds moves it too, core/native_key.h).
// An answer of 1 had to compare the function's code with the image: while the key holds, the
// same compare (and nothing else the route asks) decides it again, so the entry keeps the ranges.
// 64 bytes, so that finding an entry is a shift and a mask.
struct NativeMemo {
    PsxGameBody body; // null: empty
    u32 pc, gen, resume_pc;
    u32 range_count;
    const u32 *ranges; // null: the answer needs no compare
    // the BIOS layout under which the dispatch loop took the road for pc (null: none yet): what
    // the loop asks of pc before the road (the call vectors, the copy window, the table's keys)
    // depends only on pc, the layout and the RAM size, which the key holds
    const void *vetted;
    // one range to compare: where its bytes lie in RAM and in the image (cmp_len 0: ask the
    // tracker). While the key holds, the same pages call for the compare, and only the bytes can
    // have changed.
    const u8 *cmp_live, *cmp_ref;
    u32 cmp_len;
    bool in_text; // psx_game_address_in_text(pc): fixed for the unit the route belongs to
};
static_assert(sizeof(NativeMemo) == 64, "an entry is found by a shift");
extern "C" NativeMemo s_native_memo[256];
// Owned by the dirty-RAM dispatcher: the interpret-only span as physical [lo, hi) (both 0 when
// none), the recursion limit (0 until read), the poll gap past which the dispatch's tail has
// more to do than restore its flags (a longest gap to note, or a pump due), and the tail.
extern u32 s_span_lo, s_span_hi;
extern int s_recursion_limit;
extern u64 g_dirty_pump_tail_gap;
extern "C" void dirty_ram_recursion_check(void);
extern "C" int dirty_ram_native_tail(CPUState *ctx, u32 pc, int saved_active, int saved_phase);

// Whether the interpret-only span holds phys.
__attribute__((always_inline)) static inline bool in_span(u32 phys) {
    return phys >= s_span_lo && phys < s_span_hi;
}

// Whether the code of an entry that needs a compare still passes; out of line, so that the
// dispatch loop keeps the entry where it found it.
__attribute__((noinline)) static bool native_memo_code_ok(const NativeMemo *m) {
    return m->cmp_len ? std::memcmp(m->cmp_live, m->cmp_ref, m->cmp_len) == 0
                      : dirty_ram_text_native_ok_ranges_quiet(m->ranges, m->range_count) != 0;
}

// Whether a filled entry stands for pc and its code still passes.
__attribute__((always_inline)) static inline bool native_memo_stands(const NativeMemo &m, u32 pc) {
    return m.pc == pc && m.gen == g_dirty_ram_native_key[0] && (!m.ranges || native_memo_code_ok(&m));
}

// The entry for pc while it stands and its code still passes, else null.
__attribute__((always_inline)) static inline NativeMemo *native_memo_hit(u32 pc) {
    NativeMemo &m = s_native_memo[(pc >> 2) & 255u];
    return m.body && native_memo_stands(m, pc) ? &m : nullptr;
}

// The lockstep notes around a native call, without the calls while they would do nothing: no
// window set, no segment armed.
__attribute__((always_inline)) static inline void ls_func_enter_native(u32 pc) {
    if (g_ls_window_open) ls_func_enter(pc, 1);
}
__attribute__((always_inline)) static inline void ls_func_exit_native(u32 pc, CPUState *ctx, int ran) {
    if (g_ls_fn_armed) ls_func_exit(pc, ctx, ran);
}

__attribute__((always_inline)) static inline void recursion_guard(void) {
    // Below the limit once it is read; before that the limit reads 0 and the check reads it.
    if (__builtin_expect(g_psx_dispatch_depth <= s_recursion_limit, 1)) return;
    dirty_ram_recursion_check();
}

// The entry check, then the body, which leaves its own `plain` at its end or none. `carry`: the
// `plain` the body before ended with (g_psx_exit_plain) where nothing has run since (see
// psx_irq_dispatch_entry_check), which the body starts from (psx_cyc_gen_plain_entry_q) as far as
// the check leaves it.
__attribute__((always_inline)) static inline void game_enter(CPUState *ctx, u32 pc, u32 resume_pc, PsxGameBody body,
                                                            u32 carry = 0) {
    const u32 start = psx_irq_dispatch_entry_check(ctx, pc, carry);
    ctx->pc = resume_pc;
    g_psx_exit_plain = 0;
    if (psx_vsync_query_hle_offer(ctx, pc)) return;
    if (start) {
        g_psx_entry_body = body;
        g_psx_entry_plain = start;
    }
    body(ctx);
}

// The end of a native entry's run, with the flags of the dispatch saved: always answers 1. The
// tail only restores the flags unless a PC was lost or the poll gap grew.
__attribute__((always_inline)) static inline int native_entry_end(CPUState *ctx, u32 pc, int saved_active,
                                                                  int saved_phase) {
    g_exec_phase = 1;
    ls_func_exit_native(pc, ctx, 1);
    g_mixed_depth--;
    const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (__builtin_expect(ctx->pc == 0 || gap > g_dirty_pump_tail_gap, 0))
        return dirty_ram_native_tail(ctx, pc, saved_active, saved_phase);
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return 1;
}

// A native game entry the route chose, with the flags of the dispatch saved: always answers 1.
__attribute__((always_inline)) static inline int native_entry(CPUState *ctx, u32 pc, u32 resume_pc, PsxGameBody body,
                                                              int saved_active, int saved_phase) {
    g_mixed_depth++;
    ls_func_enter_native(pc);
    g_exec_phase = 3;
    game_enter(ctx, pc, resume_pc, body);
    return native_entry_end(ctx, pc, saved_active, saved_phase);
}

// The remembered road's run of the entry it found for pc: always answers 1.
__attribute__((always_inline)) static inline int native_memo_run(CPUState *ctx, u32 pc, const NativeMemo *hit) {
    const u32 resume_pc = hit->resume_pc;
    const PsxGameBody body = hit->body;
    recursion_guard();
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_dirty_interp_active = 1;
    g_exec_phase = 1;
    return native_entry(ctx, pc, resume_pc, body, saved_active, saved_phase);
}

// dirty_ram_dispatch_remembered (core/dispatch.h), for phys = pc AND 0x1FFFFFFF; a layout given
// in vet marks the entry taken as vetted under it.
__attribute__((always_inline)) static inline int dirty_ram_remembered_road(CPUState *ctx, u32 pc, u32 phys,
                                                                           const void *vet = nullptr) {
    // Nothing asked here can change anything: with the mark settled the game-start step does
    // nothing, and a span takes the whole road. The watched sites and the sentinel are never
    // remembered, so they miss below.
    if (!g_psx_game_native_route || in_span(phys) || !g_fntrace_mark_settled) return 0;
    NativeMemo *hit = native_memo_hit(pc);
    if (!hit || !hit->in_text) return 0;
    if (vet) hit->vetted = vet;
    return native_memo_run(ctx, pc, hit);
}

// The entry for pc where the loop took the road under layout l before, while the entry and the
// road's own tests still stand (the route, the key and the code); the loop's switches are the
// caller's to ask. A vetted entry was filled with a route, is game text and lies outside the
// span: setting a span forgets every vetting.
__attribute__((always_inline)) static inline const NativeMemo *native_memo_vetted(const void *l, u32 pc) {
    const NativeMemo *m = &s_native_memo[(pc >> 2) & 255u];
    return m->vetted == l && native_memo_stands(*m, pc) ? m : nullptr;
}

// The dispatch loop's run of vetted entries, one after another while each pass ends as the loop
// would go straight on to the next (a PC left, the tail with nothing to do, not the caller's
// return) and the next PC is vetted too. The loop comes here only with the road and chain rows
// open (no lockstep window or segment, no escape or bail pending), and a pass goes on to the
// next only while they still are, so the passes skip the lockstep notes and the rare flags. The
// flags of the dispatch are saved and restored once for the whole chain, as the passes between
// would leave them as they found them. Returns with the context as the last pass left it, for
// the loop to take on from. A body that ended with a plain commit (g_psx_exit_plain) leaves
// nothing the gate reads changed, so the next pass's body starts from its `plain`, as far as the
// entry check between leaves it; where its last edge took the interrupt check's idle exit,
// nothing that check reads has changed but the save-state request and the maintenance count:
// the next pass's entry check takes that exit again from them alone, with the same counts, and
// the body starts with the mark.
__attribute__((always_inline)) static inline void native_memo_chain(const void *l, CPUState *ctx, u32 &pc,
                                                                    const NativeMemo *hit, u32 return_pc) {
    recursion_guard(); // the depth is the same on every pass
    const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
    g_mixed_depth++;
    u32 carry = 0; // the first pass asks the whole entry check, and its body the gate
    for (;;) {
        fntrace_chain_steps(ctx, pc, carry); // as the whole step would first, with its switches all off
        const u32 resume_pc = hit->resume_pc;
        const PsxGameBody body = hit->body;
        ctx->pc = 0;
        g_dirty_interp_active = 1;
        g_exec_phase = 3;
        game_enter(ctx, pc, resume_pc, body, carry);
        carry = g_psx_exit_plain;
        const u64 gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
        if (__builtin_expect(!psx_switch_road_chain_open() || ctx->pc == 0 || gap > g_dirty_pump_tail_gap, 0)) {
            (void)native_entry_end(ctx, pc, saved_active, saved_phase); // as a single entry ends
            return;
        }
        const u32 next = ctx->pc;
        if (return_pc != 0 && next == return_pc) break;
        hit = native_memo_vetted(l, next);
        if (!hit) break;
        pc = next;
    }
    g_mixed_depth--;
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
}

#endif
