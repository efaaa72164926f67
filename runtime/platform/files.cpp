// Whole-file helpers over POSIX descriptors: a capped read that refuses oversized files before
// reading them, and a durable replace (temporary in the same folder, fsync, checked close,
// rename) that never leaves a half-written target behind.
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace Velkaroth::platform {

static std::atomic<uint32_t> s_temp_seq{0}; // makes temporary names unique within the process

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

std::string quoted(const std::filesystem::path &p) { return "\"" + p.string() + "\""; }

// Writes all of data, resuming after signals and short writes. Returns 0 or the errno.
int write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        size -= size_t(n);
    }
    return 0;
}

// The folder's entry for the rename is made durable too; some file systems cannot sync a
// folder, and the data itself is already safe by then, so a failure here is not reported.
void sync_folder(const std::filesystem::path &dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool read_whole_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                     std::string &err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        err = "cannot open " + quoted(path) + ": " + errno_text(errno);
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        err = "cannot read " + quoted(path) + ": " + errno_text(errno);
        ::close(fd);
        return false;
    }
    const auto too_large = [&](uint64_t size) {
        err = quoted(path) + " is " + std::to_string(size) + " bytes, more than the limit of " +
              std::to_string(max_bytes);
        ::close(fd);
        return false;
    };
    if (S_ISREG(st.st_mode) && uint64_t(st.st_size) > max_bytes) return too_large(uint64_t(st.st_size));

    // The size is a hint: a file that grows while being read, or one whose size the system does
    // not know in advance, is still held to the cap.
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(size_t(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = "cannot read " + quoted(path) + ": " + errno_text(errno);
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        if (bytes.size() + size_t(n) > max_bytes) return too_large(bytes.size() + size_t(n));
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    out = std::move(bytes);
    return true;
}

bool write_file_durable(const std::filesystem::path &path, std::span<const uint8_t> data, std::string &err) {
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();

    // Keep the permission bits a user gave the file; a new file gets the usual 0666 less umask.
    struct stat old {};
    const bool keep_mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::filesystem::path tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        tmp = dir /
              ("." + name + "." + std::to_string(::getpid()) + "." + std::to_string(s_temp_seq++) + ".tmp");
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        err = "cannot create a temporary file for " + quoted(path) + ": " + errno_text(errno);
        return false;
    }
    const auto fail = [&](const char *step, int e) {
        err = std::string(step) + " " + quoted(path) + ": " + errno_text(e);
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the mode of", errno);
    if (const int e = write_all(fd, data.data(), data.size())) return fail("cannot write", e);
    if (::fsync(fd) != 0) return fail("cannot sync", errno);
    // Delayed write errors surface at close; a file that failed here is not put in place.
    const int closed = ::close(fd);
    fd = -1;
    if (closed != 0) return fail("cannot close", errno);
    if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("cannot replace", errno);
    sync_folder(dir);
    return true;
}

bool write_file_durable(const std::filesystem::path &path, std::string_view text, std::string &err) {
    return write_file_durable(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()), err);
}

} // namespace Velkaroth::platform
