// Stand-in for the local mouse policy until it is built: there is no mouse to release.
#include "host.h"

extern "C" void psx_local_mouse_reset(void) {}
extern "C" void psx_local_mouse_clear(void) {}
