// The OpenGL renderer's CPU costs on a real context (run under xvfb-run, Mesa's llvmpipe): a
// batched flat triangle with its share of the draw and up to the buffer upload alone, the same
// for textured triangles, the textured draws and batch breaks of a mixed frame, and a
// whole-VRAM restage (convert, upload, the two-pass draw, finish). Allocations are counted to
// show none happen per primitive. BM_GlFrame times whole presented frames in a 1280 x 960 window:
// a trivial baseline frame, and the demo's own back-end call stream (recorded once from a
// software run of the demo disc) replayed through the renderer with a present per frame;
// BM_GlWideFrame the same stream presented 4:3 and drawn and presented native-wide.
// BM_GlRecord records the stream through the recording table into a ring whose consumer only
// drains; BM_GlRenderThreadFrame times the emulation thread's share of each frame with the render
// thread on against the direct frame.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "counting_allocator.h"
#include "gl_internal.h"
#include "gl_rth.h"
#include "rt_ring.h"
#include "gpu.h"
#include "sdl_layer.h"
#include "postfx.h"
#include "textures.h"
#ifdef GL_BENCH_DEMO_DISC
#include "config.h"
#include "disc_run.h"
#include "host.h"
#include "host_frame.h"
#include "window_internal.h"
#endif

namespace {

u16 s_vram[1024 * 512];
SDL_Window *s_window;

// The context made (again) at a scale on the bench's window, its console lines kept off standard
// output, where they would break the benchmark's JSON.
bool context_at(int scale) {
    if (!s_window) return false;
    const GpuRenderBackend *t = gl_backend_get();
    t->set_scale(scale);
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const int made = gl_renderer_init_context(s_window);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1);
    if (null >= 0) close(null);
    if (saved >= 0) close(saved);
    if (!made) return false;
    t->set_draw_area(0, 0, 1023, 511);
    gl_renderer_flush_cpu_uploads();
    return true;
}

bool context_at_1x() {
    static bool ok = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        SDL_Window *w = psx_sdl_create_window("gl bench", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!w) return false;
        s_window = w;
        gl_backend_get()->init(s_vram);
        return context_at(1);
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

// A display-area present of an unchanged picture: the skip rule's cost, with no draw and no swap.
void BM_GlPresentSkipped(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    gl_renderer_invalidate_present();
    for (int i = 0; i < 9; ++i)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0); // the forced presents after invalidation
    glFinish();
    u64 skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    bench_alloc::report(state, before);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    state.counters["skipped"] = benchmark::Counter(static_cast<double>(skips), benchmark::Counter::kAvgIterations);
    state.counters["swaps"] = static_cast<double>(swaps);
}
BENCHMARK(BM_GlPresentSkipped)->Unit(benchmark::kMicrosecond);

// A replacement-cache hit on a full cache of 16,384 one-pixel textures: the hash, the probe and
// the move to the list's head, with no GL call. Keys are visited in a scattered order.
void BM_GlHdCacheHit(benchmark::State &state) {
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    gl_renderer_clear_hd_texture_cache();
    static const u8 px[4] = {1, 2, 3, 255};
    GpuHdTextureImage im{};
    im.pixels = px;
    im.width = im.height = 1;
    im.row_bytes = 4;
    im.native_w = im.native_h = 1;
    im.kind = 2;
    constexpr u32 kFull = 16384;
    for (u32 k = 0; k < kFull; ++k) {
        im.key = 0x1234567ull * (k + 1);
        im.generation = k & 7;
        if (!hd_gl_cache_find_or_upload(im)) {
            state.SkipWithError("upload failed");
            return;
        }
    }
    im.pixels = nullptr;
    u32 k = 0, misses = 0;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        k = (k + 7919) % kFull;
        im.key = 0x1234567ull * (k + 1);
        im.generation = k & 7;
        misses += hd_gl_cache_find_or_upload(im) == 0;
    }
    bench_alloc::report(state, before);
    state.counters["live"] = hd_gl_cache_stats_for_test().live;
    state.counters["misses"] = misses;
    state.counters["cache_mib"] = (double)hd_gl_cache_stats_for_test().bytes / 1048576.0;
    gl_renderer_clear_hd_texture_cache();
}
BENCHMARK(BM_GlHdCacheHit)->Unit(benchmark::kNanosecond);

// Dynamic-resolution steps 4 -> 2 and 2 -> 4 with a 320 x 240 display and drawing area, each
// finished on the GPU: the wall time of one step (llvmpipe: a CPU rasteriser). Counted bytes:
// the surfaces of both scales, colour and depth-stencil.
void BM_GlDynresStep(benchmark::State &state) {
    if (!context_at_1x() || !context_at(4)) {
        state.SkipWithError("no GL context at 4x");
        return;
    }
    gl_backend_get()->set_draw_area(0, 0, 319, 239);
    gl_renderer_set_dynamic_resolution(1);
    const int down = (int)state.range(0);
    const int from = down ? 4 : 2, to = down ? 2 : 4;
    for (auto _ : state) {
        state.PauseTiming();
        gl_renderer_step_internal_scale_now(from);
        glFinish();
        state.ResumeTiming();
        gl_renderer_step_internal_scale_now(to);
        glFinish();
    }
    GlRendererDynresStats st{};
    gl_renderer_dynres_stats(&st);
    state.counters["to_scale"] = st.to_scale;
    state.counters["surface_mib"] = (double)(1024ull * 512 * 8 * (4 * 4 + 2 * 2)) / 1048576.0;
    gl_renderer_set_dynamic_resolution(0);
    context_at(1);
}
BENCHMARK(BM_GlDynresStep)->ArgName("down")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef GL_BENCH_DEMO_DISC
// [SECTION] Whole frames

