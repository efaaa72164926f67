// Motion sets and the matrix blend: values tracked in guest RAM over two frames, paired, checked
// and written back; rotations checked against a quaternion reference computed here in doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "core/memory.h"
#include "motion.h"

// Drives the motion functions with known values and compares what comes back, or what lands in
// guest RAM, with results worked out here. The blend tests pass matrices directly and check them
// against a slerp in doubles or against exact element values. The set tests follow one cycle:
// store a value, begin a frame, track the address, prepare, then do the same with a newer value
// and query or apply a fraction between the two. Tracking reads guest RAM at the time of the call,
// so each store has to come before its track.
extern "C" int motion_c_caller_blend_scalar(u32 address, i32 older, i32 newer, double t,
                                            void (*store)(u32, i32));
extern "C" u32 motion_c_caller_empty_capture(void);

namespace {

constexpr u32 kBase = 0x80100000u; // guest RAM the tests track

// The mask turns a guest address into an offset in the 2 MB of RAM: 0x80100000 becomes 0x100000.
// Values are then moved with memcpy, which needs no alignment.
u8 *guest(u32 address) { return memory_get_ram_ptr() + (address & 0x1FFFFFu); }
void put16(u32 a, i32 v) {
    const u16 h = static_cast<u16>(v);
    std::memcpy(guest(a), &h, 2);
}
void put32(u32 a, i32 v) { std::memcpy(guest(a), &v, 4); }
// Reads through a signed halfword so that negatives survive the trip: -7 is stored as 0xFFF9 and
// comes back as -7.
i32 get16(u32 a) {
    i16 h;
    std::memcpy(&h, guest(a), 2);
    return h;
}
i32 get32(u32 a) {
    i32 w;
    std::memcpy(&w, guest(a), 4);
    return w;
}

// ---- the reference: unit quaternions and their matrices, all in doubles ----
struct Q {
    double w, x, y, z;
};
// The argument must not be all zeros, or the division gives NaN.
Q normalised(Q q) {
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}
// Expects a unit quaternion and writes the matrix row by row, so m[3 * row + column] is an
// element.
void matrix_of(Q q, double m[9]) {
    const double w = q.w, x = q.x, y = q.y, z = q.z;
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    std::memcpy(m, r, sizeof r);
}
// The fixed-point rotation's quaternion: the trace branch, else the largest diagonal element's.
Q quat_of(const PSXMotionMatrix &f) {
    double m[3][3];
    for (int i = 0; i < 9; ++i)
        m[i / 3][i % 3] = f.m[i] / 4096.0;
    // The trace equals 4w² - 1, so s is 4w and the division is well conditioned while the trace is
    // positive. The identity has trace 3, which gives s = 4, w = 1 and zeros for the rest.
    const double tr = m[0][0] + m[1][1] + m[2][2];
    if (tr > 0) {
        const double s = 2 * std::sqrt(tr + 1);
        return normalised({s / 4, (m[2][1] - m[1][2]) / s, (m[0][2] - m[2][0]) / s, (m[1][0] - m[0][1]) / s});
    }
    // Near a half turn w approaches zero and cannot be the divisor, so the largest of x, y and z
    // takes its place. A half turn about z has the diagonal -1, -1, 1: k becomes 2, s is 4, and
    // the result is z = 1 with w = 0.
    int k = 0;
    if (m[1][1] > m[k][k]) k = 1;
    if (m[2][2] > m[k][k]) k = 2;
    // The cyclic order k, i, j matters: it fixes the sign of the difference that yields w below.
    const int i = (k + 1) % 3, j = (k + 2) % 3;
    const double s = 2 * std::sqrt(1 + m[k][k] - m[i][i] - m[j][j]);
    double v[3];
    v[k] = s / 4;
    v[i] = (m[i][k] + m[k][i]) / s;
    v[j] = (m[j][k] + m[k][j]) / s;
    return normalised({(m[j][i] - m[i][j]) / s, v[0], v[1], v[2]});
}
Q slerp(Q a, Q b, double t) {
    double c = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
    // A quaternion and its negative are the same rotation; flipping one makes the blend take the
    // shorter way round.
    if (c < 0) {
        b = {-b.w, -b.x, -b.y, -b.z};
        c = -c;
    }
    // Rounding can push the dot product just over 1, where acos would give NaN.
    const double th = std::acos(std::min(1.0, c));
    // Equal rotations would divide zero by zero in the weights.
    if (th < 1e-9) return a;
    const double s0 = std::sin((1 - t) * th) / std::sin(th), s1 = std::sin(t * th) / std::sin(th);
    return normalised({s0 * a.w + s1 * b.w, s0 * a.x + s1 * b.x, s0 * a.y + s1 * b.y, s0 * a.z + s1 * b.z});
}
// Scales 1.0 to 4096 and rounds to the nearest unit, so an element is off by at most half a unit.
PSXMotionMatrix fixed(const double m[9], i32 tx = 0, i32 ty = 0, i32 tz = 0) {
    PSXMotionMatrix out{};
    for (int i = 0; i < 9; ++i)
        out.m[i] = static_cast<i16>(std::lround(m[i] * 4096.0));
    out.t[0] = tx;
    out.t[1] = ty;
    out.t[2] = tz;
    return out;
}
PSXMotionMatrix rotation_about_z(double angle) {
    const double c = std::cos(angle), s = std::sin(angle);
    const double m[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    return fixed(m);
}
// Negating one row flips the sign of the determinant, which turns a rotation into a reflection.
// Doing it twice restores the matrix.
PSXMotionMatrix third_row_negated(PSXMotionMatrix m) {
    for (int i = 6; i < 9; ++i)
        m.m[i] = static_cast<i16>(-m.m[i]);
    return m;
}
void write_matrix(u32 a, const PSXMotionMatrix &m) {
    // Nine halfwords end at byte 18, while the translation words start at byte 20; the two bytes
    // between are left as they are.
    for (u32 i = 0; i < 9; ++i)
        put16(a + 2 * i, m.m[i]);
    for (u32 i = 0; i < 3; ++i)
        put32(a + 20 + 4 * i, m.t[i]);
}

TEST(MotionBlend, RandomRotationsFollowTheQuaternionReferenceWithinOne) {
    std::mt19937 rng(1234);
    std::normal_distribution<double> n(0.0, 1.0);
    // Pairs whose dot product is under 0.75 in size are skipped, so fewer than 200 may be checked.
    // The rest are at most 2 * acos(0.75), about 1.45 radians, apart.
    for (int trial = 0; trial < 200; ++trial) {
        const Q q0 = normalised({n(rng), n(rng), n(rng), n(rng)});
        const Q q1 = normalised({n(rng), n(rng), n(rng), n(rng)});
        // Keep the pair within the default limit of pi, away from its edge.
        if (std::fabs(q0.w * q1.w + q0.x * q1.x + q0.y * q1.y + q0.z * q1.z) < 0.75) continue;
        double a[9], b[9];
        matrix_of(q0, a);
        matrix_of(q1, b);
        // The x translations differ by an odd 2001 so that t = 0.5 lands on a half: -1000 + 1000.5
        // = 0.5, which must round to 1. The z values do not fit in 16 bits.
        const PSXMotionMatrix m0 = fixed(a, -1000, 5, 70000), m1 = fixed(b, 1001, 6, -70000);
        for (const double t : {0.0, 0.25, 0.5, 1.0}) {
            PSXMotionMatrix out;
            ASSERT_EQ(psx_motion_blend_matrix(&m0, &m1, t, 0.0, &out), 1) << trial;
            double want[9];
            // The reference starts from the rounded matrices, not from q0 and q1, so both sides
            // blend the same input and a tolerance of one unit is enough.
            matrix_of(slerp(quat_of(m0), quat_of(m1), t), want);
            for (int i = 0; i < 9; ++i)
                ASSERT_NEAR(out.m[i], want[i] * 4096.0, 1.0)
                    << "trial " << trial << " t " << t << " element " << i;
            EXPECT_EQ(out.t[0], std::llround(-1000 + 2001 * t));
            EXPECT_EQ(out.t[2], std::llround(70000 - 140000 * t));
        }
    }
}

TEST(MotionBlend, EqualImproperAndOffOrthonormalPairs) {
    // The two are 0.6 radians apart: within the default limit, but beyond the 0.5 passed
    // explicitly further down.
    const PSXMotionMatrix r0 = rotation_about_z(0.3), r1 = rotation_about_z(0.9);
    PSXMotionMatrix out, mid;
    for (const double t : {0.0, 0.1, 0.5, 0.77, 1.0}) {
        // Blending a matrix with itself must return its exact elements at every t; the tolerance
        // of one unit does not apply here.
        ASSERT_EQ(psx_motion_blend_matrix(&r1, &r1, t, 0.0, &out), 1);
        EXPECT_EQ(std::memcmp(out.m, r1.m, sizeof out.m), 0) << t;
    }
    // A reflection against a rotation keeps the newer, translation included.
    PSXMotionMatrix reflected = third_row_negated(r0);
    reflected.t[0] = 50;
    PSXMotionMatrix newer = r1;
    // With 50 on the older side, a blended translation would show up as 75 instead of 100.
    newer.t[0] = 100;
    EXPECT_EQ(psx_motion_blend_matrix(&reflected, &newer, 0.5, 0.0, &out), 0);
    EXPECT_EQ(std::memcmp(&out, &newer, sizeof out), 0);
    // Both improper: blended as rotations, the third row negated back.
    ASSERT_EQ(psx_motion_blend_matrix(&r0, &r1, 0.5, 0.0, &mid), 1);
    const PSXMotionMatrix i0 = third_row_negated(r0), i1 = third_row_negated(r1);
    ASSERT_EQ(psx_motion_blend_matrix(&i0, &i1, 0.5, 0.0, &out), 1);
    const PSXMotionMatrix back = third_row_negated(mid);
    EXPECT_EQ(std::memcmp(out.m, back.m, sizeof out.m), 0);
    EXPECT_EQ(std::memcmp(out.m, mid.m, 6 * sizeof out.m[0]), 0); // rows one and two as blended
    // Beyond the limit the newer is kept.
    EXPECT_EQ(psx_motion_blend_matrix(&r0, &r1, 0.5, 0.5, &out), 0);
    // 5 % off orthonormal: element by element, halves away from zero.
    PSXMotionMatrix s0{}, s1{};
    // Scaling by 1.05 stretches the rows, 4096 becoming 4301, so the pair no longer counts as
    // rotations and is blended linearly.
    for (int i = 0; i < 9; ++i) {
        s0.m[i] = static_cast<i16>(std::lround(r0.m[i] * 1.05));
        s1.m[i] = static_cast<i16>(std::lround(r1.m[i] * 1.05));
    }
    ASSERT_EQ(psx_motion_blend_matrix(&s0, &s1, 0.5, 0.0, &out), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(out.m[i], std::lround(s0.m[i] + (s1.m[i] - s0.m[i]) * 0.5)) << i;
    // 4097 is one unit more than 1.0 in this format, and this single element is enough to refuse
    // the whole pair.
    s1.m[0] = static_cast<i16>(s0.m[0] + 4097); // too far apart element-wise
    EXPECT_EQ(psx_motion_blend_matrix(&s0, &s1, 0.5, 0.0, &out), 0);
}

TEST(MotionSetFromC, AModInCFollowsAScalarAndCapturesNothing) {
    // -10 + 40 * 0.25 is 0, distinct from the -1 that a refused call returns. The next check finds
    // the same 0 in guest RAM, where the newer 30 had been.
    EXPECT_EQ(motion_c_caller_blend_scalar(kBase + 8, -10, 30, 0.25, put32), 0);
    EXPECT_EQ(get32(kBase + 8), 0);
    EXPECT_EQ(motion_c_caller_empty_capture(), 0u);
}

// Each test gets its own fixture object, and with it a new set of 16 entries and 4 KB of zeroed
// guest RAM. The set is made by the member initialiser, before SetUp runs, and TearDown destroys
// it.
class MotionSet : public ::testing::Test {
  protected:
    void SetUp() override { std::memset(guest(kBase), 0, 0x1000); }
    void TearDown() override { psx_motion_set_destroy(set); }
    // Two frames of one tracked value, frame numbers f0 and f1; the stats of the second prepare.
    PSXMotionStats two_frames(u32 type, i32 f0, i32 f1, void (*before_second)(),
                              const PSXMotionLimits *lim = nullptr) {
        psx_motion_begin(set, f0);
        EXPECT_EQ(psx_motion_track(set, type, kBase, 7), 1);
        psx_motion_prepare(set, lim, nullptr);
        // Must run before the second track, which picks up the value it stores. It is a plain
        // function pointer, so the lambdas passed in cannot capture anything.
        before_second();
        psx_motion_begin(set, f1);
        EXPECT_EQ(psx_motion_track(set, type, kBase, 7), 1);
        PSXMotionStats s;
        psx_motion_prepare(set, lim, &s);
        return s;
    }
    PSXMotionSet *set = psx_motion_set_create(16);
};

TEST_F(MotionSet, CreateTrackAndRefusals) {
    EXPECT_EQ(psx_motion_set_create(0), nullptr);
    EXPECT_EQ(psx_motion_set_create(0xFFFFFFFFu), nullptr);
    EXPECT_EQ(psx_motion_set_create(0x1000001u), nullptr);
    EXPECT_EQ(psx_motion_identity(1, 0x01020304u, 0xDEADBEEFu), 0x638206E6u); // FNV-1a 32, bytes low first
    EXPECT_EQ(psx_motion_track(nullptr, 1, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(set, 1, kBase, 0), 0); // no frame begun
    psx_motion_begin(set, 1);
    // Types 1 to 7 are the valid ones; 0 and 8 lie just outside on either side.
    EXPECT_EQ(psx_motion_track(set, 0, kBase, 0), 0);
    EXPECT_EQ(psx_motion_track(set, 8, kBase, 0), 0);
    for (u32 i = 0; i < 16; ++i)
        EXPECT_EQ(psx_motion_track(set, 6, kBase + 4 * i, 0), 1);
    EXPECT_EQ(psx_motion_track(set, 6, kBase + 64, 0), 0); // full
    // Filled with ones so that the check below can tell cleared stats from untouched ones: a
    // prepare without a set still resets them.
    PSXMotionStats s{1, 1, 1, 1, 1};
    EXPECT_EQ(psx_motion_prepare(nullptr, nullptr, &s), 0u);
    EXPECT_EQ(s.entries, 0u);
}

TEST_F(MotionSet, TheLaterOfTwoTracksSurvivesAndUnpreparedQueriesGiveTheLastValue) {
    psx_motion_begin(set, 1);
    put32(kBase, 10);
    psx_motion_track(set, 6, kBase, 1);
    put32(kBase, 20);
    psx_motion_track(set, 6, kBase, 1);
    PSXMotionMatrix out;
    // 0 means the address is tracked but has no pair yet, and the output then holds the last value
    // tracked. An address never tracked gives 0xFFFFFFFF instead.
    EXPECT_EQ(psx_motion_blend_at(set, 6, kBase, 0.5, &out), 0u);
    i32 v;
    std::memcpy(&v, &out, 4);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(psx_motion_blend_at(set, 6, kBase + 4, 0.5, &out), 0xFFFFFFFFu);
    PSXMotionStats s;
    psx_motion_prepare(set, nullptr, &s);
    // Two tracks of the same type, address and identity count as one entry after the prepare.
    EXPECT_EQ(s.entries, 1u);
    EXPECT_EQ(s.unmatched, 1u);
    put32(kBase, 30);
    psx_motion_begin(set, 2);
    psx_motion_track(set, 6, kBase, 1);
    EXPECT_EQ(psx_motion_prepare(set, nullptr, &s), 1u);
    EXPECT_EQ(psx_motion_blend_at(set, 6, kBase, 0.5, &out), 1u);
    std::memcpy(&v, &out, 4);
    // Halfway from 20 to 30; a pairing with the dropped 10 would have given 20.
    EXPECT_EQ(v, 25); // paired with 20, the later of the two
}

TEST_F(MotionSet, FramesPairOnlyWithinEight) {
    struct Case {
        // The gap is an unsigned difference and must be 1 to 8. From 0x7FFFFFFF to -0x7FFFFFFF it
        // wraps to 2 and pairs, while 10 to 9 becomes 0xFFFFFFFF and does not.
        i32 f0, f1;
        u32 pairs;
    } const cases[] = {{10, 19, 0}, {10, 18, 1}, {10, 11, 1},
                       {10, 10, 0}, {10, 9, 0},  {0x7FFFFFFF, -0x7FFFFFFF, 1}};
    for (const Case &c : cases) {
        // Without this the value left by the previous row could serve as the older half of a pair.
        psx_motion_invalidate(set);
        const PSXMotionStats s = two_frames(6, c.f0, c.f1, [] {});
        EXPECT_EQ(s.pairs, c.pairs) << c.f0 << " " << c.f1;
        EXPECT_EQ(s.unmatched, 1u - c.pairs);
        EXPECT_EQ(s.frame_delta, c.pairs ? static_cast<u32>(c.f1) - static_cast<u32>(c.f0) : 0u);
    }
}

TEST_F(MotionSet, AnglesBlendThroughTheTurnAndAreMaskedOnWrite) {
    // A turn is 4096 units, so 4000 to 100 goes forward by 196 through zero, not back by 3900. The
    // midpoint 4098 is returned unmasked by the query, while the write to RAM keeps it within a
    // turn as 2.
    put16(kBase, 4000);
    const PSXMotionStats s = two_frames(5, 1, 2, [] { put16(kBase, 100); });
    ASSERT_EQ(s.pairs, 1u);
    PSXMotionMatrix out;
    ASSERT_EQ(psx_motion_blend_at(set, 5, kBase, 0.5, &out), 1u);
    i32 v;
    std::memcpy(&v, &out, 4);
    EXPECT_EQ(v, 4098);
    psx_motion_apply(set, 0.5);
    EXPECT_EQ(get16(kBase), 2);
}

TEST_F(MotionSet, VectorsAndScalarsRoundHalvesAwayFromZero) {
    struct Case {
        u32 type;
        // The third row averages to -0.5 and must give -1, not 0. The last one checks that
        // rounding up next to the largest i32 does not overflow.
        i32 old_value, new_value, want; // at t = 0.5, each of the type's components
    } const cases[] = {{3, 1, 2, 2},
                       {3, -1, -2, -2},
                       {3, 100000, -100001, -1},
                       {4, 7, 8, 8},
                       {4, -7, -8, -8},
                       {6, -3, 0, -2},
                       {6, 0x7FFFFFFE, 0x7FFFFFFF, 0x7FFFFFFF}};
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        // Type 4 holds three halfwords, type 3 three words and type 6 a single word.
        const u32 step = c.type == 4 ? 2 : 4, n = c.type == 6 ? 1 : 3;
        auto fill = [&](i32 v) {
            for (u32 i = 0; i < n; ++i)
                step == 2 ? put16(kBase + 2 * i, v) : put32(kBase + 4 * i, v);
        };
        fill(c.old_value);
        psx_motion_begin(set, 1);
        psx_motion_track(set, c.type, kBase, 0);
        psx_motion_prepare(set, nullptr, nullptr);
        fill(c.new_value);
        psx_motion_begin(set, 2);
        psx_motion_track(set, c.type, kBase, 0);
        ASSERT_EQ(psx_motion_prepare(set, nullptr, nullptr), 1u);
        psx_motion_apply(set, 0.5);
        for (u32 i = 0; i < n; ++i)
            EXPECT_EQ(step == 2 ? get16(kBase + 2 * i) : get32(kBase + 4 * i), c.want) << "type " << c.type;
    }
}

TEST_F(MotionSet, CandidatesBeyondTheLimitAreRejectedAndCounted) {
    // A vector 5 away, 2 allowed a frame: two frames apart refuse it, three accept.
    const PSXMotionLimits lim{2.0, 0.0};
    // The distance is 5, from the components 3 and 4. A gap of 2 frames allows 4 and rejects it; a
    // gap of 3 allows 6 and accepts.
    for (const i32 gap : {2, 3}) {
        psx_motion_invalidate(set);
        put32(kBase, 0);
        const PSXMotionStats s = two_frames(
            3, 1, 1 + gap,
            [] {
                put32(kBase + 4, 3);
                put32(kBase + 8, 4);
            },
            &lim);
        EXPECT_EQ(s.pairs, gap == 3 ? 1u : 0u);
        EXPECT_EQ(s.rejected, gap == 3 ? 0u : 1u);
        // The lambda's values are still in guest RAM; the next round has to start from a zero
        // vector again.
        put32(kBase + 4, 0);
        put32(kBase + 8, 0);
    }
    // Not a number as the limit is no limit.
    const PSXMotionLimits nan_lim{std::nan(""), std::nan("")};
    psx_motion_invalidate(set);
    EXPECT_EQ(two_frames(
                  3, 1, 2, [] { put32(kBase, 1000000); }, &nan_lim)
                  .pairs,
              1u);
    // A different identity is not a candidate.
    psx_motion_invalidate(set);
    psx_motion_begin(set, 1);
    psx_motion_track(set, 3, kBase, 1);
    psx_motion_prepare(set, nullptr, nullptr);
    psx_motion_begin(set, 2);
    psx_motion_track(set, 3, kBase, 2);
    PSXMotionStats s;
    psx_motion_prepare(set, nullptr, &s);
    EXPECT_EQ(s.pairs, 0u);
    // A changed identity counts as unmatched, whereas a candidate over the limit counts as
    // rejected.
    EXPECT_EQ(s.unmatched, 1u);
}

TEST_F(MotionSet, TransformsWriteRotationAndTranslationAndAReflectionKeepsTheNewer) {
    // Type 1 writes rotation and translation, type 2 the translation only and type 7 the rotation
    // only. An older reflection leaves no pair, so both parts stay at the newer values.
    struct Case {
        u32 type;
        bool older_reflected;
        bool rotation_written;
    } const cases[] = {{1, false, true}, {2, false, false}, {1, true, false}, {7, false, true}};
    for (const Case &c : cases) {
        psx_motion_invalidate(set);
        PSXMotionMatrix m0 = rotation_about_z(0.2), m1 = rotation_about_z(0.6), mid;
        if (c.older_reflected) m0 = third_row_negated(m0);
        m0.t[0] = 100;
        m1.t[0] = 201;
        write_matrix(kBase, m0);
        psx_motion_begin(set, 5);
        psx_motion_track(set, c.type, kBase, 0);
        psx_motion_prepare(set, nullptr, nullptr);
        write_matrix(kBase, m1);
        psx_motion_begin(set, 6);
        psx_motion_track(set, c.type, kBase, 0);
        PSXMotionStats s;
        psx_motion_prepare(set, nullptr, &s);
        EXPECT_EQ(s.pairs, c.older_reflected ? 0u : 1u);
        psx_motion_apply(set, 0.5);
        // Type 1 and type 7 must match this direct blend element for element; the other rows
        // compare with m1 and ignore it.
        psx_motion_blend_matrix(&m0, &m1, 0.5, 0.0, &mid);
        for (u32 i = 0; i < 9; ++i)
            EXPECT_EQ(get16(kBase + 2 * i), c.rotation_written ? mid.m[i] : m1.m[i])
                << "type " << c.type << " " << i;
        const i32 tx = get32(kBase + 20);
        // 100 + 101 * 0.5 is 150.5, which rounds to 151; 201 is the newer value left in place.
        EXPECT_EQ(tx, c.type == 7 || c.older_reflected ? 201 : 151) << "type " << c.type;
    }
}

} // namespace
