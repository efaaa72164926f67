// The widescreen culling hooks: small functions that take the value or result one of the game's
// 4:3 culling instructions would produce and return the one that covers the widened view. Every
// hook gives the guest's own answer while the margin is 0, so a game shown at 4:3 runs as written.
// The interpreter calls them at the registered sites; native overlays at the sites they compiled.
#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>

#include "core/memory.h"
#include "debug.h"
#include "widescreen_internal.h"

u64 ws_nclip_rescues;

static u64 s_angle_calls, s_angle_identity;
static u32 s_angle_max_vanilla, s_angle_max_widened;

// Aspect-cone object memory: a slot is free while its object is 0.
struct ConeSlot {
    u32 site, object, frame;
    u8 visible;
};
static ConeSlot s_cone_slots[512];
// Set once a cone has been judged with a margin, so that the return to 4:3 clears the slots once
// and not on every call.
static bool s_cone_latched;
static u64 s_cone_counters[WS_CONE_COUNTERS];
static u32 s_cone_highwater[3];

// Drops the upper half first, so a coordinate held as 0xFFCB reads as -53 whether or not the guest
// extended its sign.
static inline i32 sext16(u32 v) { return static_cast<i16>(v & 0xFFFFu); }

static inline i32 clamp_i32(i64 v) {
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<i32>(v);
}

