// The render thread against the direct path: the same GP0 streams drawn through the recording
// table must leave the same VRAM and put the same pictures in the window as GL_BACKEND drawing on
// this thread (llvmpipe is deterministic for identical GL streams); then the hand-over rules, the
// record sizes, a record the executor refuses, and the present thread's slot framebuffer.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gl_rth.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "present_readback.h"
#include "rt_ring.h"

namespace {

// [SECTION] Window pictures
// Read where the present drew, just before its swap: the back buffer, or the present thread's
// slot framebuffer (a bind of framebuffer 0 lands there while it runs).
std::mutex g_pic_lock;
std::vector<u64> g_pics;
std::vector<u8> g_last_pic;

void grab(int w, int h, void *) {
    std::vector<u8> px = gltest::read_presented(w, h);
    std::lock_guard<std::mutex> l(g_pic_lock);
    g_pics.push_back(gputest::fnv64(px.data(), px.size()));
    g_last_pic = std::move(px);
}

struct Drawn {
    std::vector<u16> vram;
    std::vector<u64> pics;
    std::vector<u8> last;
};

// Each frame: its GP0 lines, a present of the display area, a frame boundary. frames_ahead 0
// draws directly. The window is put at 64 x 64 whatever an earlier test left: the 4:3 picture is
// 64 x 48 there, five texels to a pixel, so no sample falls between two texels (see below).
Drawn run(const std::vector<std::string> &frames, int scale, int frames_ahead, int present_thread) {
    Drawn out;
    EXPECT_TRUE(gltest::ensure_context(scale));
    EXPECT_TRUE(gltest::resize_window(gltest::window(), 64, 64));
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_dithering(0);
    gl_renderer_set_accurate_blending(1);
    gputest::reset_gpu(gl_backend_get());
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_invalidate_present();
    g_pics.clear();
    psx_host_set_hud_draw_cb(grab, nullptr);
    if (frames_ahead) {
        gl_renderer_set_present_thread(present_thread, 3);
        EXPECT_EQ(gl_renderer_render_thread_start(frames_ahead), 1);
        EXPECT_EQ(gl_backend_get(), &GL_RT_BACKEND);
        EXPECT_EQ(gl_renderer_present_thread_active(), present_thread);
    }
    const std::string said = testing::internal::GetCapturedStdout();
    if (present_thread) {
        EXPECT_NE(said.find("velkaroth: present thread on (3 slots)\n"), std::string::npos) << said;
    }
    for (const std::string &f : frames) {
        EXPECT_EQ(gputest::replay_stream(f), "");
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
    }
    gl_renderer_sync_cpu();
    const u16 *v = gpu_get_vram();
    out.vram.assign(v, v + 1024 * 512);
    gl_renderer_render_thread_stop();
    EXPECT_EQ(gl_backend_get(), gl_direct_backend());
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    gl_renderer_set_present_thread(0, 3);
    out.pics = g_pics;
    out.last = g_last_pic;
    gputest::reset_gpu(nullptr);
    return out;
}

// A stream file cut into frames at its comment lines.
std::vector<std::string> stream_frames(const char *name) {
    const std::string text = gputest::read_text_file(gputest::source_path(std::string("streams/") + name + ".txt"));
    std::vector<std::string> frames(1);
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        const std::string line = text.substr(at, nl - at);
        if (!line.empty() && line[0] == '#' && !frames.back().empty()) frames.emplace_back();
        frames.back() += line + "\n";
        at = nl + 1;
    }
    return frames;
}

// VRAM cases beside the streams, one frame each: fills and overlapping copies, an upload read
// back at once (a hand-over mid-frame), mask bits, semi-transparent sprites and lines.
std::vector<std::string> case_frames() {
    return {
        "gp0 02001f00 00100010 00400040\ngp0 0200fc00 00200030 00200020\n",
        "gp0 80000000 00100010 00180018 00300030\ngp0 80000000 00000000 00100008 00200040\n",
        "gp0 a0000000 01000200 00020004 7fff001f 03e07c00 12345678 0f0f7070\n"
        "gp0 c0000000 01000200 00020004\n",
        "gp0 e6000001\ngp0 02007fff 00400080 00100010\ngp0 e6000002\ngp0 60ff0000 00400080 00200020\ngp0 e6000000\n",
        "gp0 e1000020\ngp0 62ff00ff 00000000 00400040\ngp0 4000ff00 00000000 00f000f0\n"
        "gp0 5000ff00 00000010 00ff0000 00e00100\n",
    };
}

