/* The host's side of our BIOS's two wires to the outside, the debug serial port at 0x1F802020:
 * channel A's transmitter is the guest TTY (each byte written to 0x1F802023 is one character),
 * channel B's carries the program's exit code (the four bytes written to 0x1F80202B, low first).
 * When the fourth byte arrives inside the scheduler loop the run ends there (an exit escape);
 * psx_builtin_bios_exit_code then reports the code.
 *
 * Index
 *   [SECTION] Serial port registers (from the device-register decode)
 *   [SECTION] The program's end
 */
#ifndef PSX_CORE_BUILTIN_BIOS_H
#define PSX_CORE_BUILTIN_BIOS_H

#include "cpu_state.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Serial port registers ----------------------------------------------------------- */

int debug_uart_owns(u32 phys);               /* 1 for the port's sixteen byte registers */
void debug_uart_write8(u32 phys, u32 value);
u32 debug_uart_read8(u32 phys);              /* status: transmitters ready, nothing received */
void debug_uart_reset(void);                 /* a new run: no exit code, no partial one */

/* [SECTION] The program's end --------------------------------------------------------------- */

int psx_builtin_bios_exit_code(int *code);   /* 1 once the program sent its exit code */

PSX_EXTERN_C_END

#endif
