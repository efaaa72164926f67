// Stand-in for the network-play commits until the mod side of network play is built: each commits
// the selections as a session that is not local (the selections are not saved, and the plan must
// pass the network-play checks), as the real commits do at their core.
#include <string>

#include "mods.h"

namespace VelkarothV4 {

bool mod_runtime_commit_netplay_view(const std::string &disc, std::string *error) {
    return mod_runtime_commit(disc, error, false);
}
bool mod_runtime_commit_netplay(const std::string &disc, std::string *error) {
    return mod_runtime_commit(disc, error, false);
}
bool mod_runtime_commit_for_netplay(const std::string &disc, std::string *error) {
    return mod_runtime_commit(disc, error, false);
}
bool mod_runtime_commit_for_direct_netplay(const std::string &disc, std::string *error) {
    return mod_runtime_commit(disc, error, false);
}

} // namespace VelkarothV4

extern "C" {
const void *psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_set_aspect(int code) { return code == 0; }
}
