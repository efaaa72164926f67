// The mod side of network play: the vanilla session every peer can run, and the checks a plan
// must pass before it may be installed for a session played with others (every resource carries
// verified bytes, and this machine resolves the fingerprint the session agreed on).
#include <cstdio>

#include "mod_runtime_internal.h"

namespace VelkarothV4 {

bool mod_runtime_clear_for_netplay(std::string *error) {
    mod_reset_plugin_sessions();
    psx_mod_netplay_set_active(0);
    psx_mod_netplay_set_options_identity("");
    RuntimeMods &s = state();
    if (s.initialized) {
        clear_function_entry_hooks();
        s.extents.clear();
        s.audio_tracks.clear();
        s.extent_base_sector = 0;
        s.plan = ModResolution{};
        s.plan_installed = true;
        live_option_values().clear();
        s.last_resolution = ModResolution{};
        s.raw_write_index.clear();
        s.user_write_index.clear();
        s.raw_overlay_index.clear();
        s.user_overlay_index.clear();
        s.effective_disc_path.clear();
        s.boot_patches_applied = s.disc_patches_enabled = s.disc_plan_rejected = s.netplay_plan = false;
        sync_boot_patch_pending();
        s.last_error.clear();
        disarm_function_overrides();
        std::printf("velkaroth: mods cleared for netplay (vanilla session)\n");
        std::fflush(stdout);
    }
    if (error) error->clear();
    return true;
}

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
