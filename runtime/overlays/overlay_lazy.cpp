// On-demand loading: the lazy index of every manifest record in the cache, the choice of the one
// shard that best covers a dispatched address and whose recorded code still matches RAM, and the
// image warm thread that maps likely shards ahead of their first use. The warm thread touches only
// its job list, the warm slots (every state change atomic) and its two counters.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/code_change.h"
#include "core/memory.h"
#include "debug.h"
#include "netplay.h"
#include "overlay_diag.h"
#include "overlay_internal.h"
#include "platform.h"

// Loaded counts the libraries the warm thread managed to publish in a slot. Pending counts queued
// jobs not yet finished and is lowered with release order, so a reader that acquires zero also
// sees what the jobs left in their slots.
u32 g_overlay_image_warm_loaded, g_overlay_image_warm_pending;

namespace ovl {

LazyRow s_lazy_man[kLazyRows];
int s_lazy_man_n, s_lazy_man_overflow;
u32 s_checked[kChecked];
int s_nchecked, s_last_file_found;

namespace {

// Chains link rows by number, with -1 as the end. The hash chains and the per-shard bundles take
// new rows at the head, so they run newest first.
i32 s_hash_head[65536], s_hash_tail[65536];
i32 s_bundle_head[kCacheCap];
// Page lists are appended at the tail, which keeps them in row order; lazy_index_record relies on
// that to spot duplicates.
i32 s_lpage_head[kPages], s_lpage_tail[kPages];
struct LazyLink {
    i32 row, next;
};
LazyLink s_llinks[kLazyLinks];
int s_llink_n;

// Warm slot states.
enum : int { kIdle = 0, kWanted = 1, kLoaded = 2, kClaimed = 3, kFailed = -1 };
// The state is the only handover between the warm thread and the emulation thread: kWanted lets
// the thread open the file, kLoaded offers the library, kClaimed takes the slot away from the
// other side.
struct WarmSlot {
    std::atomic<int> state{kIdle};
    Library lib; // owned by whoever moved the state to kLoaded, then by the claimer
};
WarmSlot s_image_warm[kCacheCap];
u64 s_warm_delay_ms = 5000;

// Keeps the low 16 bits of the product, one bucket for each of the 65536 heads. Different entries
// share buckets: 0 and 0x10000 both give 0, so every walk must still compare the entry itself.
inline u16 entry_hash(u32 a29) { return static_cast<u16>(a29 * 31153u); }

void masked_ranges(const ManRecord &r, u32 *start) {
    for (int k = 0; k < r.n; ++k)
        start[k] = r.start[k] & 0x1FFFFFFFu;
}

// Tells whether the row's recorded code is what RAM holds now. The verdict is remembered with the
// page generation sum it was reached at, so the CRC is computed again only after that sum changes.
// State 255 fits neither shortcut, which forces the first real check even when the sum is 0.
int lazy_man_matches(int row) {
    LazyRow &l = s_lazy_man[row];
    if (!man_structurally_valid(&l.rec)) {
        l.state = 1;
        return 0;
    }
    u32 start[kMaxRanges];
    masked_ranges(l.rec, start);
    const u32 sum = ranges_sum(start, l.rec.len, l.rec.n);
    if (sum == l.sum && l.state == 1) return 0;
    if (sum == l.sum && l.state == 0) return 1;
    u32 live = 0;
    const bool in_ram = ranges_crc(start, l.rec.len, l.rec.n, &live) != 0;
    l.sum = sum;
    l.last_crc = live;
    if (!in_ram || live != l.rec.crc) {
        l.state = 1;
        return 0;
    }
    // An equal CRC is not enough: the row is also turned down when ranges_delay_slots_hashed
    // rejects its ranges.
    const int ok = ranges_delay_slots_hashed(start, l.rec.len, l.rec.n);
    l.state = ok ? 0 : 1;
    return ok;
}

// The segment bits must agree, then the address must be the entry or lie in a range. Subtracting
// the start avoids an overflowing end: with start 0x10000 and length 0x20, 0x1001C is inside (0x1C
// < 0x20) and 0x10020 is not.
int lazy_man_contains(const ManRecord &r, u32 segment, u32 a29) {
    if ((r.entry & 0xE0000000u) != segment) return 0;
    if ((r.entry & 0x1FFFFFFFu) == a29) return 1;
    for (int k = 0; k < r.n; ++k) {
        const u32 s = r.start[k] & 0x1FFFFFFFu;
        if (a29 >= s && a29 - s < r.len[k]) return 1;
    }
    return 0;
}

// path_loaded is asked again only when the number of loaded paths has changed since the answer was
// stored.
bool shard_loaded(CacheEntry &c) {
    if (c.loaded_snap != s_nloaded_paths) {
        c.loaded_flag = path_loaded(c.path);
        c.loaded_snap = s_nloaded_paths;
    }
    return c.loaded_flag != 0;
}

// The cheap refusals come first and the RAM comparison last, since it may have to hash. The region
// must agree only for a range lookup; for an exact entry the caller weighs it instead.
int lazy_is_loadable(int row, u32 region, u32 segment, u32 a29, bool by_range) {
    if (row < 0 || row >= s_lazy_man_n) return 0;
    const LazyRow &l = s_lazy_man[row];
    if (l.shard < 0 || l.shard >= s_cache_idx_count) return 0;
    CacheEntry &c = s_cache_idx[l.shard];
    if (by_range && c.region != region) return 0;
    if (c.tried || c.suppressed || shard_loaded(c)) return 0;
    return lazy_man_contains(l.rec, segment, a29) && lazy_man_matches(row);
}

// If some manifest records did not reach the index, the rows cannot vouch for the whole shard, so
// differing counts mean no.
bool whole_shard_matches(int shard) {
    const CacheEntry &c = s_cache_idx[shard];
    if (c.man_count < 1 || c.man_count != c.indexed_count) return false;
    for (int r = s_bundle_head[shard]; r >= 0; r = s_lazy_man[r].next_shard)
        if (!lazy_man_matches(r)) return false;
    return true;
}

// Higher tier, then the later write, then the greater path.
bool better(int a, int b) {
    // -1 stands for no choice yet, so any shard beats it.
    if (b < 0) return true;
    const CacheEntry &x = s_cache_idx[a], &y = s_cache_idx[b];
    if (x.tier != y.tier) return x.tier > y.tier;
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return std::strcmp(x.path, y.path) > 0;
}

// Keeps each region once; when all 256 places are taken, further regions are dropped.
void add_checked(u32 region) {
    for (int i = 0; i < s_nchecked; ++i)
        if (s_checked[i] == region) return;
    if (s_nchecked < kChecked) s_checked[s_nchecked++] = region;
}

// Each bitmap word covers 32 pages: page 37 is bit 5 of word 1.
bool page_dirty(u32 page) { return (dirty_ram_get_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

// Carries its own copy of the path, so the warm thread never reads the cache index, which belongs
// to the emulation thread.
struct WarmJob {
    int index;
    char path[kPathMax];
};

void warm_thread(std::vector<WarmJob> jobs, u64 start_ms) {
    Velkaroth::platform::set_current_thread_priority(Velkaroth::platform::ThreadPriority::below_normal);
    const u64 now = psx_host_mono_ms();
    if (start_ms > now) std::this_thread::sleep_for(std::chrono::milliseconds(start_ms - now));
    for (const WarmJob &job : jobs) {
        WarmSlot &slot = s_image_warm[job.index];
        if (slot.state.load() == kWanted) {
            const char *root = loader_canonical_root();
            char why[600];
            Library lib;
            lib.handle =
                overlay_library_open(job.path, root ? root : "", &lib.image, &lib.size, why, sizeof why);
            int expected = kWanted;
            if (!lib.handle) {
                slot.state.compare_exchange_strong(expected, kFailed);
            } else {
                // The library is stored before the state becomes kLoaded, so whoever sees kLoaded
                // sees a complete library. A claimer that found kWanted leaves this field alone.
                slot.lib = lib;
                if (slot.state.compare_exchange_strong(expected, kLoaded)) {
                    __atomic_fetch_add(&g_overlay_image_warm_loaded, 1u, __ATOMIC_RELAXED);
                } else {
                    // claimed meanwhile: the loader opened the file itself
                    library_release(slot.lib);
                    slot.state.store(kIdle);
                }
            }
        }
        // released: whoever sees the job done sees its slot's work
        __atomic_fetch_sub(&g_overlay_image_warm_pending, 1u, __ATOMIC_RELEASE);
    }
}

} // namespace

// [SECTION] Index ------------------------------------------------------------------------------

void lazy_clear() {
    // Old rows and links are not wiped: with the counts at 0 and every head at -1, nothing reaches
    // them.
    s_lazy_man_n = 0;
    s_lazy_man_overflow = 0;
    s_llink_n = 0;
    std::fill(std::begin(s_hash_head), std::end(s_hash_head), -1);
    std::fill(std::begin(s_hash_tail), std::end(s_hash_tail), -1);
    std::fill(std::begin(s_bundle_head), std::end(s_bundle_head), -1);
    std::fill(std::begin(s_lpage_head), std::end(s_lpage_head), -1);
    std::fill(std::begin(s_lpage_tail), std::end(s_lpage_tail), -1);
    std::memset(s_exact_bits, 0, sizeof s_exact_bits);
}

// The lists start empty, not at row 0: the debug server may ask before the loader starts.
[[maybe_unused]] const bool s_lazy_index_empty = (lazy_clear(), true);

int lazy_index_record(int shard, const ManRecord *rec) {
    const u32 e29 = rec->entry & 0x1FFFFFFFu;
    // Marked before the room check, so the entry is known as exact even if its row does not fit.
    mark_exact(e29);
    if (s_lazy_man_n >= kLazyRows) {
        s_lazy_man_overflow = 1;
        return 0;
    }
    const int row = s_lazy_man_n++;
    LazyRow &l = s_lazy_man[row];
    l.shard = shard;
    l.rec = *rec;
    l.sum = 0;
    l.state = 255;
    l.last_crc = 0;
    l.next_shard = s_bundle_head[shard];
    s_bundle_head[shard] = row;
    s_cache_idx[shard].indexed_count++;
    const u16 h = entry_hash(e29);
    l.next_hash = s_hash_head[h];
    s_hash_head[h] = row;
    if (s_hash_tail[h] < 0) s_hash_tail[h] = row;
    for (int k = 0; k < rec->n; ++k) {
        const u32 s = rec->start[k] & 0x1FFFFFFFu;
        // An empty range must be skipped, because the last-byte sum below would step back to
        // before its start.
        if (s > 0x7FFFFFu || rec->len[k] == 0) continue;
        if (s < g_psx_ram_size && rec->len[k] <= g_psx_ram_size - s) overlay_watch_set_range(s, rec->len[k]);
        // The page of the last byte, not of the end: start 0x10FF0 with length 0x20 ends at
        // 0x1100F, so pages 0x10 and 0x11 get a link.
        u32 last = (s + rec->len[k] - 1) >> 12;
        if (last > kPages - 1) last = kPages - 1;
        for (u32 pg = s >> 12; pg <= last; ++pg) {
            const i32 tail = s_lpage_tail[pg];
            // Two ranges of one record may touch the same page. Rows are appended in order, so an
            // earlier link of this row can only be the tail.
            if (tail >= 0 && s_llinks[tail].row == row) continue;
            if (s_llink_n >= kLazyLinks) {
                s_lazy_man_overflow = 1;
                // The row is already in the hash chain and its shard's bundle, so it can still be
                // found by entry; only the remaining page links are missing.
                return 0;
            }
            const i32 link = s_llink_n++;
            s_llinks[link] = {row, -1};
            if (tail >= 0)
                s_llinks[tail].next = link;
            else
                s_lpage_head[pg] = link;
            s_lpage_tail[pg] = link;
        }
    }
    return 1;
}

// Compares the full address, segment bits included, though the bucket is chosen without them.
int lazy_row_with_entry(u32 pc) {
    for (int r = s_hash_head[entry_hash(pc & 0x1FFFFFFFu)]; r >= 0; r = s_lazy_man[r].next_hash)
        if (s_lazy_man[r].rec.entry == pc) return r;
    return -1;
}

int region_start_of(u32 a29) {
    const u32 floor_page = static_cast<u32>(g_overlay_region_floor) >> 12;
    u32 page = a29 >> 12;
    // The walk stops at 0 for addresses below 0x10000, at 0x10000 for those below the region
    // floor, and at the floor for the rest. With a floor page above 0x12 and pages 0x10 and 0x11
    // dirty, 0x12345 gives 0x10000.
    const u32 low = a29 < 0x10000 ? 0 : page < floor_page ? 16 : floor_page;
    while (page > low && page - 1 < kPages && page_dirty(page - 1))
        --page;
    return static_cast<int>(page << 12);
}

int try_load_region(u32 segment, u32 a29) {
    if (s_load_freeze || psx_netplay_is_resimulating()) return 0;
    if (g_overlay_region_floor >= 0x90000 && a29 < g_overlay_region_floor) return 0;
    const u64 span = host_span_begin();
    const u32 region = static_cast<u32>(region_start_of(a29));
    add_checked(region);
    int result = 0;
    // Each failed round marks its choice as tried, and lazy_is_loadable then passes over it, so
    // the next round falls to the next best shard.
    for (int round = 0; round < s_cache_idx_count; ++round) {
        int exact = -1, complete = -1;
        // Tracks two winners: the best shard for this address, and the best one whose every record
        // matches RAM. A row with the right entry but another region can only win as the latter.
        auto compete = [&](int row, bool exact_ok) {
            const int shard = s_lazy_man[row].shard;
            if (exact_ok && better(shard, exact)) exact = shard;
            if (shard != complete && whole_shard_matches(shard) && better(shard, complete)) complete = shard;
        };
        for (int r = s_hash_head[entry_hash(a29)]; r >= 0; r = s_lazy_man[r].next_hash) {
            if ((s_lazy_man[r].rec.entry & 0x1FFFFFFFu) != a29 ||
                !lazy_is_loadable(r, region, segment, a29, false))
                continue;
            compete(r, s_cache_idx[s_lazy_man[r].shard].region == region);
        }
        // Ranges are searched only when no exact entry qualified. The RAM limit also keeps the
        // page index inside the table.
        if (exact < 0 && a29 < kRamMax) {
            for (int l = s_lpage_head[a29 >> 12]; l >= 0; l = s_llinks[l].next) {
                const int r = s_llinks[l].row;
                if ((s_lazy_man[r].rec.entry & 0x1FFFFFFFu) == a29 ||
                    !lazy_is_loadable(r, region, segment, a29, true))
                    continue;
                compete(r, true);
            }
        }
        int choice = exact;
        // A fully matching shard wins unless the exact one has a higher tier: 1 against 1 takes
        // the complete shard, exact 2 against complete 1 keeps the exact one.
        if (complete >= 0 && (exact < 0 || s_cache_idx[exact].tier <= s_cache_idx[complete].tier))
            choice = complete;
        if (choice < 0) break;
        CacheEntry &c = s_cache_idx[choice];
        if (c.tried || c.suppressed || shard_loaded(c) || c.man_count == 0) {
            c.tried = 1;
            continue;
        }
        Library warmed;
        const bool have = image_warm_claim(choice, warmed);
        s_last_file_found = 1;
        const int r = load_one_dll(c.path, have ? &warmed : nullptr);
        overlay_image_warm_release(choice);
        if (r > 0) {
            result = 1;
            break;
        }
        c.tried = 1;
    }
    host_span_end(6, span, static_cast<int>(a29));
    return result;
}

// Needs the warm thread to be finished, since slots are emptied whatever their state.
void reset_lazy() {
    lazy_clear();
    s_nchecked = 0;
    s_last_file_found = 0;
    for (WarmSlot &w : s_image_warm) {
        library_release(w.lib);
        w.state.store(kIdle);
    }
    __atomic_store_n(&g_overlay_image_warm_loaded, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&g_overlay_image_warm_pending, 0u, __ATOMIC_RELAXED);
}

// [SECTION] Image warming ----------------------------------------------------------------------

void image_warm_start() {
    const char *v = std::getenv("PSX_OVERLAY_IMAGE_WARM");
    // Warming is on by default; an unset or empty variable leaves it on.
    if (v && (*v == '0' || *v == 'N' || *v == 'n')) return;
    if (g_overlay_region_floor >= 0x90000) return;
    if (s_cand_n >= kCandCap) return;
    std::vector<WarmJob> jobs;
    for (int i = 0; i < s_cache_idx_count; ++i) {
        const CacheEntry &c = s_cache_idx[i];
        if (c.region != 0x10000 || c.suppressed || c.man_count < 1 || c.man_count > 8) continue;
        int expected = kIdle;
        // A slot that is not idle is left out, so a shard whose job is queued, loaded, claimed or
        // failed is not queued again.
        if (!s_image_warm[i].state.compare_exchange_strong(expected, kWanted)) continue;
        WarmJob job{i, {}};
        std::memcpy(job.path, c.path, sizeof job.path);
        jobs.push_back(job);
        // Raised before the thread exists, so its decrements cannot run ahead of the count.
        __atomic_fetch_add(&g_overlay_image_warm_pending, 1u, __ATOMIC_RELAXED);
    }
    if (jobs.empty()) return;
    loader_canonical_root(); // computed before the thread may need it
    try {
        std::thread(warm_thread, jobs, psx_host_mono_ms() + s_warm_delay_ms).detach();
    } catch (...) {
        // No thread was started, so the slots go back to idle and the pending count is undone.
        for (const WarmJob &job : jobs) {
            int expected = kWanted;
            s_image_warm[job.index].state.compare_exchange_strong(expected, kIdle);
            __atomic_fetch_sub(&g_overlay_image_warm_pending, 1u, __ATOMIC_RELAXED);
        }
    }
}

bool image_warm_claim(int index, Library &out) {
    if (index < 0 || index >= kCacheCap) return false;
    WarmSlot &slot = s_image_warm[index];
    int expected = kWanted;
    // The thread has not delivered yet. Claiming now makes it skip the job or discard its copy,
    // and false tells the caller to open the file itself.
    if (slot.state.compare_exchange_strong(expected, kClaimed)) return false;
    expected = kLoaded;
    if (slot.state.compare_exchange_strong(expected, kClaimed)) {
        out = slot.lib;
        // Ownership has moved to the caller; clearing the slot keeps a later release from closing
        // the same handle.
        slot.lib = Library{};
        return true;
    }
    return false;
}

void overlay_image_warm_release(int index) {
    if (index < 0 || index >= kCacheCap) return;
    WarmSlot &slot = s_image_warm[index];
    int expected = kLoaded;
    // Only a delivered library is freed. Passing through kClaimed keeps others off the slot until
    // it is idle again.
    if (!slot.state.compare_exchange_strong(expected, kClaimed)) return;
    library_release(slot.lib);
    slot.state.store(kIdle);
}

void image_warm_release_all() {
    for (int i = 0; i < kCacheCap; ++i)
        overlay_image_warm_release(i);
}

} // namespace ovl

// Read when image_warm_start launches its thread, so a change does not affect one already waiting.
extern "C" void overlay_image_warm_delay_ms_for_test(u64 ms) { ovl::s_warm_delay_ms = ms; }

extern "C" int overlay_loader_dump_lazy_at(u32 addr, char *buf, int size) {
    using namespace ovl;
    JsonOut o{buf, size};
    const u32 a = addr & 0x1FFFFFFFu;
    o.put("{\"recovered_region\":\"0x%08X\",\"entries\":[", static_cast<u32>(region_start_of(a)));
    bool first = true;
    // Stops when 320 bytes or fewer are left, so a long chain may be listed only in part.
    for (int r = s_hash_head[entry_hash(a)]; r >= 0 && o.room() > 320; r = s_lazy_man[r].next_hash) {
        const LazyRow &l = s_lazy_man[r];
        if ((l.rec.entry & 0x1FFFFFFFu) != a) continue;
        CacheEntry &c = s_cache_idx[l.shard];
        u32 start[kMaxRanges], live = 0;
        masked_ranges(l.rec, start);
        // Hashes RAM afresh and leaves the row's stored verdict untouched. The reported match
        // covers the CRC alone, not the structure or delay slot checks that loading also asks for.
        const bool in_ram = ranges_crc(start, l.rec.len, l.rec.n, &live) != 0;
        const char *slash = std::strrchr(c.path, '/');
        o.put(
            "%s{\"li\":%d,\"ci\":%d,\"region\":\"0x%08X\",\"entry\":\"0x%08X\",\"file\":\"%s\",\"funcs\":%d,"
            "\"indexed\":%d,\"loaded\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":%d,\"contains\":%"
            "d}",
            first ? "" : ",", r, l.shard, c.region, l.rec.entry, slash ? slash + 1 : c.path, c.man_count,
            c.indexed_count, shard_loaded(c) ? 1 : 0, l.rec.crc, live, in_ram && live == l.rec.crc ? 1 : 0,
            lazy_man_contains(l.rec, l.rec.entry & 0xE0000000u, a));
        first = false;
    }
    o.put("]}");
    return o.len;
}
