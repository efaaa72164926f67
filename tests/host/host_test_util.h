// What the host shell's tests share: a temporary folder removed afterwards, whole-file reads, a
// game description with video keys of a test's, a disc image whose directory no reader takes.
#ifndef PSX_TESTS_HOST_TEST_UTIL_H
#define PSX_TESTS_HOST_TEST_UTIL_H

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A sparse 8 GiB ISO image whose root directory claims 4 GiB less a sector: its sector count is
// cheap to make and the reader refuses the directory by its size. False when it was not made.
inline bool host_write_sparse_iso(const std::filesystem::path &p) {
    std::vector<unsigned char> head(19 * 2048);
    const auto both32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            head[at + i] = static_cast<unsigned char>(v >> (8 * i));
            head[at + 7 - i] = static_cast<unsigned char>(v >> (8 * i));
        }
    };
    unsigned char *pvd = head.data() + 16 * 2048;
    pvd[0] = 1;
    std::memcpy(pvd + 1, "CD001", 5);
    pvd[6] = 1;
    std::memset(pvd + 40, ' ', 32);
    pvd[156] = 34;
    both32(16 * 2048 + 158, 18);
    both32(16 * 2048 + 166, 0xFFFFF800u);
    pvd[181] = 2;
    pvd[188] = 1;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(head.data()), static_cast<std::streamsize>(head.size()));
    return ::truncate(p.c_str(), off_t(8) << 30) == 0;
}

#endif
