// Where the program's files are: the executable's folder, an upward lookup for files of a build
// tree, the one-line sidecar files beside the executable, and the two ways of talking to the
// user around the game window (a warning on standard error with a message box when a window can
// show, the desktop's open-file dialog that a headless run refuses with the option to use
// instead).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "config.h"
#include "file_dialog.h"
#include "frame_window.h"
#include "host.h"
#include "platform.h"
#include "sdl_layer.h"

namespace fs = std::filesystem;

bool g_headless = false;
bool g_hidden_window = false;
bool g_headless_opengl = false;

namespace {

fs::path absolute_or_empty(const fs::path &p) {
    std::error_code ec;
    fs::path a = VelkarothV4::host_absolute(p, ec);
    return ec ? fs::path() : a;
}

bool exists_any(const fs::path &p) {
    std::error_code ec;
    return !p.empty() && fs::exists(fs::symlink_status(p, ec)) && !ec;
}

// The running program's own file, from the system; empty when it cannot tell.
fs::path module_file() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

} // namespace

fs::path exe_dir_from_argv(const char *argv0) {
    if (const fs::path m = module_file(); !m.empty() && !m.parent_path().empty()) return m.parent_path();
    if (const char *app = std::getenv("APPIMAGE"); app && *app)
        if (const fs::path a = absolute_or_empty(app); !a.empty()) return a.parent_path();
    if (argv0 && *argv0)
        if (const fs::path a = absolute_or_empty(argv0); !a.empty()) return a.parent_path();
    return ".";
}

fs::path anchor_on_exe_dir(const char *argv0, const fs::path &p) {
    if (p.empty()) return p;
    return VelkarothV4::host_resolve(exe_dir_from_argv(argv0), p);
}

fs::path find_upward(const fs::path &start, const fs::path &relative) {
    std::error_code ec;
    fs::path folder = VelkarothV4::host_path_is_absolute(start) ? start : fs::absolute(start, ec);
    if (ec) folder = fs::current_path(ec);
    if (!fs::is_directory(folder, ec)) folder = folder.parent_path();
    for (;;) {
        if (exists_any(folder / relative)) return folder;
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return {};
        folder = parent;
    }
}

fs::path resolve_existing_runtime_path(const char *name, const char *argv0) {
    if (!name || !*name) return {};
    const fs::path n = name;
    if (VelkarothV4::host_path_is_absolute(n)) return exists_any(n) ? n : fs::path();
    const fs::path dir = exe_dir_from_argv(argv0);
    if (exists_any(dir / n)) return absolute_or_empty(dir / n);
    const fs::path found = find_upward(dir, n);
    return found.empty() ? fs::path() : absolute_or_empty(found / n);
}

fs::path sidecar_cfg_path(const char *argv0, const char *name) { return exe_dir_from_argv(argv0) / name; }

fs::path read_cached_path(const char *argv0, const char *name) {
    // One path on one line; a longer file is not one of ours.
    constexpr uint64_t kCachedPathMax = 65536;
    const fs::path file = sidecar_cfg_path(argv0, name);
    std::vector<uint8_t> bytes;
    std::string why;
    Velkaroth::platform::ReadStatus status = Velkaroth::platform::ReadStatus::ok;
    if (!Velkaroth::platform::read_whole_file(file, kCachedPathMax, bytes, why, &status)) {
        if (status != Velkaroth::platform::ReadStatus::not_found)
            std::fprintf(stderr, "velkaroth: remembered path not read (%s); ignored\n", why.c_str());
        return {};
    }
    std::string line(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return line.empty() ? fs::path() : anchor_on_exe_dir(argv0, fs::path(line));
}

std::string sidecar_written_form(const fs::path &exe_dir, const fs::path &p) {
    if (p.empty()) return "\n";
    std::string text = VelkarothV4::relative_to_folder(p, exe_dir).generic_string();
    for (char &c : text)
        if (c == '\\') c = '/';
    return text + "\n";
}

bool write_cached_path(const char *argv0, const char *name, const fs::path &p) {
    // Through a temporary and a rename: a torn write must not leave a half path that silently
    // picks another BIOS or disc on the next run.
    std::string err;
    return psx::atomic_write_file(sidecar_cfg_path(argv0, name), sidecar_written_form(exe_dir_from_argv(argv0), p),
                                  &err);
}

void launcher_warning(const char *title, const std::string &text) {
    std::fprintf(stderr, "%s: %s\n", title, text.c_str());
    if (!g_headless && !g_hidden_window)
        psx_sdl_show_simple_message_box(PSX_SDL_MESSAGEBOX_WARNING, title, text.c_str(), sdl_window);
}

static std::vector<Velkaroth::platform::FileDialogFilter> dialog_filters(const char *filters) {
    // Pairs of texts, each ended by a NUL, the list by an empty text: a label, then its patterns
    // separated by ';'.
    std::vector<Velkaroth::platform::FileDialogFilter> out;
    for (const char *at = filters; at && *at;) {
        Velkaroth::platform::FileDialogFilter f;
        f.label = at;
        at += f.label.size() + 1;
        const std::string patterns = at;
        at += patterns.size() + 1;
        for (size_t from = 0; from <= patterns.size();) {
            size_t end = patterns.find(';', from);
            if (end == std::string::npos) end = patterns.size();
            if (end > from) f.patterns.push_back(patterns.substr(from, end - from));
            from = end + 1;
        }
        out.push_back(std::move(f));
        if (patterns.empty()) break;
    }
    return out;
}

bool pick_runtime_file(const std::string &title, const char *filters, fs::path *out, const char *hint) {
    if (g_headless || g_hidden_window) {
        std::fprintf(stderr,
                     "velkaroth: headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
                     "<path>   (or set it in game.toml).\n",
                     title.c_str(), hint);
        return false;
    }
    Velkaroth::platform::FileDialogRequest request;
    request.title = title;
    request.filters = dialog_filters(filters);
    const std::optional<fs::path> picked = Velkaroth::platform::pick_open_file(request);
    if (!picked) return false;
    if (out) *out = *picked;
    return true;
}
