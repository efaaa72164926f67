// The package manager's catalogue: the mods folder's layout, the scan of bundled and installed
// versions (after moving the old layout's versions into installed/), the stripping of
// developer-channel features, and the rule that picks the version a selection uses.
#include <algorithm>
#include <system_error>

#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;
using mod_manifest::path_utf8;

namespace {

// One lasting empty selection, so that selected_package can bind a reference to it instead of
// copying a selection.
const ModSelection &default_selection() {
    static const ModSelection none;
    return none;
}

bool exists_here(const fs::path &path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

// The sub-folders of dir, in listing order (links to folders count). false when listing fails.
bool list_folders(const fs::path &dir, std::vector<fs::path> &out, std::error_code &ec) {
    out.clear();
    // A failed open or a failed step ends the loop through ec, and out may then hold part of the
    // folders. An entry whose own kind cannot be read is just skipped, because its error goes to a
    // separate code.
    fs::directory_iterator it(dir, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code kind;
        if (it->is_directory(kind)) out.push_back(it->path());
    }
    return !ec;
}

// Works for any record type with a feature member naming its owner, and keeps the order of what
// remains.
template <typename T, typename Owned> void erase_owned(std::vector<T> &items, const Owned &owned) {
    items.erase(
        std::remove_if(items.begin(), items.end(), [&](const T &item) { return owned(item.feature); }),
        items.end());
}

} // namespace

ModPackageManager::ModPackageManager(fs::path mods_root) : root(std::move(mods_root)) {}

// The members start out empty and the assignment below does the work, so both kinds of move follow
// one rule.
ModPackageManager::ModPackageManager(ModPackageManager &&other) noexcept { *this = std::move(other); }

// Each exchanged member leaves an empty value in the source, which can then be used as a manager
// without root or packages. Only the developer switch is copied and stays set there. A member
// added to the class must be added here too, or a move would lose it.
ModPackageManager &ModPackageManager::operator=(ModPackageManager &&other) noexcept {
    if (this == &other) return *this;
    generated_resource_defaults = std::exchange(other.generated_resource_defaults, {});
    root = std::exchange(other.root, {});
    developer_features_enabled = other.developer_features_enabled;
    scan_messages = std::exchange(other.scan_messages, {});
    catalog = std::exchange(other.catalog, {});
    ignored_package_ids = std::exchange(other.ignored_package_ids, {});
    selections = std::exchange(other.selections, {});
    quick_mods = std::exchange(other.quick_mods, {});
    shared_sources = std::exchange(other.shared_sources, {});
    damaged_state = std::exchange(other.damaged_state, {});
    return *this;
}

// What was read or chosen under the former folder no longer applies, so it is dropped. The
// catalogue stays empty until scan is called.
void ModPackageManager::set_root(fs::path mods_root) {
    root = std::move(mods_root);
    catalog.clear();
    selections.clear();
    shared_sources.clear();
    generated_resource_defaults.clear();
    damaged_state = {};
}

fs::path ModPackageManager::installed_root() const { return root / "installed"; }
fs::path ModPackageManager::bundled_root() const { return root / "bundled"; }

// Rebuilds the catalogue and the messages but leaves selections alone, so they may name packages
// that are gone. It returns false only when a folder cannot be listed; a bad package becomes a
// message and the scan goes on.
bool ModPackageManager::scan(std::string *error) {
    catalog.clear();
    scan_messages.clear();
    // Runs before the scans, so versions it moves into installed/ are found in the same call.
    migrate_legacy_root();
    // Shipped versions first, so that an installed copy of the same version replaces its entry.
    if (!scan_root(bundled_root(), ModPackageOrigin::bundled, error)) return false;
    return scan_root(installed_root(), ModPackageOrigin::installed, error);
}

void ModPackageManager::migrate_legacy_root() {
    const fs::path legacy = root / "packages";
    std::error_code ec;
    if (!fs::exists(fs::status(legacy, ec)) || ec) return;

    int failures = 0;
    std::vector<fs::path> ids, versions;
    // The old layout is packages/id/version, so two levels are listed. A failure at either level
    // stops the walk and keeps the old folder.
    bool listed = list_folders(legacy, ids, ec);
    for (size_t i = 0; listed && i < ids.size(); ++i) {
        listed = list_folders(ids[i], versions, ec);
        for (size_t v = 0; listed && v < versions.size(); ++v) {
            const fs::path &from = versions[v];
            const fs::path tail = ids[i].filename() / from.filename();
            std::error_code ignored;
            // A version that exists in a new location has precedence, and the old copy is deleted
            // instead of overwriting it.
            if (exists_here(bundled_root() / tail) || exists_here(installed_root() / tail)) {
                fs::remove_all(from, ignored);
                continue;
            }
            const fs::path to = installed_root() / tail;
            std::error_code step;
            // Only the id folder is made; the version folder has to come from the rename itself.
            fs::create_directories(to.parent_path(), step);
            if (step) {
                ++failures;
                continue;
            }
            fs::rename(from, to, step);
            if (!step) continue;
            // Another file system: copy, links as links, and drop the original only once whole.
            fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, step);
            if (step) {
                ++failures;
                fs::remove_all(to, ignored); // a partial copy would scan as a broken version
                continue;
            }
            // A failed delete is ignored: the new copy is whole, and a later migration would find
            // it there and remove the old one.
            fs::remove_all(from, ignored);
        }
    }
    // With three versions and one failure, two are already moved and the message counts one. The
    // old folder stays, so the next scan tries the remaining one again.
    if (failures > 0 || !listed) {
        scan_messages.push_back(path_utf8(legacy) + ": could not migrate " + std::to_string(failures) +
                                " package version(s) to " + path_utf8(installed_root()) +
                                "; the old catalog was left in place");
        return;
    }
    std::error_code ignored;
    // Reached only when every version was moved or already present, so what is left is empty
    // folders and stray files.
    fs::remove_all(legacy, ignored);
}

