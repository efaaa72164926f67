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
#include "fakes/mips_encode.h"

namespace pgxptest {

// Instruction encoders.
using namespace mips_encode;
constexpr u32 RTPS = COP2(0x00080001u);
constexpr u32 RTPT = COP2(0x00080030u);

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
