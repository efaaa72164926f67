/* The core's common fatal path. */
#ifndef PSX_CORE_FATAL_H
#define PSX_CORE_FATAL_H

#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* Writes msg as the one line of psx_crash.txt in the working folder (truncating it), then halts
 * through psx_fatal_halt; the halt happens even when the file cannot be written. Never returns. */
#if defined(__GNUC__)
__attribute__((noreturn))
#endif
void trap_crash(const char *msg);

PSX_EXTERN_C_END

#endif
