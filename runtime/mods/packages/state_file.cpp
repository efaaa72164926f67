// state.toml: the user's selections, quick-list overrides and shared source paths, written by our
// own writer in one fixed layout and read back with the TOML library. A save replaces the file
// whole or not at all; a file that could not be read whole is moved aside before the first save
// would overwrite what the load could not keep.
#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "config.h"
#include "mod_packages_internal.h"
#include "platform.h"

namespace VelkarothV4 {

namespace fs = std::filesystem;
using mod_manifest::path_utf8;

namespace {

// 4 << 20 is 4194304 bytes; load_state passes it to the TOML reader as the size limit for
// state.toml.
constexpr uint64_t kStateMaxBytes = 4u << 20;

// Returns false so that a caller can report and leave in one statement. A null error pointer is
// allowed; the message is then dropped.
bool fail(std::string *error, std::string message) {
    if (error) *error = std::move(message);
    return false;
}

// Spells out the ASCII ranges instead of asking the locale, since TOML bare keys are limited to
// these characters. An empty key is not bare and has to be quoted.
bool bare_key(std::string_view key) {
    return !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
               c == '_';
    });
}

// Quoting keeps a key in one piece: a.b written bare would be read back as key b inside a table a.
std::string key_text(std::string_view key) { return bare_key(key) ? std::string(key) : quote_toml(key); }

const char *bool_text(bool value) { return value ? "true" : "false"; }

// The header attaches to the array entry written last, so [package.values] must follow its own
// [[package]] keys before the next entry starts. An empty map writes nothing, and the load turns
// the missing table back into an empty map.
void write_table(std::string &out, const char *header, const std::map<std::string, std::string> &entries) {
    if (entries.empty()) return;
    out += header;
    out += '\n';
    for (const auto &[key, value] : entries)
        out += key_text(key) + " = " + quote_toml(value) + "\n";
}

std::string shown(std::string_view text) { return shown_in_message(text, false); }

// The key of the first text of the manager that a TOML document cannot hold, or empty.
std::string first_unsavable(const ModPackageManager &m) {
    // A TOML document must be UTF-8, while strings and native paths in memory can hold arbitrary
    // bytes.
    const auto bad = [](std::string_view text) { return !valid_utf8(text); };
    // A bad value is reported by its key alone. The key goes through shown() because it may itself
    // be the text that is not valid.
    const auto in_map = [&](const std::map<std::string, std::string> &entries, const std::string &prefix) {
        for (const auto &[key, value] : entries)
            if (bad(key) || bad(value)) return prefix + shown(key);
        return std::string();
    };
    for (const auto &[key, visible] : m.quick_mods) {
        (void)visible;
        if (bad(key)) return "quick_mods." + shown(key);
    }
    for (const auto &[id, path] : m.shared_sources)
        if (bad(id) || bad(path.native())) return "sources." + shown(id);
    for (const auto &[id, selection] : m.selections) {
        const std::string package = "package." + shown(id);
        // The id is tested before what hangs below it, so the reported name points at the
        // outermost bad part.
        if (bad(id)) return package;
        if (bad(selection.version)) return package + ".version";
        if (std::string key = in_map(selection.values, package + ".values."); !key.empty()) return key;
        for (const auto &[feature_id, chosen] : selection.features) {
            const std::string feature = "feature." + shown(id) + "/" + shown(feature_id);
            if (bad(feature_id)) return feature;
            if (std::string key = in_map(chosen.values, feature + ".values."); !key.empty()) return key;
            if (std::string key = in_map(chosen.resources, feature + ".resources."); !key.empty()) return key;
        }
    }
    return {};
}

