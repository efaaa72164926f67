// The per-instruction path of generated code, out of line: each entry is the inline helper it
// names, so the generated and the interpreted paths keep one definition of every step.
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

} // extern "C"
