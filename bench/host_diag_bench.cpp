// The host frame loop's diagnostics and dynamic resolution: the per-frame feed against the scripted
// fake renderer (windows closing every 32 frames included), a window close of each controller,
// and the status members written into a 4 KiB buffer. Every allocation is counted;
// allocs_per_iter must stay 0.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "dynres.h"
#include "fakes/fake_dynres_host.h"
#include "host.h"

namespace {
long s_allocations = 0;
void *counted(std::size_t n) {
    ++s_allocations;
    return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void release(void *p) { std::free(p); }
} // namespace

void *operator new(std::size_t n) {
    void *p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) {
    void *p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace {

using fake_dynres::g_script;
constexpr u64 kP = 15625000; // 1/64 s in ticks of the fake's nanosecond counter
constexpr double P = 1.0 / 64;

void report(benchmark::State &state, long before) {
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(s_allocations - before), benchmark::Counter::kAvgIterations);
}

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
    const long before = s_allocations;
    for (auto _ : state) {
        g_script.ticks += kP;
        g_script.ledger.swap_ticks += 100000;
        ++g_script.ledger.swaps;
        dynres_note_pacing_wait(kP / 2);
        dynres_frame_step();
    }
    report(state, before);
    state.counters["windows"] = static_cast<double>(g_dynres.direct.windows);
}
BENCHMARK(BM_DynresFrameStep);

void BM_DynresFrameStepRenderThread(benchmark::State &state) {
    start_feed(true);
    const long before = s_allocations;
    for (auto _ : state) {
        g_script.rt_costs[0] += 1;
        g_script.rt_costs[1] += kP / 2;
        g_script.rt_costs[4] += 1;
        g_script.ticks += kP;
        dynres_frame_step();
    }
    report(state, before);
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
    const long before = s_allocations;
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&st), &ready, sizeof st);
        benchmark::DoNotOptimize(dynres_sample(&st, now + P, &s));
    }
    report(state, before);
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
    const long before = s_allocations;
    for (auto _ : state) {
        std::memcpy(static_cast<void *>(&st), &ready, sizeof st);
        benchmark::DoNotOptimize(dynrt_sample(&st, now + P, &s));
    }
    report(state, before);
    state.counters["closed"] = static_cast<double>(st.windows);
}
BENCHMARK(BM_DynresWindowCloseRenderThread);

void BM_DynresStatusJson(benchmark::State &state) {
    start_feed(false);
    for (int l = 1; l <= 4; ++l)
        g_dynres.direct.up_blocked_until[l] = 1e6;
    char buf[4096];
    const long before = s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_dynres_status_json(buf, sizeof buf));
    report(state, before);
}
BENCHMARK(BM_DynresStatusJson);

} // namespace
