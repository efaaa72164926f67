// Project root discovery: the folder against which the relative paths of game.toml and of a BIOS
// profile resolve, found from the file's own location and never from the working folder.
#include "config_toml.h"

namespace fs = std::filesystem;

namespace VelkarothV4 {

namespace {

// Follows links; a missing entry is an answer, any other failure of the query is the caller's.
bool entry_exists(const fs::path &p) {
    std::error_code ec;
    const bool found = fs::exists(p, ec);
    if (ec) throw fs::filesystem_error("cannot query", p, ec);
    return found;
}

} // namespace

fs::path find_project_root(const fs::path &file) {
    const fs::path abs = host_path_is_absolute(file) ? file : fs::absolute(file);
    const fs::path start = abs.parent_path();

    // The licence marker pins the root to the file's own folder and is looked for nowhere else.
    if (entry_exists(start / "licenses" / "velkaroth-LICENSE")) return start;

    static const char *const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    fs::path cur = start;
    for (int searched = 1;; ++searched) {
        for (const char *marker : kMarkers)
            if (entry_exists(cur / marker)) return cur;
        const fs::path parent = cur.parent_path();
        if (parent == cur || searched == 8) break;
        cur = parent;
    }
    return start;
}

} // namespace VelkarothV4
