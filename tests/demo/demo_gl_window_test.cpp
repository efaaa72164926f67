// The demo's last frame as the OpenGL renderer presents it into the window (1x, nearest, a window
// twice the display area) against the software rasteriser's display output of its own run,
// enlarged by replication: pixels more than a 5-bit step from every software pixel around them
// are bounded by the triangle rule of the VRAM comparison.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "demo_gl_support.h"
#include "disc_run.h"
#include "gl.h"
#include "gl/present_readback.h"
#include "gl_internal.h"
#include "gpu.h"
#include "host.h"
#include "sdl_layer.h"
#include "support/temp_dir.h"

namespace {

struct Picture {
    int w = 0, h = 0;
    std::vector<u16> px; // 15-bit, top row first
};
Picture s_soft_last, s_gl_last;
GpuDisplayInfo s_soft_info, s_gl_info;

u16 pack(u8 r, u8 g, u8 b) { return (u16)((r >> 3) | (g >> 3) << 5 | (b >> 3) << 10); }

void soft_blank(u32) {
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.depth24 || info.width <= 0 || info.height <= 0) return;
    std::vector<u32> argb((size_t)info.width * info.height);
    sw_render_display(argb.data(), info.width * 4, info.display_x, info.display_y, info.width, info.height);
    s_soft_last.w = info.width;
    s_soft_last.h = info.height;
    s_soft_last.px.resize(argb.size());
    for (size_t i = 0; i < argb.size(); ++i)
        s_soft_last.px[i] = pack((u8)(argb[i] >> 16), (u8)(argb[i] >> 8), (u8)argb[i]);
    s_soft_info = info;
}

void grab(int w, int h, void *) {
    std::vector<u8> rgb((size_t)w * h * 3);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Every second pixel of every second row, top row first: the replicated picture's own pixels
    // (the test checks the replication itself apart from the demo).
    const int pw = w / 2, ph = h / 2;
    s_gl_last.w = pw;
    s_gl_last.h = ph;
    s_gl_last.px.assign((size_t)pw * ph, 0);
    for (int y = 0; y < ph; ++y)
        for (int x = 0; x < pw; ++x) {
            const u8 *p = &rgb[((size_t)(h - 1 - 2 * y) * w + 2 * x) * 3];
            s_gl_last.px[(size_t)y * pw + x] = pack(p[0], p[1], p[2]);
        }
}

void gl_blank(u32) {
    GpuDisplayInfo info;
    if (!gltest::window_at_twice_the_display(&info)) return;
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    s_gl_info = info;
}

TEST(DemoGl, LastFrameWindowFollowsTheSoftwareRun) {
    testsupport::TempDir dir;
    s_soft_last = Picture{};
    DiscRunOptions soft = short_demo_options(dir);
    soft.on_vblank = soft_blank;
    const DiscRunResult a = rundisc_run(soft);
    ASSERT_TRUE(a.booted) << a.error;
    ASSERT_GT(s_soft_last.w, 0);

    s_gl_last = Picture{};
    psx_host_overlay_set_draw_cb(grab, nullptr);
    DiscRunOptions gl = short_demo_options(dir);
    gl.opengl = true;
    gl.on_vblank = gl_blank;
    const DiscRunResult b = rundisc_run(gl);
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    ASSERT_TRUE(b.booted) << b.error;
    ASSERT_TRUE(b.exited) << b.tty;
    ASSERT_EQ(b.vram_crcs.size(), a.vram_crcs.size());
    ASSERT_EQ(s_gl_last.w, s_soft_last.w);
    ASSERT_EQ(s_gl_last.h, s_soft_last.h);
    EXPECT_EQ(s_gl_info.display_x * 1000 + s_gl_info.display_y, s_soft_info.display_x * 1000 + s_soft_info.display_y);

    const int w = s_soft_last.w, h = s_soft_last.h;
    auto far = [](u16 p, u16 q) { return channels_apart(p, q, 1, 1); };
    int differ = 0, bad = 0;
    std::string first;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const u16 g = s_gl_last.px[(size_t)y * w + x], s = s_soft_last.px[(size_t)y * w + x];
            if (g == s) continue;
            ++differ;
            if (!far(g, s)) continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < w && ny >= 0 && ny < h && !far(g, s_soft_last.px[(size_t)ny * w + nx]))
                        near = true;
                }
            if (near) continue;
            if (bad++ < 3) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " (%d,%d) sw %04x gl %04x", x, y, s, g);
                first += buf;
            }
        }
    std::printf("demo's last frame in the GL window: %d of %d pixels differ, %d by more than a step from every "
                "software pixel around them\n",
                differ, w * h, bad);
    EXPECT_LE(bad, w * h / 200) << first; // 0.5 %, the triangle rule
    gl_renderer_set_display_aspect(4, 3);
}

} // namespace
