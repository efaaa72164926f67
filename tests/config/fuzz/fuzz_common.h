// Shared by the configuration fuzz targets: a scratch project folder (with the licence marker, so
// root discovery stays inside it) and the rule that a reader's failure must be a clear message.
#ifndef PSX_TESTS_CONFIG_FUZZ_COMMON_H
#define PSX_TESTS_CONFIG_FUZZ_COMMON_H

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace config_fuzz {

// One folder per process, removed at exit. The path is never destroyed, so that the exit handler
// can still use it whatever the order of static destruction.
inline const std::filesystem::path &scratch() {
    static const std::filesystem::path *dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-config-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto *d = new std::filesystem::path(tmpl);
        std::filesystem::create_directories(*d / "licenses");
        std::ofstream(*d / "licenses" / "velkaroth-LICENSE") << "fuzz\n";
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratch(), ec);
        });
        return d;
    }();
    return *dir;
}

inline std::filesystem::path put(const char *name, const uint8_t *data, size_t size) {
    const std::filesystem::path p = scratch() / name;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), std::streamsize(size));
    return p;
}

[[noreturn]] inline void broken(const char *what) {
    std::fprintf(stderr, "config fuzz: %s\n", what);
    std::abort();
}

// Runs a strict reader: returning, or throwing a std::exception with a message, are both fine.
template <typename F> void strict(F &&read) {
    try {
        read();
    } catch (const std::exception &e) {
        if (!e.what() || !*e.what()) broken("an exception without a message");
    } catch (...) {
        broken("an exception that is not a std::exception");
    }
}

} // namespace config_fuzz

#endif
