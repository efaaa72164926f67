// The native-overlay loop's costs on the emulation thread: a snapshot of 8 MiB RAM with its
// evidence and the whole-RAM evidence clear after it, writing a store of 2 MiB RAM with 64 windows,
// the per-frame compile step with nothing to do and the capture step between samples.
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>

#include "core/code_change.h"
#include "core/memory.h"
#include "debug.h"
#include "overlay_capture.h"
#include "overlays.h"
#include "scratch_dir.h"

namespace {

void mark_exec(u32 off) {
    g_dirty_ram_exec_pc_bitmap[off / 128] |= 1u << ((off / 4) & 31);
    g_dirty_ram_exec_page_bitmap[off / 131072] |= 1u << ((off / 4096) & 31);
}

void BM_CaptureSnapshot(benchmark::State &state) {
    g_psx_ram_size = 0x800000u;
    g_psx_ram_mask = 0x7FFFFFu;
    for (u32 off = 0x100000u; off < 0x800000u; off += 0x10000u)
        mark_exec(off);
    for (auto _ : state) {
        auto snap = ovl::capture_snapshot_create(0, 0x800000u);
        benchmark::DoNotOptimize(snap.get());
    }
    g_psx_ram_size = 0x200000u;
    g_psx_ram_mask = 0x1FFFFFu;
}
BENCHMARK(BM_CaptureSnapshot)->Unit(benchmark::kMillisecond);

void BM_CaptureEvidenceClear(benchmark::State &state) {
    for (auto _ : state) {
        ovl::capture_clear_all_evidence();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CaptureEvidenceClear)->Unit(benchmark::kMicrosecond);

void BM_CaptureStoreWrite(benchmark::State &state) {
    const std::filesystem::path store =
        benchsupport::scratch_dir("psx-capture-bench") / "overlay_captures.json";
    overlay_capture_set_path(store.c_str());
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    const u8 b[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x1F0000u, 4, b);
    for (u32 i = 0; i < 0x200000u; ++i)
        g_psx_ram[i] = static_cast<u8>(i * 13);
    for (u32 w = 0; w < 64; ++w) // 64 windows of two pages, 96 executed words each
        for (u32 k = 0; k < 96; ++k)
            mark_exec(0x100000u + w * 0x3000u + k * 64u);
    for (auto _ : state)
        benchmark::DoNotOptimize(overlay_capture_write_json());
    overlay_capture_reset_for_test();
    ovl::capture_clear_all_evidence();
}
BENCHMARK(BM_CaptureStoreWrite)->Unit(benchmark::kMillisecond);

void BM_AutocompilePoll(benchmark::State &state) {
    for (auto _ : state)
        autocompile_poll_main();
}
BENCHMARK(BM_AutocompilePoll);

void BM_AutocaptureTick(benchmark::State &state) {
    overlay_capture_set_enabled(1);
    fntrace_restore_game_started(1);
    const u8 b[4] = {1, 2, 3, 4};
    overlay_capture_on_dma(0x1F0000u, 4, b);
    overlay_autocapture_set_enabled(1);
    overlay_autocapture_tick(); // the first sample; the rest fall between samples
    for (auto _ : state)
        overlay_autocapture_tick();
    overlay_autocapture_reset_for_test(nullptr);
    overlay_capture_reset_for_test();
}
BENCHMARK(BM_AutocaptureTick);

} // namespace
