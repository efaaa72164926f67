// Precise NCLIP: the corrected MAC0 of geometry correction, the sign remembered from the precise
// vertex positions (scripted here through the tracking spies) for the last two NCLIPs, the four
// queries with the conditions under which they trust it, the projective sign, and the statistics.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "debug.h"
#include "gpu_widescreen.h"
#include "gte_spies.h"
#include "gte_test_support.h"

namespace {

// Drives the GTE's NCLIP instruction on a bare CPUState and checks what it leaves behind: MAC0,
// the remembered precise sign and the counters. A test puts native vertices into the screen
// registers and precise ones into the spies' log, executes NCLIP, then hands a MAC0 value to the
// query functions, which answer for the NCLIP that produced it. The memory, switches and
// statistics are global, so the fixture resets them around each test, and the order of NCLIPs
// within a test matters. The hit, fallback and disagreement totals keep running, so tests compare
// differences.
constexpr u32 kNclip = 0x1400006;

// x is masked so that a negative one cannot spill its sign into the y half: sxy(-1024, 0) gives
// 0x0000FC00.
u32 sxy(int x, int y) { return static_cast<u32>(y) << 16 | (static_cast<u32>(x) & 0xFFFFu); }

class PreciseNclip : public ::testing::Test {
  protected:
    void SetUp() override {
        gtetest::reset_gte_settings();
        gtespy::reset();
        gte_geometry_correction_test_reset();
        gte_nclip_stats_reset();
        gte_nclip_exact_set_enabled(1);
        gpu_ws_set_precise_nclip(1);
        gpu_ws_set_margin_override(53); // precise back-face tests need a margin
        c = CPUState{};
        c.gte_ctrl[26] = 0x100; // H
        // Every depth is 0x1000, far above half of H (0x80), so no vertex is refused for its depth
        // unless a test lowers its SZ.
        for (int i = 16; i < 20; ++i)
            c.gte_data[i] = 0x1000; // SZ0..SZ3
    }
    // Puts precise NCLIP off and the margin override at -1, so that other suites in the same
    // process do not inherit the fixture's settings.
    void TearDown() override {
        gpu_ws_set_precise_nclip(0);
        gpu_ws_set_margin_override(-1);
        gte_geometry_correction_test_reset();
        gtespy::reset();
        gtetest::reset_gte_settings();
    }
    // Native vertices (x, y) and the precise ones as 16.16 offsets from them.
    void triangle(const int native[3][2], const i32 precise_dx[3], const i32 precise_dy[3]) {
        auto &log = gtespy::log();
        for (int i = 0; i < 3; ++i) {
            c.gte_data[12 + i] = sxy(native[i][0], native[i][1]);
            // Set again on every call, so a test that wants a vertex without a precise position
            // must clear this after calling triangle.
            log.sxy_live[i] = true;
            // A native 10 with an offset of 1 becomes 655361, that is 10 + 1/65536 pixels.
            log.sxy_x[i] = native[i][0] * 65536 + precise_dx[i];
            log.sxy_y[i] = native[i][1] * 65536 + precise_dy[i];
        }
    }
    // Runs one NCLIP over the vertices in the registers and returns MAC0, data register 24, as a
    // signed number. Each call also moves the remembered signs on by one, so calling it again is
    // not the same as reading the result again.
    i32 nclip() {
        psx_hle_gte_execute(&c, kNclip);
        return static_cast<i32>(c.gte_data[24]);
    }
    CPUState c{};
};

const int kLine[3][2] = {{0, 0}, {10, 0}, {20, 0}}; // a degenerate triangle: native area 0
const i32 kNone[3] = {0, 0, 0};

// The precise area is 10 * 1/65536, above zero, while the native area is 0. The two queries keep
// different rules: the zero-safe verdict holds only until the next register write, the exact sign
// outlives it.
TEST_F(PreciseNclip, ZeroAreaThatIsPreciselyFrontFacing) {
    const i32 up[3] = {0, 0, 1}; // the third vertex 1/65536 pixel down: positive precise area
    triangle(kLine, kNone, up);
    u64 hits0 = 0, disagreements0 = 0;
    gte_nclip_precise_stats(&hits0, nullptr, &disagreements0); // totals are never reset
    ASSERT_EQ(nclip(), 0);
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80001000u), 1);
    EXPECT_EQ(gte_nclip_zero_positive(1, 0x80001000u), 0) << "only for the zero it produced";
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80001000u), 1);
    u64 hits = 0, disagreements = 0;
    gte_nclip_precise_stats(&hits, nullptr, &disagreements);
    EXPECT_EQ(hits - hits0, 1u);
    EXPECT_EQ(disagreements - disagreements0, 1u) << "precise positive, native not";

    gte_write_data(&c, 9, 5); // any register write
    EXPECT_EQ(gte_nclip_zero_positive(0, 0x80001000u), 0) << "a write voids the zero-safe verdict";
    EXPECT_EQ(gte_nclip_exact_sign(0, 0x80001000u), 1) << "the exact sign still answers";

    GTENclipStatEntry sites[4];
    ASSERT_EQ(gte_nclip_site_stats(sites, 4), 1);
    EXPECT_EQ(sites[0].key, 0x80001000u);
    // The five queries above used this key: two refusals (the wrong MAC0, and after the write) and
    // three answers of 1 (one zero-positive, two exact signs).
    EXPECT_EQ(sites[0].calls, 5u);
    EXPECT_EQ(sites[0].count_b, 2u) << "zero-positive refusals";
    EXPECT_EQ(sites[0].count_a, 3u) << "answers unlike the native sign of 0";
    EXPECT_EQ(sites[0].last_frame, s_frame_count);
}

