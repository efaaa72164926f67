// Files named from outside (tools, debug requests, archive entries) land only inside one folder: the
// path is checked lexically, every folder on the way is opened from the one above with O_NOFOLLOW,
// and the file itself is created exclusively, so neither a ".." nor a symlink planted on the way
// nor an existing file can redirect a write.
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace Velkaroth::platform {

namespace {

constexpr size_t kMaxConfinedPath = 511;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Closes a descriptor on every way out.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    void reset(int f) {
        if (fd >= 0) ::close(fd);
        fd = f;
    }
};

bool split_relative(std::string_view rel, std::vector<std::string> &parts, std::string &why,
                    size_t max_bytes = kMaxConfinedPath) {
    if (rel.empty()) return why = "empty path", false;
    if (rel.size() > max_bytes)
        return why = "path longer than " + std::to_string(max_bytes) + " bytes", false;
    if (rel.front() == '/' || rel.front() == '\\' || (rel.size() > 1 && rel[1] == ':'))
        return why = "absolute path", false;
    if (rel.find('\0') != std::string_view::npos) return why = "path holds a NUL byte", false;
    size_t at = 0;
    while (at <= rel.size()) {
        size_t end = rel.find_first_of("/\\", at);
        if (end == std::string_view::npos) end = rel.size();
        const std::string_view part = rel.substr(at, end - at);
        if (part == "..") return why = "path leaves its folder", false;
        if (!part.empty() && part != ".") parts.emplace_back(part);
        at = end + 1;
    }
    if (parts.empty() || rel.back() == '/' || rel.back() == '\\') return why = "path names no file", false;
    return true;
}

// Opens (creating when missing) the folder name inside dir without following a symlink.
int open_folder_at(int dir, const std::string &name, std::string &why) {
    if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST) {
        why = "cannot create folder " + name + ": " + errno_text(errno);
        return -1;
    }
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        why = (errno == ELOOP || errno == ENOTDIR ? name + " is not a folder"
                                                  : "cannot open folder " + name + ": " + errno_text(errno));
    return fd;
}

// Writes all of data, resuming after signals and short writes. Returns 0 or the errno.
int write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += size_t(n);
        size -= size_t(n);
    }
    return 0;
}

// Opens the folders of parts[0 .. count) below base, creating the missing ones. The descriptor
// of the last (a duplicate of base for none), or -1 with why set.
int open_folders_at(int base, const std::vector<std::string> &parts, size_t count, std::string &why) {
    Fd dir;
    dir.reset(::fcntl(base, F_DUPFD_CLOEXEC, 0));
    if (dir.fd < 0) return why = "cannot open the base folder: " + errno_text(errno), -1;
    for (size_t i = 0; i < count; ++i) {
        dir.reset(open_folder_at(dir.fd, parts[i], why));
        if (dir.fd < 0) return -1;
    }
    return std::exchange(dir.fd, -1);
}

// No length limit of its own beyond the file system's: archive names may be 512 bytes long.
constexpr size_t kUnlimited = ~size_t(0);

} // namespace

bool confined_make_folder_at(int base_fd, std::string_view rel, std::string &err) {
    std::vector<std::string> parts;
    std::string why;
    // A trailing separator names the folder itself here.
    while (!rel.empty() && (rel.back() == '/' || rel.back() == '\\'))
        rel.remove_suffix(1);
    if (!split_relative(rel, parts, why, kUnlimited)) return err = why, false;
    const int fd = open_folders_at(base_fd, parts, parts.size(), why);
    if (fd < 0) return err = why, false;
    ::close(fd);
    return true;
}

bool confined_write_at(int base_fd, std::string_view rel, std::span<const uint8_t> data, std::string &err) {
    std::vector<std::string> parts;
    std::string why;
    if (!split_relative(rel, parts, why, kUnlimited)) return err = why, false;
    Fd dir;
    dir.reset(open_folders_at(base_fd, parts, parts.size() - 1, why));
    if (dir.fd < 0) return err = why, false;
    const std::string &name = parts.back();
    const std::filesystem::path target(rel);
    int e = file_fault_for(FileStep::create, target);
    const int fd =
        e ? -1 : ::openat(dir.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (!e) e = errno;
        return err = e == EEXIST ? name + " exists already" : "cannot create " + name + ": " + errno_text(e),
               false;
    }
    const auto fail = [&](const char *what, int code, bool open) {
        if (open) ::close(fd);
        ::unlinkat(dir.fd, name.c_str(), 0);
        err = std::string(what) + " " + name + ": " + errno_text(code);
        return false;
    };
    if ((e = file_fault_for(FileStep::write, target)) || (e = write_all(fd, data.data(), data.size())))
        return fail("cannot write", e, true);
    if ((e = file_fault_for(FileStep::sync, target)) || (::fsync(fd) != 0 && (e = errno)))
        return fail("cannot sync", e, true);
    // Delayed write errors surface at close; a file that failed there is not kept.
    const int closed = ::close(fd) == 0 ? 0 : errno;
    if ((e = file_fault_for(FileStep::close, target)) || (e = closed)) return fail("cannot close", e, false);
    return true;
}

bool confined_create_file(const std::filesystem::path &state_dir, std::string_view folder,
                          std::string_view rel, std::filesystem::path &out, std::string &err) {
    std::vector<std::string> parts;
    std::string why;
    auto refuse = [&](const std::string &reason) {
        err = "refused " + std::string(folder) + " path \"" + std::string(rel) + "\": " + reason;
        return false;
    };
    if (!split_relative(rel, parts, why)) return refuse(why);

    Fd dir;
    dir.reset(::open(state_dir.empty() ? "." : state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) return refuse("cannot open " + state_dir.string() + ": " + errno_text(errno));
    std::filesystem::path where = state_dir / std::string(folder);
    dir.reset(open_folder_at(dir.fd, std::string(folder), why));
    if (dir.fd < 0) return refuse(why);
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        dir.reset(open_folder_at(dir.fd, parts[i], why));
        if (dir.fd < 0) return refuse(why);
        where /= parts[i];
    }
    const int fd =
        ::openat(dir.fd, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return refuse(errno == EEXIST ? parts.back() + " exists already"
                                      : "cannot create " + parts.back() + ": " + errno_text(errno));
    ::close(fd);
    out = where / parts.back();
    return true;
}

bool confined_write_file(const std::filesystem::path &state_dir, std::string_view folder,
                         std::string_view rel, std::span<const uint8_t> data, std::filesystem::path &out,
                         std::string &err) {
    std::filesystem::path path;
    if (!confined_create_file(state_dir, folder, rel, path, err)) return false;
    if (!write_file_durable(path, data, err)) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        return false;
    }
    out = path;
    return true;
}

} // namespace Velkaroth::platform
