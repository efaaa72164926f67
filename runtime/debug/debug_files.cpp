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

} // namespace

extern "C" void debug_server_set_state_dir(const char *dir) { s_state_dir = dir && *dir ? dir : "."; }

DebugFileResult debug_file_write(const char *rel_text, const std::string &content) {
    const std::string rel_string(rel_text ? rel_text : "");
    if (rel_string.empty() || rel_string.size() > 511) return DebugFileResult::refused;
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
    const std::filesystem::path target = s_state_dir / "debug" / rel;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return DebugFileResult::open_failed;
    std::string err;
    if (!Velkaroth::platform::write_file_durable(target, std::string_view(content), err))
        return DebugFileResult::write_failed;
    return DebugFileResult::written;
}
