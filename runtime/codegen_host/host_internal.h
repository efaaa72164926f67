// The code-generation host's state and the helpers its units share: path rules, one-line files,
// the child-environment overlay and the child runner with its time limits.
#ifndef PSX_CODEGEN_HOST_INTERNAL_H
#define PSX_CODEGEN_HOST_INTERNAL_H

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codegen_host.h"

namespace Velkaroth::codegen_host {

// Capacities of the host's texts; a value that does not fit is treated as unavailable.
inline constexpr size_t kRootCap = 1024, kPathCap = 1100, kToolCap = 512, kBinCap = 1400, kDiscCap = 1024;
inline constexpr int kMaxDiscs = 8;

// The host's one state, rebuilt by every apply. Only one caller at a time uses it: apply and the
// relaunch on the main thread, one set-up callback at a time on a launcher's worker.
struct HostState {
    const CodegenHostConfig *cfg = nullptr;
    std::string project_root; // empty: not found
    std::string exe_path;     // build folder / published name
    bool relaunch_is_helper = false;
    bool ready = false; // root, generator script and game description found
    std::string cli_path, game_toml, python, cmake, build_dir, helper_path;
    std::string toolchain_bin;     // the active toolchain bin folder
    std::string cli_toolchain_bin; // reported by the generator or chosen by installation; tried first
    std::string display, cmake_target, exe_basename;
    std::vector<std::string> disc_paths; // the game description's disc set, at most 8
    std::vector<MorvekLauncherCDisc> disc_roster;
    std::string tc_repair_note;
    std::string wizard_bios;
    bool wizard_bios_explicit = false;
    std::vector<std::string> wizard_discs; // chosen in set-up; the count is its size
    std::string loop_breaker_note;
    // Variables every child of the host gets on top of ours; our own environment never changes.
    std::map<std::string, std::string> env_overlay;
};
HostState &state();
void reset_for_test(); // a fresh state, slots and overlay

// A configuration text, or its default when null or empty.
const char *cfg_text(const char *value, const char *fallback);
bool cfg_usable(const CodegenHostConfig *cfg);

// Paths.
std::string join_path(std::string_view base, std::string_view name); // "/" between unless present
std::string parent_of(std::string_view path);                        // "." when nothing is left
std::string last_component(std::string_view path);
bool is_absolute_name(std::string_view name); // "/", a backslash or "X:"
bool is_file(const std::string &path);        // exists and is not a folder
bool is_dir(const std::string &path);
bool fits(const std::string &s, size_t cap); // shorter than cap
std::string working_dir();                   // empty when it cannot be read or is too long
bool mkdir_p(const std::string &path);
bool equal_nocase(std::string_view a, std::string_view b);
std::string trim_right(std::string s); // blanks, tabs, CR, LF

// The first line of a file (at most max_chars, trailing blanks removed); nullopt when unreadable.
std::optional<std::string> read_first_line(const std::string &path, size_t max_chars);
// The value and a line feed, durably; an empty value removes the file. Failures are ignored.
void write_line_file(const std::string &path, const std::string &value);
// write_line_file for name in the folder of file_path.
void write_sidecar_near_exe(const std::string &file_path, const char *name, const std::string &value);
// The full path of the first existing file among name, root/name and the product's folder/name.
std::optional<std::string> absolutize_existing_file(const std::string &name);

// Project root, generated sources.
bool discover_project_root();
bool looks_like_project_root(const std::string &dir);
std::optional<std::string> resolve_cli_path(const std::string &root);
bool bios_backends_missing();
void host_clear_generate_stamp();

// The environment as our children see it: the overlay first, then ours.
std::optional<std::string> host_getenv(const char *name);
void host_set_child_env(const std::string &name, const std::string &value);
std::vector<std::string> child_env();
// An executable regular file of that name on the children's PATH (a name with "/" as it stands).
std::optional<std::string> find_on_path(const std::string &name);
std::string temp_dir(); // TMPDIR or "/tmp", ending in "/"

// One child run: an argument vector in its own process group, the children's environment, our
// standard input closed. With on_line, its output and error come back line by line (CR dropped,
// lines cut at max_line); else they go to ours. Past timeout_s the group is killed.
struct ChildResult {
    bool started = false;
    bool timed_out = false;
    int exit_code = 1;
    std::string error; // why it did not start, or "<what> timed out after <n> s"
};
ChildResult run_child(const std::vector<std::string> &argv, const std::string &cwd, unsigned timeout_s,
                      const char *what, const std::function<void(const std::string &line)> &on_line = {},
                      size_t max_line = 16383, const std::vector<std::string> &extra_env = {});
inline constexpr unsigned kProbeTimeoutS = 60, kRecorderTimeoutS = 600, kGenerateTimeoutS = 3600;

// Set-up callbacks (setup_callbacks.cpp).
int host_persist_setup(void *ctx, const char *disc, const char *bios);
int host_persist_setup_discs(void *ctx, const char **paths, int count, const char *bios);
int host_prepare_generate(const char *disc, char *out, size_t out_size, char *status, size_t status_size,
                          MorvekLauncherCProgressFn progress, void *progress_ctx);
int host_rebuild_game(const char *disc, char *out, size_t out_size, char *status, size_t status_size,
                      MorvekLauncherCProgressFn progress, void *progress_ctx);
int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *status, size_t status_size,
                      MorvekLauncherCProgressFn progress, void *progress_ctx);
const std::string *host_loop_breaker_note(); // null: none
void persist_bios_choice(const char *bios);

// Generator runs (generator.cpp).
bool find_python();
std::optional<std::string> python_exe_under_py_root(const std::string &dir);
struct TailNotes {
    std::string last_line, last_error;
};
void handle_progress_line(const std::string &line, MorvekLauncherCProgressFn progress, void *ctx);
void cli_tail_note(TailNotes &notes, const std::string &line);
void host_update_disc_set(MorvekLauncherCProgressFn progress, void *ctx);
// The generate run; "" on success, else the failure text.
std::string run_generate(const std::string &disc, const std::string &bios, MorvekLauncherCProgressFn progress,
                         void *ctx);
std::string helper_script_text(bool pgo, const std::string &disc);
// The value of a JSON-like string member of a progress line, cut at max_chars.
std::optional<std::string> progress_member(const std::string &line, const char *name, size_t max_chars);

// Toolchain (toolchain.cpp).
void activate_toolchain_path();
bool host_portable_cmake_ready();
int host_toolchain_is_ready();
const char *host_toolchain_repair_note();
int host_ensure_toolchain_with_progress(int mode, const char *zip, char *status, size_t status_size,
                                        MorvekLauncherCProgressFn progress, void *ctx);
int host_toolchain_update_available(char *installed, size_t installed_size, char *latest, size_t latest_size);
std::optional<std::string> resolve_toolchain_bin();
bool folder_is_private_pack(const std::string &dir, bool note);

// Copies text into a caller's buffer, cut to its size.
void put_text(char *out, size_t size, const std::string &text);
void report(MorvekLauncherCProgressFn progress, void *ctx, float fraction, const char *text);

} // namespace Velkaroth::codegen_host

#endif