struct IdenticalCase {
    const char *source;
    int scale, frames_ahead, present_thread;
};

class GlRt : public testing::Test {
protected:
    // A picture drawn into a slot and one drawn into the window agree only where no sample falls
    // exactly between two texels, as a letterboxed 16:9 picture's rows do.
    void SetUp() override { gltest::reset_present_settings(); }
    void TearDown() override {
        gl_renderer_render_thread_stop();
        gl_renderer_set_present_thread(0, 3);
        psx_host_set_hud_draw_cb(nullptr, nullptr);
        gputest::reset_gpu(nullptr);
    }
};

class GlRtIdentical : public GlRt, public testing::WithParamInterface<IdenticalCase> {};

TEST_P(GlRtIdentical, VramAndPicturesEqualTheDirectPath) {
    const IdenticalCase &c = GetParam();
    const std::vector<std::string> frames = std::string(c.source) == "cases" ? case_frames() : stream_frames(c.source);
    ASSERT_GT(frames.size(), 2u);
    const Drawn a = run(frames, c.scale, 0, 0);
    const Drawn b = run(frames, c.scale, c.frames_ahead, c.present_thread);
    std::string first;
    EXPECT_EQ(gltest::count_diff(a.vram, b.vram, &first), 0) << first;
    ASSERT_GE(a.pics.size(), 2u); // unchanged pictures are not presented again
    EXPECT_TRUE(gltest::shown_as_direct(a.pics, b.pics, c.frames_ahead));
    ASSERT_EQ(a.last.size(), b.last.size());
    EXPECT_EQ(gltest::bytes_differ(a.last, b.last), 0u);
}

const IdenticalCase kIdentical[] = {
    {"polygons", 1, 1, 0},    {"polygons", 2, 2, 0},    {"polygons", 1, 8, 1},   {"rects_lines", 1, 2, 0},
    {"rects_lines", 2, 8, 0}, {"rects_lines", 1, 1, 1}, {"transfers", 1, 8, 0},  {"transfers", 2, 1, 0},
    {"transfers", 1, 2, 1},   {"cases", 1, 1, 0},       {"cases", 2, 2, 1},      {"cases", 1, 8, 0},
    {"cases", 2, 8, 1},
};
INSTANTIATE_TEST_SUITE_P(Table, GlRtIdentical, testing::ValuesIn(kIdentical),
                         [](const testing::TestParamInfo<IdenticalCase> &i) {
                             return std::string(i.param.source) + "_" + std::to_string(i.param.scale) + "x_ahead" +
                                    std::to_string(i.param.frames_ahead) + (i.param.present_thread ? "_pt" : "");
                         });

// [SECTION] Hand-over

// The GPU on GL_BACKEND with the render thread started on it.
void start_on_gl(int scale = 1) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    gputest::reset_gpu(gl_backend_get());
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    testing::internal::GetCapturedStdout();
    gl_renderer_restage_vram_after_savestate();
    ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
}

std::string newest_reason() {
    RtAcquireEvent e{};
    return rt_acquire_events(&e, 1) == 1 ? e.reason : "";
}

TEST_F(GlRt, StartTwiceAndRefusals) {
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    EXPECT_EQ(t, &GL_RT_BACKEND);
    EXPECT_STREQ(t->name, "opengl");
    EXPECT_EQ(gl_renderer_render_thread_start(5), 1);
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.frames_ahead_limit, 2) << "the second start changed nothing";
    gl_renderer_render_thread_stop();
    // Dual raster makes the renderer ineligible: refused, nothing changed.
    gl_renderer_set_cpu_auth_dual(1);
    EXPECT_EQ(gl_renderer_render_thread_start(2), 0);
    EXPECT_EQ(gl_backend_get(), gl_direct_backend());
    gl_renderer_set_cpu_auth_dual(0);
}

