/* The 64-bit integer helpers gcc calls on a 32-bit MIPS target, in place of libgcc (the Debian
 * cross libgcc is built for another ISA). Every helper works on 32-bit halves only, so none of
 * them can end up calling itself or another helper. Also compiled natively for the host tests. */
#include <stdint.h>

/* The halves of a 64-bit value on a little-endian machine (the guest, and the hosts we test on). */
typedef union {
    uint64_t all;
    struct {
        uint32_t lo;
        uint32_t hi;
    } s;
} dword;

/* Each helper is declared here first: nothing but the compiler calls them. */
int64_t __ashldi3(int64_t a, int b);
int64_t __ashrdi3(int64_t a, int b);
int64_t __lshrdi3(int64_t a, int b);
int __cmpdi2(int64_t a, int64_t b);
int __ucmpdi2(uint64_t a, uint64_t b);
int64_t __muldi3(int64_t a, int64_t b);
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem);
uint64_t __udivdi3(uint64_t n, uint64_t d);
uint64_t __umoddi3(uint64_t n, uint64_t d);
int64_t __divdi3(int64_t n, int64_t d);
int64_t __moddi3(int64_t n, int64_t d);

/* Shift counts are 0..63; larger counts are undefined in C and treated modulo 64 here. */
int64_t __ashldi3(int64_t a, int b) {
    dword v = {.all = (uint64_t)a};
    b &= 63;
    if (b >= 32) {
        v.s.hi = v.s.lo << (b - 32);
        v.s.lo = 0;
    } else if (b) {
        v.s.hi = (v.s.hi << b) | (v.s.lo >> (32 - b));
        v.s.lo <<= b;
    }
    return (int64_t)v.all;
}

int64_t __lshrdi3(int64_t a, int b) {
    dword v = {.all = (uint64_t)a};
    b &= 63;
    if (b >= 32) {
        v.s.lo = v.s.hi >> (b - 32);
        v.s.hi = 0;
    } else if (b) {
        v.s.lo = (v.s.lo >> b) | (v.s.hi << (32 - b));
        v.s.hi >>= b;
    }
    return (int64_t)v.all;
}

/* Relies on >> of a negative int32_t being arithmetic, which gcc guarantees. */
int64_t __ashrdi3(int64_t a, int b) {
    dword v = {.all = (uint64_t)a};
    b &= 63;
    if (b >= 32) {
        v.s.lo = (uint32_t)((int32_t)v.s.hi >> (b - 32));
        v.s.hi = (uint32_t)((int32_t)v.s.hi >> 31);
    } else if (b) {
        v.s.lo = (v.s.lo >> b) | (v.s.hi << (32 - b));
        v.s.hi = (uint32_t)((int32_t)v.s.hi >> b);
    }
    return (int64_t)v.all;
}

/* libgcc's convention: 0 when a < b, 1 when equal, 2 when a > b. */
int __cmpdi2(int64_t a, int64_t b) {
    const dword x = {.all = (uint64_t)a}, y = {.all = (uint64_t)b};
    if ((int32_t)x.s.hi != (int32_t)y.s.hi) return (int32_t)x.s.hi < (int32_t)y.s.hi ? 0 : 2;
    if (x.s.lo != y.s.lo) return x.s.lo < y.s.lo ? 0 : 2;
    return 1;
}

int __ucmpdi2(uint64_t a, uint64_t b) {
    const dword x = {.all = a}, y = {.all = b};
    if (x.s.hi != y.s.hi) return x.s.hi < y.s.hi ? 0 : 2;
    if (x.s.lo != y.s.lo) return x.s.lo < y.s.lo ? 0 : 2;
    return 1;
}

