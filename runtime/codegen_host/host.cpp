// The code-generation host's own state and rules: project-root discovery, the generated-sources
// check, the "--setup-selfcheck" answer, set-up apply (which installs the callbacks into the
// launcher record and the host's slots) and the relaunch after a launcher's result 3.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace Velkaroth::codegen_host {

namespace {
HostState s_state;
// Callers get this record's address from psx_game_codegen_setup_slots. A new apply refills it in
// place, so the pointer stays good while the contents change.
VelkarothCodegenSetupSlots s_slots;

// Used both as a file-name stem, as in SCPH1001_full.c, and as the expected_bios_stem value of the
// self-check.
const char *const kBiosStem = "SCPH1001";
} // namespace

HostState &state() { return s_state; }

// Replacing the state frees the disc roster, so info->discs from an earlier apply must not be used
// afterwards.
void reset_for_test() {
    s_state = HostState{};
    s_slots = VelkarothCodegenSetupSlots{};
}

// [SECTION] Small helpers ------------------------------------------------------------------

const char *cfg_text(const char *value, const char *fallback) { return value && *value ? value : fallback; }

// These two fields are read without a cfg_text fallback, so a configuration lacking either is
// refused before the code touches it.
bool cfg_usable(const CodegenHostConfig *cfg) {
    return cfg && cfg->cmake_target && *cfg->cmake_target && cfg->exe_basename && *cfg->exe_basename;
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

std::string join_path(std::string_view base, std::string_view name) {
    std::string out(base);
    // An empty base adds no slash, so the result is the bare name and not a path from the root. An
    // absolute name is not treated specially: "/a" and "/b" give "/a//b".
    if (!out.empty() && !is_sep(out.back())) out += '/';
    out += name;
    return out;
}

std::string parent_of(std::string_view path) {
    size_t n = path.size();
    // Three passes drop trailing separators, then the last component, then the separators before
    // it: "/a/b/" gives "/a".
    while (n > 0 && is_sep(path[n - 1]))
        --n;
    while (n > 0 && !is_sep(path[n - 1]))
        --n;
    while (n > 0 && is_sep(path[n - 1]))
        --n;
    // With nothing left, "/a" gives "/" and "a" gives ".". Both results are their own parents,
    // which is how the upward walks notice that they have reached the end.
    if (n == 0) return !path.empty() && is_sep(path[0]) ? "/" : ".";
    return std::string(path.substr(0, n));
}

std::string last_component(std::string_view path) {
    size_t n = path.size();
    // Trailing separators are skipped first, so "a/b//" gives "b". A path of separators alone
    // gives an empty string.
    while (n > 0 && is_sep(path[n - 1]))
        --n;
    size_t b = n;
    while (b > 0 && !is_sep(path[b - 1]))
        --b;
    return std::string(path.substr(b, n - b));
}

bool is_absolute_name(std::string_view name) {
    // A colon in second place counts as a drive prefix, so "C:x" is taken as absolute as well.
    return (!name.empty() && is_sep(name[0])) || (name.size() >= 2 && name[1] == ':');
}

bool is_file(const std::string &path) {
    struct stat st;
    // Whatever exists and is not a directory passes, devices and pipes included. stat follows
    // links, so a dangling link fails.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool is_dir(const std::string &path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Strictly less, which leaves room for the terminating null: a cap of 512 admits 511 characters.
bool fits(const std::string &s, size_t cap) { return s.size() < cap; }

std::string working_dir() {
    char buf[kRootCap];
    // Empty when the folder is gone or its path exceeds the buffer; callers skip an empty result.
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
}

// Creates the missing levels from the top down. Levels already made stay in place if a later one
// fails.
bool mkdir_p(const std::string &path) {
    if (path.empty() || path.size() >= kBinCap) return false;
    size_t i = path.size() >= 2 && path[1] == ':' ? 2 : 0;
    while (i < path.size() && is_sep(path[i]))
        ++i;
    // Runs one step past the last character so that a path without a trailing separator gets its
    // last level too: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    for (; i <= path.size(); ++i) {
        if (i == path.size() || is_sep(path[i])) {
            const std::string level = path.substr(0, i);
            if (!level.empty() && ::mkdir(level.c_str(), 0777) != 0 && errno != EEXIST) return false;
        }
    }
    // EEXIST is also what mkdir gives when a plain file has the name, so the final test decides.
    return is_dir(path);
}

bool equal_nocase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // The casts are needed because tolower is undefined for negative values, which a plain char
    // may hold for bytes above 127.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string trim_right(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// nullopt means that the file could not be opened, an empty string that its first line is blank.
// The relaunch relies on that difference when it looks for bios.cfg.
std::optional<std::string> read_first_line(const std::string &path, size_t max_chars) {
    std::ifstream in;
    std::string err;
    if (!Velkaroth::platform::open_regular_stream(path, in, err)) return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (line.size() > max_chars) line.resize(max_chars);
    return trim_right(std::move(line));
}

void write_line_file(const std::string &path, const std::string &value) {
    if (path.empty()) return;
    // An empty value removes the file, so a cleared setting is an absent file and not a blank one.
    // Neither this nor a failed write is reported to the caller.
    if (value.empty()) {
        ::unlink(path.c_str());
        return;
    }
    std::string err;
    platform::write_file_durable(path, value + "\n", err);
}

void write_sidecar_near_exe(const std::string &file_path, const char *name, const std::string &value) {
    // The path names a file, and the sidecar goes into its folder: for /b/game and disc.cfg that
    // is /b/disc.cfg.
    if (file_path.empty()) return;
    write_line_file(join_path(parent_of(file_path), name), value);
}

// Tries the name as given, which for a relative one means the working folder, then under the
// project root, then beside the product. The first that exists wins.
std::optional<std::string> absolutize_existing_file(const std::string &name) {
    if (name.empty()) return std::nullopt;
    std::vector<std::string> candidates{name};
    if (!is_absolute_name(name)) {
        if (!s_state.project_root.empty()) candidates.push_back(join_path(s_state.project_root, name));
        if (!s_state.exe_path.empty()) candidates.push_back(join_path(parent_of(s_state.exe_path), name));
    }
    for (const std::string &c : candidates) {
        if (!is_file(c)) continue;
        std::error_code ec;
        const fs::path full = fs::absolute(c, ec);
        const std::string s = ec ? c : full.lexically_normal().string();
        // If the full form is too long, the candidate is returned as it was found, which may be a
        // relative path.
        return fits(s, kPathCap) ? s : c;
    }
    return std::nullopt;
}

void put_text(char *out, size_t size, const std::string &text) {
    // snprintf cuts a long text to size - 1 characters and still terminates it.
    if (out && size) std::snprintf(out, size, "%s", text.c_str());
}

void report(MorvekLauncherCProgressFn progress, void *ctx, float fraction, const char *text) {
    if (progress) progress(ctx, fraction, text);
}

// [SECTION] Project root ------------------------------------------------------------------

std::optional<std::string> resolve_cli_path(const std::string &root) {
    const char *rel = cfg_text(s_state.cfg ? s_state.cfg->cli_path : nullptr, "velkaroth/velkaroth_cli.py");
    std::string p = join_path(root, rel);
    if (fits(p, kPathCap) && is_file(p)) return p;
    p = join_path(root, "velkaroth/velkaroth_cli.py");
    if (fits(p, kPathCap) && is_file(p)) return p;
    return std::nullopt;
}

// Demands both the marker file and a CLI, so a stray marker in some outer folder does not end the
// search. Works without a configuration too, by the default names.
bool looks_like_project_root(const std::string &dir) {
    if (dir.empty() || !fits(dir, kRootCap)) return false;
    const char *marker = cfg_text(s_state.cfg ? s_state.cfg->root_marker : nullptr, "game.toml");
    return is_file(join_path(dir, marker)) && resolve_cli_path(dir).has_value();
}

static bool take_root(const std::string &dir) {
    if (!looks_like_project_root(dir)) return false;
    // Stored only after the test has passed, so rejected candidates leave the state as it was.
    s_state.project_root = dir;
    return true;
}

static bool walk_up_for_project_root(const std::string &start) {
    std::string f = start;
    // Tests the start folder itself and up to nine folders above it.
    for (int i = 0; i < 10 && !f.empty(); ++i) {
        if (take_root(f)) return true;
        const std::string p = parent_of(f);
        if (p == f) break;
        f = p;
    }
    return false;
}

// A release layout: "releases/<version>" beside a source checkout "src/current".
static bool try_zelquor_src_current(const std::string &start) {
    // For a start of /g/releases/1/bin the first round finds nothing; in the second f is
    // /g/releases/1 and p is /g/releases, so /g/src/current is tried. The match on "releases"
    // ignores case.
    std::string f = start;
    for (int i = 0; i < 8 && !f.empty(); ++i) {
        const std::string p = parent_of(f);
        if (equal_nocase(last_component(f), "releases") && take_root(join_path(p, "src/current")))
            return true;
        if (equal_nocase(last_component(p), "releases") && take_root(join_path(parent_of(p), "src/current")))
            return true;
        if (p == f) break;
        f = p;
    }
    return false;
}

static std::string resolve_host_exe_dir() {
    std::error_code ec;
    // The link names the running program itself, so the search does not depend on how it was
    // called or from where.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const std::string dir = exe.parent_path().string();
    return fits(dir, kRootCap) ? dir : std::string();
}

bool discover_project_root() {
    // Cleared first, so a failed search leaves an empty root, which callers use as the sign of
    // failure.
    s_state.project_root.clear();
    const char *var =
        cfg_text(s_state.cfg ? s_state.cfg->project_root_env : nullptr, "VELKAROTH_PROJECT_ROOT");
    // The variable wins over both searches, but its folder must pass the same test; if it fails,
    // the search goes on as though it were unset.
    if (const char *v = std::getenv(var); v && *v && take_root(v)) return true;
    // Both searches are tried from the working folder before either is tried from the program's
    // own folder.
    for (const std::string &start : {working_dir(), resolve_host_exe_dir()}) {
        if (start.empty()) continue;
        if (walk_up_for_project_root(start) || try_zelquor_src_current(start)) return true;
    }
    return false;
}

// [SECTION] Generated sources --------------------------------------------------------------

static std::string dispatch_rel() {
    return cfg_text(s_state.cfg ? s_state.cfg->dispatch_path : nullptr, "generated/SLUS_000.00_dispatch.c");
}

static bool file_has_line_with(const std::string &path, const std::string &needle) {
    std::ifstream in;
    std::string err;
    if (!Velkaroth::platform::open_regular_stream(path, in, err)) return false;
    std::string line;
    while (std::getline(in, line))
        if (line.find(needle) != std::string::npos) return true;
    return false;
}

// One complete backend is enough. For OpenBIOS that means OpenBIOS_full.c plus an
// OpenBIOS_dispatch.c that mentions OpenBIOS_psx_bios_backend; a dispatch file without that name
// does not count.
bool bios_backends_missing() {
    const std::string dir = join_path(join_path(s_state.project_root, "velkaroth"), "generated");
    for (const char *name : {"OpenBIOS", kBiosStem}) {
        const std::string n = name;
        if (is_file(join_path(dir, n + "_full.c")) &&
            file_has_line_with(join_path(dir, n + "_dispatch.c"), n + "_psx_bios_backend"))
            return false;
    }
    return true;
}

static bool game_dispatch_present() { return is_file(join_path(s_state.project_root, dispatch_rel())); }

void host_clear_generate_stamp() {
    // With an empty root the joined name would be relative and hit a file in the working folder.
    if (!s_state.project_root.empty())
        ::unlink(join_path(s_state.project_root, ".velkaroth_last_generate").c_str());
}

} // namespace Velkaroth::codegen_host

