// What tools see of dynamic resolution and how they steer it: the summary the video settings and
// menus read, the forced level, and the status members the debug server wraps in braces, one set
// per controller.
#include <cstdio>

#include "dynres_internal.h"
#include "host.h"

namespace {

using ull = unsigned long long;

double ahead(double until, double now) { return until > now ? until - now : 0; }

// "level":seconds,... of the levels whose up steps are blocked, in a buffer of its own: a long
// list stops once it nears the end rather than breaking a member in two.
template <typename State>
void up_blocked(const State &st, double (*blocked_s)(const State *, int, double), double now, char (&out)[256]) {
    size_t n = 0;
    out[0] = 0;
    // Starting an entry only below 232 leaves at least 25 bytes, enough for a short level and time
    // with their comma and quotes. Levels that are not blocked are left out, so the result may be
    // empty, which still makes a valid empty object.
    for (int l = st.floor; l <= st.ceiling && n < 232; ++l) {
        const double left = blocked_s(&st, l, now);
        if (left <= 0) continue;
        const int w = std::snprintf(out + n, sizeof out - n, "%s\"%d\":%.1f", n ? "," : "", l, left);
        if (w < 0) break;
        // snprintf returns the length it wanted, not what it wrote. Capping n at the last byte
        // keeps the remaining size from wrapping around on the next pass.
        n = n + size_t(w) < sizeof out ? n + size_t(w) : sizeof out - 1;
    }
}

// Returns snprintf's count, which leaves out the terminator and reaches or passes size when the
// text was cut. The level and ceiling come from the renderer's statistics, while the reasons and
// counters come from the controller. Null reason strings are printed as empty ones.
int direct_json(char *buf, size_t size, const GlRendererDynresStats &rs, double now) {
    const DynresState &st = g_dynres.direct;
    char blocked[256];
    up_blocked(st, dynres_up_blocked_s, now, blocked);
    return std::snprintf(
        buf, size,
        "\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,\"internal_lines\":%d,"
        "\"forced\":%d,\"load\":%.3f,\"late\":%d,\"vblank_hz\":%.2f,\"scaled_share\":%.3f,\"hold\":\"%s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"steps\":%llu,\"deferred\":%llu,\"last_from\":%d,\"last_"
        "to\":%d,"
        "\"last_ms\":%.3f,\"last_interval_ms\":%.3f,\"last_prep_ms\":%.3f,\"last_seed_ms\":%.3f,"
        "\"last_rects_ms\":%.3f,\"last_wide_ms\":%.3f,\"hr_reallocs\":%llu,\"wide_reallocs\":%llu,"
        "\"step_cost_ms\":%.3f,\"down_blocked_s\":%.1f,\"up_blocked\":{%s}",
        g_dynres.enabled, dynres_wanted() ? 1 : 0, rs.ceiling, g_dynres.enabled ? st.floor : 0, rs.current,
        rs.current * dynres_ref_lines(), st.forced, st.last_load, st.last_late, st.last_hz, st.scaled_share,
        g_dynres.hold_reason ? g_dynres.hold_reason : "", ahead(st.hold_until, now),
        st.last_reason ? st.last_reason : "", ull(st.downs), ull(st.ups), ull(st.undos), ull(st.relapses),
        ull(st.windows), ull(st.held_windows), ull(rs.steps), ull(rs.deferred), rs.from_scale, rs.to_scale,
        rs.total_ms, g_dynres.step_interval_ms, rs.drain_ms, rs.rebuild_ms, rs.rects_back_ms, rs.wide_ms,
        ull(rs.hr_reallocs), ull(rs.wide_reallocs), st.step_cost * 1000, ahead(st.down_blocked_until, now),
        blocked);
}

// Same contract as direct_json, with the render-thread controller's figures. The budget is the
// load limit rt_close_window compares against: a margin of 0.15 prints as 0.850. The over flag
// belongs to the last window that reached that test, so it can be older than the load beside it.
int rt_json(char *buf, size_t size, const GlRendererDynresStats &rs, double now) {
    const DynrtState &st = g_dynres.rt;
    char blocked[256];
    up_blocked(st, dynrt_up_blocked_s, now, blocked);
    // Zeroed first, so the counters picked out below are defined even for entries the call does
    // not fill.
    u64 costs[6] = {};
    dynres_ops().render_thread_costs(costs);
    return std::snprintf(
        buf, size,
        "\"mode\":\"render_thread\",\"enabled\":%d,\"requested\":%d,\"ceiling\":%d,\"floor\":%d,\"level\":%d,"
        "\"internal_lines\":%d,\"forced\":%d,\"load\":%.3f,\"budget\":%.3f,\"bp_share\":%.3f,\"guest_hz\":%."
        "2f,"
        "\"cpu_ms\":%.3f,\"gpu_ms\":%.3f,\"guest_bound\":%d,\"over\":%d,\"scaled_share\":%.3f,\"hold\":\"%"
        "s\","
        "\"hold_s\":%.2f,\"last_reason\":\"%s\",\"downs\":%llu,\"ups\":%llu,\"undos\":%llu,\"relapses\":%llu,"
        "\"windows\":%llu,\"held_windows\":%llu,\"guest_bound_windows\":%llu,\"thin_windows\":%llu,"
        "\"steps\":%llu,\"last_from\":%d,\"last_to\":%d,\"last_ms\":%.3f,\"frames_measured\":%llu,"
        "\"gpu_frames\":%llu,\"frames_dropped\":%llu,\"down_blocked_s\":%.1f,\"up_blocked\":{%s},"
        "\"fast_downs\":%llu,\"descent_armed\":%d",
        g_dynres.enabled, dynres_wanted() ? 1 : 0, rs.ceiling, g_dynres.enabled ? st.floor : 0, rs.current,
        rs.current * dynres_ref_lines(), st.forced, st.last_load, 1 - st.p.budget_margin, st.last_bp,
        st.last_guest_hz, g_dynres.rt_cpu_ms, g_dynres.rt_gpu_ms, st.guest_bound, st.over, st.scaled_share,
        g_dynres.hold_reason ? g_dynres.hold_reason : "", ahead(st.hold_until, now),
        st.last_reason ? st.last_reason : "", ull(st.downs), ull(st.ups), ull(st.undos), ull(st.relapses),
        ull(st.windows), ull(st.held_windows), ull(st.guest_bound_windows), ull(st.thin_windows),
        ull(rs.steps), rs.from_scale, rs.to_scale, rs.total_ms, ull(costs[0]), ull(costs[4]), ull(costs[5]),
        ahead(st.down_blocked_until, now), blocked, ull(st.fast_downs), st.descent_armed);
}

} // namespace

