// The mod runtime's dispatch costs on the paths the engines take: a function entry among 1,000
// entry hooks (a miss and a hit with one empty callback), a memory-address miss, the override hook
// with four guard words and a trivial replacement, the counter table's first and 128th names, and
// the sound overlay with two plugins on a 1,024-frame block. A session is set up as start-up does
// it: a plan with the benchmark's plugins installed and activated. Allocations are counted.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "core/memory.h"
#include "counting_allocator.h"
#include "mod_runtime_internal.h"
#include "spu_internal.h"

namespace {

using namespace VelkarothV4;

constexpr u32 kHooks = 1000;
constexpr u32 kFirst = 0x80040000u; // entry hooks every 16 bytes from here
constexpr u32 kLoad = 0x80030000u;  // an instruction hook's load; the benchmark asks elsewhere
constexpr u32 kOverride = 0x80050000u;
constexpr u32 kGuard[4] = {0x27BDFFE8u, 0xAFBF0010u, 0x00000000u, 0x03E00008u};

int s_ready = 0;

u64 s_entries = 0;
void empty_entry(CPUState *, u32) { ++s_entries; }
int replacement(CPUState *) { return 1; }
void swap(i16 *s, u32 frames) {
    for (u32 i = 0; i < frames; ++i)
        std::swap(s[2 * i], s[2 * i + 1]);
}
void halve(i16 *s, u32 frames) {
    for (u32 i = 0; i < 2 * frames; ++i)
        s[i] = i16(s[i] / 2);
}

// One session for every benchmark: registered before the plan is installed and activated.
bool session() {
    if (s_ready) return s_ready > 0;
    s_ready = -1;
    for (u32 i = 0; i < kHooks; ++i)
        mod_register_function_entry_plugin("bench.entry", kFirst + 16 * i, empty_entry);
    mod_register_memory_address_plugin("bench.entry", kLoad, 0x8C880004u,
                                       [](const CPUState *, u32, u32, u32 a) { return a; });
    mod_register_pcm_plugin("bench.swap", swap);
    mod_register_pcm_plugin("bench.halve", halve);
    const std::filesystem::path root = std::filesystem::temp_directory_path() / "psx_mods_hooks_bench";
    std::filesystem::create_directories(root);
    std::string error;
    if (!mod_runtime_initialize(root, "BENCH-00001", 0x80010000u, {}, &error)) {
        std::fprintf(stderr, "mods_hooks_bench: %s\n", error.c_str());
        return false;
    }
    ModResolution r;
    r.ok = true;
    r.fingerprint = std::string(64, 'b');
    r.plugins = {{"bench.entry", "bench", "entry"},
                 {"bench.swap", "bench", "swap"},
                 {"bench.halve", "bench", "halve"}};
    if (!install_plan(std::move(r), false, false, &error)) {
        std::fprintf(stderr, "mods_hooks_bench: %s\n", error.c_str());
        return false;
    }
    mod_runtime_activate_plugins();
    if (mod_runtime_activation_error()) return false;
    for (u32 i = 0; i < 4; ++i)
        psx_write_word_raw(kOverride + 4 * i, kGuard[i]);
    if (func_override_add_guarded("bench.override", kOverride, replacement, kGuard, 4, -1) != 0) return false;
    func_override_install();
    s_ready = 1;
    return true;
}

void BM_ModHookEntryMiss(benchmark::State &state) {
    if (!session()) return state.SkipWithError("no session");
    CPUState cpu{};
    const long before = bench_alloc::s_allocations;
    u32 pc = kFirst + 8; // between two hooks
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, pc));
        benchmark::ClobberMemory();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModHookEntryMiss);

void BM_ModHookEntryHit(benchmark::State &state) {
    if (!session()) return state.SkipWithError("no session");
    CPUState cpu{};
    const long before = bench_alloc::s_allocations;
    const u32 pc = kFirst + 16 * (kHooks / 2);
    const u64 entries = s_entries;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_mod_function_entry(&cpu, pc));
    bench_alloc::report(state, before);
    if (s_entries - entries != static_cast<u64>(state.iterations())) state.SkipWithError("the hook did not run every time");
    state.counters["hooks"] = g_psx_mod_function_entry_hooks;
}
BENCHMARK(BM_ModHookEntryHit);

void BM_ModHookMemoryAddressMiss(benchmark::State &state) {
    if (!session()) return state.SkipWithError("no session");
    CPUState cpu{};
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_mod_memory_address(&cpu, kLoad + 4, 0x8C880004u, 0x80100000u));
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModHookMemoryAddressMiss);

void BM_ModOverrideGuarded(benchmark::State &state) {
    if (!session()) return state.SkipWithError("no session");
    CPUState cpu{};
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(g_psx_func_override_hook(&cpu, kOverride & 0x1FFFFFFFu));
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModOverrideGuarded);

// The counter's first and 128th names of a full table, each from a buffer of its own.
void BM_ModCounter(benchmark::State &state) {
    if (!session()) return state.SkipWithError("no session");
    char name[32];
    for (int i = psx_mod_counters_snapshot(nullptr, nullptr, nullptr, 0, nullptr); i < 128; ++i) {
        std::snprintf(name, sizeof name, "bench.counter.%03d", i);
        psx_mod_counter_add(name, 1);
    }
    const char *names[128] = {};
    psx_mod_counters_snapshot(names, nullptr, nullptr, 128, nullptr);
    std::snprintf(name, sizeof name, "%s", names[state.range(0) - 1]);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        psx_mod_counter_add(name, 1);
        benchmark::ClobberMemory();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModCounter)->Arg(1)->Arg(128);

void BM_ModPcmTwoPlugins(benchmark::State &state) {
    if (!session() || !spu::pcm_overlay) return state.SkipWithError("no sound overlay");
    std::vector<i16> block(2 * 1024);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = i16(i * 37);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        spu::pcm_overlay(block.data(), 1024);
        benchmark::ClobberMemory();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_ModPcmTwoPlugins)->Unit(benchmark::kMicrosecond);

} // namespace
