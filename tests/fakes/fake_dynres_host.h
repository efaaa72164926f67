// A scripted renderer and host for dynamic resolution: a clock the test moves, ledgers, render-
// thread and frame-generation counters it sets, a display, the game-start and window state, and a
// renderer that takes or refuses steps and can make a step take time. Header only, so that the
// benchmark uses the same fake; install() resets the script and puts the table in force.
#ifndef PSX_TESTS_FAKE_DYNRES_HOST_H
#define PSX_TESTS_FAKE_DYNRES_HOST_H

#include "dynres.h"

namespace fake_dynres {

struct Script {
    u64 ticks = 1000000000ull; // counter ticks: nanoseconds unless frequency says otherwise
    u64 frequency = 1000000000ull;
    GlDynresLedger ledger{};
    GlRendererDynresStats stats{}; // current and ceiling are the renderer's
    int ceiling = 4;               // what the renderer reports as its dynamic-resolution ceiling
    bool refuse_steps = false;
    u64 step_ticks = 0; // the clock moves this much while a step runs
    int steps = 0, last_step = 0;
    int rt_active = 0, measure = 0, measure_calls = 0;
    u64 rt_costs[6] = {};
    RtStats rt{};
    u64 fg_generated = 0, fg_measured = 0, fg_cost_ns = 0;
    int hold_calls[2] = {}; // frame-generation holds asked for, by kind
    double hold_seconds[2] = {};
    int last_hold_kind = -1;
    GpuDisplayInfo display{};
    int game_started = 1, mdec = 0, compiling = 0, fast_forward = 0;
    int win_w = 0, win_h = 0, display_h = 0;
};

inline Script g_script;

inline u64 counter() { return g_script.ticks; }
inline u64 frequency() { return g_script.frequency; }
inline void host_ledger(GlDynresLedger *out) { *out = g_script.ledger; }
inline void dynres_stats(GlRendererDynresStats *out) { *out = g_script.stats; }
inline int ceiling() { return g_script.ceiling; }
inline int step_now(int level) {
    Script &s = g_script;
    if (s.refuse_steps || s.stats.ceiling < 1) return 0;
    const int to = level < 1 ? 1 : level > s.stats.ceiling ? s.stats.ceiling : level;
    s.ticks += s.step_ticks;
    s.stats.from_scale = s.stats.current;
    s.stats.to_scale = to;
    s.stats.current = to;
    ++s.stats.steps;
    ++s.steps;
    s.last_step = level;
    return 1;
}
inline int render_thread_active() { return g_script.rt_active; }
inline int render_thread_measure(int on) {
    const int was = g_script.measure;
    g_script.measure = on;
    ++g_script.measure_calls;
    return was;
}
inline void render_thread_costs(u64 out[6]) {
    for (int i = 0; i < 6; ++i)
        out[i] = g_script.rt_costs[i];
}
inline void rt_stats(RtStats *out) { *out = g_script.rt; }
inline u64 frame_gen_costs(u64 *generated, u64 *measured, u64 *cost_ns) {
    if (generated) *generated = g_script.fg_generated;
    if (measured) *measured = g_script.fg_measured;
    if (cost_ns) *cost_ns = g_script.fg_cost_ns;
    return g_script.fg_cost_ns;
}
inline void frame_gen_hold(int kind, double seconds) {
    Script &s = g_script;
    if (kind < 0 || kind > 1) return;
    ++s.hold_calls[kind];
    s.hold_seconds[kind] = seconds;
    s.last_hold_kind = kind;
}
inline void display_info(GpuDisplayInfo *out) { *out = g_script.display; }
inline int game_started() { return g_script.game_started; }
inline int mdec_recent(int) { return g_script.mdec; }
inline int overlay_compile_busy() { return g_script.compiling; }
inline int fast_forward() { return g_script.fast_forward; }
inline void window_pixel_size(int *w, int *h) {
    *w = g_script.win_w;
    *h = g_script.win_h;
}
inline int display_px_h() { return g_script.display_h; }

inline const DynresHostOps k_ops = {counter,
                                    frequency,
                                    host_ledger,
                                    dynres_stats,
                                    ceiling,
                                    step_now,
                                    render_thread_active,
                                    render_thread_measure,
                                    render_thread_costs,
                                    rt_stats,
                                    frame_gen_costs,
                                    frame_gen_hold,
                                    display_info,
                                    game_started,
                                    mdec_recent,
                                    overlay_compile_busy,
                                    fast_forward,
                                    window_pixel_size,
                                    display_px_h};

// A renderer allocated at scale `ceiling` and drawing at it.
inline void install(int ceiling = 4) {
    g_script = Script{};
    g_script.ceiling = ceiling;
    g_script.stats.current = g_script.stats.ceiling = ceiling;
    dynres_set_host_ops_for_test(&k_ops);
}

} // namespace fake_dynres

#endif
