/* The TTY: every character the program prints goes out on the debug serial port's channel A (the
 * transmit holding register at 0x1F802023), one byte per character, nothing added or dropped.
 * The host's serial stand-in hands those bytes to its guest TTY. There is no keyboard on that
 * line, so reading answers "nothing" at once. */
#include "kernel.h"

#define DUART_TX_A (*(volatile uint8_t *)0xBF802023u)

int k_putchar(int c) {
    DUART_TX_A = (uint8_t)c;
    return c & 0xFF;
}

/* The string and a line feed. */
int k_puts(const char *s) {
    if (s == 0) s = "<NULL>";
    while (*s) k_putchar((unsigned char)*s++);
    k_putchar('\n');
    return 1;
}

static void tty_sink(char c, void *ctx) {
    (void)ctx;
    k_putchar((unsigned char)c);
}

int k_printf(const char *fmt, ...) {
    va_list ap;
    int n;
    va_start(ap, fmt);
    n = k_vformat(tty_sink, 0, fmt, ap);
    va_end(ap);
    return n;
}

int k_getchar(void) { return -1; }

char *k_gets(char *dst) {
    if (dst) dst[0] = 0;
    return 0;
}
