/* The kernel's C library services: memory fill/copy/compare, strings, characters, number
 * conversion, sorting and searching, and the random generator. Written against nothing but
 * kernel.h, so the same file builds natively for the host tests. Each routine behaves as the
 * standard C one, except where the console's own functions define otherwise: the memory
 * functions refuse a length above 7FFFFFFFh (a negative int) instead of walking the whole address
 * space, and they and the string functions refuse null pointers with the answers the console
 * gives; other differences are noted below. */
#include "kernel.h"

#define K_LEN_MAX 0x7FFFFFFFu

/* Always answers dst. */
void *k_memcpy(void *dst, const void *src, size_t n) {
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (dst == 0 || n > K_LEN_MAX) return dst;
    while (n--) *d++ = *s++;
    return dst;
}

/* Answers dst, or 0 for a zero or refused length. */
void *k_memset(void *dst, int c, size_t n) {
    unsigned char *d = dst;
    if (dst == 0 || n == 0 || n > K_LEN_MAX) return 0;
    while (n--) *d++ = (unsigned char)c;
    return dst;
}

/* Copies correctly in both directions (the console's own one does not). */
void *k_memmove(void *dst, const void *src, size_t n) {
    unsigned char *d = dst;
    const unsigned char *s = src;
    if (dst == 0 || n > K_LEN_MAX) return dst;
    if (d < s) {
        while (n--) *d++ = *s++;
    } else {
        while (n--) d[n] = s[n];
    }
    return dst;
}

/* The difference of the first differing bytes; 0 when either pointer is null. */
int k_memcmp(const void *a, const void *b, size_t n) {
    const unsigned char *x = a, *y = b;
    if (a == 0 || b == 0) return 0;
    for (; n; n--, x++, y++)
        if (*x != *y) return (int)*x - (int)*y;
    return 0;
}

void *k_memchr(const void *s, int c, size_t n) {
    const unsigned char *p = s;
    if (s == 0 || n > K_LEN_MAX) return 0;
    for (; n; n--, p++)
        if (*p == (unsigned char)c) return (void *)p;
    return 0;
}

/* memmove with the two pointers exchanged, answering src; refuses a null src as the console
 * does, and a null dst too. */
void *k_bcopy(const void *src, void *dst, size_t n) {
    if (src != 0 && dst != 0) k_memmove(dst, src, n);
    return (void *)src;
}
void *k_bzero(void *dst, size_t n) { return k_memset(dst, 0, n); }
int k_bcmp(const void *a, const void *b, size_t n) { return k_memcmp(a, b, n); }

size_t k_strlen(const char *s) {
    size_t n = 0;
    if (s == 0) return 0;
    while (s[n]) n++;
    return n;
}

char *k_strcpy(char *d, const char *s) {
    char *r = d;
    if (d == 0 || s == 0) return 0;
    while ((*d++ = *s++) != 0) {
    }
    return r;
}

/* Pads with zeros up to n, as the standard one does. */
char *k_strncpy(char *d, const char *s, size_t n) {
    size_t i = 0;
    if (d == 0 || s == 0) return 0;
    for (; i < n && s[i]; i++) d[i] = s[i];
    for (; i < n; i++) d[i] = 0;
    return d;
}

char *k_strcat(char *d, const char *s) {
    if (d == 0 || s == 0) return 0;
    k_strcpy(d + k_strlen(d), s);
    return d;
}

/* At most max(0, n) characters of s, n taken as signed: a negative count appends nothing. */
char *k_strncat(char *d, const char *s, size_t n) {
    char *p;
    if (d == 0 || s == 0) return 0;
    p = d + k_strlen(d);
    if (n <= K_LEN_MAX)
        while (n-- && *s) *p++ = *s++;
    *p = 0;
    return d;
}

/* The first differing bytes, each sign-extended, subtracted. A null pointer compares below any
 * string: 0 when both are null, -1 when only a is, 1 when only b is. */
static int null_order(const char *a, const char *b) { return a ? 1 : b ? -1 : 0; }

int k_strcmp(const char *a, const char *b) {
    if (a == 0 || b == 0) return null_order(a, b);
    while (*a && *a == *b) a++, b++;
    return (int)(signed char)*a - (int)(signed char)*b;
}

int k_strncmp(const char *a, const char *b, size_t n) {
    if (a == 0 || b == 0) return null_order(a, b);
    for (; n; n--, a++, b++) {
        if (*a != *b) return (int)(signed char)*a - (int)(signed char)*b;
        if (*a == 0) return 0;
    }
    return 0;
}

/* 0 for a null s; c = 0 finds the end of the string. */
char *k_strchr(const char *s, int c) {
    if (s == 0) return 0;
    for (;; s++) {
        if (*s == (char)c) return (char *)s;
        if (*s == 0) return 0;
    }
}

char *k_strrchr(const char *s, int c) {
    const char *last = 0;
    if (s == 0) return 0;
    for (;; s++) {
        if (*s == (char)c) last = s;
        if (*s == 0) return (char *)last;
    }
}

