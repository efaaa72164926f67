// The GTE register file in the CPU context, the four register moves, the canonical form of the
// backing words, and the command dispatcher that builds a working record, runs one command, writes
// it back and charges its latency. Replay mode and the projection-command hook live here too.
#include <bit>
#include <cstring>
#include <initializer_list>

#include "core/cycles.h"
#include "gte_internal.h"

// Runs the coprocessor over two views of one register file: the 32-bit words in the CPU context
// and a typed GTEState that exists only while a command runs. Register reads and writes from the
// CPU side work on the words directly; a command loads all of them into a record, computes there
// and stores the whole record back. The two sets of register rules, gte_mtc2 and its siblings for
// records and gte_read_data and its siblings for words, have to agree on sign extension, the
// screen FIFO and the derived registers. A projection hook, when set, may swap the pose before the
// load, and replay mode silences the notes sent to other modules.
int (*g_psx_projection_command)(CPUState *ctx, u32 command) = nullptr;

namespace Velkaroth::GTE {

// ---- State --------------------------------------------------------------------------------

static u8 s_gte_replay_sandbox; // replay mode: registers computed, side effects outside them skipped

// Lets commands in other files, such as gte_mvmva, skip the records they would hand to the
// precision tracker during a replay.
bool gte_replay_active() { return s_gte_replay_sandbox != 0; }

// ---- Register conversions -----------------------------------------------------------------

static inline u32 sext16(u32 v) { return static_cast<u32>(static_cast<i32>(static_cast<i16>(v))); }
static inline i16 lo16(u32 v) { return static_cast<i16>(v); }
static inline i16 hi16(u32 v) { return static_cast<i16>(v >> 16); }
static inline u32 pack16(i16 lo, i16 hi) {
    // Both halves pass through u16 first. Without that, a negative low half would sign-extend over
    // the high one: pack16(-1, 0) must give 0x0000FFFF, not 0xFFFFFFFF.
    return static_cast<u16>(lo) | (static_cast<u32>(static_cast<u16>(hi)) << 16);
}

// Control registers that hold one signed half: RT33, L33, LB3, H, DQA, ZSF3, ZSF4.
static inline bool ctrl_is_half(u32 n) {
    return n == 4 || n == 12 || n == 20 || n == 26 || n == 27 || n == 29 || n == 30;
}

// Scales an IR value to a 5-bit colour field by dropping seven bits, with clamping at both ends.
// 0x7FF gives 15, 0xF80 (31 * 128) and above give 31, and negatives give 0, so the unsigned shift
// never sees a negative value.
static inline u32 five_bits(i32 ir) { return ir <= 0 ? 0u : ir >= 0xF80 ? 31u : static_cast<u32>(ir) >> 7; }

// IR1 lands in bits 0 to 4, IR2 in 5 to 9 and IR3 in 10 to 14; bit 15 and above stay zero.
u32 gte_orgb_of(i32 ir1, i32 ir2, i32 ir3) {
    return five_bits(ir1) | (five_bits(ir2) << 5) | (five_bits(ir3) << 10);
}

// Counts the leading bits equal to the sign bit. The XOR with the spread sign turns leading ones
// into leading zeros, so 0xFFFF0000 becomes 0x0000FFFF and gives 16. All zeros and all ones both
// give 32, and the result is never below 1.
u32 gte_lzcr_of(u32 lzcs) {
    const u32 x = lzcs ^ static_cast<u32>(static_cast<i32>(lzcs) >> 31);
    return x == 0 ? 32u : static_cast<u32>(std::countl_zero(x));
}

// lo16 makes this correct whether or not the IR words have been sign-extended yet.
static inline u32 orgb_of_words(const u32 *data) {
    return gte_orgb_of(lo16(data[9]), lo16(data[10]), lo16(data[11]));
}

// Brings the words to the form that gte_state_store leaves, whatever was put in them before.
// Running it twice changes nothing more, so the write functions can call it every time. FLAG
// (control 31) is not touched.
void gte_cpu_canonicalize_backing(CPUState *cpu) {
    u32 *d = cpu->gte_data;
    u32 *c = cpu->gte_ctrl;
    d[1] = sext16(d[1]);
    d[3] = sext16(d[3]);
    d[5] = sext16(d[5]);
    // OTZ and the four SZ words are unsigned, so they are zero-extended where the other halves are
    // sign-extended.
    d[7] &= 0xFFFFu;
    for (int i = 8; i <= 11; ++i)
        d[i] = sext16(d[i]);
    // Register 15 is a mirror of the newest screen entry, and 28, 29 and 31 are computed from
    // other registers; whatever these words held is discarded.
    d[15] = d[14];
    for (int i = 16; i <= 19; ++i)
        d[i] &= 0xFFFFu;
    d[28] = d[29] = orgb_of_words(d);
    d[31] = gte_lzcr_of(d[30]);
    for (u32 n : {4u, 12u, 20u, 26u, 27u, 29u, 30u})
        c[n] = sext16(c[n]);
}

// ---- Working record -----------------------------------------------------------------------

static void load_matrix(i16 *m, const u32 *w) {
    // Nine row-major elements are packed two to a word, so rows straddle words: the second row
    // starts at m[3], the high half of w[1].
    m[0] = lo16(w[0]);
    m[1] = hi16(w[0]);
    m[2] = lo16(w[1]);
    m[3] = hi16(w[1]);
    m[4] = lo16(w[2]);
    m[5] = hi16(w[2]);
    m[6] = lo16(w[3]);
    m[7] = hi16(w[3]);
    // The ninth element has a word to itself; its high half carries no data and comes back as sign
    // extension in store_matrix.
    m[8] = lo16(w[4]);
}

static void store_matrix(const i16 *m, u32 *w) {
    w[0] = pack16(m[0], m[1]);
    w[1] = pack16(m[2], m[3]);
    w[2] = pack16(m[4], m[5]);
    w[3] = pack16(m[6], m[7]);
    w[4] = sext16(static_cast<u16>(m[8]));
}

// Unpacks all registers by narrowing each word, so it accepts words that are not canonical.
void gte_state_load(GTEState *s, const CPUState *cpu) {
    const u32 *d = cpu->gte_data;
    const u32 *c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        s->V[i][0] = lo16(d[2 * i]);
        s->V[i][1] = hi16(d[2 * i]);
        s->V[i][2] = lo16(d[2 * i + 1]);
    }
    s->SXY[0] = d[12];
    s->SXY[1] = d[13];
    // SXY[3] shadows SXY[2] as the mirror register; each write to the newest entry has to set
    // both.
    s->SXY[2] = s->SXY[3] = d[14];
    for (int i = 0; i < 4; ++i)
        s->SZ[i] = static_cast<u16>(d[16 + i]);
    // Copies the colour as bytes, so on a little-endian host RGBC[0] is the low byte and RGBC[3]
    // the top one, which gte_push_colour passes on unchanged.
    std::memcpy(s->RGBC, &d[6], 4);
    s->RGB[0] = d[20];
    s->RGB[1] = d[21];
    s->RGB[2] = d[22];
    s->RES1 = d[23];
    load_matrix(s->RT, &c[0]);
    load_matrix(s->LLM, &c[8]);
    load_matrix(s->LCM, &c[16]);
    for (int i = 0; i < 3; ++i) {
        s->TR[i] = static_cast<i32>(c[5 + i]);
        s->BK[i] = static_cast<i32>(c[13 + i]);
        s->FC[i] = static_cast<i32>(c[21 + i]);
    }
    s->OFX = static_cast<i32>(c[24]);
    s->OFY = static_cast<i32>(c[25]);
    s->H = static_cast<u16>(c[26]);
    s->DQA = lo16(c[27]);
    s->DQB = static_cast<i32>(c[28]);
    s->ZSF3 = lo16(c[29]);
    s->ZSF4 = lo16(c[30]);
    for (int i = 0; i < 4; ++i) {
        s->IR[i] = lo16(d[8 + i]);
        s->MAC[i] = static_cast<i32>(d[24 + i]);
    }
    s->OTZ = static_cast<u16>(d[7]);
    s->LZCS = static_cast<i32>(d[30]);
    // Recomputed from LZCS, so an outdated word 31 has no effect.
    s->LZCR = gte_lzcr_of(d[30]);
    // Only bits 12 to 30 are carried over. Bit 31 is a summary of others and is left clear in the
    // record.
    s->FLAG = c[31] & 0x7FFFF000u;
}

