// Fuzz target: the .ranges manifest parser on arbitrary bytes. An accepted manifest has between
// one and 32,768 functions, each with one to sixteen ranges in guest RAM holding its entry.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "overlay_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string path = [] {
        char tmpl[] = "/tmp/psx-ranges-fuzz-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit([] { std::remove(path.c_str()); });
        return std::string(tmpl);
    }();
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    int n = -1, has_pair = -1, prov = 9;
    u64 pair = 1;
    u32 seg = 1;
    ovl::ManRecord *r = ovl::parse_manifest(path.c_str(), &n, &pair, &has_pair, &prov, &seg);
    if (!r) {
        if (n != 0 || seg != 0x80000000u) std::abort();
        return 0;
    }
    if (n < 1 || n > ovl::kCandCap || prov < -1 || prov > 2) std::abort();
    for (int i = 0; i < n; ++i) {
        if (r[i].n < 1 || r[i].n > ovl::kMaxRanges || (r[i].entry & 0xE0000000u) != seg) std::abort();
        for (int k = 0; k < r[i].n; ++k)
            if ((r[i].start[k] & 0x1FFFFFFFu) > 0x7FFFFFu || r[i].len[k] == 0) std::abort();
    }
    std::free(r);
    return 0;
}
