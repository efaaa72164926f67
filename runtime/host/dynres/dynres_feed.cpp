// Dynamic resolution's set-up and its per-frame feed: after every present the frame is measured
// against the renderer's ledger and the pacer's waits, held back when it means nothing (boot, a
// movie, fast-forward, a resize, a state load), handed to the active controller and the level it
// answers applied. The trace file named by PSX_DYNRES_TRACE gets one line per window and step.
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "dynres_internal.h"
#include "host.h"
#include "mdec.h"
#include "overlays.h"
#include "platform.h"
#include "present.h"

namespace {

u64 steady_ticks() {
    return u64(std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
                   .count());
}
u64 steady_frequency() { return 1000000000ull; }
void window_pixel_size(int *w, int *h) {
    psx_video_resolution_info(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, w, h);
}
int primary_display_px_h() { return match_display_px_h(nullptr); }
int presentation_fast_forward() { return g_presentation_fast_forward; }

const DynresHostOps s_default_ops = {
    steady_ticks,
    steady_frequency,
    gl_renderer_host_ledger,
    gl_renderer_dynres_stats,
    gl_renderer_dynamic_resolution_ceiling,
    gl_renderer_step_internal_scale_now,
    gl_renderer_render_thread_active,
    gl_renderer_render_thread_measure,
    gl_renderer_render_thread_costs,
    rt_get_stats,
    gl_renderer_frame_gen_costs,
    gl_renderer_frame_gen_hold,
    gpu_get_display_info,
    fntrace_is_game_started,
    mdec_recently_active,
    autocompile_busy,
    presentation_fast_forward,
    window_pixel_size,
    primary_display_px_h,
};
const DynresHostOps *s_ops = &s_default_ops;

// The trace file of the run. Every set-up re-derives the controllers, and a live resolution change
// runs it again: the file is opened once per path and appended to afterwards, so the trace of the
// run so far survives, and each header is written once per file.
struct TraceFile {
    std::string path;
    FILE *file = nullptr;
    bool rt_header = false;
    double t0 = 0;
    char buf[8192]; // the stream's own buffer, so that no line allocates
} s_trace;

constexpr const char *kTraceHeader = "t_s,level,load,late,vblank_hz,decision\n";
constexpr const char *kRtTraceHeader =
    "# render thread: t_s,level,load,bp_share,guest_hz,cpu_ms,gpu_ms,guest_bound,decision\n";

void trace_close() {
    if (s_trace.file) std::fclose(s_trace.file);
    s_trace.file = nullptr;
    s_trace.path.clear();
    s_trace.rt_header = false;
}

// Opens path for this run's trace and writes its header, unless it is open already; false with
// the line said.
bool trace_open(const char *path, double now) {
    if (s_trace.file && s_trace.path == path) return true;
    trace_close();
    FILE *f = std::fopen(path, "wb");
    if (!f) {
        std::printf("velkaroth: PSX_DYNRES_TRACE: cannot open \"%s\": %s; tracing off\n", path,
                    std::strerror(errno));
        return false;
    }
    std::setvbuf(f, s_trace.buf, _IOFBF, sizeof s_trace.buf);
    std::fputs(kTraceHeader, f);
    std::fflush(f);
    s_trace.file = f;
    s_trace.path = path;
    s_trace.t0 = now;
    return true;
}

// A whole positive decimal that fits an int, else 0.
int positive_int(const char *text) {
    if (!text || !*text) return 0;
    long long v = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return 0;
        v = v * 10 + (*c - '0');
        if (v > INT_MAX) return 0;
    }
    return int(v);
}

u64 growth(u64 now, u64 before) { return now >= before ? now - before : 0; }

// The lowest level the configured minimum resolution allows.
int floor_level(int ceiling) {
    int m = g_video_dynres_min_env ? g_video_dynres_min_env : g_video_dynres_min;
    if (m == -2) m = -1;
    if (m == -1) {
        const int ir = psx_video_effective_internal_res();
        if (ir) m = ir == -2 ? -1 : ir;
    }
    if (m < 0) {
        m = dynres_ops().display_px_h();
        if (g_video_match_max_lines > 0 && m > g_video_match_max_lines) m = g_video_match_max_lines;
        if (m < 2) m = 0;
    }
    const int ref = dynres_ref_lines();
    if (m <= ref) return 1;
    const long long f = (static_cast<long long>(m) + ref - 1) / ref;
    return f > ceiling ? ceiling : int(f);
}