// Writes all 64 words, changed or not, and leaves them canonical. Anything put into the context
// between gte_state_load and this call is overwritten.
void gte_state_store(const GTEState *s, CPUState *cpu) {
    u32 *d = cpu->gte_data;
    u32 *c = cpu->gte_ctrl;
    for (int i = 0; i < 3; ++i) {
        d[2 * i] = pack16(s->V[i][0], s->V[i][1]);
        d[2 * i + 1] = sext16(static_cast<u16>(s->V[i][2]));
    }
    std::memcpy(&d[6], s->RGBC, 4);
    d[7] = s->OTZ;
    for (int i = 0; i < 4; ++i) {
        d[8 + i] = sext16(static_cast<u16>(s->IR[i]));
        d[24 + i] = static_cast<u32>(s->MAC[i]);
        d[16 + i] = s->SZ[i];
    }
    d[12] = s->SXY[0];
    d[13] = s->SXY[1];
    // Both words come from SXY[2]; SXY[3] is not consulted.
    d[14] = d[15] = s->SXY[2];
    d[20] = s->RGB[0];
    d[21] = s->RGB[1];
    d[22] = s->RGB[2];
    d[23] = s->RES1;
    d[28] = d[29] = gte_orgb_of(s->IR[1], s->IR[2], s->IR[3]);
    d[30] = static_cast<u32>(s->LZCS);
    d[31] = s->LZCR;
    store_matrix(s->RT, &c[0]);
    store_matrix(s->LLM, &c[8]);
    store_matrix(s->LCM, &c[16]);
    for (int i = 0; i < 3; ++i) {
        c[5 + i] = static_cast<u32>(s->TR[i]);
        c[13 + i] = static_cast<u32>(s->BK[i]);
        c[21 + i] = static_cast<u32>(s->FC[i]);
    }
    c[24] = static_cast<u32>(s->OFX);
    c[25] = static_cast<u32>(s->OFY);
    // H is unsigned in the record but sign-extended in its word: 0x8000 is kept as 32768 for
    // arithmetic and read back as 0xFFFF8000.
    c[26] = sext16(s->H);
    c[27] = sext16(static_cast<u16>(s->DQA));
    c[28] = static_cast<u32>(s->DQB);
    c[29] = sext16(static_cast<u16>(s->ZSF3));
    c[30] = sext16(static_cast<u16>(s->ZSF4));
    c[31] = s->FLAG;
}

