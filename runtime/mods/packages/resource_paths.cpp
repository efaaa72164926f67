// Where a feature resource's file or folder is: the user's path for it, a path shared by every
// resource naming the same shared source, the package's own default inside its folder, or a
// default the mod runtime generates under the mods root. Nothing here reads a file's content.
#include "config.h"
#include "mod_packages_internal.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;

namespace {

// Always returns false, so a caller can set the message and leave in one statement; a null error
// just drops the message.
bool fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Both spellings mean the same; a resource of any other format is expected to be a regular file.
bool wants_folder(const ModResource &resource) {
    return resource.format == "folder" || resource.format == "directory";
}

// Whether path (links followed) is what the resource takes.
bool expected_kind(const ModResource &resource, const fs::path &path) {
    // The error code keeps status from throwing. A path that is missing or cannot be examined has
    // neither type, so it is refused for files and folders alike.
    std::error_code ec;
    const fs::file_status st = fs::status(path, ec);
    return wants_folder(resource) ? fs::is_directory(st) : fs::is_regular_file(st);
}

const ModSelection &selection_or_default(const std::map<std::string, ModSelection> &selections,
                                         std::string_view id) {
    // The shared empty selection lives as long as the program, so a reference can be returned for
    // an unknown id without adding an entry to the map, which the const callers could not do.
    static const ModSelection none;
    const auto it = selections.find(std::string(id));
    return it == selections.end() ? none : it->second;
}

} // namespace

bool ModPackageManager::set_feature_resource_path(const std::string &package_id,
                                                  const std::string &feature_id,
                                                  const std::string &resource_id, const fs::path &chosen,
                                                  std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModFeature *feature = package ? find_feature(*package, feature_id) : nullptr;
    const ModResource *resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    // A null package leaves both other pointers null, so this one test covers an unknown package,
    // feature or resource. Legacy features take no resource paths.
    if (!feature || feature->legacy || !resource) return fail(error, "unknown feature resource");
    if (chosen.empty()) return fail(error, "resource path is empty");
    // state.toml holds UTF-8 text only; a path it cannot hold would be lost at the next save.
    if (!valid_utf8(chosen.native())) return fail(error, "selected resource path is not valid UTF-8");
    if (!expected_kind(*resource, chosen))
        return fail(error, wants_folder(*resource) ? "selected resource path is not a directory"
                                                   : "selected resource path is not a file");
    // A path for a shared source is stored under the source's name and not in this package's
    // selection, so choosing it once serves every resource that names the same source, in other
    // packages too.
    if (resource->shared_source.empty())
        selections[package_id].features[feature_id].resources[resource_id] = chosen.native();
    else
        shared_sources[resource->shared_source] = chosen;
    return true;
}

bool ModPackageManager::set_generated_feature_resource_default(const std::string &package_id,
                                                               const std::string &feature_id,
                                                               const std::string &resource_id,
                                                               const fs::path &relative, std::string *error) {
    const ModPackage *package = selected_package(package_id);
    const ModResource *resource = package ? find_resource(*package, feature_id, resource_id) : nullptr;
    // Judged on the text with both separators and drive forms, as every platform would read it.
    const std::string &text = relative.native();
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const bool rooted = !text.empty() && (text[0] == '/' || text[0] == '\\');
    const bool drive = text.size() >= 2 && letter(text[0]) && text[1] == ':';
    // A resource with a shared source cannot have a generated default. Text such as "/x", "\x" or
    // "C:x" is refused on every platform, even where the local path rules would take it for a
    // relative name.
    if (!resource || !resource->shared_source.empty() || text.empty() || rooted || drive)
        return fail(error, "invalid generated resource default");
    fs::path joined = root;
    size_t start = 0;
    // The loop runs one step past the last character so that the final part is closed like the
    // others: "cache/disc.bin" gives "cache" at i = 5 and "disc.bin" at i = 14.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '/' && text[i] != '\\') continue;
        const std::string part = text.substr(start, i - start);
        start = i + 1;
        // An empty part comes from a doubled or trailing separator. Refusing it together with "."
        // and ".." means joined can only go deeper below root, as far as the text shows; links are
        // not looked at here.
        if (part.empty() || part == "." || part == "..")
            return fail(error, "generated resource default must stay relative to mods root");
        joined /= part;
    }
    std::error_code ec;
    // The result is made absolute so that a later change of the working directory does not move
    // it. The file need not exist yet, and a second call for the same resource replaces the first
    // default.
    fs::path absolute = fs::absolute(joined, ec);
    if (ec) return fail(error, ec.message());
    generated_resource_defaults[{package_id, feature_id, resource_id}] = std::move(absolute);
    return true;
}

