// Idle skipping on a guest spin-wait: the interrupt-counting corpus program, which spends most of
// its guest time waiting in a loop for its handlers, run as generated code with idle skipping off
// and on. Host time per run, and the guest cycles the detector skipped.
#include <benchmark/benchmark.h>

#include "../runtime/core/cycles_internal.h"
#include "core/builtin_bios.h"
#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "guest_host.h"

static CPUState s_ctx;

static void BM_SpinWait(benchmark::State &state) {
    const bool idle = state.range(0) != 0;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                    &g_guest_last_store_val);
    u64 cycles = 0, skipped = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g_idle_skip_enabled = idle ? 1 : 0;
        g_idle_skip_cycles = 0;
        psx_guest_time_test_support_reset();
        if (!psx_guest_host_boot(&s_ctx, IDLE_BENCH_ROM, IDLE_BENCH_EXE)) {
            state.SkipWithError("boot failed");
            return;
        }
        state.ResumeTiming();
        psx_scheduler_run(&s_ctx);
        state.PauseTiming();
        cycles = psx_cycle_count + g_psx_cyc_batch;
        skipped = g_idle_skip_cycles;
        int code = 0;
        if (!psx_builtin_bios_exit_code(&code) || code != 0) state.SkipWithError("program did not end well");
        state.ResumeTiming();
    }
    g_idle_skip_enabled = -1;
    state.counters["guest_cycles"] = static_cast<double>(cycles);
    state.counters["skipped_cycles"] = static_cast<double>(skipped);
    state.counters["guest_Hz"] =
        benchmark::Counter(static_cast<double>(cycles), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SpinWait)->ArgName("idle_skip")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
