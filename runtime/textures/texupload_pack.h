/* The texupload/texpage pack's private face, for its own units and for the session and matching
 * built on it: keys with their names and hashes, the pack with its entries, lookup tables,
 * settings and notices, the decode cache and dump queue of its worker thread, and the hooks
 * through which the preload pool installs pinned images.
 *
 * Index
 *   [SECTION] Keys          TexuploadKey, the name grammar, the VRAM hashes
 *   [SECTION] Pack          creation, information, settings
 *   [SECTION] Decode cache  requests, leases, the budget
 *   [SECTION] Dumps         waiting for the worker to write what was queued
 *   [SECTION] C++           the pack record, the worker, the internal helpers and test seams
 */
#ifndef PSX_TEXTURES_TEXUPLOAD_PACK_H
#define PSX_TEXTURES_TEXUPLOAD_PACK_H

#include "hd_texture_pixels.h"
#include "psx_types.h"

PSX_EXTERN_C_BEGIN

/* [SECTION] Keys -------------------------------------------------------------------------- */
/* One texture as a texupload ("texupload-...") or texpage ("texpage-...") name spells it. A key
 * is valid only when its fields agree (texupload_key_valid); only valid keys are ever stored. */
typedef struct TexuploadKey {
    u64 hash;            /* XXH3-64 of the hashed VRAM area */
    u64 palette_hash;    /* XXH3-64 of the palette entries (P4, P8); 0 for C16 */
    u16 source_width;    /* hashed area in halfwords, 1..1024 */
    u16 source_height;   /* hashed area in rows, 1..512 */
    u16 offset_x;        /* replaced region, in texels of the hashed area */
    u16 offset_y;        /* in rows */
    u16 width;           /* in texels */
    u16 height;          /* in rows */
    u8 kind;             /* TEXUPLOAD_KIND_* */
    u8 format;           /* TEXUPLOAD_P4, TEXUPLOAD_P8, TEXUPLOAD_C16 */
    u8 semi_transparent; /* the name's "ST" */
    u8 palette_min;      /* first palette index used */
    u8 palette_max;      /* last palette index used */
} TexuploadKey;

enum { TEXUPLOAD_KIND_UPLOAD = 0, TEXUPLOAD_KIND_PAGE = 1 };
enum { TEXUPLOAD_P4 = 0, TEXUPLOAD_P8 = 1, TEXUPLOAD_C16 = 2 };

#define TEXUPLOAD_NAME_MAX 192           /* bytes of a name, extension included */
#define TEXUPLOAD_VRAM_HALFWORDS 524288u /* 1024 x 512 */

int texupload_key_valid(const TexuploadKey *key); /* 1 when every field rule holds */
/* 1 and *key filled whole when name (a file name or an alias key) spells a valid key; else 0
 * with *key untouched. Never throws. */
int texupload_parse_name(const char *name, TexuploadKey *key);
/* The canonical name of a valid key, without extension; 1 when it fitted below size. */
int texupload_format_name(const TexuploadKey *key, char *buf, size_t size);
/* XXH3-64 of count halfwords as little-endian bytes; 0 for a count above a whole VRAM or null
 * words with a count. */
u64 texupload_hash_words_le(const u16 *words, size_t count);
/* XXH3-64 of a VRAM rectangle's rows laid end to end; 0 for a null or short VRAM, an empty
 * rectangle or one that leaves VRAM. */
u64 texupload_hash_rect(const u16 *vram, size_t vram_halfwords, u16 x, u16 y, u16 w, u16 h);
/* The palette hash of a P4 or P8 key whose palette starts at (clut_x, clut_y): always counted
 * from the palette's first entry, over 16 or 256 entries for the whole range, else over
 * palette_max - palette_min + 1, never past column 1023. 0 when nothing can be hashed. */
u64 texupload_palette_hash(const u16 *vram, size_t vram_halfwords, u16 clut_x, u16 clut_y, u8 format,
                           u8 palette_min, u8 palette_max);