extern "C" {

void ws_angle_stats_reset(void) {
    s_angle_calls = s_angle_identity = 0;
    s_angle_max_vanilla = s_angle_max_widened = 0;
}

// Forgets which objects were visible along with the totals. The counters kept in each cone site
// record are not touched here.
void ws_cone_state_reset(void) {
    for (ConeSlot &s : s_cone_slots)
        s = ConeSlot{};
    s_cone_latched = false;
    for (u64 &c : s_cone_counters)
        c = 0;
    for (u32 &h : s_cone_highwater)
        h = 0;
}

// ---- Value and compare rewrites -----------------------------------------------------------

int psx_ws_cull_slti(i32 x, i32 bound) { return x < static_cast<i64>(bound) + psx_ws_x_margin(); }

// Moves a left bound outwards: immediate 0xFFF0 is -16, and a margin of 53 makes the test x < -69.
// The 64-bit arithmetic cannot overflow.
int psx_ws_cull_slti_lower(i32 x, u32 imm) { return x < static_cast<i64>(sext16(imm)) - psx_ws_x_margin(); }

int psx_ws_cull_sltiu(u32 x, u32 bound) {
    const i32 m = psx_ws_x_margin();
    if (m <= 0) return x < bound;
    // One unsigned compare tests both edges, because a negative x becomes huge. Adding the margin
    // to x and twice the margin to the bound accepts -m <= x < bound + m: with bound 320 and
    // margin 53, -53 gives 0 < 426 and passes, while -54 wraps and fails.
    return static_cast<u32>(sext16(x) + m) < bound + 2u * static_cast<u32>(m);
}

int psx_ws_cull_sltu_band(u32 x, u32 bound) {
    const i32 m = psx_ws_x_margin();
    if (m <= 0) return x < bound;
    const i32 v = sext16(x);
    // Only the lower edge moves, by four margins; the upper bound stays the game's own.
    return -4 * m <= v && v < static_cast<i32>(bound);
}

int psx_ws_cull_vxrange(u32 x, u32 imm) {
    const i32 m = psx_ws_x_margin();
    if (m <= 0) return x < static_cast<u32>(sext16(imm));
    // The sum is cut to 16 bits so that a negative x stored as a halfword wraps to the start of
    // the range: 0xFFCB plus 53 becomes 0, which is below 320 + 106.
    return ((x + static_cast<u32>(m)) & 0xFFFFu) < static_cast<u32>(sext16(imm) + 2 * m);
}

int psx_ws_cull_bltz(i32 x) { return x < -psx_ws_x_margin(); }

int psx_ws_cull_bgez(i32 x) {
    const i32 m = psx_ws_x_margin();
    // The exact complement of psx_ws_cull_bltz for a positive margin, so a game testing the same
    // edge with either branch gets consistent answers.
    return x >= -(m > 0 ? m : 0);
}

int psx_ws_cull_bltz_hi(i32 x) {
    const i64 m = psx_ws_x_margin();
    // Here the coordinate sits in the upper halfword, so the margin is shifted up by 16 to match.
    return x < -((m > 0 ? m : 0) << 16);
}

u32 psx_ws_cull_lui_hi(u32 imm) {
    // The immediate is signed and moves away from zero: 0x0140 (320) with margin 53 yields
    // 0x01750000, and -64 becomes -117. A zero bound has no side to move to and stays zero.
    const i32 m = psx_ws_x_margin(), s = sext16(imm);
    if (m <= 0) return (imm & 0xFFFFu) << 16;
    if (s == 0) return 0;
    return static_cast<u32>(s > 0 ? s + m : s - m) << 16;
}

i32 psx_ws_screen_x_bound(i32 v) {
    const i32 m = psx_ws_x_margin();
    return v < 0 ? v - m : v > 0 ? v + m : 0;
}

i32 psx_ws_player_x_bound(i32 v) {
    const i64 m = psx_ws_x_margin_320();
    if (m < 1) return v;
    // Scales the bound with the full width instead of adding to it: with a margin of 53, 160
    // becomes 426 * 160 / 320 = 213.
    return clamp_i32((320 + 2 * m) * v / 320);
}

i32 psx_ws_depth_bound(i32 v) {
    if (psx_ws_x_margin() <= 0 || ws_cfg_den <= 0) return v;
    // The factor is the configured aspect divided by 4:3. For 16 and 9 it is 48 / 36, so a bound
    // of 3000 becomes 4000.
    return clamp_i32(ws_div_round(v, 3 * i64{ws_cfg_num}, 4 * i64{ws_cfg_den}));
}

i32 psx_ws_plane_nx(i32 nx) {
    if (psx_ws_x_margin() <= 0) return nx;
    i32 half = 0, wide = 0;
    i64 num, den;
    // A side plane tilts outwards when its x component shrinks, so this ratio is the inverse of
    // the depth one. A local viewport supplies its own two widths; otherwise 16:9 gives 36 / 48,
    // and 4096 becomes 3072.
    if (ws_local_viewport_layout(nullptr, &half, &wide, nullptr)) {
        num = half;
        den = wide;
    } else {
        num = 4 * i64{ws_cfg_den};
        den = 3 * i64{ws_cfg_num};
    }
    return den > 0 ? clamp_i32(ws_div_round(nx, num, den)) : nx;
}

// No signed 32-bit x is greater than this value, so a right-hand clip test against it stops
// rejecting.
i32 psx_ws_xclip_bound(i32 v) { return psx_ws_x_margin() > 0 ? 0x7FFFFFFF : v; }

i32 psx_ws_clip_edge_x(i32 v, i32 width) {
    const i32 m = psx_ws_x_margin();
    if (m <= 0) return v;
    // Only a value equal to one of the two picture edges is moved, for instance 0 to -53 and 320
    // to 373. Other loaded values pass through, since they are not screen edges.
    return v == 0 ? -m : v == width ? width + m : v;
}

u32 psx_ws_cull_sxy_and(u32 fold, u32 vertex) {
    u32 r = fold & vertex;
    if (r & 0x8000u) {
        const i32 m = psx_ws_x_margin();
        // Bit 15 of the fold stays set only while each vertex has a negative x. Clearing it for
        // one vertex inside the left margin is enough, because later AND steps cannot set it again
        // and the polygon is kept.
        if (m > 0 && sext16(vertex) >= -m) r &= ~0x8000u;
    }
    return r;
}

int psx_ws_masked_reject(u32 outcode, u32 mask) {
    return psx_ws_x_margin() <= 0 ? outcode != 0 : (outcode & mask) != 0;
}

int psx_ws_cull_keep_result(int native, int forced) { return psx_ws_x_margin() <= 0 ? native : forced != 0; }

i32 psx_ws_cull_scale(i32 v, i32 half_extent) {
    const i64 m = psx_ws_x_margin_320();
    if (m <= 0 || half_extent <= 0) return v;
    // A compare against a half extent is widened by that extent's own ratio: half extent 160 and
    // margin 53 turn 200 into 200 * 213 / 160 = 266.
    return clamp_i32(i64{v} * (half_extent + m) / half_extent);
}

// Angles have 4096 units to a turn, so 1024 is a quarter turn, where the tangent has no finite
// value; input and result therefore stop at 1023. The tangent is scaled, not the angle: with
// margin 53, 512 (45 degrees) becomes 604. Zero stays zero, and any other angle gives at least 1.
u32 psx_ws_widen_angle_q12(u32 angle, int margin_320) {
    if (margin_320 <= 0) return angle;
    if (angle == 0) return 0;
    if (angle > 1023) return 1023;
    const double turn = 2.0 * std::numbers::pi / 4096.0;
    const double widened = std::atan(std::tan(angle * turn) * (margin_320 + 160) / 160.0) / turn;
    const long r = std::lround(widened);
    return static_cast<u32>(r < 1 ? 1 : r > 1023 ? 1023 : r);
}

u32 psx_ws_angle_widen(u32 angle) {
    ++s_angle_calls;
    const int m = psx_ws_x_margin_320();
    // Calls at margin 0 are counted as identity and leave both maxima alone, so the maxima
    // describe widened angles only.
    if (m <= 0) {
        ++s_angle_identity;
        return angle;
    }
    const u32 r = psx_ws_widen_angle_q12(angle, m);
    if (angle > s_angle_max_vanilla) s_angle_max_vanilla = angle;
    if (r > s_angle_max_widened) s_angle_max_widened = r;
    return r;
}

// ---- Site hooks ---------------------------------------------------------------------------

int psx_ws_masked_reject_site(u32 pc, u32 insn, u32 value, int native) {
    const WsPairedSite *r = ws_paired_find(&ws_masked_reject, pc, insn, 0);
    if (!r || psx_ws_x_margin() <= 0) return native;
    return (value & static_cast<u32>(r->value)) != 0;
}

// Returns whether the site is listed, not the outcome of the compare, which goes to result. A null
// result turns the call into a plain query; the other site hooks with a result pointer work alike.
int psx_ws_cull_packed_x_site(u32 pc, u32 insn, u32 rs, u32 rt, u32 *result) {
    if (!ws_paired_find(&ws_packed_x, pc, insn, 0)) return 0;
    if (!result) return 1;
    const i64 m = psx_ws_x_margin();
    // The widened test applies only when both operands carry a whole number in the upper half and
    // the bound is 1 to 0x400. Anything else gets the plain unsigned compare. With rt 0x01400000
    // and margin 53, x may run from -53 to 372.
    if (m > 0 && rt >= 1 && rt <= 0x400FFFFu && !(rs & 0xFFFFu) && !(rt & 0xFFFFu)) {
        const i64 x = static_cast<i32>(rs) >> 16, b = rt >> 16;
        *result = x + m >= 0 && static_cast<u64>(x + m) < static_cast<u64>(b + 2 * m);
    } else {
        *result = rs < rt;
    }
    return 1;
}

int psx_ws_cull_keep_site(u32 pc, u32 insn, u32 native, u32 *result) {
    const WsPairedSite *r = ws_paired_find(&ws_keep, pc, insn, 0);
    if (!r) return 0;
    if (result) *result = psx_ws_x_margin() > 0 ? static_cast<u32>(r->value) : native;
    return 1;
}

int psx_ws_sxy_cull_vertex_reg(u32 pc, u32 insn, WsWordReader read) {
    const u32 site = ws_site_of(pc);
    const WsSxyFold *end = ws_sxy_index + ws_sxy_index_n;
    // The binary search relies on ws_sxy_index being sorted by site. Several records may share a
    // fold address, so the loop goes through all entries for it.
    const WsSxyFold *f = std::lower_bound(static_cast<const WsSxyFold *>(ws_sxy_index), end, site,
                                          [](const WsSxyFold &a, u32 v) { return a.site < v; });
    for (; f != end && f->site == site; ++f) {
        const WsSxySite &r = ws_sxy[f->record];
        const u32 hit = f->fold;
        if (r.fold_expected[hit] != insn) continue;
        // A record counts only if its consumer and its other fold instructions still read as
        // expected, since other code may occupy the same addresses. The fold at hit was already
        // compared through insn.
        bool intact = read(r.consumer_site) == r.consumer_expected;
        for (u32 k = 0; intact && k < r.vertices; ++k)
            if (k != hit) intact = read(r.fold_site[k]) == r.fold_expected[k];
        if (intact) return r.vertex_reg[hit];
    }
    return 0;
}

int psx_ws_cull_scale_site(u32 pc, u32 insn, u32 rs, u32 rt, u32 *result) {
    const WsPairedSite *r = ws_paired_find(&ws_scale, pc, insn, 0);
    if (!r) return 0;
    if (!result) return 1;
    u32 a = rs, b = rt;
    // The record names which compare operand is the bound; only that one is scaled. Function code
    // 0x2A is SLT, a signed compare; others are compared unsigned.
    u32 &operand = r->value ? b : a;
    operand = static_cast<u32>(psx_ws_cull_scale(static_cast<i32>(operand), r->extra));
    *result = (insn & 63) == 0x2A ? static_cast<i32>(a) < static_cast<i32>(b) : a < b;
    return 1;
}

int psx_ws_angle_site(u32 pc, u32 insn, u32 *result) {
    if (!ws_paired_find(&ws_angle, pc, insn, 0)) return 0;
    // The angle is the instruction's own 16-bit immediate, so the result replaces the constant it
    // would have produced.
    if (result) *result = psx_ws_angle_widen(static_cast<u32>(sext16(insn)));
    return 1;
}

static WsConeSite *cone_find(u32 pc, u32 insn) {
    const u32 site = ws_site_of(pc);
    WsConeSite *end = ws_cone.rec + ws_cone.n;
    WsConeSite *r =
        std::lower_bound(ws_cone.rec, end, site, [](const WsConeSite &a, u32 v) { return a.site < v; });
    for (; r != end && r->site == site; ++r)
        if (insn == 0 || r->expected == insn) return r;
    return nullptr;
}

int psx_ws_aspect_cone_site(const CPUState *ctx, u32 pc, u32 insn, u32 native, u32 *result) {
    const WsConeSite *r = cone_find(pc, insn);
    if (!r) return 0;
    if (result) {
        const u32 *g = ctx->gpr;
        *result = static_cast<u32>(psx_ws_aspect_cone_result(pc, static_cast<int>(native), g[r->object_reg],
                                                             sext16(g[r->x_reg]), sext16(g[r->z_reg]),
                                                             sext16(g[r->y_reg])));
    }
    return 1;
}

// Tells whether a camera-relative point lies in the view cone. The forward vector is in 1/4096
// units and the cosine in 1/1024. The cone radius at the point's depth limits the vertical offset
// unchanged, and the sideways offset after scaling by (margin + 160) / 160. With cosine 724, depth
// 1000 and margin 53, the limits are about 1000 vertically and 1331 sideways.
int psx_ws_aspect_cone_contains(i32 x, i32 z, i32 y, i32 fx, i32 fz, i32 fy, int cosine, int margin) {
    if (cosine < 1 || cosine > 1023 || margin < 0) return 0;
    const double hlen = std::hypot(double(fx), double(fz));
    // Without a horizontal part of the forward vector there is no sideways direction to measure,
    // and the divisions below would fail.
    if (hlen < 1.0) return 0;
    const double depth = (double(x) * fx + double(z) * fz + double(y) * fy) / 4096.0;
    if (depth <= 0.0) return 0;
    const double c = cosine / 1024.0;
    const double limit = depth * std::sqrt((1.0 - c * c) / (c * c));
    const double vertical = (double(fy) * fz * z + double(fx) * fy * x - hlen * hlen * y) / (4096.0 * hlen);
    if (std::fabs(vertical) > limit) return 0;
    return std::fabs((double(x) * fz - double(z) * fx) / hlen) <= (margin + 160) / 160.0 * limit;
}

static ConeSlot &cone_slot(u32 site, u32 object, u32 now) {
    const u32 h = ((site >> 2) * 119u) ^ ((object >> 2) * 433u);
    ConeSlot *oldest = nullptr;
    // All eight probes are searched for the object before any slot is claimed. Taking the first
    // free slot at once could give an object a second slot and lose its visible flag. Object 0
    // never matches, so it has no memory between calls.
    for (u32 k = 0; k < 8; ++k) {
        ConeSlot &s = s_cone_slots[(h + k) & 511];
        if (s.object == object && s.site == site && object != 0) {
            s.frame = now;
            return s;
        }
    }
    for (u32 k = 0; k < 8; ++k) {
        ConeSlot &s = s_cone_slots[(h + k) & 511];
        // A slot unused for more than 120 frames may be taken over; failing that, the one unused
        // longest is. The new owner starts as not visible.
        if (s.object == 0 || now - s.frame > 120) {
            s = ConeSlot{site, object, now, 0};
            return s;
        }
        if (!oldest || now - s.frame > now - oldest->frame) oldest = &s;
    }
    *oldest = ConeSlot{site, object, now, 0};
    return *oldest;
}

// Returns 0 to keep the object and 1 to cull it, like the native result. Objects the game keeps
// are kept; those it rejects are tried against an inner cone, the full cone and, if recently
// visible, a slightly larger one. Extra objects beyond the inner cone may also need room in their
// draw queue.
int psx_ws_aspect_cone_result(u32 pc, int native, u32 object, i32 x, i32 z, i32 y) {
    WsConeSite *site = cone_find(pc, 0);
    if (!site) return native;
    auto count = [site](int which) {
        ++s_cone_counters[which];
        ++site->counters[which];
    };
    count(WS_CONE_CALLS);
    const int V = psx_ws_x_margin_320();
    if (V < 1) {
        count(WS_CONE_IDENTITY);
        if (s_cone_latched) {
            for (ConeSlot &s : s_cone_slots)
                s = ConeSlot{};
            s_cone_latched = false;
        }
        return native;
    }
    s_cone_latched = true;
    const WsCone &c = ws_cone;
    u32 queue_count[3] = {0, 0, 0};
    for (int q = 0; q < 3; ++q)
        if (c.queue_count_addr[q]) {
            queue_count[q] = psx_read_half(c.queue_count_addr[q]);
            if (queue_count[q] > s_cone_highwater[q]) s_cone_highwater[q] = queue_count[q];
        }
    ConeSlot &slot = cone_slot(site->site, object, s_frame_count);
    auto reject = [&](int which) {
        slot.visible = 0;
        count(which);
        return 1;
    };
    if (native == 0) {
        slot.visible = 1;
        count(WS_CONE_VANILLA);
        return 0;
    }
    const int G = ws_to_320(ws_cull_guard_pixels);
    // The inner cone stops the guard distance short of the full margin: with V 53 and G 16, U is
    // 37. Objects inside it are kept without asking the queue guard.
    const int U = G < V ? V - G : 0;
    const i32 fx = static_cast<i16>(psx_read_half(c.forward_addr + c.forward_offset[0]));
    const i32 fz = static_cast<i16>(psx_read_half(c.forward_addr + c.forward_offset[1]));
    const i32 fy = static_cast<i16>(psx_read_half(c.forward_addr + c.forward_offset[2]));
    if (psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, U)) {
        slot.visible = 1;
        count(WS_CONE_VISIBLE);
        return 0;
    }
    const bool inside = psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, V);
    if (!inside) {
        // An object not shown before must enter the full cone to appear, but one already shown may
        // drift a further H before it goes. With V 53 and H 8 it leaves at 61, which stops flicker
        // at the edge.
        if (!slot.visible) {
            count(WS_CONE_OUTSIDE);
            return 1;
        }
        const int H = ws_to_320(c.hysteresis_pixels);
        if (!psx_ws_aspect_cone_contains(x, z, y, fx, fz, fy, site->cosine, V + H))
            return reject(WS_CONE_OUTSIDE);
    }
    if (site->queue_guard) {
        if (object == 0) return reject(WS_CONE_QUEUE);
        const u32 type = psx_read_byte(object + c.object_type_offset);
        // The first queue whose mask contains the type decides. The type must be below 32 to be a
        // valid shift.
        for (int q = 0; type < 32 && q < 3; ++q) {
            if (!(c.queue_type_mask[q] & (1u << type))) continue;
            if (c.queue_capacity[q] && c.queue_count_addr[q]) {
                const u32 cap = c.queue_capacity[q], reserve = static_cast<u32>(c.queue_reserve);
                // The reserve keeps places free: capacity 64 with reserve 8 refuses extra objects
                // from a count of 56. A reserve larger than the capacity is ignored, which avoids
                // unsigned wrap.
                const u32 limit = cap - (reserve > cap ? 0 : reserve);
                if (queue_count[q] >= limit) return reject(WS_CONE_QUEUE);
            }
            break;
        }
    }
    slot.visible = 1;
    count(inside ? WS_CONE_GUARD : WS_CONE_HYSTERESIS);
    return 0;
}

