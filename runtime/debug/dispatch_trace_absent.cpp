// Stand-in for the debug server's dispatcher hooks until they are built: no segment misses are
// kept, the server never pauses the run and no instruction-log freeze is armed.
// Kept apart from debug_absent.cpp so that test binaries with their own debug fakes still link.
#include "debug.h"

u32 g_insn_freeze_addr;
u32 g_insn_freeze_nth;
u32 g_insn_freeze_hits;
int g_insn_log_frozen;

extern "C" {
void psx_segment_miss_note(u32, int (*)(u32), u32, u32, u32) {}
void debug_server_wait_if_paused(void) {}
}
