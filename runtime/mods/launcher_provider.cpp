// The launcher's mod provider: one table of C functions through which a launcher lists packages,
// features, options, resources and diagnostics into fixed records, edits the selections (each
// edit resolved again at once so the launcher shows its consequences) and commits. The catalogue
// and the last resolution are the session's; the provider keeps only a texture-pack check cache.
#include <cstring>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "launcher.h"
#include "mod_runtime_internal.h"
#include "textures.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {
namespace {

// Cut to size - 1 bytes and terminated; the record was cleared before.
template <size_t N> void put(char (&field)[N], const std::string &text) {
    const size_t n = std::min(text.size(), N - 1);
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

// Goes through u8string so that the launcher gets UTF-8 whatever encoding the platform uses for
// its paths.
std::string utf8(const fs::path &path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The char8_t string makes the path constructor read the bytes as UTF-8; from a plain char string,
// Windows would read them in the active code page.
fs::path from_utf8(const std::string &text) { return fs::path(std::u8string(text.begin(), text.end())); }

// (texture game id, newline, path) -> (validated, the validator's message).
std::map<std::string, std::pair<bool, std::string>> &texture_checks() {
    // Filled while resource records are read, and emptied as a whole when a texture resource is
    // given a new path.
    static std::map<std::string, std::pair<bool, std::string>> cache;
    return cache;
}

// The edit succeeded: resolve again for the launcher's diagnostics (an empty resolution before a
// disc was measured).
int edited(RuntimeMods &s) {
    // The common end of the edits that can change a resolution; the diagnostic queries read what
    // is stored here. Without a measured disc the empty resolution also drops the diagnostics of
    // an earlier one. The result 1 is the C interface's success value, so callers return it
    // directly.
    s.last_resolution = s.measured_disc_path.empty()
                            ? ModResolution{}
                            : s.manager.resolve(s.game_id, s.image_sha256, s.disc_sha256, true);
    s.last_error.clear();
    return 1;
}

// Stores the reason for provider_error and gives the C interface's failure value. It leaves
// last_resolution alone, so the diagnostics shown are still those of the last resolution.
int refused(RuntimeMods &s, std::string why) {
    s.last_error = std::move(why);
    return 0;
}

// The selected version of the index-th id in catalogue order.
const ModPackage *package_at(const RuntimeMods &s, int index) {
    // Walks from the start of the catalogue, as its iterators are stepped one by one. The result
    // is also null when the id has no selected version, so an index below provider_package_count
    // can still yield no record.
    if (index < 0) return nullptr;
    auto it = s.manager.catalog.begin();
    for (int i = 0; i < index && it != s.manager.catalog.end(); ++i)
        ++it;
    return it == s.manager.catalog.end() ? nullptr : s.manager.selected_package(it->first);
}

// Counts features that are enabled only implicitly as well as those switched on directly; the
// removable flags rest on this.
bool in_use(const RuntimeMods &s, const ModPackage &p) {
    for (const ModFeature &f : p.features)
        if (s.manager.feature_enabled(p.id, f.id) || s.manager.feature_implicitly_enabled(p.id, f.id))
            return true;
    return false;
}

// A template because package and feature records carry the same link fields. The records hold 8
// links; further ones are dropped, and the count covers only those written.
template <class Record> void put_links(Record &out, const ModPackage &p) {
    int n = 0;
    for (const ModAuthorLink &link : p.author_links) {
        if (n == 8) break;
        put(out.author_links[n].name, link.name);
        put(out.author_links[n].url, link.url);
        ++n;
    }
    out.author_link_count = n;
}

const ModOption *feature_option_at(const ModPackage &p, const char *feature, int index) {
    // The index falls only on options of the wanted feature, because && skips the decrement for
    // others. With options A1, B1, A2 and index 1 for feature A, A1 lowers it to 0, B1 is passed
    // over and A2 is returned.
    for (const ModOption &o : p.options)
        if (o.feature == feature && index-- == 0) return &o;
    return nullptr;
}

// The option's value in the selections, else its default: the legacy package's own values or the
// feature's, as resolution reads them.
std::string option_value(const RuntimeMods &s, const ModPackage &p, const ModOption &o) {
    return s.manager.feature_option_value(p.id, o.feature, o.id);
}

void fill_option(const RuntimeMods &s, const ModPackage &p, const ModOption &o, std::string value,
                 MorvekLauncherCModOption *out) {
    // Clears the whole record first, so fields not set below, such as disabled, read as 0.
    std::memset(out, 0, sizeof *out);
    put(out->id, o.id);
    put(out->label, o.label);
    put(out->description, o.description);
    put(out->group, o.group);
    put(out->value, value);
    put(out->default_value, o.default_value);
    // The launcher's numbers: 0 for a boolean, 1 for a choice, 2 for every other type.
    out->type = o.type == ModOptionType::boolean ? 0 : o.type == ModOptionType::choice ? 1 : 2;
    out->min = o.min;
    out->max = o.max;
    out->step = o.step;
    out->choice_count = static_cast<int>(o.choices.size());
    // An option can name another of the same feature that disables it while that one's current
    // value is "true". A name that finds no option leaves this one enabled.
    if (!o.disabled_by.empty())
        if (const ModOption *by = find_option(p, o.feature, o.disabled_by))
            out->disabled = option_value(s, p, *by) == "true";
}

// The index is used unchecked, so callers must have compared it with the number of choices.
void fill_choice(const ModOption &o, int index, MorvekLauncherCModChoice *out) {
    std::memset(out, 0, sizeof *out);
    put(out->value, o.choices[static_cast<size_t>(index)].value);
    put(out->label, o.choices[static_cast<size_t>(index)].label);
}

// Matches either side of a conflict, so one diagnostic between two features appears under both of
// them.
bool concerns(const ModResolution::Diagnostic &d, const char *package, const char *feature) {
    return (d.package == package && d.feature == feature) ||
           (d.other_package == package && d.other_feature == feature);
}

// Counts down as feature_option_at does, with hidden resources taking no index. The filter must
// stay the same as in provider_feature_resource_count, or the launcher's indices would point at
// other resources.
const ModResource *visible_resource_at(const ModPackage &p, const char *feature, int index) {
    for (const ModResource &r : p.resources)
        if (r.feature == feature && !r.hidden && index-- == 0) return &r;
    return nullptr;
}

/* [SECTION] Queries ------------------------------------------------------------------------- */

int provider_package_count(void *) { return static_cast<int>(state().manager.catalog.size()); }

int provider_package_get(void *, int index, MorvekLauncherCModPackage *out) {
    const RuntimeMods &s = state();
    // The lookup comes before the record is cleared, so on failure the caller's record is left
    // untouched.
    const ModPackage *p = out ? package_at(s, index) : nullptr;
    if (!p) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, p->id);
    put(out->version, p->version);
    put(out->name, p->name);
    put(out->author, p->author);
    put_links(*out, *p);
    put(out->description, p->description);
    put(out->license, p->license);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    // One directly enabled feature marks the package as enabled. An implicitly enabled one does
    // not set this flag, yet it still keeps the package from being removable.
    for (const ModFeature &f : p->features)
        if (s.manager.feature_enabled(p->id, f.id)) out->enabled = 1;
    out->option_count = static_cast<int>(p->options.size());
    out->removable = p->origin == ModPackageOrigin::installed && !in_use(s, *p);
    return 1;
}

int provider_option_get(void *, const char *package, int index, MorvekLauncherCModOption *out) {
    const RuntimeMods &s = state();
    // The index here runs over the options of all the package's features together, unlike in
    // provider_feature_option_get. Negative values are refused before the cast to size_t, which
    // would turn them into huge numbers.
    const ModPackage *p = package && out && index >= 0 ? s.manager.selected_package(package) : nullptr;
    if (!p || static_cast<size_t>(index) >= p->options.size()) return 0;
    const ModOption &o = p->options[static_cast<size_t>(index)];
    fill_option(s, *p, o, option_value(s, *p, o), out);
    return 1;
}

int provider_choice_get(void *, const char *package, const char *option, int index,
                        MorvekLauncherCModChoice *out) {
    const RuntimeMods &s = state();
    const ModPackage *p =
        package && option && out && index >= 0 ? s.manager.selected_package(package) : nullptr;
    if (!p) return 0;
    for (const ModOption &o : p->options) {
        // Only the first option with this id is considered, whatever feature it belongs to; an
        // index past its choices ends the search with 0.
        if (o.id != option) continue;
        if (static_cast<size_t>(index) >= o.choices.size()) return 0;
        fill_choice(o, index, out);
        return 1;
    }
    return 0;
}

int provider_version_count(void *, const char *package) {
    if (!package) return 0;
    const auto &catalog = state().manager.catalog;
    const auto it = catalog.find(package);
    return it == catalog.end() ? 0 : static_cast<int>(it->second.size());
}

int provider_version_get(void *, const char *package, int index, MorvekLauncherCModVersion *out) {
    const RuntimeMods &s = state();
    if (!package || !out || index < 0) return 0;
    const auto it = s.manager.catalog.find(package);
    if (it == s.manager.catalog.end() || static_cast<size_t>(index) >= it->second.size()) return 0;
    auto v = it->second.begin();
    // The index follows the order of the package's versions in the catalogue, the same container
    // provider_version_count measures.
    std::advance(v, index);
    const ModPackage *selected = s.manager.selected_package(package);
    std::memset(out, 0, sizeof *out);
    put(out->version, v->first);
    out->selected = selected && selected->version == v->first;
    // Only the selected version can be in use. If 1.0 is selected with a feature enabled and 1.1
    // is merely present, 1.0 is not removable, while 1.1 is if it was installed.
    out->removable =
        out->selected && in_use(s, *selected) ? 0 : v->second.origin == ModPackageOrigin::installed;
    return 1;
}

// The pointer refers to the session's own string, so it holds only until the next edit or commit
// changes that text; a caller that needs it longer must copy it.
const char *provider_error(void *) { return state().last_error.c_str(); }

int provider_feature_count(void *) {
    const RuntimeMods &s = state();
    size_t n = 0;
    // Features are numbered in one run across the selected versions of all packages, and a package
    // without a selected version adds none. provider_feature_get walks the catalogue by the same
    // rule, so the two must change together.
    for (const auto &[id, versions] : s.manager.catalog)
        if (const ModPackage *p = s.manager.selected_package(id)) n += p->features.size();
    return static_cast<int>(n);
}

int provider_feature_get(void *, int index, MorvekLauncherCModFeature *out) {
    const RuntimeMods &s = state();
    if (!out || index < 0) return 0;
    const ModPackage *p = nullptr;
    const ModFeature *f = nullptr;
    // What remains of the index after the packages already passed. With packages of 2, 3 and 4
    // features, index 4 becomes 2 after the first package and picks the third feature of the
    // second.
    size_t left = static_cast<size_t>(index);
    for (const auto &[id, versions] : s.manager.catalog) {
        const ModPackage *candidate = s.manager.selected_package(id);
        if (!candidate) continue;
        if (left < candidate->features.size()) {
            p = candidate;
            f = &candidate->features[left];
            break;
        }
        left -= candidate->features.size();
    }
    if (!f) return 0;
    std::memset(out, 0, sizeof *out);
    put(out->id, f->id);
    put(out->package_id, p->id);
    put(out->package_version, p->version);
    put(out->package_name, p->name);
    put(out->name, f->name);
    // A feature that names no author of its own shows the package's.
    put(out->author, f->author.empty() ? p->author : f->author);
    put_links(*out, *p);
    put(out->description, f->description);
    put(out->source_name, p->source_name);
    put(out->source_url, p->source_url);
    put(out->group, f->group);
    out->hidden = f->hidden;
    out->channel = static_cast<int>(f->channel);
    out->quick = s.manager.quick_visible(p->id, f->id);
    out->enabled = s.manager.feature_enabled(p->id, f->id);
    // Set by the feature itself or by the session's forced set, whose keys have the form
    // package/feature.
    out->vsync_off = f->vsync_off || vsync_forced_features().count(p->id + "/" + f->id);
    for (const ModOption &o : p->options)
        if (o.feature == f->id) ++out->option_count;
    // The feature record has room for one message, so the first diagnostic that concerns it is
    // taken; the full list is read through provider_diagnostic_count and provider_diagnostic_get.
    for (const ModResolution::Diagnostic &d : s.last_resolution.diagnostics)
        if (concerns(d, p->id.c_str(), f->id.c_str())) {
            put(out->diagnostic, d.message);
            out->has_diagnostic = 1;
            break;
        }
    return 1;
}

int provider_feature_option_get(void *, const char *package, const char *feature, int index,
                                MorvekLauncherCModOption *out) {
    const RuntimeMods &s = state();
    const ModPackage *p =
        package && feature && out && index >= 0 ? s.manager.selected_package(package) : nullptr;
    const ModOption *o = p ? feature_option_at(*p, feature, index) : nullptr;
    if (!o) return 0;
    fill_option(s, *p, *o, s.manager.feature_option_value(package, feature, o->id), out);
    return 1;
}

int provider_feature_choice_get(void *, const char *package, const char *feature, const char *option,
                                int index, MorvekLauncherCModChoice *out) {
    const RuntimeMods &s = state();
    if (!package || !feature || !option || !out || index < 0) return 0;
    const ModPackage *p = s.manager.selected_package(package);
    const ModOption *o = p ? find_option(*p, feature, option) : nullptr;
    if (!o || static_cast<size_t>(index) >= o->choices.size()) return 0;
    fill_choice(*o, index, out);
    return 1;
}

int provider_diagnostic_count(void *, const char *package, const char *feature) {
    if (!package || !feature) return 0;
    int n = 0;
    // Adds 1 for each match, once even if both sides name this feature, so the count agrees with
    // the indices provider_diagnostic_get accepts.
    for (const ModResolution::Diagnostic &d : state().last_resolution.diagnostics)
        n += concerns(d, package, feature);
    return n;
}

int provider_diagnostic_get(void *, const char *package, const char *feature, int index,
                            MorvekLauncherCModDiagnostic *out) {
    if (!package || !feature || !out || index < 0) return 0;
    for (const ModResolution::Diagnostic &d : state().last_resolution.diagnostics) {
        // Diagnostics that do not concern the feature are skipped before the index is lowered, so
        // it counts only matching ones.
        if (!concerns(d, package, feature) || index-- != 0) continue;
        std::memset(out, 0, sizeof *out);
        out->severity = 2;
        put(out->resource, d.resource);
        put(out->message, d.message);
        // The launcher shows the other side of the pair either way.
        const bool own = d.package == package && d.feature == feature;
        put(out->related_package, own ? d.other_package : d.package);
        put(out->related_feature, own ? d.other_feature : d.feature);
        return 1;
    }
    return 0;
}

int provider_feature_resource_count(void *, const char *package, const char *feature) {
    const ModPackage *p = package && feature ? state().manager.selected_package(package) : nullptr;
    if (!p) return 0;
    int n = 0;
    for (const ModResource &r : p->resources)
        n += r.feature == feature && !r.hidden;
    return n;
}

int provider_feature_resource_get(void *, const char *package, const char *feature, int index,
                                  MorvekLauncherCModResource *out) {
    const RuntimeMods &s = state();
    const ModPackage *p =
        package && feature && out && index >= 0 ? s.manager.selected_package(package) : nullptr;
    const ModResource *r = p ? visible_resource_at(*p, feature, index) : nullptr;
    if (!r) return 0;
    std::memset(out, 0, sizeof *out);
    const fs::path path = s.manager.feature_resource_path(package, feature, r->id);
    const std::string text = utf8(path);
    // With no path chosen, ready keeps the 0 from the cleared record.
    if (path.empty()) {
        put(out->status, "Not selected");
    } else {
        // The error_code overloads make a path that cannot be examined count as missing instead of
        // throwing an exception out through the launcher's C call.
        std::error_code ec;
        const bool folder = r->format == "folder" || r->format == "directory";
        out->ready = folder ? fs::is_directory(path, ec) : fs::is_regular_file(path, ec);
        put(out->status, out->ready ? "Selected" : "Selected path is missing");
    }
    // For a texture pack the validator's verdict and message replace the plain existence check
    // above.
    if (!r->texture_game_id.empty()) {
        const std::string key = r->texture_game_id + "\n" + text;
        auto it = texture_checks().find(key);
        // Each pair of game id and path is validated once and then answered from the cache,
        // however often the launcher reads the record. A pack changed on disk therefore keeps its
        // old verdict until a texture path is set again.
        if (it == texture_checks().end()) {
            char found[4096] = "", message[1024] = "";
            const int ok = gpu_hd_textures_validate_install(text.c_str(), r->texture_game_id.c_str(), found,
                                                            sizeof found, message, sizeof message);
            it = texture_checks().emplace(key, std::make_pair(ok != 0, std::string(message))).first;
        }
        put(out->status, it->second.second);
        out->ready = it->second.first;
    }
    put(out->id, r->id);
    put(out->label, r->label);
    put(out->description, r->description);
    put(out->path, text);
    put(out->file_patterns, r->file_patterns);
    put(out->file_description, r->file_description);
    out->required = r->required;
    put(out->format, r->format);
    return 1;
}

/* [SECTION] Edits --------------------------------------------------------------------------- */

int provider_install(void *, const char *archive) {
    if (!archive) return 0;
    RuntimeMods &s = state();
    std::string id, version, why;
    // Each step needs the one before it, and the first failure ends the call with its reason.
    // Steps already done are not undone here, so an archive can be installed although the scan or
    // the selection after it was refused.
    if (!s.manager.install_archive(from_utf8(archive), &id, &version, &why)) return refused(s, why);
    if (!s.manager.scan(&why)) return refused(s, why);
    if (!s.manager.select_version(id, version, &why)) return refused(s, why);
    return edited(s);
}

int provider_remove(void *, const char *package, const char *version) {
    // Null arguments return 0 without setting last_error, here and in the other edits that check
    // for null, so provider_error may then still hold the text of an earlier call.
    if (!package || !version) return 0;
    RuntimeMods &s = state();
    std::string why;
    return s.manager.remove_version(package, version, &why) ? edited(s) : refused(s, why);
}

int provider_enable(void *, const char *package, int enabled) {
    if (!package) return 0;
    RuntimeMods &s = state();
    std::string why;
    return s.manager.set_enabled(package, enabled != 0, &why) ? edited(s) : refused(s, why);
}

int provider_select(void *, const char *package, const char *version) {
    if (!package || !version) return 0;
    RuntimeMods &s = state();
    std::string why;
    return s.manager.select_version(package, version, &why) ? edited(s) : refused(s, why);
}

int provider_set_option(void *, const char *package, const char *option, const char *value) {
    if (!package || !option || !value) return 0;
    RuntimeMods &s = state();
    std::string why;
    return s.manager.set_option(package, option, value, &why) ? edited(s) : refused(s, why);
}

int provider_feature_enable(void *, const char *package, const char *feature, int enabled) {
    // The host function that plugins' requests use does the work, so null arguments are passed on
    // unchecked and this handler itself neither resolves nor sets last_error.
    return psx_mod_feature_enable(package, feature, enabled);
}

int provider_feature_set_option(void *, const char *package, const char *feature, const char *option,
                                const char *value) {
    return psx_mod_feature_set_option(package, feature, option, value);
}

int provider_feature_resource_set_path(void *, const char *package, const char *feature, const char *resource,
                                       const char *path) {
    if (!package || !feature || !resource || !path) return 0;
    RuntimeMods &s = state();
    std::string chosen = path;
    // An empty path skips the validation and goes to the manager as it is.
    if (const ModPackage *p = s.manager.selected_package(package); p && !chosen.empty())
        for (const ModResource &r : p->resources) {
            if (r.feature != feature || r.id != resource || r.texture_game_id.empty()) continue;
            // Drops every cached verdict, before the checks below can skip or refuse the pack, so
            // the next reading of any texture resource validates again.
            texture_checks().clear();
            // While the feature's "replacements" option is "false" the pack is not validated, and
            // the path is stored just as the launcher gave it.
            if (s.manager.feature_option_value(package, feature, "replacements") == "false") continue;
            char found[4096] = "", message[1024] = "";
            // A refused pack ends the call before anything is stored, so the earlier path stays.
            // An accepted one is stored under the location the validator wrote into found, which
            // may differ from the path that was picked.
            if (!gpu_hd_textures_validate_install(path, r.texture_game_id.c_str(), found, sizeof found,
                                                  message, sizeof message))
                return refused(s, message);
            chosen = found;
        }
    std::string why;
    return s.manager.set_feature_resource_path(package, feature, resource, from_utf8(chosen), &why)
               ? edited(s)
               : refused(s, why);
}

int provider_feature_set_quick(void *, const char *package, const char *feature, int quick) {
    if (!package || !feature) return 0;
    RuntimeMods &s = state();
    std::string why;
    // Does not go through edited: no new resolution is made, and after a success last_error keeps
    // its earlier text.
    return s.manager.set_quick_visible(package, feature, quick != 0, &why) ? 1 : refused(s, why);
}

/* [SECTION] Commits ------------------------------------------------------------------------- */

int commit_result(RuntimeMods &s, HostLaunchTimingScope &scope, bool ok, std::string why) {
    // Called while the caller's timing scope is still open, because set_ok must come before the
    // destructor writes the record. A failed commit leaves the scope unmarked, and it is recorded
    // all the same.
    if (!ok) return refused(s, std::move(why));
    s.last_error.clear();
    scope.set_ok();
    return 1;
}

int provider_commit(void *, const char *disc) {
    // Declared first so that it is destroyed last and its time covers the whole commit, including
    // the handling of the result.
    HostLaunchTimingScope scope(HostLaunchStage::provider_commit);
    std::string why;
    const bool ok = mod_runtime_prepare_for_launcher(disc ? disc : "", &why, {});
    return commit_result(state(), scope, ok, why);
}

int provider_commit_netplay(void *, const char *disc) {
    HostLaunchTimingScope scope(HostLaunchStage::provider_netplay_commit);
    const std::string image = disc ? disc : "";
    std::string why;
    // Starts as true because the last branch below returns no result; any text it leaves in why is
    // then ignored by commit_result.
    bool ok = true;
    // The order decides: a netplay profile is committed even when content negotiation is on, and
    // the mods are cleared only when neither applies.
    if (psx_mod_netplay_profile())
        ok = mod_runtime_commit_netplay(image, &why);
    else if (netplay_content_negotiation_enabled)
        ok = mod_runtime_commit_for_netplay(image, &why);
    else
        mod_runtime_clear_for_netplay(&why); // a vanilla session is always a success
    return commit_result(state(), scope, ok, why);
}

// Filled by position, so the entries must keep the order of the structure's fields, and the null
// entries hold the places of calls not offered here. The handlers ignore their first argument and
// work on state() instead. The table is not const because the two functions below write to it.
MorvekLauncherCModProvider g_provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
};

} // namespace

const void *mod_runtime_launcher_provider() {
    // Set by name on every call, which is harmless to repeat. The table has static storage, so the
    // returned pointer stays valid and the caller must not free it.
    g_provider.feature_set_quick = provider_feature_set_quick;
    return &g_provider;
}

// Writes to the one shared table, so the change also shows through a provider pointer handed out
// earlier.
void mod_runtime_set_hide_hidden_features(bool hide) { g_provider.hide_hidden = hide ? 1u : 0u; }

} // namespace VelkarothV4
