// Which mod features and packages the launcher lists. A package may mark features hidden; the
// provider says whether hidden ones are concealed. A hidden feature the user switched on stays
// listed while it is not concealed, so that it can be switched off again.
#include <cstring>
#include <memory>

#include "launcher_services.h"

// Decides which features and packages of a mod provider are shown, by combining a feature's hidden
// flag with the provider's hide_hidden switch. The per-feature tests take a filled record; the
// package and count queries fetch records by index through the provider's callbacks and hand them
// to those tests. Nothing is cached, so a changed flag shows at the next call.
extern "C" int launcher_mod_feature_hidden(const MorvekLauncherCModFeature *feature) {
    return feature && feature->hidden;
}

extern "C" int launcher_mod_feature_concealed(const MorvekLauncherCModProvider *provider,
                                              const MorvekLauncherCModFeature *feature) {
    return provider && launcher_mod_feature_hidden(feature) && provider->hide_hidden;
}

extern "C" int launcher_mod_feature_listed(const MorvekLauncherCModProvider *provider,
                                           const MorvekLauncherCModFeature *feature) {
    if (!feature) return 0;
    if (!launcher_mod_feature_hidden(feature)) return 1;
    if (provider && provider->hide_hidden) return 0;
    return feature->enabled != 0;
}

// A package disappears only when concealment is on and its features, at least one, are all hidden.
// Missing arguments or callbacks and a package without features count as listed.
extern "C" int launcher_mod_package_listed(const MorvekLauncherCModProvider *provider,
                                           const char *package_id) {
    if (!provider || !provider->feature_count || !provider->feature_get || !package_id ||
        !provider->hide_hidden)
        return 1;
    auto feature = std::make_unique<MorvekLauncherCModFeature>();
    bool any = false;
    const int n = provider->feature_count(provider->context);
    for (int i = 0; i < n; ++i) {
        // The record is reused, so clearing it keeps one feature's fields from leaking into the
        // next.
        std::memset(feature.get(), 0, sizeof *feature);
        if (!provider->feature_get(provider->context, i, feature.get())) continue;
        // strcmp needs a terminator even if the provider filled the whole array.
        feature->package_id[sizeof feature->package_id - 1] = '\0';
        if (std::strcmp(feature->package_id, package_id) != 0) continue;
        if (!launcher_mod_feature_hidden(feature.get())) return 1;
        any = true;
    }
    return any ? 0 : 1;
}

extern "C" int launcher_mod_listed_feature_count(const MorvekLauncherCModProvider *provider) {
    if (!provider || !provider->feature_count || !provider->feature_get) return 0;
    auto feature = std::make_unique<MorvekLauncherCModFeature>();
    int listed = 0;
    const int n = provider->feature_count(provider->context);
    for (int i = 0; i < n; ++i) {
        std::memset(feature.get(), 0, sizeof *feature);
        if (provider->feature_get(provider->context, i, feature.get()))
            listed += launcher_mod_feature_listed(provider, feature.get());
    }
    return listed;
}
