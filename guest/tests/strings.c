/* String and memory functions: the guest libc's memcpy, memmove (both directions, overlapping),
 * memset, memcmp and strlen at every small alignment, and hand-written strcpy, strcmp, strchr,
 * reverse and a tokenizer, hashed into a few words. */
#include <stdint.h>
#include <string.h>
#include "common/test.h"

static uint8_t buf[256], src[256];

/* Computes 32-bit FNV-1a, with the XOR before the multiply. Order and position of the bytes count,
   and n = 0 gives the starting constant. */
static uint32_t hash(const uint8_t *p, uint32_t n) {
    uint32_t h = 2166136261u;
    while (n--)
        h = (h ^ *p++) * 16777619u;
    return h;
}

__attribute__((noinline)) static char *my_strcpy(char *d, const char *s) {
    char *r = d;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

/* Compares as unsigned bytes, so values from 0x80 up sort above ASCII whether or not char is
   signed. "abcd" against "abc" gives 'd' - 0 = 100. */
__attribute__((noinline)) static int my_strcmp(const char *a, const char *b) {
    while (*a && *a == *b)
        a++, b++;
    return (int)(uint8_t)*a - (int)(uint8_t)*b;
}

/* The loop ends before it tests the terminator, so a search for 0 is answered by the final return,
   which points at the terminator. */
__attribute__((noinline)) static const char *my_strchr(const char *s, int c) {
    for (; *s; s++)
        if (*s == (char)c)
            return s;
    return c == 0 ? s : 0;
}

static void reverse(char *s) {
    uint32_t n = (uint32_t)strlen(s);
    /* An odd length leaves the middle character in place, and an empty string makes no pass, so n
       - 1 - i cannot wrap. */
    for (uint32_t i = 0; i < n / 2; i++) {
        char t = s[i];
        s[i] = s[n - 1 - i];
        s[n - 1 - i] = t;
    }
}

uint32_t test_run(uint32_t *out) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < 256; i++)
        src[i] = (uint8_t)(i * 7 + 3);

    uint32_t h = 0;
    for (uint32_t da = 0; da < 4; da++)
        for (uint32_t sa = 0; sa < 4; sa++)
            for (uint32_t len = 0; len < 19; len += 3) {
                /* The refill makes a byte written outside the copied range change the hash. The
                   furthest copy ends at 3 + 18 = 21, inside the 32 bytes hashed. */
                memset(buf, 0xEE, sizeof buf);
                memcpy(buf + da, src + sa, len);
                h = h * 7 + hash(buf, 32);
            }
    out[n++] = h;

    /* memmove both ways over one buffer. */
    memcpy(buf, src, 256);
    /* The destination overlaps the source from above, so a plain forward copy would overwrite
       bytes not yet read. The next call overlaps from below. */
    memmove(buf + 5, buf, 100);
    memmove(buf + 130, buf + 137, 90);
    out[n++] = hash(buf, 256);

    memset(buf, 0, 256);
    memset(buf + 3, 0x5A, 61);
    out[n++] = hash(buf, 80);
    /* One bit per comparison, 7 when all hold: src[0] is 3 and src[1] is 10, so the first byte
       decides. */
    out[n++] = (uint32_t)(memcmp(src, src, 40) == 0) | (uint32_t)(memcmp(src, src + 1, 40) < 0) << 1 |
               (uint32_t)(memcmp(src + 1, src, 40) > 0) << 2;

    static char a[64], b[64];
    my_strcpy(a, "the quick brown fox jumps over the lazy dog");
    out[n++] = (uint32_t)strlen(a);
    my_strcpy(b, a);
    reverse(b);
    out[n++] = hash((const uint8_t *)b, (uint32_t)strlen(b));
    out[n++] = (uint32_t)(my_strcmp(a, b) < 0) | (uint32_t)(my_strcmp(a, a) == 0) << 1 |
               (uint32_t)(my_strcmp("abc", "abd") < 0) << 2 | (uint32_t)(my_strcmp("abcd", "abc") > 0) << 3;
    out[n++] = (uint32_t)(my_strchr(a, 'z') - a);
    out[n++] = my_strchr(a, '#') == 0;

    /* Split on spaces: count words and hash their lengths. */
    uint32_t words = 0, lens = 0;
    for (const char *p = a; *p;) {
        while (*p == ' ')
            p++;
        if (!*p)
            break;
        const char *e = my_strchr(p, ' ');
        if (!e)
            e = p + strlen(p);
        words++;
        /* Each length becomes a decimal digit, so the nine words give 355354343. */
        lens = lens * 10 + (uint32_t)(e - p);
        p = e;
    }
    out[n++] = words;
    out[n++] = lens;
    return n;
}