// Why this frame's measurement is held back, if it is, and for how long.
struct Holds {
    const char *reason = nullptr;
    double hold = 0;
    int held = 0;
    bool short_capable = false; // a game entry or state load hold the render thread may shorten
};

Holds frame_holds(const DynresHostOps &ops) {
    Holds h;
    const auto set = [&](const char *reason, double hold, bool held) {
        h.reason = reason;
        h.short_capable = false;
        if (hold > h.hold) h.hold = hold;
        if (held) h.held = 1;
    };
    GpuDisplayInfo di{};
    ops.display_info(&di);
    const int started = ops.game_started() ? 1 : 0;
    if (!started)
        set("boot", 0, true);
    else if (!g_dynres.game_was_started) {
        set("game entry", 5.0, false);
        h.short_capable = true;
    }
    if (di.depth24 || di.disabled || ops.mdec_recent(2))
        set("FMV or no display", 1.0, true);
    else if (ops.fast_forward())
        set("fast-forward", 1.0, true);
    if (ops.overlay_compile_busy()) set("overlay compile", 1.0, true);
    int w = 0, ht = 0;
    ops.window_pixel_size(&w, &ht);
    if (w != g_dynres.win_w || ht != g_dynres.win_h) {
        const bool first = !g_dynres.win_seen;
        g_dynres.win_w = w;
        g_dynres.win_h = ht;
        g_dynres.win_seen = 1;
        if (!first) set("window resize", 1.0, false);
    }
    if (g_dynres.pending_hold > 0) {
        const double before = h.hold;
        set("savestate load", g_dynres.pending_hold, false);
        h.short_capable = g_dynres.pending_hold >= before;
        g_dynres.pending_hold = 0;
    }
    if (h.held) h.short_capable = false;
    g_dynres.game_was_started = started;
    return h;
}

void take_rt_baselines(const DynresHostOps &ops) {
    ops.render_thread_costs(g_dynres.prev_rt_costs);
    RtStats rs{};
    ops.rt_stats(&rs);
    g_dynres.prev_rt_frame_wait_ns = rs.frame_wait_ns;
    g_dynres.prev_rt_space_wait_ns = rs.space_wait_ns;
    g_dynres.rt_cpu_ms_sum = g_dynres.rt_gpu_ms_sum = 0;
    g_dynres.rt_frames_sum = g_dynres.rt_gpu_frames_sum = 0;
}

// The render thread started or stopped: the controller now in charge starts from the level the
// renderer draws at, keeping its parameters and its forced level.
void switch_mode(const DynresHostOps &ops, int active, Holds &h) {
    g_dynres.rt_mode = active;
    ops.render_thread_measure(active);
    GlRendererDynresStats stats{};
    ops.dynres_stats(&stats);
    const int floor = g_dynres.direct.floor, ceiling = g_dynres.direct.ceiling;
    if (active) {
        const DynrtParams p = g_dynres.rt.p;
        const int forced = g_dynres.rt.forced;
        dynrt_init(&g_dynres.rt, &p, floor, ceiling, stats.current);
        if (forced) dynrt_force(&g_dynres.rt, forced);
        take_rt_baselines(ops);
    } else {
        const DynresParams p = g_dynres.direct.p;
        const int forced = g_dynres.direct.forced;
        dynres_init(&g_dynres.direct, &p, floor, ceiling, stats.current);
        if (forced) dynres_force(&g_dynres.direct, forced);
    }
    if (!h.reason) h.reason = active ? "render thread started" : "render thread stopped";
    if (h.hold < 1.0) h.hold = 1.0;
}

void show_hold_reason(const Holds &h, double now, double hold_until) {
    if (h.reason)
        g_dynres.hold_reason = h.reason;
    else if (now >= hold_until)
        g_dynres.hold_reason = "";
}

