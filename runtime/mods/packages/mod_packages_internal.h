// Private to the mod packages library: the manifest reader's key helpers and its per-read state,
// shared by the units that read the manifest's tables, and the internal forms tests reach.
#ifndef PSX_MOD_PACKAGES_INTERNAL_H
#define PSX_MOD_PACKAGES_INTERNAL_H

#include <initializer_list>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <toml.hpp>

#include "mod_packages.h"

struct zip; // libzip's archive handle

namespace VelkarothV4 {

// Manifests are a few hundred KiB at most; this bounds what one scan can be made to hold.
constexpr uint64_t kModManifestMaxBytes = 4u << 20;

// read_file with another cap, so that tests reach the success path without 256 MiB files.
// Text for a message: bytes outside valid UTF-8 (and control bytes when asked) as \xNN, so that a
// hostile name cannot cut a message short or garble the terminal it is printed on.
std::string shown_in_message(std::string_view text, bool controls);
bool read_file_capped(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> &bytes,
                      std::string *error);

// The reader over text already in memory, as read_manifest reads the file's text, under the same
// guards; path is where the package's files are looked for and what messages name.
bool read_manifest_text_for_test(const std::string &text, const std::filesystem::path &path,
                                 ModPackage &package, std::string *error);

/* Catalogue -------------------------------------------------------------------------------- */
using ModCatalog = std::map<std::string, std::map<std::string, ModPackage>>;

// Removes the developer-channel features and everything they own; false when no feature is left.
bool strip_developer_features(ModPackage &package);
// The version a selection names (no fallback when it is missing), or the highest by
// compare_semver, ties to the first in byte order. Null when there is none.
const ModPackage *find_selected(const ModCatalog &catalog, std::string_view package_id,
                                const ModSelection &selection);
// Exactly one feature, the synthesised "legacy" one: switched as a whole.
bool is_legacy_package(const ModPackage &package);

/* Selections ------------------------------------------------------------------------------- */
// ">=", "<=", "*", ">", "<", "^" (same major, both valid) in that order; anything else byte-exact.
bool version_satisfies(std::string_view version, std::string_view requirement);
// Switches on what feature_id's requires_feature constraints name, recursively; visiting breaks
// cycles along the current chain only. error gets "<feature>: has an invalid feature requirement".
bool apply_feature_requirements(const ModPackage &package, ModSelection &selection,
                                const std::string &feature_id, std::set<std::string> &visiting,
                                std::string *error);
// Switches off, pass after pass until nothing changes, every feature whose requirement fails.
void cascade_unsatisfied_feature_requirements(const ModPackage &package, ModSelection &selection);
// Every constraint in order; at the first failure its feature and reason.
bool package_constraints_satisfied(const ModPackage &package, const ModSelection &selection,
                                   std::string *failing_feature, std::string *reason);
// The selection's value, else the option's default, else empty text.
std::string effective_option_value(const ModPackage &package, const ModSelection &selection,
                                   std::string_view feature_id, std::string_view option_id);
// Every condition's value equals the option's effective value (an empty map matches).
bool conditions_match(const ModPackage &package, const ModSelection &selection, std::string_view feature_id,
                      const ModConditions &conditions);

/* Resource paths --------------------------------------------------------------------------- */
// The user's path, else the package's own default (checked to stay inside its folder, and
// final when declared), else generated. Empty when none applies.
std::filesystem::path effective_resource_path(const ModPackage &package, const ModSelection &selection,
                                              std::string_view feature_id, std::string_view resource_id,
                                              const std::filesystem::path &generated);

/* Resolution ------------------------------------------------------------------------------- */
// One resolution in progress, shared by the units of its stages. active holds the plan's own
// copies of the active packages (in plan.package_storage), so that nothing of it points into the
// manager's catalogue.
struct PlanBuilder {
    const ModPackageManager &manager;
    ModResolution &plan;
    bool skip_prepared = false;
    std::map<std::string, ModSelection> effective;    // the effective selections
    std::map<std::string, const ModPackage *> active; // package id -> the plan's copy

