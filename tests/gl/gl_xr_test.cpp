// The head-mounted display bridge's GL routines in the hidden window, reached through the seam
// that opens a frame as a session would: the colour draw against the CPU formula, the eye copy
// compositing an accepted surface where its corners project, the native copy of the presented
// picture, the desktop mirror's one-eye present, and the mod-facing calls refused inside a pass.
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cpu_state.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "passes_internal.h"
#include "present_readback.h"
#include "xr_internal.h"

namespace {

// Draws known flat colours through a hidden GL window, runs the head-mounted display copies and
// presents on them, and compares the pixels read back with values worked out on the CPU. XrFixture
// resets the renderer, pass and present state around each test and fills the picture with grey;
// its pair() then draws a red first eye and a blue second one. open_frame injects statistics that
// stand in for a running session, so no headset is needed, and it has to come before the copies
// that depend on an open frame. Target supplies the texture the copies write to and reads it back.
// The mirror test instead grabs the window through the overlay callback.
constexpr int kW = 320, kH = 240;
// Fifteen-bit colours with red in the low five bits and blue in the high five; the grey holds
// level 16 in all three channels.
constexpr u16 kRed = 0x001F, kBlue = 0x7C00, kGrey = 0x4210;
constexpr double kPi = 3.14159265358979323846;

// Fills the whole picture with one colour per eye, so a single pixel is enough to tell which eye a
// copy or a present took.
int eye_colour(CPUState *, void *, int eye) {
    gr_fill_rect(0, 0, kW, kH, eye ? kBlue : kRed);
    return 1;
}

// Holds the shared setup. A test must check ok before anything else, because the constructor
// returns early when the context or the window size cannot be had, leaving cpu unset.
struct XrFixture {
    XrFixture() {
        ok = gltest::ensure_context(1);
        if (!ok) return;
        gl_present_set_window_size_for_test(-1, -1);
        // Two pictures wide, so both eyes fit side by side at full size, while a single 4:3
        // picture leaves bars at the left and right.
        ok = gltest::resize_window(gltest::window(), 2 * kW, kH);
        // Static because its address is handed to the presenter and the table has to outlive this
        // constructor. Zero from the first source and null for the others keep on-screen text out
        // of the compared pixels.
        static const GlOsdSources none{[] { return 0; }, nullptr, nullptr, nullptr, nullptr};
        gl_present_set_osd_sources_for_test(&none);
        gltest::reset_present_settings();
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        s_pass_force_refuse = 0;
        std::memset(&cpu, 0, sizeof cpu);
        psx_cpu_prepare(&cpu);
        // Captured and thrown away, so whatever the reset prints stays out of the test log.
        testing::internal::CaptureStdout();
        render_pass_reset_session();
        testing::internal::GetCapturedStdout();
        gr_fill_rect(0, 0, kW, kH, kGrey);
        psx_mod_stereo_set_budget_ms(999); // many pairs, the first making their GL objects: none shed
        psx_openxr_enable(0);
    }
    ~XrFixture() {
        psx_openxr_enable(0);
        render_pass_reset_session();
        gl_present_set_osd_sources_for_test(nullptr);
        gltest::reset_present_settings();
        gputest::reset_gpu(nullptr);
    }
    // Draws one stereo pair by calling eye_colour for the eyes; the tests take 1 as success.
    int pair() {
        const RenderPassRequest r{16, 1, 0, 0, kW, kH};
        return psx_mod_render_stereo(&cpu, &r, eye_colour, nullptr);
    }
    bool ok = false;
    CPUState cpu;
};

// Both eyes at the origin looking down -z with a field of view of 45 degrees each way.
PsxOpenxrStats open_frame(int swapchain_format = 0) {
    PsxOpenxrStats st{};
    st.tracking = st.frame_open = 1;
    st.swapchain_format = swapchain_format;
    for (PsxOpenxrEye &e : st.eyes) {
        // With the other three components zero this is the identity rotation, so the eye looks
        // straight ahead.
        e.orientation_xyzw[3] = 1.0f;
        const float q = static_cast<float>(kPi / 4);
        // The order is left, right, up, down, with left and down negative. The tangent of 45
        // degrees is 1, so at distance d the view reaches d to each side.
        e.fov_lrud[0] = -q, e.fov_lrud[1] = q, e.fov_lrud[2] = q, e.fov_lrud[3] = -q;
    }
    openxr_set_stats_for_test(&st);
    return st;
}

// Owns an RGBA8 texture and a framebuffer around it, both deleted with the object. Without pixels
// the texture's contents are undefined, so whatever a test reads must have been written by the
// call it checks.
struct Target {
    GLuint tex = 0, fbo = 0;
    int w, h;
    Target(int width, int height, const void *pixels = nullptr) : w(width), h(height) {
        glGenTextures(1, &tex);
        glBindTexture(GL_TEXTURE_2D, tex);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        // The default minifying filter needs mipmaps, which this texture lacks; without this line
        // it would be incomplete and could not be sampled.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        p_glGenFramebuffers(1, &fbo);
        p_glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        p_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target() {
        p_glDeleteFramebuffers(1, &fbo);
        glDeleteTextures(1, &tex);
    }
    // RGBA rows, bottom row first.
    std::vector<u8> read() const {
        std::vector<u8> px(static_cast<size_t>(w) * h * 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
        // Rows are packed without padding to match the buffer's size; the GL default of 4 is put
        // back after the read.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return px;
    }
};

// The sRGB decoding curve, on values from 0 to 1. For example 132 / 255 = 0.518 gives about 0.231,
// which is 59 of 255.
double to_linear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

struct GlState {
    GLint program, vao, viewport[4], active, bound, bound_min, bound_mag, tex_min, tex_mag;
    GLboolean mask[4], blend, depth, stencil, cull;
    // Compares raw bytes, so both sides must come from state_of, which zeroes the struct before
    // filling it.
    bool operator==(const GlState &o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};
// Snapshots the state a draw could disturb, including the filters of the texture on unit 0 and of
// tex. It has to switch unit and binding to read those, and puts both back so that taking the
// snapshot changes nothing.
GlState state_of(GLuint tex) {
    GlState s;
    std::memset(&s, 0, sizeof s);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vao);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    // Read before the switch to unit 0 below, or the caller's active unit would be lost.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.active);
    glGetBooleanv(GL_COLOR_WRITEMASK, s.mask);
    s.blend = glIsEnabled(GL_BLEND), s.depth = glIsEnabled(GL_DEPTH_TEST);
    s.stencil = glIsEnabled(GL_STENCIL_TEST), s.cull = glIsEnabled(GL_CULL_FACE);
    p_glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.bound);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.bound_min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.bound_mag);
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &s.tex_min);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &s.tex_mag);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(s.bound));
    p_glActiveTexture(static_cast<GLenum>(s.active));
    return s;
}

