// Precise-geometry depth and seams, by what they draw: overlapping opaque 3D triangles in and out
// of depth order, the triangles depth testing leaves alone, the depth buffer's clears by reason,
// seams between precise triangles a fraction of a pixel apart, the corner rule of the seam
// expansion against hand-computed distances, and the triangle log's switch file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <unistd.h>

#include <gtest/gtest.h>

#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"

namespace {

const GpuRenderBackend *T() { return gl_backend_get(); }

void start(int scale) {
    ASSERT_TRUE(gltest::ensure_context(scale));
    gl_renderer_set_cpu_auth_dual(0);
    gl_renderer_set_accurate_blending(0);
    gputest::reset_gpu(gl_backend_get());
    gl_renderer_restage_vram_after_savestate();
    gl_depth_reset_for_test();
    gl_renderer_set_pgxp_depth_threshold(4096.0f);
    gl_renderer_set_pgxp_seam(0);
    gl_renderer_set_pgxp_color_perspective(0);
    T()->set_draw_area(0, 0, 1023, 511);
    T()->fill_rect(0, 0, 256, 256, 0);
}

void stop() {
    gl_renderer_set_pgxp_depth(0);
    gl_renderer_set_pgxp_seam(0);
    T()->set_semi_transparency(0, 0);
    gputest::reset_gpu(nullptr);
}

// A flat triangle with precise positions (native pixels) and depths.
void ptri(const float x[3], const float y[3], const float z[3], u16 colour) {
    auto fx = [](float v) { return (int)std::lround(v * 65536.0f); };
    T()->set_precise_triangle(1, fx(x[0]), fx(y[0]), fx(x[1]), fx(y[1]), fx(x[2]), fx(y[2]));
    T()->set_depth_triangle(1, z[0], z[1], z[2]);
    T()->draw_flat_triangle((int)x[0], (int)y[0], (int)x[1], (int)y[1], (int)x[2], (int)y[2], colour);
}

// The same as a raw textured triangle sampling one texel at (u, 2) of the 15-bit page at x 512.
void ptex(const float x[3], const float y[3], const float z[3], int u) {
    auto fx = [](float v) { return (int)std::lround(v * 65536.0f); };
    T()->set_color_modulation(128, 128, 128, 1);
    T()->set_precise_triangle(1, fx(x[0]), fx(y[0]), fx(x[1]), fx(y[1]), fx(x[2]), fx(y[2]));
    T()->set_depth_triangle(1, z[0], z[1], z[2]);
    T()->draw_textured_triangle((int)x[0], (int)y[0], u, 2, (int)x[1], (int)y[1], u, 2, (int)x[2], (int)y[2], u, 2, 0,
                                480, (u16)(8 | 2 << 7));
}

u32 pixel(int x, int y) {
    const int S = s_out_scale;
    std::vector<u32> px((size_t)S * S);
    EXPECT_EQ(gl_read_display_argb(x, y, 1, 1, px.data(), S * 4, S * S, nullptr, nullptr), S * S);
    return px[0] & 0xFFFFFF;
}

// Flat colours arrive as k·8 (31 → 248); raw texels filled in keep k/31 (31 → 255).
constexpr u32 kRed = 0xF80000, kGreen = 0x00F800, kYellow = 0xF8F800;
constexpr u32 kTexRed = 0xFF0000, kTexGreen = 0x00FF00;
const float kX[3] = {10, 60, 10}, kY[3] = {10, 10, 60};

// Near first, far over it: depth keeps the near one in front; without depth the later one
// wins; a semi-transparent far triangle is never tested; one whose nearest vertex is closer
// than the near limit (1023 < 1024) is drawn without the test.
TEST(GlDepth, NearStaysInFrontOnlyWhenTested) {
    const float near[3] = {2000, 2000, 2000}, far[3] = {3000, 3000, 3000}, close[3] = {1023, 3000, 3000};
    // Depths past 65535 travel in the far form of the depth code.
    const float near_big[3] = {70000, 70000, 70000}, far_big[3] = {90000, 90000, 90000};
    struct Row {
        const char *name;
        int depth, semi;
        const float *zn, *z;
        u32 want;
    };
    const Row rows[] = {
        {"depth on", 1, -1, near, far, kGreen},
        {"depth off", 0, -1, near, far, kRed},
        {"semi-transparent far", 1, 1, near, far, kYellow},
        {"nearest vertex under the limit", 1, -1, near, close, kRed},
        {"depths past 65535", 1, -1, near_big, far_big, kGreen},
    };
    for (int textured = 0; textured < 2; ++textured)
        for (const Row &r : rows) {
            start(2);
            gl_renderer_set_pgxp_depth(r.depth);
            // A jump of 20000 would start a new scene between the two.
            gl_renderer_set_pgxp_depth_threshold(r.zn == near_big ? 0.0f : 4096.0f);
            T()->fill_rect(512, 0, 16, 16, 0x03E0);
            T()->fill_rect(528, 0, 16, 16, 0x001F);
            u64 tris0 = 0, tris1 = 0;
            gl_renderer_pgxp_render_stats(&tris0, nullptr, nullptr);
            if (textured) ptex(kX, kY, r.zn, 2);
            else ptri(kX, kY, r.zn, 0x03E0);
            if (r.semi >= 0) T()->set_semi_transparency(1, r.semi);
            if (textured) ptex(kX, kY, r.z, 20);
            else ptri(kX, kY, r.z, 0x001F);
            T()->set_semi_transparency(0, 0);
            const char *kind = textured ? "textured" : "flat";
            // Texels without their STP bit are opaque even in a semi-transparent primitive.
            u32 want = r.want;
            if (textured) want = r.semi >= 0 || r.want == kRed ? kTexRed : kTexGreen;
            EXPECT_EQ(pixel(20, 20), want) << kind << ", " << r.name;
            gl_renderer_pgxp_render_stats(&tris1, nullptr, nullptr);
            const u64 tested = r.depth ? (r.semi < 0 && r.z != close ? 2u : 1u) : 0u;
            EXPECT_EQ(tris1 - tris0, tested) << kind << ", " << r.name;
            stop();
        }
}

std::vector<u64> reasons() {
    std::vector<u64> r(5);
    gl_renderer_pgxp_depth_clear_reasons(r.data());
    return r;
}

// Each event invalidates the depth buffer and the next tested triangle clears it under that
// event's reason; events before any tested triangle record nothing; threshold 0 turns off the
// new-scene rule. After a clear, what was drawn before no longer hides a farther triangle.
TEST(GlDepth, ClearsByReason) {
    start(1);
    const float z2[3] = {2000, 2000, 2000}, z3[3] = {3000, 3000, 3000}, z7[3] = {7000, 7000, 7000};
    T()->set_draw_area(0, 0, 511, 511); // before any tested triangle: no reason 1
    gl_renderer_set_pgxp_depth(1);
    T()->fill_rect(300, 300, 4, 4, 0); // nor reason 2
    std::vector<u64> base = reasons();
    auto delta = [&]() {
        std::vector<u64> now = reasons(), d(5);
        for (int i = 0; i < 5; ++i)
            d[(size_t)i] = now[(size_t)i] - base[(size_t)i];
        base = now;
        return d;
    };
    ptri(kX, kY, z2, 0x03E0);
    EXPECT_EQ(delta(), (std::vector<u64>{1, 0, 0, 0, 0})) << "the first tested triangle";
    ptri(kX, kY, z3, 0x001F);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 0, 0, 0, 0})) << "same scene";
    EXPECT_EQ(pixel(20, 20), kGreen);
    T()->fill_rect(300, 300, 4, 4, 0);
    ptri(kX, kY, z3, 0x001F);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 0, 1, 0, 0})) << "fill";
    EXPECT_EQ(pixel(20, 20), kRed) << "the cleared buffer no longer hides it";
    T()->set_draw_area(0, 0, 1023, 511);
    ptri(kX, kY, z2, 0x03E0);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 1, 0, 0, 0})) << "draw area";
    ptri(kX, kY, z7, 0x001F);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 0, 0, 1, 0})) << "a jump of 5000";
    EXPECT_EQ(pixel(20, 20), kRed);
    gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
    ptri(kX, kY, z2, 0x03E0);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 0, 0, 0, 1})) << "present";
    gl_renderer_set_pgxp_depth_threshold(0.0f);
    ptri(kX, kY, z7, 0x001F);
    EXPECT_EQ(delta(), (std::vector<u64>{0, 0, 0, 0, 0})) << "threshold 0";
    EXPECT_EQ(pixel(20, 20), kGreen);
    stop();
}

