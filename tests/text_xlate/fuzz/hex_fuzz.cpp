// The table value decoders over any text: hex bytes and pixels, and the UTF-8 decode and fold,
// each checked against what its rules allow it to give.
#include <cstdint>
#include <string_view>

#include "xlate_internal.h"

namespace d = text_xlate_detail;

static bool hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string_view s(reinterpret_cast<const char *>(data), size);
    const std::vector<u8> b = d::hex_to_bytes(s);
    bool all_hex = size >= 2; // every digit of a whole pair; a final odd one does not count
    for (size_t i = 0; i < size / 2 * 2; ++i)
        all_hex = all_hex && hex_digit(s[i]);
    if (b.size() != (all_hex ? size / 2 : 0)) __builtin_trap();
    const std::vector<u16> px = d::hex_to_halfwords(s);
    if (px.size() != (b.size() % 2 ? 0 : b.size() / 2)) __builtin_trap();
    for (size_t i = 0; i < px.size(); ++i)
        if (px[i] != (b[2 * i] | b[2 * i + 1] << 8)) __builtin_trap();
    size_t points = 0;
    for (size_t i = 0; i < size; ++points) {
        const size_t at = i;
        const u32 cp = d::next_folded(s, i);
        if (i <= at || i > at + 3 || i > size || cp >= 0x7F) __builtin_trap();
        const u16 code = fw_sjis_for_ascii(cp);
        if (code < 0x8140 || code > 0x829A) __builtin_trap();
    }
    if (points > size) __builtin_trap();
    return 0;
}
