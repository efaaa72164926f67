// The render thread's side of frame generation: at each present record it tracks the game's
// display buffers and flips, takes the trip signals, collects the measured costs, plans a run,
// fits the camera between the last two real frames and holds the real frame back; the tick then
// shows the planned generated frames at their due times and finally the held real frame.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fg_internal.h"
#include "gl_rth.h"
#include "textures.h"

// Clock of the current run, in rt_now_ns nanoseconds: the flip that started it, the length of one
// game frame, the spacing between shown frames and the next due time. s_fg_last_gen_ns is taken
// just after a generated frame is swapped, and 0 means there has been none.
u64 s_fg_t0, s_fg_flip_ns, s_fg_step_ns, s_fg_due, s_fg_last_gen_ns;
// Copy of the held real frame's present record. It must last until the run ends, because each tick
// hands it to the overlay; capacity, used bytes and op are kept beside it.
u8 *s_fg_real_p;
u64 s_fg_real_cap, s_fg_real_bytes;
int s_fg_real_op;
// Set by fit_camera: 1 when the older layer is the one to redraw. fg_present_record and
// fg_make_frame read it, so a new fit must not come between planning a run and drawing its frames.
int s_fg_src_older;
u8 s_fg_have_last;

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;
// Half a second. Lateness is blamed on generation only when a generated frame was shown within
// this time.
constexpr u64 kRecentNs = 500000000ull;

// Origin of the last flip, and the present records counted since it.
int s_flip_dx, s_flip_dy, s_vblanks;
// Last values read from the ring counters; only the change since then is judged.
u64 s_bp_seen, s_bp_ns_seen;
// Generated frames' GPU timings: a ring of four, collected only when available.
GLuint s_q[4];
// CPU time for the query in the same slot. Head and tail run freely and are masked with 3: with
// s_qt 3 and s_qh 5, slots 3 and 0 are waiting. fg_tick keeps the difference at 4 or less, so a
// waiting slot is not reused.
u64 s_q_cpu[4];
u32 s_qh, s_qt;
// -1 means not probed yet, 0 that an entry point is missing, 1 that the query names exist.
int s_qok = -1;

u64 ring_wait_ns(void) {
    RtStats st{};
    rt_get_stats(&st);
    return st.frame_wait_ns + st.space_wait_ns;
}
const FgRingCounters kRing{rt_backpressure_events, rt_frames_ahead, ring_wait_ns};
const FgRingCounters *s_ring = &kRing;
// A negative real cost means nothing is pinned and the measured averages are used.
struct {
    double real, swap;
} s_costs_pin{-1.0, 0.0};

// Also covers a rate not published yet, so callers can divide by the result.
double guest_hz(void) {
    const double g = s_fg_guest_hz.load(kRelaxed);
    return g > 1 ? g : 59.94;
}
// The first comparison guards the unsigned subtraction: a t taken before the last generated frame
// would wrap to a huge age, and counts as recent instead.
bool recent(u64 t) {
    return s_fg_last_gen_ns != 0 && (t < s_fg_last_gen_ns || t - s_fg_last_gen_ns < kRecentNs);
}
bool forced(void) { return s_fg_force.load(kRelaxed) != 0; }

// The display rectangle a present record shows, clamped to VRAM.
FgRect present_rect(int op, const u8 *p, int *filter, int *f43) {
    // Six 32-bit values are copied from byte 44 whatever the op, so a record needs at least 68
    // bytes. Op 31 carries its own width; otherwise the width is the wide surface less both side
    // margins, or 320 when that is not positive.
    i32 a[6];
    std::memcpy(a, p + 44, 24);
    FgRect r{};
    if (op == 31) {
        r = FgRect{a[0], a[1], a[2], a[3]};
        *filter = a[4], *f43 = a[5];
    } else {
        const int w = s_wide_w - 2 * s_wide_off;
        r = FgRect{a[0], a[1], w > 0 ? w : 320, a[2]};
        *filter = a[3], *f43 = 0;
    }
    // y is clamped before h because it sets the upper limit of h: y 500 with h 240 gives 12 rows,
    // and y 512 gives none.
    r.x = std::clamp(r.x, 0, 1023);
    r.y = std::clamp(r.y, 0, 512);
    r.w = std::clamp(r.w, 1, 1024);
    r.h = std::clamp(r.h, 0, 512 - r.y);
    return r;
}

// Keeps up to four distinct display origins. A known origin with a new size is replaced in place,
// which leaves the index in s_fg_cur_buf correct.
void note_buffer(const FgRect &r) {
    for (int i = 0; i < s_fg_nbuf; ++i)
        if (s_fg_buf[i].x == r.x && s_fg_buf[i].y == r.y && s_fg_buf[i].w == r.w && s_fg_buf[i].h == r.h)
            return;
    for (int i = 0; i < s_fg_nbuf; ++i)
        if (s_fg_buf[i].x == r.x && s_fg_buf[i].y == r.y) {
            s_fg_buf[i] = r;
            return;
        }
    if (s_fg_nbuf == 4) {
        // Dropping the oldest entry shifts the others down, so a stored index would now name the
        // wrong buffer and is cleared.
        std::memmove(&s_fg_buf[0], &s_fg_buf[1], 3 * sizeof(FgRect));
        --s_fg_nbuf;
        s_fg_cur_buf = -1;
    }
    s_fg_buf[s_fg_nbuf++] = r;
}

