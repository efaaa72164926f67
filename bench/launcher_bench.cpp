// The set-up window's costs on a real X server (run under xvfb-run, Mesa's llvmpipe): one frame of
// the page (events, new frame, page build, render, swap) at the screen's size, the time from the
// call to the first drawn frame (context, fonts at five sizes, poster), and a launcher texture
// made from a 2,048 x 2,048 PNG, with a refused 4,097 x 4,096 header beside it (no decode).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher.h"
#include "sdl_layer.h"
#include "setup_window_internal.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "third_party_begin.h"
#include <stb/stb_image_write.h>
#include "third_party_end.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A working folder with the fonts, as the window finds them from build/run.
const fs::path &work_dir() {
    static const fs::path dir = [] {
        char tmpl[] = "/tmp/psx_launcher_bench_XXXXXX";
        const fs::path d = mkdtemp(tmpl);
        fs::create_directories(d / "assets");
        std::error_code ec;
        fs::create_directory_symlink(PSX_BENCH_FONTS, d / "assets" / "fonts", ec);
        return d;
    }();
    return dir;
}

benchmark::State *s_state;
bool s_done;
Clock::time_point s_called;
double s_first_ms;

void frame_hook(SDL_Window *w, int frame) {
    if (frame == 0) s_first_ms = std::chrono::duration<double, std::milli>(Clock::now() - s_called).count();
    if (s_done) return;
    if (frame == 0) psx_sdl_gl_set_swap_interval(0);
    if (!s_state->KeepRunning()) {
        s_done = true;
        psx_sdl_push_key_event(1, 41, 0, w); // Escape
    }
}

int run_window() {
    const fs::path old = fs::current_path();
    fs::current_path(work_dir());
    setup_window_set_frame_hook_for_test(frame_hook);
    morvek_launcher_set_preserve_sdl(1);
    MorvekLauncherCSettings rec{};
    rec.window_scale = 4;
    rec.volume = 100;
    char out[1024] = {};
    s_called = Clock::now();
    const int r = morvek_launcher_run_window("bench", &rec, nullptr, "", nullptr, out, sizeof out);
    setup_window_set_frame_hook_for_test(nullptr);
    fs::current_path(old);
    return r;
}

void BM_SetupWindowFrame(benchmark::State &state) {
    s_state = &state;
    s_done = false;
    if (run_window() != 1 || !s_done) {
        if (!s_done)
            while (state.KeepRunning()) {
            }
        state.SkipWithError("no set-up window");
        return;
    }
    state.counters["first_frame_ms"] = s_first_ms;
}
BENCHMARK(BM_SetupWindowFrame)->Unit(benchmark::kMillisecond)->Repetitions(3)->ReportAggregatesOnly(true);

// A GL context of its own for the texture loads.
bool texture_context() {
    static bool ok = [] {
        if (!psx_sdl_was_init(PSX_SDL_INIT_VIDEO) && !psx_sdl_init(PSX_SDL_INIT_VIDEO)) return false;
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        SDL_Window *w = psx_sdl_create_window("textures", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
        if (!w) return false;
        PsxSdlGlContext c = psx_sdl_gl_create_context(w);
        return c && psx_sdl_gl_make_current(w, c);
    }();
    return ok;
}

void BM_LauncherTexture(benchmark::State &state) {
    if (!texture_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    const fs::path png = work_dir() / "poster2048.png";
    if (!fs::exists(png)) {
        // A picture with gradients and noise, so that the PNG is neither trivial nor random.
        std::vector<unsigned char> px(2048u * 2048u * 4u);
        u32 seed = 1;
        for (size_t i = 0; i < 2048u * 2048u; ++i) {
            seed = seed * 1664525u + 1013904223u;
            px[i * 4 + 0] = static_cast<unsigned char>(i % 2048 / 8);
            px[i * 4 + 1] = static_cast<unsigned char>(i / 2048 / 8);
            px[i * 4 + 2] = static_cast<unsigned char>((seed >> 24) & 0x0F);
            px[i * 4 + 3] = 255;
        }
        stbi_write_png(png.c_str(), 2048, 2048, 4, px.data(), 2048 * 4);
    }
    for (auto _ : state) {
        LauncherTexture t{};
        launcher_texture_load(&t, png.c_str());
        if (!t.tex) {
            state.SkipWithError("texture refused");
            break;
        }
        launcher_texture_free(&t);
    }
}
BENCHMARK(BM_LauncherTexture)->Unit(benchmark::kMillisecond);

void BM_LauncherTextureRefusedHeader(benchmark::State &state) {
    if (!texture_context()) {
        state.SkipWithError("no GL context");
        return;
    }
    const fs::path lie = work_dir() / "lie.png";
    if (!fs::exists(lie)) {
        // A real 1 x 1 PNG whose header is rewritten to claim 4,097 x 4,096.
        unsigned char one[4] = {1, 2, 3, 255};
        stbi_write_png(lie.c_str(), 1, 1, 4, one, 4);
        FILE *f = std::fopen(lie.c_str(), "r+b");
        if (f) {
            const unsigned char size[8] = {0, 0, 0x10, 0x01, 0, 0, 0x10, 0x00};
            std::fseek(f, 16, SEEK_SET);
            std::fwrite(size, 1, sizeof size, f);
            std::fclose(f);
        }
    }
    for (auto _ : state) {
        LauncherTexture t{};
        launcher_texture_load(&t, lie.c_str());
        benchmark::DoNotOptimize(t.tex);
    }
}
BENCHMARK(BM_LauncherTextureRefusedHeader)->Unit(benchmark::kMicrosecond);

} // namespace
