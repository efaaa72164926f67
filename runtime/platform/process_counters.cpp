// The process's own counters the host frame stamps carry: page faults (minor and major, as the
// other platform's counter counts both) and bytes read through read calls (rchar of /proc/self/io).
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform.h"

extern "C" {

int psx_process_page_faults(u64 *out) {
    rusage ru{};
    if (!out || getrusage(RUSAGE_SELF, &ru) != 0) return 0;
    *out = static_cast<u64>(ru.ru_minflt) + static_cast<u64>(ru.ru_majflt);
    return 1;
}

int psx_process_read_bytes(u64 *out) {
    if (!out) return 0;
    const int fd = open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0) return 0;
    buf[n] = 0;
    const char *p = std::strstr(buf, "rchar:");
    if (!p) return 0;
    unsigned long long v = 0;
    if (std::sscanf(p + 6, "%llu", &v) != 1) return 0;
    *out = v;
    return 1;
}
}