// Finished generated-frame timings into the estimator; never waits for one.
void collect_queries(double budget) {
    // Results are taken oldest first and the loop stops at the first unfinished one, so the tail
    // never passes a query that is still running. Budget is in seconds, the ring in nanoseconds.
    if (s_qok != 1) return;
    while (s_qt != s_qh) {
        const int slot = (int)(s_qt & 3);
        GLint avail = 0;
        p_glGetQueryObjectiv(s_q[slot], GL_QUERY_RESULT_AVAILABLE, &avail);
        if (!avail) break;
        GLuint64 gpu = 0;
        p_glGetQueryObjectui64v(s_q[slot], GL_QUERY_RESULT, &gpu);
        // CPU and GPU work overlap, so the slower of the two is the cost: 2 ms of CPU and 5 ms of
        // GPU count as 5 ms, not 7.
        const u64 cpu = s_q_cpu[slot], cost = std::max<u64>(cpu, gpu);
        FgCost *c = fg_cost_ready();
        fg_cost_add(c, (double)cost * 1e-9, budget);
        s_fg_cost_ema_pub.store(c->estimate, kRelaxed);
        fg_gen_cost_note(cost);
        s_fg_diag.gen_cpu_ms.store((double)cpu / 1e6, kRelaxed);
        s_fg_diag.gen_gpu_ms.store((double)gpu / 1e6, kRelaxed);
        ++s_qt;
    }
}

// The kind is the index fg_present_record picks: 0 when the breaker does not allow generation, 1
// for a stale record, 2 for a hold, 3 when the planner itself chose no frames.
void not_planned(int kind) {
    s_fg_diag.not_planned.fetch_add(1, kRelaxed);
    s_fg_diag.np[kind].fetch_add(1, kRelaxed);
    s_fg_diag.last_n.store(0, kRelaxed);
}

// The view with the most sources; on a tie the earlier one stays. Returns -1 when the fit has no
// views.
int best_view(const FgCamFit &f) {
    int best = -1;
    for (u32 v = 0; v < f.views && v < 4; ++v)
        if (best < 0 || f.view[v].sources > f.view[best].sources) best = (int)v;
    return best;
}

// The camera between the two layers; 1 when accepted.
int fit_camera(const FgLayer &older, const FgLayer &newer, int reproject) {
    // Fills s_fg_fit and s_fg_verts. Without reprojection the newer-to-older fit is tried first
    // and kept only if its best view has a positive t[2]; otherwise the second call overwrites it
    // with the older-to-newer fit. Reprojection uses only the second direction, with a share of
    // 0.3 and partial fits allowed.
    FgCamParams p;
    fg_cam_defaults(&p);
    p.method = reproject;
    if (reproject) {
        p.share = 0.3f;
        p.allow_partial = 1;
    }
    const u64 t0 = rt_now_ns();
    int ok = 0;
    s_fg_src_older = 0;
    if (!reproject) {
        ok = fg_cam_fit(&newer.prims, &older.prims, &p, &s_fg_fit, s_fg_verts);
        const int b = ok ? best_view(s_fg_fit) : -1;
        // Moving forwards the older frame shows more of what comes into view: redraw that one.
        if (b >= 0 && s_fg_fit.view[b].t[2] > 0) s_fg_src_older = 1;
    }
    if (!s_fg_src_older) ok = fg_cam_fit(&older.prims, &newer.prims, &p, &s_fg_fit, s_fg_verts);
    const FgLayer &src = s_fg_src_older ? older : newer;
    if (src.wide)
        for (u32 v = 0; v < s_fg_fit.views && v < 4; ++v) {
            // A view that spans the display must also cover the side margins of a wide picture.
            // With dw 320 and wide_off 53, a rectangle from 0 to 319 becomes -53 to 372; a
            // narrower view, such as a split screen half, is left alone.
            float *r = s_fg_fit.view[v].rect;
            if (r[0] <= 0 && r[2] >= (float)(src.dw - 1))
                r[0] -= (float)src.wide_off, r[2] += (float)src.wide_off;
        }
    s_fg_diag.match_ms.store((double)(rt_now_ns() - t0) / 1e6, kRelaxed);
    return ok;
}

// [SECTION] Making one generated frame -------------------------------------------------------

struct SavedState {
    // What drawing a generated frame may overwrite and the real frame still needs. State newly
    // touched by the replay has to be added here, in save and in restore, or it leaks into the
    // game's next draws.
    i32 snap[27];
    u32 wide_cur;
    int dither;
    u8 depth_need_clear, depth_used;
    u32 depth_reason;
    GlDirtyRect pack, stencil_stale, cpu;
    int stencil_valid, gpu_dirty;
    u64 present_dirty[32];
    int wst[4][4];
    // A generated frame may come between a real triangle's precise positions, perspective or
    // depths and the triangle itself.
    int pc_valid, pq_valid, pz_valid;
    float pc_x[3], pc_y[3], pq[3], pz[3];
    SwTriangleExtras sw;
};

// Must run after pending batches and uploads are flushed and before the dirty and stencil flags
// are changed for the generated frame.
void save(SavedState &s) {
    fg_snapshot(s.snap);
    s.wide_cur = s_wide_cur;
    s.dither = s_dither_bit;
    s.depth_need_clear = s_depth_need_clear, s.depth_used = s_depth_used,
    s.depth_reason = s_depth_need_reason;
    s.pack = s_pack_dirty, s.stencil_stale = s_stencil_stale, s.cpu = s_cpu_dirty;
    s.stencil_valid = s_stencil_valid, s.gpu_dirty = s_gpu_dirty;
    std::memcpy(s.present_dirty, s_present_dirty, sizeof s.present_dirty);
    for (int k = 0; k < 4; ++k)
        s.wst[k][0] = s_wst_x0[k], s.wst[k][1] = s_wst_y0[k], s.wst[k][2] = s_wst_x1[k],
        s.wst[k][3] = s_wst_y1[k];
    s.pc_valid = s_pc_valid, s.pq_valid = s_pq_valid, s.pz_valid = s_pz_valid;
    std::memcpy(s.pc_x, s_pc_x, sizeof s.pc_x), std::memcpy(s.pc_y, s_pc_y, sizeof s.pc_y);
    std::memcpy(s.pq, s_pq, sizeof s.pq), std::memcpy(s.pz, s_pz, sizeof s.pz);
    sw_triangle_extras_get(&s.sw);
}

