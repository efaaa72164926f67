// Shared by the mod package tests: files written into a temporary package folder, and a reader of
// the oracle file the build writes beside the donor media.
#ifndef PSX_TESTS_MOD_TEST_SUPPORT_H
#define PSX_TESTS_MOD_TEST_SUPPORT_H

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "mod_packages.h"
#include "support/temp_dir.h"

namespace modtest {

inline void write_text(const std::filesystem::path &path, const std::string &text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<uint8_t> read_bytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::vector<uint8_t> bytes(in ? size_t(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char *>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

struct OracleEntry {
    uint64_t size = 0;
    std::string sha256;
};

// PSX_MOD_MEDIA/oracle.txt: "name size sha256" per line, from hashlib.
inline std::map<std::string, OracleEntry> media_oracle() {
    std::map<std::string, OracleEntry> out;
    std::ifstream in(std::filesystem::path(PSX_MOD_MEDIA) / "oracle.txt");
    std::string name;
    OracleEntry e;
    while (in >> name >> e.size >> e.sha256)
        out[name] = e;
    return out;
}

} // namespace modtest

#endif
