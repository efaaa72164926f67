// Whole-file helpers over POSIX descriptors: a capped read that refuses oversized files before
// reading them, a read of a file's head, and a durable replace (temporary in the same folder,
// fsync, checked close, rename, fsync of the folder) that never leaves a half-written target
// behind, with a seam that lets tests fail any of its steps.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace Velkaroth::platform {

static std::atomic<uint32_t> s_temp_seq{0}; // makes temporary names unique within the process
static std::atomic<FileFaultHook> s_fault_hook{nullptr};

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

// The errno a test wants this step to fail with, or 0.
int injected(FileStep step, const std::filesystem::path &target) {
    const FileFaultHook hook = s_fault_hook.load(std::memory_order_acquire);
    return hook ? hook(step, target) : 0;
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

ReadStatus read_file_head(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                          bool &more, std::string &err) {
    out.clear();
    more = false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        err = "cannot open " + quoted(path) + ": " + errno_text(e);
        return e == ENOENT ? ReadStatus::not_found : ReadStatus::open_failed;
    }
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        err = "cannot open " + quoted(path) + ": " + errno_text(EISDIR);
        ::close(fd);
        return ReadStatus::open_failed;
    }
    // One byte beyond the cap tells whether more follows.
    std::vector<uint8_t> bytes;
    if (S_ISREG(st.st_mode)) bytes.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), max_bytes) + 1));
    uint8_t chunk[65536];
    while (bytes.size() <= max_bytes) {
        const size_t want = size_t(std::min<uint64_t>(sizeof chunk, max_bytes + 1 - bytes.size()));
        const ssize_t n = ::read(fd, chunk, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = "cannot read " + quoted(path) + ": " + errno_text(errno);
            ::close(fd);
            out = std::move(bytes);
            return ReadStatus::read_failed;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    more = bytes.size() > max_bytes;
    if (more) bytes.resize(size_t(max_bytes));
    out = std::move(bytes);
    return ReadStatus::ok;
}

bool write_file_durable(const std::filesystem::path &path, std::span<const std::span<const uint8_t>> parts,
                        const DurableWriteOptions &options, std::string &err) {
    const std::filesystem::path dir =
        path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::string name = path.filename().string();

    // Keep the permission bits a user gave the file; a new one gets new_mode less umask.
    struct stat old {};
    const bool keep_mode = ::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode);

    std::filesystem::path tmp;
    int fd = -1;
    int create_errno = 0;
    for (int attempt = 0; attempt < options.attempts && fd < 0; ++attempt) {
        tmp = options.temp_name ? options.temp_name(path)
                                : dir / ("." + name + "." + std::to_string(::getpid()) + "." +
                                         std::to_string(s_temp_seq++) + ".tmp");
        create_errno = injected(FileStep::create, path);
        if (create_errno) break;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.new_mode);
        create_errno = fd < 0 ? errno : 0;
        if (fd < 0 && create_errno != EEXIST) break;
    }
    if (fd < 0) {
        err = "cannot create a temporary file for " + quoted(path) + ": " + errno_text(create_errno);
        return false;
    }
    const auto fail = [&](const char *step, int e) {
        err = std::string(step) + " " + quoted(path) + ": " + errno_text(e);
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return false;
    };
    // A step fails with the injected errno without running, or with its own.
    const auto step_errno = [&](FileStep step, auto &&run) -> int {
        if (const int e = injected(step, path)) return e;
        return run();
    };
    if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0) return fail("cannot set the mode of", errno);
    for (const auto &part : parts)
        if (const int e = step_errno(FileStep::write, [&] { return write_all(fd, part.data(), part.size()); }))
            return fail("cannot write", e);
    if (const int e = step_errno(FileStep::sync, [&] { return ::fsync(fd) == 0 ? 0 : errno; }))
        return fail("cannot sync", e);
    // Delayed write errors surface at close; a file that failed here is not put in place.
    const int closed = ::close(fd);
    fd = -1;
    if (const int e = step_errno(FileStep::close, [&] { return closed == 0 ? 0 : errno; }))
        return fail("cannot close", e);
    if (const int e =
            step_errno(FileStep::rename, [&] { return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno; }))
        return fail("cannot replace", e);
    sync_folder(dir);
    return true;
}

bool write_file_durable(const std::filesystem::path &path, std::span<const uint8_t> data, std::string &err) {
    const std::span<const uint8_t> parts[] = {data};
    return write_file_durable(path, parts, DurableWriteOptions{}, err);
}

bool write_file_durable(const std::filesystem::path &path, std::string_view text, std::string &err) {
    return write_file_durable(
        path, std::span<const uint8_t>(reinterpret_cast<const uint8_t *>(text.data()), text.size()), err);
}

uint64_t current_process_id() { return uint64_t(::getpid()); }

void set_file_fault_hook(FileFaultHook hook) { s_fault_hook.store(hook, std::memory_order_release); }

} // namespace Velkaroth::platform
