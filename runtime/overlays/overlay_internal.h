// The overlay loader's shared tables, private to runtime/overlays: the cache index, the manifest
// records, the candidate table with its indexes, the lazy rows and the loader's switches and
// counters. Everything here belongs to the emulation thread except where a comment says otherwise
// (the warm slots, the canonical root).
#ifndef PSX_OVERLAY_INTERNAL_H
#define PSX_OVERLAY_INTERNAL_H

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <string>

#include "overlay_host.h"
#include "overlays.h"

namespace ovl {

// [SECTION] Capacities --------------------------------------------------------------------

constexpr int kCacheCap = 4096;         // shard files in the cache index
constexpr int kCandCap = 32768;         // candidates
constexpr int kIdxSlots = 65536;        // address index slots
constexpr int kOwnerCap = 4096;         // libraries that registered candidates
constexpr int kLoadedCap = 4096;        // loaded paths
constexpr int kPairCap = 4096;          // loaded manifest pairs
constexpr int kPages = 2048;            // 4 KiB pages of 8 MiB RAM
constexpr int kRangeLinks = 262144;     // candidate range links
constexpr int kLazyRows = 65536;        // lazy manifest rows
constexpr int kLazyLinks = 524288;      // lazy range links
constexpr int kChecked = 256;           // checked region starts
constexpr int kMaxRanges = 16;          // ranges of one function
constexpr int kMissSlots = 16384;       // dispatch miss cache
constexpr int kRangeCacheSlots = 16384; // range lookup cache
constexpr int kRing = 16384;            // native call ring
constexpr int kHot = 256;               // hot-native table
constexpr int kActiveMax = 64;          // active native calls
constexpr int kBlockMax = 64;           // native block list
constexpr int kPathMax = 768;
constexpr u32 kAbi = PSX_OVERLAY_SHARD_ABI;
constexpr u32 kRamMax = 0x800000u;

// [SECTION] Records -----------------------------------------------------------------------

// One F record of a manifest: the entry as written (segment bits included), its CRC-32 over the
// ranges in order, and the ranges (starts as written).
struct ManRecord {
    u32 entry;
    u32 crc;
    i32 valid;
    u32 start[kMaxRanges];
    u32 len[kMaxRanges];
    i32 n;
};

// One shard file of the cache. tried and suppressed survive rescans: an entry's path is never
// indexed twice.
struct CacheEntry {
    u32 region;        // first name group
    u32 key;           // second name group
    u32 segment;       // from the folder
    u64 mtime;         // nanoseconds
    i32 man_count;     // F records of its manifest
    i32 indexed_count; // records in the lazy index
    u8 tier;           // 2 gcc, 1 tcc
    u8 indexed;
    u8 tried;        // a lazy load failed
    i32 resident;    // BIOS-resident marker
    i32 suppressed;  // the candidate table had no room
    i32 loaded_snap; // s_nloaded when loaded_flag was computed, -1 none
    i32 loaded_flag;
    char path[kPathMax];
};

// A shard function accepted for one guest entry. state: 0 valid, 1 stale, 2 blacklisted. The
// chain through next is ordered by tier, highest first, newest first among equals.
struct Candidate {
    u32 entry;   // 29-bit
    u32 segment; // 0, 0x80000000 or 0xA0000000
    void (*fn)(CPUState *);
    u32 start[kMaxRanges]; // 29-bit
    u32 len[kMaxRanges];
    i32 n;
    u32 crc;
    u32 val_sum; // page generation sum when the CRC was last checked
    i32 state;
    i32 owner;
    u8 tier;
    i32 next;
    u32 passes; // clean shadow runs, at most 32
    i32 held;   // held back for good after a divergence
};

struct LazyRow {
    i32 shard; // cache index entry
    ManRecord rec;
    u32 sum;  // page generation sum at the last check
    u8 state; // 255 unchecked, 0 matches, 1 does not
    u32 last_crc;
    i32 next_hash;
    i32 next_shard;
};

// [SECTION] State (owned by the named units) ----------------------------------------------

// overlay_cache.cpp
extern CacheEntry s_cache_idx[kCacheCap];
extern int s_cache_idx_count;
extern char s_last_msg[256];

// overlay_loader.cpp
extern int s_active;
extern char s_cache_root[512], s_game_id[64];
extern u32 s_config_hash;
extern int s_native_exec, s_load_freeze;
extern u32 s_lazy_loader_gen, s_lazy_watched_code_gen, s_range_candidate_generation;
extern Candidate s_cand[kCandCap];
extern int s_cand_n;
extern u64 s_cand_overflow;
extern int s_valid_count;
extern void (*s_dll_flush[kOwnerCap])(void);
extern int s_ndlls;
extern int s_nloaded_paths;
extern u64 s_no_manifest, s_pair_aliases;
extern u64 s_load_us_total, s_load_us_max, s_load_us_last;
extern u32 s_exact_bits[kRamMax >> 7];
extern int s_range_link_n, s_range_overflow;
extern int s_hot_enabled;
extern const OverlayHostCallbacks *s_host_table; // filled at start-up

// overlay_dispatch.cpp
extern u64 s_chained; // calls and returns run inside a native run (native_run)
extern u64 s_native_dispatches, s_interp_dispatches, s_stale_blocks, s_would_run, s_calls_total,
    s_gen_fastpath;
extern i32 s_rehash, s_rehash_miss, s_invalidations, s_selfmod;
extern u64 s_revalidations, s_seg_alias_native, s_seg_alias_interp, s_stack_full;
extern u32 s_last_live_crc;
extern u32 s_selfmod_pc, s_selfmod_addr, s_selfmod_size;
extern int s_active_stack[kActiveMax], s_active_depth;
extern u32 s_native_inprogress;
extern int s_diff_mode;
extern u32 s_diff_addr;
extern int s_irq_suppress, s_irq_ratelimit, s_irq_no_cdrom, s_irq_defer_cdrom, s_irq_post_pump;
extern u32 s_irq_calls, s_irq_budget;
extern int s_irq_budget_set;
extern u64 s_irq_suppressed;
extern i64 s_irq_last_check;
extern u64 s_ci_skip[6]; // unit, suppressed, none, sr, delivery, entered
extern u32 s_bad_owner, s_bad_addr;
extern u64 s_bad_count;
extern int s_bad_flag;
extern u32 s_native_block[kBlockMax];
extern int s_native_block_n;
extern u64 s_native_block_hits;
struct RingEntry {
    u32 addr, crc, frame;
    u64 seq;
    i32 returned;
};
extern RingEntry s_nring[kRing];
extern u64 s_nring_seq;
struct HotSlot {
    u32 addr;
    u64 count;
};
extern HotSlot s_native_hot[kHot];

// overlay_lazy.cpp
extern LazyRow s_lazy_man[kLazyRows];
extern int s_lazy_man_n, s_lazy_man_overflow;
extern u32 s_checked[kChecked];
extern int s_nchecked, s_last_file_found;

// overlay_shadow.cpp
extern int s_in_shadow;
extern int s_shadow_cand; // candidate being replayed, -1 none
extern u64 s_shadow_calls, s_divergences, s_shadow_skipped, s_interior_gated;
extern u32 s_escapes, s_escapes_native;
extern u32 s_detail_addr;
extern int s_detail_captured;
constexpr int kShadowRecords = 512;
struct ShadowRecord {
    u64 seq; // the shadow-call count
    u32 addr;
    i32 kind, index;
    u64 cycle_native, cycle_interp;
    u32 trace_ops, replay_ops;
    i32 trace_kind;
    u32 trace_pc, trace_addr, trace_expected, trace_actual;
    i32 reg;
    u32 reg_native, reg_interp;
    i32 hi, lo;
    i64 ram_off; // always -1
    u32 ram_native, ram_interp;
};
struct ShadowDetail {
    u32 native[34], interp[34]; // r0..r31, HI, LO
};
extern ShadowDetail s_detail;
extern ShadowRecord s_sdiv[kShadowRecords];
extern int s_sdiv_n;

// [SECTION] Shared helpers ----------------------------------------------------------------

// The loader's last message, formatted into the 256-byte buffer; nothing is printed.
void loader_log(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// Cache and manifests (overlay_cache.cpp).
int parse_hex8(const char *text, u32 *out);
ManRecord *parse_manifest(const char *path, int *count, u64 *pair_id, int *has_pair, int *provenance,
                          u32 *segment);
int man_structurally_valid(const ManRecord *r);
u32 folder_segment(const char *folder_path); // the segment the folder holding a file names
u32 path_dir_segment(const char *file_path);
void scan_cache_dir();
void load_bios_resident_shards();
int cache_find(const char *path); // index entry with exactly this path, -1 none
int cache_path_is_bios_resident(const char *path);
std::string manifest_path_of(const char *shard_path);
std::string tag_dir(const char *tier_name);

// A library that passed the gate, with the image bytes that were hashed (for its export list;
// dropped once the loader has read them).
struct Library {
    void *handle = nullptr;
    u8 *image = nullptr;
    u64 size = 0;
};
// The gate with the loader's cache root (overlay_gate.cpp): false and a last message on refusal.
bool loader_library_open(const char *path, Library &out, bool keep_image);
void library_release(Library &lib); // closes the handle and frees the image
void library_drop_image(Library &lib);
const char *loader_canonical_root(); // null when the root does not canonicalize
void loader_root_forget();
void library_close(void *handle);
void *library_symbol(void *handle, const char *name);
// Exported names of an ELF image's .dynsym, each once with its length: -1 without such a table.
int elf_dynsym_each(const u8 *image, u64 size, void (*fn)(void *user, const char *name, u32 len), void *user);

// Candidates and loading (overlay_loader.cpp).
int load_one_dll(const char *path, Library *given); // a given library is consumed
int cand_register(u32 entry29, void (*fn)(CPUState *), const ManRecord *rec, int owner, int tier);
int path_loaded(const char *path);
void raise_lazy_loader_gen();
void mark_exact(u32 entry29);
inline int exact_bit(u32 a29) { return (s_exact_bits[a29 >> 7] >> ((a29 >> 2) & 31)) & 1; }
int idx_head(u32 entry29); // first candidate of the entry's chain, -1 none
// The range page index: the first link of a page (-1 none), a link's candidate and successor.
int range_page_first(u32 page);
int range_link_cand(int link);
int range_link_next(int link);

// Live bytes (overlay_dispatch.cpp).
u32 ranges_sum(const u32 *start, const u32 *len, int n);
int ranges_crc(const u32 *start, const u32 *len, int n, u32 *crc); // 0 when a range leaves RAM
int ranges_delay_slots_hashed(const u32 *start, const u32 *len, int n);
int cand_validate(int ci); // 1 accepted
int range_candidate_matches(int ci, u32 segment, u32 a29);
int overlay_find_by_range(u32 segment, u32 a29);
void miss_cache_clear();
void chain_cache_clear();
void chain_forget(); // a candidate stopped being valid: the calls run inside native runs are asked again
void range_cache_reset();
void range_index_reset();

// Lazy index (overlay_lazy.cpp).
void lazy_clear();
int lazy_index_record(int shard, const ManRecord *rec); // 0 when the index overflowed
int lazy_row_with_entry(u32 pc);
int try_load_region(u32 segment, u32 a29);
void image_warm_start();
// Claims the slot before the loader opens the same file: a warmed library moves into out.
bool image_warm_claim(int index, Library &out);
void overlay_image_warm_release(int index);
void image_warm_release_all();
int region_start_of(u32 a29);

// Shadow (overlay_shadow.cpp).
int shadow_run(CPUState *ctx, u32 pc, int ci); // 0 when the call must be interpreted instead

// Switches read at start (overlay_dispatch.cpp).
void read_switches();

// Every table back to its start (overlay_loader_reset_for_test).
void reset_cache();
void reset_loader();
void reset_dispatch();
void reset_lazy();
void reset_shadow();

// Environment.
int env_set(const char *name);              // present, not empty, not starting with "0"
int env_number(const char *name, u32 *out); // present and not empty; C notation

} // namespace ovl

// Forgets the degraded reason and the PATH compiler search.
void autocompile_toolchain_recheck_for_test(void);

#endif
