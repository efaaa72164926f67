// Stand-in for the mod features the in-game menu changes until the mod runtime is built: there
// are no features, so a change is refused and nothing is saved.
#include "mods.h"

extern "C" {
int psx_mod_feature_set_option(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_set_option_live(const char *, const char *, const char *, const char *) { return 0; }
int psx_mod_feature_enable(const char *, const char *, int) { return 0; }
int psx_mod_save_selection(void) { return 0; }
int psx_mod_option_live_capable(const char *, const char *) { return 0; }
int psx_mod_option_live_host_only(const char *, const char *) { return 0; }
}

namespace VelkarothV4 {
const void *mod_runtime_launcher_provider() { return nullptr; }
} // namespace VelkarothV4