// The NCLIP branches of native-wide rendering: a back face the 16-bit screen positions got
// wrong is kept when the precise positions say it faces the camera.
int psx_ws_nclip_branch(u32 pc, u32 insn, u32 value, int native) {
    if (psx_ws_x_margin() <= 0 || !gpu_ws_precise_nclip_enabled()) return native;
    const u32 zero_site = pc & 0x1FFFFFFCu;
    for (int i = 0; i < ws_nclip_zero.n; ++i) {
        const WsPairedSite &r = ws_nclip_zero.rec[i];
        if (r.site != zero_site || r.expected != insn) continue;
        // At these sites only a value of exactly 0 can be overridden, and only to not taken. A
        // matching site ends the search here, so the sign records are not consulted.
        if (value == 0 && gte_nclip_zero_positive(0, pc)) {
            ++ws_nclip_rescues;
            return 0;
        }
        return native;
    }
    const WsPairedSite *r = ws_paired_find(&ws_nclip_sign, pc, insn, 0);
    if (!r) return native;
    i32 s = 0;
    const i32 mac0 = static_cast<i32>(value);
    const int known =
        r->value ? gte_nclip_native_wide_previous_sign(mac0, &s) : gte_nclip_native_wide_sign(mac0, &s);
    if (!known) return native;
    // The branch is decoded to apply its own condition to the precise sign: opcode 7 is BGTZ, 6 is
    // BLEZ, and otherwise rt 1 means BGEZ and the rest BLTZ.
    const u32 op = insn >> 26, rt = (insn >> 16) & 31;
    int taken;
    if (op == 7)
        taken = s > 0;
    else if (op == 6)
        taken = s <= 0;
    else if (rt == 1)
        taken = s >= 0;
    else
        taken = s < 0;
    if (taken != (native != 0)) ++ws_nclip_rescues;
    return taken;
}