/* 32x32->64 from 16-bit pieces, so that it needs no wide multiply of any kind. */
static dword mul_32x32(uint32_t a, uint32_t b) {
    const uint32_t al = a & 0xFFFF, ah = a >> 16, bl = b & 0xFFFF, bh = b >> 16;
    const uint32_t ll = al * bl, lh = al * bh, hl = ah * bl, hh = ah * bh;
    const uint32_t mid = (ll >> 16) + (lh & 0xFFFF) + (hl & 0xFFFF);
    dword r;
    r.s.lo = (mid << 16) | (ll & 0xFFFF);
    r.s.hi = hh + (lh >> 16) + (hl >> 16) + (mid >> 16);
    return r;
}

/* The low 64 bits of the product are the same for signed and unsigned operands. */
int64_t __muldi3(int64_t a, int64_t b) {
    const dword x = {.all = (uint64_t)a}, y = {.all = (uint64_t)b};
    dword r = mul_32x32(x.s.lo, y.s.lo);
    r.s.hi += x.s.lo * y.s.hi + x.s.hi * y.s.lo;
    return (int64_t)r.all;
}

/* Restoring division, one quotient bit per step, skipping the numerator's leading zero bits.
 * Division by zero gives what the console's divu gives for 32 bits: an all-ones quotient and the
 * numerator as remainder. */
uint64_t __udivmoddi4(uint64_t n, uint64_t d, uint64_t *rem) {
    dword num = {.all = n}, den = {.all = d}, q = {.all = 0}, r = {.all = 0};
    if ((den.s.hi | den.s.lo) == 0) {
        if (rem) *rem = n;
        q.s.lo = q.s.hi = 0xFFFFFFFFu;
        return q.all;
    }
    int bit = 63;
    while (bit >= 0 && !((bit >= 32 ? num.s.hi >> (bit - 32) : num.s.lo >> bit) & 1))
        bit--;
    for (; bit >= 0; bit--) {
        /* r = (r << 1) | bit `bit` of the numerator */
        r.s.hi = (r.s.hi << 1) | (r.s.lo >> 31);
        r.s.lo = (r.s.lo << 1) | ((bit >= 32 ? num.s.hi >> (bit - 32) : num.s.lo >> bit) & 1);
        if (r.s.hi > den.s.hi || (r.s.hi == den.s.hi && r.s.lo >= den.s.lo)) {
            const uint32_t borrow = r.s.lo < den.s.lo;
            r.s.lo -= den.s.lo;
            r.s.hi -= den.s.hi + borrow;
            if (bit >= 32)
                q.s.hi |= 1u << (bit - 32);
            else
                q.s.lo |= 1u << bit;
        }
    }
    if (rem) *rem = r.all;
    return q.all;
}

uint64_t __udivdi3(uint64_t n, uint64_t d) { return __udivmoddi4(n, d, 0); }

uint64_t __umoddi3(uint64_t n, uint64_t d) {
    uint64_t r;
    __udivmoddi4(n, d, &r);
    return r;
}

/* Two's-complement negation on halves. */
static dword neg64(dword v) {
    v.s.lo = ~v.s.lo + 1;
    v.s.hi = ~v.s.hi + (v.s.lo == 0);
    return v;
}

/* Truncating division as in C; INT64_MIN / -1 wraps to INT64_MIN. */
int64_t __divdi3(int64_t n, int64_t d) {
    dword x = {.all = (uint64_t)n}, y = {.all = (uint64_t)d};
    const int neg_x = (int32_t)x.s.hi < 0, neg_y = (int32_t)y.s.hi < 0;
    if (neg_x) x = neg64(x);
    if (neg_y) y = neg64(y);
    dword q = {.all = __udivmoddi4(x.all, y.all, 0)};
    if (neg_x != neg_y) q = neg64(q);
    return (int64_t)q.all;
}

/* The remainder takes the sign of the numerator. */
int64_t __moddi3(int64_t n, int64_t d) {
    dword x = {.all = (uint64_t)n}, y = {.all = (uint64_t)d}, r;
    const int neg_x = (int32_t)x.s.hi < 0;
    if (neg_x) x = neg64(x);
    if ((int32_t)y.s.hi < 0) y = neg64(y);
    __udivmoddi4(x.all, y.all, &r.all);
    if (neg_x) r = neg64(r);
    return (int64_t)r.all;
}
