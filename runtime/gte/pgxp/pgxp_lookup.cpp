// The renderer's questions to precise geometry tracking: where a vertex drawn from a guest word
// really lies (from the word's record, else the geometry-correction cache, else the native
// position), a word's precise position with depth, the unclamped depth and the projection floats;
// and the triangle, store and word-miss rings the debug server reads.
#include "pgxp_internal.h"

namespace Velkaroth::PGXP {

// Each query takes the guest word's address and the word itself and uses a record only if its
// generation is current and its value still equals that word. The vertex query goes further:
// without a usable record it asks the geometry-correction cache, then shifts the result for 11-bit
// wrapping and puts it through accept, which may send it back to the native position. The triangle
// and miss rings are indexed by a running sequence masked with a power-of-two size, so the
// sequence counts the entries noted since the last reset. The store ring is filled elsewhere and
// is just handed out here.
static PGXPTriangleRecord s_tri_ring[kTriRingSize];
static u64 s_tri_seq;
static PGXPMissRecord s_miss_ring[kMissRingSize];
static u64 s_miss_seq;

// Sequences and contents are cleared together, so a reader never finds old entries beside a
// restarted count. The store ring is not touched.
void lookup_reset() {
    s_tri_seq = s_miss_seq = 0;
    std::memset(s_tri_ring, 0, sizeof s_tri_ring);
    std::memset(s_miss_ring, 0, sizeof s_miss_ring);
}

namespace {

// The half the renderer drew at c, when it drew an 11-bit wrapped coordinate that the half read as
// a signed 16-bit number does not show: the precise value moves by the same whole pixels.
inline i32 wrap_shift(int c, u32 half) {
    const i32 s16 = static_cast<i16>(half);
    const u32 top = half >> 11; // bits 11-15
    const bool uniform = top == 0 || top == 0x1F;
    // Example: half 0x0800 reads as 2048 but wraps to 0 in 11 bits, so c = 0 gives a shift of
    // -2048 pixels and a precise 2048.25 becomes 0.25. Halves whose bits 11-15 are all equal get
    // no shift, and accept judges the difference. The shift is done unsigned because the
    // difference can be negative.
    if (c == sext11(half) && c != s16 && !uniform) return static_cast<i32>(static_cast<u32>(c - s16) << 16);
    return 0;
}

// Returns 2 for a position from the record, 1 for one from the cache, 0 for the native one. With
// kCount false the statistics stay unchanged and the cache is asked through its probe variant. The
// outputs may each be null.
template <bool kCount> int precise_vertex(u32 addr, u32 word, int sx, int sy, i32 *xo, i32 *yo, u16 *zo) {
    auto count = [](u64 &c) {
        if (kCount) ++c;
    };
    // Returns 0 even when a depth is passed on, so a caller learns of that depth through zo alone.
    auto native = [&](u16 z) {
        if (xo) *xo = static_cast<i32>(static_cast<u32>(sx) << 16);
        if (yo) *yo = static_cast<i32>(static_cast<u32>(sy) << 16);
        if (zo) *zo = z;
        return 0;
    };
    count(s_stats.lookups);
    int verdict = 0;
    u32 flags = 0;
    u16 z = 0;
    i32 x = 0, y = 0;
    // The address 0xFFFFFFFF means the vertex has no guest source; such a vertex can still be
    // found in the cache by its word.
    const PGXPValue *r = addr != 0xFFFFFFFFu && s_enabled ? pgxp_ptr(addr) : nullptr;
    if (r && live(*r) && (r->flags & (PGXP_X_VALID | PGXP_Y_VALID))) {
        if ((r->flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) && r->value == word) {
            x = r->x;
            y = r->y;
            verdict = 2;
            flags = r->flags;
            z = (r->flags & PGXP_Z_VALID) ? r->z : 0;
        } else {
            // Counts a record with just one valid coordinate as well as one whose word has
            // changed; a record with neither coordinate is passed over uncounted. In each case the
            // cache is tried next.
            count(s_stats.value_mismatch);
        }
    }
    // s_enabled plays no part here: the cache has its own switch. A cache hit leaves flags and z
    // at 0, so accept applies its rules for coordinates without a fraction and no depth is
    // reported.
    if (verdict == 0) {
        const bool found =
            s_position_fallback && (kCount ? gte_geometry_correction_lookup(word, &x, &y)
                                           : gte_geometry_correction_lookup_probe(word, &x, &y));
        if (!found) {
            count(s_stats.native);
            return native(0);
        }
        verdict = 1;
    }
    // Added unsigned so that an overflow wraps instead of being undefined.
    x = static_cast<i32>(static_cast<u32>(x) + static_cast<u32>(wrap_shift(sx, lo16(word))));
    y = static_cast<i32>(static_cast<u32>(y) + static_cast<u32>(wrap_shift(sy, hi16(word))));
    // Example with tolerance 0.5: x = 100.75 drawn at 100 passes the window, but without
    // PGXP_X_FRAC its error is 0.75 and the result is 2. With the flag, anything from 0 to 1 pixel
    // above the native position counts as no error.
    switch (accept(x, y, sx, sy, word, flags)) {
    case 0:
        count(verdict == 2 ? s_stats.dataflow_hit : s_stats.fallback_hit);
        if (z) count(s_stats.w_valid);
        if (xo) *xo = x;
        if (yo) *yo = y;
        if (zo) *zo = z;
        return verdict;
    case 1:
        count(s_stats.trunc_reject);
        count(s_stats.native);
        return native(0);
    // Too far from the native position, yet the record's depth is kept: the vertex is drawn at the
    // native place with precise z. A window failure above drops the depth too.
    default:
        count(s_stats.tolerance_reject);
        count(s_stats.native);
        if (z) count(s_stats.depth_only);
        return native(z);
    }
}

// Reasons: 1 no live record, 2 the word differs, 3 X or Y is not valid, 4 no depth. Just the low
// eight flag bits are kept.
void note_miss(u32 addr, u32 word, u32 shadow, u16 flags, bool is_live, u8 reason) {
    PGXPMissRecord &m = s_miss_ring[s_miss_seq & (kMissRingSize - 1)];
    m.seq = s_miss_seq++;
    m.addr = addr;
    m.packet = word;
    m.shadow = shadow;
    m.flags = static_cast<u8>(flags);
    m.live = is_live ? 1 : 0;
    m.reason = reason;
    m.reserved = 0;
}

// The record of a live word still holding word, else null.
const PGXPValue *matching(u32 addr, u32 word) {
    // Says nothing about which fields are valid; the callers test the flags they need.
    const PGXPValue *r = pgxp_ptr(addr);
    return r && live(*r) && r->value == word ? r : nullptr;
}

} // namespace
} // namespace Velkaroth::PGXP

