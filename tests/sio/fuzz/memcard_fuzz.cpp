// Fuzz target: the card file loader, the summary and the extension decode. The first input byte
// chooses the file: below 0x80 the rest of the input is the whole file; from 0x80 on it is a blank
// card with the next bytes laid over its first 4 KiB and the bytes after them as its extension,
// padded past the extension limit when bit 6 is set; bit 5 installs a codec.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "sio.h"

namespace fs = std::filesystem;

namespace {

[[noreturn]] void broken(const char *what) {
    std::fprintf(stderr, "sio_memcard fuzz: %s\n", what);
    std::abort();
}

// One folder per process, removed at exit; the path is never destroyed, so the exit handler can
// still read it.
const fs::path &folder() {
    static const fs::path &dir = *[] {
        std::string tmpl = (fs::temp_directory_path() / "psx-memcard-fuzz-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        return new fs::path(tmpl);
    }();
    static const bool cleanup = std::atexit([] {
        std::error_code ec;
        fs::remove_all(folder(), ec);
    }) == 0;
    (void)cleanup;
    return dir;
}

u32 g_decoded_len;
int decode(int, u8 *image, const u8 *ext, u32 len) {
    if (len > PSX_MEMCARD_BYTES) broken("decode handed an oversized extension");
    u32 x = image[0];
    for (u32 i = 0; i < len; ++i)
        x += ext[i]; // every byte must be readable
    g_decoded_len = len;
    return (x & 1) ? 0 : -1;
}
int encode(int, const u8 *, u8 *, u32) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const u8 mode = data[0];
    std::vector<u8> file;
    if (mode < 0x80) {
        file.assign(data + 1, data + size);
    } else {
        file.resize(PSX_MEMCARD_BYTES);
        memcard_format(file.data());
        const size_t over = std::min<size_t>(size - 1, 4096);
        std::memcpy(file.data(), data + 1, over);
        file.insert(file.end(), data + 1 + over, data + size);
        if (mode & 0x40) file.resize(2 * PSX_MEMCARD_BYTES + 1 + (mode & 0x1F), 0x5A);
    }
    const fs::path path = folder() / "card.mcd";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char *>(file.data()), std::streamsize(file.size()));

    memcard_set_extension_codec(nullptr, nullptr);
    if (mode & 0x20) memcard_set_extension_codec(decode, encode);
    g_decoded_len = ~0u;
    const std::string p = path.string();
    const PsxMemcardSlotPath paths[2] = {{p.c_str(), 1}, {nullptr, 0}};
    memcard_init_slots(nullptr, paths);

    const bool card = file.size() >= PSX_MEMCARD_BYTES;
    if (memcard_is_present(0) != (card ? 1 : 0)) broken("loaded does not follow the file size");
    if (card) {
        const bool oversized = file.size() > 2 * PSX_MEMCARD_BYTES;
        if ((mode & 0x20) && g_decoded_len != (oversized ? 0 : file.size() - PSX_MEMCARD_BYTES))
            broken("decode saw the wrong extension");
        u8 frame[128];
        for (u32 f : {0u, 1u, 63u, 1023u}) {
            if (memcard_read_sector(0, f, frame) != 0) broken("a loaded frame could not be read");
            if (std::memcmp(frame, file.data() + f * 128, 128) != 0) broken("a frame differs from the file");
        }
        if (memcard_read_sector(0, 1024, frame) != -1) broken("frame 1024 was read");
        if (oversized) {
            // Never written back: refused before any file is touched.
            memcard_write_sector(0, 5, frame);
            memcard_flush(0);
            if (memcard_last_flush_result(0) != -2) broken("an oversized card was saved");
        }
    }
    PsxMemcardSummary s;
    if (memcard_summary_path(p.c_str(), &s) != 0 || s.present != 1 || s.entries != 15) broken("summary");
    const bool valid = card && file[0] == 'M' && file[1] == 'C';
    if (s.valid != (valid ? 1 : 0)) broken("summary validity");
    if (s.size != i64(file.size())) broken("summary size");
    memcard_init_slots(nullptr, nullptr);
    memcard_set_extension_codec(nullptr, nullptr);
    return 0;
}
