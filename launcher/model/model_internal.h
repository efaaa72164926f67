// Helpers the launcher model's units share.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher_model.h"

namespace lm {

// Truncating copy into a NUL-terminated array; null gives the empty text.
inline void copy(char *dst, size_t size, const char *src) {
    if (!size) return;
    if (!src) src = "";
    size_t n = std::strlen(src);
    if (n >= size) n = size - 1;
    std::memmove(dst, src, n);
    dst[n] = '\0';
}
template <size_t N> void copy(char (&dst)[N], const char *src) { copy(dst, N, src); }

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
inline bool empty(const char *s) { return !s || !*s; }

bool file_opens(const char *path);            // a regular file that opens for reading
std::string exe_dir();                        // the executable's folder; empty when unknown
const char *file_name_part(const char *path); // after the last slash or backslash

void inspect_memcard(LauncherModel *m, int slot);
void describe_pak(LauncherModel *m, int port); // clears the port's record, then asks the host

} // namespace lm
