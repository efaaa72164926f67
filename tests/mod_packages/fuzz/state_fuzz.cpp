// Fuzz target: any text as state.toml. The load ends with true, or with false and a message that
// names the file; it never throws. Whatever it kept saves to a file that loads back to the same
// choices, so that saving again writes the same bytes.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "mod_packages_internal.h"

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "mod_state fuzz: %s\n", what);
    std::abort();
}

// On a memory file system where there is one: every input is saved, and saves are synced.
const std::filesystem::path &root() {
    static const std::filesystem::path *dir = [] {
        const std::string base = std::filesystem::is_directory("/dev/shm")
                                     ? "/dev/shm"
                                     : std::filesystem::temp_directory_path().string();
        std::string tmpl = base + "/psx-mod-state-fuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        auto *d = new std::filesystem::path(tmpl);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(root(), ec);
        });
        return d;
    }();
    return *dir;
}

std::string slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string text(in ? size_t(in.tellg()) : 0, '\0');
    in.seekg(0);
    in.read(text.data(), std::streamsize(text.size()));
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace VelkarothV4;
    const std::filesystem::path file = root() / "state.toml";
    std::error_code ec;
    std::filesystem::remove(root() / "state.toml.bad", ec);
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(data), std::streamsize(size));
    ModPackageManager m(root());
    std::string error;
    bool ok = false;
    try {
        ok = m.load_state(&error);
    } catch (...) {
        broken("an exception left the reader");
    }
    if (!ok && error.rfind(file.string() + ": ", 0) != 0) broken("a refusal without the path prefix");
    if (!m.save_state(&error)) return 0; // text that is not UTF-8 is refused, and that is all
    const std::string first = slurp(file);
    ModPackageManager again(root());
    if (!again.load_state(&error)) broken("a saved file that does not load");
    if (!again.save_state(&error)) broken("a loaded file that does not save");
    if (slurp(file) != first) broken("save after load changed the bytes");
    return 0;
}
