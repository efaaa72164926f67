/* MULT, MULTU, DIV and DIVU on edge operands, issued as raw instructions (no compiler zero-check),
 * each checked against the console's documented HI/LO results: division by zero gives
 * HI = dividend and LO = -1 (DIVU, or DIV of a non-negative dividend) or +1 (DIV of a negative
 * dividend); 0x80000000 / -1 gives LO = 0x80000000, HI = 0. Natively the instructions are
 * replaced by a model of those same rules. */
#include <stdint.h>
#include "common/test.h"

enum { OP_MULT, OP_MULTU, OP_DIV, OP_DIVU };

struct muldiv_case {
    uint32_t op, rs, rt;
    uint32_t hi, lo; /* documented result */
};

static const struct muldiv_case s_cases[] = {
    {OP_DIV, 7, 2, 1, 3},
    {OP_DIV, (uint32_t)-7, 2, (uint32_t)-1, (uint32_t)-3},
    {OP_DIV, 7, (uint32_t)-2, 1, (uint32_t)-3},
    {OP_DIV, 5, 0, 5, 0xFFFFFFFFu},
    {OP_DIV, 0, 0, 0, 0xFFFFFFFFu},
    {OP_DIV, 0x7FFFFFFFu, 0, 0x7FFFFFFFu, 0xFFFFFFFFu},
    {OP_DIV, (uint32_t)-5, 0, (uint32_t)-5, 1},
    {OP_DIV, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 1},
    {OP_DIV, 0x80000000u, 0, 0x80000000u, 1},
    {OP_DIV, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {OP_DIV, 0x80000000u, 1, 0, 0x80000000u},
    {OP_DIVU, 5, 0, 5, 0xFFFFFFFFu},
    {OP_DIVU, 0, 0, 0, 0xFFFFFFFFu},
    {OP_DIVU, 0xFFFFFFFFu, 0, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {OP_DIVU, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
    {OP_DIVU, 0xFFFFFFFFu, 3, 0, 0x55555555u},
    {OP_DIVU, 0xFFFFFFFFu, 0x10000u, 0xFFFFu, 0xFFFFu},
    {OP_MULT, 0x7FFFFFFFu, 0x7FFFFFFFu, 0x3FFFFFFFu, 1},
    {OP_MULT, 0x80000000u, 0x80000000u, 0x40000000u, 0},
    {OP_MULT, 0x80000000u, 0xFFFFFFFFu, 0, 0x80000000u},
    {OP_MULT, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 0xFFFFFFFFu},
    {OP_MULT, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1},
    {OP_MULT, 0x12345678u, 0x9ABCDEF0u, 0xF8CC93D6u, 0x242D2080u},
    {OP_MULTU, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 1},
    {OP_MULTU, 0x80000000u, 2, 1, 0},
    {OP_MULTU, 0x12345678u, 0x9ABCDEF0u, 0x0B00EA4Eu, 0x242D2080u},
    {OP_MULTU, 0, 0xFFFFFFFFu, 0, 0},
};

#if defined(__mips__)
#define MULDIV(insn)                                                                                         \
    __asm__ volatile(insn "\n\tmfhi %0\n\tmflo %1" : "=r"(h), "=r"(l) : "r"(rs), "r"(rt) : "hi", "lo")

__attribute__((noinline)) static void run_op(uint32_t op, uint32_t rs, uint32_t rt, uint32_t *hi,
                                             uint32_t *lo) {
    uint32_t h = 0, l = 0;
    switch (op) {
    case OP_MULT:
        MULDIV("mult %2, %3");
        break;
    case OP_MULTU:
        MULDIV("multu %2, %3");
        break;
    case OP_DIV: /* the $zero form is the bare instruction, without gcc's zero check */
        MULDIV("div $zero, %2, %3");
        break;
    case OP_DIVU:
        MULDIV("divu $zero, %2, %3");
        break;
    }
    *hi = h;
    *lo = l;
}
#else
static void run_op(uint32_t op, uint32_t rs, uint32_t rt, uint32_t *hi, uint32_t *lo) {
    const int32_t s = (int32_t)rs, t = (int32_t)rt;
    uint64_t p;
    switch (op) {
    case OP_MULT:
        p = (uint64_t)((int64_t)s * t);
        *hi = (uint32_t)(p >> 32);
        *lo = (uint32_t)p;
        break;
    case OP_MULTU:
        p = (uint64_t)rs * rt;
        *hi = (uint32_t)(p >> 32);
        *lo = (uint32_t)p;
        break;
    case OP_DIV:
        if (rt == 0) {
            *hi = rs;
            *lo = s < 0 ? 1 : 0xFFFFFFFFu;
        } else if (rs == 0x80000000u && rt == 0xFFFFFFFFu) {
            *hi = 0;
            *lo = 0x80000000u;
        } else {
            *hi = (uint32_t)(s % t);
            *lo = (uint32_t)(s / t);
        }
        break;
    default:
        *hi = rt ? rs % rt : rs;
        *lo = rt ? rs / rt : 0xFFFFFFFFu;
        break;
    }
}
#endif

/* Per case: HI, LO; then the number of cases that differ from the table and a bit mask of the
 * first 32 of them. */
uint32_t test_run(uint32_t *out) {
    const uint32_t count = sizeof s_cases / sizeof s_cases[0];
    uint32_t n = 0, bad = 0, mask = 0;
    for (uint32_t i = 0; i < count; i++) {
        const struct muldiv_case *c = &s_cases[i];
        uint32_t hi, lo;
        run_op(c->op, c->rs, c->rt, &hi, &lo);
        out[n++] = hi;
        out[n++] = lo;
        if (hi != c->hi || lo != c->lo) {
            bad++;
            if (i < 32) mask |= 1u << i;
        }
    }
    out[n++] = bad;
    out[n++] = mask;
    return n;
}