// ---- Register rules on a working record ---------------------------------------------------

void gte_mtc2(GTEState *s, u8 n, u32 v) {
    // Register write on a record, with the same effect as gte_write_data has on the words. ORGB
    // needs no update here because gte_mfc2 packs it from the IR values on each read.
    switch (n) {
    case 0:
    case 2:
    case 4:
        s->V[n / 2][0] = lo16(v);
        s->V[n / 2][1] = hi16(v);
        break;
    case 1:
    case 3:
    case 5:
        s->V[n / 2][2] = lo16(v);
        break;
    case 6:
        std::memcpy(s->RGBC, &v, 4);
        break;
    case 7:
        s->OTZ = static_cast<u16>(v);
        break;
    case 8:
    case 9:
    case 10:
    case 11:
        s->IR[n - 8] = lo16(v);
        break;
    case 12:
    case 13:
        s->SXY[n - 12] = v;
        break;
    case 14:
        // A write to 14 replaces the newest entry in place, while a write to 15 pushes.
        s->SXY[2] = s->SXY[3] = v;
        break;
    case 15:
        // The shift runs from the oldest entry up, so each value is copied before it is
        // overwritten: entries A, B, C and a write of D leave B, C, D.
        s->SXY[0] = s->SXY[1];
        s->SXY[1] = s->SXY[2];
        s->SXY[2] = s->SXY[3] = v;
        break;
    case 16:
    case 17:
    case 18:
    case 19:
        s->SZ[n - 16] = static_cast<u16>(v);
        break;
    case 20:
    case 21:
    case 22:
        s->RGB[n - 20] = v;
        break;
    case 23:
        s->RES1 = v;
        break;
    case 24:
    case 25:
    case 26:
    case 27:
        s->MAC[n - 24] = static_cast<i32>(v);
        break;
    case 28:
        // Spreads the 5-bit fields back to IR scale. A field of 31 becomes 0xF80, and gte_orgb_of
        // turns that into 31 again, so a write to 28 reads back unchanged in its low 15 bits.
        s->IR[1] = static_cast<i16>((v & 0x1F) << 7);
        s->IR[2] = static_cast<i16>(((v >> 5) & 0x1F) << 7);
        s->IR[3] = static_cast<i16>(((v >> 10) & 0x1F) << 7);
        break;
    case 30:
        s->LZCS = static_cast<i32>(v);
        s->LZCR = gte_lzcr_of(v);
        break;
    default:
        break; // ORGB and LZCR are derived; above 31 there is nothing
    }
}