// With a margin of 0 no precise sign is taken at all. With the margin back, a single vertex
// without a precise position rules out the whole triangle, and that is counted as a fallback.
TEST_F(PreciseNclip, NoAnswerWithoutAMarginOrWithAMissingVertex) {
    const i32 up[3] = {0, 0, 1};
    triangle(kLine, kNone, up);
    gpu_ws_set_margin_override(0);
    nclip();
    EXPECT_EQ(gte_nclip_zero_positive(0, 1), 0);
    EXPECT_EQ(gte_nclip_exact_sign(0, 1), 0) << "nothing remembered: the native sign";
    gpu_ws_set_margin_override(53);
    gtespy::log().sxy_live[1] = false;
    u64 fallbacks0 = 0, fallbacks = 0;
    gte_nclip_precise_stats(nullptr, &fallbacks0, nullptr);
    nclip();
    EXPECT_EQ(gte_nclip_exact_sign(0, 1), 0);
    gte_nclip_precise_stats(nullptr, &fallbacks, nullptr);
    EXPECT_EQ(fallbacks - fallbacks0, 1u);
}

TEST_F(PreciseNclip, HorizontallySaturatedVertexAnswersTheNativeWideQuery) {
    // SX1 saturated at 1023 while the vertex really lies at 1100, on the other side of the line
    // through the other two: native 1000 * 8 + 1023 * 2 - 1010 * 10 = -54, precise +100.
    const int native[3][2] = {{1000, 0}, {1023, 10}, {1010, 2}};
    // 77 pixels in 16.16, which take the vertex from 1023 to 1100.
    const i32 dx[3] = {0, (1100 - 1023) * 65536, 0};
    triangle(native, dx, kNone);
    const i32 mac0 = nclip();
    ASSERT_EQ(mac0, -54);
    i32 s = 0;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &s), 1);
    EXPECT_EQ(s, 1) << "the precise triangle faces the other way";
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0 + 1, &s), 0) << "another MAC0";
    EXPECT_EQ(gte_nclip_zero_positive(0, 0), 0) << "a saturated vertex is never zero-safe";

    // A second NCLIP with nothing saturated: the previous query answers for the first.
    triangle(kLine, kNone, kNone);
    nclip();
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &s), 0) << "the last NCLIP is another";
    // Cleared so that the 1 expected below must be written by this query and cannot be left over
    // from the earlier one.
    s = 0;
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &s), 1);
    EXPECT_EQ(s, 1);
    gte_precision_timeline_invalidate();
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(mac0, &s), 0) << "a new timeline forgets";
}

TEST_F(PreciseNclip, SaturationNeedsTheOtherVerticesExact) {
    const int native[3][2] = {{1000, 0}, {1023, 10}, {1010, 2}};
    // The precise area is still positive, 1000 * 8 + 1100 * 2 - 1012 * 10 = 80, so the refusal
    // comes from vertex 2 disagreeing with its native position, not from the sign.
    const i32 dx[3] = {0, (1100 - 1023) * 65536, 2 * 65536}; // vertex 2 is two pixels off
    triangle(native, dx, kNone);
    const i32 mac0 = nclip();
    i32 s = 0;
    EXPECT_EQ(gte_nclip_native_wide_sign(mac0, &s), 0);
    c.gte_data[19] = 0x10; // SZ3 shallower than H / 2 for vertex 2: not trusted either
    // Vertex 2 is back on its native position, which the previous test accepts, so its depth of
    // 0x10 against H / 2 = 0x80 is the one reason left to refuse.
    const i32 dx2[3] = {0, (1100 - 1023) * 65536, 0};
    triangle(native, dx2, kNone);
    EXPECT_EQ(gte_nclip_native_wide_sign(nclip(), &s), 0);
}

