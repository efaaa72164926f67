// What the GL tests read of presented pictures: the picture a present drew, read just before its
// swap, and the test window brought to a size.
#ifndef PSX_TESTS_GL_PRESENT_READBACK_H
#define PSX_TESTS_GL_PRESENT_READBACK_H

#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gl_internal.h"
#include "gpu.h"
#include "sdl_layer.h"

namespace gltest {

// The w x h picture where the present drew it, RGBA with alpha 0: the back buffer, or the present
// thread's slot framebuffer (a bind of framebuffer 0 lands there while it runs). RGB8 slots read
// back alpha 1.0, the window's buffer may not.
inline std::vector<u8> read_presented(int w, int h) {
    std::vector<u8> px((size_t)w * (size_t)h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(s_pt_on ? GL_COLOR_ATTACHMENT0 : GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 0;
    return px;
}

// The window at w x h as the renderer sees it, then (with swap) two swaps on this thread's
// context: the drawable takes its new size at a swap. Never swap while the present thread runs:
// the driver reallocates the window's buffers under that thread's copy. Whether it got there.
inline bool resize_window(SDL_Window *win, int w, int h, bool swap = true) {
    psx_sdl_set_window_size(win, w, h);
    int W = 0, H = 0;
    for (int i = 0; i < 50 && !(gl_present_window_size(&W, &H) && W == w && H == h); ++i) {
        psx_sdl_pump_events();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (int i = 0; swap && i < 2; ++i)
        psx_sdl_gl_swap_window(win);
    return gl_present_window_size(&W, &H) && W == w && H == h;
}

// The displayed area in `info`, the window brought to twice its size and the picture's aspect set
// to it; false while nothing 15-bit is displayed.
inline bool window_at_twice_the_display(GpuDisplayInfo *info) {
    *info = GpuDisplayInfo{};
    gpu_get_display_info(info);
    if (info->disabled || info->depth24 || info->width <= 0 || info->height <= 0) return false;
    int W = 0, H = 0;
    gl_present_window_size(&W, &H);
    if (W != 2 * info->width || H != 2 * info->height) resize_window(s_win, 2 * info->width, 2 * info->height);
    gl_renderer_set_display_aspect(info->width, info->height);
    return true;
}

// The pictures the render thread showed (their hashes, in order) against the direct path's. One
// frame ahead no present is stale. Further ahead a present may be skipped while two later frames
// wait in the ring, never two in a row: every picture shown is one the direct path showed, in its
// order.
inline testing::AssertionResult shown_as_direct(const std::vector<u64> &direct, const std::vector<u64> &shown,
                                                int frames_ahead) {
    if (frames_ahead == 1) {
        if (shown == direct) return testing::AssertionSuccess();
        return testing::AssertionFailure() << "one frame ahead, " << shown.size() << " pictures against "
                                           << direct.size() << ", not the same";
    }
    if (shown.size() * 2 + 1 < direct.size())
        return testing::AssertionFailure() << shown.size() << " pictures shown of " << direct.size();
    size_t k = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
        while (k < direct.size() && direct[k] != shown[i])
            ++k;
        if (k == direct.size())
            return testing::AssertionFailure() << "picture " << i << " is one the direct path never showed";
    }
    return testing::AssertionSuccess();
}

inline size_t bytes_differ(const std::vector<u8> &a, const std::vector<u8> &b) {
    size_t n = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        n += a[i] != b[i];
    return n;
}

} // namespace gltest

#endif
