/* The hash-named pack's face for the session: a folder of PNG files named after the CRC-32 of
 * what the game uploaded and of the palette a draw uses, the uploads tracked in VRAM, the match
 * of a draw, the decode cache and the tracking state that save states carry.
 */
#ifndef PSX_TEXTURES_HD_TEXTURE_PACK_H
#define PSX_TEXTURES_HD_TEXTURE_PACK_H

#include "hd_texture_pixels.h"
#include "hd_texture_query.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

typedef struct HdTexturePack HdTexturePack;

typedef struct HdTexturePackInfo {
    const char *root;
    const char *replacement_folder;
    u64 png_files;
    u64 replacements; /* entries less ambiguous keys */
    u64 ambiguous_keys;
    u64 hashes_ini_keys;
} HdTexturePackInfo;

typedef struct HdTextureMatch {
    u32 texture_hash;
    u32 palette_hash; /* 0xFFFFFFFF for an "index" file */
    const char *path;
    const char *alias;
    u64 upload_serial;
    u16 upload_width, upload_height;
    u16 origin_x, origin_y; /* the draw's first texel inside the upload */
} HdTextureMatch;

/* 1 with *out a new pack; 0 with *out null and the reason in err (emptied first). */
int hd_texture_pack_create(const char *root, HdTexturePack **out, char *err, size_t err_size);
void hd_texture_pack_destroy(HdTexturePack *pack);
void hd_texture_pack_get_info(HdTexturePack *pack, HdTexturePackInfo *out);
u32 hd_texture_pack_identity(HdTexturePack *pack);
int hd_texture_pack_has_texture(HdTexturePack *pack, u32 texture_hash);

/* CRC-32 of count halfwords fed low byte first; 0 for null words. */
u32 hd_texture_crc32_words_le(const u16 *words, size_t count);
int hd_texture_pack_track_upload(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *words,
                                 size_t word_count, u32 *hash_out);
void hd_texture_pack_invalidate(HdTexturePack *pack, u16 x, u16 y, u16 w, u16 h);
void hd_texture_pack_reset_tracking(HdTexturePack *pack);
int hd_texture_pack_debug_uploads_at(HdTexturePack *pack, int x, int y, char *buf, size_t size);
/* The tracking state as a malloc'd blob (freed with free). */
int hd_texture_pack_tracking_state_save(HdTexturePack *pack, u8 **out, size_t *out_size);
int hd_texture_pack_tracking_state_check(const u8 *blob, size_t size);
int hd_texture_pack_tracking_state_load(HdTexturePack *pack, const u8 *blob, size_t size);

/* -1 unusable, 0 none, 1 match (out filled), 2 ambiguous. */
int hd_texture_pack_match(HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out);
/* 1 ready, 0 queued or busy, -1 never. */
int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 palette_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash,
                                    HdTexturePixels *out);
void hd_texture_pixels_release(HdTexturePixels *pixels);

PSX_EXTERN_C_END

#endif
