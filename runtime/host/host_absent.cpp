// Stand-in for network play, which this edition does not have, and the GPU timeline notes.
#include "host.h"

extern "C" {
int psx_netplay_active(void) { return 0; }
void gpu_timeline_note(u8, u32, u32) {}
}