u32 gte_mfc2(GTEState *s, u8 n) {
    switch (n) {
    case 0:
    case 2:
    case 4:
        return pack16(s->V[n / 2][0], s->V[n / 2][1]);
    case 1:
    case 3:
    case 5:
        return sext16(static_cast<u16>(s->V[n / 2][2]));
    case 6: {
        u32 v;
        std::memcpy(&v, s->RGBC, 4);
        return v;
    }
    case 7:
        return s->OTZ;
    case 8:
    case 9:
    case 10:
    case 11:
        return sext16(static_cast<u16>(s->IR[n - 8]));
    case 12:
    case 13:
    case 14:
        return s->SXY[n - 12];
    case 15:
        // Reading the mirror gives the newest entry and does not pop the FIFO.
        return s->SXY[2];
    case 16:
    case 17:
    case 18:
    case 19:
        return s->SZ[n - 16];
    case 20:
    case 21:
    case 22:
        return s->RGB[n - 20];
    case 23:
        return s->RES1;
    case 24:
    case 25:
    case 26:
    case 27:
        return static_cast<u32>(s->MAC[n - 24]);
    case 28:
    case 29:
        return gte_orgb_of(s->IR[1], s->IR[2], s->IR[3]);
    case 30:
        return static_cast<u32>(s->LZCS);
    case 31:
        return s->LZCR;
    default:
        return 0;
    }
}

void gte_ctc2(GTEState *s, u8 n, u32 v) {
    // k is the word index within a matrix. Word 4 holds a single element, so the high half of v is
    // ignored there.
    auto pair = [&](i16 *m, int k) {
        if (k == 4) {
            m[8] = lo16(v);
        } else {
            m[2 * k] = lo16(v);
            m[2 * k + 1] = hi16(v);
        }
    };
    switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        pair(s->RT, n);
        break;
    case 5:
    case 6:
    case 7:
        s->TR[n - 5] = static_cast<i32>(v);
        break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        pair(s->LLM, n - 8);
        break;
    case 13:
    case 14:
    case 15:
        s->BK[n - 13] = static_cast<i32>(v);
        break;
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        pair(s->LCM, n - 16);
        break;
    case 21:
    case 22:
    case 23:
        s->FC[n - 21] = static_cast<i32>(v);
        break;
    case 24:
        s->OFX = static_cast<i32>(v);
        break;
    case 25:
        s->OFY = static_cast<i32>(v);
        break;
    case 26:
        s->H = static_cast<u16>(v);
        break;
    case 27:
        s->DQA = lo16(v);
        break;
    case 28:
        s->DQB = static_cast<i32>(v);
        break;
    case 29:
        s->ZSF3 = lo16(v);
        break;
    case 30:
        s->ZSF4 = lo16(v);
        break;
    case 31:
        // Bits 0 to 11 cannot be set, and bit 31 is rebuilt from the bits in kFlagSummaryMask.
        // gte_write_ctrl applies the same rule to the words.
        s->FLAG = (v & 0x7FFFF000u) | ((v & kFlagSummaryMask) ? 0x80000000u : 0u);
        break;
    default:
        break;
    }
}