// Two precise triangles whose shared edge is 0.2 native pixels apart: at scale 4 the column
// between them shows the background without seams and none with them.
int gap_pixels(int seam) {
    start(4);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(seam);
    const float z[3] = {2000, 2000, 2000};
    const float ax[3] = {10, 30, 30}, ay[3] = {10, 10, 50};
    const float bx[3] = {30.2f, 50, 30.2f}, by[3] = {10, 50, 50};
    ptri(ax, ay, z, 0x03E0);
    ptri(bx, by, z, 0x03E0);
    // Columns 116..124 of the output, rows of native 20..40 where both triangles reach the edge.
    std::vector<u32> px((size_t)3 * 4 * 21 * 4);
    EXPECT_EQ(gl_read_display_argb(29, 20, 3, 21, px.data(), 3 * 4 * 4, (int)px.size(), nullptr, nullptr),
              (int)px.size());
    int bg = 0;
    for (u32 p : px)
        bg += (p & 0xFFFFFF) == 0;
    stop();
    return bg;
}

TEST(GlSeams, CloseTheGapBetweenPreciseTriangles) {
    u64 s0 = 0, s1 = 0;
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s0);
    const int open = gap_pixels(0);
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s1);
    EXPECT_EQ(s1, s0);
    // Pixel centres at 120.5 lie in the gap [120, 120.8): one column of 84 rows.
    EXPECT_EQ(open, 84);
    EXPECT_EQ(gap_pixels(1), 0);
    EXPECT_EQ(gap_pixels(2), 0);
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s1);
    EXPECT_EQ(s1 - s0, 4u);
    // Mode 1 at scale 1 has no width: nothing expands.
    start(1);
    gl_renderer_set_pgxp_depth(1);
    gl_renderer_set_pgxp_seam(1);
    const float z[3] = {2000, 2000, 2000};
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s0);
    ptri(kX, kY, z, 0x03E0);
    gl_renderer_pgxp_render_stats(nullptr, nullptr, &s1);
    EXPECT_EQ(s1, s0);
    stop();
}

