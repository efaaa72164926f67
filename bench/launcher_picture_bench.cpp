// The launcher's picture services: frame blend and the flash guard on whole frames of four sizes
// with padded rows, each beside a copy of the same frame (targets: at most 3 x the copy, and at
// most 0.3 ms at 640 x 480, with no allocation once warm); one emoji sequence at 32 px (at most
// 2 ms after the first), one flag from the sheet (at most 50 us), and the scanner over 64 KiB
// of mixed chat text (at least 100 MB/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "present.h"
#include "scratch_dir.h"

#define BENCH_ALLOC_COUNT_C
#include "counting_allocator.h"

namespace {

constexpr int kPad = 16; // spare pixels after each row

struct Frames {
    int width, height;
    size_t pitch;
    std::vector<uint32_t> a, b, copy;
    Frames(int w, int h)
        : width(w), height(h), pitch(static_cast<size_t>(w + kPad) * 4), a(static_cast<size_t>(w + kPad) * h),
          b(a.size()), copy(a.size()) {
        for (size_t i = 0; i < a.size(); ++i) {
            a[i] = static_cast<uint32_t>(i * 2654435761u);
            b[i] = ~a[i];
        }
    }
};

// The fastest of a few copies of the frame, in nanoseconds: what the filters are held against.
double copy_ns(Frames &f) {
    double best = 1e18;
    for (int i = 0; i < 30; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(f.copy.data(), f.a.data(), f.a.size() * 4);
        benchmark::ClobberMemory();
        best = std::min(
            best, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count());
    }
    return best;
}

long allocations() { return bench_alloc::s_allocations + bench_alloc::s_c_allocations.load(); }

void report(benchmark::State &state, Frames &f, long before) {
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(allocations() - before), benchmark::Counter::kAvgIterations);
    state.counters["copy_ns"] = copy_ns(f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.a.size() * 4));
}

void BM_FrameCopy(benchmark::State &state) {
    Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        std::memcpy(f.copy.data(), f.a.data(), f.a.size() * 4);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.a.size() * 4));
}

void BM_FrameBlend(benchmark::State &state) {
    Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    MorvekFrameBlend *blend = morvek_frame_blend_create();
    morvek_frame_blend_apply(blend, f.a.data(), f.width, f.height, f.pitch); // warm: the store fits
    const long before = allocations();
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvek_frame_blend_apply(blend, f.a.data(), f.width, f.height, f.pitch));
        benchmark::ClobberMemory();
    }
    report(state, f, before);
    morvek_frame_blend_destroy(blend);
}

// Frames in turn from two pictures, timed alone: the guard changes a frame it limits in place,
// so each starts as a fresh copy of its picture.
void run_guard(benchmark::State &state, Frames &f, const std::vector<uint32_t> &one,
               const std::vector<uint32_t> &two) {
    MorvekFlashGuard *guard = morvek_flash_guard_create();
    morvek_flash_guard_apply(guard, f.a.data(), f.width, f.height, f.pitch);
    const long before = allocations();
    bool odd = false;
    int64_t limited = 0;
    for (auto _ : state) {
        std::memcpy(f.a.data(), (odd ? one : two).data(), f.a.size() * 4);
        const auto t0 = std::chrono::steady_clock::now();
        limited += morvek_flash_guard_apply(guard, f.a.data(), f.width, f.height, f.pitch);
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        odd = !odd;
    }
    report(state, f, before);
    state.counters["limited_share"] = static_cast<double>(limited) / static_cast<double>(state.iterations());
    morvek_flash_guard_destroy(guard);
}

// Ordinary moving pictures: every frame differs, none by enough to be limited.
void BM_FlashGuard(benchmark::State &state) {
    Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint32_t> shifted(f.a.begin() + 1, f.a.end());
    shifted.push_back(f.a.front());
    const std::vector<uint32_t> original = f.a;
    run_guard(state, f, original, shifted);
}

