// Fuzz target: the shard name parser. An accepted name is two or three groups of eight hex digits
// joined by "_" and ending in ".so", and its first group is the region it returns.
#include <cstdlib>
#include <cstring>
#include <string>

#include "overlay_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    u32 a = 0, b = 0;
    if (!psx_overlay_cache_name_parse(name.c_str(), &a, &b)) return 0;
    const size_t len = std::strlen(name.c_str());
    if ((len != 20 && len != 29) || name[8] != '_' || name.compare(len - 3, 3, ".so") != 0) std::abort();
    u32 again = 0;
    if (!ovl::parse_hex8(name.c_str(), &again) || again != a) std::abort();
    return 0;
}