void restore(const SavedState &s) {
    // The snapshot goes back first; the software rasteriser calls further down then read the
    // globals, so they have to stay last.
    fg_state_apply(s.snap, s.wide_cur);
    s_dither_bit = s.dither;
    s_depth_need_clear = s.depth_need_clear, s_depth_used = s.depth_used,
    s_depth_need_reason = s.depth_reason;
    s_pack_dirty = s.pack, s_stencil_stale = s.stencil_stale, s_cpu_dirty = s.cpu;
    s_stencil_valid = s.stencil_valid, s_gpu_dirty = s.gpu_dirty;
    std::memcpy(s_present_dirty, s.present_dirty, sizeof s.present_dirty);
    for (int k = 0; k < 4; ++k)
        s_wst_x0[k] = s.wst[k][0], s_wst_y0[k] = s.wst[k][1], s_wst_x1[k] = s.wst[k][2],
        s_wst_y1[k] = s.wst[k][3];
    s_pc_valid = s.pc_valid, s_pq_valid = s.pq_valid, s_pz_valid = s.pz_valid;
    std::memcpy(s_pc_x, s.pc_x, sizeof s.pc_x), std::memcpy(s_pc_y, s.pc_y, sizeof s.pc_y);
    std::memcpy(s_pq, s.pq, sizeof s.pq), std::memcpy(s_pz, s.pz, sizeof s.pz);
    sw_triangle_extras_set(&s.sw);
    // The software rasteriser's state as the real frame left it.
    sw_set_semi_transparency(s_semi_en, s_semi_mode);
    sw_set_mask_bits(s_mask_set, s_mask_check);
    sw_set_draw_area(s_area_x1, s_area_y1, s_area_x2, s_area_y2);
    sw_set_draw_offset(s_off_x, s_off_y);
    sw_set_color_modulation(s_mod_r, s_mod_g, s_mod_b, s_mod_raw);
    // Four 5-bit fields packed from bit 0 upwards: mask x, mask y, offset x, offset y. Mask x 3
    // with offset y 2 and the rest 0 gives 3 + (2 << 15) = 65539.
    sw_set_texture_window((u32)s_tw_mask_x | (u32)s_tw_mask_y << 5 | (u32)s_tw_off_x << 10 |
                          (u32)s_tw_off_y << 15);
}

// Exchanges handles, not pixels, so drawing code that targets the usual surfaces lands in the
// generation ones. It undoes itself when called again with the same slot; a slot of -1 leaves the
// wide surfaces alone.
void swap_surfaces(int slot) {
    std::swap(s_hr_fbo, s_fg_hr_fbo);
    std::swap(s_hr_tex, s_fg_hr_tex);
    std::swap(s_hr_rb, s_fg_hr_rb);
    if (slot >= 0) {
        std::swap(s_wide_fbo[slot], s_fg_w_fbo);
        std::swap(s_wide_tex[slot], s_fg_w_tex);
        std::swap(s_wide_rb[slot], s_fg_w_rb);
    }
}

// The strips the placement left uncovered in each view, from the real picture (read_fbo).
void fill_margins(const FgLayer &src, GLuint read_fbo, GLuint draw_fbo, int wide, int y0, int y1) {
    // Works in unscaled pixels and multiplies by S only in the blit. Display column 0 lies at
    // wide_off in a wide surface but at dx in the normal one.
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    const int surf_w = wide ? s_wide_w : 1024;
    const int base = wide ? src.wide_off : src.dx;
    for (u32 v = 0; v < s_fg_fit.views && v < 4; ++v) {
        const float *r = s_fg_fit.view[v].rect, *m = &s_fg_margin[4 * v];
        const int vx0 = std::clamp(base + (int)std::floor(r[0]), 0, surf_w);
        // The right and bottom edges of a view are inclusive, hence the extra 1: an edge at 319
        // ends the range at 320.
        const int vx1 = std::clamp(base + (int)std::ceil(r[2]) + 1, 0, surf_w);
        const int vy0 = std::clamp(src.dy + (int)std::floor(r[1]), y0, y1);
        const int vy1 = std::clamp(src.dy + (int)std::ceil(r[3]) + 1, y0, y1);
        if (vx1 <= vx0 || vy1 <= vy0) continue;
        // Clipped to its own view, so a margin wider than the view cannot spill into a
        // neighbouring one.
        auto strip = [&](int x0, int x1, int ya, int yb) {
            x0 = std::max(x0, vx0), x1 = std::min(x1, vx1), ya = std::max(ya, vy0), yb = std::min(yb, vy1);
            if (x1 > x0 && yb > ya)
                fg_blit2(read_fbo, draw_fbo, x0 * S, ya * S, x0 * S, ya * S, (x1 - x0) * S, (yb - ya) * S);
        };
        // Rounded up plus one pixel, so the strip overlaps the redrawn edge: a margin of 2.3
        // copies 4 pixels. A margin of 0 or less copies nothing.
        const int l = m[0] > 0 ? (int)std::ceil(m[0]) + 1 : 0, t = m[1] > 0 ? (int)std::ceil(m[1]) + 1 : 0;
        const int rr = m[2] > 0 ? (int)std::ceil(m[2]) + 1 : 0, b = m[3] > 0 ? (int)std::ceil(m[3]) + 1 : 0;
        if (l) strip(vx0, vx0 + l, vy0, vy1);
        if (t) strip(vx0, vx1, vy0, vy0 + t);
        if (rr) strip(vx1 - rr, vx1, vy0, vy1);
        if (b) strip(vx0, vx1, vy1 - b, vy1);
    }
}

