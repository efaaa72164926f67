// Stand-in for the built-in BIOS back end when no guest code is built: an empty list, so that the
// registry starts with no back end and nothing can be activated from it.
#include "core/bios.h"

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {nullptr};
const u32 psx_bios_builtin_registry_count = 0;
