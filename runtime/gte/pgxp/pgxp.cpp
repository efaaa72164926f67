// Precise geometry tracking: the record tables and their generation, switching on and off,
// suppression, the settings, the projective scope, the statistics and the test hooks. Records die all at once
// by advancing the generation; the tables are cleared only when the 32-bit generation wraps.
#include <cstdio>
#include <cstdlib>

#include "pgxp_internal.h"

namespace Velkaroth::PGXP {

// ---- State --------------------------------------------------------------------------------

PGXPValue *s_ram;
PGXPValue s_scratch[kScratchRecords];
// General registers take the first 32 entries; the remaining two serve HI and LO, indexed by kHi
// and kLo.
PGXPValue s_gpr[34], s_gte[32], s_gtc[32];
PGXPScalar s_gpr_s[34], s_gte_s[32], s_gtc_s[32];
// Stands in for the record of register 0. Its generation is 0, which s_gen avoids, so it does not
// count as live.
const PGXPValue kNoShadow{};

int s_enabled, s_cpu_mode, s_projection_tracking, s_position_fallback = 1, s_preserve_projection, s_culling;
float s_tolerance = 0.5f;
// s_gen stamps new records. s_gen_high remembers the highest value issued, because a checkpoint
// rollback can set s_gen back.
u32 s_gen = 1, s_gen_high = 1;
u32 s_suppress;
int s_deferred_invalidate;
PGXPStats s_stats;

PGXPStoreRecord *s_store_ring;
u64 s_store_seq;
u32 *s_trace_pc, *s_trace_frame;

// ---- Generations --------------------------------------------------------------------------

void zero_all_tables() {
    if (s_ram) std::memset(s_ram, 0, sizeof(PGXPValue) * kRamRecords);
    std::memset(s_scratch, 0, sizeof s_scratch);
    std::memset(s_gpr, 0, sizeof s_gpr);
    std::memset(s_gte, 0, sizeof s_gte);
    std::memset(s_gtc, 0, sizeof s_gtc);
    std::memset(s_gpr_s, 0, sizeof s_gpr_s);
    std::memset(s_gte_s, 0, sizeof s_gte_s);
    std::memset(s_gtc_s, 0, sizeof s_gtc_s);
    // Zeroed records carry generation 0, so restarting at 1 cannot bring an old one back to life.
    s_gen = s_gen_high = 1;
}

void bump_generation() {
    // Under suppression the request is only remembered; pgxp_suppress_end carries it out when the
    // depth reaches 0.
    if (s_suppress) {
        s_deferred_invalidate = 1;
        return;
    }
    // After 0xFFFFFFFF the counter reaches 0, and old stamps could match again, so the tables are
    // cleared. An open checkpoint is marked lossy first, as its log does not cover this clearing.
    if (++s_gen == 0) {
        ck_mark_lossy();
        zero_all_tables();
        return;
    }
    if (s_gen > s_gen_high) s_gen_high = s_gen;
}

// Recomputes the flag the hooks test first. It has to follow a change of s_enabled or s_suppress,
// or the hooks run on stale state.
static void refresh_active() { g_pgxp_active = s_enabled && s_suppress == 0; }

void store_ring_note(u32 addr, u32 value, u8 opcode, u32 reg, bool src_live, u16 src_flags,
                     const PGXPValue &dst) {
    if (!s_store_ring) return;
    // The mask needs kStoreRingSize to be a power of two. Once the ring is full, the oldest entry
    // is overwritten, while seq keeps counting.
    PGXPStoreRecord &r = s_store_ring[s_store_seq & (kStoreRingSize - 1)];
    r.seq = s_store_seq++;
    r.frame = s_trace_frame ? *s_trace_frame : 0;
    r.pc = s_trace_pc ? *s_trace_pc : 0;
    r.address = addr;
    r.value = value;
    r.opcode = opcode;
    r.reg = static_cast<u8>(reg);
    r.src_live = src_live ? 1 : 0;
    r.reserved = 0;
    r.src_flags = src_flags;
    r.dst_flags = live(dst) ? dst.flags : 0;
    r.x16 = dst.x;
    r.y16 = dst.y;
}

} // namespace Velkaroth::PGXP

using namespace Velkaroth::PGXP;

