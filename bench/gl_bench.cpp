// The OpenGL renderer's CPU costs on a real context (run under xvfb-run, Mesa's llvmpipe): a
// batched flat triangle with its share of the draw and up to the buffer upload alone, and a whole-VRAM restage (convert, upload, the
// two-pass draw, finish). Allocations are counted to show none happen per primitive.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "counting_allocator.h"
#include "gl_internal.h"
#include "gpu.h"
#include "sdl_layer.h"

namespace {

u16 s_vram[1024 * 512];

bool context_at_1x() {
    static bool ok = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        SDL_Window *w = psx_sdl_create_window("gl bench", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!w) return false;
        const GpuRenderBackend *t = gl_backend_get();
        t->init(s_vram);
        t->set_scale(1);
        // The renderer's console lines would break the benchmark's JSON on standard output.
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        const int made = gl_renderer_init_context(w);
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1);
        if (null >= 0) close(null);
        if (saved >= 0) close(saved);
        if (!made) return false;
        t->set_draw_area(0, 0, 1023, 511);
        gl_renderer_flush_cpu_uploads();
        return true;
    }();
    return ok;
}

void BM_GlFlat(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    const GpuRenderBackend *t = gl_backend_get();
    int i = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        const int x = i & 511, y = (i >> 9) & 255;
        t->draw_flat_triangle(x, y, x + 8, y, x, y + 8, (u16)i);
        ++i;
    }
    bench_alloc::report(state, before);
    gl_renderer_flush_cpu_uploads();
    glFinish();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GlFlat);

// The same triangles with the driver's draw taken out of the timing: a round of fewer triangles
// than one batch holds, then an upload of a buffer that size (what the flush sends), timed; the
// flush itself, whose draw llvmpipe bins on this thread, and a finish, untimed. Per triangle this
// is the renderer's own cost up to the buffer upload.
void BM_GlFlatToUpload(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr int kRound = 2700; // the flat batch draws at 8,190 vertices
    static float upload[kRound * 3 * 6];
    const GpuRenderBackend *t = gl_backend_get();
    gl_flush_batches(GL_SITE_DRAW_AREA);
    glFinish();
    int i = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        for (int k = 0; k < kRound; ++k, ++i) {
            const int x = i & 511, y = (i >> 9) & 255;
            t->draw_flat_triangle(x, y, x + 8, y, x, y + 8, (u16)i);
        }
        p_glBindBuffer(GL_ARRAY_BUFFER, s_geo_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)sizeof(upload), upload, GL_STREAM_DRAW);
        state.PauseTiming();
        gl_flush_batches(GL_SITE_DRAW_AREA);
        glFinish();
        state.ResumeTiming();
    }
    bench_alloc::report(state, before);
    state.SetItemsProcessed(state.iterations() * kRound);
    state.counters["ns_per_triangle"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRound),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlFlatToUpload)->Unit(benchmark::kMicrosecond);

void BM_GlRestage(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        gl_renderer_restage_vram_after_savestate();
        glFinish();
    }
    bench_alloc::report(state, before);
}
BENCHMARK(BM_GlRestage)->Unit(benchmark::kMillisecond);

} // namespace
