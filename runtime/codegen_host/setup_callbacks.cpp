// The set-up callbacks a launcher drives: remembering the disc and BIOS choices in their sidecar
// files, generating the sources for a disc (with retail BIOS adoption), scheduling the deferred
// rebuild, and the note that explains a set-up offered again right after a generate.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hash.h"
#include "host_internal.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace Velkaroth::codegen_host {

namespace {

// 512 * 1024 bytes. The size is the cheap test that spares reading and hashing files that cannot
// match.
constexpr u64 kBiosBytes = 524288;
// Checksum of the one image the automatic search accepts. A path chosen in set-up or recorded in
// bios.cfg is not compared with it here.
constexpr u32 kBiosCrc = 0x37157331u;

// A sidecar in the places the host keeps it: the root, the working folder, beside the product
// and in the build folder.
void write_sidecars(const char *name, const std::string &value) {
    // An empty value goes the same way and removes the sidecar from each place, so no old copy is
    // left to be found by a later lookup. Places that coincide are simply written twice.
    const HostState &st = state();
    if (!st.project_root.empty()) write_line_file(join_path(st.project_root, name), value);
    if (const std::string cwd = working_dir(); !cwd.empty()) write_line_file(join_path(cwd, name), value);
    write_sidecar_near_exe(st.exe_path, name, value);
    // The helper uses only the folder of the path it is given, so the file name joined here just
    // makes build_dir that folder.
    if (!st.build_dir.empty()) write_sidecar_near_exe(join_path(st.build_dir, st.exe_basename), name, value);
}

bool is_retail_bios(const std::string &path) {
    std::vector<uint8_t> data;
    std::string err;
    struct stat sb;
    // Folders, missing files and wrong sizes are refused before any reading. The size is tested
    // again after the read because the file can change in between.
    if (::stat(path.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || static_cast<u64>(sb.st_size) != kBiosBytes)
        return false;
    if (!platform::read_whole_file(path, kBiosBytes, data, err) || data.size() != kBiosBytes) return false;
    return crc32_compute(data.data(), data.size()) == kBiosCrc;
}

// The BIOS for a generate: the set-up choice, a recorded bios.cfg, else a retail image found
// near the project or the product. Empty when none.
std::string resolve_bios_arg() {
    HostState &st = state();
    // The full path is stored back, so later uses do not depend on the working folder.
    if (const auto b = absolutize_existing_file(st.wizard_bios)) return st.wizard_bios = *b;
    const std::string cwd = working_dir();
    std::vector<std::string> cfg_dirs;
    if (!st.project_root.empty()) cfg_dirs.push_back(st.project_root);
    if (!st.exe_path.empty()) cfg_dirs.push_back(parent_of(st.exe_path));
    if (!cwd.empty()) cfg_dirs.push_back(cwd);
    // The first entry that leads to an existing file wins. A dead path in one folder does not end
    // the search; the next folder's bios.cfg is still tried.
    for (const std::string &d : cfg_dirs)
        if (const auto line = read_first_line(join_path(d, "bios.cfg"), kPathCap - 1))
            if (const auto b = absolutize_existing_file(*line)) return *b;
    // Reached with an explicit choice only when that choice gave no existing file. Going without a
    // BIOS is then respected, and no image is adopted in its place.
    if (st.wizard_bios_explicit) return {};
    for (const std::string &d : cfg_dirs)
        if (is_file(join_path(d, "bios.cfg"))) return {}; // a recorded choice is not overridden
    // The working folder is left out here: its bios.cfg is honoured, but no image is searched for
    // from it.
    std::vector<std::string> starts;
    if (!st.project_root.empty()) starts.push_back(st.project_root);
    if (!st.exe_path.empty()) starts.push_back(parent_of(st.exe_path));
    for (const std::string &start : starts) {
        std::string f = start;
        // Looks in the start folder and at most five folders above it, ending early once the
        // parent is the folder itself, as at the top of the tree.
        for (int up = 0; up <= 5; ++up) {
            for (const char *sub :
                 {"bios", "", "system", "firmware", "velkaroth/bios", "velkaroth-v4/bios"}) {
                // The empty entry stands for the folder itself, which is tried right after its
                // "bios" subfolder.
                const std::string dir = *sub ? join_path(f, sub) : f;
                for (const char *name : {"SCPH1001.BIN", "scph1001.bin", "SCPH-1001.BIN", "scph-1001.bin"}) {
                    const std::string candidate = join_path(dir, name);
                    if (!is_retail_bios(candidate)) continue;
                    const std::string full = absolutize_existing_file(candidate).value_or(candidate);
                    // Adoption is recorded in memory and in the folders whose bios.cfg is read
                    // above, so the next call finds the image without searching. The explicit flag
                    // stays as it was, since nobody picked this image.
                    st.wizard_bios = full;
                    if (!st.project_root.empty())
                        write_line_file(join_path(st.project_root, "bios.cfg"), full);
                    if (!cwd.empty()) write_line_file(join_path(cwd, "bios.cfg"), full);
                    write_sidecar_near_exe(st.exe_path, "bios.cfg", full);
                    std::fprintf(stderr, "velkaroth-codegen: setup adopted retail BIOS %s\n", full.c_str());
                    return full;
                }
            }
            const std::string p = parent_of(f);
            if (p == f) break;
            f = p;
        }
    }
    return {};
}

int fail(char *status, size_t size, const std::string &text) {
    put_text(status, size, text);
    return 0;
}

// The form with its one "%s" replaced by value.
std::string fill(std::string form, const std::string &value) {
    // Plain replacement, not printf formatting: a "%" inside a path is copied as it stands. A form
    // without "%s" comes back unchanged.
    const size_t at = form.find("%s");
    return at == std::string::npos ? form : form.replace(at, 2, value);
}

const char *const kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), "
    "or set ZELQUOR_PYTHON.";

// Builds nothing itself. It makes the tools ready, writes a script for the work to be done after
// exit, and returns 1 with the script's path in out. The flag is cleared at the start and set only
// when the script is written and executable, so a failed attempt cannot leave a relaunch pointing
// at a helper from an earlier call.
int host_rebuild_game_ex(const char *disc_arg, bool pgo, char *out, size_t out_size, char *status,
                         size_t status_size, MorvekLauncherCProgressFn progress, void *ctx) {
    HostState &st = state();
    st.relaunch_is_helper = false;
    if (!st.ready || st.build_dir.empty())
        return fail(status, status_size, "CMake build environment is not available.");
    const std::string disc = disc_arg ? disc_arg : "";
    // Optimizing needs generated sources and a disc image that exists, and both are checked before
    // any toolchain work. A plain rebuild accepts a null or empty disc.
    if (pgo) {
        if (velkaroth_codegen_host_sources_missing(st.cfg))
            return fail(status, status_size,
                        "Generated game C is missing \xE2\x80\x94 finish Generate & rebuild in the setup "
                        "wizard first.");
        if (disc.empty() || !is_file(disc))
            return fail(status, status_size, "Select a playable disc image before optimizing FMV.");
    }
    // Mode 1 without an archive: a working toolchain is accepted at once, a missing one may be
    // downloaded. On failure the status text is already filled in.
    if (!host_ensure_toolchain_with_progress(1, nullptr, status, status_size, progress, ctx)) return 0;
    activate_toolchain_path();
    if (!find_python()) return fail(status, status_size, kNoPython);
    report(progress, ctx, 0.4f,
           pgo ? "Scheduling PGO optimize after exit\xE2\x80\xA6"
               : "Scheduling rebuild after exit\xE2\x80\xA6");
    const std::string helper = join_path(st.build_dir, "morvek_deferred_rebuild.sh");
    if (!fits(helper, kPathCap)) return fail(status, status_size, "Failed to form helper path.");
    if (!mkdir_p(st.build_dir))
        return fail(status, status_size, fill("Failed to create build dir: %s", st.build_dir));
    std::string err;
    // The mode is changed only after a successful write; 0700 lets the owner, and nobody else,
    // read and run the script.
    if (!platform::write_file_durable(helper, helper_script_text(pgo, disc), err) ||
        ::chmod(helper.c_str(), 0700) != 0)
        return fail(status, status_size, fill("Failed to write rebuild helper: %s", helper));
    st.helper_path = helper;
    st.relaunch_is_helper = true;
    put_text(out, out_size, helper);
    report(progress, ctx, 1.0f,
           pgo ? "Exiting so the helper can run PGO train + rebuild\xE2\x80\xA6"
               : "Exiting so the helper can rebuild safely\xE2\x80\xA6");
    return 1;
}

} // namespace

