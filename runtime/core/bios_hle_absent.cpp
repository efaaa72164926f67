// Stand-in for the BIOS high-level services until they are built: they stay off.
#include "core/bios.h"

static int s_enabled, s_boot_skip;

extern "C" {
void psx_bios_hle_configure(int enabled, int boot_skip) {
    s_enabled = enabled != 0;
    s_boot_skip = boot_skip != 0;
}
int psx_bios_hle_enabled(void) { return s_enabled; }
int psx_bios_hle_boot_skip_enabled(void) { return s_boot_skip; }
}
