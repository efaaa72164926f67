// Stand-in for depth reprojection, not built yet: no reprojection resources exist (asking for them
// succeeds, so the tick goes on), a reprojection never succeeds (the tick redraws instead), and
// there is nothing to free.
#include "fg_internal.h"

int rp_resources(void) { return 1; }
int fg_reproject(const FgLayer *, const FgLayer *, double, GLuint, int, int, int, int, int, int) { return 0; }
void rp_free(void) {}