// Null means no statement about the BIOS and keeps the earlier choice. Text that leads to no
// existing file is a choice of none: it empties wizard_bios, sets the explicit flag and removes
// the bios.cfg sidecars.
void persist_bios_choice(const char *bios) {
    if (!bios) return;
    HostState &st = state();
    st.wizard_bios_explicit = true;
    st.wizard_bios = absolutize_existing_file(bios).value_or("");
    write_sidecars("bios.cfg", st.wizard_bios);
}

// The BIOS is stored even when no disc is given; a null or empty disc leaves disc.cfg untouched.
// The result is 0 on both paths, so it tells the caller nothing about success.
int host_persist_setup(void *, const char *disc, const char *bios) {
    persist_bios_choice(bios);
    if (!disc || !*disc) return 0;
    write_sidecars("disc.cfg", disc);
    return 0;
}

int host_persist_setup_discs(void *, const char **paths, int count, const char *bios) {
    persist_bios_choice(bios);
    if (!paths || count <= 0) return 0;
    HostState &st = state();
    // Slots past the eighth are ignored.
    const int n = std::min(count, kMaxDiscs);
    std::vector<std::string> kept;
    size_t last = 0;
    for (int i = 0; i < n; ++i) {
        std::string p = paths[i] ? paths[i] : "";
        if (p.size() > kDiscCap - 1) p.resize(kDiscCap - 1);
        // Remembers the end of the last filled slot. Empty slots before it are kept, so a disc's
        // position still tells its number: "a", "", "c", "" gives last = 3 and the set "a", "",
        // "c".
        if (!p.empty()) last = static_cast<size_t>(i) + 1;
        kept.push_back(std::move(p));
    }
    st.wizard_discs.assign(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(last));
    std::string text;
    for (size_t i = 0; i < kept.size(); ++i)
        text += (i ? "\n" : "") + kept[i];
    // With no disc at all, or a text over the limit, the existing disc.cfg stays. wizard_discs has
    // already been replaced by then, so the memory and the file can differ.
    if (last == 0 || text.size() > 8237) return 0;
    write_sidecars("disc.cfg", text);
    return 0;
}

