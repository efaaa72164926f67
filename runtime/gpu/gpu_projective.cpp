// The projective render scope: a mod's render pass may ask for textured polygons to be drawn
// from the recorded projections. This keeps the mod's switch, opens and closes the precise
// geometry scope around a render transaction, and answers whether projective drawing is on now.
#include "core/cycles.h"
#include "gpu_internal.h"
#include "gte.h"

static int s_render_projective;                 /* requested by a mod */
static u8 s_render_scope;                       /* bit 0: a scope is open */
static PGXPProjectiveScope s_render_pgxp_scope; /* valid while the scope is open */

extern "C" {

void psx_mod_set_render_projective(int on) {
    s_render_projective = on ? 1 : 0;
    pgxp_set_projection_tracking(s_render_projective || s_native_wide_projection_correction);
}

int gpu_render_projective_begin(void) {
    if (!s_render_projective || (s_render_scope & 1)) return 1;
    if (!pgxp_projective_scope_begin(&s_render_pgxp_scope)) return 0;
    s_render_scope = 1;
    return 1;
}

void gpu_render_projective_end(void) {
    if (!(s_render_scope & 1)) return;
    pgxp_projective_scope_end(&s_render_pgxp_scope);
    s_render_scope = 0;
}

int gpu_render_projective_enabled(void) {
    return s_render_projective && (s_render_scope & 1) && g_psx_render_pass_active;
}

} // extern "C"
