/* The kernel's memory and string functions through the A0h table against the console's rules:
 * every case of kmemstr_cases.h gives two words, its answer and whether the buffer then holds
 * what the rules leave there. Natively the words are the expected answers and ones, so the
 * translated kernel is compared with the values worked out from the console's rules, not with
 * the C it was built from. */
#include <stdint.h>
#include "common/test.h"
#include "kmemstr_cases.h"

#if defined(__mips__)
#include "psx/kernel.h"

static char s_buf[16];
static const char s_src[] = "xyz";

static uint32_t ptr_word(const void *p) {
    const uintptr_t a = (uintptr_t)p, b = (uintptr_t)s_buf, s = (uintptr_t)s_src;
    if (a == 0) return 0;
    if (a - b < sizeof s_buf) return RB(a - b);
    if (a - s < sizeof s_src) return RS(a - s);
    return 0xFFFFFFFFu;
}

static void reset(void) {
    for (uint32_t i = 0; i < sizeof s_buf; i++) s_buf[i] = i < 8 ? (char)('A' + i) : 0;
}

/* 1 when the buffer holds the first len bytes of want and zeros after them. */
static uint32_t holds(const char *want, uint32_t len) {
    for (uint32_t i = 0; i < sizeof s_buf; i++)
        if (s_buf[i] != (i < len ? want[i] : 0)) return 0;
    return 1;
}

#define K(name) bios_##name
#define N ((char *)0)
#define B s_buf
#define S s_src
#define P(x) ptr_word(x)
#define V(x) ((uint32_t)(x))
#define RUN(expr, want, after)                                                                        \
    reset();                                                                                          \
    out[n++] = (expr);                                                                                \
    out[n++] = holds(after, sizeof after - 1);

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    char *E = 0;
    KMEMSTR_CASES(RUN)
    return n;
}

#else

#define WANT(expr, want, after)                                                                       \
    out[n++] = (want);                                                                                \
    out[n++] = 1;

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    KMEMSTR_CASES(WANT)
    return n;
}

#endif
