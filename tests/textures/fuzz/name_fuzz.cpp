// Fuzz target: the texupload name parser over any text. A name it takes must format back to a
// stem that parses to the same key.
#include <cstdint>
#include <cstring>
#include <string>

#include "texupload_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string name(reinterpret_cast<const char *>(data), size);
    TexuploadKey key{};
    if (!texupload_parse_name(name.c_str(), &key)) return 0;
    if (!texupload_key_valid(&key)) __builtin_trap();
    char stem[TEXUPLOAD_NAME_MAX];
    if (!texupload_format_name(&key, stem, sizeof stem)) __builtin_trap();
    TexuploadKey again{};
    if (!texupload_parse_name(stem, &again) || std::memcmp(&key, &again, sizeof key) != 0) __builtin_trap();
    return 0;
}
