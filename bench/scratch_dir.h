// A folder of a benchmark's own under the temporary folder, removed when the program exits.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

namespace benchsupport {

// The first call makes it, named by prefix; every later call gives the same folder. It is never
// destroyed, so that the exit handler that removes the folder still knows it.
inline const std::filesystem::path &scratch_dir(const char *prefix) {
    static const std::filesystem::path *dir = nullptr;
    if (!dir) {
        std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) std::abort();
        dir = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(*dir, ec);
        });
    }
    return *dir;
}

} // namespace benchsupport
