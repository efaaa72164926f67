// The demo disc drawn by the OpenGL renderer at 1x with a one-texture pack, against the software
// rasteriser drawing the same texels from VRAM. A dumping run names the object's 64x64 15-bit
// texture; the pack holds one replacement of that size whose texels are the original's colours
// inverted (opaque, on 5-bit steps, no semi-transparency bit). The oracle run paints those texels
// into VRAM over the texture whenever VRAM holds what the game uploaded. The displayed frames are
// compared pixel by pixel with the rule of the GL-against-software demo test (a pixel far from
// every software pixel around it counts, and at most 0.5 % of the frame may), "far" widened for
// the replacement's modulation: GL multiplies its colour by the vertex colour unquantised, where
// the rasteriser floors the vertex colour to 5 bits and the product to a step, so GL's channel
// may lie up to three steps above the rasteriser's (31 x 7 / 128 from the floored vertex colour,
// under one from the floored product, a half from rounding) and one below. With the replacement
// left out of the pack some 7,000 pixels of each frame break that rule.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "demo_gl_support.h"
#include "disc_run.h"
#include "gl.h"
#include "gpu.h"
#include "present.h"
#include "support/temp_dir.h"
#include "textures.h"
#include "texupload_pack.h"

namespace {

namespace fs = std::filesystem;

constexpr u16 kTexX = 640, kTexY = 0, kTexSize = 64; // where the demo uploads the object's texture
constexpr int kW = 320, kH = 240;

// The displayed 320 x 240 picture at each blank, as VRAM words.
using Frame = std::vector<u16>;
std::vector<Frame> *s_frames;

void keep_frame(u32) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const u16 *v = gpu_get_vram();
    Frame f((size_t)kW * kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            f[(size_t)y * kW + x] =
                v[(size_t)((info.display_y + y) & 511) * 1024 + ((info.display_x + x) & 1023)];
    s_frames->push_back(std::move(f));
}

// GL's picture: with a replacement session the CPU copy of VRAM is not GL's, so the displayed
// rectangle is read from GL's own VRAM image, which at 1x is the picture.
void keep_gl_frame(u32) {
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    Frame f((size_t)kW * kH);
    if (!gl_renderer_fbo_peek(info.display_x, info.display_y, kW, kH, f.data())) f.assign(f.size(), 0xFFFF);
    s_frames->push_back(std::move(f));
}

// The texture as uploaded (its hash) and the replacement's texels.
u64 s_hash;
std::vector<u16> s_replacement;

u64 texture_hash() {
    return texupload_hash_rect(gpu_get_vram(), TEXUPLOAD_VRAM_HALFWORDS, kTexX, kTexY, kTexSize, kTexSize);
}

// The oracle: wherever VRAM holds the uploaded texture at a blank, the replacement's texels.
void paint_and_keep(u32 n) {
    if (texture_hash() == s_hash) {
        u16 *v = gpu_get_vram();
        for (u32 y = 0; y < kTexSize; ++y)
            for (u32 x = 0; x < kTexSize; ++x)
                v[(kTexY + y) * 1024u + kTexX + x] = s_replacement[y * kTexSize + x];
    }
    keep_frame(n);
}

u16 inverted(u16 w) {
    const u16 c = u16(~w & 0x7FFF);
    return c ? c : 0x0421; // never the transparent word
}

u8 expand5(u32 c) { return u8((c * 255 + 15) / 31); }

// GL's pixel a off the rasteriser's b by more than the modulation allows, or in its mask bit.
bool far_apart(u16 a, u16 b) { return channels_apart(a, b, 1, 3); }

// Pixels of g far from every pixel of s around them.
u32 far_pixels(const Frame &g, const Frame &s) {
    u32 n = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && nx < kW && ny >= 0 && ny < kH)
                        near = !far_apart(g[(size_t)y * kW + x], s[(size_t)ny * kW + nx]);
                }
            n += !near;
        }
    return n;
}