// The corner at vertex 0 of a triangle with interior angle a there: its edge normals give
// d = 1 + cos(180° - a); below 0.25 the vertex moves exactly 2 widths, above it sqrt(2 / d).
TEST(GlSeams, CornerTable) {
    struct Row {
        double angle_deg;
        double moved; // in widths, by hand
    };
    const double d42 = 1.0 + std::cos((180.0 - 42.0) * M_PI / 180.0);
    const double d90 = 1.0 + std::cos(90.0 * M_PI / 180.0);
    const Row rows[] = {{40.0, 2.0}, {20.0, 2.0}, {42.0, std::sqrt(2.0 / d42)}, {90.0, std::sqrt(2.0 / d90)}};
    for (const Row &r : rows)
        for (float width : {0.25f, 0.5f}) {
            const double a = r.angle_deg * M_PI / 180.0;
            float xs[3] = {100, 200, (float)(100 + 100 * std::cos(a))};
            float ys[3] = {100, 100, (float)(100 + 100 * std::sin(a))};
            const float ox[3] = {xs[0], xs[1], xs[2]}, oy[3] = {ys[0], ys[1], ys[2]};
            float bary[9];
            ASSERT_EQ(seam_expand(xs, ys, width, bary), 1);
            const double moved = std::hypot(xs[0] - ox[0], ys[0] - oy[0]) / width;
            EXPECT_NEAR(moved, r.moved, 1e-3) << r.angle_deg;
            // Each moved vertex is its barycentric mix of the originals.
            for (int v = 0; v < 3; ++v) {
                const float *b = bary + v * 3;
                EXPECT_NEAR(b[0] + b[1] + b[2], 1.0f, 1e-4f);
                EXPECT_NEAR(b[0] * ox[0] + b[1] * ox[1] + b[2] * ox[2], xs[v], 2e-3f);
                EXPECT_NEAR(b[0] * oy[0] + b[1] * oy[1] + b[2] * oy[2], ys[v], 2e-3f);
            }
        }
    // Degenerate triangles and no width change nothing.
    float xs[3] = {0, 10, 20}, ys[3] = {0, 10, 20}, bary[9];
    EXPECT_EQ(seam_expand(xs, ys, 0.5f, bary), 0);
    EXPECT_EQ(xs[1], 10.0f);
    float tx[3] = {0, 10, 0}, ty[3] = {0, 0, 10};
    EXPECT_EQ(seam_expand(tx, ty, 0.0f, bary), 0);
    float ex[3] = {0, 0.000001f, 0}, ey[3] = {0, 0, 10};
    EXPECT_EQ(seam_expand(ex, ey, 0.5f, bary), 0);
}