TEST(XrGl, ColorDrawFollowsTheFormulaAndLeavesTheStateAsItWas) {
    XrFixture fx;
    ASSERT_TRUE(fx.ok);
    // Two rows are the fewest that can show whether the picture was flipped.
    constexpr int w = 8, h = 2;
    std::vector<u8> src(w * h * 4);
    // The step of 37 is odd, so the 64 bytes all differ and a swapped channel, column or row shows
    // up as a wrong value.
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = static_cast<u8>((i * 37 + 5) % 256);
    Target in(w, h, src.data()), out(w, h), other(1, 1);
    // Odd state the draw must put back: blending and culling on, a colour mask, unit 2 active,
    // another texture on unit 0 and the source's own filters nearest.
    p_glBindFramebuffer(GL_FRAMEBUFFER, out.fbo);
    // Smaller than the target on purpose: the draw has to set its own viewport to reach all the
    // pixels, then put this one back.
    glViewport(1, 1, 3, 3);
    glEnable(GL_BLEND);
    glEnable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_FALSE, GL_TRUE, GL_FALSE);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, other.tex);
    p_glActiveTexture(GL_TEXTURE2);
    const GlState before = state_of(in.tex);
    ASSERT_EQ(openxr_color_draw(in.tex, w, h, 1, 2.2f, 1), 1);
    const GlState after = state_of(in.tex);
    EXPECT_TRUE(before == after);
    // Undoes the odd state by hand, since the draw has just put it back and later drawing would
    // inherit it.
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    p_glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);

    const std::vector<u8> got = out.read();
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c) {
                const u8 s = src[((h - 1 - y) * w + x) * 4 + c]; // flipped
                // Alpha passes through unchanged. A colour is raised to 1 / 2.2 and then decoded
                // from sRGB: a byte of 5 becomes 0.167, then 0.024, which rounds to 6.
                const double v = c == 3 ? s / 255.0 : to_linear(std::pow(s / 255.0, 1 / 2.2));
                const int d = std::abs(got[(y * w + x) * 4 + c] - static_cast<int>(std::lround(v * 255)));
                worst = d > worst ? d : worst;
            }
    // One level of slack allows for rounding differences between the GPU and the CPU.
    EXPECT_LE(worst, 1);
}