extern "C" {

// ---- Switching and suppression ------------------------------------------------------------

int pgxp_set_enabled(int on) {
    // Returns the state actually reached, which is 0 when the record table cannot be allocated. A
    // missing store ring is tolerated, since store_ring_note does nothing without it. Switching
    // off keeps both allocations for the next time.
    on = on != 0;
    if (on && !s_store_ring)
        s_store_ring = static_cast<PGXPStoreRecord *>(
            gte_precision_alloc_zeroed(sizeof(PGXPStoreRecord) * kStoreRingSize));
    bool fresh = false;
    if (on && !s_ram) {
        s_ram = static_cast<PGXPValue *>(gte_precision_alloc_zeroed(sizeof(PGXPValue) * kRamRecords));
        if (s_ram) {
            fresh = true;
        } else {
            std::fputs("velkaroth: precise geometry needs 153 MiB of memory it could not get; it stays off\n",
                       stderr);
            on = 0;
        }
    }
    // A freshly allocated table goes on to the invalidation even if the switch already had the
    // wanted value.
    if (!fresh && s_enabled == on) return on;
    s_enabled = on;
    bump_generation();
    refresh_active();
    return on;
}

int pgxp_enabled(void) { return s_enabled; }
int pgxp_active(void) { return g_pgxp_active; }
void pgxp_invalidate_all(void) { bump_generation(); }

void pgxp_invalidate_word(u32 phys) {
    if (!g_pgxp_active) return;
    // Generation 0 kills the record. The writable lookup logs it first when a checkpoint is open,
    // so a rollback can restore it.
    if (PGXPValue *r = pgxp_ptr_w(phys)) r->generation = 0;
}

// Calls nest: each begin needs its own end, and tracking resumes at the last one.
int pgxp_suppress_begin(void) {
    ++s_suppress;
    refresh_active();
    return g_pgxp_active;
}

int pgxp_suppress_end(void) {
    if (s_suppress == 0) return 0;
    // While outer suppressions remain, the return value is their depth; after the last end it is
    // the active flag. An unmatched end returns 0 and changes nothing.
    if (--s_suppress > 0) return static_cast<int>(s_suppress);
    // The depth is already 0 here, so bump_generation acts at once instead of deferring again.
    if (s_deferred_invalidate) {
        s_deferred_invalidate = 0;
        bump_generation();
    }
    refresh_active();
    return g_pgxp_active;
}

// ---- Settings -----------------------------------------------------------------------------

int pgxp_set_cpu_mode(int on) { return s_cpu_mode = on != 0; }
int pgxp_cpu_mode(void) { return s_cpu_mode; }

void pgxp_set_projection_tracking(int on) {
    on = on != 0;
    // Setting the same value again keeps the records; a real change invalidates them.
    if (s_projection_tracking == on) return;
    s_projection_tracking = on;
    bump_generation();
}
int pgxp_projection_tracking(void) { return s_projection_tracking; }

float pgxp_set_tolerance(float pixels) { return s_tolerance = pixels; }
float pgxp_tolerance(void) { return s_tolerance; }
int pgxp_set_position_fallback(int on) { return s_position_fallback = on != 0; }
int pgxp_position_fallback(void) { return s_position_fallback; }
int pgxp_set_preserve_projection(int on) { return s_preserve_projection = on != 0; }
int pgxp_preserve_projection(void) { return s_preserve_projection; }
int pgxp_set_culling(int on) { return s_culling = on != 0; }
int pgxp_culling(void) { return s_culling; }

// ---- Projective scope ---------------------------------------------------------------------

int pgxp_projective_scope_begin(PGXPProjectiveScope *scope) {
    // A scope that is already active is refused, because a second begin would overwrite the saved
    // settings.
    if (!scope || scope->active) return 0;
    scope->was_enabled = static_cast<u32>(s_enabled);
    scope->saved_cpu_mode = static_cast<u32>(s_cpu_mode);
    if (!s_enabled) pgxp_set_enabled(1);
    // Switching on fails when memory is short. The scope then stays inactive, and a later end
    // leaves everything alone.
    if (!s_enabled) {
        s_cpu_mode = static_cast<int>(scope->saved_cpu_mode);
        return 0;
    }
    s_cpu_mode = 1;
    scope->active = 1;
    return 1;
}

void pgxp_projective_scope_end(PGXPProjectiveScope *scope) {
    if (!scope || !scope->active) return;
    s_cpu_mode = static_cast<int>(scope->saved_cpu_mode);
    // Tracking goes off only if this scope had switched it on. The records made meanwhile are
    // invalidated with it.
    if (!scope->was_enabled && s_enabled) {
        s_enabled = 0;
        bump_generation();
        g_pgxp_active = 0;
    }
    scope->active = 0;
}

// ---- Statistics and test hooks ------------------------------------------------------------

void pgxp_get_stats(void *out) {
    if (out) std::memcpy(out, &s_stats, sizeof s_stats);
}

int pgxp_accept(i32 x, i32 y, int sx, int sy, u32 word, u32 flags) {
    return accept(x, y, sx, sy, word, flags);
}

u32 pgxp_test_generation(void) { return s_gen; }

int pgxp_test_set_generation(u32 generation) {
    // 0 is refused because it is the mark of a dead record.
    if (generation == 0) return 0;
    s_gen = generation;
    if (s_gen > s_gen_high) s_gen_high = s_gen;
    return 1;
}

u32 pgxp_test_suppress_depth(void) { return s_suppress; }
int pgxp_test_active(void) { return g_pgxp_active; }

} // extern "C"

namespace Velkaroth::PGXP {
void lookup_reset();
void checkpoint_reset();
} // namespace Velkaroth::PGXP

extern "C" void pgxp_test_reset(void) {
    // The checkpoint goes first, since its log points into s_ram. s_ram must also be null before
    // zero_all_tables, which would otherwise write to freed memory.
    checkpoint_reset();
    lookup_reset();
    std::free(s_ram);
    std::free(s_store_ring);
    s_ram = nullptr;
    s_store_ring = nullptr;
    s_store_seq = 0;
    s_trace_pc = s_trace_frame = nullptr;
    zero_all_tables();
    s_enabled = s_cpu_mode = s_projection_tracking = s_preserve_projection = s_culling = 0;
    s_position_fallback = 1;
    s_tolerance = 0.5f;
    s_suppress = 0;
    s_deferred_invalidate = 0;
    s_stats = PGXPStats{};
    g_pgxp_active = 0;
}
