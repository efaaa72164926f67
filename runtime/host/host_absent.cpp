// Stand-in for network play, which this edition does not have.
#include "host.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
int psx_netplay_local_view_shed(void) { return 0; }
void psx_netplay_local_view_clear(void) {}
}
