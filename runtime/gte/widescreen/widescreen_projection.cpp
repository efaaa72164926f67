/* Native-wide projection correction: native-wide drawing may take vertices the game clamped to
 * the screen edge from their tracked positions, which needs projection tracking and precise
 * geometry on. Apart from the switch itself so that programs without the GPU's projective
 * scope never link it. */
#include "gpu.h"
#include "widescreen_internal.h"

extern "C" {

int psx_mod_set_native_wide_projection_correction(int on) {
    s_native_wide_projection_correction = on != 0;
    s_native_wide_projection_vertices = 0;
    pgxp_set_projection_tracking(on || gpu_render_projective_requested());
    const bool others = gpu_texture_correction_enabled() || gte_geometry_correction_enabled() || ws_precise_nclip_cfg;
    return pgxp_set_enabled(others ? 1 : s_native_wide_projection_correction);
}

int gpu_ws_native_wide_projection_correction(u64 *out_vertices) {
    if (out_vertices) *out_vertices = s_native_wide_projection_vertices;
    return s_native_wide_projection_correction;
}

} // extern "C"
