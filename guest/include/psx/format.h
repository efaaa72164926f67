/* The formatting core behind printf, separate from any output device so that it is portable:
 * each produced character is handed to a sink. */
#ifndef PSX_GUEST_FORMAT_H
#define PSX_GUEST_FORMAT_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*psx_format_sink)(char c, void *ctx);

/* Formats fmt with the arguments in ap (the conversions listed in stdio.h) and returns the number
 * of characters handed to sink. An unknown conversion is copied through as written. */
int psx_vformat(psx_format_sink sink, void *ctx, const char *fmt, va_list ap);

#ifdef __cplusplus
}
#endif

#endif
