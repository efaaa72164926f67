// Whole-file helpers over POSIX descriptors: a capped read that refuses oversized files before
// reading them, a read of a file's head, both of regular files only and, for files in a folder a
// user hands over, confined to it without following a link below it, and a durable replace
// (temporary in the same folder, fsync, checked close, rename, fsync of the folder) that never
// leaves a half-written target behind nor replaces a protected one, or publishes without
// replacing at all, with a seam that lets tests fail any of its steps, and the clean-up of
// temporaries a killed run left.
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <stdio.h>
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
    int release() { return std::exchange(fd, -1); }
};

// Opens the file path names below folder, one component at a time from the folder down, none
// of them followed when it is a symbolic link. flags are the last component's. Returns the
// descriptor, or -1 with status and err set.
int open_confined(const std::filesystem::path &path, const std::filesystem::path &folder, int flags,
                  ReadStatus &status, std::string &err) {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::absolute(folder, ec).lexically_normal();
    const std::filesystem::path full = std::filesystem::absolute(path, ec).lexically_normal();
    const std::filesystem::path rel = full.lexically_relative(base);
    status = ReadStatus::refused;
    if (rel.empty() || rel == "." || *rel.begin() == "..") {
        err = "cannot open " + quoted(path) + ": it lies outside " + quoted(folder);
        return -1;
    }
    Fd dir;
    dir.reset(::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0) {
        const int e = errno;
        err = "cannot open " + quoted(path) + ": " + quoted(folder) + ": " + errno_text(e);
        status = e == ENOENT ? ReadStatus::not_found : ReadStatus::open_failed;
        return -1;
    }
    std::filesystem::path walked;
    for (auto it = rel.begin(); it != rel.end(); ++it) {
        const bool last = std::next(it) == rel.end();
        walked /= *it;
        const int fd = ::openat(dir.fd, it->c_str(),
                                last ? flags | O_NOFOLLOW : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            dir.reset(fd);
            continue;
        }
        const int e = errno;
        struct stat st {};
        if (::fstatat(dir.fd, it->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
            err = "cannot open " + quoted(path) + ": " + quoted(walked) +
                  " is a symbolic link, not followed inside " + quoted(folder);
        } else {
            err = "cannot open " + quoted(path) + ": " + errno_text(e);
            status = e == ENOENT ? ReadStatus::not_found : ReadStatus::open_failed;
        }
        return -1;
    }
    return dir.release();
}

// Opens path for reading. Opening a FIFO waits for a writer and a device may never end, so the
// open itself never blocks and anything but a regular file is refused here, for every reader.
// Returns the descriptor with st filled, or -1 with status and err set.
int open_regular(const std::filesystem::path &path, struct stat &st, ReadStatus &status, std::string &err,
                 bool follow_last_link = true, const std::filesystem::path &confined_to = {}) {
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = -1;
    if (!confined_to.empty()) {
        fd = open_confined(path, confined_to, flags, status, err);
        if (fd < 0) return -1;
    } else {
        fd = ::open(path.c_str(), flags | (follow_last_link ? 0 : O_NOFOLLOW));
        if (fd < 0) {
            const int e = errno;
            err = "cannot open " + quoted(path) + ": " + errno_text(e);
            status = e == ENOENT ? ReadStatus::not_found : ReadStatus::open_failed;
            return -1;
        }
    }
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        err = "cannot read " + quoted(path) + ": " + errno_text(e);
        ::close(fd);
        status = ReadStatus::open_failed;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        err = "cannot read " + quoted(path) + ": not a regular file";
        ::close(fd);
        status = ReadStatus::open_failed;
        return -1;
    }
    // Reads of a regular file then behave as without the flag, mandatory locks included.
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    status = ReadStatus::ok;
    return fd;
}

// Puts tmp in place as target unless something holds that name. File systems that do not know
// RENAME_NOREPLACE get a hard link, which fails the same way, and the temporary name is dropped.
// Returns 0, EEXIST when the name is taken, or another errno.
int publish_no_replace(const std::filesystem::path &tmp, const std::filesystem::path &target) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int e = errno;
    if (e != EINVAL && e != ENOSYS && e != ENOTSUP) return e;
    if (::link(tmp.c_str(), target.c_str()) != 0) return errno;
    ::unlink(tmp.c_str());
    return 0;
}

// Whether a durable write may replace path (see file_replaceable); st, when the file exists, is
// what it is.
bool replaceable(const std::filesystem::path &path, struct stat &st, bool &exists, std::string &err) {
    exists = false;
    if (::stat(path.c_str(), &st) != 0) {
        const int e = errno;
        if (e == ENOENT || e == ENOTDIR) return true;
        err = "cannot query " + quoted(path) + ": " + errno_text(e);
        return false;
    }
    exists = true;
    if (!S_ISREG(st.st_mode)) {
        err = quoted(path) + " is not a regular file";
        return false;
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
        err = quoted(path) + " is write-protected";
        return false;
    }
    return true;
}

