// Instruction traces run through the interpreter with precise geometry on: projected vertices
// stored by SWC2 and moved by loads, stores, halfword splits and COP2 moves reach the renderer's
// lookup as precise 16.16 positions; coordinates built by LUI/ORI/ADDIU and by CPU-mode scalars
// are exact; and the geometry-correction cache answers for words whose records were lost.
#include "gte_internal.h"
#include "pgxp_test_support.h"

using namespace pgxptest;

namespace {

class PgxpTrace : public Pgxp {
  protected:
    // Builds the 32-bit constant v in register r.
    static void li(std::vector<u32> &p, u32 r, u32 v) {
        p.push_back(LUI(r, v >> 16));
        p.push_back(ORI(r, r, v & 0xFFFFu));
    }
    // The unrounded 16.16 screen x or y the GTE computes for an identity view: IR * q + offset.
    static i32 expected(i32 ir, u32 h, u32 z, i32 offset) {
        u32 flag = 0;
        const i64 q = Velkaroth::GTE::gte_divide(h, z, &flag);
        return static_cast<i32>(i64{ir} * q + offset);
    }
};

constexpr i32 kOfx = (160 << 16) | 0x4000; // 160.25
constexpr i32 kOfy = (120 << 16) | 0x8000; // 120.5
constexpr u32 kH = 0x4000;

TEST_F(PgxpTrace, ProjectedVerticesTravelThroughMemoryAndRegisters) {
    pgxp_set_enabled(1);
    // The default half-pixel tolerance sends back a vertex more than half a pixel right of or below
    // its native pixel; these traces look at where the records carry the positions.
    pgxp_set_tolerance(1.0f);
    identity_view(static_cast<u32>(kOfx), static_cast<u32>(kOfy), kH);
    struct V {
        i16 x, y, z;
    } const v[3] = {{10, 20, 0x4000}, {-30, 5, 0x3000}, {7, -9, 0x2400}};
    std::vector<u32> p;
    for (int i = 0; i < 3; ++i) {
        li(p, T0, packed(v[i].x, v[i].y));
        p.push_back(MTC2(T0, 2 * i));
        li(p, T0, static_cast<u32>(v[i].z));
        p.push_back(MTC2(T0, 2 * i + 1));
    }
    li(p, A0, kData);
    p.push_back(RTPT);
    p.push_back(NOP);
    for (u32 i = 0; i < 3; ++i)
        p.push_back(SWC2(12 + i, A0, 4 + 4 * i)); // the packet the GPU will read
    // A second packet: a word copied through a register, a move out of the GTE, and SXY2 split
    // into halves and put together again.
    p.push_back(LW(T1, A0, 4));
    p.push_back(SW(T1, A0, 0x104));
    p.push_back(MFC2(T2, 13));
    p.push_back(SW(T2, A0, 0x108));
    p.push_back(LH(T3, A0, 12));
    p.push_back(LH(T4, A0, 14));
    p.push_back(SH(T3, A0, 0x10C));
    p.push_back(SH(T4, A0, 0x10E));
    run(p);

    for (int i = 0; i < 3; ++i) {
        const i32 ex = expected(v[i].x, kH, static_cast<u32>(v[i].z), kOfx);
        const i32 ey = expected(v[i].y, kH, static_cast<u32>(v[i].z), kOfy);
        for (u32 base : {kData, kData + 0x100}) {
            const u32 addr = base + 4 + 4 * static_cast<u32>(i);
            const u32 w = word(addr);
            ASSERT_EQ(w, word(kData + 4 + 4 * static_cast<u32>(i))) << "the copy holds the same word";
            ASSERT_EQ(static_cast<i16>(w), ex >> 16) << "native SX is the integer part";
            const Vertex got = lookup(addr, w);
            EXPECT_EQ(got.verdict, 2) << "vertex " << i << " at " << std::hex << addr;
            EXPECT_EQ(got.x, ex) << "vertex " << i << " at " << std::hex << addr;
            EXPECT_EQ(got.y, ey) << "vertex " << i << " at " << std::hex << addr;
            // A halfword store drops the depth; everything else keeps SZ3.
            const bool split = base != kData && i == 2;
            EXPECT_EQ(got.z, split ? 0 : static_cast<u16>(v[i].z)) << "vertex " << i;
        }
    }
    const PGXPStats s = stats();
    EXPECT_EQ(s.produced, 3u);
    EXPECT_EQ(s.swc2_stores, 3u);
    EXPECT_EQ(s.dataflow_hit, 6u);
}

TEST_F(PgxpTrace, LuiOriAndAddiuBuildExactCoordinates) {
    pgxp_set_enabled(1);
    ctx.gpr[A0] = kData;
    for (int cpu : {1, 0}) {
        pgxp_set_cpu_mode(cpu);
        run({LUI(T0, 20), ORI(T0, T0, 5), SW(T0, A0, 0), ADDIU(T0, T0, 3), SW(T0, A0, 4)});
        const Vertex built = lookup(kData, packed(5, 20));
        EXPECT_EQ(built.verdict, 2);
        EXPECT_EQ(built.x, 5 << 16);
        EXPECT_EQ(built.y, 20 << 16);
        // Without CPU mode an addition of a non-zero immediate leaves nothing precise.
        const Vertex moved = lookup(kData + 4, packed(8, 20));
        EXPECT_EQ(moved.verdict, cpu ? 2 : 0) << "cpu mode " << cpu;
        EXPECT_EQ(moved.x, 8 << 16);
    }
    // In CPU mode a shift by 16 moves the precise half across.
    pgxp_set_cpu_mode(1);
    run({LUI(T0, 20), ORI(T0, T0, 5), SLL(T1, T0, 16), SW(T1, A0, 8), SRA(T2, T1, 16), SW(T2, A0, 12)});
    const Vertex up = lookup(kData + 8, packed(0, 5)), down = lookup(kData + 12, packed(5, 0));
    EXPECT_EQ(up.verdict, 2);
    EXPECT_EQ(up.y, 5 << 16);
    EXPECT_EQ(down.verdict, 2);
    EXPECT_EQ(down.x, 5 << 16);
    // A byte store into the low half keeps a precise y and drops x.
    run({LUI(T0, 20), ORI(T0, T0, 5), SW(T0, A0, 0), SB(0, A0, 0)});
    int is_live = 0;
    u32 value = 0, flags = 0;
    ASSERT_EQ(pgxp_debug_shadow(0, kData, &is_live, &value, &flags, nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(flags, static_cast<u32>(PGXP_Y_VALID));
    EXPECT_EQ(value, packed(0, 20));
}

TEST_F(PgxpTrace, CpuModeScalarsBecomeHalfwordCoordinates) {
    pgxp_set_enabled(1);
    pgxp_set_cpu_mode(1);
    ctx.gpr[A0] = kData;
    // 43 / 4 = 10.75 (word 10) and 3 / 4 = 0.75 (word 0), kept exactly through shifts and adds.
    const std::vector<u32> setup = {LUI(T0, 0), ADDIU(T0, T0, 43), SRA(T1, T0, 2),
                                    LUI(T5, 0), ADDIU(T5, T5, 3),  SRA(T5, T5, 2)};
    struct Case {
        const char *what;
        std::vector<u32> make_t2; // leaves the value in T2
        i32 x;
        u32 flags;
    } cases[] = {
        {"10.75 as 10", {ADDU(T2, T1, 0)}, static_cast<i32>(10.75 * 65536), PGXP_X_VALID},
        {"11.5 as 10", {ADDU(T2, T1, T5)}, static_cast<i32>(11.5 * 65536), PGXP_X_VALID | PGXP_X_FRAC},
        {"12.25 as 10 is too far", {ADDU(T2, T1, T5), ADDU(T2, T2, T5)}, 0, 0},
    };
    for (const Case &c : cases) {
        std::vector<u32> p = setup;
        p.insert(p.end(), c.make_t2.begin(), c.make_t2.end());
        p.push_back(SH(T2, A0, 0));
        run(p);
        ASSERT_EQ(ctx.gpr[T2], 10u) << c.what;
        u32 flags = 0;
        i32 x = 0;
        pgxp_debug_shadow(0, kData, nullptr, nullptr, &flags, &x, nullptr, nullptr);
        EXPECT_EQ(flags & (PGXP_X_VALID | PGXP_X_FRAC), c.flags) << c.what;
        if (c.flags) {
            EXPECT_EQ(x, c.x) << c.what;
        }
    }
    // Multiplication and division carry the scalar into LO.
    run({LUI(T0, 0), ADDIU(T0, T0, 43), SRA(T1, T0, 2), ADDIU(T2, 0, 2), MULT(T1, T2), MFLO(T3),
         SH(T3, A0, 8)});
    i32 x = 0;
    u32 flags = 0;
    pgxp_debug_shadow(0, kData + 8, nullptr, nullptr, &flags, &x, nullptr, nullptr);
    EXPECT_EQ(ctx.gpr[T3], 20u);
    EXPECT_EQ(x, static_cast<i32>(21.5 * 65536)) << "10.75 * 2, kept above the truncated 20";
    EXPECT_EQ(flags & (PGXP_X_VALID | PGXP_X_FRAC), static_cast<u32>(PGXP_X_VALID | PGXP_X_FRAC));
}

TEST_F(PgxpTrace, MoveIntoSxypAfterThreePushes) {
    pgxp_set_enabled(1);
    for (int i = 0; i < 3; ++i)
        pgxp_gte_push_sxy((i + 1) << 16, 0, 100, packed(i + 1, 0));
    ctx.gpr[A0] = kData;
    run({LUI(T0, 7), ORI(T0, T0, 9), MTC2(T0, 15)});
    u32 value = 0;
    i32 x = 0;
    u8 is_live = 0;
    pgxp_test_get_gte_sxy(0, &value, &x, nullptr, nullptr, &is_live);
    EXPECT_EQ(value, packed(2, 0)) << "the oldest precise vertex left SXY0";
    for (u32 index : {2u, 3u}) {
        pgxp_test_get_gte_sxy(index, &value, &x, nullptr, nullptr, &is_live);
        EXPECT_EQ(value, packed(9, 7)) << index;
        EXPECT_EQ(x, 9 << 16) << index;
        EXPECT_EQ(is_live, 1) << index;
    }
    EXPECT_EQ(ctx.gte_data[12], 0u) << "the pushes above were tracking only";
}

TEST_F(PgxpTrace, TheCorrectionCacheAnswersForLostRecords) {
    ASSERT_EQ(gte_geometry_correction_set(1), 1) << "correction turns precise geometry on";
    pgxp_set_tolerance(1.0f);
    identity_view(static_cast<u32>(kOfx), static_cast<u32>(kOfy), kH);
    struct Case {
        const char *what;
        i16 vx[2], vy[2], vz[2]; // one or two projections of vertices to the same pixel
        int n;
        int verdict;
    } cases[] = {
        {"one projection", {10, 0}, {20, 0}, {0x4000, 0}, 1, 1},
        {"two positions on one pixel", {10, 11}, {0, 0}, {0x4000, 0x4400}, 2, 0},
        {"saturated at the right edge", {2000, 0}, {20, 0}, {0x4000, 0}, 1, 0},
    };
    for (const Case &c : cases) {
        gte_geometry_correction_set(1); // a new generation: nothing recorded
        for (int k = 0; k < c.n; ++k) {
            ctx.gte_data[0] = packed(c.vx[k], c.vy[k]);
            ctx.gte_data[1] = static_cast<u32>(c.vz[k]);
            run({RTPS, NOP});
        }
        const u32 w = ctx.gte_data[14];
        if (c.n == 2) {
            ASSERT_EQ(w, ctx.gte_data[13]) << "both land on one pixel";
        }
        put(kData, w); // stored without tracking, as generated code's plain stores do
        const Vertex got = lookup(kData, w);
        EXPECT_EQ(got.verdict, c.verdict) << c.what;
        if (c.verdict == 1) {
            EXPECT_EQ(got.x, expected(c.vx[0], kH, static_cast<u32>(c.vz[0]), kOfx)) << c.what;
            EXPECT_EQ(got.y, expected(c.vy[0], kH, static_cast<u32>(c.vz[0]), kOfy)) << c.what;
        } else {
            EXPECT_EQ(got.x, static_cast<i16>(w) * 65536) << c.what << ": the native position";
        }
    }
    u32 lookups = 0, hits = 0, unrec = 0, ambig = 0;
    gte_geometry_correction_stats(&lookups, &hits, &unrec, &ambig);
    EXPECT_EQ(lookups, 1u) << "counters restart with each switch";
    EXPECT_EQ(unrec, 1u) << "the saturated vertex was never recorded";
}

} // namespace
