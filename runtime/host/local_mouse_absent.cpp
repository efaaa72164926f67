// Stand-in for the local mouse policy until it is built: there is no mouse to begin a frame
// with or to release.
#include "host.h"

extern "C" {
void psx_local_mouse_reset(void) {}
void psx_local_mouse_begin(SDL_Window *, int) {}
}
