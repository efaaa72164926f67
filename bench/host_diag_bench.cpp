// The host frame loop's per-vblank policy work: the mod rumble rule the rumble step runs every
// frame, and a whole mod activation's reset with no plugins; and dynamic resolution: the per-frame
// feed against the scripted fake renderer (windows closing every 32 frames included), a window
// close of each controller, and the status members written into a 4 KiB buffer. Every allocation
// is counted; allocs_per_iter must stay 0. And the frame loop's diagnostics rings: a present report,
// a latency mark and a GPU timeline note (hot paths, allocation-free), and the readers over full
// rings: cadence figures over 4096 intervals, the latency summary over 4096 frames, the frame trace
// as JSON over 2048 records, and a 1280 x 720 picture box-averaged into the present image ring.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "counting_allocator.h"
#include "dynres.h"
#include "fakes/fake_dynres_host.h"
#include "host.h"
#include "host_diag.h"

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

void BM_VideoTelemetryPresent(benchmark::State &state) {
    psx_video_telemetry_clear_for_test();
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        psx_video_telemetry_present(1);
    bench_alloc::report(state, before);
}
BENCHMARK(BM_VideoTelemetryPresent);

void BM_VideoTelemetryCadence4096(benchmark::State &state) {
    psx_video_telemetry_clear_for_test();
    u64 t = 0;
    for (int i = 0; i < 5000; ++i)
        psx_video_telemetry_present_at(1, t += 16000 + static_cast<u64>(i * 7919 % 2000));
    PsxPresentCadence c;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        psx_video_telemetry_cadence(0, 0, &c);
        benchmark::DoNotOptimize(c);
    }
    bench_alloc::report(state, before);
    state.counters["swaps"] = c.swaps;
}
BENCHMARK(BM_VideoTelemetryCadence4096)->Unit(benchmark::kMicrosecond);

void BM_LatencyRingMark(benchmark::State &state) {
    latency_ring_clear_for_test();
    latency_ring_frame_begin();
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(latency_ring_mark(2));
    bench_alloc::report(state, before);
}
BENCHMARK(BM_LatencyRingMark);

void BM_LatencyRingSummary4096(benchmark::State &state) {
    latency_ring_clear_for_test();
    for (int i = 0; i < 4096; ++i) {
        latency_ring_frame_begin();
        for (int phase = 1; phase <= 3; ++phase)
            latency_ring_mark(phase);
    }
    static char buf[4096];
    for (auto _ : state)
        benchmark::DoNotOptimize(latency_ring_summary_json(buf, sizeof buf, 4096));
}
BENCHMARK(BM_LatencyRingSummary4096)->Unit(benchmark::kMicrosecond);

void BM_GpuTimelineNote(benchmark::State &state) {
    gpu_timeline_clear_for_test();
    u32 i = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        gpu_timeline_note(1, ++i, 0);
    bench_alloc::report(state, before);
}
BENCHMARK(BM_GpuTimelineNote);

void BM_FrameTraceToJson2048(benchmark::State &state) {
    psx_frame_trace_clear_for_test();
    psx_frame_trace_set_enabled(1);
    for (int i = 0; i < 2048; ++i) {
        psx_frame_trace_open();
        for (int s = 0; s < 29; ++s)
            psx_frame_trace_add(s, static_cast<u64>(100 + s + i));
        psx_frame_trace_note("pair");
        psx_frame_trace_result(i % 3 != 0, static_cast<u64>(i), -1, i % 3 ? nullptr : "late");
        psx_frame_trace_commit();
    }
    std::vector<char> buf(static_cast<size_t>(psx_frame_trace_to_json(nullptr, 0, 0)) + 1);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_frame_trace_to_json(buf.data(), static_cast<int>(buf.size()), 0));
    bench_alloc::report(state, before);
    state.counters["bytes"] = static_cast<double>(buf.size());
    psx_frame_trace_clear_for_test();
}
BENCHMARK(BM_FrameTraceToJson2048)->Unit(benchmark::kMillisecond);

void BM_ImageRingPushArgb1280x720(benchmark::State &state) {
    present_image_ring_reset_for_test(nullptr);
    std::vector<u32> pic(1280u * 720u);
    for (size_t i = 0; i < pic.size(); ++i)
        pic[i] = static_cast<u32>(i * 2654435761u);
    present_image_ring_accepting(); // the store is allocated outside the loop
    int frame = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        present_image_ring_push_argb(++frame, pic.data(), 1280, 720, 1280);
    bench_alloc::report(state, before);
    present_image_ring_reset_for_test(nullptr);
}
BENCHMARK(BM_ImageRingPushArgb1280x720)->Unit(benchmark::kMicrosecond);

} // namespace