TEST_F(GlRt, ReadsAfterRecordedWritesSeeThem) {
    start_on_gl(2);
    const GpuRenderBackend *t = gl_backend_get();
    // The mirror answers at once.
    t->set_draw_area(3, 4, 300, 200);
    int a[4] = {};
    t->get_draw_area(&a[0], &a[1], &a[2], &a[3]);
    EXPECT_EQ(a[0] * 1000000 + a[1] * 10000 + a[2] * 10 + a[3], 3 * 1000000 + 4 * 10000 + 3000 + 200);
    EXPECT_EQ(rt_held(), 0);
    t->set_draw_area(0, 0, 1023, 511);
    // A recorded fill, then a read: the read drains and takes the context.
    t->fill_rect(16, 16, 16, 8, 0x1234);
    EXPECT_EQ(t->vram_read(20, 20), 0x1234);
    EXPECT_EQ(newest_reason(), "vram_read");
    gl_renderer_render_thread_frame_boundary(); // eligible: handed back
    EXPECT_EQ(rt_held(), 0);
    // A recorded upload read at once, by the CPU side and from GL's own surface.
    const u16 px[8] = {0x001f, 0x03e0, 0x7c00, 0x7fff, 0x1111, 0x2222, 0x3333, 0x4444};
    t->vram_transfer_in(100, 50, 4, 2, px);
    EXPECT_EQ(t->vram_read(102, 51), 0x3333);
    u16 gl[8] = {};
    ASSERT_EQ(gl_renderer_fbo_peek(100, 50, 4, 2, gl), 1);
    EXPECT_EQ(std::memcmp(gl, px, sizeof px), 0);
    gl_renderer_render_thread_frame_boundary();
    // A poke recorded after the hand-back survives the next hand-over too.
    t->vram_write(7, 9, 0x0abc);
    gl_renderer_flush_cpu_uploads(); // recording: nothing here, no hand-over
    EXPECT_EQ(rt_held(), 0);
    EXPECT_EQ(t->vram_read(7, 9), 0x0abc);
}

// A deferred peek while recording: the render thread reads GL in order with the recorded draws
// into a copy of its own, and the caller's buffer gets the pixels at the next hand-over, never
// before; a peek that cannot be queued answers 0 and leaves the buffer alone.
TEST_F(GlRt, ADeferredPeekArrivesAtTheNextHandOver) {
    start_on_gl(2);
    const GpuRenderBackend *t = gl_backend_get();
    t->set_draw_area(0, 0, 1023, 511);
    t->fill_rect(32, 32, 16, 16, 0x2345);
    std::vector<u16> out(8 * 4, 0xdead);
    ASSERT_EQ(gl_renderer_fbo_peek_deferred(36, 36, 8, 4, out.data()), 1);
    t->fill_rect(32, 32, 16, 16, 0x0123); // after the peek: not in what it reads
    rt_drain();
    EXPECT_EQ(out, std::vector<u16>(8 * 4, 0xdead)) << "delivered before a hand-over";
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(out, std::vector<u16>(8 * 4, 0x2345));
    gl_renderer_render_thread_frame_boundary();
    u16 one = 0xdead;
    for (const auto &r : std::vector<std::array<int, 4>>{{-1, 0, 1, 1}, {1020, 0, 8, 1}, {0, 510, 1, 4}, {0, 0, 0, 1}})
        EXPECT_EQ(gl_renderer_fbo_peek_deferred(r[0], r[1], r[2], r[3], &one), 0) << r[0] << "," << r[1];
    std::vector<u16> many(16 * 4);
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 2, 2, &many[(size_t)i * 4]), 1);
    EXPECT_EQ(gl_renderer_fbo_peek_deferred(0, 0, 1, 1, &one), 0) << "a seventeenth before the hand-over";
    EXPECT_EQ(one, 0xdead);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(many[15 * 4 + 3], t->vram_read(1, 1));
}

TEST_F(GlRt, Depth24TakesTheContextUntilTheDisplayReturns) {
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    RtStats st0{};
    rt_get_stats(&st0);
    gpu_write_gp1(0x08000010); // 24-bit display
    t->fill_rect(0, 0, 8, 8, 0x0001);
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(newest_reason(), "depth24");
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 1);
    EXPECT_EQ(newest_reason(), "depth24") << "no ineligible hand-over while held";
    t->vram_write(40, 40, 0x5555); // drawn directly into the public image
    gpu_write_gp1(0x08000000);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(rt_held(), 0);
    RtStats st{};
    rt_get_stats(&st);
    EXPECT_EQ(st.acquires - st0.acquires, 1u);
    EXPECT_EQ(st.releases - st0.releases, 1u);
    // The private image took the public one's pixels at the hand-back.
    t->fill_rect(64, 64, 4, 4, 0x0002);
    EXPECT_EQ(t->vram_read(40, 40), 0x5555);
    EXPECT_EQ(t->vram_read(65, 65), 0x0002);
}

