/* The formatter behind the kernel's printf (A(3Fh)), with the console's conversions: c, s,
 * d/i/D, u/U, o/O, x/X/p and n, and %% for a percent sign; the prefixes between '%' and the
 * conversion are the flags '-', '+', ' ', '#' and '0', a width (digits from 1 to 9 first, or '*'
 * from the arguments, negative meaning left-justified), a precision ('.' with digits or '*') and
 * the sizes h (16 bits, sign-extended as the console does for every conversion), l and L (no
 * effect). Any other conversion (floating point, binary) is copied through as written, so the
 * mistake shows. Uses only 32-bit arithmetic and builds natively for the host tests. */
#include "kernel.h"

struct spec {
    int left, plus, space, alt, zero, width, prec, half, is_long;
};

static int put(k_format_sink sink, void *ctx, char c, int n) {
    sink(c, ctx);
    return n + 1;
}

static int pad(k_format_sink sink, void *ctx, char c, int count, int n) {
    for (; count > 0; count--) n = put(sink, ctx, c, n);
    return n;
}

/* The prefix (sign or 0x), zeros up to the precision, the digits, padded to the width. */
static int emit_number(k_format_sink sink, void *ctx, const struct spec *sp, const char *prefix,
                       const char *digits, int len, int n) {
    int plen = 0, zeros = sp->prec > len ? sp->prec - len : 0, fill;
    while (prefix[plen]) plen++;
    fill = sp->width - plen - zeros - len;
    if (sp->zero && !sp->left && sp->prec < 0 && fill > 0) {
        zeros += fill;
        fill = 0;
    }
    if (!sp->left) n = pad(sink, ctx, ' ', fill, n);
    for (int i = 0; i < plen; i++) n = put(sink, ctx, prefix[i], n);
    n = pad(sink, ctx, '0', zeros, n);
    for (int i = 0; i < len; i++) n = put(sink, ctx, digits[i], n);
    if (sp->left) n = pad(sink, ctx, ' ', fill, n);
    return n;
}

/* v followed by the digit d, held at the largest int. */
static int grow(int v, char d) { return v > (0x7FFFFFFF - 9) / 10 ? 0x7FFFFFFF : v * 10 + (d - '0'); }

static int emit_text(k_format_sink sink, void *ctx, const struct spec *sp, const char *s, int len, int n) {
    const int fill = sp->width - len;
    if (!sp->left) n = pad(sink, ctx, ' ', fill, n);
    for (int i = 0; i < len; i++) n = put(sink, ctx, s[i], n);
    if (sp->left) n = pad(sink, ctx, ' ', fill, n);
    return n;
}

int k_vformat(k_format_sink sink, void *ctx, const char *fmt, va_list ap) {
    int n = 0;
    while (*fmt) {
        if (*fmt != '%') {
            n = put(sink, ctx, *fmt++, n);
            continue;
        }
        const char *start = fmt++;
        struct spec sp = {0, 0, 0, 0, 0, 0, -1, 0, 0};
        int *field = &sp.width;
        /* The prefixes, in any order, up to the conversion. */
        for (int more = 1; more; fmt++) {
            switch (*fmt) {
            case '-': sp.left = 1; break;
            case '+': sp.plus = 1; break;
            case ' ': sp.space = 1; break;
            case '#': sp.alt = 1; break;
            case 'h': sp.half = 1; break;
            case 'l': sp.is_long = 1; break;
            case 'L': break;
            case '.':
                field = &sp.prec;
                sp.prec = 0;
                break;
            case '*': {
                int v = va_arg(ap, int);
                if (field == &sp.width && v < 0) {
                    sp.left = 1;
                    v = v == -0x7FFFFFFF - 1 ? 0x7FFFFFFF : -v;
                }
                *field = v < 0 ? -1 : v; /* a negative precision is none */
                break;
            }
            default:
                if (*fmt == '0' && field == &sp.width) {
                    sp.zero = 1;
                } else if (*fmt >= '0' && *fmt <= '9') {
                    int v = *fmt - '0';
                    for (; fmt[1] >= '0' && fmt[1] <= '9'; fmt++) v = grow(v, fmt[1]);
                    *field = v;
                } else {
                    more = 0;
                    fmt--; /* the conversion: the loop's step comes back to it */
                }
                break;
            }
        }
        char buf[12]; /* "37777777777" is the longest */
        char *end = buf + sizeof buf, *p = end;
        const char conv = *fmt ? *fmt++ : '\0';
        switch (conv) {
        case 'd':
        case 'i':
        case 'D':
        case 'u':
        case 'U':
        case 'o':
        case 'O':
        case 'x':
        case 'X':
        case 'p': {
            uint32_t v = sp.is_long ? (uint32_t)va_arg(ap, unsigned long) : va_arg(ap, unsigned int);
            const char *prefix = "";
            if (sp.half) v = (uint32_t)(int32_t)(int16_t)(uint16_t)v;
            if (conv == 'd' || conv == 'i' || conv == 'D') {
                if ((int32_t)v < 0) {
                    prefix = "-";
                    v = 0u - v;
                } else if (sp.plus) {
                    prefix = "+";
                } else if (sp.space) {
                    prefix = " ";
                }
            }
            const uint32_t base = conv == 'o' || conv == 'O'                 ? 8
                                  : conv == 'x' || conv == 'X' || conv == 'p' ? 16
                                                                              : 10;
            const char *digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            const uint32_t value = v;
            do {
                *--p = digits[v % base];
                v /= base;
            } while (v);
            if (sp.alt && base == 16 && value != 0) prefix = conv == 'X' ? "0X" : "0x";
            if (sp.alt && base == 8 && *p != '0') *--p = '0';
            n = emit_number(sink, ctx, &sp, prefix, p, (int)(end - p), n);
            break;
        }
        case 'c':
            buf[0] = (char)va_arg(ap, int);
            n = emit_text(sink, ctx, &sp, buf, 1, n);
            break;
        case 's': {
            const char *s = va_arg(ap, const char *);
            int len = 0;
            if (s == 0) s = "(null)";
            while (s[len] && (sp.prec < 0 || len < sp.prec)) len++;
            n = emit_text(sink, ctx, &sp, s, len, n);
            break;
        }
        case 'n': {
            void *dst = va_arg(ap, void *);
            if (sp.half) *(int16_t *)dst = (int16_t)(uint16_t)n;
            else *(int32_t *)dst = n;
            break;
        }
        case '%':
            n = put(sink, ctx, '%', n);
            break;
        default:
            for (; start < fmt; start++) n = put(sink, ctx, *start, n);
            break;
        }
    }
    return n;
}
