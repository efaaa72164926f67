// The user's choices: a legacy package switched and configured as a whole, a feature-style package
// per feature with its own requires_feature constraints applied forwards (switching on what a
// feature needs) and backwards (switching off what lost what it needs), option values, version
// requirements, and the removal of an installed version nothing uses. Every change is made on a
// copy of the package's selection and stored only when all of its constraints still hold.
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;

namespace {

const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         std::string_view id) {
    // One empty selection stands for every package the user has not touched, so lookups never
    // insert entries.
    static const ModSelection none;
    const auto it = selections.find(std::string(id));
    return it == selections.end() ? none : it->second;
}

bool fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Tells whether a package is active at all; one without features never is.
bool any_feature_on(const ModPackage &package, const ModSelection &selection) {
    return std::any_of(package.features.begin(), package.features.end(),
                       [&](const ModFeature &f) { return mod_feature_on(package, selection, f); });
}

// Stores changed when every constraint of the package holds under it, else names the failure.
bool store_if_consistent(const ModPackage &package, ModSelection &stored, ModSelection &changed,
                         const std::string &package_id, const std::string &feature_id, std::string *error) {
    // Both outputs start empty, so a constraint that names no feature is reported under the
    // feature being changed. On refusal stored is untouched; on success changed has been moved
    // from and must not be read again.
    std::string failing, reason;
    if (!package_constraints_satisfied(package, changed, &failing, &reason))
        return fail(error, package_id + "/" + (failing.empty() ? feature_id : failing) + ": " + reason);
    stored = std::move(changed);
    return true;
}

} // namespace

/* Package selections ----------------------------------------------------------------------- */

bool version_satisfies(std::string_view version, std::string_view requirement) {
    if (requirement.empty()) return true;
    // The two-character operators are tested before the single ones; otherwise ">=1.2.0" would
    // match '>' and compare against "=1.2.0".
    if (requirement.starts_with(">=")) return compare_semver(version, requirement.substr(2)) >= 0;
    if (requirement.starts_with("<=")) return compare_semver(version, requirement.substr(2)) <= 0;
    if (requirement == "*") return true;
    if (requirement.starts_with('>')) return compare_semver(version, requirement.substr(1)) > 0;
    if (requirement.starts_with('<')) return compare_semver(version, requirement.substr(1)) < 0;
    // A caret needs the same major number and at least the base version: "^1.2.0" accepts 1.9.0
    // but neither 1.1.9 nor 2.0.0. Only the major is compared, so "^0.2.0" also accepts 0.9.0. An
    // unreadable version on either side fails.
    if (requirement.starts_with('^')) {
        const std::string_view base = requirement.substr(1);
        const ParsedSemver a = parse_semver(version), b = parse_semver(base);
        return a.valid && b.valid && a.major == b.major && compare_semver(version, base) >= 0;
    }
    // Without an operator the texts must be identical, so "1.0" does not accept "1.0.0".
    return version == requirement;
}

bool ModPackageManager::set_enabled(const std::string &package_id, bool enabled, std::string *error) {
    // The two checks tell apart a package with no installed version and one whose selected version
    // cannot be found. The selection entry is created only after all checks pass.
    if (!catalog.contains(package_id)) return fail(error, "package is not installed");
    const ModPackage *package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package))
        return fail(error, "feature-style packages must be enabled per feature");
    selections[package_id].enabled = enabled;
    return true;
}

// Only the version changes; the stored options and feature choices stay and are read against the
// new version from then on. Package constraints are not checked here.
bool ModPackageManager::select_version(const std::string &package_id, const std::string &version,
                                       std::string *error) {
    const auto it = catalog.find(package_id);
    if (it == catalog.end() || !it->second.contains(version))
        return fail(error, "package version is not installed");
    selections[package_id].version = version;
    return true;
}

bool ModPackageManager::set_option(const std::string &package_id, const std::string &option_id,
                                   const std::string &value, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    if (!package) return fail(error, "package/version is not installed");
    if (!is_legacy_package(*package)) return fail(error, "feature-style package options must name a feature");
    // A legacy package's options are looked up under the feature id "legacy", but their values are
    // stored on the package selection itself, where effective_option_value looks for them.
    const ModOption *option = find_option(*package, "legacy", option_id);
    if (!option) return fail(error, "unknown package option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid option value");
    selections[package_id].values[option_id] = value;
    return true;
}