TEST_F(GlRt, ADebugQueryCountsEveryRecoveryRecordedBeforeIt) {
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    t->wide_configure(428, 54);
    t->wide_set_target(0);
    const u64 before = gl_renderer_wide_triangle_recovery_count();
    gl_renderer_render_thread_frame_boundary();
    for (int i = 0; i < 7; ++i)
        gl_renderer_note_wide_triangle_recovery(i != 3); // one not recovered
    gl_renderer_note_wide_triangle_recovery(1);
    EXPECT_EQ(gl_renderer_wide_triangle_recovery_count() - before, 7u);
    EXPECT_EQ(newest_reason(), "wide_triangle_recovery_count");
    t->wide_disable_target();
    t->wide_configure(0, 0);
}

// Four wide surfaces, one per display base: the recording side predicts a fifth base as not
// current, and the render thread's own allocation agrees.
TEST_F(GlRt, AFifthWideBaseIsPredictedNotCurrent) {
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    t->wide_configure(428, 54);
    for (int base : {0, 320, 640, 100}) {
        t->wide_set_target(base);
        EXPECT_EQ(s_rthm_cur, 1) << base;
    }
    t->wide_set_target(200);
    EXPECT_EQ(s_rthm_cur, 0);
    t->wide_set_target(640);
    EXPECT_EQ(s_rthm_cur, 1) << "a predicted base is current again";
    t->wide_set_target(200);
    gl_renderer_render_thread_sync("test");
    EXPECT_EQ(s_wide_cur, 0u) << "the render thread found no surface for it either";
    int held = 0;
    for (int k = 0; k < 4; ++k)
        held += s_wide_fbo[k] != 0 && s_wide_base[k] != 200;
    EXPECT_EQ(held, 4);
    gl_renderer_render_thread_frame_boundary();
    t->wide_disable_target();
    t->wide_configure(0, 0);
}

