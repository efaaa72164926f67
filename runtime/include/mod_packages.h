/* Mod packages: the in-memory form of one package version, the text and file rules the package
 * manager shares, the reader of manifest.toml, option constraints, and verified media.
 *
 * Index
 *   [SECTION] Enumerations         channels, origins, option and constraint kinds, patch targets
 *   [SECTION] Package records      ModPackage and its element records, in manifest order
 *   [SECTION] Lookups              find_feature, find_option, find_resource, channel names
 *   [SECTION] Shared rules         ids, URLs, versions, safe names, hex, encodings, integers
 *   [SECTION] Files and digests    read_file, hex_bytes, fingerprint_text
 *   [SECTION] Options              valid_option_value, constraint_satisfied
 *   [SECTION] Selections           ModSelection, ModFeatureSelection, constraint evaluation
 *   [SECTION] Plan records         ModResolution and its records, byte_resource
 *   [SECTION] Package manager      ModPackageManager: catalogue, selections, state.toml,
 *                                  resource paths, effective selections, archive installation,
 *                                  resolution into a plan, resource preparation
 *   [SECTION] Verified media       load_mod_media, read_disc_sector
 *
 * Records are plain copyable values. Every text is the manifest's UTF-8 bytes and every comparison
 * is byte-wise and case-sensitive. Nothing here takes a lock: one thread at a time uses a package
 * or a manager, and the free functions may run on any thread.
 */
#ifndef PSX_MOD_PACKAGES_H
#define PSX_MOD_PACKAGES_H

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace PS1 {
class ISOReader;
}

