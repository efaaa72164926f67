// A durable file write that a signal handler may make: the same steps as write_file_durable
// (a hidden temporary ".<name>.<pid>.<n>.tmp" beside the target, write, fsync, close, rename, fsync
// of the folder) from async-signal-safe calls only, with every name built in the caller's stack
// from fixed-size buffers: no allocation, no stdio, no locks.
#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "platform.h"

namespace {

std::atomic<u32> s_seq{0};

// Appends text to buf at *pos while room is left (one byte kept for the NUL); 0 when it did not fit.
int put(char *buf, size_t size, size_t *pos, const char *text, size_t len) {
    if (*pos + len >= size) return 0;
    for (size_t i = 0; i < len; i++)
        buf[(*pos)++] = text[i];
    buf[*pos] = 0;
    return 1;
}

size_t text_len(const char *s) {
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

int put_u64(char *buf, size_t size, size_t *pos, u64 v) {
    char digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    char out[24];
    for (size_t i = 0; i < n; i++)
        out[i] = digits[n - 1 - i];
    return put(buf, size, pos, out, n);
}

int write_all(int fd, const char *data, size_t len) {
    while (len) {
        const ssize_t n = ::write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return 1;
}

} // namespace

extern "C" int psx_signal_safe_write_file(const char *path, const char *data, size_t len) {
    if (!path || !*path || (!data && len)) return 0;
    const size_t path_len = text_len(path);
    size_t slash = path_len;
    while (slash > 0 && path[slash - 1] != '/')
        slash--;
    char dir[4096], tmp[4096];
    size_t dpos = 0, tpos = 0;
    dir[0] = tmp[0] = 0;
    if (slash > 0 ? !put(dir, sizeof dir, &dpos, path, slash) : !put(dir, sizeof dir, &dpos, ".", 1))
        return 0;
    if (!put(tmp, sizeof tmp, &tpos, path, slash) || !put(tmp, sizeof tmp, &tpos, ".", 1) ||
        !put(tmp, sizeof tmp, &tpos, path + slash, path_len - slash) ||
        !put(tmp, sizeof tmp, &tpos, ".", 1) ||
        !put_u64(tmp, sizeof tmp, &tpos, static_cast<u64>(::getpid())) ||
        !put(tmp, sizeof tmp, &tpos, ".", 1) ||
        !put_u64(tmp, sizeof tmp, &tpos, s_seq.fetch_add(1, std::memory_order_relaxed)) ||
        !put(tmp, sizeof tmp, &tpos, ".tmp", 4))
        return 0;
    const int fd = ::open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const int ok = write_all(fd, data, len) && ::fsync(fd) == 0;
    if (::close(fd) != 0 || !ok || ::rename(tmp, path) != 0) {
        ::unlink(tmp);
        return 0;
    }
    const int dfd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 1;
}
