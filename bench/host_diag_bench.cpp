// The host frame loop's per-vblank policy work: the mod rumble rule the rumble step runs every
// frame, and a whole mod activation's reset with no plugins; and dynamic resolution: the per-frame
// feed against the scripted fake renderer (windows closing every 32 frames included), a window
// close of each controller, and the status members written into a 4 KiB buffer. Every allocation
// is counted; allocs_per_iter must stay 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "counting_allocator.h"
#include "dynres.h"
#include "fakes/fake_dynres_host.h"
#include "host.h"

namespace {

void BM_ModRumbleRule(benchmark::State &state) {
    psx_mod_set_host_rumble(0, 1, 90);
    const long before = bench_alloc::s_allocations;
    u8 small = 0, large = 0;
    for (auto _ : state) {
        ++g_rumble_vblank; // ages the request through its seven vblanks and past them
        if ((g_rumble_vblank & 15) == 0) g_mod_rumble.stamp = g_rumble_vblank;
        small = 0, large = static_cast<u8>(g_rumble_vblank);
        psx_mod_rumble_apply(&small, &large);
        benchmark::DoNotOptimize(small);
        benchmark::DoNotOptimize(large);
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModRumbleRule);

void BM_ModSessionReset(benchmark::State &state) {
    int mode = 1;
    apply_mod_session_plan(&mode, false); // the baseline is taken once, outside the loop
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        mode = 1;
        benchmark::DoNotOptimize(apply_mod_session_plan(&mode, false));
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModSessionReset);

using fake_dynres::g_script;
constexpr u64 kP = 15625000; // 1/64 s in ticks of the fake's nanosecond counter
constexpr double P = 1.0 / 64;

// Dynamic resolution running on a fake renderer allocated at 4x, past the game-entry hold.
void start_feed(bool render_thread) {
    unsetenv("PSX_DYNRES_FORCE");
    unsetenv("PSX_DYNRES_TRACE");
    fake_dynres::install(4);
    g_script.rt_active = render_thread;
    g_gl_active = 1;
    g_frame_period_ms = 15.625;
    g_video_dynres_min = 240;
    dynres_setup(); // its one line goes out with the figures
    for (int i = 0; i < 400; ++i) {
        g_script.ticks += kP;
        dynres_note_pacing_wait(kP / 2);
        dynres_frame_step();
    }
}

void BM_DynresFrameStep(benchmark::State &state) {
    start_feed(false);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        g_script.ticks += kP;
        g_script.ledger.swap_ticks += 100000;
        ++g_script.ledger.swaps;
        dynres_note_pacing_wait(kP / 2);
        dynres_frame_step();
    }
    bench_alloc::report(state, before);
    state.counters["windows"] = static_cast<double>(g_dynres.direct.windows);
}
BENCHMARK(BM_DynresFrameStep);

void BM_DynresFrameStepRenderThread(benchmark::State &state) {
    start_feed(true);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        g_script.rt_costs[0] += 1;
        g_script.rt_costs[1] += kP / 2;
        g_script.rt_costs[4] += 1;
        g_script.ticks += kP;
        dynres_frame_step();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_DynresFrameStepRenderThread);

// The frame that closes a window, from a state holding the window's first 31 frames; the state is
// copied back before each close, and the copy is part of the figure.
void BM_DynresWindowCloseDirect(benchmark::State &state) {
    DynresState ready;
    dynres_init(&ready, nullptr, 1, 8, 6);
    double now = 10;
    const DynresSample s{P, P, 0.7 * P, 0};
    for (int i = 0; i < 31; ++i)
        dynres_sample(&ready, now += P, &s);
    DynresState st;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&st), &ready, sizeof st);
        benchmark::DoNotOptimize(dynres_sample(&st, now + P, &s));
    }
    bench_alloc::report(state, before);
    state.counters["closed"] = static_cast<double>(st.windows);
}
BENCHMARK(BM_DynresWindowCloseDirect);

void BM_DynresWindowCloseRenderThread(benchmark::State &state) {
    DynrtState ready;
    dynrt_init(&ready, nullptr, 1, 8, 6);
    double now = 10;
    const DynrtSample s{P, P, 1, 0.7 * P, 0, 0, 0};
    for (int i = 0; i < 15; ++i)
        dynrt_sample(&ready, now += P, &s);
    DynrtState st;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&st), &ready, sizeof st);
        benchmark::DoNotOptimize(dynrt_sample(&st, now + P, &s));
    }
    bench_alloc::report(state, before);
    state.counters["closed"] = static_cast<double>(st.windows);
}
BENCHMARK(BM_DynresWindowCloseRenderThread);

void BM_DynresStatusJson(benchmark::State &state) {
    start_feed(false);
    for (int l = 1; l <= 4; ++l)
        g_dynres.direct.up_blocked_until[l] = 1e6;
    char buf[4096];
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_dynres_status_json(buf, sizeof buf));
    bench_alloc::report(state, before);
}
BENCHMARK(BM_DynresStatusJson);

} // namespace
