// Formatted appends into a caller's buffer for the core's JSON writers: never past size - 1, and
// once full every further append is dropped, so a writer can format on and close its lists.
#ifndef PSX_CORE_TEXT_APPEND_H
#define PSX_CORE_TEXT_APPEND_H

#include <cstdarg>
#include <cstdio>

__attribute__((format(printf, 4, 5))) static inline void psx_text_append(char *buf, int size, int *at,
                                                                         const char *fmt, ...) {
    if (*at >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + *at, static_cast<size_t>(size - *at), fmt, ap);
    va_end(ap);
    *at = w < 0 ? *at : (*at + w > size - 1 ? size - 1 : *at + w);
}

#endif
