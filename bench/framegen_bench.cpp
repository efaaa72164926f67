// Frame generation at the sizes a frame brings. Without a window: the camera fit between two
// layers of keyed triangles under a known motion, one placement of that scene, and one flip's
// worth of governor calls (targets: a fit within 2 ms, a placement within 0.5 ms, the governors
// under 1 us; work_bytes is what the fit allocates for its working arrays per call). On a GL
// context (run under xvfb-run, Mesa's llvmpipe), a game-like frame of 2,000 keyed triangles with
// sprites and lines in a 320 x 240 display, executed as the render thread executes records:
// BM_FgRecordReplay, recording it into a layer and walking it through the replay's dispatch
// (into a table that draws nothing) against the executor's time for the same records (target
// 10 %); BM_FgFrame, a generated frame against the real frame's replay at scales 1 and 2 (target
// 1.2x); BM_FgSteadyFrames, the allocations of 1,000 generated frames after warm-up, and every
// GPU timer query checked (never read before it is available, at most four in flight);
// BM_FgSurfaceBytes, the generation surfaces' and the kept real frame's bytes at scales 1 and 4;
// BM_FgReproject, a generated frame by depth reprojection against the real frame's replay (target
// 0.5x) with the raster and warp times, its allocations and its rasters' and snapshots' bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <unordered_map>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#define BENCH_ALLOC_COUNT_C
#include "counting_allocator.h"
#include "fg_internal.h"
#include "gl_rth.h"
#include "platform.h"
#include "sdl_layer.h"

namespace {

constexpr double kH = 256;

struct Scene {
    FgPrims from{}, to{};
    ~Scene() {
        fg_prims_free(&from);
        fg_prims_free(&to);
    }
};

void add_vertex(FgPrim &p, int k, u32 key, const double v[3]) {
    p.src[k] = key;
    for (int c = 0; c < 3; ++c)
        p.v[3 * k + c] = float(v[c]);
    p.h[k] = float(kH);
    p.x[k] = float(v[0] * kH / v[2]);
    p.y[k] = float(v[1] * kH / v[2]);
}

// n triangles of distinct keyed vertices at depths 20..2000, the to layer turned by 0.1 rad about
// a tilted axis and moved by (30, -10, 40); every tenth vertex without a key when asked. Small
// triangles (corners within about 8 pixels, as a game's meshes draw) or corners anywhere on the
// screen (long edges: the neighbour search's worst case).
void build(Scene &s, int n, bool loose_corners, bool long_edges = false) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> u(0, 1);
    const double half = 0.05, axis[3] = {0.3, 0.9, 0.1};
    const double len = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
    const double w = std::cos(half), qx = axis[0] / len * std::sin(half), qy = axis[1] / len * std::sin(half),
                 qz = axis[2] / len * std::sin(half);
    const double r[9] = {
        1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - w * qz),      2 * (qx * qz + w * qy),
        2 * (qx * qy + w * qz),      1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - w * qx),
        2 * (qx * qz - w * qy),      2 * (qy * qz + w * qx),      1 - 2 * (qx * qx + qy * qy)};
    const double t[3] = {30, -10, 40};
    FgPrim a{}, b{};
    a.view = b.view = 0x1234;
    const float area[4] = {0, 0, 320, 240};
    std::memcpy(a.area, area, sizeof area);
    std::memcpy(b.area, area, sizeof area);
    u32 key = 1;
    for (int i = 0; i < n; ++i) {
        const double z0 = 20 + 1980 * u(rng), x0 = u(rng) - 0.5, y0 = (u(rng) - 0.5) * 0.75;
        for (int k = 0; k < 3; ++k, ++key) {
            const double z = long_edges ? 20 + 1980 * u(rng) : z0 * (1 + 0.02 * (u(rng) - 0.5));
            const double spread = long_edges ? 1.0 : 16 / kH;
            const double p[3] = {((long_edges ? 0 : x0) + (u(rng) - 0.5) * spread) * z,
                                 ((long_edges ? 0 : y0) + (u(rng) - 0.5) * 0.75 * spread) * z, z};
            double q[3];
            for (int c = 0; c < 3; ++c)
                q[c] = r[3 * c] * p[0] + r[3 * c + 1] * p[1] + r[3 * c + 2] * p[2] + t[c];
            const u32 k_or_0 = loose_corners && key % 10 == 0 ? 0 : key;
            add_vertex(a, k, k_or_0, p);
            add_vertex(b, k, k_or_0, q);
        }
        fg_prims_add(&s.from, &a);
        fg_prims_add(&s.to, &b);
    }
}

