/*
 * Runs a drawing script on the software table or on the GL backend and returns a copy of the 1024
 * x 512 VRAM, so that two runs can be compared pixel by pixel. Contexts share one hidden window,
 * and the scale of the running one is remembered for reuse. The GL runs don't make a context
 * themselves, so a test calls ensure_context or make_context first. They put the GPU back on the
 * software table when done.
 */
#include "gl_test_support.h"

#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "gpu/gpu_test_support.h"
#include "sdl_layer.h"

namespace gltest {

SDL_Window *window() {
    // Initialised on the first call only, so a failure is kept as null and not retried. The GL
    // attributes have to be set before the window is created.
    static SDL_Window *w = [] {
        if (!psx_sdl_init(PSX_SDL_INIT_VIDEO)) return static_cast<SDL_Window *>(nullptr);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_MINOR_VERSION, 3);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_CONTEXT_PROFILE_CORE, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_DOUBLEBUFFER, 1);
        psx_sdl_gl_set_attribute(PSX_SDL_GL_STENCIL_SIZE, 8);
        return psx_sdl_create_window("velkaroth gl test", 64, 64, PSX_SDL_WINDOW_OPENGL | PSX_SDL_WINDOW_HIDDEN);
    }();
    return w;
}

static int s_scale_now;

int make_context(int scale) {
    // Cleared first, so that after a failure ensure_context doesn't take the old scale for a
    // running context.
    s_scale_now = 0;
    gl_renderer_shutdown();
    SDL_Window *w = window();
    if (!w) return 0;
    gl_backend_get()->set_scale(scale);
    // Startup output is held back and goes to stderr only if the init fails.
    testing::internal::CaptureStdout();
    const int ok = gl_renderer_init_context(w);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!ok) std::fprintf(stderr, "%s", out.c_str());
    if (ok) s_scale_now = scale;
    return ok;
}

bool ensure_context(int scale) {
    if (s_scale_now == scale && s_raster_ok) return true;
    return make_context(scale) == 1;
}

void reset_present_settings() {
    gl_renderer_set_display_aspect(4, 3);
    gl_renderer_set_scanlines(0, 0.5f);
    gl_renderer_set_post_gamma_for_test(1.0f);
    gl_renderer_set_fmv_filter(0);
    gl_renderer_set_fmv_chroma_smoothing(0);
}

static std::vector<u16> vram_copy() {
    const u16 *v = gpu_get_vram();
    return std::vector<u16>(v, v + 1024 * 512);
}

std::vector<u16> run_software(const Script &script) {
    gputest::reset_gpu(nullptr);
    script();
    return vram_copy();
}

std::vector<u16> run_gl(const Script &script) {
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_dithering(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate(); // GL starts from the reset VRAM
    script();
    gl_renderer_sync_cpu();
    std::vector<u16> out = vram_copy();
    gputest::reset_gpu(nullptr);
    return out;
}

std::vector<u16> run_gl_dual(const Script &script, u32 *diff_count) {
    gl_renderer_set_dithering(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_set_cpu_auth_dual(1);
    gl_renderer_restage_vram_after_savestate();
    script();
    gl_renderer_sync_cpu();
    std::vector<u16> out = vram_copy();
    u32 n = 0;
    // Counted before dual raster is turned off and the GPU is reset.
    gl_renderer_vram_diff(&n, nullptr, nullptr, nullptr);
    if (diff_count) *diff_count = n;
    gl_renderer_set_cpu_auth_dual(0);
    gputest::reset_gpu(nullptr);
    return out;
}

int count_diff(const std::vector<u16> &a, const std::vector<u16> &b, std::string *first) {
    int n = 0;
    for (int i = 0; i < 1024 * 512; ++i) {
        if (a[(size_t)i] == b[(size_t)i]) continue;
        // Only the first four differences are described, but all are counted. Index 107625 gives
        // (105,105), as 105 * 1024 + 105.
        if (n < 4 && first) {
            char buf[96];
            std::snprintf(buf, sizeof buf, " (%d,%d) sw %04x gl %04x", i % 1024, i / 1024, a[(size_t)i], b[(size_t)i]);
            *first += buf;
        }
        ++n;
    }
    return n;
}

} // namespace gltest
