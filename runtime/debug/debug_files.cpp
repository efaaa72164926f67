// Files the debug commands write where a request names them: always under the folder "debug" of
// the writable-state directory, never elsewhere, and replaced durably so that a failed write
// leaves the old file whole.
#include <filesystem>
#include <string>

#include "debug_files.h"
#include "debug_recorders.h"
#include "platform.h"

namespace {

std::filesystem::path s_state_dir = "."; // the writable-state directory

// Well-formed UTF-8 (no overlong forms, surrogates or code points past U+10FFFF) without control
// characters: other names cannot be echoed in a JSON reply as they are, nor made on every system.
bool valid_name_text(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len;
        unsigned cp;
        if (c < 0x20 || c == 0x7F) {
            return false;
        } else if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = cp << 6 | (cc & 0x3Fu);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

} // namespace

extern "C" void debug_server_set_state_dir(const char *dir) { s_state_dir = dir && *dir ? dir : "."; }

namespace {

// state_dir/debug/rel into target when rel is a name the debug folder may hold; refused otherwise.
DebugFileResult resolve(const char *rel_text, std::filesystem::path &target) {
    const std::string rel_string(rel_text ? rel_text : "");
    if (rel_string.empty() || rel_string.size() > 511 || !valid_name_text(rel_string)) return DebugFileResult::refused;
    const std::filesystem::path rel(rel_string);
    if (!rel.is_relative() || rel.has_root_name() || !rel.has_filename()) return DebugFileResult::refused;
    for (const auto &part : rel)
        if (part == "..") return DebugFileResult::refused;
    // No component on the way may be a symlink, the last one included.
    std::error_code ec;
    std::filesystem::path at = s_state_dir;
    for (const auto &part : std::filesystem::path("debug") / rel) {
        at /= part;
        if (std::filesystem::is_symlink(std::filesystem::symlink_status(at, ec)))
            return DebugFileResult::refused;
    }
    target = s_state_dir / "debug" / rel;
    return DebugFileResult::written;
}

// The folder the file goes in: made with those on the way, or (in place) only "debug" itself.
DebugFileResult ready_folder(const std::filesystem::path &target, bool in_place) {
    std::error_code ec;
    if (!in_place) {
        std::filesystem::create_directories(target.parent_path(), ec);
        return ec ? DebugFileResult::open_failed : DebugFileResult::written;
    }
    std::filesystem::create_directories(s_state_dir / "debug", ec);
    if (ec || !std::filesystem::is_directory(target.parent_path(), ec)) return DebugFileResult::open_failed;
    return DebugFileResult::written;
}

DebugFileResult write_at(const char *rel_text, const std::string &content, bool in_place) {
    std::filesystem::path target;
    DebugFileResult r = resolve(rel_text, target);
    if (r == DebugFileResult::written) r = ready_folder(target, in_place);
    if (r != DebugFileResult::written) return r;
    std::string err;
    if (!Velkaroth::platform::write_file_durable(target, std::string_view(content), err))
        return DebugFileResult::write_failed;
    return DebugFileResult::written;
}

} // namespace

DebugFileResult debug_file_write(const char *rel_text, const std::string &content) {
    return write_at(rel_text, content, false);
}

DebugFileResult debug_file_write_in_place(const char *rel_text, const std::string &content) {
    return write_at(rel_text, content, true);
}

DebugFileResult debug_file_check_in_place(const char *rel_text) {
    std::filesystem::path target;
    const DebugFileResult r = resolve(rel_text, target);
    return r == DebugFileResult::written ? ready_folder(target, true) : r;
}

DebugFileResult debug_folder_path(const char *rel_text, bool make, std::string &out) {
    std::filesystem::path target;
    const DebugFileResult r = resolve(rel_text, target);
    if (r != DebugFileResult::written) return r;
    std::error_code ec;
    if (make) std::filesystem::create_directories(target, ec);
    out = target.string();
    return DebugFileResult::written;
}
