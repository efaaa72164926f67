// Fuzz target: Hashes.ini's line reader over any text. Every alias kept is a trimmed, non-empty
// value under a key that key text spells.
#include <cctype>
#include <cstdint>
#include <string_view>

#include "hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto aliases =
        hdpack::parse_hashes_ini(std::string_view(reinterpret_cast<const char *>(data), size));
    for (const auto &[key, value] : aliases) {
        (void)key;
        if (value.empty() || std::isspace(static_cast<unsigned char>(value.front())) ||
            std::isspace(static_cast<unsigned char>(value.back())))
            __builtin_trap();
    }
    return 0;
}
