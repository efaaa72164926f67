// Stand-in for the built-in BIOS back ends until one is generated: the built-in list is empty.
#include "core/bios.h"

const PsxBiosBackend *const psx_bios_builtin_registry[1] = {nullptr};
const u32 psx_bios_builtin_registry_count = 0;