// ---- Automatic recognition ----------------------------------------------------------------

static inline bool is_slti_or_sltiu(u32 w) { return (w >> 26) == 0x0A || (w >> 26) == 0x0B; }

int psx_ws_func_has_screen_cull(const u32 *words, int count) {
    bool width = false, height = false;
    for (int i = 0; i < count && !(width && height); ++i)
        if (is_slti_or_sltiu(words[i])) {
            const u32 imm = words[i] & 0xFFFFu;
            // One function must compare against both a width and a height; a width constant alone
            // is too common to identify a screen test.
            width |= psx_ws_is_cull_w_imm(imm) != 0;
            height |= ws_is_cull_h_imm(imm) != 0;
        }
    return width && height;
}

static inline bool width_compare(u32 w) { return is_slti_or_sltiu(w) && psx_ws_is_cull_w_imm(w & 0xFFFFu); }

int psx_ws_cull_bltz_at(const u32 *words, int count, int index) {
    if (index < 0 || index >= count) return 0;
    const u32 b = words[index];
    if ((b >> 26) != 1 || ((b >> 16) & 31) != 0) return 0;
    // The simplest pattern: the word after the branch, its delay slot, already compares with a
    // screen width.
    if (index + 1 < count && width_compare(words[index + 1])) return 1;
    if (index < 1) return 0;
    const u32 add = words[index - 1];
    // The other pattern starts with an ADDU that writes the register the branch tests, as in
    // centre plus extent below zero.
    if ((add >> 26) != 0 || (add & 0x7FFu) != 0x21 || ((add >> 11) & 31) != ((b >> 21) & 31)) return 0;
    for (int k = index + 1; k <= index + 4 && k < count; ++k) {
        const u32 w = words[k];
        // Looks for a SUBU with the same two source registers, whatever its destination: centre
        // minus extent, the other edge. A width compare within the next two words confirms the
        // pair.
        if ((w & 0xFFFF07FFu) != ((add & 0xFFFF0000u) | 0x23u)) continue;
        for (int j = k + 1; j <= k + 2 && j < count; ++j)
            if (width_compare(words[j])) return 1;
    }
    return 0;
}

// ---- Statistics ---------------------------------------------------------------------------

int gpu_ws_get_aspect_cone_site_debug(u32 addr, WsConeSiteDebug *out) {
    if (!out) return 0;
    const WsConeSite *r = cone_find(addr, 0);
    if (!r) return 0;
    // Site records hold addresses without segment bits; setting the top bit reports the usual
    // KSEG0 address.
    out->site = r->site | 0x80000000u;
    out->reserved = 0;
    for (int i = 0; i < WS_CONE_COUNTERS; ++i)
        out->counters[i] = r->counters[i];
    return 1;
}

void gpu_ws_get_cull_stats(WsCullStats *out) {
    if (!out) return;
    out->angle_calls = s_angle_calls;
    out->angle_identity_43 = s_angle_identity;
    out->angle_max_vanilla = s_angle_max_vanilla;
    out->angle_max_widened = s_angle_max_widened;
    for (int i = 0; i < WS_CONE_COUNTERS; ++i)
        out->cone[i] = s_cone_counters[i];
    for (int q = 0; q < 3; ++q)
        out->cone_queue_highwater[q] = s_cone_highwater[q];
}

} // extern "C"
