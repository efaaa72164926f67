// Stand-in for frame generation's drawing side, not built yet: there are no frame layers,
// generation surfaces or reprojection resources, so there is nothing to reset or free.
#include "fg_internal.h"

void fg_layers_reset(void) {}
void fg_surfaces_free(void) {}
void rp_free(void) {}