bool ModPackageManager::scan_root(const fs::path &dir, ModPackageOrigin origin, std::string *error) {
    std::error_code ec;
    // A folder that does not exist is an empty catalogue and not an error, as with a mods folder
    // where nothing has been installed.
    if (fs::status(dir, ec).type() == fs::file_type::not_found) return true;
    const auto listing_failed = [&] {
        if (error) *error = "cannot scan packages: " + ec.message();
        return false;
    };
    std::vector<fs::path> ids, versions;
    if (!list_folders(dir, ids, ec)) return listing_failed();
    for (const fs::path &id_dir : ids) {
        if (!list_folders(id_dir, versions, ec)) return listing_failed();
        for (const fs::path &version_dir : versions) {
            const fs::path manifest = version_dir / "manifest.toml";
            std::error_code probe;
            // A version folder without a manifest is passed over silently, unlike one whose
            // manifest cannot be read, which leaves a message.
            if (fs::status(manifest, probe).type() == fs::file_type::not_found) continue;
            ModPackage package;
            std::string why;
            if (!read_manifest(manifest, package, &why)) {
                scan_messages.push_back(std::move(why));
                continue;
            }
            // The folder names must repeat the id and version of the manifest. Otherwise two
            // folders could claim the same catalogue entry.
            if (package.id != id_dir.filename().string() ||
                package.version != version_dir.filename().string()) {
                scan_messages.push_back(path_utf8(manifest) +
                                        ": package path does not match manifest id/version");
                continue;
            }
            if (std::find(ignored_package_ids.begin(), ignored_package_ids.end(), package.id) !=
                ignored_package_ids.end())
                continue;
            // A package made up of developer features alone disappears from the catalogue here,
            // and so does one without features.
            if (!developer_features_enabled && !strip_developer_features(package)) continue;
            package.origin = origin;
            // The shadow flag looks at any bundled version of this id, not just the same one. It
            // is worked out before the insertion, because an installed 1.0.0 replaces a bundled
            // 1.0.0 and the evidence would be gone.
            auto &versions_of = catalog[package.id];
            package.shadows_bundled =
                origin == ModPackageOrigin::installed &&
                std::any_of(versions_of.begin(), versions_of.end(), [](const auto &entry) {
                    return entry.second.origin == ModPackageOrigin::bundled;
                });
            // The key is copied out first because the package is moved from in the same call.
            std::string version = package.version;
            versions_of.insert_or_assign(std::move(version), std::move(package));
        }
    }
    return true;
}

// Returns whether any feature is left. Everything that names a dropped feature as its owner goes
// with it, so no option, patch or plugin remains for a feature that cannot be selected.
bool strip_developer_features(ModPackage &package) {
    std::vector<std::string> dropped;
    for (const ModFeature &f : package.features)
        if (f.channel == ModChannel::developer) dropped.push_back(f.id);
    if (!dropped.empty()) {
        const auto owned = [&](const std::string &feature) {
            return std::find(dropped.begin(), dropped.end(), feature) != dropped.end();
        };
        package.features.erase(std::remove_if(package.features.begin(), package.features.end(),
                                              [&](const ModFeature &f) { return owned(f.id); }),
                               package.features.end());
        erase_owned(package.options, owned);
        erase_owned(package.constraints, owned);
        erase_owned(package.feature_requirements, owned);
        erase_owned(package.patches, owned);
        erase_owned(package.overlays, owned);
        erase_owned(package.plugins, owned);
        erase_owned(package.resources, owned);
    }
    return !package.features.empty();
}

const ModPackage *find_selected(const ModCatalog &catalog, std::string_view package_id,
                                const ModSelection &selection) {
    const auto it = catalog.find(std::string(package_id));
    if (it == catalog.end() || it->second.empty()) return nullptr;
    // A pinned version is matched exactly. If it is missing the result is null, with no fall back
    // to another version.
    if (!selection.version.empty()) {
        const auto v = it->second.find(selection.version);
        return v == it->second.end() ? nullptr : &v->second;
    }
    // Without a pin the highest version wins by version order, not text order. The map lists
    // "1.10.0" before "1.9.0"; the first becomes best, and 1.9.0 does not compare greater, so
    // 1.10.0 is kept. The pointer holds until the catalogue changes.
    const ModPackage *best = nullptr;
    for (const auto &[version, package] : it->second)
        if (!best || compare_semver(version, best->version) > 0) best = &package;
    return best;
}

bool is_legacy_package(const ModPackage &package) {
    return package.features.size() == 1 && package.features[0].legacy;
}

const ModPackage *ModPackageManager::selected_package(std::string_view package_id) const {
    const auto it = selections.find(std::string(package_id));
    return find_selected(catalog, package_id, it == selections.end() ? default_selection() : it->second);
}

const ModFeature *ModPackageManager::selected_feature(std::string_view package_id,
                                                      std::string_view feature_id) const {
    // Looks only in the selected version, so a feature that exists just in another version is not
    // found.
    const ModPackage *package = selected_package(package_id);
    return package ? find_feature(*package, feature_id) : nullptr;
}

// Lists selections whose package has no version in the catalogue. A selection pinned to a missing
// version is not listed while other versions of that package exist.
std::vector<std::string> ModPackageManager::dormant_selections() const {
    std::vector<std::string> out;
    for (const auto &[id, selection] : selections) {
        (void)selection;
        const auto it = catalog.find(id);
        if (it == catalog.end() || it->second.empty()) out.push_back(id);
    }
    return out;
}

} // namespace VelkarothV4
