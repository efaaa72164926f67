// Shared by the translation fuzz targets: a game folder per process, removed at exit, whose
// translations folder holds one table file, and guest RAM's kernel area checked untouched.
#ifndef PSX_TESTS_TEXT_XLATE_FUZZ_SCRATCH_H
#define PSX_TESTS_TEXT_XLATE_FUZZ_SCRATCH_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "core/memory.h"

namespace xlate_fuzz {

// The path is never destroyed, so that the exit handler can still use it.
inline const std::filesystem::path &game_dir() {
    static const std::filesystem::path *dir = [] {
        std::string tmpl = (std::filesystem::temp_directory_path() / "psx-xlate-fuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto *d = new std::filesystem::path(tmpl);
        std::filesystem::create_directories(*d / "translations");
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(game_dir(), ec);
        });
        return d;
    }();
    return *dir;
}

inline void put_table(const void *data, size_t size) {
    std::ofstream out(game_dir() / "translations" / "a.toml", std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char *>(data), std::streamsize(size));
}

// Nothing the tables or the guest's registers hold may reach the kernel's RAM.
struct KernelGuard {
    uint8_t before[0x10000];
    KernelGuard() { std::memcpy(before, memory_get_ram_ptr(), sizeof before); }
    ~KernelGuard() {
        if (std::memcmp(before, memory_get_ram_ptr(), sizeof before) != 0) __builtin_trap();
    }
};

} // namespace xlate_fuzz

#endif
