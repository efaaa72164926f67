// Installing a toolchain pack from an archive (tar.gz or zip) into the shared cache. An archive is
// checked whole before anything is written: its pack description is read from the stream, its
// size and SHA-256 must match the pin of that version when the program ships one, and every entry
// must stay inside the staging folder (no "..", no absolute name, no link leading out, no device
// or FIFO, at most 200,000 entries and 4 GiB). Extraction then streams each file through
// descriptors opened below the staging folder without following any link.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/hash.h"
#include "host_internal.h"
#include "platform.h"
#include "toolchain.h"

namespace fs = std::filesystem;

namespace Velkaroth::codegen_host {

namespace {

constexpr uint64_t kMaxTotalBytes = 4ull << 30;
constexpr uint64_t kMaxEntries = 200000;

std::string s_pin_file_override;

std::string hex(const u8 *d, size_t n) {
    static const char *digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

struct Archive {
    archive *a = archive_read_new();
    explicit Archive(const std::string &path) {
        archive_read_support_format_tar(a);
        archive_read_support_format_zip(a);
        archive_read_support_filter_gzip(a);
        ok = archive_read_open_filename(a, path.c_str(), 1 << 16) == ARCHIVE_OK;
    }
    ~Archive() { archive_read_free(a); }
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    bool ok = false;
};

// The components of an entry name, or false for a name that could leave the staging folder.
bool split_safe(const std::string &name, std::vector<std::string> &parts) {
    parts.clear();
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() >= 2 && name[1] == ':'))
        return false;
    size_t b = 0;
    while (b <= name.size()) {
        size_t e = name.find_first_of("/\\", b);
        if (e == std::string::npos) e = name.size();
        const std::string part = name.substr(b, e - b);
        if (part == "..") return false;
        if (!part.empty() && part != ".") parts.push_back(part);
        b = e + 1;
    }
    return !parts.empty();
}

// A symbolic link's target stays inside when, taken from the link's folder, it never climbs above
// the staging folder.
bool link_stays_inside(const std::vector<std::string> &entry, const std::string &target) {
    if (target.empty() || target[0] == '/' || target[0] == '\\') return false;
    long depth = static_cast<long>(entry.size()) - 1;
    size_t b = 0;
    while (b <= target.size()) {
        size_t e = target.find_first_of("/\\", b);
        if (e == std::string::npos) e = target.size();
        const std::string part = target.substr(b, e - b);
        if (part == "..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        b = e + 1;
    }
    return true;
}

// What the first pass learns of an archive.
struct Survey {
    std::string refusal; // empty: every entry is acceptable
    std::string version; // the pack description's "version", when one was found
};

std::string version_in(const std::string &json, size_t max) {
    const size_t key = json.find("\"version\"");
    if (key == std::string::npos) return {};
    const size_t open = json.find('"', key + 9);
    const size_t close = open == std::string::npos ? open : json.find('"', open + 1);
    if (close == std::string::npos) return {};
    return json.substr(open + 1, std::min(close - open - 1, max));
}

Survey survey(const std::string &path) {
    Survey s;
    Archive ar(path);
    if (!ar.ok) {
        s.refusal = "cannot be read as a tar.gz or zip archive";
        return s;
    }
    archive_entry *e = nullptr;
    uint64_t entries = 0, total = 0;
    std::vector<std::string> parts;
    int rc;
    while ((rc = archive_read_next_header(ar.a, &e)) == ARCHIVE_OK) {
        const char *name_c = archive_entry_pathname(e);
        const std::string name = name_c ? name_c : "";
        if (++entries > kMaxEntries) return s.refusal = "holds more than 200000 entries", s;
        if (!split_safe(name, parts)) return s.refusal = "has an entry outside its folder: " + name, s;
        const mode_t type = archive_entry_filetype(e);
        if (const char *target = archive_entry_hardlink(e)) {
            std::vector<std::string> target_parts;
            if (!split_safe(target, target_parts))
                return s.refusal = "has a link leading outside: " + name, s;
            continue;
        }
        if (type == AE_IFLNK) {
            const char *t = archive_entry_symlink(e);
            if (!t || !link_stays_inside(parts, t))
                return s.refusal = "has a link leading outside: " + name, s;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return s.refusal = "has a device, FIFO or socket entry: " + name, s;
        }
        if (type == AE_IFREG) {
            const la_int64_t size = archive_entry_size(e);
            total += size > 0 ? static_cast<uint64_t>(size) : 0;
            if (total > kMaxTotalBytes) return s.refusal = "unpacks to more than 4 GiB", s;
            if (s.version.empty() && parts.size() <= 2 && parts.back() == "zelquor-toolchain.json") {
                std::string json(2047, '\0');
                const la_ssize_t got = archive_read_data(ar.a, json.data(), json.size());
                json.resize(got > 0 ? static_cast<size_t>(got) : 0);
                s.version = version_in(json, 63);
            }
        }
    }
    if (rc != ARCHIVE_EOF) s.refusal = "is damaged";
    return s;
}

// The pins shipped with the program: lines "version sha256 size".
struct Pin {
    std::string sha256;
    uint64_t size = 0;
};
std::optional<Pin> pin_for(const std::string &version) {
    std::string file = s_pin_file_override;
    if (file.empty()) {
        std::error_code ec;
        const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        file = (exe.parent_path() / "overlay_toolchain/toolchain_pins.txt").string();
    }
    std::ifstream in;
    std::string err;
    if (!platform::open_regular_stream(file, in, err)) return std::nullopt;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string v, sha;
        uint64_t size = 0;
        if (fields >> v >> sha >> size && v == version) return Pin{sha, size};
    }
    return std::nullopt;
}

bool file_digest(const std::string &path, std::string &sha, uint64_t &size) {
    u8 d[32];
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || psx_sha256_file(path.c_str(), d) != 0) return false;
    sha = hex(d, sizeof d);
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

// The folder at rel below base, each component opened without following a link.
int open_dir_below(int base, const std::vector<std::string> &parts, size_t count) {
    int fd = ::dup(base);
    for (size_t i = 0; i < count && fd >= 0; ++i) {
        if (::mkdirat(fd, parts[i].c_str(), 0755) != 0 && errno != EEXIST) {
            ::close(fd);
            return -1;
        }
        const int next = ::openat(fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        fd = next;
    }
    return fd;
}

std::string extract(const std::string &path, const std::string &staging) {
    Archive ar(path);
    if (!ar.ok) return "cannot be read";
    const int base = ::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (base < 0) return "staging folder cannot be opened";
    archive_entry *e = nullptr;
    std::vector<std::string> parts;
    std::string failure;
    int rc;
    while (failure.empty() && (rc = archive_read_next_header(ar.a, &e)) == ARCHIVE_OK) {
        const char *name_c = archive_entry_pathname(e);
        // The survey accepted every entry; the archive is read again, so check again.
        if (!name_c || !split_safe(name_c, parts)) {
            failure = "changed while it was read";
            break;
        }
        if (const char *target = archive_entry_hardlink(e)) {
            // A second name for a file already unpacked, both found without following a link.
            std::vector<std::string> target_parts;
            if (!split_safe(target, target_parts)) {
                failure = "changed while it was read";
                break;
            }
            const int from = open_dir_below(base, target_parts, target_parts.size() - 1);
            const int to = from < 0 ? -1 : open_dir_below(base, parts, parts.size() - 1);
            if (to < 0 || ::linkat(from, target_parts.back().c_str(), to, parts.back().c_str(), 0) != 0)
                failure = std::string("cannot make the link ") + name_c;
            if (from >= 0) ::close(from);
            if (to >= 0) ::close(to);
            continue;
        }
        const mode_t type = archive_entry_filetype(e);
        const bool dir = type == AE_IFDIR;
        const int parent = open_dir_below(base, parts, dir ? parts.size() : parts.size() - 1);
        if (parent < 0) {
            failure = std::string("cannot make a folder for ") + name_c;
            break;
        }
        const char *leaf = parts.back().c_str();
        if (type == AE_IFLNK) {
            const char *t = archive_entry_symlink(e);
            if (!t || !link_stays_inside(parts, t) || ::symlinkat(t, parent, leaf) != 0)
                failure = std::string("cannot make the link ") + name_c;
        } else if (type == AE_IFREG) {
            const mode_t mode = (archive_entry_perm(e) & 0755) | 0600;
            const int out =
                ::openat(parent, leaf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
            if (out < 0) {
                failure = std::string("cannot create ") + name_c;
            } else {
                const void *block = nullptr;
                size_t size = 0;
                la_int64_t offset = 0;
                int r;
                while (failure.empty() &&
                       (r = archive_read_data_block(ar.a, &block, &size, &offset)) == ARCHIVE_OK)
                    if (::pwrite(out, block, size, offset) != static_cast<ssize_t>(size))
                        failure = std::string("cannot write ") + name_c;
                if (failure.empty() && r != ARCHIVE_EOF) failure = std::string("cannot read ") + name_c;
                if (::close(out) != 0 && failure.empty()) failure = std::string("cannot write ") + name_c;
            }
        } else if (!dir) {
            failure = "changed while it was read";
        }
        ::close(parent);
    }
    ::close(base);
    return failure;
}

int fail(char *status, size_t size, const std::string &text) {
    put_text(status, size, text);
    return 0;
}

// Our own folder: stamped so that a later installation may remove it.
bool make_owned_folder(const std::string &dir) {
    if (!mkdir_p(dir)) return false;
    std::string err;
    return platform::write_file_durable(join_path(dir, kOwnedStamp), std::string_view("velkaroth\n"), err);
}

} // namespace

void set_toolchain_pin_file_for_test(const std::string &path) { s_pin_file_override = path; }

std::string toolchain_version_tag(const std::string &version) {
    std::string tag;
    for (const char c : version)
        tag += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ? c : '_';
    if (tag.size() > 79) tag.resize(79);
    return tag.empty() || tag == "latest" ? "offline" : tag;
}

int host_install_toolchain_from_zip(const char *zip_arg, bool picked_by_user,
                                    MorvekLauncherCProgressFn progress, void *ctx, char *status,
                                    size_t status_size) {
    HostState &st = state();
    const std::string zip = zip_arg ? zip_arg : "";
    const std::string base = shared_toolchain_base();
    if (base.empty() || !mkdir_p(base))
        return fail(status, status_size, "Cannot resolve shared toolchain directory.");
    const std::string staging = join_path(base, ".staging-host");
    if (!fits(staging, kBinCap)) return fail(status, status_size, "Staging path too long.");
    report(progress, ctx, 0.45f, "Extracting portable cmake/clang\xE2\x80\xA6");
    if (!is_file(zip)) return fail(status, status_size, "Toolchain zip not found: " + zip);

    // The whole archive is judged before anything is written.
    const Survey s = survey(zip);
    if (!s.refusal.empty())
        return fail(status, status_size, "Toolchain archive " + zip + " " + s.refusal + ".");
    std::string sha;
    uint64_t size = 0;
    if (!file_digest(zip, sha, size)) return fail(status, status_size, "Toolchain zip not found: " + zip);
    const std::optional<Pin> pin = s.version.empty() ? std::nullopt : pin_for(s.version);
    std::string unpinned_note;
    if (pin) {
        if (pin->sha256 != sha || pin->size != size)
            return fail(status, status_size,
                        "Toolchain archive " + zip + " does not match the pinned digest for " + s.version +
                            ".");
    } else if (!picked_by_user) {
        return fail(status, status_size,
                    "No pinned digest for toolchain " +
                        (s.version.empty() ? std::string("(no version)") : s.version) +
                        "; update the program or install an archive you trust.");
    } else {
        unpinned_note = "Installing your archive without a pinned digest (SHA-256 " + sha + ")\xE2\x80\xA6";
        report(progress, ctx, 0.45f, unpinned_note.c_str());
    }

    if (exists_path(staging) && !remove_owned_folder(staging))
        return fail(status, status_size, "Bad extract destination.");
    if (!make_owned_folder(staging)) return fail(status, status_size, "Bad extract destination.");
    if (const std::string why = extract(zip, staging); !why.empty()) {
        remove_owned_folder(staging);
        return fail(status, status_size, "Failed to extract toolchain zip (" + why + ").");
    }
    std::string pack;
    if (pack_root_has_cmake_direct(staging)) {
        pack = staging;
    } else {
        std::error_code ec;
        std::vector<std::string> subs;
        for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string n = it->path().filename().string();
            if (!n.empty() && n[0] != '.' && it->is_directory() && !it->is_symlink())
                subs.push_back(it->path().string());
        }
        std::sort(subs.begin(), subs.end());
        for (const std::string &d : subs)
            if (pack_root_has_cmake_direct(d)) {
                pack = d;
                break;
            }
    }
    if (pack.empty()) {
        remove_owned_folder(staging);
        return fail(status, status_size, "Toolchain zip missing bin/cmake.");
    }
    const std::string tag = toolchain_version_tag(read_pack_version(pack).value_or(""));
    const std::string dest = join_path(base, tag);
    if (!fits(dest, kBinCap)) {
        remove_owned_folder(staging);
        return fail(status, status_size, "Install path too long.");
    }
    report(progress, ctx, 0.70f, "Installing into shared toolchain cache\xE2\x80\xA6");
    if (exists_path(dest)) remove_owned_folder(dest);
    if (exists_path(dest) || ::rename(pack.c_str(), dest.c_str()) != 0) {
        remove_owned_folder(staging);
        return fail(status, status_size, "Installed toolchain missing bin/cmake.");
    }
    make_owned_folder(dest);
    if (pack != staging) remove_owned_folder(staging);
    if (!pack_root_has_cmake_direct(dest))
        return fail(status, status_size, "Installed toolchain missing bin/cmake.");

    const std::string latest = join_path(base, "latest");
    std::error_code ec;
    if (!(is_dir(latest) && fs::equivalent(latest, dest, ec))) {
        if (exists_path(latest)) remove_owned_folder(latest);
        link_dir(latest, dest);
    }
    report(progress, ctx, 0.85f, "Activating toolchain\xE2\x80\xA6");
    if (!st.project_root.empty()) {
        const std::string project_tc = join_path(st.project_root, "toolchain");
        if (!pack_root_has_cmake_direct(project_tc) && !exists_path(project_tc)) link_dir(project_tc, dest);
        write_project_toolchain_stamp(join_path(dest, "bin"));
    }
    if (!activate_installed_pack_root(dest) && !activate_installed_pack_root(latest))
        return fail(status, status_size,
                    "Extracted toolchain but cmake is missing or will not run (bin/cmake --version failed).");
    report(progress, ctx, 0.92f, "Removing older toolchain installs\xE2\x80\xA6");
    for (fs::directory_iterator it(base, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n.empty() || n[0] == '.' || equal_nocase(n, "latest") || it->path().string() == dest) continue;
        remove_owned_folder(it->path().string());
    }
    if (!unpinned_note.empty())
        put_text(status, status_size,
                 "Installed a toolchain archive without a pinned digest (SHA-256 " + sha + ").");
    return 1;
}

} // namespace Velkaroth::codegen_host
