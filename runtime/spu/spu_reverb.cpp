// The reverb: one stereo sample from the mixer's reverb input, computed on a work area in sound
// RAM that serves as its delay lines (reflections with wall absorption and an IIR filter, four
// comb taps and two all-pass stages per side), in 16-bit fixed point. Called on every second frame.
#include "spu_internal.h"

namespace spu {

u32 rev_cur;

namespace {

// The 32 configuration registers, in register order.
// clang-format off
enum : u32 {
    dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2,
    mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME,
    mLDIFF, mRDIFF, mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF,
    mLAPF1, mRAPF1, mLAPF2, mRAPF2, vLIN, vRIN,
};
// clang-format on

struct Area {
    u32 base, size;
    // Byte address of register m plus e bytes, wrapped inside the work area.
    u32 at(u32 m, i32 e) const {
        const i64 off = static_cast<i64>(rev_cur) - base + static_cast<i64>(spu_regs[R_REVERB + m]) * 8 + e;
        i64 r = off % size;
        if (r < 0) r += size;
        return (base + static_cast<u32>(r)) & 0x7FFFEu;
    }
    i32 read(u32 m, i32 e) const {
        const u32 a = at(m, e);
        irq_check(a, 0);
        return rd16(a);
    }
    void write(u32 m, i32 v, bool enable) const {
        if (!enable) return;
        const u32 a = at(m, 0);
        irq_check(a, 0);
        wr16(a, static_cast<i16>(v));
    }
};

inline u16 reg(u32 r) { return spu_regs[R_REVERB + r]; }
inline i64 vol(u32 r) { return static_cast<i16>(reg(r)); }
inline i64 mul(i64 sample, i64 volume) { return (sample * volume) >> 15; }
inline i32 clamp(i64 v) { return v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : static_cast<i32>(v)); }

// A reflection: [dst] = clamp(((in - [dst - 2] + [src] x wall) x IIR) + [dst - 2]).
void reflect(const Area &a, u32 dst, u32 src, i64 in, bool en) {
    const i64 p = a.read(dst, -2);
    const i64 q = a.read(src, 0);
    a.write(dst, clamp(mul(in - p + mul(q, vol(vWALL)), vol(vIIR)) + p), en);
}

} // namespace

void reverb_step(i32 in_left, i32 in_right, int enable) {
    const bool en = enable != 0;
    const u32 base = spu_regs[R_REV_BASE] * 8u;
    const Area a{base, SPU_RAM_BYTES - base};
    const i64 lin = mul(in_left, vol(vLIN)), rin = mul(in_right, vol(vRIN));

    reflect(a, mLSAME, dLSAME, lin, en);
    reflect(a, mRSAME, dRSAME, rin, en);
    reflect(a, mLDIFF, dRDIFF, lin, en);
    reflect(a, mRDIFF, dLDIFF, rin, en);

    i64 cl = 0, cr = 0;
    const u32 combs_l[4] = {mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4},
              combs_r[4] = {mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4};
    for (u32 k = 0; k < 4; ++k)
        cl += mul(a.read(combs_l[k], 0), vol(vCOMB1 + k));
    for (u32 k = 0; k < 4; ++k)
        cr += mul(a.read(combs_r[k], 0), vol(vCOMB1 + k));

    const i32 d1 = -static_cast<i32>(reg(dAPF1)) * 8;
    const i32 d2 = -static_cast<i32>(reg(dAPF2)) * 8;
    const i32 l1 = clamp(cl - mul(a.read(mLAPF1, d1), vol(vAPF1)));
    a.write(mLAPF1, l1, en);
    const i64 al = a.read(mLAPF1, d1);
    const i32 r1 = clamp(cr - mul(a.read(mRAPF1, d1), vol(vAPF1)));
    a.write(mRAPF1, r1, en);
    const i64 ar = a.read(mRAPF1, d1);

    const i32 l2 = clamp(al + mul(l1, vol(vAPF1)) - mul(a.read(mLAPF2, d2), vol(vAPF2)));
    a.write(mLAPF2, l2, en);
    const i64 bl = a.read(mLAPF2, d2);
    const i32 r2 = clamp(ar + mul(r1, vol(vAPF1)) - mul(a.read(mRAPF2, d2), vol(vAPF2)));
    a.write(mRAPF2, r2, en);
    const i64 br = a.read(mRAPF2, d2);

    const i32 l = clamp(bl + mul(l2, vol(vAPF2))), r = clamp(br + mul(r2, vol(vAPF2)));
    rev_out_l = static_cast<i32>(mul(l, static_cast<i16>(spu_regs[R_REV_OUT_L])));
    rev_out_r = static_cast<i32>(mul(r, static_cast<i16>(spu_regs[R_REV_OUT_R])));

    rev_cur = (rev_cur + 2) & 0x7FFFEu;
    if (rev_cur <= base) rev_cur = base;
}

} // namespace spu
