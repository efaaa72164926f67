// The memory watches' per-access cost: the RAM read watch's hook for a read outside its range
// and for one recorded. Beside them the modified-code commands: freeze_check with the
// widest window, and the resident set after 1,000 rounds of the log and stats replies against
// its value after the first 10 (their texts are freed after each reply).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "debug_internal.h"
#include "debug_watch.h"

namespace {

void BM_DebugWatchReadHook(benchmark::State &state) {
    const bool recorded = state.range(0) != 0;
    debug_read_records_alloc();
    debug_read_watch_arm(0x1000u, 0x1004u);
    debug_record_frame_arm(recorded ? static_cast<i64>(s_frame_count) : -1);
    for (auto _ : state) {
        debug_server_trace_ram_read_watch(recorded ? 0x1000u : 0x2000u, 0x12345678u);
        if (recorded) debug_record_frame_arm(static_cast<i64>(s_frame_count)); // keep below the cap
    }
    debug_read_watch_arm(0, 0);
    debug_record_frame_arm(-1);
}
BENCHMARK(BM_DebugWatchReadHook)->Arg(0)->Arg(1)->ArgNames({"recorded"});

void BM_DebugWatchFreezeCheck(benchmark::State &state) {
    debug_reply_alloc();
    for (auto _ : state)
        debug_server_run_line_for_test(R"({"cmd":"freeze_check","window":65536,"id":1})");
}
BENCHMARK(BM_DebugWatchFreezeCheck)->Unit(benchmark::kMicrosecond);

// Resident pages in KiB; 0 where the system does not tell.
double resident_kib() {
#if defined(__linux__)
    FILE *f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    unsigned long size = 0, resident = 0;
    const int got = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    return got == 2 ? static_cast<double>(resident) * 4.0 : 0;
#else
    return 0;
#endif
}

void BM_DebugWatchLogReplyMemory(benchmark::State &state) {
    debug_reply_alloc();
    const char *const lines[] = {
        R"({"cmd":"dirty_block_log","id":1})", R"({"cmd":"dirty_flow_log","id":2})",
        R"({"cmd":"dirty_insn_log","id":3})", R"({"cmd":"dirty_ram_stats","id":4})",
    };
    double after10 = 0, after1000 = 0;
    for (auto _ : state) {
        for (int round = 1; round <= 1000; ++round) {
            for (const char *line : lines)
                debug_server_run_line_for_test(line);
            if (round == 10) after10 = resident_kib();
        }
        after1000 = resident_kib();
    }
    state.counters["rss_growth_kib"] = after1000 - after10;
}
BENCHMARK(BM_DebugWatchLogReplyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
