// The software present stage of a 320 x 240 frame in a real window (Xvfb and Mesa's llvmpipe when
// there is no display; scripts/bench starts one): the scan-out at the internal scale, the upload,
// the letterboxed copy and the present, at 1x and 4x. Allocations by the host's code are counted
// (operator new) and reported per frame: the present path reuses its buffers. Also the 60 FPS
// smoothing's per-frame check of a repeating frame.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include <benchmark/benchmark.h>

#include "gpu.h"
#include "window_internal.h"

namespace {
std::atomic<u64> s_news{0};
void *counted(std::size_t n) {
    s_news.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
// Out of line, so that the compiler never pairs an inlined free with its own idea of new.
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

static void BM_SoftwarePresent(benchmark::State &state) {
    const int scale = static_cast<int>(state.range(0));
    g_video_aa = 0;
    if (window_sdl_init() != -1) {
        state.SkipWithError("no display for the window (run under xvfb-run)");
        return;
    }
    gpu_init();
    gr_set_scale(scale);
    g_video_scale = gr_scale();
    sdl_window = psx_sdl_create_window("velkaroth bench", 640, 480, PSX_SDL_WINDOW_RESIZABLE);
    if (!sdl_window || ensure_sw_sdl_present() != 0) {
        state.SkipWithError("no window or renderer");
        return;
    }
    u16 *vram = gpu_get_vram();
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            vram[y * 1024 + x] = static_cast<u16>((x ^ y) * 37);
    GpuDisplayInfo d{};
    d.width = 320;
    d.height = d.frame_height = 240;
    // The buffers grow at the first frame; the driver finishes setting up over the first few.
    for (int i = 0; i < 8; ++i)
        software_present_frame(&d, 240, true, false, 320, nullptr);
    const u64 news_before = s_news.load();
    for (auto _ : state)
        software_present_frame(&d, 240, true, false, 320, nullptr);
    state.counters["allocs_per_frame"] =
        static_cast<double>(s_news.load() - news_before) / static_cast<double>(state.iterations());
    window_teardown();
    sdl_window = nullptr;
}
BENCHMARK(BM_SoftwarePresent)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The 60 FPS smoothing's per-frame check of a 320 x 240 frame that repeats: the sampled hash and,
// on a match, the comparison with the stored frame. No window is needed.
static void BM_SmoothingHash(benchmark::State &state) {
    std::vector<u32> frame(320 * 240);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = 0xFF000000u | static_cast<u32>(i * 2654435761u >> 8);
    g_smooth_60fps = 1;
    smooth_60_present(frame.data(), 320, 240, true); // stored once
    for (auto _ : state) {
        smooth_60_present(frame.data(), 320, 240, true);
        benchmark::DoNotOptimize(frame.data());
    }
    smooth_60_present(nullptr, 0, 0, false);
    g_smooth_60fps = 0;
}
BENCHMARK(BM_SmoothingHash)->Unit(benchmark::kMicrosecond);