TEST_F(GlRt, AnotherThreadCannotTakeTheContext) {
    start_on_gl();
    testing::internal::CaptureStdout();
    std::thread([] { gl_rth_acquire("sync_cpu"); }).join();
    const std::string err = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rt_held(), 0);
    EXPECT_NE(err.find("gl_rth_acquire"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

// An OSD with only a 4 x 2 status image.
int no_present() { return 0; }
int status_4x2(u32 *dst, size_t cap, int *w, int *h) {
    if (cap < 8) return 0;
    for (int i = 0; i < 8; ++i)
        dst[i] = 0xff000000u | (u32)i * 0x112233u;
    *w = 4, *h = 2;
    return 1;
}
int none_volume(u32 *, size_t) { return 0; }
int none_rewind(u32 *, size_t, float *) { return 0; }
int none_menu(u32 *, size_t, int *, int *) { return 0; }
const GlOsdSources kStatusOnly{no_present, status_4x2, none_volume, none_rewind, none_menu};

// Every op's record, from each recording slot called once: the ring's byte count grows by the
// header plus the payload rounded up to 16, and the executor accepts every one.
TEST_F(GlRt, RecordSizesOfEveryOp) {
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    const u16 px[6] = {1, 2, 3, 4, 5, 6};
    const double verts[3][8] = {{0, 0, 1, 0, 0, 1, 1, 1}, {8, 0, 1, 8, 0, 1, 1, 1}, {0, 8, 1, 0, 8, 1, 1, 1}};
    struct Op {
        const char *name;
        u64 bytes;
        std::function<void()> call;
    };
    auto R = [](u64 payload) { return (payload + 31) & ~15ull; };
    const std::vector<Op> ops = {
        {"semi", R(8), [&] { t->set_semi_transparency(1, 2); }},
        {"mask", R(8), [&] { t->set_mask_bits(1, 0); }},
        {"window", R(4), [&] { t->set_texture_window(0x1234); }},
        {"modulation", R(16), [&] { t->set_color_modulation(128, 64, 32, 0); }},
        {"precise", R(28), [&] { t->set_precise_triangle(1, 1, 2, 3, 4, 5, 6); }},
        {"perspective", R(16), [&] { t->set_perspective_triangle(1, 1.f, 2.f, 3.f); }},
        {"fill", R(20), [&] { t->fill_rect(0, 0, 4, 4, 7); }},
        {"copy", R(24), [&] { t->copy_rect(0, 0, 8, 8, 4, 4); }},
        {"flat", R(28), [&] { t->draw_flat_triangle(0, 0, 8, 0, 0, 8, 1); }},
        {"gouraud", R(36), [&] { t->draw_gouraud_triangle(0, 0, 1, 8, 0, 2, 0, 8, 3); }},
        {"textured", R(60), [&] { t->draw_textured_triangle(0, 0, 0, 0, 8, 0, 8, 0, 0, 8, 0, 8, 0, 480, 0); }},
        {"shaded textured", R(76),
         [&] { t->draw_shaded_textured_triangle(0, 0, 0, 0, 1, 8, 0, 8, 0, 2, 0, 8, 0, 8, 3, 0, 480, 0, 0); }},
        {"flat rect", R(20), [&] { t->draw_flat_rect(0, 0, 4, 4, 1); }},
        {"sprite", R(36), [&] { t->draw_textured_rect(0, 0, 4, 4, 0, 0, 0, 480, 0); }},
        {"scaled sprite", R(44), [&] { t->draw_textured_rect_scaled(0, 0, 4, 4, 0, 0, 4, 4, 0, 480, 0); }},
        {"line", R(20), [&] { t->draw_line(0, 0, 8, 8, 1); }},
        {"shaded line", R(24), [&] { t->draw_shaded_line(0, 0, 1, 8, 8, 2); }},
        {"poke", R(12), [&] { t->vram_write(1, 1, 1); }},
        {"upload 3x2", R(16 + 12), [&] { t->vram_transfer_in(0, 0, 3, 2, px); }},
        {"upload 0x2", R(16), [&] { t->vram_transfer_in(0, 0, 0, 2, px); }},
        {"area", R(16), [&] { t->set_draw_area(0, 0, 1023, 511); }},
        {"offset", R(8), [&] { t->set_draw_offset(0, 0); }},
        {"wide configure", R(8), [&] { t->wide_configure(428, 54); }},
        // The first call after a wide configure sends the widescreen mode first.
        {"wide view", R(12) + R(16), [&] { t->wide_set_view(0, 0, 0, 0); }},
        {"wide target", R(4), [&] { t->wide_set_target(0); }},
        {"wide off", R(4), [&] { t->wide_disable_target(); }},
        {"wide clear", R(16), [&] { t->wide_clear(0, 0, 4, 0); }},
        {"wide margins", R(20), [&] { t->wide_clear_margins(0, 0, 4, 0, 3); }},
        {"projected", R(216), [&] { gl_renderer_draw_projected_triangle(verts, 0, 0, 480, 0, -1, 1); }},
        {"recovery", R(4), [&] { gl_renderer_note_wide_triangle_recovery(1); }},
        {"suspended", R(4), [&] { gl_renderer_set_interpolation_suspended(1); }},
        {"present", R(80), [&] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); }},
        {"present with a status image", R(80 + 4 * 4 * 2), [&] {
             gl_present_set_osd_sources_for_test(&kStatusOnly);
             gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
             gl_present_set_osd_sources_for_test(nullptr);
         }},
        {"wide present", R(80), [&] { EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1); }},
        {"depth", R(16), [&] { t->set_depth_triangle(1, 1.f, 2.f, 3.f); }},
        {"hd note", R(28), [&] { t->hd_texture_note(9, 0, 0, 4, 4, 0, 0); }},
        {"dither", R(4), [&] { t->set_dither(5); }},
        {"feedback", R(48), [&] { t->wide_feedback_rect(0, 0, 0, 4, 4, 2, 2, 128, 128, 128, 0, -1); }},
    };
    for (const Op &o : ops) {
        RtStats a{}, b{};
        rt_get_stats(&a);
        o.call();
        rt_get_stats(&b);
        EXPECT_EQ(b.bytes - a.bytes, o.bytes) << o.name;
        EXPECT_EQ(rt_held(), 0) << o.name;
    }
    EXPECT_EQ(rt_held(), 0);
    gl_renderer_render_thread_frame_boundary();
    EXPECT_EQ(gl_renderer_render_thread_active(), 1) << "the executor accepted every record";
    t->wide_configure(0, 0);
}

