/* The formatter behind printf: %d %u %x %X %c %s %% with the flags '0' and '-', a decimal field
 * width and an 'l' length modifier. It uses only 32-bit arithmetic, so it pulls in no 64-bit
 * helpers, and it builds natively as well, where its tests run. */
#include <stdint.h>
#include "psx/format.h"

/* Emits s (len characters) padded to width; zero padding goes after a leading sign. */
static int emit_field(psx_format_sink sink, void *ctx, const char *s, int len, int width, int left,
                      char pad) {
    int n = 0;
    if (pad == '0' && len > 0 && s[0] == '-') {
        sink('-', ctx);
        s++;
        len--;
        width--;
        n++;
    }
    if (!left) {
        for (; width > len; width--, n++)
            sink(pad, ctx);
    }
    for (int i = 0; i < len; i++, n++)
        sink(s[i], ctx);
    if (left) {
        for (; width > len; width--, n++)
            sink(' ', ctx);
    }
    return n;
}

int psx_vformat(psx_format_sink sink, void *ctx, const char *fmt, va_list ap) {
    int n = 0;
    while (*fmt) {
        if (*fmt != '%') {
            sink(*fmt++, ctx);
            n++;
            continue;
        }
        const char *spec = fmt++;
        int left = 0;
        char pad = ' ';
        for (;; fmt++) {
            if (*fmt == '-')
                left = 1;
            else if (*fmt == '0')
                pad = '0';
            else
                break;
        }
        if (left) pad = ' ';
        int width = 0;
        while (*fmt >= '0' && *fmt <= '9')
            width = width * 10 + (*fmt++ - '0');
        int is_long = 0;
        if (*fmt == 'l') {
            is_long = 1;
            fmt++;
        }

        char buf[12]; /* "-2147483648" is the longest */
        char *end = buf + sizeof buf, *p = end;
        const char conv = *fmt ? *fmt++ : '\0';
        switch (conv) {
        case 'd':
        case 'u':
        case 'x':
        case 'X': {
            uint32_t v = is_long ? (uint32_t)va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
            int negative = 0;
            if (conv == 'd' && (int32_t)v < 0) {
                negative = 1;
                v = 0u - v;
            }
            const uint32_t base = (conv == 'x' || conv == 'X') ? 16 : 10;
            const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            do {
                *--p = digits[v % base];
                v /= base;
            } while (v);
            if (negative) *--p = '-';
            n += emit_field(sink, ctx, p, (int)(end - p), width, left, pad);
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            n += emit_field(sink, ctx, buf, 1, width, left, ' ');
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            if (!s) s = "(null)";
            int len = 0;
            while (s[len])
                len++;
            n += emit_field(sink, ctx, s, len, width, left, ' ');
            break;
        }
        case '%':
            sink('%', ctx);
            n++;
            break;
        default:
            /* Not ours: copy the directive through so the mistake shows in the output. */
            for (; spec < fmt; spec++, n++)
                sink(*spec, ctx);
            break;
        }
    }
    return n;
}
