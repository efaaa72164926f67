// Render passes: the state hash a verified pass takes twice over a 2 MiB machine, the routing
// of one guest store made during a pass, and the plan of an interval.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "core/memory.h"
#include "cpu_state.h"
#include "passes_internal.h"
#include "present.h"

namespace {

void BM_StateHash(benchmark::State &state) {
    CPUState cpu{};
    psx_cpu_prepare(&cpu);
    std::memset(memory_get_ram_ptr(), 0x3C, memory_get_ram_bytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(state_hash(&cpu));
    state.counters["ram_bytes"] = memory_get_ram_bytes();
}
BENCHMARK(BM_StateHash)->Unit(benchmark::kMillisecond);

void BM_StoreRoute(benchmark::State &state) {
    std::vector<u8> ram(0x200000), pad(PSX_SCRATCHPAD_SIZE);
    RenderPassStoreContext ctx{ram.data(), 0x200000, pad.data(), PSX_SCRATCHPAD_SIZE, 0, nullptr};
    // A pass's mix: RAM words, scratchpad words, a dropped SPU store and a GPU port write.
    static const u32 kAddr[] = {0x80010000u, 0x1F800010u, 0x80020004u, 0x1F801D80u, 0x1F801810u, 0x801FFF00u};
    u32 i = 0, value = 0;
    for (auto _ : state) {
        const u32 addr = kAddr[i++ % 6] + (value & 0xFCu);
        benchmark::DoNotOptimize(render_pass_store_to(&ctx, addr, value++, 4));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreRoute);

// An interval with present slots every 1/100 of it: the walk stops at 64 candidates and 16 are
// spread over them.
void BM_PassPlan(benchmark::State &state) {
    RenderPassPlanInput in{};
    in.present_time = 5010;
    in.present_period = 10;
    in.interval_start = 5000;
    in.interval_length = 1000;
    in.budget = -1;
    in.cap = 16;
    u32 phases[16];
    u32 wanted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_pass_plan_phases(&in, phases, &wanted));
        benchmark::ClobberMemory();
    }
    state.counters["candidates"] = wanted;
}
BENCHMARK(BM_PassPlan);

} // namespace