// Checks that need no tools come first, so a bad folder is reported before any download or
// generator run. Returns 1 with the disc in out, or 0 with the reason in status.
int host_prepare_generate(const char *disc_arg, char *out, size_t out_size, char *status, size_t status_size,
                          MorvekLauncherCProgressFn progress, void *ctx) {
    HostState &st = state();
    if (!st.ready) return fail(status, status_size, "Local codegen tools are not available.");
    if (!disc_arg || !*disc_arg) return fail(status, status_size, "No disc selected.");
    const std::string disc = disc_arg;
    std::string tmp = temp_dir();
    if (tmp.size() > 259) tmp.resize(259);
    // The temporary folder's name ends in "/", so the prefix matches whole folder names: "/tmp/"
    // catches "/tmp/game" but not "/tmpgame". Case is ignored.
    if (st.project_root.size() >= tmp.size() && equal_nocase(st.project_root.substr(0, tmp.size()), tmp))
        return fail(
            status, status_size,
            fill("This game is running from a temporary folder (%s), usually because the downloaded ZIP was "
                 "opened without extracting it. Extract the whole ZIP to a normal folder, then run the game "
                 "from there.",
                 st.project_root));
    const std::string probe = join_path(st.project_root, ".velkaroth_write_probe");
    // Creating a real file also reveals a read-only mount, which permission bits alone would not
    // show. The probe is removed again at once.
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return fail(
            status, status_size,
            fill("The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your "
                 "user folder) or fix its permissions, then retry.",
                 st.project_root));
    ::close(fd);
    ::unlink(probe.c_str());
    activate_toolchain_path();
    // The toolchain is fetched only when no Python is found, since the pack can supply one.
    // Activation is repeated afterwards so that the second search sees the new pack.
    if (!find_python()) {
        if (!host_ensure_toolchain_with_progress(1, nullptr, status, status_size, progress, ctx)) return 0;
        activate_toolchain_path();
        if (!find_python()) return fail(status, status_size, kNoPython);
    }
    report(progress, ctx, 0.02f, "Starting velkaroth generate\xE2\x80\xA6");
    host_update_disc_set(progress, ctx);
    // The search runs only while nothing has been chosen. An explicit choice of none stays empty
    // and reaches the generator as an empty BIOS path.
    if (st.wizard_bios.empty() && !st.wizard_bios_explicit) st.wizard_bios = resolve_bios_arg();
    if (!st.wizard_bios.empty()) {
        const auto b = absolutize_existing_file(st.wizard_bios);
        if (!b) return fail(status, status_size, fill("Staged BIOS not found: %s", st.wizard_bios));
        st.wizard_bios = *b;
    }
    // A copy, because host_persist_setup assigns st.wizard_bios and should not be handed a pointer
    // into that same string. The call also sets the explicit flag, so a later generate with this
    // state does not search again.
    const std::string chosen = st.wizard_bios;
    host_persist_setup(nullptr, disc.c_str(), chosen.c_str());
    const std::string bios = absolutize_existing_file(st.wizard_bios).value_or("");
    std::fprintf(stderr, "velkaroth-codegen: generate disc=%s bios=%s\n", disc.c_str(),
                 bios.empty() ? "(OpenBIOS)" : bios.c_str());
    if (const std::string err = run_generate(disc, bios, progress, ctx); !err.empty())
        return fail(status, status_size, err);
    // Written only after a successful run. host_loop_breaker_note reads this time to tell whether
    // a set-up offered now follows a recent generate.
    write_line_file(join_path(st.project_root, ".velkaroth_last_generate"),
                    std::to_string(static_cast<long long>(std::time(nullptr))));
    put_text(out, out_size, disc);
    report(progress, ctx, 1.0f, "Generate complete");
    return 1;
}

