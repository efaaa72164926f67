// The host frame loop's per-vblank policy work: the mod rumble rule the rumble step runs every
// frame, and a whole mod activation's reset with no plugins. Every allocation is counted;
// allocs_per_iter must stay 0.
#include <benchmark/benchmark.h>

#include "host.h"
#include "counting_allocator.h"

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

} // namespace