/* [SECTION] Pack -------------------------------------------------------------------------- */
typedef struct TexuploadPack TexuploadPack;

/* The settings config.yaml gives, in its order; booleans are 0 or 1. */
typedef struct TexuploadPackConfig {
    u16 max_vram_write_splits;
    u16 max_vram_write_coalesce_width;
    u16 max_vram_write_coalesce_height;
    u16 dump_texture_width_threshold;
    u16 dump_texture_height_threshold;
    u16 dump_vram_write_width_threshold;
    u16 dump_vram_write_height_threshold;
    u8 dump_texture_pages;
    u8 dump_full_texture_pages;
    u8 dump_texture_force_alpha_channel;
    u8 dump_vram_write_force_alpha_channel;
    u8 dump_c16_textures;
    u8 reduce_palette_range;
    u8 convert_copies_to_writes;
    u8 replacement_scale_linear_filter;
} TexuploadPackConfig;

/* A pack's figures; the two texts belong to the pack and last until the next call or its end. */
typedef struct TexuploadPackInfo {
    const char *root;
    const char *info_text; /* notices, then the dump errors, joined by "; " */
    u64 entries;
    u64 ambiguous_count;
    u64 note_count; /* every notice, those no longer in the text too */
    u64 dumped_textures;
    u64 pending_sources; /* sources whose usage waits to be dumped */
    u64 pending_records;
    u64 snapshot_bytes;
    u64 decoded_images;
    u64 decode_evictions;
    u64 decoded_bytes;
} TexuploadPackInfo;

/* 1 and *out the new pack over the folder root (its "replacements" folder, or that folder
 * itself); 0 with *out null and the reason in err. */
int texupload_pack_create(const char *root, TexuploadPack **out, char *err, size_t err_size);
/* Writes the queued dumps, stops the worker and frees the pack; lent pixels stay valid. */
void texupload_pack_destroy(TexuploadPack *pack);
void texupload_pack_get_info(TexuploadPack *pack, TexuploadPackInfo *info);
void texupload_pack_get_config(const TexuploadPack *pack, TexuploadPackConfig *config);
int texupload_pack_linear_filter(const TexuploadPack *pack); /* 1 when ReplacementScaleLinearFilter */
u64 texupload_pack_revision(const TexuploadPack *pack);      /* 0 for a null pack */

/* [SECTION] Decode cache ------------------------------------------------------------------ */
/* Entry ids are entry index + 1. Requests never wait for a decode. */
/* 1 ready, 0 queued or busy or no room yet, -1 never (no such entry, ambiguous, failed, budget 0). */
int texupload_pack_request_decode(TexuploadPack *pack, u64 entry_id);
/* 1 with *out lent (released by texupload_pixels_release), 0 not ready, -1 failed or unusable. */
int texupload_pack_acquire_decoded(TexuploadPack *pack, u64 entry_id, HdTexturePixels *out);
void texupload_pixels_release(HdTexturePixels *pixels);
/* The bytes ready unpinned images may hold; evicts down to it. */
void texupload_pack_set_decode_budget(TexuploadPack *pack, u64 bytes);

/* [SECTION] Dumps ------------------------------------------------------------------------- */
/* Waits until the worker has written every queued dump; 1, or -1 with the worker's error. */
int texupload_pack_flush_dumps(TexuploadPack *pack, char *err, size_t err_size);

PSX_EXTERN_C_END

/* [SECTION] C++ --------------------------------------------------------------------------- */
#ifdef __cplusplus
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One RGBA8 image of the pack: a decoded replacement, or a texture queued for dumping.
struct TexuploadImage {
    std::vector<u8> pixels; // height rows of width x 4 bytes, top row first
    u32 width = 0;
    u32 height = 0;
};

// The pack over one folder. Entries, indexes, grids and settings are fixed once creation ends,
// so the worker reads them without a lock; everything the worker shares lives in Worker, under
// its mutex.
struct TexuploadPack {
    struct Entry {
        TexuploadKey key;
        std::string path; // UTF-8 path of the image file
        bool ambiguous = false;
    };
    // The texpage entries of one replaced rectangle of a 256 x 256 texel page.
    struct PageGroup {
        u32 x = 0, y = 0, w = 0, h = 0;
        std::unordered_map<u64, std::vector<u64>> by_hash; // key hash -> entry indices
        u32 visit_mark = 0;
    };
    // 16 x 16 cells of 16 x 16 texels over the page, row-major; each lists the groups touching it.
    struct PageSpatialGrid {
        std::array<std::vector<PageGroup *>, 256> cells;
    };
    // Stems already queued for dumping, at most kDumpHistoryMax, oldest forgotten first.
    struct DumpHistory {
        std::unordered_set<std::string> stems;
        std::deque<std::string> order;
    };
    // One item of the decode cache; its bytes are its image's pixel bytes.
    struct Decode {
        u32 state = 0; // kDecodeQueued, kDecodeDecoding, kDecodeReady, kDecodeFailed
        std::string path;
        std::shared_ptr<const TexuploadImage> image; // set only when ready
        u64 last_use = 0;
        bool pinned = false; // placed by the preloader; never evicted
    };
    // One dump file waiting for the worker.
    struct Dump {
        std::filesystem::path target;
        std::shared_ptr<const TexuploadImage> image;
    };
    // The worker thread and what it shares with the pack's callers, all under mutex.
    struct Worker {
        std::mutex mutex;
        std::condition_variable wake; // work queued, a dump taken or finished, shutdown
        std::unordered_map<u64, Decode> decodes;
        std::deque<u64> decode_queue; // at most kDecodeQueueMax ids, oldest first
        std::deque<Dump> dump_queue;
        std::thread thread;
        u64 decode_budget = u64(2) << 30; // bytes of ready unpinned images; 0 disables decoding
        u64 decoded_bytes = 0;            // of the ready unpinned images
        u64 dump_queue_bytes = 0;         // pixels queued and being written
        u64 use_clock = 0;
        u64 decoded_images = 0;
        u64 decode_evictions = 0;
        u64 preloaded = 0; // items pinned by the preloader
        bool stop = false;
        bool busy = false; // a dump is being written outside the lock
        std::string error; // the first dump failure since the last reset
    };

    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<Entry> entries;
    std::array<std::unordered_map<u64, std::vector<u64>>, 3> upload_index; // per format: hash -> entries
    std::array<std::unordered_map<u64, PageGroup>, 3> page_groups;         // per format: rectangle -> group
    std::unordered_map<std::string, u64> entry_by_name;                    // stem -> entry index
    // Draw matching's caches are invalidated by raising these generations, never by clearing.
    u32 page_hash_generation = 1;
    u32 fast_match_generation = 1;
    u32 fast_match_page_mask = 0;
    std::array<u32, 32> fast_match_clut_masks{};
    std::array<u32, 32> page_versions;
    std::array<u32, 32> clut_versions;
    std::array<PageSpatialGrid, 3> page_grids;
    u32 visit_stamp = 0;
    std::shared_ptr<DumpHistory> dump_history = std::make_shared<DumpHistory>();
    TexuploadPackConfig settings;
    u64 snapshot_bytes = 0;
    u64 usage_records = 0;
    u64 dumped_textures = 0;
    u64 snapshot_budget = u64(512) << 20;
    u64 hash_cache_entries = 256;
    u64 revision = 1;
    std::string dump_error;
    u64 note_count = 0;
    u64 ambiguous_count = 0;
    bool budget_noted = false;
    i32 dump_draws = 0;
    std::chrono::steady_clock::time_point next_checkpoint =
        std::chrono::steady_clock::now() + std::chrono::seconds(1);
    Worker worker;

    TexuploadPack();
    void clear_caches();
};

