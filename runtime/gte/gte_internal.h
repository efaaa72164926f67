/* The geometry coprocessor's private interface: the working record a command runs on, the register
 * conversions shared by the moves and the write-back, the command bodies and the projection. The
 * public entry points are in gte.h; nothing outside runtime/gte includes this file. */
#ifndef PSX_GTE_INTERNAL_H
#define PSX_GTE_INTERNAL_H

#include "gte.h"

namespace Velkaroth::GTE {

/* The working record of one command, built on the stack from the CPU context and written back after
 * it. Every 16-bit field holds its register's low half only: upper halves in the context are never
 * trusted. IRGB and ORGB have no field; they follow IR1-IR3 at write-back. */
struct GTEState {
    i16 V[3][3]; /* V0, V1, V2 as (X, Y, Z); consecutive so one vector is a pointer */
    u32 SXY[4];  /* SXY0, SXY1, SXY2, SXYP: SX in the low half, SY in the high half */
    u16 SZ[4];   /* SZ0..SZ3, SZ3 newest */
    u8 RGBC[4];  /* R, G, B, CODE */
    u32 RGB[3];  /* colour FIFO RGB0..RGB2, RGB2 newest */
    u32 RES1;
    i16 RT[9]; /* row-major */
    i32 TR[3]; /* TRX, TRY, TRZ */
    i16 LLM[9];
    i32 BK[3]; /* RBK, GBK, BBK */
    i16 LCM[9];
    i32 FC[3];    /* RFC, GFC, BFC */
    i32 OFX, OFY; /* 16.16 */
    u16 H;        /* used unsigned although CFC2 reads it sign-extended */
    i16 DQA;
    i32 DQB;
    i16 ZSF3, ZSF4;
    i16 IR[4];  /* IR0..IR3 */
    i32 MAC[4]; /* MAC0..MAC3 */
    u16 OTZ;
    i32 LZCS;
    u32 LZCR; /* derived from LZCS */
    u32 FLAG;
};

/* FLAG bits that a command's summary bit 31 collects. */
constexpr u32 kFlagSummaryMask = 0x7F87E000u;

static inline u32 flag_summarise(u32 flag) { return (flag & kFlagSummaryMask) ? flag | 0x80000000u : flag; }

/* Arithmetic shared by the commands and the projection. Accumulators hold 44 bits; i = 1..3 names
 * MAC1..MAC3 and IR1..IR3. */
constexpr i64 kMacMax = 0x7FFFFFFFFFFLL;
constexpr i64 kMacMin = -0x80000000000LL;

static inline i64 sext44(i64 x) { return static_cast<i64>(static_cast<u64>(x) << 20) >> 20; }
static inline int cmd_shift(u32 cmd) { return (cmd & (1u << 19)) ? 12 : 0; }
static inline bool cmd_lm(u32 cmd) { return (cmd & (1u << 10)) != 0; }

static inline void flag_mac(GTEState *s, int i, i64 v) {
    if (v > kMacMax)
        s->FLAG |= 1u << (31 - i);
    else if (v < kMacMin)
        s->FLAG |= 1u << (28 - i);
}

static inline void flag_mac0(GTEState *s, i64 v) {
    if (v > 0x7FFFFFFFLL)
        s->FLAG |= 1u << 16;
    else if (v < -0x80000000LL)
        s->FLAG |= 1u << 15;
}

/* IRi = MACi clamped to lo..0x7FFF, flagging a clamp. */
static inline void saturate_ir(GTEState *s, int i, bool lm) {
    const i32 lo = lm ? 0 : -0x8000;
    const i32 m = s->MAC[i];
    const i32 c = m < lo ? lo : m > 0x7FFF ? 0x7FFF : m;
    if (c != m) s->FLAG |= 1u << (25 - i);
    s->IR[i] = static_cast<i16>(c);
}

/* [SECTION] Register conversions (gte.cpp) ------------------------------------------------ */

u32 gte_orgb_of(i32 ir1, i32 ir2, i32 ir3); /* 5:5:5 colour of IR1-IR3 */
u32 gte_lzcr_of(u32 lzcs);                  /* 1..32 leading bits equal to bit 31 */
void gte_cpu_canonicalize_backing(CPUState *cpu);
void gte_state_load(GTEState *s, const CPUState *cpu);
void gte_state_store(const GTEState *s, CPUState *cpu);
void gte_execute_impl(CPUState *cpu, u32 cmd, bool charge);
bool gte_replay_active(); /* replay mode: compute registers, skip side effects */

/* Register rules applied to a working record; nothing calls them at present. */
void gte_mtc2(GTEState *s, u8 n, u32 v);
u32 gte_mfc2(GTEState *s, u8 n);
void gte_ctc2(GTEState *s, u8 n, u32 v);
u32 gte_cfc2(GTEState *s, u8 n);

/* [SECTION] Arithmetic commands (gte_commands.cpp) ---------------------------------------- */

void gte_store_mac_ir(GTEState *s, int i, i64 value, int shift, bool lm);
void light_transform(GTEState *s, const i16 *v, u32 cmd);
void light_color(GTEState *s, u32 cmd);
void color_output(GTEState *s, u32 cmd);
void depth_cue_from_mac(GTEState *s, i64 a1, i64 a2, i64 a3, u32 cmd);
void gte_push_colour(GTEState *s);

/* Commands that set FLAG to 0 and summarise it themselves. */
void gte_nclip(GTEState *s, u32 cmd);
void gte_mvmva(GTEState *s, u32 cmd);
void gte_dpcs(GTEState *s, u32 cmd);
void gte_dpct(GTEState *s, u32 cmd);
void gte_dpcl(GTEState *s, u32 cmd);
void gte_intpl(GTEState *s, u32 cmd);
void gte_cdp(GTEState *s, u32 cmd);
void gte_gpf(GTEState *s, u32 cmd);
void gte_gpl(GTEState *s, u32 cmd);
void gte_ncct(GTEState *s, u32 cmd);

/* One-vector steps; the dispatcher clears and summarises FLAG around them. */
void gte_ncs_internal(GTEState *s, const i16 *v, u32 cmd);
void gte_ncds_internal(GTEState *s, const i16 *v, u32 cmd);
void gte_nccs_internal(GTEState *s, const i16 *v, u32 cmd);
void gte_op_internal(GTEState *s, u32 cmd);
void gte_sqr_internal(GTEState *s, u32 cmd);
void gte_avsz3_internal(GTEState *s);
void gte_avsz4_internal(GTEState *s);

/* Whole-command forms returning FLAG; the same results as the dispatcher's, not called at present. */
u32 gte_avsz3(GTEState *s, u32 cmd);
u32 gte_avsz4(GTEState *s, u32 cmd);
u32 gte_op(GTEState *s, u32 cmd);
u32 gte_sqr(GTEState *s, u32 cmd);
u32 gte_ncs(GTEState *s, u32 cmd);
u32 gte_nct(GTEState *s, u32 cmd);
u32 gte_nccs(GTEState *s, u32 cmd);
u32 gte_ncds(GTEState *s, u32 cmd);
u32 gte_ncdt(GTEState *s, u32 cmd);
u32 gte_cc(GTEState *s, u32 cmd);

/* The precise-NCLIP memory keeps a "zero area is safe" verdict that every move and command voids. */
void gte_nclip_forget_zero_safe();

/* Precise NCLIP's remembered signs, forgotten whenever the geometry-cache generation advances. */
void gte_nclip_forget_precise();

/* [SECTION] Geometry-correction cache (geometry_correction.cpp) ------------------------------ */

extern i32 s_geom_enabled; /* tested by the projection before it records a screen position */
/* The projection of one vertex landed on (sx2, sy2) from the 16.16 numerators (sx, sy). */
void geometry_correction_record(i64 sx, i64 sy, i32 sx2, i32 sy2);
void geometry_correction_advance();       /* the next generation; a wrap clears the cache */
bool geometry_correction_switch(bool on); /* counters reset, table allocated, generation advanced */
u32 geometry_correction_generation();
bool precision_speculative_open();

/* [SECTION] Frame-generation vertex source map (fg_source.cpp) ------------------------------ */

struct FgSourceCell;
extern FgSourceCell *s_fgsrc; /* null while the map is off */
void fgsrc_note(const GTEState *s, u32 sxy, u32 site, const i16 v[3]);

/* [SECTION] Projection (gte_projection.cpp) ----------------------------------------------- */

/* The guest call site of the projections the dispatcher is about to run (29-bit address of the call
 * instruction). */
void gte_projection_set_site(u32 site);
void gte_rtps_internal(GTEState *s, const i16 *v, bool last, u32 cmd);
u32 gte_rtps(GTEState *s, u32 cmd);
u32 gte_rtpt(GTEState *s, u32 cmd);
u32 gte_h_scaled(u32 h);                   /* H after the field-of-view scale */
bool gte_pose_projective_gate();           /* the render pose asks for the projective paths */
u32 gte_divide(u32 h, u32 sz3, u32 *flag); /* the console's reciprocal division, 0..0x1FFFF */

} // namespace Velkaroth::GTE

#endif
