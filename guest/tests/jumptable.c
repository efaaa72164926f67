/* A dense switch whose cases do different work, so that gcc compiles it to a jump table (a load
 * from .rodata and a jump through a register) rather than a value table or a compare chain. */
#include <stdint.h>
#include "common/test.h"

__attribute__((noinline)) static uint32_t step(uint32_t op, uint32_t a, uint32_t b) {
    switch (op) {
    case 0:
        return a + b;
    case 1:
        return a - b;
    case 2:
        return a ^ (b << 3);
    case 3:
        return a | (b >> 2);
    case 4:
        return (a & b) + 7;
    case 5:
        return a * 3 + b;
    case 6:
        return (a << (b & 31)) | (a >> ((32 - b) & 31));
    case 7:
        return ~a + (b >> 1);
    case 8:
        return (int32_t)a < (int32_t)b ? b - a : a - b;
    case 9:
        return a + (b & 0xFFFF) * 5;
    case 10:
        return (a >> 16) | (b << 16);
    case 11:
        return a * b;
    case 12:
        return (uint32_t)((int32_t)a >> (b & 31));
    case 13:
        return a + 0x9E3779B9u;
    case 14:
        return (a ^ b) >> 1;
    case 15:
        return b - (a << 2);
    default:
        return a;
    }
}

uint32_t test_run(uint32_t *out) {
    uint32_t x = 0x12345678u, y = 0x9ABCDEF0u, n = 0;
    for (uint32_t i = 0; i < 64; i++) {
        const uint32_t op = (x >> 7) % 18; /* 16 and 17 take the default */
        x = step(op, x, y);
        y = y * 1664525u + 1013904223u;
        if ((i & 7) == 7) out[n++] = x;
    }
    for (uint32_t op = 0; op < 18; op++)
        out[n++] = step(op, 0xDEADBEEFu, 13);
    return n;
}
