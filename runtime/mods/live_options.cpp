// Live options: an option of a feature whose plugin takes option changes may change while the game
// runs, kept as a live value that wins over the plan and undone when no plugin applied it. Beside
// them, what plugins read (option values, their feature's resource paths) and the catalogue
// changes the in-game menu makes for the next session.
#include <cstdio>
#include <cstring>
#include <string>

#include "host.h"
#include "mod_runtime_internal.h"
#include "textures.h"

namespace VelkarothV4 {
namespace {

// Both flags matter: initialisation succeeds with an empty plan, so being initialised says nothing
// about whether a commit produced a usable one.
bool plan_ready(const RuntimeMods &s) { return s.initialized && s.plan.ok; }

// u8string keeps non-ASCII names as UTF-8 on each platform, where path.string() on Windows would
// go through the system's narrow encoding. The copy is there because its characters are char8_t.
std::string utf8(const std::filesystem::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The 0x1F separator keeps the three names apart: feature "ab" with option "c" and feature "a"
// with option "bc" would otherwise share one key. Writers and readers of the live values must both
// build keys here.
std::string live_option_key(const char *package, const char *feature, const char *option) {
    std::string key = package;
    key += '\x1F';
    key += feature;
    key += '\x1F';
    key += option;
    return key;
}

bool belongs(const ModResolution::Plugin &p, const char *package, const char *feature) {
    return p.package == package && p.feature == feature;
}

// Copies text with its NUL when it is not empty and fits; the destination is emptied otherwise.
int copy_out(const std::string &text, char *out, size_t size) {
    // Eight characters need a size of 9 for the NUL. On refusal nothing is written here: the
    // callers have already put a NUL in the first byte. An empty text also gives 0, so a caller
    // cannot tell it from a missing value.
    if (text.empty() || text.size() + 1 > size) return 0;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 1;
}

// The selections changed: resolve them for the launcher's diagnostics (an empty resolution before a
// disc was measured).
int selections_changed(RuntimeMods &s) {
    // The result goes to last_resolution, not to the committed plan, so the running session keeps
    // the plan it started with.
    s.last_resolution = s.measured_disc_path.empty()
                            ? ModResolution{}
                            : s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, true);
    s.last_error.clear();
    return 1;
}

int refused(RuntimeMods &s, std::string why) {
    s.last_error = std::move(why);
    return 0;
}

} // namespace

// Changes the selections, not the running plan. The texture check runs before enabling only, so a
// feature whose textures fail it can still be switched off. A legacy feature has no switch of its
// own: the whole package is toggled.
int feature_enable_impl(const char *package, const char *feature, int enable) {
    if (!package || !feature) return 0;
    RuntimeMods &s = state();
    const ModFeature *f = s.manager.selected_feature(package, feature);
    const ModPackage *p = s.manager.selected_package(package);
    std::string why;
    if (enable && p && !texture_install_check(*p, feature, &why, false)) return refused(s, why);
    const bool ok = f && f->legacy ? s.manager.set_enabled(package, enable != 0, &why)
                                   : s.manager.set_feature_enabled(package, feature, enable != 0, &why);
    return ok ? selections_changed(s) : refused(s, why);
}

int feature_set_option_impl(const char *package, const char *feature, const char *option, const char *value) {
    if (!package || !feature || !option || !value) return 0;
    RuntimeMods &s = state();
    const ModFeature *f = s.manager.selected_feature(package, feature);
    std::string why;
    bool ok;
    if (f && f->legacy) {
        ok = s.manager.set_option(package, option, value, &why);
    } else {
        // Turning replacements on first validates each texture resource of the feature, and the
        // first failure refuses the change before the manager sees it. Any other option or value,
        // such as "false", skips the validation.
        if (std::strcmp(option, "replacements") == 0 && std::strcmp(value, "true") == 0)
            if (const ModPackage *p = s.manager.selected_package(package))
                for (const ModResource &r : p->resources) {
                    if (r.feature != feature || r.texture_game_id.empty()) continue;
                    const std::string path = utf8(s.manager.feature_resource_path(package, feature, r.id));
                    char found[4096], message[1024] = "";
                    if (!gpu_hd_textures_validate_install(path.c_str(), r.texture_game_id.c_str(), found,
                                                          sizeof found, message, sizeof message))
                        return refused(s, message);
                }
        ok = s.manager.set_feature_option(package, feature, option, value, &why);
    }
    return ok ? selections_changed(s) : refused(s, why);
}

} // namespace VelkarothV4

extern "C" {

// One plugin of the feature with a registered option-change callback is enough. The committed plan
// is searched, so a feature selected since the commit does not count.
int psx_mod_option_live_capable(const char *package, const char *feature) {
    using namespace VelkarothV4;
    const RuntimeMods &s = state();
    if (!package || !feature || !plan_ready(s)) return 0;
    for (const ModResolution::Plugin &p : s.plan.plugins)
        if (belongs(p, package, feature) && option_changed_plugins().count(p.id)) return 1;
    return 0;
}

int psx_mod_option_live_host_only(const char *package, const char *feature) {
    using namespace VelkarothV4;
    const RuntimeMods &s = state();
    if (!package || !feature || !plan_ready(s)) return 0;
    // Without this flag a feature with no plugin in the plan would pass as host-only, since no
    // plugin contradicted it.
    bool any = false;
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        if (!belongs(p, package, feature)) continue;
        if (!p.netplay_host_only) return 0;
        any = true;
    }
    return any ? 1 : 0;
}

// Returns 1 when a plugin applied the value, 0 when none did, and -1 when network play forbids the
// change. The network test comes first, so during such a session even an unknown feature gives -1.
int psx_mod_set_option_live(const char *package, const char *feature, const char *option, const char *value) {
    using namespace VelkarothV4;
    if (!package || !feature || !option || !value) return 0;
    if (psx_netplay_active() && !psx_mod_option_live_host_only(package, feature)) return -1;
    const RuntimeMods &s = state();
    if (!psx_mod_option_live_capable(package, feature)) return 0;
    auto &values = live_option_values();
    const std::string key = live_option_key(package, feature, option);
    const auto before = values.find(key);
    const bool had = before != values.end();
    // A copy is needed because the assignment below overwrites the stored string that the iterator
    // points to.
    const std::string previous = had ? before->second : std::string();
    // Stored before the callbacks run, so a plugin that reads the option back through
    // psx_mod_option_value during its callback already gets the new value.
    values[key] = value;
    bool applied = false;
    for (const ModResolution::Plugin &p : s.plan.plugins) {
        if (!belongs(p, package, feature)) continue;
        const auto fn = option_changed_plugins().find(p.id);
        if (fn == option_changed_plugins().end()) continue;
        // The call stands left of "|| applied" so that each capable plugin is told, even after an
        // earlier one applied the value. The other way round, the first success would skip the
        // rest.
        call_hook(p, nullptr, [&] { applied = fn->second(option, value) != 0 || applied; });
    }
    if (applied) return 1;
    // Erasing matters when there was no live value before: an entry left behind, even an empty
    // one, would keep hiding the plan's value from psx_mod_option_value.
    if (had)
        values[key] = previous;
    else
        values.erase(key);
    return 0;
}

int psx_mod_option_value(const char *package, const char *feature, const char *option, char *out,
                         size_t size) {
    using namespace VelkarothV4;
    // Done before the argument checks, so a caller that ignores the result still finds a
    // terminated string.
    if (out && size) out[0] = '\0';
    const RuntimeMods &s = state();
    if (!package || !feature || !option || !out || !size || !plan_ready(s)) return 0;
    const auto &values = live_option_values();
    const auto live = values.find(live_option_key(package, feature, option));
    return copy_out(live != values.end() ? live->second
                                         : s.manager.feature_option_value(s.plan, package, feature, option),
                    out, size);
}

// Works only while a plugin callback is running, because package and feature come from the
// callback context. A null option is refused by psx_mod_option_value.
int psx_mod_current_option_value(const char *option, char *out, size_t size) {
    using namespace VelkarothV4;
    if (out && size) out[0] = '\0';
    const ModResolution::Plugin *p = g_callback_context.plugin;
    if (!p) return 0;
    return psx_mod_option_value(p->package.c_str(), p->feature.c_str(), option, out, size);
}

// Package, feature and id must all match, so a plugin cannot look up another feature's resource by
// its id. Returns 0 outside a plugin callback, and also when the UTF-8 path with its NUL does not
// fit.
int psx_mod_current_resource_path(const char *resource, char *out, size_t size) {
    using namespace VelkarothV4;
    if (out && size) out[0] = '\0';
    const RuntimeMods &s = state();
    const ModResolution::Plugin *p = g_callback_context.plugin;
    if (!resource || !*resource || !out || !size || !plan_ready(s) || !p) return 0;
    for (const ModResolution::Resource &r : s.plan.resources)
        if (r.package == p->package && r.feature == p->feature && r.id == resource)
            return copy_out(utf8(r.path), out, size);
    return 0;
}

// The enable and set-option calls do not call save_state themselves, so this is a separate step
// after them. A failure is reported on stderr and leaves last_error alone.
int psx_mod_save_selection(void) {
    using namespace VelkarothV4;
    RuntimeMods &s = state();
    if (!s.initialized) return 0;
    std::string why;
    if (s.manager.save_state(&why)) return 1;
    std::fprintf(stderr, "velkaroth: mods: could not save state.toml: %s\n", why.c_str());
    return 0;
}

int psx_mod_feature_enable(const char *package, const char *feature, int enable) {
    return VelkarothV4::feature_enable_impl(package, feature, enable);
}

int psx_mod_feature_set_option(const char *package, const char *feature, const char *option,
                               const char *value) {
    return VelkarothV4::feature_set_option_impl(package, feature, option, value);
}
}