namespace VelkarothV4 {

/* [SECTION] Enumerations ------------------------------------------------------------------- */
enum class ModChannel : int32_t { stable = 0, experimental = 1, developer = 2 };
enum class ModPackageOrigin : int32_t { bundled = 0, installed = 1 };
enum class ModOptionType : int32_t { boolean = 0, choice = 1, integer = 2 };
enum class ModConstraintKind : int32_t { ordered_integer = 0, requires_feature = 1 };
enum class ModOrderDirection : int32_t { nondecreasing = 0, nonincreasing = 1 };
// Where a patch or an overlay writes: a guest address of the boot executable, or a byte offset
// into the disc in raw (2352-byte) or user-data (2048-byte) sector space.
enum class ModPatchTarget : int32_t { main_exe = 0, disc_raw = 1, disc_user = 2 };
// How an option's integer becomes guard bytes (widths 1, 2, 4 and 8).
enum class ModValueEncoding : int32_t { u8 = 0, u16le = 1, u32le = 2, mips_lui_ori_u32 = 3 };
enum class ModIntegerPredicateOp : int32_t { eq = 0, ne = 1, lt = 2, le = 3, gt = 4, ge = 5 };

// The manifest texts of the two enumerations above, in value order; the parsers walk them.
struct ModValueEncodingNames {
    static constexpr std::pair<std::string_view, ModValueEncoding> values[] = {
        {"u8", ModValueEncoding::u8},
        {"u16le", ModValueEncoding::u16le},
        {"u32le", ModValueEncoding::u32le},
        {"mips_lui_ori_u32", ModValueEncoding::mips_lui_ori_u32}};
};
struct ModIntegerPredicateOpNames {
    static constexpr std::pair<std::string_view, ModIntegerPredicateOp> values[] = {
        {"eq", ModIntegerPredicateOp::eq}, {"ne", ModIntegerPredicateOp::ne},
        {"lt", ModIntegerPredicateOp::lt}, {"le", ModIntegerPredicateOp::le},
        {"gt", ModIntegerPredicateOp::gt}, {"ge", ModIntegerPredicateOp::ge}};
};

/* [SECTION] Package records ---------------------------------------------------------------- */
// Option id to the value text it must have; ordered byte-wise, each id once.
using ModConditions = std::map<std::string, std::string>;

struct ModAuthorLink {
    std::string name; // non-empty, unique within the package
    std::string url;  // http:// or https://
};

struct ModTarget {
    std::string game_id;     // non-empty
    std::string exe_sha256;  // may be empty; its form is checked only where overlays need it
    std::string disc_sha256; // may be empty
};

struct ModRequirement {
    std::string id;            // another package's id
    std::string version = "*"; // version requirement text
};

struct ModFeature {
    std::string id;
    std::string name; // non-empty
    std::string author;
    std::string description;
    std::string group = "General";
    ModChannel channel = ModChannel::stable; // the package's unless the feature names its own
    bool default_enabled = false;
    bool hidden = false;
    bool legacy = false; // the one feature made for a manifest without [[feature]] tables
    bool quick = false;
    bool host_only = false; // owns "host_only" plugins and nothing else that changes the game
    bool vsync_off = false;
};

struct ModChoice {
    std::string value;
    std::string label;
};

struct ModOption {
    std::string feature; // owning feature ("legacy" in a legacy package)
    std::string id;      // unique per feature
    std::string label;
    std::string description;
    std::string group = "General";
    ModOptionType type = ModOptionType::boolean;
    std::string default_value; // "true"/"false", a choice value, or the integer in decimal
    int64_t min = 0;           // integer options only
    int64_t max = 0;
    int64_t step = 1;
    std::vector<ModChoice> choices; // choice options, manifest order
    std::string disabled_by;        // a boolean option of the same feature, or empty
};

struct ModConstraint {
    std::string feature;
    ModConstraintKind kind = ModConstraintKind::ordered_integer;
    ModOrderDirection direction = ModOrderDirection::nondecreasing; // ordered constraints
    std::vector<std::string> options;                               // ordered constraints
    std::string requires_feature;
    std::string requires_option; // may be empty
    std::string requires_value;  // may be empty
};

struct ModFeatureRequirement {
    std::string feature;          // the owning feature of this package
    std::string package;          // another package's id
    std::string version = "*";    // version requirement text
    std::string requires_feature; // a feature of that package
    ModConditions conditions;     // applies while every listed option of feature has its value
};

struct ModResource {
    std::string feature;
    std::string id; // unique per feature
    std::string label;
    std::string description;
    std::string file_patterns;    // free text for launchers' file pickers
    std::string file_description; // free text, the same
    std::string texture_game_id;  // stored unchanged
    std::string format = "file";  // file, folder, directory, psx-disc or n64-rom
    bool required = false;
    int64_t size = 0;          // verified media: 1..512 MiB; 0 when not verified
    std::string sha256;        // verified media: 64 lower-case hex digits
    std::string shared_source; // source-binding id shared between packages, or empty
    bool input_only = false;   // read only by the package's preparer
    bool hidden = false;
    std::string default_path; // package-relative default (manifest key "default")
};

struct ModPatchField {
    int64_t offset = 0;           // inside the guard
    std::vector<uint8_t> replace; // literal field; empty for a dynamic one
    std::string option;           // dynamic field
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t addend = 0;
};

// One guarded patch, in exactly one form: replace, replace_from (replace_from_option set) or
// fields.
struct ModPatch {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::main_exe;
    uint64_t address = 0;          // guest address (main_exe) or disc byte offset
    std::vector<uint8_t> expected; // the guard, never empty once read
    std::vector<uint8_t> replace;  // as long as expected in the replace form
    std::string replace_from_option;
    ModValueEncoding encoding = ModValueEncoding::u8;
    int64_t replace_from_offset = 0; // where the value sits inside expected
    int64_t addend = 0;
    bool omit_when_default = false;
    std::string when_option; // the first condition (smallest option id), or empty
    std::string when_value;
    ModConditions conditions;
    bool has_when_integer = false;
    std::string when_integer_option;
    ModIntegerPredicateOp when_integer_op = ModIntegerPredicateOp::eq;
    int64_t when_integer_value = 0;
    std::vector<ModPatchField> fields;
    int64_t order = 0;
};

// One disc overlay: offset .. offset + size of the target's space replaced by a payload file of
// the package or a slice of a verified file resource.
struct ModOverlay {
    std::string feature;
    ModPatchTarget target = ModPatchTarget::disc_raw; // never main_exe
    uint64_t offset = 0;
    std::filesystem::path path; // the package folder joined with "file"; empty for a resource
    std::string resource;       // resource overlays
    int64_t resource_offset = 0;
    std::string sha256;          // of the payload
    std::string expected_sha256; // of the stock bytes under the range, or empty
    uint64_t size = 0;
    ModConditions conditions;
    bool has_when_feature = false;
    std::string when_feature_package;
    std::string when_feature_id;
    bool when_feature_enabled = true;
    int64_t order = 0;
};

struct ModPlugin {
    std::string feature;
    std::string id;
    ModConditions conditions;
    int64_t order = 0;
    bool netplay_local_view = false; // at most one of the four roles
    bool netplay_input = false;
    bool netplay_host_output = false;
    bool netplay_host_only = false;
};

struct ModDerivedDisc {
    std::string kind = "vcdiff";
    std::filesystem::path patch_path; // an existing regular file once read
    std::string patch_sha256;
    uint64_t output_size = 0;
    std::string output_sha256;
    std::string when_option;
    std::string when_value;
    ModConditions conditions; // against the feature "legacy"
};

// One package version as its manifest describes it. Every sequence keeps manifest order.
struct ModPackage {
    int32_t format_version = 0;
    std::string id;
    std::string version;
    std::string name;
    std::string author;
    std::vector<ModAuthorLink> author_links;
    std::string description;
    std::string license;
    std::string source_name;
    std::string source_url;
    std::string resolver = "declarative"; // or "builtin:" and a resolver id
    std::string prepare;                  // media preparer id, empty for none
    std::string save_compatibility = "shared";
    ModChannel channel = ModChannel::stable;
    ModPackageOrigin origin = ModPackageOrigin::installed; // set by the catalogue scan
    bool shadows_bundled = false;                          // set by the catalogue scan
    std::filesystem::path folder;                          // the manifest's folder
    std::vector<ModTarget> targets;
    std::vector<ModRequirement> dependencies;
    std::vector<std::string> conflicts;
    std::vector<ModFeature> features;
    std::vector<ModOption> options;
    std::vector<ModConstraint> constraints;
    std::vector<ModFeatureRequirement> feature_requirements;
    std::vector<ModPatch> patches;
    std::vector<ModOverlay> overlays;
    std::vector<ModPlugin> plugins;
    std::vector<ModResource> resources;
    std::vector<ModDerivedDisc> derived_discs;
};

/* [SECTION] Lookups ------------------------------------------------------------------------ */
// Linear scans in manifest order; the pointers stay valid while the package is not changed.
const ModFeature *find_feature(const ModPackage &package, std::string_view id);
const ModOption *find_option(const ModPackage &package, std::string_view feature, std::string_view id);
const ModResource *find_resource(const ModPackage &package, std::string_view feature, std::string_view id);

const char *mod_channel_name(ModChannel channel);                       // "stable" for unknown values
bool mod_channel_from_name(std::string_view text, ModChannel &channel); // exact names; else untouched

/* [SECTION] Shared rules ------------------------------------------------------------------- */
// 1 to 96 bytes of a-z, 0-9, '-', '.', '_', with no '.' at either end.
bool valid_mod_id(std::string_view text);
bool valid_web_url(std::string_view text); // begins with "http://" or "https://"
// 64 digits 0-9 and a-f.
bool is_lower_sha256(std::string_view text);

struct ParsedSemver {
    int64_t major = 0;
    int64_t minor = 0;
    int64_t patch = 0;
    std::string prerelease; // everything after the first '-'
    bool valid = false;
};
ParsedSemver parse_semver(std::string_view text);
// Negative, zero or positive as a orders before, with or after b. Valid versions compare by
// number, then a release after its pre-releases, then pre-release texts byte-wise; when either
// text is not a version the whole texts compare byte-wise.
int compare_semver(std::string_view a, std::string_view b);

// Whether a relative name ('/' and '\' both separators) stays inside its folder, judged on the
// text alone. normalised, when given, receives the lexical form with '/' separators.
bool safe_archive_name(std::string_view name, std::string *normalised = nullptr);

// Hex digits in pairs; '_' and white space are dropped first. An empty text gives no bytes.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t> &bytes);
bool parse_value_encoding(std::string_view text, ModValueEncoding &encoding);      // else untouched
bool parse_integer_predicate_op(std::string_view text, ModIntegerPredicateOp &op); // else untouched
// Exactly the decimal text of a signed 64-bit value: no '+', no leading zero, no "-0", no blanks.
bool parse_canonical_int64(std::string_view text, int64_t &value);

/* [SECTION] Files and digests -------------------------------------------------------------- */
constexpr uint64_t kModReadFileLimit = 268435456; // 256 MiB

// The whole regular file (links followed). "cannot open <path>" when it is missing, not a regular
// file or cannot be opened; "archive is too large" when it holds more than 256 MiB (judged by its
// size before anything is read); "cannot read <path>" when reading fails. Never waits on a FIFO.
bool read_file(const std::filesystem::path &path, std::vector<uint8_t> &bytes, std::string *error);

std::string hex_bytes(const std::vector<uint8_t> &bytes); // two lower-case digits per byte
std::string fingerprint_text(std::string_view text);      // SHA-256 as 64 lower-case digits

/* [SECTION] Options ------------------------------------------------------------------------ */
// Whether text is a value the option can take: "true"/"false", a declared choice, or a canonical
// integer within the bounds on the step grid.
bool valid_option_value(const ModOption &option, std::string_view text);

// An ordered_integer constraint over the values value_of gives for its option ids. false with a
// reason naming the two option labels that are out of order; false without a reason for another
// kind. reason may be null.
bool constraint_satisfied(const ModPackage &package, const ModConstraint &constraint,
                          const std::function<std::string(const std::string &)> &value_of,
                          std::string *reason);

/* [SECTION] Selections ------------------------------------------------------------------- */
// The user's choice for one feature of a feature-style package.
struct ModFeatureSelection {
    bool enabled = false;                         // the chosen state
    bool enabled_set = false;                     // enabled holds a choice; else default_enabled applies
    std::map<std::string, std::string> values;    // option id -> value text
    std::map<std::string, std::string> resources; // resource id -> path text (UTF-8)
};

// The user's choice for one package. A package without one behaves as a default ModSelection.
struct ModSelection {
    bool enabled = false;                                // a legacy package's one switch
    std::string version;                                 // empty: the highest installed version
    std::map<std::string, std::string> values;           // a legacy package's option values
    std::map<std::string, ModFeatureSelection> features; // per feature of a feature-style package
};

// The on rule: the legacy feature is on when selection.enabled is; another feature when its entry
// holds a choice that is on, or, without a choice, when it is on by default.
bool mod_feature_on(const ModPackage &package, const ModSelection &selection, const ModFeature &feature);

// The selection's entry for a feature; null for an unknown or the legacy feature, or no entry.
const ModFeatureSelection *find_feature_selection(const ModPackage &package, const ModSelection &selection,
                                                  std::string_view feature_id);

// A constraint of the package under a selection; constraints of features that are off hold.
// reason (may be null) is written only on false.
bool runtime_constraint_satisfied(const ModPackage &package, const ModSelection &selection,
                                  const ModConstraint &constraint, std::string *reason);

// The value an option has under the selection, or prospective_value when all three prospective
// pointers are given and name this option.
std::string prospective_option_value(const ModPackage &package, const ModSelection &selection,
                                     std::string_view feature_id, std::string_view option_id,
                                     const std::string *prospective_feature,
                                     const std::string *prospective_option,
                                     const std::string *prospective_value);

/* [SECTION] Plan records ------------------------------------------------------------------- */
// The checked plan resolution makes from the catalogue and the selections. A plain value: copies
// share the package copies of package_storage, which packages points into, so a kept plan stays
// valid whatever becomes of the manager's catalogue.
struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0; // relative to address, inside the guard
            std::vector<uint8_t> bytes;
        };
        ModPatchTarget target = ModPatchTarget::main_exe;
        uint64_t address = 0;
        std::vector<uint8_t> guard; // must be found at address before anything is written
        std::vector<uint8_t> bytes; // a plain write: as long as guard; empty for a sparse one
        std::vector<Field> fields;  // a sparse write: sorted, disjoint, inside the guard
        std::string package;
        std::string feature;
    };
    struct Overlay {
        ModPatchTarget target = ModPatchTarget::disc_raw;
        uint64_t offset = 0;
        std::vector<uint8_t> payload;
        std::string sha256;          // of payload
        std::string expected_sha256; // of the stock bytes, or empty
        std::string package;
        std::string feature;
    };
    struct DerivedDisc {
        std::string kind = "vcdiff";
        std::filesystem::path patch_path;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package;
    };
    struct Plugin {
        std::string id;
        std::string package;
        std::string feature;
        bool netplay_local_view = false;
        bool netplay_input = false;
        bool netplay_host_output = false;
        bool netplay_host_only = false;
    };
    struct Resource {
        std::string package;
        std::string feature;
        std::string id;
        std::filesystem::path path;
        std::string format;
        std::string sha256;
        std::shared_ptr<const std::vector<uint8_t>> data; // verified media, or null
    };
    struct Diagnostic {
        std::string message;  // also in errors
        std::string resource; // key of the contested thing
        std::string package;  // the side that raised it
        std::string feature;
        std::string other_package; // the side it clashed with
        std::string other_feature;
    };
    struct ImplicitFeature {
        std::string package; // on only because of a requirement
        std::string feature;
        std::string required_by_package;
        std::string required_by_feature;
    };

    bool ok = false;
    std::string fingerprint;                  // 64 lower-case hex digits when ok
    std::vector<const ModPackage *> packages; // into package_storage, in dependency order
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections; // the effective selections
    std::vector<std::string> errors;
    std::vector<std::shared_ptr<const ModPackage>> package_storage; // owns what packages points to
};

