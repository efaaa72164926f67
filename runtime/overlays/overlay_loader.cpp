// The shard loader: start-up, loading one shard with all its checks, the candidate table with its
// address index, exact-entry bitmap and range page index, reuse of identical shard/manifest pairs,
// the freeze and rescans, and the two-step publication of freshly built shards. Candidates are
// only ever added; libraries that registered one stay loaded for the run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/code_change.h"
#include "core/data_shards.h"
#include "debug.h"
#include "netplay.h"
#include "overlay_internal.h"

namespace ovl {

// Nonzero once the loader is running; published_path_valid and overlay_loader_rescan refuse work
// while it is 0.
int s_active;
char s_cache_root[512], s_game_id[64];
u32 s_config_hash;
int s_native_exec = 1, s_load_freeze;
// The loader and range generations start at 1 and skip 0 when they wrap.
u32 s_lazy_loader_gen = 1, s_lazy_watched_code_gen = 1, s_range_candidate_generation = 1;
Candidate s_cand[kCandCap];
int s_cand_n;
u64 s_cand_overflow;
// Raised by cand_register for a candidate whose bytes in RAM already match at registration;
// candidates registered as not matching are not counted there.
int s_valid_count;
void (*s_dll_flush[kOwnerCap])(void);
// Counts libraries that registered at least one candidate, so it is also the owner number and
// s_dll_flush slot of the next one.
int s_ndlls;
// Can run ahead of s_ndlls, because a duplicate pair records its path without becoming an owner.
int s_nloaded_paths;
u64 s_no_manifest, s_pair_aliases;
// Microseconds, covering only loads that got as far as opening the library; refusals before that
// leave them unchanged.
u64 s_load_us_total, s_load_us_max, s_load_us_last;
// One bit per aligned 4-byte word of RAM, so one array element covers 128 bytes. mark_exact sets
// the bits and only reset_loader clears them.
u32 s_exact_bits[kRamMax >> 7];
// Once s_range_overflow is set, the page lists are incomplete and range_link adds nothing more
// until range_index_reset.
int s_range_link_n, s_range_overflow;
int s_hot_enabled;
const OverlayHostCallbacks *s_host_table;

namespace {

// One slot of an open-addressed hash table. Candidates sharing an entry hang off head through
// Candidate::next, highest tier first.
struct IdxSlot {
    u32 key; // 29-bit entry, 0 empty
    i32 head;
};
IdxSlot s_idx[kIdxSlots];

// A node of a page's singly linked list; next is an index into s_range_links, with -1 as the end.
struct RangeLink {
    i32 cand, next;
};
i32 s_range_head[kPages], s_range_tail[kPages];
RangeLink s_range_links[kRangeLinks];

char s_loaded_paths[kLoadedCap][kPathMax];

// Remembers a shard/manifest pair whose records were all registered, so that an identical pair
// under another path can reuse those candidates.
struct LoadedPair {
    u64 pair;
    ManRecord *recs; // owned; freed when the loader is reset
    i32 n, tier, provenance;
};
LoadedPair s_loaded_pairs[kPairCap];
int s_nloaded_pairs;
// Makes the release of all warm images happen once per run of the loader, the first time a shard
// finds no free candidate slot.
bool s_released_all_warm;

u64 now_us() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::microseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

bool resimulating() { return psx_netplay_is_resimulating() != 0; }

// A path known to the cache index uses its recorded tier. Otherwise the directory names decide: a
// "gcc" directory gives 2 at once, a "tcc" one gives 1 unless "gcc" follows, anything else gives
// 0. The file name itself is not looked at, since the loop stops when no slash is left:
// "x/tcc/a.so" gives 1, "x/a/tcc" gives 0.
int path_tier(const char *path) {
    const int ci = cache_find(path);
    if (ci >= 0) return s_cache_idx[ci].tier;
    int tier = 0;
    const std::string p = path;
    size_t at = 0;
    while (at < p.size()) {
        size_t slash = p.find('/', at);
        if (slash == std::string::npos) break;
        const std::string part = p.substr(at, slash - at);
        if (part == "gcc") return 2;
        if (part == "tcc") tier = 1;
        at = slash + 1;
    }
    return tier;
}

// The pair id alone is not trusted as identity: tier, provenance, record count and then each
// record must agree as well. Range starts are compared without their top three bits, while entries
// are compared in full. A provenance of -1 matches nothing. Returns the slot, or -1.
int loaded_pair_find(int tier, int provenance, u64 pair, const ManRecord *recs, int n) {
    if (provenance == -1) return -1;
    for (int i = 0; i < s_nloaded_pairs; ++i) {
        const LoadedPair &p = s_loaded_pairs[i];
        if (p.tier != tier || p.provenance != provenance || p.pair != pair || p.n != n) continue;
        bool same = true;
        for (int k = 0; k < n && same; ++k) {
            const ManRecord &a = p.recs[k], &b = recs[k];
            same = a.entry == b.entry && a.crc == b.crc && a.valid == b.valid && a.n == b.n;
            for (int r = 0; r < a.n && same; ++r)
                same = (a.start[r] & 0x1FFFFFFFu) == (b.start[r] & 0x1FFFFFFFu) && a.len[r] == b.len[r];
        }
        if (same) return i;
    }
    return -1;
}

// Keeps its own copy of the records, because the caller frees the parsed manifest when it returns.
// A full table or a failed allocation only loses the chance of later reuse; the candidates already
// registered are unaffected.
void loaded_pair_commit(int tier, int provenance, u64 pair, const ManRecord *recs, int n) {
    if (provenance == -1 || n <= 0 || s_nloaded_pairs >= kPairCap) return;
    if (loaded_pair_find(tier, provenance, pair, recs, n) >= 0) return;
    auto *copy = static_cast<ManRecord *>(std::malloc(static_cast<size_t>(n) * sizeof(ManRecord)));
    if (!copy) return;
    std::memcpy(copy, recs, static_cast<size_t>(n) * sizeof(ManRecord));
    s_loaded_pairs[s_nloaded_pairs++] = {pair, copy, n, tier, provenance};
}

void range_link(int ci) {
    const Candidate &c = s_cand[ci];
    for (int k = 0; k < c.n && !s_range_overflow; ++k) {
        if (c.start[k] >= kRamMax) continue;
        // Pages are 4 KB. A range at 0x00010F00 of length 0x200 ends at 0x000110FF, so it is
        // linked on pages 0x10 and 0x11.
        const u32 first = c.start[k] >> 12;
        u32 last = (c.start[k] + c.len[k] - 1) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (u32 pg = first; pg <= last; ++pg) {
            const i32 tail = s_range_tail[pg];
            // Two ranges of one candidate may touch the same page. Its links are all made in this
            // one call, so an earlier link to it on this page can only be the tail, and checking
            // the tail is enough.
            if (tail >= 0 && s_range_links[tail].cand == ci) continue;
            if (s_range_link_n >= kRangeLinks) {
                s_range_overflow = 1;
                return;
            }
            const i32 l = s_range_link_n++;
            // Appending at the tail keeps each page's list in registration order.
            s_range_links[l] = {ci, -1};
            if (tail >= 0)
                s_range_links[tail].next = l;
            else
                s_range_head[pg] = l;
            s_range_tail[pg] = l;
        }
    }
}

// Files a candidate under its entry, keeping each chain sorted by falling tier, with the newest
// first among equals. The first candidate idx_head returns is therefore the latest one of the best
// tier.
void idx_insert(int ci) {
    const u32 entry = s_cand[ci].entry;
    // Only the low 16 bits of the entry affect the hash. 0x00010004 and 0x00020004 both give
    // 59076, so the second of them moves on to slot 59077.
    const u16 h = static_cast<u16>(entry * 31153u);
    for (int i = 0; i < kIdxSlots; ++i) {
        IdxSlot &s = s_idx[(h + i) & 0xFFFF];
        if (s.key == 0) {
            s.key = entry;
            s.head = ci;
            s_cand[ci].next = -1;
            return;
        }
        if (s.key != entry) continue;
        Candidate &c = s_cand[ci];
        // Equal tiers also go in front, which lets a newer shard take precedence over an older one
        // of the same tier.
        if (c.tier >= s_cand[s.head].tier) {
            c.next = s.head;
            s.head = ci;
            return;
        }
        // Skips every candidate of a strictly higher tier, then links in before the first one of
        // equal or lower tier.
        int prev = s.head;
        while (s_cand[prev].next >= 0 && s_cand[s_cand[prev].next].tier > c.tier)
            prev = s_cand[prev].next;
        c.next = s_cand[prev].next;
        s_cand[prev].next = ci;
        return;
    }
    s_cand[ci].next = -1; // every slot taken by other keys: not indexed
}

// A F record by its entry as written.
struct RecordIndex {
    std::unordered_map<u32, int> at;
    // Keys keep their segment bits, matching the eight hex digits in the export names. If two
    // records share an entry, emplace keeps the first.
    explicit RecordIndex(const ManRecord *recs, int n) {
        at.reserve(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k)
            at.emplace(recs[k].entry, k);
    }
};

struct ExportList {
    std::vector<std::string> funcs;
};

void collect_export(void *user, const char *name, u32 len) {
    // Thirteen characters are "func_" plus eight digits; whether those digits are valid hex is
    // checked later by parse_hex8.
    if (len == 13 && std::strncmp(name, "func_", 5) == 0)
        static_cast<ExportList *>(user)->funcs.emplace_back(name, len);
}

// Returns the number of candidates registered, -1 for a duplicate of a pair already in service, or
// 0 for a refusal. Takes over the library in given, so the caller must not release it afterwards.
// The checks run before overlay_init and before any candidate is added, so a shard that fails one
// leaves no candidates behind.
int load_body(const char *path, Library *given, u64 *t0, bool *timed) {
    Library lib;
    if (given) lib = *given;
    auto refuse = [&](int r) {
        library_release(lib);
        return r;
    };
    // Tested first because load_one_dll appends the path without a check of its own after a
    // nonzero result.
    if (s_nloaded_paths >= kLoadedCap) {
        loader_log("*** LOADED-DLL TABLE FULL (%d): refusing %s -- its region stays interpreted. Raise "
                   "MAX_LOADED_DLLS.",
                   kLoadedCap, path);
        return refuse(0);
    }
    const int tier = path_tier(path);
    *t0 = now_us();
    int n = 0, has_pair = 0, provenance = 0;
    u64 pair = 0;
    u32 seg = 0;
    ManRecord *recs = parse_manifest(manifest_path_of(path).c_str(), &n, &pair, &has_pair, &provenance, &seg);
    struct Free {
        ManRecord *p;
        ~Free() { std::free(p); }
    } free_recs{recs};
    if (!recs || n == 0) {
        loader_log("no/empty manifest %s \xe2\x80\x94 DLL left to interpreter",
                   manifest_path_of(path).c_str());
        return refuse(0);
    }
    const u32 dir_seg = path_dir_segment(path);
    if (seg != dir_seg) {
        loader_log("manifest %s names segment 0x%08X, not its directory's 0x%08X -- DLL left to interpreter",
                   manifest_path_of(path).c_str(), seg, dir_seg);
        return refuse(0);
    }
    const int ci = cache_find(path);
    // A pair already registered needs no candidate slots, so it skips the room check and goes on
    // to the duplicate path below.
    if (ci >= 0 && !(has_pair && loaded_pair_find(tier, provenance, pair, recs, n) >= 0)) {
        CacheEntry &c = s_cache_idx[ci];
        if (c.suppressed) return refuse(0);
        // With the table completely full, the count comes from the cache index instead of the
        // manifest, and is at least 1 when indexed_count is 0, so the shard is always found too
        // large.
        const int needed =
            s_cand_n < kCandCap ? n : (c.indexed_count ? c.indexed_count : std::max(c.man_count, 1));
        const int room = kCandCap - s_cand_n;
        // A shard is taken whole or not at all. With 10 slots left and 12 records, needed is 12,
        // the shard is suppressed and s_cand_overflow grows by 12.
        if (needed > room) {
            if (room == 0 && !s_released_all_warm) {
                s_released_all_warm = true;
                image_warm_release_all();
            } else {
                overlay_image_warm_release(ci);
            }
            // Later attempts on this path stop at the suppressed test above, without counting the
            // overflow or logging again.
            c.suppressed = 1;
            s_cand_overflow += static_cast<u64>(needed);
            loader_log("*** CANDIDATE TABLE SHORTFALL (%d): suppressing %s (%d manifest candidates, %d slots "
                       "remain); "
                       "native coverage is falling back to the interpreter",
                       kCandCap, path, needed, room);
            return refuse(0);
        }
    }
    *timed = true;
    if (!lib.handle && !loader_library_open(path, lib, true)) return 0;
    auto abi = reinterpret_cast<int (*)(void)>(library_symbol(lib.handle, "overlay_abi"));
    const u32 abi_value = abi ? static_cast<u32>(abi()) : 0;
    if (abi_value != kAbi) {
        loader_log("ABI/flavor mismatch in %s: dll=0x%X runtime=0x%X \xe2\x80\x94 rejecting without pathname "
                   "deletion",
                   path, abi_value, kAbi);
        return refuse(0);
    }
    auto pair_fn = reinterpret_cast<u64 (*)(void)>(library_symbol(lib.handle, "overlay_pair_id"));
    // Both sides must carry a pair id or neither may, and two ids must be equal. This catches a
    // library and manifest taken from different builds.
    if ((pair_fn != nullptr) != (has_pair != 0) || (pair_fn && pair_fn() != pair)) {
        loader_log(
            "DLL/manifest pair mismatch in %s -- rejecting without deleting (publication may be in progress)",
            path);
        return refuse(0);
    }
    auto init =
        reinterpret_cast<void (*)(const OverlayHostCallbacks *)>(library_symbol(lib.handle, "overlay_init"));
    if (!init) {
        loader_log("no overlay_init in %s", path);
        return refuse(0);
    }
    // Every manifest record must have its function before any is registered; one missing name
    // refuses the whole library.
    for (int k = 0; k < n; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "func_%08X", recs[k].entry);
        if (!library_symbol(lib.handle, name)) {
            loader_log("manifest/export mismatch in %s: missing %s -- rejecting whole DLL", path, name);
            return refuse(0);
        }
    }
    auto flush = reinterpret_cast<void (*)(void)>(library_symbol(lib.handle, "overlay_flush_cycles"));
    if (!flush) {
        loader_log("no ABI-v11 cycle flush export in %s", path);
        return refuse(0);
    }
    // Asked only after the library itself has passed its checks. The duplicate is closed again
    // because the candidates of the first copy serve for both.
    if (has_pair && loaded_pair_find(tier, provenance, pair, recs, n) >= 0) {
        s_pair_aliases++;
        loader_log("validated duplicate overlay pair in %s -- reusing canonical candidate bundle", path);
        library_release(lib);
        return -1;
    }
    const int owner = s_ndlls;
    if (owner >= kOwnerCap) {
        loader_log("overlay DLL owner table full for %s", path);
        return refuse(0);
    }
    if (kCandCap - s_cand_n < n) {
        s_cand_overflow += static_cast<u64>(n);
        loader_log(
            "*** CANDIDATE TABLE SHORTFALL (%d): rejecting complete %s pair (%d manifest candidates); native "
            "coverage is falling back to the interpreter",
            kCandCap, path, n);
        return refuse(0);
    }
    // The names are copied out of the file image, so they remain usable after library_drop_image
    // below.
    ExportList exports;
    if (elf_dynsym_each(lib.image, lib.size, collect_export, &exports) < 0) {
        loader_log("no dynamic symbol table in %s", path);
        return refuse(0);
    }
    library_drop_image(lib);
    // Runs before any candidate is registered, so no function of this library can be found in the
    // tables until it has its host callbacks.
    init(s_host_table);
    s_dll_flush[owner] = flush;
    const u64 overflow_before = s_cand_overflow;
    const RecordIndex index(recs, n);
    int registered = 0;
    for (const std::string &name : exports.funcs) {
        u32 entry = 0;
        // Entry 0 is skipped because key 0 marks an empty index slot.
        if (!parse_hex8(name.c_str() + 5, &entry) || entry == 0) continue;
        const auto it = index.at.find(entry);
        if (it == index.at.end() || recs[it->second].n < 1) {
            s_no_manifest++;
            continue;
        }
        auto fn = reinterpret_cast<void (*)(CPUState *)>(library_symbol(lib.handle, name.c_str()));
        if (fn && cand_register(entry & 0x1FFFFFFFu, fn, &recs[it->second], owner, tier)) ++registered;
    }
    // Only a complete bundle is remembered. If a partial one were, a later identical shard would
    // be dismissed as a duplicate although some of its candidates are missing.
    if (has_pair && registered == n) loaded_pair_commit(tier, provenance, pair, recs, n);
    if (s_cand_overflow != overflow_before)
        loader_log(
            "*** CANDIDATE TABLE FULL (%d): loaded %s -> %d registered, %llu dropped; native coverage is "
            "falling back to the interpreter. Raise CAND_CAP.",
            kCandCap, path, registered, static_cast<unsigned long long>(s_cand_overflow - overflow_before));
    else
        loader_log("loaded %s -> %d candidates (%u no-manifest)", path, registered,
                   static_cast<unsigned>(s_no_manifest));
    if (registered == 0) {
        // The flush pointer leads into the library that refuse is about to release, so it must be
        // cleared first. s_ndlls has not been raised yet, so the next library reuses this owner
        // slot.
        s_dll_flush[owner] = nullptr;
        return refuse(0);
    }
    return registered; // the library stays loaded for the run
}

} // namespace

