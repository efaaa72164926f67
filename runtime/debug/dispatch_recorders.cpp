// The dispatcher's other recorders: calls that reached code through another memory segment than
// the one its native body is registered under, calls no native body, overlay or interpreter could
// take, and BIOS calls, each a static ring with a table of counts; the trace-range parser; and
// the dispatch hooks that do nothing here but stay at their call sites.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/interrupts.h"
#include "debug_recorders.h"

extern "C" u32 g_psx_last_fn_entry; // written by every generated prologue

namespace {

// An address table probed from (key >> 2) & 1023 over at most all its slots; key 0 is not kept.
struct AddrSlot {
    u32 key, home, kind;
    u64 count;
};
constexpr u32 kAddrSlots = 1024;

// 1 when key took a new slot.
int addr_table_count(AddrSlot *t, u32 key, u32 home, u32 kind) {
    if (key == 0) return 0;
    for (u32 i = 0; i < kAddrSlots; ++i) {
        AddrSlot &s = t[((key >> 2) + i) & (kAddrSlots - 1)];
        if (s.key == key) {
            s.count++;
            return 0;
        }
        if (s.key == 0) {
            s = {key, home, kind, 1};
            return 1;
        }
    }
    return 0;
}

PsxSegmentMissRecord s_miss_ring[PSX_SEGMENT_MISS_RING];
AddrSlot s_miss_table[kAddrSlots];
u64 s_miss_seq;
u32 s_miss_unique;

PsxUnknownDispatchRecord s_unknown_ring[PSX_UNKNOWN_RING];
AddrSlot s_unknown_table[PSX_UNKNOWN_SLOTS];

struct BioscallSlot {
    u32 table, index;
    u64 count; // 0: empty
};
PsxBioscallRecord s_bioscall_ring[PSX_BIOSCALL_RING];
BioscallSlot s_bioscall_unique[PSX_BIOSCALL_SLOTS];
u64 s_bioscall_seq;
u32 s_bioscall_unique_count;

// Whether slot a comes before slot b in the summary's order: count descending, then pc ascending.
bool miss_before(const AddrSlot &a, const AddrSlot &b) {
    return a.count != b.count ? a.count > b.count : a.key < b.key;
}

} // namespace

u64 s_unknown_seq;
int s_unknown_unique_count;

extern "C" {

// [SECTION] Segment misses -----------------------------------------------------------------

u32 psx_segment_miss_home(u32 addr, int (*has_code)(u32)) {
    if (!has_code) return 0;
    const u32 phys = addr & 0x1FFFFFFFu;
    if (addr >= 0x20000000u) {
        if (phys == 0) return 0;
        if (has_code(phys)) return phys;
    }
    const u32 k0 = phys | 0x80000000u, k1 = phys | 0xA0000000u;
    if (k0 != addr && has_code(k0)) return k0;
    if (k1 != addr && has_code(k1)) return k1;
    return 0;
}

void psx_segment_miss_note(u32 addr, int (*has_code)(u32), u32 ra, u32 sp, u32 frame) {
    if (!has_code || has_code(addr)) return;
    const u32 home = psx_segment_miss_home(addr, has_code);
    if (home) psx_segment_miss_record_kind(addr, home, ra, sp, frame, 0);
}

void psx_segment_miss_record_kind(u32 pc, u32 home, u32 ra, u32 sp, u32 frame, u32 kind) {
    const u64 seq = s_miss_seq++;
    s_miss_ring[seq & (PSX_SEGMENT_MISS_RING - 1)] = {seq, pc, home, ra, sp, frame, kind};
    s_miss_unique += static_cast<u32>(addr_table_count(s_miss_table, pc, home, kind));
}

u64 psx_segment_miss_total(void) { return s_miss_seq; }
u32 psx_segment_miss_unique(void) { return s_miss_unique; }
void psx_segment_miss_get(PsxSegmentMissRecord *out, u32 n) {
    if (out) *out = s_miss_ring[n & (PSX_SEGMENT_MISS_RING - 1)];
}
const char *psx_segment_miss_kind_name(int kind) { return kind == 1 ? "bios" : "game"; }

void psx_segment_miss_reset_for_test(void) {
    std::memset(s_miss_ring, 0, sizeof s_miss_ring);
    std::memset(s_miss_table, 0, sizeof s_miss_table);
    s_miss_seq = 0;
    s_miss_unique = 0;
}

unsigned psx_segment_miss_summary(u32 *pcs, u32 *homes, u64 *counts, u32 *kinds, unsigned n) {
    const AddrSlot *prev = nullptr;
    unsigned rows = 0;
    while (rows < n) {
        const AddrSlot *best = nullptr;
        for (const AddrSlot &s : s_miss_table) {
            if (s.key == 0 || (prev && !miss_before(*prev, s))) continue;
            if (!best || miss_before(s, *best)) best = &s;
        }
        if (!best) break;
        if (pcs) pcs[rows] = best->key;
        if (homes) homes[rows] = best->home;
        if (counts) counts[rows] = best->count;
        if (kinds) kinds[rows] = best->kind;
        prev = best;
        ++rows;
    }
    return rows;
}

// [SECTION] Unknown dispatches -------------------------------------------------------------

void psx_unknown_dispatch_record(u32 addr, u32 phys, u32 ra, u32 a0, u32 a1) {
    const u64 seq = s_unknown_seq++;
    s_unknown_ring[seq & (PSX_UNKNOWN_RING - 1)] = {
        seq, addr, phys, ra, a0, a1, static_cast<u32>(s_frame_count)};
    s_unknown_unique_count += addr_table_count(s_unknown_table, phys, 0, 0);
}

void crash_trace_unknown_get(PsxUnknownDispatchRecord *out, u32 n) {
    if (out) *out = s_unknown_ring[n & (PSX_UNKNOWN_RING - 1)];
}
u64 crash_trace_unknown_seq_get(void) { return s_unknown_seq; }

unsigned psx_unknown_dispatch_table(u32 *phys, u64 *counts, unsigned max) {
    unsigned k = 0;
    for (const AddrSlot &s : s_unknown_table) {
        if (s.key == 0) continue;
        if (k == max) break;
        if (phys) phys[k] = s.key;
        if (counts) counts[k] = s.count;
        ++k;
    }
    return k;
}

u64 crash_trace_dispatch_ring_get(u64) { return 0; }
u64 crash_trace_dispatch_seq_get(void) { return 0; }

// [SECTION] BIOS calls ---------------------------------------------------------------------

u64 psx_bioscall_total(void) { return s_bioscall_seq; }
void psx_bioscall_get(PsxBioscallRecord *out, u32 n) {
    if (out) *out = s_bioscall_ring[n & (PSX_BIOSCALL_RING - 1)];
}
unsigned psx_bioscall_table(u32 *tables, u32 *indexes, u64 *counts, unsigned max) {
    unsigned k = 0;
    for (const BioscallSlot &s : s_bioscall_unique) {
        if (s.count == 0) continue;
        if (k == max) break;
        if (tables) tables[k] = s.table;
        if (indexes) indexes[k] = s.index;
        if (counts) counts[k] = s.count;
        ++k;
    }
    return k;
}

// [SECTION] Hooks that do nothing ----------------------------------------------------------

void debug_server_trace_dispatch(u32) {}
void debug_server_log_restore_event(u32, u32, u32) {}
void debug_server_log_probe(void) {}

} // extern "C"
