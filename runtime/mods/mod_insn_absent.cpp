// Stand-in for the mod runtime's instruction and memory-address hooks until they are built: none is
// installed. Kept apart so that test binaries with their own mod fakes still link.
#include "mods.h"

int g_psx_mod_instruction_hooks;

extern "C" {
void psx_mod_instruction(CPUState *, u32, u32) {}
u32 psx_mod_memory_address(CPUState *, u32, u32, u32 addr) { return addr; }
}