u32 gte_cfc2(GTEState *s, u8 n) {
    auto pair = [&](const i16 *m, int k) -> u32 {
        return k == 4 ? sext16(static_cast<u16>(m[8])) : pack16(m[2 * k], m[2 * k + 1]);
    };
    switch (n) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 4:
        return pair(s->RT, n);
    case 5:
    case 6:
    case 7:
        return static_cast<u32>(s->TR[n - 5]);
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
        return pair(s->LLM, n - 8);
    case 13:
    case 14:
    case 15:
        return static_cast<u32>(s->BK[n - 13]);
    case 16:
    case 17:
    case 18:
    case 19:
    case 20:
        return pair(s->LCM, n - 16);
    case 21:
    case 22:
    case 23:
        return static_cast<u32>(s->FC[n - 21]);
    case 24:
        return static_cast<u32>(s->OFX);
    case 25:
        return static_cast<u32>(s->OFY);
    case 26:
        return sext16(s->H);
    case 27:
        return sext16(static_cast<u16>(s->DQA));
    case 28:
        return static_cast<u32>(s->DQB);
    case 29:
        return sext16(static_cast<u16>(s->ZSF3));
    case 30:
        return sext16(static_cast<u16>(s->ZSF4));
    case 31:
        return s->FLAG;
    default:
        return 0;
    }
}

// ---- Dispatch -----------------------------------------------------------------------------

static inline bool is_projection(u32 code) { return code == 0x01 || code == 0x30; }

