// Presenting into the real hidden window, read back from framebuffer 0 just before each swap
// (through the host's overlay slot): the display area at 1x nearest against the software
// rasteriser's display output enlarged by replication, the filters, scanlines, gamma and chroma
// smoothing against a CPU port of their formulas written here, the fit tables, the skip rule and
// its forcing, the held picture, the on-screen display's placements, the present ring, and the
// shots and bursts decoded back with stb_image.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "debug.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "host.h"
#include "host_diag.h"
#include "host_osd.h"
#include "sdl_layer.h"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include "third_party_begin.h"
#include <stb/stb_image.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

// [SECTION] Window read-back

struct Grab {
    int w = 0, h = 0, count = 0;
    std::vector<u8> rgb; // top row first
    u8 at(int x, int y, int c) const { return rgb[((size_t)y * w + x) * 3 + c]; }
};
Grab g_grab;

std::vector<u8> read_back_rgb(int w, int h) {
    std::vector<u8> out((size_t)w * h * 3), flip(out.size());
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGB, GL_UNSIGNED_BYTE, out.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int y = 0; y < h; ++y)
        std::memcpy(&flip[(size_t)y * w * 3], &out[(size_t)(h - 1 - y) * w * 3], (size_t)w * 3);
    return flip;
}

void grab_cb(int w, int h, void *) {
    g_grab.w = w;
    g_grab.h = h;
    g_grab.rgb = read_back_rgb(w, h);
    ++g_grab.count;
}

// A context at the scale in a window of w x h with the present state as after creation.
void setup(int scale, int w, int h) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    gl_present_set_window_size_for_test(-1, -1);
    gl_present_set_osd_sources_for_test(nullptr);
    psx_sdl_set_window_size(gltest::window(), w, h);
    for (int i = 0; i < 50; ++i) {
        psx_sdl_pump_events();
        int W = 0, H = 0;
        gl_present_window_size(&W, &H);
        if (W == w && H == h) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int W = 0, H = 0;
    ASSERT_TRUE(gl_present_window_size(&W, &H));
    ASSERT_EQ(W, w);
    ASSERT_EQ(H, h);
    // The drawable takes the new size at the next swap.
    for (int i = 0; i < 2; ++i)
        psx_sdl_gl_swap_window(gltest::window());
    static const GlOsdSources none{[] { return 0; }, nullptr, nullptr, nullptr, nullptr};
    gl_present_set_osd_sources_for_test(&none);
    // The surface encoding the probes expect (red 31 held as 248), whatever an earlier test chose.
    gl_renderer_set_accurate_blending(1);
    gltest::reset_present_settings();
    gl_renderer_note_present_depth24(0);
    gl_renderer_invalidate_present();
    psx_host_overlay_set_draw_cb(grab_cb, nullptr);
    g_grab = Grab{};
}

struct Teardown {
    ~Teardown() {
        psx_host_overlay_set_draw_cb(nullptr, nullptr);
        gl_present_set_osd_sources_for_test(nullptr);
        gl_present_set_window_size_for_test(-1, -1);
        gltest::reset_present_settings();
    }
};

// [SECTION] Pictures and the CPU port of the present program

// A smooth picture with sharp edges in it: what filters differ on.
std::vector<u32> test_picture(int w, int h) {
    std::vector<u32> px((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const u32 r = (u32)(x * 255 / (w - 1));
            const u32 g = ((x / 4 + y / 4) & 1) ? 230u : 20u;
            const u32 b = (u32)(y * 255 / (h - 1));
            px[(size_t)y * w + x] = 0xFF000000u | r << 16 | g << 8 | b;
        }
    return px;
}

struct Rgb {
    float r, g, b;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, float k) { return {a.r * k, a.g * k, a.b * k}; }

struct Tex {
    int w, h;
    const u32 *px; // 0xAARRGGBB, row 0 at v = 0
    Rgb texel(int x, int y) const {
        x = x < 0 ? 0 : x >= w ? w - 1 : x;
        y = y < 0 ? 0 : y >= h ? h - 1 : y;
        const u32 p = px[(size_t)y * w + x];
        return {(float)((p >> 16) & 255) / 255.0f, (float)((p >> 8) & 255) / 255.0f, (float)(p & 255) / 255.0f};
    }
    Rgb nearest(float u, float v) const { return texel((int)std::floor(u * w), (int)std::floor(v * h)); }
    Rgb linear(float u, float v) const {
        const float tx = u * w - 0.5f, ty = v * h - 0.5f;
        const int x0 = (int)std::floor(tx), y0 = (int)std::floor(ty);
        const float fx = tx - x0, fy = ty - y0;
        return (texel(x0, y0) * (1 - fx) + texel(x0 + 1, y0) * fx) * (1 - fy) +
               (texel(x0, y0 + 1) * (1 - fx) + texel(x0 + 1, y0 + 1) * fx) * fy;
    }
};

struct Port {
    Tex tex;
    float rect[4]; // u_uv_rect
    int linear = 0, sharp = 0, chroma = 0, scan = 0;
    float sharp_scale[2] = {1, 1}, tex_size[2] = {0, 0};
    float scan_strength = 0, scan_lines = 0, scan_scale = 0, gamma = 1;
    float bx(float u) const { return std::fmin(std::fmax(u, std::fmin(rect[0], rect[2])), std::fmax(rect[0], rect[2])); }
    float by(float v) const { return std::fmin(std::fmax(v, std::fmin(rect[1], rect[3])), std::fmax(rect[1], rect[3])); }
    Rgb sample(float u, float v) const { return linear ? tex.linear(u, v) : tex.nearest(u, v); }
    // The colour at pixel (px, py) of a vw x vh viewport, py from the top.
    Rgb shade(int px, int py, int vw, int vh) const {
        const float u = rect[0] + (rect[2] - rect[0]) * ((float)px + 0.5f) / (float)vw;
        const float v = rect[1] + (rect[3] - rect[1]) * ((float)py + 0.5f) / (float)vh;
        const float W = tex_size[0], H = tex_size[1];
        Rgb c{};
        if (sharp == 1) {
            float uv[2];
            const float t[2] = {u * W, v * H};
            for (int a = 0; a < 2; ++a) {
                const float s = std::fmax(sharp_scale[a], 1.0f), tf = std::floor(t[a]), d = t[a] - tf - 0.5f;
                const float band = 0.5f - 0.5f / s;
                const float f = (d - std::fmin(std::fmax(d, -band), band)) * s + 0.5f;
                uv[a] = (tf + f) / (a ? H : W);
            }
            c = sample(bx(uv[0]), by(uv[1]));
        } else if (sharp == 2) {
            float p[2][3], wt[2][3];
            const float t[2] = {u * W, v * H};
            for (int a = 0; a < 2; ++a) {
                const float t1 = std::floor(t[a] - 0.5f) + 0.5f, f = t[a] - t1, S = a ? H : W;
                const float w0 = f * (-0.5f + f * (1 - 0.5f * f)), w1 = 1 + f * f * (-2.5f + 1.5f * f);
                const float w2 = f * (0.5f + f * (2 - 1.5f * f)), w3 = f * f * (-0.5f + 0.5f * f);
                p[a][0] = (t1 - 1) / S, p[a][1] = (t1 + w2 / (w1 + w2)) / S, p[a][2] = (t1 + 2) / S;
                wt[a][0] = w0, wt[a][1] = w1 + w2, wt[a][2] = w3;
            }
            for (int j = 0; j < 3; ++j)
                for (int i = 0; i < 3; ++i)
                    c = c + sample(p[0][i], p[1][j]) * (wt[0][i] * wt[1][j]);
        } else if (sharp == 3) {
            int n[2];
            float st[2], base[2];
            const float t[2] = {u * W, v * H};
            for (int a = 0; a < 2; ++a) {
                const float fp = 1.0f / std::fmax(sharp_scale[a], 1e-6f);
                n[a] = std::min(8, std::max(1, (int)std::ceil(fp / 2)));
                st[a] = fp / (float)n[a];
                base[a] = t[a] - fp / 2 + st[a] / 2;
            }
            for (int j = 0; j < n[1]; ++j)
                for (int i = 0; i < n[0]; ++i)
                    c = c + sample(bx((base[0] + i * st[0]) / W), by((base[1] + j * st[1]) / H));
            c = c * (1.0f / (float)(n[0] * n[1]));
        } else {
            c = sample(u, v);
        }
        if (chroma) {
            const float cx = std::floor(u * W), cy = std::floor(v * H);
            float cb = 0, cr = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const Rgb s = sample(bx((cx + i + 0.5f) / W), by((cy + j + 0.5f) / H));
                    const float k = (float)((2 - std::abs(i)) * (2 - std::abs(j)));
                    cb += k * (-0.168736f * s.r - 0.331264f * s.g + 0.5f * s.b);
                    cr += k * (0.5f * s.r - 0.418688f * s.g - 0.081312f * s.b);
                }
            cb /= 16, cr /= 16;
            const float y = 0.299f * c.r + 0.587f * c.g + 0.114f * c.b;
            auto cl = [](float x) { return std::fmin(std::fmax(x, 0.0f), 1.0f); };
            c = {cl(y + 1.402f * cr), cl(y - 0.344136f * cb - 0.714136f * cr), cl(y + 1.772f * cb)};
        }
        if (scan) {
            const float gate = std::fmin(std::fmax(scan_scale - 1, 0.0f), 1.0f);
            if (gate > 0) {
                const float ph = v * scan_lines - std::floor(v * scan_lines);
                c = c * (1 - (scan_strength * gate) * (1 - std::sin(3.14159265f * ph)));
            }
        }
        if (gamma > 0 && gamma != 1) {
            const float e = 1 / gamma;
            c = {std::pow(std::fmax(c.r, 0.0f), e), std::pow(std::fmax(c.g, 0.0f), e), std::pow(std::fmax(c.b, 0.0f), e)};
        }
        return c;
    }
};