void BM_FgCamFit(benchmark::State &state) {
    Scene s;
    build(s, int(state.range(0)), false);
    FgCamParams p;
    fg_cam_defaults(&p);
    FgCamFit fit{};
    std::vector<FgVertexSource> verts(size_t(s.to.count) * 3);
    fg_alloc_bytes_for_test(1);
    if (!fg_cam_fit(&s.from, &s.to, &p, &fit, verts.data())) state.SkipWithError("the fit failed");
    state.counters["work_bytes"] = double(fg_alloc_bytes_for_test(1));
    for (auto _ : state)
        benchmark::DoNotOptimize(fg_cam_fit(&s.from, &s.to, &p, &fit, verts.data()));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FgCamFit)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FgCamPlace(benchmark::State &state) {
    Scene s;
    build(s, 2000, true, state.range(0) != 0);
    FgCamParams p;
    fg_cam_defaults(&p);
    FgCamFit fit{};
    std::vector<FgVertexSource> verts(size_t(s.to.count) * 3);
    if (!fg_cam_fit(&s.from, &s.to, &p, &fit, verts.data())) state.SkipWithError("the fit failed");
    state.counters["neighbours"] = double(fit.placed[2]);
    std::vector<float> px(verts.size()), py(verts.size());
    float margins[16];
    for (auto _ : state) {
        fg_cam_place(&s.to, &fit, verts.data(), 0.5, px.data(), py.data(), margins);
        benchmark::DoNotOptimize(px.data());
    }
}
BENCHMARK(BM_FgCamPlace)->ArgName("long_edges")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// What the flip handling asks of the governors once per real frame.
void BM_FgGovernors(benchmark::State &state) {
    FgBreaker brk;
    fg_breaker_init(&brk, 0.5, 8, 2);
    FgCost cost;
    fg_cost_init(&cost, 2, 16);
    FgCeiling ceil;
    fg_ceiling_init(&ceil, 15, 2);
    double t = 100, period = 1 / 30.0, refresh = 144;
    for (auto _ : state) {
        t += period;
        const int slots = fg_slots(period, refresh);
        const double budget = 0.85 * period - 0.004 - 0.001;
        fg_cost_add(&cost, 0.003 + 0.0001 * (slots & 1), budget);
        int n = 0;
        if (fg_breaker_open(&brk, t)) {
            const double est = fg_cost_estimate(&cost, t, budget);
            const double plan_hz = fg_plan_hz(period, refresh);
            n = fg_plan(period, plan_hz, 0.005, est > 0 ? est + 0.001 : 0, 0.85, fg_ceiling_get(&ceil, t));
        }
        benchmark::DoNotOptimize(fg_step_s(period, refresh, n));
        benchmark::DoNotOptimize(fg_next_due(u64(t * 1e9), u64(t * 1e9) + 1000, 6944444));
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_FgGovernors);

// [SECTION] A game-like frame on a GL context ----------------------------------------------------

constexpr int kDispW = 320, kDispH = 240;
constexpr int kBufY[2] = {0, 256};
constexpr int kQuadsX = 50, kQuadsY = 20; // 2,000 triangles
constexpr double kProj = 300;
constexpr i32 kTexpage = 10 | 2 << 7; // 15-bit texels at x = 640

// The real frame's GPU timer stays off, so that every timer query is frame generation's.
[[maybe_unused]] const int s_no_frame_timer = setenv("PSX_DYNRES_GPU_TIMER", "0", 1);

// One record as the render thread's executor receives it.
struct Rec {
    int op;
    std::vector<u8> bytes;
};
struct Frame {
    std::vector<Rec> records; // the drawing, then the present, then the frame's end
    size_t drawing = 0;       // records before the present
    int triangles = 0;
};

void put(Frame &f, int op, const i32 *w, size_t n) {
    Rec r{op, std::vector<u8>(n * 4)};
    std::memcpy(r.bytes.data(), w, n * 4);
    f.records.push_back(std::move(r));
}
void put(Frame &f, int op, std::initializer_list<i32> w) { put(f, op, w.begin(), w.size()); }

u16 rgb15(int r, int g, int b) { return u16(r | g << 5 | b << 10); }

// The camera at camx over a mesh of points at depths 900..1080 filling the display, drawn into
// buffer buf: state, a clear, every triangle with its vertex sources and sub-pixel positions
// (flat, shaded, textured and shaded textured in turn), then sprites, boxes and lines over it,
// the present of the buffer and the frame's end.
Frame make_frame(double camx, int buf) {
    Frame f;
    const int by = kBufY[buf];
    put(f, 20, {0, by, kDispW - 1, by + kDispH - 1});
    put(f, 21, {0, by});
    put(f, 1, {0, 0});
    put(f, 4, {128, 128, 128, 0x808080});
    put(f, 3, {0});
    put(f, 7, {0, by, kDispW, kDispH, rgb15(4, 4, 8)});
    struct Point {
        double sx, sy;
        i32 view[3];
        u32 key;
    };
    std::vector<Point> pts(size_t(kQuadsX + 1) * (kQuadsY + 1));
    for (int j = 0; j <= kQuadsY; ++j)
        for (int i = 0; i <= kQuadsX; ++i) {
            const double X = -480 + 960.0 * i / kQuadsX, Y = -360 + 720.0 * j / kQuadsY;
            const double Z = 900 + 60 * ((i + 2 * j) % 4);
            Point &p = pts[size_t(j) * (kQuadsX + 1) + i];
            p.sx = kDispW / 2 + kProj * (X - camx) / Z;
            p.sy = kDispH / 2 + kProj * Y / Z;
            p.view[0] = i32(std::lround(X - camx)), p.view[1] = i32(std::lround(Y)),
            p.view[2] = i32(std::lround(Z));
            p.key = 0x10000u + u32(j * 64 + i);
        }
    const auto triangle = [&](const Point *a, const Point *b, const Point *c) {
        const Point *v[3] = {a, b, c};
        i32 src[21], fixed[7] = {1}, x[3], y[3], u[3], t[3];
        for (int k = 0; k < 3; ++k) {
            x[k] = i32(std::floor(v[k]->sx + 0.5)), y[k] = i32(std::floor(v[k]->sy + 0.5)) + by;
            u[k] = i32(v[k]->key & 63), t[k] = i32((v[k]->key >> 6) & 63);
            src[k] = i32(v[k]->key);
            src[3 + 2 * k] = x[k], src[4 + 2 * k] = y[k];
            for (int m = 0; m < 3; ++m)
                src[9 + 3 * k + m] = v[k]->view[m];
            src[18 + k] = i32(kProj);
            fixed[1 + 2 * k] = i32(std::lround(v[k]->sx * 65536));
            fixed[2 + 2 * k] = i32(std::lround((v[k]->sy + by) * 65536));
        }
        put(f, 38, src, 21);
        put(f, 5, fixed, 7);
        const i32 col = rgb15(8 + f.triangles % 24, 31 - f.triangles % 32, 12);
        switch (f.triangles++ % 4) {
        case 0:
            put(f, 9, {x[0], y[0], x[1], y[1], x[2], y[2], col});
            break;
        case 1:
            put(f, 10, {x[0], y[0], col, x[1], y[1], col ^ 0x1f, x[2], y[2], col ^ 0x3e0});
            break;
        case 2:
            put(f, 11,
                {x[0], y[0], u[0], t[0], x[1], y[1], u[1], t[1], x[2], y[2], u[2], t[2], 0, 0, kTexpage});
            break;
        default:
            put(f, 12,
                {x[0], y[0], u[0], t[0], 0x808080, x[1], y[1], u[1], t[1], 0x606060, x[2], y[2], u[2], t[2],
                 0xa0a0a0, 0, 0, kTexpage, 0});
            break;
        }
    };
    for (int j = 0; j < kQuadsY; ++j)
        for (int i = 0; i < kQuadsX; ++i) {
            const Point *p = &pts[size_t(j) * (kQuadsX + 1) + i];
            triangle(p, p + 1, p + kQuadsX + 1);
            triangle(p + 1, p + kQuadsX + 2, p + kQuadsX + 1);
        }
    for (int i = 0; i < 24; ++i)
        put(f, 14, {8 + 12 * i, by + 8, 16, 16, 0, 0, 0, 0, kTexpage});
    put(f, 1, {1, 0});
    for (int i = 0; i < 8; ++i)
        put(f, 13, {8 + 38 * i, by + 210, 30, 20, rgb15(2, 2, 10)});
    put(f, 1, {0, 0});
    for (int i = 0; i < 8; ++i)
        put(f, 16, {8, by + 40 + 20 * i, 300, by + 44 + 20 * i, rgb15(31, 31, 31)});
    f.drawing = f.records.size();
    i32 present[20] = {};
    present[11] = 0, present[12] = by, present[13] = kDispW, present[14] = kDispH;
    present[18] = by, present[19] = 6;
    put(f, 31, present, 20);
    put(f, 37, {0});
    return f;
}

void exec(const Rec &r) {
    RtCommandHeader h{};
    h.op = i16(r.op);
    h.payload_bytes = u32(r.bytes.size());
    gl_rth_exec(nullptr, &h, r.bytes.data());
}

// Frames of a camera moving sideways, about three pixels a frame, alternating between the two
// buffers; made once.
const std::vector<Frame> &frames() {
    static const std::vector<Frame> f = [] {
        std::vector<Frame> v;
        for (int i = 0; i < 8; ++i)
            v.push_back(make_frame(8.0 * i, i % 2));
        return v;
    }();
    return f;
}

// [SECTION] Timer queries, watched --------------------------------------------------------------

// Every query begun until its result is read: a result read before the query said it was
// available, or more than four waiting at once, is a fault.
struct QueryWatch {
    PFNGLBEGINQUERYPROC begin;
    PFNGLGETQUERYOBJECTIVPROC get_iv;
    PFNGLGETQUERYOBJECTUI64VPROC get_u64;
    struct Pending {
        GLuint id;
        int available;
    } pending[64];
    int n, most;
    u64 begun, read, early;
};
QueryWatch s_qw;

void APIENTRY watched_begin(GLenum target, GLuint id) {
    QueryWatch &w = s_qw;
    int i = 0;
    while (i < w.n && w.pending[i].id != id)
        ++i;
    if (i == w.n && w.n < 64)
        w.pending[w.n++] = {id, 0};
    else if (i < w.n)
        w.pending[i].available = 0;
    w.most = std::max(w.most, w.n);
    ++w.begun;
    w.begin(target, id);
}
void APIENTRY watched_get_iv(GLuint id, GLenum pname, GLint *out) {
    s_qw.get_iv(id, pname, out);
    if (pname != GL_QUERY_RESULT_AVAILABLE || !*out) return;
    for (int i = 0; i < s_qw.n; ++i)
        if (s_qw.pending[i].id == id) s_qw.pending[i].available = 1;
}
void APIENTRY watched_get_u64(GLuint id, GLenum pname, GLuint64 *out) {
    QueryWatch &w = s_qw;
    int i = 0;
    while (i < w.n && w.pending[i].id != id)
        ++i;
    if (pname == GL_QUERY_RESULT) {
        ++w.read;
        if (i == w.n || !w.pending[i].available) ++w.early;
        if (i < w.n) w.pending[i] = w.pending[--w.n];
    }
    w.get_u64(id, pname, out);
}
void watch_queries() {
    s_qw = QueryWatch{};
    s_qw.begin = p_glBeginQuery, s_qw.get_iv = p_glGetQueryObjectiv, s_qw.get_u64 = p_glGetQueryObjectui64v;
    if (!s_qw.begin || !s_qw.get_iv || !s_qw.get_u64) return;
    p_glBeginQuery = watched_begin;
    p_glGetQueryObjectiv = watched_get_iv;
    p_glGetQueryObjectui64v = watched_get_u64;
}

// [SECTION] Context and clock ------------------------------------------------------------------

SDL_Window *s_window;
u16 s_vram[1024 * 512];
int s_scale;

// A context at the scale in a window of the display's size at that scale, its console lines
// kept off standard output (the benchmark's JSON); a 64 x 64 texture for the textured
// primitives; frame generation off.
bool gl_context(int scale) {
    if (s_scale == scale) return true;
    if (!s_window) {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_STENCIL_SIZE, 8);
        s_window =
            psx_sdl_create_window("framegen bench", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!s_window) return false;
    }
    s_scale = 0;
    gl_renderer_set_frame_generation(0);
    fg_run_reset_for_test();
    gl_renderer_shutdown();
    const GpuRenderBackend *t = gl_backend_get();
    t->init(s_vram);
    t->set_scale(scale);
    std::fflush(stdout);
    const int saved = dup(1), null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    gl_renderer_set_swap_interval(0);
    const int made = gl_renderer_init_context(s_window);
    std::fflush(stdout);
    if (saved >= 0) dup2(saved, 1), close(saved);
    if (null >= 0) close(null);
    if (!made) return false;
    const int W = kDispW * scale, H = kDispH * scale;
    psx_sdl_set_window_size(s_window, W, H);
    for (int i = 0; i < 50; ++i) {
        int w = 0, h = 0;
        psx_sdl_pump_events();
        if (gl_present_window_size(&w, &h) && w == W && h == H) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; i < 2; ++i)
        psx_sdl_gl_swap_window(s_window); // the drawable takes the new size at a swap
    int w = 0, h = 0;
    if (!gl_present_window_size(&w, &h) || w != W || h != H) return false;
    t->set_draw_area(0, 0, 1023, 511);
    gl_renderer_restage_vram_after_savestate();
    std::vector<u8> up(16 + 2 * 64 * 64);
    const i32 at[4] = {640, 0, 64, 64};
    std::memcpy(up.data(), at, 16);
    for (int p = 0; p < 64 * 64; ++p) {
        const u16 v = u16(0x8000 | rgb15(p & 31, (p >> 6) & 31, 16));
        std::memcpy(up.data() + 16 + 2 * p, &v, 2);
    }
    exec(Rec{19, up});
    watch_queries();
    s_scale = scale;
    return true;
}