// The demo's back-end calls, recorded once from a software run: each op with its arguments, the
// pixels of transfers kept aside, and a frame mark at each vertical blank with the display area.
enum Op : u8 {
    kFrame, kSemi, kMask, kTexWindow, kModulation, kDither, kFill, kCopy, kFlatTri, kGouraudTri, kTexTri,
    kShadedTexTri, kFlatRect, kTexRect, kTexRectScaled, kLine, kShadedLine, kPoke, kTransferIn, kTransferOut,
    kDrawArea, kDrawOffset, kUploadOpen, kTexFilter
};
struct Call {
    Op op;
    i32 a[19];
};
struct Stream {
    std::vector<Call> calls;
    std::vector<u16> pixels; // kTransferIn: a[4] is the offset
    std::vector<size_t> frame_ends;
    std::vector<GpuDisplayInfo> displays;
};
Stream s_stream;
u32 s_stream_frames;
// llvmpipe takes its thread count when the first context is made.
const int s_lp_threads = setenv("LP_NUM_THREADS", "6", 0);

void put(Op op, std::initializer_list<i32> args) {
    Call c{op, {}};
    int k = 0;
    for (i32 v : args)
        c.a[k++] = v;
    s_stream.calls.push_back(c);
}
const GpuRenderBackend &sw() { return SW_BACKEND; }

