// One window event through the capture routing (target: at most 2 us each): a half-pushed stick
// during a PlayStation pad capture (dropped, the common flood), and a key stored into the model's
// own table by a console that keeps its codes there.
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstring>

#include "frame/frame.h"
#include "launcher_model.h"

namespace {

struct Capture {
    LauncherModel model{};
    explicit Capture(const char *platform) {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        lm_model_init_view(&model, nullptr, &v, nullptr);
    }
};

void BM_CaptureRoute(benchmark::State &state) {
    const bool pad = state.range(0) == 0;
    static Capture psx("PLAYSTATION"), snes("SNES");
    LauncherModel *m = pad ? &psx.model : &snes.model;
    SDL_Event e{};
    if (pad) {
        m->settings.player_source[0] = 2;
        std::strcpy(m->settings.player_guid[0], "0300aabbccdd");
        m->pad_device_ids[0] = 5;
        e.type = SDL_CONTROLLERAXISMOTION;
        e.caxis.which = 5;
        e.caxis.value = 12000;
    } else {
        m->bindings_in_settings = 1;
        e.type = SDL_KEYDOWN;
        e.key.keysym.scancode = SDL_SCANCODE_W;
        e.key.keysym.sym = SDLK_w;
    }
    for (auto _ : state) {
        if (pad)
            launcher_model_begin_pad_capture(m, 6);
        else
            launcher_model_begin_capture(m, 4);
        capture_route_event(m, &e);
        benchmark::DoNotOptimize(m->capture_active);
    }
    state.SetLabel(pad ? "stick dropped" : "key stored in the model");
}
BENCHMARK(BM_CaptureRoute)->Arg(0)->Arg(1)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace
