// The post-effect present path in the real hidden window: the window-side drawing every present
// shares (OSD images, bezel, swaps and their gap histogram), and the effect slots over a picture
// put straight into the window, read back from the back buffer. Oracles are hand-computed values
// and CPU ports of the formulas written here.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "gl_rth.h"
#include "gl_test_support.h"
#include "gpu/gpu_test_support.h"
#include "platform.h"
#include "postfx.h"
#include "present_readback.h"
#include "pt_slots.h"
#include "rt_ring.h"
#include "sdl_layer.h"

namespace fs = std::filesystem;

namespace {

// [SECTION] The window and its pixels

// A context at 1x and the window at w x h, nothing of an earlier test's effects left.
void setup(int w, int h) {
    // ASSERT_TRUE leaves the function it stands in with a plain return, so this helper has to stay
    // void. The context comes first because every GL call below needs one.
    ASSERT_TRUE(gltest::ensure_context(1));
    gl_present_set_window_size_for_test(-1, -1);
    ASSERT_TRUE(gltest::resize_window(gltest::window(), w, h));
    gltest::reset_present_settings();
    pfx_settings_reset_for_test();
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear honours the scissor box, so a box left enabled by earlier drawing would keep old
    // pixels outside it.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, w, h);
    // The black clear colour set here is also what the tests' later bare
    // glClear(GL_COLOR_BUFFER_BIT) calls rely on when they expect zeros.
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Declared first in each test, so it is destroyed last, after a ChainDir. Being a destructor, it
// also runs when an ASSERT returns early from the test, and effects, bezel and window size do not
// leak into the next one.
struct Teardown {
    ~Teardown() {
        pfx_settings_reset_for_test();
        gl_renderer_set_bezel(nullptr, 0, 0);
        gl_present_set_window_size_for_test(-1, -1);
        gltest::reset_present_settings();
    }
};

// RGBA rows bottom first (GL order), alpha zeroed.
std::vector<u8> window_pixels(int w, int h) { return gltest::read_presented(w, h); }

// The picture (RGBA, bottom row first) into the window's back buffer at its lower-left corner.
void put_picture(const std::vector<u8> &rgba, int w, int h) {
    // The route is pixels to a temporary texture, the texture to a read framebuffer, and that
    // framebuffer to the window by a blit. No shader is involved, so the picture does not depend
    // on the code under test. rgba must hold w * h * 4 bytes.
    GLuint tex = 0, fbo = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    // 4 is GL's default row alignment, put back so that later uploads see the usual state.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glGenFramebuffers(1, &fbo);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // A blit is clipped by the scissor box of the draw framebuffer, so the test has to be off for
    // the whole picture to arrive.
    glDisable(GL_SCISSOR_TEST);
    // Source and target rectangles are equal, so each texel lands on one pixel and the bytes stay
    // exact enough for equality checks.
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // GL_FRAMEBUFFER binds both the read and the draw target, so one call returns both to the
    // window before the temporary objects go.
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &tex);
}

// A fixed pseudo-random picture with opaque alpha.
std::vector<u8> noise_picture(int w, int h, u32 seed) {
    // A linear congruential generator over u32, whose arithmetic wraps modulo 2^32 by definition.
    // The same size and seed give the same bytes, so a test can compare with the picture it made
    // instead of a stored file.
    std::vector<u8> px((size_t)w * h * 4);
    u32 s = seed;
    for (size_t i = 0; i < px.size(); ++i) {
        s = s * 1664525u + 1013904223u;
        // Bytes 3, 7, 11 and so on are alpha. The colour takes the top byte of the state, because
        // the low bits of a generator with a power-of-two modulus repeat after short periods. The
        // state also advances on alpha bytes.
        px[i] = (i & 3) == 3 ? 255 : (u8)(s >> 24);
    }
    return px;
}

// Alpha zeroed, as the window read-back gives it.
std::vector<u8> no_alpha(std::vector<u8> px) {
    // Expected pictures pass through here before being compared whole with window_pixels, whose
    // alpha is zero. Without it, every fourth byte would differ, 255 against 0.
    for (size_t i = 3; i < px.size(); i += 4)
        px[i] = 0;
    return px;
}

// [SECTION] Chain files

struct ChainDir {
    // Owns one directory named after the process id, so test processes running side by side do not
    // share files. Two objects alive in one process would share it, and the first destroyed would
    // delete the other's files.
    fs::path dir;
    ChainDir() {
        dir = fs::temp_directory_path() / ("gl_postfx_" + std::to_string(getpid()));
        // A process id can come round again, so a directory left by a run that ended without its
        // destructor is removed before the new one is made.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~ChainDir() { fs::remove_all(dir); }
    std::string write(const std::string &name, const std::string &text) const {
        // The stream is a temporary that closes at the end of this statement, so the text is on
        // file before the path is returned. Writing the same name again replaces the earlier
        // content.
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
};

// The window-rectangle texel a last pass covers, for shaders reading full-size inputs.
const char kIdentity[] = "void main() { o = texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0); }\n";
// gl_FragCoord counts from the window's corner and u_org is the rectangle's corner in the window,
// so the difference is the texel within the input. With u_org.x = 20, window column 20 reads texel
// 0.
const char kInvert[] =
    "void main() { o = vec4(1.0 - texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n";

std::string one_pass_chain(const std::string &shader_file) {
    // The pass is always called main, and the failure test looks for that name in the message. The
    // shader is given by file name alone, because use_chain writes it into the same directory as
    // the chain.
    return "pfx 1\npass main\nshader " + shader_file + "\ninput u_tex source\n";
}

// The user chain in slot 1 from these files; whether it parsed.
bool use_chain(const ChainDir &d, const std::string &chain,
               const std::vector<std::pair<std::string, std::string>> &shaders) {
    // The shader files are written before the chain is set, so they exist whenever the renderer
    // opens them. A true result speaks for the chain file only: a shader that does not compile
    // still passes here and fails at the first present.
    for (const auto &s : shaders)
        d.write(s.first, s.second);
    // The chain file has the same name on each call, so within one test the effect keeps its name
    // when another chain replaces it.
    const std::string path = d.write("chain.pfx", chain);
    gl_renderer_set_post_shader(path.c_str());
    return gl_renderer_post_shader_loaded() == 1;
}

std::string user_status() {
    char buf[2048];
    gl_renderer_post_shader_debug(buf, sizeof buf);
    return buf;
}

// [SECTION] OSD images, bezel and swaps

// 0xAARRGGBB words: red the column, green the row, blue fixed.
std::vector<u32> osd_image(int w, int h) {
    // Row 0 is the top here, unlike the window read-back. At the 40 x 6 used below, red reaches 39
    // * 5 + 3 = 198 and green 5 * 7 + 1 = 36, so neither spills into its neighbour. Each pixel has
    // its own value, and a shift, a flip or swapped channels would show.
    std::vector<u32> px((size_t)w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            px[(size_t)y * w + x] = 0xFF000000u | (u32)(x * 5 + 3) << 16 | (u32)(y * 7 + 1) << 8 | 0x5Au;
    return px;
}

TEST(OsdBezel, OsdImagesClipToTheWindowInBgraOrder) {
    Teardown t;
    const int W = 64, H = 48;
    setup(W, H);
    // The image is 40 columns wide but drawn at column 54 of 64, so 30 of its columns fall off the
    // right edge.
    const std::vector<u32> img = osd_image(40, 6);
    // At win_w - 10 only ten columns are drawn, the image's first ten, from the top-left corner.
    gl_draw_osd_image(img.data(), 40, 6, 40, 6, W - 10, 2, W, H);
    std::vector<u8> px = window_pixels(W, H);
    int drawn_cols = 0;
    for (int x = 0; x < W; ++x) {
        bool any = false;
        for (int y = 0; y < H; ++y) {
            // y counts from the window's top while the read-back starts at the bottom row, hence H
            // - 1 - y: row 2 from the top is row 45 of the read-back.
            const u8 *p = &px[((size_t)(H - 1 - y) * W + x) * 4];
            const bool inside = x >= W - 10 && y >= 2 && y < 8;
            if (inside) {
                // ix runs from 0 to 9, so the expected red goes from 3 at column 54 to 48 at
                // column 63. An image squeezed into the ten columns, or cut at its left side,
                // would give other values.
                const int ix = x - (W - 10), iy = y - 2;
                ASSERT_EQ(p[0], ix * 5 + 3) << x << "," << y;
                ASSERT_EQ(p[1], iy * 7 + 1) << x << "," << y;
                ASSERT_EQ(p[2], 0x5A) << x << "," << y;
            } else {
                ASSERT_EQ(p[0] | p[1] | p[2], 0) << x << "," << y;
            }
            // Blue is 0x5A throughout the image, so a drawn pixel is never black and a column
            // counts as drawn by any non-zero channel.
            any = any || (p[0] | p[1] | p[2]) != 0;
        }
        drawn_cols += any;
    }
    EXPECT_EQ(drawn_cols, 10);
    // Below the window's last row, or with no pixels to show, nothing at all.
    glClear(GL_COLOR_BUFFER_BIT);
    // y = H is the first row past the bottom edge. The next two calls set the first and then the
    // second size pair to zero, at a position that is inside the window.
    gl_draw_osd_image(img.data(), 40, 6, 40, 6, 0, H, W, H);
    gl_draw_osd_image(img.data(), 0, 0, 40, 6, 0, 0, W, H);
    gl_draw_osd_image(img.data(), 40, 6, 0, 0, 0, 0, W, H);
    px = window_pixels(W, H);
    for (u8 v : px)
        ASSERT_EQ(v, 0);
}

TEST(OsdBezel, TheBezelOnlyBehindALetterboxedPicture) {
    Teardown t;
    const int W = 64, H = 48;
    setup(W, H);
    // One flat colour, so the expected pixels are the same however the 4 x 4 image is scaled over
    // the window.
    std::vector<u8> bezel(4 * 4 * 4);
    for (size_t i = 0; i < bezel.size(); i += 4)
        bezel[i] = 200, bezel[i + 1] = 100, bezel[i + 2] = 50, bezel[i + 3] = 255;
    ASSERT_EQ(gl_renderer_set_bezel(bezel.data(), 4, 4), 1);
    // The four pictures are one that fills the window exactly, one that overhangs it by 4 on each
    // side, one that leaves 8-column bars left and right, and one that leaves 4-row bars at top
    // and bottom.
    struct Case {
        int x, y, w, h;
        bool drawn;
    } cases[] = {
        {0, 0, W, H, false}, {-4, -4, W + 8, H + 8, false}, {8, 0, W - 16, H, true}, {0, 4, W, H - 8, true}};
    for (const Case &c : cases) {
        glClear(GL_COLOR_BUFFER_BIT);
        // No picture is drawn here, so when the bezel appears it is expected in the whole window,
        // the picture's own area included.
        present_bezel(c.x, c.y, c.w, c.h, W, H);
        const std::vector<u8> px = window_pixels(W, H);
        for (size_t i = 0; i < px.size(); i += 4) {
            ASSERT_EQ(px[i], c.drawn ? 200 : 0) << c.x << " " << c.y << " at " << i / 4;
            ASSERT_EQ(px[i + 1], c.drawn ? 100 : 0);
            ASSERT_EQ(px[i + 2], c.drawn ? 50 : 0);
        }
    }
    // A window without pixels draws nothing.
    glClear(GL_COLOR_BUFFER_BIT);
    present_bezel(8, 0, 10, 10, 0, H);
    EXPECT_EQ(window_pixels(W, H)[0], 0);
}

// Time in nanoseconds that moves only when a test adds to now; the second callback returns its ms
// without touching it. The clock carries a pointer to this object, so the object must stay in
// place while installed and be uninstalled before it goes.
struct FakeClock {
    u64 now = 1'000'000'000ull;
    PsxWaitClock clock{[](void *u) { return static_cast<FakeClock *>(u)->now; },
                       [](void *, u32 ms) { return ms; }, this, nullptr};
};

std::vector<unsigned long long> gap_buckets(int *measured) {
    char buf[4096];
    gl_renderer_swap_timing_json(buf, sizeof buf);
    std::vector<unsigned long long> b;
    // sscanf matches from the first character, so the text has to begin with the measured key. If
    // it does not, *measured keeps the caller's value, and the test starts it at -1 so that this
    // shows.
    std::sscanf(buf, "\"measured\":%d", measured);
    const char *p = std::strchr(buf, '[');
    // Each turn steps over the '[' or ',' under p, then strtoull reads a number and leaves p just
    // behind it. "[0,0,1]" gives three entries. Without a '[' p is null and the result is empty.
    while (p && *p && *p != ']') {
        ++p;
        b.push_back(std::strtoull(p, const_cast<char **>(&p), 10));
    }
    return b;
}

TEST(OsdBezel, SwapGapsLandInWholeMillisecondBuckets) {
    Teardown t;
    setup(64, 48);
    FakeClock fc;
    // From here on swap times come from fc, so the gaps are exact numbers and the test does not
    // sleep.
    psx_wait_clock_install(&fc.clock);
    struct Case {
        const char *env;
        // The value expected in the report. Only the string "1" turns measuring on; "2", "yes" and
        // an unset variable all leave it off.
        int measured;
    } cases[] = {{"1", 1}, {"2", 0}, {"yes", 0}, {nullptr, 0}};
    for (const Case &c : cases) {
        if (c.env)
            setenv("PSX_PRESENT_TIMING", c.env, 1);
        else
            unsetenv("PSX_PRESENT_TIMING");
        // After the environment is changed and before the first swap, so each case is judged on
        // its own setting and begins with empty buckets.
        swap_timing_reset_for_test();
        // The first swap has no predecessor and gives no gap, so the four swaps here make three
        // gaps.
        gl_window_swap();
        fc.now += 200'000'000ull; // a 200 ms stall
        gl_window_swap();
        fc.now += 5'700'000ull; // 5.7 ms: bucket 5
        gl_window_swap();
        fc.now += 62'999'999ull; // just under 63 ms: bucket 62
        gl_window_swap();
        int measured = -1;
        // 64 buckets: 0 to 62 hold gaps of that many whole milliseconds, rounded down, and 63
        // collects the longer ones.
        const std::vector<unsigned long long> b = gap_buckets(&measured);
        ASSERT_EQ(b.size(), 64u);
        EXPECT_EQ(measured, c.measured) << (c.env ? c.env : "unset");
        for (int i = 0; i < 64; ++i) {
            // 5,700,000 ns is bucket 5, 62,999,999 ns is bucket 62 and the 200 ms stall falls into
            // the last one, 63. With measuring off, every bucket must stay 0 although the same
            // swaps were made.
            const unsigned long long want = c.measured && (i == 5 || i == 62 || i == 63) ? 1 : 0;
            EXPECT_EQ(b[i], want) << "bucket " << i << " with " << (c.env ? c.env : "unset");
        }
    }
    // fc lives on this test's stack, so the clock must be taken out before the function returns.
    psx_wait_clock_install(nullptr);
    unsetenv("PSX_PRESENT_TIMING");
    swap_timing_reset_for_test();
    // Every swap is counted, whoever made it.
    const u64 before = s_swaps_total;
    // The other swaps in this test went through gl_window_swap. This one calls the lower function
    // directly, with timing off, and must still raise the counter by one.
    gl_swap_now();
    EXPECT_EQ(s_swaps_total.load(), before + 1);
}

// [SECTION] Effect slots

TEST(PfxPresent, IdentityLeavesTheWindowAndInvertGivesTheComplement) {
    Teardown t;
    ChainDir d;
    const int W = 96, H = 64;
    setup(W, H);
    const std::vector<u8> pic = noise_picture(W, H, 7);
    ASSERT_TRUE(use_chain(d, one_pass_chain("id.glsl"), {{"id.glsl", kIdentity}}));
    put_picture(pic, W, H);
    // The second argument says whether the frame is a real one, and the last four are the
    // picture's rectangle in the window. The effect takes its source from what put_picture left
    // there and writes its result over it.
    postfx_present(1, 1, 0, 0, W, H);
    EXPECT_EQ(window_pixels(W, H), no_alpha(pic)) << "identity";
    ASSERT_TRUE(use_chain(d, one_pass_chain("inv.glsl"), {{"inv.glsl", kInvert}}));
    put_picture(pic, W, H);
    postfx_present(1, 1, 0, 0, W, H);
    const std::vector<u8> px = window_pixels(W, H);
    // Equality is exact because 1 - v / 255 is again a whole number of 255ths: 200 becomes 55.
    // Alpha is compared with 0, as the read-back has it.
    for (size_t i = 0; i < px.size(); ++i)
        ASSERT_EQ(px[i], (i & 3) == 3 ? 0 : 255 - pic[i]) << i;
    // A generated frame runs the user chain too.
    put_picture(pic, W, H);
    // The picture had to be put back first, since the present before overwrote the window; a
    // second inversion would have returned the original.
    postfx_present(0, 0, 0, 0, W, H);
    EXPECT_EQ(window_pixels(W, H), px);
}

// The last pass writes what it was given: u_size in red and green, u_org.x in blue.
const char kShowSize[] = "void main() { o = vec4(u_size / 255.0, float(u_org.x) / 255.0, 1.0); }\n";

TEST(PfxPresent, PassSizesAndTheClippedRectangle) {
    Teardown t;
    ChainDir d;
    // A 0.1 pass on a 1001 x 9 picture is 100 x 1; the last pass reads its u_size back.
    setup(1040, 40);
    // Dividing by 255 makes an 8-bit target store the number itself, so a size of 100 reads back
    // as byte 100. This works for values up to 255, which is why the small pass reports its size
    // and not the 1001-wide one.
    const char down[] = "void main() { o = vec4(u_size / 255.0, 0.0, 1.0); }\n";
    // Each pixel takes texel (0, 0), so the whole rectangle shows one value and the checks below
    // can pick single pixels.
    const char last[] = "void main() { o = texelFetch(u_a, ivec2(0, 0), 0); }\n";
    ASSERT_TRUE(use_chain(d,
                          "pfx 1\npass down\nshader down.glsl\nscale 0.1\nfilter nearest\n"
                          "pass last\nshader last.glsl\ninput u_a previous\n",
                          {{"down.glsl", down}, {"last.glsl", last}}));
    postfx_present(1, 1, 0, 0, 1001, 9);
    std::vector<u8> px = window_pixels(1040, 40);
    // 1001 * 0.1 = 100.1 gives 100 columns, and 9 * 0.1 = 0.9 gives 1 row, not 0. Pixel 0 is the
    // window's lower-left corner.
    EXPECT_EQ(px[0], 100);
    EXPECT_EQ(px[1], 1);
    EXPECT_EQ(px[(size_t)1000 * 4], 100) << "the rectangle's last column";
    EXPECT_EQ(px[(size_t)1001 * 4], 0) << "outside it";
    // Rows count from the bottom, so row 9 is the first one over a rectangle that covers rows 0 to
    // 8.
    EXPECT_EQ(px[(size_t)9 * 1040 * 4], 0) << "above it";

    // x = -10, w = 100 in a 50-pixel window: x0 = 0 and W = 50.
    setup(50, 40);
    // setup reset the effect settings, so a chain has to be set again after it.
    ASSERT_TRUE(use_chain(d, "pfx 1\npass show\nshader show.glsl\n", {{"show.glsl", kShowSize}}));
    // The rectangle covers columns -10 to 89, of which 0 to 49 are in the window. The shader must
    // be told the clipped size 50 x 40 and origin 0, not 100 and -10.
    postfx_present(1, 1, -10, 0, 100, 40);
    px = window_pixels(50, 40);
    for (int x : {0, 25, 49}) {
        EXPECT_EQ(px[(size_t)x * 4 + 0], 50) << x;
        EXPECT_EQ(px[(size_t)x * 4 + 1], 40) << x;
        EXPECT_EQ(px[(size_t)x * 4 + 2], 0) << x;
    }
    // Clipped to 7 columns (and to 7 rows): nothing is drawn.
    for (const std::array<int, 4> &r :
         {std::array<int, 4>{43, 0, 100, 40}, std::array<int, 4>{0, 33, 50, 40}}) {
        // The clear removes the previous result, so an all-zero window proves that this present
        // drew nothing. 43 + 7 = 50 and 33 + 7 = 40 are the window's edges.
        glClear(GL_COLOR_BUFFER_BIT);
        postfx_present(1, 1, r[0], r[1], r[2], r[3]);
        for (u8 v : window_pixels(50, 40))
            ASSERT_EQ(v, 0) << r[0] << "," << r[1];
    }
    // A 12-column rectangle at x = 20 draws there with its own origin.
    glClear(GL_COLOR_BUFFER_BIT);
    postfx_present(1, 1, 20, 0, 12, 40);
    px = window_pixels(50, 40);
    // Columns 20 to 31 belong to the rectangle, so 19 and 32 are the neighbours that must stay
    // black. Red holds the width 12 and blue the origin 20.
    EXPECT_EQ(px[19 * 4], 0);
    EXPECT_EQ(px[20 * 4 + 0], 12);
    EXPECT_EQ(px[20 * 4 + 2], 20);
    EXPECT_EQ(px[32 * 4], 0);
}

// Pass 0 adds 16 to its own history; the last pass shows pass 0's output.
TEST(PfxPresent, HistoryIsTheLastRealFramesOutput) {
    Teardown t;
    ChainDir d;
    const int W = 32, H = 16;
    setup(W, H);
    // This pass draws into its own output, which starts at (0, 0), so it reads without subtracting
    // u_org. The last pass draws into the window and needs the subtraction.
    const char acc[] =
        "void main() { o = texelFetch(u_h, ivec2(gl_FragCoord.xy), 0) + vec4(16.0 / 255.0); }\n";
    const char show[] =
        "void main() { o = vec4(texelFetch(u_p, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n";
    ASSERT_TRUE(use_chain(d,
                          "pfx 1\npass acc\nshader acc.glsl\ninput u_h history\nfilter nearest\n"
                          "pass show\nshader show.glsl\ninput u_p previous\n",
                          {{"acc.glsl", acc}, {"show.glsl", show}}));
    // A generated frame reads the history but does not advance it. Two real frames give 16 and 32;
    // both generated frames compute 32 + 16 = 48 and neither is kept, so the next real frame gives
    // 48 again and the one after it 64.
    struct Step {
        int real, want;
    } steps[] = {{1, 16}, {1, 32}, {0, 48}, {0, 48}, {1, 48}, {1, 64}};
    for (const Step &s : steps) {
        postfx_present(1, s.real, 0, 0, W, H);
        const std::vector<u8> px = window_pixels(W, H);
        // The first and the last pixel are checked for red, which catches a pass that covers only
        // part of its output.
        ASSERT_EQ(px[0], s.want) << "real " << s.real;
        ASSERT_EQ(px[px.size() - 4], s.want);
    }
}

// Pass 0 copies the picture and is kept on generated frames while its size holds.
TEST(PfxPresent, GeneratedFramesReuseMarkedPassesUntilAResize) {
    Teardown t;
    ChainDir d;
    setup(32, 16);
    const char copy[] = "void main() { o = texelFetch(u_tex, ivec2(gl_FragCoord.xy), 0); }\n";
    const char show[] =
        "void main() { o = vec4(texelFetch(u_p, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n";
    ASSERT_TRUE(
        use_chain(d,
                  "pfx 1\npass keep\nshader copy.glsl\ninput u_tex source\nfilter nearest\ngenerated reuse\n"
                  "pass show\nshader show.glsl\ninput u_p previous\n",
                  {{"copy.glsl", copy}, {"show.glsl", show}}));
    // Two different pictures of one size, so the window tells whether the kept copy or a new one
    // was shown.
    const std::vector<u8> a = noise_picture(32, 16, 1), b = noise_picture(32, 16, 2);
    put_picture(a, 32, 16);
    postfx_present(1, 1, 0, 0, 32, 16);
    // Read after the real frame, so the difference below belongs to the generated frame alone.
    const u64 reused = pfx_reused_count();
    put_picture(b, 32, 16);
    postfx_present(0, 0, 0, 0, 32, 16);
    // The output is still 32 x 16, so the pass marked for reuse is skipped and counted once, and
    // the last pass shows picture a although b is in the window.
    EXPECT_EQ(pfx_reused_count(), reused + 1);
    EXPECT_EQ(window_pixels(32, 16), no_alpha(a)) << "the real frame's copy, not the generated picture";
    // A window of another size: the pass runs again on the generated frame.
    ASSERT_TRUE(gltest::resize_window(gltest::window(), 40, 16));
    const std::vector<u8> c = noise_picture(40, 16, 3);
    put_picture(c, 40, 16);
    postfx_present(0, 0, 0, 0, 40, 16);
    // The kept output was 32 x 16 and the window is now 40 x 16, so the copy does not fit. The
    // count stands still and the window shows c, the picture of this very frame.
    EXPECT_EQ(pfx_reused_count(), reused + 1);
    EXPECT_EQ(window_pixels(40, 16), no_alpha(c));
}

TEST(PfxPresent, AFailedPassTurnsOnlyItsSlotOff) {
    Teardown t;
    ChainDir d;
    const int W = 32, H = 16;
    setup(W, H);
    const std::vector<u8> pic = noise_picture(W, H, 9);
    // A shader that does not compile: one line, the status, the window as it was.
    ASSERT_TRUE(use_chain(d, one_pass_chain("bad.glsl"), {{"bad.glsl", "void main() { o = nothing; }\n"}}));
    // A second slot is switched on so that the test can tell a failure of the user slot from a
    // failure of the whole effect path.
    gl_renderer_set_post_aa(1);
    const u64 aa_before = gl_renderer_post_aa_passes();
    put_picture(pic, W, H);
    // Two presents are captured together: the first meets the compile error, the second must find
    // the slot already off and print nothing more.
    testing::internal::CaptureStdout();
    postfx_present(1, 1, 0, 0, W, H);
    postfx_present(1, 1, 0, 0, W, H);
    std::string out = testing::internal::GetCapturedStdout();
    // Taken from slot 1 itself, because the message prints the stored name, which may be shorter
    // than the path.
    const std::string name = pfx_stage(1)->chain.name; // the chain's path, as far as a name holds
    const std::string line =
        "velkaroth: post effect '" + name + "' pass 'main' did not compile; effect off\n";
    EXPECT_NE(out.find(line), std::string::npos) << out;
    // The first and the last occurrence being the same position means that the line was printed
    // exactly once.
    EXPECT_EQ(out.find(line), out.rfind(line)) << "once: " << out;
    EXPECT_NE(user_status().find("pass 'main' did not compile"), std::string::npos) << user_status();
    EXPECT_EQ(gl_renderer_post_aa_passes(), aa_before + 2) << "the anti-aliasing slot still runs";
    // Off for the next part, where the window must equal the picture byte for byte and smoothing
    // would change it.
    gl_renderer_set_post_aa(0);

    // An output that cannot be allocated: its line, the slot off, the picture untouched.
    const char copy[] = "void main() { o = texelFetch(u_tex, ivec2(gl_FragCoord.xy), 0); }\n";
    // Inverting makes a wrong run visible: if the last pass drew anyway, the window would not
    // match the picture.
    const char inv[] =
        "void main() { o = vec4(1.0 - texelFetch(u_p, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n";
    ASSERT_TRUE(use_chain(d,
                          "pfx 1\npass big\nshader copy.glsl\ninput u_tex source\nscale 0.5\n"
                          "pass inv\nshader inv.glsl\ninput u_p previous\n",
                          {{"copy.glsl", copy}, {"inv.glsl", inv}}));
    put_picture(pic, W, H);
    // Armed after the picture is in place and directly before the present, so that the allocation
    // which fails is one the effect makes.
    postfx_fail_next_alloc_for_test();
    testing::internal::CaptureStdout();
    postfx_present(1, 1, 0, 0, W, H);
    postfx_present(1, 1, 0, 0, W, H);
    out = testing::internal::GetCapturedStdout();
    // Half of 32 x 16 is the 16x8 of the message. The name from the first part still holds because
    // use_chain wrote the same path.
    EXPECT_NE(
        out.find("velkaroth: post effect '" + name + "' pass 'big' output 16x8 not allocated; effect off\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(window_pixels(W, H), no_alpha(pic));
    EXPECT_EQ(gl_renderer_post_shader_loaded(), 0);
}

// [SECTION] Mask and depth from the noted source surface

struct Box {
    int x0, y0, x1, y1; // source texels, exclusive
};
// The boxes overlap on purpose, as box 2 crosses boxes 1 and 3, and boxes 1 and 3 reach past the
// source region [100, 164) x [50, 90). They are painted in array order, so the later one owns a
// shared texel.
const Box kBoxes[] = {{100, 50, 131, 61}, {120, 70, 170, 75}, {150, 52, 153, 90}, {90, 80, 200, 88}};

// The source texel a window pixel of a w x h rectangle reads, for src [x0, x1) x [y0, y1).
void resample(int i, int j, int w, int h, const Box &src, int *sx, int *sy) {
    *sx = src.x0 + (int)std::floor((i + 0.5) * (src.x1 - src.x0) / w);
    *sy = src.y0 + (int)std::floor((h - (j + 0.5)) * (src.y1 - src.y0) / h);
}

// Window sizes twice the source span, so that no pixel centre falls on a texel edge.
TEST(PfxPresent, MaskAndDepthResampleTheNotedSurface) {
    Teardown t;
    ChainDir d;
    const int W = 128, H = 80;
    const Box src{100, 50, 164, 90};
    setup(W, H);
    // The surface's real size is asked for because it is passed on with the region, whose
    // coordinates are texels of this texture.
    GLint tw = 0, th = 0;
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &th);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Box 3 ends at column 200, so a narrower surface would cut it and make the expected values
    // wrong.
    ASSERT_GT(tw, 200);
    // The stencil's mask class (value 2) and depths in boxes of the VRAM surface.
    const float depths[] = {0.25f, 0.5f, 0.75f, 0.999f};
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    glViewport(0, 0, tw, th);
    // glClear obeys the stencil and depth write masks, so both are opened first. If either were
    // closed, that clear would have no effect.
    glStencilMask(0xFF);
    glDepthMask(GL_TRUE);
    glClearStencil(0);
    glClearDepth(1.0);
    // The scissor is still off here: the whole surface becomes unmarked and gets the far depth,
    // which is what the texels outside the boxes must show.
    glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    for (size_t k = 0; k < 4; ++k) {
        const Box &b = kBoxes[k];
        glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        glClearStencil(k == 3 ? 3 : 2); // bit 1 makes the class whatever bit 0 holds
        glClearDepth(depths[k]);
        glClear(GL_STENCIL_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    // The clear values are GL state that outlives this test part, so they return to GL's defaults
    // 0 and 1.0.
    glClearStencil(0);
    glClearDepth(1.0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    auto box_at = [](int x, int y) {
        int hit = -1;
        // Runs through without stopping, so the last matching box wins, just as the later clear
        // overwrote the earlier one. -1 means no box.
        for (int k = 0; k < 4; ++k)
            if (x >= kBoxes[k].x0 && x < kBoxes[k].x1 && y >= kBoxes[k].y0 && y < kBoxes[k].y1) hit = k;
        return hit;
    };
    const char show[] =
        "void main() { o = vec4(texelFetch(u_m, ivec2(gl_FragCoord.xy) - u_org, 0).r, 0.0, 0.0, 1.0); }\n";
    // The shader never reads u_d. Declaring it is enough to make the depth map wanted, and the map
    // is then read straight from its texture.
    ASSERT_TRUE(
        use_chain(d, "pfx 1\npass m\nshader m.glsl\ninput u_m mask\ninput u_d depth\n", {{"m.glsl", show}}));
    ASSERT_EQ(pfx_mask_wanted(), 1);
    ASSERT_EQ(pfx_depth_wanted(), 1);
    // The first round notes the source and refreshes the mask. The second passes 0 without a new
    // note and must still show the same mask, so the maps have to last between presents.
    for (int refresh : {1, 0}) {
        if (refresh)
            postfx_note_source(s_hr_fbo, s_hr_tex, (float)tw, (float)th, src.x0, src.y0, src.x1 - src.x0,
                               src.y1 - src.y0);
        glClear(GL_COLOR_BUFFER_BIT);
        postfx_present(refresh, 1, 0, 0, W, H);
        const std::vector<u8> px = window_pixels(W, H);
        int set = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                int sx, sy;
                // 64 source columns spread over 128 pixels: pixel 3 reads 100 + floor(3.5 * 64 /
                // 128) = 101. Rows are flipped, so the bottom pixel row 0 reads 50 + floor(79.5 *
                // 40 / 80) = 89, the region's last row.
                resample(i, j, W, H, src, &sx, &sy);
                const int want = box_at(sx, sy) >= 0 ? 255 : 0;
                ASSERT_EQ(px[((size_t)j * W + i) * 4], want) << i << "," << j << " refresh " << refresh;
                set += want != 0;
            }
        // Guards against a comparison that holds only because nothing was marked at all.
        EXPECT_GT(set, 100);
    }
    // The depth map: sz = 256 / (1 - d) - 256, none for the far plane and for 0.5.
    const GLuint dt = postfx_depth_texture();
    ASSERT_NE(dt, 0u);
    // Room for one float per window pixel. glGetTexImage writes the whole texture, so this relies
    // on the map having the rectangle's size, W x H.
    std::vector<float> sz((size_t)W * H);
    glBindTexture(GL_TEXTURE_2D, dt);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_FLOAT, sz.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    for (int j = 0; j < H; ++j)
        for (int i = 0; i < W; ++i) {
            int sx, sy;
            resample(i, j, W, H, src, &sx, &sy);
            const int k = box_at(sx, sy);
            // A 24-bit depth buffer stores multiples of 1 / 16777215, so the expected depth is
            // rounded the same way first. 0.5 is not such a multiple and becomes about 0.50000003,
            // hence the comparison with a tolerance below.
            const double d24 = std::round((k >= 0 ? depths[k] : 1.0) * 16777215.0) / 16777215.0;
            const double want =
                d24 >= 0.999999 || std::fabs(d24 - 0.5) < 1e-6 ? 0.0 : 256.0 / (1.0 - d24) - 256.0;
            const double got = sz[(size_t)j * W + i];
            // The tolerance is mostly relative, since the values lie far apart: 0.25 gives 85.3,
            // 0.75 gives 768 and 0.999 gives about 255744.
            ASSERT_NEAR(got, want, 1e-3 * std::fabs(want) + 1e-6) << i << "," << j << " box " << k;
        }
    // A centre strip noted from another region: columns [32, 64) of the 128 come from it.
    const Box ctr{120, 50, 152, 90};
    // The main region lies clear of the four boxes, so any mark in the window must have come
    // through the centre strip.
    postfx_note_source(s_hr_fbo, s_hr_tex, (float)tw, (float)th, 300, 300, 64, 40); // no marks there
    postfx_note_center(s_hr_fbo, s_hr_tex, (float)tw, (float)th, ctr.x0, ctr.y0, ctr.x1 - ctr.x0, ctr.y1 - ctr.y0,
                       32, 128);
    glClear(GL_COLOR_BUFFER_BIT);
    postfx_present(1, 1, 0, 0, W, H);
    {
        const std::vector<u8> px = window_pixels(W, H);
        int set = 0;
        for (int j = 0; j < H; ++j)
            for (int i = 0; i < W; ++i) {
                int want = 0;
                if (i >= 32 && i < 64) {
                    int sx, sy;
                    // The strip is 32 pixels for 32 source columns, one to one, so window column
                    // 32 reads column 120. Vertically two rows still share one texel.
                    resample(i - 32, j, 32, H, ctr, &sx, &sy);
                    want = box_at(sx, sy) >= 0 ? 255 : 0;
                }
                ASSERT_EQ(px[((size_t)j * W + i) * 4], want) << "centre " << i << "," << j;
                set += want != 0;
            }
        EXPECT_GT(set, 50);
    }
    // A new context has no mask: without a note the slot is skipped, the picture stays.
    ASSERT_EQ(gltest::make_context(1), 1);
    ASSERT_TRUE(gltest::resize_window(gltest::window(), W, H));
    const std::vector<u8> pic = noise_picture(W, H, 4);
    put_picture(pic, W, H);
    postfx_present(1, 1, 0, 0, W, H);
    EXPECT_EQ(window_pixels(W, H), no_alpha(pic));
}

// [SECTION] Bloom and FXAA against CPU ports of their formulas

// An RGB float image, row 0 at the bottom (GL order), sampled as GL does with clamp to edge.
struct Img {
    int w = 0, h = 0;
    std::vector<float> px; // 3 per texel
    Img(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_ * 3, 0.0f) {}
    // No bounds check: callers with coordinates that may lie outside go through clamped.
    float *at(int x, int y) { return &px[((size_t)y * w + x) * 3]; }
    const float *at(int x, int y) const { return &px[((size_t)y * w + x) * 3]; }
    const float *clamped(int x, int y) const {
        return at(x < 0 ? 0 : x >= w ? w - 1 : x, y < 0 ? 0 : y >= h ? h - 1 : y);
    }
    // Texel centres lie at half-integers, hence the - 0.5. With w = 4 and u = 0.5, x is 1.5, which
    // mixes texels 1 and 2 equally; at a texel's own centre the fraction is 0 and the texel comes
    // back alone. floor keeps a slightly negative x at -1, which then clamps to 0.
    void linear(float u, float v, float out[3]) const {
        const float x = u * w - 0.5f, y = v * h - 0.5f;
        const int x0 = (int)std::floor(x), y0 = (int)std::floor(y);
        const float fx = x - x0, fy = y - y0;
        for (int c = 0; c < 3; ++c)
            out[c] = (1 - fy) * ((1 - fx) * clamped(x0, y0)[c] + fx * clamped(x0 + 1, y0)[c]) +
                     fy * ((1 - fx) * clamped(x0, y0 + 1)[c] + fx * clamped(x0 + 1, y0 + 1)[c]);
    }
    // No half-texel shift here, because texel n covers u * w from n up to n + 1.
    void nearest(float u, float v, float out[3]) const {
        const float *p = clamped((int)std::floor(u * w), (int)std::floor(v * h));
        out[0] = p[0], out[1] = p[1], out[2] = p[2];
    }
};

// Rows keep their bottom-first order and alpha is dropped, so pixel i starts at 4 * i in the bytes
// and at 3 * i in the floats.
Img from_bytes(const std::vector<u8> &rgba, int w, int h) {
    Img m(w, h);
    for (size_t i = 0; i < (size_t)w * h; ++i)
        for (int c = 0; c < 3; ++c)
            m.px[i * 3 + c] = rgba[i * 4 + c] / 255.0f;
    return m;
}

// Within 2 of each 8-bit channel and a mean difference of at most 0.5.
testing::AssertionResult close_to(const std::vector<u8> &got, const Img &want) {
    double sum = 0;
    int n = 0, worst = 0;
    size_t worst_at = 0;
    for (size_t i = 0; i < (size_t)want.w * want.h; ++i)
        for (int c = 0; c < 3; ++c) {
            const float f = want.px[i * 3 + c];
            // Clamped to 0..1 and rounded, as the 8-bit window stores a shader's output: 0.4
            // becomes 102.
            const int w = (int)std::lround((f < 0 ? 0 : f > 1 ? 1 : f) * 255.0f);
            const int d = std::abs(w - (int)got[i * 4 + c]);
            sum += d, ++n;
            if (d > worst) worst = d, worst_at = i;
        }
    // The limit on the worst channel allows for rounding on the GPU, and the limit on the mean
    // catches a small error that is spread over the whole picture.
    if (worst <= 2 && sum / n <= 0.5) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "worst " << worst << " at (" << worst_at % want.w << ","
                                       << worst_at / want.w << "), mean " << sum / n;
}

// The stencil's mask class over boxes of the VRAM surface (texels); its texture's size out.
void stencil_boxes(const std::vector<Box> &boxes, GLint *tw, GLint *th) {
    glBindTexture(GL_TEXTURE_2D, s_hr_tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, tw);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, th);
    glBindTexture(GL_TEXTURE_2D, 0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, s_hr_fbo);
    // As in the mask test, the write mask has to be open for the clears to reach the stencil. The
    // depth is left as it is.
    glStencilMask(0xFF);
    glClearStencil(0);
    glClear(GL_STENCIL_BUFFER_BIT);
    glEnable(GL_SCISSOR_TEST);
    // The value 2 has bit 1 set, the bit that makes the mask class. The caller's boxes all get the
    // same value, so overlapping ones need no order.
    glClearStencil(2);
    for (const Box &b : boxes) {
        glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
        glClear(GL_STENCIL_BUFFER_BIT);
    }
    glDisable(GL_SCISSOR_TEST);
    glClearStencil(0);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The bloom chain on the CPU: bright at a quarter, six blurs, the masked composite screened on.
Img bloom_cpu(const Img &pic, const Img &mask, float strength, float thr) {
    // Integer division, so the picture's sides should be multiples of 4: 64 x 48 gives 16 x 12.
    const int qw = pic.w / 4, qh = pic.h / 4;
    Img q(qw, qh);
    for (int y = 0; y < qh; ++y)
        for (int x = 0; x < qw; ++x) {
            const float u = (x + 0.5f) / qw, v = (y + 0.5f) / qh;
            float c[3], m = 0, s[3];
            pic.linear(u, v, c);
            // A quarter of a small texel is one pixel of the full picture, 0.25 / 16 = 1 / 64. The
            // four mask taps thus lie one pixel diagonally from the centre of the 4 x 4 block, and
            // m is the share of them that is marked.
            const float rx = 0.25f / qw, ry = 0.25f / qh;
            for (const float dx : {-1.0f, 1.0f})
                for (const float dy : {-1.0f, 1.0f}) {
                    mask.nearest(u + rx * dx, v + ry * dy, s);
                    m += 0.25f * s[0];
                }
            // Masking before the threshold keeps bright but unmarked areas from feeding the glow.
            for (float &k : c)
                k *= m;
            // The brightest channel decides, not a weighted luma, so a saturated blue can glow as
            // much as a white.
            const float l = std::max(c[0], std::max(c[1], c[2]));
            const float k = 0.15f;
            // A soft knee of half-width k around the threshold. At l = thr, t is 0.15 and becomes
            // 0.0225 / 0.6 = 0.0375; at l = thr + k it becomes 0.09 / 0.6 = 0.15, which equals l -
            // thr, so curve and straight line join without a step.
            float t = std::min(std::max(l - thr + k, 0.0f), 2 * k);
            t = t * t / (4 * k + 1e-5f);
            // Scales the colour as a whole, which keeps its hue. The floor of 1e-4 prevents a
            // division by zero on black or fully masked-out texels.
            const float weight = std::max(t, l - thr) / std::max(l, 1e-4f);
            for (int i = 0; i < 3; ++i)
                q.at(x, y)[i] = c[i] * weight;
        }
    // Horizontal and vertical steps alternate, and each pair reaches further than the last, so six
    // cheap one-dimensional passes build up a wide two-dimensional blur.
    const float dirs[6][2] = {{1, 0}, {0, 1}, {2, 0}, {0, 2}, {3, 0}, {0, 3}};
    for (const auto &dir : dirs) {
        // A separate target, because each pass must read the previous result whole; writing into q
        // would mix blurred and unblurred neighbours.
        Img n(qw, qh);
        for (int y = 0; y < qh; ++y)
            for (int x = 0; x < qw; ++x) {
                const float u = (x + 0.5f) / qw, v = (y + 0.5f) / qh;
                const float dx = dir[0] / qw, dy = dir[1] / qh;
                float a[3], b[3], c2[3], d[3], e[3];
                q.linear(u, v, a);
                // The offset falls between two texels, so at step 1 one linear fetch returns a
                // weighted pair of them, and five fetches cover nine texels.
                q.linear(u + 1.3846154f * dx, v + 1.3846154f * dy, b);
                q.linear(u - 1.3846154f * dx, v - 1.3846154f * dy, c2);
                q.linear(u + 3.2307692f * dx, v + 3.2307692f * dy, d);
                q.linear(u - 3.2307692f * dx, v - 3.2307692f * dy, e);
                // The weights add up to 0.2270270 + 2 * 0.3162162 + 2 * 0.0702703 = 1, so a flat
                // area keeps its brightness through all six passes.
                for (int i = 0; i < 3; ++i)
                    n.at(x, y)[i] =
                        0.2270270f * a[i] + 0.3162162f * (b[i] + c2[i]) + 0.0702703f * (d[i] + e[i]);
            }
        q = n;
    }
    Img out = pic;
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            // The blur carries light over the mask's border, and this test drops it there, so
            // unmarked pixels keep their exact bytes.
            if (mask.at(x, y)[0] < 0.5f) continue;
            float b[3];
            q.linear((x + 0.5f) / pic.w, (y + 0.5f) / pic.h, b);
            for (int i = 0; i < 3; ++i) {
                const float src = std::min(std::max(b[i] * strength, 0.0f), 1.0f);
                // A screen blend: 0.5 over 0.5 gives 0.5 + 0.5 * 0.5 = 0.75. With src held in 0..1
                // the result neither exceeds 1 nor falls below the picture.
                out.at(x, y)[i] = src + out.at(x, y)[i] * (1 - src);
            }
        }
    return out;
}

// A picture constant over 4 x 4 blocks, so the quarter-size copy is exact.
std::vector<u8> block_picture(int w, int h, u32 seed) {
    // w and h must be multiples of 4. The noise is made at a quarter of the size, and each of its
    // pixels is then repeated over a 4 x 4 block.
    const std::vector<u8> n = noise_picture(w / 4, h / 4, seed);
    std::vector<u8> px((size_t)w * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
                px[((size_t)y * w + x) * 4 + c] = n[((size_t)(y / 4) * (w / 4) + x / 4) * 4 + c];
    return px;
}

TEST(PfxBloom, MatchesTheCpuPortAndFollowsTheStrength) {
    Teardown t;
    const int W = 64, H = 48;
    setup(W, H);
    // The mask class on 4 x 4-aligned boxes; the source span equals the rectangle, row for row
    // flipped (the window's top is the source's first row).
    const Box span{200, 100, 200 + W, 100 + H};
    // Aligned to the blocks so that the mask is constant within each one. The mask taps of the
    // bright pass fall on texel edges, and with this alignment either neighbour gives the same
    // answer.
    const std::vector<Box> boxes = {{200, 100, 232, 124}, {240, 120, 264, 148}};
    GLint tw = 0, th = 0;
    stencil_boxes(boxes, &tw, &th);
    Img mask(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Row 0 of the window picture is its bottom and reads source row 100 + 47 = 147; the
            // top row 47 reads source row 100.
            const int sx = span.x0 + x, sy = span.y0 + (H - 1 - y);
            for (const Box &b : boxes)
                if (sx >= b.x0 && sx < b.x1 && sy >= b.y0 && sy < b.y1) mask.at(x, y)[0] = 1.0f;
        }
    const std::vector<u8> pic = block_picture(W, H, 11);
    const Img cpu_pic = from_bytes(pic, W, H);
    // Zero comes last, so the slot must go off after it has been running, not merely start off.
    for (const float strength : {1.0f, 1.5f, 0.0f}) {
        gl_renderer_set_bloom(strength);
        // With no user chain set, bloom alone asks for the mask, and it does so only at a strength
        // above zero.
        ASSERT_EQ(pfx_mask_wanted(), strength > 0 ? 1 : 0);
        put_picture(pic, W, H);
        postfx_note_source(s_hr_fbo, s_hr_tex, (float)tw, (float)th, span.x0, span.y0, W, H);
        const u64 runs = pfx_bloom_present_count();
        postfx_present(1, 1, 0, 0, W, H);
        const std::vector<u8> px = window_pixels(W, H);
        if (strength == 0.0f) {
            EXPECT_EQ(px, no_alpha(pic)) << "strength 0 leaves the slot off";
            EXPECT_EQ(pfx_bloom_present_count(), runs);
            continue;
        }
        EXPECT_EQ(pfx_bloom_present_count(), runs + 1);
        // The threshold is asked from the renderer, so the port follows it if the setting changes.
        const Img want = bloom_cpu(cpu_pic, mask, strength, pfx_bloom_threshold());
        EXPECT_TRUE(close_to(px, want)) << "strength " << strength;
        // Something glowed, and nothing outside the mask changed.
        int changed = 0;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t i = ((size_t)y * W + x) * 4 + c;
                    if (mask.at(x, y)[0] < 0.5f) {
                        // Exact equality, not the tolerance of close_to: outside the mask the pass
                        // may not touch a single byte.
                        ASSERT_EQ(px[i], pic[i]) << x << "," << y;
                    }
                    changed += px[i] != pic[i];
                }
        // Without this, a bloom that drew nothing could pass when the expected glow is faint
        // enough for close_to.
        EXPECT_GT(changed, 100) << strength;
    }
}

// The FXAA pass on the CPU, sample for sample as the shader takes them.
Img fxaa_cpu(const Img &pic, int quality) {
    Img out(pic.w, pic.h);
    const float tx = 1.0f / pic.w, ty = 1.0f / pic.h;
    auto luma = [](const float c[3]) { return 0.299f * c[0] + 0.587f * c[1] + 0.114f * c[2]; };
    // The luma at a point in texture coordinates, through the linear filter, so points between
    // texels give blends as on the GPU.
    auto at = [&](float u, float v) {
        float c[3];
        pic.linear(u, v, c);
        return luma(c);
    };
    for (int y = 0; y < pic.h; ++y)
        for (int x = 0; x < pic.w; ++x) {
            const float u = (x + 0.5f) * tx, v = (y + 0.5f) * ty;
            float centre[3];
            pic.linear(u, v, centre);
            float *o = out.at(x, y);
            const float M = luma(centre);
            // v grows upwards because row 0 is the bottom, so N is at v + ty.
            const float N = at(u, v + ty), S = at(u, v - ty), E = at(u + tx, v), Wl = at(u - tx, v);
            const float lmax = std::max(M, std::max(std::max(N, S), std::max(E, Wl)));
            const float lmin = std::min(M, std::min(std::min(N, S), std::min(E, Wl)));
            const float range = lmax - lmin;
            const float threshold = quality ? 0.0417f : 0.0625f;
            // Low contrast leaves the pixel as it is. The relative limit takes over in bright
            // areas: at lmax = 0.8 it is 0.1, above both fixed thresholds. It also ensures that
            // range is above zero for the division further down.
            if (range < std::max(threshold, 0.125f * lmax)) {
                o[0] = centre[0], o[1] = centre[1], o[2] = centre[2];
                continue;
            }
            const float NW = at(u - tx, v + ty), NE = at(u + tx, v + ty), SW = at(u - tx, v - ty),
                        SE = at(u + tx, v - ty);
            // Second differences taken along rows measure how much the luma bends from column to
            // column; the vertical sum does the same along columns. The line through the pixel
            // itself counts twice.
            const float horizontal =
                std::fabs(NW + NE - 2 * N) + 2 * std::fabs(Wl + E - 2 * M) + std::fabs(SW + SE - 2 * S);
            const float vertical =
                std::fabs(NW + SW - 2 * Wl) + 2 * std::fabs(N + S - 2 * M) + std::fabs(NE + SE - 2 * E);
            // Despite the pairing of names, horz selects N and S as the pair to compare and a walk
            // along the row. A tie goes to this case.
            const bool horz = horizontal >= vertical;
            const float l1 = horz ? S : Wl, l2 = horz ? N : E;
            const float g1 = std::fabs(l1 - M), g2 = std::fabs(l2 - M);
            const bool first = g1 >= g2;
            // Signed step of one texel towards the neighbour that differs more: down or left when
            // first holds, else up or right.
            const float across = (first ? -1.0f : 1.0f) * (horz ? ty : tx);
            const float local = 0.5f * ((first ? l1 : l2) + M);
            const float gthreshold = 0.25f * std::max(g1, g2);
            // Half a texel towards that neighbour, the linear fetch returns the mean of both
            // sides. The walk follows this line, where local is the value expected while the edge
            // continues unchanged.
            float eu = u, ev = v;
            if (horz)
                ev += 0.5f * across;
            else
                eu += 0.5f * across;
            const float au = horz ? tx : 0.0f, av = horz ? 0.0f : ty;
            float p1u = eu - au, p1v = ev - av, p2u = eu + au, p2v = ev + av;
            float d1 = at(p1u, p1v) - local, d2 = at(p2u, p2v) - local;
            // An end is found where the value has moved away from local by a quarter of the larger
            // gradient. Each direction stops by itself, and the loop ends early when both have
            // stopped.
            bool end1 = std::fabs(d1) >= gthreshold, end2 = std::fabs(d2) >= gthreshold;
            const int steps = quality ? 12 : 8;
            for (int i = 1; i < steps && !(end1 && end2); ++i) {
                // The steps widen with distance: 1, then three of 1.5, three of 2, then 4. With
                // the first sample at 1, eight steps reach 12.5 texels and twelve reach 28.5. A
                // direction without an end stays at its last point.
                const float k = i < 2 ? 1.0f : (i < 5 ? 1.5f : (i < 8 ? 2.0f : 4.0f));
                if (!end1) {
                    p1u -= au * k, p1v -= av * k;
                    d1 = at(p1u, p1v) - local;
                    end1 = std::fabs(d1) >= gthreshold;
                }
                if (!end2) {
                    p2u += au * k, p2v += av * k;
                    d2 = at(p2u, p2v) - local;
                    end2 = std::fabs(d2) >= gthreshold;
                }
            }
            const float dist1 = horz ? u - p1u : v - p1v;
            const float dist2 = horz ? p2u - u : p2v - v;
            const bool near1 = dist1 < dist2;
            const float nearest = near1 ? dist1 : dist2;
            const float near_delta = near1 ? d1 : d2;
            // The pixel moves only if the luma at the nearer end leaves local on the other side
            // than the pixel itself. With distances 1 and 3 the shift is 0.5 - 1 / 4 = 0.25 texel,
            // and it fades to 0 towards the middle of the edge.
            const float edge =
                ((near_delta < 0.0f) != (M - local < 0.0f)) ? 0.5f - nearest / (dist1 + dist2) : 0.0f;
            // Direct neighbours count twice and corners once, 8 + 4 = 12 weights. A pixel far from
            // this mean is a lone dot or thin line, which the edge search alone would miss.
            const float avg = (2 * (N + S + E + Wl) + NE + NW + SE + SW) / 12.0f;
            float sp = std::min(std::max(std::fabs(avg - M) / range, 0.0f), 1.0f);
            // Smoothstep, then squared and scaled, so small deviations hardly count and the shift
            // never exceeds 0.75 texel.
            sp = (3 - 2 * sp) * sp * sp;
            sp = 0.75f * sp * sp;
            const float offset = std::max(edge, sp);
            float su = u, sv = v;
            if (horz)
                sv += offset * across;
            else
                su += offset * across;
            // The colour is the picture read once more at the shifted place; the linear filter
            // does the actual blending with the neighbour.
            pic.linear(su, sv, o);
        }
    return out;
}

TEST(PfxFxaa, EdgesMatchTheCpuPortAndFlatAreasStayExact) {
    Teardown t;
    const int W = 48, H = 32;
    setup(W, H);
    auto picture = [&](int kind) {
        std::vector<u8> px((size_t)W * H * 4);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // Kind 0 splits the picture at column 24. Kind 1 moves the border two columns for
                // every three rows: bright from column 4 in row 0 and from column 25 in row 31.
                // Kind 2 has no bright side.
                const bool bright = kind == 0 ? x >= W / 2 : kind == 1 ? 3 * x > 2 * y + 10 : false;
                u8 *p = &px[((size_t)y * W + x) * 4];
                p[0] = bright ? 230 : 30, p[1] = bright ? 200 : 40,
                p[2] = kind == 2 ? 120 : (bright ? 90 : 20);
                p[3] = 255;
            }
        return px;
    };
    const char *kinds[] = {"vertical edge", "diagonal edge", "flat"};
    for (int mode : {1, 2}) {
        gl_renderer_set_post_aa(mode);
        for (int kind = 0; kind < 3; ++kind) {
            const std::vector<u8> pic = picture(kind);
            put_picture(pic, W, H);
            const u64 runs = gl_renderer_post_aa_passes();
            postfx_present(1, 1, 0, 0, W, H);
            EXPECT_EQ(gl_renderer_post_aa_passes(), runs + 1);
            const std::vector<u8> px = window_pixels(W, H);
            if (kind == 2) {
                // Without contrast the shader takes its early exit, so the bytes must match
                // exactly and no tolerance is allowed.
                EXPECT_EQ(px, no_alpha(pic)) << "mode " << mode;
                continue;
            }
            // Mode 2 is the higher quality with the lower threshold and twelve steps; mode 1 uses
            // eight.
            const Img want = fxaa_cpu(from_bytes(pic, W, H), mode == 2);
            EXPECT_TRUE(close_to(px, want)) << kinds[kind] << ", mode " << mode;
            // A straight vertical edge has no steps to smooth; the staircase of a diagonal has.
            if (kind == 1) {
                EXPECT_NE(px, no_alpha(pic)) << kinds[kind] << ", mode " << mode << ": the edge was smoothed";
            }
        }
        // Generated frames never run the anti-aliasing slots.
        const u64 runs = gl_renderer_post_aa_passes();
        // Both flags are 0 here, and the pass counter must stand still although the mode is still
        // on.
        postfx_present(0, 0, 0, 0, W, H);
        EXPECT_EQ(gl_renderer_post_aa_passes(), runs);
    }
}

// [SECTION] The wide picture's centre

// Noise over a framebuffer's w x h pixels, and its pixels read back (RGBA, bottom row first).
std::vector<u8> fill_noise(GLuint fbo, int w, int h, u32 seed) {
    // Works like put_picture with a chosen framebuffer as target. The bytes returned are the ones
    // uploaded, and the one-to-one blit makes them the expected contents of fbo.
    const std::vector<u8> px = noise_picture(w, h, seed);
    GLuint tex = 0, src = 0;
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    p_glGenFramebuffers(1, &src);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    p_glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
    glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
    p_glDeleteFramebuffers(1, &src);
    glDeleteTextures(1, &tex);
    return px;
}

std::vector<u8> pixels_of(GLuint fbo, int w, int h) {
    std::vector<u8> px((size_t)w * h * 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    // Packing is set for the read and then returned to GL's default of 4, as with the uploads.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return px;
}

// With the hi-res window at 2x: the centre of a 426-wide surface (margin 53) is the display area
// [x, x + 320) as the window's surfaces hold it: from the one tile that covers it, or, when none
// can, from the tiles over the 1x surface enlarged.
TEST(WideBlitCentre, TheCentreIsTheDisplayAreaFromOneTileOrSeveral) {
    Teardown t;
    ASSERT_TRUE(gltest::ensure_context(1));
    // These globals are changed directly by each case, so their values are kept here and put back
    // at the end of the loop body.
    const int max_dim = s_gl_max_dim, scale = s_out_scale;
    const u64 budget = s_vram_budget;
    struct Case {
        const char *name;
        int x;
        std::vector<std::pair<int, int>> tiles; // made in this order
        u64 budget; // tile bytes: two small tiles fit, one over the whole centre does not
        int tiles_after;
    } cases[] = {{"one tile", 64, {{64, 384}}, 0, 1},
                 {"two tiles over the 1x surface", 0, {{0, 128}, {192, 320}}, 9ull << 19, 2}};
    for (const Case &c : cases) {
        hiw_free_tiles();
        s_hiw = 1, s_out_scale = 2;
        s_gl_max_dim = 16384, s_vram_budget = 0;
        gl_renderer_set_wide_fast(1);
        gputest::reset_gpu(gl_backend_get());
        gl_renderer_restage_vram_after_savestate();
        glb_wide_configure(0, 0);
        // 53 + 320 + 53 = 426: the display area with a margin on either side. The call with zeros
        // before it drops the previous configuration.
        glb_wide_configure(426, 53);
        const GLuint wide = wide_fbo_for(0);
        ASSERT_NE(wide, 0u) << c.name;
        // Set after the wide surface exists, so the limit bears on the tiles made below and not on
        // that surface.
        s_vram_budget = c.budget;
        testing::internal::CaptureStdout();
        bool made = true;
        // Stops at the first tile that cannot be made. The captured output is added to the failure
        // message to say why.
        for (const auto &tc : c.tiles)
            made = made && hiw_ensure(tc.first, tc.second) != nullptr;
        std::string told = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(made) << c.name << ": " << told;
        ASSERT_EQ(s_hiw_n, (int)c.tiles.size()) << c.name;
        GLint hw = 0, hh = 0;
        glBindTexture(GL_TEXTURE_2D, s_hr_tex);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &hw);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &hh);
        glBindTexture(GL_TEXTURE_2D, 0);
        const std::vector<u8> hr = fill_noise(s_hr_fbo, hw, hh, 1);
        // The 1x surface and each tile get noise from a different seed, so a pixel copied from the
        // wrong surface shows up as a mismatch.
        std::vector<std::vector<u8>> tile_px;
        for (int k = 0; k < s_hiw_n; ++k)
            tile_px.push_back(fill_noise(s_hiw_t[k].fbo, (s_hiw_t[k].x1 - s_hiw_t[k].x0) * 2, 1024, 10 + k));
        testing::internal::CaptureStdout();
        wide_blit_center(wide, c.x);
        told = testing::internal::GetCapturedStdout();
        EXPECT_EQ(s_hiw_n, c.tiles_after) << c.name << ": " << told;
        // 852 x 1024 is the wide surface at 2x, 426 columns by 512 rows.
        const std::vector<u8> got = pixels_of(wide, 852, 1024);
        int from_tiles = 0, from_1x = 0;
        for (int Y = 0; Y < 1024; ++Y)
            for (int X = 106; X < 106 + 640; ++X) {
                // The margin of 53 is 106 pixels at 2x, and two pixels share a column: X = 106 and
                // 107 both belong to column c.x.
                const int col = c.x + (X - 106) / 2;
                const u8 *want = nullptr;
                for (int k = 0; k < s_hiw_n && !want; ++k) {
                    const HiwTile &tl = s_hiw_t[k];
                    // Inside a tile the position is in 2x pixels from its own left edge, so the (X
                    // - 106) % 2 part matters: both halves of a column have their own detail
                    // there.
                    if (col >= tl.x0 && col < tl.x1)
                        want = &tile_px[k][((size_t)Y * (tl.x1 - tl.x0) * 2 + (col - tl.x0) * 2 +
                                            (X - 106) % 2) *
                                           4];
                }
                // In the second case the tiles cover columns 0 to 127 and 192 to 319. Columns 128
                // to 191 come from the 1x surface, where a 2 x 2 group of pixels repeats one
                // texel, hence Y / 2 and the bare column.
                if (want)
                    ++from_tiles;
                else
                    want = &hr[((size_t)(Y / 2) * hw + col) * 4], ++from_1x;
                const u8 *p = &got[((size_t)Y * 852 + X) * 4];
                ASSERT_TRUE(p[0] == want[0] && p[1] == want[1] && p[2] == want[2])
                    << c.name << " at " << X << "," << Y << " (column " << col << ")";
            }
        EXPECT_GT(from_tiles, 0) << c.name;
        // The single tile spans exactly 64 to 384, the whole display area, so only the case with a
        // gap can have pixels from the 1x surface.
        if (c.tiles.size() > 1) {
            EXPECT_GT(from_1x, 0) << c.name;
        }
        // The wide surface and the tiles are released while the 2x globals still hold; the saved
        // values return afterwards.
        glb_wide_configure(0, 0);
        hiw_free_tiles();
        s_hiw = 0, s_out_scale = scale;
        s_gl_max_dim = max_dim, s_vram_budget = budget;
        gputest::reset_gpu(nullptr);
    }
    gl_renderer_invalidate_present();
}

// [SECTION] Swaps through the present thread and live uniforms

// Each present's swap hands the slot to the present thread (behind a fence) instead of swapping
// the window on the render thread.
TEST(OsdBezel, WithThePresentThreadTheSwapHandsTheSlotOver) {
    Teardown t;
    setup(320, 240);
    gl_renderer_set_present_thread(1, 3);
    gputest::reset_gpu(gl_backend_get());
    testing::internal::CaptureStdout();
    gr_set_backend(1);
    gl_renderer_restage_vram_after_savestate();
    // Started inside the capture so that its output can explain a failure; the assertion follows
    // once the capture has ended.
    const bool started = gl_renderer_render_thread_start(2) == 1;
    const std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(started) << out;
    ASSERT_EQ(gl_renderer_present_thread_active(), 1) << out;
    // The counters run on across tests, so they are read before and after and only the differences
    // are judged.
    PtStats before{};
    pt_get_stats(&before);
    const u64 swaps = s_swaps_total;
    for (int i = 0; i < 3; ++i) {
        gl_renderer_invalidate_present();
        gl_renderer_present_vram(0, 0, 320, 240, 0, 0);
        gl_renderer_render_thread_frame_boundary();
    }
    // Queued work is finished and the thread stopped before the counters are read again, otherwise
    // a late frame could be missing from them.
    rt_drain();
    gl_renderer_render_thread_stop();
    PtStats after{};
    pt_get_stats(&after);
    EXPECT_EQ(s_swaps_total - swaps, 3u);
    EXPECT_EQ(after.submits - before.submits, 3u);
    // Three slots must be handed over, but how many the present thread shows depends on its own
    // timing, so only one is required.
    EXPECT_GE(after.presents - before.presents, 1u);
    gl_renderer_set_present_thread(0, 3);
    gputest::reset_gpu(nullptr);
}

// A live value replaces the chain's for as many components as the chain declares; a body that
// declares its own uniform gets no second declaration.
TEST(PfxPresent, LiveUniformsAndTheProjection) {
    Teardown t;
    ChainDir d;
    const int W = 96, H = 64;
    setup(W, H);
    for (const bool own : {false, true}) {
        const std::string body =
            std::string(own ? "uniform vec2 u_c;\n" : "") + "void main() { o = vec4(u_c, u_proj.x, 1.0); }\n";
        ASSERT_TRUE(use_chain(d, "pfx 1\npass p\nshader p.glsl\nuniform u_c 0.2 0.4\n", {{"p.glsl", body}}));
        // Also clears the live value that the previous round set for u_c; the chain is then set
        // again, so the first present uses its declared numbers.
        pfx_settings_reset_for_test(); // an empty live table
        ASSERT_TRUE(use_chain(d, "pfx 1\npass p\nshader p.glsl\nuniform u_c 0.2 0.4\n", {{"p.glsl", body}}));
        postfx_present(1, 1, 0, 0, W, H);
        std::vector<u8> px = window_pixels(W, H);
        // 0.2 * 255 = 51 and 0.4 * 255 = 102. The projection's first number is 240 / 256 = 0.9375,
        // and 0.9375 * 255 = 239.06 is stored as 239.
        EXPECT_EQ(px[0], 51) << own;
        EXPECT_EQ(px[1], 102) << own;
        EXPECT_EQ(px[2], 239) << "240 / 256 with no projection published";
        // Four values are given but the chain declares two components, so 0.6 and 0.8 arrive as
        // 153 and 204 and the two ones go unused.
        psx_host_set_post_uniform_for_test("u_c", 0.6f, 0.8f, 1.0f, 1.0f);
        postfx_present(1, 1, 0, 0, W, H);
        px = window_pixels(W, H);
        EXPECT_EQ(px[0], 153) << own;
        EXPECT_EQ(px[1], 204) << own;
    }
    // The other three of the projection's numbers at their defaults: aspect 1.5.
    const char proj[] = "void main() { o = vec4(0.4 * u_proj.y, 0.4 * u_proj.z, u_proj.w / 2.0, 1.0); }\n";
    ASSERT_TRUE(use_chain(d, one_pass_chain("q.glsl"), {{"q.glsl", proj}}));
    postfx_present(1, 1, 0, 0, W, H);
    const std::vector<u8> px = window_pixels(W, H);
    // 51 is 0.2, so the second and third numbers are 0.2 / 0.4 = 0.5 each. The aspect is 96 / 64 =
    // 1.5, halved to fit the 0..1 range: 0.75 * 255 = 191.25, stored as 191.
    EXPECT_EQ(px[0], 51);
    EXPECT_EQ(px[1], 51);
    EXPECT_EQ(px[2], 191);
}

} // namespace
