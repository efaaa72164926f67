// Stand-in for the modified-code diagnostics' instruction-log freeze until they are built: no
// freeze address is armed (the null-page freeze is the function tracer's).
// Kept apart from debug_absent.cpp so that test binaries with their own debug fakes still link.
#include "debug.h"

u32 g_insn_freeze_addr;
u32 g_insn_freeze_nth;
u32 g_insn_freeze_hits;
