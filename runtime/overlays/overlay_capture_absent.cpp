// Stand-in for overlay capture and the compile loop until they are built: nothing is captured or
// compiled, and the code provider has no operations.
#include "overlays.h"

extern "C" {
void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8 *) {}
int autocompile_busy(void) { return 0; }
void overlay_autocapture_tick(void) {}
const CodeProviderOps *code_provider_active(void) {
    static const CodeProviderOps none = {"gcc", nullptr, nullptr, nullptr, nullptr};
    return &none;
}
}
