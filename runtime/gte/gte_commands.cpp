// The GTE's arithmetic commands other than the projections: averages of depths, outer product,
// square, matrix-vector product, lighting, depth cueing and the interpolations. Each follows the
// console's fixed-point steps exactly, including its 44-bit accumulators and saturation flags.
#include "gte_internal.h"

namespace Velkaroth::GTE {

// ---- Shared steps -------------------------------------------------------------------------

void gte_store_mac_ir(GTEState *s, int i, i64 value, int shift, bool lm) {
    // Order matters: overflow is judged on the full value, the value then wraps to 44 bits and is
    // shifted, and saturate_ir derives IR[i] from the MAC[i] just stored. i runs from 1 to 3,
    // since index 0 belongs to the separate MAC0 and IR0 rules.
    flag_mac(s, i, value);
    s->MAC[i] = static_cast<i32>(sext44(value) >> shift);
    saturate_ir(s, i, lm);
}

void light_transform(GTEState *s, const i16 *v, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int i = 1; i <= 3; ++i) {
        const i16 *row = &s->LLM[3 * (i - 1)];
        // One overflow check per row is enough: three 16-bit products sum to at most 3 * 2^30, far
        // inside 44 bits.
        gte_store_mac_ir(s, i, i64{row[0]} * v[0] + i64{row[1]} * v[1] + i64{row[2]} * v[2], shift, lm);
    }
}

void light_color(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const i64 ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3]; // every row reads the IR from before
    for (int i = 1; i <= 3; ++i) {
        const i16 *row = &s->LCM[3 * (i - 1)];
        // The background term alone can come within 4096 of the 44-bit limit, so each addition is
        // flagged and wrapped on its own. Checking only the final sum would miss an overflow that
        // a later negative product cancels.
        i64 a = i64{s->BK[i - 1]} * 4096 + row[0] * ir1;
        flag_mac(s, i, a);
        a = sext44(a) + row[1] * ir2;
        flag_mac(s, i, a);
        a = sext44(a) + row[2] * ir3;
        gte_store_mac_ir(s, i, a, shift, lm);
    }
}

// Turns MAC1 to MAC3 into a colour and pushes it onto the three-entry RGB FIFO. Each channel is
// MAC >> 4 clamped to a byte: 0x1234 gives 291, is stored as 255 and raises a flag; -1 gives 0 and
// raises one too.
void gte_push_colour(GTEState *s) {
    u32 c[3];
    for (int k = 0; k < 3; ++k) {
        const i32 v = s->MAC[k + 1] >> 4;
        const i32 clamped = v < 0 ? 0 : v > 255 ? 255 : v;
        // Bits 21, 20 and 19 for the first, second and third channel.
        if (clamped != v) s->FLAG |= 1u << (21 - k);
        c[k] = static_cast<u32>(clamped);
    }
    s->RGB[0] = s->RGB[1];
    s->RGB[1] = s->RGB[2];
    // The top byte comes from RGBC, not from the FIFO entry that is dropped.
    s->RGB[2] = c[0] | (c[1] << 8) | (c[2] << 16) | (u32{s->RGBC[3]} << 24);
}

void color_output(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    for (int i = 1; i <= 3; ++i) {
        // Colour 128 with IR 4096 and a shift of 12 gives MAC 2048, which gte_push_colour reduces
        // to 128 again, so 4096 acts as full brightness. The product stays below 2^31, so no
        // overflow check is needed.
        s->MAC[i] = static_cast<i32>((i64{s->RGBC[i - 1]} * s->IR[i] * 16) >> shift);
        saturate_ir(s, i, lm);
    }
    gte_push_colour(s);
}

