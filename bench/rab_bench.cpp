// The rate-adaptive audio buffer at the host's values (stereo, 44.1 kHz both ways, 32 taps, 512
// phases, 180 ms target): one pull of 1,024 frames, the audio device's callback, and one push of
// 735 frames, a frame's worth at 60 Hz. Every allocation is counted; allocs_per_iter must stay 0.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "rate_adaptive_buffer.h"

namespace {
long s_allocations = 0;
void *counted(std::size_t n) {
    ++s_allocations;
    return std::malloc(n ? n : 1);
}
[[gnu::noinline]] void release(void *p) { std::free(p); }
} // namespace

void *operator new(std::size_t n) {
    void *p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new[](std::size_t n) {
    void *p = counted(n);
    if (!p) throw std::bad_alloc();
    return p;
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return counted(n); }
void operator delete(void *p) noexcept { release(p); }
void operator delete[](void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete[](void *p, std::size_t) noexcept { release(p); }

namespace {

struct HostBuffer {
    RabBuffer rb{};
    std::vector<i16> in, out;
    HostBuffer() : in(735 * 2), out(1024 * 2) {
        RabConfig c;
        rab_config_defaults(&c);
        c.input_rate = c.output_rate = 44100;
        rab_init(&rb, &c);
        for (int i = 0; i < 735; ++i)
            in[2 * i] = in[2 * i + 1] = (i16)(12000 * std::sin(i * 0.0627));
        // Primed at the target, with the gain up and the fill where a running game keeps it.
        while (rab_fill_ms(&rb) < 190)
            rab_push(&rb, in.data(), 735);
        rab_pull(&rb, out.data(), 1024);
    }
    ~HostBuffer() { rab_free(&rb); }
};

void report(benchmark::State &state, long before) {
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(s_allocations - before), benchmark::Counter::kAvgIterations);
}

// Each pull is followed (untimed) by the pushes that bring the fill back, so every pull filters
// 1,024 frames instead of running dry.
void BM_RabPull(benchmark::State &state) {
    HostBuffer b;
    const long before = s_allocations;
    for (auto _ : state) {
        rab_pull(&b.rb, b.out.data(), 1024);
        benchmark::DoNotOptimize(b.out.data());
        state.PauseTiming();
        while (rab_fill_ms(&b.rb) < 180)
            rab_push(&b.rb, b.in.data(), 735);
        state.ResumeTiming();
    }
    report(state, before);
    state.counters["underruns"] = static_cast<double>(b.rb.stats.underruns);
}
BENCHMARK(BM_RabPull);

// Pushes into the running buffer; once it is full each push also drops the oldest frames, the
// dearest case.
void BM_RabPush(benchmark::State &state) {
    HostBuffer b;
    const long before = s_allocations;
    for (auto _ : state) {
        rab_push(&b.rb, b.in.data(), 735);
        benchmark::ClobberMemory();
    }
    report(state, before);
}
BENCHMARK(BM_RabPush);

} // namespace