// Differences of the window's viewport against the port: the largest and the mean per channel.
void compare_viewport(const Port &port, const std::vector<u8> &win, int win_w, int vx, int vy_top, int vw, int vh,
                      int *worst, double *mean) {
    *worst = 0;
    double sum = 0;
    for (int y = 0; y < vh; ++y)
        for (int x = 0; x < vw; ++x) {
            const Rgb c = port.shade(x, y, vw, vh);
            const float want[3] = {c.r, c.g, c.b};
            for (int k = 0; k < 3; ++k) {
                const int got = win[((size_t)(vy_top + y) * win_w + vx + x) * 3 + k];
                const int d = std::abs(got - (int)std::lround(std::fmin(std::fmax(want[k], 0.0f), 1.0f) * 255.0f));
                *worst = std::max(*worst, d);
                sum += d;
            }
        }
    *mean = sum / (3.0 * vw * vh);
}

// [SECTION] Fit and settings

TEST(GlPresent, FitTables) {
    struct FitCase {
        int W, H, num, den, x, y, w, h;
    } fits[] = {
        {1920, 1080, 4, 3, 240, 0, 1440, 1080}, {1000, 1000, 4, 3, 0, 125, 1000, 750},
        {640, 480, 4, 3, 0, 0, 640, 480},       {1280, 720, 16, 9, 0, 0, 1280, 720},
        {800, 800, 16, 9, 0, 175, 800, 450},    {1000, 700, 0, 3, 33, 0, 933, 700},
    };
    for (const FitCase &c : fits) {
        const GlViewport v = gl_fit_viewport(c.W, c.H, c.num, c.den);
        EXPECT_EQ(v.x, c.x) << c.W << "x" << c.H;
        EXPECT_EQ(v.y, c.y) << c.W << "x" << c.H;
        EXPECT_EQ(v.w, c.w) << c.W << "x" << c.H;
        EXPECT_EQ(v.h, c.h) << c.W << "x" << c.H;
    }
    // Short CPU pictures keep their share of 240 lines, centred: worked by hand in a 640 x 480 window.
    struct Lines {
        int h, y, vh;
    } lines[] = {{1, 239, 2}, {100, 140, 200}, {160, 80, 320}, {191, 49, 382}, {192, 0, 480}, {240, 0, 480}};
    for (const Lines &c : lines) {
        const GlViewport v = gl_fit_cpu_picture(640, 480, 4, 3, 320, c.h, 0);
        EXPECT_EQ(v.y, c.y) << c.h;
        EXPECT_EQ(v.h, c.vh) << c.h;
        EXPECT_EQ(v.w, 640);
    }
    EXPECT_EQ(gl_fit_cpu_picture(640, 480, 4, 3, 320, 240, 256).w, 512);
    EXPECT_EQ(gl_fit_cpu_picture(640, 480, 4, 3, 320, 240, 1).w, 2);
    EXPECT_EQ(gl_fit_cpu_picture(640, 480, 4, 3, 640, 240, 1).w, 1);
    EXPECT_EQ(gl_fit_cpu_picture(640, 480, 4, 3, 320, 240, 320).w, 640); // not a crop

    // The wide aspect against the GPU size limit (the raster state set by hand; no GL is used).
    const u8 raster = s_raster_ok;
    const int max_dim = s_gl_max_dim, out = s_out_scale, alloc = s_alloc_scale;
    s_raster_ok = 1;
    s_alloc_scale = 0;
    struct Wide {
        int width, max_dim, scale, ret, num, den;
    } wides[] = {{368, 16384, 4, 0, 16, 9}, {400, 2080, 4, 1, 173, 100}, {640, 2048, 4, 1, 4, 3}, {640, 2047, 4, 1, 4, 3}};
    for (const Wide &c : wides) {
        s_gl_max_dim = c.max_dim;
        s_out_scale = c.scale;
        int num = 16, den = 9;
        EXPECT_EQ(gl_renderer_fit_wide_aspect(c.width, &num, &den), c.ret) << c.width;
        EXPECT_EQ(num, c.num) << c.width;
        EXPECT_EQ(den, c.den) << c.width;
    }
    int num = 16, den = 9;
    s_gl_max_dim = 0;
    EXPECT_EQ(gl_renderer_fit_wide_aspect(640, &num, &den), 0);
    s_raster_ok = raster;
    s_gl_max_dim = max_dim, s_out_scale = out, s_alloc_scale = alloc;
}

TEST(GlPresent, SettersClampAndGammaInvalidatesOnce) {
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 0), 4);
    int num = 0, den = 0;
    gl_renderer_get_display_aspect_for_test(&num, &den);
    EXPECT_EQ(num * 10 + den, 43);
    EXPECT_EQ(gl_renderer_set_display_aspect(-16, 9), 4);
    EXPECT_EQ(gl_renderer_set_display_aspect(16, 9), 16);
    gl_renderer_set_display_aspect(4, 3);

    struct Scan {
        int on;
        float in, out;
    } scans[] = {{1, -0.3f, 0.0f}, {1, 2.0f, 1.0f}, {1, 0.25f, 0.25f}, {0, 0.7f, 0.7f}, {1, NAN, 0.0f}};
    for (const Scan &c : scans) {
        EXPECT_EQ(gl_renderer_set_scanlines(c.on, c.in), c.on);
        float s = -1;
        EXPECT_EQ(gl_renderer_get_scanlines_for_test(&s), c.on);
        EXPECT_FLOAT_EQ(s, c.out);
    }
    gl_renderer_set_scanlines(0, 0.5f);

    gl_renderer_set_fmv_filter(2);
    for (int bad : {4, 7, -1})
        gl_renderer_set_fmv_filter(bad);
    EXPECT_EQ(gl_renderer_fmv_filter(), 2);
    gl_renderer_set_fmv_filter(0);
    EXPECT_EQ(gl_renderer_set_fmv_chroma_smoothing(5), 1);
    EXPECT_EQ(gl_renderer_fmv_chroma_smoothing(), 1);
    gl_renderer_set_fmv_chroma_smoothing(0);

    struct Gamma {
        float in, out;
    } gammas[] = {{1.004f, 1.0f}, {NAN, 1.0f}, {INFINITY, 1.0f}, {7.0f, 3.0f}, {0.1f, 0.5f}, {0.996f, 1.0f}, {2.2f, 2.2f}};
    for (const Gamma &c : gammas) {
        gl_renderer_set_post_gamma_for_test(c.in);
        EXPECT_FLOAT_EQ(gl_renderer_get_post_gamma(), c.out) << c.in;
    }
    // A change forgets the last present (2 forced, every tile dirty); the same value again does not.
    gl_renderer_set_post_gamma_for_test(1.0f);
    i32 force = 0;
    s_force_present_remaining = 0;
    s_last_present_path = 0;
    for (u64 &w : s_present_dirty)
        w = 0;
    gl_renderer_set_post_gamma_for_test(1.0f);
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
    EXPECT_EQ(force, 0);
    EXPECT_EQ(s_last_present_path, 0);
    EXPECT_EQ(s_present_dirty[5], 0u);
    gl_renderer_set_post_gamma_for_test(1.8f);
    gl_renderer_present_probe_take(nullptr, nullptr, nullptr, &force);
    EXPECT_EQ(force, 2);
    EXPECT_EQ(s_last_present_path, -1);
    EXPECT_EQ(s_present_dirty[5], ~0ull);
    gl_renderer_set_post_gamma_for_test(1.0f);

    EXPECT_EQ(gl_parse_shot_burst(nullptr), 0);
    struct Burst {
        const char *text;
        int n;
    } bursts[] = {{"", 0}, {"abc", 0}, {"3x", 0}, {"-5", 0}, {"0", 0}, {"3", 3}, {"240", 240}, {"241", 240}, {"99999", 240}};
    for (const Burst &c : bursts)
        EXPECT_EQ(gl_parse_shot_burst(c.text), c.n) << c.text;
    EXPECT_TRUE(gl_burst_fits(240, 1280, 960));  // 885 MB
    EXPECT_FALSE(gl_burst_fits(240, 3840, 2160)); // about 6 GB
    EXPECT_FALSE(gl_burst_fits(240, 1920, 1080));
    EXPECT_TRUE(gl_burst_fits(3, 3840, 2160));
}

// [SECTION] Window pictures

// Something of every exact kind over the display area.
void display_scene() {
    std::vector<u16> px(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            px[(size_t)y * 320 + x] = (u16)((x * 31 / 319) | ((y * 31 / 239) << 5) | (((x ^ y) & 31) << 10));
    gr_vram_transfer_in(0, 0, 320, 240, px.data());
    gr_fill_rect(16, 16, 64, 48, 0x7C1F);
    gr_draw_flat_rect(200, 100, 90, 70, 0x03FF);
    gr_copy_rect(0, 0, 100, 150, 60, 40);
}

TEST(GlPresent, NearestWindowIsTheSoftwareDisplayReplicated) {
    Teardown t;
    const std::vector<u16> sw_vram = gltest::run_software(display_scene);
    std::vector<u32> sw(320 * 240);
    ASSERT_EQ(sw_render_display(sw.data(), 320 * 4, 0, 0, 320, 240), 320 * 240);
    for (int k : {2, 3, 1}) {
        setup(1, 320 * k, 240 * k);
        const std::vector<u16> gl_vram = gltest::run_gl(display_scene);
        ASSERT_EQ(gltest::count_diff(sw_vram, gl_vram, nullptr), 0);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        ASSERT_EQ(g_grab.count, 1);
        int bad = 0;
        std::string first;
        for (int y = 0; y < 240 * k; ++y)
            for (int x = 0; x < 320 * k; ++x) {
                const u32 p = sw[(size_t)(y / k) * 320 + x / k];
                const u8 want[3] = {(u8)(p >> 16), (u8)(p >> 8), (u8)p};
                for (int c = 0; c < 3; ++c)
                    if (g_grab.at(x, y, c) != want[c]) {
                        if (bad++ < 3) first += " (" + std::to_string(x) + "," + std::to_string(y) + ")";
                        break;
                    }
            }
        EXPECT_EQ(bad, 0) << "at " << k << "x:" << first;
    }
}

TEST(GlPresent, FiltersFollowTheirFormulas) {
    Teardown t;
    const int w = 128, h = 192, W = 512, H = 384; // 4x and 2x in a 4:3 window (192 lines: no share rule)
    const std::vector<u32> pic = test_picture(w, h);
    struct Case {
        const char *name;
        int filter, smooth, d24, chroma, scan;
        float strength, gamma;
    } cases[] = {
        {"nearest when smoothing is off", 3, 0, 0, 0, 0, 0, 1},
        {"plain bilinear", 1, 1, 0, 0, 0, 0, 1},
        {"sharp bilinear", 2, 1, 0, 0, 0, 0, 1},
        {"bicubic", 3, 1, 0, 0, 0, 0, 1},
        {"scanlines", 0, 0, 0, 0, 1, 0.7f, 1},
        {"gamma", 0, 0, 0, 0, 0, 0, 2.2f},
        {"chroma smoothing of a 24-bit frame", 0, 0, 1, 1, 0, 0, 1},
        {"no chroma smoothing of a 15-bit frame", 0, 0, 0, 1, 0, 0, 1},
        {"sharp bilinear with scanlines and gamma", 2, 1, 0, 0, 1, 0.5f, 1.6f},
    };
    for (const Case &c : cases) {
        setup(1, W, H);
        gl_renderer_set_fmv_filter(c.filter);
        gl_renderer_set_fmv_chroma_smoothing(c.chroma);
        gl_renderer_note_present_depth24(c.d24);
        gl_renderer_set_scanlines(c.scan, c.strength);
        gl_renderer_set_post_gamma_for_test(c.gamma);
        const u64 chroma_before = gl_renderer_fmv_chroma_frames();
        gl_renderer_present(pic.data(), w, h, c.smooth, 1, 0);
        ASSERT_EQ(g_grab.count, 1) << c.name;
        EXPECT_EQ(gl_renderer_fmv_chroma_frames() - chroma_before, (u64)(c.chroma && c.d24)) << c.name;
        Port p{Tex{w, h, pic.data()}, {0, 0, 1, 1}};
        const int u = c.smooth ? c.filter - 1 : -1;
        p.linear = u >= 0;
        p.sharp = u >= 1 ? u : 0;
        if (p.linear) p.rect[0] = 0.5f / w, p.rect[1] = 0.5f / h, p.rect[2] = 1 - 0.5f / w, p.rect[3] = 1 - 0.5f / h;
        p.tex_size[0] = w, p.tex_size[1] = h;
        p.sharp_scale[0] = (float)W / w, p.sharp_scale[1] = (float)H / h;
        p.chroma = c.chroma && c.d24;
        p.scan = c.scan, p.scan_strength = c.strength, p.scan_lines = (float)h, p.scan_scale = (float)H / h;
        p.gamma = gl_renderer_get_post_gamma();
        int worst;
        double mean;
        compare_viewport(p, g_grab.rgb, W, 0, 0, W, H, &worst, &mean);
        EXPECT_LE(worst, 2) << c.name;
        EXPECT_LE(mean, 0.5) << c.name;
    }

    // Area resolve: a 4x source shown at a quarter of its size, then at 1x where it never applies.
    setup(4, 320, 240);
    const int tw = 320 * 4, th = 240 * 4;
    std::vector<u32> big((size_t)tw * th);
    for (int y = 0; y < th; ++y)
        for (int x = 0; x < tw; ++x)
            big[(size_t)y * tw + x] = 0xFF000000u | (u32)((x * 7) & 255) << 16 | (u32)((y * 5) & 255) << 8 |
                                      (((x / 3 + y / 2) & 1) ? 200u : 30u);
    GLuint tex = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, tw, th, 0, GL_BGRA, GL_UNSIGNED_BYTE, big.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int scale : {4, 1}) {
        // Linear, so that no sample sits on a texel boundary; at 1x the plain bilinear sample.
        present_target_quad(tex, 320.0f, 240.0f, 0, 0, 320, 240, 1, 0, 0, 320, 240, 1, 1, scale);
        const std::vector<u8> win = read_back_rgb(320, 240);
        Port p{Tex{tw, th, big.data()}, {0, 0, 1, 1}};
        const float in = scale == 4 ? 0.5f / 4 : 0.5f;
        p.rect[0] = in / 320, p.rect[1] = in / 240, p.rect[2] = (320 - in) / 320, p.rect[3] = (240 - in) / 240;
        p.linear = 1;
        if (scale == 4) {
            p.sharp = 3;
            p.tex_size[0] = (float)tw, p.tex_size[1] = (float)th;
            p.sharp_scale[0] = p.sharp_scale[1] = 0.25f; // n = 2 samples per axis
        }
        int worst;
        double mean;
        compare_viewport(p, win, 320, 0, 0, 320, 240, &worst, &mean);
        EXPECT_LE(worst, 2) << "scale " << scale;
        EXPECT_LE(mean, 0.5) << "scale " << scale;
    }
    glDeleteTextures(1, &tex);
}

TEST(GlPresent, CpuPicturesShortCroppedAndRefused) {
    Teardown t;
    setup(1, 640, 480);
    std::vector<u32> pic(320 * 160, 0xFFFF0000u);
    gl_renderer_present(pic.data(), 320, 160, 0, 1, 0);
    ASSERT_EQ(g_grab.count, 1);
    // 640 x 320 at y = 80: black above and below, red inside.
    for (int y : {0, 79, 80, 399, 400, 479}) {
        const bool inside = y >= 80 && y < 400;
        EXPECT_EQ(g_grab.at(320, y, 0), inside ? 255 : 0) << y;
    }
    GlPresentEntry e{};
    ASSERT_TRUE(gl_renderer_pres_get(gl_renderer_pres_total() - 1, &e));
    EXPECT_EQ(e.type, 2);
    EXPECT_EQ(e.src_w * 1000 + e.src_h, 320160);
    EXPECT_EQ(e.dst_y, 80);
    EXPECT_EQ(e.dst_h, 320);

    // Cropped: only the left 256 of 320 columns, 512 pixels wide from x = 0.
    pic.assign(320 * 240, 0);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            pic[(size_t)y * 320 + x] = x < 256 ? 0xFF00FF00u : 0xFF0000FFu;
    gl_renderer_present(pic.data(), 320, 240, 0, 1, 256);
    ASSERT_EQ(g_grab.count, 2);
    EXPECT_EQ(g_grab.at(0, 240, 1), 255);
    EXPECT_EQ(g_grab.at(511, 240, 1), 255);
    EXPECT_EQ(g_grab.at(512, 240, 1), 0);
    EXPECT_EQ(g_grab.at(600, 240, 2), 0); // the right columns never show

    // Pictures GL cannot take are refused whole: nothing drawn, nothing recorded, no swap.
    const u64 total = gl_renderer_pres_total();
    u64 swaps = 0;
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    gl_renderer_present(nullptr, 320, 240, 0, 1, 0);
    gl_renderer_present(pic.data(), 0, 240, 0, 1, 0);
    gl_renderer_present(pic.data(), 320, -1, 0, 1, 0);
    gl_renderer_present(pic.data(), s_gl_max_dim + 1, 1, 0, 1, 0);
    gl_renderer_present(pic.data(), 1, 1 << 30, 0, 1, 0);
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 0u);
    EXPECT_EQ(gl_renderer_pres_total(), total);
    EXPECT_EQ(g_grab.count, 2);
}

// Whatever the window held before, the bars beside the display area are black and the picture
// fills its viewport: wider and taller windows than the picture's 4:3.
TEST(GlPresent, TheBarsBesideTheDisplayAreaAreBlack) {
    Teardown t;
    struct Case {
        int W, H, vx, vy, vw, vh;
    } cases[] = {{960, 480, 160, 0, 640, 480}, {640, 720, 0, 120, 640, 480}};
    for (const Case &c : cases) {
        setup(1, c.W, c.H);
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        gr_fill_rect(0, 0, 320, 240, 0x001F); // red
        p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, c.W, c.H);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        ASSERT_EQ(g_grab.count, 1);
        int bad = 0;
        for (int y = 0; y < c.H; ++y)
            for (int x = 0; x < c.W; ++x) {
                const bool inside = x >= c.vx && x < c.vx + c.vw && y >= c.vy && y < c.vy + c.vh;
                bad += g_grab.at(x, y, 0) != (inside ? 255 : 0) || g_grab.at(x, y, 1) != 0 ||
                       g_grab.at(x, y, 2) != 0;
            }
        EXPECT_EQ(bad, 0) << c.W << "x" << c.H;
        gputest::reset_gpu(nullptr);
    }
}