// What a built-in resolver sees of the plan being made; lives for one resolver call.
struct ModBuiltinResolverContext {
    const std::map<std::string, const ModPackage *> *active_packages = nullptr;
    const std::map<std::string, ModSelection> *selections = nullptr;
};

// The key of one contested byte: "main_exe:0x0-0x1", "disc_user:0x9300-0x9301".
std::string byte_resource(ModPatchTarget target, uint64_t address);

/* [SECTION] Package manager ---------------------------------------------------------------- */
// Reports how far a long step is (a fraction, or -1 when unknown) with a message; false cancels.
using ModProgressFn = std::function<bool(float, const std::string &)>;

// What a media preparer is handed for one feature of one package; made afresh for each call.
struct ModPrepareContext {
    const ModPackage *package = nullptr; // the selected version being prepared
    std::string feature_id;
    std::filesystem::path source_path;                   // the disc image the game runs from
    std::filesystem::path import_dir;                    // where preparers put what they make
    std::filesystem::path program_dir;                   // the mods root's parent folder
    std::map<std::string, std::filesystem::path> inputs; // the feature's input_only resources
    ModProgressFn progress;                              // may be empty
};

// Everything known about the packages under one mods root and the user's choices for them.
//
//   <root>/bundled/<id>/<version>/    versions that ship with the game
//   <root>/installed/<id>/<version>/  versions the user installed
//   <root>/packages/<id>/<version>/   the old layout, moved into installed/ by every scan
//   <root>/state.toml                 the saved choices
//   <root>/.staging/                  installations and removals in progress
//
// A plain value type: copies are deep, and a moved-from manager holds empty containers. No
// operation but set_quick_visible saves; none takes a lock. Every error pointer may be null.
class ModPackageManager {
  public:
    // Resource key: package id, feature id, resource id.
    using ResourceKey = std::tuple<std::string, std::string, std::string>;

