// The ROM patch fixtures make_patches.py writes at build time: the ROM files, the patches and the
// manifest of what applying each patch must give, all computed by the script from the formats'
// descriptions.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform.h"

namespace patch_fixtures {

struct Case {
    std::string name, patch, source;
    bool ok = false;
    size_t size = 0;
    std::string sha1, crc32;
};

struct Manifest {
    std::map<std::string, std::string> file_sha1; // ROM files and patches
    std::map<std::string, std::string> file_crc32;
    std::vector<Case> cases;
};

inline std::filesystem::path dir() { return PATCH_FIXTURE_DIR; }

inline const Manifest &manifest() {
    static const Manifest m = [] {
        Manifest out;
        std::ifstream in(dir() / "manifest.txt");
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "file") {
                std::string name, sha1, crc;
                words >> name >> sha1 >> crc;
                out.file_sha1[name] = sha1;
                out.file_crc32[name] = crc;
            } else if (kind == "patch") {
                std::string name, sha1;
                words >> name >> sha1;
                out.file_sha1[name] = sha1;
            } else if (kind == "case") {
                Case c;
                std::string verdict;
                words >> c.name >> c.patch >> c.source >> verdict;
                c.ok = verdict == "ok";
                if (c.ok) words >> c.size >> c.sha1 >> c.crc32;
                out.cases.push_back(c);
            }
        }
        return out;
    }();
    return m;
}

inline std::vector<uint8_t> read(const std::string &name) {
    std::vector<uint8_t> data;
    if (name == "empty") return data;
    std::string err;
    Velkaroth::platform::read_whole_file(dir() / name, uint64_t{1} << 26, data, err);
    return data;
}

} // namespace patch_fixtures
