// The bundled disc on the OpenGL renderer, run to the same blank, each run ending in the
// screenshot the present path writes: plain; with PSX_BLOOM=1 and PSX_POST_SHADER naming an
// inverting chain; with PSX_POST_SHADER naming a chain that does not parse; with bloom and
// geometry correction. Bloom only adds light where the renderer's mask class is set (the demo's
// additive lamp), so the second shot is 255 minus the plain one wherever that mask is empty and
// darker where it is not; the unparsed chain says so and changes nothing; with geometry
// correction the object's faces carry their depths, so the object enters the mask too.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "demo/demo_gl_support.h"
#include "disc_run.h"
#include "gl.h"
#include "gl/present_readback.h"
#include "gl_internal.h"
#include "gpu.h"
#include "gte.h"
#include "host.h"
#include "postfx.h"
#include "support/temp_dir.h"

namespace {

constexpr u32 kShotBlank = 180; // the cube, the spheres and the text are all on screen

struct Shot {
    int w = 0, h = 0;
    std::vector<u8> rgb; // top row first
};

struct RunState {
    std::string name;        // the screenshot's file name under the state folder
    bool want_mask = false;  // read the mask class of the shot's present
    bool geometry = false;   // geometry correction on from the first blank
    std::vector<u8> mask;    // R8, top row first
    int mask_w = 0, mask_h = 0;
    u32 shot_seq = 0;
};
RunState s_run;

void present_blank(u32 n) {
    if (n == 1 && s_run.geometry) gte_geometry_correction_set(1);
    GpuDisplayInfo info;
    if (!gltest::window_at_twice_the_display(&info)) return;
    if (n == kShotBlank) {
        s_run.shot_seq = present_shot_seq();
        ASSERT_EQ(present_shot_request(s_run.name.c_str()), 1);
    }
    gl_renderer_invalidate_present();
    gl_renderer_present_vram(info.display_x, info.display_y, info.width, info.height, 0, 0);
    if (n != kShotBlank || !s_run.want_mask) return;
    const GLuint tex = postfx_mask_texture();
    if (!tex) return;
    glBindTexture(GL_TEXTURE_2D, tex);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &s_run.mask_w);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &s_run.mask_h);
    std::vector<u8> rows((size_t)s_run.mask_w * s_run.mask_h);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, rows.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    s_run.mask.resize(rows.size());
    for (int y = 0; y < s_run.mask_h; ++y)
        std::copy_n(&rows[(size_t)(s_run.mask_h - 1 - y) * s_run.mask_w], s_run.mask_w,
                    &s_run.mask[(size_t)y * s_run.mask_w]);
}

void set_env(const char *name, const char *value) {
    if (value) setenv(name, value, 1);
    else unsetenv(name);
}

// One run to the shot with these overrides, the effect settings applied as the program's start-up
// applies them (no bloom, no chain configured); what the settings printed comes back in `out`.
Shot run_to_shot(const testsupport::TempDir &dir, const std::string &name, const char *bloom,
                 const char *chain, bool want_mask, std::string *out, bool geometry = false) {
    set_env("PSX_BLOOM", bloom);
    set_env("PSX_POST_SHADER", chain);
    pfx_settings_reset_for_test();
    testing::internal::CaptureStdout();
    gl_renderer_set_post_aa(0);
    gl_renderer_set_bloom(0.0f);
    gl_renderer_set_post_shader("");
    *out = testing::internal::GetCapturedStdout();

    s_run = RunState{};
    s_run.name = name;
    s_run.want_mask = want_mask;
    s_run.geometry = geometry;
    present_shot_set_state_dir(dir.path().string().c_str());
    DiscRunOptions o = short_demo_options(dir);
    o.opengl = true;
    o.max_vblanks = kShotBlank;
    o.on_vblank = present_blank;
    const DiscRunResult r = rundisc_run(o);
    gte_geometry_correction_set(0);
    EXPECT_TRUE(r.booted) << r.error;
    EXPECT_TRUE(r.stopped) << name;
    EXPECT_NE(present_shot_seq(), s_run.shot_seq) << name << ": no screenshot was taken";
    EXPECT_EQ(present_shot_ok(), 1) << name;

    Shot s;
    std::ifstream f(dir.path() / "screenshots" / name, std::ios::binary);
    const std::vector<u8> png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    int channels = 0;
    u8 *px = stbi_load_from_memory(png.data(), (int)png.size(), &s.w, &s.h, &channels, 3);
    EXPECT_NE(px, nullptr) << name << ": " << (px ? "" : stbi_failure_reason());
    if (px) s.rgb.assign(px, px + (size_t)s.w * s.h * 3);
    stbi_image_free(px);
    return s;
}