// Flashing: black and white in turn, so that limiting runs on every white frame.
void BM_FlashGuardFlashing(benchmark::State &state) {
    Frames f(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const std::vector<uint32_t> dark(f.a.size(), 0xFF000000u), light(f.a.size(), 0xFFFFFFFFu);
    f.a = dark;
    run_guard(state, f, dark, light);
}

void frame_sizes(benchmark::internal::Benchmark *b) {
    for (auto [w, h] : {std::pair{320, 240}, {640, 480}, {1920, 1080}, {3840, 2160}})
        b->Args({w, h});
    b->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_FrameCopy)->Apply(frame_sizes);
BENCHMARK(BM_FrameBlend)->Apply(frame_sizes);
BENCHMARK(BM_FlashGuard)->Apply(frame_sizes)->UseManualTime();
BENCHMARK(BM_FlashGuardFlashing)->Apply(frame_sizes)->UseManualTime();

void BM_EmojiRender(benchmark::State &state) {
    const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
    MorvekEmojiImage img{};
    if (!morvek_emoji_render(family.data(), family.size(), 32, &img)) {
        state.SkipWithError("the colour emoji font does not draw");
        return;
    }
    morvek_emoji_free(&img);
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvek_emoji_render(family.data(), family.size(), 32, &img));
        morvek_emoji_free(&img);
    }
}
BENCHMARK(BM_EmojiRender)->Unit(benchmark::kMicrosecond);

void BM_FlagRender(benchmark::State &state) {
    // A sheet of 16 x 11 cells, every one a flag, written where the benchmark can load it.
    const std::string path = (benchsupport::scratch_dir("psx-bench-launcher-picture") / "flags.png").string();
    std::vector<u8> px(416 * 286 * 4);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = static_cast<u8>(i % 4 == 3 ? 255 : i * 7);
    FILE *f = std::fopen(path.c_str(), "wb");
    const bool written = f && png_write_channels(f, px.data(), 416, 286, 4) == 1;
    if (f) std::fclose(f);
    if (!written || !morvek_emoji_flags_load(path.c_str())) {
        state.SkipWithError("no flag sheet");
        return;
    }
    MorvekEmojiImage img{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(morvek_emoji_flags_render('J', 'P', 32, &img));
        morvek_emoji_free(&img);
    }
}
BENCHMARK(BM_FlagRender)->Unit(benchmark::kMicrosecond);

// Chat lines: mostly plain words, some accented, some emoji with tones, joiners and flags.
std::string chat_text(size_t size) {
    const char *const lines[] = {
        "gg everyone, that was close! ",
        "caf\xC3\xA9 au lait pour tout le monde ",
        "nice one \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD ",
        "family night \xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7 ",
        "greetings from \xF0\x9F\x87\xAF\xF0\x9F\x87\xB5 and \xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 ",
        "round 2 starts in 30 seconds, ready? ",
        "\xE2\x9D\xA4\xEF\xB8\x8F love this track \xE2\x9D\xA4 ",
        "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x82\x82\xE5\xA4\xA7\xE4\xB8\x88\xE5\xA4\xAB ",
    };
    std::string s;
    for (size_t i = 0; s.size() < size; ++i)
        s += lines[(i * 5) % 8];
    s.resize(size);
    return s;
}

void BM_EmojiScan(benchmark::State &state) {
    const std::string text = chat_text(64 * 1024);
    const auto *p = reinterpret_cast<const uint8_t *>(text.data());
    int64_t found = 0;
    for (auto _ : state) {
        size_t at = 0, start = 0, length = 0;
        while (morvek_emoji_scan(p, text.size(), start, &at, &length)) {
            ++found;
            start = at + length;
        }
        benchmark::DoNotOptimize(start);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
    state.counters["emoji_per_pass"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EmojiScan)->Unit(benchmark::kMicrosecond);

} // namespace
