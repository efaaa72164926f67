// The manifest.toml reader: the guarded parse, the one handler that turns the first broken rule
// into "<path>: <message>", the order of the whole read, and the header, target, dependency,
// conflict, feature, option, condition, resource and requirement tables. Patches, constraints
// and the contributions that close the read have units of their own.
#include <algorithm>

#include "config.h"
#include "mod_packages_internal.h"

namespace VelkarothV4 {
namespace mod_manifest {

namespace {

// Formats that make a resource count as verified media on their own: naming one obliges the entry
// to give size and sha256, even if it wrote neither.
bool verified_format(const std::string &format) { return format == "psx-disc" || format == "n64-rom"; }

} // namespace

// Refuses any key outside the allowed list. The library's tables have no fixed order, so the
// smallest unknown key is reported rather than the first one met, which keeps the message the same
// from run to run: with unknown keys "zeta" and "alfa" the error names "alfa".
void check_keys(const toml::value &table, std::initializer_list<std::string_view> allowed,
                const std::string &prefix) {
    const toml::table &t = table.as_table();
    const std::string *first = nullptr;
    for (const auto &[key, value] : t) {
        (void)value;
        if (std::find(allowed.begin(), allowed.end(), key) != allowed.end()) continue;
        // The pointer refers to a key held by the table itself, so it stays valid after the loop
        // as long as the table isn't changed in between.
        if (!first || key < *first) first = &key;
    }
    if (first) fail(prefix + *first);
}

// In a package with [[feature]] tables an entry must name its owner. Without them every entry
// belongs to "legacy", the id that features() gives to the single feature it builds, so the later
// owner lookups work the same way for both styles.
std::string Reader::entry_feature(const toml::value &entry) const {
    return feature_style ? required<std::string>(entry, "feature") : std::string("legacy");
}

// Has to run before the other stages, because they read what it stores: format_version, id, name,
// folder and prepare. Nearly all values are fetched first and judged afterwards, so a missing
// required key is reported ahead of a bad format_version or package id.
void Reader::header(const std::filesystem::path &manifest_path) {
    const int64_t format_version = required<int64_t>(root, "format_version");
    pkg.id = required<std::string>(root, "id");
    pkg.version = required<std::string>(root, "version");
    pkg.name = required<std::string>(root, "name");
    pkg.author = optional<std::string>(root, "author", "");
    if (const toml::value *links = member(root, "author_link")) {
        for (const toml::value &entry : links->as_array()) {
            ModAuthorLink link;
            link.name = required<std::string>(entry, "name");
            link.url = required<std::string>(entry, "url");
            // Only links already stored are compared, so the second of two equal names fails. The
            // match is exact: "Docs" and "docs" count as different names.
            const bool repeated = std::any_of(pkg.author_links.begin(), pkg.author_links.end(),
                                              [&](const ModAuthorLink &l) { return l.name == link.name; });
            if (link.name.empty() || repeated) fail("empty or duplicate author link name");
            if (!valid_web_url(link.url)) fail("author link URL must use http or https");
            pkg.author_links.push_back(std::move(link));
        }
    }
    pkg.description = optional<std::string>(root, "description", "");
    pkg.license = optional<std::string>(root, "license", "");
    pkg.source_name = optional<std::string>(root, "source_name", "");
    pkg.source_url = optional<std::string>(root, "source_url", "");
    // The fallback name is filled in only next to a URL. A source_name without a URL is kept as
    // written, and with neither key both fields stay empty.
    if (!pkg.source_url.empty()) {
        if (!valid_web_url(pkg.source_url)) fail("source URL must use http or https");
        if (pkg.source_name.empty()) pkg.source_name = "Project page";
    }
    pkg.resolver = optional<std::string>(root, "resolver", "declarative");
    pkg.save_compatibility = optional<std::string>(root, "save_compatibility", "shared");
    // Without the key, the channel keeps whatever the freshly reset ModPackage holds. features()
    // later hands the result to each feature as its starting channel.
    if (const toml::value *channel = member(root, "channel"))
        if (!mod_channel_from_name(toml::get<std::string>(*channel), pkg.channel))
            fail("channel must be stable, experimental or developer");
    // Base folder for the overlay payloads and derived disc patches, whose manifest paths are
    // relative to it.
    pkg.folder = manifest_path.parent_path();

    // Judged on the 64-bit value as written, so that no huge number wraps into the range.
    if (format_version < 1 || format_version > 11) fail("unsupported format_version");
    // The range check has passed, so the narrowing can't lose anything. The field must be set
    // before the prepare rule below, which compares it with 9.
    pkg.format_version = int32_t(format_version);
    if (!valid_mod_id(pkg.id)) fail("invalid package id");
    if (!parse_semver(pkg.version).valid) fail("invalid semantic version");
    if (pkg.name.empty()) fail("package name is empty");
    if (pkg.resolver != "declarative" && !pkg.resolver.starts_with("builtin:"))
        fail("resolver must be declarative or builtin:<id>");
    if (pkg.save_compatibility != "shared" && pkg.save_compatibility != "isolated")
        fail("save_compatibility must be shared or isolated");
    // Empty means that the package has no preparer. resources() relies on this field when it
    // decides whether input-only resources may appear at all.
    pkg.prepare = lenient_string(root, "prepare", "");
    if (!pkg.prepare.empty() && (!valid_mod_id(pkg.prepare) || pkg.format_version < 9))
        fail("media preparation requires format_version 9 and a valid provider id");
}

// A target's disc hash may be left out at this stage. overlays() comes back to the stored targets
// and insists on a full hash once the package has an overlay.
void Reader::targets_dependencies_conflicts() {
    if (const toml::value *targets = member(root, "target")) {
        for (const toml::value &entry : targets->as_array()) {
            ModTarget t;
            t.game_id = required<std::string>(entry, "game_id");
            t.exe_sha256 = optional<std::string>(entry, "exe_sha256", "");
            t.disc_sha256 = optional<std::string>(entry, "disc_sha256", "");
            if (t.game_id.empty()) fail("target game_id is empty");
            pkg.targets.push_back(std::move(t));
        }
    }
    // Covers both a missing key and an array with no entries.
    if (pkg.targets.empty()) fail("package has no [[target]] entries");

    if (const toml::value *deps = member(root, "dependency")) {
        for (const toml::value &entry : deps->as_array()) {
            ModRequirement d;
            d.id = required<std::string>(entry, "id");
            d.version = optional<std::string>(entry, "version", "*");
            if (!valid_mod_id(d.id)) fail("invalid dependency id");
            pkg.dependencies.push_back(std::move(d));
        }
    }

    // Unlike targets and dependencies this is a plain array of strings, not of tables, and an
    // element of another type makes the conversion throw.
    if (const toml::value *conflicts = member(root, "conflicts")) {
        pkg.conflicts = toml::get<std::vector<std::string>>(*conflicts);
        for (const std::string &id : pkg.conflicts)
            if (!valid_mod_id(id)) fail("invalid conflict id");
    }
}

// Builds the list that each later owner lookup searches, so it has to run before the options,
// resources and contributions. The style depends on the key being present, not on the number of
// entries: an empty feature array is still feature style and fails at the end of this method.
void Reader::features() {
    if (!feature_style) {
        // The stand-alone feature borrows its name, author, description and channel from the
        // header, which must therefore be read already. Its id matches the one entry_feature()
        // returns.
        ModFeature f;
        f.id = "legacy";
        f.name = pkg.name;
        f.author = pkg.author;
        f.description = pkg.description;
        f.channel = pkg.channel;
        f.legacy = true;
        pkg.features.push_back(std::move(f));
        return;
    }
    // No null test is needed here: feature_style is true only when read_document() found this key
    // in the same root.
    for (const toml::value &entry : member(root, "feature")->as_array()) {
        ModFeature f;
        f.id = required<std::string>(entry, "id");
        f.name = required<std::string>(entry, "name");
        f.author = optional<std::string>(entry, "author", "");
        f.description = optional<std::string>(entry, "description", "");
        f.group = optional<std::string>(entry, "group", "General");
        f.default_enabled = lenient_bool(entry, "default_enabled", false);
        f.hidden = lenient_bool(entry, "hidden", false);
        f.quick = lenient_bool(entry, "quick", false);
        const toml::value *vsync = member(entry, "vsync");
        // Both texts are converted before either key is gated, so a value of the wrong type is
        // reported ahead of a format_version error.
        const std::string vsync_text = vsync ? toml::get<std::string>(*vsync) : std::string();
        const toml::value *channel = member(entry, "channel");
        const std::string channel_text = channel ? toml::get<std::string>(*channel) : std::string();
        if (vsync) {
            gate(11, "feature vsync requires format_version 11");
            if (vsync_text != "off") fail("feature vsync must be \"off\"");
            f.vsync_off = true;
        }
        // The package channel is the default and is replaced only when the feature names its own.
        f.channel = pkg.channel;
        if (channel) {
            gate(6, "per-feature channel requires format_version 6");
            if (!mod_channel_from_name(channel_text, f.channel))
                fail("channel must be stable, experimental or developer");
        }
        // The lookup sees only the features stored so far. The push has to stay after it, or each
        // feature would find itself and be refused as a duplicate.
        if (!valid_mod_id(f.id) || find_feature(pkg, f.id)) fail("invalid or duplicate feature id");
        if (f.name.empty()) fail("feature name is empty");
        pkg.features.push_back(std::move(f));
    }
    if (pkg.features.empty()) fail("package has no [[feature]] entries");
}

// Turns the three option types into one shape whose default is always text. Must follow
// features(), since an option with an unknown owner is refused, and must precede every call of
// read_conditions(), which looks options up by feature and id.
void Reader::options() {
    if (const toml::value *options = member(root, "option")) {
        for (const toml::value &entry : options->as_array()) {
            ModOption o;
            o.feature = entry_feature(entry);
            o.id = required<std::string>(entry, "id");
            o.label = required<std::string>(entry, "label");
            o.description = optional<std::string>(entry, "description", "");
            o.group = optional<std::string>(entry, "group", "General");
            o.disabled_by = optional<std::string>(entry, "disabled_by", "");
            const std::string type = required<std::string>(entry, "type");
            // Ids need to be unique only within one feature, so two features may each own an
            // option called "scale".
            if (!find_feature(pkg, o.feature)) fail("option references unknown feature");
            if (!valid_mod_id(o.id) || find_option(pkg, o.feature, o.id))
                fail("invalid or duplicate option id");
            if (type == "boolean") {
                o.type = ModOptionType::boolean;
                o.default_value = lenient_string(entry, "default", "false");
                if (o.default_value != "true" && o.default_value != "false")
                    fail("boolean default must be true or false");
            } else if (type == "choice") {
                o.type = ModOptionType::choice;
                o.default_value = required<std::string>(entry, "default");
                // A missing choice array makes toml::find throw. An empty one gets past the loop
                // but then fails below, because no declared value can equal the default.
                for (const toml::value &c : toml::find(entry, "choice").as_array())
                    o.choices.push_back(
                        {required<std::string>(c, "value"), required<std::string>(c, "label")});
                const bool declared =
                    std::any_of(o.choices.begin(), o.choices.end(),
                                [&](const ModChoice &c) { return c.value == o.default_value; });
                if (!declared) fail("choice default is not declared");
            } else if (type == "integer") {
                o.type = ModOptionType::integer;
                o.min = required<int64_t>(entry, "min");
                o.max = required<int64_t>(entry, "max");
                o.step = lenient_int(entry, "step", 1);
                // The tests run left to right, so the step is known to be positive before it
                // divides. With min 10, max 50 and step 15, a default of 40 gives 30 % 15 = 0 and
                // passes, while 45 gives 35 % 15 = 5 and fails. Only the default has to lie on a
                // step counted from min, not max: here the steps reach 40 and the next would be
                // 55.
                const int64_t def = required<int64_t>(entry, "default");
                // The difference is taken unsigned: default >= min is known by then, and bounds
                // of INT64_MIN and INT64_MAX must not overflow.
                if (o.min > o.max || o.step <= 0 || def < o.min || def > o.max ||
                    (uint64_t(def) - uint64_t(o.min)) % uint64_t(o.step) != 0)
                    fail("invalid integer bounds/default");
                o.default_value = std::to_string(def);
            } else {
                fail("unknown option type");
            }
            pkg.options.push_back(std::move(o));
        }
    }
    // A second pass, because disabled_by may name an option that is declared further down the
    // manifest.
    for (const ModOption &o : pkg.options) {
        if (o.disabled_by.empty()) continue;
        // Tested on its own since a boolean option that names itself would satisfy the lookup that
        // follows.
        if (o.disabled_by == o.id) fail("option disabled_by references itself");
        const ModOption *by = find_option(pkg, o.feature, o.disabled_by);
        if (!by || by->type != ModOptionType::boolean)
            fail("option disabled_by must name a boolean option in the same feature");
    }
}

// Merges the two spellings of a condition, the when_option/when_value pair and the when table,
// into one map, then checks each pair against the options of the owning feature. An empty map
// means the entry has no conditions. The name argument only shapes the error text.
ModConditions Reader::read_conditions(const toml::value &entry, const std::string &feature,
                                      const std::string &name) const {
    ModConditions conditions;
    const std::string when_option = optional<std::string>(entry, "when_option", "");
    const std::string when_value = optional<std::string>(entry, "when_value", "");
    // Emptiness is compared, not presence: two blank texts count as no condition, while one filled
    // and one blank text fail.
    if (when_option.empty() != when_value.empty())
        fail(name + " condition requires both when_option and when_value");
    if (!when_option.empty()) conditions[when_option] = when_value;
    if (const toml::value *when = member(entry, "when")) {
        // The library's tables are unordered; pairs are taken in byte order of their keys.
        std::vector<std::pair<std::string, std::string>> pairs;
        for (const auto &[key, value] : when->as_table())
            pairs.emplace_back(key, toml::get<std::string>(value));
        // Sorting makes the conflict that gets reported independent of the table's hash order.
        std::sort(pairs.begin(), pairs.end());
        for (auto &[key, value] : pairs) {
            // emplace leaves an existing entry alone, so repeating a condition is harmless as long
            // as the values agree. With when_option "mode" and when_value "hd", a when table
            // holding mode = "hd" adds nothing, and one holding mode = "sd" fails.
            const auto [it, added] = conditions.emplace(key, value);
            if (!added && it->second != value) fail(name + " has conflicting conditions for " + key);
        }
    }
    // The value must suit the option it names, for example one of the declared values of a choice,
    // so a condition can't refer to a setting the option doesn't offer.
    for (const auto &[option_id, value] : conditions) {
        const ModOption *o = find_option(pkg, feature, option_id);
        if (!o) fail(name + " references unknown option");
        if (!valid_option_value(*o, value)) fail(name + " condition has invalid option value");
    }
    return conditions;
}

// The absent table returns before the version gate, so older manifests without resources still
// load. Runs after header(), for prepare, and before overlays(), which looks resources up as
// payload sources.
void Reader::resources() {
    const toml::value *resources = member(root, "resource");
    if (!resources) return;
    gate(5, "resources require format_version 5");
    for (const toml::value &entry : resources->as_array()) {
        ModResource r;
        r.feature = entry_feature(entry);
        r.id = required<std::string>(entry, "id");
        r.label = required<std::string>(entry, "label");
        r.description = lenient_string(entry, "description", "");
        r.file_patterns = lenient_string(entry, "file_patterns", "");
        r.file_description = lenient_string(entry, "file_description", "");
        r.texture_game_id = lenient_string(entry, "texture_game_id", "");
        r.format = lenient_string(entry, "format", "file");
        r.required = lenient_bool(entry, "required", false);
        // Any one of the three signs is enough, and then size and sha256 both become mandatory: an
        // entry with only a sha256 fails for lack of a size.
        const bool verified = member(entry, "size") || member(entry, "sha256") || verified_format(r.format);
        if (verified) {
            gate(8, "verified media requires format_version 8");
            const int64_t size = required<int64_t>(entry, "size");
            std::string sha256 = required<std::string>(entry, "sha256");
            // Both ends of the size range are allowed. A verified entry must be a single file or
            // one of the verified formats, so "folder" with a hash is refused here although it is
            // a valid format for an unverified resource.
            if (size < 1 || size > 536870912 || !is_lower_sha256(sha256) ||
                (r.format != "file" && !verified_format(r.format)))
                fail("invalid verified media identity or format");
            // Size and hash are stored only for verified entries. overlays() uses these two fields
            // to tell whether a resource can serve as a payload.
            r.size = size;
            r.sha256 = std::move(sha256);
        }
        r.shared_source = lenient_string(entry, "shared_source", "");
        r.input_only = lenient_bool(entry, "input_only", false);
        r.hidden = lenient_bool(entry, "hidden", false);
        r.default_path = lenient_string(entry, "default", "");
        // A default points inside the package, so it is limited to plain files and folders:
        // verified media, input-only entries and shared sources can't have one.
        if (!r.default_path.empty()) {
            const bool folder_or_file = r.format == "file" || r.format == "folder" || r.format == "directory";
            if (!safe_archive_name(r.default_path) || verified || r.input_only || !r.shared_source.empty() ||
                !folder_or_file)
                fail("resource default must be a safe package-relative file or folder");
        }
        if (r.input_only || r.hidden || !r.shared_source.empty())
            gate(9, "source bindings require format_version 9");
        // These two rules form a chain: shared_source needs input_only, and input_only needs a
        // package-level prepare, so a shared source in a package without a preparer is refused.
        if (!r.shared_source.empty() && (!r.input_only || !valid_mod_id(r.shared_source)))
            fail("shared_source requires an input resource and valid id");
        if (r.input_only && pkg.prepare.empty()) fail("source inputs require a trusted preparer");
        if (!find_feature(pkg, r.feature)) fail("resource references unknown feature");
        if (!valid_mod_id(r.id) || find_resource(pkg, r.feature, r.id))
            fail("invalid or duplicate resource id");
        if (r.label.empty()) fail("resource label is empty");
        // Verified entries had their format checked above, so this mainly stops an unknown format
        // on an entry with neither size nor hash.
        if (r.format != "file" && r.format != "folder" && r.format != "directory" &&
            !verified_format(r.format))
            fail("unsupported resource format");
        pkg.resources.push_back(std::move(r));
    }
}

// Ties a feature to a feature of another package. The ids are checked for form only, since the
// other package isn't at hand during this read.
void Reader::requirements() {
    const toml::value *requirements = member(root, "requirement");
    if (!requirements) return;
    if (!feature_style) fail("requirements require explicit [[feature]] ownership");
    gate(7, "requirements require format_version 7");
    for (const toml::value &entry : requirements->as_array()) {
        // Unknown keys are refused so that a misspelled optional key, such as "verison", is an
        // error instead of silently leaving the version at "*".
        check_keys(entry,
                   {"feature", "package", "version", "requires_feature", "when_option", "when_value", "when"},
                   "requirement has unknown field: ");
        ModFeatureRequirement r;
        r.feature = required<std::string>(entry, "feature");
        if (!find_feature(pkg, r.feature)) fail("requirement references unknown feature");
        r.package = required<std::string>(entry, "package");
        r.requires_feature = required<std::string>(entry, "requires_feature");
        r.version = lenient_string(entry, "version", "*");
        if (!valid_mod_id(r.package) || !valid_mod_id(r.requires_feature))
            fail("requirement references an invalid id");
        if (r.package == pkg.id)
            fail("requirement names its own package; use a requires_feature [[constraint]] instead");
        if (r.version.empty()) fail("requirement version is empty");
        // The conditions are resolved against the options of the feature that owns the
        // requirement, not against those of the required package.
        r.conditions = read_conditions(entry, r.feature, "requirement");
        pkg.feature_requirements.push_back(std::move(r));
    }
}

// Starts from an empty package, so nothing from an earlier read survives. When a stage throws, the
// package keeps what was filled in up to then, so a caller should use it only after a successful
// read.
void read_document(const toml::value &root, const std::filesystem::path &manifest_path, ModPackage &package) {
    package = ModPackage{};
    // The package style is settled once, before any stage runs, by whether the feature key exists.
    Reader reader{root, package, member(root, "feature") != nullptr};
    reader.header(manifest_path);
    reader.targets_dependencies_conflicts();
    reader.features();
    // From here on conditions can be resolved, and the resources that follow must be complete
    // before overlays() refers to them.
    reader.options();
    reader.resources();
    reader.constraints();
    reader.requirements();
    reader.patches();
    reader.overlays();
    reader.plugins();
    reader.derived_discs();
    // Must stay last among the stages: it searches the finished lists of patches, overlays,
    // resources, requirements and plugins.
    reader.host_only_rule();
}

namespace {

// Runs the callable and turns an exception into a false result with the path in front of the
// message. The error pointer may be null, and its text is left untouched on success. Exceptions
// not derived from std::exception pass through to the caller.
template <typename Read>
bool guarded(const std::filesystem::path &manifest_path, std::string *error, const Read &read) {
    try {
        read();
        return true;
    } catch (const std::exception &e) {
        if (error) *error = path_utf8(manifest_path) + ": " + e.what();
        return false;
    }
}

} // namespace
} // namespace mod_manifest

// Loading and parsing happen inside the guard together with the rule checks, so an unreadable file
// and a broken rule reach the caller in the same form.
bool ModPackageManager::read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                                      std::string *error) {
    return mod_manifest::guarded(manifest_path, error, [&] {
        const toml::value root = read_config_toml(manifest_path, kModManifestMaxBytes);
        mod_manifest::read_document(root, manifest_path, package);
    });
}

// Takes the same route as read_manifest() but parses text already in memory. The path still
// matters: it prefixes errors, and its parent becomes the package folder, from which overlay
// payloads and derived disc patches are read.
bool read_manifest_text_for_test(const std::string &text, const std::filesystem::path &path,
                                 ModPackage &package, std::string *error) {
    return mod_manifest::guarded(path, error, [&] {
        const toml::value root = parse_config_toml_text(text, mod_manifest::path_utf8(path));
        mod_manifest::read_document(root, path, package);
    });
}

} // namespace VelkarothV4
