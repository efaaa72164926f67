// The regional back-end selector. A package may hold one build of the program per regional disc
// version, listed in regional-launch.toml beside them; before anything else runs, the disc in use
// decides which build takes the run. The catalogue names programs that get started, so it and
// every back end it names must be ours and writable by no one else, and a back end is started
// with an argument vector (no shell). Remembering the choice is a convenience: failing to write
// it never stops a run that is otherwise right.
#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "config.h"
#include "core/hash.h"
#include "disc.h"
#include "host.h"
#include "platform.h"

namespace fs = std::filesystem;

namespace VelkarothV4::regional {

namespace {

// One build listed in the catalogue. id is compared with the disc's serial, size with the byte
// count of the mounted file, and sha256 with lower-case hex text, so a digest written in capitals
// matches no disc. load rejects an empty id, a digest that is not 64 characters long and a size of
// 0.
struct Profile {
    std::string id;
    std::string sha256;
    int64_t size = 0;
    fs::path backend;
};

fs::path s_root;
fs::path s_self;
std::vector<Profile> s_profiles;
bool s_disc_selection_locked = false;
std::string s_selected_disc;
// Points into s_profiles, so that vector must stay unchanged between picked, which sets this, and
// handoff, which reads it. Null means that no other build has been chosen.
const Profile *s_pending = nullptr;
std::string s_pending_disc;
std::vector<std::string> s_launch_flags;

[[noreturn]] void fail(const std::string &text) { throw std::runtime_error(text); }

fs::path canonical_or_weak(const fs::path &p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return ec ? p : c;
}

// Equal text counts as the same file even when nothing exists at that path. Otherwise the file
// system decides, which also sees through links; a failed lookup counts as different, because the
// error-code overload returns false.
bool same_file(const fs::path &a, const fs::path &b) {
    std::error_code ec;
    return a == b || fs::equivalent(a, b, ec);
}

void require_private(const fs::path &p) {
    std::string why;
    if (!Velkaroth::platform::path_is_private(p, why)) fail("Refusing untrusted regional file: " + why);
}

// Turns a catalogue path into a full one and keeps it under s_root, which load must have set
// first. Existing links are resolved before the check, so a link leading out of the package is
// caught as well. With root /pkg, "eu/game" becomes /pkg/eu/game, while "../x/game" resolves to
// /x/game, whose relative form starts with ".." and is refused.
fs::path inside(const fs::path &relative) {
    const std::string text = relative.generic_string();
    if (relative.empty() || (relative.has_root_name() && relative.has_root_directory()) || relative.has_root_directory() ||
        text.rfind("//", 0) == 0 || relative.native().rfind("\\\\", 0) == 0)
        fail("Profile backend must be relative");
    const fs::path full = canonical_or_weak(s_root / relative);
    const fs::path rel = full.lexically_relative(s_root);
    if (rel.empty() || *rel.begin() == "..") fail("Profile backend escapes package");
    return full;
}

// Everything a started back end depends on: the file and each folder from the package down to it.
void require_private_backend(const fs::path &backend) {
    require_private(backend);
    for (fs::path f = backend.parent_path(); f != s_root && f.has_relative_path() && f != f.parent_path();
         f = f.parent_path())
        require_private(f);
}

void load(const char *argv0) {
    std::error_code ec;
    s_self = canonical_or_weak(fs::absolute(argv0 && *argv0 ? argv0 : ".", ec));
    // The system's own record of the running file replaces the path made from argv[0], which
    // depends on how the program was called. The catalogue search and the test for "this build"
    // both rest on s_self.
    if (const fs::path exe = fs::read_symlink("/proc/self/exe", ec); !ec) s_self = canonical_or_weak(exe);
    s_profiles.clear();
    fs::path folder = s_self.parent_path(), catalogue;
    // Looks in the executable's folder and up to three above it: for /pkg/a/b/c/game that is c, b,
    // a and pkg. Finding no catalogue leaves s_profiles empty, which start takes as an ordinary
    // run.
    for (int i = 0; i < 4 && !folder.empty(); ++i) {
        if (fs::is_regular_file(folder / "regional-launch.toml", ec)) {
            catalogue = folder / "regional-launch.toml";
            break;
        }
        if (folder.parent_path() == folder) break;
        folder = folder.parent_path();
    }
    if (catalogue.empty()) return;
    s_root = canonical_or_weak(folder);
    require_private(s_root);
    require_private(catalogue);
    const toml::value doc = VelkarothV4::read_config_toml(catalogue);
    s_disc_selection_locked = doc.contains("disc_selection_locked") && toml::find<bool>(doc, "disc_selection_locked");
    const auto &list = toml::find<toml::array>(doc, "profile");
    std::vector<Profile> profiles;
    for (const toml::value &t : list) {
        Profile p;
        p.id = toml::find<std::string>(t, "id");
        p.sha256 = toml::find<std::string>(t, "sha256");
        p.size = toml::find<int64_t>(t, "size");
        p.backend = inside(toml::find<std::string>(t, "backend"));
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0) fail("Invalid regional identity");
        for (const Profile &q : profiles)
            if (q.id == p.id || same_file(q.backend, p.backend)) fail("Duplicate regional profile");
        profiles.push_back(std::move(p));
    }
    bool declared = false;
    for (const Profile &p : profiles)
        declared = declared || same_file(p.backend, s_self);
    if (!declared) fail("Executable not declared in regional catalog");
    // The list is published after the last check, so a catalogue that fails partway leaves
    // s_profiles empty rather than half filled.
    s_profiles = std::move(profiles);
}

std::string sha256_of(const fs::path &p, bool *ok) {
    u8 digest[32];
    *ok = psx_sha256_file(p.string().c_str(), digest) == 0;
    if (!*ok) return "";
    char hex[65];
    for (int i = 0; i < 32; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// The profile a disc belongs to. The size and digest are taken of the file the drive mounts,
// as this selector has always done (the catalogue's own description says the image data file;
// for a cue sheet those differ).
const Profile *identify(const std::string &disc, bool require_backend) {
    const VelkarothV4::DiscPathResolution r = VelkarothV4::resolve_disc_path(disc);
    const VelkarothV4::DiscIdentity id = VelkarothV4::identify_disc(disc, "", 0, false, false, nullptr);
    if (!id.opened || !id.has_iso9660 || r.cue_fallback) return nullptr;
    std::error_code ec;
    const auto size = fs::file_size(r.mount_path, ec);
    std::string digest;
    for (const Profile &p : s_profiles) {
        // A file whose size cannot be read matches nothing. Serial and size are compared first
        // because they are cheap; the digest means reading the whole image, so it is taken at the
        // first profile that passes both and reused for later ones.
        if (p.id != id.serial || ec || static_cast<int64_t>(size) != p.size) continue;
        if (digest.empty()) {
            bool ok = false;
            digest = sha256_of(r.mount_path, &ok);
            if (!ok) return nullptr;
        }
        if (digest != p.sha256) continue;
        if (require_backend && !fs::is_regular_file(p.backend, ec)) continue;
        return &p;
    }
    return nullptr;
}

// Writes a temporary file next to the record and renames it over the old one, so a failed write
// leaves the old record in place. The process id keeps two running copies off each other's
// temporary, and the inner block closes the stream before the rename. Failures throw;
// remember_or_warn turns them into a console line.
void remember(const Profile &p, const std::string &disc) {
    const toml::value table{{"profile", p.id}, {"disc", disc}};
    const fs::path tmp = s_root / ("europe-selection-" + std::to_string(Velkaroth::platform::current_process_id()) + ".tmp");
    {
        std::ofstream f(tmp, std::ios::binary);
        f << toml::format(table, 0, 17);
        f.flush();
        if (!f) fail("Cannot save regional selection");
    }
    std::error_code ec;
    fs::rename(tmp, s_root / "europe-selection.toml", ec);
    if (ec) fail("Cannot commit regional selection");
}

// Remembering is worth a warning, never the run.
void remember_or_warn(const Profile &p, const std::string &disc) {
    try {
        remember(p, disc);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
    }
}

std::string normalised_absolute(const std::string &disc) {
    std::error_code ec;
    const fs::path a = fs::absolute(disc, ec);
    return (ec ? fs::path(disc) : a).lexically_normal().string();
}

// The back end and its folders are checked here, right before the start, since load checks just
// the package folder and the catalogue. 0 tells the caller that the other build has taken the run
// and this process should end; the choice is remembered once the start has worked.
int spawn(const Profile &p, const std::string &disc) {
    require_private_backend(p.backend);
    std::vector<std::string> argv{p.backend.string(), "--disc", disc};
    argv.insert(argv.end(), s_launch_flags.begin(), s_launch_flags.end());
    std::string err;
    if (Velkaroth::platform::spawn_process(argv, {}, err) < 0) return 1;
    remember_or_warn(p, disc);
    return 0;
}

int start(int argc, char **argv) {
    load(argc > 0 ? argv[0] : nullptr);
    if (s_profiles.empty()) return -1;
    std::string disc;
    bool disc_given = false, select_only = false, probe = false, exec_probe = false, ui_route = false;
    s_launch_flags.clear();
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--disc" && i + 1 < argc) {
            disc = argv[++i];
            disc_given = true;
        } else if (a == "--regional-select-only") {
            select_only = true;
        } else if (a == "--regional-probe") {
            probe = true;
        } else if (a == "--regional-exec-probe") {
            exec_probe = true;
            s_launch_flags.push_back(a);
        } else if (a == "--regional-ui-route-probe") {
            ui_route = exec_probe = true;
            s_launch_flags.emplace_back("--regional-exec-probe");
        } else if (a == "--game" && i + 1 < argc) {
            // --game and its value are dropped, not forwarded, so the started build falls back on
            // the game.toml beside its own executable.
            ++i;
        } else {
            s_launch_flags.push_back(a);
        }
    }
    // A disc named by the user, or a probe, must succeed, so a mismatch is exit code 1. A
    // remembered disc that no longer fits gives -1, and the run goes on without it.
    const int r = disc_given || probe || select_only ? 1 : -1;
    if (!disc_given) {
        std::error_code ec;
        const fs::path record = s_root / "europe-selection.toml";
        if (fs::exists(record, ec)) {
            try {
                disc = toml::find<std::string>(VelkarothV4::read_config_toml(record), "disc");
            } catch (const std::exception &) {
                std::fprintf(stderr, "Ignoring unreadable European selection record\n");
            }
        }
        if (disc.empty()) return probe || select_only ? 1 : -1;
    }
    disc = normalised_absolute(disc);
    const Profile *p = identify(disc, true);
    if (!p) {
        std::fprintf(stderr, "Unsupported European disc or missing backend\n");
        return r;
    }
    if (probe || select_only) {
        if (select_only) remember(*p, disc); // its one job: a failure is the result
        std::printf("regional profile=%s backend=%s\n", p->id.c_str(), p->backend.filename().string().c_str());
        return 0;
    }
    if (!same_file(p->backend, s_self)) {
        // This probe goes through picked and then handoff instead of calling spawn directly. The
        // child is given --regional-exec-probe, so it prints its profile and ends.
        if (ui_route) return picked(disc.c_str()) == 1 ? handoff() : 1;
        return spawn(*p, disc);
    }
    if (exec_probe) {
        std::printf("regional entered=%s\n", p->id.c_str());
        return 0;
    }
    s_selected_disc = disc;
    remember_or_warn(*p, disc);
    return -1;
}

} // namespace

int startup(int argc, char **argv) {
    try {
        return start(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional launcher: %s\n", e.what());
        return 1;
    }
}

const std::string &selected_disc() { return s_selected_disc; }
bool catalogue_loaded() { return !s_profiles.empty(); }
bool disc_selection_locked() { return s_disc_selection_locked; }
const fs::path &root() { return s_root; }
const fs::path &self() { return s_self; }

// Result: 0 when there is no catalogue or the disc belongs to this build, 1 when another build
// must take it and is held for handoff, -1 when no listed and present build fits or an error was
// caught.
int picked(const char *disc) {
    if (s_profiles.empty()) return 0;
    try {
        const std::string d = normalised_absolute(disc ? disc : "");
        const Profile *p = identify(d, true);
        if (!p) return -1;
        if (!same_file(p->backend, s_self)) {
            s_pending = p;
            s_pending_disc = d;
            return 1;
        }
        remember_or_warn(*p, d);
        return 0;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int handoff() {
    if (!s_pending) return 1;
    try {
        return spawn(*s_pending, s_pending_disc);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "regional handoff: %s\n", e.what());
        return 1;
    }
}

} // namespace VelkarothV4::regional
