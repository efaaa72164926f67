// The audio output's callback mode on a real device (SDL's disk driver, writing to /dev/null),
// held for AUDIO_FILL_SECONDS (default 60) of real time per run. A producer pumps a tone frame by
// frame at the guest's cadence, 735 frames per 16.683 ms on average, its total tied to the
// device's own consumption: in BM_AudioFillOffset the device consumes 0.4 % faster than the
// producer makes (a proportional controller then holds the fill at target x (1 + correction /
// gain), about 144 ms), in BM_AudioFillLocked exactly as fast (the fill stays at 180 ms). Tying
// the producer to the device keeps the offset what it says whatever the disk driver's own clock
// does on a loaded machine. After 20 s the fill's 1st and 99th percentiles, the correction, the
// underruns after priming and every allocation of the pump and the audio thread are counters.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio/audio_output.h"
#include "counting_allocator.h"
#include "host.h"
#include "sdl_layer.h"

namespace {

// The producer's frames: a steady tone, as many as the pump asks for.
u32 s_tone[2048];
u32 s_pending;

const AudioOutSources kProducer = {
    [] {},
    [] { return s_pending; },
    [](u32 *dst, u32 max) {
        const u32 n = std::min(max, s_pending);
        std::copy(s_tone, s_tone + n, dst);
        s_pending -= n;
        return n;
    },
    [](u32 n) { s_pending -= std::min(n, s_pending); },
    [] { s_pending = 0; },
    [] { return 100; },
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

void run_fill(benchmark::State &state, double device_fast) {
    const char *secs = std::getenv("AUDIO_FILL_SECONDS");
    const double seconds = secs && std::atof(secs) > 0 ? std::atof(secs) : 60.0;
    for (int i = 0; i < 2048; ++i) {
        const u16 s = static_cast<u16>(static_cast<i16>(9000 * std::sin(2 * M_PI * 441.0 * i / 44100.0)));
        s_tone[i] = s | static_cast<u32>(s) << 16;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    unsetenv("VELKAROTH_AUDIO_LEGACY");
    audio_out_reset_for_test();
    audio_out_set_sources_for_test(&kProducer);
    host_audio_startup(1, 180);
    if (!sdl_audio_device) {
        state.SkipWithError("the disk driver's device did not open");
        return;
    }
    const RabBuffer *drc = audio_out_drc();
    std::vector<double> fills;
    fills.reserve(static_cast<size_t>(seconds * 60) + 64);
    u64 underruns_at_priming = 0, produced = 0, pulled_at_20 = 0, base_produced = 0, base_pulled = 0;
    bool primed = false;
    double correction_max = 0, correction_sum = 0;
    long correction_n = 0, allocs_before = 0;
    auto t20 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (long frame = 1;; ++frame) {
            const auto now = std::chrono::steady_clock::now();
            const double t = std::chrono::duration<double>(now - start).count();
            if (t >= seconds) break;
            // Until priming the device consumes nothing: the producer keeps the nominal cadence.
            // From then on it makes what the device consumed, divided by the device's speed.
            const u64 pulled = drc->stats.pulled;
            const u64 due =
                primed ? base_produced +
                             static_cast<u64>(static_cast<double>(pulled - base_pulled) / device_fast)
                       : static_cast<u64>(frame) * 735;
            s_pending = static_cast<u32>(std::min<u64>(due > produced ? due - produced : 0, 2048));
            produced += s_pending;
            sdl_audio_pump(0);
            double fill = 0, corr = 0;
            u64 under = 0;
            psx_audio_out_stats(&fill, nullptr, &under, nullptr, &corr, nullptr, nullptr);
            if (!primed && drc->primed) {
                primed = true;
                underruns_at_priming = under;
                base_produced = produced;
                base_pulled = drc->stats.pulled;
            }
            if (t >= 20.0) {
                if (fills.empty()) {
                    allocs_before = bench_alloc::s_allocations;
                    pulled_at_20 = drc->stats.pulled;
                    t20 = now;
                }
                fills.push_back(fill);
                correction_max = std::max(correction_max, std::fabs(corr));
                correction_sum += corr;
                ++correction_n;
            }
            std::this_thread::sleep_until(start + std::chrono::microseconds(16683 * frame));
        }
    }
    const long allocs = bench_alloc::s_allocations - allocs_before; // before the counters allocate
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t20).count();
    double fill_end = 0, corr_end = 0;
    u64 under_end = 0;
    psx_audio_out_stats(&fill_end, nullptr, &under_end, nullptr, &corr_end, nullptr, nullptr);
    const double correction = correction_n ? correction_sum / correction_n : 0;
    state.counters["device_hz"] =
        elapsed > 0 ? static_cast<double>(drc->stats.pulled - pulled_at_20) / elapsed : 0;
    state.counters["offset"] = device_fast - 1.0;
    state.counters["correction"] = correction;
    state.counters["abs_correction_max"] = correction_max;
    state.counters["fill_expected_ms"] = 180.0 * (1.0 + correction / 0.02);
    state.counters["fill_p1_ms"] = percentile(fills, 0.01);
    state.counters["fill_p50_ms"] = percentile(fills, 0.50);
    state.counters["fill_p99_ms"] = percentile(fills, 0.99);
    state.counters["underruns_after_priming"] = static_cast<double>(under_end - underruns_at_priming);
    state.counters["allocs_after_20s"] = static_cast<double>(allocs);
    audio_out_reset_for_test();
    audio_out_set_sources_for_test(nullptr);
    psx_sdl_quit();
}

void BM_AudioFillOffset(benchmark::State &state) { run_fill(state, 1.004); }
void BM_AudioFillLocked(benchmark::State &state) { run_fill(state, 1.0); }
BENCHMARK(BM_AudioFillOffset)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_AudioFillLocked)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace
