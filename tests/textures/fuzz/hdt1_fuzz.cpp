// Fuzz target: the hash-named pack's "HDT1" tracking blob. Check and load agree; a blob taken in
// saves back byte for byte; one refused leaves the pack's tracking as it was. Then a write and a
// match run over whatever was loaded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hd_texture_pack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static HdTexturePack pack;
    static std::vector<u16> vram(1024 * 512, 1);
    hd_texture_pack_reset_tracking(&pack);
    hd_texture_pack_track_upload(&pack, 1000, 500, 64, 32, vram.data(), 64 * 32, nullptr);
    const int checked = hd_texture_pack_tracking_state_check(data, size);
    const int loaded = hd_texture_pack_tracking_state_load(&pack, data, size);
    if (checked != loaded) __builtin_trap();
    if (!loaded) {
        if (hd_texture_pack_tracking_upload_count(&pack) != 1) __builtin_trap();
        return 0;
    }
    u8 *blob = nullptr;
    size_t len = 0;
    if (!hd_texture_pack_tracking_state_save(&pack, &blob, &len)) __builtin_trap();
    if (len != size || std::memcmp(blob, data, size) != 0) __builtin_trap();
    std::free(blob);
    hd_texture_pack_invalidate(&pack, 1020, 510, 8, 8);
    HdTextureMatch m;
    hd_texture_pack_match_draw_for_test(&pack, 15, 0, 0, 250, 5, 250, 5, vram.data(), vram.size(), &m);
    char buf[256];
    hd_texture_pack_debug_uploads_at(&pack, 1, 1, buf, sizeof buf);
    return 0;
}
