// Stand-in for the switches of precise geometry the GPU uses until they are built: PGXP cannot
// be forced on, so no projective scope opens, and geometry correction is off.
#include "gpu_widescreen.h"

int ws_precise_nclip_cfg;
int s_native_wide_projection_correction;

extern "C" {
int pgxp_projective_scope_begin(PgxpProjectiveScope *) { return 0; }
void pgxp_projective_scope_end(PgxpProjectiveScope *) {}
void pgxp_set_projection_tracking(int) {}
int gte_geometry_correction_enabled(void) { return 0; }
}
