// Render passes: the state hash a verified pass takes twice over a 2 MiB machine, and the routing
// of one guest store made during a pass.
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

} // namespace
