// Stand-in for the mod runtime's function-entry hooks until they are built: no hook is installed.
// Kept apart from mods_absent.cpp so that test binaries with their own mod fakes still link.
#include "mods.h"

int g_psx_mod_function_entry_hooks;

extern "C" int psx_mod_function_entry(CPUState *, u32) { return 0; }
extern "C" int psx_mod_function_entry_active(void) { return 0; }
