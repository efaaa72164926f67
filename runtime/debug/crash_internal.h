/* What the crash report, the fatal halt, the heartbeat and the freeze dumps share inside the
 * debug library. */
#ifndef PSX_DEBUG_CRASH_INTERNAL_H
#define PSX_DEBUG_CRASH_INTERNAL_H

#include <cstddef>

#include "debug.h"

PSX_EXTERN_C_BEGIN

/* The text of the first fatal event, null until then; set once by compare-and-swap. */
const char *psx_fatal_reason(void);
int psx_fatal_reason_set(const char *reason); /* 1 when this call set it */
const char *psx_crash_trace_exit_origin(void);

/* The fatal dump: the heartbeat's sample read now, written as wedge kind 4, once per run. A dump
 * being written by the heartbeat is waited for, at most 2 s. */
void freeze_heartbeat_fatal_dump(const char *reason);

/* Guest memory as the report and the heartbeat show it: from the 1 KiB scratchpad when the
 * address lies there, else from main RAM below 8 MiB physical; returns the bytes copied. */
u32 crash_guest_peek(u32 addr, u32 len, u8 *out);

/* Test seams: the next report's stack scan reads one unreadable slot without its probe, a report
 * holds its buffer for hold_ms before it writes, and whether a reporter holds the buffer now. */
void psx_crash_trace_fault_in_scan_for_test(int on);
void psx_crash_trace_hold_for_test(unsigned hold_ms);
int psx_crash_trace_test_busy(void);

PSX_EXTERN_C_END

#endif