bool ModPackageManager::remove_version(const std::string &package_id, const std::string &version,
                                       std::string *error) {
    std::vector<ModResolution::ImplicitFeature> implicit;
    // The effective selections are used instead of the stored ones, so that features switched on
    // for another package's sake also protect a version.
    const std::map<std::string, ModSelection> effective = effective_selections(&implicit, nullptr, nullptr);

    const ModSelection &own = selection_or_default(effective, package_id);
    const ModPackage *in_use = find_selected(catalog, package_id, own);
    // Being selected is not enough to block removal: the version must also have a feature on. A
    // selected but inactive version passes this test.
    if (in_use && in_use->version == version && any_feature_on(*in_use, own)) {
        // When another package caused the activation, the message names that package and feature,
        // which tells the user what to switch off first.
        for (const ModResolution::ImplicitFeature &record : implicit)
            if (record.package == package_id)
                return fail(error, "cannot remove a version required by " + record.required_by_package + "/" +
                                       record.required_by_feature);
        return fail(error, "cannot remove an active package version");
    }
    for (const auto &[other_id, versions] : catalog) {
        (void)versions;
        if (other_id == package_id) continue;
        const ModSelection &selection = selection_or_default(effective, other_id);
        const ModPackage *other = find_selected(catalog, other_id, selection);
        // Only active packages hold on to what they depend on. The test is whether the version
        // satisfies the requirement, so with 1.2.0 and 1.3.0 installed, an active dependent asking
        // for ">=1.0.0" blocks the removal of either.
        if (!other || !any_feature_on(*other, selection)) continue;
        for (const ModRequirement &dependency : other->dependencies)
            if (dependency.id == package_id && version_satisfies(version, dependency.version))
                return fail(error, "cannot remove a version required by " + other_id);
    }

    const auto entry = catalog.find(package_id);
    if (entry == catalog.end() || !entry->second.contains(version))
        return fail(error, "package version is not installed");
    const auto found = entry->second.find(version);
    if (found->second.origin == ModPackageOrigin::bundled)
        return fail(error, "cannot remove a bundled package; it ships with the game");

    // One rename takes the version out of installed/ whole; what a failed deletion leaves then
    // lies in .staging, where no scan looks.
    std::error_code ec;
    const fs::path staging = root / ".staging";
    // A directory that already exists is no error here. A real failure stays in ec, which skips
    // both the naming loop and the rename and is reported after them.
    fs::create_directories(staging, ec);
    fs::path aside;
    // Looks for a free name, since an earlier deletion may have left its folder behind: if "-1" is
    // taken, "-2" is tried. The probe has its own error code because a missing entry is the wanted
    // result and must not look like a failure in ec. Links are not followed, so a dangling one
    // counts as taken.
    for (unsigned n = 1; !ec; ++n) {
        aside = staging / ("remove-" + package_id + "-" + version + "-" + std::to_string(n));
        std::error_code probe;
        if (fs::symlink_status(aside, probe).type() == fs::file_type::not_found) break;
    }
    // The catalog is still unchanged at this point, so a failed rename leaves the version
    // installed both on disk and in memory.
    if (!ec) fs::rename(found->second.folder, aside, ec);
    if (ec) return fail(error, "cannot remove package version: " + ec.message());
    fs::remove_all(aside, ec);
    // The version has already left its place, so a failed deletion is only logged and the removal
    // still counts as done.
    if (ec)
        std::fprintf(stderr, "velkaroth: mods: cannot delete %s: %s\n",
                     mod_manifest::path_utf8(aside).c_str(), ec.message().c_str());

    entry->second.erase(found);
    // A package without versions leaves the catalog, so that contains() keeps meaning "at least
    // one version is installed". The user's selection for it is not erased.
    if (entry->second.empty()) catalog.erase(entry);
    return true;
}

/* Feature selections ----------------------------------------------------------------------- */

bool apply_feature_requirements(const ModPackage &package, ModSelection &selection,
                                const std::string &feature_id, std::set<std::string> &visiting,
                                std::string *error) {
    // The set holds only the chain being followed, and each exit below takes the feature out
    // again. If A needs B and B needs A, the second visit to A returns true and ends the
    // recursion, while a feature needed by two branches is still handled in both.
    if (!visiting.insert(feature_id).second) return true; // a cycle along this chain
    for (const ModConstraint &c : package.constraints) {
        if (c.kind != ModConstraintKind::requires_feature || c.feature != feature_id) continue;
        const ModFeature *needed = find_feature(package, c.requires_feature);
        if (!needed || needed->legacy) {
            visiting.erase(feature_id);
            return fail(error, feature_id + ": has an invalid feature requirement");
        }
        // The requirement overrides the user's earlier choice, both the switch and the option
        // value. If two constraints ask for different values of one option, the later one stands
        // here, and it is left to the final constraint check to judge the result.
        ModFeatureSelection &chosen = selection.features[c.requires_feature];
        chosen.enabled = true;
        chosen.enabled_set = true;
        if (!c.requires_option.empty()) chosen.values[c.requires_option] = c.requires_value;
        // A failure deeper down leaves the switches already made in selection; set_feature_enabled
        // can simply return because it passes a copy.
        if (!apply_feature_requirements(package, selection, c.requires_feature, visiting, error)) {
            visiting.erase(feature_id);
            return false;
        }
    }
    visiting.erase(feature_id);
    return true;
}

