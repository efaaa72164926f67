// BIOS calls from a guest loop through our BIOS's generated code: memcpy of 64 bytes, strlen of
// 32 characters and TestEvent, each called through the A0h/B0h vectors by a generated guest
// program (guest/tests/kbench.c), in calls per second of host time. TestEvent also runs once
// more with the host's event tier, which serves it natively.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "../guest/include/psx/results.h"
#include "../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"

static CPUState s_ctx;
static constexpr u32 k_calls = 20000;

static void BM_BiosCalls(benchmark::State &state) {
    const u32 kind = static_cast<u32>(state.range(0));
    const bool hle = state.range(1) != 0;
    if (hle) ::setenv("PSX_BIOS_HLE", "1", 1);
    u32 *words = reinterpret_cast<u32 *>(memory_get_ram_ptr() + (PSX_RESULTS_ADDRESS & 0x1FFFFFu) + PSX_RESULTS_OFF_WORDS);
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_guest_time_test_support_reset();
        if (!psx_guest_host_boot(&s_ctx, BIOS_BENCH_ROM, BIOS_BENCH_EXE)) {
            state.SkipWithError("boot failed");
            break;
        }
        words = reinterpret_cast<u32 *>(memory_get_ram_ptr() + (PSX_RESULTS_ADDRESS & 0x1FFFFFu) + PSX_RESULTS_OFF_WORDS);
        words[0] = kind;
        words[1] = k_calls;
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        psx_scheduler_run(&s_ctx);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        int code = 0;
        if (!psx_builtin_bios_exit_code(&code) || code != 0 || words[2] != k_calls)
            state.SkipWithError("the program did not make its calls");
    }
    ::unsetenv("PSX_BIOS_HLE");
    const double calls = static_cast<double>(k_calls) * static_cast<double>(state.iterations());
    state.counters["calls_per_s"] = seconds > 0 ? calls / seconds : 0;
    state.counters["guest_cycles_per_call"] = static_cast<double>(psx_cycle_count + g_psx_cyc_batch) / k_calls;
}
BENCHMARK(BM_BiosCalls)
    ->ArgNames({"kind", "event_tier"})
    ->Args({0, 0})  // memcpy
    ->Args({1, 0})  // strlen
    ->Args({2, 0})  // TestEvent as BIOS code
    ->Args({2, 1})  // TestEvent by the event tier
    ->Unit(benchmark::kMillisecond);
