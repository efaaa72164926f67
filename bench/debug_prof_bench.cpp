// The profiling recorders on their hot paths: host_span_end from one and eight threads (every span
// long enough to be kept, so each pays the fetch-and-add and the slot's compare-and-swap), a span
// too short to keep, one host frame stamp (with the process counters it reads), and one pass of
// the phase sampler (bucket, totals, hot table); and one freeze heartbeat tick (sample, judgement,
// heartbeat file written, synced and renamed) in a scratch working folder.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "freeze_heartbeat.h"
#include "host_profile.h"

namespace {

void BM_HostSpanEnd(benchmark::State &state) {
    for (auto _ : state)
        host_span_end(16, 0, 1); // started at the clock's origin: always at least 50 us long
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HostSpanEnd)->Threads(1)->Threads(8)->UseRealTime();

void BM_HostSpanShort(benchmark::State &state) {
    for (auto _ : state) {
        const u64 t = host_span_begin();
        host_span_end(16, t, 1);
    }
}
BENCHMARK(BM_HostSpanShort);

void BM_HostFrameStamp(benchmark::State &state) {
    u32 frame = 0;
    for (auto _ : state)
        host_frame_stamp(++frame, 0, 0);
}
BENCHMARK(BM_HostFrameStamp);

void BM_PhaseSamplerTick(benchmark::State &state) {
    u64 sec = 1000;
    u64 n = 0;
    for (auto _ : state)
        phase_sampler_tick(sec + (++n >> 10)); // a new second every 1,024 passes, as at 1 ms
}
BENCHMARK(BM_PhaseSamplerTick);

void BM_HeartbeatTick(benchmark::State &state) {
    const auto old = std::filesystem::current_path();
    char tmpl[] = "/tmp/psx_hb_bench_XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no scratch folder");
        return;
    }
    std::filesystem::current_path(tmpl);
    for (auto _ : state)
        freeze_heartbeat_tick_for_test();
    std::filesystem::current_path(old);
    std::filesystem::remove_all(tmpl);
}
BENCHMARK(BM_HeartbeatTick)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
