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
#include "hd_texture_query.h"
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
void texupload_pack_get_config_for_test(const TexuploadPack *pack, TexuploadPackConfig *config);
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
void texupload_pack_set_decode_budget_for_test(TexuploadPack *pack, u64 bytes);

/* [SECTION] Tracking ---------------------------------------------------------------------- */
/* Where uploads landed in VRAM (1024 x 512 halfwords), with snapshots of what they brought. */
/* Invalidates the rectangle, then snapshots and hashes what VRAM holds there now; 1 tracked or
 * nothing to track, 0 refused or not tracked. */
int texupload_pack_track_upload(TexuploadPack *pack, u16 x, u16 y, u16 w, u16 h, const u16 *vram,
                                u64 vram_halfwords);
/* Forgets what a VRAM write of the rectangle (wrapping at the edges) destroys. */
int texupload_pack_invalidate(TexuploadPack *pack, u16 x, u16 y, u16 w, u16 h);
void texupload_pack_reset_tracking(TexuploadPack *pack);
/* Hands old's tracking to the reloaded pack; 1 done (or the same pack), 0 with next unchanged. */
int texupload_pack_copy_tracking(TexuploadPack *next, TexuploadPack *old);
/* Whether the session dumps textures: uploads are tracked for dumping even without texupload
 * entries. Switching it on after a failed dump starts dumping afresh (texupload_pack_reset_dump). */
void texupload_pack_set_dumping(TexuploadPack *pack, int on);

/* A VRAM-to-VRAM copy: begin before the GPU copies (1: end must follow), end after it. */
int texupload_pack_begin_copy(TexuploadPack *pack, u16 src_x, u16 src_y, u16 dst_x, u16 dst_y, u16 w, u16 h,
                              const u16 *vram, u64 vram_halfwords);
int texupload_pack_end_copy(TexuploadPack *pack, const u16 *vram, u64 vram_halfwords);

/* [SECTION] Matching ---------------------------------------------------------------------- */
/* One replacement part shown on a draw: the entry, where its whole image lies in the draw's
 * page (texels), and the visible rectangle of it that the draw samples. */
typedef struct TexuploadMatch {
    TexuploadKey key;
    u64 entry_id; /* entry index + 1 */
    const char *name;
    i32 origin_x, origin_y;
    u16 native_w, native_h;
    i32 part_x, part_y;
    u16 part_w, part_h;
} TexuploadMatch;

#define TEXUPLOAD_MATCH_PARTS_MAX 64

/* The parts a draw shows, in painting order: 1 found (*count at least 1), 0 none, 2 ambiguous,
 * -1 unusable, over a budget, or more parts than capacity. */
int texupload_pack_match_parts(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                               TexuploadMatch *out, u32 capacity, u32 *count);
/* 1 when exactly one part covers the whole box (copied out), 0 none, 2 several, -1 as above. */
int texupload_pack_match_draw(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                              TexuploadMatch *out);
int texupload_pack_match_for_test(TexuploadPack *pack, const HdTextureDrawQuery *query, TexuploadMatch *out);

/* [SECTION] Dump authoring -------------------------------------------------------------- */
/* Records which snapshot texels and palette one textured draw used: 1 a usage was added or
 * grew, 0 nothing recorded, -1 a dump error (its text in err; nothing more is dumped until
 * dumping is switched on again). */
int texupload_pack_dump_draw(TexuploadPack *pack, const HdTextureDrawQuery *query, int semi_transparent,
                             char *err, size_t err_size);
/* Dumps the pending usage of every source, keeping it; 1, or -1 with the dump error. */
int texupload_pack_checkpoint_dumps(TexuploadPack *pack, char *err, size_t err_size);

/* [SECTION] Dumps ------------------------------------------------------------------------- */
/* Dumps the pending usage of every source, drops it, and waits until the worker has written
 * every queued dump; 1, or -1 with the worker's error or the dump error. */
