// Speed of the guest-time hot paths: a main-RAM load through the inline fast path, a device
// register read through the bus (which first syncs the devices), and a cycle commit.
#include <benchmark/benchmark.h>

#include "core.h"
#include "core/cyc_inline.h"

namespace {

void reset_guest_time() {
    psx_ram_reset_size_request();
    psx_ram_apply_size_request();
    psx_cycles_reset_for_boot();
}

CPUState bench_ctx() {
    CPUState c{};
    c.last_load_reg = 32;
    c.pending_load_reg = 32;
    return c;
}

// As generated code runs it: inside a generated function, with a block exit every 16 loads.
void BM_RamLoadFastPath(benchmark::State &state) {
    reset_guest_time();
    CPUState ctx = bench_ctx();
    g_psx_cyc_bb_defer = 1;
    u32 i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_cyc_load_word(&ctx, 0x80010000u + (i & 0xFFCu), 4, 1u << 29));
        i += 4;
        if ((i & 63u) == 0) psx_cyc_batch_flush();
    }
    g_psx_cyc_bb_defer = 0;
    psx_cyc_batch_flush();
}
BENCHMARK(BM_RamLoadFastPath);

void BM_DeviceRegisterRead(benchmark::State &state) {
    reset_guest_time();
    for (auto _ : state) {
        benchmark::DoNotOptimize(psx_read_word(0x1F801074u)); // I_MASK
        psx_advance_cycles(1); // keep the devices one cycle behind, as guest code leaves them
    }
}
BENCHMARK(BM_DeviceRegisterRead);

void BM_CycleCommit(benchmark::State &state) {
    reset_guest_time();
    for (auto _ : state) {
        psx_advance_cycles(3);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CycleCommit);

} // namespace