// [SECTION] Shared with the other units -------------------------------------------------

void range_index_reset() {
    // Old links need no clearing: with the heads at -1 nothing leads to them, and the counter
    // starts over from the first.
    std::fill(std::begin(s_range_head), std::end(s_range_head), -1);
    std::fill(std::begin(s_range_tail), std::end(s_range_tail), -1);
    s_range_link_n = 0;
    s_range_overflow = 0;
}

// The page lists start empty, not at link 0: the debug server may ask before the loader starts.
[[maybe_unused]] const bool s_range_index_empty = (range_index_reset(), true);

void raise_lazy_loader_gen() {
    // When the 32-bit counter wraps, generation numbers come round again. Clearing the miss cache
    // keeps an entry from before the wrap from passing as current.
    if (++s_lazy_loader_gen == 0) {
        miss_cache_clear();
        s_lazy_loader_gen = 1;
    }
}

void mark_exact(u32 a29) {
    // For 0x00010084 this sets bit 1 of element 0x201. Misaligned addresses and those beyond RAM
    // are ignored.
    if (a29 < kRamMax && !(a29 & 3u)) s_exact_bits[a29 >> 7] |= 1u << ((a29 >> 2) & 31);
}

// Probes in the same order as idx_insert and stops at the first empty slot, which is valid because
// single entries are never removed. Returns -1 for no candidate.
int idx_head(u32 a29) {
    if (a29 == 0) return -1;
    const u16 h = static_cast<u16>(a29 * 31153u);
    for (int i = 0; i < kIdxSlots; ++i) {
        const IdxSlot &s = s_idx[(h + i) & 0xFFFF];
        if (s.key == a29) return s.head;
        if (s.key == 0) return -1;
    }
    return -1;
}

