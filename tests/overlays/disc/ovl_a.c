/* Overlay 1: a Collatz walk over a small table, each step folded into an FNV-style hash. */
#include "ovl.h"

/* Hashes 64 steps of a walk with no state kept between calls, so equal seeds give equal sums. */
static const uint32_t k_table[16] = {
    0x9E3779B9u, 0x7F4A7C15u, 0x85EBCA6Bu, 0xC2B2AE35u, 0x27D4EB2Fu, 0x165667B1u, 0xD3A2646Cu, 0xFD7046C5u,
    0xB55A4F09u, 0x0F1BBCDCu, 0x3C6EF372u, 0xA54FF53Au, 0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u,
};

static uint32_t __attribute__((noinline)) step(uint32_t x) { return (x & 1u) ? x * 3u + 1u : x >> 1; }

static uint32_t __attribute__((noinline)) mix(uint32_t h, uint32_t v) {
    h ^= v;
    h *= 0x01000193u;
    return h ^ (h >> 15);
}

/* Its own section lets the link put this function first, ahead of the helpers defined above it,
   since callers jump to the overlay's first word. */
__attribute__((section(".text.entry"))) uint32_t ovl_round(uint32_t seed) {
    uint32_t h = 0x811C9DC5u ^ seed, x = seed | 1u;
    for (uint32_t i = 0; i < 64; i++) {
        x = step(x) + k_table[i & 15u];
        h = mix(h, x);
    }
    return h;
}
