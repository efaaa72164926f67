// What the binding-store tests share: a temporary folder, whole-file reads and writes through the
// platform's reader, and the hand-written expected files beside the tests.
#ifndef PSX_TESTS_LAUNCHER_BINDS_TEST_UTIL_H
#define PSX_TESTS_LAUNCHER_BINDS_TEST_UTIL_H

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform.h"

// Gives the binding tests a private folder, byte-exact file reads and writes in it, and a way to
// make a durable write fail. The folder object owns its directory and removes it at the end of its
// scope, so paths taken from it are of use only until then. Both the file and the expected text go
// through the same reader, so a comparison covers each byte.
struct BindsTempDir {
    std::filesystem::path path;
    BindsTempDir() {
        // mkdtemp writes the final name over the X's, so the template must be a writable array.
        char tmpl[] = "/tmp/psx-test-launcher-binds-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~BindsTempDir() {
        std::error_code ec;
        // A test may have taken the rights from a subfolder called "locked"; they are given back
        // first, or its contents could not be removed. Errors go to ec because a destructor must
        // not throw, and a missing folder is fine.
        std::filesystem::permissions(path / "locked", std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name) const { return (path / name).string(); }
    // A copy would remove the same folder a second time, while the other object still uses it.
    BindsTempDir(const BindsTempDir &) = delete;
    BindsTempDir &operator=(const BindsTempDir &) = delete;
};

inline std::string binds_slurp(const std::filesystem::path &p) {
    std::vector<uint8_t> bytes;
    std::string err;
    // Files above 16 MiB or missing ones give a marker, so they cannot pass for an empty file.
    if (!Velkaroth::platform::read_whole_file(p, 1u << 24, bytes, err)) return "<unreadable>";
    return std::string(bytes.begin(), bytes.end());
}

inline void binds_put(const std::filesystem::path &p, const std::string &text) {
    // Binary mode writes the text's line ends unchanged.
    std::FILE *f = std::fopen(p.string().c_str(), "wb");
    if (!f) return;
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

inline std::string binds_golden(const char *name) {
    // Without the variable, the path starts at the current folder.
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    return binds_slurp(std::filesystem::path(root ? root : ".") / "tests" / "launcher" / "data" / name);
}

// Fails the rename of every durable write while alive.
struct BindsRenameFault {
    BindsRenameFault() {
        Velkaroth::platform::set_file_fault_hook(
            [](Velkaroth::platform::FileStep step, const std::filesystem::path &) {
                // Only the rename step reports an error; the steps before it return 0 and go
                // ahead.
                return step == Velkaroth::platform::FileStep::rename ? 5 : 0;
            });
    }
    // The hook is global, so it is cleared here for later writes.
    ~BindsRenameFault() { Velkaroth::platform::set_file_fault_hook(nullptr); }
};

#endif
