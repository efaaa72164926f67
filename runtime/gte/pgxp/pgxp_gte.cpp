// Precise geometry tracking on the GTE side: the projection pushes a precise vertex into the
// screen FIFO's records, moves into the FIFO push plain records, SWC2 copies a screen register's
// record to memory, MVMVA in CPU mode derives exact scalars for its results, and precise NCLIP
// recomputes the winding from the precise positions. Record 15 (SXYP) always mirrors record 14.
#include <algorithm>
#include <cmath>

#include "pgxp_internal.h"

using namespace Velkaroth::PGXP;

namespace {

inline void mirror() { s_gte[15] = s_gte[14]; }

// Moves the two newer records down and leaves the old data in record 14, so a caller must fill
// record 14 next and then call mirror().
inline void push_fifo() {
    s_gte[12] = s_gte[13];
    s_gte[13] = s_gte[14];
}

// 16.16 from a double: below -2^28 clamps, above 0x0FFFFFFF saturates, else floor.
inline i32 to_16_16(double v) {
    // Both bounds are tested before the cast because converting a double outside the i32 range is
    // undefined. As 16.16 the result stays between -4096.0 and just under 4096.0.
    if (v < -268435456.0) return -0x10000000;
    if (v > 268435455.0) return 0x0FFFFFFF;
    return static_cast<i32>(std::floor(v));
}

// A matrix or vector element e read from one half of record r: its precise value when the record
// still describes e, else e itself.
double precise_half(const PGXPValue &r, int half, i16 e, bool *precise) {
    // The flag is only ever raised here, so one bool can gather the outcome of many calls. A
    // rejected record yields the plain integer and leaves the flag alone.
    const u32 valid = half ? PGXP_Y_VALID : PGXP_X_VALID, frac = half ? PGXP_Y_FRAC : PGXP_X_FRAC;
    const u32 h = half ? hi16(r.value) : lo16(r.value);
    if (live(r) && (r.flags & valid) && h == static_cast<u16>(e)) {
        const i32 p = half ? r.y : r.x;
        const double d = p / 65536.0 - e;
        // A fractional record may sit a little off the integer it was cut to: with e = 100, 100.75
        // passes and 102.0 fails. Without the fraction flag the whole part must equal e exactly.
        const bool ok = (r.flags & frac) ? (d > -1.0 && d < 2.0) : (p >> 16) == e;
        if (ok) {
            *precise = true;
            return p / 65536.0;
        }
    }
    return e;
}

// The exact value of a control or data register word w from its scalar or its record, as the CPU
// tracking reads registers.
bool register_scalar(const PGXPValue &r, const PGXPScalar &s, u32 w, double *out) {
    // The scalar is tried first, and it counts only while both its generation and its word match,
    // so a register that has since changed falls through to the record.
    if (s.generation == s_gen && s.value == w) {
        *out = s.scalar;
        return true;
    }
    // The record's x is a signed 16.16 low half, so a low half with its top bit set reads as
    // negative. For w = 0x9000, x gives -28672 and adding 65536 restores 36864; for 0xFFFF9000 the
    // negative value is already right.
    if (live(r) && r.value == w &&
        (r.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) &&
        (w < 0x10000u || is_sext16(w)) && static_cast<u32>(r.y) == (w & 0xFFFF0000u)) {
        *out = r.x / 65536.0 + ((w >= 0x8000u && w <= 0xFFFFu) ? 65536.0 : 0.0);
        return true;
    }
    return false;
}

constexpr u32 kMvmvaBase[3] = {0, 8, 16};
// Both tables are indexed by result component. Each overflow mask joins the positive and negative
// MAC overflow bits of the GTE FLAG register for that component.
constexpr u32 kMacOverflow[3] = {0x48000000u, 0x24000000u, 0x12000000u};
constexpr u32 kIrSaturated[3] = {0x1000000u, 0x800000u, 0x400000u};

} // namespace

