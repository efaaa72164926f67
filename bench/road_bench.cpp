// Generated code against the interpreter and against the same C built natively, on one CPU-bound
// program of the guest corpus (one binary per program, ROAD_BENCH_PROGRAM): guest instructions per
// second, the real-time factor against the console's 33.8688 MHz, and the interpreter's speed as a
// fraction of generated code's, side by side.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#if defined(ROAD_BENCH_EXE)

#include "../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/code_change.h"
#include "core/cycles.h"
#include "core/slicing.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "native_corpus.h"

// Counting pass: slicing is off in the timed runs, and on for one run in which every block start
// reports its instruction count here (the generated code's calls are wrapped at link time).
static u64 s_counted_insns;
extern "C" int __wrap_psx_slice_block_impl(CPUState *, u32, u32 block_insns, int) {
    s_counted_insns += block_insns;
    return 0;
}

static CPUState s_ctx;
static constexpr double k_console_hz = 33868800.0;

static u64 run_guest(void) {
    psx_guest_time_test_support_reset();
    if (!psx_guest_host_boot(&s_ctx, ROAD_BENCH_ROM, ROAD_BENCH_EXE)) return 0;
    psx_scheduler_run(&s_ctx);
    return psx_cycle_count + g_psx_cyc_batch;
}

static u64 guest_instructions(void) {
    static u64 n;
    if (n == 0) {
        s_counted_insns = 0;
        setenv("PSX_PRECISE_SLICE", "1", 1); // the boot reads the switch
        run_guest();
        unsetenv("PSX_PRECISE_SLICE");
        g_psx_precise_slice = 0;
        n = s_counted_insns;
    }
    return n;
}

static double s_generated_seconds_per_run; // left by BM_Generated for the interpreter's ratio

// One timed road run per iteration; answers host seconds per run.
static double run_road(benchmark::State &state, bool interpreted) {
    const u64 insns = guest_instructions();
    dirty_ram_force_interp_override(interpreted ? 1 : 0);
    u64 cycles = 0;
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_guest_time_test_support_reset();
        if (!psx_guest_host_boot(&s_ctx, ROAD_BENCH_ROM, ROAD_BENCH_EXE)) {
            state.SkipWithError("boot failed");
            dirty_ram_force_interp_override(-1);
            return 0;
        }
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        psx_scheduler_run(&s_ctx);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        cycles = psx_cycle_count + g_psx_cyc_batch;
        int code = 0;
        if (!psx_builtin_bios_exit_code(&code) || code != 0) state.SkipWithError("program did not end well");
    }
    dirty_ram_force_interp_override(-1);
    const double runs = static_cast<double>(state.iterations());
    state.counters["guest_insns"] = static_cast<double>(insns);
    state.counters["guest_cycles"] = static_cast<double>(cycles);
    state.counters["insns_per_s"] = benchmark::Counter(static_cast<double>(insns) * runs, benchmark::Counter::kIsRate);
    // Seconds of console time per second of host time.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(cycles) * runs / k_console_hz, benchmark::Counter::kIsRate);
    return runs > 0 ? seconds / runs : 0;
}

static void BM_Generated(benchmark::State &state) { s_generated_seconds_per_run = run_road(state, false); }
BENCHMARK(BM_Generated)->Unit(benchmark::kMillisecond);

// Every game address interpreted; target: at least 3 times real time.
static void BM_Interpreted(benchmark::State &state) {
    const double per_run = run_road(state, true);
    if (per_run > 0 && s_generated_seconds_per_run > 0)
        state.counters["speed_vs_generated"] = s_generated_seconds_per_run / per_run;
}
BENCHMARK(BM_Interpreted)->Unit(benchmark::kMillisecond);

static void BM_Native(benchmark::State &state) {
    const psx_native_program *twin = nullptr;
    for (unsigned i = 0; i < psx_native_corpus_count; ++i)
        if (std::string_view(psx_native_corpus[i].name) == ROAD_BENCH_PROGRAM) twin = &psx_native_corpus[i];
    if (!twin) {
        state.SkipWithError("no native twin");
        return;
    }
    static u32 out[1024];
    const u64 insns = guest_instructions();
    for (auto _ : state) {
        benchmark::DoNotOptimize(twin->run(out));
        benchmark::ClobberMemory();
    }
    const double runs = static_cast<double>(state.iterations());
    // The same work expressed in the guest's instructions, for the side-by-side rate.
    state.counters["guest_insns_per_s"] =
        benchmark::Counter(static_cast<double>(insns) * runs, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Native)->Unit(benchmark::kMillisecond);

#else

static void BM_RoadUnavailable(benchmark::State &state) {
    for (auto _ : state) {
    }
    state.SkipWithError("built without the guest corpus (PSX_BUILD_GUEST=OFF)");
}
BENCHMARK(BM_RoadUnavailable);

#endif
