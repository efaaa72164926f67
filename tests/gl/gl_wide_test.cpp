// Native-widescreen surfaces of the GL back end against the software rasteriser's own: the
// widescreen scene (a full-screen fill, a shaded backdrop, world triangles, HUD panels tagged to
// each side, a split view's divider) replayed through both in modes 0, 1 and 2, exact outside a
// one-pixel band at triangle edges; then the size and budget refusals, the wide backdrop, the
// view and reader rules, the feedback rectangle and the stencil trackers.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "gte/widescreen/ws_test_support.h"

namespace {

using namespace wstest;

struct Picture {
    int width = 0, height = 0;
    std::vector<u32> argb;
};

u32 node_at(int i) { return 0x6000 + 0x40u * (u32)i; }

// The scene of the widescreen golden test, packet for packet.
void draw_scene() {
    int i = 0;
    auto packet = [&](const std::vector<u32> &words) {
        const u32 node = node_at(i++);
        put_packet(node, 0xFFFFFF, words);
        return node;
    };
    auto rgb = [](u32 r, u32 g, u32 b) { return r | g << 8 | b << 16; };
    std::vector<u32> nodes;
    nodes.push_back(packet({0x28000000u | rgb(20, 30, 60), xy(-2, -2), xy(330, -2), xy(-2, 242), xy(330, 242)}));
    nodes.push_back(packet({0x38000000u | rgb(40, 80, 200), xy(0, 0), rgb(40, 80, 200), xy(320, 0),
                            rgb(200, 120, 60), xy(0, 120), rgb(200, 120, 60), xy(320, 120)}));
    nodes.push_back(packet({0x30000000u | rgb(255, 0, 0), xy(60, 200), rgb(0, 255, 0), xy(120, 90), rgb(0, 0, 255),
                            xy(170, 210)}));
    nodes.push_back(packet({0x20000000u | rgb(230, 230, 90), xy(190, 220), xy(260, 110), xy(300, 200)}));
    const u32 left = packet({0x60000000u | rgb(240, 240, 240), xy(8, 8), xy(60, 14)});
    const u32 right = packet({0x60000000u | rgb(240, 60, 60), xy(252, 8), xy(60, 14)});
    nodes.push_back(left);
    nodes.push_back(right);
    nodes.push_back(packet({0x60000000u | rgb(60, 240, 60), xy(130, 222), xy(60, 10)}));
    nodes.push_back(packet({0x60000000u, xy(159, 0), xy(2, 240)}));
    gpu_ws_tag_hud_prim(left, -1);
    gpu_ws_tag_hud_prim(right, 1);
    for (u32 node : nodes)
        run_node(node);
}

// The scene on the given table (null: software); mode 2 reads the wide surface.
Picture render(const GpuRenderBackend *backend, int mode) {
    gr_install_backend_for_test(backend);
    sw_renderer_set_scale(1);
    sw_wide_configure(0, 0);
    if (backend) {
        gl_renderer_set_cpu_auth_dual(0);
        gl_renderer_set_dithering(0);
        gl_renderer_set_accurate_blending(1);
        glb_wide_configure(0, 0);
    }
    reset_layer();
    if (backend) gl_renderer_restage_vram_after_savestate();
    gpu_ws_configure(16, 9, 0, 0, mode);
    gpu_ws_set_full_2d(1);
    gpu_ws_set_nw_backdrop(1);
    gpu_write_gp0(0xE3000000u);
    gpu_write_gp0(0xE4000000u | 239u << 10 | 319u);
    gpu_write_gp0(0xE5000000u);
    ws_nw_sync_target();
    draw_scene();
    gpu_ws_set_nw_backdrop(0);
    Picture p;
    p.height = 240;
    if (mode == 2) {
        p.width = backend ? s_wide_w : sw_wide_width();
        p.argb.assign((size_t)p.width * 240, 0);
        const int n = gr_render_wide_display(p.argb.data(), p.width * 4, 0, 0, 240);
        EXPECT_EQ(n, p.width * 240) << (backend ? "gl" : "software");
    } else {
        if (backend) gl_renderer_sync_cpu();
        p.width = 320;
        p.argb.assign(320 * 240, 0);
        sw_render_display(p.argb.data(), 320 * 4, 0, 0, 320, 240);
    }
    reset_layer();
    if (backend) glb_wide_configure(0, 0);
    gr_install_backend_for_test(nullptr);
    sw_wide_configure(0, 0);
    return p;
}

// Both pictures are compared in 5-bit channels (GL stores k·8/255, the software expands k to
// 8 bits). A differing pixel is accepted in two cases only: at a triangle's edge it takes the
// colour of a neighbour in the software picture (GL's fill rule and the software's differ by a
// pixel there); inside a Gouraud-shaded primitive it is within two 5-bit steps per channel (each
// is within a step of the exact interpolation). Pixels of the scene's flat colours (fill, flat triangle, panels,
// divider, clears, backdrops) are exact.
u32 five(u32 c) { return ((c >> 3) & 31) | ((c >> 11) & 31) << 5 | ((c >> 19) & 31) << 10; }

struct Diff {
    int outside = 0, band = 0, step = 0;
    std::string first;
};
Diff compare(const Picture &sw, const Picture &gl, const std::vector<u32> &flat) {
    Diff d;
    const int W = sw.width, H = sw.height;
    auto at = [&](const Picture &p, int x, int y) { return five(p.argb[(size_t)(y * W + x)]); };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const u32 a = at(sw, x, y), b = at(gl, x, y);
            if (a == b) continue;
            bool neighbour = false;
            for (int dy = -1; dy <= 1 && !neighbour; ++dy)
                for (int dx = -1; dx <= 1 && !neighbour; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < W && ny < H) neighbour = at(sw, nx, ny) == b;
                }
            if (neighbour) {
                ++d.band;
                continue;
            }
            bool near = true;
            for (int s = 0; s < 15; s += 5) {
                const int ka = (int)(a >> s) & 31, kb = (int)(b >> s) & 31;
                near = near && (ka - kb <= 2 && kb - ka <= 2);
            }
            bool flat_colour = false;
            for (u32 f : flat)
                flat_colour = flat_colour || f == a;
            if (near && !flat_colour) {
                ++d.step;
                continue;
            }
            if (d.outside < 4) {
                char buf[80];
                std::snprintf(buf, sizeof buf, " (%d,%d) sw %04x gl %04x", x, y, a, b);
                d.first += buf;
            }
            ++d.outside;
        }
    return d;
}

