// The perspective transformation (RTPS, RTPT) with its enhancement steps, and the settings those
// steps read: field-of-view scale, widescreen squash with far-geometry exemptions, the render pose
// of mod render passes, the post-effects publication of H and the screen offset, and the dome
// probe and depth statistics. With every setting neutral the results are the console's.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numeric>

#include "gte_internal.h"
#include "host.h"

namespace Velkaroth::GTE {

// ---- State --------------------------------------------------------------------------------

// Field of view: effective H = H * num / den.
static i64 s_h_scale_num = 1;
// Both halves stay positive, because gte_set_fov_scale turns a non-positive pair into 1/1;
// gte_h_scaled divides by this one without checking it.
static i64 s_h_scale_den = 1;
static bool s_fov_netplay_warned;

// Widescreen: SX is multiplied by xnum / xden unless the vertex is exempt as far geometry.
static i64 s_ws_xnum = 1;
static i64 s_ws_xden = 1;
// When set, the squash is limited to vertices nearer than the far threshold; deeper ones keep full
// width or take the dome factor.
static bool s_ws_suppress;
// Compared with SZ3, which lies in 0..0xFFFF: a depth equal to the threshold already counts as
// far, and a threshold above 0xFFFF makes nothing far.
static i32 s_ws_far_threshold = 900;
static bool s_ws_dome_on;
static i64 s_ws_dome_num = 1;
static i64 s_ws_dome_den = 1;
static u32 s_ws_dome_call_sites[32]; // 29-bit addresses of call instructions
static int s_ws_dome_call_sites_n;

// Tally of one call site that projected deep vertices. The hits count doubles as the in-use mark,
// so clearing the table to zero frees every slot.
struct DomeProbeSlot {
    u32 site;
    u32 hits; // 0 = free slot
    u32 max_sz;
};
static bool s_dome_probe_on;
static i32 s_dome_probe_thr = 4000;
static DomeProbeSlot s_dome_probe[48];

// Depth statistics of vertices that met a widescreen decision; read and reset together.
static i32 s_ws_sz_min = 0x7FFFFFFF;
static i32 s_ws_sz_max;
static i32 s_ws_sz_n;
static i32 s_ws_sz_far;

static RenderPose s_render_pose;
static bool s_render_rotate; // a pose is set and its rotation is not the identity
// The projection reads this copy of the pose's view offset, not s_render_pose.view. Both setters
// write the two together, and a new setter must do the same or gte_render_pose_get and the
// projection will disagree.
static i32 s_render_view[3];

// Sequence lock shared with the present thread. seq is odd while a publication is being written;
// published_state is the state word the values belong to. The last_* copies are the writer's own.
struct PostfxProjectionRecord {
    std::atomic<u32> state{0}; // bit 0: publication on; upper bits count the switches
    std::atomic<u32> seq{0};
    std::atomic<u32> published_state{0};
    std::atomic<i32> h{0}, ofx{0}, ofy{0};
    // Plain fields, so a single thread may publish. A published state word has bit 0 set, so the
    // initial 0 can never match and the first publication always goes through.
    u32 last_state = 0;
    i32 last_h = 0, last_ofx = 0, last_ofy = 0;
};
static PostfxProjectionRecord s_postfx_projection;

static u8 s_gte_div_table[257];
static bool s_gte_div_table_init;

// Compared with the dome site list and used as the probe's key, so it has to be set before the
// command's first vertex; all three vertices of RTPT share it.
static u32 s_projection_site; // call site of the command being run

// ---- Helpers ------------------------------------------------------------------------------

void gte_projection_set_site(u32 site) { s_projection_site = site; }
bool gte_pose_projective_gate() { return s_render_pose.projective_gate != 0; }

// a * num / den truncating toward zero, without overflowing on large factors.
static inline i64 scale_trunc(i64 a, i64 num, i64 den) {
    i64 p;
    // The builtin reports overflow, and the product is then redone in 128 bits. Division truncates
    // where a shift would floor: a = -7 with 3/4 gives -21 / 4 = -5, not -6.
    if (!__builtin_mul_overflow(a, num, &p)) return p / den;
    return static_cast<i64>(static_cast<__int128>(a) * num / den);
}

// Rounds half away from zero, saturating where the value leaves the 64-bit range (or is NaN) so
// that a wild pose cannot reach undefined conversions.
static inline i64 llround_sat(double d) {
    // NaN must be caught first: it fails both range comparisons below and would reach llround. The
    // limits sit just inside 2^63, so every value that passes them fits.
    if (!(d == d)) return 0;
    if (d >= 9.2e18) return INT64_MAX;
    if (d <= -9.2e18) return INT64_MIN;
    return std::llround(d);
}

// Signed overflow is undefined in C++, so the product is formed unsigned, where it wraps modulo
// 2^64, and is then converted back.
static inline i64 wrap_mul(i64 a, i64 b) {
    return static_cast<i64>(static_cast<u64>(a) * static_cast<u64>(b));
}
static inline i64 wrap_add(i64 a, i64 b) {
    return static_cast<i64>(static_cast<u64>(a) + static_cast<u64>(b));
}

// Fills the seeds for the reciprocal in gte_divide, which adds 0x101 to each entry. Entry 0 is
// 0x401 / 2 - 0x101 = 0xFF; entry 256 works out to -1 and is held at 0 so that it fits the byte.
static void build_div_table() {
    for (int i = 0; i <= 256; ++i) {
        const int e = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        s_gte_div_table[i] = static_cast<u8>(e > 0 ? e : 0);
    }
    s_gte_div_table_init = true;
}

u32 gte_h_scaled(u32 h) {
    // Equal halves mean no scaling, so the neutral setting returns before the netplay query.
    if (s_h_scale_num == s_h_scale_den) return h;
    if (h == 0) return 0;
    if (psx_netplay_active()) {
        if (!s_fov_netplay_warned) {
            s_fov_netplay_warned = true;
            std::fputs("velkaroth: fov_scale ignored while netplay is active\n", stderr);
        }
        return h;
    }
    // A non-zero H never becomes 0 and never exceeds 16 bits. With 3/2, H = 200 gives 300; with
    // 1/8, H = 5 gives a product below 8 and so returns 1.
    const i64 p = static_cast<i64>(h) * s_h_scale_num;
    if (p < s_h_scale_den) return 1;
    return static_cast<u32>(std::min<i64>(p / s_h_scale_den, 0xFFFF));
}

// Returns h / sz3 as a 16.16 fraction, using a table seed and one refinement step, not an exact
// division. For h = 0x800 and sz3 = 0x1000: z = 3, n = 0x4000, d = 0x8000, u = 0x200, then d =
// 0x10000 and 0x20000, and the result is 0x8000, or 0.5.
u32 gte_divide(u32 h, u32 sz3, u32 *flag) {
    // Also catches sz3 = 0 for any h, so the code below always has a set bit to normalise on. Past
    // this test the quotient is below 2, which keeps n within 17 bits.
    if (h >= 2 * sz3) {
        *flag |= 1u << 17;
        return 0x1FFFF;
    }
    if (!s_gte_div_table_init) build_div_table();
    // Shifts the divisor until its top bit is bit 15; h moves by the same amount, so the ratio is
    // unchanged.
    const int z = std::countl_zero(static_cast<u16>(sz3));
    const u32 n = h << z;
    u32 d = sz3 << z;
    // Rounds the seven bits below the leading one, plus the next, to the nearest table step. The
    // index can reach 0x8000 >> 7 = 256, hence 257 entries.
    const u32 u = s_gte_div_table[((d & 0x7FC0) + 0x40) >> 7] + 0x101u;
    // Newton-Raphson refinement of the seed: the first line forms the correction, the second
    // multiplies it back in. The 0x80 terms round each shift by 8, and changing them alters result
    // bits.
    d = static_cast<u32>((0x2000080 - static_cast<i32>(d * u)) >> 8);
    d = (0x80 + d * u) >> 8;
    const u64 q = (static_cast<u64>(n) * d + 0x8000) >> 16;
    return static_cast<u32>(std::min<u64>(q, 0x1FFFF));
}

static inline void note_depth(u16 sz3) {
    if (sz3 < s_ws_sz_min) s_ws_sz_min = sz3;
    if (sz3 > s_ws_sz_max) s_ws_sz_max = sz3;
    ++s_ws_sz_n;
}

static void dome_probe_note(u32 site, u16 sz3) {
    int chosen = -1;
    int free_slot = -1;
    // The scan goes on past a free slot, since the site may already own a later one; the first
    // free slot is used only when no match turns up.
    for (int k = 0; k < 48; ++k) {
        if (s_dome_probe[k].hits != 0) {
            if (s_dome_probe[k].site == site) {
                chosen = k;
                break;
            }
        } else if (free_slot < 0) {
            free_slot = k;
        }
    }
    if (chosen < 0) chosen = free_slot;
    if (chosen < 0) return; // every slot belongs to another site
    DomeProbeSlot &slot = s_dome_probe[chosen];
    slot.site = site;
    ++slot.hits;
    slot.max_sz = std::max<u32>(slot.max_sz, sz3);
}

static void postfx_publish(i32 h, i32 ofx, i32 ofy) {
    PostfxProjectionRecord &r = s_postfx_projection;
    // The state word is read once, so the values are tagged with the same switch count that let
    // them through, even if another thread toggles publication meanwhile.
    const u32 st = r.state.load();
    if (!(st & 1u)) return;
    if (st == r.last_state && h == r.last_h && ofx == r.last_ofx && ofy == r.last_ofy) return;
    // Makes seq odd before any value changes; the second increment makes it even again. A reader
    // that overlaps the writes sees an odd or changed count and discards what it read.
    r.seq.fetch_add(1);
    r.h.exchange(h);
    r.ofx.exchange(ofx);
    r.ofy.exchange(ofy);
    r.published_state.exchange(st);
    r.seq.fetch_add(1);
    r.last_state = st;
    r.last_h = h;
    r.last_ofx = ofx;
    r.last_ofy = ofy;
}

// ---- Projection of one vertex -------------------------------------------------------------

void gte_rtps_internal(GTEState *s, const i16 *v, bool last, u32 cmd) {
    const int shift = cmd_shift(cmd);
    const bool lm = cmd_lm(cmd);
    const bool sf = shift == 12;
    const bool replay = gte_replay_active();
    const RenderPose &pose = s_render_pose;

    // View space: rotation and translation, optionally re-posed or replaced by a projective matrix.
    const bool projective = pose.projective_gate != 0 && gpu_render_projective_enabled();
    const bool matrix_mode = projective && pose.projective_matrix_enable != 0;
    // Only in the plain case can the view offset be added directly to the translation. With a
    // rotation it has to follow the rotation, and the matrix mode does not use it.
    const bool plain = !s_render_rotate && !matrix_mode;
    i64 acc[3];
    for (int i = 0; i < 3; ++i) {
        const i16 *row = &s->RT[3 * i];
        const i64 t = plain ? i64{s->TR[i]} + s_render_view[i] : i64{s->TR[i]};
        // Sums carry 12 fraction bits. With TR = 100, a row of (4096, 0, 0) and v[0] = 5, the sum
        // is 409600 + 20480 = 430080, which is 105 after the shift by 12.
        i64 a = t * 4096 + i64{row[0]} * v[0];
        flag_mac(s, i + 1, a);
        // The running sum is tested for overflow before it wraps to 44 bits; in the other order
        // the overflow would be lost.
        a = sext44(a) + i64{row[1]} * v[1];
        flag_mac(s, i + 1, a);
        // The third sum is not flagged here: the pose may still change it, and the final X, Y and
        // Z are tested once below.
        acc[i] = sext44(a) + i64{row[2]} * v[2];
    }
    i64 X = acc[0], Y = acc[1], Z = acc[2];
    if (s_render_rotate) {
        const i32 *r = pose.rotation;
        i64 out[3];
        for (int i = 0; i < 3; ++i) {
            const i64 sum = wrap_add(wrap_add(wrap_mul(r[3 * i], X), wrap_mul(r[3 * i + 1], Y)),
                                     wrap_mul(r[3 * i + 2], Z));
            // Rotation entries use 4096 for 1.0, so the shift restores the accumulator's scale;
            // the view offset is multiplied by 4096 to match it.
            out[i] = wrap_add(sum >> 12, i64{s_render_view[i]} * 4096);
        }
        X = out[0];
        Y = out[1];
        Z = out[2];
    }
    // Works from acc, not from X, Y and Z, so this result replaces the rotated one. Matrix entries
    // are ordinary doubles with 1.0 as unity, and only the translation needs the 4096 scale.
    if (matrix_mode) {
        const double *m = pose.matrix;
        const double *t = pose.translation;
        const double x = static_cast<double>(acc[0]), y = static_cast<double>(acc[1]),
                     z = static_cast<double>(acc[2]);
        X = llround_sat(((m[0] * x + t[0] * 4096.0) + m[1] * y) + m[2] * z);
        Y = llround_sat(((m[3] * x + t[1] * 4096.0) + m[4] * y) + m[5] * z);
        Z = llround_sat(((m[6] * x + t[2] * 4096.0) + m[7] * y) + m[8] * z);
    }
    flag_mac(s, 1, X);
    flag_mac(s, 2, Y);
    flag_mac(s, 3, Z);
    s->MAC[1] = static_cast<i32>(X >> shift);
    s->MAC[2] = static_cast<i32>(Y >> shift);
    s->MAC[3] = static_cast<i32>(Z >> shift);
    saturate_ir(s, 1, lm);
    saturate_ir(s, 2, lm);
    // IR3 is clamped by lm, but its flag looks at the depth as if lm were clear.
    const i32 lo = lm ? 0 : -0x8000;
    s->IR[3] = static_cast<i16>(std::clamp<i32>(s->MAC[3], lo, 0x7FFF));
    // The depth test uses Z >> 12 whatever the command's shift. With shift 0 and Z = 0x10000, MAC3
    // is 65536 and IR3 clamps to 0x7FFF, yet z12 is 16 and bit 22 stays clear.
    const i32 z12 = static_cast<i32>(Z >> 12);
    if (z12 < -0x8000 || z12 > 0x7FFF) s->FLAG |= 1u << 22;

    // Moves the depth queue from the oldest end so that nothing is overwritten before it is
    // copied.
    s->SZ[0] = s->SZ[1];
    s->SZ[1] = s->SZ[2];
    s->SZ[2] = s->SZ[3];
    const i32 sz3c = std::clamp<i32>(z12, 0, 0xFFFF);
    if (sz3c != z12) s->FLAG |= 1u << 18;
    const u16 sz3 = static_cast<u16>(sz3c);
    s->SZ[3] = sz3;

    // The scaled H stays local: the H register keeps the guest's value, and that unscaled value is
    // what postfx_publish receives below.
    const u32 hs = gte_h_scaled(s->H);
    const u32 q = gte_divide(hs, sz3, &s->FLAG);

    // Horizontal factor: widescreen squash, or full width for far geometry and dome sites.
    i64 px = i64{s->IR[1]} * q;
    // Records the horizontal factor actually applied, so that the precise projection further down
    // can repeat it on its own figures.
    i64 fnum = 1, fden = 1;
    int native43 = -1; // asked at most once per vertex
    auto present_native_43 = [&] {
        if (native43 < 0) native43 = gpu_ws_present_native_43() != 0;
        return native43 != 0;
    };
    // Widens px for geometry at or past the threshold. It does nothing when the dome setting is
    // off or neutral, or while the picture is presented as native 4:3.
    auto far_branch = [&] {
        if (s_ws_dome_on && s_ws_dome_num != s_ws_dome_den && !present_native_43()) {
            if (!replay) note_depth(sz3);
            if (sz3 >= s_ws_far_threshold) {
                px = scale_trunc(px, s_ws_dome_num, s_ws_dome_den);
                if (!replay) ++s_ws_sz_far;
                fnum = s_ws_dome_num;
                fden = s_ws_dome_den;
            }
        }
    };
    auto squash = [&] {
        px = scale_trunc(px, s_ws_xnum, s_ws_xden);
        fnum = s_ws_xnum;
        fden = s_ws_xden;
    };
    bool dome_site = false;
    for (int k = 0; k < s_ws_dome_call_sites_n; ++k) {
        if (s_ws_dome_call_sites[k] == s_projection_site) {
            dome_site = true;
            break;
        }
    }
    // A listed dome site is never squashed, whatever its depth. Elsewhere the squash applies to
    // every vertex, or just to the near ones when suppression is on; without a squash the dome
    // factor may still widen far vertices.
    if (dome_site) {
        far_branch();
    } else {
        const bool squash_possible = s_ws_xnum != s_ws_xden && !present_native_43();
        if (s_ws_suppress && squash_possible) {
            if (!replay) note_depth(sz3);
            if (sz3 < s_ws_far_threshold) {
                squash();
            } else {
                if (!replay) ++s_ws_sz_far;
                far_branch();
            }
        } else if (squash_possible) {
            squash();
        } else {
            far_branch();
        }
    }

    if (!replay && s_dome_probe_on && sz3 >= s_dome_probe_thr) dome_probe_note(s_projection_site, sz3);
    if (!replay) postfx_publish(s->H, s->OFX, s->OFY);

    // Screen position, optionally replaced by the pose's projective mapping.
    i64 sx = wrap_add(px, s->OFX); // px may be huge with a wild aspect setting
    // Positions are 16.16. With IR2 = 100, q = 0x8000 and OFY = 120 << 16, the product is 50 << 16
    // and the line comes out as 170.
    i64 sy = i64{s->IR[2]} * q + s->OFY;
    // The sz3 test guards the divisions below. The override starts again from IR1, so the
    // widescreen or dome factor in px does not reach it.
    const bool pose_override = pose.projective_gate != 0 && sz3 != 0;
    if (pose_override) {
        i64 tx = i64{s->IR[1]} * pose.projective_xscale / sz3;
        i64 ty = i64{s->IR[2]} * pose.projective_yscale / sz3;
        // A zero divisor means no scaling by H. Otherwise the offsets are multiplied by hs /
        // divisor, with the multiplication first to keep the fraction.
        if (pose.projective_divisor != 0) {
            tx = tx * hs / pose.projective_divisor;
            ty = ty * hs / pose.projective_divisor;
        }
        sx = i64{pose.projective_xoffset} + s->OFX + tx;
        sy = i64{pose.projective_yoffset} + s->OFY + ty;
        // Recomputes the position from the unclamped X, Y and Z, avoiding the 16-bit limits of IR1
        // and IR2. Z of at least 0x1000 is a depth of at least 1, so the division cannot meet
        // zero; the common 4096 scale cancels.
        if (!lm && sf && projective && Z >= 0x1000) {
            const double scale =
                pose.projective_divisor != 0 ? static_cast<double>(hs) / pose.projective_divisor : 1.0;
            const double zd = static_cast<double>(Z);
            sx = wrap_add(llround_sat(static_cast<double>(pose.projective_xscale) * static_cast<double>(X) /
                                      zd * scale),
                          i64{s->OFX} + pose.projective_xoffset);
            sy = wrap_add(llround_sat(static_cast<double>(pose.projective_yscale) * static_cast<double>(Y) /
                                      zd * scale),
                          i64{s->OFY} + pose.projective_yoffset);
        }
    }
    // The two axes share these flag bits. They only report that a value left 32 bits; the clamp
    // below still works from the full 64-bit one.
    if (sx > 0x7FFFFFFFLL || sy > 0x7FFFFFFFLL) s->FLAG |= 1u << 16;
    if (sx < -0x80000000LL || sy < -0x80000000LL) s->FLAG |= 1u << 15;
    const i64 sx2 = std::clamp<i64>(sx >> 16, -0x400, 0x3FF);
    if (sx2 != (sx >> 16)) s->FLAG |= 1u << 14;
    const i64 sy2 = std::clamp<i64>(sy >> 16, -0x400, 0x3FF);
    if (sy2 != (sy >> 16)) s->FLAG |= 1u << 13;
    s->SXY[0] = s->SXY[1];
    s->SXY[1] = s->SXY[2];
    // The newest entry is mirrored in SXYP. Masking sx2 keeps its sign bits out of the SY half:
    // sx2 = -1 with sy2 = 2 packs to 0x0002FFFF.
    s->SXY[2] = s->SXY[3] = (static_cast<u32>(sy2) << 16) | (static_cast<u32>(sx2) & 0xFFFFu);
    gpu_ws_note_gte_sxy(static_cast<int>(sx2), static_cast<int>(sy2));

    // Precision tracking sees the unrounded position; it never changes a register.
    if (!replay) {
        // Limits the tracked position to about 4096 pixels either side of zero in 16.16, so it
        // fits an i32 however far off screen the vertex lies.
        const i32 cx = static_cast<i32>(std::clamp<i64>(sx, -0x10000000, 0x0FFFFFFF));
        const i32 cy = static_cast<i32>(std::clamp<i64>(sy, -0x10000000, 0x0FFFFFFF));
        const u32 word = s->SXY[2];
        if (pose_override) {
            pgxp_gte_push_sxy(cx, cy, sz3, word);
        } else {
            if (pgxp_preserve_projection() && pgxp_active()) {
                i32 px16 = 0, py16 = 0;
                const int r = pgxp_project_precise(X, Y, Z, shift, s->IR[1], s->IR[2], sz3, hs, s->OFX,
                                                   s->OFY, fnum, fden, &px16, &py16);
                // A result of 2 is used as it stands and marked unclamped; 1 also needs
                // pgxp_ppp_accept to agree with the packed word; otherwise the ordinary position
                // is pushed. Each path pushes exactly once.
                if (r == 2) {
                    pgxp_gte_push_sxy(px16, py16, sz3, word);
                    pgxp_gte_mark_unclamped(static_cast<u32>(z12));
                } else if (r == 1 && pgxp_ppp_accept(px16, py16, word)) {
                    pgxp_gte_push_sxy(px16, py16, sz3, word);
                } else {
                    pgxp_gte_push_sxy(cx, cy, sz3, word);
                }
            } else {
                pgxp_gte_push_sxy(cx, cy, sz3, word);
            }
            if (pgxp_projection_tracking() && !lm && sf) {
                // Builds a homogeneous position, where x / w is the screen coordinate. With MAC1 =
                // 100, hs = 2048, w = 4096, f = 1 and OFX at 160.0, x is 204800 + 655360, and
                // dividing by w gives 210. The factor f belongs to x alone.
                const double f = static_cast<double>(fnum) / static_cast<double>(fden);
                const double w = static_cast<double>(Z >> 12);
                const float p[4] = {
                    static_cast<float>(s->MAC[1] * static_cast<double>(hs) * f + (s->OFX / 65536.0) * w),
                    static_cast<float>(s->MAC[2] * static_cast<double>(hs) + (s->OFY / 65536.0) * w),
                    static_cast<float>(w), static_cast<float>(hs * 0.5)};
                pgxp_gte_set_projection(p);
            }
        }
        if (s_geom_enabled) geometry_correction_record(sx, sy, static_cast<i32>(sx2), static_cast<i32>(sy2));
        // Homogeneous form of the pose's mapping, from the unclamped view position. It comes last,
        // so it also replaces the vector set above when sz3 was 0 and the override did not run.
        if (pose.projective_gate != 0 && projective && pgxp_projection_tracking() && !lm && sf) {
            const double scale =
                pose.projective_divisor != 0 ? static_cast<double>(hs) / pose.projective_divisor : 1.0;
            const double zw = static_cast<double>(Z) / 4096.0;
            const double x = (static_cast<double>(s->OFX) + pose.projective_xoffset) / 65536.0 * zw +
                             static_cast<double>(X) / 4096.0 * scale * pose.projective_xscale / 65536.0;
            const double y = (static_cast<double>(s->OFY) + pose.projective_yoffset) / 65536.0 * zw +
                             static_cast<double>(Y) / 4096.0 * scale * pose.projective_yscale / 65536.0;
            const float p[4] = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(zw), 1.0f};
            pgxp_gte_set_projection(p);
        }
    }

