// Stand-in for the disc tray and its fallback game menu until they are built: no roster, so a
// change is refused as having none and an automatic request is never tried; the menu never opens.
#include "host.h"

extern "C" {
int psx_disc_tray_auto_poll(int, int) { return -1; }
int psx_disc_tray_cycle(int, int) { return 1; }
int psx_runtime_menu_open(void) { return 0; }
int psx_runtime_menu_is_open(void) { return 0; }
}
