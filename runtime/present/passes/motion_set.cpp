// Motion sets: values in guest memory followed over two frames, paired, checked for implausible
// jumps and blended, rotations on the unit quaternion sphere. All guest access goes through the
// mod accessors, so a bad address from a mod reads as 0 and never reaches host memory.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "mods.h"
#include "motion.h"

// Moves guest values through two buffers that swap roles at each psx_motion_begin.
// psx_motion_track reads values into the newer buffer, psx_motion_prepare sorts both, matches
// entries by address, type and identity and records index pairs, and psx_motion_apply writes the
// blended values back to the guest. psx_motion_blend_at looks up one value without writing guest
// memory, and psx_motion_blend_matrix mixes two matrices without a set. The order begin, track,
// prepare, apply matters: begin clears the pairs, and tracking works only in a buffer that begin
// has opened.
static_assert(sizeof(PSXMotionMatrix) == 32, "the guest's MATRIX layout");
// Nine halves fill bytes 0 to 17 and two padding bytes follow. psx_motion_read_matrix and
// psx_motion_write_matrix use the literal 20, so the struct and those offsets have to change
// together.
static_assert(offsetof(PSXMotionMatrix, t) == 20, "translation words at 20, 24 and 28");
static_assert(sizeof(PSXMotionEntry) == 64, "entry layout");
static_assert(sizeof(PSXMotionStats) == 20, "five counters");

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// At 64 bytes an entry, this many entries still take 1 GiB for each of a set's two buffers.
constexpr u32 kMaxEntries = 1u << 24;

// A fraction that is not a number takes the newer frame; infinite ones stay and saturate.
double usable_t(double t) { return std::isnan(t) ? 1.0 : t; }

// Halves away from zero, saturating; a value that is not a number gives 0.
i32 round_i32(double x) {
    // std::clamp hands a NaN back unchanged, since its comparisons are false, and llround has no
    // specified result for one; hence the test before the clamp.
    if (std::isnan(x)) return 0;
    x = std::clamp(x, -2147483648.0, 2147483647.0);
    return static_cast<i32>(std::llround(x));
}
i16 round_i16(double x) {
    if (std::isnan(x)) return 0;
    return static_cast<i16>(std::llround(std::clamp(x, -32768.0, 32767.0)));
}
// The subtraction runs in double, so values at opposite ends of the i32 range cannot overflow. t
// is not clamped: 100 and 200 at t 1.5 give 250.
i32 lerp_i32(i32 a, i32 b, double t) {
    return round_i32(static_cast<double>(a) + (static_cast<double>(b) - a) * t);
}

// Nine elements row by row, 4096 standing for 1.0. They are i32 although the guest holds halves,
// because proper_pair may negate -32768 and 32768 does not fit an i16.
struct Rot {
    i32 e[9];
};

// Each row's length must be within 4 percent of 4096 (3932.16 to 4259.84) and each dot product of
// two rows within 4 percent of 4096 squared. Scaled or sheared matrices fail, and the callers then
// compare or blend element by element.
bool orthonormal(const Rot &r) {
    double row[3][3];
    for (int i = 0; i < 9; ++i)
        row[i / 3][i % 3] = r.e[i];
    for (int i = 0; i < 3; ++i) {
        const double len = std::sqrt(row[i][0] * row[i][0] + row[i][1] * row[i][1] + row[i][2] * row[i][2]);
        if (!(std::fabs(len - 4096.0) <= 163.84)) return false;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j) {
            const double dot = row[i][0] * row[j][0] + row[i][1] * row[j][1] + row[i][2] * row[j][2];
            if (!(std::fabs(dot) <= 671088.64)) return false;
        }
    return true;
}

// Callers need only the sign, but the sum needs 64 bits: the identity alone gives 4096 cubed,
// which is 2 to the 36th.
i64 determinant(const Rot &r) {
    const i64 a = r.e[0], b = r.e[1], c = r.e[2], d = r.e[3], e = r.e[4], f = r.e[5], g = r.e[6], h = r.e[7],
              i = r.e[8];
    return a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
}

