// Headset poses as the geometry coprocessor's view transforms. The headset's axes have y up and
// z backward, the coprocessor's y down and z forward: results are conjugated with
// S = diag(1, -1, -1). Anything that would not fit its fixed-point field is refused.
#include <cmath>

#include "postfx.h"
#include "xr_internal.h"

namespace {

// The same flip is its own inverse and has determinant +1, so a rotation with it applied on both
// sides is still a rotation.
constexpr double kS[3] = {1.0, -1.0, -1.0};
// 32767 * 65536 still fits a signed 32-bit integer, so the bound must hold before q() makes a
// 16.16 value.
constexpr double kMaxTranslation = 65536.0, kMaxProjection = 32767.0;

bool finite(const double *v, int n) {
    for (int i = 0; i < n; ++i)
        if (!std::isfinite(v[i])) return false;
    return true;
}

bool units_ok(double u) { return std::isfinite(u) && u >= 1.0 && u <= 65536.0; }

// S (A transposed B) S, row-major.
void conjugated_relative(const double a[9], const double b[9], double out[9]) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Column i of A dotted with column j of B gives the transposed product; for a rotation
            // the transpose is the inverse.
            double m = 0;
            for (int k = 0; k < 3; ++k)
                m += a[k * 3 + i] * b[k * 3 + j];
            out[i * 3 + j] = kS[i] * m * kS[j];
        }
}

// S A transposed d u: false when a component exceeds the translation's range.
bool conjugated_offset(const double a[9], const double d[3], double u, double out[3]) {
    for (int i = 0; i < 3; ++i) {
        double t = 0;
        for (int k = 0; k < 3; ++k)
            t += a[k * 3 + i] * d[k];
        out[i] = kS[i] * t * u;
        // Written as a negated comparison so that NaN is refused too. Earlier components are
        // already stored by then, so callers pass a local array.
        if (!(std::fabs(out[i]) <= kMaxTranslation)) return false;
    }
    return true;
}

// Rounds to nearest, halves away from zero. The caller bounds v first, as the cast checks nothing.
i32 q(double v, double scale) { return static_cast<i32>(std::lround(v * scale)); }

} // namespace

namespace xr {

int matrix(const double qv[4], double out[9]) {
    if (!qv || !out || !finite(qv, 4)) return 0;
    const double n = qv[0] * qv[0] + qv[1] * qv[1] + qv[2] * qv[2] + qv[3] * qv[3];
    // Slight drift is normalised below; a zero quaternion stops here, before the division by its
    // length.
    if (n < 0.5 || n > 1.5) return 0;
    const double r = std::sqrt(n);
    const double x = qv[0] / r, y = qv[1] / r, z = qv[2] / r, w = qv[3] / r;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i)
        out[i] = m[i];
    return 1;
}

} // namespace xr

extern "C" {

int vr_pose_to_view(const double eye_q[4], const double eye_p[3], const double origin_q[4],
                    const double origin_p[3], const double fov[4], double units_per_metre, int width,
                    int height, VrViewTransform *out) {
    double e[9], o[9];
    if (!out || !eye_p || !origin_p || !fov || !xr::matrix(eye_q, e) || !xr::matrix(origin_q, o)) return 0;
    if (height < 1 || height > 512 || width < 1 || width > 1024 || !units_ok(units_per_metre)) return 0;
    if (!finite(eye_p, 3) || !finite(origin_p, 3) || !finite(fov, 4)) return 0;
    // Half-angles in radians, kept short of pi/2, where the tangent blows up.
    for (int i = 0; i < 4; ++i)
        if (!(std::fabs(fov[i]) < 1.56)) return 0;
    const double tl = std::tan(fov[0]), tr = std::tan(fov[1]), tu = std::tan(fov[2]), td = std::tan(fov[3]);
    if (!(tr - tl > 0.05) || !(tu - td > 0.05)) return 0;

    double m[9], t[3];
    // A point goes from origin space to eye space, so the eye's rotation is the inverted one and
    // the offset runs from eye to origin.
    conjugated_relative(e, o, m);
    const double d[3] = {origin_p[0] - eye_p[0], origin_p[1] - eye_p[1], origin_p[2] - eye_p[2]};
    if (!conjugated_offset(e, d, units_per_metre, t)) return 0;
    const double sx = width / (tr - tl), sy = height / (tu - td);
    // Scales, then the optical centre's offset from the image middle. With width 320, tl = -1 and
    // tr = 0.6, sx is 200 and the offset 200 - 160 = 40 pixels; a symmetric view gives 0.
    const double p[4] = {sx, sy, -tl * sx - width / 2.0, tu * sy - height / 2.0};
    // The scales stay below 1024 / 0.05 = 20480, but a strongly off-axis centre can still exceed
    // the range.
    for (double v : p)
        if (!(std::fabs(v) <= kMaxProjection)) return 0;

    // Filled locally and copied at the end, so a refused pose leaves the caller's transform
    // untouched.
    VrViewTransform v{};
    v.struct_size = VR_VIEW_TRANSFORM_SIZE;
    for (int i = 0; i < 9; ++i) {
        v.rotation_q12[i] = q(m[i], 4096.0);
        v.rotation[i] = m[i];
    }
    for (int i = 0; i < 3; ++i) {
        v.translation[i] = q(t[i], 1.0);
        v.translation_units[i] = t[i];
    }
    v.const_one = 1;
    v.const_zero = 0;
    for (int i = 0; i < 4; ++i)
        v.projection_q16[i] = q(p[i], 65536.0);
    v.const_one_b = 1;
    *out = v;
    return 1;
}

// Pose 1 seen from pose 2, with pose 2 in the eye's role; results stay doubles, yet the
// translation limit still applies.
int vr_pose_to_transform(const double q1[4], const double p1[3], const double q2[4], const double p2[3],
                         double units_per_metre, double out_rotation[9], double out_translation[3]) {
    double r1[9], r2[9], m[9], t[3];
    if (!out_rotation || !out_translation || !p1 || !p2 || !xr::matrix(q1, r1) || !xr::matrix(q2, r2))
        return 0;
    if (!units_ok(units_per_metre) || !finite(p1, 3) || !finite(p2, 3)) return 0;
    conjugated_relative(r2, r1, m);
    // With identity rotations and 100 units per metre, a pose 1 one metre ahead (z = -1) comes out
    // at z = +100.
    const double d[3] = {p1[0] - p2[0], p1[1] - p2[1], p1[2] - p2[2]};
    if (!conjugated_offset(r2, d, units_per_metre, t)) return 0;
    for (int i = 0; i < 9; ++i)
        out_rotation[i] = m[i];
    for (int i = 0; i < 3; ++i)
        out_translation[i] = t[i];
    return 1;
}

} // extern "C"
