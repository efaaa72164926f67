// The Game menu drawn by its provider at 1280 x 720 on a real window and OpenGL context (run under
// Xvfb; LP_NUM_THREADS=6 for the figures), the back end's drawing and glFinish included, beside a
// trivial frame (clear, finish and swap) measured in the same run. Compare the medians.
#include <benchmark/benchmark.h>

#include <GL/gl.h>

#include "cdrom.h"
#include "game_menu.h"
#include "menu_host.h"
#include "sdl_layer.h"

namespace {

constexpr int kW = 1280, kH = 720;

SDL_Window *window() {
    static SDL_Window *w = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return static_cast<SDL_Window *>(nullptr);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
        SDL_Window *win = psx_sdl_create_window("velkaroth menu bench", kW, kH, PSX_SDL_WINDOW_OPENGL);
        if (!win) return win;
        PsxSdlGlContext ctx = psx_sdl_gl_create_context(win);
        if (!ctx || psx_sdl_gl_make_current(win, ctx) != 1) return static_cast<SDL_Window *>(nullptr);
        psx_sdl_gl_set_swap_interval(0);
        return win;
    }();
    return w;
}

void BM_TrivialFrame(benchmark::State &state) {
    SDL_Window *w = window();
    if (!w) {
        state.SkipWithError("no window or GL context (run under xvfb-run)");
        return;
    }
    for (auto _ : state) {
        glClearColor(0.2f, 0.1f, 0.05f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glFinish();
        psx_sdl_gl_swap_window(w);
    }
}
BENCHMARK(BM_TrivialFrame)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_GameMenuDraw(benchmark::State &state) {
    SDL_Window *w = window();
    if (!w) {
        state.SkipWithError("no window or GL context (run under xvfb-run)");
        return;
    }
    const char *paths[] = {"disc1.cue", "disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    mh_refresh_snapshot();
    vux_psx::p_attach(nullptr, nullptr, nullptr, mh_table());
    vux_psx::p_set_open(nullptr, 1);
    vux_psx::draw(kW, kH); // the back end's objects are made on the first draw
    for (auto _ : state) {
        glClearColor(0.2f, 0.1f, 0.05f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        vux_psx::draw(kW, kH);
        glFinish();
        psx_sdl_gl_swap_window(w);
    }
    vux_psx::p_detach(nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
}
BENCHMARK(BM_GameMenuDraw)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace
