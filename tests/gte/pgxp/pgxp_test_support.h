// What the precise-geometry tests share: a fixture that puts every precise-geometry unit back to
// its start state around each test, encoders for the instructions the traces use, and a runner
// that interprets a short program with the interpreter's hooks on.
#ifndef PSX_TESTS_PGXP_TEST_SUPPORT_H
#define PSX_TESTS_PGXP_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/code_change.h"
#include "core/cyc_inline.h"
#include "core/cycles.h"
#include "core/dirty_ram.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "cycles_internal.h"
#include "gpu.h"
#include "gte.h"
#include "pgxp_internal.h"

namespace pgxptest {

// Instruction encoders.
constexpr u32 R(u32 fn, u32 rs, u32 rt, u32 rd, u32 sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr u32 I(u32 op, u32 rs, u32 rt, u32 imm) { return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFFu); }
constexpr u32 LUI(u32 rt, u32 imm) { return I(0x0F, 0, rt, imm); }
constexpr u32 ORI(u32 rt, u32 rs, u32 imm) { return I(0x0D, rs, rt, imm); }
constexpr u32 ANDI(u32 rt, u32 rs, u32 imm) { return I(0x0C, rs, rt, imm); }
constexpr u32 ADDIU(u32 rt, u32 rs, u32 imm) { return I(0x09, rs, rt, imm); }
constexpr u32 ADDU(u32 rd, u32 rs, u32 rt) { return R(0x21, rs, rt, rd); }
constexpr u32 SUBU(u32 rd, u32 rs, u32 rt) { return R(0x23, rs, rt, rd); }
constexpr u32 AND(u32 rd, u32 rs, u32 rt) { return R(0x24, rs, rt, rd); }
constexpr u32 OR(u32 rd, u32 rs, u32 rt) { return R(0x25, rs, rt, rd); }
constexpr u32 SLL(u32 rd, u32 rt, u32 sa) { return R(0x00, 0, rt, rd, sa); }
constexpr u32 SRA(u32 rd, u32 rt, u32 sa) { return R(0x03, 0, rt, rd, sa); }
constexpr u32 MULT(u32 rs, u32 rt) { return R(0x18, rs, rt, 0); }
constexpr u32 DIV(u32 rs, u32 rt) { return R(0x1A, rs, rt, 0); }
constexpr u32 MFLO(u32 rd) { return R(0x12, 0, 0, rd); }
constexpr u32 LW(u32 rt, u32 rs, u32 off) { return I(0x23, rs, rt, off); }
constexpr u32 LH(u32 rt, u32 rs, u32 off) { return I(0x21, rs, rt, off); }
constexpr u32 LHU(u32 rt, u32 rs, u32 off) { return I(0x25, rs, rt, off); }
constexpr u32 LWL(u32 rt, u32 rs, u32 off) { return I(0x22, rs, rt, off); }
constexpr u32 LWR(u32 rt, u32 rs, u32 off) { return I(0x26, rs, rt, off); }
constexpr u32 SW(u32 rt, u32 rs, u32 off) { return I(0x2B, rs, rt, off); }
constexpr u32 SH(u32 rt, u32 rs, u32 off) { return I(0x29, rs, rt, off); }
constexpr u32 SB(u32 rt, u32 rs, u32 off) { return I(0x28, rs, rt, off); }
constexpr u32 MTC2(u32 rt, u32 rd) { return 0x48800000u | rt << 16 | rd << 11; }
constexpr u32 MFC2(u32 rt, u32 rd) { return 0x48000000u | rt << 16 | rd << 11; }
constexpr u32 CTC2(u32 rt, u32 rd) { return 0x48C00000u | rt << 16 | rd << 11; }
constexpr u32 LWC2(u32 rt, u32 rs, u32 off) { return I(0x32, rs, rt, off); }
constexpr u32 SWC2(u32 rt, u32 rs, u32 off) { return I(0x3A, rs, rt, off); }
constexpr u32 COP2(u32 cmd) { return 0x4A000000u | cmd; }
constexpr u32 RTPS = COP2(0x00080001u);
constexpr u32 RTPT = COP2(0x00080030u);
constexpr u32 NOP = 0;

enum : u32 { A0 = 4, T0 = 8, T1 = 9, T2 = 10, T3 = 11, T4 = 12, T5 = 13 };

constexpr u32 kCode = 0x80030000u; // ordinary RAM: loads land at once
constexpr u32 kData = 0x80040000u;

inline u32 packed(int x, int y) { return (static_cast<u32>(y) << 16) | (static_cast<u32>(x) & 0xFFFFu); }

// The precise vertex the renderer gets for the word at addr, drawn where the word says.
struct Vertex {
    int verdict;
    i32 x, y;
    u16 z;
};
inline Vertex lookup(u32 addr, u32 word) {
    Vertex v{};
    v.verdict = pgxp_get_precise_vertex(addr, word, static_cast<i16>(word), static_cast<i16>(word >> 16),
                                        &v.x, &v.y, &v.z);
    return v;
}

// The tracking record of a guest word (the table must be allocated).
inline PGXPValue &record(u32 addr) {
    PGXPValue *r = Velkaroth::PGXP::pgxp_ptr(addr);
    if (!r) std::abort();
    return *r;
}

inline PGXPStats stats() {
    PGXPStats s;
    pgxp_get_stats(&s);
    return s;
}

class Pgxp : public ::testing::Test {
  protected:
    static void reset_all() {
        gte_precision_test_fail_allocations(0);
        pgxp_test_reset();
        psx_pgxp_session_reset();
        gte_geometry_correction_test_reset();
        gte_fg_source_set(0);
        gpu_texture_correction_set(0);
        pgxp_test_reset();
    }
    void SetUp() override {
        reset_all();
        psx_guest_time_test_support_reset();
        dirty_ram_reset_for_memory_init();
        dirty_ram_ld_delay_discard();
        g_psx_icache_active = 0;
        psx_cpu_prepare(&ctx);
        ctx.cop0[PSX_COP0_SR] = 0x40000000u; // coprocessor 2 usable
        ram = memory_get_ram_ptr();
        std::memset(ram + 0x30000, 0, 0x20000);
    }
    void TearDown() override { reset_all(); }

    void put(u32 addr, u32 v) { std::memcpy(ram + (addr & 0x1FFFFFu), &v, 4); }
    u32 word(u32 addr) const {
        u32 v;
        std::memcpy(&v, ram + (addr & 0x1FFFFFu), 4);
        return v;
    }
    // Interprets prog at kCode until the PC leaves it.
    void run(const std::vector<u32> &prog) {
        for (size_t i = 0; i < prog.size(); ++i)
            put(kCode + 4 * static_cast<u32>(i), prog[i]);
        const u32 end = kCode + 4 * static_cast<u32>(prog.size());
        u32 pc = kCode;
        for (int guard = 0; pc >= kCode && pc < end && guard < 1000; ++guard) {
            u32 next = pc + 4;
            pc = exec_one_fetched(&ctx, pc, fetch_word(pc), &next) ? ctx.pc : next;
        }
        dirty_ram_ld_delay_flush(ctx.gpr);
        psx_cyc_batch_flush();
    }
    // A projection set-up: identity rotation, no translation, OFX/OFY given in 16.16, H.
    void identity_view(u32 ofx, u32 ofy, u32 h) {
        for (int k = 0; k < 32; ++k)
            ctx.gte_ctrl[k] = 0;
        ctx.gte_ctrl[0] = 0x1000u; // RT11
        ctx.gte_ctrl[2] = 0x1000u; // RT22
        ctx.gte_ctrl[4] = 0x1000u; // RT33
        ctx.gte_ctrl[24] = ofx;
        ctx.gte_ctrl[25] = ofy;
        ctx.gte_ctrl[26] = h;
    }

    CPUState ctx{};
    u8 *ram = nullptr;
};

} // namespace pgxptest

#endif