// A dynamic-resolution step is recorded (24 payload bytes) and applied in order on the render
// thread; a step to the scale already recorded records nothing.
TEST_F(GlRt, ADynamicResolutionStepIsRecorded) {
    ASSERT_TRUE(gltest::make_context(2));
    ASSERT_EQ(gl_renderer_set_dynamic_resolution(1), 2);
    start_on_gl(2);
    RtStats a{}, b{}, c{};
    rt_get_stats(&a);
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    rt_get_stats(&b);
    EXPECT_EQ(b.bytes - a.bytes, 48u);
    EXPECT_EQ(gl_backend_get()->scale(), 1) << "the mirror answers at once";
    EXPECT_EQ(gl_renderer_step_internal_scale_now(1), 1);
    rt_get_stats(&c);
    EXPECT_EQ(c.bytes, b.bytes);
    EXPECT_EQ(b.acquires, a.acquires);
    GlRendererDynresStats st{};
    gl_renderer_render_thread_sync("test");
    gl_renderer_dynres_stats(&st);
    EXPECT_EQ(st.current, 1);
    gl_renderer_render_thread_stop();
    gl_renderer_set_dynamic_resolution(0);
    ASSERT_TRUE(gltest::make_context(1));
}

// A record whose size does not match its op stops the render thread with one line; drawing then
// goes on directly.
TEST_F(GlRt, AMalformedRecordStopsTheThread) {
    start_on_gl();
    testing::internal::CaptureStdout();
    if (void *p = rt_cmd_begin(7, 0, 12)) {
        std::memset(p, 0, 12);
        rt_cmd_commit();
    }
    gl_backend_get()->fill_rect(0, 0, 4, 4, 3); // after the bad record: not executed
    rt_drain();
    gl_renderer_render_thread_frame_boundary();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(gl_renderer_render_thread_active(), 0);
    EXPECT_EQ(gl_backend_get(), gl_direct_backend());
    EXPECT_NE(out.find("velkaroth: render thread: record 7 has 12 payload bytes"), std::string::npos) << out;
    gl_backend_get()->fill_rect(0, 0, 4, 4, 0x0404);
    EXPECT_EQ(gl_backend_get()->vram_read(1, 1), 0x0404);
}

TEST_F(GlRt, StatisticsText) {
    start_on_gl();
    gl_backend_get()->vram_read(0, 0);
    char buf[4096];
    const int n = gl_renderer_render_thread_json(buf, sizeof buf);
    const std::string s(buf, (size_t)n);
    EXPECT_EQ(s.rfind("\"active\":1,\"held\":1,\"max_frames\":2,\"records\":", 0), 0u) << s;
    EXPECT_NE(s.find("\"recent_acquires\":[{\"frame\":0,\"wait_us\":"), std::string::npos) << s;
    EXPECT_NE(s.find("\"reason\":\"vram_read\"}],\"present_thread\":{\"active\":0,"), std::string::npos) << s;
    EXPECT_EQ(s.back(), '}');
    // Cut short: the text stops inside its first piece, the rest left out.
    char small[40];
    EXPECT_EQ(gl_renderer_render_thread_json(small, sizeof small), 39);
    EXPECT_EQ(std::string(small), s.substr(0, 39));
    char timing[1024];
    const int k = gl_renderer_swap_timing_json(timing, sizeof timing);
    const std::string ts(timing, (size_t)k);
    EXPECT_EQ(ts.rfind("\"measured\":", 0), 0u);
    EXPECT_EQ(std::count(ts.begin(), ts.end(), ','), 64) << ts; // after "measured", then 63 between 64 numbers
    EXPECT_EQ(ts.back(), ']');
}