int texupload_pack_flush_dumps(TexuploadPack *pack, char *err, size_t err_size);
/* Flushes, then clears the dump error and the worker's, so that dumping can go on. */
void texupload_pack_reset_dump(TexuploadPack *pack);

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
#include <list>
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
    // One texpage entry of a grid's groups, for matching: each group's entries are one run of
    // the grid's members, sorted by key hash, the entries of one hash in entry order.
    struct PageMember {
        u64 hash;
        u64 entry;
    };
    // 16 x 16 cells of 16 x 16 texels over the page, row-major; each lists the groups touching it.
    // compact repeats each cell's list with all that matching reads of a group, so that it never
    // follows a pointer to the group itself.
    struct CellGroup {
        u16 x, y, w, h;        // the group's page rectangle, in texels
        u16 vram_x, vram_w;    // its columns in halfwords from the page's first (x and w / texels)
        u32 index;             // the group's number in its grid: its slot in the page-hash tables
        u32 first, count;      // its run of members
        u8 cell_row, cell_col; // its top left cell
        u8 column, last;       // the page columns its VRAM columns span; 255 for a group leaving the page
    };
    struct PageSpatialGrid {
        std::array<std::vector<PageGroup *>, 256> cells;
        std::array<std::vector<CellGroup>, 256> compact;
        std::vector<PageMember> members;
        u32 groups = 0;
    };
    // The texupload entries of one key hash, in an open-addressed table per format: a slot holds
    // a run of the table's entries, in entry order; count 0 marks an empty slot.
    struct HashRun {
        u64 hash = 0;
        u32 first = 0, count = 0;
    };
    struct UploadLookup {
        std::vector<HashRun> slots; // a power of two long, at most half full; empty without entries
        std::vector<u64> entries;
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
        std::filesystem::path folder; // the pack's root, which every decode stays inside
    };

    // One usage of a source by draws, for dumping: the sampled region relative to the source.
    struct Observation {
        u32 x = 0, y = 0, w = 0, h = 0;
        std::array<u16, 256> palette{}; // the first palette_count entries; the rest 0
        u64 palette_hash = 0;           // 0 for C16
        u16 palette_count = 0;
        u16 clut_x = 0, clut_y = 0;
        u8 format = 0;
        u8 semi_transparent = 0;
    };
    // A snapshot of VRAM, shared by the uploads and page records that refer to it.
    struct Source {
        u32 x = 0, y = 0, w = 0, h = 0; // the captured rectangle
        u64 hash = 0;                   // XXH3-64 of pixels
        std::vector<u16> pixels;        // w x h halfwords, row-major
        std::vector<Observation> records;
        const TexuploadPack *owner = nullptr;
        u8 kind = 0;    // TEXUPLOAD_KIND_*
        u8 sampled = 0; // a draw sampled inside it: never coalesced again
        u8 pending = 0; // records hold usage not dumped yet
    };
    using SourceRef = std::shared_ptr<Source>;
    // The still valid piece of one upload.
    struct Upload {
        SourceRef source;
        u32 x = 0, y = 0, w = 0, h = 0;
        u32 splits = 0; // times the piece was cut out of the first rectangle
    };
    // A captured texture page of the page dump mode, one per page, format and palette position.
    struct PageSource {
        SourceRef source;
        u8 format = 0;
        u16 clut_x = 0, clut_y = 0;
    };
    // An upload to capture again once a copy into it has ended.
    struct CopyUpdate {
        u32 src_x = 0, src_y = 0, src_w = 0, src_h = 0; // the source's rectangle
        u32 x = 0, y = 0, w = 0, h = 0;                 // the piece
        u32 splits = 0;
    };

    // One cached draw match and what it was computed under.
    struct FastMatchWay {
        u64 key = 0;
        u16 page_x = 0, page_y = 0, clut_x = 0, clut_y = 0;
        u8 format = 0, u_min = 0, u_max = 0, v_min = 0, v_max = 0, semi_transparent = 0;
        i8 result = 0;
        u32 generation = 0; // 0: empty
        u32 page_hash = 0;
        u32 clut_version = 0;
        const u16 *vram = nullptr;
        std::vector<TexuploadMatch> list;
    };
    struct FastMatchSet {
        std::array<FastMatchWay, 4> ways;
        u8 counter = 0;
    };
    // What the content of every group of one format's grid matched as last read on one texture
    // page, indexed by the group's number: the run of its members with that content hash.
    // Valid while the table's epoch (the VRAM and the cache generation) stays and the group's
    // page columns keep their versions. In front of page_hash_cache, which still serves
    // rectangles shared by other pages and formats.
    struct PageHashSlot {
        u32 page_hash = 0; // the page-version hash it was read under
        u32 epoch = 0;     // the table's epoch when read; 0 never valid
        u32 first = 0;     // the members with the hash, in the grid's members
        u32 count = 0;
    };
    struct PageHashTable {
        const u16 *vram = nullptr;
        u32 generation = 0;
        u32 epoch = 0;
        std::vector<PageHashSlot> slots; // one per group, made by the first match on the page
    };
    // A texture-page rectangle's content hash and the page versions it was read under.
    struct PageHashRecord {
        const u16 *vram = nullptr;
        i32 x = 0, y = 0, w = 0, h = 0;
        u64 hash = 0;
        u32 generation = 0;
        u32 page_hash = 0;
    };

    std::string root;
    std::string notes;
    std::string info_text;
    std::filesystem::path replacements_dir;
    std::filesystem::path dumps_dir;
    std::vector<Entry> entries;
    std::array<std::unordered_map<u64, std::vector<u64>>, 3> upload_index; // per format: hash -> entries
    std::array<std::unordered_map<u64, PageGroup>, 3> page_groups;         // per format: rectangle -> group
    std::array<UploadLookup, 3> upload_lookup;          // upload_index flattened for matching
    std::unordered_map<std::string, u64> entry_by_name; // stem -> entry index
    std::vector<Upload> uploads;
    std::vector<PageSource> page_sources;
    std::deque<SourceRef> sources; // oldest first
    std::vector<CopyUpdate> copy_updates;
    bool copy_pending = false;
    // Uploads per 64 x 64 cell of VRAM (16 columns, 8 rows), and per cell row the mask of the
    // cells holding any, so that a write far from every upload is told so at once.
    std::array<u16, 128> upload_cells{};
    std::array<u16, 8> upload_cell_rows{};
    // Draw matching's caches are invalidated by raising these generations, never by clearing.
    std::unique_ptr<PageHashRecord[]> page_hash_cache; // 65,536, made by the first match
    std::unique_ptr<FastMatchSet[]> fast_match_sets;   // 16,384, made by the first match
    u64 fast_match_hits = 0;
    u64 fast_match_misses = 0;
    u32 page_hash_generation = 1;
    u32 fast_match_generation = 1;
    u32 fast_match_page_mask = 0;
    std::array<u32, 32> fast_match_clut_masks{};
    std::array<u32, 32> page_versions;
    std::array<u32, 32> clut_versions;
    std::array<PageSpatialGrid, 3> page_grids;
    // Per format and texture page (page_y / 256 x 16 + page_x / 64): format x 32 + page.
    std::array<PageHashTable, 96> page_hash_tables;
    size_t indexed_entries = 0; // entries when the grids and lookups were last built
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
    bool dumping = false;     // the session dumps textures
    bool dump_failed = false; // a dump failed: no more dumping until switched on again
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
// Waits until the worker has written every queued dump; false with the worker's error.
bool wait_dumps(TexuploadPack &pack, std::string &err);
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
    std::filesystem::path folder; // the pack's root, which the paths lie in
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