int path_loaded(const char *path) {
    // Compares the exact text, so a path must be spelled the way it was recorded.
    for (int i = 0; i < s_nloaded_paths; ++i)
        if (std::strcmp(s_loaded_paths[i], path) == 0) return 1;
    return 0;
}

// Adds one candidate and returns 1, or 0 if the table is full or the record is malformed; only a
// full table counts as overflow. A candidate whose bytes do not match RAM now is still added, with
// state 1.
int cand_register(u32 entry29, void (*fn)(CPUState *), const ManRecord *rec, int owner, int tier) {
    if (s_cand_n >= kCandCap) {
        s_cand_overflow++;
        return 0;
    }
    if (!man_structurally_valid(rec)) return 0;
    const int ci = s_cand_n++;
    Candidate &c = s_cand[ci];
    std::memset(&c, 0, sizeof c);
    c.entry = entry29;
    // The entry is split: a record at 0x80012340 stores segment 0x80000000 here and 0x00012340 as
    // the entry.
    c.segment = rec->entry & 0xE0000000u;
    c.fn = fn;
    c.owner = owner;
    c.tier = static_cast<u8>(tier);
    c.n = rec->n;
    c.crc = rec->crc;
    for (int k = 0; k < rec->n; ++k) {
        c.start[k] = rec->start[k] & 0x1FFFFFFFu;
        c.len[k] = rec->len[k];
        if (c.start[k] < kRamMax) overlay_watch_set_range(c.start[k], c.len[k]);
    }
    c.val_sum = ranges_sum(c.start, c.len, c.n);
    u32 live = 0;
    const bool in_ram = ranges_crc(c.start, c.len, c.n, &live) != 0;
    // State 0 needs all three: the ranges could be read, their checksum equals the manifest's, and
    // the delay slots are covered by the hash.
    c.state = in_ram && live == c.crc && ranges_delay_slots_hashed(c.start, c.len, c.n) ? 0 : 1;
    idx_insert(ci);
    mark_exact(entry29);
    range_link(ci);
    if (++s_range_candidate_generation == 0) s_range_candidate_generation = 1;
    g_overlay_stay_key = 0; // the new candidate may answer for an address a jump reaches
    if (c.state == 0) s_valid_count++;
    return 1;
}

