// Stand-in for the mod runtime until it is built: no mod holds the host's outputs, keeps a
// counter or registers a command.
#include "core/memory.h"
#include "gpu_widescreen.h"
#include "mods.h"

extern "C" int psx_mod_host_output_scope(void) { return 0; }

extern "C" void psx_mod_set_adaptive_backdrop_preload(int on) { gpu_ws_set_adaptive_backdrop_preload(on); }

extern "C" int psx_mod_counters_snapshot(const char **, u64 *, u64 *, int, u64 *overflow) {
    if (overflow) *overflow = 0;
    return 0;
}

extern "C" int psx_mod_run_command(const char *, const char *, char *out, int size) {
    if (out && size > 0) out[0] = '\0';
    return -1;
}

extern "C" u32 psx_mod_read_word(u32 addr) { return psx_read_word(addr); }
