// Stand-in for native BIOS modules until they can be built: no module is supported, known, cached
// or acquired, and every answer says so.
#include <cstdio>

#include "core/bios.h"

static const char k_not_supported[] = "native BIOS modules are not supported in this build";

extern "C" {

int psx_bios_module_supported(const char *) { return 0; }
const char *psx_bios_module_known_id(u32, u32) { return nullptr; }
int psx_bios_module_is_cached(const char *, const char *) { return 0; }

const PsxBiosBackend *psx_bios_module_acquire(const char *, const char *, int, char *err, u32 err_size) {
    if (err && err_size) std::snprintf(err, err_size, "%s", k_not_supported);
    return nullptr;
}

const char *psx_bios_module_last_message(void) { return k_not_supported; }

} // extern "C"
