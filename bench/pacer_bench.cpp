// The frame pacer's lateness with real sleeping: 2,000 NTSC periods of 16.683 ms, each wait's end
// measured against the deadline it waited for. Targets: p50 <= 50 us, p99 <= 500 us. The run takes
// about 33 s of wall time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "host.h"

namespace {

void BM_FramePacer(benchmark::State &state) {
    const double period_ms = 1000.0 / 59.94;
    const u64 tps = frame_pacer_ticks_per_second();
    const u64 period = static_cast<u64>(period_ms / 1000.0 * static_cast<double>(tps));
    std::vector<double> late_us;
    late_us.reserve(static_cast<size_t>(state.max_iterations));
    FramePacer pacer{};
    frame_pacer_wait(&pacer, period_ms); // starts the schedule without waiting
    for (auto _ : state) {
        const u64 deadline = pacer.deadline;
        frame_pacer_wait(&pacer, period_ms);
        const u64 now = frame_pacer_counter_now();
        benchmark::DoNotOptimize(pacer.deadline);
        late_us.push_back(now > deadline ? static_cast<double>(now - deadline) * 1e6 / static_cast<double>(tps) : 0.0);
        if (pacer.deadline != deadline + period) state.SkipWithError("the pacer resynchronised");
    }
    std::sort(late_us.begin(), late_us.end());
    const auto pct = [&](double p) { return late_us[static_cast<size_t>(p * static_cast<double>(late_us.size() - 1))]; };
    state.counters["late_p50_us"] = pct(0.50);
    state.counters["late_p99_us"] = pct(0.99);
    state.counters["late_max_us"] = late_us.back();
}
BENCHMARK(BM_FramePacer)->Iterations(2000)->Unit(benchmark::kMillisecond);

} // namespace