// The NCLIP before the replay accounts for the single hit; the one inside must add neither a hit
// nor a fallback.
TEST_F(PreciseNclip, ReplayTakesNoPreciseSign) {
    const i32 up[3] = {0, 0, 1};
    triangle(kLine, kNone, up);
    u64 hits0 = 0, fallbacks0 = 0;
    gte_nclip_precise_stats(&hits0, &fallbacks0, nullptr);
    nclip();
    ASSERT_EQ(gte_replay_side_effects_begin(), 1);
    triangle(kLine, kNone, kNone);
    nclip();
    EXPECT_EQ(gte_nclip_zero_positive(0, 0), 0);
    gte_replay_side_effects_end();
    u64 hits = 0, fallbacks = 0;
    gte_nclip_precise_stats(&hits, &fallbacks, nullptr);
    EXPECT_EQ(hits - hits0, 1u);
    EXPECT_EQ(fallbacks - fallbacks0, 0u);
    i32 s = 0;
    EXPECT_EQ(gte_nclip_native_wide_previous_sign(0, &s), 0)
        << "the previous memory is marked invalid in replay";
}

// MAC0 is replaced only when culling is on and the corrected area has the other sign. The area is
// 32.32, so 0x100000000 stands for 1.
TEST_F(PreciseNclip, GeometryCorrectionReplacesTheNativeArea) {
    gte_geometry_correction_set(1);
    const int native[3][2] = {{0, 0}, {3, 0}, {0, 1}}; // native area +3
    triangle(native, kNone, kNone);
    auto &log = gtespy::log();
    log.nclip_area_ok = 1;
    log.nclip_area = -0x180000000ll; // -1.5 in 32.32
    EXPECT_EQ(nclip(), 3) << "culling off: the result stays";
    // The area is noted even though culling is off and MAC0 was left alone.
    ASSERT_EQ(log.nclip_notes.size(), 1u);
    EXPECT_EQ(log.nclip_notes[0], std::make_pair(1, 0));
    log.culling = 1;
    EXPECT_EQ(nclip(), -2) << "rounded half away: -(1.5 + 0.5)";
    log.nclip_area = 0x100000000ll * 3;
    EXPECT_EQ(nclip(), 3) << "same sign: no change";
    // This is -1 / 2^32, which would round to 0 and lose its sign; holding the magnitude at 1
    // keeps the result negative.
    log.nclip_area = -1;
    EXPECT_EQ(nclip(), -1) << "at least 1";
    gte_geometry_correction_set(0);
}

// The determinant of the rows is 0 * 1 - 0 * (-1) + 1 * (0 * 0 - 1 * 1) = -1, against a native
// area of +3. All three records are needed: dropping one brings the native result back.
TEST_F(PreciseNclip, ProjectiveSignFromTheHomogeneousRecords) {
    RenderPose pose{};
    pose.enable = 176;
    pose.projective_gate = 1;
    gte_render_pose_set(&pose);
    auto &log = gtespy::log();
    log.projective = 1;
    const int native[3][2] = {{0, 0}, {3, 0}, {0, 1}};
    triangle(native, kNone, kNone);
    // Rows (x, y, w): a clockwise triangle, determinant negative.
    const float rec[3][4] = {{0, 0, 1, 1}, {0, 1, 1, 1}, {1, 0, 1, 1}};
    for (int i = 0; i < 3; ++i) {
        log.projection_live[i] = true;
        for (int k = 0; k < 4; ++k)
            log.projection_rec[i][k] = rec[i][k];
    }
    EXPECT_EQ(nclip(), -1);
    log.projection_live[2] = false;
    EXPECT_EQ(nclip(), 3) << "a missing record changes nothing";
}

// Calls are grouped by the PC in g_debug_last_store_pc at the time of the NCLIP, so the test sets
// that global before each group.
TEST_F(PreciseNclip, PerFunctionStatisticsAndReset) {
    const int native[3][2] = {{-1024, 0}, {10, 10}, {20, 0}};
    triangle(native, kNone, kNone);
    g_debug_last_store_pc = 0;
    nclip();
    g_debug_last_store_pc = 0x80012345u;
    nclip();
    nclip();
    GTENclipStatEntry f[4];
    ASSERT_EQ(gte_nclip_func_stats(f, 4), 2);
    u32 calls_one = 0, calls_pc = 0, limits = 0;
    // Entries are matched by key, so their order does not matter, and the clamp counts are added
    // over both functions: 1 + 2 = 3.
    for (int i = 0; i < 2; ++i) {
        if (f[i].key == 1) calls_one = f[i].calls;
        if (f[i].key == 0x80012345u) calls_pc = f[i].calls;
        limits += f[i].count_b;
    }
    EXPECT_EQ(calls_one, 1u) << "store PC 0 counts as 1";
    EXPECT_EQ(calls_pc, 2u);
    EXPECT_EQ(limits, 3u) << "SX0 at the clamp limit";
    EXPECT_EQ(gte_nclip_func_stats(f, 1), 1) << "at most cap entries";
    gte_nclip_stats_reset();
    EXPECT_EQ(gte_nclip_func_stats(f, 4), 0);
    // TearDown leaves this global alone, so the test puts it back itself.
    g_debug_last_store_pc = 0;
}

} // namespace