    // The package's effective selection, or a default one.
    const ModSelection &selection_of(const std::string &package_id) const;
};

// A package's writes: its declarative patches (after its derived discs), or its built-in
// resolver's, appended to plan.writes; failures to plan.errors.
void add_declarative_writes(PlanBuilder &b, const ModPackage &package, const ModSelection &selection);
void add_builtin_writes(PlanBuilder &b, const ModPackage &package, const ModSelection &selection);
// The derived discs of an enabled declarative legacy package.
void add_derived_discs(PlanBuilder &b, const ModPackage &package, const ModSelection &selection);
// Overlays, plugins and resources, with verified media loaded once per package.
void add_package_contributions(PlanBuilder &b, const ModPackage &package, const ModSelection &selection);
// Drops every duplicate and clash of the assembled plan, reporting each clash.
void check_plan(ModResolution &plan);
// The canonical text of a checked plan, one line per item, each ended by a line feed. false, with
// the owner of the field in error, when a field holds a line break that could forge a line.
bool plan_fingerprint_text(const ModResolution &plan, const std::string &disc_sha256,
                           const std::map<std::string, ModSelection> &effective, std::string &text,
                           std::string &error);

/* state.toml ------------------------------------------------------------------------------- */
// A TOML basic string: LF, CR, '"' and '\' escaped, other control bytes but tab as \u00XX.
std::string quote_toml(std::string_view text);

/* Archives --------------------------------------------------------------------------------- */
constexpr uint32_t kArchiveMaxEntries = 4096;
constexpr uint64_t kArchiveMaxExpanded = 268435456; // declared uncompressed total

// One accepted entry of an archive's central directory.
struct ArchiveEntry {
    uint64_t index = 0;  // libzip's index, directory order
    std::string name;    // as stored, '\' turned into '/'; a folder keeps its trailing '/'
    std::string path;    // the normalised relative path it extracts to
    uint16_t method = 0; // 0 stored, 8 deflate
    uint32_t crc32 = 0;
    uint64_t compressed_size = 0;
    uint64_t size = 0;
    uint64_t local_offset = 0; // of its local header
    bool is_directory = false;
};

// An archive opened over bytes held by the caller, which must outlive it.
class ArchiveReader {
  public:
    ArchiveReader() = default;
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;
    ~ArchiveReader();

    // Every check that needs no disk: the end record, the directory, each entry's method, name,
    // kind, size and uniqueness, and a manifest.toml file at the root. false with one message.
    bool open(std::span<const uint8_t> bytes, std::string &error);
    const std::vector<ArchiveEntry> &entries() const { return entries_; }
    // One file entry's bytes, exactly its declared size and checksum, into out (replaced).
    bool read(const ArchiveEntry &entry, std::vector<uint8_t> &out, std::string &error);

  private:
    ::zip *zip_ = nullptr;
    std::span<const uint8_t> bytes_;
    std::vector<ArchiveEntry> entries_;
};

namespace mod_manifest {

// A broken rule: the reader's one handler turns the message into "<path>: <message>".
[[noreturn]] inline void fail(const std::string &message) { throw std::runtime_error(message); }

// The key of a table, or null. Throws the library's type error when table is not a table.
inline const toml::value *member(const toml::value &table, const std::string &key) {
    const toml::table &t = table.as_table();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// The three manners: required (missing or mistyped ends the read with the library's error),
// optional (absent gives the default, mistyped the library's error), lenient (absent or mistyped
// gives the default).
template <typename T> T required(const toml::value &table, const std::string &key) {
    return toml::find<T>(table, key);
}
template <typename T> T optional(const toml::value &table, const std::string &key, T fallback) {
    const toml::value *v = member(table, key);
    return v ? toml::get<T>(*v) : fallback;
}
inline std::string lenient_string(const toml::value &table, const std::string &key, std::string fallback) {
    const toml::value *v = member(table, key);
    return v && v->is_string() ? v->as_string().str : fallback;
}
inline int64_t lenient_int(const toml::value &table, const std::string &key, int64_t fallback) {
    const toml::value *v = member(table, key);
    return v && v->is_integer() ? v->as_integer() : fallback;
}
inline bool lenient_bool(const toml::value &table, const std::string &key, bool fallback) {
    const toml::value *v = member(table, key);
    return v && v->is_boolean() ? v->as_boolean() : fallback;
}

// Every key of table must be one of allowed; the first other one, in byte order of the keys,
// fails with prefix followed by the key.
void check_keys(const toml::value &table, std::initializer_list<std::string_view> allowed,
                const std::string &prefix);

// One read of one manifest. The steps run in the order read_document calls them; each throws at
// the first broken rule.
struct Reader {
    const toml::value &root;
    ModPackage &pkg;
    bool feature_style = false; // the top-level table has a "feature" key

    void gate(int32_t version, const char *message) const {
        if (pkg.format_version < version) fail(message);
    }
    // The feature that owns an entry: its "feature" key in a feature-style package, else "legacy".
    std::string entry_feature(const toml::value &entry) const;

    void header(const std::filesystem::path &manifest_path);
    void targets_dependencies_conflicts();
    void features();
    void options();
    void resources();
    void constraints();
    void requirements();
    void patches();
    void overlays();
    void plugins();
    void derived_discs();
    void host_only_rule();

    // The condition keys of an entry (when_option, when_value, when), checked against the
    // options of feature; name is the entry's kind in the messages.
    ModConditions read_conditions(const toml::value &entry, const std::string &feature,
                                  const std::string &name) const;
};

// Every step over a parsed manifest.
void read_document(const toml::value &root, const std::filesystem::path &manifest_path, ModPackage &package);

std::string path_utf8(const std::filesystem::path &path);

} // namespace mod_manifest
} // namespace VelkarothV4

#endif
