// Selections as they are in effect: every feature that another package's enabled feature requires
// is switched on, pass after pass, with a report for each requirement that cannot be met; and the
// plan's key of one contested byte.
#include <cstdio>
#include <set>
#include <tuple>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

// Works on a copy, so the stored selections keep what the player chose. Each of the three outputs
// may be null, and a requirement that cannot be met is reported without switching off the feature
// that asked for it.
std::map<std::string, ModSelection>
ModPackageManager::effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                                        std::vector<ModResolution::Diagnostic> *diagnostics,
                                        std::vector<std::string> *messages) const {
    std::map<std::string, ModSelection> effective = selections;
    if (catalog.empty()) return effective;
    // Returns a copy and does not insert, so merely asking about a package adds no entry to the
    // result.
    const auto current = [&](const std::string &id) {
        const auto it = effective.find(id);
        return it == effective.end() ? ModSelection() : it->second;
    };
    // Each requirement instance is judged once per call, which also ends mutual requirements.
    std::set<std::tuple<std::string, std::string, std::string, std::string>> evaluated;
    // A feature switched on in one pass may have requirements of its own. If c needs b and b needs
    // a, the first pass visits b while it is still off and then switches it on for c; the second
    // switches on a; the third changes nothing and ends the loop.
    for (bool switched = true; switched;) {
        switched = false;
        for (const auto &entry_a : catalog) {
            const std::string &a = entry_a.first; // a lambda below names it: no structured binding
            const ModPackage *pa = find_selected(catalog, a, current(a));
            if (!pa) continue;
            for (const ModFeatureRequirement &q : pa->feature_requirements) {
                const ModSelection sa = current(a);
                const ModFeature *f = find_feature(*pa, q.feature);
                // A feature that is off, or whose conditions do not match, is skipped before being
                // marked as judged, so a later pass can still take it up once something has
                // switched it on.
                if (!f || !mod_feature_on(*pa, sa, *f)) continue;
                if (!conditions_match(*pa, sa, q.feature, q.conditions)) continue;
                if (!evaluated.emplace(a, q.feature, q.package, q.requires_feature).second) continue;

                const auto report = [&](const std::string &reason) {
                    const std::string message = a + "/" + q.feature + " requires " + q.package + "/" +
                                                q.requires_feature + ", but " + reason;
                    if (messages) messages->push_back(message);
                    if (diagnostics)
                        diagnostics->push_back({message,
                                                "requirement:" + q.package + "/" + q.requires_feature, a,
                                                q.feature, q.package, q.requires_feature});
                };
                const std::string &b = q.package;
                const auto entry = catalog.find(b);
                if (entry == catalog.end() || entry->second.empty()) {
                    report("package " + b + " is not in this build's mod catalog");
                    continue;
                }
                // Uses the selection as changed so far, so requirements met earlier in this call
                // are seen.
                const ModPackage *pb = find_selected(catalog, b, current(b));
                if (!pb) {
                    report("the selected version of " + b + " is not installed");
                    continue;
                }
                // The selected version is the one tested. No other installed version is tried in
                // its place.
                if (!version_satisfies(pb->version, q.version)) {
                    report(b + " " + pb->version + " does not satisfy " + q.version);
                    continue;
                }
                const ModFeature *g = find_feature(*pb, q.requires_feature);
                if (!g) {
                    report(b + " has no feature " + q.requires_feature);
                    continue;
                }
                // Changes go to a separate copy and are stored only once they all succeed, so a
                // failed requirement leaves no half-enabled package behind.
                ModSelection changed = current(b);
                // Already on, whether by the player's choice or through another requirement, so
                // nothing is recorded as implicit.
                if (mod_feature_on(*pb, changed, *g)) continue;
                ModFeatureSelection &chosen = changed.features[g->id];
                chosen.enabled = true;
                chosen.enabled_set = true;
                std::set<std::string> visiting;
                std::string reason;
                // Enabling a feature can call for others in the same package, and these are
                // applied to the working copy; the visiting set starts out empty for each attempt.
                if (!apply_feature_requirements(*pb, changed, g->id, visiting, &reason)) {
                    report(reason);
                    continue;
                }
                effective[b] = std::move(changed);
                switched = true;
                // Names the feature switched on first and then the one that asked for it. Features
                // pulled in within the same package get no record of their own here.
                if (implicit) implicit->push_back({b, g->id, a, q.feature});
            }
        }
    }
    return effective;
}

bool ModPackageManager::feature_implicitly_enabled(std::string_view package_id,
                                                   std::string_view feature_id) const {
    // A feature the player has enabled is not implicit, even if another package also requires it.
    // The rest is worked out anew on each call, with no outputs for reports.
    if (feature_enabled(package_id, feature_id)) return false;
    std::vector<ModResolution::ImplicitFeature> implicit;
    effective_selections(&implicit, nullptr, nullptr);
    for (const ModResolution::ImplicitFeature &record : implicit)
        if (record.package == package_id && record.feature == feature_id) return true;
    return false;
}

// The key is a target name and a range whose end is exclusive. Byte 0x1f of the executable gives
// "main_exe:0x1f-0x20".
std::string byte_resource(ModPatchTarget target, uint64_t address) {
    const char *name = target == ModPatchTarget::main_exe   ? "main_exe"
                       : target == ModPatchTarget::disc_raw ? "disc_raw"
                                                            : "disc_user";
    // The longest text is a 10-character prefix, two numbers of up to 18 characters and a dash, 47
    // in all, so 64 leaves room for the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "%s:0x%llx-0x%llx", name, static_cast<unsigned long long>(address),
                  static_cast<unsigned long long>(address + 1));
    return text;
}

} // namespace VelkarothV4
