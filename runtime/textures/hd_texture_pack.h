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

typedef struct HdTextureLookup {
    u32 texture_hash;
    u32 palette_hash;
    const char *path;
    const char *alias; /* "" when none */
} HdTextureLookup;
/* -1 null pack, 0 no entry, 1 found, 2 ambiguous; the key exactly, no "index" fallback. */
int hd_texture_pack_lookup_for_test(HdTexturePack *pack, u32 texture_hash, u32 palette_hash,
                                    HdTextureLookup *out);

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
u64 hd_texture_pack_tracking_upload_count(HdTexturePack *pack);
/* The palette hash a draw of format (0 4-bit, 1 8-bit) with its palette at (clut_x, clut_y) has. */
u32 hd_texture_hash_clut(const u16 *vram, u64 vram_words, u16 clut_x, u16 clut_y, u8 format);

/* -1 unusable, 0 none, 1 match (out filled), 2 ambiguous. */
int hd_texture_pack_match(HdTexturePack *pack, const HdTextureDrawQuery *query, HdTextureMatch *out);
/* 1 ready, 0 queued or busy, -1 never. */
int hd_texture_pack_request_decode(HdTexturePack *pack, u32 texture_hash, u32 palette_hash);
int hd_texture_pack_acquire_decoded(HdTexturePack *pack, u32 texture_hash, u32 palette_hash,
                                    HdTexturePixels *out);
void hd_texture_pixels_release(HdTexturePixels *pixels);
void hd_texture_pack_set_decode_budget_for_test(HdTexturePack *pack, u64 bytes);
/* What a preload did; both pack layouts fill it. */
typedef struct HdTexturePreloadStats {
    u32 images;   /* entries that are not ambiguous */
    u32 loaded;   /* of those, pinned after the preload */
    u32 over_cap; /* refused for the budget */
    u32 failed;   /* images - loaded - over_cap */
    u32 worker_errors;
    u32 reserved;
    u64 pinned_bytes;
} HdTexturePreloadStats;
/* Decodes what fits budget on up to workers threads (the caller one of them) and pins it: 1 every
 * image pinned, 0 some not, -1 unusable, a budget below what is pinned, or no memory. */
int hd_texture_pack_preload(HdTexturePack *pack, u64 budget, u32 workers, HdTexturePreloadStats *stats);
int texupload_pack_preload(struct TexuploadPack *pack, u64 budget, u32 workers, HdTexturePreloadStats *stats);

int hd_texture_pack_match_draw_for_test(HdTexturePack *pack, u16 tpage, u16 clut_x, u16 clut_y, u8 u_min,
                                        u8 u_max, u8 v_min, u8 v_max, const u16 *vram, u64 vram_words,
                                        HdTextureMatch *out);

PSX_EXTERN_C_END

#ifdef __cplusplus
#include <functional>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace hdpack {

struct Rect {
    u32 x = 0, y = 0, w = 0, h = 0;
    bool operator==(const Rect &) const = default;
};
struct Fragment {
    u32 x = 0, y = 0, w = 0, h = 0, src_x = 0, src_y = 0;
    bool operator==(const Fragment &) const = default;
};
struct Upload {
    u64 serial = 0;
    u32 texture_hash = 0;
    u16 width = 0, height = 0;
    Rect bounds;
    std::vector<Fragment> fragments;
    std::vector<u16> cells;
};
struct DecodedImage {
    std::vector<u8> pixels;
    u32 width = 0, height = 0;
};
struct DecodeItem {
    u32 state = 0; // 0 queued, 1 decoding, 2 ready, 3 failed
    std::string path;
    std::shared_ptr<const DecodedImage> image;
    u64 bytes = 0;
    u64 last_use = 0;
    bool pinned = false;
};

constexpr size_t kUploadsMax = 8192;
constexpr size_t kFragmentsMax = 262144;
constexpr size_t kQueueMax = 32;
constexpr u64 kFileMax = 67108864;

// The key text of a file stem or a Hashes.ini key: "<1-8 hex>-<1-8 hex or index>".
bool parse_key(std::string_view text, u64 &key);
// Hashes.ini's text: key to alias, the later line winning.
std::map<u64, std::string> parse_hashes_ini(std::string_view text);
// The wrap split of a rectangle at the VRAM edges, with source offsets.
std::vector<Fragment> wrap_split(u32 x, u32 y, u32 w, u32 h);
// The pieces left of f once r is cut out of it.
void cut(const Fragment &f, const Rect &r, std::vector<Fragment> &out);

} // namespace hdpack

namespace psx_texpreload {
// Holds started threads and joins every joinable one when it goes.
struct Joiner {
    std::vector<std::thread> threads;
    ~Joiner();
};
// Runs body over items 0..count-1 on min(workers, hardware threads) workers, the calling thread
// one of them; the number of items whose body threw. Throws std::system_error when a thread
// cannot be started, after joining those that were.
size_t run(size_t count, u32 workers, const std::function<void(size_t)> &body);
// A test's count of hardware threads in place of the machine's; 0 puts the machine's back.
void set_hardware_threads_for_test(u32 threads);
} // namespace psx_texpreload

struct HdTexturePack {
    struct EntryRecord {
        u32 texture_hash = 0, palette_hash = 0;
        std::string path, alias;
        bool ambiguous = false;
    };
    std::string root;
    std::string replacement_folder;
    std::unordered_map<u64, EntryRecord> entries;
    std::unordered_set<u32> textures;
    u32 identity = 1;
    u64 png_files = 0, ambiguous_keys = 0, hashes_ini_keys = 0;

    u64 next_serial = 1;
    std::vector<hdpack::Upload> uploads; // oldest first
    std::array<std::vector<u64>, 512> cells;
    std::unordered_map<u64, size_t> by_serial; // serial -> index in uploads
    hdpack::Rect tracked_bounds;
    size_t fragment_count = 0;

    std::mutex mutex;
    std::condition_variable wake;
    std::unordered_map<u64, hdpack::DecodeItem> items;
    std::deque<u64> queue;
    std::thread thread;
    u64 budget = 67108864;
    u64 bytes = 0;
    u64 use_counter = 0;
    bool started = false;
    bool stop = false;
};
#endif

#endif
