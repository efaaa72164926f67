// A field of this process's /proc/self/status in KiB ("VmRSS:", "VmHWM:"), -1 where it cannot be
// read: the benchmarks' resident-set figures.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline long proc_status_kib(const char *field) {
    long kib = -1;
    if (std::FILE *f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        const size_t n = std::strlen(field);
        while (std::fgets(line, sizeof line, f))
            if (std::strncmp(line, field, n) == 0) kib = std::strtol(line + n, nullptr, 10);
        std::fclose(f);
    }
    return kib;
}
