// The overlay compile worker: on a start-up thread of its own it opens the capture store and its
// history, starts the shard loader, checks the compile toolchain beside the program, resolves the
// backend, builds the compile command and switches the automatic loop on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "host.h"
#include "mods.h"
#include "overlay_autocompile.h"
#include "overlay_worker.h"
#include "platform.h"
#include "overlays.h"

namespace fs = std::filesystem;

// Decides where overlay captures are stored and how overlays get compiled, then sets up the
// capture, loader and compile parts accordingly. overlay_worker_main drives it:
// overlay_capture_store_path picks the store, and overlay_compile_plan turns the inputs, the
// environment and the toolchain folder into a backend and at most one command. The order matters,
// since the store must be final before its path goes into that command, and the cache folder must
// exist before the loader starts. Failures to create folders fall back or are reported; only a
// store path refused twice throws.
extern int g_psx_cps_mode;

namespace {

// An empty variable counts as unset, so callers can test the pointer alone.
const char *env(const char *name) {
    const char *v = std::getenv(name);
    return v && *v ? v : nullptr;
}

// Only the first character decides: "0" and "0x1" are off, while "no" is on.
bool env_on(const char *name) {
    const char *v = env(name);
    return v && v[0] != '0';
}

std::string trim(const std::string &s) {
    const size_t a = s.find_first_not_of(" \t\r\n\f\v");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n\f\v") - a + 1);
}

// An absolute value ignores the base.
fs::path resolve_against(const std::string &value, const fs::path &base) {
    const fs::path p(value);
    return p.is_absolute() ? p : base / p;
}

// One settings file: true when it set either value (then its folder is the base).
bool read_settings(const fs::path &file, std::string &captures, std::string &root) {
    std::error_code ec;
    // This also serves as the existence test: a missing file sets ec and is passed over without a
    // message.
    const auto size = fs::file_size(file, ec);
    if (ec) return false;
    if (size > 64 * 1024) {
        std::printf("velkaroth: overlay settings file %s is larger than 64 KiB; skipped\n", file.c_str());
        return false;
    }
    std::ifstream in(file);
    if (!in) return false;
    bool set = false;
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        // Splits at the first "=", so a value may itself contain one.
        const size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        const std::string key = trim(line.substr(0, eq));
        std::string value = trim(line.substr(eq + 1));
        // Quotes go only as a matching pair; the size test keeps a value that is a single quote
        // character from being taken for both ends.
        if (value.size() > 1 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // A later line replaces an earlier one. An empty value still counts as set, so it ends the
        // search through the settings files even though it names no path.
        if (key == "PSX_OVERLAY_CAPTURES")
            captures = value, set = true;
        else if (key == "PSX_OVERLAY_CAPTURE_ROOT")
            root = value, set = true;
    }
    return set;
}

// A program on PATH, as the process layer will find it; empty when none.
std::string on_path(const char *name) {
    const char *path = std::getenv("PATH");
    for (const char *at = path ? path : ""; *at;) {
        const char *colon = std::strchr(at, ':');
        const std::string dir(at, colon ? static_cast<size_t>(colon - at) : std::strlen(at));
        const fs::path p = fs::path(dir) / name;
        // Empty PATH entries, which a shell would read as the current folder, are passed over.
        if (!dir.empty() && ::access(p.c_str(), X_OK) == 0) return p.string();
        if (!colon) break;
        at = colon + 1;
    }
    return {};
}

// The first line of compiler.txt when it names an existing file; a folder or a file another user
// may change is not taken (it would be run as the compiler).
std::string named_compiler(const fs::path &tc) {
    std::ifstream f(tc / "compiler.txt");
    std::string line;
    if (!f || !std::getline(f, line)) return {};
    // getline removes only the newline; a file with CRLF line ends would leave a "\r" that makes
    // the path name no existing file.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::error_code ec;
    if (line.empty() || !fs::is_regular_file(line, ec)) return {};
    std::string why;
    if (!Velkaroth::platform::path_is_private(line, why)) {
        std::printf("velkaroth: overlay compiler %s is not used: %s\n", line.c_str(), why.c_str());
        return {};
    }
    return line;
}

} // namespace

