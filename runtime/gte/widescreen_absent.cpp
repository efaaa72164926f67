// Stand-in for the widescreen layer until it is built: it counts nothing, tracks no screen
// positions, and every frame is presented as the game drew it.
#include "gte.h"

extern "C" {
void psx_ws_note_gte_project(int) {}
void gpu_ws_note_gte_sxy(int, int) {}
int gpu_ws_present_native_43(void) { return 0; }
}