int host_rebuild_game(const char *disc, char *out, size_t out_size, char *status, size_t status_size,
                      MorvekLauncherCProgressFn progress, void *ctx) {
    return host_rebuild_game_ex(disc, false, out, out_size, status, status_size, progress, ctx);
}

int host_pgo_optimize(const char *disc, char *out, size_t out_size, char *status, size_t status_size,
                      MorvekLauncherCProgressFn progress, void *ctx) {
    return host_rebuild_game_ex(disc, true, out, out_size, status, status_size, progress, ctx);
}

// Gives a note only if a generate succeeded recently and its results still cannot be found;
// otherwise null. The pointer refers to text in the host state, so the next note replaces what it
// shows.
const std::string *host_loop_breaker_note() {
    HostState &st = state();
    const auto stamp = read_first_line(join_path(st.project_root, ".velkaroth_last_generate"), 63);
    if (!stamp || stamp->empty()) return nullptr;
    char *end = nullptr;
    const long long when = std::strtoll(stamp->c_str(), &end, 10);
    const long long now = static_cast<long long>(std::time(nullptr));
    // The stamp must be a whole positive number, not in the future and at most 21600 seconds, six
    // hours, old. With a stamp of 1000000, 1021600 still counts and 1021601 does not.
    if (*end != 0 || when <= 0 || when > now || now - when > 21600) return nullptr;
    const std::string dispatch = cfg_text(st.cfg->dispatch_path, "generated/SLUS_000.00_dispatch.c");
    const bool dispatch_missing = !is_file(join_path(st.project_root, dispatch));
    const bool backends_missing = bios_backends_missing();
    if (!dispatch_missing && !backends_missing) return nullptr;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(join_path(st.project_root, "generated"), ec), e; !ec && it != e;
         it.increment(ec)) {
        const std::string n = it->path().filename().string();
        // The suffix has 11 characters, so a file named just "_dispatch.c", with nothing in front,
        // is left out.
        if (n.size() > 11 && n.compare(n.size() - 11, 11, "_dispatch.c") == 0) names.push_back(n);
    }
    // Directory order is unspecified; sorting keeps the note the same from run to run.
    std::sort(names.begin(), names.end());
    std::string listing;
    for (const std::string &n : names) {
        const std::string next = listing.empty() ? n : listing + ", " + n;
        // Stops before the name that would pass 511 characters, so the list ends on a whole name.
        if (next.size() > 511) break;
        listing = next;
    }
    if (listing.empty()) listing = "no *_dispatch.c at all";
    // When both results are missing, the text names both, but the advice follows the dispatch
    // file.
    const std::string note =
        "A Generate completed here recently, yet the launcher still cannot find " +
        (dispatch_missing ? dispatch : std::string()) +
        (dispatch_missing && backends_missing ? " and " : "") +
        (backends_missing ? "the BIOS backends under velkaroth/generated/" : "") +
        ". generated/ contains: " + listing + ". Running Generate again will very likely loop \xE2\x80\x94 " +
        (dispatch_missing
             ? "please report this to the port maintainer: the project's boot-EXE names disagree"
             : "Generate produced the game code but no BIOS backend, which normally means it had no "
               "retail BIOS to work from. Select the PlayStation BIOS dump this port requires (named in "
               "the README; it must be exactly 512 KB) in the launcher, then run Generate again") +
        ".";
    // Kept in the state so that the returned pointer outlives this call.
    st.loop_breaker_note = note.substr(0, 1023);
    std::fprintf(stderr, "velkaroth-codegen: %s\n", st.loop_breaker_note.c_str());
    return &st.loop_breaker_note;
}

} // namespace Velkaroth::codegen_host