void r_semi(int e, int m) { put(kSemi, {e, m}), sw().set_semi_transparency(e, m); }
void r_mask(int s, int c) { put(kMask, {s, c}), sw().set_mask_bits(s, c); }
void r_window(u32 w) { put(kTexWindow, {(i32)w}), sw().set_texture_window(w); }
void r_mod(int r, int g, int b, int raw) { put(kModulation, {r, g, b, raw}), sw().set_color_modulation(r, g, b, raw); }
void r_dither(int on) {
    put(kDither, {on});
    if (sw().set_dither) sw().set_dither(on);
}
void r_filter(int f) { put(kTexFilter, {f}), sw().set_texture_filter(f); }
void r_fill(int x, int y, int w, int h, u16 c) { put(kFill, {x, y, w, h, c}), sw().fill_rect(x, y, w, h, c); }
void r_copy(int sx, int sy, int dx, int dy, int w, int h) {
    put(kCopy, {sx, sy, dx, dy, w, h}), sw().copy_rect(sx, sy, dx, dy, w, h);
}
void r_flat(int x0, int y0, int x1, int y1, int x2, int y2, u16 c) {
    put(kFlatTri, {x0, y0, x1, y1, x2, y2, c}), sw().draw_flat_triangle(x0, y0, x1, y1, x2, y2, c);
}
void r_gouraud(int x0, int y0, u16 c0, int x1, int y1, u16 c1, int x2, int y2, u16 c2) {
    put(kGouraudTri, {x0, y0, c0, x1, y1, c1, x2, y2, c2});
    sw().draw_gouraud_triangle(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void r_tex(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2, int v2, u16 cx,
           u16 cy, u16 tp) {
    put(kTexTri, {x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp});
    sw().draw_textured_triangle(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, tp);
}
void r_stex(int x0, int y0, int u0, int v0, u32 c0, int x1, int y1, int u1, int v1, u32 c1, int x2, int y2, int u2,
            int v2, u32 c2, u16 cx, u16 cy, u16 tp, int raw) {
    put(kShadedTexTri,
        {x0, y0, u0, v0, (i32)c0, x1, y1, u1, v1, (i32)c1, x2, y2, u2, v2, (i32)c2, cx, cy, tp, raw});
    sw().draw_shaded_textured_triangle(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
void r_frect(int x, int y, int w, int h, u16 c) { put(kFlatRect, {x, y, w, h, c}), sw().draw_flat_rect(x, y, w, h, c); }
void r_trect(int x, int y, int w, int h, int u, int v, u16 cx, u16 cy, u16 tp) {
    put(kTexRect, {x, y, w, h, u, v, cx, cy, tp}), sw().draw_textured_rect(x, y, w, h, u, v, cx, cy, tp);
}
void r_srect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, u16 cx, u16 cy, u16 tp) {
    put(kTexRectScaled, {x, y, w, h, u0, v0, u1, v1, cx, cy, tp});
    sw().draw_textured_rect_scaled(x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
void r_line(int x0, int y0, int x1, int y1, u16 c) { put(kLine, {x0, y0, x1, y1, c}), sw().draw_line(x0, y0, x1, y1, c); }
void r_sline(int x0, int y0, u16 c0, int x1, int y1, u16 c1) {
    put(kShadedLine, {x0, y0, c0, x1, y1, c1}), sw().draw_shaded_line(x0, y0, c0, x1, y1, c1);
}
void r_poke(int x, int y, u16 v) { put(kPoke, {x, y, v}), sw().vram_write(x, y, v); }
void r_in(int x, int y, int w, int h, const u16 *px) {
    put(kTransferIn, {x, y, w, h, (i32)s_stream.pixels.size()});
    s_stream.pixels.insert(s_stream.pixels.end(), px, px + (size_t)w * h);
    sw().vram_transfer_in(x, y, w, h, px);
}
void r_out(int x, int y, int w, int h, u16 *px) { put(kTransferOut, {x, y, w, h}), sw().vram_transfer_out(x, y, w, h, px); }
void r_area(int l, int t, int r, int b) { put(kDrawArea, {l, t, r, b}), sw().set_draw_area(l, t, r, b); }
void r_offset(int x, int y) { put(kDrawOffset, {x, y}), sw().set_draw_offset(x, y); }
void r_open(int open) {
    put(kUploadOpen, {open});
    if (sw().vram_upload_open) sw().vram_upload_open(open);
}

void note_frame(u32) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    s_stream.calls.push_back(Call{kFrame, {}});
    s_stream.frame_ends.push_back(s_stream.calls.size());
    s_stream.displays.push_back(info);
}

// The first 600 frames of the long demo, recorded once.
bool record_demo() {
    static bool done = false, ok = false;
    if (done) return ok;
    done = true;
    GpuRenderBackend rec = SW_BACKEND;
    rec.name = "recorder";
    rec.set_semi_transparency = r_semi, rec.set_mask_bits = r_mask, rec.set_texture_window = r_window;
    rec.set_color_modulation = r_mod, rec.set_dither = r_dither, rec.set_texture_filter = r_filter;
    rec.fill_rect = r_fill, rec.copy_rect = r_copy, rec.draw_flat_triangle = r_flat;
    rec.draw_gouraud_triangle = r_gouraud, rec.draw_textured_triangle = r_tex;
    rec.draw_shaded_textured_triangle = r_stex, rec.draw_flat_rect = r_frect, rec.draw_textured_rect = r_trect;
    rec.draw_textured_rect_scaled = r_srect, rec.draw_line = r_line, rec.draw_shaded_line = r_sline;
    rec.vram_write = r_poke, rec.vram_transfer_in = r_in, rec.vram_transfer_out = r_out;
    rec.set_draw_area = r_area, rec.set_draw_offset = r_offset, rec.vram_upload_open = r_open;
    static GpuRenderBackend table;
    table = rec;
    gr_install_backend_for_test(&table);
    char dir[] = "/tmp/gl_bench_XXXXXX";
    if (!mkdtemp(dir)) return false;
    DiscRunOptions o;
    o.rom = GL_BENCH_DEMO_ROM;
    o.disc = GL_BENCH_DEMO_DISC;
    o.text_image = GL_BENCH_DEMO_EXE;
    o.card = std::string(dir) + "/card.mcd";
    o.fresh_card = true;
    o.max_vblanks = 600;
    o.on_vblank = note_frame;
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const DiscRunResult r = rundisc_run(o);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null >= 0) close(null);
    gr_install_backend_for_test(nullptr);
    std::remove(o.card.c_str());
    rmdir(dir);
    s_stream_frames = (u32)s_stream.frame_ends.size();
    ok = r.booted && s_stream_frames > 0;
    return ok;
}

// Native-wide replays: the wide target follows the drawing area's left edge (a frame buffer's
// base), as the widescreen layer keeps it.
bool s_replay_wide;

u64 replay_frame(const GpuRenderBackend *t, size_t from, size_t to, std::vector<u16> &scratch) {
    u64 prims = 0;
    for (size_t i = from; i < to; ++i) {
        const Call &c = s_stream.calls[i];
        const i32 *a = c.a;
        switch (c.op) {
        case kFrame: break;
        case kSemi: t->set_semi_transparency(a[0], a[1]); break;
        case kMask: t->set_mask_bits(a[0], a[1]); break;
        case kTexWindow: t->set_texture_window((u32)a[0]); break;
        case kModulation: t->set_color_modulation(a[0], a[1], a[2], a[3]); break;
        case kDither: if (t->set_dither) t->set_dither(a[0]); break;
        case kTexFilter: t->set_texture_filter(a[0]); break;
        case kFill: t->fill_rect(a[0], a[1], a[2], a[3], (u16)a[4]); break;
        case kCopy: t->copy_rect(a[0], a[1], a[2], a[3], a[4], a[5]); break;
        case kFlatTri: t->draw_flat_triangle(a[0], a[1], a[2], a[3], a[4], a[5], (u16)a[6]), ++prims; break;
        case kGouraudTri:
            t->draw_gouraud_triangle(a[0], a[1], (u16)a[2], a[3], a[4], (u16)a[5], a[6], a[7], (u16)a[8]), ++prims;
            break;
        case kTexTri:
            t->draw_textured_triangle(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11],
                                      (u16)a[12], (u16)a[13], (u16)a[14]);
            ++prims;
            break;
        case kShadedTexTri:
            t->draw_shaded_textured_triangle(a[0], a[1], a[2], a[3], (u32)a[4], a[5], a[6], a[7], a[8], (u32)a[9],
                                             a[10], a[11], a[12], a[13], (u32)a[14], (u16)a[15], (u16)a[16],
                                             (u16)a[17], a[18]);
            ++prims;
            break;
        case kFlatRect: t->draw_flat_rect(a[0], a[1], a[2], a[3], (u16)a[4]), ++prims; break;
        case kTexRect:
            t->draw_textured_rect(a[0], a[1], a[2], a[3], a[4], a[5], (u16)a[6], (u16)a[7], (u16)a[8]), ++prims;
            break;
        case kTexRectScaled:
            t->draw_textured_rect_scaled(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], (u16)a[8], (u16)a[9],
                                         (u16)a[10]);
            ++prims;
            break;
        case kLine: t->draw_line(a[0], a[1], a[2], a[3], (u16)a[4]), ++prims; break;
        case kShadedLine: t->draw_shaded_line(a[0], a[1], (u16)a[2], a[3], a[4], (u16)a[5]), ++prims; break;
        case kPoke: t->vram_write(a[0], a[1], (u16)a[2]); break;
        case kTransferIn: t->vram_transfer_in(a[0], a[1], a[2], a[3], &s_stream.pixels[(size_t)a[4]]); break;
        case kTransferOut:
            if (scratch.size() < (size_t)a[2] * a[3]) break; // sized before the timing
            t->vram_transfer_out(a[0], a[1], a[2], a[3], scratch.data());
            break;
        case kDrawArea:
            t->set_draw_area(a[0], a[1], a[2], a[3]);
            if (s_replay_wide) t->wide_set_target(a[0]);
            break;
        case kDrawOffset: t->set_draw_offset(a[0], a[1]); break;
        case kUploadOpen: if (t->vram_upload_open) t->vram_upload_open(a[0]); break;
        }
    }
    return prims;
}

SDL_Window *s_frame_window;

// A context at the scale in a 1280 x 960 window, no swap interval.
bool frame_context(int scale) {
    if (!s_frame_window) {
        if (!context_at_1x()) return false;
        s_frame_window = s_win;
    }
    const GpuRenderBackend *t = gl_backend_get();
    t->set_scale(scale);
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    gl_renderer_set_swap_interval(0);
    const int made = gl_renderer_init_context(s_frame_window);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null >= 0) close(null);
    if (!made) return false;
    psx_sdl_set_window_size(s_frame_window, 1280, 960);
    for (int i = 0; i < 50; ++i) {
        int w = 0, h = 0;
        psx_sdl_pump_events();
        if (gl_present_window_size(&w, &h) && w == 1280 && h == 960) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i)
        psx_sdl_gl_swap_window(s_frame_window); // the drawable takes the new size at a swap
    int w = 0, h = 0;
    return gl_present_window_size(&w, &h) && w == 1280 && h == 960;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// The demo's recorded frames and the 1280 x 960 window's context at the scale, or the
// benchmark's error.
bool demo_frames_ready(benchmark::State &state, int scale) {
    if (!record_demo()) {
        state.SkipWithError("the demo could not be recorded");
        return false;
    }
    if (!frame_context(scale)) {
        state.SkipWithError("no GL context in a 1280 x 960 window");
        return false;
    }
    return true;
}

// One iteration: 120 baseline frames (clear, one present quad, finish, swap) untimed, then the
// demo's frames replayed twice with a present and a finish each, the second pass timed and its
// allocations counted. In the timed pass a baseline frame follows each demo frame, so the two
// medians (milliseconds) are taken side by side under the same load on the machine.
void BM_GlFrame(benchmark::State &state) {
    const int scale = (int)state.range(0);
    (void)s_lp_threads;
    if (!demo_frames_ready(state, scale)) return;
    using clock = std::chrono::steady_clock;
    const GpuRenderBackend *t = gl_backend_get();
    std::vector<u16> scratch(1024 * 512);
    std::vector<double> base, demo;
    base.reserve(s_stream_frames);
    demo.reserve(s_stream_frames);
    u64 prims = 0, allocs = 0, tex_draws = 0;
    for (auto _ : state) {
        base.clear();
        demo.clear();
        t->init(s_vram);
        t->set_draw_area(0, 0, 1023, 511);
        gl_renderer_restage_vram_after_savestate();
        const auto baseline_frame = [&] {
            const auto t0 = clock::now();
            p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
            glViewport(0, 0, 1280, 960);
            glClearColor(0, 0, 0, 1);
            glClear(GL_COLOR_BUFFER_BIT);
            present_target_quad(s_hr_tex, 1024.0f, 512.0f, 0, 0, 320, 240, 0, 0, 0, 1280, 960, 1, 1, s_out_scale);
            glFinish();
            psx_sdl_gl_swap_window(s_frame_window);
            return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
        };
        for (int i = 0; i < 120; ++i)
            baseline_frame();
        // A first pass untimed: the driver compiles its shader variants (and allocates) on first use.
        for (int pass = 0; pass < 2; ++pass) {
            std::fill(std::begin(s_vram), std::end(s_vram), (u16)0); // the recording started on cleared VRAM
            t->init(s_vram);
            t->set_draw_area(0, 0, 1023, 511);
            gl_renderer_restage_vram_after_savestate();
            GlBatchDiag d0{};
            gl_renderer_batch_diag(&d0);
            const long before = bench_alloc::s_allocations;
            size_t from = 0;
            prims = 0;
            demo.clear();
            for (u32 f = 0; f < s_stream_frames; ++f) {
                const auto t0 = clock::now();
                prims += replay_frame(t, from, s_stream.frame_ends[f], scratch);
                from = s_stream.frame_ends[f];
                const GpuDisplayInfo &d = s_stream.displays[f];
                if (d.disabled || d.width <= 0 || d.height <= 0) gl_renderer_present_blank();
                else gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 0);
                glFinish();
                demo.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
                if (pass == 1) base.push_back(baseline_frame());
            }
            allocs = (u64)(bench_alloc::s_allocations - before);
            GlBatchDiag d1{};
            gl_renderer_batch_diag(&d1);
            tex_draws = d1.total - d0.total;
        }
    }
    const double b = median(base), m = median(demo), frames = (double)s_stream_frames;
    state.counters["baseline_ms"] = b;
    state.counters["demo_ms"] = m;
    state.counters["ratio"] = b > 0 ? m / b : 0.0;
    state.counters["frames"] = frames;
    state.counters["prims_per_frame"] = (double)prims / frames;
    state.counters["tex_draws_per_frame"] = (double)tex_draws / frames;
    state.counters["allocs_per_frame"] = (double)allocs / frames;
}
BENCHMARK(BM_GlFrame)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// [SECTION] The program's window

