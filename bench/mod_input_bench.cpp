// The mod input hooks' per-frame and per-event costs: the local mouse policy's offer of an event
// it does not consume (a key it does not read, in the game window, with a policy installed), and
// the pad chain with a mod controller source and a pad transform installed. Allocations are
// counted per iteration.
#include <SDL2/SDL.h>

#include "counting_allocator.h"
#include "host.h"
#include "input.h"
#include "mod_input.h"

namespace {

int wants(u32) { return 1; }
void ignore(const ZIDUraMouseEvent *) {}
int no_stick(u64, ZIDUraMouseStick *) { return 1; }

void BM_MouseOffer(benchmark::State &state) {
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

} // namespace