// The unplaced-area limit: PSX_FG_MAX_UNPLACED once, a number of at least 0; else 0.02.
double s_max_unplaced = -1;

double max_unplaced(void) {
    if (s_max_unplaced >= 0) return s_max_unplaced;
    s_max_unplaced = 0.02;
    const char *e = std::getenv("PSX_FG_MAX_UNPLACED");
    if (e && *e) {
        char *end = nullptr;
        const double v = std::strtod(e, &end);
        // The whole text must parse, so 0.1x is refused and the default stays. The value is set
        // either way, so the environment is read only once.
        if (end && *end == '\0' && std::isfinite(v) && v >= 0)
            s_max_unplaced = v;
        else
            std::fprintf(stderr, "velkaroth: PSX_FG_MAX_UNPLACED=%s ignored (a number of at least 0)\n", e);
    }
    return s_max_unplaced;
}

// Reprojection cannot place what carries neither a source nor a depth: too much of it on screen
// and the generated frame would show it in the wrong place.
bool too_much_unplaced(const FgLayer &l) {
    double largest = 0;
    for (u32 v = 0; v < s_fg_fit.views && v < 4; ++v) {
        const float *r = s_fg_fit.view[v].rect;
        largest = std::max(largest, double(r[2] - r[0]) * double(r[3] - r[1]));
    }
    // Without a view of positive area there is nothing to measure against, so the frame is
    // refused.
    if (!(largest > 0)) return true;
    double sum = 0;
    bool seen_keyed = false;
    for (u32 i = 0; i < l.nops; ++i) {
        u16 op;
        std::memcpy(&op, l.ops + l.offs[i], 2);
        if (!((op >= 9 && op <= 12) || op == 28)) continue;
        // Ops without a recorded primitive cannot be measured and are passed over.
        const i32 m = l.map && i < l.map_cap ? l.map[i] : -1;
        if (m < 0 || u32(m) >= l.prims.count) continue;
        const FgPrim &p = l.prims.items[m];
        // One keyed corner is enough for the triangle to count as placeable, and it marks the
        // point in draw order from which unplaced triangles are counted.
        if (p.src[0] || p.src[1] || p.src[2]) {
            seen_keyed = true;
            continue;
        }
        if (p.z[0] >= 1 && p.z[1] >= 1 && p.z[2] >= 1) continue;
        if (!seen_keyed) continue; // what the frame draws before its scene: backdrops
        const float w = std::max({p.x[0], p.x[1], p.x[2]}) - std::min({p.x[0], p.x[1], p.x[2]});
        const float h = std::max({p.y[0], p.y[1], p.y[2]}) - std::min({p.y[0], p.y[1], p.y[2]});
        // Both limits matter: 100 by 10 is skipped, while 100 by 100 and 200 by 10 are counted.
        if (w <= 160 && h <= 120 && (w < 24 || h < 24)) continue; // thin: lines, needles
        // Triangle area as half the cross product. Triangles are summed without regard to overlap,
        // so stacked layers count more than once.
        sum += std::fabs(double(p.x[1] - p.x[0]) * double(p.y[2] - p.y[0]) -
                         double(p.x[2] - p.x[0]) * double(p.y[1] - p.y[0])) /
               2;
    }
    // With the default of 0.02, a view area of 320 by 240 = 76800 tolerates 1536 square pixels.
    // The comparison is strict, so a limit of 0 still passes a frame with nothing unplaced.
    return sum / largest > max_unplaced();
}

} // namespace

void fg_max_unplaced_reread_for_test(void) { s_max_unplaced = -1; }

