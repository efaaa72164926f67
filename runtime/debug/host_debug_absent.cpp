// Stand-in for the traces the host shell starts until they are built: no crash handlers and no
// freeze heartbeat.
#include "debug.h"

extern "C" {
void psx_crash_trace_install_handlers(void) {}
void freeze_heartbeat_start(const char *) {}
void freeze_heartbeat_set_paused(int) {}
}
