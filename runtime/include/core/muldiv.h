/* MULT, MULTU, DIV and DIVU (function codes 0x18..0x1B): HI and LO, and the unit's latency for
 * the operation with A in rs. Division by zero and the one overflowing quotient give the
 * hardware's values. Shared by the interpreter and generated code's per-instruction path; the
 * includer has declared psx_mult_latency_s_gen and psx_mult_latency_u_gen (core/cyc_inline.h, or
 * the code generator's tests' stand-in of it). */
#ifndef PSX_CORE_MULDIV_H
#define PSX_CORE_MULDIV_H

#include "cpu_state.h"

#if defined(__GNUC__)
#define PSX_MULDIV_INLINE static inline __attribute__((always_inline))
#else
#define PSX_MULDIV_INLINE static inline
#endif

PSX_MULDIV_INLINE u32 psx_muldiv_latency(u32 fn, u32 A) {
    return fn == 0x18 ? psx_mult_latency_s_gen((i32)A) : fn == 0x19 ? psx_mult_latency_u_gen(A) : 37u;
}

PSX_MULDIV_INLINE u32 psx_muldiv_result(CPUState *ctx, u32 fn, u32 A, u32 B) {
    switch (fn) {
    case 0x18: {
        const u64 p = (u64)((i64)(i32)A * (i64)(i32)B);
        ctx->hi = (u32)(p >> 32);
        ctx->lo = (u32)p;
        break;
    }
    case 0x19: {
        const u64 p = (u64)A * (u64)B;
        ctx->hi = (u32)(p >> 32);
        ctx->lo = (u32)p;
        break;
    }
    case 0x1A: {
        const i32 n = (i32)A, d = (i32)B;
        if (d == 0) {
            ctx->lo = n >= 0 ? 0xFFFFFFFFu : 1u;
            ctx->hi = (u32)n;
        } else if (A == 0x80000000u && d == -1) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = (u32)(n / d);
            ctx->hi = (u32)(n % d);
        }
        break;
    }
    default:
        if (B == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = A;
        } else {
            ctx->lo = A / B;
            ctx->hi = A % B;
        }
        break;
    }
    return psx_muldiv_latency(fn, A);
}

#endif
