// Frame generation's arithmetic at the sizes a frame brings: the camera fit between two layers of
// keyed triangles under a known motion, one placement of that scene, and one flip's worth of
// governor calls. Targets: a fit within 2 ms, a placement within 0.5 ms, the governors under
// 1 us. work_bytes is what the fit allocates for its working arrays per call.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "fg_internal.h"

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

} // namespace
