// The lookups over one package and the channel names, which the reader, the catalogue and
// resolution share.
#include "mod_packages.h"

namespace VelkarothV4 {

// Linear searches over a package's lists return a pointer to the first match, or null, so an
// earlier duplicate wins; the pointer aims into the package and must not outlive it. Two further
// functions map channels to names and back.
const ModFeature *find_feature(const ModPackage &package, std::string_view id) {
    for (const ModFeature &f : package.features)
        if (f.id == id) return &f;
    return nullptr;
}

// The id counts only together with its feature, so two features may each have an option of the
// same id.
const ModOption *find_option(const ModPackage &package, std::string_view feature, std::string_view id) {
    for (const ModOption &o : package.options)
        if (o.feature == feature && o.id == id) return &o;
    return nullptr;
}

const ModResource *find_resource(const ModPackage &package, std::string_view feature, std::string_view id) {
    for (const ModResource &r : package.resources)
        if (r.feature == feature && r.id == id) return &r;
    return nullptr;
}

const char *mod_channel_name(ModChannel channel) {
    switch (channel) {
    case ModChannel::experimental:
        return "experimental";
    case ModChannel::developer:
        return "developer";
    // Any value without its own case also reads as stable.
    default:
        return "stable";
    }
}

bool mod_channel_from_name(std::string_view text, ModChannel &channel) {
    static constexpr std::pair<std::string_view, ModChannel> names[] = {
        {"stable", ModChannel::stable},
        {"experimental", ModChannel::experimental},
        {"developer", ModChannel::developer}};
    for (const auto &[name, value] : names)
        if (name == text) {
            channel = value;
            return true;
        }
    // Matching is exact, and unknown text leaves channel untouched.
    return false;
}

} // namespace VelkarothV4
