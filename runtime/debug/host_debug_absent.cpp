// Stand-in for the traces the host shell starts until they are built: no recorded calls, no
// watchdog, no freeze heartbeat.
#include "debug.h"

u64 g_fntrace_seq = 0;
FnTraceRecord *g_fntrace_ring = nullptr;

extern "C" {
void psx_crash_trace_install_handlers(void) {}
void starvation_ring_reset(void) {}
void starvation_watchdog_heartbeat(void) {}
void freeze_heartbeat_start(const char *) {}
void freeze_heartbeat_set_paused(int) {}
void parity_trace_config(u32, u32, int, int, const u32 *, unsigned) {}
void parity_trace_arm(int) {}
void device_trace_arm(int) {}
}