    std::map<ResourceKey, std::filesystem::path> generated_resource_defaults; // absolute, never saved
    std::filesystem::path root;
    bool developer_features_enabled = true;
    std::vector<std::string> scan_messages; // the last scan's problems, in the order met
    std::map<std::string, std::map<std::string, ModPackage>> catalog; // id -> version -> package
    std::vector<std::string> ignored_package_ids;                     // left out by scans
    std::map<std::string, ModSelection> selections;
    std::map<std::string, bool> quick_mods;                      // "<package>/<feature>" -> visible
    std::map<std::string, std::filesystem::path> shared_sources; // shared source id -> path

    explicit ModPackageManager(std::filesystem::path mods_root = {});
    ModPackageManager(const ModPackageManager &) = default;
    ModPackageManager &operator=(const ModPackageManager &) = default;
    ModPackageManager(ModPackageManager &&other) noexcept;
    ModPackageManager &operator=(ModPackageManager &&other) noexcept;

    // Reads and checks one manifest.toml completely. false at the first fault, with
    // "<path>: <message>" in error (which may be null); package is then to be discarded. Never
    // throws, never writes a file, never waits on one.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                              std::string *error);

    // Catalogue.
    void set_root(std::filesystem::path mods_root); // keeps quick_mods, scan_messages, ignored ids
    std::filesystem::path installed_root() const;
    std::filesystem::path bundled_root() const;
    // Moves the old layout's versions, then reads bundled/ and installed/ into a new catalogue.
    // Unreadable manifests are scan_messages; false only when a folder cannot be listed.
    bool scan(std::string *error);
    const ModPackage *selected_package(std::string_view package_id) const;
    const ModFeature *selected_feature(std::string_view package_id, std::string_view feature_id) const;
    std::vector<std::string> dormant_selections() const; // selected ids with no version installed

