// Stand-in for the traces the host shell starts until they are built: no crash handlers, no
// watchdog, no freeze heartbeat, and the starvation ring keeps nothing.
#include "debug.h"

extern "C" {
void psx_crash_trace_install_handlers(void) {}
void starvation_ring_reset(void) {}
void starvation_ring_record(u8, u8, u8, u16) {}
void starvation_watchdog_heartbeat(void) {}
void freeze_heartbeat_start(const char *) {}
void freeze_heartbeat_set_paused(int) {}
}
