// The demo disc drawn by the OpenGL renderer in a hidden window (under xvfb-run, Mesa's llvmpipe)
// against the software rasteriser's run of the same disc. The software run must give the golden
// CRCs (tests/demo/golden/run.txt); the GL run at 1x with dithering off and the software
// rasteriser not drawing is compared with it pixel by pixel at every vertical blank: the
// differing pixels per blank are printed, and those more than a step from every software pixel
// around them (the edge band of a triangle, a texel boundary one pixel over) are bounded; with
// dual raster on, the CRCs are the golden ones.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "demo_gl_support.h"
#include "disc_run.h"
#include "gpu.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kVramPixels = 1024 * 512;

std::vector<u32> golden_crcs() {
    const char *root = std::getenv("PSX_TEST_SOURCE_DIR");
    std::ifstream f(std::string(root ? root : DEMO_TEST_SOURCE_DIR) + "/tests/demo/golden/run.txt");
    std::vector<u32> out;
    std::string line;
    while (std::getline(f, line)) {
        unsigned n = 0, crc = 0;
        if (std::sscanf(line.c_str(), "%u %x", &n, &crc) == 2) out.push_back(crc);
    }
    return out;
}

// The software run's VRAM at each blank, kept as the pixels that changed since the blank before.
std::vector<u16> s_prev;
std::vector<std::vector<std::pair<u32, u16>>> s_changes;

void keep_changes(u32) {
    const u16 *v = gpu_get_vram();
    std::vector<std::pair<u32, u16>> c;
    for (u32 i = 0; i < kVramPixels; ++i)
        if (v[i] != s_prev[i]) {
            c.emplace_back(i, v[i]);
            s_prev[i] = v[i];
        }
    s_changes.push_back(std::move(c));
}

// The GL run against it: the software picture rebuilt blank by blank.
std::vector<u16> s_soft;
std::vector<u32> s_differ, s_far; // pixels that differ at each blank; by more than a step
std::string s_far_first;           // the first pixels more than a step apart, for the report

// A pixel off by more than one 5-bit step in a channel, or in its mask bit.
bool far_apart(u16 a, u16 b) { return channels_apart(a, b, 1, 1); }

// GL's pixel within a step of one the software rasteriser drew next to it: an edge or a texel
// boundary one pixel away.
bool near_a_match(u16 g, size_t i) {
    const int x = (int)(i % 1024), y = (int)(i / 1024);
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = x + dx, ny = y + dy;
            if (nx < 0 || nx > 1023 || ny < 0 || ny > 511) continue;
            if (!far_apart(g, s_soft[(size_t)ny * 1024 + (size_t)nx])) return true;
        }
    return false;
}

void compare_blank(u32 n) {
    if (n > s_changes.size()) {
        s_differ.push_back(~0u);
        s_far.push_back(~0u);
        return;
    }
    for (const auto &c : s_changes[n - 1])
        s_soft[c.first] = c.second;
    const u16 *v = gpu_get_vram();
    u32 d = 0, f = 0;
    for (size_t i = 0; i < kVramPixels; ++i)
        if (v[i] != s_soft[i]) {
            ++d;
            if (!far_apart(v[i], s_soft[i]) || near_a_match(v[i], i)) continue;
            if (f++ < 3 && s_far_first.size() < 200) {
                char buf[64];
                std::snprintf(buf, sizeof buf, " blank %u (%zu,%zu) sw %04x gl %04x", n, i % 1024, i / 1024,
                              s_soft[i], v[i]);
                s_far_first += buf;
            }
        }
    s_differ.push_back(d);
    s_far.push_back(f);
}

TEST(DemoGl, VramFollowsTheSoftwareRun) {
    const std::vector<u32> golden = golden_crcs();
    ASSERT_FALSE(golden.empty());
    testsupport::TempDir dir;

    // The reset VRAM is what the first blank's changes start from.
    gpu_init();
    s_prev.assign(gpu_get_vram(), gpu_get_vram() + kVramPixels);
    s_soft = s_prev;
    s_changes.clear();
    DiscRunOptions soft = short_demo_options(dir);
    soft.on_vblank = keep_changes;
    const DiscRunResult a = rundisc_run(soft);
    ASSERT_TRUE(a.booted) << a.error;
    ASSERT_EQ(a.vram_crcs, golden) << "the software run is not the golden one";

    s_differ.clear();
    s_far.clear();
    s_far_first.clear();
    DiscRunOptions gl = short_demo_options(dir);
    gl.opengl = true;
    gl.on_vblank = compare_blank;
    const DiscRunResult b = rundisc_run(gl);
    ASSERT_TRUE(b.booted) << b.error;
    ASSERT_TRUE(b.exited) << b.tty;
    EXPECT_EQ(b.vram_crcs.size(), golden.size());
    u32 worst = 0, worst_far = 0, blanks = 0;
    std::ostringstream report;
    for (size_t i = 0; i < s_differ.size(); ++i) {
        if (s_differ[i] == 0) continue;
        ++blanks;
        worst = s_differ[i] > worst ? s_differ[i] : worst;
        worst_far = s_far[i] > worst_far ? s_far[i] : worst_far;
        report << " " << i + 1 << ":" << s_differ[i] << "/" << s_far[i];
    }
    std::printf("demo on GL at 1x: %u of %zu blanks differ from the software run, at most %u pixels, at most %u by "
                "more than a step (blank:differing/more than a step):%s\n",
                blanks, s_differ.size(), worst, worst_far, report.str().c_str());
    // Shading is held to a step of the exact interpolation and a one-pixel band is left out;
    // beyond that, the triangle rule: at most 0.5 % of the two 320 x 240 buffers the demo draws
    // whole at every frame.
    EXPECT_LE(worst_far, 2u * 320u * 240u / 200u) << s_far_first;

    DiscRunOptions dual = short_demo_options(dir);
    dual.opengl = true;
    dual.dual_raster = true;
    const DiscRunResult c = rundisc_run(dual);
    ASSERT_TRUE(c.booted) << c.error;
    EXPECT_EQ(c.vram_crcs, golden) << "dual raster keeps the software picture";
}

} // namespace