// Composite replacement images: one RGBA image over a draw's whole texel box, the draw's own
// VRAM texels with every decoded part painted over them, cached by a signature of all it reads.
struct Composition {
    std::vector<u64> signature;
    std::vector<u8> pixels; // RGBA8, width x height x 4
    u32 width = 0, height = 0;
    u64 key = 0; // a new serial with bit 63 set for every build
    u64 last_used = 0;
    u64 mask = 0; // bit i: part i had pixels when built
    u64 hash = 0; // of signature and mask: the key in the cache's map
    std::list<std::shared_ptr<Composition>>::iterator lru_at; // its place in the cache's list
};
using CompositionRef = std::shared_ptr<Composition>;
// The decoded pixels of a draw's parts, slot i for part i (empty when not decoded).
struct DecodedParts {
    HdTexturePixels parts[TEXUPLOAD_MATCH_PARTS_MAX] = {};
};
// The bounded least-recently-used cache of composites, most recent first.
struct CompositionCache {
    std::list<CompositionRef> lru;
    std::unordered_map<u64, std::vector<CompositionRef>> compositions;
    u64 bytes = 0;
    u64 use_tick = 0;
    u64 serial = 0;
    u64 hits = 0;
    u64 builds = 0;
    u64 pixels = 0;
};

// The VRAM rectangle (halfwords, lines) a draw samples; false when the query is refused or the
// box leaves VRAM.
struct VramRect {
    u32 x = 0, y = 0, w = 0, h = 0;
};
bool query_rect(const HdTextureDrawQuery &query, VramRect &rect);