// Proper copies of both (an improper one has its third row negated); the number that were improper.
int proper_pair(const Rot &r0, const Rot &r1, Rot &p0, Rot &p1) {
    int improper = 0;
    const Rot *in[2] = {&r0, &r1};
    Rot *out[2] = {&p0, &p1};
    for (int k = 0; k < 2; ++k) {
        *out[k] = *in[k];
        if (determinant(*in[k]) < 0) {
            ++improper;
            // Negating one row flips the determinant's sign and turns a mirrored matrix into a
            // rotation that a quaternion can express. blend_rotation negates the same row again on
            // its result.
            for (int j = 6; j < 9; ++j)
                out[k]->e[j] = -out[k]->e[j];
        }
    }
    return improper;
}

struct Quat {
    double w, x, y, z;
};

// The branches keep the divisor s at 2 or more. For a half turn about x the diagonal is 1, -1, -1:
// the trace of -1 would make the first formula divide by zero, while the second gets s = 4 and x =
// 1.
Quat to_quat(const Rot &r) {
    double m[9];
    for (int i = 0; i < 9; ++i)
        m[i] = r.e[i] / 4096.0;
    Quat q;
    const double trace = m[0] + m[4] + m[8];
    if (trace > 0) {
        const double s = std::sqrt(trace + 1.0) * 2.0;
        q = {0.25 * s, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
    } else if (m[0] >= m[4] && m[0] >= m[8]) {
        const double s = std::sqrt(1.0 + m[0] - m[4] - m[8]) * 2.0;
        q = {(m[7] - m[5]) / s, 0.25 * s, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
    } else if (m[4] >= m[8]) {
        const double s = std::sqrt(1.0 + m[4] - m[0] - m[8]) * 2.0;
        q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, 0.25 * s, (m[5] + m[7]) / s};
    } else {
        const double s = std::sqrt(1.0 + m[8] - m[0] - m[4]) * 2.0;
        q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, 0.25 * s};
    }
    // orthonormal lets lengths be up to 4 percent off, while the acos and the blend weights in
    // blend_rotation assume unit length.
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n > 0) q = {q.w / n, q.x / n, q.y / n, q.z / n};
    return q;
}

double dot(const Quat &a, const Quat &b) { return a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z; }

// 0 or less, or not a number, takes the default.
double max_angle_or(double max_angle, double fallback) { return max_angle > 0 ? max_angle : fallback; }

// Fallback for matrices that are not rotations. An element moving by more than 1.0 refuses the
// pair before out is written: a step from 0 to 4096 still blends, one to 4097 does not.
bool elementwise(const Rot &r0, const Rot &r1, double t, Rot &out) {
    for (int i = 0; i < 9; ++i)
        if (std::abs(r1.e[i] - r0.e[i]) > 4096) return false;
    for (int i = 0; i < 9; ++i)
        out.e[i] = round_i16(static_cast<double>(r0.e[i]) + static_cast<double>(r1.e[i] - r0.e[i]) * t);
    return true;
}

// The rotation part of the matrix blend: true with out blended, false when the pair is refused.
bool blend_rotation(const Rot &r0, const Rot &r1, double t, double max_angle, Rot &out) {
    if (!orthonormal(r0) || !orthonormal(r1)) return elementwise(r0, r1, t, out);
    Rot p0, p1;
    const int improper = proper_pair(r0, r1, p0, p1);
    // With just one of the two mirrored, no rotation leads from one to the other, so there is no
    // path to interpolate along.
    if (improper == 1) return false;
    const Quat q0 = to_quat(p0);
    Quat q1 = to_quat(p1);
    const double c = dot(q0, q1);
    // q and -q are the same rotation, so the absolute value picks the nearer of the two. The min
    // keeps a dot product rounded to just above 1 from turning acos into NaN.
    const double theta = std::acos(std::min(1.0, std::fabs(c)));
    // theta is half the turn between the matrices, so 2 * theta lies between 0 and pi, and the
    // default limit of pi refuses nothing.
    if (2.0 * theta > max_angle_or(max_angle, std::numbers::pi)) return false;
    double w0 = 1.0 - t, w1 = t;
    // Near zero the division by the sine would be unstable, so the linear weights stay. For a
    // quarter turn theta is pi/4, and at t 0.5 both weights are sin(pi/8) / sin(pi/4), about
    // 0.541, which keeps the result at unit length.
    if (theta > 0.000001) {
        const double s = std::sin(theta);
        w0 = std::sin((1.0 - t) * theta) / s;
        w1 = std::sin(t * theta) / s;
    }
    // theta came from the absolute dot product, so a negative one needs q1 flipped; otherwise the
    // weights would not fit the arc between the two quaternions.
    if (c < 0) q1 = {-q1.w, -q1.x, -q1.y, -q1.z};
    const double w = w0 * q0.w + w1 * q1.w, x = w0 * q0.x + w1 * q1.x, y = w0 * q0.y + w1 * q1.y,
                 z = w0 * q0.z + w1 * q1.z;
    const double m[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                         2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                         2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
    for (int i = 0; i < 9; ++i)
        out.e[i] = round_i16(m[i] * 4096.0);
    // Both inputs were mirrored, so the third row is negated back. The clamp catches an element of
    // -32768, whose negation does not fit the i16 it is later stored in.
    if (improper == 2)
        for (int i = 6; i < 9; ++i)
            out.e[i] = std::clamp(-out.e[i], -32768, 32767);
    return true;
}

Rot rot_of(const PSXMotionMatrix &m) {
    Rot r;
    for (int i = 0; i < 9; ++i)
        r.e[i] = m.m[i];
    return r;
}
Rot rot_of(const PSXMotionEntry &e) {
    Rot r;
    for (int i = 0; i < 8; ++i)
        r.e[i] = e.v[i];
    r.e[8] = e.v8;
    return r;
}

// The angle between two rotations passes the limit; element-wise when they are not rotations.
bool rotation_test(const Rot &r0, const Rot &r1, double max_angle) {
    if (orthonormal(r0) && orthonormal(r1)) {
        Rot p0, p1;
        double angle;
        // A pair with just one mirrored matrix counts as a full turn. That is above the default of
        // pi, so it fails unless the set's own limit is 2 pi or more.
        if (proper_pair(r0, r1, p0, p1) == 1)
            angle = kTwoPi;
        else
            angle = 2.0 * std::acos(std::min(1.0, std::fabs(dot(to_quat(p0), to_quat(p1)))));
        if (!std::isnan(angle)) return angle <= max_angle_or(max_angle, std::numbers::pi);
    }
    for (int i = 0; i < 9; ++i)
        if (std::abs(r1.e[i] - r0.e[i]) > 4096) return false;
    return true;
}

double distance3(const i32 *a, const i32 *b) {
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    return std::sqrt(sum);
}

// Shortest signed step on a circle of 4096 units: from 4000 to 100 the difference of -3900 becomes
// 196. An exact half turn comes out as +2048, and the i64 keeps the subtraction from overflowing.
i32 wrap_angle(i32 older, i32 newer) { // into -2047..2048
    i64 d = (static_cast<i64>(newer) - older) % 4096;
    if (d < 0) d += 4096;
    return static_cast<i32>(d <= 2048 ? d : d - 4096);
}

// The set's limits, with everything that is not a positive finite number read as the default.
struct Limits {
    double motion; // 0: unlimited
    double angle;  // 0: the default for the test at hand
};

bool candidate_ok(const PSXMotionEntry &o, const PSXMotionEntry &c, const Limits &lim, i32 d) {
    const bool limited = lim.motion > 0;
    // The motion limit is per frame: with lim.motion 50 and frames 3 apart, a distance of 150
    // still passes. The angle limits are not scaled by d.
    const double L = static_cast<double>(d) * lim.motion;
    auto within = [&](double dist) { return !limited || dist <= L; };
    switch (c.type) {
    case 1:
        return within(distance3(o.t, c.t)) && rotation_test(rot_of(o), rot_of(c), lim.angle);
    case 2:
        return within(distance3(o.t, c.t));
    case 3:
    case 4:
        return within(distance3(o.v, c.v));
    case 5: {
        // Converts radians to units of 4096 a turn, so pi/2 becomes 1024. The default of 2048
        // admits every wrapped difference, and the three axes are tested separately.
        const double S = lim.angle > 0 ? lim.angle * 4096.0 / kTwoPi : 2048.0;
        for (int i = 0; i < 3; ++i)
            if (!(std::abs(wrap_angle(o.v[i], c.v[i])) <= S)) return false;
        return true;
    }
    case 6:
        return within(std::fabs(static_cast<double>(c.v[0]) - o.v[0]));
    case 7:
        return rotation_test(rot_of(o), rot_of(c), lim.angle);
    default:
        return false;
    }
}

bool entry_before(const PSXMotionEntry &a, const PSXMotionEntry &b) { // address, then type
    return a.address != b.address ? a.address < b.address : a.type < b.type;
}

// std::sort is not stable, so sequence is needed to give duplicates a definite order for
// sort_buffer. The first two keys must agree with entry_before, which the merge and the binary
// search use on buffers sorted this way.
bool entry_cmp(const PSXMotionEntry &a, const PSXMotionEntry &b) {
    if (a.address != b.address) return a.address < b.address;
    if (a.type != b.type) return a.type < b.type;
    return a.sequence < b.sequence;
}

// Sorts and compacts in place, so the count may shrink and afterwards no address and type occurs
// twice. kept never passes i, so no unread entry is overwritten. Entry indices change here, which
// makes older pairs useless.
void sort_buffer(PSXMotionSet *set, int b) {
    if (set->sorted[b]) return;
    PSXMotionEntry *e = set->entries[b];
    const u32 n = set->count[b];
    std::sort(e, e + n, entry_cmp);
    u32 kept = 0;
    for (u32 i = 0; i < n; ++i) {
        // A run of one address and type keeps its last entry, the one tracked last.
        if (i + 1 < n && e[i + 1].address == e[i].address && e[i + 1].type == e[i].type) continue;
        if (kept != i) e[kept] = e[i];
        ++kept;
    }
    set->count[b] = kept;
    set->sorted[b] = 1;
}

PSXMotionEntry blend_entry(const PSXMotionEntry &o, const PSXMotionEntry &c, double t) {
    // Starting from the newer entry means that whatever is not blended, such as the rotation of
    // type 2, keeps its newer value.
    PSXMotionEntry out = c;
    switch (c.type) {
    case 1:
    case 7: {
        Rot r;
        // The angle can never exceed 2 pi, so angle limits take effect in candidate_ok, not here.
        // If the pair is refused for another reason, the newer rotation stays and the translation
        // is still blended.
        if (blend_rotation(rot_of(o), rot_of(c), t, kTwoPi, r)) {
            for (int i = 0; i < 8; ++i)
                out.v[i] = r.e[i];
            out.v8 = static_cast<i16>(r.e[8]);
        }
        for (int i = 0; i < 3; ++i)
            out.t[i] = lerp_i32(o.t[i], c.t[i], t);
        break;
    }
    case 2:
        for (int i = 0; i < 3; ++i)
            out.t[i] = lerp_i32(o.t[i], c.t[i], t);
        break;
    case 5:
        // The sum may leave the 0..4095 range: from 4000 towards 100 at t 0.5 it is 4098, which
        // write_entry masks to 2.
        for (int i = 0; i < 3; ++i)
            out.v[i] = round_i32(static_cast<double>(o.v[i]) + wrap_angle(o.v[i], c.v[i]) * t);
        break;
    case 3:
    case 4:
    case 6:
        for (int i = 0; i < 3; ++i)
            out.v[i] = lerp_i32(o.v[i], c.v[i], t);
        break;
    default:
        break;
    }
    return out;
}

PSXMotionMatrix matrix_of(const PSXMotionEntry &e) {
    PSXMotionMatrix m{};
    for (int i = 0; i < 8; ++i)
        m.m[i] = static_cast<i16>(e.v[i]);
    m.m[8] = e.v8;
    std::memcpy(m.t, e.t, sizeof m.t);
    return m;
}

// For types 3, 4 and 5 the matrix serves as a plain buffer with three i32 words at its start, for
// type 6 with one; the rest is zero. A caller has to read the result according to the type.
void export_value(const PSXMotionEntry &e, PSXMotionMatrix *out) {
    *out = PSXMotionMatrix{};
    switch (e.type) {
    case 1:
    case 2:
    case 7:
        *out = matrix_of(e);
        break;
    case 6:
        std::memcpy(out, e.v, 4);
        break;
    default:
        std::memcpy(out, e.v, 12);
        break;
    }
}

void write_entry(const PSXMotionEntry &e) {
    const u32 a = e.address;
    switch (e.type) {
    case 1:
    case 2: {
        const PSXMotionMatrix m = matrix_of(e);
        // Type 2 stores the translation words alone, so the rotation the guest has at this address
        // by now is left as it is.
        psx_motion_write_matrix(a, &m, e.type == 1);
        break;
    }
    case 3:
        for (u32 i = 0; i < 3; ++i)
            psx_mod_write_word(a + 4 * i, static_cast<u32>(e.v[i]));
        break;
    case 4:
        for (u32 i = 0; i < 3; ++i)
            psx_mod_write_half(a + 2 * i, static_cast<u16>(e.v[i]));
        break;
    case 5:
        for (u32 i = 0; i < 3; ++i)
            psx_mod_write_half(a + 2 * i, static_cast<u16>(e.v[i] & 0xfff));
        break;
    case 6:
        psx_mod_write_word(a, static_cast<u32>(e.v[0]));
        break;
    case 7:
        for (u32 i = 0; i < 8; ++i)
            psx_mod_write_half(a + 2 * i, static_cast<u16>(e.v[i]));
        psx_mod_write_half(a + 16, static_cast<u16>(e.v8));
        break;
    default:
        break;
    }
}

i32 half_at(u32 address) { return static_cast<i16>(psx_mod_read_half(address)); }

} // namespace

