// Stand-in for the mod runtime's counters until they are built: no counter is kept.
#include "mods.h"

extern "C" {
void psx_mod_counter_add(const char *, int) {}
}
