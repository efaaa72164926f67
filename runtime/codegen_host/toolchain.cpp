// The portable cmake/clang pack the rebuild needs: where packs are looked for, which bin folder
// is used, whether it really compiles and links, its version, and the repair of broken
// installations. Activation changes only the host's child-environment overlay. Only folders that
// carry the ".velkaroth-owned" stamp (written when a pack is installed) are ever deleted or moved;
// a link is unlinked, never followed.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include "host_internal.h"
#include "platform.h"
#include "toolchain.h"

namespace fs = std::filesystem;

namespace Velkaroth::codegen_host {

namespace {

// Drives the search for a working compiler pack through one shared HostState.
// host_toolchain_is_ready is the main path: it migrates an old cache, clears broken "latest"
// entries, then runs up to three rounds of search, activation and health check, putting a failing
// pack out of the way between rounds. The search hands over a bin folder, and most later steps
// take the pack root as that folder's parent. toolchain_bin, cli_toolchain_bin and cmake in the
// state have to be cleared together with the project's pointer file, or the next round would start
// from the pack just rejected.
const char *const kPackTail = "toolchains/cmake-clang-v1";
const char *const kBrokenNote =
    "Portable toolchain is installed but cannot compile/link (path or library error). "
    "Redownload the latest pack.";
const char *const kHealedNote =
    "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). "
    "Download the latest pack to continue.";

bool is_symlink(const std::string &p) {
    struct stat st;
    // lstat looks at the link itself; stat would report on its target and S_ISLNK could not be
    // true.
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string lower(std::string s) {
    for (char &c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// An unreadable or missing folder gives an empty list, and an error midway ends the walk with what
// was found so far. Names starting with a dot are skipped.
std::vector<std::string> subfolders(const std::string &dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        if (is_dir(it->path().string())) out.push_back(it->path().string());
    }
    // Directory order is unspecified, so sorting makes the choice among several packs repeatable.
    // It is text order, not version order: "1.0.14" comes before "1.0.9" because '1' sorts before
    // '9'.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

bool exists_path(const std::string &p) {
    // With lstat a dangling link still counts as present, so callers unlink it before they put
    // something new at that path.
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0;
}

// [SECTION] Owned folders ------------------------------------------------------------------

bool remove_owned_folder(const std::string &path) {
    if (path.empty() || !exists_path(path)) return true;
    // The link test has to precede the stamp test: looking up the stamp through a link would find
    // the one in the target folder. Here only the link goes and its target stays.
    if (is_symlink(path)) return ::unlink(path.c_str()) == 0;
    if (!is_dir(path)) return false;
    if (!is_file(join_path(path, kOwnedStamp))) {
        std::fprintf(
            stderr, "velkaroth-codegen: leaving %s in place: not a toolchain folder this program installed\n",
            path.c_str());
        return false;
    }
    std::error_code ec;
    fs::remove_all(path, ec);
    // Success needs both no reported error and a path that is really gone, as callers reuse the
    // name straight afterwards.
    return !ec && !exists_path(path);
}

// [SECTION] Cache bases and pack search ----------------------------------------------------

std::vector<std::string> collect_toolchain_cache_bases() {
    std::vector<std::string> bases;
    auto add = [&](const std::optional<std::string> &v, const char *tail) {
        if (!v || v->empty() || bases.size() >= 12) return;
        // Without a tail the variable names the cache base itself; with one it names a data folder
        // above it. HOME=/home/u gives /home/u/.local/share/zelquor/toolchains/cmake-clang-v1 as
        // one of its two bases.
        const std::string p = tail ? join_path(*v, tail) : *v;
        if (fits(p, kBinCap)) bases.push_back(p);
    };
    add(host_getenv("ZELQUOR_TOOLCHAIN_CACHE"), nullptr);
    add(host_getenv("ZELQUOR_DATA_HOME"), kPackTail);
    add(host_getenv("LOCALAPPDATA"), "zelquor/toolchains/cmake-clang-v1");
    add(host_getenv("LOCALAPPDATA"), "velkaroth/toolchains/cmake-clang-v1");
    add(host_getenv("XDG_DATA_HOME"), "zelquor/toolchains/cmake-clang-v1");
    add(host_getenv("XDG_DATA_HOME"), "velkaroth/toolchains/cmake-clang-v1");
    add(host_getenv("HOME"), ".local/share/zelquor/toolchains/cmake-clang-v1");
    add(host_getenv("HOME"), ".local/share/velkaroth/toolchains/cmake-clang-v1");
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const std::string &b : bases)
        if (seen.insert(lower(b)).second) out.push_back(b);
    return out;
}

// Takes the first base whose path contains "zelquor" anywhere, and falls back to the first base of
// all when none does.
std::string shared_toolchain_base() {
    const std::vector<std::string> bases = collect_toolchain_cache_bases();
    for (const std::string &b : bases)
        if (b.find("zelquor") != std::string::npos) return b;
    return bases.empty() ? std::string() : bases.front();
}

std::string shared_toolchain_latest_dir() {
    const std::string base = shared_toolchain_base();
    if (base.empty()) return {};
    const std::string latest = join_path(base, "latest");
    // Empty stands for both no base and a path too long for kBinCap, so callers need a single
    // test.
    return fits(latest, kBinCap) ? latest : std::string();
}

bool pack_root_has_cmake_direct(const std::string &dir) {
    return is_file(join_path(join_path(dir, "bin"), "cmake"));
}

// Looks in the folder itself and then exactly one level down, which covers an archive that
// unpacked into a folder of its own. For /t holding only /t/pack/bin/cmake the result is
// /t/pack/bin.
std::optional<std::string> resolve_toolchain_bin_under(const std::string &folder) {
    if (!is_dir(folder)) return std::nullopt;
    if (pack_root_has_cmake_direct(folder)) return join_path(folder, "bin");
    for (const std::string &s : subfolders(folder))
        if (pack_root_has_cmake_direct(s)) return join_path(s, "bin");
    return std::nullopt;
}

// Gives the folder that directly holds bin/cmake, either the given one or a direct child, so
// callers can append "bin" without searching again.
std::optional<std::string> unwrap_toolchain_pack_root(const std::string &folder) {
    if (pack_root_has_cmake_direct(folder)) return folder;
    if (const auto bin = resolve_toolchain_bin_under(folder)) {
        const std::string root = parent_of(*bin);
        if (pack_root_has_cmake_direct(root)) return root;
    }
    return std::nullopt;
}

// A pack whose bin we would run must not be writable by others.
bool folder_is_private_pack(const std::string &root, bool note) {
    // Both the root and its bin folder have to pass, since write access to either would let others
    // swap the programs.
    std::string why;
    if (platform::path_is_private(root, why) && platform::path_is_private(join_path(root, "bin"), why))
        return true;
    // The set lives as long as the process, so repeated searches print the message once for each
    // root.
    static std::set<std::string> noted;
    if (note && noted.insert(root).second)
        std::fprintf(stderr, "velkaroth-codegen: Portable toolchain at %s is writable by others; not used.\n",
                     root.c_str());
    return false;
}

static std::optional<std::string> usable_bin(const std::optional<std::string> &bin) {
    // Each candidate of resolve_toolchain_bin passes through here. An empty result means "try the
    // next place", not an error.
    if (!bin || !fits(*bin, kBinCap) || !is_file(join_path(*bin, "cmake"))) return std::nullopt;
    if (!folder_is_private_pack(parent_of(*bin), true)) return std::nullopt;
    return bin;
}

static std::string project_pointer_file() {
    const std::string &root = state().project_root;
    return root.empty() ? std::string() : join_path(root, "toolchain/.velkaroth-bin");
}

std::optional<std::string> resolve_toolchain_bin() {
    // Sources go from most to least explicit: the bin set by command line or installation, the
    // environment, the project, then the shared caches. The first usable one wins, and an unusable
    // one only moves the search on.
    const HostState &st = state();
    if (!st.cli_toolchain_bin.empty())
        if (const auto b = usable_bin(st.cli_toolchain_bin)) return b;
    for (const char *var :
         {"ZELQUOR_TOOLCHAIN_DIR", "VELKAROTH_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "QZB_TOOLCHAIN_DIR"})
        if (const auto v = host_getenv(var); v && !v->empty())
            if (const auto b = usable_bin(resolve_toolchain_bin_under(*v))) return b;
    if (!st.project_root.empty()) {
        // The pointer file holds a bin path as written by write_project_toolchain_stamp. It may be
        // out of date, so it is checked like the others and a stale one falls through to the
        // project's own toolchain folder.
        if (const auto line = read_first_line(project_pointer_file(), kBinCap - 1); line && !line->empty())
            if (const auto b = usable_bin(*line)) return b;
        if (const auto b = usable_bin(resolve_toolchain_bin_under(join_path(st.project_root, "toolchain"))))
            return b;
    }
    for (const std::string &base : collect_toolchain_cache_bases())
        for (const std::string &dir : {join_path(base, "latest"), join_path(base, "offline"), base})
            if (const auto b = usable_bin(resolve_toolchain_bin_under(dir))) return b;
    return std::nullopt;
}

// [SECTION] Activation ---------------------------------------------------------------------

void activate_toolchain_path() {
    HostState &st = state();
    // Cleared before the search, so that finding nothing leaves the bin empty rather than pointing
    // at an earlier pack. Callers test for this.
    st.toolchain_bin.clear();
    const auto bin = resolve_toolchain_bin();
    if (!bin) return;
    st.toolchain_bin = *bin;
    const std::string root = parent_of(*bin);
    const auto py = python_exe_under_py_root(join_path(root, "python"));
    // The pack's Python folder goes before its bin, and both before the inherited PATH, so the
    // pack's tools win over the system's.
    std::string path = py ? parent_of(*py) + ":" + *bin : *bin;
    if (const auto old = host_getenv("PATH"); old && !old->empty()) path += ":" + *old;
    // A longer value is not set at all; a truncated PATH could end in half a folder name.
    if (path.size() <= 8191) host_set_child_env("PATH", path);
    if (py) host_set_child_env("ZELQUOR_PYTHON", *py);
    host_set_child_env("ZELQUOR_TOOLCHAIN_DIR", root);
    host_set_child_env("ZLIB_ROOT", root);
    const std::string prefix = host_getenv("CMAKE_PREFIX_PATH").value_or("");
    if (prefix.empty())
        host_set_child_env("CMAKE_PREFIX_PATH", root);
    else if (prefix.find(root) == std::string::npos && root.size() + 1 + prefix.size() <= 8191)
        host_set_child_env("CMAKE_PREFIX_PATH", root + ":" + prefix);
}

bool find_cmake() {
    HostState &st = state();
    if (const auto v = host_getenv("CMAKE"); v && !v->empty() && is_file(*v) && fits(*v, kToolCap)) {
        st.cmake = *v;
        return true;
    }
    std::string bin = st.toolchain_bin;
    if (bin.empty()) bin = resolve_toolchain_bin().value_or("");
    if (!bin.empty() && is_file(join_path(bin, "cmake")) && fits(join_path(bin, "cmake"), kToolCap)) {
        st.cmake = join_path(bin, "cmake");
        return true;
    }
    if (const auto p = find_on_path("cmake"); p && fits(*p, kToolCap)) {
        st.cmake = *p;
        return true;
    }
    return false;
}

// Exit code 0 within the time limit counts as working; the output is discarded. This catches a
// program that is present but cannot load its libraries.
static bool probe_ok(const std::string &exe, const std::vector<std::string> &extra = {}) {
    const ChildResult r = run_child(
        {exe, "--version"}, {}, kProbeTimeoutS, "a toolchain probe", [](const std::string &) {}, 16383,
        extra);
    return r.started && !r.timed_out && r.exit_code == 0;
}

bool toolchain_bin_is_healthy(const std::string &bin) {
    const std::string cmake = join_path(bin, "cmake"), clang = join_path(bin, "clang");
    // The cheap checks come first, so a pack with missing files is turned down before a compiler
    // is started. Either linker name, ld.lld or lld, is enough.
    if (!is_file(cmake) || !probe_ok(cmake)) return false;
    if (!is_file(clang) || !(is_file(join_path(bin, "ld.lld")) || is_file(join_path(bin, "lld"))))
        return false;
    if (!probe_ok(clang)) return false;
    // The process id keeps two hosts that run the test at once from overwriting each other's
    // files.
    const std::string pid = std::to_string(platform::current_process_id());
    const std::string src = temp_dir() + "velkaroth-tc-probe-" + pid + ".c";
    const std::string exe = temp_dir() + "velkaroth-tc-probe-" + pid;
    std::string err;
    bool ok = platform::write_file_durable(src, std::string_view("int main(void){return 0;}\n"), err);
    if (ok) {
        // The pack's bin goes first on this child's PATH so that its own tools are found before
        // others. It is passed for this run only, so a pack can be tested before it is activated.
        const std::string path = bin + ":" + host_getenv("PATH").value_or("");
        const ChildResult r =
            run_child({clang, src, "-o", exe}, {}, kProbeTimeoutS, "the toolchain smoke test",
                      [](const std::string &) {}, 16383, {"PATH=" + path});
        ok = r.started && !r.timed_out && r.exit_code == 0;
    }
    ::unlink(src.c_str());
    ::unlink(exe.c_str());
    return ok;
}

// [SECTION] Versions -----------------------------------------------------------------------

std::optional<std::string> read_pack_version(const std::string &root) {
    std::vector<uint8_t> head;
    bool more = false;
    std::string err;
    if (platform::read_file_head(join_path(root, "zelquor-toolchain.json"), 4095, head, more, err) !=
        platform::ReadStatus::ok)
        return std::nullopt;
    const std::string text(head.begin(), head.end());
    const size_t key = text.find("\"version\"");
    if (key == std::string::npos) return std::nullopt;
    // The 9 is the length of "version" with its two quotes, so the search starts after the key and
    // the next quote opens the value.
    const size_t open = text.find('"', key + 9);
    if (open == std::string::npos) return std::nullopt;
    const size_t close = text.find('"', open + 1);
    if (close == std::string::npos) return std::nullopt;
    std::string v = text.substr(open + 1, close - open - 1);
    if (v.size() > 63) v.resize(63);
    return v.empty() ? std::nullopt : std::optional(v);
}

// Reads the leading dotted numbers and stops at the first thing that does not fit: "v1.2.3-rc1"
// gives 1, 2, 3. Text without a leading number gives an empty list.
std::vector<unsigned long> version_numbers(std::string_view v) {
    if (v.size() >= 2 && (v[0] == 'v' || v[0] == 'V') && std::isdigit(static_cast<unsigned char>(v[1])))
        v.remove_prefix(1);
    std::vector<unsigned long> out;
    size_t i = 0;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) {
        unsigned long n = 0;
        while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i])))
            n = n * 10 + static_cast<unsigned long>(v[i++] - '0');
        out.push_back(n);
        // A dot is stepped over only when a digit follows, so "1.2." ends after 1 and 2.
        if (i + 1 < v.size() && v[i] == '.' && std::isdigit(static_cast<unsigned char>(v[i + 1])))
            ++i;
        else
            break;
    }
    return out;
}

// Compares number by number, not as text. Against "1.0.14", "1.1" passes at the second number (1 >
// 0), "1.0.9" fails at the third (9 < 14), and "1.0" fails because it runs out. A minimum without
// numbers accepts everything.
bool version_at_least(std::string_view version, std::string_view minimum) {
    const auto a = version_numbers(version), m = version_numbers(minimum);
    for (size_t i = 0; i < m.size(); ++i) {
        if (i >= a.size()) return false;
        if (a[i] != m[i]) return a[i] > m[i];
    }
    return true;
}

std::optional<std::string> toolchain_min_version() {
    const std::string v = host_getenv("ZELQUOR_TOOLCHAIN_MIN_VERSION").value_or("");
    // Unset or empty means the built-in minimum; switching the check off takes an explicit "0",
    // "off" or "none".
    if (v.empty()) return std::string("1.0.14");
    if (v == "0" || equal_nocase(v, "off") || equal_nocase(v, "none")) return std::nullopt;
    return v;
}

bool pack_meets_min_version(const std::string &root) {
    const auto min = toolchain_min_version();
    if (!min) return true;
    const auto v = read_pack_version(root);
    // While a minimum applies, a pack without a readable version does not meet it.
    return v && version_at_least(*v, *min);
}

// [SECTION] Readiness and repair -----------------------------------------------------------

bool host_portable_cmake_ready() {
    HostState &st = state();
    // This cmake may come from the CMAKE variable or PATH, so on its own it does not mean that a
    // pack exists. The pack's version and compiler are tested separately below.
    if (!find_cmake() || !is_file(st.cmake) || !probe_ok(st.cmake)) return false;
    if (st.toolchain_bin.empty()) st.toolchain_bin = resolve_toolchain_bin().value_or("");
    if (st.toolchain_bin.empty()) return false;
    return pack_meets_min_version(parent_of(st.toolchain_bin)) && toolchain_bin_is_healthy(st.toolchain_bin);
}

// True for both /x/latest and /x/latest/bin, so it works with a pack root and with a bin folder.
bool path_is_toolchain_latest_leaf(const std::string &path) {
    const std::string last = last_component(path);
    return last == "latest" || (last == "bin" && last_component(parent_of(path)) == "latest");
}

static void forget_active_toolchain() {
    HostState &st = state();
    // Without removing the pointer file the next search would be led back to the same bin. The
    // unlink result is ignored, as the file may not exist.
    if (const std::string p = project_pointer_file(); !p.empty()) ::unlink(p.c_str());
    st.toolchain_bin.clear();
    st.cli_toolchain_bin.clear();
    st.cmake.clear();
}

void heal_broken_toolchain_pointers() {
    bool broken_seen = false;
    for (const std::string &base : collect_toolchain_cache_bases()) {
        const std::string latest = join_path(base, "latest");
        if (!exists_path(latest)) continue;
        // A "latest" without a cmake is treated like one that fails the smoke test.
        const auto root = unwrap_toolchain_pack_root(latest);
        if (root && toolchain_bin_is_healthy(join_path(*root, "bin"))) continue;
        broken_seen = true;
        remove_owned_folder(latest);
    }
    if (!broken_seen) return;
    // Done once after the loop, and only if something was broken, because a working setup has to
    // keep its pointer and command-line choice.
    forget_active_toolchain();
    state().tc_repair_note = kHealedNote;
}

// A symbolic link in place of a Windows junction; an existing pack at link is kept.
bool link_dir(const std::string &link, const std::string &target) {
    if (!is_dir(target)) return false;
    // A pack already at the link counts as success whatever the target is, so the caller cannot
    // take true to mean that the link now points to target.
    if (is_dir(link) && pack_root_has_cmake_direct(link)) return true;
    if (exists_path(link) && !remove_owned_folder(link)) return false;
    mkdir_p(parent_of(link));
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec && is_dir(link);
}

void migrate_legacy_velkaroth_toolchain() {
    const auto local = host_getenv("LOCALAPPDATA");
    if (!local || local->empty()) return;
    const std::string old = join_path(*local, "velkaroth/toolchains/cmake-clang-v1/latest");
    const std::string latest = shared_toolchain_latest_dir();
    // Acts only when the old place holds a pack and the shared one does not, so a newer pack there
    // is not replaced.
    if (latest.empty() || !unwrap_toolchain_pack_root(old) || unwrap_toolchain_pack_root(latest)) return;
    if (link_dir(latest, old)) return;
    std::error_code ec;
    fs::create_directories(latest, ec);
    // The fallback where no link could be made. Links inside the pack are copied as links instead
    // of being followed.
    fs::copy(old, latest, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
}

// Writes the pointer line that resolve_toolchain_bin reads back, not the kOwnedStamp file. Without
// a project root it does nothing.
void write_project_toolchain_stamp(const std::string &bin) {
    const std::string root = state().project_root;
    if (root.empty()) return;
    mkdir_p(join_path(root, "toolchain"));
    write_line_file(project_pointer_file(), bin);
}

bool activate_installed_pack_root(const std::string &folder) {
    HostState &st = state();
    const auto root = unwrap_toolchain_pack_root(folder);
    if (!root) return false;
    // Set before activation because the search tries this bin first; otherwise an older pack named
    // by the environment could win.
    st.cli_toolchain_bin = join_path(*root, "bin");
    host_set_child_env("ZELQUOR_TOOLCHAIN_DIR", *root);
    host_set_child_env("VELKAROTH_TOOLCHAIN_DIR", *root);
    write_project_toolchain_stamp(st.cli_toolchain_bin);
    activate_toolchain_path();
    if (!find_cmake() || !probe_ok(st.cmake)) return false;
    // Tests the given root itself, since the activation above may have settled on another pack or
    // cmake.
    return toolchain_bin_is_healthy(join_path(*root, "bin"));
}

int host_toolchain_is_ready() {
    HostState &st = state();
    if (st.project_root.empty()) return 0;
    // Starts without a note, so after the call it describes this check only. Migration runs before
    // healing so that a newly linked or copied "latest" gets its smoke test too.
    st.tc_repair_note.clear();
    migrate_legacy_velkaroth_toolchain();
    heal_broken_toolchain_pointers();
    for (int round = 0; round < 3; ++round) {
        activate_toolchain_path();
        if (host_portable_cmake_ready()) return 1;
        // Nothing is left to repair once the search comes back empty.
        if (st.toolchain_bin.empty()) break;
        // A pack that passes the smoke test is kept even though readiness failed, for instance
        // because its version is below the minimum.
        if (toolchain_bin_is_healthy(st.toolchain_bin)) continue;
        const std::string pack = parent_of(st.toolchain_bin);
        bool moved = false;
        // Only a real, stamped folder is renamed. A "latest" entry is left out here and goes to
        // the removal below, because its name is a fixed slot that the next installation fills.
        if (!path_is_toolchain_latest_leaf(pack) && !path_is_toolchain_latest_leaf(st.toolchain_bin) &&
            is_dir(pack) && !is_symlink(pack) && is_file(join_path(pack, kOwnedStamp))) {
            // For example /d/1.0.14 becomes /d/1.0.14.broken. An earlier folder of that name has
            // to go first, as rename cannot replace a folder that is not empty.
            const std::string broken = pack + ".broken";
            if (is_dir(broken) && !is_symlink(broken))
                remove_owned_folder(broken);
            else if (exists_path(broken))
                ::unlink(broken.c_str());
            moved = !exists_path(broken) && ::rename(pack.c_str(), broken.c_str()) == 0;
        }
        // Reached for links, "latest" and failed renames. An unstamped folder stays, but the state
        // is still cleared so the next round searches afresh.
        if (!moved) remove_owned_folder(pack);
        forget_active_toolchain();
        // A note left by the healing step takes precedence over this one.
        if (st.tc_repair_note.empty()) st.tc_repair_note = kBrokenNote;
    }
    // A Store Python's private storage, the last place the rounds leave, has no counterpart here.
    return 0;
}

const char *host_toolchain_repair_note() {
    // The pointer leads into the stored string, so it holds only until the note next changes, for
    // example when readiness is checked again.
    const std::string &n = state().tc_repair_note;
    return n.empty() ? nullptr : n.c_str();
}

} // namespace Velkaroth::codegen_host
