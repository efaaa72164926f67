/* Precise geometry tracking, private to its units: the record tables and settings, the mapping
 * from a guest address to its record, liveness and validation, and the window rule. The public
 * entry points are in gte.h. */
#ifndef PSX_PGXP_INTERNAL_H
#define PSX_PGXP_INTERNAL_H

#include <cstring>

#include "core/memory.h"
#include "gte.h"

namespace Velkaroth::PGXP {

/* The exact real value of a register (fraction kept, not limited to 16 bits); usable while its
 * generation is current and value equals the register's word. */
struct PGXPScalar {
    double scalar;
    u32 value, generation;
};
static_assert(sizeof(PGXPValue) == 36);
static_assert(sizeof(PGXPScalar) == 16);
static_assert(sizeof(PGXPStoreRecord) == 40);
static_assert(sizeof(PGXPMissRecord) == 24);
static_assert(sizeof(PGXPTriangleRecord) == 80);
static_assert(sizeof(PGXPWordShadow) == 44);
static_assert(sizeof(PGXPStats) == 27 * 8);

constexpr u32 kRamRecords = 0x440000;     /* RAM, the mod GPU DMA window, expansion region 1 */
constexpr u32 kDmaWindowFirst = 0x200000; /* record of physical 0x00800000 */
constexpr u32 kExpansionFirst = 0x400000; /* record of 0x1F000000 */
constexpr u32 kScratchRecords = 256;
constexpr u32 kStoreRingSize = 0x40000;
constexpr u32 kTriRingSize = 65536;
constexpr u32 kMissRingSize = 8192;
constexpr u32 kHi = 32, kLo = 33; /* HI and LO in the register tables */

/* [SECTION] State (pgxp.cpp) -------------------------------------------------------------- */
/* Every record lives in one of these tables; a record is live only while its generation equals
 * s_gen, which never takes the value 0, so zeroed memory is dead. */
extern PGXPValue *s_ram; /* kRamRecords, allocated on the first enable, never freed */
extern PGXPValue s_scratch[kScratchRecords];
extern PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
extern PGXPScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
extern const PGXPValue kNoShadow;

extern int s_enabled, s_cpu_mode, s_projection_tracking, s_position_fallback, s_preserve_projection,
    s_culling;
extern float s_tolerance;
extern u32 s_gen, s_gen_high; /* current generation; the highest issued since the last full clear */
extern u32 s_suppress;
extern int s_deferred_invalidate;
extern PGXPStats s_stats;

extern PGXPStoreRecord *s_store_ring; /* kStoreRingSize, allocated with the first enable */
extern u64 s_store_seq;
extern u32 *s_trace_pc, *s_trace_frame;

void bump_generation();          /* algorithm of invalidate_all: deferred while suppressed, wrap clears */
void zero_all_tables();          /* every record and scalar dead, s_gen 1 */
u32 ck_depth();                  /* open checkpoint nesting (pgxp_checkpoint.cpp) */
void ck_mark_lossy();            /* an open checkpoint can no longer be undone exactly */
PGXPValue *pgxp_ptr_w(u32 addr); /* the record after logging it for an open checkpoint */

/* [SECTION] Records ----------------------------------------------------------------------- */

/* The record of the guest word at addr, or null (registers, BIOS, unallocated table). */
inline PGXPValue *pgxp_ptr(u32 addr) {
    const u32 a = addr & 0x1FFFFFFFu;
    if (a < 0x800000u) return s_ram ? &s_ram[(a & g_psx_ram_mask) >> 2] : nullptr;
    if (a <= 0xFFFFFFu) return s_ram ? &s_ram[kDmaWindowFirst + ((a - 0x800000u) >> 2)] : nullptr;
    if (a >= 0x1F000000u && a <= 0x1F0FFFFFu)
        return s_ram ? &s_ram[kExpansionFirst + ((a - 0x1F000000u) >> 2)] : nullptr;
    if ((addr & 0x1FFFFC00u) == 0x1F800000u) return &s_scratch[(addr >> 2) & 0xFFu];
    return nullptr;
}

inline bool live(const PGXPValue &r) { return r.generation == s_gen; }
inline u32 lo16(u32 w) { return w & 0xFFFFu; }
inline u32 hi16(u32 w) { return w >> 16; }
inline i32 slo16(u32 w) { return static_cast<i16>(w); }
inline i32 shi16(u32 w) { return static_cast<i16>(w >> 16); }
inline i32 sext11(u32 half) { return static_cast<i32>(half << 21) >> 21; }
inline bool is_sext16(u32 w) { return static_cast<u32>(slo16(w)) == w; }

/* Known word, no precise coordinate. */
inline void clear(PGXPValue &r, u32 w) {
    std::memset(&r, 0, sizeof r);
    r.value = w;
    r.generation = s_gen;
}

/* A live record seen holding w now: what w no longer matches loses its precision. */
inline void validate(PGXPValue &r, u32 w) {
    if (!live(r)) return;
    if (w != r.value) r.flags &= ~(PGXP_PROJ_VALID | PGXP_UNCLAMPED);
    if (lo16(w) != lo16(r.value) && (r.flags & PGXP_X_VALID))
        r.flags &= ~(PGXP_X_VALID | PGXP_Z_VALID | PGXP_X_FRAC);
    if (hi16(w) != hi16(r.value) && (r.flags & PGXP_Y_VALID))
        r.flags &= ~(PGXP_Y_VALID | PGXP_Z_VALID | PGXP_Y_FRAC);
    r.value = w;
}

/* dst := src validated against w when src is live, else dst cleared with w. */
inline void copy_or_clear(PGXPValue &dst, PGXPValue &src, u32 w) {
    if (live(src)) {
        validate(src, w);
        dst = src;
    } else {
        clear(dst, w);
    }
}

/* Is precise p (16.16) consistent with native coordinate c whose 16-bit half is n? */
inline bool window(i32 p, i32 c, u32 n, bool frac) {
    const i64 d = i64{p} - i64{c} * 65536;
    if (frac) return d >= -0xFFFF && d <= 0x1FFFF;
    if (s_preserve_projection && c >= -1023 && c <= 1022) {
        const u32 b = (n >> 11) & 3u;
        if (b == (c < 0 ? 3u : 0u)) return d >= -0x3FFFF && d <= 0x4FFFF;
    }
    return (p >> 16) == c;
}

inline int accept(i32 x, i32 y, int sx, int sy, u32 word, u32 flags) {
    if (!((flags & PGXP_UNCLAMPED) && s_preserve_projection)) {
        if (!window(x, sx, lo16(word), flags & PGXP_X_FRAC) ||
            !window(y, sy, hi16(word), flags & PGXP_Y_FRAC))
            return 1;
    }
    if (s_tolerance >= 0.0f) { // a NaN tolerance fails this test too
        auto error = [](i32 p, int c, bool frac) {
            const float e = static_cast<float>(i64{p} - i64{c} * 65536) / 65536.0f;
            if (!frac) return e < 0 ? -e : e;
            return e < 0 ? -e : e > 1.0f ? e - 1.0f : 0.0f;
        };
        if (error(x, sx, flags & PGXP_X_FRAC) > s_tolerance) return 2;
        if (error(y, sy, flags & PGXP_Y_FRAC) > s_tolerance) return 2;
    }
    return 0;
}

/* Store-ring append (only while the ring exists). */
void store_ring_note(u32 addr, u32 value, u8 opcode, u32 reg, bool src_live, u16 src_flags,
                     const PGXPValue &dst);

} // namespace Velkaroth::PGXP

#endif