// Draws one picture between the layers s_fg_pa and s_fg_pb and composes it; the caller swaps.
// Every return of 0 comes before save and the surface swap, so a refusal has no state to put back.
// Keep new early exits above that point.
int fg_make_frame(double phase) {
    if (s_fg_pa < 0 || s_fg_pb < 0 || s_fg_pa > 3 || s_fg_pb > 3 || s_hiw) return 0;
    const FgLayer &older = s_fg_l[s_fg_pa], &newer = s_fg_l[s_fg_pb];
    if (!older.valid || !newer.valid) return 0;
    const bool reproject = s_fg_reproject.load(kRelaxed) != 0;
    if (reproject && s_fg_fit.accepted && too_much_unplaced(newer)) {
        s_fg_diag.skip_unplaced.fetch_add(1, kRelaxed);
        return 0;
    }
    int slot = -1;
    if (newer.wide) {
        if (s_wide_w <= 0 || s_wide_w != newer.wide_w) return 0;
        // The wide surface is found by its base column; without one for the newer layer no frame
        // is made.
        for (int k = 0; k < 4 && slot < 0; ++k)
            if (s_wide_fbo[k] && s_wide_base[k] == newer.dx) slot = k;
        if (slot < 0) return 0;
    }
    // Queued draws and uploads belong to the real picture. Left pending, they would be drawn after
    // the swap into the generation surfaces and be missing from the real ones.
    gl_flush_batches(GL_SITE_FG_TICK);
    flush_cpu_upload();
    hiw_flush_queue();
    pack_flush();
    if (!fg_surfaces_ensure(newer.wide)) return 0;
    const int y0 = std::max(newer.dy, 0), y1 = std::min(newer.dy + newer.dh, 512);
    const FgLayer &src = s_fg_src_older ? older : newer;
    const FgLayer &other = s_fg_src_older ? newer : older;
    // Redrawing the older layer swaps the roles of the two, so the phase is mirrored: 0.25 becomes
    // 0.75.
    if (s_fg_src_older) phase = 1.0 - phase;
    const int sy0 = std::max(src.dy, 0), sy1 = std::min(src.dy + src.dh, 512);
    // The layers may differ in y, as with two buffers stacked in VRAM, but must share column,
    // width and the number of rows left after clipping to 512.
    if (src.dx != newer.dx || src.dw != newer.dw || sy1 - sy0 != y1 - y0 || y1 <= y0) return 0;
    SavedState saved;
    save(saved);
    const int S = s_out_scale > 1 ? s_out_scale : 1;
    // The real picture as the base: the redraw draws over it, and a failed warp leaves it.
    const auto copy_base = [&](GLuint hr_from, GLuint hr_to, GLuint wide_from, GLuint wide_to) {
        fg_blit2(hr_from, hr_to, src.dx * S, sy0 * S, src.dx * S, sy0 * S, src.dw * S, (sy1 - sy0) * S);
        if (slot >= 0) fg_blit2(wide_from, wide_to, 0, sy0 * S, 0, sy0 * S, s_wide_w * S, (sy1 - sy0) * S);
    };
    // A warp needs an accepted fit, the newer layer as source and a snapshot that still holds that
    // layer. Otherwise the base is copied now, while the usual handles still name the real
    // surfaces.
    const bool warp = reproject && !s_fg_src_older && s_fg_fit.accepted && rp_snapshot_holds(s_fg_pb);
    if (!warp) copy_base(s_hr_fbo, s_fg_hr_fbo, slot >= 0 ? s_wide_fbo[slot] : 0, s_fg_w_fbo);
    swap_surfaces(slot);
    // The tracked stencil describes the real surface, not the one just swapped in, so the full
    // 1024 by 512 area is marked stale. restore brings the real values back.
    s_stencil_valid = 0;
    rect_add(&s_stencil_stale, 0, 0, 1023, 511);
    if (s_depth_used) depth_invalidate(4);
    s_fg_drawing = 1;
    const GLuint wide_fbo = slot >= 0 ? s_wide_fbo[slot] : 0;
    s_fg_reprojected_now = 0;
    if (warp) {
        flush_line_batch();
        gl_flush_batches(GL_SITE_FG_TICK);
        // The real surfaces sit in the generation handles now.
        s_fg_reprojected_now =
            slot >= 0 ? (u8)fg_reproject(&src, &other, phase, wide_fbo, 0, sy0, s_wide_w, sy1 - sy0,
                                         src.wide_off, S)
                      : (u8)fg_reproject(&src, &other, phase, s_hr_fbo, src.dx, sy0, src.dw, sy1 - sy0, 0, S);
        // The handles have been exchanged since the first possible copy, so source and target are
        // exchanged here too.
        if (!s_fg_reprojected_now) copy_base(s_fg_hr_fbo, s_hr_fbo, s_fg_w_fbo, wide_fbo);
    }
    // After a successful warp only objects are replayed over it; after a failed one this is 0 and
    // the layer is replayed in full over the copied base.
    s_fg_replay_objects_only = s_fg_reprojected_now;
    gpu_hd_textures_suppress_dumps(1);
    fg_replay(&other, &src, phase, wide_fbo);
    gpu_hd_textures_suppress_dumps(0);
    s_fg_replay_objects_only = 0;
    gl_flush_batches(GL_SITE_FG_TICK);
    // The real surfaces sit in the generation handles while these are swapped.
    fill_margins(src, s_fg_hr_fbo, s_hr_fbo, 0, sy0, sy1);
    if (slot >= 0) fill_margins(src, s_fg_w_fbo, wide_fbo, 1, sy0, sy1);
    // Must come before the swap back, while the usual handles still name the generated picture.
    // Filter and f43 come from the newer layer whichever one was redrawn.
    fg_compose(&src, wide_fbo, slot >= 0 ? s_wide_tex[slot] : 0, newer.filter, newer.f43);
    s_fg_reprojected_now = 0;
    swap_surfaces(slot);
    s_fg_drawing = 0;
    restore(saved);
    return 1;
}

namespace {

int probe_queries(void) {
    // Probed once until s_qok is set back to -1; the ring restarts empty because new query names
    // hold no results.
    if (s_qok < 0) {
        s_qok = p_glBeginQuery && p_glEndQuery && p_glGenQueries && p_glGetQueryObjectui64v &&
                p_glGetQueryObjectiv;
        if (s_qok) p_glGenQueries(4, s_q);
        s_qh = s_qt = 0;
    }
    return s_qok;
}

// Presents the held real frame, then forgets the layer pair, which makes fg_make_frame refuse
// until a new run is planned.
void end_run(void) {
    fg_present_real();
    s_fg_pa = s_fg_pb = -1;
}

} // namespace

// [SECTION] Flip handling --------------------------------------------------------------------

