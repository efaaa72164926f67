// NCLIP with its precise enhancements: the console's signed doubled area of the screen triangle,
// corrected from the precise vertex positions when geometry correction is on; a sign taken from
// the precise positions after every NCLIP and remembered for the last two, with the conditions
// under which it can be trusted; a sign from the homogeneous projection records in the GPU's
// projective mode; and the statistics tables the debug server reads.
#include <cstring>

#include "core/memory.h"
#include "debug.h"
#include "gte_internal.h"
#include "overlays.h"

namespace Velkaroth::GTE {
namespace {

// What one NCLIP left behind for the queries.
struct NclipMemory {
    i32 native = 0; // the MAC0 it returned after the geometry-correction step
    i8 sign = 0;    // precise sign
    u8 valid = 0;
    // Set when each vertex passed the checks in precise_sign and at least one native x was clamped
    // at a horizontal limit that the precise x lies beyond; the wide-sign queries need it.
    u8 horizontal_saturated = 0;
    u8 zero_safe = 0; // last only: a zero native area may be trusted to the precise sign
    u32 generation = 0;
};
NclipMemory s_last, s_previous;
i32 s_nclip_exact_enabled = 1;
u64 s_nclip_precise_hits, s_nclip_fallbacks, s_nclip_disagreements;
u32 s_nclip_func_dropped, s_nclip_site_dropped;
GTENclipStatEntry s_nclip_func[256], s_nclip_site[256];

// Returns 1, 0 or -1. The double overload gives 0 for a NaN as well, because both comparisons are
// false.
inline int sign_of(i64 v) { return (v > 0) - (v < 0); }
inline int sign_of(__int128 v) { return (v > 0) - (v < 0); }
inline int sign_of(double v) { return (v > 0.0) - (v < 0.0); }

// True while replaying or speculating. Remembered signs and site counters must then stay
// untouched, so that work which may be repeated or discarded leaves no trace.
inline bool side_effects_off() { return gte_replay_active() || precision_speculative_open(); }

// The entry for key: the first holding it or the first free one on its probe path; null when full.
GTENclipStatEntry *stat_entry(GTENclipStatEntry *table, u32 key, u32 *dropped) {
    // A multiplicative hash whose top 8 bits pick the first of 256 slots: key 1 gives 0x9E3779B1
    // >> 24 = 158. Probing wraps at 255, and it may stop at the first free slot because entries
    // are not removed one by one.
    const u32 start = (key * 0x9E3779B1u) >> 24;
    for (u32 k = 0; k < 256; ++k) {
        GTENclipStatEntry &e = table[(start + k) & 255];
        if (e.key == key) return &e;
        if (e.key == 0) {
            e.key = key;
            return &e;
        }
    }
    ++*dropped;
    return nullptr;
}

// In both callers, b means that the remembered precise sign could not be used, and a means that it
// was used and changed the outcome.
void site_note(u32 site, bool b, bool a) {
    GTENclipStatEntry *e = stat_entry(s_nclip_site, site, &s_nclip_site_dropped);
    if (!e) return;
    ++e->calls;
    if (b) ++e->count_b;
    if (a) ++e->count_a;
    e->last_frame = s_frame_count;
}

// Leaves out the clamp limits -1024 and 1023 themselves, since a coordinate sitting on a limit may
// have been cut off there.
inline bool in_screen(i32 v) { return v >= -1023 && v <= 1022; }

// Step 4 of the command: the precise sign and whether it can be trusted.
void precise_sign(const GTEState *s, i32 r) {
    i32 x[3], y[3];
    for (u32 i = 0; i < 3; ++i)
        if (!pgxp_get_gte_sxy_checked(i, s->SXY[i], 1, &x[i], &y[i])) {
            // One vertex without a precise position ends the attempt. gte_nclip has already
            // cleared s_last.valid, so the queries fall back to the native sign.
            ++s_nclip_fallbacks;
            return;
        }
    ++s_nclip_precise_hits;
    // Has the same orientation as the native formula in gte_nclip, so the signs compare directly.
    // A difference of two i32 values needs 33 bits and the products can pass 64, hence the 128-bit
    // arithmetic.
    const __int128 p = static_cast<__int128>(i64{x[1]} - x[0]) * (i64{y[2]} - y[0]) -
                       static_cast<__int128>(i64{x[2]} - x[0]) * (i64{y[1]} - y[0]);
    s_last.sign = static_cast<i8>(sign_of(p));
    s_last.valid = 1;
    s_last.generation = geometry_correction_generation();

    const u32 hs = gte_h_scaled(s->H);
    bool trusted = true, zero_safe = true, saturated = false, at_limit = false;
    for (int i = 0; i < 3; ++i) {
        const i32 sx = static_cast<i16>(s->SXY[i]), sy = static_cast<i16>(s->SXY[i] >> 16);
        const i32 px = x[i] >> 16, py = y[i] >> 16;
        // The depth queue holds four entries against three screen positions, so vertex i pairs
        // with SZ[i + 1].
        const u32 sz = s->SZ[i + 1];
        at_limit |= sx == -1024 || sx == 1023 || sy == -1024 || sy == 1023;
        // j holds the conditions without the match in x, so that a clamped x can be forgiven
        // below. It includes the trust left by earlier vertices, so one failure lasts to the end
        // of the loop.
        const bool j = trusted && sz >= hs / 2 && sz != 0 && py == sy && px >= -4095 && px <= 4095;
        trusted = j && px == sx;
        if (!in_screen(sx)) {
            zero_safe = false;
            // With sx = 1023 and px = 1500, px == sx has just failed, but the clamp explains the
            // difference and trust returns to j. With px = 1023 the vertex merely touches the
            // limit and does not count as saturated.
            if ((sx == 1023 && px >= 1024) || (sx == -1024 && px < -1024)) {
                saturated = true;
                trusted = j;
            }
        } else {
            // Stricter than the depth test in j: with hs = 4 and sz = 2 that one passes (2 >= 2),
            // while 4 < 4 fails here.
            zero_safe = zero_safe && in_screen(sy) && hs < 2 * sz;
        }
    }
    s_last.horizontal_saturated = trusted && saturated;
    s_last.zero_safe = zero_safe && trusted && !saturated && r == 0;

    // A native zero against a nonzero precise area counts as a disagreement; a precise zero never
    // does.
    const bool disagree = (p < 0 && r >= 0) || (p > 0 && r <= 0);
    if (disagree) ++s_nclip_disagreements;
    // Key 0 marks a free slot in the table, so an unknown store address is filed under 1.
    const u32 key = g_debug_last_store_pc ? g_debug_last_store_pc : 1;
    if (GTENclipStatEntry *e = stat_entry(s_nclip_func, key, &s_nclip_func_dropped)) {
        ++e->calls;
        if (disagree) ++e->count_a;
        if (at_limit) ++e->count_b;
        e->last_frame = s_frame_count;
    }
}

// The MAC0 comparison ties the question to the NCLIP that left this memory; a caller holding
// another value gets no answer.
bool answerable(const NclipMemory &m, i32 mac0) {
    return m.valid && m.horizontal_saturated && mac0 == m.native &&
           m.generation == geometry_correction_generation() && !side_effects_off();
}

} // namespace

void gte_nclip(GTEState *s, u32) {
    s->FLAG = 0;
    const i64 x0 = static_cast<i16>(s->SXY[0]), y0 = static_cast<i16>(s->SXY[0] >> 16);
    const i64 x1 = static_cast<i16>(s->SXY[1]), y1 = static_cast<i16>(s->SXY[1] >> 16);
    const i64 x2 = static_cast<i16>(s->SXY[2]), y2 = static_cast<i16>(s->SXY[2] >> 16);
    // Kept in 64 bits so that flag_mac0 sees the value before it is narrowed. The corners
    // (-32768,-32768), (32767,-32768), (-32768,32767) give 4294836225, which becomes -131071 in
    // the 32-bit result.
    const i64 m = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    flag_mac0(s, m);
    i32 r = static_cast<i32>(m);

    if (s_geom_enabled && !side_effects_off() && !psx_overlay_shadow_diff_active()) {
        i64 area = 0;
        // The native result stands unless the precise area is nonzero and has a different sign.
        if (pgxp_gte_nclip_precise(s->SXY, &area) && area != 0 && sign_of(area) != sign_of(i64{r})) {
            const bool culling = pgxp_culling() != 0;
            if (culling) {
                const u64 mag = area < 0 ? 0 - static_cast<u64>(area) : static_cast<u64>(area);
                // Rounds off 32 fraction bits and clamps to 1..0x7FFFFFFF so that the sign
                // survives. An area of -0x40000000 rounds to 0, is raised to 1 and ends as -1.
                u64 q = (mag + 0x80000000u) >> 32;
                q = q < 1 ? 1 : q > 0x7FFFFFFF ? 0x7FFFFFFF : q;
                r = area < 0 ? -static_cast<i32>(q) : static_cast<i32>(q);
            }
            pgxp_note_nclip(1, culling);
        }
    }

    // The history must shift before s_last is overwritten. It shifts during replay or speculation
    // too, but the older entry then becomes invalid.
    s_previous = s_last;
    s_previous.valid = s_last.valid && !side_effects_off();
    s_previous.zero_safe = 0;
    s_last.native = r;
    s_last.valid = s_last.horizontal_saturated = s_last.zero_safe = 0;
    if (gpu_ws_precise_nclip_enabled() && !side_effects_off()) precise_sign(s, r);

    if (gte_pose_projective_gate() && gpu_render_projective_enabled()) {
        float p[3][4];
        bool all = true;
        for (u32 i = 0; i < 3 && all; ++i)
            all = pgxp_get_gte_projection(i, s->SXY[i], p[i]) != 0;
        if (all) {
            // Determinant of the first three components of each record. When the third components
            // are 1 it equals the doubled area, so its sign has the same meaning as that of r.
            const double d = double(p[0][0]) * (double(p[1][1]) * p[2][2] - double(p[2][1]) * p[1][2]) -
                             double(p[0][1]) * (double(p[1][0]) * p[2][2] - double(p[2][0]) * p[1][2]) +
                             double(p[0][2]) * (double(p[1][0]) * p[2][1] - double(p[2][0]) * p[1][1]);
            const int sd = sign_of(d);
            // Replaces r by 1 or -1 when the signs differ. Such a value no longer equals
            // s_last.native, so the sign queries will not match it.
            if (sd != 0 && sd != sign_of(i64{r})) r = sd;
        }
    }
    s->MAC[0] = r;
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_nclip_forget_zero_safe() { s_last.zero_safe = 0; }

void gte_nclip_forget_precise() {
    // Clearing valid is enough to silence the queries, since each of them tests it before using a
    // sign.
    s_last.valid = s_last.zero_safe = 0;
    s_previous.valid = 0;
}

} // namespace Velkaroth::GTE

using namespace Velkaroth::GTE;

extern "C" {

int gte_nclip_exact_sign(i32 mac0, u32 site) {
    const int native = sign_of(i64{mac0});
    bool matched = false;
    int answer = native;
    if (s_nclip_exact_enabled && s_last.valid) {
        // A MAC0 that differs from the remembered one belongs to some other calculation, and its
        // own sign is returned.
        matched = mac0 == s_last.native;
        if (matched) answer = s_last.sign;
    }
    if (!side_effects_off()) site_note(site, !matched, matched && answer != native);
    return answer;
}

int gte_nclip_native_wide_sign(i32 mac0, i32 *sign_out) {
    // A return of 0 leaves *sign_out unwritten, so the caller must test the result first.
    if (!answerable(s_last, mac0)) return 0;
    if (sign_out) *sign_out = s_last.sign;
    return 1;
}

int gte_nclip_native_wide_previous_sign(i32 mac0, i32 *sign_out) {
    if (!answerable(s_previous, mac0)) return 0;
    if (sign_out) *sign_out = s_previous.sign;
    return 1;
}

int gte_nclip_zero_positive(i32 mac0, u32 site) {
    // Answers 1 only for a native zero that precise_sign marked zero_safe and whose precise area
    // is positive; in other cases the caller keeps its own handling of zero.
    const bool z = mac0 == 0 && s_last.native == 0 && s_nclip_exact_enabled &&
                   gpu_ws_precise_nclip_enabled() && s_last.valid && s_last.zero_safe &&
                   s_last.generation == geometry_correction_generation() && !side_effects_off() &&
                   !psx_overlay_shadow_diff_active();
    const bool positive = z && s_last.sign > 0;
    if (!side_effects_off()) site_note(site, !z, positive);
    return positive ? 1 : 0;
}

void gte_nclip_exact_set_enabled(int on) { s_nclip_exact_enabled = on != 0; }
int gte_nclip_exact_enabled(void) { return s_nclip_exact_enabled; }

void gte_nclip_precise_stats(u64 *hits, u64 *fallbacks, u64 *disagreements) {
    if (hits) *hits = s_nclip_precise_hits;
    if (fallbacks) *fallbacks = s_nclip_fallbacks;
    if (disagreements) *disagreements = s_nclip_disagreements;
}

static int copy_stats(const GTENclipStatEntry *table, GTENclipStatEntry *out, int cap) {
    int n = 0;
    // Packs the used slots together in hash order. A null out or a cap of zero or less yields 0.
    for (int i = 0; i < 256 && out && n < cap; ++i)
        if (table[i].key) out[n++] = table[i];
    return n;
}
int gte_nclip_func_stats(GTENclipStatEntry *out, int cap) { return copy_stats(s_nclip_func, out, cap); }
int gte_nclip_site_stats(GTENclipStatEntry *out, int cap) { return copy_stats(s_nclip_site, out, cap); }

void gte_nclip_stats_reset(void) {
    // Both tables are wiped whole, because freeing single slots would cut probe paths. The hit,
    // fallback and disagreement totals are kept.
    std::memset(s_nclip_func, 0, sizeof s_nclip_func);
    std::memset(s_nclip_site, 0, sizeof s_nclip_site);
    s_nclip_func_dropped = s_nclip_site_dropped = 0;
}

void gte_nclip_dropped(u32 *func_dropped, u32 *site_dropped) {
    if (func_dropped) *func_dropped = s_nclip_func_dropped;
    if (site_dropped) *site_dropped = s_nclip_site_dropped;
}

} // extern "C"