// The clock frame generation reads, moved by the benchmark; the ring's counters at rest.
struct BenchClock {
    u64 now = 1000000000ull;
    PsxWaitClock clock{[](void *u) { return static_cast<BenchClock *>(u)->now; },
                       [](void *, u32 ms) { return ms; }, this, [](void *, u32) {}};
};
BenchClock s_clock;
const FgRingCounters kRestingRing{[] { return u64(0); }, [] { return 0; }, [] { return u64(0); }};

// Frame generation on, forced or planned, on a 60 Hz guest and a display at refresh_hz.
void fg_start(bool forced, double refresh_hz) {
    psx_wait_clock_install(&s_clock.clock);
    fg_ring_counters_set_for_test(&kRestingRing);
    fg_reset_for_test();
    fg_run_reset_for_test();
    if (forced)
        setenv("PSX_FRAME_GEN_FORCE", "1", 1);
    else
        unsetenv("PSX_FRAME_GEN_FORCE");
    gl_renderer_set_frame_generation(1);
    gl_renderer_frame_gen_configure(refresh_hz, 60.0);
}
void fg_stop() {
    gl_renderer_set_frame_generation(0);
    fg_run_reset_for_test();
    fg_ring_counters_set_for_test(nullptr);
    psx_wait_clock_install(nullptr);
    unsetenv("PSX_FRAME_GEN_FORCE");
}

