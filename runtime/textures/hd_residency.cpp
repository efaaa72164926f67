// The residency blob beside a save-state slot: "PHDR", version 2, the CRC-32 of the whole VRAM,
// the hash-named pack's identity, then its tracking state. A blob of another pack, other VRAM or
// another version is refused and tracking stays as it was. A unit apart from the notices, so
// that the machine-state code links without them (the GPU tests put a recording fake there).
#include <cstdlib>
#include <cstring>

#include "hd_session_state.h"

using hdtex::s_state;

namespace hdtex {
namespace {
constexpr u32 kResidencyMagic = 0x52444850;
constexpr u32 kResidencyVersion = 2;
constexpr size_t kResidencyHeader = 16;

u32 read32(const u8 *b) { return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24; }
void write32(u8 *b, u32 v) {
    for (int i = 0; i < 4; ++i)
        b[i] = u8(v >> (8 * i));
}
} // namespace
} // namespace hdtex

extern "C" {

int gpu_hd_textures_residency_save(u8 **out_data, size_t *out_len) {
    if (!out_data) {
        if (out_len) *out_len = 0;
        return 0;
    }
    *out_data = nullptr;
    if (out_len) *out_len = 0;
    hdtex::Session *s = s_state.session.get();
    if (!s || !s->hd_pack || !s_state.vram) return 0;
    u8 *state = nullptr;
    size_t len = 0;
    if (!hd_texture_pack_tracking_state_save(s->hd_pack, &state, &len)) return 0;
    u8 *blob = static_cast<u8 *>(std::malloc(len + hdtex::kResidencyHeader));
    if (!blob) {
        std::free(state);
        return 0;
    }
    hdtex::write32(blob, hdtex::kResidencyMagic);
    hdtex::write32(blob + 4, hdtex::kResidencyVersion);
    hdtex::write32(blob + 8, hd_texture_crc32_words_le(s_state.vram, hdtex::kVramWords));
    hdtex::write32(blob + 12, hd_texture_pack_identity(s->hd_pack));
    std::memcpy(blob + hdtex::kResidencyHeader, state, len);
    std::free(state);
    *out_data = blob;
    if (out_len) *out_len = len + hdtex::kResidencyHeader;
    return 1;
}

int gpu_hd_textures_residency_load(const u8 *data, size_t len) {
    hdtex::Session *s = s_state.session.get();
    if (!data || len < hdtex::kResidencyHeader || !s || !s->hd_pack || !s_state.vram) return 0;
    if (hdtex::read32(data) != hdtex::kResidencyMagic || hdtex::read32(data + 4) != hdtex::kResidencyVersion)
        return 0;
    if (hdtex::read32(data + 12) != hd_texture_pack_identity(s->hd_pack)) return 0;
    if (hdtex::read32(data + 8) != hd_texture_crc32_words_le(s_state.vram, hdtex::kVramWords)) return 0;
    const u8 *rest = data + hdtex::kResidencyHeader;
    const size_t rest_len = len - hdtex::kResidencyHeader;
    if (!hd_texture_pack_tracking_state_check(rest, rest_len)) return 0;
    return hd_texture_pack_tracking_state_load(s->hd_pack, rest, rest_len);
}

} // extern "C"
