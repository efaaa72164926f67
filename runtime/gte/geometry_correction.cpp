// The geometry-correction cache: for each integer screen position a projection produced in the
// current generation, the precise 16.16 position behind it, so that the GPU can still place a
// vertex whose tracked record was lost. Also the precision checkpoints (copy-on-write of cache
// cells around the tracking checkpoints), the speculative sections in which precise data is
// neither trusted nor written, the timeline invalidation, and the thin forwarders SWC2 and the GPU
// call. One generation counter invalidates every cell at once; only its wrap clears the table.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gte_internal.h"

namespace Velkaroth::GTE {

// ---- State --------------------------------------------------------------------------------

/* One cell per screen position (x, y in -1024..1023), valid only in the current generation; a cell
 * that two different precise positions reached in one generation is ambiguous and never answers. */
struct GeomCell {
    i32 x, y; /* 16.16 screen units, OFX included */
    u32 generation;
    u32 ambiguous;
};
static_assert(sizeof(GeomCell) == 16);

constexpr u32 kSide = 2048;
constexpr size_t kCells = size_t{kSide} * kSide; /* 64 MiB of cells */

i32 s_geom_enabled;
static GeomCell *s_geom_cache; /* allocated zeroed on the first switch-on, then kept */
static u32 s_geom_generation = 1;
static u32 s_geom_lookups, s_geom_hits, s_geom_miss_unrec, s_geom_miss_ambig;

static i32 s_speculative_depth;
static i32 s_speculative_timeline_invalidated;

/* Copy-on-write log of the outermost precision checkpoint: each cell's bytes before its first
 * change, found again through one bit per cell. */
struct GeomUndo {
    GeomCell *cell;
    GeomCell previous;
};
static i32 s_gck_depth;
static u8 *s_gck_bits; /* kCells bits */
static GeomUndo *s_gck_log;
static size_t s_gck_n, s_gck_cap;
static u32 s_gck_generation;
static GeomCell *s_gck_cache;
static i32 s_gck_spec_depth, s_gck_spec_invalidated;
static u8 s_gck_lossy;

static bool s_fail_allocations;

static inline GeomCell *cell_of(i32 x, i32 y) {
    return &s_geom_cache[static_cast<size_t>(y + 1024) * kSide + static_cast<size_t>(x + 1024)];
}

// ---- Generation ---------------------------------------------------------------------------

void geometry_correction_advance() {
    gte_nclip_forget_precise();
    if (++s_geom_generation == 0) {
        if (s_geom_cache) std::memset(s_geom_cache, 0, sizeof(GeomCell) * kCells);
        s_geom_generation = 1;
    }
}

u32 geometry_correction_generation() { return s_geom_generation; }
bool precision_speculative_open() { return s_speculative_depth > 0; }

bool geometry_correction_switch(bool on) {
    s_geom_enabled = on;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    if (s_geom_enabled && !s_geom_cache) {
        s_geom_cache = static_cast<GeomCell *>(gte_precision_alloc_zeroed(sizeof(GeomCell) * kCells));
        if (!s_geom_cache) {
            std::fputs(
                "velkaroth: geometry correction needs 64 MiB of memory it could not get; it stays off\n",
                stderr);
            s_geom_enabled = 0;
        }
    }
    geometry_correction_advance();
    return s_geom_enabled != 0;
}

// ---- Recording ----------------------------------------------------------------------------

static void log_cell(GeomCell *c) {
    if (s_geom_cache != s_gck_cache || !s_gck_bits) {
        s_gck_lossy = 1;
        return;
    }
    const size_t bit = static_cast<size_t>(c - s_geom_cache);
    u8 &byte = s_gck_bits[bit >> 3];
    const u8 mask = static_cast<u8>(1u << (bit & 7));
    if (byte & mask) return;
    if (s_gck_n == s_gck_cap) {
        const size_t cap = s_gck_cap ? s_gck_cap * 2 : 0x4000;
        void *grown = gte_precision_alloc_zeroed(cap * sizeof(GeomUndo));
        if (!grown) {
            s_gck_lossy = 1;
            return;
        }
        if (s_gck_n) std::memcpy(grown, s_gck_log, s_gck_n * sizeof(GeomUndo));
        std::free(s_gck_log);
        s_gck_log = static_cast<GeomUndo *>(grown);
        s_gck_cap = cap;
    }
    byte |= mask;
    s_gck_log[s_gck_n++] = GeomUndo{c, *c};
}

void geometry_correction_record(i64 sx, i64 sy, i32 sx2, i32 sy2) {
    if (!s_geom_enabled || !s_geom_cache || s_speculative_depth > 0 || gte_replay_active() ||
        !pgxp_position_fallback())
        return;
    // A saturated coordinate says nothing about where the vertex lies.
    if (sx2 < -1023 || sx2 > 1022 || sy2 < -1023 || sy2 > 1022) return;
    GeomCell *c = cell_of(sx2, sy2);
    if (s_gck_depth) log_cell(c);
    const i32 x = static_cast<i32>(sx), y = static_cast<i32>(sy);
    if (c->generation != s_geom_generation)
        *c = GeomCell{x, y, s_geom_generation, 0};
    else if (c->x != x || c->y != y)
        c->ambiguous = 1;
}

// ---- Look-up ------------------------------------------------------------------------------

template <bool kCount> static int lookup(u32 packed, i32 *xo, i32 *yo) {
    const i32 x = static_cast<i16>(packed), y = static_cast<i16>(packed >> 16);
    if (!s_geom_enabled || !s_geom_cache || s_speculative_depth > 0 || x < -1024 || x > 1023 || y < -1024 ||
        y > 1023)
        return 0;
    if (kCount) ++s_geom_lookups;
    const GeomCell &c = *cell_of(x, y);
    if (c.generation != s_geom_generation) {
        if (kCount) ++s_geom_miss_unrec;
        return 0;
    }
    if (c.ambiguous) {
        if (kCount) ++s_geom_miss_ambig;
        return 0;
    }
    if (xo) *xo = c.x;
    if (yo) *yo = c.y;
    if (kCount) ++s_geom_hits;
    return 1;
}

} // namespace Velkaroth::GTE

