// The BIOS's test disc of files (discs/bios_files.json) as the disc builder's manifest describes
// it: where each file lies and how long it is, and the words of its sector-numbered files.
#ifndef PSX_TESTS_BIOS_FILES_DISC_H
#define PSX_TESTS_BIOS_FILES_DISC_H

#include <gtest/gtest.h>

#include <string>
#include <toml.hpp>
#include <vector>

#include "psx_types.h"

namespace files_disc {

struct DiscFile {
    std::string path;
    u32 lba = 0, size = 0;
};

inline std::vector<DiscFile> manifest_files() {
    const toml::value v = toml::parse(std::string(DEVICE_DISC_DIR) + "/bios_files.toml");
    std::vector<DiscFile> files;
    for (const auto &f : toml::find<toml::array>(v, "file"))
        files.push_back({toml::find<std::string>(f, "path"), toml::find<u32>(f, "lba"), toml::find<u32>(f, "size")});
    return files;
}

inline const DiscFile &file(const std::vector<DiscFile> &files, const std::string &path) {
    for (const auto &f : files)
        if (f.path == path) return f;
    ADD_FAILURE() << "no " << path << " in the manifest";
    static const DiscFile none;
    return none;
}

// The words the disc builder writes into a sector-numbered file.
inline u32 fill_word(u32 lba, u32 index) { return lba << 10 | index; }

inline const char *cue() { return DEVICE_DISC_DIR "/bios_files_single.cue"; }

} // namespace files_disc

#endif