// Decimal digits as our temporary names print them: no sign, no leading zero, within max.
bool parse_decimal(std::string_view text, uint64_t max, uint64_t &out) {
    if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && out <= max;
}

// The target name and the pid of a temporary name of form, or false for any other name.
bool parse_temp_name(std::string_view name, TempForm form, std::string &target, uint64_t &pid) {
    std::string_view rest = name;
    if (form == TempForm::hidden) {
        // ".<target>.<pid>.<n>.tmp"
        if (rest.size() < 5 || rest.front() != '.' || !rest.ends_with(".tmp")) return false;
        rest = rest.substr(1, rest.size() - 5);
    }
    const size_t dot_n = rest.rfind('.');
    if (dot_n == std::string_view::npos || dot_n == 0) return false;
    const size_t dot_pid = rest.rfind('.', dot_n - 1);
    if (dot_pid == std::string_view::npos) return false;
    uint64_t seq = 0;
    if (!parse_decimal(rest.substr(dot_n + 1), UINT32_MAX, seq) ||
        !parse_decimal(rest.substr(dot_pid + 1, dot_n - dot_pid - 1), INT_MAX, pid) || pid == 0)
        return false;
    std::string_view head = rest.substr(0, dot_pid);
    if (form == TempForm::suffixed) {
        // "<target>.tmp.<pid>.<n>"
        if (!head.ends_with(".tmp")) return false;
        head.remove_suffix(4);
    }
    if (head.empty()) return false;
    target.assign(head);
    return true;
}

} // namespace

std::filesystem::path durable_temp_path(const std::filesystem::path &target, TempForm form, uint64_t pid,
                                        uint32_t seq) {
    const std::string tail = std::to_string(pid) + "." + std::to_string(seq);
    if (form == TempForm::suffixed) return std::filesystem::path(target.string() + ".tmp." + tail);
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    return dir / ("." + target.filename().string() + "." + tail + ".tmp");
}

int remove_stale_temporaries(const std::filesystem::path &dir, TempForm form,
                             const std::function<bool(std::string_view target)> &owned,
                             const std::function<void(const std::string &line)> &say) {
    int removed = 0;
    std::error_code ec;
    const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::string target;
        uint64_t pid = 0;
        if (!parse_temp_name(name, form, target, pid) || (owned && !owned(target))) continue;
        // Only a file we could have written, and never one whose writer may still be writing it.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || process_running(pid)) continue;
        if (::unlink(it->path().c_str()) == 0) {
            ++removed;
            if (say)
                say("removed " + quoted(it->path()) + ", a temporary file left by process " + std::to_string(pid) +
                    ", which no longer runs");
        } else if (say) {
            const int e = errno;
            say("cannot remove the stale temporary file " + quoted(it->path()) + ": " + errno_text(e));
        }
    }
    return removed;
}

bool file_replaceable(const std::filesystem::path &path, std::string &err) {
    struct stat st {};
    bool exists = false;
    return replaceable(path, st, exists, err);
}

int open_regular_file(const std::filesystem::path &path, std::string &err, ReadStatus *status,
                      const std::filesystem::path &confined_to) {
    ReadStatus ignored = ReadStatus::ok;
    struct stat st {};
    return open_regular(path, st, status ? *status : ignored, err, true, confined_to);
}

bool open_regular_stream(const std::filesystem::path &path, std::ifstream &stream, std::string &err) {
    Fd fd;
    fd.fd = open_regular_file(path, err);
    if (fd.fd < 0) return false;
    // The descriptor's own name opens the file it holds, whatever path names now; where the
    // system offers no such name, the path checked a moment ago is opened again.
    stream.open("/proc/self/fd/" + std::to_string(fd.fd), std::ios::binary);
    if (!stream.is_open()) stream.open(path, std::ios::binary);
    if (stream.is_open()) return true;
    err = "cannot open " + quoted(path) + ": " + errno_text(errno);
    return false;
}

