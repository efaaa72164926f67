// Private to the mod packages library: the manifest reader's key helpers and its per-read state,
// shared by the units that read the manifest's tables, and the internal forms tests reach.
#ifndef PSX_MOD_PACKAGES_INTERNAL_H
#define PSX_MOD_PACKAGES_INTERNAL_H

#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>

#include <toml.hpp>

#include "mod_packages.h"

namespace VelkarothV4 {

// Manifests are a few hundred KiB at most; this bounds what one scan can be made to hold.
constexpr uint64_t kModManifestMaxBytes = 4u << 20;

// read_file with another cap, so that tests reach the success path without 256 MiB files.
bool read_file_capped(const std::filesystem::path &path, uint64_t limit, std::vector<uint8_t> &bytes,
                      std::string *error);

// The reader over text already in memory, as read_manifest reads the file's text, under the same
// guards; path is where the package's files are looked for and what messages name.
bool read_manifest_text_for_test(const std::string &text, const std::filesystem::path &path,
                                 ModPackage &package, std::string *error);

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