int range_page_first(u32 page) { return page < kPages ? s_range_head[page] : -1; }
int range_link_cand(int link) { return s_range_links[link].cand; }
int range_link_next(int link) { return s_range_links[link].next; }

void reset_loader() {
    s_active = 0;
    s_cache_root[0] = s_game_id[0] = '\0';
    s_native_exec = 1;
    s_load_freeze = 0;
    s_lazy_loader_gen = s_lazy_watched_code_gen = s_range_candidate_generation = 1;
    s_cand_n = 0;
    s_cand_overflow = 0;
    s_valid_count = 0;
    std::fill(std::begin(s_dll_flush), std::end(s_dll_flush), nullptr);
    s_ndlls = s_nloaded_paths = 0;
    s_no_manifest = s_pair_aliases = 0;
    s_load_us_total = s_load_us_max = s_load_us_last = 0;
    std::memset(s_exact_bits, 0, sizeof s_exact_bits);
    std::memset(s_idx, 0, sizeof s_idx);
    range_index_reset();
    // Must run before the count is zeroed, since the count is what tells which record copies
    // exist.
    for (int i = 0; i < s_nloaded_pairs; ++i) std::free(s_loaded_pairs[i].recs);
    s_nloaded_pairs = 0;
    s_released_all_warm = false;
    s_hot_enabled = 0;
}