void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection) {
    if (package.constraints.empty()) return;
    // Each change switches a feature off for good, so the passes end.
    for (bool changed = true; changed;) {
        changed = false;
        for (const ModConstraint &c : package.constraints) {
            // Other kinds of constraint are not repaired by switching features off; they are left
            // for package_constraints_satisfied to report.
            if (c.kind != ModConstraintKind::requires_feature) continue;
            const ModFeature *f = find_feature(package, c.feature);
            if (!f || f->legacy) continue;
            if (mod_feature_on(package, selection, *f) &&
                !runtime_constraint_satisfied(package, selection, c, nullptr)) {
                ModFeatureSelection &chosen = selection.features[c.feature];
                chosen.enabled = false;
                chosen.enabled_set = true;
                changed = true;
            }
        }
    }
}

bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *reason) {
    // Stops at the first constraint that fails, in declaration order. Either output may be null,
    // and neither is written when all hold.
    for (const ModConstraint &c : package.constraints) {
        std::string why;
        if (runtime_constraint_satisfied(package, selection, c, &why)) continue;
        if (failing_feature) *failing_feature = c.feature;
        if (reason) *reason = std::move(why);
        return false;
    }
    return true;
}

bool ModPackageManager::set_feature_enabled(const std::string &package_id, const std::string &feature_id,
                                            bool enabled, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    if (!feature || feature->legacy) return fail(error, "unknown package feature");
    ModSelection &stored = selections[package_id]; // stays even when the change is refused
    ModSelection changed = stored;
    if (enabled) {
        std::set<std::string> visiting;
        // The needed features are switched on before the feature itself, and a broken requirement
        // returns here with the stored selection unchanged.
        if (!apply_feature_requirements(*package, changed, feature_id, visiting, error)) return false;
    }
    ModFeatureSelection &chosen = changed.features[feature_id];
    chosen.enabled = enabled;
    chosen.enabled_set = true;
    // Switching off takes dependent features along. Switching on does not cascade, so a conflict
    // with another constraint refuses the change instead of quietly turning something off.
    if (!enabled) cascade_unsatisfied_feature_requirements(*package, changed);
    return store_if_consistent(*package, stored, changed, package_id, feature_id, error);
}

bool ModPackageManager::set_feature_option(const std::string &package_id, const std::string &feature_id,
                                           const std::string &option_id, const std::string &value,
                                           std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModOption *option = package ? find_option(*package, feature_id, option_id) : nullptr;
    if (!feature || feature->legacy || !option) return fail(error, "unknown feature option");
    if (!valid_option_value(*option, value)) return fail(error, "invalid feature option value");
    ModSelection &stored = selections[package_id];
    ModSelection changed = stored;
    // A feature selection made here holds no choice, so the feature keeps following its default.
    changed.features[feature_id].values[option_id] = value;
    // An option can be what another feature requires a certain value of, so a new value may switch
    // that feature off.
    cascade_unsatisfied_feature_requirements(*package, changed);
    return store_if_consistent(*package, stored, changed, package_id, feature_id, error);
}

// Reads the stored selections, so a feature that is on only in the effective selections is not
// counted here.
bool ModPackageManager::feature_enabled(std::string_view package_id, std::string_view feature_id) const {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    return feature && mod_feature_on(*package, selection_or_default(selections, package_id), *feature);
}

// The stored value wins over the option's default, and an unknown option gives an empty string.
// The stored text is returned without validating it again; the setters check it when it is stored.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_id) {
    const ModFeature *feature = find_feature(package, feature_id);
    const std::string option(option_id);
    if (feature && feature->legacy) {
        if (const auto it = selection.values.find(option); it != selection.values.end()) return it->second;
    } else if (const ModFeatureSelection *chosen = find_feature_selection(package, selection, feature_id)) {
        if (const auto it = chosen->values.find(option); it != chosen->values.end()) return it->second;
    }
    const ModOption *o = find_option(package, feature_id, option_id);
    return o ? o->default_value : std::string();
}

std::string ModPackageManager::feature_option_value(std::string_view package_id, std::string_view feature_id,
                                                    std::string_view option_id) const {
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_or_default(selections, package_id), feature_id,
                                  option_id);
}

// Takes the values from the plan's selections instead of the manager's own; a package the plan has
// no selection for is read as if nothing had been chosen.
std::string ModPackageManager::feature_option_value(const ModResolution &plan, std::string_view package_id,
                                                    std::string_view feature_id,
                                                    std::string_view option_id) const {
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    return effective_option_value(*package, selection_or_default(plan.selections, package_id), feature_id,
                                  option_id);
}

bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions) {
    // All conditions must hold, so an empty list matches. Options left alone are compared through
    // their default, and the comparison is on text: "1" and "01" differ.
    for (const auto &[option, value] : conditions)
        if (effective_option_value(package, selection, feature_id, option) != value) return false;
    return true;
}

} // namespace VelkarothV4