namespace texupload {

constexpr u32 kDecodeQueued = 0, kDecodeDecoding = 1, kDecodeReady = 2, kDecodeFailed = 3;
constexpr size_t kDecodeQueueMax = 128;
constexpr size_t kDecodeItemsMax = 32768; // items not placed by the preloader
constexpr u64 kReplacementFileMax = 67108864;
constexpr size_t kDumpHistoryMax = 8192;

// Texels per VRAM halfword of a format: 4 (P4), 2 (P8), 1 (C16).
u32 texels_per_halfword(u8 format);
// The canonical name (texupload_format_name) as a string; empty for an invalid key.
std::string stem(const TexuploadKey &key);
// Whether the path's extension, with ASCII letters lowered, is .png, .jpg, .jpeg or .webp.
bool image_extension(std::string_view path);
// A whole field as an unsigned number in base 10 or 16, at most max: digits only, leading zeros
// allowed, nothing else.
bool number(std::string_view field, int base, u64 max, u64 &out);
// A size field: width, the letter x, height, both decimal, 1..65535.
bool dimensions(std::string_view field, u16 &width, u16 &height);

// Notices: counted always, appended to notes while it is at most 2,047 characters long.
void note(TexuploadPack &pack, std::string_view text);
// Writes text with "%s" into a caller's buffer when it is usable.
void error_text(char *err, size_t size, std::string_view text);
// Registers an image under its key (a second one of the same stem marks the first ambiguous);
// throws std::runtime_error past the entry limit.
void add_entry(TexuploadPack &pack, const TexuploadKey &key, const std::string &path);
// Applies config.yaml's text to the pack: settings, aliases and notices. Throws only what
// add_entry throws.
void apply_config_text(TexuploadPack &pack, std::string_view text);

// The worker's side of the dump queue. Queues one dump, starting the worker when needed and
// waiting while 8 images or 32 MiB are queued; false with the worker's error in err when the
// worker holds one.
bool queue_dump(TexuploadPack &pack, std::filesystem::path target,
                std::shared_ptr<const TexuploadImage> image, std::string &err);
// Forgets the worker's dump error, so that dumping can go on after a failure was seen.
void clear_worker_error(TexuploadPack &pack);
// Writes one dump file as the worker does: the target's folder made, an existing target left
// as it is, the PNG written under a temporary name and published without replacing. false
// with one of the worker's error texts.
bool write_dump_file(const std::filesystem::path &target, const TexuploadImage &image, std::string &err);

// What the preload pool takes under the worker mutex before it decodes: the entries to load
// (neither ambiguous nor pinned), in entry order, with the counts and the single-image cap.
struct PreloadPlan {
    u32 images = 0;       // entries that are not ambiguous
    u32 pinned = 0;       // of those, the ones already pinned
    u64 pinned_bytes = 0; // pixel bytes of every pinned image
    u64 decode_budget = 0;
    std::vector<u64> ids;
    std::vector<std::string> paths;
};
// Fills plan; false (and the plan empty) for a null pack.
bool preload_plan(TexuploadPack *pack, PreloadPlan &plan);
// Installs decoded images as pinned ready items, in the order of ids; a null image is skipped.
// An item still queued or decoding, or pinned already, keeps its own. Adds each installed image
// to installed and its bytes to pinned_bytes. false when memory ran out (the counts then hold
// what was installed).
bool preload_install(TexuploadPack *pack, std::span<const u64> ids,
                     std::span<const std::shared_ptr<const TexuploadImage>> images, u32 &installed,
                     u64 &pinned_bytes);

// Test seams: the creation limits (entries visited by the scan, files collected, entries), put
// back by passing zeros.
struct ScanLimits {
    u64 visits = 1048576;
    u64 files = 262144;
    u64 entries = 262144;
};
void set_scan_limits_for_test(const ScanLimits &limits);
ScanLimits scan_limits();

} // namespace texupload
#endif

#endif
