// Stand-in for the mod runtime until it is built: no mod holds the host's outputs or asks for a
// disc change.
#include "mods.h"

extern "C" int psx_mod_host_output_scope(void) { return 0; }

extern "C" int mod_runtime_disc_request(int *disc) {
    if (disc) *disc = 0;
    return 0;
}

extern "C" int mod_runtime_function_entry_context_restore(const void *) { return 1; }

PSX_SWITCH_DEFINE(g_psx_mod_guest_functions);

extern "C" int psx_mod_dispatch_guest_function(CPUState *, u32) { return 0; }