// Green where the surface is.
struct Rect {
    int x0, y0, x1, y1; // target pixels, rows from the bottom, exclusive ends
};

TEST(XrGl, TheEyeCopyCompositesASurfaceWhereItsCornersProject) {
    XrFixture fx;
    ASSERT_TRUE(fx.ok);
    ASSERT_EQ(fx.pair(), 1);
    std::vector<u8> green(4 * 4 * 4);
    for (size_t i = 0; i < green.size(); i += 4)
        green[i + 1] = green[i + 3] = 255;
    // Equal y and w parts of this size make a quarter turn about the vertical axis, which puts the
    // flat surface edge on to the eye.
    const float yaw = static_cast<float>(std::sqrt(0.5));
    // At z = -2 with tangents of 1: x maps to 160 + 80 x, y to 120 + 60 y (rows from the bottom,
    // up being up in the copy).
    const struct {
        const char *what;
        float x, y, z, qy, qw;
        u32 flags;
        // Format 0 gets the copy in linear light, while GL_SRGB8_ALPHA8 gets the picture's bytes
        // as they are.
        int format;
        bool shown;
        Rect r;
    } cases[] = {
        {"up and right", 0.5f, 0.5f, -2, 0, 1, 0, 0, true, {160, 135, 240, 165}},
        {"the same by blit", 0.5f, 0.5f, -2, 0, 1, 0, GL_SRGB8_ALPHA8, true, {160, 135, 240, 165}},
        {"behind the eye", 0, 0, 2, 0, 1, 0, 0, false, {}},
        {"edge on", 0, 0, -2, yaw, yaw, 0, 0, false, {}},
        {"edge on, turned to face", 0, 0, -2, yaw, yaw, 1, 0, true, {120, 105, 200, 135}},
    };
    for (const auto &c : cases) {
        open_frame(c.format);
        PSXOpenXRSurface s{};
        s.struct_size = PSX_OPENXR_SURFACE_SIZE;
        s.width = s.height = 4;
        s.flags = c.flags;
        s.position[0] = c.x, s.position[1] = c.y, s.position[2] = c.z;
        s.orientation[1] = c.qy, s.orientation[3] = c.qw;
        // Full width and height, not halves. At z = -2 they span 80 by 30 pixels, so a centre at
        // (0.5, 0.5) lands on (200, 150) and covers columns 160 to 240 and rows 135 to 165.
        s.scale[0] = 1.0f, s.scale[1] = 0.5f;
        s.pixels = green.data();
        ASSERT_EQ(psx_openxr_surface(&s), 1) << c.what;
        ASSERT_EQ(fx.pair(), 1) << c.what; // a fresh eye image for each case
        Target target(kW, kH);
        ASSERT_EQ(openxr_copy_eye(0, target.tex, kW, kH), 1) << c.what;
        const std::vector<u8> px = target.read();
        auto is_green = [&](int x, int y) {
            const u8 *p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            return p[0] < 8 && p[1] > 247 && p[2] < 8;
        };
        auto is_red = [&](int x, int y) {
            const u8 *p = &px[(static_cast<size_t>(y) * kW + x) * 4];
            return p[0] > 200 && p[1] < 8 && p[2] < 8; // the eye's red, in linear light unless blitted
        };
        int greens = 0;
        for (int y = 0; y < kH; ++y)
            for (int x = 0; x < kW; ++x)
                greens += is_green(x, y);
        if (!c.shown) {
            // No green alone would also fit a copy that drew nothing, so the centre must show the
            // eye's red as well.
            EXPECT_EQ(greens, 0) << c.what;
            EXPECT_TRUE(is_red(kW / 2, kH / 2)) << c.what;
            continue;
        }
        const Rect &r = c.r;
        // Two opposite corners, each one pixel in from the edge, and the centre. The ends are
        // exclusive, so x1 - 2 is one short of the last covered column.
        for (auto [x, y] : {std::array<int, 2>{r.x0 + 1, r.y0 + 1},
                            {r.x1 - 2, r.y1 - 2},
                            {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2}})
            EXPECT_TRUE(is_green(x, y)) << c.what << " inside at " << x << "," << y;
        // One probe beyond each side, leaving a pixel of slack for how the edge is rasterised.
        for (auto [x, y] : {std::array<int, 2>{r.x0 - 2, r.y0 + 5},
                            {r.x1 + 1, r.y1 - 5},
                            {r.x0 + 5, r.y0 - 2},
                            {r.x1 - 5, r.y1 + 1}})
            EXPECT_TRUE(is_red(x, y)) << c.what << " outside at " << x << "," << y;
        // The area catches holes or stray green that the probes miss. The slack is the perimeter,
        // about one pixel along each edge: 80 by 30 gives 2400, give or take 220.
        EXPECT_NEAR(greens, (r.x1 - r.x0) * (r.y1 - r.y0), 2 * ((r.x1 - r.x0) + (r.y1 - r.y0))) << c.what;
    }
}

