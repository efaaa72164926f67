/* A CPU-bound integer kernel for the speed benchmarks: a 24x24 integer matrix product, a
 * xorshift stream folded through a small table, and a byte sieve of primes below 16,384. Loops
 * of word and byte loads and stores with no calls inside them. */
#include <stdint.h>
#include "common/test.h"

#define N 24
static uint32_t s_a[N][N], s_b[N][N], s_c[N][N];
static uint32_t s_table[64];
static uint8_t s_sieve[16384];

static uint32_t matrix(void) {
    uint32_t seed = 1;
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t j = 0; j < N; j++) {
            seed = seed * 69069u + 1u;
            s_a[i][j] = seed >> 20;
            s_b[j][i] = (seed >> 8) & 0xFFFu;
        }
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t j = 0; j < N; j++) {
            uint32_t sum = 0;
            for (uint32_t k = 0; k < N; k++)
                sum += s_a[i][k] * s_b[k][j];
            s_c[i][j] = sum;
        }
    uint32_t h = 2166136261u;
    for (uint32_t i = 0; i < N; i++)
        for (uint32_t j = 0; j < N; j++)
            h = (h ^ s_c[i][j]) * 16777619u;
    return h;
}

static uint32_t stream(uint32_t n) {
    uint32_t x = 2463534242u, acc = 0;
    for (uint32_t i = 0; i < 64; i++)
        s_table[i] = i * 0x9E3779B9u;
    for (uint32_t i = 0; i < n; i++) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        uint32_t *t = &s_table[x & 63];
        *t += x;
        acc = (acc << 3 | acc >> 29) ^ *t;
    }
    return acc;
}

static uint32_t sieve(void) {
    uint32_t count = 0;
    for (uint32_t i = 0; i < sizeof s_sieve; i++)
        s_sieve[i] = 1;
    for (uint32_t i = 2; i * i < sizeof s_sieve; i++)
        if (s_sieve[i])
            for (uint32_t j = i * i; j < sizeof s_sieve; j += i)
                s_sieve[j] = 0;
    for (uint32_t i = 2; i < sizeof s_sieve; i++)
        count += s_sieve[i];
    return count;
}

uint32_t test_run(uint32_t *out) {
    out[0] = matrix();
    out[1] = stream(20000);
    out[2] = sieve(); /* 1900 primes below 16384 */
    return 3;
}
