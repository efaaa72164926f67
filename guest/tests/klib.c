/* The kernel's C library through the A0h table: the heap (allocate, free, reuse, coalesce,
 * calloc, realloc), setjmp/longjmp, strings and numbers, qsort and bsearch with a callback, and
 * rand. Natively the same file calls the kernel's own sources (guest/bios/kernel) compiled for
 * the host, so every word compares the translated kernel with the C it was built from. */
#include <stdint.h>
#include "common/test.h"

#if defined(__mips__)
#include "psx/kernel.h"
#define K(name) bios_##name
typedef struct bios_jmp_buf kjmp;
#define KSETJMP(b) bios_setjmp(b)
#define KLONGJMP(b, v) bios_longjmp(b, v)
#else
#include <setjmp.h>
#include "kernel.h"
#define K(name) k_##name
typedef jmp_buf kjmp;
#define KSETJMP(b) setjmp(*(b))
#define KLONGJMP(b, v) longjmp(*(b), v)
#define bios_init_heap k_init_heap
#endif

static unsigned char s_heap[8192] __attribute__((aligned(8)));

static uint32_t off(const void *p) { return p ? (uint32_t)((const unsigned char *)p - s_heap) : 0xFFFFFFFFu; }

static int cmp_words(const void *a, const void *b) {
    const int32_t x = *(const int32_t *)a, y = *(const int32_t *)b;
    return x < y ? -1 : x > y;
}

static kjmp s_jb;
static volatile uint32_t s_depth;

static void dive(uint32_t d) {
    s_depth = d;
    if (d == 5) KLONGJMP(&s_jb, (int)(0x50 + d));
    if (d < 5) dive(d + 1);
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    /* heap */
    K(init_heap)(s_heap, sizeof s_heap);
    unsigned char *a = K(malloc)(100), *b = K(malloc)(40), *c = K(malloc)(12);
    out[n++] = off(a);
    out[n++] = off(b);
    out[n++] = off(c);
    K(free)(b);
    unsigned char *b2 = K(malloc)(36); /* fits the freed block */
    out[n++] = off(b2);
    K(free)(a);
    K(free)(b2);
    unsigned char *big = K(malloc)(140); /* a and b joined */
    out[n++] = off(big);
    out[n++] = off(K(malloc)(100000)); /* too big: null */
    uint32_t *z = K(calloc)(8, 4);
    uint32_t zsum = 0;
    for (int i = 0; i < 8; i++) zsum |= z[i];
    out[n++] = zsum;
    for (int i = 0; i < 8; i++) z[i] = 0x1000u + (uint32_t)i;
    uint32_t *r = K(realloc)(z, 64);
    uint32_t rsum = 0;
    for (int i = 0; i < 8; i++) rsum += r[i];
    out[n++] = rsum;
    out[n++] = off(r);
    K(free)(big);
    K(free)(c);
    K(free)(r);
    out[n++] = off(K(malloc)(8000)); /* everything joined again */

    /* setjmp/longjmp */
    const int v = KSETJMP(&s_jb);
    if (v == 0) dive(0);
    out[n++] = (uint32_t)v;
    out[n++] = s_depth;

    /* strings and numbers */
    char buf[64];
    K(strcpy)(buf, "kernel");
    K(strcat)(buf, " calls");
    out[n++] = (uint32_t)K(strlen)(buf);
    out[n++] = (uint32_t)(K(strcmp)(buf, "kernel calls") == 0);
    out[n++] = (uint32_t)(K(strcmp)("abc", "abd") < 0);
    out[n++] = (uint32_t)(K(strchr)(buf, 'l') - buf);
    out[n++] = (uint32_t)(K(strrchr)(buf, 'l') - buf);
    out[n++] = (uint32_t)(K(strstr)(buf, "cal") - buf);
    char *end;
    out[n++] = (uint32_t)K(strtol)("  -0x1F zz", &end, 0);
    out[n++] = (uint32_t)(end[0] == ' ');
    out[n++] = (uint32_t)K(strtol)("0777", 0, 0);
    out[n++] = (uint32_t)K(atoi)("123456");
    out[n++] = (uint32_t)K(toupper)('q');
    out[n++] = (uint32_t)K(todigit)('F');
    out[n++] = (uint32_t)K(abs)(-77);
    char words[] = "one,two;;three";
    uint32_t lens = 0;
    for (char *t = K(strtok)(words, ",;"); t; t = K(strtok)(0, ",;")) lens = lens * 10 + (uint32_t)K(strlen)(t);
    out[n++] = lens;
    out[n++] = (uint32_t)K(memcmp)("abcd", "abce", 4) < 0x80000000u ? 0 : 1;

    /* qsort and bsearch */
    int32_t arr[24];
    K(srand)(12345);
    for (int i = 0; i < 24; i++) arr[i] = (K(rand)() % 1000) - 500;
    out[n++] = (uint32_t)arr[0];
    out[n++] = (uint32_t)arr[23];
    K(qsort)(arr, 24, sizeof arr[0], cmp_words);
    uint32_t sorted = 1;
    for (int i = 1; i < 24; i++) sorted &= arr[i - 1] <= arr[i];
    out[n++] = sorted;
    out[n++] = (uint32_t)arr[0];
    out[n++] = (uint32_t)arr[23];
    const int32_t key = arr[17];
    const int32_t *hit = K(bsearch)(&key, arr, 24, sizeof arr[0], cmp_words);
    out[n++] = hit ? (uint32_t)(*hit == key) : 0xDEADu;
    const int32_t missing = 9999;
    out[n++] = K(bsearch)(&missing, arr, 24, sizeof arr[0], cmp_words) == 0;
    return n;
}
