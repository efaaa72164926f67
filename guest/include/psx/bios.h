/* Calls into the console BIOS through its A0h function table (jump to 0xA0 with the function
 * number in t1). The BIOS follows the C calling convention, so these are ordinary calls. */
#ifndef PSX_GUEST_BIOS_H
#define PSX_GUEST_BIOS_H

#ifdef __cplusplus
extern "C" {
#endif

void psx_bios_putchar(int c); /* A(3Ch): one character to the TTY (LF becomes CR LF) */
void psx_bios_exit(int code); /* A(06h): end the program; the BIOS then locks up */

#ifdef __cplusplus
}
#endif

#endif
