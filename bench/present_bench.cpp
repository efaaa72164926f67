// The PNG writer into memory: a 4K frame and a 640 x 480 frame, RGB.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <benchmark/benchmark.h>

#include "present.h"

static void BM_PngWrite(benchmark::State &state) {
    const u32 w = u32(state.range(0)), h = u32(state.range(1));
    std::vector<u8> px(size_t(w) * h * 3);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = u8(i * 31);
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    for (auto _ : state) {
        // Starting again at offset 0 keeps the stream from growing by one image per iteration.
        rewind(f);
        if (!png_write_rgb(f, px.data(), w, h)) state.SkipWithError("png_write_rgb failed");
        // open_memstream brings buf up to date only on a flush or close.
        fflush(f);
        benchmark::DoNotOptimize(buf);
    }
    // The close can still update buf, so the free comes after it.
    fclose(f);
    free(buf);
    // Counts raw RGB input, 3840 x 2160 x 3 = 24,883,200 bytes per 4K frame, not PNG output.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(px.size()));
}
BENCHMARK(BM_PngWrite)->Args({3840, 2160})->Args({640, 480})->Unit(benchmark::kMillisecond)->UseRealTime();