    // Depth cueing runs once per command, with the last vertex's q. For DQB = 0x1000000, DQA =
    // -0x100 and q = 0x8000, the sum is 0x800000 and IR0 is 0x800, half of its 0x1000 limit.
    if (last) {
        const i64 mac0 = i64{s->DQB} + i64{s->DQA} * q;
        flag_mac0(s, mac0);
        s->MAC[0] = static_cast<i32>(mac0);
        // Taken from the full sum, not from MAC0, so a sum that overflows 32 bits still clamps to
        // the correct end.
        const i32 ir0 = static_cast<i32>(mac0 >> 12);
        const i32 c = std::clamp<i32>(ir0, 0, 0x1000);
        if (c != ir0) s->FLAG |= 1u << 12;
        s->IR[0] = static_cast<i16>(c);
    }
}

u32 gte_rtps(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    gte_rtps_internal(s, s->V[0], true, cmd);
    s->FLAG = flag_summarise(s->FLAG);
    return s->FLAG;
}

// FLAG is cleared once and gathers the errors of all three vertices. Afterwards SXY0-SXY2 and
// SZ1-SZ3 hold V0-V2 in order, SZ0 holds the previous SZ3, and MAC1-MAC3 and IR1-IR3 belong to V2.
u32 gte_rtpt(GTEState *s, u32 cmd) {
    s->FLAG = 0;
    for (int i = 0; i < 3; ++i)
        gte_rtps_internal(s, s->V[i], i == 2, cmd);
    s->FLAG = flag_summarise(s->FLAG);
    return s->FLAG;
}

} // namespace Velkaroth::GTE

