// The launcher's digests, blank memory card and text lookup. The digests forward to the program's
// one implementation of each; the card is the serial port's own blank image.
#include <cstring>
#include <string>
#include <vector>

#include "core/hash.h"
#include "launcher_services.h"
#include "platform.h"
#include "sio.h"

extern "C" uint32_t morvekui_crc32_compute(const uint8_t *data, size_t size) {
    return size == 0 ? 0 : crc32_compute(data, size);
}

extern "C" void morvekui_sha1_compute(const uint8_t *data, size_t size, uint8_t digest[20]) {
    psx_sha1_compute(data, size, digest);
}

extern "C" void morvekui_sha256_compute(const uint8_t *data, size_t size, uint8_t digest[32]) {
    psx_sha256_compute(data, size, digest);
}

extern "C" void morvekui_sha1_hex(const uint8_t digest[20], char text[41]) {
    static const char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 20; ++i) {
        text[2 * i] = kDigits[digest[i] >> 4];
        text[2 * i + 1] = kDigits[digest[i] & 15];
    }
    text[40] = '\0';
}

// Published without replacing, so that an existing card is never touched and a failed write
// leaves nothing a later pick could mistake for a card.
extern "C" int morvekui_memcard_format_file(const char *path) {
    if (!path || !*path) return -1;
    constexpr size_t kCardBytes = 131072;
    std::vector<u8> image(kCardBytes);
    memcard_format(image.data());
    bool existed = false;
    Velkaroth::platform::DurableWriteOptions options;
    options.new_mode = 0600;
    options.no_replace = true;
    options.existed = &existed;
    const std::span<const u8> part(image.data(), image.size());
    std::string err;
    if (!Velkaroth::platform::write_file_durable(path, std::span<const std::span<const u8>>(&part, 1),
                                                 options, err))
        return -1;
    return existed ? -1 : 0;
}

extern "C" const char *launcher_i18n_text(const char *key) { return key ? key : ""; }

extern "C" const char *launcher_i18n_language(void) { return "en"; }
