/* printf and putchar over the BIOS TTY: one A0h:3Ch call per character, the console's own path,
 * so that whatever models the BIOS sees exactly what a real program would print. */
#include <stdarg.h>
#include <stdio.h>
#include "psx/bios.h"
#include "psx/format.h"

static void tty_sink(char c, void *ctx) {
    (void)ctx;
    psx_bios_putchar((unsigned char)c);
}

int putchar(int c) {
    psx_bios_putchar((unsigned char)c);
    return (unsigned char)c;
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = psx_vformat(tty_sink, 0, fmt, ap);
    va_end(ap);
    return n;
}
