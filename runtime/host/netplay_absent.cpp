// Stand-in for the network-play queries the drive's bisect log asks: no session, no re-simulation,
// tick 0, the bisect log off.
#include "netplay.h"

extern "C" {
int psx_netplay_is_resimulating(void) { return 0; }
u32 psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_cd_bisect_active(void) { return 0; }
}
