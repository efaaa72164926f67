// The launcher's platform-facing costs: the label tables of a player refilled after a capture, one
// gamepad poll, and opening the launcher window to its first presented frame (under Xvfb).
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "binds_internal.h"
#include "launcher_binds.h"
#include "launcher_model.h"
#include "launcher_platform.h"

namespace {

struct LauncherBenchDir {
    std::filesystem::path path;
    LauncherBenchDir() {
        char tmpl[] = "/tmp/psx-bench-launcher-platform-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~LauncherBenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const char *name) const { return (path / name).string(); }
};

// A PlayStation gamepad player binds one button; its 24 key, alternate and pad labels are redrawn
// from the loaded stores (no file is read once they are loaded). Target: 100 us a capture.
void BM_LauncherCaptureRefresh(benchmark::State &state) {
    LauncherBenchDir dir;
    const std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    auto m = std::make_unique<LauncherModel>();
    LauncherGameInfoView v;
    std::memset(&v, 0, sizeof v);
    v.platform_name = "PLAYSTATION";
    v.player_count = 2;
    lm_model_init_view(m.get(), nullptr, &v, nullptr);
    launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
    launcher_model_set_source(m.get(), 0, 2, 1, "Pad", "03000000aabbccdd");
    int button = 0;
    for (auto _ : state) {
        launcher_model_begin_pad_capture(m.get(), button);
        launcher_model_set_captured_pad(m.get(), button + 1);
        launcher_model_cancel_capture(m.get());
        launcher_binds::reload_player_labels(m.get(), 1);
        benchmark::DoNotOptimize(m->pad_labels[0][button][0]);
        button = (button + 1) % 24;
    }
}
BENCHMARK(BM_LauncherCaptureRefresh)->Unit(benchmark::kMicrosecond);

// One poll of four connected virtual gamepads, all opened by the first. Target: 50 us a poll.
void BM_LauncherPoll(benchmark::State &state) {
    if (SDL_Init(SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    int indexes[4];
    for (int &index : indexes) {
        SDL_VirtualJoystickDesc d{};
        d.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        d.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        d.naxes = SDL_CONTROLLER_AXIS_MAX;
        d.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
        d.name = "Bench Pad";
        index = SDL_JoystickAttachVirtualEx(&d);
    }
    LauncherGamepadInfo pads[LAUNCHER_MAX_GAMEPADS];
    int listed = launcher_input_poll(pads, LAUNCHER_MAX_GAMEPADS, 0);
    for (auto _ : state)
        benchmark::DoNotOptimize(listed = launcher_input_poll(pads, LAUNCHER_MAX_GAMEPADS, 0));
    state.counters["pads"] = listed;
    launcher_input_shutdown();
    for (int i = 3; i >= 0; --i)
        SDL_JoystickDetachVirtual(indexes[i]);
    SDL_Quit();
}
BENCHMARK(BM_LauncherPoll)->Unit(benchmark::kMicrosecond);

// SDL started, the window and its context made, one frame presented, all closed again. Target:
// 500 ms to the first frame on llvmpipe.
void BM_LauncherWindowOpen(benchmark::State &state) {
    launcher_platform_set_quit_sdl(1);
    for (auto _ : state) {
        LauncherPlatform platform;
        if (!launcher_platform_open(&platform, "Launcher", 1280, 800)) {
            state.SkipWithError("no window (run under scripts/xvfb-exec)");
            return;
        }
        launcher_platform_present(&platform);
        launcher_platform_close(&platform);
    }
}
BENCHMARK(BM_LauncherWindowOpen)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
