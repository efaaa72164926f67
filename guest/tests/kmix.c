/* A CPU-bound integer kernel written apart from the rest of the corpus: multiplies and divides on
 * data-dependent operands, signed and unsigned byte and halfword loads and stores, and pointer
 * chasing through a shuffled linked list, with a checksum of each part. No part is the shape of
 * another corpus program; it measures the execution paths on code they were not tuned on. */
#include <stdint.h>
#include "common/test.h"

#define NODES 512

struct node {
    struct node *next;
    int16_t weight;
    uint8_t tag, pad;
    uint32_t value;
};

static struct node s_nodes[NODES];
static uint8_t s_bytes[2048];
static int16_t s_halves[1024];
static uint32_t s_rng;

static uint32_t next_rand(void) {
    /* xorshift32: shifts and exclusive-or only */
    s_rng ^= s_rng << 13;
    s_rng ^= s_rng >> 17;
    s_rng ^= s_rng << 5;
    return s_rng;
}

/* One ring through every node in a shuffled order, so each step lands somewhere unpredictable. */
static void build_list(void) {
    static uint16_t order[NODES];
    for (uint32_t i = 0; i < NODES; i++)
        order[i] = (uint16_t)i;
    for (uint32_t i = NODES - 1; i > 0; i--) {
        uint32_t j = next_rand() % (i + 1);
        uint16_t t = order[i];
        order[i] = order[j];
        order[j] = t;
    }
    for (uint32_t i = 0; i < NODES; i++) {
        struct node *n = &s_nodes[order[i]];
        n->next = &s_nodes[order[(i + 1) % NODES]];
        n->weight = (int16_t)(next_rand() >> 16);
        n->tag = (uint8_t)next_rand();
        n->value = next_rand();
    }
}

static uint32_t chase(uint32_t steps) {
    const struct node *n = &s_nodes[0];
    uint32_t sum = 0;
    while (steps--) {
        sum = sum * 31u + n->value + (uint32_t)(int32_t)n->weight + n->tag;
        n = n->next;
    }
    return sum;
}

/* Multiplies and divides whose operands come from the data, zero and negative divisors skipped
 * the way C defines them. */
static uint32_t muldiv_mix(uint32_t rounds) {
    uint32_t acc = 1, h = 0;
    for (uint32_t i = 0; i < rounds; i++) {
        uint32_t a = next_rand(), b = next_rand() >> (i & 15);
        int32_t sa = (int32_t)a >> 3, sb = (int32_t)(b | 1) - 0x4000;
        acc = acc * a + (b ? a / b : a) + (b ? a % b : 0);
        if (sb != 0)
            h ^= (uint32_t)(sa / sb) + (uint32_t)(sa % sb);
        h += (uint32_t)((uint64_t)a * b >> 32);
        h += (uint32_t)(((int64_t)sa * sb) >> 32);
    }
    return acc ^ h;
}

/* Byte and halfword traffic: a histogram of bytes, sign-extended halfword sums and a sliding
 * filter written back in place. */
static uint32_t narrow_mix(uint32_t passes) {
    static uint16_t hist[256];
    uint32_t sum = 0;
    for (uint32_t i = 0; i < sizeof s_bytes; i++)
        s_bytes[i] = (uint8_t)next_rand();
    for (uint32_t i = 0; i < 1024; i++)
        s_halves[i] = (int16_t)next_rand();
    for (uint32_t p = 0; p < passes; p++) {
        for (uint32_t i = 0; i < 256; i++)
            hist[i] = 0;
        for (uint32_t i = 0; i < sizeof s_bytes; i++)
            hist[s_bytes[i]]++;
        for (uint32_t i = 0; i < 256; i++)
            sum += hist[i] * (i + 1);
        int32_t s = 0;
        for (uint32_t i = 1; i + 1 < 1024; i++) {
            s += s_halves[i];
            s_halves[i] = (int16_t)((s_halves[i - 1] + 2 * s_halves[i] + s_halves[i + 1]) >> 2);
        }
        sum += (uint32_t)s;
        for (uint32_t i = 0; i < sizeof s_bytes; i++)
            s_bytes[i] = (uint8_t)(s_bytes[i] * 5u + (int8_t)s_bytes[(i + 7) & 2047]);
    }
    return sum;
}

/* Every part of the state is set here: natively test_run may run more than once in a process. */
uint32_t test_run(uint32_t *out) {
    s_rng = 0x2545F491u;
    build_list();
    out[0] = chase(NODES * 24);
    out[1] = muldiv_mix(6000);
    out[2] = narrow_mix(6);
    out[3] = chase(NODES * 8 + 17);
    out[4] = s_rng;
    return 5;
}
