// Resolution: the catalogue and the user's selections for one game become one checked plan. This
// unit runs the stages in order: effective selections, the active packages, the checks of each
// package, the dependency order, the contributions of each package, the checks of the whole plan
// and its fingerprint. Every stage goes through all of its items and reports every problem; any
// problem fails the whole plan.
#include <algorithm>

#include "mod_packages_internal.h"
#include "mods.h"

namespace VelkarothV4 {

namespace {

// A static object, so the reference stays valid for callers that keep it while they work through a
// package.
const ModSelection &no_selection() {
    static const ModSelection none;
    return none;
}

// An empty hash in the target accepts any image, while a filled one must equal the given text
// exactly, letter case included. A target of "*" with both hashes empty therefore matches
// everything.
bool target_matches(const ModTarget &t, const std::string &game_id, const std::string &exe_sha256,
                    const std::string &disc_sha256) {
    return (t.game_id == "*" || t.game_id == game_id) &&
           (t.exe_sha256.empty() || t.exe_sha256 == exe_sha256) &&
           (t.disc_sha256.empty() || t.disc_sha256 == disc_sha256);
}

// Stage 2: a package is active when its selected version has an enabled feature and a target
// that matches the game. Its copy goes into the plan's storage.
void find_active(PlanBuilder &b, const std::string &game_id, const std::string &exe_sha256,
                 const std::string &disc_sha256) {
    for (const auto &[id, versions] : b.manager.catalog) {
        (void)versions;
        const auto chosen = b.effective.find(id);
        const ModSelection &selection = chosen == b.effective.end() ? no_selection() : chosen->second;
        const ModPackage *package = find_selected(b.manager.catalog, id, selection);
        if (!package) {
            // Only an id with an entry in the effective selections is an error here; a catalogue
            // id without one is passed over silently.
            if (chosen != b.effective.end())
                b.plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        const bool any_on =
            std::any_of(package->features.begin(), package->features.end(),
                        [&](const ModFeature &f) { return mod_feature_on(*package, selection, f); });
        if (!any_on) continue; // switched off: whatever it targets is of no concern
        const bool targeted =
            std::any_of(package->targets.begin(), package->targets.end(), [&](const ModTarget &t) {
                return target_matches(t, game_id, exe_sha256, disc_sha256);
            });
        if (!targeted) {
            b.plan.errors.push_back("package does not target this game/image: " + id);
            continue;
        }
        // The plan owns its copy, so the package pointers in active and plan.packages do not
        // depend on the catalogue. Each copy is a separate heap object, so they also survive
        // growth of package_storage.
        b.plan.package_storage.push_back(std::make_shared<const ModPackage>(*package));
        b.active.emplace(id, b.plan.package_storage.back().get());
    }
}

// Stage 3: dependencies, conflicts, constraints, stored option values and the built-in resolver.
void check_package(PlanBuilder &b, const std::string &id, const ModPackage &package) {
    std::vector<std::string> &errors = b.plan.errors;
    const ModSelection &selection = b.selection_of(id);
    for (const ModRequirement &dependency : package.dependencies) {
        // Looks among the active packages, not the catalogue: a dependency that is installed but
        // switched off fails just like one that is absent.
        const auto it = b.active.find(dependency.id);
        if (it == b.active.end())
            errors.push_back(id + " requires enabled package " + dependency.id);
        else if (!version_satisfies(it->second->version, dependency.version))
            errors.push_back(id + " requires " + dependency.id + " " + dependency.version);
    }
    // One side naming the other is enough for an error; when both packages name each other, two
    // errors are reported.
    for (const std::string &conflict : package.conflicts)
        if (b.active.contains(conflict)) errors.push_back(id + " conflicts with " + conflict);

    std::string failing, reason;
    if (!package_constraints_satisfied(package, selection, &failing, &reason))
        errors.push_back(id + "/" + failing + ": " + reason);

    if (b.effective.contains(id)) {
        for (const ModOption &option : package.options) {
            const ModFeature *feature = find_feature(package, option.feature);
            if (!feature) continue;
            // Stays null when the feature is off or has no stored entry. A legacy feature takes
            // its values from the package level, others from their own entry, so a bad value left
            // in a switched-off feature does not block the plan.
            const std::map<std::string, std::string> *values = nullptr;
            if (feature->legacy) {
                if (selection.enabled) values = &selection.values;
            } else if (mod_feature_on(package, selection, *feature)) {
                const auto chosen = selection.features.find(feature->id);
                if (chosen != selection.features.end()) values = &chosen->second.values;
            }
            if (!values) continue;
            const auto value = values->find(option.id);
            // An option without a stored value is accepted; only a stored value can be invalid.
            if (value != values->end() && !valid_option_value(option, value->second))
                errors.push_back(id + "/" + feature->id + ": invalid value for " + option.id);
        }
    }

    // The prefix is 8 characters long, so "builtin:abc" is looked up as "abc".
    if (package.resolver.size() >= 8 && package.resolver.starts_with("builtin:")) {
        const std::string resolver = package.resolver.substr(8);
        if (!builtin_resolvers().contains(resolver))
            errors.push_back(id + ": built-in resolver is unavailable: " + resolver);
    }
}

// Stage 4: depth first from every active package in id order, dependencies in id order first.
enum class Visit { not_visited, in_progress, done };

// Appends a package after its dependencies. If A needs B and C, and both need D, the order is D,
// B, C, A; D is found done on the second visit and is not added twice.
void visit(PlanBuilder &b, const std::string &id, std::map<std::string, Visit> &state) {
    // The reference is used again after the recursion has added entries. That holds for std::map,
    // whose elements stay in place; a container that moves its elements would leave it dangling.
    Visit &mark = state[id];
    if (mark == Visit::done) return;
    // Reached again while still on the recursion path. With A and B needing each other, the second
    // visit to A reports the cycle and returns, which is also what stops the recursion.
    if (mark == Visit::in_progress) {
        b.plan.errors.push_back("dependency cycle includes " + id);
        return;
    }
    mark = Visit::in_progress;
    const ModPackage *package = b.active.at(id);
    // Inactive dependencies are left out because check_package has already reported them, and
    // b.active.at would throw on their ids.
    std::vector<std::string> next;
    for (const ModRequirement &dependency : package->dependencies)
        if (b.active.contains(dependency.id)) next.push_back(dependency.id);
    std::sort(next.begin(), next.end());
    for (const std::string &dependency : next)
        visit(b, dependency, state);
    mark = Visit::done;
    b.plan.packages.push_back(package);
}

// Leaves errors, diagnostics and implicit_features alone, so a failed plan can still explain
// itself.
void empty_contents(ModResolution &plan) {
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
    plan.package_storage.clear();
    plan.selections.clear();
    plan.fingerprint.clear();
    plan.ok = false;
}

} // namespace

const ModSelection &PlanBuilder::selection_of(const std::string &package_id) const {
    const auto it = effective.find(package_id);
    return it == effective.end() ? no_selection() : it->second;
}

// ok is set only as the last step, and both problem exits and the exception handler empty the
// contents, so a caller gets either a complete plan or one with errors and no contents.
ModResolution ModPackageManager::resolve(const std::string &game_id, const std::string &exe_sha256,
                                         const std::string &disc_sha256, bool skip_prepared) const {
    ModResolution plan;
    try {
        PlanBuilder b{*this, plan, skip_prepared, {}, {}};
        // Must come before the other stages, which read the effective selections through the
        // builder.
        b.effective = effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);
        find_active(b, game_id, exe_sha256, disc_sha256);
        for (const auto &[id, package] : b.active)
            check_package(b, id, *package);
        std::map<std::string, Visit> state;
        for (const auto &entry : b.active)
            visit(b, entry.first, state);
        // Contributions need a complete, ordered package list; after a cycle or a missing
        // dependency the order would mean nothing.
        if (!plan.errors.empty()) {
            empty_contents(plan);
            return plan;
        }

        // Dependencies come first here. The plan checks keep the earlier of two clashing items and
        // report the later one, so the order of contributions decides which owner is blamed.
        for (const ModPackage *package : plan.packages) {
            const ModSelection &selection = b.selection_of(package->id);
            if (package->resolver == "declarative") {
                add_derived_discs(b, *package, selection);
                add_declarative_writes(b, *package, selection);
            } else {
                add_builtin_writes(b, *package, selection);
            }
            add_package_contributions(b, *package, selection);
        }
        // Also removes exact duplicates, so it has to run before the fingerprint text is built
        // from the plan.
        check_plan(plan);

        std::string text, error;
        // The text is not built for a plan that already has errors.
        if (plan.errors.empty() && !plan_fingerprint_text(plan, disc_sha256, b.effective, text, error))
            plan.errors.push_back("plan fingerprint field holds a line break: " + error);
        if (!plan.errors.empty()) {
            empty_contents(plan);
            return plan;
        }
        plan.fingerprint = fingerprint_text(text);
        // Moved only now, because the fingerprint text and the selection references above still
        // read from it.
        plan.selections = std::move(b.effective);
        plan.ok = true;
    } catch (const std::exception &e) {
        // Memory exhaustion or a file-system routine that throws: the plan fails, it never throws.
        empty_contents(plan);
        // Added after the emptying, next to errors collected before the exception.
        plan.errors.push_back(std::string("resolution failed: ") + e.what());
    }
    return plan;
}

} // namespace VelkarothV4