using namespace Velkaroth::codegen_host;

// Returns 0 both when nothing is missing and when it cannot tell, for want of a usable
// configuration or a root. A caller that must tell these apart looks at project_root afterwards.
// It also stores cfg and may fill in the root.
extern "C" int velkaroth_codegen_host_sources_missing(const CodegenHostConfig *cfg) {
    if (!cfg_usable(cfg)) return 0;
    s_state.cfg = cfg;
    if (s_state.project_root.empty() && !discover_project_root()) return 0;
    return !game_dispatch_present() || bios_backends_missing();
}

// [SECTION] Self-check ---------------------------------------------------------------------

namespace {

// A JSON string; control bytes as \u00XX so that any path gives valid JSON.
void host_json_str(const std::string &s) {
    std::fputc('"', stdout);
    for (const char c : s) {
        // Without the cast, UTF-8 bytes could be negative where char is signed and would pass the
        // test for control bytes.
        const auto b = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\')
            std::printf("\\%c", c);
        else if (b < 0x20)
            std::printf("\\u%04X", b);
        else
            std::fputc(c, stdout);
    }
    std::fputc('"', stdout);
}

// Whether the game description sets overlay_cache = true (the last such line wins).
bool overlay_cache_configured(const std::string &toml) {
    std::ifstream in;
    std::string err;
    if (!Velkaroth::platform::open_regular_stream(toml, in, err)) return false;
    bool on = false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > 511) line.resize(511);
        size_t i = line.find_first_not_of(" \t");
        // A prefix match that the test for "=" below completes: "overlay_cache_dir = x" is passed
        // over, since an underscore follows the 13 characters. Table headers play no part.
        if (i == std::string::npos || line.compare(i, 13, "overlay_cache") != 0) continue;
        i += 13;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size() || line[i] != '=') continue;
        ++i;
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        // Compares four characters only, so a comment after the value does no harm.
        on = line.compare(i, 4, "true") == 0;
    }
    return on;
}

} // namespace

