// The mod input hooks' per-frame and per-event costs: the local mouse policy's offer of an event
// it does not consume (a key it does not read, in the game window, with a policy installed), and
// the pad chain with a mod controller source and a pad transform installed. Allocations are
// counted per iteration.
#include <cstdlib>
#include <optional>

#include <SDL2/SDL.h>

#include "counting_allocator.h"
#include "host.h"
#include "input.h"
#include "mod_input.h"
#include "virtual_pad.h"

namespace {

int wants(u32) { return 1; }
void ignore(const ZIDUraMouseEvent *) {}
int no_stick(u64, ZIDUraMouseStick *) { return 1; }

void BM_MouseOffer(benchmark::State &state) {
    // The offer only names the window: SDL's dummy driver serves without a display.
    if (!std::getenv("DISPLAY")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    SDL_Window *window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_HIDDEN);
    const ZIDUraMousePolicy policy{sizeof policy, 1, wants, ignore, no_stick};
    psx_mod_set_local_mouse_policy(&policy);
    psx_local_mouse_begin(window, 1);
    SDL_Event e{};
    e.type = SDL_KEYDOWN;
    e.key.windowID = window ? SDL_GetWindowID(window) : 0;
    e.key.keysym.scancode = SDL_SCANCODE_A;
    e.key.timestamp = SDL_GetTicks();
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_local_mouse_event(&e));
    bench_alloc::report(state, before);
    psx_local_mouse_clear();
    if (window) SDL_DestroyWindow(window);
    SDL_Quit();
}
BENCHMARK(BM_MouseOffer)->Unit(benchmark::kNanosecond);

// The same player 1 as input_bench's BM_PadChain/1 (one virtual controller), with a source
// and a transform installed; the difference is the hooks' cost.
int source(ZIDUraControllerState *state) {
    *state = {sizeof *state, 0xFFFF & ~PSX_PAD_RIGHT, 128, 128, 128, 128, 1};
    return 1;
}
int transform(const ZIDUraPadFrame *frame, ZIDUraPadOutput *out) {
    out->buttons = frame->buttons & ~PSX_PAD_START;
    return 1;
}

void BM_PadChainMods(benchmark::State &state) {
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    std::optional<VirtualPad> pad;
    pad.emplace();
    SDL_GameControllerUpdate();
    PlayerInput &p = g_players[0];
    close_player(p);
    p = PlayerInput{};
    p.device = PlayerDevice::gamepad;
    refresh_player_devices();
    if (!p.gamepad) state.SkipWithError("the virtual controller did not open");
    const ZIDUraPadTransform xf{sizeof xf, 0x3, 1, 0, transform};
    psx_mod_set_controller_source(0, source);
    psx_mod_set_pad_transform(0, &xf);
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        mod_controller_source_begin_frame();
        sample_pad_into_sio(0);
    }
    bench_alloc::report(state, before);
    mod_controller_source_reset();
    mod_pad_transform_reset();
    close_player(p);
    p = PlayerInput{};
    pad.reset(); // before SDL goes
    SDL_Quit();
}
BENCHMARK(BM_PadChainMods)->Unit(benchmark::kMicrosecond);

} // namespace
