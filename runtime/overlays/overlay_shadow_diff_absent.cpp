// Stand-in for the overlay loader's shadow comparison until it is built: no comparison pass ever
// runs, so precise NCLIP always takes its corrections.
#include "overlays.h"

extern "C" {
int psx_overlay_shadow_diff_active(void) { return 0; }
}