// save_state compares this text byte for byte with the file, so equal state has to give equal
// text: nothing that varies between runs, such as a time, may go in. The result depends on the
// catalog as well as on the selections, through find_selected.
std::string state_document(const ModPackageManager &m) {
    // Top-level keys must come before the first table header, or they would belong to that table.
    // The 2 is what makes load_state go on to read the [[feature]] entries.
    std::string out = "format_version = 2\n";
    if (!m.quick_mods.empty()) {
        out += "\n[quick_mods]\n";
        // Keys made by set_quick_visible have the form package/feature. The slash is not allowed
        // in a bare key, so they are quoted without asking bare_key.
        for (const auto &[key, visible] : m.quick_mods)
            out += quote_toml(key) + " = " + bool_text(visible) + "\n";
    }
    if (!m.shared_sources.empty()) {
        out += "\n[sources]\n";
        for (const auto &[id, path] : m.shared_sources)
            out += quote_toml(id) + " = " + quote_toml(path.native()) + "\n";
    }
    for (const auto &[id, selection] : m.selections) {
        out += "\n[[package]]\nid = " + quote_toml(id) + "\n";
        // An empty version is left out; load_state supplies the same empty string when the key is
        // absent.
        if (!selection.version.empty()) out += "version = " + quote_toml(selection.version) + "\n";
        // A package-level switch and values mean something for a legacy package only.
        const ModPackage *package = find_selected(m.catalog, id, selection);
        if (package && is_legacy_package(*package)) {
            out += std::string("enabled = ") + bool_text(selection.enabled) + "\n";
            write_table(out, "[package.values]", selection.values);
        }
    }
    for (const auto &[id, selection] : m.selections) {
        const ModPackage *package = find_selected(m.catalog, id, selection);
        for (const auto &[feature_id, chosen] : selection.features) {
            bool enabled = chosen.enabled;
            // load_state marks each feature it reads as explicitly set, so a switch the user never
            // touched is written with the feature's default. With default_enabled true, enabled
            // false and enabled_set false, the file gets true; writing the raw false would come
            // back as a choice to turn it off. If the package or feature is not found, the stored
            // value is written as it is.
            if (!chosen.enabled_set && package)
                if (const ModFeature *f = find_feature(*package, feature_id)) enabled = f->default_enabled;
            // [[feature]] is a top-level array, not nested in [[package]], so each entry carries
            // the package id that load_state uses to put it back under its selection.
            out += "\n[[feature]]\npackage_id = " + quote_toml(id) + "\nid = " + quote_toml(feature_id) +
                   "\nenabled = " + bool_text(enabled) + "\n";
            write_table(out, "[feature.values]", chosen.values);
            write_table(out, "[feature.resources]", chosen.resources);
        }
    }
    return out;
}

// The errno text at the end of a durable write's message ("<what> "<path>": <text>").
std::string system_text(const std::string &err) {
    // Searches from the end because the path may contain the same three characters. A message
    // ending in state.toml": No space left on device yields No space left on device; one without
    // the separator is returned whole.
    const size_t at = err.rfind("\": ");
    return at == std::string::npos ? err : err.substr(at + 3);
}

// Throws so that nested parsing code can give up from any depth. The catch in load_state turns it
// into an error message and marks the file as damaged, so call it only beneath that try block.
[[noreturn]] void refuse(const std::string &message) { throw std::runtime_error(message); }

// The keys of a table in byte order, so that the first problem reported is always the same one.
std::vector<std::pair<std::string, const toml::value *>> sorted_entries(const toml::value &table) {
    // The pointers refer into the table passed in, so the result must not outlive it.
    std::vector<std::pair<std::string, const toml::value *>> out;
    for (const auto &[key, value] : table.as_table())
        out.emplace_back(key, &value);
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return out;
}

// Brings scalars to the text form the selections use: true becomes "true" and 5 becomes "5". A
// missing table gives an empty map; other types, such as a float or an array, are refused with the
// caller's message. write_table emits only strings, so the other two branches serve files that
// hold unquoted values.
std::map<std::string, std::string> read_values(const toml::value &entry, const char *message) {
    std::map<std::string, std::string> values;
    const toml::value *table = mod_manifest::member(entry, "values");
    if (!table) return values;
    for (const auto &[key, value] : sorted_entries(*table)) {
        if (value->is_boolean())
            values[key] = bool_text(value->as_boolean());
        else if (value->is_integer())
            values[key] = std::to_string(value->as_integer());
        else if (value->is_string())
            values[key] = value->as_string().str;
        else
            refuse(message);
    }
    return values;
}

} // namespace