// Test seam: PSX_DYNRES_FRAME_COST_FOR_TEST names a file holding milliseconds. While it holds a
// number from 0 to 1000, a directly drawn frame's work is taken as that many milliseconds times
// the square of the scale the renderer draws at, as a GPU bound by its pixel count would spend,
// and the frame as lasting its period, or its work when longer; the time the renderer's steps take
// is not learnt as what a step costs. The machine's own load is left out, so that a test decides
// the steps down and up by what it writes, however busy the machine running it. The answer is the
// milliseconds, or -1 while the seam is off; the file is read again at most four times a second.
double frame_cost_ms_for_test(double now) {
    static const char *path = std::getenv("PSX_DYNRES_FRAME_COST_FOR_TEST");
    static double ms = -1, read_at = -1e9;
    if (!path || !*path) return -1;
    if (now - read_at >= 0.25 || now < read_at) {
        read_at = now;
        ms = -1;
        std::vector<uint8_t> text;
        bool more = false;
        std::string err;
        if (Velkaroth::platform::read_file_head(path, 31, text, more, err) ==
            Velkaroth::platform::ReadStatus::ok) {
            text.push_back(0);
            const char *begin = reinterpret_cast<const char *>(text.data());
            char *end = nullptr;
            const double v = std::strtod(begin, &end);
            if (end != begin && v >= 0 && v <= 1000) ms = v;
        }
    }
    return ms;
}

const char *reason_now(const char *reason, double reason_t, double now) {
    return reason_t == now ? reason : "";
}

int direct_frame(double now, double period, double wall, double busy, const Holds &h) {
    DynresState &st = g_dynres.direct;
    if (h.hold > 0) dynres_hold(&st, now, h.hold);
    show_hold_reason(h, now, st.hold_until);
    const DynresSample s{period, wall, busy, h.held};
    const int level = dynres_sample(&st, now, &s);
    if (g_dynres.trace && st.windows != g_dynres.trace_windows_direct) {
        g_dynres.trace_windows_direct = st.windows;
        std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%d,%.2f,%s\n", now - g_dynres.trace_t0, level,
                     st.last_load, st.last_late, st.last_hz,
                     reason_now(st.last_reason, st.last_reason_t, now));
        std::fflush(g_dynres.trace);
    }
    return level;
}

int rt_frame(const DynresHostOps &ops, double now, double period, double wall, Holds h) {
    DynrtState &st = g_dynres.rt;
    if (h.reason && (!std::strcmp(h.reason, "savestate load") || !std::strcmp(h.reason, "game entry") ||
                     !std::strcmp(h.reason, "window resize")))
        dynrt_arm_descent(&st);
    if (h.short_capable && h.hold > 0.5) h.hold = 0.5;
    if (h.hold > 0) dynrt_hold(&st, now, h.hold);
    show_hold_reason(h, now, st.hold_until);

    u64 costs[6] = {};
    ops.render_thread_costs(costs);
    RtStats rs{};
    ops.rt_stats(&rs);
    u64 d[6];
    for (int i = 0; i < 6; ++i)
        d[i] = growth(costs[i], g_dynres.prev_rt_costs[i]);
    const u64 waited = growth(rs.frame_wait_ns, g_dynres.prev_rt_frame_wait_ns) +
                       growth(rs.space_wait_ns, g_dynres.prev_rt_space_wait_ns);
    std::memcpy(g_dynres.prev_rt_costs, costs, sizeof costs);
    g_dynres.prev_rt_frame_wait_ns = rs.frame_wait_ns;
    g_dynres.prev_rt_space_wait_ns = rs.space_wait_ns;
    const int measured = d[0] > u64(INT_MAX) ? INT_MAX : int(d[0]);
    const double gpu_s = double(d[1]) * 1e-9, blocked = double(waited) * 1e-9;
    g_dynres.rt_cpu_ms_sum += double(d[2]) * 1e-6;
    g_dynres.rt_gpu_ms_sum += double(d[3]) * 1e-6;
    g_dynres.rt_frames_sum += d[0];
    g_dynres.rt_gpu_frames_sum += d[4];

    // Generated in-between frames cost GPU time the guest's frames did not cause.
    u64 generated = 0, gen_measured = 0, gen_ns = 0;
    ops.frame_gen_costs(&generated, &gen_measured, &gen_ns);
    if (gen_measured > g_dynres.prev_fg_measured)
        g_dynres.fg_cost = double(growth(gen_ns, g_dynres.prev_fg_cost_ns)) * 1e-9 /
                           double(gen_measured - g_dynres.prev_fg_measured);
    g_dynres.fg_pending += double(growth(generated, g_dynres.prev_fg_generated)) * g_dynres.fg_cost;
    g_dynres.prev_fg_generated = generated;
    g_dynres.prev_fg_measured = gen_measured;
    g_dynres.prev_fg_cost_ns = gen_ns;
    double gen = 0;
    if (h.held)
        g_dynres.fg_pending = 0;
    else if (measured >= 1) {
        gen = g_dynres.fg_pending;
        g_dynres.fg_pending = 0;
    }

    const int before = st.level;
    const DynrtSample s{period, wall, measured, gpu_s + gen, blocked, h.held, gen};
    const int level = dynrt_sample(&st, now, &s);
    if (level < before)
        ops.frame_gen_hold(0, 0.25);
    else if (st.over_count > 0 && st.last_load_real >= 1 - st.p.budget_margin)
        ops.frame_gen_hold(1, 0.1);

    if (st.windows != g_dynres.trace_windows_rt) {
        g_dynres.trace_windows_rt = st.windows;
        g_dynres.rt_cpu_ms =
            g_dynres.rt_frames_sum ? g_dynres.rt_cpu_ms_sum / double(g_dynres.rt_frames_sum) : 0;
        g_dynres.rt_gpu_ms =
            g_dynres.rt_gpu_frames_sum ? g_dynres.rt_gpu_ms_sum / double(g_dynres.rt_gpu_frames_sum) : 0;
        g_dynres.rt_cpu_ms_sum = g_dynres.rt_gpu_ms_sum = 0;
        g_dynres.rt_frames_sum = g_dynres.rt_gpu_frames_sum = 0;
        if (g_dynres.trace) {
            if (!s_trace.rt_header) {
                std::fputs(kRtTraceHeader, g_dynres.trace);
                s_trace.rt_header = true;
            }
            std::fprintf(g_dynres.trace, "%.3f,%d,%.3f,%.3f,%.2f,%.2f,%.2f,%d,%s\n", now - g_dynres.trace_t0,
                         level, st.last_load, st.last_bp, st.last_guest_hz, g_dynres.rt_cpu_ms,
                         g_dynres.rt_gpu_ms, st.guest_bound,
                         reason_now(st.last_reason, st.last_reason_t, now));
            std::fflush(g_dynres.trace);
        }
    }
    return level;
}

} // namespace