TEST(XrGl, TheNativeCopyReadsThePresentedViewport) {
    XrFixture fx;
    ASSERT_TRUE(fx.ok);
    gl_renderer_present_vram(0, 0, kW, kH, 0, 0); // the grey picture, 4:3 in the 640 x 240 window
    EXPECT_EQ(s_native_surface_rect[2], kW);
    EXPECT_EQ(s_native_surface_rect[3], kH);
    // Five-bit level 16 widened to eight bits: 16 * 8 + 16 / 4 = 132.
    const double grey = 132 / 255.0;
    const struct {
        int format;
        int expected;
    } cases[] = {{0, static_cast<int>(std::lround(to_linear(grey) * 255))}, {GL_SRGB8_ALPHA8, 132}};
    for (const auto &c : cases) {
        open_frame(c.format);
        Target target(64, 48);
        ASSERT_EQ(openxr_copy_native(nullptr, target.tex, 64, 48), 1) << c.format;
        const std::vector<u8> px = target.read();
        // Looks at red in the middle pixel only, which is enough for a flat grey.
        EXPECT_NEAR(px[(24 * 64 + 32) * 4], c.expected, 2) << c.format;
    }
}

std::vector<u8> g_window;
// Runs as the overlay's draw callback during a present, so g_window holds the window as it stood
// at that point of the latest present.
void grab_cb(int w, int h, void *) { g_window = gltest::read_presented(w, h); }
bool near(std::array<u8, 3> a, std::array<u8, 3> b) {
    for (int i = 0; i < 3; ++i)
        if (std::abs(a[i] - b[i]) > 8) return false;
    return true;
}
// The row stride is the full window width of 2 * kW, so the size of g_window must be checked
// before this is called.
std::array<u8, 3> window_at(int x, int y) {
    const size_t i = (static_cast<size_t>(y) * 2 * kW + x) * 4;
    return {g_window[i], g_window[i + 1], g_window[i + 2]};
}

