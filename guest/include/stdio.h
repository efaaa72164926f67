/* Console output for guest programs: every character goes to the BIOS TTY (A0h:3Ch putchar).
 * printf understands %d %u %x %X %c %s %%, the flags '0' and '-', a field width and the 'l'
 * length modifier (long is 32 bits here). */
#ifndef PSX_GUEST_STDIO_H
#define PSX_GUEST_STDIO_H

#ifdef __cplusplus
extern "C" {
#endif

int putchar(int c);                                                     /* returns c */
int printf(const char *fmt, ...) __attribute__((format(printf, 1, 2))); /* returns chars written */

#ifdef __cplusplus
}
#endif

#endif