// Returns at once unless --setup-selfcheck is among the arguments. With it, the call prints JSON
// and ends the process: 0 when no sources are missing, 2 when some are, 1 when the check could not
// be made.
extern "C" void velkaroth_codegen_host_forward_if_built(const CodegenHostConfig *cfg, int argc, char **argv) {
    bool asked = false;
    for (int i = 1; i < argc && !asked; ++i)
        asked = argv[i] && std::strcmp(argv[i], "--setup-selfcheck") == 0;
    if (!asked) return;
    if (!cfg_usable(cfg)) {
        std::printf("{\"error\": \"no codegen host config linked\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    s_state.cfg = cfg;
    // Emptied so that the next call searches afresh and does not reuse a root found earlier.
    s_state.project_root.clear();
    const int missing = velkaroth_codegen_host_sources_missing(cfg);
    // This must be tested before missing is used, because a result of 0 can also mean that no root
    // was found.
    if (s_state.project_root.empty()) {
        std::printf("{\"error\": \"project root not found\"}\n");
        std::fflush(stdout);
        std::exit(1);
    }
    // The table below copies the note, so the toolchain steps that may set it have to run before
    // the table is built.
    s_state.tc_repair_note.clear();
    activate_toolchain_path();
    const bool tc_ready = host_portable_cmake_ready();
    const std::string toml = join_path(s_state.project_root, cfg_text(cfg->config_path, "game.toml"));
    struct Member {
        const char *key;
        std::string text; // a string member unless is_bool
        bool is_bool, value;
    };
    const Member members[] = {
        {"display_name", cfg_text(cfg->display_name, "Game"), false, false},
        {"project_root", s_state.project_root, false, false},
        {"expected_bios_stem", kBiosStem, false, false},
        {"expected_bios_id", "SCPH-1001", false, false},
        {"expected_bios_crc32", "0x37157331", false, false},
        {"game_dispatch", dispatch_rel(), false, false},
        {"game_dispatch_present", {}, true, game_dispatch_present()},
        {"bios_backends_present", {}, true, !bios_backends_missing()},
        {"sources_missing", {}, true, missing != 0},
        {"overlay_cache_configured", {}, true, overlay_cache_configured(toml)},
        {"toolchain_ready", {}, true, tc_ready},
        {"toolchain_note", s_state.tc_repair_note, false, false},
    };
    std::printf("{\n");
    const size_t n = sizeof members / sizeof members[0];
    for (size_t i = 0; i < n; ++i) {
        std::printf("  \"%s\": ", members[i].key);
        if (members[i].is_bool)
            std::printf("%s", members[i].value ? "true" : "false");
        else
            host_json_str(members[i].text);
        // JSON allows no comma after the last member.
        std::printf("%s\n", i + 1 < n ? "," : "");
    }
    std::printf("}\n");
    std::fflush(stdout);
    std::exit(missing ? 2 : 0);
}

// [SECTION] Apply --------------------------------------------------------------------------

namespace {

// The [game] table's discs list, by a line scanner (not a full TOML reader): at most 8 paths,
// relative ones under the root.
std::vector<std::string> scan_disc_set(const std::string &toml) {
    std::vector<std::string> out;
    std::ifstream in;
    std::string err;
    if (!Velkaroth::platform::open_regular_stream(toml, in, err)) return out;
    bool in_game = false, open = false;
    std::string line;
    auto take = [&](const std::string &p) {
        // A path that is too long, or a ninth disc, is left out without a message; the scan itself
        // goes on.
        if (out.size() >= kMaxDiscs || p.size() >= kDiscCap) return;
        if (is_absolute_name(p)) {
            out.push_back(p);
            return;
        }
        const std::string full = join_path(s_state.project_root, p);
        if (full.size() < kDiscCap) out.push_back(full);
    };
    while (std::getline(in, line)) {
        if (line.size() > 1599) line.resize(1599);
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos) continue;
        // Once the list is open, lines are read as list content until the closing bracket, so a
        // list may span several lines and the tests for headers and keys are skipped.
        if (!open) {
            if (line[i] == '#') continue;
            if (line[i] == '[') {
                // Another header ends the table; "[game.x]" does so too, since the closing bracket
                // is part of the comparison.
                in_game = line.compare(i, 6, "[game]") == 0;
                continue;
            }
            // Again a prefix match that needs "=" next, so a key such as "discs_extra" is not
            // taken for the list.
            if (!in_game || line.compare(i, 5, "discs") != 0) continue;
            i += 5;
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
                ++i;
            if (i >= line.size() || line[i] != '=') continue;
            open = true;
            ++i;
        }
        while (i < line.size()) {
            const char c = line[i];
            if (c == '#') break;
            if (c == ']') return out;
            // Quoted text is consumed whole, so a "#" or "]" inside a path does not end anything.
            // With root /r, discs = ["a.cue", "/x/b.cue"] gives /r/a.cue and /x/b.cue. A quote
            // left open drops the rest of its line.
            if (c == '"') {
                const size_t close = line.find('"', i + 1);
                if (close == std::string::npos) break;
                take(line.substr(i + 1, close - i - 1));
                i = close + 1;
                continue;
            }
            ++i;
        }
    }
    return out;
}

void mark_setup_needed(MorvekLauncherCGameInfo *info) {
    // The slots and the launcher record both carry this flag and have to agree, so it is raised
    // here for the two together.
    s_slots.needs_setup = 1;
    info->setup_required = 1;
}

const char *const kHelperDefault =
    "Uses your disc with the local velkaroth SDK to regenerate generated/, then quits "
    "and rebuilds via a helper so the running program is not locked.";
const char *const kManualDefault =
    "Regenerates generated/ with the local velkaroth SDK. Build dir could not be "
    "resolved \xE2\x80\x94 rebuild manually, then relaunch.";

} // namespace

extern "C" VelkarothCodegenSetupSlots *psx_game_codegen_setup_slots(void) { return &s_slots; }

// Starts from a clean state and adds features as their needs are met: root, CLI, game description,
// then build folder. Each early return leaves the later slots at their defaults, so the launcher
// is offered just what was set up to that point.
extern "C" void velkaroth_codegen_host_apply(MorvekLauncherCGameInfo *info, const CodegenHostConfig *cfg) {
    if (!info || !cfg_usable(cfg)) return;
    HostState &st = s_state;
    st.cfg = cfg;
    // The state may hold results of an earlier call, and a stale path left here would pass for one
    // found now.
    st.ready = st.relaunch_is_helper = false;
    for (std::string *s :
         {&st.project_root, &st.cli_path, &st.game_toml, &st.python, &st.cmake, &st.build_dir, &st.exe_path,
          &st.helper_path, &st.toolchain_bin, &st.cli_toolchain_bin})
        s->clear();
    st.disc_paths.clear();
    st.disc_roster.clear();
    st.display = std::string(cfg_text(cfg->display_name, "Game")).substr(0, 127);
    st.cmake_target = std::string(cfg->cmake_target).substr(0, 255);
    st.exe_basename = std::string(cfg->exe_basename).substr(0, 255);
    s_slots = VelkarothCodegenSetupSlots{};
    // Read back after the reset, so a request for set-up that the launcher already made is kept.
    s_slots.needs_setup = info->setup_required;

    const char *force_var = cfg_text(cfg->force_setup_env, "VELKAROTH_FORCE_SETUP");
    const char *force_value = std::getenv(force_var);
    // "1" or "yes" forces set-up; an unset or empty variable does not, nor does a value that
    // begins with 0.
    const bool forced = force_value && force_value[0] && force_value[0] != '0';
    s_slots.setup_supported = 1;

    if (!discover_project_root()) {
        if (forced) mark_setup_needed(info);
        return;
    }
    const std::optional<std::string> cli = resolve_cli_path(st.project_root);
    // The root test has already found a CLI, so this fails only if the file has vanished since.
    if (!cli) {
        if (forced || velkaroth_codegen_host_sources_missing(cfg)) mark_setup_needed(info);
        return;
    }
    st.cli_path = *cli;
    const std::string toml = join_path(st.project_root, cfg_text(cfg->config_path, "game.toml"));
    // Without the game description ready stays false and no generate step is offered.
    if (!fits(toml, kPathCap) || !is_file(toml)) return;
    st.game_toml = toml;

    st.ready = true;
    // Comes before find_python, which searches beside the toolchain folder and on PATH. Finding no
    // interpreter does not stop the set-up: st.python is then empty.
    activate_toolchain_path();
    find_python();
    s_slots.persist_setup = host_persist_setup;
    s_slots.persist_setup_ctx = nullptr;

    st.disc_paths = scan_disc_set(toml);
    // A set means at least two discs; a single entry is dropped below, and info->discs is left as
    // the launcher gave it.
    if (st.disc_paths.size() >= 2) {
        for (size_t i = 0; i < st.disc_paths.size(); ++i)
            st.disc_roster.push_back(
                MorvekLauncherCDisc{static_cast<i32>(i + 1), {}, nullptr, st.disc_paths[i].c_str()});
        info->discs = st.disc_roster.data();
        info->disc_count = static_cast<i32>(st.disc_roster.size());
        s_slots.persist_setup_discs = host_persist_setup_discs;
    } else {
        st.disc_paths.clear();
    }

    // The type is lost here, so whoever calls it must cast back to the exact signature of
    // host_prepare_generate.
    info->regenerate = reinterpret_cast<void *>(&host_prepare_generate);
    s_slots.generate_offered = 1;
    s_slots.generate_label = "Generate BIOS + game C & rebuild";
    s_slots.generate_busy_text = "Generating BIOS + game sources\xE2\x80\xA6";
    s_slots.generate_done_text = "Sources ready \xE2\x80\x94 building\xE2\x80\xA6";

    // The build folder: the variable, else the first existing candidate, else the preferred name.
    std::string build;
    const char *build_var = cfg_text(cfg->build_dir_env, "VELKAROTH_BUILD_DIR");
    if (const char *v = std::getenv(build_var); v && *v) {
        // Taken as it stands, without a test that the folder exists; a relative value stays
        // relative to the working folder.
        build = v;
    } else {
        for (const char *name :
             {cfg_text(cfg->build_dir_name, "build"), "build-release", "build", "build-ci"}) {
            const std::string c = join_path(st.project_root, name);
            if (is_dir(c)) {
                build = c;
                break;
            }
        }
        // This folder does not exist yet. That is allowed, since the rebuild can still be offered.
        if (build.empty()) build = join_path(st.project_root, cfg_text(cfg->build_dir_name, "build-release"));
    }
    bool rebuild_offered = false;
    if (fits(build, kPathCap)) {
        st.build_dir = build;
        std::string name = st.exe_basename;
        // The same file that the helper script reads after a build: for target t it is
        // velkaroth_exe_name-t.txt. Its first line replaces the base name, so both sides agree on
        // which program to start.
        const std::string published = join_path(build, "velkaroth_exe_name-" + st.cmake_target + ".txt");
        if (const auto line = read_first_line(published, kPathCap - 1); line && !line->empty()) name = *line;
        const std::string exe = join_path(build, name);
        // Whether the executable exists is not tested, as before the first build there is none.
        if (fits(exe, kPathCap)) {
            st.exe_path = exe;
            rebuild_offered = true;
        }
    }
    if (rebuild_offered) {
        s_slots.rebuild_label = "Generate & rebuild\xE2\x80\xA6";
        s_slots.rebuild_description = cfg_text(cfg->help_helper_rebuild, kHelperDefault);
        s_slots.rebuild_busy_text = "Scheduling rebuild\xE2\x80\xA6";
        s_slots.rebuild_exit_text =
            "Exiting for rebuild \xE2\x80\x94 the helper will finish the build\xE2\x80\xA6";
        s_slots.rebuild_game = host_rebuild_game;
        s_slots.build_after_generate = s_slots.restart_after_build = 1;
        s_slots.toolchain_step = 1;
        s_slots.toolchain_is_ready = host_toolchain_is_ready;
        s_slots.ensure_toolchain = host_ensure_toolchain_with_progress;
        s_slots.toolchain_update_available = host_toolchain_update_available;
        s_slots.toolchain_repair_note = host_toolchain_repair_note;
        s_slots.pgo_optimize = host_pgo_optimize;
        s_slots.pgo_busy_text = "Scheduling FMV PGO optimize\xE2\x80\xA6";
        s_slots.pgo_exit_text = "Exiting for PGO train + rebuild\xE2\x80\xA6";
    } else {
        // rebuild_game and the toolchain slots stay unset from the reset above, so this path
        // offers generation alone. The done text set earlier is replaced because no build follows.
        s_slots.rebuild_label = "Generate sources\xE2\x80\xA6";
        s_slots.rebuild_description = cfg_text(cfg->help_manual_rebuild, kManualDefault);
        s_slots.generate_done_text = "Sources generated. Rebuild manually, then relaunch.";
    }

    s_slots.persist_setup = host_persist_setup;
    // Uses the root found above, so no new search takes place. With all sources there and nothing
    // forced, the generate stamp is removed and set-up is not asked for.
    if (!velkaroth_codegen_host_sources_missing(cfg) && !forced) {
        host_clear_generate_stamp();
        return;
    }
    mark_setup_needed(info);
    if (!forced)
        if (const std::string *note = host_loop_breaker_note()) s_slots.rebuild_description = note->c_str();
}

// [SECTION] Relaunch -----------------------------------------------------------------------

extern "C" void velkaroth_codegen_host_relaunch_or_exit(const char *disc_path) {
    HostState &st = s_state;
    char target_buf[512] = {};
    if (!morvek_launcher_relaunch_exe(target_buf, sizeof target_buf) || !target_buf[0]) {
        std::fprintf(stderr, "velkaroth-codegen: relaunch requested but no path\n");
        std::fflush(stderr);
        std::exit(1);
    }
    const std::string target = target_buf;
    // The target may be the helper script, so the sidecars go beside the product if its path is
    // known.
    const std::string exe = !st.exe_path.empty() ? st.exe_path : target;
    const std::string cwd = working_dir();
    const std::string disc = disc_path ? disc_path : "";
    // An empty disc must not get through, because write_line_file would then delete the saved
    // disc.cfg.
    if (!disc.empty()) {
        write_sidecar_near_exe(exe, "disc.cfg", disc);
        if (!cwd.empty()) write_line_file(join_path(cwd, "disc.cfg"), disc);
        if (!st.project_root.empty()) write_line_file(join_path(st.project_root, "disc.cfg"), disc);
    }
    std::optional<std::string> bios = absolutize_existing_file(st.wizard_bios);
    // The user chose to have no BIOS file, so the saved choices are deleted. A chosen path that no
    // longer exists is not empty and goes to the other branch, where a saved one may replace it.
    if (!bios && st.wizard_bios_explicit && st.wizard_bios.empty()) {
        write_sidecar_near_exe(exe, "bios.cfg", "");
        if (!cwd.empty()) write_line_file(join_path(cwd, "bios.cfg"), "");
        if (!st.project_root.empty()) write_line_file(join_path(st.project_root, "bios.cfg"), "");
        if (!st.build_dir.empty())
            write_sidecar_near_exe(join_path(st.build_dir, st.exe_basename), "bios.cfg", "");
    } else {
        if (!bios) {
            for (const std::string &dir : {cwd, st.project_root}) {
                if (dir.empty()) continue;
                const auto line = read_first_line(join_path(dir, "bios.cfg"), kPathCap - 1);
                if (!line) continue;
                bios = absolutize_existing_file(*line);
                // The first bios.cfg that can be read decides, even if the file it names is gone;
                // the project root is consulted only when the working folder has no readable one.
                break;
            }
        }
        // If no BIOS was found, the existing bios.cfg files stay as they are.
        if (bios) {
            st.wizard_bios = *bios;
            write_sidecar_near_exe(exe, "bios.cfg", *bios);
            if (!cwd.empty()) write_line_file(join_path(cwd, "bios.cfg"), *bios);
            if (!st.project_root.empty()) write_line_file(join_path(st.project_root, "bios.cfg"), *bios);
        }
    }

    std::vector<std::string> argv;
    if (st.relaunch_is_helper) {
        std::fprintf(stderr, "velkaroth-codegen: starting deferred rebuild helper\n");
        // Handing the script to sh as an argument means that it needs no execute permission.
        argv = {"/bin/sh", target};
    } else {
        std::fprintf(stderr, "velkaroth-codegen: relaunching %s\n", target.c_str());
        argv = {target, "--launcher"};
    }
    // A session of its own, so that it outlives us and our terminal.
    Velkaroth::platform::ProcessOptions o;
    o.cwd = st.project_root;
    o.env = child_env();
    o.new_session = true;
    // Both streams share one log beside the target, so messages of a helper that outlives the
    // terminal can still be read.
    o.stdout_file = o.stderr_file = join_path(parent_of(target), "morvek_deferred_rebuild.log");
    std::string err;
    const int64_t pid = Velkaroth::platform::spawn_process(argv, o, err);
    std::fflush(stdout);
    if (pid <= 0) {
        std::fprintf(stderr, "velkaroth-codegen: spawn failed: %s\n", err.c_str());
        std::fflush(stderr);
        std::exit(1);
    }
    std::fflush(stderr);
    std::exit(0);
}

// [SECTION] The game's wrappers ------------------------------------------------------------

extern "C" void psx_game_codegen_forward_if_built(int argc, char **argv) {
    velkaroth_codegen_host_forward_if_built(&kCodegenConfig, argc, argv);
}

extern "C" void psx_game_codegen_setup_apply(MorvekLauncherCGameInfo *game) {
    velkaroth_codegen_host_apply(game, &kCodegenConfig);
}

extern "C" void psx_game_codegen_relaunch_or_exit(const char *disc_path) {
    // Takes no configuration because it works from the state that the set-up apply left. Without
    // an earlier apply, exe_path is empty and the sidecars go beside the target.
    velkaroth_codegen_host_relaunch_or_exit(disc_path);
}