    // Package selections. A refused change leaves the selections as they were.
    bool set_enabled(const std::string &package_id, bool enabled, std::string *error);
    bool select_version(const std::string &package_id, const std::string &version, std::string *error);
    bool set_option(const std::string &package_id, const std::string &option_id, const std::string &value,
                    std::string *error);
    // Deletes an installed version nothing uses, moving it aside first so that no half-deleted
    // version is left in installed/.
    bool remove_version(const std::string &package_id, const std::string &version, std::string *error);

    // Feature selections, with the package's requirements and constraints applied.
    bool set_feature_enabled(const std::string &package_id, const std::string &feature_id, bool enabled,
                             std::string *error);
    bool set_feature_option(const std::string &package_id, const std::string &feature_id,
                            const std::string &option_id, const std::string &value, std::string *error);
    bool feature_enabled(std::string_view package_id, std::string_view feature_id) const;
    std::string feature_option_value(std::string_view package_id, std::string_view feature_id,
                                     std::string_view option_id) const;
    // The same over a plan's effective selections.
    std::string feature_option_value(const ModResolution &plan, std::string_view package_id,
                                     std::string_view feature_id, std::string_view option_id) const;

    // Resource paths.
    bool set_feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                   const std::string &resource_id, const std::filesystem::path &chosen,
                                   std::string *error);
    bool set_generated_feature_resource_default(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id,
                                                const std::filesystem::path &relative, std::string *error);
    std::filesystem::path generated_resource_default(const std::string &package_id,
                                                     const std::string &feature_id,
                                                     const std::string &resource_id) const;
    std::filesystem::path feature_resource_path(const std::string &package_id, const std::string &feature_id,
                                                const std::string &resource_id) const;

    // The selections once every cross-package feature requirement is applied; changes nothing.
    std::map<std::string, ModSelection>
    effective_selections(std::vector<ModResolution::ImplicitFeature> *implicit,
                         std::vector<ModResolution::Diagnostic> *diagnostics,
                         std::vector<std::string> *messages) const;
    bool feature_implicitly_enabled(std::string_view package_id, std::string_view feature_id) const;

    // state.toml. save_state replaces the file whole or leaves it as it was; a file that failed
    // to load is moved aside to state.toml.bad[.N] before the first save overwrites it.
    bool save_state(std::string *error);
    bool load_state(std::string *error);
    bool quick_visible(std::string_view package_id, std::string_view feature_id) const;
    bool set_quick_visible(const std::string &package_id, const std::string &feature_id, bool visible,
                           std::string *error); // saves; the old overrides come back when that fails

    // The checked plan for one game: every problem of the catalogue and the selections in errors,
    // and, only when there is none, the writes, overlays, derived disc, plugins and resources with
    // their fingerprint. exe_sha256 and disc_sha256 are lower-case hex, empty when unknown;
    // skip_prepared leaves out what preparing packages draw from their resources. Never throws.
    ModResolution resolve(const std::string &game_id, const std::string &exe_sha256,
                          const std::string &disc_sha256, bool skip_prepared) const;
    // Runs the registered preparer of every enabled feature of every package that declares one
    // and targets game_id, and records the verified outputs as the features' resource paths. All
    // or nothing: on false selections are as they were and error holds the reason.
    bool prepare_resources(const std::string &game_id, const std::filesystem::path &source_path,
                           const std::filesystem::path &import_dir, std::string *error, bool alternate,
                           const ModProgressFn &progress);

    // Installs a package archive as installed/<id>/<version> and adds it to the catalogue. The
    // archive is untrusted: every refusal leaves installed/ and the catalogue as they were.
    bool install_archive(const std::filesystem::path &archive, std::string *package_id, std::string *version,
                         std::string *error);

  private:
    void migrate_legacy_root();
    bool scan_root(const std::filesystem::path &dir, ModPackageOrigin origin, std::string *error);

    // The state.toml the last load_state could not read whole, by its file identity, so that
    // only that very file is set aside, whichever copy of the manager saves first.
    struct DamagedState {
        bool pending = false;
        uint64_t device = 0;
        uint64_t inode = 0;
    } damaged_state;
};

/* [SECTION] Verified media ----------------------------------------------------------------- */
// Loads a file, a cartridge image ("n64-rom", brought to big-endian order) or a disc's data track
// as 2048-byte sectors ("psx-disc") and accepts it only when those bytes have exactly size and
// sha256. out is reset first and set only on success; error (may be null) gets the reason.
bool load_mod_media(const std::filesystem::path &path, std::string_view format, uint64_t size,
                    std::string_view sha256, std::shared_ptr<const std::vector<uint8_t>> &out,
                    std::string *error);
// The 2048 user bytes of sector lba of an open reader (mode 1 or mode 2 form 1 layout of a raw
// sector, or the stored user data); throws std::runtime_error with the reason.
void read_disc_sector(PS1::ISOReader &reader, uint32_t lba, uint8_t *destination);

} // namespace VelkarothV4

#endif
