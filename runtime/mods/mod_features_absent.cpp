// Stand-in for the launcher's mod pages until they are built: no provider is offered.
#include "mods.h"

namespace VelkarothV4 {
const void *mod_runtime_launcher_provider() { return nullptr; }
} // namespace VelkarothV4