extern "C" {

// ---- The projection's reports -------------------------------------------------------------

void pgxp_gte_push_sxy(i32 x, i32 y, u16 z, u32 word) {
    if (!g_pgxp_active) return;
    ++s_stats.produced;
    push_fifo();
    PGXPValue &r = s_gte[14];
    r.x = x;
    r.y = y;
    r.z = z;
    // Flags are assigned, not merged, which drops the unclamped and projection marks of the vertex
    // that held this slot. Those marks must therefore be set after the push. A z of 0 leaves the
    // depth flag off.
    r.flags = static_cast<u16>(PGXP_X_VALID | PGXP_Y_VALID | (z ? PGXP_Z_VALID : 0));
    r.value = word;
    r.generation = s_gen; // the projection floats keep their bytes; their flag is off
    mirror();
}

void pgxp_gte_mark_unclamped(u32 depth) {
    if (!g_pgxp_active) return;
    s_gte[14].flags |= PGXP_UNCLAMPED;
    // The depth borrows a projection slot without raising PGXP_PROJ_VALID, so
    // pgxp_get_gte_projection still refuses the record. A later pgxp_gte_set_projection overwrites
    // it.
    s_gte[14].projection[2] = static_cast<float>(depth);
    mirror();
}

void pgxp_gte_set_projection(const float p[4]) {
    if (!p || !g_pgxp_active || !s_projection_tracking) return;
    std::memcpy(s_gte[14].projection, p, sizeof s_gte[14].projection);
    s_gte[14].flags |= PGXP_PROJ_VALID;
    mirror();
}

// Returns 0 when the inputs don't fit together, 1 when nothing was saturated, and 2 when the
// position was recovered from values beyond the IR or SZ range. The outputs are written only on 1
// or 2.
int pgxp_project_precise(i64 mac1, i64 mac2, i64 mac3, int shift, int ir1, int ir2, u16 sz3, u32 h, i32 ofx,
                         i32 ofy, i64 scale_num, i64 scale_den, i32 *x_out, i32 *y_out) {
    const i64 depth = mac3 >> 12;
    if (shift != 12 || scale_den <= 0 || depth < 1) return 0;
    const bool in_range = (mac1 >> 12) == ir1 && (mac2 >> 12) == ir2 && depth <= 0xFFFF;
    if (in_range) {
        if (sz3 != depth) return 0;
    } else {
        constexpr i64 k43 = i64{1} << 43;
        auto sat16 = [](i64 v) { return std::clamp<i64>(v, -0x8000, 0x7FFF); };
        // Outside the normal range, the registers must hold exactly what saturation would give:
        // mac1 >> 12 = 40000 needs ir1 = 32767. The MACs must also fit in signed 44 bits; the
        // depth test above already bounds mac3 from below.
        if (!(mac3 < k43 && mac1 >= -k43 && mac1 < k43 && mac2 >= -k43 && mac2 < k43 &&
              s_preserve_projection && ir1 == sat16(mac1 >> 12) && ir2 == sat16(mac2 >> 12) &&
              sz3 == std::min<i64>(depth, 0xFFFF)))
            return 0;
    }
    // Mirrors the GTE divide limit: with h = 200 a depth of 100 is refused and 101 passes.
    if (!(i64{h} < 2 * depth)) return 0;
    // mac1 and mac3 both carry 12 fraction bits, which cancel in the quotient, and 65536 makes the
    // result 16.16. With mac1 = mac3, h = 256, an unscaled x and ofx at 160.0, x comes to 416.0.
    // The scale ratio applies to x alone.
    const double f = static_cast<double>(h) * 65536.0 / static_cast<double>(mac3);
    const double x =
        static_cast<double>(mac1) * f * static_cast<double>(scale_num) / static_cast<double>(scale_den) + ofx;
    const double y = static_cast<double>(mac2) * f + ofy;
    if (x_out) *x_out = to_16_16(x);
    if (y_out) *y_out = to_16_16(y);
    return in_range ? 1 : 2;
}

int pgxp_ppp_accept(i32 x, i32 y, u32 word) {
    const bool ok = window(x, slo16(word), lo16(word), false) && window(y, shi16(word), hi16(word), false);
    ++(ok ? s_stats.ppp_produced : s_stats.ppp_window_fallback);
    return ok;
}

// ---- Moves and commands -------------------------------------------------------------------

void pgxp_gte_reg_written(u32 reg, u32 value) {
    // A write to 15 pushes the FIFO, while a write to 14 replaces the newest entry in place. Both
    // refresh the mirror; other registers need no mirroring.
    if (reg > 31 || s_suppress) return;
    if (reg == 15) {
        push_fifo();
        clear(s_gte[14], value);
        mirror();
    } else if (reg == 14) {
        clear(s_gte[14], value);
        mirror();
    } else {
        clear(s_gte[reg], value);
    }
}

void pgxp_gte_op_end(u32 code) {
    if (!g_pgxp_active) return;
    s_gte_s[24].generation = 0;
    // NCLIP, AVSZ3 and AVSZ4 leave IR and MAC1-3 alone, and MVMVA sets its own scalars in
    // pgxp_gte_mvmva. Other commands overwrite these registers, so their old scalars are retired
    // by generation 0.
    if (code == 0x06 || code == 0x12 || code == 0x2D || code == 0x2E) return;
    for (u32 r : {8u, 9u, 10u, 11u, 25u, 26u, 27u})
        s_gte_s[r].generation = 0;
}

void pgxp_gte_mvmva(const PGXPMvmvaRecord *m) {
    if (!g_pgxp_active || !m) return;
    // Kept as a lambda because the clearing has to wait: with v = 3 the input vector is read from
    // the same IR records and scalars that are cleared here.
    auto clear_results = [m] {
        for (int i = 0; i < 3; ++i) {
            clear(s_gte[9 + i], static_cast<u32>(m->ir[i]));
            clear(s_gte[25 + i], static_cast<u32>(m->mac[i]));
            s_gte_s[9 + i].generation = s_gte_s[25 + i].generation = 0;
        }
    };
    // mx = 3 has no entry in kMvmvaBase, so this test also guards that index.
    if (!s_cpu_mode || m->mx == 3 || m->cv == 2) return clear_results();

    bool precise = false;
    double M[9], V[3], T[3];
    const u32 k = kMvmvaBase[m->mx];
    // Elements are packed two to a control register, even ones in the low half: element 5 is the
    // high half of k + 2, and element 8 the low half of k + 4.
    for (int e = 0; e < 9; ++e)
        M[e] = precise_half(s_gtc[k + e / 2], e & 1, m->matrix[e], &precise);
    for (int j = 0; j < 3; ++j) {
        const i16 e = m->vector[j];
        if (m->v < 3) {
            // Each vector takes two registers, x and y sharing the first and z in the low half of
            // the second, so z of vector 1 is in register 3.
            const u32 reg = 2 * m->v + (j == 2 ? 1 : 0);
            V[j] = precise_half(s_gte[reg], j == 1 ? 1 : 0, e, &precise);
        } else {
            // IR words are compared sign-extended, so -5 is looked up as 0xFFFFFFFB. No 65536
            // correction is needed, since such a word is never between 0x8000 and 0xFFFF.
            const u32 w = static_cast<u32>(i32{e});
            const PGXPValue &r = s_gte[9 + j];
            const PGXPScalar &s = s_gte_s[9 + j];
            if (s.generation == s_gen && s.value == w) {
                V[j] = s.scalar;
                precise = true;
            } else if (live(r) && r.value == w &&
                       (r.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) &&
                       static_cast<u32>(r.y) == (w & 0xFFFF0000u)) {
                V[j] = r.x / 65536.0;
                precise = true;
            } else {
                V[j] = e;
            }
        }
    }
    for (int j = 0; j < 3; ++j) {
        const i64 t = m->translation[j];
        T[j] = static_cast<double>(t);
        if (m->cv == 0 || m->cv == 1) {
            const u32 reg = (m->cv == 0 ? 5u : 13u) + static_cast<u32>(j);
            double s;
            // The translation arrives scaled by 4096, so it is shifted down to match the register
            // word, and the scalar is scaled back up to add to the matrix products.
            if (register_scalar(s_gtc[reg], s_gtc_s[reg], static_cast<u32>(static_cast<i32>(t >> 12)), &s)) {
                T[j] = s * 4096.0;
                precise = true;
            }
        }
    }
    clear_results();
    // With no precise input the result would equal the integer one, so the cleared records are
    // enough.
    if (!precise) return;

    const u32 flag = static_cast<u32>(m->flag);
    for (int i = 0; i < 3; ++i) {
        if (flag & kMacOverflow[i]) continue;
        // The integer sum is redone and must reproduce the reported MAC, otherwise the scalar
        // would describe a different result.
        i64 sum = m->translation[i];
        for (int j = 0; j < 3; ++j)
            sum += i64{m->matrix[3 * i + j]} * m->vector[j];
        if ((sum >> m->shift) != m->mac[i]) continue;
        // With a row of 4096, 0, 0, no translation, V[0] = 10.5 and shift 12, K is 43008 / 4096 =
        // 10.5 where the integer MAC holds 10.
        const double K = (((T[i] + M[3 * i] * V[0]) + M[3 * i + 1] * V[1]) + M[3 * i + 2] * V[2]) /
                         (m->shift == 12 ? 4096.0 : 1.0);
        s_gte_s[25 + i] = PGXPScalar{K, static_cast<u32>(m->mac[i]), s_gen};
        // IR gets the scalar only if it equals MAC, because a clamped IR no longer stands for K.
        if (!(flag & kIrSaturated[i]) && m->ir[i] == m->mac[i])
            s_gte_s[9 + i] = PGXPScalar{K, static_cast<u32>(m->ir[i]), s_gen};
    }
}

// ---- Stores of screen registers -----------------------------------------------------------

void pgxp_store_gte_reg(u32 addr, u32 reg) {
    if (!g_pgxp_active) return;
    const PGXPValue &src = s_gte[reg & 31];
    // A dead source returns before the memory record is touched or the store counted.
    if (!live(src)) return;
    PGXPValue *m = pgxp_ptr_w(addr);
    if (!m) return;
    ++s_stats.swc2_stores;
    *m = src;
}

int pgxp_store_flagged_gte_sxy(u32 addr, u32 reg, u32 native, u32 stored) {
    if (!g_pgxp_active || reg < 12 || reg > 15 || (addr & 3)) return 0;
    // The stored word may differ from the register only in the top five bits of each half.
    if (((native ^ stored) & 0x07FF07FFu) != 0) return 0;
    const PGXPValue &src = s_gte[reg];
    constexpr u32 kNeed = PGXP_X_VALID | PGXP_Y_VALID | PGXP_Z_VALID;
    if (!live(src) || src.value != native || src.z == 0 || (src.flags & kNeed) != kNeed) return 0;
    // The precise position moves by the same whole-pixel step as the word: a low half going from
    // 0x0010 to 0x0810 adds 2048, so 16.5 becomes 2064.5. The sum is 64-bit so that the range test
    // below can catch overflow.
    const i64 x = i64{slo16(stored) - slo16(native)} * 65536 + src.x;
    const i64 y = i64{shi16(stored) - shi16(native)} * 65536 + src.y;
    if (x < INT32_MIN || x > INT32_MAX || y < INT32_MIN || y > INT32_MAX) return 0;
    PGXPValue *m = pgxp_ptr_w(addr);
    if (!m) return 0;
    *m = src;
    m->value = stored;
    m->x = static_cast<i32>(x);
    m->y = static_cast<i32>(y);
    return 1;
}

// ---- NCLIP and the GTE's readers ----------------------------------------------------------

int pgxp_gte_nclip_precise(const u32 words[3], i64 *out) {
    if (!g_pgxp_active || !words) return 0;
    i64 x[3], y[3];
    for (int i = 0; i < 3; ++i) {
        const PGXPValue &r = s_gte[12 + i];
        // One unusable vertex rejects the whole triangle, since mixing precise and integer corners
        // could flip the winding.
        if (!live(r) || (r.flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID) ||
            r.value != words[i] || accept(r.x, r.y, slo16(words[i]), shi16(words[i]), words[i], r.flags) != 0)
            return 0;
        x[i] = r.x;
        y[i] = r.y;
    }
    // The product of two 16.16 differences has 32 fraction bits: corners (0,0), (1,0), (0,1) give
    // 2^32, where the integer NCLIP gives 1.
    if (out) *out = (y[2] - y[0]) * (x[1] - x[0]) + (x[0] - x[2]) * (y[1] - y[0]);
    ++s_stats.nclip_precise;
    return 1;
}

void pgxp_note_nclip(int disagree, int corrected) {
    if (disagree) ++s_stats.nclip_disagree;
    if (corrected) ++s_stats.nclip_corrected;
}

// Index 3 reads the SXYP mirror. The word is compared only when check is nonzero, and on a 0
// return the outputs are left unwritten.
int pgxp_get_gte_sxy_checked(u32 index, u32 word, int check, i32 *x, i32 *y) {
    if (index > 3) return 0;
    const PGXPValue &r = s_gte[12 + index];
    if (!live(r) || (r.flags & (PGXP_X_VALID | PGXP_Y_VALID)) != (PGXP_X_VALID | PGXP_Y_VALID)) return 0;
    if (check && r.value != word) return 0;
    if (x) *x = r.x;
    if (y) *y = r.y;
    return 1;
}

int pgxp_get_gte_sxy(u32 index, i32 *x, i32 *y) { return pgxp_get_gte_sxy_checked(index, 0, 0, x, y); }

int pgxp_get_gte_projection(u32 index, u32 word, float out[4]) {
    if (index > 3 || !s_enabled || !s_projection_tracking) return 0;
    const PGXPValue &r = s_gte[12 + index];
    constexpr u32 kNeed = PGXP_X_VALID | PGXP_Y_VALID | PGXP_PROJ_VALID;
    // The word must match here without exception, so floats of an earlier vertex are not returned
    // for a different screen word.
    if (!live(r) || r.value != word || (r.flags & kNeed) != kNeed) return 0;
    if (out) std::memcpy(out, r.projection, sizeof r.projection);
    return 1;
}

void pgxp_test_seed_gte_sxy(u32 index, u32 value, i32 x, i32 y, u16 z, int is_live) {
    if (index > 3) return;
    PGXPValue &r = s_gte[12 + index];
    r.x = x;
    r.y = y;
    r.z = z;
    r.value = value;
    r.flags = static_cast<u16>(z ? 7 : 3);
    // Generation 0 marks the record as dead, the same convention pgxp_gte_op_end uses for scalars.
    r.generation = is_live ? s_gen : 0;
}

void pgxp_test_get_gte_sxy(u32 index, u32 *value, i32 *x, i32 *y, i16 *z, u8 *is_live) {
    if (index > 3) return;
    const PGXPValue &r = s_gte[12 + index];
    if (value) *value = r.value;
    if (x) *x = r.x;
    if (y) *y = r.y;
    if (z) *z = static_cast<i16>(r.z);
    // Either coordinate flag is enough here, whereas the other readers demand both.
    if (is_live) *is_live = live(r) && (r.flags & (PGXP_X_VALID | PGXP_Y_VALID)) ? 1 : 0;
}

} // extern "C"