// Interpolation of a1..a3 towards the far colour by IR0. The first saturation ignores lm.
void depth_cue_from_mac(GTEState *s, i64 a1, i64 a2, i64 a3, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const i64 a[3] = {a1, a2, a3};
    for (int i = 1; i <= 3; ++i) {
        // First pass: the distance to the far colour goes into IR. With FC 1000, a = 200 * 4096
        // and a shift of 12, IR becomes 800.
        const i64 t = i64{s->FC[i - 1]} * 4096 - a[i - 1];
        flag_mac(s, i, t);
        s->MAC[i] = static_cast<i32>(sext44(t) >> shift);
        saturate_ir(s, i, false);
    }
    for (int i = 1; i <= 3; ++i) {
        // Second pass: adds that distance scaled by IR0. Continuing with IR0 = 2048, (819200 + 800
        // * 2048) >> 12 is 600, halfway from 200 to 1000. The callers' inputs keep this sum under
        // 2^31, so it is not flagged.
        s->MAC[i] = static_cast<i32>(sext44(a[i - 1] + i64{s->IR[i]} * s->IR[0]) >> shift);
        saturate_ir(s, i, lm);
    }
}

// The products are formed before the call, so they use the incoming IR values even though
// depth_cue_from_mac overwrites IR.
static inline void depth_cue_colour_by_ir(GTEState *s, u32 cmd) {
    depth_cue_from_mac(s, i64{s->RGBC[0]} * s->IR[1] * 16, i64{s->RGBC[1]} * s->IR[2] * 16,
                       i64{s->RGBC[2]} * s->IR[3] * 16, cmd);
}

// ---- One-vector steps and dispatcher-composed commands ------------------------------------

void gte_ncs_internal(GTEState *s, const i16 *v, u32 cmd) {
    // light_transform leaves its result in IR, where light_color picks it up, so the order is
    // fixed. RGBC supplies only the top byte here; its colour channels are not mixed in.
    light_transform(s, v, cmd);
    light_color(s, cmd);
    gte_push_colour(s);
}

void gte_ncds_internal(GTEState *s, const i16 *v, u32 cmd) {
    light_transform(s, v, cmd);
    light_color(s, cmd);
    depth_cue_colour_by_ir(s, cmd);
    gte_push_colour(s);
}

void gte_nccs_internal(GTEState *s, const i16 *v, u32 cmd) {
    light_transform(s, v, cmd);
    light_color(s, cmd);
    color_output(s, cmd);
}

void gte_op_internal(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const i64 ir1 = s->IR[1], ir2 = s->IR[2], ir3 = s->IR[3];
    const i64 d1 = s->RT[0], d2 = s->RT[4], d3 = s->RT[8];
    // Cross product of the diagonal of RT with IR. A difference of two such products always fits
    // in 32 bits. IR is saturated only after all three results are in.
    s->MAC[1] = static_cast<i32>((ir3 * d2 - ir2 * d3) >> shift);
    s->MAC[2] = static_cast<i32>((ir1 * d3 - ir3 * d1) >> shift);
    s->MAC[3] = static_cast<i32>((ir2 * d1 - ir1 * d2) >> shift);
    for (int i = 1; i <= 3; ++i)
        saturate_ir(s, i, cmd_lm(cmd));
}

void gte_sqr_internal(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    for (int i = 1; i <= 3; ++i) {
        // A square cannot be negative, so only the upper limit matters: with no shift, IR 256
        // gives MAC 65536 and IR 0x7FFF.
        s->MAC[i] = static_cast<i32>((i64{s->IR[i]} * s->IR[i]) >> shift);
        saturate_ir(s, i, cmd_lm(cmd));
    }
}

static void average_z(GTEState *s, i64 zsf, i64 total) {
    // With ZSF3 1365, about a third of 4096, and depths 1000, 1100 and 1200, the product is
    // 4504500 and OTZ is 1099. A negative factor clamps OTZ to 0 and raises bit 18.
    const i64 m = zsf * total;
    flag_mac0(s, m);
    s->MAC[0] = static_cast<i32>(m);
    const i64 otz = m >> 12; // from the full product, not the stored 32 bits
    const i64 c = otz < 0 ? 0 : otz > 0xFFFF ? 0xFFFF : otz;
    if (c != otz) s->FLAG |= 1u << 18;
    s->OTZ = static_cast<u16>(c);
}

void gte_avsz3_internal(GTEState *s) { average_z(s, s->ZSF3, i64{s->SZ[1]} + s->SZ[2] + s->SZ[3]); }

void gte_avsz4_internal(GTEState *s) {
    average_z(s, s->ZSF4, i64{s->SZ[0]} + s->SZ[1] + s->SZ[2] + s->SZ[3]);
}

