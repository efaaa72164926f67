// Stand-in for the mods' host-enhancement requests until the mod runtime is built: no mod asks for
// anything, and an installed applier is never called since no request can change.
#include "mods.h"

extern "C" {
void psx_host_enh_requests(PsxHostEnhRequests *out) {
    if (!out) return;
    *out = PsxHostEnhRequests{0, -1, -1, 0, 0, -1, -1, -1, 0, 0, 0, 0, 0, 0};
}
void psx_host_enh_set_live_applier(PsxHostEnhApplier) {}
void psx_host_enh_set_resolution_applier(PsxHostEnhApplier) {}
int psx_mod_internal_resolution_request(void) { return 0; }
void psx_mod_internal_resolution_reset(void) {}
void psx_host_enh_reset(void) {}
}
