// Speed of the motion decoder on the 64x64 test frame (16 macroblocks of movie-like content): the
// whole decode command, from its parameter words to the drained output, at 24 and 15 bits, on the
// vector kernels and on the scalar reference. Reported as macroblocks per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "mdec.h"
#include "mdec_internal.h"

namespace {

#include "../tests/mdec/golden/frame64.inc"

void send(const uint32_t *w, size_t n) {
    for (size_t i = 0; i < n; ++i)
        mdec_write(0x1F801820u, w[i]);
}

void decode_frame(benchmark::State &state, u32 command, bool fast) {
    mdec_init();
    Velkaroth::Mdec::use_fast_kernels(fast);
    mdec_write(0x1F801820u, 0x40000001u);
    send(mdec_frame_quant, std::size(mdec_frame_quant));
    mdec_write(0x1F801820u, 0x60000000u);
    send(mdec_frame_scale, std::size(mdec_frame_scale));
    std::vector<u32> out(std::size(mdec_frame_rgb24));
    for (auto _ : state) {
        mdec_write(0x1F801820u, command | MDEC_FRAME_STREAM_WORDS);
        mdec_dma_write_words(mdec_frame_stream, MDEC_FRAME_STREAM_WORDS);
        benchmark::DoNotOptimize(mdec_dma_read_words(out.data(), static_cast<u32>(out.size())));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * MDEC_FRAME_MACROBLOCKS);
    Velkaroth::Mdec::use_fast_kernels(true);
}

void BM_Decode24Simd(benchmark::State &state) { decode_frame(state, 0x30000000u, true); }
void BM_Decode24Scalar(benchmark::State &state) { decode_frame(state, 0x30000000u, false); }
void BM_Decode15Simd(benchmark::State &state) { decode_frame(state, 0x3A000000u, true); }
void BM_Decode15Scalar(benchmark::State &state) { decode_frame(state, 0x3A000000u, false); }
BENCHMARK(BM_Decode24Simd);
BENCHMARK(BM_Decode24Scalar);
BENCHMARK(BM_Decode15Simd);
BENCHMARK(BM_Decode15Scalar);

} // namespace