using namespace Velkaroth::GTE;

extern "C" {

// ---- Allocation ---------------------------------------------------------------------------

void *gte_precision_alloc_zeroed(size_t bytes) {
    return s_fail_allocations ? nullptr : std::calloc(1, bytes);
}
void gte_precision_test_fail_allocations(int on) { s_fail_allocations = on != 0; }

// ---- The cache ----------------------------------------------------------------------------

int gte_geometry_correction_enabled(void) { return s_geom_enabled; }
u32 gte_geometry_correction_hits(void) { return s_geom_hits; }
u32 gte_geometry_correction_generation(void) { return s_geom_generation; }

void gte_geometry_correction_stats(u32 *lookups, u32 *hits, u32 *miss_unrecorded, u32 *miss_ambiguous) {
    if (lookups) *lookups = s_geom_lookups;
    if (hits) *hits = s_geom_hits;
    if (miss_unrecorded) *miss_unrecorded = s_geom_miss_unrec;
    if (miss_ambiguous) *miss_ambiguous = s_geom_miss_ambig;
}

int gte_geometry_correction_lookup(u32 packed_xy, i32 *x, i32 *y) { return lookup<true>(packed_xy, x, y); }
int gte_geometry_correction_lookup_probe(u32 packed_xy, i32 *x, i32 *y) {
    return lookup<false>(packed_xy, x, y);
}

// ---- Checkpoints --------------------------------------------------------------------------

void gte_precision_checkpoint_begin(void) {
    pgxp_checkpoint_begin();
    if (s_gck_depth++ > 0) return;
    if (s_geom_cache && !s_gck_bits) s_gck_bits = static_cast<u8 *>(gte_precision_alloc_zeroed(kCells / 8));
    s_gck_n = 0;
    s_gck_lossy = 0;
    s_gck_generation = s_geom_generation;
    s_gck_cache = s_geom_cache;
    s_gck_spec_depth = s_speculative_depth;
    s_gck_spec_invalidated = s_speculative_timeline_invalidated;
}

void gte_precision_checkpoint_rollback(void) {
    if (s_gck_depth == 0 || --s_gck_depth > 0) {
        pgxp_checkpoint_rollback();
        return;
    }
    for (size_t k = s_gck_n; k-- > 0;) {
        const GeomUndo &u = s_gck_log[k];
        *u.cell = u.previous;
        const size_t bit = static_cast<size_t>(u.cell - s_gck_cache);
        s_gck_bits[bit >> 3] &= static_cast<u8>(~(1u << (bit & 7)));
    }
    s_gck_n = 0;
    s_speculative_depth = s_gck_spec_depth;
    s_speculative_timeline_invalidated = s_gck_spec_invalidated;
    // Any change of generation inside the checkpoint left cells of a newer generation that the log
    // does not hold: going back to the saved one would revive cells the cache had already dropped.
    if (s_gck_lossy || s_geom_cache != s_gck_cache || s_geom_generation != s_gck_generation) {
        s_gck_lossy = 0;
        geometry_correction_advance();
    } else {
        s_geom_generation = s_gck_generation;
    }
    pgxp_checkpoint_rollback();
}

// ---- Speculative sections and the timeline ------------------------------------------------

int gte_precision_speculative_begin(void) {
    if (s_speculative_depth++ == 0) s_speculative_timeline_invalidated = 0;
    return pgxp_suppress_begin();
}

void gte_precision_speculative_end(void) {
    if (s_speculative_depth == 0) return;
    pgxp_suppress_end();
    if (--s_speculative_depth == 0 && s_speculative_timeline_invalidated) {
        geometry_correction_advance();
        s_speculative_timeline_invalidated = 0;
    }
}

int gte_precision_speculative_open(void) { return s_speculative_depth > 0; }

void gte_precision_timeline_invalidate(void) {
    pgxp_invalidate_all();
    if (s_speculative_depth > 0)
        s_speculative_timeline_invalidated = 1;
    else
        geometry_correction_advance();
}

// ---- Forwarders ---------------------------------------------------------------------------

void gte_precision_store_word(u32 addr, u32 reg) {
    if (reg >= 12 && reg <= 15 && !gte_replay_active()) pgxp_store_gte_reg(addr, reg);
}

void gte_precision_invalidate_word(void) {}

int gte_precision_load_word(u32 addr, u32 word, i32 *x, i32 *y, u16 *depth) {
    if (s_speculative_depth > 0) return 0;
    return pgxp_load_precise_word(addr, word, x, y, depth);
}

void gte_geometry_correction_test_reset(void) {
    std::free(s_geom_cache);
    std::free(s_gck_bits);
    std::free(s_gck_log);
    s_geom_cache = nullptr;
    s_gck_bits = nullptr;
    s_gck_log = nullptr;
    s_gck_n = s_gck_cap = 0;
    s_gck_depth = 0;
    s_gck_lossy = 0;
    s_geom_enabled = 0;
    s_geom_generation = 1;
    s_geom_lookups = s_geom_hits = s_geom_miss_unrec = s_geom_miss_ambig = 0;
    s_speculative_depth = s_speculative_timeline_invalidated = 0;
}

} // extern "C"
