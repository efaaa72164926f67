// For binaries whose game and BIOS were both translated without symbols: they boot on the BIOS
// translated from its ROM image alone (StrippedBIOS, tests/bios), not on the built-in one.
#ifndef PSX_TESTS_STRIPPED_BIOS_H
#define PSX_TESTS_STRIPPED_BIOS_H

#include "core/bios.h"
#include "guest_host.h"

extern "C" const PsxBiosBackend StrippedBIOS_psx_bios_backend;

namespace stripped_bios {
inline const struct Use {
    Use() { psx_guest_host_use_backend(&StrippedBIOS_psx_bios_backend); }
} use;
} // namespace stripped_bios

#endif