// ---- Commands that clear and summarise FLAG themselves ------------------------------------

void gte_mvmva(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const u32 mx = (cmd >> 17) & 3, vs = (cmd >> 15) & 3, cv = (cmd >> 13) & 3;
    s->FLAG = 0;

    i16 m[9];
    if (mx == 3) {
        // No matrix is wired to this selector; the hardware reads these values instead.
        const i16 r = static_cast<i16>(s->RGBC[0] << 4);
        const i16 fixed[9] = {
            static_cast<i16>(-r), r, s->IR[0], s->RT[2], s->RT[2], s->RT[2], s->RT[4], s->RT[4], s->RT[4]};
        for (int k = 0; k < 9; ++k)
            m[k] = fixed[k];
    } else {
        const i16 *src = mx == 0 ? s->RT : mx == 1 ? s->LLM : s->LCM;
        for (int k = 0; k < 9; ++k)
            m[k] = src[k];
    }
    // The vector is copied because it may be IR itself, which the rows below overwrite one by one;
    // reading it in place would feed the first result into the second row.
    i16 v[3];
    for (int k = 0; k < 3; ++k)
        v[k] = vs == 3 ? s->IR[k + 1] : s->V[vs][k];
    i64 t[3] = {0, 0, 0};
    // Selector 3 means no translation, leaving t at zero.
    if (cv != 3) {
        const i32 *src = cv == 0 ? s->TR : cv == 1 ? s->BK : s->FC;
        for (int k = 0; k < 3; ++k)
            t[k] = i64{src[k]} * 4096;
    }

    for (int i = 1; i <= 3; ++i) {
        const i16 *row = &m[3 * (i - 1)];
        i64 a;
        if (cv == 2) {
            // The far-colour path drops its first term from the result but still flags it.
            const i64 p = t[i - 1] + i64{row[0]} * v[0];
            flag_mac(s, i, p);
            const i64 ps = sext44(p) >> shift;
            // Raises the IR saturation bit, 24, 23 or 22 by row, using the signed range whatever
            // lm says.
            if (ps < -0x8000 || ps > 0x7FFF) s->FLAG |= 1u << (25 - i);
            a = sext44(i64{row[1]} * v[1]) + i64{row[2]} * v[2];
            flag_mac(s, i, a);
        } else {
            a = t[i - 1] + i64{row[0]} * v[0];
            flag_mac(s, i, a);
            a = sext44(a) + i64{row[1]} * v[1];
            flag_mac(s, i, a);
            a = sext44(a) + i64{row[2]} * v[2];
            flag_mac(s, i, a);
        }
        s->MAC[i] = static_cast<i32>(sext44(a) >> shift);
        saturate_ir(s, i, lm);
    }
    s->FLAG = flag_summarise(s->FLAG);

    // Comes after the summary so that the record carries the final FLAG. Its arrays count from 0,
    // so mac[0] is MAC1.
    if (!gte_replay_active()) {
        PGXPMvmvaRecord rec;
        rec.mx = mx;
        rec.v = vs;
        rec.cv = static_cast<i32>(cv);
        rec.shift = shift;
        for (int k = 0; k < 9; ++k)
            rec.matrix[k] = m[k];
        for (int k = 0; k < 3; ++k) {
            rec.vector[k] = v[k];
            rec.translation[k] = t[k];
            rec.mac[k] = s->MAC[k + 1];
            rec.ir[k] = s->IR[k + 1];
        }
        rec.flag = static_cast<i32>(s->FLAG);
        pgxp_gte_mvmva(&rec);
    }
}

