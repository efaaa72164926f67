// Stand-in for the hash-named pack until it is built: no folder opens as one, so a session
// always reads its folder as a texupload pack and the hash-named paths never run.
#include "hd_texture_pack.h"

#include <cstdio>

extern "C" {
// Gives the pack's C functions fixed answers that keep no state and ignore the pack pointer.
// Output parameters that are not null are cleared, so a caller never reads stale values. These
// functions have the same C names as the working ones, so a program can link only one of the two
// sets.
int hd_texture_pack_create(const char *, HdTexturePack **out, char *err, size_t err_size) {
    if (out) *out = nullptr;
    if (err && err_size) std::snprintf(err, err_size, "%s", "hash-named texture packs are not supported yet");
    return 0;
}
void hd_texture_pack_destroy(HdTexturePack *) {}
void hd_texture_pack_get_info(HdTexturePack *, HdTexturePackInfo *out) {
    if (out) *out = HdTexturePackInfo{};
}
// Zero cannot match an opened pack, whose identity is at least 1.
u32 hd_texture_pack_identity(HdTexturePack *) { return 0; }
int hd_texture_pack_has_texture(HdTexturePack *, u32) { return 0; }
u32 hd_texture_crc32_words_le(const u16 *, size_t) { return 0; }
int hd_texture_pack_track_upload(HdTexturePack *, u16, u16, u16, u16, const u16 *, size_t, u32 *hash_out) {
    if (hash_out) *hash_out = 0;
    return 0;
}
void hd_texture_pack_invalidate(HdTexturePack *, u16, u16, u16, u16) {}
void hd_texture_pack_reset_tracking(HdTexturePack *) {}
int hd_texture_pack_debug_uploads_at(HdTexturePack *, int, int, char *buf, size_t size) {
    if (buf && size) buf[0] = 0;
    return 0;
}
int hd_texture_pack_tracking_state_save(HdTexturePack *, u8 **out, size_t *out_size) {
    // Null with size 0 leaves the caller nothing to release, and free(nullptr) is harmless.
    if (out) *out = nullptr;
    if (out_size) *out_size = 0;
    return 0;
}
int hd_texture_pack_tracking_state_check(const u8 *, size_t) { return 0; }
int hd_texture_pack_tracking_state_load(HdTexturePack *, const u8 *, size_t) { return 0; }
int hd_texture_pack_match(HdTexturePack *, const HdTextureDrawQuery *, HdTextureMatch *out) {
    if (out) *out = HdTextureMatch{};
    return -1;
}
// Returns -1, meaning never, since 0 would read as queued and keep a caller asking.
int hd_texture_pack_request_decode(HdTexturePack *, u32, u32) { return -1; }
int hd_texture_pack_acquire_decoded(HdTexturePack *, u32, u32, HdTexturePixels *out) {
    if (out) *out = HdTexturePixels{};
    return -1;
}
// No handle is ever given out here, so clearing the struct is enough.
void hd_texture_pixels_release(HdTexturePixels *pixels) {
    if (pixels) *pixels = HdTexturePixels{};
}
}
