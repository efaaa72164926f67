/* The guest TTY sink: the last 64 KiB of guest console output, complete lines echoed to stderr. */
#ifndef PSX_CORE_TTY_H
#define PSX_CORE_TTY_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

void psx_guest_tty_putchar(u32 c);
/* Copies the newest min(cap, total, 65536) bytes in order; returns that count. */
u64 psx_guest_tty_snapshot(u8 *buf, u64 cap, u64 *total_out);
void psx_guest_tty_reset(void);

PSX_EXTERN_C_END

#endif
