// Stand-in for the mod controller source and pad transform until they are built: no source is
// ever installed to sample and no transform rewrites the pad.
#include "input.h"

extern "C" {
void mod_controller_source_begin_frame(void) {}
int mod_controller_source_sample(int, PsxModPadSourceState *, int *released) {
    if (released) *released = 0;
    return 0;
}
int mod_pad_transform_run(int, const void *, const void *, void *) { return 0; }
int mod_pad_transform_installed(void) { return 0; }
int mod_pad_transform_initial_type(int *) { return 0; }
}
