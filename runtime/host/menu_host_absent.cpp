// Stand-in for the menu host until it is built: no provider is ever attached, so there is no
// snapshot to refresh and the overlay set-up attaches nothing.
#include "host.h"

extern "C" {
void mh_refresh_snapshot(void) {}
void morvek_overlay_setup(const char *) {}
}
