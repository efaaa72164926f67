// Stand-in for the mod runtime's GPU-facing side until it is built: no counter is kept and no
// texture-packet arena is registered.
#include "mods.h"

extern "C" {
void psx_mod_counter_add(const char *, int) {}
u16 mod_texture_packet_bank(u32, const u32 *, int) { return 0; }
int mod_texture_packet_precision(u32, float *, float *) { return 0; }
}