int fg_present_record(int op, const u8 *p, u32 bytes, int stale) {
    // Returns 1 when the record has been dealt with here, held or already presented, and 0 when
    // the caller still has to present it.
    FgDiag &d = s_fg_diag;
    int filter = 0, f43 = 0;
    const FgRect r = present_rect(op, p, &filter, &f43);
    // Set by fg_context_release. Layers recorded before it are dropped except the current one,
    // which is marked partial, and the next flip counts as the first.
    if (s_fg_broken) {
        s_fg_broken = 0;
        for (int i = 0; i < 4; ++i)
            if (i != s_fg_cur) s_fg_l[i].valid = 0;
        s_fg_have_last = 0;
        s_fg_partial = 1;
    }
    note_buffer(r);
    // The same origin as the last flip is a repeat of that frame, not a new one. It only lengthens
    // the frame's count of vblanks.
    if (s_fg_have_last && r.x == s_flip_dx && r.y == s_flip_dy) {
        ++s_vblanks;
        d.dups.fetch_add(1, kRelaxed);
        return s_fg_pending ? 1 : 0; // the held frame stays held
    }
    ++s_vblanks;
    // The earlier real frame has to go out before this one is handled. It counts as flushed only
    // if planned frames were still to come.
    if (s_fg_pending) {
        if (s_fg_k <= s_fg_n) d.flushed.fetch_add(1, kRelaxed);
        end_run();
    }
    d.flips.fetch_add(1, kRelaxed);
    // How many records the previous frame lasted, at most 4. A flip, one repeat and the next flip
    // give 2, which at 59.94 Hz is a period of about 33.4 ms.
    s_fg_flip_vb.store(s_fg_have_last ? std::min(s_vblanks, 4) : 1, kRelaxed);
    s_vblanks = 0;
    s_fg_have_last = 1;
    s_flip_dx = r.x, s_flip_dy = r.y;
    if (s_fg_cur_buf >= 0 && s_fg_cur_buf < s_fg_nbuf && s_fg_buf[s_fg_cur_buf].x == r.x &&
        s_fg_buf[s_fg_cur_buf].y == r.y) {
        fg_rotate();
        s_fg_cur_buf = -1;
    }
    bool usable = true;
    // A missing or invalid newer layer passes here and is refused by the validity checks below;
    // only a valid layer for another buffer makes the record unusable.
    if (s_fg_newer < 0 || !s_fg_l[s_fg_newer].valid ||
        (s_fg_l[s_fg_newer].dx == r.x && s_fg_l[s_fg_newer].dy == r.y)) {
        if (s_fg_newer >= 0) {
            FgLayer &n = s_fg_l[s_fg_newer];
            n.wide = op == 32, n.filter = filter, n.f43 = f43;
        }
    } else {
        d.noplan_why.set_literal("newer list is another buffer");
        usable = false;
    }
    const u64 t = rt_now_ns();
    const double ts = (double)t * 1e-9;
    const int reproject = s_fg_reproject.load(kRelaxed);
    // The exchange consumes the signal from the emulation thread, so one late frame trips at most
    // once. It is ignored if no generated frame is recent, or if reprojection last took under 3 ms
    // of CPU.
    if (s_fg_late.exchange(0)) {
        const double last_cpu = d.gen_cpu_ms.load(kRelaxed);
        if (!recent(t) || (reproject && last_cpu < 3.0))
            d.ignored_late.fetch_add(1, kRelaxed);
        else
            fg_trip("guest late");
    }
    if (const char *why = s_fg_hold_reason.exchange(nullptr)) s_fg_hold_why.store(why, kRelaxed);
    const u64 hold_until = s_fg_hold_until.load(kRelaxed);
    const int vb = s_fg_flip_vb.load(kRelaxed);
    s_bp_seen = s_ring->backpressure_events();
    const u64 waited = s_ring->wait_ns();
    // Read as 0 if the counter went backwards, which avoids an unsigned wrap.
    const u64 growth = waited > s_bp_ns_seen ? waited - s_bp_ns_seen : 0;
    s_bp_ns_seen = waited;
    bool judge_behind = true;
    // The limit is a quarter of the game frame: with 2 vblanks at 59.94 Hz, about 8.3 ms of new
    // waiting.
    if ((double)growth > 0.25 * vb / guest_hz() * 1e9) {
        if (recent(t)) {
            fg_trip("queue backed up");
        } else {
            d.ignored_bp.fetch_add(1, kRelaxed);
            judge_behind = false;
        }
    } else if (growth > 0) {
        d.ignored_bp.fetch_add(1, kRelaxed);
    }
    if (judge_behind && recent(t) && stale) {
        d.trips_behind.fetch_add(1, kRelaxed);
        fg_ceiling_trip(fg_ceiling_ready(), d.last_n.load(kRelaxed), ts);
        fg_publish_governors();
    }
    fg_breaker_follow_method();
    const double period = vb / guest_hz(), refresh = s_fg_refresh_hz.load(kRelaxed);
    const int slots = fg_slots(period, refresh);
    d.last_slots.store(slots, kRelaxed);
    const bool pinned = s_costs_pin.real >= 0;
    const double swap = pinned ? s_costs_pin.swap : s_fg_swap_ema.load(kRelaxed);
    // Real cost is measured per vblank, so it is multiplied by vb. The budget takes off swap a
    // second time for the generated frame's own swap: a 33.4 ms period, 5 ms per vblank over 2
    // vblanks and a 1 ms swap leave 28.4 - 11 - 1 = 16.4 ms.
    const double real_cost = vb * (pinned ? s_costs_pin.real : s_fg_real_ema.load(kRelaxed)) + swap;
    const double budget = 0.85 * period - real_cost - swap;
    // Runs before the early returns below, so finished timings leave the ring even on flips that
    // plan nothing.
    collect_queries(budget);
    if (!usable) {
        d.last_n.store(0, kRelaxed);
        return 0;
    }
    const FgLayer *older = s_fg_older >= 0 ? &s_fg_l[s_fg_older] : nullptr;
    const FgLayer *newer = s_fg_newer >= 0 ? &s_fg_l[s_fg_newer] : nullptr;
    if (!older || !older->valid) {
        d.noplan_why.set_literal("older list invalid");
    } else if (!newer || !newer->valid) {
        d.noplan_why.set_literal("newer list invalid");
    } else if (older->dw == newer->dw && older->dh == newer->dh) {
        if (older->wide_w != newer->wide_w)
            d.noplan_why.set_literal("wide width changed");
        else if (older->scale < 1)
            d.noplan_why.set_literal("no scale");
        else
            d.noplan_why.set_literal("");
    } else {
        char why[FgPubText::kBytes];
        std::snprintf(why, sizeof why, "display size changed %dx%d@%d,%d -> %dx%d@%d,%d", older->dw,
                      older->dh, older->dx, older->dy, newer->dw, newer->dh, newer->dx, newer->dy);
        d.noplan_why.set_text(why);
    }
    // The chain above only publishes a reason; this test decides.
    if (!older || !newer || !older->valid || !newer->valid || older->dw != newer->dw ||
        older->dh != newer->dh || older->wide_w != newer->wide_w || older->scale <= 0) {
        d.last_n.store(0, kRelaxed);
        return 0;
    }
    if (!s_hiw) fg_surfaces_ensure(newer->wide);
    int n = 0;
    if (forced()) {
        // Fills the available slots but makes at least one frame: 4 slots give 3, 1 slot still
        // gives 1. Forcing also passes over the breaker, holds, stale records and a rejected fit.
        n = std::max(slots, 2) - 1;
    } else {
        const int open = fg_breaker_open(&s_fg_brk, ts);
        const bool held = t < hold_until;
        if (!held && !stale && open) {
            const double est = fg_cost_estimate(fg_cost_ready(), ts, budget);
            s_fg_cost_ema_pub.store(est, kRelaxed);
            const double gen = est > 0 ? est + swap : 0.0;
            n = fg_plan(period, fg_plan_hz(period, refresh), real_cost, gen, 0.85,
                        fg_ceiling_get(fg_ceiling_ready(), ts));
        }
        if (n <= 0) {
            not_planned(!open ? 0 : stale ? 1 : held ? 2 : 3);
            fg_publish_governors();
            return 0;
        }
    }
    d.last_n.store(n, kRelaxed);
    // fit_camera may use either layer as source, so there is room for three vertices per primitive
    // of the larger one. The capacity is stored only after the growth succeeds.
    const u64 most = std::max(older->prims.count, newer->prims.count);
    u64 vcap = s_fg_verts_cap;
    if (!fg_grow((void **)&s_fg_verts, &vcap, most ? most : 1, 1024, 3 * sizeof(FgVertexSource))) {
        ++s_fg_grow_failed[4];
        return 0;
    }
    s_fg_verts_cap = vcap;
    int ok = fit_camera(*older, *newer, reproject);
    const FgLayer &src = s_fg_src_older ? *older : *newer;
    // Trial placement at 1 / (n + 1), so 0.5 for one frame and 0.25 for three. A single clamped
    // vertex rejects the fit before anything is held back.
    if (ok && fg_positions_ready(src.prims.count)) {
        fg_cam_place(&src.prims, &s_fg_fit, s_fg_verts, 1.0 / (n + 1), s_fg_px, s_fg_py, nullptr);
        if (s_fg_fit.clamped > 0) {
            ok = 0;
            s_fg_fit.accepted = 0;
            s_fg_fit.reason = "camera passes through geometry";
        }
    }
    fg_publish_fit(&s_fg_fit);
    if (!ok && !forced()) {
        d.rejected.fetch_add(1, kRelaxed);
        d.reject_why.store(s_fg_fit.reason, kRelaxed);
        d.last_n.store(0, kRelaxed);
        return 0;
    }
    // The frame is presented after this call has returned, so the record is copied.
    u64 rcap = s_fg_real_cap;
    if (!fg_grow((void **)&s_fg_real_p, &rcap, bytes ? bytes : 1, bytes ? bytes : 1, 1)) {
        ++s_fg_grow_failed[4];
        return 0;
    }
    s_fg_real_cap = rcap;
    std::memcpy(s_fg_real_p, p, bytes);
    s_fg_real_bytes = bytes;
    s_fg_real_op = op;
    s_fg_real_capture = 1;
    rth_present_payload(op, s_fg_real_p, bytes);
    s_fg_real_capture = 0;
    // A picture that was not kept (skipped as unchanged, or swapped after a failed copy) was
    // presented as it stands: nothing to hold.
    if (!s_fg_real_kept) return 1;
    // Taken before the first tick, because fg_make_frame warps only while the snapshot holds this
    // layer.
    if (reproject && s_raster_ok && s_fg_on.load(kRelaxed)) rp_snapshot_take(*newer);
    s_fg_pa = s_fg_older, s_fg_pb = s_fg_newer;
    s_fg_n = n;
    s_fg_k = 1;
    // The time from the start of this record, so the work of planning counts towards the phase.
    s_fg_t0 = t;
    s_fg_flip_ns = (u64)(period * 1e9);
    s_fg_step_ns = (u64)(fg_step_s(period, refresh, n) * 1e9);
    // Keeps an even rhythm across runs: with a start of 100 ms and a step of 8 ms, a due time of
    // 105 left by the last run stays, while 95 or 110 is replaced by 100.
    if (s_fg_due < s_fg_t0 || s_fg_due > s_fg_t0 + s_fg_step_ns) s_fg_due = s_fg_t0;
    // Must be set before fg_tick, which otherwise returns at once. The events are read again so
    // that backpressure during planning does not end the new run.
    s_fg_pending = 1;
    s_bp_seen = s_ring->backpressure_events();
    if (const u64 next = fg_tick(nullptr, t)) rt_tick_at(next);
    return 1;
}