void gte_dpcs(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    // The shift by 16 matches the scale gte_push_colour expects: 200 << 16 >> 12 is 3200, and a
    // further >> 4 gives 200, so with IR0 at 0 the colour comes out unchanged.
    depth_cue_from_mac(s, i64{s->RGBC[0]} << 16, i64{s->RGBC[1]} << 16, i64{s->RGBC[2]} << 16, cmd);
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_dpct(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    for (int pass = 0; pass < 3; ++pass) {
        const u32 head = s->RGB[0]; // each push moves the next old entry to the head
        // The fourth byte of the entry is ignored; the pushed colour takes its own from RGBC.
        depth_cue_from_mac(s, i64(head & 0xFF) << 16, i64((head >> 8) & 0xFF) << 16,
                           i64((head >> 16) & 0xFF) << 16, cmd);
        gte_push_colour(s);
    }
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_dpcl(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    depth_cue_colour_by_ir(s, cmd);
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_intpl(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    // Scaling by 4096 cancels a shift of 12, so IR0 = 0 leaves IR as it was.
    depth_cue_from_mac(s, i64{s->IR[1]} * 4096, i64{s->IR[2]} * 4096, i64{s->IR[3]} * 4096, cmd);
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_cdp(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    // Same as gte_ncds_internal without light_transform, so IR must already hold the light values
    // on entry.
    light_color(s, cmd);
    depth_cue_colour_by_ir(s, cmd);
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_gpf(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    s->FLAG = 0;
    for (int i = 1; i <= 3; ++i) {
        s->MAC[i] = static_cast<i32>((i64{s->IR[i]} * s->IR[0]) >> shift);
        saturate_ir(s, i, cmd_lm(cmd));
    }
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_gpl(GTEState *s, u32 cmd) {
    const int shift = cmd_shift(cmd);
    s->FLAG = 0;
    // The base shifted up by sf fills 44 bits, so adding IR * IR0 can overflow the accumulator.
    for (int i = 1; i <= 3; ++i) {
        // Undoes the shift applied on storing, so the old MAC keeps its weight: with shift 12, MAC
        // 100, IR 50 and IR0 4096 the result is 150.
        const i64 base = i64{s->MAC[i]} * (i64{1} << shift);
        gte_store_mac_ir(s, i, base + i64{s->IR[i]} * s->IR[0], shift, cmd_lm(cmd));
    }
    gte_push_colour(s);
    s->FLAG = flag_summarise(s->FLAG);
}

void gte_ncct(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    for (int i = 0; i < 3; ++i)
        gte_nccs_internal(s, s->V[i], cmd);
    s->FLAG = flag_summarise(s->FLAG);
}

// ---- Whole-command forms ------------------------------------------------------------------

template <typename F> static u32 whole(GTEState *s, F body) {
    // Gives a step that only accumulates bits the full FLAG cycle and returns the result. The body
    // must not clear FLAG itself, or bits from its earlier parts are lost.
    s->FLAG = 0;
    body();
    s->FLAG = flag_summarise(s->FLAG);
    return s->FLAG;
}

// The command word is unused but keeps the signature the same as for the other whole commands.
u32 gte_avsz3(GTEState *s, u32) {
    return whole(s, [&] { gte_avsz3_internal(s); });
}
u32 gte_avsz4(GTEState *s, u32) {
    return whole(s, [&] { gte_avsz4_internal(s); });
}
u32 gte_op(GTEState *s, u32 cmd) {
    return whole(s, [&] { gte_op_internal(s, cmd); });
}
u32 gte_sqr(GTEState *s, u32 cmd) {
    return whole(s, [&] { gte_sqr_internal(s, cmd); });
}
u32 gte_ncs(GTEState *s, u32 cmd) {
    return whole(s, [&] { gte_ncs_internal(s, s->V[0], cmd); });
}
u32 gte_nccs(GTEState *s, u32 cmd) {
    return whole(s, [&] { gte_nccs_internal(s, s->V[0], cmd); });
}
u32 gte_ncds(GTEState *s, u32 cmd) {
    return whole(s, [&] { gte_ncds_internal(s, s->V[0], cmd); });
}

u32 gte_nct(GTEState *s, u32 cmd) {
    return whole(s, [&] {
        // Three pushes replace the entire RGB FIFO, leaving the colours in vertex order.
        for (int i = 0; i < 3; ++i)
            gte_ncs_internal(s, s->V[i], cmd);
    });
}

u32 gte_ncdt(GTEState *s, u32 cmd) {
    return whole(s, [&] {
        for (int i = 0; i < 3; ++i)
            gte_ncds_internal(s, s->V[i], cmd);
    });
}

u32 gte_cc(GTEState *s, u32 cmd) {
    return whole(s, [&] {
        light_color(s, cmd);
        color_output(s, cmd);
    });
}

} // namespace Velkaroth::GTE
