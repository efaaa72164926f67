/* Clearing a large state array at start-up or reset without writing what is clear already: a
 * fresh process's arrays are all clear, and writing them would only make the host back pages that
 * may never be used. The result is the same as memset(p, 0, n). */
#ifndef PSX_CORE_ZERO_PAGES_H
#define PSX_CORE_ZERO_PAGES_H

#include <stddef.h>
#include <string.h>

static inline void psx_zero_pages(void *p, size_t n) {
    unsigned char *b = (unsigned char *)p;
    const size_t kPage = 4096;
    for (size_t off = 0; off < n; off += kPage) {
        const size_t len = n - off < kPage ? n - off : kPage;
        unsigned char *q = b + off;
        if (q[0] != 0 || memcmp(q, q + 1, len - 1) != 0) memset(q, 0, len);
    }
}

#endif
