// The launcher's whole loop pass on a real window (run it under an X server; llvmpipe with
// LP_NUM_THREADS=6): launcher_backend_run over 60 frames with a swap interval of 0 at 1280 x 800,
// an event pushed after every present so that the loop never waits for input; the time per pass
// (target: at most 16 ms) and the call's time to its first presented frame (target: at most
// 700 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "frame/frame.h"
#include "launcher_model.h"
#include "sdl_layer.h"

namespace {

using Clock = std::chrono::steady_clock;
Clock::time_point s_first_present;
int s_presents = 0;
LauncherPlatform *s_platform = nullptr;

void on_present(u64) {
    if (s_presents++ == 0) s_first_present = Clock::now();
    psx_sdl_push_mouse_motion(2, 2, s_platform ? s_platform->window : nullptr); // no idle wait next pass
}

void BM_LauncherGlFrame(benchmark::State &state) {
    constexpr int kFrames = 60;
    static LauncherModel model;
    static MorvekLauncherCGameInfo game;
    ae_fill_psx_launcher_game_info(&game, "Bench", "USA", 2, 0, 0, 0, 0, nullptr, 0);
    LauncherPlatform platform{};
    if (!launcher_platform_open(&platform, "Launcher bench", 1280, 800)) {
        state.SkipWithError("no window");
        return;
    }
    s_platform = &platform;
    psx_sdl_gl_set_swap_interval(0);
    setenv("TVR_SMOKE_FRAMES", "60", 1);
    const LauncherTheme theme = launcher_theme_by_name("psx");
    psx_sdl_set_present_hook(on_present);
    double first_ms = 0;
    for (auto _ : state) {
        launcher_model_init(&model, nullptr, &game, "");
        platform.quit = false;
        s_presents = 0;
        const auto t0 = Clock::now();
        launcher_backend_run(&platform, &model, &theme);
        const auto t1 = Clock::now();
        first_ms = std::chrono::duration<double, std::milli>(s_first_present - t0).count();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count() / kFrames);
    }
    psx_sdl_set_present_hook(nullptr);
    unsetenv("TVR_SMOKE_FRAMES");
    state.counters["first_frame_ms"] = first_ms;
    launcher_platform_close(&platform);
    s_platform = nullptr;
}
BENCHMARK(BM_LauncherGlFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

} // namespace