// Upload tracking's internals. Snapshots the rectangle (inside VRAM) as a new source of kind,
// evicting the oldest sources while over the byte budget or the counts; null when it cannot.
TexuploadPack::SourceRef capture_source(TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h, const u16 *vram,
                                        u8 kind);
// Dumps and frees the sources that no upload and no page record refers to.
void retire_unused(TexuploadPack &pack);
// Builds the page grids, their members and the flat upload lookups from the entries, dropping
// the page-hash tables that numbered groups of the old grids.
void index_entries(TexuploadPack &pack);
// The first slot to probe for a key hash in an upload lookup of size slots (a power of two).
inline size_t upload_lookup_slot(u64 hash, size_t size) {
    return size_t((hash * 0x9E3779B97F4A7C15ull) >> 32) & (size - 1);
}
// Whether the pack tracks uploads at all: it has texupload entries or dumps.
bool tracks_uploads(const TexuploadPack &pack);
// Recounts the upload cells from uploads.
void index_uploads(TexuploadPack &pack);
void index_upload(TexuploadPack &pack, const TexuploadPack::Upload &upload);
// Whether any upload's piece intersects the rectangle (inside VRAM), as a scan of uploads says.
bool uploads_intersect(const TexuploadPack &pack, u32 x, u32 y, u32 w, u32 h);
// Notes one draw's usage of a source over region (absolute VRAM); true when a record was added
// or grew.
bool record_usage(TexuploadPack &pack, TexuploadPack::Source &source, const VramRect &region,
                  const HdTextureDrawQuery &query, bool semi_transparent);
// Turns a source's usage records into queued dumps; keep leaves the records in place. A source
// of another pack or without records succeeds at once.
bool finalize_source(TexuploadPack &pack, TexuploadPack::Source &source, bool keep);

// The signature of a composite over the draw and its parts (linear: the pack's linear filter);
// fills palette with the draw's 16 or 256 palette entries.
std::vector<u64> composition_signature(const HdTextureDrawQuery &query, const TexuploadMatch *parts,
                                       u32 count, bool linear, u16 palette[256]);
u64 composition_hash(const std::vector<u64> &signature, u64 mask);
// The mask of a list of count parts, all of them.
inline u64 parts_mask(u32 count) { return count >= 64 ? ~u64(0) : (u64(1) << count) - 1; }
// The cached composite of the signature built with exactly the parts of mask, moved to the front.
CompositionRef find_composition(CompositionCache &cache, const std::vector<u64> &signature, u64 mask);
// The composite of the parts that have pixels, cached or built (evicting to make room); null
// for a box outside VRAM or a composite beyond the size limits. Throws on allocation failure.
CompositionRef compose(CompositionCache &cache, const HdTextureDrawQuery &query, const TexuploadMatch *parts,
                       const DecodedParts &decoded, u32 count, std::vector<u64> signature,
                       const u16 palette[256], bool linear);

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
