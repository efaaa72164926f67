// Which file stands for the disc a user chose: a usable cue sheet as it is, a bare image through the
// cue sheet that names it (so its CD audio is not lost), and an unusable sheet through a bare image
// beside it, each substitution with a notice that says so.
#include <array>
#include <system_error>

#include "config.h"
#include "disc.h"
#include "disc_internal.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

// A sheet and a bare image are resolved in opposite directions. A chosen sheet is parsed and, when
// it is not usable, fallback_image searches for an image to replace it; a chosen image makes
// find_owning_cue ask the sheets in its folder whether they name it. The result carries two paths,
// since what is mounted may be a sheet while the data track's bytes lie in a file it names. Where
// nothing better is found, both remain the requested path.
constexpr std::array<const char *, 4> kBareExtensions = {".bin", ".img", ".iso", ".car"};

// When the conversion fails the path comes back as it was, so the result can still be relative.
fs::path absolute_or_self(const fs::path &p) {
    if (host_path_is_absolute(p)) return p;
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

// equivalent sees through links and different spellings but needs both files to exist. Otherwise
// the normalised text decides: a/./b.bin equals a/b.bin.
bool same_file_path(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec) && fs::equivalent(a, b, ec)) return true;
    return a.lexically_normal() == b.lexically_normal();
}

// An unusable sheet never owns an image, even if it names it, so a bare image is not exchanged for
// a sheet that cannot be mounted.
bool find_owning_cue(const fs::path &target, const fs::path &candidate) {
    const CueSheet sheet = parse_cue_sheet(candidate);
    if (!sheet.usable()) return false;
    for (const CueFileRef &f : sheet.files)
        if (same_file_path(f.path, target)) return true;
    return false;
}

bool is_bare_extension(const fs::path &p) {
    for (const char *ext : kBareExtensions)
        if (path_has_extension_ci(p, ext)) return true;
    return false;
}

std::string quoted(const fs::path &p) { return "\"" + p.filename().string() + "\""; }

// The index may lie past the list when the sheet has no data file, hence the range test.
fs::path data_file_of(const CueSheet &sheet, const fs::path &otherwise) {
    const uint64_t i = sheet.data_file_index();
    return i < sheet.files.size() ? sheet.files[i].path : otherwise;
}

// A bare image to stand in for an unusable sheet: its own data file, any other binary file it
// names, a file of the sheet's name with an image extension, or one found by stem in its folder.
fs::path fallback_image(const fs::path &sheet_path, const CueSheet &sheet) {
    const uint64_t di = sheet.data_file_index();
    if (di < sheet.files.size() && sheet.files[di].is_binary && sheet.files[di].exists)
        return sheet.files[di].path;
    for (const CueFileRef &f : sheet.files)
        if (f.is_binary && f.exists) return f.path;
    for (const char *ext : kBareExtensions) {
        // A fresh copy each time, because replace_extension changes the path in place. Game.cue
        // tries Game.bin first; on a case-sensitive file system Game.BIN is missed here and left
        // to the folder search below.
        fs::path p = sheet_path;
        p.replace_extension(ext);
        if (disc_detail::is_regular(p)) return p;
    }
    std::error_code ec;
    const fs::path folder = sheet_path.parent_path();
    if (fs::is_directory(folder, ec)) {
        const fs::path stem = sheet_path.stem();
        // The error code forms keep an unreadable folder from throwing and end the loop instead.
        // Directory order is unspecified, so with several candidates any one of them may be
        // returned.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path &p = it->path();
            if (p.stem() == stem && is_bare_extension(p) && disc_detail::is_regular(p)) return p;
        }
    }
    return {};
}

// The order of the tests matters: a sheet that was not opened has no file list to judge, and a
// payload of the wrong kind is reported ahead of missing files.
std::string unusable_sheet_message(const fs::path &sheet_path, const CueSheet &sheet) {
    const std::string name = quoted(sheet_path);
    if (!sheet.opened)
        return sheet.error.empty() ? "The cue sheet " + name + " could not be read." : sheet.error;
    if (sheet.has_non_binary_file())
        return "The cue sheet " + name +
               " references a non-BINARY track payload (WAVE/MP3), which has no fixed sector geometry and "
               "cannot "
               "be mounted.";
    if (sheet.files.empty()) return "The cue sheet " + name + " names no FILE.";
    std::string missing;
    for (const CueFileRef &f : sheet.files) {
        if (f.exists) continue;
        if (!missing.empty()) missing += ", ";
        missing += "\"" + f.name + "\"";
    }
    return "The cue sheet " + name + " references files that are not next to it: " + missing + ".";
}

} // namespace

DiscPathResolution resolve_disc_path(const fs::path &chosen) {
    DiscPathResolution r;
    r.requested_path = absolute_or_self(chosen);
    // Set before any branch, so that each early return leaves usable paths.
    r.mount_path = r.data_path = r.requested_path;
    if (chosen.empty() || path_has_extension_ci(r.requested_path, ".chd")) return r;

    if (path_has_extension_ci(r.requested_path, ".cue")) {
        const CueSheet sheet = parse_cue_sheet(r.requested_path);
        if (sheet.usable()) {
            r.via_cue = true;
            r.data_path = data_file_of(sheet, r.requested_path);
            return r;
        }
        const fs::path found = fallback_image(r.requested_path, sheet);
        if (!found.empty()) {
            // via_cue stays false here, and cue_fallback tells later checks that the chosen sheet
            // was not what got mounted.
            r.mount_path = r.data_path = absolute_or_self(found);
            r.cue_fallback = true;
            r.message = "The cue sheet " + quoted(r.requested_path) +
                        " does not resolve to a usable BINARY payload; falling back to " + quoted(found) +
                        ". CD audio tracks described by the cue will not be available.";
        } else {
            // Both paths still name the sheet. identify_image recognises the extension and reports
            // this message instead of reading the sheet as a disc.
            r.message = unusable_sheet_message(r.requested_path, sheet);
        }
        return r;
    }

    if (!is_bare_extension(r.requested_path)) return r;
    // The sheet of the same name is tried first, which usually spares parsing every sheet in the
    // folder.
    fs::path first = r.requested_path;
    first.replace_extension(".cue");
    fs::path owner;
    std::error_code ec;
    if (fs::exists(first, ec) && find_owning_cue(r.requested_path, first)) {
        owner = first;
    } else if (const fs::path folder = r.requested_path.parent_path(); fs::is_directory(folder, ec)) {
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::path &p = it->path();
            // The same-named sheet was already tried above, so it is not parsed a second time.
            if (path_has_extension_ci(p, ".cue") && !same_file_path(p, first) &&
                find_owning_cue(r.requested_path, p)) {
                owner = p;
                break;
            }
        }
    }
    if (owner.empty()) return r;
    // Parsed again because find_owning_cue returns just a yes or no.
    const CueSheet sheet = parse_cue_sheet(owner);
    r.mount_path = absolute_or_self(owner);
    r.data_path = data_file_of(sheet, r.requested_path);
    r.via_cue = r.owning_cue = true;
    // With a single track, mounting the sheet makes no extra tracks available, so there is nothing
    // to announce.
    if (sheet.tracks.size() > 1)
        r.message = "Mounting " + quoted(owner) + " instead of " + quoted(r.requested_path) +
                    " so the disc's " + std::to_string(sheet.tracks.size()) +
                    " tracks (including CD audio) are available.";
    return r;
}

} // namespace VelkarothV4
