// The renderer's questions: the verdicts of the precise-vertex lookup with their counters, the
// 11-bit wrap, the probe, a word's position with depth and its miss ring, the unclamped depth
// and the projection floats; and the GTE-side records behind precise NCLIP and MVMVA scalars.
#include "pgxp_test_support.h"

using namespace pgxptest;
namespace P = Velkaroth::PGXP;

namespace {

// Writes tracking records straight into the shadow table, or pushes them into the GTE-side
// records, and then asks the questions a renderer would ask. Every question carries the word the
// caller holds: a record counts only if it was made for that same word in the current generation,
// otherwise the answer falls back to native integers or to nothing. Counters and the miss ring are
// shared state, so the tests compare snapshots or count every call since the fixture's reset.
// Optional behaviour such as projection preservation and CPU mode is switched on by the test that
// needs it.
class PgxpLookup : public Pgxp {
  protected:
    void SetUp() override {
        Pgxp::SetUp();
        pgxp_set_enabled(1);
    }
    // Bypasses the instructions that normally create a record. value must equal the word asked for
    // later, and the current generation makes the record live.
    static void seed(u32 addr, i32 x, i32 y, u16 z, u32 flags, u32 value) {
        record(addr) = PGXPValue{x, y, z, static_cast<u16>(flags), value, pgxp_test_generation(), {}};
    }
};

constexpr u32 kXY = PGXP_X_VALID | PGXP_Y_VALID;

// Each row seeds one record, asks for it and names the one counter that must rise besides lookups.
// Even with verdict 0 the outputs are filled, from the native integers and, where only the depth
// is kept, with the record's z.
TEST_F(PgxpLookup, VerdictsAndCounters) {
    struct Case {
        const char *what;
        u32 addr;
        i32 x;
        u16 z;
        u32 flags;
        int sx, fallback;
        int verdict;
        i32 want_x;
        u16 want_z;
        // A pointer to member, so that the row itself picks the counter to compare.
        u64 PGXPStats::*counted; // besides "lookups"
    } cases[] = {
        {"three pixels away", kData, 8 << 16, 0, kXY, 5, 1, 0, 5 << 16, 0, &PGXPStats::trunc_reject},
        {"0.75 pixels keeps only the depth", kData, (5 << 16) + 0xC000, 100, kXY | PGXP_Z_VALID, 5, 1, 0,
         5 << 16, 100, &PGXPStats::depth_only},
        {"frac: 1.5 above is an error of 0.5", kData, (5 << 16) + 0x18000, 0, kXY | PGXP_X_FRAC, 5, 1, 2,
         (5 << 16) + 0x18000, 0, &PGXPStats::dataflow_hit},
        {"unknown address, no fallback", 0xFFFFFFFFu, 0, 0, kXY, 5, 0, 0, 5 << 16, 0, &PGXPStats::native},
        {"x only falls back", kData, 5 << 16, 0, PGXP_X_VALID, 5, 1, 0, 5 << 16, 0,
         &PGXPStats::value_mismatch},
        {"an 11-bit wrap moves the precise x", kData, (0x0C05 << 16) + 0x4000, 0, kXY, -1019, 1, 2,
         (-1019 * 65536) + 0x4000, 0, &PGXPStats::dataflow_hit},
    };
    for (const Case &c : cases) {
        // Only in the wrap row do the word and the screen x differ: 0x0C05 is 3077, and its low 11
        // bits, 0x405 = 1029, read as signed give 1029 - 2048 = -1019. The precise x has to move
        // by the same 4096 pixels.
        const u32 w = packed(c.sx == -1019 ? 0x0C05 : c.sx, 7);
        seed(kData, c.x, 7 << 16, c.z, c.flags, w);
        pgxp_set_position_fallback(c.fallback);
        const PGXPStats before = stats();
        EXPECT_EQ(pgxp_probe_precise_vertex(c.addr, w, c.sx, 7), c.verdict) << c.what;
        const PGXPStats probed = stats();
        EXPECT_EQ(std::memcmp(&before, &probed, sizeof before), 0) << c.what << ": the probe counts nothing";
        i32 x = 0, y = 0;
        // A value no row expects, so that a z of 0 proves the lookup wrote it.
        u16 z = 0xBEEF;
        EXPECT_EQ(pgxp_get_precise_vertex(c.addr, w, c.sx, 7, &x, &y, &z), c.verdict) << c.what;
        EXPECT_EQ(x, c.want_x) << c.what;
        EXPECT_EQ(y, 7 << 16) << c.what;
        EXPECT_EQ(z, c.want_z) << c.what;
        const PGXPStats after = stats();
        EXPECT_EQ(after.lookups, before.lookups + 1) << c.what;
        EXPECT_EQ(after.*c.counted, before.*c.counted + 1) << c.what;
    }
}

// Only failures enter the ring; a hit is counted but leaves no entry. A record without depth fails
// as well, although its x and y are still handed out.
TEST_F(PgxpLookup, WordsWithDepthAndTheMissRing) {
    seed(kData, 5 << 16, 7 << 16, 0, kXY, packed(5, 7));
    i32 x = 0, y = 0;
    u16 z = 1;
    EXPECT_EQ(pgxp_load_precise_word(kData, packed(5, 7), &x, &y, &z), 0) << "no depth";
    EXPECT_EQ(x, 5 << 16);
    EXPECT_EQ(y, 7 << 16);
    EXPECT_EQ(z, 0);
    void *base = nullptr;
    u32 capacity = 0;
    ASSERT_EQ(pgxp_word_miss_ring(&base, &capacity), 1u);
    const auto *ring = static_cast<const PGXPMissRecord *>(base);
    EXPECT_EQ(ring[0].reason, 4);
    EXPECT_EQ(ring[0].live, 1);
    // This hit uses no slot, which is why the mismatch after it is found at ring[1].
    seed(kData, 5 << 16, 7 << 16, 9, kXY | PGXP_Z_VALID, packed(5, 7));
    EXPECT_EQ(pgxp_load_precise_word(kData, packed(5, 7), nullptr, nullptr, &z), 1);
    EXPECT_EQ(z, 9);
    EXPECT_EQ(pgxp_load_precise_word(kData, packed(6, 7), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ring[1].reason, 2) << "mismatch";
    EXPECT_EQ(pgxp_load_precise_word(0x1F801000u, 0, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(ring[2].reason, 1) << "untracked: no record for a device register";
    // Three misses are recorded already, and this loop adds capacity - 2 more, making capacity + 1
    // = 8193. The last, with seq 8192, overwrites slot 0. Together with the one hit that gives
    // 8194 lookups.
    for (u32 k = 3; k < capacity + 1; ++k)
        pgxp_load_precise_word(kData + 0x100, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(pgxp_word_miss_ring(&base, &capacity), 8193u);
    EXPECT_EQ(ring[0].seq, 8192u) << "the ring wrapped once";
    const PGXPStats s = stats();
    EXPECT_EQ(s.word_lookups, 8194u);
    EXPECT_EQ(s.word_hit, 1u);
    EXPECT_EQ(s.word_no_z, 1u);
    pgxp_set_enabled(0);
    EXPECT_EQ(pgxp_load_precise_word(kData, packed(5, 7), nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(stats().word_lookups, 8194u) << "off: nothing counted";
}

// The 16-bit z stops at 0xFFFF, while the projection floats keep the real depth of 70000. That
// depth is given out only for the matching word and only while the projection is being preserved.
TEST_F(PgxpLookup, UnclampedDepthAndProjectionFloats) {
    pgxp_set_preserve_projection(1);
    pgxp_set_projection_tracking(1);
    PGXPValue v{5 << 16,
                7 << 16,
                0xFFFF,
                kXY | PGXP_Z_VALID | PGXP_UNCLAMPED | PGXP_PROJ_VALID,
                packed(5, 7),
                pgxp_test_generation(),
                {1.0f, 2.0f, 70000.0f, 0.5f}};
    record(kData) = v;
    EXPECT_EQ(pgxp_get_unclamped_depth(kData, packed(5, 7)), 70000.0f);
    EXPECT_EQ(pgxp_get_unclamped_depth(kData, packed(5, 8)), 0.0f) << "another word";
    float out[4] = {};
    ASSERT_EQ(pgxp_load_projection(kData, packed(5, 7), out), 1);
    EXPECT_EQ(out[1], 2.0f);
    pgxp_set_preserve_projection(0);
    EXPECT_EQ(pgxp_get_unclamped_depth(kData, packed(5, 7)), 0.0f) << "only while preserving the projection";
}

TEST_F(PgxpLookup, PreciseNclipAndTheFifoRecords) {
    // A thin triangle whose native area is 0 but whose precise area is not.
    const u32 w[3] = {packed(0, 0), packed(10, 0), packed(20, 0)};
    pgxp_gte_push_sxy(0, 0, 1, w[0]);
    // 0x8000 is half a pixel down in 16.16, which is what gives the flat triangle an area.
    pgxp_gte_push_sxy(10 << 16, 0x8000, 1, w[1]);
    pgxp_gte_push_sxy(20 << 16, 0, 1, w[2]);
    i64 area = 0;
    ASSERT_EQ(pgxp_gte_nclip_precise(w, &area), 1);
    // (y2 - y0)(x1 - x0) + (x0 - x2)(y1 - y0) = 0 + (-20 << 16)(0x8000)
    EXPECT_EQ(area, -(i64{20} << 16) * 0x8000);
    const u32 other[3] = {w[0], w[1], packed(21, 0)};
    EXPECT_EQ(pgxp_gte_nclip_precise(other, &area), 0) << "a record for another word";
    // Pushing moves the queue along, so the new entry is read back at index 2.
    pgxp_gte_push_sxy(0, 0, 0, packed(0, 0));
    u8 is_live = 0;
    // Starts at 5 so that the 0 expected below must have been written by the call.
    i16 z = 5;
    pgxp_test_get_gte_sxy(2, nullptr, nullptr, nullptr, &z, &is_live);
    EXPECT_EQ(is_live, 1);
    EXPECT_EQ(z, 0) << "a push without depth";
    pgxp_suppress_begin();
    pgxp_gte_push_sxy(1 << 16, 0, 0, packed(1, 0));
    // Register 15 is SXYP, where a write pushes the screen queue on the console, so suppression
    // has to hold back this path as well as the direct push.
    pgxp_gte_reg_written(15, packed(3, 0));
    u32 value = 0;
    pgxp_test_get_gte_sxy(3, &value, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(value, packed(0, 0)) << "nothing changes while suppressed";
    pgxp_suppress_end();
}

TEST_F(PgxpLookup, PreciseProjectionLimits) {
    pgxp_set_preserve_projection(1);
    i32 x = 0, y = 0;
    const i64 mac3 = i64{0x12345} << 12; // depth beyond 16 bits
    const i64 mac1 = i64{0x9000} << 12;  // IR1 saturates
    EXPECT_EQ(pgxp_project_precise(mac1, 0, mac3, 12, 0x7FFF, 0, 0xFFFF, 0x100, 0, 0, 1, 1, &x, &y), 2);
    // The wide MAC values are used in place of the saturated registers: 0x9000 * 0x100 / 0x12345
    // is about 126.56 pixels, where the clamped 0x7FFF and 0xFFFF would give about 128.
    EXPECT_EQ(x, static_cast<i32>(static_cast<double>(mac1) * (0x100 * 65536.0 / mac3)));
    // The quotient is 2^30 pixels, or 2^46 in 16.16, far outside an i32, so it has to be limited
    // before the conversion.
    EXPECT_EQ(pgxp_project_precise(i64{1} << 42, 0, i64{1} << 12, 12, 0x7FFF, 0, 1, 1, 0, 0, 1, 1, &x, &y),
              2);
    EXPECT_EQ(x, 0x0FFFFFFF) << "saturated";
    EXPECT_EQ(pgxp_project_precise(0, 0, 0x1000 << 12, 12, 0, 0, 0x1000, 0x2000, 0, 0, 1, 1, &x, &y), 0)
        << "h = 2 * depth is beyond the division";
    pgxp_set_preserve_projection(0);
    // The same inputs gave 2 at the start; only the switch differs.
    EXPECT_EQ(pgxp_project_precise(mac1, 0, mac3, 12, 0x7FFF, 0, 0xFFFF, 0x100, 0, 0, 1, 1, &x, &y), 0);
}

// Precise scalars travel through a matrix product alongside the integers: each carries the
// register value it belongs to and a generation, and 0 as generation marks it dead. A row without
// overflow hands its scalar to both MAC and IR.
TEST_F(PgxpLookup, MvmvaScalarsInCpuMode) {
    pgxp_set_cpu_mode(1);
    // IR1..IR3 hold exact scalars 1.5, 2.25, -3; the rotation matrix is the identity.
    P::s_gte_s[9] = {1.5, 1, pgxp_test_generation()};
    P::s_gte_s[10] = {2.25, 2, pgxp_test_generation()};
    // The stored register value is the scalar as an integer in 32 bits, here 0xFFFFFFFD.
    P::s_gte_s[11] = {-3.0, static_cast<u32>(-3), pgxp_test_generation()};
    PGXPMvmvaRecord m{};
    m.mx = 0;
    m.v = 3;
    m.cv = 3;
    m.shift = 12;
    // The diagonal of a 3 x 3 matrix. 0x1000 is 1.0 in 4.12, so with a shift of 12 the vector
    // comes out unchanged, 0x1000 * 2 >> 12 = 2.
    m.matrix[0] = m.matrix[4] = m.matrix[8] = 0x1000;
    m.vector[0] = 1;
    m.vector[1] = 2;
    m.vector[2] = -3;
    m.mac[0] = 1, m.mac[1] = 2, m.mac[2] = -3;
    m.ir[0] = 1, m.ir[1] = 2, m.ir[2] = -3;
    m.flag = 0x48000000; // row 1 overflowed
    pgxp_gte_mvmva(&m);
    EXPECT_EQ(P::s_gte_s[25].generation, 0u) << "the overflowed row gets no scalar";
    EXPECT_EQ(P::s_gte_s[26].scalar, 2.25);
    EXPECT_EQ(P::s_gte_s[10].scalar, 2.25) << "IR2 follows MAC2";
    EXPECT_EQ(P::s_gte_s[27].scalar, -3.0);
    // The end of an operation decides which scalars survive it, by function number: 0x12 is MVMVA,
    // whose results were just noted, and 0x01 is RTPS, after which the IR2 scalar must be gone.
    pgxp_gte_op_end(0x12);
    EXPECT_EQ(P::s_gte_s[10].generation, pgxp_test_generation()) << "MVMVA keeps the IR scalars";
    pgxp_gte_op_end(0x01);
    EXPECT_EQ(P::s_gte_s[10].generation, 0u) << "RTPS does not";
    m.cv = 2;
    pgxp_gte_mvmva(&m);
    EXPECT_EQ(P::s_gte_s[26].generation, 0u) << "the far-colour selector gives no scalars";
}

} // namespace
