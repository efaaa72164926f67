/* The per-instruction path of generated code, out of line. A block's per-instruction version runs
 * only where its fast version's tests fail, and the steps inlined into it were most of a generated
 * unit's compile time, so generated code calls these instead, one call a step. Each is the helper
 * it names. A file that defines PSX_GEN_SLOW_DEFINE and includes this again once those helpers
 * are declared gets the definitions: core/gen_slow.cpp, over the inline helpers, and the code
 * generator's tests, over their stand-ins. */
#ifndef PSX_CORE_GEN_SLOW_H
#define PSX_CORE_GEN_SLOW_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN
void psx_slow_step(CPUState *ctx, u32 touched, u32 *issue);         /* psx_cyc_step_deferred */
void psx_slow_step_settled(CPUState *ctx, u32 touched, u32 *issue); /* psx_cyc_step_settled_deferred */
void psx_slow_charge(u32 *issue);                                   /* psx_cyc_charge_issue */
void psx_slow_fetch(CPUState *ctx, u32 pc);                         /* psx_icache_fetch */
/* the fetch at a line crossing: the deferred issue cycles are charged first where it misses */
void psx_slow_fetch_next(CPUState *ctx, u32 pc, u32 *issue);
u32 psx_slow_load_word_deferred(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);
u32 psx_slow_load_word_settled(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 *issue, u32 pc);
u16 psx_slow_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc); /* psx_cyc_load_half_gen */
u8 psx_slow_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 regmask);         /* psx_cyc_load_byte */
void psx_slow_store_word(CPUState *ctx, u32 addr, u32 value);
void psx_slow_store_half(CPUState *ctx, u32 addr, u32 value);
void psx_slow_store_byte(CPUState *ctx, u32 addr, u32 value);
/* the gate asked again after something out of line (psx_cyc_gen_plain) */
u32 psx_gen_plain_again(void);
/* the load-delay counters of the registers in mask zeroed: a fast version's cold way out */
void psx_lc_zero(CPUState *ctx, u32 mask);
/* a multiply or divide of rs by rt: HI and LO, then the unit's latency (psx_muldiv_set) */
void psx_slow_mult(CPUState *ctx, u32 rs, u32 rt);
void psx_slow_multu(CPUState *ctx, u32 rs, u32 rt);
void psx_slow_div(CPUState *ctx, u32 rs, u32 rt);
void psx_slow_divu(CPUState *ctx, u32 rs, u32 rt);
PSX_EXTERN_C_END

#endif

#if defined(PSX_GEN_SLOW_DEFINE) && defined(__cplusplus) && !defined(PSX_CORE_GEN_SLOW_DEFINED)
#define PSX_CORE_GEN_SLOW_DEFINED
#include "core/muldiv.h"
extern "C" {
void psx_slow_step(CPUState *ctx, u32 touched, u32 *issue) { psx_cyc_step_deferred(ctx, touched, issue); }
void psx_slow_step_settled(CPUState *ctx, u32 touched, u32 *issue) { psx_cyc_step_settled_deferred(ctx, touched, issue); }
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
u16 psx_slow_load_half(CPUState *ctx, u32 addr, u32 dest, u32 read, u32 pc)
{
    return psx_cyc_load_half_gen(ctx, addr, dest, read, pc);
}
u8 psx_slow_load_byte(CPUState *ctx, u32 addr, u32 rt, u32 regmask) { return psx_cyc_load_byte(ctx, addr, rt, regmask); }
void psx_slow_store_word(CPUState *ctx, u32 addr, u32 value) { psx_store_word(ctx, addr, value); }
void psx_slow_store_half(CPUState *ctx, u32 addr, u32 value) { psx_store_half(ctx, addr, value); }
void psx_slow_store_byte(CPUState *ctx, u32 addr, u32 value) { psx_store_byte(ctx, addr, value); }
u32 psx_gen_plain_again(void) { return psx_cyc_gen_plain(); }
void psx_lc_zero(CPUState *ctx, u32 mask)
{
    for (; mask; mask &= mask - 1)
        ctx->load_counters[__builtin_ctz(mask)] = 0;
}
void psx_slow_mult(CPUState *ctx, u32 rs, u32 rt) { psx_muldiv_set(ctx, psx_muldiv_result(ctx, 0x18u, rs, rt)); }
void psx_slow_multu(CPUState *ctx, u32 rs, u32 rt) { psx_muldiv_set(ctx, psx_muldiv_result(ctx, 0x19u, rs, rt)); }
void psx_slow_div(CPUState *ctx, u32 rs, u32 rt) { psx_muldiv_set(ctx, psx_muldiv_result(ctx, 0x1Au, rs, rt)); }
void psx_slow_divu(CPUState *ctx, u32 rs, u32 rt) { psx_muldiv_set(ctx, psx_muldiv_result(ctx, 0x1Bu, rs, rt)); }
} // extern "C"
#endif
