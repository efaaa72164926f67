// The switches that decide whether precise geometry runs: geometry correction, and the
// re-decision that keeps vertex tracking on while any of its users (texture correction, geometry
// correction, precise back-face tests, native-wide projection correction) is on. Kept apart from
// the cache, which the GTE needs even in programs without a GPU.
#include "gpu.h"
#include "gte_internal.h"

using namespace Velkaroth::GTE;

extern "C" {

int gte_geometry_correction_set(int on) {
    geometry_correction_switch(on != 0);
    return gpu_pgxp_rederive_enable();
}

int gpu_pgxp_rederive_enable(void) {
    return pgxp_set_enabled(gpu_texture_correction_enabled() || gte_geometry_correction_enabled() ||
                            ws_precise_nclip_cfg || s_native_wide_projection_correction);
}

void gte_precision_tracking_set(int on) { pgxp_set_enabled(on); }

} // extern "C"