// An empty path means that no default was registered, which effective_resource_path passes on as
// "no path".
fs::path ModPackageManager::generated_resource_default(const std::string &package_id,
                                                       const std::string &feature_id,
                                                       const std::string &resource_id) const {
    const auto it = generated_resource_defaults.find({package_id, feature_id, resource_id});
    return it == generated_resource_defaults.end() ? fs::path() : it->second;
}

// The first source that decides wins: the user's path, then the package's declared default, then
// generated. An empty result means the resource has no usable path.
fs::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                 std::string_view feature_id, std::string_view resource_id,
                                 const fs::path &generated) {
    const ModFeature *feature = find_feature(package, feature_id);
    if (!feature || feature->legacy) return {};
    if (const ModFeatureSelection *chosen = find_feature_selection(package, selection, feature_id)) {
        const auto it = chosen->resources.find(std::string(resource_id));
        // The user's path is returned as stored, without checking that it still exists. An empty
        // string counts as no choice and falls through to the defaults.
        if (it != chosen->resources.end() && !it->second.empty()) return fs::path(it->second);
    }
    const ModResource *resource = find_resource(package, feature_id, resource_id);
    if (resource && !resource->default_path.empty() && !package.folder.empty()) {
        // A declared default decides: one that is missing or leads outside the package, through
        // ".." or a link, gives no path rather than the generated one.
        const fs::path candidate = package.folder / fs::path(resource->default_path);
        if (!expected_kind(*resource, candidate)) return {};
        std::error_code ec;
        const fs::path real = fs::canonical(candidate, ec);
        if (ec) return {};
        // The package folder is resolved too, because real has its links followed; if the folder
        // itself were reached through a link, comparing with its unresolved name would put every
        // file outside it.
        const fs::path base = fs::canonical(package.folder, ec);
        if (ec) return {};
        const fs::path inside = real.lexically_relative(base);
        // The empty test must come before begin() is dereferenced. With base /mods/p, the file
        // /mods/p/data/a.bin gives "data/a.bin" and passes, while /mods/q/a.bin gives "../q/a.bin"
        // and is refused for its first part.
        if (inside.empty() || inside.has_root_directory() || inside.has_root_name() ||
            inside.native().starts_with("//") || *inside.begin() == "..")
            return {};
        return candidate;
    }
    return generated;
}

fs::path ModPackageManager::feature_resource_path(const std::string &package_id,
                                                  const std::string &feature_id,
                                                  const std::string &resource_id) const {
    const ModPackage *package = selected_package(package_id);
    if (!package) return {};
    const ModResource *resource = find_resource(*package, feature_id, resource_id);
    if (resource && !resource->shared_source.empty()) {
        // A path the user set for the source itself comes before anything a package offers.
        if (const auto it = shared_sources.find(resource->shared_source); it != shared_sources.end())
            return it->second;
        // Otherwise the first package in catalog order that yields a path for the same source
        // decides, this package included. Packages without a stored selection are passed over.
        for (const auto &[other_id, versions] : catalog) {
            (void)versions;
            const auto chosen = selections.find(other_id);
            const ModPackage *other = chosen == selections.end() ? nullptr : selected_package(other_id);
            if (!other) continue;
            for (const ModResource &r : other->resources) {
                if (r.shared_source != resource->shared_source) continue;
                fs::path path =
                    effective_resource_path(*other, chosen->second, r.feature, r.id,
                                            generated_resource_default(other_id, r.feature, r.id));
                if (!path.empty()) return path;
            }
        }
        // A shared resource ends here without a path, since the loop has already tried the
        // defaults of the packages it considered.
        return {};
    }
    return effective_resource_path(*package, selection_or_default(selections, package_id), feature_id,
                                   resource_id,
                                   generated_resource_default(package_id, feature_id, resource_id));
}

} // namespace VelkarothV4