// Wraps load_body with timing and bookkeeping. Any nonzero result, including -1 for a duplicate,
// records the path, so path_loaded reports it from then on.
int load_one_dll(const char *path, Library *given) {
    const u64 span = host_span_begin();
    u64 t0 = 0;
    bool timed = false;
    const int r = load_body(path, given, &t0, &timed);
    if (timed) {
        s_load_us_last = now_us() - t0;
        s_load_us_total += s_load_us_last;
        s_load_us_max = std::max(s_load_us_max, s_load_us_last);
    }
    if (r != 0) {
        // Addresses that earlier had no candidate may have one now, so remembered misses must stop
        // counting.
        raise_lazy_loader_gen();
        std::snprintf(s_loaded_paths[s_nloaded_paths++], kPathMax, "%s", path);
        // Raised only after load_body has used the old value as the owner number, and not for
        // duplicates.
        if (r > 0) s_ndlls++;
    }
    host_span_end(5, span, r);
    return r;
}

} // namespace ovl

using namespace ovl;

// [SECTION] Publication ------------------------------------------------------------------

struct OverlayPrepared {
    Library lib;
    char path[kPathMax];
};

namespace {

// Accepts a path only while the loader is active, if it resolves to a place below the cache root
// and its file name parses as a shard name. The resolved path is left in canon, and callers use
// that from then on.
bool published_path_valid(const char *path, char *canon, int size) {
    if (!s_active || !path || !*path) return false;
    const char *root = loader_canonical_root();
    if (!root) {
        loader_log("publication rejected: cache root %s does not canonicalize", s_cache_root);
        return false;
    }
    if (!overlay_path_canonicalize(path, canon, size)) return false;
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    const size_t n = std::strlen(canon);
    // The character after the root must be a slash; otherwise, with root "/a/cache", the path
    // "/a/cache2/x" would pass the prefix test.
    if (n <= r.size() + 1 || std::strncmp(canon, r.c_str(), r.size()) != 0 || canon[r.size()] != '/') {
        loader_log("shard %s refused: outside the cache root -- left to interpreter", path);
        return false;
    }
    const char *last = std::strrchr(canon, '/');
    return psx_overlay_cache_name_parse(last + 1, nullptr, nullptr) != 0;
}

} // namespace

