// Motion between frames: preparing a motion set of 4,096 tracked values against the previous
// frame, and the projection hook per RTPT while capturing and while replaying from a key index of
// 10,000 records, with what the hook itself allocates (nothing, by design).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "counting_allocator.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "cpu_state.h"
#include "motion.h"

namespace {

constexpr u32 kBase = 0x80100000u;
constexpr u32 kEntries = 4096;
constexpr u32 kRtpt = 0x4A280030u & 0x1FFFFFFu;

u8 *guest(u32 a) { return memory_get_ram_ptr() + (a & 0x1FFFFFu); }

// A rotation about z by a, in the guest's MATRIX layout, at address.
void put_transform(u32 address, double a, i32 tx) {
    const double c = std::cos(a), s = std::sin(a);
    const i16 m[9] = {static_cast<i16>(std::lround(c * 4096)),
                      static_cast<i16>(std::lround(-s * 4096)),
                      0,
                      static_cast<i16>(std::lround(s * 4096)),
                      static_cast<i16>(std::lround(c * 4096)),
                      0,
                      0,
                      0,
                      4096};
    std::memcpy(guest(address), m, sizeof m);
    const i32 t[3] = {tx, 10, 2000};
    std::memcpy(guest(address + 20), t, sizeof t);
}

// One frame of the set: a quarter each of transforms, vectors, angles and scalars, in shuffled order.
void track_frame(PSXMotionSet *set, i32 frame, const std::vector<u32> &order) {
    for (u32 i = 0; i < kEntries; ++i)
        if (i % 4 == 0) put_transform(kBase + 32 * i, 0.001 * i + 0.01 * frame, static_cast<i32>(i) + frame);
    psx_motion_begin(set, frame);
    for (const u32 i : order) {
        static const u32 kType[4] = {1, 3, 5, 6};
        psx_motion_track(set, kType[i % 4], kBase + 32 * i, i);
    }
}

void BM_MotionPrepare(benchmark::State &state) {
    std::memset(guest(kBase), 0, 32 * kEntries);
    PSXMotionSet *set = psx_motion_set_create(kEntries);
    std::vector<u32> order(kEntries);
    for (u32 i = 0; i < kEntries; ++i)
        order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    const PSXMotionLimits limits{100.0, 0.5};
    i32 frame = 0;
    u32 pairs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        track_frame(set, ++frame, order);
        state.ResumeTiming();
        pairs = psx_motion_prepare(set, &limits, nullptr);
        benchmark::DoNotOptimize(pairs);
    }
    state.counters["pairs"] = pairs;
    psx_motion_set_destroy(set);
}
BENCHMARK(BM_MotionPrepare)->Unit(benchmark::kMicrosecond);

void load(CPUState &cpu, u32 i, i32 tx) {
    cpu.gte_data[0] = i;
    cpu.gte_data[1] = 100;
    cpu.gte_data[2] = i + 1;
    cpu.gte_data[4] = i + 2;
    cpu.gte_ctrl[0] = 4096;
    cpu.gte_ctrl[2] = 4096;
    cpu.gte_ctrl[4] = 4096;
    cpu.gte_ctrl[5] = static_cast<u32>(tx);
    cpu.gpr[31] = 0x80012340u;
}

void BM_ProjectionHook(benchmark::State &state) {
    const bool replaying = state.range(0) != 0;
    constexpr u32 kRecords = 10000;
    CPUState cpu{};
    PSXProjectionHistory *h = psx_projection_create(replaying ? kRecords : 0x40000);
    if (replaying) { // two frames of 10,000 commands, all moving, then a pass replays them
        for (const i32 tx : {0, 8}) {
            psx_projection_capture_begin(h);
            for (u32 i = 0; i < kRecords; ++i) {
                load(cpu, i, tx);
                psx_projection_command(&cpu, kRtpt);
            }
            psx_projection_capture_end(h, 1, 100.0);
        }
        g_psx_render_pass_active = 1; // stands for the transaction the replay runs inside
        psx_projection_replay_begin(h, 0x8000);
    } else {
        psx_projection_capture_begin(h);
    }
    u32 i = 0;
    int changed = 0;
    long hook_allocations = 0;
    for (auto _ : state) {
        if (i == kRecords) {
            state.PauseTiming();
            i = 0;
            if (replaying) {
                psx_projection_replay_begin(h, 0x8000);
            } else {
                psx_projection_capture_end(h, 1, 100.0);
                psx_projection_capture_begin(h);
            }
            state.ResumeTiming();
        }
        load(cpu, i++, replaying ? 8 : 0);
        const long before = bench_alloc::s_allocations;
        changed += psx_projection_command(&cpu, kRtpt);
        hook_allocations += bench_alloc::s_allocations - before;
    }
    benchmark::DoNotOptimize(changed);
    PSXProjectionStats s;
    psx_projection_stats(h, &s);
    state.counters["replayed"] = s.replayed;
    state.counters["allocs_per_iter"] =
        benchmark::Counter(static_cast<double>(hook_allocations), benchmark::Counter::kAvgIterations);
    psx_projection_replay_end(h);
    g_psx_render_pass_active = 0;
    psx_projection_destroy(h);
}
BENCHMARK(BM_ProjectionHook)->ArgName("replay")->Arg(0)->Arg(1);

} // namespace
