// The cold parts of generated code, out of line: the per-instruction path's steps (each entry is
// the inline helper it names, so every step keeps one definition) and the rests of the block
// start's and exit's tests past their quick answers.
#include "core/cyc_inline.h"

extern "C" {

void psx_slow_step(CPUState *ctx, u32 touched, u32 *issue) { psx_cyc_step_deferred(ctx, touched, issue); }

void psx_slow_step_settled(CPUState *ctx, u32 touched, u32 *issue)
{
    psx_cyc_step_settled_deferred(ctx, touched, issue);
}

void psx_slow_charge(u32 *issue) { psx_cyc_charge_issue(issue); }

void psx_slow_fetch(CPUState *ctx, u32 pc) { psx_icache_fetch(ctx, pc); }

void psx_slow_fetch_next(CPUState *ctx, u32 pc, u32 *issue)
{
    if (psx_icache_hit(pc))
        return;
    psx_cyc_charge_issue(issue);
    psx_icache_fetch(ctx, pc);
}

u32 psx_slow_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc)
{
    return psx_cyc_load_word_deferred(ctx, addr, dest, read, issue, pc);
}

u32 psx_slow_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc)
{
    return psx_cyc_load_word_settled(ctx, addr, dest, read, issue, pc);
}

void psx_slow_store_word(CPUState *ctx, u32 addr, u32 value) { psx_store_word(ctx, addr, value); }
void psx_slow_store_half(CPUState *ctx, u32 addr, u32 value) { psx_store_half(ctx, addr, value); }
void psx_slow_store_byte(CPUState *ctx, u32 addr, u32 value) { psx_store_byte(ctx, addr, value); }

u32 psx_gen_plain_again(void) { return psx_cyc_gen_plain(); }

// The block exit's flush where the gate's quick test did not hold: the function's plain after it.
u32 psx_cyc_exit_flush_rest(u32 plain)
{
    if (!plain && psx_cyc_exit_flush_idle())
        return 0;
    psx_cyc_batch_flush();
    return psx_cyc_gen_plain();
}

// The block start under precise slicing once the quiet value missed: worked out again, then the
// slice asked for where it still misses.
PsxSliceGenRest psx_slice_gen_rest(CPUState *ctx, u32 plain, u32 pc, u32 n)
{
    u64 quiet = psx_slice_quiet(ctx);
    if (psx_slice_quiet_bt(quiet, 0, n))
        return {quiet, plain, 0};
    const int r = psx_slice_gen_ask(ctx, &quiet, pc, n);
    if (r > 0)
        return {quiet, 0, 1}; // a slice ran: the function leaves without the gate's answer from before
    return {quiet, r == 0 ? plain : psx_cyc_gen_plain(), 0};
}

} // extern "C"