// Runs one command from start to end on the context. The low six bits of cmd select it and the
// rest are its options. With charge false the registers change just the same but no latency is
// booked.
void gte_execute_impl(CPUState *cpu, u32 cmd, bool charge) {
    const u32 code = cmd & 0x3F;
    switch (code) {
    case 0x01:
    case 0x06:
    case 0x0C:
    case 0x10:
    case 0x11:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x16:
    case 0x1B:
    case 0x1C:
    case 0x1E:
    case 0x20:
    case 0x28:
    case 0x29:
    case 0x2A:
    case 0x2D:
    case 0x2E:
    case 0x30:
    case 0x3D:
    case 0x3E:
    case 0x3F:
        break;
    default:
        // Not a command: no register changes, but the instruction still waits for the GTE.
        if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(cmd));
        return;
    }

    const bool projection = is_projection(code);
    // Eight words cover RT (control 0 to 4) and TR (5 to 7).
    u32 saved_pose[8];
    int hooked = 0;
    if (projection && g_psx_projection_command) {
        std::memcpy(saved_pose, cpu->gte_ctrl, sizeof saved_pose);
        // The hook has to run before gte_state_load, or a pose it writes to the context would not
        // reach the command. A nonzero return asks for the old pose to be put back afterwards; on
        // 0, words 0 to 7 are kept as they then stand.
        hooked = g_psx_projection_command(cpu, cmd);
    }

    GTEState s;
    gte_state_load(&s, cpu);
    if (projection) {
        if (!s_gte_replay_sandbox) psx_ws_note_gte_project(code == 0x01 ? 1 : 3);
        // The command runs inside a library routine; its caller's jal sits 8 bytes before ra.
        gte_projection_set_site((cpu->gpr[31] - 8) & 0x1FFFFFFFu);
    }
    gte_nclip_forget_zero_safe();

    // The steps that only accumulate FLAG bits are bracketed here by a clear and a summary.
    // Commands such as gte_dpcs and gte_mvmva do both themselves, so a new case must follow
    // whichever kind it calls.
    switch (code) {
    case 0x01:
        s.FLAG = 0;
        gte_rtps_internal(&s, s.V[0], true, cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x30:
        s.FLAG = 0;
        gte_rtps_internal(&s, s.V[0], false, cmd);
        gte_rtps_internal(&s, s.V[1], false, cmd);
        gte_rtps_internal(&s, s.V[2], true, cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x06:
        gte_nclip(&s, cmd);
        break;
    case 0x0C:
        s.FLAG = 0;
        gte_op_internal(&s, cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x10:
        gte_dpcs(&s, cmd);
        break;
    case 0x11:
        gte_intpl(&s, cmd);
        break;
    case 0x12:
        gte_mvmva(&s, cmd);
        break;
    case 0x13:
        s.FLAG = 0;
        gte_ncds_internal(&s, s.V[0], cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x14:
        gte_cdp(&s, cmd);
        break;
    case 0x16:
        // Cleared once for all three vectors, so a bit raised by the first is still there at the
        // summary.
        s.FLAG = 0;
        for (int i = 0; i < 3; ++i)
            gte_ncds_internal(&s, s.V[i], cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x1B:
        s.FLAG = 0;
        gte_nccs_internal(&s, s.V[0], cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x1C:
        s.FLAG = 0;
        light_color(&s, cmd);
        color_output(&s, cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x1E:
        s.FLAG = 0;
        gte_ncs_internal(&s, s.V[0], cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x20:
        s.FLAG = 0;
        for (int i = 0; i < 3; ++i)
            gte_ncs_internal(&s, s.V[i], cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x28:
        s.FLAG = 0;
        gte_sqr_internal(&s, cmd);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x29:
        gte_dpcl(&s, cmd);
        break;
    case 0x2A:
        gte_dpct(&s, cmd);
        break;
    case 0x2D:
        s.FLAG = 0;
        gte_avsz3_internal(&s);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x2E:
        s.FLAG = 0;
        gte_avsz4_internal(&s);
        s.FLAG = flag_summarise(s.FLAG);
        break;
    case 0x3D:
        gte_gpf(&s, cmd);
        break;
    case 0x3E:
        gte_gpl(&s, cmd);
        break;
    case 0x3F:
        gte_ncct(&s, cmd);
        break;
    }

    pgxp_gte_op_end(code);
    if (s_fgsrc && projection && !s_gte_replay_sandbox) {
        // This is the return address itself, unlike the value 8 bytes lower given to
        // gte_projection_set_site.
        const u32 site = cpu->gpr[31] & 0x1FFFFFFFu;
        // After three projections the screen FIFO lines up with the input, SXY[i] for V[i]; after
        // a single one the result is the newest entry, SXY[2].
        if (code == 0x30)
            for (int i = 0; i < 3; ++i)
                fgsrc_note(&s, s.SXY[i], site, s.V[i]);
        else
            fgsrc_note(&s, s.SXY[2], site, s.V[0]);
    }
    gte_state_store(&s, cpu);
    // Must follow the store, which has just written the hook's pose back into the same words.
    // Changes the hook made to other registers are not undone.
    if (hooked) std::memcpy(cpu->gte_ctrl, saved_pose, sizeof saved_pose);
    if (charge) psx_gte_set(cpu, psx_gte_cmd_latency(cmd));
}

} // namespace Velkaroth::GTE

using namespace Velkaroth::GTE;

// ---- Entry points -------------------------------------------------------------------------

extern "C" {

void gte_execute(CPUState *ctx, u32 command) { gte_execute_impl(ctx, command, true); }

void psx_hle_gte_execute(CPUState *ctx, u32 command) { gte_execute_impl(ctx, command, false); }

u32 gte_read_data(CPUState *ctx, u32 reg) {
    // Only the low byte counts, so 0x101 means register 1, while 32 to 255 read as zero here and
    // are ignored by the write functions.
    const u32 n = reg & 0xFF;
    const u32 *d = ctx->gte_data;
    // Normalises the value on the way out and leaves the context unchanged, so words that are not
    // canonical still read correctly.
    switch (n) {
    case 1:
    case 3:
    case 5:
    case 8:
    case 9:
    case 10:
    case 11:
        return sext16(d[n]);
    case 7:
    case 16:
    case 17:
    case 18:
    case 19:
        return d[n] & 0xFFFFu;
    case 15:
        return d[14];
    case 28:
    case 29:
        return orgb_of_words(d);
    case 31:
        return gte_lzcr_of(d[30]);
    default:
        return n < 32 ? d[n] : 0u;
    }
}

u32 gte_read_ctrl(CPUState *ctx, u32 reg) {
    const u32 n = reg & 0xFF;
    if (n > 31) return 0;
    return ctrl_is_half(n) ? sext16(ctx->gte_ctrl[n]) : ctx->gte_ctrl[n];
}

void gte_write_data(CPUState *ctx, u32 reg, u32 value) {
    const u32 n = reg & 0xFF;
    if (n > 31) return;
    gte_nclip_forget_zero_safe();
    // Done before the write because pushes and the ORGB packing read neighbouring words;
    // afterwards the whole file is canonical, not just the register written.
    gte_cpu_canonicalize_backing(ctx);
    u32 *d = ctx->gte_data;
    switch (n) {
    case 1:
    case 3:
    case 5:
    case 8:
        d[n] = sext16(value);
        break;
    case 9:
    case 10:
    case 11:
        d[n] = sext16(value);
        // ORGB follows every change of IR1 to IR3; IR0, handled above, has no part in it.
        d[28] = d[29] = orgb_of_words(d);
        break;
    case 7:
    case 16:
    case 17:
    case 18:
    case 19:
        d[n] = value & 0xFFFFu;
        break;
    case 14:
        d[14] = d[15] = value;
        break;
    case 15:
        // Same push order as in gte_mtc2: oldest first, then the new value in both 14 and its
        // mirror.
        d[12] = d[13];
        d[13] = d[14];
        d[14] = d[15] = value;
        break;
    case 28:
        d[9] = (value & 0x1F) << 7;
        d[10] = ((value >> 5) & 0x1F) << 7;
        d[11] = ((value >> 10) & 0x1F) << 7;
        // Equal to packing the three IR words again, since each field survives the trip through IR
        // scale exactly.
        d[28] = d[29] = value & 0x7FFFu;
        break;
    case 29:
        // Registers 29 and 31 are read-only results: the written value is dropped and the word is
        // derived afresh.
        d[28] = d[29] = orgb_of_words(d);
        break;
    case 30:
        d[30] = value;
        d[31] = gte_lzcr_of(value);
        break;
    case 31:
        d[31] = gte_lzcr_of(d[30]);
        break;
    default:
        d[n] = value;
        break;
    }
    // Sent after the words are updated, and only for the screen registers. During a replay the
    // tracker must not hear of it.
    if (n >= 12 && n <= 15 && !s_gte_replay_sandbox) pgxp_gte_reg_written(n, value);
}

void gte_write_ctrl(CPUState *ctx, u32 reg, u32 value) {
    const u32 n = reg & 0xFF;
    if (n > 31) return;
    gte_nclip_forget_zero_safe();
    gte_cpu_canonicalize_backing(ctx);
    if (ctrl_is_half(n)) {
        ctx->gte_ctrl[n] = sext16(value);
    } else if (n == 31) {
        ctx->gte_ctrl[31] = (value & 0x7FFFF000u) | ((value & kFlagSummaryMask) ? 0x80000000u : 0u);
    } else {
        ctx->gte_ctrl[n] = value;
    }
}

// Meant for a context whose words were changed other than through the write functions: it restores
// their form, then invalidates the precision data tracked for the earlier values.
void gte_canonicalize_cpu_state(CPUState *ctx) {
    gte_cpu_canonicalize_backing(ctx);
    gte_precision_timeline_invalidate(); // begins with pgxp_invalidate_all
}

// Returns 1 only to the caller that switched replay mode on. A nested call gets 0 and must not
// call the end function, because nesting is not counted and the first end would close the outer
// replay.
int gte_replay_side_effects_begin(void) {
    if (s_gte_replay_sandbox) return 0;
    s_gte_replay_sandbox = 1;
    pgxp_suppress_begin();
    return 1;
}

// Undoes the begin steps in reverse order; without an active replay it does nothing.
void gte_replay_side_effects_end(void) {
    if (!s_gte_replay_sandbox) return;
    pgxp_suppress_end();
    s_gte_replay_sandbox = 0;
}

// The counters and dumps from here on record nothing: totals are zero and each dump is an empty
// string.
u64 gte_get_exec_count(void) { return 0; }

u32 gte_rtp_ring_total(void) { return 0; }
u32 gte_latch_total(void) { return 0; }
u32 gte_intpl_ring_total(void) { return 0; }

static int empty_dump(char *buf, int size) {
    // Accepts a null or zero-sized buffer, and otherwise terminates it so the caller can print it.
    // The returned length is 0.
    if (buf && size > 0) buf[0] = '\0';
    return 0;
}

int gte_rtp_ring_dump_json(char *buf, int size, ...) { return empty_dump(buf, size); }
int gte_intpl_ring_dump_json(char *buf, int size, ...) { return empty_dump(buf, size); }
int gte_latch_dump_json(char *buf, int size, ...) { return empty_dump(buf, size); }
int gte_fstat_dump_json(char *buf, int size, ...) { return empty_dump(buf, size); }

} // extern "C"