extern "C" {

void overlay_loader_rescan(void) {
    // No rescan happens during a freeze or while netplay replays frames; the request is dropped,
    // not queued.
    if (!s_active || s_load_freeze || resimulating()) return;
    const u64 span = host_span_begin();
    scan_cache_dir();
    load_bios_resident_shards();
    s_nchecked = 0;
    raise_lazy_loader_gen();
    host_span_end(4, span, s_cache_idx_count);
}

void overlay_loader_set_load_freeze(int frozen) { s_load_freeze = frozen != 0; }
int overlay_loader_load_frozen(void) { return s_load_freeze; }

void overlay_loader_clear_lazy_miss(void) {
    raise_lazy_loader_gen();
    s_nchecked = 0;
}

void overlay_loader_resync_validation_after_restore(void) {
    for (int i = 0; i < s_cand_n; ++i)
        s_cand[i].val_sum ^= 0x80000000u;
    chain_cache_clear(); // the next dispatch of each compares the live bytes again
}

int overlay_loader_registered_count(void) { return s_valid_count; }

int overlay_loader_set_native_exec(int on) {
    // Clears the stay key so that a decision made under the previous setting is not carried on.
    g_overlay_stay_key = 0;
    return s_native_exec = on != 0;
}
int overlay_loader_get_native_exec(void) { return s_native_exec; }

void overlay_loader_check_cache(u32, u32, const u8 *) {}

// First step of publication: opens the library but registers nothing. The result must go to either
// commit or discard, exactly once, as both delete it. Returns null if the path is refused or the
// library does not open.
OverlayPrepared *overlay_loader_prepare_published(const char *path) {
    char canon[kPathMax];
    if (!published_path_valid(path, canon, sizeof canon)) return nullptr;
    auto *rec = new OverlayPrepared{};
    if (!loader_library_open(canon, rec->lib, true)) {
        delete rec;
        return nullptr;
    }
    std::snprintf(rec->path, sizeof rec->path, "%s", canon);
    return rec;
}

// Consumes rec on every path. Returns 0 for a refusal, 1 if the path is already loaded, and
// otherwise the result of load_one_dll, which is -1 for a duplicate pair.
int overlay_loader_commit_published(OverlayPrepared *rec) {
    if (!rec) return 0;
    const u64 span = host_span_begin();
    int r = 0;
    char canon[kPathMax];
    // The path is checked again because the loader's state or the file system may have changed
    // since the prepare step.
    if (s_load_freeze || resimulating() || !published_path_valid(rec->path, canon, sizeof canon)) {
        library_release(rec->lib);
    } else if (path_loaded(canon)) {
        // published again by a later run: already in service, so no failure of that run
        library_release(rec->lib);
        r = 1;
    } else {
        // load_one_dll takes over the library here, so the delete below frees only the record.
        r = load_one_dll(canon, &rec->lib);
    }
    delete rec;
    host_span_end(3, span, r);
    return r;
}

void overlay_loader_discard_prepared(OverlayPrepared *rec) {
    if (!rec) return;
    library_release(rec->lib);
    delete rec;
}

} // extern "C"