std::string read_all(const std::string &path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// The settings of the environment: near limit 1024, tolerance 0.02 kept in 0..0.5, seam width
// 1 native pixel (divided by the output scale in mode 1), negatives 0; malformed values keep
// the defaults.
TEST(GlDepth, EnvironmentSettings) {
    struct Row {
        const char *near, *tol, *seam;
        float want_near, want_tol, want_seam_at_4;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, 1024.0f, 0.02f, 0.25f}, {"", "", "", 1024.0f, 0.02f, 0.25f},
        {"500", "0.1", "2", 500.0f, 0.1f, 0.5f},             {"x", "0.9", "-3", 1024.0f, 0.5f, 0.0f},
        {"2048", "-1", "abc", 2048.0f, 0.0f, 0.25f},
    };
    start(4);
    gl_renderer_set_pgxp_seam(1);
    for (const Row &r : rows) {
        const char *names[3] = {"PSX_PGXP_DEPTH_NEAR", "PSX_PGXP_DEPTH_TOL", "PSX_PGXP_SEAM_PX"};
        const char *values[3] = {r.near, r.tol, r.seam};
        for (int i = 0; i < 3; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        pgxp_reread_env_for_test();
        EXPECT_FLOAT_EQ(pgxp_depth_near(), r.want_near) << (r.near ? r.near : "unset");
        EXPECT_FLOAT_EQ(pgxp_depth_tol(), r.want_tol) << (r.tol ? r.tol : "unset");
        EXPECT_FLOAT_EQ(seam_width(), r.want_seam_at_4) << (r.seam ? r.seam : "unset");
        for (const char *n : names)
            unsetenv(n);
    }
    gl_renderer_set_pgxp_seam(2);
    EXPECT_FLOAT_EQ(seam_width(), 0.5f);
    pgxp_reread_env_for_test();
    stop();
    // Seams alone want precise vertices; mode 7 is mode 2.
    EXPECT_EQ(gl_renderer_set_pgxp_seam(7), 1);
    EXPECT_EQ(gl_renderer_get_pgxp_seam(), 2);
    EXPECT_EQ(gl_renderer_set_pgxp_seam(0), 0);
}

// The log writes only while its switch file exists; a link where the log should be is never
// followed.
TEST(GlDepth, TriangleLogFollowsItsSwitchFile) {
    char dir[] = "/tmp/gl_tri_log_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string log = std::string(dir) + "/tri.log", on = log + ".on";
    setenv("PSX_PGXP_TRI_LOG", log.c_str(), 1);
    pgxp_reread_env_for_test();
    start(1);
    gl_renderer_set_pgxp_depth(1);
    const float z[3] = {2000, 2000, 2000};
    ptri(kX, kY, z, 0x03E0);
    EXPECT_NE(access(log.c_str(), F_OK), 0) << "no switch, no file";
    { std::ofstream(on.c_str()) << ""; }
    T()->fill_rect(300, 300, 4, 4, 0);
    ptri(kX, kY, z, 0x03E0);
    const std::string text = read_all(log);
    EXPECT_EQ(text, "C\nG 1 -1 1 10.000 10.000 2000.0 60.000 10.000 2000.0 10.000 60.000 2000.0 area 0 0 1023 511\n");
    std::remove(on.c_str());
    ptri(kX, kY, z, 0x03E0);
    EXPECT_EQ(read_all(log), text);
    // A link in its place: nothing is written through it.
    std::remove(log.c_str());
    const std::string target = std::string(dir) + "/target";
    { std::ofstream(target.c_str()) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), log.c_str()), 0);
    { std::ofstream(on.c_str()) << ""; }
    ptri(kX, kY, z, 0x03E0);
    EXPECT_EQ(read_all(target), "keep");
    stop();
    std::remove(on.c_str());
    std::remove(log.c_str());
    std::remove(target.c_str());
    rmdir(dir);
    unsetenv("PSX_PGXP_TRI_LOG");
    pgxp_reread_env_for_test();
}

} // namespace
