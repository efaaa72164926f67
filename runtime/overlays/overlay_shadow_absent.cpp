// Stand-in for the overlay loader's shadow frames until they are built: no shadowed frame ever
// exists, so nothing needs dropping and no thread switch is refused. Kept apart from
// overlays_absent.cpp so that test binaries with their own overlay fakes still link.
#include "overlays.h"

extern "C" {
void overlay_loader_shadow_escape_fixup(u64) {}
int overlay_loader_shadow_native_thread_switch_bail(void) { return 0; }
}