// [SECTION] The tick -------------------------------------------------------------------------

u64 fg_tick(void *, u64 now) {
    // Returns the time at which it wants to be called next, or 0 once the run is over.
    if (!s_fg_pending) return 0;
    FgDiag &d = s_fg_diag;
    const u64 bp = s_ring->backpressure_events();
    const int ahead = s_ring->frames_ahead();
    // A newer frame is already waiting or the ring has pushed back, so the remaining generated
    // frames are dropped and the real one goes out now. The ceiling is tripped only at two or more
    // frames ahead, without new backpressure and with a recent generated frame.
    if (!forced() && (ahead >= 1 || bp != s_bp_seen)) {
        if (ahead >= 2 && bp == s_bp_seen && recent(now)) {
            d.trips_behind.fetch_add(1, kRelaxed);
            fg_ceiling_trip(fg_ceiling_ready(), s_fg_n, (double)now * 1e-9);
            fg_publish_governors();
        }
        if (s_fg_k <= s_fg_n) {
            (bp == s_bp_seen ? d.end_ahead : d.end_bp).fetch_add(1, kRelaxed);
            d.flushed.fetch_add(1, kRelaxed);
        }
        s_bp_seen = bp;
        end_run();
        return 0;
    }
    if (now < s_fg_due) return s_fg_due;
    // s_fg_k runs from 1: with n 2, steps 1 and 2 make generated frames and step 3 presents the
    // real one.
    if (s_fg_k > s_fg_n) {
        end_run();
        return 0;
    }
    // The phase follows the clock rather than s_fg_k, so a late tick shows the picture for its
    // actual time. A phase of 0 ends the run.
    const double phase = fg_clock_phase(now - s_fg_t0, s_fg_step_ns, s_fg_flip_ns);
    if (phase == 0) {
        d.flushed.fetch_add(1, kRelaxed);
        d.end_phase.fetch_add(1, kRelaxed);
        end_run();
        return 0;
    }
    // No return lies between this pause and the resume below; one added there would leave the
    // measurement paused and the overlay pointing at the held record.
    rth_measure_pause();
    fg_surfaces_ensure(s_fg_l[s_fg_pb].wide);
    if (s_fg_reproject.load(kRelaxed)) rp_resources();
    int timed = 0;
    // With four timings outstanding the frame is drawn untimed rather than waiting for a free
    // slot.
    if (probe_queries() == 1 && s_qh - s_qt < 4) {
        p_glBeginQuery(GL_TIME_ELAPSED, s_q[s_qh & 3]);
        timed = 1;
    }
    const u64 c0 = rt_now_ns(), swap0 = s_rthf_swap_ns;
    rth_present_overlay_set(s_fg_real_op, s_fg_real_p, (u32)s_fg_real_bytes);
    const int made = fg_make_frame(phase);
    const u64 c1 = rt_now_ns(), swapped = s_rthf_swap_ns - swap0;
    if (timed) {
        p_glEndQuery(GL_TIME_ELAPSED);
        const u64 spent = c1 - c0;
        // Swap time spent inside the measured span is taken out, down to 0, because swap is
        // budgeted separately.
        s_q_cpu[s_qh & 3] = spent > swapped ? spent - swapped : 0;
        ++s_qh;
    }
    if (made) {
        s_fg_presenting = 1;
        gl_swap_with_osd();
        s_fg_presenting = 0;
        s_fg_generated.fetch_add(1);
        s_fg_last_gen_ns = rt_now_ns();
    }
    rth_present_overlay_set(0, nullptr, 0);
    rth_measure_resume();
    // Advances even when no frame was made: its slot passes with the previous picture on screen,
    // and the real frame is not delayed.
    ++s_fg_k;
    s_fg_due = fg_next_due(s_fg_due, now, s_fg_step_ns);
    return s_fg_due;
}

