// Stand-in for the mod runtime's machine-state services and network-play profile until they are
// built: save states are allowed, no mod state is digested, and no profile is active, so marking
// it inactive changes nothing.
#include "mods.h"

extern "C" {
int psx_mod_netplay_savestates_supported(void) { return 1; }
int psx_mod_netplay_has_state_digest(void) { return 0; }
u32 psx_mod_netplay_state_digest(void) { return 0; }
void psx_mod_netplay_set_active(int) {}
void psx_mod_netplay_set_options_identity(const char *) {}
}