using namespace Velkaroth::PGXP;

extern "C" {

int pgxp_get_precise_vertex(u32 addr, u32 word, int sx, int sy, i32 *x, i32 *y, u16 *z) {
    return precise_vertex<true>(addr, word, sx, sy, x, y, z);
}

int pgxp_probe_precise_vertex(u32 addr, u32 word, int sx, int sy) {
    return precise_vertex<false>(addr, word, sx, sy, nullptr, nullptr, nullptr);
}

// Stricter than the vertex query: no cache, no wrapping and no accept, and success needs X, Y and
// a nonzero depth. Without depth the outputs are already written when 0 is returned, so a caller
// must go by the result.
int pgxp_load_precise_word(u32 addr, u32 word, i32 *x, i32 *y, u16 *z) {
    if (!s_enabled) return 0;
    ++s_stats.word_lookups;
    const PGXPValue *r = pgxp_ptr(addr);
    if (!r) {
        ++s_stats.word_untracked;
        note_miss(addr, word, 0, 0, false, 1);
        return 0;
    }
    if (!live(*r)) {
        ++s_stats.word_untracked;
        note_miss(addr, word, r->value, r->flags, false, 1);
        return 0;
    }
    if (r->value != word) {
        ++s_stats.word_mismatch;
        note_miss(addr, word, r->value, r->flags, true, 2);
        return 0;
    }
    if ((r->flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID)) {
        ++s_stats.word_partial;
        note_miss(addr, word, word, r->flags, true, 3);
        return 0;
    }
    const u16 depth = (r->flags & PGXP_Z_VALID) ? r->z : 0;
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (z) *z = depth;
    // A valid but zero depth is treated like a missing one.
    if (depth) {
        ++s_stats.word_hit;
        return 1;
    }
    ++s_stats.word_no_z;
    note_miss(addr, word, r->value, r->flags, true, 4);
    return 0;
}

// 0.0f means no depth. Both flags are needed, and validate removes PGXP_UNCLAMPED as soon as the
// word changes.
float pgxp_get_unclamped_depth(u32 addr, u32 word) {
    if (!g_pgxp_active || !s_preserve_projection) return 0.0f;
    const PGXPValue *r = matching(addr, word);
    constexpr u32 kNeed = PGXP_Z_VALID | PGXP_UNCLAMPED;
    return r && (r->flags & kNeed) == kNeed ? r->projection[2] : 0.0f;
}

int pgxp_load_projection(u32 addr, u32 word, float out[4]) {
    if (!s_enabled || !s_projection_tracking) return 0;
    const PGXPValue *r = matching(addr, word);
    constexpr u32 kNeed = PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJ_VALID;
    if (!r || (r->flags & kNeed) != kNeed) return 0;
    // out may be null when the caller just wants to know whether a projection exists.
    if (out) std::memcpy(out, r->projection, sizeof r->projection);
    return 1;
}

void pgxp_note_triangle(int precise_vertices) {
    // The conditional yields the counter itself, so the increment lands on one of the three.
    ++(precise_vertices >= 3   ? s_stats.tri_precise
       : precise_vertices <= 0 ? s_stats.tri_native
                               : s_stats.tri_mixed);
}

void pgxp_note_triangle_detail(const PGXPTriangleRecord *record) {
    if (!record) return;
    PGXPTriangleRecord &r = s_tri_ring[s_tri_seq & (kTriRingSize - 1)];
    r = *record;
    // The caller's seq and pass are overwritten; pass is 1 while a checkpoint is open.
    r.seq = s_tri_seq++;
    r.pass = ck_depth() > 0 ? 1 : 0;
}

void pgxp_note_rect_bypass(int full) { ++(full ? s_stats.rect_bypass : s_stats.rect_partial); }

// Keeps the pointers, not the values, so the targets must stay valid for as long as they are set.
void pgxp_set_trace_sources(u32 *pc, u32 *frame) {
    s_trace_pc = pc;
    s_trace_frame = frame;
}

// The result is the next sequence number: the newest entry lies at (result - 1) & (capacity - 1),
// and 0 means the ring is empty.
u64 pgxp_tri_ring(void **base, u32 *capacity) {
    if (base) *base = s_tri_ring;
    if (capacity) *capacity = kTriRingSize;
    return s_tri_seq;
}

// Before the ring is allocated this reports a null base, capacity 0 and sequence 0.
u64 pgxp_store_ring(void **base, u32 *capacity) {
    if (base) *base = s_store_ring;
    if (capacity) *capacity = s_store_ring ? kStoreRingSize : 0;
    return s_store_ring ? s_store_seq : 0;
}

u64 pgxp_word_miss_ring(void **base, u32 *capacity) {
    if (base) *base = s_miss_ring;
    if (capacity) *capacity = kMissRingSize;
    return s_miss_seq;
}

// Reads a record whether or not it is live, so is_live must be checked before the rest is
// believed. Space 0 takes a guest address, 1 a CPU register with HI and LO as 32 and 33, 2 a GTE
// data register. Returns 0 when the key names no record.
int pgxp_debug_shadow(int space, u32 key, int *is_live, u32 *value, u32 *flags, i32 *x, i32 *y, i16 *z) {
    const PGXPValue *r = nullptr;
    if (space == 0)
        r = pgxp_ptr(key);
    else if (space == 1 && key < 34)
        r = &s_gpr[key];
    else if (space == 2 && key < 32)
        r = &s_gte[key];
    if (!r) return 0;
    if (is_live) *is_live = live(*r) ? 1 : 0;
    if (value) *value = r->value;
    if (flags) *flags = r->flags;
    if (x) *x = r->x;
    if (y) *y = r->y;
    if (z) *z = static_cast<i16>(r->z);
    return 1;
}

} // extern "C"
