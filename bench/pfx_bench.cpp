// The post-effect chain parser and the live uniform table: parsing the bloom preset, a 1 MiB
// chain of comments, and pushing a live uniform while a second thread keeps copying the table.
#include <atomic>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>

#include "postfx.h"

static void BM_PfxParseBloom(benchmark::State &state) {
    PfxChain chain;
    char err[256];
    for (auto _ : state) {
        if (!pfx_chain_builtin("bloom", &chain, err, sizeof err)) state.SkipWithError(err);
        pfx_chain_free(&chain);
    }
}
BENCHMARK(BM_PfxParseBloom)->Unit(benchmark::kMicrosecond);

static void BM_PfxParseMebibyteOfComments(benchmark::State &state) {
    std::string text = "pfx 1\npass a\nshader builtin:fxaa\n";
    const std::string line = "# " + std::string(77, 'c') + "\n";
    while (text.size() + line.size() <= PFX_FILE_MAX)
        text += line;
    PfxChain chain;
    char err[256];
    for (auto _ : state) {
        if (!pfx_chain_parse(text.c_str(), "comments", nullptr, nullptr, &chain, err, sizeof err))
            state.SkipWithError(err);
        pfx_chain_free(&chain);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_PfxParseMebibyteOfComments)->Unit(benchmark::kMillisecond);

// Uncontended in the sense of the lock being free most of the time: the copier takes it once
// every few microseconds, as the present path would once a frame at most.
static void BM_PfxLiveUniform(benchmark::State &state) {
    std::atomic<bool> done{false};
    std::thread copier([&] {
        PfxLiveUniform live[16];
        while (!done.load(std::memory_order_relaxed)) {
            benchmark::DoNotOptimize(pfx_live_copy(live));
            for (int i = 0; i < 2000 && !done.load(std::memory_order_relaxed); ++i)
                benchmark::ClobberMemory();
        }
    });
    float v = 0;
    for (auto _ : state)
        psx_host_set_post_uniform_for_test("u_bench", v += 1.0f, 0.0f, 0.0f, 1.0f);
    done = true;
    copier.join();
}
BENCHMARK(BM_PfxLiveUniform)->Unit(benchmark::kNanosecond);
