// Resource preparation: a package that derives its media from the user's own disc names a media
// preparer; for each of its enabled features the registered preparer gets the feature's inputs
// and a folder, and what it returns must be declared, verified outputs. The produced paths become
// the features' resource paths only when every preparer of the run succeeded.
#include <algorithm>

#include "config.h"
#include "mod_packages_internal.h"
#include "mods.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;

namespace {

// The first failure of a run; it ends the run.
struct Failed {
    std::string message;
};

// A "*" target matches every game. A package with an empty target list matches none, because
// any_of over an empty range is false.
bool targets_game(const ModPackage &package, const std::string &game_id) {
    return std::any_of(package.targets.begin(), package.targets.end(),
                       [&](const ModTarget &t) { return t.game_id == "*" || t.game_id == game_id; });
}

} // namespace

// Works on a copy of the selections and assigns it back as the last step, so a failed or canceled
// run leaves the stored selections as they were. Files a preparer has already written are not
// removed here. Failures travel as Failed to the handlers at the end, which fill error when the
// caller gave one and return false.
bool ModPackageManager::prepare_resources(const std::string &game_id, const fs::path &source_path,
                                          const fs::path &import_dir, std::string *error, bool alternate,
                                          const ModProgressFn &progress) {
    // A callback that returns false cancels the run by throwing. This is asked only before each
    // preparer and once before the commit; during a preparer, the callback handed over in the
    // context is the only link.
    const auto report = [&](const std::string &message) {
        if (progress && !progress(-1.0f, message)) throw Failed{"Preparation canceled."};
    };
    try {
        static const ModSelection none;
        // Decides which features are on for the whole run. Outputs recorded in working later do
        // not change it.
        const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
        std::map<std::string, ModSelection> working = selections;
        // A root with a trailing separator has no filename: "/a/mods/" is first cut to "/a/mods",
        // so that the next parent_path gives "/a" and not "/a/mods".
        const fs::path base = root.has_filename() ? root : root.parent_path();
        const fs::path program_dir = base.parent_path();

        for (const auto &[id, versions] : catalog) {
            (void)versions;
            const ModPackage *package = selected_package(id);
            if (!package || package->prepare.empty() || !targets_game(*package, game_id)) continue;
            const auto chosen = effective.find(id);
            const ModSelection &selection = chosen == effective.end() ? none : chosen->second;
            for (const ModFeature &feature : package->features) {
                if (!mod_feature_on(*package, selection, feature)) continue;
                // Looked up only once a feature is known to be on, so a package that is switched
                // off may name a preparer that is not installed.
                const auto found = media_preparers().find(package->prepare);
                if (found == media_preparers().end())
                    throw Failed{package->name + ": media preparer is not installed"};
                report("Preparing " + feature.name);

                ModPrepareContext context{package,     feature.id, source_path, import_dir,
                                          program_dir, {},         progress};
                for (const ModResource &r : package->resources) {
                    if (r.feature != feature.id || !r.input_only) continue;
                    fs::path path = feature_resource_path(id, feature.id, r.id);
                    // An optional input without a path is still entered in the context, as an
                    // empty path; only a required one ends the run.
                    if (path.empty() && r.required) throw Failed{package->name + ": select " + r.label};
                    context.inputs[r.id] = std::move(path);
                }

                const ModMediaPrepareFn &run = alternate ? found->second.alternate : found->second.primary;
                std::map<std::string, fs::path> outputs;
                std::string message;
                {
                    // The block ends the timing before the outputs are checked. A throw skips
                    // set_ok, so a failed preparer is never marked as successful.
                    HostLaunchTimingScope scope(HostLaunchStage::media_provider, id.c_str(),
                                                feature.id.c_str());
                    const bool done = run && run(context, outputs, message);
                    if (!done) throw Failed{package->name + ": " + message};
                    scope.set_ok();
                }

                for (const auto &[output, path] : outputs) {
                    // The lookup is by this feature's id, so a preparer cannot fill a resource
                    // that belongs to another feature.
                    const ModResource *r = find_resource(*package, feature.id, output);
                    if (!r || r->input_only || r->sha256.empty())
                        throw Failed{"preparer returned an undeclared or unverified output"};
                    // state.toml holds UTF-8 text only; such a path would not survive a save.
                    if (!valid_utf8(path.native()))
                        throw Failed{"preparer returned a path that is not valid UTF-8"};
                    // The subscripts create the package and feature entries when the user has
                    // stored none.
                    working[id].features[feature.id].resources[output] = path.native();
                }
                // Catches what the loop above cannot see: a required output missing from the map.
                // Optional outputs may be left out.
                for (const ModResource &r : package->resources)
                    if (r.feature == feature.id && !r.input_only && r.required && !outputs.contains(r.id))
                        throw Failed{package->name + ": preparer omitted " + r.label};
            }
        }
        // The last point at which the run can be canceled; the selections are still untouched.
        report("Verifying prepared content");
        selections = std::move(working);
        return true;
    } catch (const Failed &f) {
        if (error) *error = f.message;
    } catch (const std::exception &e) {
        if (error) *error = e.what();
    }
    return false;
}

} // namespace VelkarothV4