TEST(DemoGl, AOneTexturePackDrawsItsReplacement) {
    testsupport::TempDir dir;
    char err[512];
    const fs::path pack = dir.path() / "pack";

    // The software run with a dumping session that dumps 15-bit textures: the plain frames and
    // the texture's dump.
    std::vector<Frame> plain, oracle, gl;
    s_frames = &plain;
    fs::create_directories(pack);
    std::FILE *f = std::fopen((pack / "config.yaml").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("DumpC16Textures: true\n", f);
    ASSERT_EQ(std::fclose(f), 0);
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 0, 1, err, sizeof err), 1) << err;
    DiscRunOptions o = short_demo_options(dir);
    o.on_vblank = keep_frame;
    const DiscRunResult a = rundisc_run(o);
    gpu_hd_textures_shutdown();
    ASSERT_TRUE(a.booted) << a.error;
    s_hash = texture_hash();
    const u16 *v = gpu_get_vram();
    std::vector<u16> original(kTexSize * kTexSize);
    for (u32 y = 0; y < kTexSize; ++y)
        for (u32 x = 0; x < kTexSize; ++x)
            original[y * kTexSize + x] = v[(kTexY + y) * 1024u + kTexX + x];
    std::string name;
    for (const auto &e : fs::recursive_directory_iterator(pack / "dumps")) {
        TexuploadKey k;
        if (texupload_parse_name(e.path().stem().string().c_str(), &k) && k.format == TEXUPLOAD_C16 &&
            k.hash == s_hash && k.width == kTexSize && k.height == kTexSize)
            name = e.path().filename().string();
    }
    ASSERT_FALSE(name.empty()) << "no dump of the object's texture";
    fs::remove_all(pack);

    // The pack: that one name, the inverted texels at 1x.
    s_replacement.resize(original.size());
    std::vector<u8> rgba(original.size() * 4);
    for (size_t i = 0; i < original.size(); ++i) {
        const u16 c = s_replacement[i] = inverted(original[i]);
        const u8 px[4] = {expand5(c & 31), expand5(c >> 5 & 31), expand5(c >> 10 & 31), 255};
        std::copy(px, px + 4, &rgba[i * 4]);
    }
    fs::create_directories(pack / "replacements");
    f = std::fopen((pack / "replacements" / name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const int wrote = png_write_channels(f, rgba.data(), kTexSize, kTexSize, 4);
    ASSERT_EQ(std::fclose(f) == 0 && wrote == 1, true);

    s_frames = &oracle;
    o = short_demo_options(dir);
    o.on_vblank = paint_and_keep;
    ASSERT_TRUE(rundisc_run(o).booted);

    s_frames = &gl;
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err), 1) << err;
    o = short_demo_options(dir);
    o.opengl = true;
    o.on_vblank = keep_gl_frame;
    const DiscRunResult b = rundisc_run(o);
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    gpu_hd_textures_shutdown();
    ASSERT_TRUE(b.booted) << b.error;
    ASSERT_EQ(gl.size(), oracle.size());
    ASSERT_EQ(plain.size(), oracle.size());
    EXPECT_GT(d.applied_draws, 0u);

    // The blanks the texture is on screen: the oracle's frame is far from the plain one. Each of
    // them on GL is within the rule of the oracle's.
    u32 shown = 0, worst = 0, worst_blank = 0;
    std::string report;
    for (size_t i = 0; i < oracle.size(); ++i) {
        if (far_pixels(oracle[i], plain[i]) < 500) continue;
        ++shown;
        const u32 n = far_pixels(gl[i], oracle[i]);
        report += " " + std::to_string(i + 1) + ":" + std::to_string(n);
        if (n > worst) worst = n, worst_blank = (u32)i + 1;
    }
    std::printf("replacement drawn on GL at 1x on %u blanks (blank:pixels far from the oracle's):%s\n", shown,
                report.c_str());
    EXPECT_GE(shown, 50u) << "the texture is on screen for most of the scene";
    EXPECT_LE(worst, (u32)kW * kH / 200) << "at blank " << worst_blank;
}

} // namespace