// Produces a TOML basic string. Bytes from 0x80 up are copied unchanged, so the text must already
// be valid UTF-8; save_state checks that before it builds the document.
std::string quote_toml(std::string_view text) {
    std::string out;
    // Room for the text and its two quotes; escapes can make the string grow beyond it.
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the < 0x20
        // test as a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if ((u < 0x20 && c != '\t') || u == 0x7F) {
            // TOML allows no other control character in a string, not even escaped as itself.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", u);
            out += escape;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// True means that state.toml was found to hold the current state or was just written with it.
bool ModPackageManager::save_state(std::string *error) {
    // Comes before anything on disk is touched, so unsavable text leaves the directory and the old
    // file as they were.
    if (const std::string key = first_unsavable(*this); !key.empty())
        return fail(error, "cannot save state: " + key);
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(error, "cannot create mods directory: " + ec.message());
    const fs::path path = root / "state.toml";
    const fs::path tmp = root / "state.toml.tmp";

    if (damaged_state.pending) {
        struct stat st {};
        // Device and inode tell whether the path still names the file that failed to load. If
        // another process has replaced it since, there is nothing to move aside and the mark is
        // simply dropped.
        const bool same = ::stat(path.c_str(), &st) == 0 && uint64_t(st.st_dev) == damaged_state.device &&
                          uint64_t(st.st_ino) == damaged_state.inode;
        if (same) {
            fs::path aside;
            int e = EEXIST;
            // Starts as EEXIST to enter the loop, then tries state.toml.bad, state.toml.bad.2,
            // state.toml.bad.3 and so on until a name is free or another error ends it.
            for (unsigned n = 1; e == EEXIST; ++n) {
                aside =
                    root / (n == 1 ? std::string("state.toml.bad") : "state.toml.bad." + std::to_string(n));
                // RENAME_NOREPLACE makes the test for a free name and the move one step, so an
                // earlier kept copy is not overwritten.
                e = ::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0
                        ? 0
                        : errno;
                if (e == EINVAL || e == ENOSYS) { // no such flag on this file system
                    std::error_code probe;
                    // symlink_status does not follow links, so even a dangling link counts as a
                    // taken name. Setting EEXIST sends the loop on to the next number.
                    if (fs::symlink_status(aside, probe).type() != fs::file_type::not_found)
                        e = EEXIST;
                    else
                        e = ::rename(path.c_str(), aside.c_str()) == 0 ? 0 : errno;
                }
            }
            // Returns with the pending mark still set: the damaged file stays where it is and the
            // next save tries again to move it.
            if (e)
                return fail(error, "cannot move the damaged " + path_utf8(path) +
                                       " aside: " + std::error_code(e, std::generic_category()).message());
            std::fprintf(stderr, "velkaroth: mods: %s could not be read whole; it was kept as %s\n",
                         path_utf8(path).c_str(), path_utf8(aside).c_str());
        }
        // Cleared after the move and also when the file was a different one, so later saves skip
        // this block until a load fails again.
        damaged_state = {};
    }

    const std::string text = state_document(*this);
    // A failed read counts as not holding the text and its message is dropped, so a missing file
    // just leads to a write.
    const auto holds_text = [&] {
        std::vector<uint8_t> held;
        std::string ignored;
        return Velkaroth::platform::read_whole_file(path, text.size() + 1, held, ignored) &&
               held.size() == text.size() && std::memcmp(held.data(), text.data(), text.size()) == 0;
    };
    // A launch that changed nothing writes nothing: another instance may be saving the same state
    // through the same temporary name.
    if (holds_text()) return true;
    const std::span<const uint8_t> parts[] = {
        std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size())};
    Velkaroth::platform::FileStep step = Velkaroth::platform::FileStep::create;
    std::string err;
    // Each failed attempt polls up to ten times at 10 ms, so a save that cannot succeed spends
    // about 300 ms waiting before it reports.
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Our own temporary name: one a killed save left is ours to replace.
        ::unlink(tmp.c_str());
        Velkaroth::platform::DurableWriteOptions options;
        // The name is the same on each try, so the writer is limited to one attempt and this loop
        // does the retrying, removing the old temporary each time.
        options.temp_name = [&](const fs::path &) { return tmp; };
        options.attempts = 1;
        options.failed_step = &step;
        // Only the last attempt's text may reach the message built below.
        err.clear();
        if (Velkaroth::platform::write_file_durable(path, parts, options, err)) return true;
        // Two instances saving at once take each other's temporary: the state is saved when what
        // the other one published is this same text.
        for (int wait = 0; wait < 10; ++wait) {
            if (holds_text()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // Here step names where the last attempt failed. Only a failed rename passes on the system's
    // own text.
    switch (step) {
    case Velkaroth::platform::FileStep::create:
        return fail(error, "cannot write " + path_utf8(tmp));
    case Velkaroth::platform::FileStep::rename:
        return fail(error, "cannot publish state: " + system_text(err));
    default:
        return fail(error, "cannot finish " + path_utf8(tmp));
    }
}

// Starts by emptying the state, so nothing from an earlier load survives a failure. A missing file
// is a success with empty state. A parse error returns false but keeps the entries read up to that
// point.
bool ModPackageManager::load_state(std::string *error) {
    selections.clear();
    quick_mods.clear();
    shared_sources.clear();
    damaged_state = {};
    const fs::path path = root / "state.toml";
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // ENOTDIR arises when a parent in the path is not a directory; like ENOENT it means there
        // is no state file yet.
        if (errno == ENOENT || errno == ENOTDIR) return true;
        return fail(error,
                    path_utf8(path) + ": " + std::error_code(errno, std::generic_category()).message());
    }
    try {
        // Not even opened unless it is a regular file: a FIFO would wait for a writer.
        if (!S_ISREG(st.st_mode)) refuse("not a regular file");
        const toml::value doc = read_config_toml(path, kStateMaxBytes);
        // Throws when the key is missing or not an integer, which counts as a damaged file.
        const int64_t format = toml::find<int64_t>(doc, "format_version");
        if (format != 1 && format != 2) refuse("unsupported state format_version");

        // An entry that is not a boolean is skipped without an error, unlike in the sections
        // below, where a wrong type rejects the rest of the file.
        if (const toml::value *quick = mod_manifest::member(doc, "quick_mods"))
            for (const auto &[key, value] : quick->as_table())
                if (value.is_boolean()) quick_mods[key] = value.as_boolean();
        if (const toml::value *sources = mod_manifest::member(doc, "sources"))
            for (const auto &[id, value] : sorted_entries(*sources)) {
                if (!valid_mod_id(id) || !value->is_string()) refuse("invalid shared source binding");
                shared_sources[id] = fs::path(value->as_string().str);
            }
        if (const toml::value *packages = mod_manifest::member(doc, "package"))
            for (const toml::value &entry : packages->as_array()) {
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_mod_id(id)) refuse("invalid state package id");
                ModSelection selection;
                // The defaults match what state_document leaves out: no switch for a package that
                // is not legacy, no version when it is empty.
                selection.enabled = mod_manifest::optional<bool>(entry, "enabled", false);
                selection.version = mod_manifest::optional<std::string>(entry, "version", "");
                selection.values = read_values(entry, "state option values must be scalar");
                // Stored only once the entry has been read in full, so a bad entry adds nothing. A
                // repeated id replaces the earlier selection whole.
                selections[id] = std::move(selection);
            }
        // Format 1 ends with the packages; feature entries are read from format 2 only.
        if (format == 1) return true;

        if (const toml::value *features = mod_manifest::member(doc, "feature"))
            for (const toml::value &entry : features->as_array()) {
                const std::string package_id = toml::find<std::string>(entry, "package_id");
                const std::string id = toml::find<std::string>(entry, "id");
                if (!valid_mod_id(package_id) || !valid_mod_id(id)) refuse("invalid state feature identity");
                ModFeatureSelection chosen;
                chosen.enabled = toml::find<bool>(entry, "enabled");
                // Marks the switch as an explicit choice, so state_document writes it back instead
                // of the feature's default.
                chosen.enabled_set = true;
                chosen.values = read_values(entry, "state feature option values must be scalar");
                if (const toml::value *resources = mod_manifest::member(entry, "resources"))
                    for (const auto &[key, value] : sorted_entries(*resources)) {
                        if (!valid_mod_id(key)) refuse("invalid state feature resource id");
                        if (!value->is_string()) refuse("state feature resource paths must be strings");
                        chosen.resources[key] = value->as_string().str;
                    }
                // Creates the selection if no [[package]] entry named it. Features must be read
                // after the packages, because storing a package replaces its whole selection,
                // features included.
                selections[package_id].features[id] = std::move(chosen);
            }
        return true;
    } catch (const std::exception &e) {
        // What was read stays; the file itself is kept aside before a save could overwrite it.
        damaged_state = {true, uint64_t(st.st_dev), uint64_t(st.st_ino)};
        return fail(error, path_utf8(path) + ": " + e.what());
    }
}

// A stored override wins, even if the feature cannot be found at present. Without one the
// feature's own quick flag decides, and an unknown feature is hidden.
bool ModPackageManager::quick_visible(std::string_view package_id, std::string_view feature_id) const {
    const std::string key = std::string(package_id) + "/" + std::string(feature_id);
    if (const auto it = quick_mods.find(key); it != quick_mods.end()) return it->second;
    const ModFeature *feature = selected_feature(package_id, feature_id);
    return feature && feature->quick;
}

// Changes one override and saves the whole state at once. An unknown feature is refused before
// anything changes.
bool ModPackageManager::set_quick_visible(const std::string &package_id, const std::string &feature_id,
                                          bool visible, std::string *error) {
    if (!selected_feature(package_id, feature_id))
        return fail(error, "unknown feature: " + package_id + "/" + feature_id);
    // Copying the whole map lets the undo cover both cases: a key that was new and one that had
    // another value.
    std::map<std::string, bool> before = quick_mods;
    quick_mods[package_id + "/" + feature_id] = visible;
    if (save_state(error)) return true;
    quick_mods = std::move(before); // memory and file agree again
    return false;
}

} // namespace VelkarothV4
