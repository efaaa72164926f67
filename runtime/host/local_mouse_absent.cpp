// Stand-in for the local mouse policy until it is built: there is no mouse to begin a frame
// with, to hand an event to or to release.
#include "host.h"

extern "C" {
void psx_local_mouse_reset(void) {}
void psx_local_mouse_clear(void) {}
void psx_local_mouse_begin(SDL_Window *, int) {}
int psx_local_mouse_event(const void *) { return 0; }
}
