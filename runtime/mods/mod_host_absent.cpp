// Stand-in for the title profile's network-play commit until it is built: it commits the selections
// as a session that is not local (the selections are not saved, and the plan must pass the
// network-play checks), as the real commit does at its core. No title registers a profile.
#include <string>

#include "mods.h"

namespace VelkarothV4 {

bool mod_runtime_commit_netplay(const std::string &disc, std::string *error) {
    return mod_runtime_commit(disc, error, false);
}

} // namespace VelkarothV4
