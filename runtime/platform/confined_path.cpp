// Files named from outside (tools, debug requests) land only inside one folder of the writable-state
// directory: the path is checked lexically, every folder on the way is opened from the one above
// with O_NOFOLLOW, and the file itself is created exclusively, so neither a ".." nor a symlink
// planted on the way nor an existing file can redirect a write.
#include <cerrno>
#include <system_error>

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

bool split_relative(std::string_view rel, std::vector<std::string> &parts, std::string &why) {
    if (rel.empty()) return why = "empty path", false;
    if (rel.size() > kMaxConfinedPath) return why = "path longer than 511 bytes", false;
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

} // namespace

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
