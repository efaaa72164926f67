// Shared by the disc fuzz targets: a scratch folder per process, files written into it, and the
// rule that a broken invariant aborts so the fuzzer sees it.
#ifndef PSX_TESTS_DISC_FUZZ_COMMON_H
#define PSX_TESTS_DISC_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace disc_fuzz {

inline const std::filesystem::path &scratch() {
    static const std::filesystem::path *dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-disc-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto *d = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return d;
    }();
    return *dir;
}

// Writes prefix zero bytes, then the data.
inline std::filesystem::path put(const char *name, const uint8_t *data, size_t size, size_t prefix = 0) {
    const std::filesystem::path p = scratch() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    const std::string zeros(prefix, '\0');
    out.write(zeros.data(), std::streamsize(zeros.size()));
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return p;
}

[[noreturn]] inline void broken(const char *what) {
    std::fprintf(stderr, "disc fuzz: %s\n", what);
    std::abort();
}

} // namespace disc_fuzz

#endif
