// The OpenGL renderer's CPU costs on a real context (run under xvfb-run, Mesa's llvmpipe): a
// batched flat triangle with its share of the draw and up to the buffer upload alone, the same
// for textured triangles, the textured draws and batch breaks of a mixed frame, and a
// whole-VRAM restage (convert, upload, the two-pass draw, finish). Allocations are counted to
// show none happen per primitive.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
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
        benchmark::Counter(static_cast<double>(state.iterations() * kRound) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlFlatToUpload)->Unit(benchmark::kMicrosecond);

// Textured triangles as the flat ones above: a round that fits one textured batch (8,188
// vertices), the upload of a buffer of its size timed, the flush and a finish untimed.
void BM_GlTexturedToUpload(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    constexpr int kRound = 2700;
    static float upload[kRound * 3 * 27];
    const GpuRenderBackend *t = gl_backend_get();
    t->set_semi_transparency(0, 0);
    t->set_color_modulation(128, 128, 128, 0);
    gl_flush_batches(GL_SITE_DRAW_AREA);
    glFinish();
    int i = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        for (int k = 0; k < kRound; ++k, ++i) {
            const int x = i & 511, y = (i >> 9) & 255, u = i & 127;
            t->draw_textured_triangle(x, y, u, 0, x + 8, y, u + 8, 0, x, y + 8, u, 8, 0, 480, (u16)(8 | 1 << 7));
        }
        p_glBindBuffer(GL_ARRAY_BUFFER, s_tex_vbo);
        p_glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)sizeof(upload), upload, GL_STREAM_DRAW);
        state.PauseTiming();
        gl_flush_batches(GL_SITE_DRAW_AREA);
        glFinish();
        state.ResumeTiming();
    }
    bench_alloc::report(state, before);
    state.SetItemsProcessed(state.iterations() * kRound);
    // An inverted rate is seconds per item: items counted in billionths give nanoseconds.
    state.counters["ns_per_triangle"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kRound) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_GlTexturedToUpload)->Unit(benchmark::kMicrosecond);

// A mixed frame: 1,500 textured triangles and 500 sprites over eight pages, one in eight
// semi-transparent (one in four of those subtractive), a texture-window change every 200
// primitives and a flat rectangle every 100. Reports the textured draws per frame and the breaks
// by reason, so a change that draws per primitive shows.
void BM_GlTexturedFrame(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    const GpuRenderBackend *t = gl_backend_get();
    t->set_color_modulation(128, 128, 128, 0);
    auto frame = [t] {
        for (int i = 0; i < 2000; ++i) {
            const int semi = i % 8 == 7;
            t->set_semi_transparency(semi, semi && i % 32 == 31 ? 2 : 1);
            if (i % 200 == 0) t->set_texture_window((u32)((i / 200) & 3));
            if (i % 100 == 99) t->draw_flat_rect(i & 511, 300, 16, 16, (u16)i);
            const int x = (i * 7) & 511, y = (i * 3) & 255;
            const u16 page = (u16)((8 + (i & 7)) | 1 << 7);
            if (i % 4 == 3)
                t->draw_textured_rect(x, y, 16, 16, i & 127, 0, 0, 480, page);
            else
                t->draw_textured_triangle(x, y, 0, 0, x + 16, y, 16, 0, x, y + 16, 0, 16, 0, 480, page);
        }
        gl_flush_batches(GL_SITE_DRAW_AREA);
        glFinish();
    };
    frame(); // the driver builds its shader variants once, allocating as it does
    GlBatchDiag d0{};
    gl_renderer_batch_diag(&d0);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        frame();
    bench_alloc::report(state, before);
    GlBatchDiag d1{};
    gl_renderer_batch_diag(&d1);
    const double frames = static_cast<double>(state.iterations());
    state.counters["tex_draws_per_frame"] = static_cast<double>(d1.total - d0.total) / frames;
    for (int r = 0; r < 8; ++r)
        if (d1.reason[r] != d0.reason[r])
            state.counters["break_reason_" + std::to_string(r)] = static_cast<double>(d1.reason[r] - d0.reason[r]) / frames;
    t->set_semi_transparency(0, 0);
    t->set_texture_window(0);
}
BENCHMARK(BM_GlTexturedFrame)->Unit(benchmark::kMillisecond);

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