using Clock = std::chrono::steady_clock;
double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

// A real frame executed whole, the picture finished.
void real_frame(const Frame &f) {
    for (const Rec &r : f.records)
        exec(r);
    glFinish();
}

// One real frame with frame generation forced at 240 Hz: the flip starts a run of three
// generated frames (the first drawn at the flip), the ticks at their due times draw the other
// two, each timed with its picture finished into gen_ms when given, then the held real frame.
void generated_run(const Frame &f, std::vector<double> *gen_ms) {
    for (const Rec &r : f.records)
        exec(r);
    glFinish();
    while (s_fg_pending) {
        const auto t0 = Clock::now();
        const bool drawing = s_fg_k <= s_fg_n;
        fg_tick(nullptr, s_fg_due);
        glFinish();
        if (gen_ms && drawing) gen_ms->push_back(ms_since(t0));
    }
    s_clock.now += 1000000000ull / 60;
}

// [SECTION] Recording and the replay's dispatch -------------------------------------------------

// The back end with every drawing and state call the replay makes doing nothing.
GpuRenderBackend nothing_drawn() {
    GpuRenderBackend b = *gl_direct_backend();
    b.set_mask_bits = [](int, int) {};
    b.fill_rect = [](int, int, int, int, u16) {};
    b.draw_flat_triangle = [](int, int, int, int, int, int, u16) {};
    b.draw_gouraud_triangle = [](int, int, u16, int, int, u16, int, int, u16) {};
    b.draw_textured_triangle = [](int, int, int, int, int, int, int, int, int, int, int, int, u16, u16, u16) {
    };
    b.draw_shaded_textured_triangle = [](int, int, int, int, u32, int, int, int, int, u32, int, int, int, int,
                                         u32, u16, u16, u16, int) {};
    b.draw_flat_rect = [](int, int, int, int, u16) {};
    b.draw_textured_rect = [](int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_textured_rect_scaled = [](int, int, int, int, int, int, int, int, u16, u16, u16) {};
    b.draw_line = [](int, int, int, int, u16) {};
    b.draw_shaded_line = [](int, int, u16, int, int, u16) {};
    b.set_draw_area = [](int, int, int, int) {};
    b.set_draw_offset = [](int, int) {};
    return b;
}

// The executor's time for a frame's drawing records (its batches flushed, the picture not waited
// for), against recording the same records into a layer, closing it into primitives, and walking
// the layer through the replay's dispatch into a table that draws nothing (the placement is
// BM_FgCamPlace's). Medians over 60 frames of each.
void BM_FgRecordReplay(benchmark::State &state) {
    if (!gl_context(1)) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<Frame> &fr = frames();
    const GpuRenderBackend quiet = nothing_drawn();
    std::vector<double> exec_us, record_us, walk_us;
    u32 prims = 0;
    for (auto _ : state) {
        exec_us.clear(), record_us.clear(), walk_us.clear();
        for (int i = 0; i < 64; ++i) {
            const Frame &f = fr[size_t(i) % fr.size()];
            const auto t0 = Clock::now();
            for (size_t r = 0; r < f.drawing; ++r)
                exec(f.records[r]);
            gl_flush_batches(GL_SITE_DRAW_AREA);
            const double us = ms_since(t0) * 1000;
            for (size_t r = f.drawing; r < f.records.size(); ++r)
                exec(f.records[r]);
            glFinish();
            if (i >= 4) exec_us.push_back(us);
        }
        // Planned on a display at the guest's rate: layers are recorded, no run starts.
        fg_start(false, 60.0);
        for (int i = 0; i < 4; ++i)
            generated_run(fr[size_t(i)], nullptr);
        for (int i = 0; i < 64; ++i) {
            const Frame &f = fr[size_t(i) % fr.size()];
            const int by = kBufY[i % 2];
            gl_direct_backend()->set_draw_area(0, by, kDispW - 1, by + kDispH - 1);
            s_fg_cur_buf = -1; // as after a flip
            const auto t0 = Clock::now();
            for (size_t r = 0; r < f.drawing; ++r)
                fg_record(f.records[r].op, 0, f.records[r].bytes.data(), u32(f.records[r].bytes.size()));
            fg_rotate();
            const double rec = ms_since(t0) * 1000;
            s_fg_cur_buf = -1;
            const FgLayer &layer = s_fg_l[s_fg_newer];
            prims = layer.prims.count;
            i32 saved[FG_STATE_WORDS];
            fg_snapshot(saved);
            const u64 verts_cap = s_fg_verts_cap;
            s_fg_verts_cap = 0; // no placement
            fg_replay_backend_set_for_test(&quiet);
            const auto t1 = Clock::now();
            fg_replay(s_fg_older >= 0 ? &s_fg_l[s_fg_older] : nullptr, &layer, 0.5, 0);
            const double walk = ms_since(t1) * 1000;
            fg_replay_backend_set_for_test(nullptr);
            s_fg_verts_cap = verts_cap;
            fg_state_apply(saved, s_wide_cur);
            if (i >= 4) record_us.push_back(rec), walk_us.push_back(walk);
        }
        fg_stop();
    }
    const double e = median(exec_us), r = median(record_us), w = median(walk_us);
    state.counters["exec_us"] = e;
    state.counters["record_us"] = r;
    state.counters["walk_us"] = w;
    state.counters["share_pct"] = e > 0 ? 100 * (r + w) / e : 0;
    state.counters["prims"] = prims;
    state.counters["records"] = double(fr[0].drawing);
}
BENCHMARK(BM_FgRecordReplay)->Iterations(1)->Unit(benchmark::kMillisecond);

// [SECTION] Generated frames -------------------------------------------------------------------

// The real frame replayed (frame generation off: its records, its present, the picture finished)
// against a generated frame (the tick that draws it: placement, redraw, composition, swap, the
// picture finished), medians over 40 real frames and their generated frames.
void BM_FgFrame(benchmark::State &state) {
    const int scale = int(state.range(0));
    if (!gl_context(scale)) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<Frame> &fr = frames();
    std::vector<double> real_ms, gen_ms;
    int fitted = 0;
    for (auto _ : state) {
        real_ms.clear(), gen_ms.clear();
        for (int i = 0; i < 44; ++i) {
            const auto t0 = Clock::now();
            real_frame(fr[size_t(i) % fr.size()]);
            if (i >= 4) real_ms.push_back(ms_since(t0));
        }
        fg_start(true, 240.0);
        for (int i = 0; i < 44; ++i) {
            generated_run(fr[size_t(i) % fr.size()], i >= 4 ? &gen_ms : nullptr);
            fitted += i >= 4 && s_fg_diag.verdict_ok.load() != 0;
        }
        fg_stop();
    }
    const double r = median(real_ms), g = median(gen_ms);
    state.counters["real_ms"] = r;
    state.counters["gen_ms"] = g;
    state.counters["gen_x_real"] = r > 0 ? g / r : 0;
    state.counters["fitted_runs"] = fitted;
}
BENCHMARK(BM_FgFrame)->ArgName("scale")->Arg(1)->Arg(2)->Iterations(1)->Unit(benchmark::kMillisecond);

// After 20 real frames' warm-up, the real frames and 1,000 generated frames between them: every
// allocation the program's own code makes (C and C++), of which the camera fit's and placement's
// working arrays (allocated per call by design); any other is an error. And every timer query
// the runs made: an error when a result was read before it was available or more than four
// waited at once.
void BM_FgSteadyFrames(benchmark::State &state) {
    if (!gl_context(1)) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<Frame> &fr = frames();
    long allocs = 0;
    u64 scratch = 0, scratch_bytes = 0, generated = 0;
    for (auto _ : state) {
        fg_start(true, 240.0);
        for (int i = 0; i < 20; ++i)
            generated_run(fr[size_t(i) % fr.size()], nullptr);
        s_qw.most = s_qw.n;
        const u64 g0 = s_fg_generated.load(), q0 = s_qw.begun, r0 = s_qw.read, e0 = s_qw.early;
        const long a0 = bench_alloc::s_allocations + bench_alloc::s_c_allocations.load();
        const u64 s0 = fg_alloc_calls_for_test();
        fg_alloc_bytes_for_test(1);
        for (int i = 20; s_fg_generated.load() - g0 < 1000; ++i)
            generated_run(fr[size_t(i) % fr.size()], nullptr);
        allocs = bench_alloc::s_allocations + bench_alloc::s_c_allocations.load() - a0;
        scratch = fg_alloc_calls_for_test() - s0;
        scratch_bytes = fg_alloc_bytes_for_test(0);
        generated = s_fg_generated.load() - g0;
        state.counters["queries"] = double(s_qw.begun - q0);
        state.counters["results_read"] = double(s_qw.read - r0);
        state.counters["queries_in_flight_most"] = s_qw.most;
        if (s_qw.begun == q0) state.SkipWithError("no timer query was made");
        if (s_qw.early != e0) state.SkipWithError("a query result was read before it was available");
        if (s_qw.most > 4) state.SkipWithError("more than four queries were in flight");
        fg_stop();
    }
    const double per = generated ? 1.0 / double(generated) : 0.0;
    state.counters["generated"] = double(generated);
    state.counters["allocs_per_frame"] = double(allocs) * per;
    state.counters["scratch_allocs_per_frame"] = double(scratch) * per;
    state.counters["scratch_kib_per_frame"] = double(scratch_bytes) * per / 1024;
    state.counters["other_allocs"] = double(allocs) - double(scratch);
    if (allocs != long(scratch))
        state.SkipWithError("a steady scene allocated beyond the fit's working arrays");
}
BENCHMARK(BM_FgSteadyFrames)->Iterations(1)->Unit(benchmark::kMillisecond);

// Bytes of a texture level as GL reports its size, four bytes a pixel.
double texture_bytes(GLuint tex) {
    if (!tex) return 0;
    GLint w = 0, h = 0;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    glBindTexture(GL_TEXTURE_2D, 0);
    return 4.0 * w * h;
}

// What frame generation keeps on the GPU at a scale: the generation surfaces (colour and a
// depth-stencil buffer of its size each) and the kept real frame (the window's size).
void BM_FgSurfaceBytes(benchmark::State &state) {
    const int scale = int(state.range(0));
    if (!gl_context(scale)) {
        state.SkipWithError("no GL context");
        return;
    }
    double surfaces = 0, kept = 0;
    for (auto _ : state) {
        fg_start(true, 240.0);
        for (int i = 0; i < 4; ++i)
            generated_run(frames()[size_t(i)], nullptr);
        surfaces = 2 * (texture_bytes(s_fg_hr_tex) + texture_bytes(s_fg_w_tex));
        kept = texture_bytes(s_fg_real_tex);
        fg_stop();
    }
    state.counters["surfaces_mib"] = surfaces / (1 << 20);
    state.counters["kept_frame_kib"] = kept / 1024;
    state.counters["window_w"] = kDispW * scale;
    if (surfaces == 0 || kept == 0) state.SkipWithError("no generation surfaces or kept frame");
}
BENCHMARK(BM_FgSurfaceBytes)->ArgName("scale")->Arg(1)->Arg(4)->Iterations(1)->Unit(benchmark::kMillisecond);

// The depth reprojection against the real frame's replay: generated frames whose rasters were
// built at the flip (the tick's warp, objects-only redraw, composition and swap, the picture
// finished), the raster build and warp times it reports, the allocations of 300 generated frames
// after warm-up beyond the fit's working arrays, and the rasters' and snapshots' bytes.
void BM_FgReproject(benchmark::State &state) {
    const int scale = int(state.range(0));
    if (!gl_context(scale)) {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<Frame> &fr = frames();
    std::vector<double> real_ms, gen_ms, depth_ms, warp_ms;
    long other_allocs = 0;
    u64 warped = 0, fell_back = 0, bytes = 0;
    for (auto _ : state) {
        real_ms.clear(), gen_ms.clear();
        for (int i = 0; i < 44; ++i) {
            const auto t0 = Clock::now();
            real_frame(fr[size_t(i) % fr.size()]);
            if (i >= 4) real_ms.push_back(ms_since(t0));
        }
        fg_start(true, 240.0);
        gl_renderer_set_frame_generation_method(1);
        const u64 w0 = s_fg_diag.reprojected.load(), f0 = s_fg_diag.reproject_fallback.load();
        for (int i = 0; i < 44; ++i) {
            generated_run(fr[size_t(i) % fr.size()], i >= 4 ? &gen_ms : nullptr);
            if (i >= 4) {
                depth_ms.push_back(s_fg_diag.rp_depth_ms.load());
                warp_ms.push_back(s_fg_diag.rp_warp_ms.load());
            }
        }
        warped = s_fg_diag.reprojected.load() - w0, fell_back = s_fg_diag.reproject_fallback.load() - f0;
        const long a0 = bench_alloc::s_allocations + bench_alloc::s_c_allocations.load();
        const u64 s0 = fg_alloc_calls_for_test(), g0 = s_fg_generated.load();
        for (int i = 44; s_fg_generated.load() - g0 < 300; ++i)
            generated_run(fr[size_t(i) % fr.size()], nullptr);
        other_allocs = bench_alloc::s_allocations + bench_alloc::s_c_allocations.load() - a0 -
                       long(fg_alloc_calls_for_test() - s0);
        bytes = rp_bytes_for_test();
        fg_stop();
    }
    const double r = median(real_ms), g = median(gen_ms);
    state.counters["real_ms"] = r;
    state.counters["gen_ms"] = g;
    state.counters["gen_x_real"] = r > 0 ? g / r : 0;
    state.counters["rp_depth_ms"] = median(depth_ms);
    state.counters["rp_warp_ms"] = median(warp_ms);
    state.counters["reprojected"] = double(warped);
    state.counters["fallbacks"] = double(fell_back);
    state.counters["other_allocs"] = double(other_allocs);
    state.counters["raster_snapshot_mib"] = double(bytes) / (1 << 20);
    if (!warped) state.SkipWithError("nothing was reprojected");
}
BENCHMARK(BM_FgReproject)
    ->ArgName("scale")
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace
