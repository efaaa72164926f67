/* The memory and string routines of the guest libc. gcc emits calls to memcpy, memmove and memset
 * for struct copies and large initialisers even in freestanding code, so these must always exist. */
#ifndef PSX_GUEST_STRING_H
#define PSX_GUEST_STRING_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

void *memcpy(void *dst, const void *src, size_t n);  /* regions must not overlap */
void *memmove(void *dst, const void *src, size_t n); /* regions may overlap */
void *memset(void *dst, int c, size_t n);
int memcmp(const void *a, const void *b, size_t n);
size_t strlen(const char *s);

#ifdef __cplusplus
}
#endif

#endif