TEST(XrGl, TheDesktopMirrorShowsOneEyeWhileASessionRuns) {
    setenv("PSX_VR_DESKTOP_MIRROR", "r", 1);
    xr_mirror_reread_for_test(); // read once a process: an earlier present may have read it unset
    XrFixture fx;
    ASSERT_TRUE(fx.ok);
    ASSERT_EQ(fx.pair(), 1);
    ASSERT_EQ(psx_mod_set_stereo_presentation(1), 1);
    psx_host_overlay_set_draw_cb(grab_cb, nullptr);
    const std::array<u8, 3> red{255, 0, 0}, blue{0, 0, 255}, black{0, 0, 0};
    const struct {
        int running;
        // One eye at 4:3 is 320 wide in a window of 640, which leaves (640 - 320) / 2 = 160 on
        // each side.
        int dst_x, dst_w;
        // Column 319 is the last of the left half, so it is red with both eyes shown, but lies
        // inside the mirror's 160 to 479 and turns blue. Columns 80 and 560 fall in the bars.
        std::array<u8, 3> left, middle, right; // at columns 80, 319 and 560
    } cases[] = {
        {0, 0, 2 * kW, red, red, blue},      // both eyes across the window at 8:3
        {1, kW / 2, kW, black, blue, black}, // the right eye alone at its own 4:3
    };
    for (const auto &c : cases) {
        PsxOpenxrStats st{};
        st.running = c.running;
        openxr_set_stats_for_test(&st);
        gl_renderer_present_vram(0, 0, kW, kH, 0, 0);
        GlPresentEntry e{};
        // The newest entry of the present log, the one made by the call above.
        ASSERT_EQ(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e), 1);
        EXPECT_EQ(e.type, 5) << c.running;
        EXPECT_EQ(e.dst_x, c.dst_x) << c.running;
        EXPECT_EQ(e.dst_w, c.dst_w) << c.running;
        ASSERT_EQ(g_window.size(), static_cast<size_t>(2 * kW * kH * 4));
        EXPECT_TRUE(near(window_at(80, kH / 2), c.left)) << c.running;
        EXPECT_TRUE(near(window_at(kW - 1, kH / 2), c.middle)) << c.running;
        EXPECT_TRUE(near(window_at(560, kH / 2), c.right)) << c.running;
    }
    // The callback, the variable and the value read from it are all process-wide, so they are
    // cleared for the tests that follow.
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    unsetenv("PSX_VR_DESKTOP_MIRROR");
    xr_mirror_reread_for_test();
}

// What each mod call answers, asked inside a pass and outside one, with the bridge's statistics
// set so that each would be accepted but for the pass.
struct Answers {
    int surface, input, hands, native, begin, enable;
    u64 recenter, begin_pair;
};
std::vector<u8> g_pixel(4, 255);

// Makes the same calls in the same order wherever it runs, so two sets of answers differ only by
// being inside a pass or not. It works in two stages, first with a frame open and then with
// statistics that say only that the bridge is compiled in.
void ask_all(Answers &a) {
    open_frame();
    PSXOpenXRSurface s{};
    s.struct_size = PSX_OPENXR_SURFACE_SIZE;
    s.width = s.height = 1;
    s.position[2] = -1, s.orientation[3] = 1, s.scale[0] = s.scale[1] = 1;
    s.pixels = g_pixel.data();
    a.surface = psx_mod_openxr_surface(&s);
    PSXOpenXRInput in{};
    in.struct_size = PSX_OPENXR_INPUT_SIZE;
    a.input = psx_mod_openxr_input(&in);
    PSXOpenXRHands h{};
    h.struct_size = PSX_OPENXR_HANDS_SIZE;
    a.hands = psx_mod_openxr_hands(&h);
    a.recenter = psx_mod_openxr_recenter();
    // Replaces the open frame, because the three calls below are asked with no frame open and no
    // session running.
    PsxOpenxrStats compiled{};
    compiled.compiled = 1;
    openxr_set_stats_for_test(&compiled);
    a.native = psx_mod_openxr_native_surface(0.0, 0.0, 0.0);
    a.begin = psx_mod_openxr_begin(320, 240, 0);
    // Must follow the begin, as it reports the pair that the begin remembered.
    a.begin_pair = openxr_begin_pair_for_test();
    a.enable = psx_mod_openxr_enable(0);
}

TEST(XrGl, ModCallsAreRefusedInsideARenderPass) {
    XrFixture fx;
    ASSERT_TRUE(fx.ok);
    GlStereoPublished pub{};
    // Nothing may be remembered yet, or the zero expected from the refused begin would prove
    // nothing.
    ASSERT_EQ(openxr_begin_pair_for_test(), 0u);

    // Asked from the first eye of a stereo pair, which draws as a render pass.
    Answers inside{};
    const RenderPassRequest r{16, 1, 0, 0, kW, kH};
    ASSERT_EQ(psx_mod_render_stereo(
                  &fx.cpu, &r,
                  [](CPUState *cpu, void *user, int eye) {
                      // Asked during the first eye only; the second just draws, so the answers are
                      // written once.
                      if (eye == 0) ask_all(*static_cast<Answers *>(user));
                      return eye_colour(cpu, nullptr, eye);
                  },
                  &inside),
              1);
    // Read after the pair is finished, to learn the id that the later begin is expected to
    // remember.
    gl_renderer_stereo_diag(&pub);
    EXPECT_EQ(inside.surface, 0);
    EXPECT_EQ(inside.input, 0);
    EXPECT_EQ(inside.native, 0);
    EXPECT_EQ(inside.enable, 0);
    EXPECT_EQ(inside.begin_pair, 0u) << "a refused begin remembers no pair";
    EXPECT_EQ(inside.hands, 1) << "reading the hands is not refused";
    EXPECT_NE(inside.recenter, 0u) << "nor is recentring";

    Answers outside{};
    ask_all(outside);
    EXPECT_EQ(outside.surface, 1);
    EXPECT_EQ(outside.input, 1);
    EXPECT_EQ(outside.native, 1);
    EXPECT_EQ(outside.enable, 1);
    EXPECT_EQ(outside.begin, 0) << "no frame begins without a runtime";
    ASSERT_NE(pub.pair_id, 0u);
    // The begin outside the pass returned 0 and still recorded the latest pair, so the remembered
    // id, not the result, tells whether its arguments were accepted.
    EXPECT_EQ(outside.begin_pair, pub.pair_id);
    EXPECT_GT(outside.recenter, inside.recenter);

    // The frame's size: 1..1024 by 1..512.
    const struct {
        // Each limit is tried at its last accepted value and, on the upper side, one past it; a
        // width of 0 covers the lower side.
        int w, h;
        bool taken;
    } sizes[] = {{1025, 240, false}, {1024, 513, false}, {0, 240, false}, {1024, 512, true}, {1, 1, true}};
    for (const auto &c : sizes) {
        // A new pair is drawn for each size, so an accepted begin has a newer id to take up while
        // a refused one must leave the earlier id in place.
        ASSERT_EQ(fx.pair(), 1);
        gl_renderer_stereo_diag(&pub);
        const u64 before = openxr_begin_pair_for_test();
        psx_mod_openxr_begin(c.w, c.h, 0);
        EXPECT_EQ(openxr_begin_pair_for_test(), c.taken ? pub.pair_id : before) << c.w << " x " << c.h;
    }
}

} // namespace
