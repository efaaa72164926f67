// Stand-in for network play, which this edition does not have.
#include "host.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
}
