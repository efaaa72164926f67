// Speed of the GTE commands games issue most: a triple projection, triple lighting with depth
// cue, a matrix-vector product and the four-depth average, each on a realistic working set and
// without the latency charge (which belongs to the guest clock, not to the GTE).
#include <benchmark/benchmark.h>

#include <algorithm>

#include "gte.h"

namespace {

CPUState scene() {
    CPUState c{};
    const u32 data[] = {0xFF9C0064, 0x00000100, 0x0046FFE2, 0x00000300, 0x00050005, 0x00000800,
                        0x30806040, 0,          0x00000600, 0x00000100, 0x00000200, 0x00000300};
    for (u32 i = 0; i < sizeof data / sizeof data[0]; ++i)
        c.gte_data[i] = data[i];
    c.gte_data[16] = 0x200;
    c.gte_data[17] = 0x300;
    c.gte_data[18] = 0x400;
    c.gte_data[19] = 0x500;
    const u32 ctrl[] = {0x02001000, 0xFF00FD00, 0x04000F00, 0xFA000080, 0x00000E00, 0x40,  0xFFFFFF80, 0x1000,
                        0x02000800, 0x03000400, 0x01000900, 0x05000100, 0x00000C00, 0x200, 0x180,      0x100,
                        0x01000C00, 0x03000200, 0x01000A00, 0x02000050, 0x00000800, 0xC0,  0xA0,       0x80,
                        160 << 16,  120 << 16,  0x200,      0xFFFFFFC0, 0x01000000, 0x155, 0x100,      0};
    for (u32 i = 0; i < 32; ++i)
        c.gte_ctrl[i] = ctrl[i];
    return c;
}

void run_command(benchmark::State &state, u32 command) {
    const CPUState start = scene();
    CPUState c = start;
    for (auto _ : state) {
        psx_hle_gte_execute(&c, command);
        benchmark::DoNotOptimize(c.gte_data[14]);
        // Keep the inputs from drifting into saturation over millions of runs.
        std::copy(start.gte_data, start.gte_data + 12, c.gte_data);
    }
}

void BM_Rtpt(benchmark::State &state) { run_command(state, 0x0280030); }
void BM_Ncdt(benchmark::State &state) { run_command(state, 0x0F80416); }
void BM_Mvmva(benchmark::State &state) { run_command(state, 0x04A6012); }
void BM_Avsz4(benchmark::State &state) { run_command(state, 0x168002E); }
BENCHMARK(BM_Rtpt);
BENCHMARK(BM_Ncdt);
BENCHMARK(BM_Mvmva);
BENCHMARK(BM_Avsz4);

} // namespace