const DynresHostOps &dynres_ops() { return *s_ops; }

double dynres_now_s() {
    const u64 f = s_ops->frequency();
    return f ? double(s_ops->counter()) / double(f) : 0;
}

bool dynres_wanted() {
    if (const char *v = std::getenv("PSX_DYNRES")) return v[0] && v[0] != '0';
    return g_video_dynres != 0;
}

int dynres_ref_lines() { return g_video_ref_lines > 0 ? g_video_ref_lines : 240; }

extern "C" {

const DynresHostOps *dynres_host_ops_default(void) { return &s_default_ops; }
void dynres_set_host_ops_for_test(const DynresHostOps *ops) { s_ops = ops ? ops : &s_default_ops; }

void dynres_setup(void) {
    g_dynres.trace = nullptr;
    const u64 pacing_total = g_dynres.pacing_total;
    g_dynres = DynresModule{};
    g_dynres.pacing_total = pacing_total;
    g_dynres.hold_reason = "";
    if (!g_gl_active) return;
    const DynresHostOps &ops = dynres_ops();
    const int ceiling = ops.ceiling();
    if (ceiling <= 1) {
        if (dynres_wanted())
            std::printf("velkaroth: dynamic resolution off: the internal scale is fixed here (1x, the "
                        "high-resolution "
                        "window, or dual raster)\n");
        return;
    }
    const int floor = floor_level(ceiling);
    dynres_init(&g_dynres.direct, nullptr, floor, ceiling, ceiling);
    dynrt_init(&g_dynres.rt, nullptr, floor, ceiling, ceiling);
    const int lo = g_dynres.direct.floor, hi = g_dynres.direct.ceiling;
    g_dynres.enabled = lo < hi;

    if (const char *v = std::getenv("PSX_DYNRES_FORCE"); v && *v) {
        if (const int level = positive_int(v)) {
            g_dynres.enabled = 1;
            dynres_force(&g_dynres.direct, level);
            dynrt_force(&g_dynres.rt, level);
            ops.step_now(g_dynres.direct.level);
        } else {
            std::printf("velkaroth: PSX_DYNRES_FORCE=%s ignored (not a positive integer)\n", v);
        }
    }

    const double now = dynres_now_s();
    if (const char *path = std::getenv("PSX_DYNRES_TRACE"); path && *path) {
        if (trace_open(path, now)) g_dynres.trace = s_trace.file;
    } else {
        trace_close();
    }
    g_dynres.trace_t0 = g_dynres.trace ? s_trace.t0 : now;
    const int ref = dynres_ref_lines();
    std::printf("velkaroth: dynamic resolution %s: %dx..%dx (%d..%d lines)\n",
                lo < hi ? "on" : "inert (floor = ceiling)", lo, hi, lo * ref, hi * ref);
}

void dynres_apply_level(int level) {
    const DynresHostOps &ops = dynres_ops();
    GlRendererDynresStats stats{};
    ops.dynres_stats(&stats);
    if (level == stats.current) return;
    const u64 t0 = ops.counter();
    const int ok = ops.step_now(level);
    const u64 ticks = growth(ops.counter(), t0);
    if (!ok) return;
    const u64 f = ops.frequency();
    const double seconds = f ? double(ticks) / double(f) : 0;
    if (frame_cost_ms_for_test(dynres_now_s()) < 0) dynres_note_step_cost(&g_dynres.direct, seconds);
    g_dynres.step_ticks += ticks;
    g_dynres.step_from = stats.current;
    g_dynres.step_to = level;
    g_dynres.step_ms = seconds * 1000;
    g_dynres.step_line_due = 1;
}

void dynres_frame_step(void) {
    if (!g_dynres.enabled || !g_gl_active) return;
    const DynresHostOps &ops = dynres_ops();
    const u64 t = ops.counter();
    GlDynresLedger led{};
    ops.host_ledger(&led);
    if (!g_dynres.prev_t) {
        g_dynres.prev_t = t;
        g_dynres.prev_ledger = led;
        g_dynres.prev_pacing = g_dynres.pacing_total;
        return;
    }
    const u64 f = ops.frequency();
    const auto secs = [f](u64 ticks) { return f ? double(ticks) / double(f) : 0.0; };
    const double now = secs(t);
    const double period = g_frame_period_ms > 0 ? g_frame_period_ms / 1000 : 0;
    const double wall = secs(growth(t, g_dynres.prev_t));
    const GlDynresLedger &old = g_dynres.prev_ledger;
    const double pass = secs(growth(led.pass_ticks, old.pass_ticks));
    const u64 pairs_n = growth(led.pairs, old.pairs);
    const double pairs =
        pairs_n >= 2 ? double(pairs_n - 1) / double(pairs_n) * secs(growth(led.pair_ticks, old.pair_ticks))
                     : 0;
    double swap = secs(growth(led.swap_ticks, old.swap_ticks));
    // A slow frame without render passes was not slowed by its swap: the swap waited for it.
    if (pass == 0 && period > 0 && wall > g_dynres.direct.p.late_ratio * period) swap = 0;
    const double pacing = secs(growth(g_dynres.pacing_total, g_dynres.prev_pacing));
    const double idle = secs(growth(led.pacing_sleep_ticks, old.pacing_sleep_ticks));
    const double step = secs(g_dynres.step_ticks);
    g_dynres.prev_t = t;
    g_dynres.prev_ledger = led;
    g_dynres.prev_pacing = g_dynres.pacing_total;
    g_dynres.step_ticks = 0;

    if (g_dynres.step_line_due) {
        g_dynres.step_line_due = 0;
        g_dynres.step_interval_ms = wall * 1000;
        if (g_dynres.trace) {
            std::fprintf(g_dynres.trace, "%.3f,%d,,,,step %d->%d %.2f ms interval %.2f ms\n",
                         now - g_dynres.trace_t0, g_dynres.step_to, g_dynres.step_from, g_dynres.step_to,
                         g_dynres.step_ms, g_dynres.step_interval_ms);
            std::fflush(g_dynres.trace);
        }
    }

    Holds h = frame_holds(ops);
    const int active = ops.render_thread_active() ? 1 : 0;
    if (active != g_dynres.rt_mode) switch_mode(ops, active, h);

    int level;
    if (g_dynres.rt_mode) {
        level = rt_frame(ops, now, period, wall, h);
    } else {
        double busy = wall - pacing - idle - swap - pass - pairs - step, frame_wall = wall;
        if (const double ms = frame_cost_ms_for_test(now); ms >= 0) {
            GlRendererDynresStats stats{};
            ops.dynres_stats(&stats);
            busy = ms / 1000 * stats.current * stats.current;
            frame_wall = busy > period ? busy : period;
        }
        level = direct_frame(now, period, frame_wall, busy > 0 ? busy : 0, h);
    }
    dynres_apply_level(level);
}

} // extern "C"
