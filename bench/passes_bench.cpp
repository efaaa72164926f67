// Render passes: the state hash a verified pass takes twice over a 2 MiB machine, the routing
// of one guest store made during a pass, the plan of an interval, and on a hidden window's GL
// context at scale 1 over a 320 x 240 rectangle (run under Xvfb): one pass transaction, one
// stereo pair with and without the second eye reusing the first one's checkpoint, and one
// capture pair with its read-back.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

#include "core/memory.h"
#include "cpu_state.h"
#include "gl_internal.h"
#include "gpu.h"
#include "passes_internal.h"
#include "present.h"
#include "sdl_layer.h"

namespace {

void BM_StateHash(benchmark::State &state) {
    CPUState cpu{};
    psx_cpu_prepare(&cpu);
    std::memset(memory_get_ram_ptr(), 0x3C, memory_get_ram_bytes());
    for (auto _ : state)
        benchmark::DoNotOptimize(state_hash(&cpu));
    state.counters["ram_bytes"] = memory_get_ram_bytes();
}
BENCHMARK(BM_StateHash)->Unit(benchmark::kMillisecond);

void BM_StoreRoute(benchmark::State &state) {
    std::vector<u8> ram(0x200000), pad(PSX_SCRATCHPAD_SIZE);
    RenderPassStoreContext ctx{ram.data(), 0x200000, pad.data(), PSX_SCRATCHPAD_SIZE, 0, nullptr};
    // A pass's mix: RAM words, scratchpad words, a dropped SPU store and a GPU port write.
    static const u32 kAddr[] = {0x80010000u, 0x1F800010u, 0x80020004u, 0x1F801D80u, 0x1F801810u, 0x801FFF00u};
    u32 i = 0, value = 0;
    for (auto _ : state) {
        const u32 addr = kAddr[i++ % 6] + (value & 0xFCu);
        benchmark::DoNotOptimize(render_pass_store_to(&ctx, addr, value++, 4));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StoreRoute);

// An interval with present slots every 1/100 of it: the walk stops at 64 candidates and 16 are
// spread over them.
void BM_PassPlan(benchmark::State &state) {
    RenderPassPlanInput in{};
    in.present_time = 5010;
    in.present_period = 10;
    in.interval_start = 5000;
    in.interval_length = 1000;
    in.budget = -1;
    in.cap = 16;
    u32 phases[16];
    u32 wanted = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(render_pass_plan_phases(&in, phases, &wanted));
        benchmark::ClobberMemory();
    }
    state.counters["candidates"] = wanted;
}
BENCHMARK(BM_PassPlan);

u16 s_vram[1024 * 512];

// A context at scale 1 on a hidden window, its console lines kept off standard output.
bool context_ready() {
    static bool ok = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        SDL_Window *w =
            psx_sdl_create_window("passes bench", 320, 240, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!w) return false;
        gl_backend_get()->init(s_vram);
        std::fflush(stdout);
        const int saved = dup(1), null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        gl_backend_get()->set_scale(1);
        const int made = gl_renderer_init_context(w);
        std::fflush(stdout);
        if (saved >= 0) dup2(saved, 1);
        if (null >= 0) close(null);
        if (saved >= 0) close(saved);
        if (!made) return false;
        gl_backend_get()->set_draw_area(0, 0, 1023, 511);
        gr_set_backend(1);
        return true;
    }();
    return ok;
}

int empty_eye(CPUState *, void *, int) { return 1; }
int empty_pass(CPUState *, void *, u32) { return 1; }

struct Machine {
    CPUState cpu{};
    explicit Machine(bool baseline) {
        if (baseline)
            unsetenv("PSX_STEREO_BASELINE");
        else
            setenv("PSX_STEREO_BASELINE", "0", 1);
        psx_cpu_prepare(&cpu);
        std::fflush(stdout);
        render_pass_reset_session();
        psx_mod_stereo_set_budget_ms(999); // timing the pairs, not skipping them
    }
};

void BM_StereoPair(benchmark::State &state) {
    if (!context_ready()) return state.SkipWithError("no GL context");
    Machine m(state.range(0) != 0);
    const RenderPassRequest r{16, 1, 0, 0, 320, 240};
    u64 published = 0;
    for (auto _ : state)
        published += static_cast<u64>(psx_mod_render_stereo(&m.cpu, &r, empty_eye, nullptr));
    RenderStereoStats st{};
    render_stereo_get_stats(&st);
    if (published != static_cast<u64>(state.iterations())) state.SkipWithError("a pair was not published");
    state.counters["reuses"] = static_cast<double>(st.checkpoint_reuses);
    state.counters["saves"] = static_cast<double>(st.checkpoint_saves);
}
BENCHMARK(BM_StereoPair)->Arg(1)->Arg(0)->ArgName("baseline")->Unit(benchmark::kMillisecond);

void BM_CaptureRgbaPair(benchmark::State &state) {
    if (!context_ready()) return state.SkipWithError("no GL context");
    Machine m(true);
    const RenderPassRequest r{16, 0, 0, 0, 320, 240};
    std::vector<u8> dst(320u * 240u * 8u);
    int left = 0, right = 1;
    for (auto _ : state)
        if (!psx_mod_render_capture_rgba_pair(&m.cpu, &r, empty_pass, &left, &right, dst.data(), dst.size()))
            return state.SkipWithError("the capture failed");
}
BENCHMARK(BM_CaptureRgbaPair)->Unit(benchmark::kMillisecond);

// One pass over the display area, as the passes of one plan run: the first opens the generation,
// the others add their images (dropped once the slot is full) and reuse the backups.
void BM_PassTransaction(benchmark::State &state) {
    if (!context_ready()) return state.SkipWithError("no GL context");
    Machine m(true);
    s_interp_enabled = 1, s_interp_source = 1, s_interp_source_hz = 60.0, s_interp_valid = 1;
    s_interp_w = 320, s_interp_h = 240, s_interp_source_path = 0;
    const RenderPassRequest r{16, 0x8000, 0, 0, 320, 240};
    s_open_generation = 1;
    for (auto _ : state)
        if (!psx_mod_render_pass(&m.cpu, &r, empty_pass, nullptr))
            return state.SkipWithError("the pass failed");
    s_interp_enabled = s_interp_valid = 0;
    state.counters["reused"] = static_cast<double>(gl_renderer_pass_backups_reused());
}
BENCHMARK(BM_PassTransaction)->Unit(benchmark::kMillisecond);

} // namespace