TEST(GlPresent, SkipForceAndRing) {
    Teardown t;
    setup(1, 640, 480);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gr_fill_rect(0, 0, 320, 240, 0x001F);
    gl_renderer_present_probe_reset();
    u64 skips = 0, swaps = 0;
    // After invalidation 8 presents run, then the unchanged picture is skipped.
    for (int i = 0; i < 10; ++i)
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skips, 2u);
    EXPECT_EQ(g_grab.count, 8);

    struct Step {
        const char *name;
        void (*before)();
        int ran;
    } steps[] = {
        {"unchanged", [] {}, 0},
        {"a fill inside", [] { gr_fill_rect(300, 200, 4, 4, 0x7FFF); }, 1},
        {"a fill outside", [] { gr_fill_rect(600, 300, 16, 16, 0x7FFF); }, 0},
        {"a fill on the tile next to the area", [] { gr_fill_rect(320, 0, 16, 16, 0x7FFF); }, 0},
        {"another rectangle", [] {}, 1},
        {"a gamma change", [] { gl_renderer_set_post_gamma_for_test(1.5f); }, 1},
        {"the second forced", [] {}, 1},
        {"settled", [] {}, 0},
        {"the same gamma", [] { gl_renderer_set_post_gamma_for_test(1.5f); }, 0},
    };
    int rect_x = 0;
    for (const Step &s : steps) {
        s.before();
        if (!std::strcmp(s.name, "another rectangle")) rect_x = 16;
        gl_renderer_present_vram(rect_x, 0, 320, 240, 0, 0);
        gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
        EXPECT_EQ(swaps, (u64)s.ran) << s.name;
        EXPECT_EQ(skips, (u64)!s.ran) << s.name;
    }
    gl_renderer_set_post_gamma_for_test(1.0f);
    gl_renderer_present_vram(rect_x, 0, 320, 240, 0, 0);
    gl_renderer_present_vram(rect_x, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 2u); // the gamma change back forces two

    // The on-screen display needing a present runs it.
    static int need = 1;
    static const GlOsdSources needy{[] { return need; }, nullptr, nullptr, nullptr, nullptr};
    gl_present_set_osd_sources_for_test(&needy);
    gl_renderer_present_vram(rect_x, 0, 320, 240, 0, 0);
    need = 0;
    gl_renderer_present_vram(rect_x, 0, 320, 240, 0, 0);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skips, 1u);

    // The ring: path, rectangles and, with probing, the pixels at the centres.
    setenv("PSX_GL_PRESENT_PROBE", "1", 1);
    gl_present_reread_env_for_test();
    gl_renderer_invalidate_present();
    const u64 before = gl_renderer_pres_total();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_blank();
    ASSERT_EQ(gl_renderer_pres_total(), before + 2);
    GlPresentEntry e{}, b{};
    ASSERT_TRUE(gl_renderer_pres_get(before, &e));
    ASSERT_TRUE(gl_renderer_pres_get(before + 1, &b));
    EXPECT_EQ(e.type, 0);
    EXPECT_EQ(e.frame, s_frame_count);
    EXPECT_EQ(e.src_x * 1000 + e.src_w, 320);
    EXPECT_EQ(e.src_h, 240);
    EXPECT_EQ(e.dst_w * 1000 + e.dst_h, 640480);
    // The fill 0x001F at the centre: red 31, held by the surface as 248 and shown as 255.
    EXPECT_EQ(e.source_probed, 1);
    EXPECT_EQ(e.source_r * 1000 + e.source_g + e.source_b, 248000);
    EXPECT_EQ(e.window_r * 1000 + e.window_g + e.window_b, 255000);
    EXPECT_EQ(b.type, 3);
    EXPECT_EQ(b.src_w, 0);
    EXPECT_EQ(b.dst_w * 1000 + b.dst_h, 640480);
    EXPECT_EQ(b.window_r + b.window_g + b.window_b, 0);
    EXPECT_EQ(b.gl_error, 0);
    setenv("PSX_GL_PRESENT_PROBE", "0", 1);
    gl_present_reread_env_for_test();
    gl_renderer_present_blank();
    ASSERT_TRUE(gl_renderer_pres_get(before + 2, &b));
    EXPECT_EQ(b.source_probed, 0);
    const u64 total = gl_renderer_pres_total();
    EXPECT_FALSE(gl_renderer_pres_get(total, &b));
    if (total > 4096) {
        EXPECT_TRUE(gl_renderer_pres_get(total - 4096, &b));
        EXPECT_FALSE(gl_renderer_pres_get(total - 4097, &b));
    }
    unsetenv("PSX_GL_PRESENT_PROBE");
    gl_present_reread_env_for_test();
    gputest::reset_gpu(nullptr);
}

