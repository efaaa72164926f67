// Stand-in for the primitive classification the scene decision reads, until it is built: no 2D
// scene is ever latched.
#include "gpu_widescreen.h"

extern "C" {
int ws_scene_is_2d(u32, int, int) { return 0; }
void ws_scene_latch_clear(void) {}
}
