// Stand-in for what start-up asks of the mod runtime until it is built: no plugin is built in,
// no mod is installed, committing the (empty) mod set always works. The plugin audit still reads
// each manifest it is given, so a missing manifest is reported.
#include <string>
#include <vector>

#include "mods.h"
#include "platform.h"

namespace VelkarothV4 {

ModPluginAudit mod_audit_registered_plugins(const std::vector<std::string> &manifest_paths) {
    ModPluginAudit audit;
    for (const std::string &p : manifest_paths) {
        // Only whether the manifest reads is checked here; nothing of it is kept.
        std::vector<uint8_t> head;
        bool more = false;
        std::string why;
        if (Velkaroth::platform::read_file_head(p, 1, head, more, why) != Velkaroth::platform::ReadStatus::ok)
            audit.manifest_errors.push_back(p + ": cannot be read");
        else
            ++audit.manifests_read;
    }
    return audit;
}

std::vector<std::string> mod_registered_plugin_ids() { return {}; }

bool mod_runtime_initialize(const std::filesystem::path &, const std::string &, uint32_t, const std::filesystem::path &,
                            std::string *) {
    return true;
}
bool mod_runtime_commit(const std::string &, std::string *, int) { return true; }
bool mod_runtime_commit_netplay_view(const std::string &, std::string *) { return true; }
bool mod_runtime_commit_netplay(const std::string &, std::string *) { return true; }
bool mod_runtime_commit_for_netplay(const std::string &, std::string *) { return true; }
bool mod_runtime_commit_for_direct_netplay(const std::string &, std::string *) { return true; }
void mod_runtime_enable_disc_patches() {}

} // namespace VelkarothV4

extern "C" {
const void *psx_mod_netplay_profile(void) { return nullptr; }
int psx_mod_netplay_set_aspect(int code) { return code == 0; }
}
