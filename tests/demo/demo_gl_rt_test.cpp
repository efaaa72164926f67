// The demo drawn with the render thread against the same demo drawn directly: the machine is
// deterministic, so both runs give the renderer the same calls, and llvmpipe draws identical GL
// streams identically. VRAM read back at every vertical blank and the window's pictures must be
// equal to the byte, at 1x and 2x, one, two and eight frames ahead, the present thread on and off.
// The render thread starts at the first blank, as the host starts it.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "demo_gl_support.h"
#include "disc_run.h"
#include "gl.h"
#include "gl_internal.h"
#include "gl/present_readback.h"
#include "gl_rth.h"
#include "gpu.h"
#include "host.h"
#include "support/temp_dir.h"

namespace {

constexpr int kWinW = 640, kWinH = 480;

u64 fnv64(const u8 *p, size_t n) {
    u64 h = 0xcbf29ce484222325ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

// What each present drew, on the thread that presents.
std::mutex s_pic_lock;
std::vector<u64> s_pics;
std::vector<u8> s_last_pic;

void grab(int w, int h, void *) {
    std::vector<u8> px = gltest::read_presented(w, h);
    std::lock_guard<std::mutex> l(s_pic_lock);
    s_pics.push_back(fnv64(px.data(), px.size()));
    s_last_pic = std::move(px);
}

struct Mode {
    int frames_ahead = 0; // 0 draws directly
    int present_thread = 0;
    int started = -1;     // what the start answered
    std::string said;     // the start's lines
    u32 recorded = 0;     // blanks after which the GPU records for the render thread
};
Mode s_mode;

// Each blank: at the first, the window at its size and the thread started; then a present of the
// display area and, with the thread on, the frame boundary.
void on_blank(u32 n) {
    if (n == 1) {
        EXPECT_TRUE(gltest::resize_window(s_win, kWinW, kWinH));
        psx_host_set_hud_draw_cb(grab, nullptr);
        if (s_mode.frames_ahead) {
            testing::internal::CaptureStdout();
            gl_renderer_set_present_thread(s_mode.present_thread, 3);
            s_mode.started = gl_renderer_render_thread_start(s_mode.frames_ahead);
            s_mode.said = testing::internal::GetCapturedStdout();
        }
    }
    GpuDisplayInfo info{};
    gpu_get_display_info(&info);
    if (info.disabled || info.width <= 0 || info.height <= 0) gl_renderer_present_blank();
    else gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    if (s_mode.frames_ahead) {
        gl_renderer_render_thread_frame_boundary();
        s_mode.recorded += gl_backend_get() == &GL_RT_BACKEND;
    }
}

struct Drawn {
    std::vector<u32> vram_crcs;
    std::vector<u64> pics;
    std::vector<u8> last;
};

Drawn draw_demo(const testsupport::TempDir &dir, int scale, int frames_ahead, int present_thread) {
    s_mode = Mode{};
    s_mode.frames_ahead = frames_ahead;
    s_mode.present_thread = present_thread;
    s_pics.clear();
    s_last_pic.clear();
    DiscRunOptions o = short_demo_options(dir);
    o.opengl = true;
    o.scale = scale;
    o.on_vblank = on_blank;
    const DiscRunResult r = rundisc_run(o); // the renderer's shutdown stops the thread
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    gl_renderer_set_present_thread(0, 3);
    EXPECT_TRUE(r.booted) << r.error;
    EXPECT_TRUE(r.exited) << r.tty;
    if (frames_ahead) {
        EXPECT_EQ(s_mode.started, 1) << s_mode.said;
        if (present_thread) {
            EXPECT_NE(s_mode.said.find("present thread on (3 slots)"), std::string::npos) << s_mode.said;
        }
        // The movie's 24-bit frames take the context back; the rest is recorded.
        EXPECT_GT(s_mode.recorded * 2, (u32)r.vram_crcs.size()) << s_mode.recorded << " blanks recorded";
    }
    std::lock_guard<std::mutex> l(s_pic_lock);
    return Drawn{r.vram_crcs, s_pics, s_last_pic};
}

struct DemoCase {
    int scale, frames_ahead, present_thread;
};

class GlRtIdenticalDemo : public testing::TestWithParam<DemoCase> {};

TEST_P(GlRtIdenticalDemo, VramAndPicturesEqualTheDirectRun) {
    const DemoCase &c = GetParam();
    testsupport::TempDir dir;
    // The direct run at a scale is the same for every case, so one process draws it once.
    static std::map<int, Drawn> direct;
    if (!direct.count(c.scale)) direct[c.scale] = draw_demo(dir, c.scale, 0, 0);
    const Drawn &a = direct[c.scale];
    const Drawn b = draw_demo(dir, c.scale, c.frames_ahead, c.present_thread);
    ASSERT_GT(a.vram_crcs.size(), 100u);
    ASSERT_EQ(a.vram_crcs.size(), b.vram_crcs.size());
    size_t differ = 0, first = 0;
    for (size_t i = 0; i < a.vram_crcs.size(); ++i)
        if (a.vram_crcs[i] != b.vram_crcs[i] && differ++ == 0) first = i + 1;
    EXPECT_EQ(differ, 0u) << "VRAM differs at " << differ << " blanks, the first at blank " << first;
    ASSERT_GT(a.pics.size(), 10u);
    EXPECT_TRUE(gltest::shown_as_direct(a.pics, b.pics, c.frames_ahead));
    ASSERT_EQ(a.last.size(), (size_t)kWinW * kWinH * 4);
    EXPECT_EQ(gltest::bytes_differ(a.last, b.last), 0u) << "bytes of the last picture that differ";
}

// Each scale, each limit and the present thread both ways, in four runs.
const DemoCase kDemoCases[] = {{1, 1, 0}, {1, 8, 1}, {2, 2, 1}, {2, 8, 0}};
INSTANTIATE_TEST_SUITE_P(Demo, GlRtIdenticalDemo, testing::ValuesIn(kDemoCases),
                         [](const testing::TestParamInfo<DemoCase> &i) {
                             return std::to_string(i.param.scale) + "x_ahead" + std::to_string(i.param.frames_ahead) +
                                    (i.param.present_thread ? "_pt" : "");
                         });

} // namespace