TEST(GlPresent, HoldKindsAndBlank) {
    Teardown t;
    setup(1, 640, 480);
    EXPECT_EQ(gl_renderer_present_hold_last(), 0); // invalidation dropped the held picture
    std::vector<u32> pic(320 * 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            pic[(size_t)y * 320 + x] = 0xFF000000u | (u32)(x & 255) << 16 | (u32)(y & 255) << 8 | 0x40;
    gl_renderer_present(pic.data(), 320, 240, 0, 1, 0);
    ASSERT_EQ(g_grab.count, 1);
    const std::vector<u8> shown = g_grab.rgb;
    EXPECT_EQ(gl_present_hold_kind(), 1);
    // Held in the same window: the same picture.
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(g_grab.count, 2);
    EXPECT_TRUE(g_grab.rgb == shown);

    // The window resized from 4:3 to 16:9: the held picture pillarboxed at its own 4:3.
    psx_sdl_set_window_size(gltest::window(), 1280, 720);
    for (int i = 0; i < 50; ++i) {
        int W = 0, H = 0;
        psx_sdl_pump_events();
        if (gl_present_window_size(&W, &H) && W == 1280) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    ASSERT_EQ(g_grab.w, 1280);
    // 960 x 720 at x = 160: each held pixel 1.5 window pixels wide.
    EXPECT_EQ(g_grab.at(159, 360, 2), 0);
    EXPECT_EQ(g_grab.at(1120, 360, 2), 0);
    EXPECT_EQ(g_grab.at(160, 360, 2), 0x40);
    EXPECT_EQ(g_grab.at(1119, 360, 2), 0x40);
    for (int x : {0, 100, 319})
        for (int y : {0, 77, 239}) {
            // Held pixel (2x, 2y) of the 640 x 480 capture sits at window (160 + 3x, 3y) of the 960 x 720 picture.
            const int wx = 160 + (2 * x * 960 + 480) / 640, wy = (2 * y * 720 + 360) / 480;
            EXPECT_EQ(g_grab.at(wx, wy, 0), x & 255) << x << "," << y;
            EXPECT_EQ(g_grab.at(wx, wy, 1), y & 255) << x << "," << y;
        }

    // Kind 2, the native picture: drawn into the fitted viewport again.
    setup(1, 640, 480);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gr_fill_rect(0, 0, 320, 240, 0x03E0);
    gr_fill_rect(0, 0, 160, 120, 0x7C00);
    gl_renderer_flush_cpu_uploads();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0); // makes the window's drawing state current
    hold_capture_native_fbo(s_hr_fbo, 0, 0, 320, 240, 1, 0);
    EXPECT_EQ(gl_present_hold_kind(), 2);
    gl_renderer_present_blank();
    for (int y : {0, 240, 479})
        EXPECT_EQ((int)g_grab.at(320, y, 0) + g_grab.at(320, y, 1) + g_grab.at(320, y, 2), 0) << "blank row " << y;
    hold_capture_native_fbo(s_hr_fbo, 0, 0, 320, 240, 1, 0);
    ASSERT_EQ(gl_renderer_present_hold_last(), 1);
    EXPECT_EQ(g_grab.at(100, 100, 2), 255); // blue quarter
    EXPECT_EQ(g_grab.at(500, 100, 1), 255); // green
    EXPECT_EQ(g_grab.at(500, 100, 2), 0);
    EXPECT_EQ(gl_present_hold_kind(), 1); // taken again from the window
    gl_renderer_invalidate_present();
    EXPECT_EQ(gl_renderer_present_hold_last(), 0);
    gputest::reset_gpu(nullptr);
}

// [SECTION] On-screen display

struct FakeOsd {
    int status_w = 0, status_h = 0, volume = 0, menu = 0, rewind = 0;
    float slide = 1.0f;
};
FakeOsd g_osd;

void fill_image(u32 *dst, int w, int h, u32 colour) {
    for (int i = 0; i < w * h; ++i)
        dst[i] = colour;
    for (int x = 0; x < w; ++x)
        dst[x] = 0xFF102030u; // a distinct top row
}

const GlOsdSources kFakeOsd{
    [] { return 0; },
    [](u32 *dst, size_t cap, int *w, int *h) {
        if (!g_osd.status_w || cap < (size_t)g_osd.status_w * g_osd.status_h) return 0;
        fill_image(dst, g_osd.status_w, g_osd.status_h, 0xFFFF0000u);
        // A column ramp shows which image columns reached the window.
        for (int y = 1; y < g_osd.status_h; ++y)
            for (int x = 0; x < g_osd.status_w; ++x)
                dst[(size_t)y * g_osd.status_w + x] = 0xFF800000u | (u32)(x & 255) << 8 | (u32)(x >> 8);
        *w = g_osd.status_w;
        *h = g_osd.status_h;
        return 1;
    },
    [](u32 *dst, size_t cap) {
        if (!g_osd.volume || cap < (size_t)HOST_OSD_VOLUME_W * HOST_OSD_VOLUME_H) return 0;
        fill_image(dst, HOST_OSD_VOLUME_W, HOST_OSD_VOLUME_H, 0xFF00FF00u);
        return 1;
    },
    [](u32 *dst, size_t cap, float *slide) {
        if (!g_osd.rewind || cap < 640u * 176u) return 0;
        fill_image(dst, 640, 176, 0xFF0000FFu);
        *slide = g_osd.slide;
        return 1;
    },
    [](u32 *dst, size_t cap, int *w, int *h) {
        if (!g_osd.menu || cap < 640u * 480u) return 0;
        fill_image(dst, 640, 480, 0xFF808080u);
        *w = 640;
        *h = 480;
        return 1;
    },
};

TEST(GlPresent, OsdPlacementsAndClipping) {
    Teardown t;
    struct Case {
        int W, H, n;
    } cases[] = {{640, 480, 1}, {640, 960, 2}, {640, 4000, 8}};
    for (const Case &c : cases) {
        setup(1, c.W, c.H);
        gl_present_set_osd_sources_for_test(&kFakeOsd);
        const int m = 8 * c.n;
        // Status and volume images over a blank window.
        g_osd = FakeOsd{40, 10, 1, 0, 0};
        gl_renderer_present_blank();
        ASSERT_EQ(g_grab.count, 1);
        auto px = [&](int x, int y) {
            return (u32)g_grab.at(x, y, 0) << 16 | (u32)g_grab.at(x, y, 1) << 8 | g_grab.at(x, y, 2);
        };
        EXPECT_EQ(px(m, m), 0x102030u) << c.H;                       // top-left of the status image, BGRA exact
        EXPECT_EQ(px(m - 1, m), 0u) << c.H;
        EXPECT_EQ(px(m + c.n * 40 - 1, m + c.n * 10 - 1), 0x800000u | 39u << 8) << c.H; // image (39, 9)
        EXPECT_EQ(px(m + c.n * 40, m + c.n), 0u) << c.H;
        EXPECT_EQ(px(m, m + c.n * 10), 0u) << c.H;
        // The volume bar at the right edge, centred when it fits the height, else at the margin.
        const int vw = c.n * HOST_OSD_VOLUME_W, vh = c.n * HOST_OSD_VOLUME_H;
        const int vx = m + vw < c.W ? c.W - vw - m : m, vy = vh < c.H ? (c.H - vh) / 2 : m;
        EXPECT_EQ(px(vx, vy), 0x102030u) << c.H;
        EXPECT_EQ(px(vx + vw - 1, vy + vh - 1), 0x00FF00u) << c.H;
        EXPECT_EQ(px(vx - 1, vy + vh / 2), 0u) << c.H;
        if (vy + vh < c.H) {
            EXPECT_EQ(px(vx, vy + vh), 0u) << c.H;
        }

        // The rewind strip along the bottom, slid fully in; the menu over the whole window.
        g_osd = FakeOsd{0, 0, 0, 0, 1, 1.0f};
        gl_renderer_present_blank();
        const int rh = c.H * 176 >= 3840 ? c.H * 176 / 480 : 176;
        EXPECT_EQ(px(0, c.H - rh), 0x102030u) << c.H;
        EXPECT_EQ(px(c.W - 1, c.H - 1), 0x0000FFu) << c.H;
        EXPECT_EQ(px(0, c.H - rh - 1), 0u) << c.H;
        g_osd = FakeOsd{0, 0, 0, 1, 0};
        gl_renderer_present_blank();
        EXPECT_EQ(px(0, 0), 0x102030u) << c.H;
        EXPECT_EQ(px(c.W - 1, c.H - 1), 0x808080u) << c.H;
    }
    // An image wider than the window: its left columns, unsqueezed, up to the window's edge.
    setup(1, 640, 480);
    gl_present_set_osd_sources_for_test(&kFakeOsd);
    g_osd = FakeOsd{1000, 20, 0, 0, 0};
    gl_renderer_present_blank();
    for (int x : {8, 300, 639}) {
        const int col = x - 8;
        EXPECT_EQ(g_grab.at(x, 12, 1), col & 255) << x;
        EXPECT_EQ(g_grab.at(x, 12, 2), col >> 8) << x;
    }
    g_osd = FakeOsd{};
}

// [SECTION] The present image ring's thumbnails

// The ring's thumbnail of a window picture (rows top first): box means, RGB565, widened back.
std::vector<u8> thumb_of_window(const std::vector<u8> &rgb, int W, int H) {
    const int w = present_image_ring_thumb_w(W, H);
    std::vector<u8> out((size_t)w * 120 * 3);
    for (int i = 0; i < 120; ++i)
        for (int j = 0; j < w; ++j) {
            const int r0 = H * i / 120, r1 = std::min(H, std::max(r0 + 1, H * (i + 1) / 120));
            const int c0 = W * j / w, c1 = std::min(W, std::max(c0 + 1, W * (j + 1) / w));
            for (int c = 0; c < 3; ++c) {
                u32 sum = 0;
                for (int y = r0; y < r1; ++y)
                    for (int x = c0; x < c1; ++x)
                        sum += rgb[((size_t)y * W + x) * 3 + c];
                const u32 mean = sum / (u32)((r1 - r0) * (c1 - c0));
                out[((size_t)i * w + j) * 3 + c] = (u8)(c == 1 ? mean & 0xFC : mean & 0xF8);
            }
        }
    return out;
}

// The thumbnail the ring took of what present() showed. A read lands at a later present once the
// GPU is past it: after a finish, the one read in flight lands first at the next present.
std::vector<u8> ring_thumb_of(const std::function<void()> &present) {
    const FakeOsd osd = g_osd;
    g_osd = FakeOsd{};
    gl_renderer_present_blank();
    glFinish();
    int newest = 0;
    present_image_ring_sequence_span(nullptr, &newest);
    g_osd = osd;
    g_grab = Grab{};
    present();
    glFinish();
    psx_host_overlay_set_draw_cb(nullptr, nullptr);
    psx_host_set_hud_draw_cb(nullptr, nullptr);
    g_osd = FakeOsd{};
    for (int i = 0; i < 3; ++i)
        gl_renderer_present_blank();
    g_osd = osd;
    u8 *p = nullptr;
    int w = 0, h = 0, frame = 0;
    if (!present_image_ring_get_sequence_rgb(newest + 2, &p, &w, &h, &frame)) return {};
    std::vector<u8> out(p, p + (size_t)w * h * 3);
    std::free(p);
    return out;
}

void hud_block_and_grab(int w, int h, void *) {
    glEnable(GL_SCISSOR_TEST);
    glScissor(100, 50, 200, 90);
    glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    grab_cb(w, h, nullptr);
}

// Each present's thumbnail is the window as swapped: with nothing drawn over the picture, and with
// the on-screen display, a HUD or an overlay drawn over it.
TEST(GlPresent, ThumbnailsAreTheWindowAsSwapped) {
    Teardown t;
    // Boxes all alike, rows alike but columns of two widths, and neither.
    const int sizes[][2] = {{640, 480}, {854, 480}, {700, 500}};
    // Each with the context's reads, with a channel of four texels a read, and with a texel a read.
    for (int n = 0; n < 3 * (int)std::size(sizes); ++n) {
        const int W = sizes[n / 3][0], H = sizes[n / 3][1];
        gl_thumb_read_kind_for_test(n % 3);
        setup(1, W, H);
        ASSERT_EQ(present_image_ring_accepting(), 1);
        gl_present_set_osd_sources_for_test(&kFakeOsd);
        const std::vector<u32> pic = test_picture(320, 240);
        const auto show = [&] { gl_renderer_present(pic.data(), 320, 240, 0, 1, 0); };
        const auto grabbed = [&](const std::function<void()> &present) {
            psx_host_overlay_set_draw_cb(grab_cb, nullptr);
            const std::vector<u8> thumb = ring_thumb_of(present);
            EXPECT_EQ(g_grab.count, 1) << W;
            EXPECT_EQ(thumb, thumb_of_window(g_grab.rgb, W, H)) << W;
            return thumb;
        };
        g_osd = FakeOsd{};
        const std::vector<u8> plain = grabbed(show);
        ASSERT_FALSE(plain.empty());
        EXPECT_EQ(ring_thumb_of(show), plain) << W << ": no overlay";

        g_osd = FakeOsd{40, 10, 1, 0, 0};
        const std::vector<u8> osd = grabbed(show);
        EXPECT_NE(osd, plain) << W;
        EXPECT_EQ(ring_thumb_of(show), osd) << W << ": the display's images, no overlay";
        g_osd = FakeOsd{};

        psx_host_set_hud_draw_cb(hud_block_and_grab, nullptr);
        const std::vector<u8> hud = ring_thumb_of(show);
        ASSERT_EQ(g_grab.count, 1);
        EXPECT_NE(hud, plain) << W;
        EXPECT_EQ(hud, thumb_of_window(g_grab.rgb, W, H)) << W << ": a HUD, no overlay";
    }
    gl_thumb_read_kind_for_test(0);
}

// A display area the window shows as whole blocks of pixels per texel is held as that area, and
// its thumbnail is worked out from the texels: both must be what the window showed. Also windows
// with bars, or whose blocks do not divide the thumbnail's boxes, a gamma, and no 5-bit expansion.
TEST(GlPresent, HeldPictureAndThumbnailFromTexelBlocksAreTheWindow) {
    Teardown t;
    struct Case {
        int scale, W, H, accurate;
        float gamma;
    };
    const Case cases[] = {{1, 640, 480, 1, 1.0f}, {1, 1280, 960, 0, 1.0f}, {1, 960, 720, 1, 1.0f},
                          {2, 640, 480, 1, 1.0f}, {1, 800, 480, 1, 1.0f},  {1, 640, 480, 1, 1.4f},
                          {1, 700, 500, 1, 1.0f}, {1, 1280, 960, 1, 1.0f}, {2, 640, 480, 0, 1.0f},
                          {4, 1280, 960, 1, 1.0f}};
    // Each case with four texels' words a read, with a channel of four texels a read (a context
    // without views), then with a texel a read (one without gathers).
    for (int n = 0; n < 3 * (int)std::size(cases); ++n) {
        const Case &c = cases[n / 3];
        gl_thumb_read_kind_for_test(n % 3);
        const char *const reads[] = {"", ", a channel a gather", ", a texel a read"};
        const std::string where = std::to_string(c.scale) + "x " + std::to_string(c.W) + "x" +
                                  std::to_string(c.H) + " accurate " + std::to_string(c.accurate) +
                                  " gamma " + std::to_string(c.gamma) + reads[n % 3];
        setup(c.scale, c.W, c.H);
        gl_renderer_set_accurate_blending(c.accurate);
        gl_renderer_set_post_gamma_for_test(c.gamma);
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        display_scene();
        gl_renderer_flush_cpu_uploads();
        const auto show = [] { gl_renderer_present_vram(0, 0, 320, 240, 0, 0); };

        // The thumbnail: of the window read back (an overlay ran, so from a copy), then with
        // nothing drawn over the picture.
        psx_host_overlay_set_draw_cb(grab_cb, nullptr);
        const std::vector<u8> copied = ring_thumb_of(show);
        ASSERT_EQ(g_grab.count, 1) << where;
        ASSERT_FALSE(copied.empty()) << where;
        EXPECT_EQ(copied, thumb_of_window(g_grab.rgb, c.W, c.H)) << where;
        EXPECT_EQ(ring_thumb_of(show), copied) << where;

        // The held picture outlives the surface drawn over where it came from.
        psx_host_overlay_set_draw_cb(grab_cb, nullptr);
        g_grab = Grab{};
        show();
        ASSERT_EQ(g_grab.count, 1) << where;
        const std::vector<u8> shown = g_grab.rgb;
        gr_fill_rect(0, 0, 320, 240, 0x001F);
        gl_renderer_flush_cpu_uploads();
        ASSERT_EQ(gl_renderer_present_hold_last(), 1) << where;
        ASSERT_EQ(g_grab.count, 2) << where;
        EXPECT_TRUE(g_grab.rgb == shown) << where;
        EXPECT_EQ(gl_present_hold_kind(), 1) << where;
        ASSERT_EQ(gl_renderer_present_hold_last(), 1) << where;
        EXPECT_TRUE(g_grab.rgb == shown) << where << ": held again";
    }
    gl_thumb_read_kind_for_test(0);
    gl_renderer_set_post_gamma_for_test(1.0f);
    gputest::reset_gpu(nullptr);
}

// [SECTION] Shots and bursts

struct ShotDir {
    fs::path dir;
    ShotDir() {
        dir = fs::temp_directory_path() / ("gl_present_shots_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        present_shot_set_state_dir(dir.c_str());
    }
    ~ShotDir() {
        present_shot_set_state_dir(".");
        fs::remove_all(dir);
        unsetenv("PSX_PRESENT_SHOT_BURST");
        gl_present_reread_env_for_test();
    }
    fs::path file(const std::string &name) const { return dir / "screenshots" / name; }
};

std::vector<u8> decode_png(const fs::path &p, int *w, int *h) {
    int n = 0;
    u8 *data = stbi_load(p.c_str(), w, h, &n, 3);
    std::vector<u8> out;
    if (data) out.assign(data, data + (size_t)*w * *h * 3);
    stbi_image_free(data);
    return out;
}

void the_scene_presented() {
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    display_scene();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
}

TEST(GlPresent, ShotsAndBursts) {
    Teardown t;
    ShotDir sd;
    unsetenv("PSX_PRESENT_SHOT_BURST");
    gl_present_reread_env_for_test();
    setup(1, 640, 480);
    // One shot: the file decodes to the window as read back.
    u32 seq = present_shot_seq();
    ASSERT_TRUE(present_shot_request("one.png"));
    the_scene_presented();
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    int w = 0, h = 0;
    const std::vector<u8> png = decode_png(sd.file("one.png"), &w, &h);
    ASSERT_EQ(w * 1000 + h, 640480);
    EXPECT_TRUE(png == g_grab.rgb);

    // Paths from outside stay inside the screenshot folder.
    for (const char *bad : {"../escape.png", "/tmp/abs.png", "a/../../b.png"}) {
        seq = present_shot_seq();
        ASSERT_TRUE(present_shot_request(bad));
        gl_renderer_present_blank();
        EXPECT_EQ(present_shot_seq(), seq + 1) << bad;
        EXPECT_EQ(present_shot_ok(), 0) << bad;
    }
    EXPECT_FALSE(fs::exists(sd.dir / "escape.png"));

    // A window without pixels: the shot fails and nothing is written.
    gl_present_set_window_size_for_test(0, 0);
    seq = present_shot_seq();
    ASSERT_TRUE(present_shot_request("empty.png"));
    u64 swaps = 0;
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    gl_renderer_present_blank();
    gl_renderer_present_probe_take(nullptr, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 0u); // and no swap was counted
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_FALSE(fs::exists(sd.file("empty.png")));
    gl_present_set_window_size_for_test(-1, -1);

    // A burst of 3: three presents, one file each, a generated frame marked 'g'.
    setenv("PSX_PRESENT_SHOT_BURST", "3", 1);
    gl_present_reread_env_for_test();
    seq = present_shot_seq();
    ASSERT_TRUE(present_shot_request("burst"));
    std::vector<std::vector<u8>> frames;
    for (int i = 0; i < 3; ++i) {
        s_fg_drawing = i == 1;
        ++s_frame_count;
        gl_renderer_invalidate_present();
        the_scene_presented();
        frames.push_back(g_grab.rgb);
        s_fg_drawing = 0;
    }
    ASSERT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 1);
    const char kinds[3] = {'r', 'g', 'r'};
    for (int i = 0; i < 3; ++i) {
        char name[96];
        std::snprintf(name, sizeof name, "burst_%02d_%c_f%llu.png", i, kinds[i],
                      (unsigned long long)(s_frame_count - 2 + (u64)i));
        const std::vector<u8> got = decode_png(sd.file(name), &w, &h);
        EXPECT_TRUE(got == frames[(size_t)i]) << name;
    }
    int files = 0;
    for (const auto &e : fs::directory_iterator(sd.dir / "screenshots"))
        files += e.path().filename().string().rfind("burst_", 0) == 0;
    EXPECT_EQ(files, 3);

    // A resize part-way ends the burst with what it has, and reports failure.
    seq = present_shot_seq();
    ASSERT_TRUE(present_shot_request("cut"));
    gl_renderer_present_blank();
    gl_present_set_window_size_for_test(320, 240);
    gl_renderer_present_blank();
    gl_present_set_window_size_for_test(-1, -1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_TRUE(fs::exists(sd.file("cut_00_r_f" + std::to_string(s_frame_count) + ".png")));

    // 240 window-size frames over 1 GiB are refused with one line, and nothing is held.
    setenv("PSX_PRESENT_SHOT_BURST", "240", 1);
    gl_present_reread_env_for_test();
    gl_present_set_window_size_for_test(1920, 1080);
    seq = present_shot_seq();
    ASSERT_TRUE(present_shot_request("huge"));
    testing::internal::CaptureStderr();
    gl_renderer_present_blank();
    const std::string err = testing::internal::GetCapturedStderr();
    gl_present_set_window_size_for_test(-1, -1);
    EXPECT_EQ(present_shot_seq(), seq + 1);
    EXPECT_EQ(present_shot_ok(), 0);
    EXPECT_NE(err.find("present burst of 240 frames at 1920x1080"), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
    seq = present_shot_seq();
    gl_renderer_present_blank();
    EXPECT_EQ(present_shot_seq(), seq); // no burst running
}

} // namespace

namespace {
// The wide surface presented in place of the display area: its margins and the 4:3 centre copied
// from VRAM, at the display aspect; unchanged rows are skipped; a base without a surface is 0.
TEST(GlPresent, WideSurfaceInPlaceOfTheDisplayArea) {
    Teardown t;
    setup(1, 852, 480);
    gl_renderer_set_display_aspect(426, 240);
    gl_renderer_set_wide_fast(1);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    const int stretch = g_ws_bd_stretch_on;
    g_ws_bd_stretch_on = 0;
    gr_wide_configure(0, 0);
    gr_wide_set_view(0, 0, 0, 0);
    gr_wide_configure(426, 53);
    gr_wide_set_target(0);
    gr_wide_clear(0, 0, 512, 0x001F);         // red margins
    gr_fill_rect(0, 0, 320, 240, 0x03E0);     // a green centre in VRAM
    gr_draw_flat_rect(-53, 100, 40, 20, 0x7C00); // blue in the left margin only
    EXPECT_EQ(gl_renderer_present_wide_fbo(320, 0, 240, 0), 0) << "no surface for this base";
    EXPECT_EQ(g_grab.count, 0);
    gl_renderer_present_probe_reset();
    ASSERT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    ASSERT_EQ(g_grab.count, 1);
    ASSERT_EQ(g_grab.w, 852);
    auto px = [](int x, int y) {
        return (u32)g_grab.at(2 * x, 2 * y, 0) << 16 | (u32)g_grab.at(2 * x, 2 * y, 1) << 8 | g_grab.at(2 * x, 2 * y, 2);
    };
    EXPECT_EQ(px(0, 0), 0xF80000u);
    EXPECT_EQ(px(52, 239), 0xF80000u);
    EXPECT_EQ(px(53, 0), 0x00F800u);
    EXPECT_EQ(px(372, 239), 0x00F800u);
    EXPECT_EQ(px(373, 0), 0xF80000u);
    EXPECT_EQ(px(10, 110), 0x0000F8u);
    // After the forced presents an unchanged surface is skipped; a draw in its rows is not.
    for (int i = 0; i < 8; ++i)
        gl_renderer_present_wide_fbo(0, 0, 240, 0);
    u64 skips = 0, swaps = 0;
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 8u);
    EXPECT_EQ(skips, 1u);
    gr_wide_clear_margins(0, 200, 4, 0x7FFF, 2);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    EXPECT_EQ(gl_renderer_present_wide_fbo(0, 0, 240, 0), 1);
    gl_renderer_present_probe_take(&skips, &swaps, nullptr, nullptr);
    EXPECT_EQ(swaps, 1u);
    EXPECT_EQ(skips, 1u);
    g_ws_bd_stretch_on = stretch;
    gr_wide_configure(0, 0);
    gputest::reset_gpu(nullptr);
}
} // namespace
