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
 *   [SECTION] Manifest reader      ModPackageManager::read_manifest
 *   [SECTION] Verified media       load_mod_media, read_disc_sector
 *
 * Records are plain copyable values. Every text is the manifest's UTF-8 bytes and every comparison
 * is byte-wise and case-sensitive. Nothing here keeps state or takes a lock: one thread at a time
 * uses a package, and the free functions may run on any thread.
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

/* [SECTION] Manifest reader ---------------------------------------------------------------- */
class ModPackageManager {
  public:
    // Reads and checks one manifest.toml completely. false at the first fault, with
    // "<path>: <message>" in error (which may be null); package is then to be discarded. Never
    // throws, never writes a file, never waits on one.
    static bool read_manifest(const std::filesystem::path &manifest_path, ModPackage &package,
                              std::string *error);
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