// The program's own window and present: a windowed start's video steps over the bundled game
// description (its [video] defaults), the host's window and context, and per frame the host's
// vblank present with the recorded display in place of the GPU's and the pacer's wait taken out.
const GpuDisplayInfo *s_host_display;
void host_display(GpuDisplayInfo *out) { *out = s_host_display ? *s_host_display : GpuDisplayInfo{}; }
int host_no() { return 0; }
int host_yes() { return 1; }
int host_no_recent(int) { return 0; }
u32 host_no_decodes() { return 0; }
u64 host_no_wait(FramePacer *, double) { return 0; }

bool host_window_ready() {
    static bool ok = [] {
        if (!record_demo()) return false;
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        int r = 1;
        try {
            video_settings_from_config(VelkarothV4::load_game_config(GL_BENCH_DEMO_GAME));
            video_choose_backend(false, false);
            gpu_init();
            video_startup_after_gpu_init();
            WindowStartup ws;
            ws.title = "gl bench";
            ws.window_width = 1280;
            r = window_startup(ws);
        } catch (const std::exception &) {
            r = 1;
        }
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1), close(saved);
        if (null >= 0) close(null);
        HostFrameDevices d{};
        d.game_started = host_yes;
        d.load_in_progress = d.cd_wait_active = d.data_read_active = d.xa_stream_active = host_no;
        d.boot_turbo_active = d.depth24_present_hold = d.fast_forward_input = host_no;
        d.mdec_decode_count = host_no_decodes;
        d.mdec_recently_active = host_no_recent;
        d.display_info = host_display;
        d.pacer_wait = host_no_wait;
        host_frame_set_devices_for_test(&d);
        return r < 0 && g_gl_active && sdl_window;
    }();
    return ok;
}

