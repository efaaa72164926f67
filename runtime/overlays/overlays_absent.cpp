// Stand-in for the native overlay loader until it is built: no overlay code runs, nothing is
// compiled or captured, and the code provider has no operations.
#include "overlays.h"

void (*g_overlay_flush_pending_cycles)(void);
int g_call_unit_depth;

extern "C" {
void overlay_loader_shadow_scheduler_escape_fixup(void) {}
void overlay_loader_note_code_write(void) {}
void overlay_loader_active_write_check(u32, u32) {}
void overlay_loader_resync_validation_after_restore(void) {}
void overlay_capture_before_dma(u32, u32) {}
void overlay_capture_on_dma(u32, u32, const u8 *) {}
int autocompile_busy(void) { return 0; }
void overlay_autocapture_tick(void) {}
const CodeProviderOps *code_provider_active(void) {
    static const CodeProviderOps none = {"gcc", nullptr, nullptr, nullptr, nullptr};
    return &none;
}
}