// The held frame is presented first, then the state is marked broken so that the next present
// record drops the old layers.
void fg_context_release(void) {
    if (s_fg_pending) {
        if (s_fg_k <= s_fg_n) s_fg_diag.flushed.fetch_add(1, kRelaxed);
        end_run();
    }
    s_fg_broken = 1;
}

// Null brings back the real ring counters.
void fg_ring_counters_set_for_test(const FgRingCounters *c) { s_ring = c ? c : &kRing; }
void fg_costs_pin_for_test(double real_s, double swap_s) { s_costs_pin = {real_s, swap_s}; }

// Drops a pending run without presenting its real frame. The layer pair and the buffer list are
// cleared too, so the next run starts from records alone.
void fg_run_reset_for_test(void) {
    s_fg_pending = 0;
    s_fg_n = s_fg_k = 0;
    s_fg_pa = s_fg_pb = -1;
    s_fg_t0 = s_fg_flip_ns = s_fg_step_ns = s_fg_due = s_fg_last_gen_ns = 0;
    s_fg_nbuf = 0;
    s_vblanks = 0;
    s_bp_seen = s_bp_ns_seen = 0;
    s_fg_real_kept = 0;
    s_qok = -1; // the test's context may be another one
    s_qh = s_qt = 0;
    fg_layers_reset();
}

// The guest's frame end, on the emulation thread: a late one may trip generation off.
void fg_frame_end_note(void) {
    // Only raises a flag here; the render thread consumes it at its next flip.
    if (!s_fg_on.load(kRelaxed)) return;
    const double hz = s_fg_guest_hz.load(kRelaxed);
    if (!(hz > 1)) return;
    // Passes one and two game frames in seconds, 16.7 and 33.3 ms at 60 Hz.
    if (fg_pace_note(&s_fg_pace, (double)rt_now_ns() * 1e-9, 1.0 / hz, 2.0 / hz)) s_fg_late.store(1);
}