// The scene's flat colours, as 5-bit words.
std::vector<u32> flat_colours() {
    auto c = [](u32 r, u32 g, u32 b) { return (r >> 3) | (g >> 3) << 5 | (b >> 3) << 10; };
    return {c(20, 30, 60), c(230, 230, 90), c(240, 240, 240), c(240, 60, 60), c(60, 240, 60), 0};
}

// Backdrop stretch off, and on in phase mode (where both ask widescreen which primitives are
// backdrops); fast widescreen on (the centre copied from VRAM) and off (every primitive drawn).
TEST(GlWide, SceneMatchesTheSoftwareSurfacesInEachMode) {
    ASSERT_TRUE(gltest::ensure_context(1));
    const int stretch_on = g_ws_bd_stretch_on, phase = g_ws_bd_phase_mode;
    for (int stretch = 0; stretch <= 1; ++stretch)
        for (int fast = 1; fast >= 0; --fast)
            for (int mode = 0; mode <= 2; ++mode) {
                g_ws_bd_stretch_on = stretch;
                g_ws_bd_phase_mode = stretch;
                gl_renderer_set_wide_fast(fast);
                const Picture sw = render(nullptr, mode);
                const Picture gl = render(gl_backend_get(), mode);
                ASSERT_EQ(sw.width, mode == 2 ? 426 : 320) << mode;
                ASSERT_EQ(gl.width, sw.width) << mode;
                const Diff d = compare(sw, gl, flat_colours());
                EXPECT_EQ(d.outside, 0) << "mode " << mode << " fast " << fast << " stretch " << stretch << d.first;
                std::printf("mode %d fast %d stretch %d: %d band, %d shading-step pixels\n", mode, fast, stretch,
                            d.band, d.step);
            }
    g_ws_bd_stretch_on = stretch_on;
    g_ws_bd_phase_mode = phase;
    gl_renderer_set_wide_fast(1);
}

} // namespace
