// Stand-in for the host frame diagnostics until they are built: they are always off.
#include "host.h"

extern "C" {
int psx_runtime_perf_enabled(void) { return 0; }
void psx_runtime_perf_note_frame_end(u64) {}
}
