// Precise geometry tracking through interpreted CPU instructions: loads and stores carry a record
// between a register and a memory word, COP2 moves carry it between the register files, and ALU,
// shift and multiply/divide instructions derive a new record where the result is still a
// coordinate. In CPU mode each register also keeps an exact real-valued scalar through arithmetic,
// turned back into a 16.16 coordinate when it is stored. The switch the interpreter tests lives
// here with the five hooks, so that a test can link its own recording hooks in their place.
#include <cmath>
#include <optional>

#include "pgxp_internal.h"

// Tested on entry to each of the five hooks. It is 1 only while tracking is enabled and not
// suppressed.
int g_pgxp_active;

namespace Velkaroth::PGXP {
namespace {

// ---- Instruction fields -------------------------------------------------------------------

struct Insn {
    // Splits a MIPS instruction word into its fields, with the immediate sign-extended. 0x2442FFFC
    // gives op 9, rs 2, rt 2 and imm -4.
    u32 op, rs, rt, rd, sa, fn;
    i32 imm;
    explicit Insn(u32 w)
        : op(w >> 26), rs((w >> 21) & 31), rt((w >> 16) & 31), rd((w >> 11) & 31), sa((w >> 6) & 31),
          fn(w & 63), imm(static_cast<i16>(w)) {}
};

// Indexed by half: 0 is the low halfword held in x, 1 the high halfword held in y. kValid below
// uses the same order.
constexpr u32 kFrac[2] = {PGXP_X_FRAC, PGXP_Y_FRAC};

// SLL, SRL, SRA and their variable forms.
inline bool is_shift(u32 fn) { return fn <= 7 && fn != 1 && fn != 5; }
constexpr u32 kValid[2] = {PGXP_X_VALID, PGXP_Y_VALID};

// ---- Operands -----------------------------------------------------------------------------

inline bool usable_x(const PGXPValue &r, u32 w) {
    // Only the half in question has to match the register word, so x stays usable after y has gone
    // stale, and the other way round.
    return live(r) && (r.flags & (PGXP_X_VALID | PGXP_UNCLAMPED)) == PGXP_X_VALID && lo16(r.value) == lo16(w);
}
inline bool usable_y(const PGXPValue &r, u32 w) {
    return live(r) && (r.flags & (PGXP_Y_VALID | PGXP_UNCLAMPED)) == PGXP_Y_VALID && hi16(r.value) == hi16(w);
}
// Without a usable record the native halfword itself becomes the 16.16 value: 0x0005000A gives x =
// 10.0 here and y = 5.0 in ty.
inline i32 tx(const PGXPValue &r, u32 w) { return usable_x(r, w) ? r.x : static_cast<i32>(lo16(w) << 16); }
inline i32 ty(const PGXPValue &r, u32 w) { return usable_y(r, w) ? r.y : static_cast<i32>(w & 0xFFFF0000u); }

// The fractional flags a derived record inherits from operand r seen as word w.
inline u16 derived_bits(const PGXPValue &r, u32 w) {
    if (!live(r) || (r.flags & PGXP_UNCLAMPED)) return 0;
    u16 f = 0;
    if ((r.flags & (PGXP_X_VALID | PGXP_X_FRAC)) == (PGXP_X_VALID | PGXP_X_FRAC) && lo16(r.value) == lo16(w))
        f |= PGXP_X_FRAC;
    if ((r.flags & (PGXP_Y_VALID | PGXP_Y_FRAC)) == (PGXP_Y_VALID | PGXP_Y_FRAC) && hi16(r.value) == hi16(w))
        f |= PGXP_Y_FRAC;
    return f;
}

// Accepts null as no depth, and treats a z of 0 the same way.
inline bool usable_depth(const PGXPValue *r) {
    return r && live(*r) && (r->flags & PGXP_Z_VALID) && r->z != 0;
}

// A scalar counts only for the word it was computed with, so a register changed behind the hooks'
// back does not pick up an old value.
inline bool scalar_current(const PGXPScalar &s, u32 w) { return s.generation == s_gen && s.value == w; }
inline void invalidate(PGXPScalar &s) { s.generation = 0; }
inline void set_scalar(PGXPScalar &s, double v, u32 w) { s = PGXPScalar{v, w, s_gen}; }

// The exact value of register r holding w: its scalar, else a record that is a precise 16-bit
// quantity with an exact high half.
std::optional<double> gpr_scalar(u32 r, u32 w) {
    // Register 0 yields nothing; the arithmetic below supplies 0.0 for it.
    if (r == 0) return std::nullopt;
    if (scalar_current(s_gpr_s[r], w)) return s_gpr_s[r].scalar;
    const PGXPValue &p = s_gpr[r];
    // The record's x is the low half read as signed. For a zero-extended word such as 0xFFF0, an x
    // of -16.0 therefore needs 65536 added to give 65520.
    if (live(p) && p.value == w &&
        (p.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) &&
        (w < 0x10000u || is_sext16(w)) && static_cast<u32>(p.y) == (w & 0xFFFF0000u))
        return p.x / 65536.0 + ((w >= 0x8000u && w <= 0xFFFFu) ? 65536.0 : 0.0);
    return std::nullopt;
}

// Widens to 64 bits so that the overflow checks can compare the true result with the wrapped one.
inline i64 s32(u32 w) { return static_cast<i32>(w); }

// ---- Bitwise operations -------------------------------------------------------------------

// Carries one half of operand p (seen as word w) into d for result r when the operation left the
// coordinate bits 0-10 of that half alone.
bool carry_field(int half, const PGXPValue *p, u32 w, PGXPValue &d, u32 r) {
    if (!p || !live(*p) || (p->flags & PGXP_UNCLAMPED)) return false;
    const u32 pw = half ? hi16(p->value) : lo16(p->value), g = half ? hi16(w) : lo16(w);
    if (!(p->flags & kValid[half]) || pw != g) return false;
    const i32 pv = half ? p->y : p->x;
    const i32 c = static_cast<i16>(g);
    // Distance in 16.16 between the precise position and the native halfword; too large a distance
    // means that the record no longer describes this word.
    const i64 dist = i64{pv} - i64{c} * 65536;
    bool ok;
    // A set fraction flag means that the integer part may differ from the native one, so nearly 1
    // below to nearly 2 above is accepted.
    if (p->flags & kFrac[half]) {
        ok = dist >= -0xFFFF && dist <= 0x1FFFF;
    } else {
        // Without the flag the integer parts must agree, unless projections are preserved and the
        // native value lies inside the screen limits; then nearly 4 below to nearly 5 above will
        // do.
        const i32 s = sext11(g);
        if (s_preserve_projection && s >= -1023 && s <= 1022 && ((g ^ static_cast<u32>(s)) & 0x1800u) == 0)
            ok = dist >= -0x3FFFF && dist <= 0x4FFFF;
        else
            ok = (pv >> 16) == c;
    }
    const u32 rh = half ? hi16(r) : lo16(r);
    if (!ok || ((g ^ rh) & 0x7FFu) != 0) return false;
    // Moves the position by whatever the upper bits changed. A native 0x0005 at 5.25 that becomes
    // 0x0805 gives 0x00054000 + 0x08000000, or 2053.25. Unsigned arithmetic keeps wrapping
    // defined.
    const i32 moved = static_cast<i32>(static_cast<u32>(pv) + ((rh - g) << 16));
    (half ? d.y : d.x) = moved;
    d.flags |= kValid[half] | (p->flags & kFrac[half]);
    return true;
}

void alu_bitwise(PGXPValue &d, const PGXPValue *p, u32 pw, const PGXPValue *q, u32 qw, u32 r) {
    // d is cleared before p and q are read, so neither may point at d; the callers pass copies.
    clear(d, r);
    // Puts the operand that has depth first, so that its halves are preferred when both operands
    // could supply one.
    if (!usable_depth(p) && usable_depth(q)) {
        std::swap(p, q);
        std::swap(pw, qw);
    }
    const PGXPValue *from[2] = {nullptr, nullptr};
    for (int half = 0; half < 2; ++half) {
        if (carry_field(half, p, pw, d, r)) {
            from[half] = p;
        } else if (carry_field(half, q, qw, d, r)) {
            // A result half of zero is exact whatever the operands were. Masking 0x00200010 with
            // 0xFFFF keeps x and gives y = 0.
            from[half] = q;
        } else if (half == 0 ? lo16(r) == 0 : r <= 0xFFFFu) {
            (half ? d.y : d.x) = 0;
            d.flags |= kValid[half];
        }
    }
    // Depth belongs to one whole vertex, so it survives only when both halves came from the same
    // operand and the other one has no depth.
    const PGXPValue *both = from[0] && from[0] == from[1] ? from[0] : nullptr;
    if (both && (d.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) &&
        usable_depth(both) && !usable_depth(both == p ? q : p)) {
        d.z = both->z;
        d.flags |= PGXP_Z_VALID;
    }
}

// Depth of p carried into d when d is fully precise and q brings no depth of its own.
void keep_depth(PGXPValue &d, const PGXPValue &p, const PGXPValue *q) {
    // Used by addition and subtraction: adding an offset without depth keeps the vertex depth,
    // while combining two operands that both have one drops it.
    if ((d.flags & (PGXP_X_VALID | PGXP_Y_VALID)) == (PGXP_X_VALID | PGXP_Y_VALID) && usable_depth(&p) &&
        !usable_depth(q)) {
        d.z = p.z;
        d.flags |= PGXP_Z_VALID;
    }
}

// ---- ALU: the scalar step -----------------------------------------------------------------

std::optional<double> alu_scalar(const Insn &i, u32 result, u32 a, u32 b) {
    if (i.op == 0x08 || i.op == 0x09) {
        if (i.rs == 0) return std::nullopt;
        const auto s = gpr_scalar(i.rs, a);
        // The scalar follows only if the 32-bit sum did not wrap. 0x7FFFFFFF + 1 gives 2147483648
        // against a result of -2147483648 and is refused.
        if (s && s32(a) + i.imm == s32(result)) return *s + i.imm;
        return std::nullopt;
    }
    if (i.op != 0) return std::nullopt;
    if (is_shift(i.fn)) {
        if (i.rt == 0) return std::nullopt;
        // For shifts, a is the value of rt and b the value of rs, which holds the count in the
        // variable forms.
        const auto s = gpr_scalar(i.rt, a);
        if (!s) return std::nullopt;
        const u32 k = (i.fn & 4) ? (b & 31) : i.sa;
        const double f = std::ldexp(1.0, static_cast<int>(k));
        // A left shift that pushes significant bits out is no longer a multiplication, so the
        // scalar is dropped.
        if ((i.fn & 3) == 0)
            return s32(a) * (i64{1} << k) == s32(result) ? std::optional(*s * f) : std::nullopt;
        // A logical right shift of a negative word is not a division. Otherwise the lost bits are
        // kept as a fraction: 5 >> 1 is 2 in the register and 2.5 in the scalar.
        if ((i.fn & 3) == 2 && s32(a) < 0) return std::nullopt;
        return *s / f;
    }
    switch (i.fn) {
    case 0x10:
    case 0x12: {
        // MFHI and MFLO take the scalar that psx_pgxp_muldiv or a move to HI or LO left there,
        // provided it still matches the word read.
        const PGXPScalar &h = s_gpr_s[i.fn == 0x10 ? kHi : kLo];
        return scalar_current(h, result) ? std::optional(h.scalar) : std::nullopt;
    }
    case 0x11:
    case 0x13:
        return gpr_scalar(i.rs, result);
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: {
        const auto sa = gpr_scalar(i.rs, a), sb = gpr_scalar(i.rt, b);
        // With two native operands there is no extra precision to carry. With one, the other joins
        // in as a plain integer.
        if (!sa && !sb) return std::nullopt;
        const double va = sa ? *sa : i.rs ? static_cast<double>(s32(a)) : 0.0;
        const double vb = sb ? *sb : i.rt ? static_cast<double>(s32(b)) : 0.0;
        const bool sub = i.fn >= 0x22;
        if ((sub ? s32(a) - s32(b) : s32(a) + s32(b)) != s32(result)) return std::nullopt;
        return sub ? va - vb : va + vb;
    }
    case 0x25:
        // OR with register 0 is a register move and keeps the value; OR of two real registers has
        // no arithmetic meaning here.
        if (i.rs == 0) return gpr_scalar(i.rt, result);
        if (i.rt == 0) return gpr_scalar(i.rs, result);
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

// ---- ALU: the record step -----------------------------------------------------------------

// A shift by 16 moves one precise half into the other.
void shift_record(const Insn &i, PGXPValue &d, const PGXPValue &T, u32 result, u32 a, u32 b) {
    const PGXPValue t = T;
    clear(d, result);
    const u32 k = (i.fn & 4) ? (b & 31) : i.sa;
    // Other shift counts mix bits of the two halves, so the record ends here, although alu_scalar
    // may still follow the value.
    if (!s_cpu_mode || k != 16 || !live(t)) return;
    if ((i.fn & 3) == 0) {
        // Shifting left by 16 turns x into y and leaves an exact zero low half; the fraction flag
        // changes sides with it.
        if (usable_x(t, a)) {
            d.y = t.x;
            d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((t.flags & PGXP_X_FRAC) ? PGXP_Y_FRAC : 0);
        } else {
            d.flags = PGXP_X_VALID;
        }
    } else {
        // After a right shift the high half is pure sign or zero fill, so it is exact even if the
        // old y was unusable.
        d.y = static_cast<i32>(result & 0xFFFF0000u);
        if (usable_y(t, a)) {
            d.x = t.y;
            d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((t.flags & PGXP_Y_FRAC) ? PGXP_X_FRAC : 0);
        } else {
            d.flags = PGXP_Y_VALID;
        }
    }
}

void alu_record(const Insn &i, PGXPValue &d, const PGXPValue &R, const PGXPValue &T, u32 result, u32 a,
                u32 b) {
    const bool cpu = s_cpu_mode != 0;
    auto copy_of = [&](const PGXPValue &src) {
        if (live(src)) {
            d = src;
            validate(d, result);
        } else {
            clear(d, result);
        }
    };
    if (i.op != 0) {
        switch (i.op) {
        case 0x0C:
        case 0x0D:
        case 0x0E:
            alu_bitwise(d, &R, a, nullptr, 0, result);
            // ORI into an empty low half places a constant there, as in LUI 0x0010 then ORI
            // 0x0020, which gives y = 16.0 and x = 32.0. The shift discards the sign extension of
            // imm.
            if (i.op == 0x0D && lo16(a) == 0 && !(d.flags & PGXP_X_VALID)) {
                d.x = static_cast<i32>(static_cast<u32>(i.imm) << 16);
                d.flags |= PGXP_X_VALID;
            }
            return;
        case 0x0F:
            clear(d, result);
            d.y = static_cast<i32>(result & 0xFFFF0000u);
            d.flags = PGXP_X_VALID | PGXP_Y_VALID;
            return;
        case 0x08:
        case 0x09: {
            if (i.imm == 0) return copy_of(R);
            // Detects a carry or borrow out of the low half. 5 + -3 wraps to 2 and passes; 2 + -3
            // gives 0xFFFFFFFF, which would have changed the high half too, so the record is
            // cleared.
            const u32 low = lo16(a) + static_cast<u32>(i.imm);
            const bool ux = usable_x(R, a), uy = usable_y(R, a);
            if (!cpu || low > 0xFFFFu || !live(R) || !(ux || uy)) return clear(d, result);
            const PGXPValue r = R;
            clear(d, result);
            d.x = static_cast<i32>(static_cast<u32>(tx(r, a)) + (static_cast<u32>(i.imm) << 16));
            d.y = ty(r, a);
            d.flags = PGXP_X_VALID | PGXP_Y_VALID | derived_bits(r, a);
            d.generation = r.generation;
            // Depth stays with the moved vertex only when both of its halves were precise and the
            // word is unchanged.
            if (ux && (r.flags & (PGXP_Y_VALID | PGXP_Z_VALID)) == (PGXP_Y_VALID | PGXP_Z_VALID) &&
                r.value == a && r.z != 0) {
                d.z = r.z;
                d.flags |= PGXP_Z_VALID;
            }
            return;
        }
        default:
            return clear(d, result);
        }
    }
    if (is_shift(i.fn)) return shift_record(i, d, T, result, a, b);
    switch (i.fn) {
    case 0x11:
    case 0x13:
        // MTHI and MTLO: psx_pgxp_alu has already redirected d to the HI or LO entry.
        if (i.rs != 0 && cpu && live(R)) return copy_of(R);
        return clear(d, result);
    case 0x10:
    case 0x12: {
        const PGXPValue &h = s_gpr[i.fn == 0x10 ? kHi : kLo];
        if (cpu && live(h)) return copy_of(h);
        return clear(d, result);
    }
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23: {
        if (i.rt == 0) return copy_of(R);
        const bool add = i.fn <= 0x21;
        // Adding to register 0 is a move. Subtracting from it is a negation, so that goes through
        // the full calculation.
        if (i.rs == 0 && add) return copy_of(T);
        // Both packed halves are handled at once, which holds only without a carry or borrow
        // between them. 0x00020003 with x = 3.25 and y = 2.5, plus 0x00010001, gives x = 4.25 and
        // y = 3.5.
        const u32 low = add ? lo16(a) + lo16(b) : lo16(a) - lo16(b);
        if (!cpu || low >= 0x10000u || low != lo16(result) ||
            !(usable_x(R, a) || usable_y(R, a) || usable_x(T, b) || usable_y(T, b)))
            return clear(d, result);
        const PGXPValue r = R, t = T;
        clear(d, result);
        const u32 x0 = static_cast<u32>(tx(r, a)), x1 = static_cast<u32>(tx(t, b));
        const u32 y0 = static_cast<u32>(ty(r, a)), y1 = static_cast<u32>(ty(t, b));
        d.x = static_cast<i32>(add ? x0 + x1 : x0 - x1);
        d.y = static_cast<i32>(add ? y0 + y1 : y0 - y1);
        d.flags = derived_bits(r, a) | derived_bits(t, b) | PGXP_X_VALID | PGXP_Y_VALID;
        // In a subtraction only the left operand can pass its depth on; in an addition either may.
        if (usable_x(r, a) && (r.flags & PGXP_Y_VALID) && r.value == a)
            keep_depth(d, r, &t);
        else if (add && usable_x(t, b) && (t.flags & PGXP_Y_VALID) && t.value == b)
            keep_depth(d, t, &r);
        return;
    }
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
        if (i.fn == 0x25 && (i.rs == 0 || i.rt == 0)) return copy_of(i.rs == 0 ? T : R);
        {
            const PGXPValue r = R, t = T;
            alu_bitwise(d, &r, a, &t, b, result);
        }
        return;
    default:
        return clear(d, result);
    }
}

} // namespace
} // namespace Velkaroth::PGXP

using namespace Velkaroth::PGXP;

extern "C" {

// ---- Loads and stores ---------------------------------------------------------------------

void psx_pgxp_load(CPUState *, u32 insn, u32 addr, u32 value) {
    if (!g_pgxp_active) return;
    const Insn i(insn);
    if (i.rt == 0) return;
    // Records in memory hold no scalar, so whatever the register had belongs to its old content.
    invalidate(s_gpr_s[i.rt]);
    PGXPValue &d = s_gpr[i.rt];
    // LW, or an LWL or LWR whose alignment makes it replace the entire register on this
    // little-endian machine.
    const bool whole = i.op == 0x23 || (i.op == 0x22 && (addr & 3) == 3) || (i.op == 0x26 && (addr & 3) == 0);
    if (whole) {
        // The writable lookup is needed because validate takes the memory record itself and may
        // alter it, which an open checkpoint has to log.
        PGXPValue *m = pgxp_ptr_w(addr);
        if (m && live(*m)) {
            validate(*m, value);
            d = *m;
        } else {
            clear(d, value);
        }
        return;
    }
    clear(d, value);
    // Only LH and LHU go on; byte loads and partial LWL and LWR keep a record without precise
    // halves.
    if (i.op != 0x21 && i.op != 0x25) return;
    // The sign or zero extension of a halfword is exact.
    d.y = static_cast<i32>(value & 0xFFFF0000u);
    d.flags = PGXP_Y_VALID;
    const PGXPValue *m = pgxp_ptr(addr);
    if (!m || !live(*m) || (m->flags & PGXP_UNCLAMPED)) return;
    // Bit 1 of the address selects the half, so a halfword at offset 2 takes its position from y
    // and delivers it in x.
    const int h = (addr >> 1) & 1;
    const u32 half = h ? hi16(m->value) : lo16(m->value);
    if ((m->flags & kValid[h]) && half == lo16(value)) {
        d.x = h ? m->y : m->x;
        d.flags = PGXP_X_VALID | PGXP_Y_VALID | ((m->flags & kFrac[h]) ? PGXP_X_FRAC : 0);
    }
}

void psx_pgxp_store(CPUState *, u32 insn, u32 addr, u32 value) {
    if (!g_pgxp_active) return;
    const Insn i(insn);
    PGXPValue *m = pgxp_ptr_w(addr);
    if (!m) return;
    const int h = (addr >> 1) & 1;
    const bool whole = i.op == 0x2B || (i.op == 0x2A && (addr & 3) == 3) || (i.op == 0x2E && (addr & 3) == 0);
    PGXPValue &src = s_gpr[i.rt];
    // Read before validate can change the source, so that the store ring shows the flags as the
    // instruction found them.
    const u16 src_flags = i.rt ? src.flags : 0;
    const bool src_live = i.rt != 0 && live(src);
    if (whole) {
        if (src_live) {
            validate(src, value);
            *m = src;
        } else {
            clear(*m, value);
        }
        const PGXPScalar &sc = s_gpr_s[i.rt];
        // In CPU mode a current scalar replaces the record just copied, and with it any depth. The
        // value must be a sign-extended 16-bit number to fit the 16.16 field.
        if (s_cpu_mode && i.rt != 0 && scalar_current(sc, value) && is_sext16(value)) {
            const double diff = sc.scalar - static_cast<double>(s32(value));
            // The real value may lie up to 1 below or 2 above the stored integer, bounds excluded,
            // which leaves room for rounding; beyond that they are taken as unrelated.
            if (diff > -1.0 && diff < 2.0) {
                const double fl = std::floor(sc.scalar);
                clear(*m, value);
                m->x = static_cast<i32>(std::floor(sc.scalar * 65536.0));
                m->y = static_cast<i32>(value & 0xFFFF0000u);
                // The fraction flag marks a differing integer part, not a mere fraction. Storing 2
                // with scalar 2.5 gives x = 0x28000 without the flag; with scalar 3.25 the flag is
                // set.
                m->flags =
                    PGXP_X_VALID | PGXP_Y_VALID | (fl != static_cast<double>(s32(value)) ? PGXP_X_FRAC : 0);
            }
        }
        store_ring_note(addr, value, 0x2B, i.rt, src_live, src_flags, *m);
        return;
    }
    if (i.op == 0x28) {
        if (!live(*m)) return;
        const u32 lane = (addr & 3) * 8;
        // SB patches one byte so that the tracked word keeps up with memory, then drops the half
        // it lies in. At offset 2, 0xAA turns 0x11223344 into 0x11AA3344; y loses its flags and x
        // keeps them.
        m->value = (m->value & ~(0xFFu << lane)) | ((value & 0xFFu) << lane);
        m->z = 0;
        m->flags &=
            ~(PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED | kValid[lane >= 16] | kFrac[lane >= 16]);
        return;
    }
    if (i.op == 0x29) {
        const u32 hw = value & 0xFFFFu;
        // Starting a record here lets two SH instructions build a vertex one half at a time.
        if (!live(*m)) clear(*m, h ? hw << 16 : hw);
        m->value = h ? (m->value & 0xFFFFu) | (hw << 16) : (m->value & 0xFFFF0000u) | hw;
        m->z = 0;
        m->flags &= ~(PGXP_Z_VALID | PGXP_PROJ_VALID | PGXP_UNCLAMPED | kValid[h] | kFrac[h]);
        i32 &dst = h ? m->y : m->x;
        const PGXPScalar &sc = s_gpr_s[i.rt];
        bool done = false;
        // Only the low 16 bits must match, since SH ignores the rest. The distance test then
        // rejects a zero-extended scalar such as 65520 for the halfword 0xFFF0, read as -16.
        if (i.rt != 0 && s_cpu_mode && sc.generation == s_gen && lo16(sc.value) == hw) {
            const i32 v = static_cast<i16>(hw);
            const double diff = sc.scalar - v;
            if (diff > -1.0 && diff < 2.0) {
                dst = static_cast<i32>(std::floor(sc.scalar * 65536.0));
                m->flags |= kValid[h] | (std::floor(sc.scalar) != v ? kFrac[h] : 0);
                done = true;
            }
        }
        // Without a usable scalar the register's own x is stored, into whichever half the address
        // selects.
        if (!done && i.rt != 0 && usable_x(src, value)) {
            dst = src.x;
            m->flags |= kValid[h] | ((src.flags & PGXP_X_FRAC) ? kFrac[h] : 0);
        }
        store_ring_note(addr, hw, 0x29, i.rt, src_live, src_flags, *m);
        return;
    }
    m->generation = 0; // a partial SWL/SWR leaves nothing to trust
}

// ---- Coprocessor 2 ------------------------------------------------------------------------

static void sxy_mirror(u32 reg) {
    // SXY2 and SXYP show the same coordinate, so a record written to one has to appear under the
    // other.
    if (reg == 15)
        s_gte[14] = s_gte[15];
    else if (reg == 14)
        s_gte[15] = s_gte[14];
}

void psx_pgxp_cop2(CPUState *, u32 insn, u32 value, u32 addr) {
    if (!g_pgxp_active) return;
    const Insn i(insn);
    if (i.op == 0x12) {
        switch (i.rs) {
        case 0: // MFC2
        case 2: // CFC2
            if (i.rt == 0) return;
            // Control registers are tracked only in CPU mode; otherwise the destination is reset
            // so that no older record survives in it.
            if (i.rs == 2 && !s_cpu_mode) {
                clear(s_gpr[i.rt], value);
                invalidate(s_gpr_s[i.rt]);
                return;
            }
            {
                PGXPValue &src = i.rs == 0 ? s_gte[i.rd] : s_gtc[i.rd];
                const PGXPScalar &ss = i.rs == 0 ? s_gte_s[i.rd] : s_gtc_s[i.rd];
                copy_or_clear(s_gpr[i.rt], src, value);
                if (s_cpu_mode && scalar_current(ss, value))
                    s_gpr_s[i.rt] = ss;
                else
                    invalidate(s_gpr_s[i.rt]);
            }
            return;
        case 4: // MTC2
            if (i.rt != 0)
                copy_or_clear(s_gte[i.rd], s_gpr[i.rt], value);
            else
                clear(s_gte[i.rd], value);
            invalidate(s_gte_s[i.rd]);
            // Scalars enter the data registers only through IR0 to IR3, and only as sign-extended
            // 16-bit values; the others keep the invalidation above.
            if (i.rt != 0 && i.rd >= 8 && i.rd <= 11 && s_cpu_mode && scalar_current(s_gpr_s[i.rt], value) &&
                is_sext16(value))
                s_gte_s[i.rd] = s_gpr_s[i.rt];
            sxy_mirror(i.rd);
            return;
        case 6: // CTC2
            if (s_cpu_mode && i.rt != 0) {
                copy_or_clear(s_gtc[i.rd], s_gpr[i.rt], value);
                if (scalar_current(s_gpr_s[i.rt], value))
                    s_gtc_s[i.rd] = s_gpr_s[i.rt];
                else
                    invalidate(s_gtc_s[i.rd]);
            } else {
                clear(s_gtc[i.rd], value);
                invalidate(s_gtc_s[i.rd]);
            }
            return;
        default:
            return;
        }
    }
    if (i.op == 0x3A) { // SWC2
        PGXPValue *m = pgxp_ptr_w(addr);
        if (!m) return;
        PGXPValue &src = s_gte[i.rt];
        // Taken before copy_or_clear, which receives the source record itself, so the ring entry
        // shows its earlier state.
        const u16 src_flags = src.flags;
        const bool src_live = live(src);
        copy_or_clear(*m, src, value);
        store_ring_note(addr, value, 0x3A, i.rt, src_live, src_flags, *m);
        return;
    }
    if (i.op == 0x32) { // LWC2
        PGXPValue *m = pgxp_ptr_w(addr);
        if (m && live(*m)) {
            validate(*m, value);
            s_gte[i.rt] = *m;
        } else {
            clear(s_gte[i.rt], value);
        }
        invalidate(s_gte_s[i.rt]);
        sxy_mirror(i.rt);
    }
}

// ---- Arithmetic ---------------------------------------------------------------------------

void psx_pgxp_alu(CPUState *, u32 insn, u32 result, u32 a, u32 b) {
    if (!g_pgxp_active) return;
    const Insn i(insn);
    const bool imm_form = i.op != 0;
    u32 dest = imm_form ? i.rt : i.rd;
    // These two have no rd destination, so the redirection must come before the test for register
    // 0, which would otherwise end the hook.
    if (!imm_form && i.fn == 0x11) dest = kHi;
    if (!imm_form && i.fn == 0x13) dest = kLo;
    if (dest == 0) return;
    // Both steps read the operands as they were before the instruction.
    std::optional<double> sc;
    // Must run before alu_record, because gpr_scalar can read the record about to be overwritten,
    // as in ADDIU r2, r2, 1.
    if (s_cpu_mode) sc = alu_scalar(i, result, a, b);
    // Copies, not references: the destination is often an operand too.
    const PGXPValue R = i.rs ? s_gpr[i.rs] : kNoShadow;
    const PGXPValue T = i.rt ? s_gpr[i.rt] : kNoShadow;
    alu_record(i, s_gpr[dest], R, T, result, a, b);
    if (s_cpu_mode) {
        if (sc)
            set_scalar(s_gpr_s[dest], *sc, result);
        else
            invalidate(s_gpr_s[dest]);
    }
}

void psx_pgxp_muldiv(CPUState *, u32 insn, u32 hi, u32 lo, u32 rs_value, u32 rt_value) {
    if (!g_pgxp_active) return;
    const Insn i(insn);
    clear(s_gpr[kHi], hi);
    clear(s_gpr[kLo], lo);
    invalidate(s_gpr_s[kHi]);
    invalidate(s_gpr_s[kLo]);
    if (!s_cpu_mode) return;
    // The unsigned forms have odd function codes. With a top bit set, the signed conversions below
    // would give the wrong operand.
    if ((i.fn & 1) && ((rs_value | rt_value) & 0x80000000u)) return;
    const auto sa = gpr_scalar(i.rs, rs_value), sb = gpr_scalar(i.rt, rt_value);
    if (!sa && !sb) return;
    const double a = sa ? *sa : i.rs ? static_cast<double>(s32(rs_value)) : 0.0;
    const double b = sb ? *sb : i.rt ? static_cast<double>(s32(rt_value)) : 0.0;
    double q;
    if (i.fn == 0x1A || i.fn == 0x1B) {
        // Division by zero and 0x80000000 / -1 have no usable quotient, so both registers stay
        // without a scalar.
        if (rt_value == 0 || b == 0.0 || (rs_value == 0x80000000u && rt_value == 0xFFFFFFFFu)) return;
        // Keeps the fraction that the integer division drops: 7 / 2 leaves 3 in LO and 3.5 in its
        // scalar.
        q = a / b;
    } else {
        // A product that does not fit LO is refused: 0x10000 * 0x10000 leaves LO at 0 while the
        // true value is 4294967296.
        if (s32(rs_value) * s32(rt_value) != s32(lo)) return;
        q = a * b;
    }
    // LO alone gets a scalar; the remainder or upper product in HI keeps just its native word.
    set_scalar(s_gpr_s[kLo], q, lo);
}

} // extern "C"
