// The network-play checks a plan must pass before it may be installed for a session played with
// others: every resource carries verified bytes, and this machine resolves the fingerprint the
// session agreed on.
#include "mod_runtime_internal.h"

namespace VelkarothV4 {

bool netplay_resources_verified(const ModResolution &plan, std::string *error) {
    for (const ModResolution::Resource &r : plan.resources) {
        if (r.data && r.sha256.size() == 64) continue;
        if (error)
            *error = r.package + "/" + r.feature +
                     ": netplay requires a verified size and SHA-256 for resource " + r.id;
        return false;
    }
    return true;
}

bool mod_runtime_verify_session_plan_fp(std::string *error) {
    const std::string &agreed = session_plan_fp();
    if (agreed.empty()) return true;
    const std::string here = mod_runtime_plan_fingerprint_portable();
    if (!here.empty() && here == agreed) return true;
    if (error) {
        *error = "this machine resolves the session's mods differently from the host";
        if (!here.empty()) *error += " (host " + agreed.substr(0, 16) + ", here " + here.substr(0, 16) + ")";
    }
    return false;
}

} // namespace VelkarothV4
