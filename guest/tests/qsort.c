/* Quicksort through a comparison callback (calls through a register), over integers and over
 * records sorted by two keys, with an insertion sort below a small cut-off. */
#include <stdint.h>
#include "common/test.h"

typedef int (*cmp_fn)(const void *, const void *);

struct rec {
    uint16_t key;
    uint16_t seq;
    uint32_t payload;
};

/* Both pointers may name the same element, as when ++last catches up with i; the bytes then come
   out unchanged. */
static void swap_bytes(uint8_t *a, uint8_t *b, uint32_t size) {
    while (size--) {
        uint8_t t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* Sorts in place and is not stable. Recursing only into the smaller side at least halves n at each
   level, which bounds the stack depth even for bad pivots. */
__attribute__((noinline)) static void sort(void *base, uint32_t n, uint32_t size, cmp_fn cmp) {
    uint8_t *v = (uint8_t *)base;
    while (n > 6) {
        uint8_t *pivot = v + (n / 2) * size;
        /* The pivot waits in slot 0, out of reach of the scan's swaps, which start at slot 1.
           During the scan slots 1 to last hold elements below it. */
        swap_bytes(v, pivot, size);
        uint32_t last = 0;
        for (uint32_t i = 1; i < n; i++)
            if (cmp(v + i * size, v) < 0)
                swap_bytes(v + ++last * size, v + i * size, size);
        /* Puts the pivot in its final place, and both sides leave it out, so n shrinks even when
           last is 0. With n = 300 and last = 100, the call sorts 100 elements and the loop keeps
           199. */
        swap_bytes(v, v + last * size, size);
        /* Recurse into the smaller side, loop over the larger one. */
        if (last < n - last - 1) {
            sort(v, last, size, cmp);
            v += (last + 1) * size;
            n -= last + 1;
        } else {
            sort(v + (last + 1) * size, n - last - 1, size, cmp);
            n = last;
        }
    }
    for (uint32_t i = 1; i < n; i++)
        for (uint32_t j = i; j > 0 && cmp(v + (j - 1) * size, v + j * size) > 0; j--)
            swap_bytes(v + (j - 1) * size, v + j * size, size);
}

static int cmp_i32(const void *a, const void *b) {
    int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    /* Comparing avoids the overflow that x - y could have. */
    return x < y ? -1 : x > y;
}

static int cmp_rec(const void *a, const void *b) {
    const struct rec *x = (const struct rec *)a, *y = (const struct rec *)b;
    if (x->key != y->key)
        return x->key < y->key ? -1 : 1;
    /* Unique seq values break key ties, so the unstable sort still has one possible result. */
    return (int)x->seq - (int)y->seq;
}

static uint32_t lcg(uint32_t *s) {
    *s = *s * 1664525u + 1013904223u;
    return *s;
}

static int32_t ints[300];
static struct rec recs[120];

uint32_t test_run(uint32_t *out) {
    uint32_t s = 12345, n = 0;
    for (uint32_t i = 0; i < 300; i++)
        ints[i] = (int32_t)lcg(&s) >> 8;
    sort(ints, 300, sizeof ints[0], cmp_i32);
    uint32_t ordered = 1, h = 0;
    for (uint32_t i = 0; i < 300; i++) {
        if (i && ints[i - 1] > ints[i])
            ordered = 0;
        h = h * 31 + (uint32_t)ints[i];
    }
    out[n++] = ordered;
    out[n++] = h;
    out[n++] = (uint32_t)ints[0];
    out[n++] = (uint32_t)ints[299];

    for (uint32_t i = 0; i < 120; i++) {
        /* The top four bits give keys 0 to 15. */
        recs[i].key = (uint16_t)(lcg(&s) >> 28); /* many equal keys */
        recs[i].seq = (uint16_t)i;
        recs[i].payload = lcg(&s);
    }
    sort(recs, 120, sizeof recs[0], cmp_rec);
    h = 0;
    for (uint32_t i = 0; i < 120; i++)
        h = h * 33 + recs[i].key * 1000u + recs[i].seq + (recs[i].payload & 0xFF);
    out[n++] = h;
    out[n++] = recs[0].seq;
    out[n++] = recs[119].seq;
    return n;
}