bool read_whole_file(const std::filesystem::path &path, uint64_t max_bytes, std::vector<uint8_t> &out,
                     std::string &err, ReadStatus *status, const std::filesystem::path &confined_to) {
    ReadStatus st_dummy = ReadStatus::ok;
    ReadStatus &result = status ? *status : st_dummy;
    struct stat st {};
    const int fd = open_regular(path, st, result, err, true, confined_to);
    if (fd < 0) return false;
    const auto too_large = [&](uint64_t size) {
        err = quoted(path) + " is " + std::to_string(size) + " bytes, more than the limit of " +
              std::to_string(max_bytes);
        ::close(fd);
        result = ReadStatus::read_failed;
        return false;
    };
    if (uint64_t(st.st_size) > max_bytes) return too_large(uint64_t(st.st_size));

    // The size is a hint: a file that grows while being read, or one whose size the system does
    // not know in advance (as in /proc), is still held to the cap.
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(st.st_size));
    uint8_t chunk[65536];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = "cannot read " + quoted(path) + ": " + errno_text(errno);
            ::close(fd);
            result = ReadStatus::read_failed;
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
                          bool &more, std::string &err, bool follow_last_link,
                          const std::filesystem::path &confined_to) {
    out.clear();
    more = false;
    struct stat st {};
    ReadStatus status = ReadStatus::ok;
    const int fd = open_regular(path, st, status, err, follow_last_link, confined_to);
    if (fd < 0) return status;
    // One byte beyond the cap tells whether more follows.
    std::vector<uint8_t> bytes;
    bytes.reserve(size_t(std::min<uint64_t>(uint64_t(st.st_size), max_bytes) + 1));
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
    const auto stopped_at = [&](FileStep step) {
        if (options.failed_step) *options.failed_step = step;
        return false;
    };
    if (options.existed) *options.existed = false;

    // A protected file or one that is not a regular file is the user's to keep. Otherwise keep
    // the permission bits a user gave the file; a new one gets new_mode less umask. A write that
    // never replaces leaves whatever holds the name, a link included.
    struct stat old {};
    bool keep_mode = false;
    if (options.no_replace) {
        if (::lstat(path.c_str(), &old) == 0) {
            if (options.existed) *options.existed = true;
            return true;
        }
    } else if (!replaceable(path, old, keep_mode, err)) {
        return stopped_at(FileStep::create);
    }

    std::filesystem::path tmp;
    int fd = -1;
    int create_errno = 0;
    for (int attempt = 0; attempt < options.attempts && fd < 0; ++attempt) {
        tmp = options.temp_name ? options.temp_name(path)
                                : durable_temp_path(path, TempForm::hidden, current_process_id(), s_temp_seq++);
        create_errno = injected(FileStep::create, path);
        if (create_errno) break;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.new_mode);
        create_errno = fd < 0 ? errno : 0;
        if (fd < 0 && create_errno != EEXIST) break;
    }
    if (fd < 0) {
        err = "cannot create a temporary file for " + quoted(path) + ": " + errno_text(create_errno);
        return stopped_at(FileStep::create);
    }
    const auto fail = [&](FileStep step, const char *what, int e) {
        err = std::string(what) + " " + quoted(path) + ": " + errno_text(e);
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        return stopped_at(step);
    };
    // A step fails with the injected errno without running, or with its own.
    const auto step_errno = [&](FileStep step, auto &&run) -> int {
        if (const int e = injected(step, path)) return e;
        return run();
    };
    if (keep_mode && ::fchmod(fd, old.st_mode & 07777) != 0)
        return fail(FileStep::create, "cannot set the mode of", errno);
    for (const auto &part : parts)
        if (const int e = step_errno(FileStep::write, [&] { return write_all(fd, part.data(), part.size()); }))
            return fail(FileStep::write, "cannot write", e);
    if (const int e = step_errno(FileStep::sync, [&] { return ::fsync(fd) == 0 ? 0 : errno; }))
        return fail(FileStep::sync, "cannot sync", e);
    // Delayed write errors surface at close; a file that failed here is not put in place.
    const int closed = ::close(fd);
    fd = -1;
    if (const int e = step_errno(FileStep::close, [&] { return closed == 0 ? 0 : errno; }))
        return fail(FileStep::close, "cannot close", e);
    if (options.no_replace) {
        const int e = step_errno(FileStep::rename, [&] { return publish_no_replace(tmp, path); });
        if (e == EEXIST) {
            // Another writer published first: its file stands, ours goes.
            ::unlink(tmp.c_str());
            if (options.existed) *options.existed = true;
            return true;
        }
        if (e) return fail(FileStep::rename, "cannot publish", e);
    } else if (const int e = step_errno(FileStep::rename,
                                        [&] { return ::rename(tmp.c_str(), path.c_str()) == 0 ? 0 : errno; })) {
        return fail(FileStep::rename, "cannot replace", e);
    }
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

int file_fault_for(FileStep step, const std::filesystem::path &target) { return injected(step, target); }

} // namespace Velkaroth::platform

namespace Velkaroth::platform {

bool sync_path(const std::filesystem::path &path, std::string &err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        err = "cannot sync " + path.string() + ": " + std::error_code(errno, std::generic_category()).message();
        if (fd >= 0) ::close(fd);
        return false;
    }
    ::close(fd);
    return true;
}

std::filesystem::path local_app_data_dir() {
    if (const char *v = std::getenv("LOCALAPPDATA"); v && *v) return v;
    if (const char *v = std::getenv("XDG_CACHE_HOME"); v && *v == '/') return v;
    if (const char *v = std::getenv("HOME"); v && *v) return std::filesystem::path(v) / ".cache";
    return {};
}

} // namespace Velkaroth::platform
