// The feature list a network-play host offers with each package: ',' tokens, each a feature name
// with an optional '=' and '+' items of option '~' value. Read byte for byte, never decoded: a
// value holds any byte but ',', '+' and NUL.
#include <cstring>
#include <string_view>

#include "mod_runtime_internal.h"

namespace VelkarothV4 {
namespace {

// Calls fn(name, option part) for each token until fn returns false.
template <class Fn> void for_each_token(const char *list, Fn &&fn) {
    std::string_view rest = list ? list : "";
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        std::string name, options;
        feat_token_split(std::string(rest.substr(0, comma)), name, options);
        if (!fn(name, options)) return;
        if (comma == std::string_view::npos) return;
        rest.remove_prefix(comma + 1);
    }
}

} // namespace

void feat_token_split(const std::string &token, std::string &name, std::string &options) {
    const size_t eq = token.find('=');
    name = token.substr(0, eq);
    options = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

bool feat_csv_wants(const char *list, const std::string &feature) {
    if (!list || !*list) return true;
    bool wanted = false;
    for_each_token(list,
                   [&](const std::string &name, const std::string &) { return !(wanted = name == feature); });
    return wanted;
}

bool feat_csv_apply_options(ModPackageManager &manager, const std::string &package,
                            const std::string &feature, const char *list, std::string *error) {
    bool ok = true;
    for_each_token(list, [&](const std::string &name, const std::string &options) {
        if (name != feature || options.empty()) return true;
        for (size_t at = 0; at < options.size();) {
            const size_t plus = std::min(options.find('+', at), options.size());
            const std::string_view item = std::string_view(options).substr(at, plus - at);
            at = plus + 1;
            const size_t tilde = item.find('~');
            if (tilde == std::string_view::npos || tilde == 0) {
                if (error) *error = package + "/" + feature + ": malformed option in netplay mod plan";
                ok = false;
                return false;
            }
            const std::string option(item.substr(0, tilde));
            std::string why;
            if (!manager.set_feature_option(package, feature, option, std::string(item.substr(tilde + 1)),
                                            &why)) {
                if (error)
                    *error = !why.empty()
                                 ? why
                                 : package + "/" + feature + ": unsupported netplay option " + option;
                ok = false;
                return false;
            }
        }
        return false; // only the first token of the feature that carries options
    });
    return ok;
}

} // namespace VelkarothV4