char *k_strpbrk(const char *s, const char *set) {
    for (; *s; s++)
        if (k_strchr(set, *s)) return (char *)s;
    return 0;
}

size_t k_strspn(const char *s, const char *set) {
    size_t n = 0;
    while (s[n] && k_strchr(set, s[n])) n++;
    return n;
}

size_t k_strcspn(const char *s, const char *set) {
    size_t n = 0;
    while (s[n] && !k_strchr(set, s[n])) n++;
    return n;
}

static char *s_strtok_next;

char *k_strtok(char *s, const char *set) {
    char *tok;
    if (s == 0) s = s_strtok_next;
    if (s == 0) return 0;
    s += k_strspn(s, set);
    if (*s == 0) {
        s_strtok_next = 0;
        return 0;
    }
    tok = s;
    s += k_strcspn(s, set);
    if (*s) *s++ = 0;
    else s = 0;
    s_strtok_next = s;
    return tok;
}

char *k_strstr(const char *s, const char *sub) {
    size_t n = k_strlen(sub);
    if (n == 0) return (char *)s;
    for (; *s; s++)
        if (k_strncmp(s, sub, n) == 0) return (char *)s;
    return 0;
}

int k_toupper(int c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; }
int k_tolower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

/* The value of a digit character in any base up to 36, or 9999999 for anything else. */
int k_todigit(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 9999999;
}

static int is_space(int c) { return c == ' ' || (c >= 9 && c <= 13); }

/* Base 0 reads a 0x or 0 prefix; the value wraps instead of saturating. A null s answers 0 and
 * leaves *end as it was. */
unsigned long k_strtoul(const char *s, char **end, int base) {
    const char *p = s;
    unsigned long v = 0;
    int neg = 0, any = 0;
    if (s == 0) return 0;
    while (is_space(*p)) p++;
    if (*p == '-' || *p == '+') neg = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = *p == '0' ? 8 : 10;
    }
    for (;; p++, any = 1) {
        int d = k_todigit((unsigned char)*p);
        if (d >= base) break;
        v = v * (unsigned long)base + (unsigned long)d;
    }
    if (end) *end = (char *)(any ? p : s);
    return neg ? 0ul - v : v;
}

long k_strtol(const char *s, char **end, int base) { return (long)k_strtoul(s, end, base); }
int k_atoi(const char *s) { return (int)k_strtol(s, 0, 10); }

/* Stores the number and returns a pointer past it, as the console's atob does. */
int k_atob(const char *s, int *out) {
    char *end = (char *)s;
    *out = (int)k_strtol(s, &end, 10);
    return (int)(intptr_t)end;
}

int k_abs(int v) { return v < 0 ? -v : v; }

static uint32_t s_rand_state = 0x18C5u;

/* x = x * 0x41C64E6D + 0x3039; the result is bits 16..30. */
int k_rand(void) {
    s_rand_state = s_rand_state * 0x41C64E6Du + 0x3039u;
    return (int)((s_rand_state >> 16) & 0x7FFFu);
}

void k_srand(uint32_t seed) { s_rand_state = seed; }

static void swap_bytes(unsigned char *a, unsigned char *b, size_t n) {
    while (n--) {
        unsigned char t = *a;
        *a++ = *b;
        *b++ = t;
    }
}

/* Quicksort on the middle element, recursing into the smaller side (bounded stack). The order
 * of equal elements is not kept, as with any quicksort. */
void k_qsort(void *base, size_t n, size_t width, int (*cmp)(const void *, const void *)) {
    unsigned char *b = base;
    while (n > 1) {
        size_t i = 0, j = n - 1, p = n / 2;
        swap_bytes(b + p * width, b + j * width, width); /* pivot to the end */
        for (size_t k = 0; k < j; k++) {
            if (cmp(b + k * width, b + j * width) < 0) {
                if (k != i) swap_bytes(b + k * width, b + i * width, width);
                i++;
            }
        }
        swap_bytes(b + i * width, b + j * width, width);
        if (i < n - 1 - i) {
            k_qsort(b, i, width, cmp);
            b += (i + 1) * width;
            n -= i + 1;
        } else {
            k_qsort(b + (i + 1) * width, n - 1 - i, width, cmp);
            n = i;
        }
    }
}

void *k_lsearch(const void *key, const void *base, size_t n, size_t width, int (*cmp)(const void *, const void *)) {
    const unsigned char *b = base;
    for (size_t i = 0; i < n; i++)
        if (cmp(key, b + i * width) == 0) return (void *)(b + i * width);
    return 0;
}

void *k_bsearch(const void *key, const void *base, size_t n, size_t width, int (*cmp)(const void *, const void *)) {
    const unsigned char *b = base;
    size_t lo = 0, hi = n;
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        int c = cmp(key, b + mid * width);
        if (c == 0) return (void *)(b + mid * width);
        if (c < 0) hi = mid;
        else lo = mid + 1;
    }
    return 0;
}