extern "C" {

void psx_dynres_summary(int *enabled, int *level, int *floor, int *ceiling) {
    GlRendererDynresStats rs{};
    // The renderer is asked only when a caller wants one of its two values. Each pointer may be
    // null on its own, so a menu can fetch a single figure.
    if (level || ceiling) dynres_ops().dynres_stats(&rs);
    if (enabled) *enabled = g_dynres.enabled;
    if (level) *level = rs.current;
    if (floor) *floor = g_dynres.enabled ? g_dynres.direct.floor : 0;
    if (ceiling) *ceiling = rs.ceiling;
}

// Returns -1 while the feature is off, otherwise the level the active controller settled on. In
// render-thread mode a request of 9 under a ceiling of 6 yields 6, and zero or less hands control
// back to the controller.
int psx_dynres_force(int level) {
    if (!g_dynres.enabled) return -1;
    const int applied =
        g_dynres.rt_mode ? dynrt_force(&g_dynres.rt, level) : dynres_force(&g_dynres.direct, level);
    // The renderer gets the controller's answer, not the raw request, so the two agree on the
    // level.
    dynres_apply_level(applied);
    return applied;
}

int psx_dynres_status_json(char *buf, size_t size) {
    // With a null buffer the size must be zero: snprintf then writes nothing and only returns the
    // length, which lets a caller measure first and allocate that length plus one.
    if (!buf) size = 0;
    GlRendererDynresStats rs{};
    dynres_ops().dynres_stats(&rs);
    // One clock reading serves the whole report, so all remaining times in it refer to the same
    // instant.
    const double now = dynres_now_s();
    return g_dynres.rt_mode ? rt_json(buf, size, rs, now) : direct_json(buf, size, rs, now);
}

} // extern "C"
