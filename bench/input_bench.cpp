// Input's per-frame costs: the pad chain for player 1 over the keyboard and one SDL virtual
// controller, and with developer input over four; the host key map matching an event against its
// eleven actions; the keyboard bindings' pad word. Allocations are counted per iteration.
#include <cstdlib>
#include <vector>

#include <SDL2/SDL.h>

#include "counting_allocator.h"
#include "host.h"
#include "input.h"
#include "virtual_pad.h"

namespace {

void BM_PadChain(benchmark::State &state) {
    const int pads = static_cast<int>(state.range(0));
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        state.SkipWithError(SDL_GetError());
        return;
    }
    if (pads > 1) setenv("PSX_DEV_INPUT", "1", 1);
    dev_any_input_forget_for_test();
    {
        std::vector<VirtualPad> virtuals(static_cast<size_t>(pads));
        SDL_GameControllerUpdate();
        PlayerInput &p = g_players[0];
        close_player(p);
        p = PlayerInput{};
        p.device = PlayerDevice::gamepad;
        refresh_player_devices();
        if (!p.gamepad) state.SkipWithError("the virtual controller did not open");
        const long before = bench_alloc::s_allocations;
        for (auto _ : state)
            sample_pad_into_sio(0);
        bench_alloc::report(state, before);
        close_player(p);
        p = PlayerInput{};
    }
    unsetenv("PSX_DEV_INPUT");
    dev_any_input_forget_for_test();
    SDL_Quit();
}
BENCHMARK(BM_PadChain)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond);

void BM_KeymapMatchEvent(benchmark::State &state) {
    host_keymap_load_text_for_test(nullptr);
    const i32 key = SDLK_F10; // matches none of the defaults' first keys, so every action is tried
    const long before = bench_alloc::s_allocations;
    for (auto _ : state) {
        int hits = 0;
        for (int action = 0; action < HOST_ACTION_COUNT; ++action)
            hits += host_keymap_match_event(action, key, SDL_SCANCODE_F10, KMOD_NONE);
        benchmark::DoNotOptimize(hits);
    }
    bench_alloc::report(state, before);
    host_keymap_forget_for_test();
}
BENCHMARK(BM_KeymapMatchEvent)->Unit(benchmark::kNanosecond);

void BM_KeybindsPadWord(benchmark::State &state) {
    psx_keybinds_reset_all_for_test();
    u8 keys[512] = {0};
    keys[SDL_SCANCODE_RIGHT] = keys[SDL_SCANCODE_X] = 1;
    const long before = bench_alloc::s_allocations;
    for (auto _ : state)
        benchmark::DoNotOptimize(psx_keybinds_pad_word(keys, 0));
    bench_alloc::report(state, before);
}
BENCHMARK(BM_KeybindsPadWord)->Unit(benchmark::kNanosecond);

} // namespace