// Frame costs with the GPU timer switched off: CPU only. A hand-over inside a frame drops it.
TEST_F(GlRt, FrameCostsCpuOnlyAndAHandOverDropsTheFrame) {
    setenv("PSX_DYNRES_GPU_TIMER", "0", 1);
    start_on_gl();
    const GpuRenderBackend *t = gl_backend_get();
    EXPECT_EQ(gl_renderer_render_thread_measure(1), 0);
    u64 a[6], b[6], c[6];
    gl_renderer_render_thread_costs(a);
    for (int i = 0; i < 3; ++i) {
        t->fill_rect(0, 0, 64, 64, (u16)i);
        gl_renderer_render_thread_frame_boundary();
    }
    rt_drain();
    gl_renderer_render_thread_costs(b);
    EXPECT_EQ(b[0] - a[0], 3u);
    EXPECT_EQ(b[4] - a[4], 0u) << "no GPU-timed frame";
    EXPECT_EQ(b[1] - a[1], b[2] - a[2]) << "the cost is the CPU cost";
    EXPECT_EQ(b[5] - a[5], 0u);
    t->fill_rect(0, 0, 64, 64, 9);
    (void)t->vram_read(1, 1); // mid-frame: the render thread gives the context away
    gl_renderer_render_thread_frame_boundary();
    t->fill_rect(0, 0, 64, 64, 10);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    gl_renderer_render_thread_costs(c);
    EXPECT_EQ(c[5] - b[5], 1u) << "the frame with the hand-over is dropped";
    EXPECT_EQ(c[0] - b[0], 1u) << "the next one is measured";
    gl_renderer_render_thread_stop();
    unsetenv("PSX_DYNRES_GPU_TIMER");
    // With the timer: GPU results are collected a few frames late, each frame's cost the larger
    // of its CPU and GPU times.
    start_on_gl();
    t = gl_backend_get();
    gl_renderer_render_thread_costs(a);
    for (int i = 0; i < 16; ++i) {
        t->fill_rect(0, 0, 256, 256, (u16)i);
        gl_renderer_render_thread_frame_boundary();
        if (i == 12) {
            rt_drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the GPU catches up
        }
    }
    rt_drain();
    gl_renderer_render_thread_costs(b);
    // Frames that find all eight slots waiting for results are measured on the CPU side only;
    // the results wait for the GPU, so how many are collected by the end is not fixed.
    // After the pause every frame before it is in: the thirteen of them, at least eight with a
    // GPU time (more when results came in early and fewer frames found the slots busy).
    EXPECT_GE(b[4] - a[4], 8u) << "collected after the pause";
    EXPECT_LE(b[4] - a[4], b[0] - a[0]);
    EXPECT_GE(b[0] - a[0], 13u);
    EXPECT_GE(b[1] - a[1], b[2] - a[2]);
    EXPECT_GE(b[1] - a[1], b[3] - a[3]);
    EXPECT_EQ(gl_renderer_render_thread_measure(0), 1);
}

// [SECTION] Present thread

TEST_F(GlRt, PresentThreadSlotsClampAndAnIncompleteSlotStopsIt) {
    struct Case {
        int asked, slots;
    };
    for (const Case c : {Case{1, 2}, Case{2, 2}, Case{3, 3}, Case{7, 4}}) {
        ASSERT_TRUE(gltest::ensure_context(1));
        gl_renderer_set_present_thread(1, c.asked);
        gputest::reset_gpu(gl_backend_get());
        testing::internal::CaptureStdout();
        gr_set_backend(1);
        ASSERT_EQ(gl_renderer_render_thread_start(2), 1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("velkaroth: present thread on (" + std::to_string(c.slots) + " slots)"), std::string::npos)
            << out;
        gl_renderer_render_thread_stop();
    }
    start_on_gl();
    gl_renderer_render_thread_stop();
    gl_renderer_set_present_thread(1, 3);
    start_on_gl();
    ASSERT_EQ(gl_renderer_present_thread_active(), 1);
    testing::internal::CaptureStdout();
    pt_set_fail_next_slot_for_test(1);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_render_thread_frame_boundary();
    rt_drain();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("velkaroth: present thread: slot FBO incomplete\n"), std::string::npos) << out;
    EXPECT_NE(out.find("velkaroth: present thread: start failed; swaps stay on the render thread\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(gl_renderer_present_thread_active(), 0);
}

// The test window at a size (with the render thread running, after taking the context; the next
// frame boundary gives it back). The present thread's own swaps give its drawable the new size.
void resize_window(int w, int h) {
    if (s_rth_on) gl_renderer_render_thread_sync("resize");
    const bool swap = !gl_renderer_present_thread_active();
    ASSERT_TRUE(gltest::resize_window(gltest::window(), w, h, swap)) << w << " x " << h;
}

// A window resized between two presents: the next slot is drawn at the new size and shows what the
// direct path shows at that size; the copy stretches a slot whose size is not the window's (over a
// window first cleared to black) and copies one of the window's size pixel for pixel.
TEST_F(GlRt, AResizeBetweenPresentsDrawsTheNextSlotAtTheNewSize) {
    // A frame presented at 400 x 300, then the window at 640 x 480 and the frame presented again:
    // directly, then with the present thread.
    const auto draw = [](bool threaded) {
        ASSERT_TRUE(gltest::ensure_context(1));
        gl_renderer_set_dithering(0);
        gl_renderer_set_accurate_blending(1);
        if (threaded) {
            gl_renderer_set_present_thread(1, 3);
            start_on_gl();
            ASSERT_EQ(gl_renderer_present_thread_active(), 1);
        } else {
            gputest::reset_gpu(gl_backend_get());
            testing::internal::CaptureStdout();
            gr_set_backend(1);
            testing::internal::GetCapturedStdout();
            gl_renderer_restage_vram_after_savestate();
        }
        psx_host_set_hud_draw_cb(grab, nullptr);
        EXPECT_EQ(gputest::replay_stream(case_frames()[4]), "");
        for (const int w : {400, 640}) {
            resize_window(w, w * 3 / 4);
            gl_renderer_invalidate_present();
            gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
            gl_renderer_render_thread_frame_boundary();
            if (threaded) {
                rt_drain();
                EXPECT_EQ(gl_renderer_present_thread_active(), 1);
            }
            EXPECT_EQ(g_last_pic.size(), (size_t)w * (size_t)(w * 3 / 4) * 4u);
        }
        gl_renderer_render_thread_stop();
        resize_window(64, 64);
    };
    draw(false);
    const std::vector<u8> direct = g_last_pic;
    draw(true);
    ASSERT_EQ(g_last_pic.size(), direct.size());
    EXPECT_EQ(gltest::bytes_differ(direct, g_last_pic), 0u);

    // The copy itself, here on the main context: a 4 x 2 slot, red on the left, blue on the right
    // (cleared, so that no pixel-store state or bound buffer the renderer left matters).
    const GLuint tex = make_tex(GL_RGBA8, 4, 2, GL_RGBA, GL_UNSIGNED_BYTE);
    GLuint fbo = 0;
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer_raw(GL_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    glEnable(GL_SCISSOR_TEST);
    for (const int half : {0, 1}) {
        glScissor(half * 2, 0, 2, 2);
        glClearColor(half ? 0.0f : 1.0f, 0, half ? 1.0f : 0.0f, 1);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    const auto copied = [&](int W, int H) {
        p_glBindFramebuffer_raw(GL_DRAW_FRAMEBUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, fbo);
        pt_copy_to_window(4, 2, W, H);
        std::vector<u8> px(16 * 8 * 4);
        p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
        glReadBuffer(GL_BACK);
        glReadPixels(0, 0, 16, 8, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        return px;
    };
    const auto rgb = [](const std::vector<u8> &px, int x, int y) {
        const u8 *p = &px[((size_t)y * 16 + (size_t)x) * 4];
        return std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]);
    };
    const std::vector<u8> same = copied(4, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(rgb(same, x, y), x < 2 ? "255,0,0" : "0,0,255") << x << "," << y;
    EXPECT_EQ(rgb(same, 10, 6), "0,255,0"); // nothing cleared
    const std::vector<u8> wide = copied(8, 4);
    // Linear at twice the size: pixel 3 takes three quarters of texel 1 and a quarter of texel 2.
    EXPECT_EQ(rgb(wide, 1, 1), "255,0,0");
    EXPECT_EQ(rgb(wide, 6, 2), "0,0,255");
    const u8 *p3 = &wide[(1 * 16 + 3) * 4], *p4 = &wide[(1 * 16 + 4) * 4];
    EXPECT_NEAR(p3[0], 191, 1);
    EXPECT_NEAR(p3[2], 64, 1);
    EXPECT_NEAR(p4[0], 64, 1);
    EXPECT_NEAR(p4[2], 191, 1);
    EXPECT_EQ(rgb(wide, 10, 6), "0,0,0"); // the window cleared to black first
    p_glBindFramebuffer_raw(GL_READ_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

} // namespace