using namespace Velkaroth::GTE;

// ---- Settings -----------------------------------------------------------------------------

extern "C" {

void gte_set_fov_scale(int num, int den) {
    if (num <= 0 || den <= 0) num = den = 1;
    s_h_scale_num = num;
    s_h_scale_den = den;
}

void gte_set_display_aspect(int num, int den) {
    if (num <= 0 || den <= 0) {
        s_ws_xnum = s_ws_xden = 1;
        return;
    }
    // The factor is 4:3 divided by the requested aspect. For 16:9, a = 36 and b = 48, reduced to
    // 3/4; for 4:3 both become 1, which the projection reads as no squash.
    const i64 a = 4 * i64{den}, b = 3 * i64{num};
    const i64 g = std::gcd(a, b);
    s_ws_xnum = a / g;
    s_ws_xden = b / g;
}

int gte_ws_set_suppress(int on) {
    s_ws_suppress = on != 0;
    return s_ws_suppress ? 1 : 0;
}

void gte_ws_set_far_threshold(int sz) { s_ws_far_threshold = sz; }
int gte_ws_get_far_threshold(void) { return s_ws_far_threshold; }

// Each call closes the current measuring window, even with null pointers, so two callers would
// take samples from each other. With no samples the minimum is reported as 0, not its starting
// value.
void gte_ws_get_sz_stats(u32 *min, i32 *max, i32 *count, i32 *far) {
    if (min) *min = s_ws_sz_n ? static_cast<u32>(s_ws_sz_min) : 0u;
    if (max) *max = s_ws_sz_max;
    if (count) *count = s_ws_sz_n;
    if (far) *far = s_ws_sz_far;
    s_ws_sz_min = 0x7FFFFFFF;
    s_ws_sz_max = s_ws_sz_n = s_ws_sz_far = 0;
}

void gte_ws_set_dome_expand(int on, int a, int b) {
    s_ws_dome_on = on != 0;
    // Accepts only aspects wider than 4:3, so the dome factor always enlarges: 16:9 gives 48/36.
    // Anything else is stored as 1/1, which turns the expansion off even when the switch is on.
    if (a > 0 && b > 0 && 3 * i64{a} > 4 * i64{b}) {
        s_ws_dome_num = 3 * i64{a};
        s_ws_dome_den = 4 * i64{b};
    } else {
        s_ws_dome_num = s_ws_dome_den = 1;
    }
}

void gte_ws_configure_dome_sites(const u32 *sites, int n) {
    // A null list or a count of zero or less empties the list, and entries past 32 are dropped.
    // Addresses are cut to 29 bits because the projection compares them with call sites in that
    // form.
    const int count = sites ? std::clamp(n, 0, 32) : 0;
    for (int k = 0; k < count; ++k)
        s_ws_dome_call_sites[k] = sites[k] & 0x1FFFFFFFu;
    s_ws_dome_call_sites_n = count;
}

void gte_dome_probe(int on, int threshold) {
    s_dome_probe_on = on != 0;
    // A threshold of zero or less keeps the earlier one. Switching on clears the tallies, while
    // switching off leaves them for gte_dome_probe_dump.
    if (threshold > 0) s_dome_probe_thr = threshold;
    if (s_dome_probe_on) std::memset(s_dome_probe, 0, sizeof s_dome_probe);
}

// Returns the number of sites listed, at most cap. A null array is skipped without affecting the
// count, and the tallies are left in place.
int gte_dome_probe_dump(u32 *sites, u32 *hits, u32 *max_sz, int cap) {
    int n = 0;
    for (const DomeProbeSlot &slot : s_dome_probe) {
        if (n >= cap) break;
        if (slot.hits == 0) continue;
        if (sites) sites[n] = slot.site;
        if (hits) hits[n] = slot.hits;
        if (max_sz) max_sz[n] = slot.max_sz;
        ++n;
    }
    return n;
}

// ---- Render pose --------------------------------------------------------------------------

void gte_render_pose_set(const RenderPose *pose) {
    if (!pose) return;
    std::memcpy(&s_render_pose, pose, sizeof s_render_pose);
    bool identity = true;
    // Indices 0, 4 and 8 form the diagonal, where identity means 4096. An exact identity leaves
    // the rotation off, so the view offset goes into the translation and the wider rotation sums
    // are not run.
    for (int k = 0; k < 9; ++k)
        identity = identity && pose->rotation[k] == ((k % 4 == 0) ? 4096 : 0);
    s_render_rotate = pose->enable != 0 && !identity;
    std::memcpy(s_render_view, pose->view, sizeof s_render_view);
}

void gte_render_pose_get(RenderPose *out) {
    if (out) std::memcpy(out, &s_render_pose, sizeof s_render_pose);
}

void gte_render_view_set(const i32 view[3]) {
    if (!view) return;
    // Changes the offset alone; the stored rotation and projective settings stay as they were.
    std::memcpy(s_render_pose.view, view, sizeof s_render_pose.view);
    std::memcpy(s_render_view, view, sizeof s_render_view);
}

void gte_render_view_get(i32 view[3]) {
    if (view) std::memcpy(view, s_render_view, sizeof s_render_view);
}

// ---- Post-effects publication -------------------------------------------------------------

u32 gte_postfx_projection_enable(int on) {
    const u32 want = on ? 1u : 0u;
    u32 old = s_postfx_projection.state.load();
    while ((old & 1u) != want) {
        // Each switch flips bit 0 and adds 2, so the word goes 0, 3, 4, 7 and values published
        // before a switch no longer match. A failed exchange reloads old, and the loop ends if
        // another thread already made the change. The caller gets the word from before the switch.
        if (s_postfx_projection.state.compare_exchange_weak(old, ((old & ~1u) | want) + 2u)) break;
    }
    return old;
}

int gte_postfx_projection_read(GTEPostfxProjection *out) {
    if (!out) return 0;
    PostfxProjectionRecord &r = s_postfx_projection;
    const u32 state = r.state.load();
    if (!(state & 1u)) return 0;
    // Gives up after three tries, so the present thread never waits for the writer. A return of 0
    // leaves the output untouched.
    for (int attempt = 0; attempt < 3; ++attempt) {
        const u32 seq = r.seq.load();
        if (seq & 1u) continue;
        const u32 published = r.published_state.load();
        const i32 h = r.h.load(), ofx = r.ofx.load(), ofy = r.ofy.load();
        // Accepts the values only if no write overlapped the reads and they belong to the current
        // switch count; just after enabling, this fails until the first vertex is projected.
        if (published == state && r.seq.load() == seq && r.state.load() == state) {
            out->h = h;
            out->ofx = ofx;
            out->ofy = ofy;
            return 1;
        }
    }
    return 0;
}

} // extern "C"

// The pose is copied as one block by memcpy in both directions, so a change in its size has to be
// matched by whoever fills or reads it.
static_assert(sizeof(RenderPose) == 176, "the render pose block is 176 bytes");
