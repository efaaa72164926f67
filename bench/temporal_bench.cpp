// Temporal blending on a real context (run under xvfb-run, Mesa's llvmpipe) in a 1280 x 720
// window at internal scale 3 (a 960 x 720 picture): the cost of one capture (a direct copy) and of
// one blended pair present with its swap, each finished on the GPU; and the cadence with the real
// clock, 60 guest frames/s shown at 120 presents/s for 10 s: how far each present's draw lands
// from its due time (mean and 99th percentile of |draw - due|, taken just before the swap), with
// the allocations per present.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "counting_allocator.h"
#include "gl_internal.h"
#include "gpu.h"
#include "host.h"
#include "platform.h"
#include "sdl_layer.h"
#include "temporal_internal.h"

namespace {

u16 s_vram[1024 * 512];
SDL_Window *s_window;

// Console lines off standard output, where they would break the benchmark's JSON.
template <class F> auto quiet(F f) {
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    auto r = f();
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null >= 0) close(null);
    return r;
}

bool context_1280x720() {
    static bool ok = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        s_window =
            psx_sdl_create_window("temporal bench", 1280, 720, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!s_window) return false;
        const GpuRenderBackend *t = gl_backend_get();
        t->init(s_vram);
        t->set_scale(3);
        gl_renderer_set_swap_interval(0);
        if (!quiet([] { return gl_renderer_init_context(s_window); })) return false;
        psx_sdl_set_window_size(s_window, 1280, 720);
        int w = 0, h = 0;
        for (int i = 0; i < 50 && !(gl_present_window_size(&w, &h) && w == 1280 && h == 720); ++i) {
            psx_sdl_pump_events();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        for (int i = 0; i < 2; ++i)
            psx_sdl_gl_swap_window(s_window);
        t->set_draw_area(0, 0, 1023, 511);
        for (int y = 0; y < 240; y += 16)
            t->fill_rect(0, y, 320, 16, (u16)(y / 16 * 0x0421));
        gl_renderer_flush_cpu_uploads();
        return gl_present_window_size(&w, &h) && w == 1280 && h == 720;
    }();
    return ok;
}

void blending(int on, double guest_hz, double target_hz) {
    quiet([&] {
        gl_renderer_set_interpolation(on, target_hz, target_hz, guest_hz, 0);
        return 0;
    });
}

void BM_TemporalCapture(benchmark::State &state) {
    if (!context_1280x720()) {
        state.SkipWithError("no GL context");
        return;
    }
    blending(1, 60, 120);
    for (auto _ : state) {
        interp_capture((int)s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
        glFinish();
    }
    blending(0, 60, 60);
}
BENCHMARK(BM_TemporalCapture)->Unit(benchmark::kMicrosecond);

void BM_TemporalPairPresent(benchmark::State &state) {
    if (!context_1280x720()) {
        state.SkipWithError("no GL context");
        return;
    }
    blending(1, 60, 120);
    interp_capture((int)s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    interp_capture((int)s_hr_fbo, 0, 0, 320, 240, 0, 0, 0, 0, 0, 1);
    const long before = bench_alloc::s_allocations;
    float a = 0.0f;
    for (auto _ : state) {
        interp_present_pair(s_interp_tex[s_interp_prev], s_interp_tex[s_interp_cur], a, 0);
        glFinish();
        a = a >= 1.0f ? 0.0f : a + 0.125f;
    }
    bench_alloc::report(state, before);
    blending(0, 60, 60);
}
BENCHMARK(BM_TemporalPairPresent)->Unit(benchmark::kMicrosecond);

// Each present's draw time, taken just before its swap.
std::vector<u64> s_draws;
void note_draw(int, int, void *) { s_draws.push_back(psx_wait_clock_now_ns()); }

void BM_TemporalCadence(benchmark::State &state) {
    if (!context_1280x720()) {
        state.SkipWithError("no GL context");
        return;
    }
    const int frames = 600; // 10 s of guest frames
    double mean_ms = 0, p99_ms = 0, max_ms = 0;
    long allocs = 0;
    u64 presents = 0;
    for (auto _ : state) {
        blending(1, 60, 120);
        gl_renderer_invalidate_present();
        s_draws.clear();
        s_draws.reserve(4 * frames);
        psx_host_overlay_set_draw_cb(note_draw, nullptr);
        const GpuRenderBackend *t = gl_backend_get();
        std::vector<double> late;
        late.reserve(4 * frames);
        const double p = 1e9 / 60, q = 1e9 / 120;
        const long before = bench_alloc::s_allocations;
        for (int f = 0; f < frames; ++f) {
            t->fill_rect(0, 0, 16, 16, (u16)(f & 0x7FFF)); // a new frame each time
            const size_t first = s_draws.size();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            // The interval's slots lie a present period apart from one source period before
            // its end.
            const double end = (double)frame_interpolation_schedule_end(&s_interp_schedule);
            for (size_t i = first; i < s_draws.size(); ++i)
                late.push_back(std::fabs((double)s_draws[i] - (end - p + (double)(i - first + 1) * q)) / 1e6);
        }
        allocs = bench_alloc::s_allocations - before;
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        std::sort(late.begin(), late.end());
        double sum = 0;
        for (double v : late)
            sum += v;
        mean_ms = late.empty() ? 0 : sum / (double)late.size();
        p99_ms = late.empty() ? 0 : late[std::min(late.size() - 1, late.size() * 99 / 100)];
        max_ms = late.empty() ? 0 : late.back();
        presents = s_draws.size();
        blending(0, 60, 60);
    }
    state.counters["presents"] = (double)presents;
    state.counters["mean_abs_ms"] = mean_ms;
    state.counters["p99_abs_ms"] = p99_ms;
    state.counters["max_abs_ms"] = max_ms;
    state.counters["allocs_per_present"] = presents ? (double)allocs / (double)presents : 0;
}
BENCHMARK(BM_TemporalCadence)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
