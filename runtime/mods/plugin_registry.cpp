// The plugin registry: the native code compiled in under plugin ids, and beside it the media
// preparers and built-in resolvers that packages name. Every map is a function-local static, so
// static constructors may register in any order; registrations are silent and the first one of a
// field stays.
#include "mods.h"

namespace VelkarothV4 {

namespace {

// The one id rule of every registration.
bool registrable_id(const std::string &id) { return valid_mod_id(id); }

std::map<std::string, RegisteredPlugin> &registered_plugins() {
    static std::map<std::string, RegisteredPlugin> plugins;
    return plugins;
}

bool has_code(const RegisteredPlugin &p) {
    return p.savestate || p.activation || p.session_reset || p.vblank || p.pcm || !p.entry_hooks.empty() ||
           !p.guest_functions.empty() || !p.instruction_hooks.empty();
}

} // namespace

bool mod_register_function_override_marker(const std::string &id) {
    if (!registrable_id(id)) return false;
    RegisteredPlugin &plugin = registered_plugins()[id];
    if (plugin.override_marker) return false;
    plugin.override_marker = true;
    return true;
}

bool mod_plugin_registered(const std::string &id) {
    const auto &plugins = registered_plugins();
    const auto it = plugins.find(id);
    if (it == plugins.end()) return false;
    return has_code(it->second) || it->second.override_marker;
}

void mod_clear_plugins_for_tests() { registered_plugins().clear(); }

std::map<std::string, ModBuiltinResolver> &builtin_resolvers() {
    static std::map<std::string, ModBuiltinResolver> resolvers;
    return resolvers;
}

bool mod_register_builtin_resolver(const std::string &id, ModBuiltinResolver fn) {
    if (!registrable_id(id) || !fn) return false;
    return builtin_resolvers().try_emplace(id, std::move(fn)).second;
}

void mod_clear_builtin_resolvers_for_tests() { builtin_resolvers().clear(); }

std::map<std::string, MediaPreparer> &media_preparers() {
    static std::map<std::string, MediaPreparer> preparers;
    return preparers;
}

bool mod_register_media_preparer(const std::string &id, ModMediaPrepareFn primary,
                                 ModMediaPrepareFn alternate) {
    if (!registrable_id(id) || !primary) return false;
    return media_preparers().try_emplace(id, MediaPreparer{std::move(primary), std::move(alternate)}).second;
}

} // namespace VelkarothV4
