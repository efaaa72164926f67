/* Overlay 2, loaded over overlay 1 at the same address: rotations, a division and a table of its
 * own, so that overlay 1's code run on its behalf gives another sum. */
#include "ovl.h"

static const uint32_t k_table[8] = {
    0x243F6A88u, 0x85A308D3u, 0x13198A2Eu, 0x03707344u, 0xA4093822u, 0x299F31D0u, 0x082EFA98u, 0xEC4E6C89u,
};

static uint32_t __attribute__((noinline)) rotl(uint32_t x, uint32_t n) { return (x << n) | (x >> (32u - n)); }

static uint32_t __attribute__((noinline)) fold(uint32_t h, uint32_t v, uint32_t i) {
    const uint32_t q = v / (i + 3u), r = v % (i + 3u);
    return rotl(h ^ q, 1u + (r & 15u)) + k_table[i & 7u];
}

__attribute__((section(".text.entry"))) uint32_t ovl_round(uint32_t seed) {
    uint32_t h = 0x6A09E667u + seed, v = seed ^ 0xBB67AE85u;
    for (uint32_t i = 0; i < 48; i++) {
        v = v * 1664525u + 1013904223u;
        h = fold(h, v, i);
    }
    return h;
}