// Only decides and reports; nothing is started here. If no command can be built, argv and
// shell_command both stay empty and the caller leaves automatic compiling off.
OverlayCompilePlan overlay_compile_plan(const OverlayWorkerInputs &in, const fs::path &exe,
                                        const fs::path &store, const fs::path &cache, bool cps) {
    OverlayCompilePlan plan;
    const fs::path tc = exe / "overlay_toolchain";
    const std::string python = on_path("python3");
    std::error_code ec;
    // The bundled toolchain is usable only with python3 on PATH and the compile script in place.
    // The hash check runs only then; on a mismatch it also records the degraded reason, and the
    // environment switch skips it altogether.
    bool usable = !python.empty() && fs::is_regular_file(tc / "compile_overlays.py", ec);
    if (usable && !env_on("PSX_OVERLAY_ALLOW_STALE_TOOLCHAIN"))
        usable =
            autocompile_check_toolchain_hash((tc / "include").c_str(), overlay_loader_codegen_hash()) != 0;
    const std::string gcc = named_compiler(tc);
    // A compiler alone is not enough: something must be there to drive it, either the bundled
    // toolchain or a configured command. With g++ on PATH but neither of those, this is false.
    plan.gcc_available =
        (usable || in.has_autocompile_cmd) && (autocompile_toolchain_available() || !gcc.empty());
    plan.backend =
        overlay_backend_resolve(in.backend.empty() ? nullptr : in.backend.c_str(), plan.gcc_available);
    // Arguments are kept as separate strings, so folders with spaces need no quoting.
    const auto built = [&](const char *compiler) {
        std::vector<std::string> a = {python,
                                      (tc / "compile_overlays.py").string(),
                                      "--captures",
                                      store.string(),
                                      "--game-toml",
                                      in.game_config.empty() ? std::string("game.toml")
                                                             : in.game_config.string(),
                                      "--recompiler",
                                      (tc / "velkaroth-game").string(),
                                      "--runtime-include",
                                      (tc / "include").string(),
                                      "--project-root",
                                      tc.string(),
                                      "--out-dir",
                                      cache.string()};
        if (cps) a.push_back("--cps");
        a.insert(a.end(), {"--compiler", compiler});
        // The named compiler is passed on for the gcc tier only; without one, the compile script
        // gets no path and has to find gcc itself.
        if (!std::strcmp(compiler, "gcc") && !gcc.empty()) a.insert(a.end(), {"--gcc", gcc});
        return a;
    };
    // The tcc tier looks only at its own configured command and then at the bundled toolchain;
    // in.autocompile_cmd is not tried for it.
    if (plan.backend == 3) {
        if (in.has_autocompile_cmd_tcc) {
            plan.shell_command = in.autocompile_cmd_tcc;
        } else if (usable) {
            std::printf("velkaroth: tcc tier using bundled toolchain (%s)\n", tc.c_str());
            plan.argv = built("tcc");
        } else {
            std::printf(
                "velkaroth: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                tc.c_str());
        }
    } else if (in.has_autocompile_cmd) {
        plan.shell_command = in.autocompile_cmd;
    } else if (usable) {
        std::printf("velkaroth: gcc tier using bundled toolchain (%s) with %s\n", tc.c_str(),
                    gcc.empty() ? "gcc from PATH" : gcc.c_str());
        plan.argv = built("gcc");
    }
    // The override comes last and so beats both tiers. argv has to be cleared because the worker
    // prefers it to the shell command whenever it is not empty. Backend and gcc_available keep the
    // values found above.
    if (const char *cmd = env("PSX_OVERLAY_AUTOCOMPILE_CMD")) {
        std::printf("velkaroth: overlay autocompile command overridden by environment\n");
        plan.argv.clear();
        plan.shell_command = cmd;
    }
    return plan;
}

// The first source that sets anything wins whole; sources are not merged. If either variable is in
// the environment, no settings file is read. A relative path counts from the game folder when it
// came from the environment, and from the file's own folder when it came from a file.
fs::path overlay_capture_store_path(const OverlayWorkerInputs &in, const fs::path &exe) {
    std::string captures = env("PSX_OVERLAY_CAPTURES") ? env("PSX_OVERLAY_CAPTURES") : "";
    std::string root = env("PSX_OVERLAY_CAPTURE_ROOT") ? env("PSX_OVERLAY_CAPTURE_ROOT") : "";
    fs::path base = in.game_dir;
    if (captures.empty() && root.empty()) {
        std::vector<fs::path> files = {in.game_dir / ".velkaroth.env", in.game_dir / ".env"};
        fs::path dir = exe;
        // Looks in the program's folder and up to seven parents, stopping early at the root, which
        // is its own parent.
        for (int i = 0; i < 8; ++i) {
            files.push_back(dir / ".velkaroth.env");
            if (dir == dir.parent_path() || dir.empty()) break;
            dir = dir.parent_path();
        }
        for (const fs::path &f : files)
            if (read_settings(f, captures, root)) {
                base = f.parent_path();
                break;
            }
    }
    // A full store path beats a root. With root /data and game id G1 the result is
    // /data/G1/overlay_captures.json; with neither, the store lies beside the program.
    if (!captures.empty()) return resolve_against(captures, base);
    if (!root.empty()) return resolve_against(root, base) / in.game_id / "overlay_captures.json";
    return exe / "overlay_captures.json";
}

void overlay_worker_main(const OverlayWorkerInputs &in) {
    VelkarothV4::HostLaunchTimingScope timing(VelkarothV4::HostLaunchStage::overlay_worker);
    const fs::path exe = exe_dir_from_argv(in.argc > 0 && in.argv ? in.argv[0] : nullptr);
    const fs::path fallback = exe / "overlay_captures.json";
    fs::path store = overlay_capture_store_path(in, exe);
    std::error_code ec;
    // A bare file name has no parent to create, and ec then stays clear. An existing folder is not
    // an error either.
    if (store.has_parent_path()) fs::create_directories(store.parent_path(), ec);
    if (ec) {
        std::fprintf(stderr, "velkaroth: cannot create overlay capture store %s: %s\n",
                     store.parent_path().c_str(), ec.message().c_str());
        store = fallback;
    } else {
        store = store.lexically_normal();
    }
    // A refused path gets one more try with the store beside the program. If that is refused too,
    // the worker cannot go on, and the exception leaves before timing.set_ok is reached.
    if (!overlay_capture_set_path(store.c_str())) {
        store = fallback;
        if (!overlay_capture_set_path(store.c_str()))
            throw std::runtime_error("overlay capture path exceeds runtime limit");
    }
    overlay_capture_set_enabled(1);
    std::printf("velkaroth: additive overlay capture store = %s (+ .d history)\n", store.c_str());

    // Stays empty when history is off, no folder is configured or the folder cannot be created;
    // the history is still configured, with an empty path.
    std::string persist;
    if (in.capture_history && !in.capture_persist_dir.empty()) {
        const fs::path p = resolve_against(in.capture_persist_dir, in.game_dir);
        fs::create_directories(p, ec);
        if (ec)
            std::fprintf(stderr, "velkaroth: cannot create overlay capture history %s: %s\n", p.c_str(),
                         ec.message().c_str());
        else
            persist = p.string();
    }
    overlay_capture_configure_history(in.capture_history, persist.c_str(), in.game_id.c_str());

    const fs::path cache = exe / "cache";
    // The loader takes a published shard only from a root it could resolve when it started: on
    // the first start the root is made here, private as the compile tool would make it.
    ::mkdir(cache.c_str(), 0700);
    overlay_loader_init(cache.c_str(), in.game_id.c_str(), in.config_hash);
    for (const u32 addr : in.native_block)
        overlay_loader_native_block_add(addr);
    if (!in.native_block.empty())
        std::printf("velkaroth: overlay native blocklist seeded with %zu entr%s\n", in.native_block.size(),
                    in.native_block.size() == 1 ? "y" : "ies");
    // Off until a compile command has been configured below, so each path without one leaves
    // automatic capture off.
    overlay_autocapture_set_enabled(0);

    // Made even when compiling is switched off, because code_provider_init needs its gcc_available
    // in either case.
    OverlayCompilePlan plan = overlay_compile_plan(in, exe, store, cache, g_psx_cps_mode != 0);
    if (env_on("PSX_OVERLAY_AUTOCOMPILE_OFF")) {
        std::printf("velkaroth: overlay autocompile disabled by environment\n");
    } else if (!plan.argv.empty() || !plan.shell_command.empty()) {
        // Cache paths and the child's environment are set before the command is configured, and
        // automatic capture is enabled after it, so the loop starts with its settings in place.
        autocompile_set_cache_paths(cache.c_str(), store.c_str());
        autocompile_set_child_env(in.game_id.c_str(), overlay_loader_tag_name());
        const char *cwd = env("PSX_OVERLAY_AUTOCOMPILE_CWD");
        // The game folder is the working folder by default, which is where a relative "game.toml"
        // in the built command is meant to be found.
        const std::string folder = cwd ? cwd : in.game_dir.string();
        if (!plan.argv.empty())
            autocompile_configure_argv(plan.argv, folder.c_str());
        else
            autocompile_configure(plan.shell_command.c_str(), folder.c_str());
        overlay_autocapture_set_enabled(1);
        std::printf("velkaroth: overlay autocompile enabled (%s); cache=%s; captures=%s\n",
                    overlay_backend_name(plan.backend), cache.c_str(), store.c_str());
    }
    code_provider_init(in.backend.empty() ? nullptr : in.backend.c_str(), plan.gcc_available);
    timing.set_ok();
}
