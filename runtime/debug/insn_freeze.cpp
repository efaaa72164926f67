// The instruction-log freeze the dirty-RAM dispatch counts against (the address, the dispatch
// that freezes, the dispatches counted), armed by the modified-code commands. Kept in a unit of
// its own so that a binary with the dispatch and no command table links without the commands.
#include "debug.h"

u32 g_insn_freeze_addr;
u32 g_insn_freeze_nth;
u32 g_insn_freeze_hits;
