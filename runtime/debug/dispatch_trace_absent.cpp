// Stand-in for the debug server's dispatcher hooks until they are built: no segment misses or
// unknown dispatches are kept and no instruction-log freeze is armed.
// Kept apart from debug_absent.cpp so that test binaries with their own debug fakes still link.
#include "debug.h"

u32 g_insn_freeze_addr;
u32 g_insn_freeze_nth;
u32 g_insn_freeze_hits;
int g_insn_log_frozen;
u64 s_unknown_seq;
int s_unknown_unique_count;

extern "C" {
void psx_segment_miss_note(u32, int (*)(u32), u32, u32, u32) {}
u64 psx_segment_miss_total(void) { return 0; }
}