TEST(DiscShots, BloomWithAnInvertChainAndAChainThatDoesNotParse) {
    testsupport::TempDir dir;
    {
        std::ofstream(dir.path() / "invert.glsl")
            << "void main() { o = vec4(1.0 - texelFetch(u_tex, ivec2(gl_FragCoord.xy) - u_org, 0).rgb, 1.0); }\n";
        std::ofstream(dir.path() / "invert.pfx") << "pfx 1\npass invert\nshader invert.glsl\ninput u_tex source\n";
        std::ofstream(dir.path() / "broken.pfx") << "pfx 1\npass a\nshader invert.glsl\nwobble 3\n";
    }
    const std::string invert = (dir.path() / "invert.pfx").string(), broken = (dir.path() / "broken.pfx").string();
    std::string out;

    const Shot plain = run_to_shot(dir, "plain.png", nullptr, nullptr, false, &out);
    ASSERT_GT(plain.w, 0);
    EXPECT_EQ(out, "");

    const Shot glow = run_to_shot(dir, "bloom_invert.png", "1", invert.c_str(), true, &out);
    EXPECT_NE(out.find("velkaroth: post shader '" + invert + "' (1 passes)"), std::string::npos) << out;
    ASSERT_EQ(glow.w, plain.w);
    ASSERT_EQ(glow.h, plain.h);
    ASSERT_EQ(s_run.mask_w, plain.w) << "the mask covers the window";
    ASSERT_EQ(s_run.mask_h, plain.h);
    int masked = 0, brighter = 0, off = 0;
    std::string first;
    for (int y = 0; y < plain.h; ++y)
        for (int x = 0; x < plain.w; ++x) {
            const bool in_mask = s_run.mask[(size_t)y * plain.w + x] >= 128;
            masked += in_mask;
            bool lit = false;
            for (int c = 0; c < 3; ++c) {
                const size_t i = ((size_t)y * plain.w + x) * 3 + c;
                const int want = 255 - plain.rgb[i], got = glow.rgb[i];
                // Outside the mask exactly the complement; inside it the glow can only brighten.
                const bool ok = in_mask ? got <= want : got == want;
                lit |= got < want;
                if (!ok && off++ < 3)
                    first += " (" + std::to_string(x) + "," + std::to_string(y) + ")c" + std::to_string(c) + " " +
                             std::to_string(got) + " want " + std::to_string(want);
            }
            brighter += lit;
        }
    std::printf("bloom and invert: %d of %d pixels in the mask, %d of them lit\n", masked, plain.w * plain.h,
                brighter);
    EXPECT_EQ(off, 0) << first;
    // The demo's additive lamp is in the mask and bright enough to glow: the picture changes exactly there.
    EXPECT_GT(masked, 0) << "nothing drawn entered the mask";
    EXPECT_EQ(brighter, masked) << "bloom left masked pixels unlit";

    const Shot same = run_to_shot(dir, "broken.png", nullptr, broken.c_str(), false, &out);
    EXPECT_NE(out.find("velkaroth: post effect '" + broken + "' not loaded: line "), std::string::npos) << out;
    EXPECT_EQ(same.w, plain.w);
    EXPECT_EQ(same.h, plain.h);
    EXPECT_TRUE(same.rgb == plain.rgb) << "a chain that does not parse changes nothing";

    run_to_shot(dir, "bloom_geometry.png", "1", nullptr, true, &out, true);
    ASSERT_EQ(s_run.mask.size(), (size_t)plain.w * plain.h);
    int object = 0;
    for (u8 m : s_run.mask)
        object += m >= 128;
    std::printf("bloom with geometry correction: %d pixels in the mask\n", object);
    EXPECT_GT(object, 10 * masked) << "the object's faces did not enter the mask";

    set_env("PSX_BLOOM", nullptr);
    set_env("PSX_POST_SHADER", nullptr);
    pfx_settings_reset_for_test();
    gl_renderer_set_display_aspect(4, 3);
}

} // namespace
