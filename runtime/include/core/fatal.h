/* The core's common fatal path. */
#ifndef PSX_CORE_FATAL_H
#define PSX_CORE_FATAL_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Appends one line to psx_crash.txt in the working folder, then halts through psx_fatal_halt.
 * Never returns. */
#if defined(__GNUC__)
__attribute__((noreturn, format(printf, 1, 2)))
#endif
void trap_crash(const char *fmt, ...);

PSX_EXTERN_C_END

#endif
