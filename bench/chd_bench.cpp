// CHD decoding speed: raw sectors per second read in order from the test discs in each codec (the
// reader decodes every hunk once and keeps it for its other frames), next to what the drive asks at
// its fastest instant rate (one sector every 500 cycles of 33,868,800 Hz: 67,738 per second). The
// discs are the ones the tests build with tools/mkchd.
#include <benchmark/benchmark.h>

#include <string>

#include "disc.h"

namespace {

constexpr double kInstantDemand = 33868800.0 / 500.0;

void read_all(benchmark::State &state, const char *name) {
    PS1::ISOReader r;
    const std::string path = std::string(PSX_BENCH_CHD_DIR) + "/" + name + ".chd";
    if (!r.Open(path)) {
        state.SkipWithError(("cannot open " + path).c_str());
        return;
    }
    const uint32_t n = r.GetSectorCount();
    uint8_t sector[2352];
    uint64_t sectors = 0;
    // Each pass starts in another hunk than the last one ended in, so it decodes every hunk.
    for (auto _ : state) {
        for (uint32_t lba = 0; lba < n; ++lba) benchmark::DoNotOptimize(r.ReadRawSector(lba, sector));
        sectors += n;
    }
    state.SetItemsProcessed(int64_t(sectors));
    state.counters["sectors_per_s"] = benchmark::Counter(double(sectors), benchmark::Counter::kIsRate);
    state.counters["instant_demand_per_s"] = kInstantDemand;
}

void BM_ChdCdzl(benchmark::State &s) { read_all(s, "data_cdzl"); }
void BM_ChdCdlz(benchmark::State &s) { read_all(s, "data_cdlz"); }
void BM_ChdCdzs(benchmark::State &s) { read_all(s, "data_zstd_chtr"); }
void BM_ChdCdflAudio(benchmark::State &s) { read_all(s, "audio_cdfl"); }
void BM_ChdUncompressed(benchmark::State &s) { read_all(s, "data_plain"); }
BENCHMARK(BM_ChdCdzl);
BENCHMARK(BM_ChdCdlz);
BENCHMARK(BM_ChdCdzs);
BENCHMARK(BM_ChdCdflAudio);
BENCHMARK(BM_ChdUncompressed);

} // namespace