// The host's window at the size and its context made again at the scale, as frame_context does.
bool host_window_at(int scale, int W, int H) {
    if (!host_window_ready()) return false;
    gl_backend_get()->set_scale(scale);
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    const int made = gl_renderer_init_context(sdl_window);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null >= 0) close(null);
    if (!made) return false;
    psx_sdl_set_window_size(sdl_window, W, H);
    int w = 0, h = 0;
    for (int i = 0; i < 50; ++i) {
        psx_sdl_pump_events();
        if (gl_present_window_size(&w, &h) && w == W && h == H) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i)
        psx_sdl_gl_swap_window(sdl_window);
    return gl_present_window_size(&w, &h) && w == W && h == H;
}

// The demo's frames in the program's window (args: scale, window width; 1280 x 960 or
// 1920 x 1080), each replayed and shown by the host's vblank present, the pacer off; beside each
// such pass the same frames presented as BM_GlFrame presents them (nearest), and presented with
// the window's own smoothing, in the same window. Three rounds of the passes in turn, the first
// untimed; the medians (milliseconds) and the window's ratios to each.
void BM_GlWindowFrame(benchmark::State &state) {
    const int scale = (int)state.range(0), W = (int)state.range(1), H = W == 1920 ? 1080 : W * 3 / 4;
    if (!host_window_at(scale, W, H)) {
        state.SkipWithError("no program window (run under xvfb-run)");
        return;
    }
    using clock = std::chrono::steady_clock;
    const GpuRenderBackend *t = gl_backend_get();
    std::vector<u16> scratch(1024 * 512);
    std::vector<double> window, frame, own;
    const auto pass = [&](bool host, int smooth, std::vector<double> &times) {
        std::fill(std::begin(s_vram), std::end(s_vram), (u16)0);
        t->init(s_vram);
        t->set_draw_area(0, 0, 1023, 511);
        gl_renderer_restage_vram_after_savestate();
        size_t from = 0;
        for (u32 f = 0; f < s_stream_frames; ++f) {
            const GpuDisplayInfo &d = s_stream.displays[f];
            const auto t0 = clock::now();
            replay_frame(t, from, s_stream.frame_ends[f], scratch);
            from = s_stream.frame_ends[f];
            if (host) {
                s_host_display = &d;
                sdl_vblank_present();
            } else if (d.disabled || d.width <= 0 || d.height <= 0) {
                gl_renderer_present_blank();
            } else {
                gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, smooth, 0);
            }
            glFinish();
            times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        }
        s_host_display = nullptr;
    };
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round) {
            if (round == 1) frame.clear(), window.clear(), own.clear(); // the first round compiles shader variants
            pass(false, 0, frame);
            pass(true, 0, window);
            pass(false, g_video_aa, own);
        }
    }
    const double a = median(frame), b = median(window), c = median(own);
    state.counters["frame_ms"] = a;
    state.counters["window_ms"] = b;
    state.counters["ratio"] = a > 0 ? b / a : 0.0;
    state.counters["own_filter_ms"] = c;
    state.counters["ratio_own_filter"] = c > 0 ? b / c : 0.0;
}
BENCHMARK(BM_GlWindowFrame)
    ->ArgNames({"scale", "width"})
    ->ArgsProduct({{1, 2, 4}, {1280, 1920}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// Post effects on a 1280 x 720 window at scale 1 over a fixed frame: each timed present (forced,
// drawn, effects, swap, finish) is followed by a plain one with the effects off, so the two
// medians are taken side by side. Arg: 0 plain, 1 bloom, 2 fxaa_hq, 3 an identity user chain.
// new_gl_names counts texture names made over 1,000 presents once sizes are stable (none should
// be), allocs_per_present the heap allocations.
void BM_PfxPresent(benchmark::State &state) {
    const int mode = (int)state.range(0);
    if (!frame_context(1)) {
        state.SkipWithError("no GL context");
        return;
    }
    psx_sdl_set_window_size(s_frame_window, 1280, 720);
    for (int i = 0; i < 50; ++i) {
        int w = 0, h = 0;
        psx_sdl_pump_events();
        if (gl_present_window_size(&w, &h) && w == 1280 && h == 720) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i)
        psx_sdl_gl_swap_window(s_frame_window);
    const GpuRenderBackend *t = gl_backend_get();
    for (int y = 0; y < 240; y += 16)
        for (int x = 0; x < 320; x += 16)
            t->fill_rect(x, y, 16, 16, (u16)((x * 7 + y * 13) & 0x7FFF));
    char chain[64] = "";
    if (mode == 3) {
        std::snprintf(chain, sizeof chain, "/tmp/pfx_bench_%d", (int)getpid());
        const std::string dir = chain;
        std::snprintf(chain, sizeof chain, "%s.pfx", dir.c_str());
        FILE *sh = std::fopen((dir + ".glsl").c_str(), "w");
        FILE *ch = std::fopen(chain, "w");
        if (!sh || !ch) {
            if (sh) std::fclose(sh);
            if (ch) std::fclose(ch);
            state.SkipWithError("cannot write the chain");
            return;
        }
        std::fprintf(sh, "void main() { o = texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0); }\n");
        std::fprintf(ch, "pfx 1\npass id\nshader %s.glsl\ninput u_tex source\n", dir.substr(5).c_str());
        std::fclose(sh);
        std::fclose(ch);
    }
    auto effects = [&](bool on) {
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        gl_renderer_set_bloom(on && mode == 1 ? 1.0f : 0.0f);
        gl_renderer_set_post_aa(on && mode == 2 ? 2 : 0);
        gl_renderer_set_post_shader(on && mode == 3 ? chain : "");
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1), close(saved);
        if (null >= 0) close(null);
    };
    using clock = std::chrono::steady_clock;
    auto present = [&] {
        gl_renderer_invalidate_present();
        const auto t0 = clock::now();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        glFinish();
        return std::chrono::duration<double, std::milli>(clock::now() - t0).count();
    };
    std::vector<double> with, plain;
    for (auto _ : state) {
        with.clear();
        plain.clear();
        for (int i = 0; i < 60; ++i) {
            effects(true);
            with.push_back(present());
            effects(false);
            plain.push_back(present());
        }
    }
    // Stable sizes: the effects' objects stay as they are over 1,000 presents.
    effects(true);
    present();
    GLuint first = 0, last = 0;
    glGenTextures(1, &first);
    glDeleteTextures(1, &first);
    const long before = bench_alloc::s_allocations;
    for (int i = 0; i < 1000; ++i)
        present();
    const long allocs = bench_alloc::s_allocations - before;
    glGenTextures(1, &last);
    glDeleteTextures(1, &last);
    effects(false);
    if (mode == 3) {
        std::remove(chain);
        std::remove((std::string(chain, std::strlen(chain) - 4) + ".glsl").c_str());
    }
    const double w = median(with), p = median(plain);
    state.counters["effect_ms"] = w;
    state.counters["plain_ms"] = p;
    state.counters["ratio"] = p > 0 ? w / p : 0.0;
    state.counters["new_gl_names"] = last > first ? (double)(last - first - 1) : 0.0;
    state.counters["allocs_per_present"] = (double)allocs / 1000.0;
}
BENCHMARK(BM_PfxPresent)->ArgName("mode")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Iterations(1)->Unit(benchmark::kMillisecond);

// The demo's frames replayed as BM_GlFrame does, once presented 4:3 and once drawn native-wide
// (16:9: a surface four thirds of the display wide, fast widescreen on) and presented from the
// wide surface; each pass after an untimed one, the medians (milliseconds) and their ratio.
void BM_GlWideFrame(benchmark::State &state) {
    const int scale = (int)state.range(0);
    if (!demo_frames_ready(state, scale)) return;
    using clock = std::chrono::steady_clock;
    const GpuRenderBackend *t = gl_backend_get();
    std::vector<u16> scratch(1024 * 512);
    std::vector<double> flat, wide;
    u64 wide_presents = 0, counted = 0;
    gl_renderer_set_wide_fast(1);
    const auto run = [&](bool native_wide, std::vector<double> &times) {
        std::fill(std::begin(s_vram), std::end(s_vram), (u16)0);
        t->init(s_vram);
        t->set_draw_area(0, 0, 1023, 511);
        gl_renderer_restage_vram_after_savestate();
        t->wide_configure(0, 0);
        s_replay_wide = native_wide;
        int configured = 0;
        size_t from = 0;
        times.clear();
        for (u32 f = 0; f < s_stream_frames; ++f) {
            const GpuDisplayInfo &d = s_stream.displays[f];
            const auto t0 = clock::now();
            if (native_wide && d.width > 0 && d.width != configured) {
                const int w = (d.width * 4 + 1) / 3;
                t->wide_configure(w, (w - d.width) / 2);
                configured = d.width;
            }
            replay_frame(t, from, s_stream.frame_ends[f], scratch);
            from = s_stream.frame_ends[f];
            if (d.disabled || d.width <= 0 || d.height <= 0) {
                gl_renderer_present_blank();
            } else if (native_wide && gl_renderer_present_wide_fbo(d.display_x, d.display_y, d.height, 0)) {
                ++wide_presents;
            } else {
                gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 0);
            }
            glFinish();
            times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        }
        s_replay_wide = false;
        // What the budget counts: the VRAM surface and the wide surfaces held at the end.
        counted = 1024ull * 512ull * (u64)s_hr_alloc * (u64)s_hr_alloc * 8ull;
        for (int k = 0; k < 4; ++k)
            if (s_wide_fbo[k]) counted += (u64)s_wide_w * 512ull * (u64)s_wide_as[k] * (u64)s_wide_as[k] * 8ull;
        t->wide_configure(0, 0);
    };
    for (auto _ : state) {
        for (int pass = 0; pass < 2; ++pass) {
            run(false, flat);
            wide_presents = 0;
            run(true, wide);
        }
    }
    const double a = median(flat), b = median(wide);
    state.counters["frame_4_3_ms"] = a;
    state.counters["wide_ms"] = b;
    state.counters["ratio"] = a > 0 ? b / a : 0.0;
    state.counters["wide_presents"] = (double)wide_presents;
    state.counters["counted_mib"] = (double)counted / (1024.0 * 1024.0);
}
BENCHMARK(BM_GlWideFrame)->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// [SECTION] Render thread

