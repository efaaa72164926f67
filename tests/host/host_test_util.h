// What the host shell's tests share: a temporary folder removed afterwards, whole-file reads.
#ifndef PSX_TESTS_HOST_TEST_UTIL_H
#define PSX_TESTS_HOST_TEST_UTIL_H

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

struct HostTempDir {
    std::filesystem::path path;
    HostTempDir() {
        char tmpl[] = "/tmp/psx_host_test_XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~HostTempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    HostTempDir(const HostTempDir &) = delete;
    HostTempDir &operator=(const HostTempDir &) = delete;
};

inline std::string host_slurp(const std::filesystem::path &p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

#endif
