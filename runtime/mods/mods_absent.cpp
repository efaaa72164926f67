// Stand-in for the mod runtime until it is built: no mod holds the host's outputs, keeps a
// counter, registers a command or asks for a disc change.
#include "gpu_widescreen.h"
#include "mods.h"

extern "C" int psx_mod_host_output_scope(void) { return 0; }

extern "C" int mod_runtime_disc_request(int *disc) {
    if (disc) *disc = 0;
    return 0;
}

extern "C" int mod_runtime_function_entry_context_restore(const void *) { return 1; }

PSX_SWITCH_DEFINE(g_psx_mod_guest_functions);

extern "C" int psx_mod_dispatch_guest_function(CPUState *, u32) { return 0; }

// No plugin activates, so none can have forced vsync off against its manifest.
extern "C" void mod_runtime_note_vsync_forced_off(void) {}

extern "C" void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

extern "C" int psx_mod_counters_snapshot(const char **, u64 *, u64 *, int, u64 *overflow) {
    if (overflow) *overflow = 0;
    return 0;
}

extern "C" int psx_mod_run_command(const char *, const char *, char *out, int size) {
    if (out && size > 0) out[0] = '\0';
    return -1;
}