void drain_only(void *, const RtCommandHeader *, const void *) {}
void no_context(void *, int) {}

// The demo's frames recorded through GL_RT_BACKEND with a present and a frame end each, into a
// ring whose consumer runs nothing: the recording side's own cost. Read-backs are left out (they
// would take the context, which this consumer does not have).
void BM_GlRecord(benchmark::State &state) {
    if (!record_demo()) {
        state.SkipWithError("the demo could not be recorded");
        return;
    }
    if (!context_at_1x()) {
        state.SkipWithError("no GL context");
        return;
    }
    RtConfig c{};
    c.ring_bytes = 0x2000000ull;
    c.frames_ahead = 8;
    c.exec = drain_only;
    c.set_current = no_context;
    if (!rt_start(&c)) {
        state.SkipWithError("the ring did not start");
        return;
    }
    // A hand-over (a texture filter change) makes the public image current: both are bench images.
    static u16 priv[1024 * 512];
    s_rth_vram_pub = s_vram;
    s_rth_vram_priv = priv;
    s_rth_on = 1;
    s_rthm_wide_w = 0;
    const GpuRenderBackend *t = &GL_RT_BACKEND;
    std::vector<u16> scratch;
    RtStats a{}, b{};
    rt_get_stats(&a);
    const long before = bench_alloc::s_allocations;
    u64 frames = 0;
    for (auto _ : state) {
        size_t from = 0;
        for (u32 f = 0; f < s_stream_frames; ++f) {
            replay_frame(t, from, s_stream.frame_ends[f], scratch);
            from = s_stream.frame_ends[f];
            const GpuDisplayInfo &d = s_stream.displays[f];
            if (!d.disabled && d.width > 0 && d.height > 0)
                gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 0);
            rt_frame_end();
            if (rt_held()) rt_release();
            ++frames;
        }
    }
    const long allocs = bench_alloc::s_allocations - before;
    rt_get_stats(&b);
    rt_stop();
    s_rth_on = 0;
    s_rth_vram_pub = s_rth_vram_priv = nullptr;
    gl_direct_backend()->init(s_vram);
    const double records = (double)(b.records - a.records), bytes = (double)(b.bytes - a.bytes);
    state.counters["records_per_s"] = benchmark::Counter(records, benchmark::Counter::kIsRate);
    state.counters["bytes_per_s"] = benchmark::Counter(bytes, benchmark::Counter::kIsRate);
    state.counters["records_per_frame"] = frames ? records / (double)frames : 0.0;
    state.counters["allocs_per_frame"] = frames ? (double)allocs / (double)frames : 0.0;
    state.counters["dropped"] = (double)(b.dropped_oversize - a.dropped_oversize);
}
BENCHMARK(BM_GlRecord)->Unit(benchmark::kMillisecond)->UseRealTime();