extern "C" {

// A 32-bit FNV-1a over the twelve bytes, taken lowest byte first by shifting, so the result does
// not depend on the host's byte order.
u32 psx_motion_identity(u32 a, u32 b, u32 c) {
    u32 h = 0x811c9dc5u;
    for (const u32 w : {a, b, c})
        for (int i = 0; i < 4; ++i) {
            h ^= (w >> (8 * i)) & 0xffu;
            h *= 16777619u;
        }
    return h;
}

PSXMotionSet *psx_motion_set_create(u32 capacity) {
    // Past this a frame would track more values than guest memory holds distinct ones; refusing
    // it keeps a wild capacity from a mod from asking the allocator for hundreds of gigabytes.
    if (capacity == 0 || capacity > kMaxEntries) return nullptr;
    // Zeroed memory leaves both buffers inactive, so tracking is refused until psx_motion_begin,
    // and leaves the pointers null, so psx_motion_set_destroy can take a half-built set.
    auto *set = static_cast<PSXMotionSet *>(std::calloc(1, sizeof(PSXMotionSet)));
    if (!set) return nullptr;
    set->entries[0] = static_cast<PSXMotionEntry *>(std::calloc(capacity, sizeof(PSXMotionEntry)));
    set->entries[1] = static_cast<PSXMotionEntry *>(std::calloc(capacity, sizeof(PSXMotionEntry)));
    set->pairs = static_cast<PSXMotionPair *>(std::calloc(capacity, sizeof(PSXMotionPair)));
    if (!set->entries[0] || !set->entries[1] || !set->pairs) {
        psx_motion_set_destroy(set);
        return nullptr;
    }
    set->capacity = capacity;
    return set;
}

void psx_motion_set_destroy(PSXMotionSet *set) {
    if (!set) return;
    std::free(set->entries[0]);
    std::free(set->entries[1]);
    std::free(set->pairs);
    std::free(set);
}

// Closes both buffers but keeps their memory. Tracking is refused until the next psx_motion_begin,
// and the frame begun there finds nothing older to pair with.
void psx_motion_invalidate(PSXMotionSet *set) {
    if (!set) return;
    set->count[0] = set->count[1] = 0;
    set->active[0] = set->active[1] = 0;
    set->previous_active = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

void psx_motion_begin(PSXMotionSet *set, i32 frame) {
    if (!set) return;
    // Has to be read before the swap, after which current names the other buffer.
    // psx_motion_prepare pairs nothing when this is 0.
    set->previous_active = set->active[set->current];
    const int b = set->current ^ 1;
    set->current = b;
    set->count[b] = 0;
    set->frame[b] = frame;
    set->active[b] = 1;
    set->sorted[b] = 0;
    set->pair_count = 0;
    set->frame_delta = 0;
}

// Captures the guest value at the moment of the call. Returns 0 and stores nothing when the type
// is outside 1..7, no frame is open or the buffer is full.
int psx_motion_track(PSXMotionSet *set, u32 type, u32 address, u32 identity) {
    if (!set || type < 1 || type > 7) return 0;
    const int b = set->current;
    if (!set->active[b] || set->count[b] >= set->capacity) return 0;
    PSXMotionEntry &e = set->entries[b][set->count[b]];
    e = PSXMotionEntry{};
    e.address = address;
    e.identity = identity;
    e.sequence = set->count[b];
    e.type = static_cast<u8>(type);
    ++set->count[b];
    // The new entry sits at the end, out of order, so the next psx_motion_prepare must sort again;
    // until then psx_motion_blend_at searches linearly.
    set->sorted[b] = 0;
    switch (type) {
    case 1:
    case 2: {
        PSXMotionMatrix m;
        psx_motion_read_matrix(address, &m);
        for (int i = 0; i < 8; ++i)
            e.v[i] = m.m[i];
        e.v8 = m.m[8];
        std::memcpy(e.t, m.t, sizeof e.t);
        break;
    }
    case 3:
        for (u32 i = 0; i < 3; ++i)
            e.v[i] = static_cast<i32>(psx_mod_read_word(address + 4 * i));
        break;
    case 4:
    case 5:
        for (u32 i = 0; i < 3; ++i)
            e.v[i] = half_at(address + 2 * i);
        break;
    case 6:
        e.v[0] = static_cast<i32>(psx_mod_read_word(address));
        break;
    case 7:
        for (u32 i = 0; i < 8; ++i)
            e.v[i] = half_at(address + 2 * i);
        e.v8 = static_cast<i16>(half_at(address + 16));
        break;
    }
    return 1;
}

void psx_motion_read_matrix(u32 address, PSXMotionMatrix *out) {
    if (!out) return;
    *out = PSXMotionMatrix{};
    for (u32 i = 0; i < 9; ++i)
        out->m[i] = static_cast<i16>(psx_mod_read_half(address + 2 * i));
    for (u32 i = 0; i < 3; ++i)
        out->t[i] = static_cast<i32>(psx_mod_read_word(address + 20 + 4 * i));
}

void psx_motion_write_matrix(u32 address, const PSXMotionMatrix *matrix, int with_rotation) {
    if (!matrix) return;
    if (with_rotation)
        for (u32 i = 0; i < 9; ++i)
            psx_mod_write_half(address + 2 * i, static_cast<u16>(matrix->m[i]));
    for (u32 i = 0; i < 3; ++i)
        psx_mod_write_word(address + 20 + 4 * i, static_cast<u32>(matrix->t[i]));
}

u32 psx_motion_prepare(PSXMotionSet *set, const PSXMotionLimits *limits, PSXMotionStats *stats) {
    if (stats) *stats = PSXMotionStats{};
    if (!set || !set->active[set->current]) return 0;
    const int cb = set->current, ob = cb ^ 1;
    sort_buffer(set, cb);
    set->pair_count = 0;
    set->frame_delta = 0;
    Limits lim{0, 0};
    if (limits) {
        // Not a number and the infinities are no limit, as 0 is.
        if (std::isfinite(limits->max_motion) && limits->max_motion > 0) lim.motion = limits->max_motion;
        if (limits->max_angle > 0) lim.angle = limits->max_angle;
    }
    const u32 n = set->count[cb];
    // Holds when no older frame qualifies: every entry then counts as unmatched.
    u32 rejected = 0, unmatched = n;
    // The unsigned subtraction wraps without overflow. A step back by one becomes 4294967295 as
    // u32 and fails the test for at most 8, and a repeated frame number fails with 0.
    const i32 d = static_cast<i32>(static_cast<u32>(set->frame[cb]) - static_cast<u32>(set->frame[ob]));
    if (set->previous_active && set->active[ob] && d != 0 && static_cast<u32>(d) <= 8) {
        set->frame_delta = d;
        sort_buffer(set, ob);
        unmatched = 0;
        const PSXMotionEntry *cur = set->entries[cb], *old = set->entries[ob];
        const u32 m = set->count[ob];
        u32 j = 0;
        for (u32 i = 0; i < n; ++i) {
            // Both buffers are sorted and free of duplicates, so j only moves forward and one pass
            // is enough. A different identity leaves the entry unmatched even if address and type
            // agree.
            while (j < m && entry_before(old[j], cur[i]))
                ++j;
            if (j >= m || old[j].address != cur[i].address || old[j].type != cur[i].type ||
                old[j].identity != cur[i].identity) {
                ++unmatched;
                continue;
            }
            // Pairs are added in rising order of i, which the binary search in psx_motion_blend_at
            // relies on. One pair at most per current entry keeps them within the capacity.
            if (candidate_ok(old[j], cur[i], lim, d))
                set->pairs[set->pair_count++] = PSXMotionPair{j, i};
            else
                ++rejected;
        }
    }
    if (stats)
        *stats = PSXMotionStats{n, set->pair_count, rejected, unmatched, static_cast<u32>(set->frame_delta)};
    return set->pair_count;
}

// t runs from the older entry at 0 to the newer at 1. After psx_motion_begin or
// psx_motion_invalidate the pair count is 0, so nothing is written until psx_motion_prepare has
// run again.
void psx_motion_apply(PSXMotionSet *set, double t) {
    if (!set) return;
    t = usable_t(t);
    const int cb = set->current, ob = cb ^ 1;
    for (u32 k = 0; k < set->pair_count; ++k) {
        const PSXMotionPair &p = set->pairs[k];
        write_entry(blend_entry(set->entries[ob][p.older], set->entries[cb][p.current], t));
    }
}

// Returns 1 with a blended value, 0 with the newest value as tracked, and 0xffffffff with out
// untouched when the arguments are unusable or the value is not tracked.
u32 psx_motion_blend_at(const PSXMotionSet *set, u32 type, u32 address, double t, PSXMotionMatrix *out) {
    if (!set || !out || type < 1 || type > 7) return 0xffffffffu;
    const int cb = set->current;
    if (!set->active[cb]) return 0xffffffffu;
    const PSXMotionEntry *e = set->entries[cb];
    const u32 n = set->count[cb];
    PSXMotionEntry probe{};
    probe.address = address;
    probe.type = static_cast<u8>(type);
    if (!set->sorted[cb]) {
        // Searching from the back lets the last tracked duplicate win, the same choice sort_buffer
        // makes.
        for (u32 i = n; i-- > 0;)
            if (e[i].address == address && e[i].type == type) {
                export_value(e[i], out);
                return 0;
            }
        return 0xffffffffu;
    }
    const PSXMotionEntry *hit = std::lower_bound(e, e + n, probe, entry_before);
    if (hit == e + n || hit->address != address || hit->type != type) return 0xffffffffu;
    const u32 index = static_cast<u32>(hit - e);
    const PSXMotionPair *pairs = set->pairs, *pend = pairs + set->pair_count;
    const PSXMotionPair *p =
        std::lower_bound(pairs, pend, index, [](const PSXMotionPair &a, u32 v) { return a.current < v; });
    if (p == pend || p->current != index) {
        export_value(*hit, out);
        return 0;
    }
    export_value(blend_entry(set->entries[cb ^ 1][p->older], *hit, usable_t(t)), out);
    return 1;
}

int psx_motion_blend_matrix(const PSXMotionMatrix *m0, const PSXMotionMatrix *m1, double t, double max_angle,
                            PSXMotionMatrix *out) {
    if (!m0 || !m1 || !out) return 0;
    t = usable_t(t);
    Rot r;
    // Copies, so that out may be the same object as m0 or m1; clearing it below would otherwise
    // wipe an input before the translation is read.
    const PSXMotionMatrix a = *m0, b = *m1;
    // A refusal returns the whole newer matrix, translation included, whereas blend_entry still
    // blends the translation.
    if (!blend_rotation(rot_of(a), rot_of(b), t, max_angle, r)) {
        *out = b;
        return 0;
    }
    *out = PSXMotionMatrix{};
    for (int i = 0; i < 9; ++i)
        out->m[i] = static_cast<i16>(r.e[i]);
    for (int i = 0; i < 3; ++i)
        out->t[i] = lerp_i32(a.t[i], b.t[i], t);
    return 1;
}

} // extern "C"
