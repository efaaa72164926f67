// Where the BIOS profile reader asks the host shell to find the image a profile names. The shell's
// search of the image's folder is not part of this build yet, so the path comes back as given,
// which is what that search also returns for an existing file or when it finds nothing better.
#include "config_toml.h"

namespace VelkarothV4::config_detail {

std::filesystem::path bios_rom_lookup(const std::filesystem::path &configured) { return configured; }

} // namespace VelkarothV4::config_detail
