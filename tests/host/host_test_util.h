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

// A game description's text with its [video] table (when it has one) replaced by these lines, so a
// test's video keys never make a second table.
inline std::string host_with_video_table(const std::string &toml, const std::string &video_lines) {
    std::istringstream in(toml);
    std::string out, line;
    bool skipping = false;
    while (std::getline(in, line)) {
        const size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && line[first] == '[') skipping = line.compare(first, 7, "[video]") == 0;
        if (!skipping) out += line + "\n";
    }
    return out + "\n[video]\n" + video_lines;
}

#endif
