// chdverify: proves that a CHD decodes exactly and opens as a disc. Its track metadata is walked
// as the disc reader walks it, every hunk is decoded (each checked by its own CRC-16 on the way),
// and the SHA-1 of the decoded bytes up to the container's logical size must equal the raw-data
// SHA-1 in its header.
//
//   chdverify <file.chd>...    exit status 0 when every file verifies, 1 otherwise
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "chd_file.h"
#include "core/hash.h"
#include "disc_internal.h"

namespace {

std::string hex(const uint8_t *d) {
    std::string s;
    char b[3];
    for (int i = 0; i < 20; ++i) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

bool verify(const char *path) {
    chd::File f;
    std::string why;
    PS1::CHDLayout layout;
    if (!f.open(path, &why) || !PS1::chd_layout(f, layout, &why)) {
        std::printf("%s: cannot be read: %s\n", path, why.c_str());
        return false;
    }
    std::vector<uint8_t> hunk(f.hunk_bytes());
    PsxSha1Ctx sha;
    psx_sha1_init(&sha);
    uint64_t left = f.logical_bytes();
    for (uint32_t h = 0; h < f.hunk_count(); ++h) {
        if (!f.read_hunk(h, hunk.data())) {
            std::printf("%s: hunk %u does not decode\n", path, h);
            return false;
        }
        const uint64_t n = left < hunk.size() ? left : hunk.size();
        psx_sha1_update(&sha, hunk.data(), n);
        left -= n;
    }
    uint8_t got[20];
    psx_sha1_final(&sha, got);
    if (std::memcmp(got, f.raw_sha1(), 20) != 0) {
        std::printf("%s: SHA-1 %s, the header says %s\n", path, hex(got).c_str(), hex(f.raw_sha1()).c_str());
        return false;
    }
    std::printf("%s: ok, %u hunks, SHA-1 %s\n", path, f.hunk_count(), hex(got).c_str());
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: chdverify <file.chd>...\n");
        return 2;
    }
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = verify(argv[i]) && ok;
    return ok ? 0 : 1;
}
