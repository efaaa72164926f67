// Generated code against the same C built natively, on one CPU-bound program of the guest corpus
// (one binary per program, ROAD_BENCH_PROGRAM): guest instructions per second, the real-time
// factor against the console's 33.8688 MHz, and the native run of the same source side by side.
#include <benchmark/benchmark.h>

#include <string_view>

#if defined(ROAD_BENCH_EXE)

#include "../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "guest_host.h"
#include "native_corpus.h"

// Counting pass: slicing is off in the timed runs, and on for one run in which every block start
// reports its instruction count here.
extern "C" {
int g_psx_precise_slice;
int psx_slice_block_impl(CPUState *, u32, u32 block_insns, int);
}
static u64 s_counted_insns;
extern "C" int psx_slice_block_impl(CPUState *, u32, u32 block_insns, int) {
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
        g_psx_precise_slice = 1;
        run_guest();
        g_psx_precise_slice = 0;
        n = s_counted_insns;
    }
    return n;
}

static void BM_Generated(benchmark::State &state) {
    const u64 insns = guest_instructions();
    u64 cycles = 0;
    for (auto _ : state) {
        state.PauseTiming();
        psx_guest_time_test_support_reset();
        if (!psx_guest_host_boot(&s_ctx, ROAD_BENCH_ROM, ROAD_BENCH_EXE)) {
            state.SkipWithError("boot failed");
            return;
        }
        state.ResumeTiming();
        psx_scheduler_run(&s_ctx);
        cycles = psx_cycle_count + g_psx_cyc_batch;
        int code = 0;
        if (!psx_builtin_bios_exit_code(&code) || code != 0) state.SkipWithError("program did not end well");
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["guest_insns"] = static_cast<double>(insns);
    state.counters["guest_cycles"] = static_cast<double>(cycles);
    state.counters["insns_per_s"] = benchmark::Counter(static_cast<double>(insns) * runs, benchmark::Counter::kIsRate);
    // Seconds of console time per second of host time.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(cycles) * runs / k_console_hz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Generated)->Unit(benchmark::kMillisecond);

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