// The emulation thread's time per frame (replay, present, frame end with its waits) with the
// render thread on, against the direct frame (replay, present and a finish), the demo stream in
// a 1280 x 960 window; the hand-overs per frame and their mean latency from the acquire log; the
// render thread's own replay time per frame, which the emulation thread waits on when it has no
// guest work of its own.
void BM_GlRenderThreadFrame(benchmark::State &state) {
    const int scale = (int)state.range(0);
    if (!demo_frames_ready(state, scale)) return;
    using clock = std::chrono::steady_clock;
    std::vector<u16> scratch(1024 * 512);
    std::vector<double> direct, threaded;
    RtStats st{};
    double acquire_ns = 0;
    int acquire_events = 0, late_acquires = 0;
    const auto pass = [&](bool on, std::vector<double> &times) {
        std::fill(std::begin(s_vram), std::end(s_vram), (u16)0);
        gl_direct_backend()->init(s_vram);
        gl_direct_backend()->set_draw_area(0, 0, 1023, 511);
        gl_renderer_restage_vram_after_savestate();
        if (on) {
            std::fflush(stdout);
            const int saved = dup(1), null = open("/dev/null", O_WRONLY);
            if (null >= 0) dup2(null, 1);
            gr_set_backend(1);
            const int ok = gl_renderer_render_thread_start(2);
            std::fflush(stdout);
            if (saved >= 0) dup2(saved, 1), close(saved);
            if (null >= 0) close(null);
            if (!ok) return false;
        }
        const GpuRenderBackend *t = gl_backend_get();
        times.clear();
        size_t from = 0;
        for (u32 f = 0; f < s_stream_frames; ++f) {
            const auto t0 = clock::now();
            replay_frame(t, from, s_stream.frame_ends[f], scratch);
            from = s_stream.frame_ends[f];
            const GpuDisplayInfo &d = s_stream.displays[f];
            if (d.disabled || d.width <= 0 || d.height <= 0) gl_renderer_present_blank();
            else gl_renderer_present_vram(d.display_x, d.display_y, d.width, d.height, 0, 0);
            if (on) gl_renderer_render_thread_frame_boundary();
            else glFinish();
            times.push_back(std::chrono::duration<double, std::milli>(clock::now() - t0).count());
        }
        if (on) {
            rt_get_stats(&st);
            RtAcquireEvent ev[64];
            acquire_events = rt_acquire_events(ev, 64);
            acquire_ns = 0;
            late_acquires = 0;
            for (int i = 0; i < acquire_events; ++i) {
                acquire_ns += (double)ev[i].ns;
                late_acquires += ev[i].frame >= s_stream_frames / 2; // past the boot's blank displays
            }
            gl_renderer_render_thread_stop();
        }
        return true;
    };
    for (auto _ : state) {
        for (int round = 0; round < 2; ++round) { // the first round untimed: shader variants compile
            pass(false, direct);
            if (!pass(true, threaded)) {
                state.SkipWithError("the render thread did not start");
                return;
            }
        }
    }
    const double d = median(direct), r = median(threaded), frames = (double)s_stream_frames;
    const auto mean = [](const std::vector<double> &v) {
        double t = 0;
        for (double x : v)
            t += x;
        return v.empty() ? 0.0 : t / (double)v.size();
    };
    state.counters["direct_ms"] = d;
    state.counters["render_thread_ms"] = r;
    state.counters["direct_mean_ms"] = mean(direct);
    state.counters["render_thread_mean_ms"] = mean(threaded); // the waits on the frames-ahead limit show here
    state.counters["ratio"] = d > 0 ? r / d : 0.0;
    state.counters["acquires_per_frame"] = (double)st.acquires / frames;
    state.counters["acquire_ns"] = acquire_events ? acquire_ns / acquire_events : 0.0;
    state.counters["steady_acquires_per_frame"] = (double)late_acquires / (frames - (double)(s_stream_frames / 2));
    state.counters["frame_wait_ms"] = (double)st.frame_wait_ns / 1e6 / frames;
    // The render thread's own time a frame replaying the records: the floor under the waits.
    state.counters["replay_ms"] = (double)st.busy_ns / 1e6 / frames;
}
BENCHMARK(BM_GlRenderThreadFrame)->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);
#endif

} // namespace
