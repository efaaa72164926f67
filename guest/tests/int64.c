/* 64-bit arithmetic, which on the guest goes through the libc helpers (__divdi3, __udivdi3,
 * __moddi3, __umoddi3) or through gcc's inline multiply, shift and compare sequences. Operands
 * come from a table in RAM so nothing folds at compile time. Each 64-bit result is two words,
 * low word first. */
#include <stdint.h>
#include "common/test.h"

struct pair {
    uint64_t a, b; /* b is never 0, and a / b never overflows */
    uint32_t shift;
};

static struct pair s_pairs[] = {
    {0, 1, 0},
    {1, 1, 1},
    {0x123456789ABCDEF0ull, 0x10ull, 4},
    {0xFFFFFFFFFFFFFFFFull, 3, 31},
    {0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 32},
    {0x8000000000000000ull, 2, 63},
    {0xFFFFFFFF00000000ull, 0xFFFFFFFFull, 33},
    {0x00000001FFFFFFFFull, 0x0000000100000001ull, 17},
    {(uint64_t)-1000000000000ll, 999999, 12},
    {1000000000000ull, (uint64_t)-7ll, 40},
    {0xDEADBEEFCAFEBABEull, 0xFEEDFACEull, 47},
};

static uint32_t put64(uint32_t *out, uint32_t n, uint64_t v) {
    out[n] = (uint32_t)v;
    out[n + 1] = (uint32_t)(v >> 32);
    return n + 2;
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < sizeof s_pairs / sizeof s_pairs[0]; i++) {
        const uint64_t a = s_pairs[i].a, b = s_pairs[i].b;
        const int64_t sa = (int64_t)a, sb = (int64_t)b;
        const uint32_t s = s_pairs[i].shift;
        n = put64(out, n, a * b);
        n = put64(out, n, a / b);
        n = put64(out, n, a % b);
        n = put64(out, n, (uint64_t)(sa / sb));
        n = put64(out, n, (uint64_t)(sa % sb));
        n = put64(out, n, a << s);
        n = put64(out, n, a >> s);
        n = put64(out, n, (uint64_t)(sa >> s));
        out[n++] = (uint32_t)(sa < sb) | (uint32_t)(a < b) << 1 | (uint32_t)(sa == sb) << 2;
    }
    return n;
}
