// The hooks that run with the game: every guest vblank and every host frame's disc-change poll
// call the plugins of the running plan that asked for it, and a plugin forcing vsync off against
// its manifest is named once.
#include <cstdio>
#include <set>
#include <string>

#include "debug.h"
#include "host.h"
#include "mod_runtime_internal.h"

namespace VelkarothV4 {

namespace {

bool plan_runs(const RuntimeMods &s) { return s.initialized && s.plan.ok && !s.netplay_plan; }

} // namespace
} // namespace VelkarothV4

extern "C" {

void mod_runtime_on_vblank(void) {
    using namespace VelkarothV4;
    ++g_mod_vblanks;
    const RuntimeMods &s = state();
    if (!plan_runs(s)) return;
    for (const ModResolution::Plugin &p : s.plan.plugins)
        call_hook(p, nullptr, [&] { mod_invoke_vblank_plugin(p.id); });
}

int mod_runtime_disc_request(int *disc) {
    using namespace VelkarothV4;
    if (!disc) return 0;
    *disc = 0;
    const RuntimeMods &s = state();
    if (!g_disc_request_provider || !g_disc_request_owner || !plan_runs(s) || psx_netplay_active() ||
        !psx_mod_game_started())
        return 0;
    int wanted = 0;
    call_hook(*g_disc_request_owner, nullptr, [&] { wanted = g_disc_request_provider(disc); });
    return wanted;
}

int psx_mod_game_started(void) { return fntrace_is_game_started() ? 1 : 0; }

void mod_runtime_note_vsync_forced_off(void) {
    using namespace VelkarothV4;
    RuntimeMods &s = state();
    const ModResolution::Plugin *p = s.callback_context.plugin;
    if (!p || p->package.empty() || p->feature.empty()) return;
    const std::string key = p->package + "/" + p->feature;
    if (!vsync_forced_features().insert(key).second) return;
    const ModFeature *feature = s.manager.selected_feature(p->package, p->feature);
    if (feature && feature->vsync_off) return;
    std::printf(
        "velkaroth: mod %s forces vsync off but its manifest does not declare [[feature]] vsync = \"off\"; "
        "the launcher can show that only from now on, not before the first session\n",
        key.c_str());
}
}
