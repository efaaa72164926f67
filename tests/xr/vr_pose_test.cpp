// The pose math against values worked by hand: the headset's y up, z backward axes become the
// geometry coprocessor's y down, z forward ones, and anything that would not fit is refused.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "postfx.h"
#include "xr_internal.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
const double kIdentity[4] = {0, 0, 0, 1};
const double kZero[3] = {0, 0, 0};
const double kFov45[4] = {-kPi / 4, kPi / 4, kPi / 4, -kPi / 4};
const double kYaw90[4] = {0, std::sqrt(0.5), 0, std::sqrt(0.5)}; // 90 degrees about the headset's y

TEST(VrPose, IdentityPosesGiveTheUnitViewAndTheCentredProjection) {
    VrViewTransform v{};
    ASSERT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, kFov45, 1.0, 320, 240, &v), 1);
    EXPECT_EQ(v.struct_size, 176u);
    const int rot[9] = {4096, 0, 0, 0, 4096, 0, 0, 0, 4096};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v.rotation_q12[i], rot[i]) << i;
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(v.translation[i], 0);
    EXPECT_EQ(v.projection_q16[0], 160 * 65536);
    EXPECT_EQ(v.projection_q16[1], 120 * 65536);
    EXPECT_EQ(v.projection_q16[2], 0);
    EXPECT_EQ(v.projection_q16[3], 0);
    EXPECT_EQ(v.const_one, 1);
    EXPECT_EQ(v.const_zero, 0);
    EXPECT_EQ(v.const_one_b, 1);
    EXPECT_DOUBLE_EQ(v.rotation[4], 1.0);
}

TEST(VrPose, AYawedEyeAndAnOffsetOrigin) {
    // E rotates x to -z and z to x; E transposed (1, 0, 0) is (0, 0, 1), which S makes (0, 0, -1).
    // M = S E^T S: rows (0, 0, 1), (0, 1, 0), (-1, 0, 0).
    const double origin_p[3] = {1.0, 0, 0};
    // An asymmetric fov: tan l = -0.5, tan r = 1, tan u = 1, tan d = -0.25.
    const double fov[4] = {std::atan(-0.5), kPi / 4, kPi / 4, std::atan(-0.25)};
    VrViewTransform v{};
    ASSERT_EQ(vr_pose_to_view(kYaw90, kZero, kIdentity, origin_p, fov, 1000.0, 300, 250, &v), 1);
    const int rot[9] = {0, 0, 4096, 0, 4096, 0, -4096, 0, 0};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(v.rotation_q12[i], rot[i]) << i;
    EXPECT_EQ(v.translation[0], 0);
    EXPECT_EQ(v.translation[1], 0);
    EXPECT_EQ(v.translation[2], -1000);
    EXPECT_NEAR(v.translation_units[2], -1000.0, 1e-9);
    // sx = 300 / 1.5 = 200, sy = 250 / 1.25 = 200, ox = 0.5 * 200 - 150 = -50, oy = 200 - 125 = 75.
    EXPECT_EQ(v.projection_q16[0], 200 * 65536);
    EXPECT_EQ(v.projection_q16[1], 200 * 65536);
    EXPECT_EQ(v.projection_q16[2], -50 * 65536);
    EXPECT_EQ(v.projection_q16[3], 75 * 65536);

    // The same eye as pose 1 in the frame of a yawed pose 2 at the origin: no relative rotation.
    double r[9], t[3];
    ASSERT_EQ(vr_pose_to_transform(kYaw90, origin_p, kYaw90, kZero, 1000.0, r, t), 1);
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(r[i], i % 4 == 0 ? 1.0 : 0.0, 1e-12) << i;
    EXPECT_NEAR(t[0], 0.0, 1e-9);
    EXPECT_NEAR(t[2], -1000.0, 1e-9);
}

TEST(VrPose, InputThatDoesNotFitIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double q049[4] = {0, 0, 0, 0.7}, q15[4] = {0, 0, 0, std::sqrt(1.5)}, qnan[4] = {0, 0, nan, 1};
    const double fov156[4] = {-1.56, 1.0, 1.0, -1.0}, fov155[4] = {-1.55, 1.0, 1.0, -1.0};
    const double narrow[4] = {0.0, 0.0499, 0.5, -0.5}, wide_enough[4] = {0.0, 0.0501, 0.5, -0.5};
    const double far65536[3] = {65536, 0, 0}, far65537[3] = {65537, 0, 0}, pnan[3] = {0, nan, 0};
    const struct {
        const char *what;
        const double *eye_q, *origin_q, *origin_p, *fov;
        double units;
        int w, h, ok;
    } cases[] = {
        {"identity", kIdentity, kIdentity, kZero, kFov45, 1, 320, 240, 1},
        {"squared length 0.49", q049, kIdentity, kZero, kFov45, 1, 320, 240, 0},
        {"origin squared length 0.49", kIdentity, q049, kZero, kFov45, 1, 320, 240, 0},
        {"squared length 1.5", q15, kIdentity, kZero, kFov45, 1, 320, 240, 1},
        {"quaternion NaN", qnan, kIdentity, kZero, kFov45, 1, 320, 240, 0},
        {"fov 1.56", kIdentity, kIdentity, kZero, fov156, 1, 320, 240, 0},
        {"fov 1.55", kIdentity, kIdentity, kZero, fov155, 1, 320, 240, 1},
        {"tangent span under 0.05", kIdentity, kIdentity, kZero, narrow, 1, 320, 240, 0},
        {"tangent span above 0.05", kIdentity, kIdentity, kZero, wide_enough, 1, 16, 240, 1},
        {"translation 65536", kIdentity, kIdentity, far65536, kFov45, 1, 320, 240, 1},
        {"translation 65537", kIdentity, kIdentity, far65537, kFov45, 1, 320, 240, 0},
        {"position NaN", kIdentity, kIdentity, pnan, kFov45, 1, 320, 240, 0},
        {"units 0.5", kIdentity, kIdentity, kZero, kFov45, 0.5, 320, 240, 0},
        {"units 65537", kIdentity, kIdentity, kZero, kFov45, 65537, 320, 240, 0},
        {"width 1025", kIdentity, kIdentity, kZero, kFov45, 1, 1025, 240, 0},
        {"width 1024", kIdentity, kIdentity, kZero, kFov45, 1, 1024, 512, 1},
        {"height 513", kIdentity, kIdentity, kZero, kFov45, 1, 320, 513, 0},
        {"height 0", kIdentity, kIdentity, kZero, kFov45, 1, 320, 0, 0},
        // 1024 across the narrowest span allowed is 20439 a unit, within 16.16.
        {"narrowest span at 1024 wide", kIdentity, kIdentity, kZero, wide_enough, 1, 1024, 240, 1},
    };
    for (const auto &c : cases) {
        VrViewTransform v{};
        EXPECT_EQ(vr_pose_to_view(c.eye_q, kZero, c.origin_q, c.origin_p, c.fov, c.units, c.w, c.h, &v), c.ok)
            << c.what;
        EXPECT_EQ(v.struct_size, c.ok ? 176u : 0u) << c.what << ": out untouched on refusal";
    }
    EXPECT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, kFov45, 1, 320, 240, nullptr), 0);

    // The centre offset of a view looking far off to one side: tan l = 14.1, tan r = 48.1 gives
    // ox = -14.1 x 30.1 - 512, which fits; tan l = 48.1, tan r = 49 gives -48.1 x 1113 - 512, which
    // does not.
    const double off[4] = {1.5, 1.55, 0.5, -0.5}, off2[4] = {1.55, std::atan(49.0), 0.5, -0.5};
    VrViewTransform v{};
    EXPECT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, off, 1, 1024, 240, &v), 1);
    EXPECT_EQ(vr_pose_to_view(kIdentity, kZero, kIdentity, kZero, off2, 1, 1024, 240, &v), 0);

    double r[9], t[3];
    EXPECT_EQ(vr_pose_to_transform(kIdentity, far65537, kIdentity, kZero, 1, r, t), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, far65536, kIdentity, kZero, 1, r, t), 1);
    EXPECT_EQ(vr_pose_to_transform(q049, kZero, kIdentity, kZero, 1, r, t), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kZero, kIdentity, kZero, 0.5, r, t), 0);
    EXPECT_EQ(vr_pose_to_transform(kIdentity, kZero, kIdentity, kZero, 1, nullptr, t), 0);
}

TEST(VrPose, QuaternionsAreNormalisedBeforeTheirMatrix) {
    double m[9];
    const double long_w[4] = {0, 0, 0, 1.2}; // squared length 1.44
    ASSERT_EQ(xr::matrix(long_w, m), 1);
    EXPECT_NEAR(m[0], 1.0, 1e-12);
    EXPECT_NEAR(m[8], 1.0, 1e-12);
    const double too_long[4] = {0, 0, 0, 1.23}; // 1.5129
    EXPECT_EQ(xr::matrix(too_long, m), 0);
    // 180 degrees about z, scaled: rows (-1, 0, 0), (0, -1, 0), (0, 0, 1).
    const double half_turn[4] = {0, 0, 1.1, 0};
    ASSERT_EQ(xr::matrix(half_turn, m), 1);
    const double expected[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(m[i], expected[i], 1e-12) << i;
}

} // namespace
