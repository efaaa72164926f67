// The session driven through the real GPU model and its software renderer: a 4-bit texture and
// its palette uploaded by GP0 packets, a textured rectangle drawn, the dump moved into the pack,
// the same packets sent again, and the replacement handed back pixel for pixel, from the GL
// cache, carried over a reload and lost to a fill. Then a failed dump write that blocks nothing.
#include <chrono>
#include <thread>

#include "gpu.h"
#include "hd_session_state.h"
#include "texture_image.h"
#include "textures_test_support.h"

namespace {

using namespace textest;
namespace plat = Velkaroth::platform;

std::vector<std::string> s_log;
std::map<std::pair<u64, u64>, std::pair<u32, u32>> s_cached;

const hdtex::RendererServices kFake = {
    [](int on) { s_log.push_back(on ? "mode 1" : "mode 0"); },
    [] { s_log.push_back("clear"); },
    [](u64 key, u64 generation, u32 *w, u32 *h) {
        const auto it = s_cached.find({key, generation});
        if (it == s_cached.end()) return 0;
        *w = it->second.first;
        *h = it->second.second;
        return 1;
    },
    [](const char *label) { s_log.push_back(std::string("sync ") + label); },
};

constexpr u16 kTpage = 10; // 4-bit texture page at column 640
constexpr u16 kClutY = 480;
const i32 kBox[4] = {0, 0, 63, 31}; // what a 64 x 32 sprite at UV (0, 0) samples

u32 xy(int x, int y) { return u32(x & 0xFFFF) | u32(y & 0xFFFF) << 16; }

void gp0(std::initializer_list<u32> words) {
    for (u32 w : words)
        gpu_write_gp0(w);
}

void upload(int x, int y, int w, int h, const std::vector<u16> &px) {
    gp0({0xA0000000u, xy(x, y), xy(w, h)});
    for (size_t i = 0; i < px.size(); i += 2)
        gpu_write_gp0(px[i] | u32(i + 1 < px.size() ? px[i + 1] : 0) << 16);
}

u16 clut_colour(u32 i) { return u16((i * 2 + 1) | (31 - i) << 5 | (i * 3 % 32) << 10); }
u32 texel(u32 x, u32 y) { return (x * 3 + y * 5) & 15; }

// The palette, the texture (16 halfwords x 32 lines of 4-bit texels), the draw mode and the sprite.
void send_texture() {
    std::vector<u16> clut(16);
    for (u32 i = 0; i < 16; ++i)
        clut[i] = clut_colour(i);
    upload(0, kClutY, 16, 1, clut);
    std::vector<u16> tex(16 * 32);
    for (u32 y = 0; y < 32; ++y)
        for (u32 hx = 0; hx < 16; ++hx) {
            u16 v = 0;
            for (u32 k = 0; k < 4; ++k)
                v = u16(v | texel(hx * 4 + k, y) << (4 * k));
            tex[y * 16 + hx] = v;
        }
    upload(640, 0, 16, 32, tex);
}

void draw_sprite() {
    gp0({0xE1000000u | kTpage, 0x65808080u, xy(0, 300), u32(kClutY << 6) << 16, xy(64, 32)});
}

u8 expand5(u32 c) { return u8((c * 255 + 15) / 31); }

class SessionGpu : public ::testing::Test {
  protected:
    void SetUp() override {
        s_log.clear();
        s_cached.clear();
        hdtex::set_renderer_for_test(&kFake);
        gr_install_backend_for_test(nullptr);
        gpu_init();
        gp0({0xE3000000u, 0xE4000000u | 511u << 10 | 1023u, 0xE5000000u});
    }
    void TearDown() override {
        gpu_hd_textures_shutdown();
        hdtex::set_renderer_for_test(nullptr);
        plat::set_file_fault_hook(nullptr);
    }
    int configure(const fs::path &folder, int replacements, int dump) {
        return gpu_hd_textures_configure(folder.c_str(), replacements, dump, err, sizeof err);
    }
    // Acquires until the decode is ready (acquire never waits itself).
    int acquire(GpuHdTextureImage &img, bool gl = false) {
        for (int i = 0; i < 2000; ++i) {
            const int r = gl ? gpu_hd_textures_acquire_gl_draw(kTpage, 0, kClutY, kBox, 0, 0, &img)
                             : gpu_hd_textures_acquire_draw_for_test(kTpage, 0, kClutY, kBox, 0, 0, &img);
            if (r) return r;
            if (!hdtex::s_state.session || !hdtex::s_state.session->stats.matched_draws) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }
    static std::vector<fs::path> pngs(const fs::path &dir) {
        std::vector<fs::path> out;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            if (e.path().extension() == ".png") out.push_back(e.path());
        return out;
    }

    testsupport::TempDir tmp;
    char err[512] = {};
};

TEST_F(SessionGpu, DumpedTexturesComeBackPixelForPixelUntilAFillCoversThem) {
    const fs::path pack = tmp.path() / "pack";
    ASSERT_EQ(configure(pack, 0, 1), 1) << err;
    send_texture();
    draw_sprite();
    gpu_hd_textures_set_dump_enabled(0); // writes what was used
    const std::vector<fs::path> dumped = pngs(pack / "dumps");
    ASSERT_EQ(dumped.size(), 1u);
    fs::rename(dumped[0], pack / "replacements" / dumped[0].filename());

    // The dump as the draw showed it: every texel through the palette, opaque.
    DecodedTextureImage png;
    std::string why;
    const std::vector<uint8_t> bytes = slurp_bytes(pack / "replacements" / dumped[0].filename());
    ASSERT_TRUE(texture_image_decode(bytes.data(), bytes.size(), u64(1) << 26, png, why)) << why;
    ASSERT_EQ(png.width, 64u);
    ASSERT_EQ(png.height, 32u);
    for (u32 y = 0; y < 32; ++y)
        for (u32 x = 0; x < 64; ++x) {
            const u16 c = clut_colour(texel(x, y));
            const u8 *p = &png.pixels[(y * 64 + x) * 4];
            ASSERT_EQ(p[0], expand5(c & 31)) << x << "," << y;
            ASSERT_EQ(p[1], expand5(c >> 5 & 31));
            ASSERT_EQ(p[2], expand5(c >> 10 & 31));
            ASSERT_EQ(p[3], 255);
        }

    ASSERT_EQ(configure(pack, 1, 0), 1) << err;
    GpuHdTextureImage img{};
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(kTpage, 0, kClutY, kBox, 0, 0, &img), 0)
        << "nothing uploaded yet";
    send_texture();
    ASSERT_EQ(acquire(img), 1);
    EXPECT_EQ(img.kind, 2);
    EXPECT_EQ(img.generation, hdtex::generation());
    EXPECT_EQ(img.origin_x, 0);
    EXPECT_EQ(img.origin_y, 0);
    EXPECT_EQ(img.native_w, 64u);
    EXPECT_EQ(img.native_h, 32u);
    ASSERT_EQ(img.width, 64u);
    ASSERT_EQ(img.height, 32u);
    ASSERT_EQ(img.row_bytes, 256u);
    ASSERT_NE(img.pixels, nullptr);
    EXPECT_EQ(std::memcmp(img.pixels, png.pixels.data(), png.pixels.size()), 0);
    const u64 key = img.key;
    gpu_hd_textures_release_image(&img);
    EXPECT_EQ(img.lease, nullptr);

    // The same draw again is answered from the pack's fast match cache.
    TexuploadPack *tp = hdtex::s_state.session->texupload_pack;
    const u64 hits = tp->fast_match_hits;
    ASSERT_EQ(acquire(img), 1);
    EXPECT_GT(tp->fast_match_hits, hits);
    gpu_hd_textures_release_image(&img);

    // Held in the renderer's cache under this generation: no pixels, the cached size.
    s_cached[{key, hdtex::generation()}] = {128, 64};
    ASSERT_EQ(acquire(img, true), 1);
    EXPECT_EQ(img.pixels, nullptr);
    EXPECT_EQ(img.width, 128u);
    EXPECT_EQ(img.row_bytes, 512u);
    gpu_hd_textures_release_image(&img);

    // A reload keeps the tracking; the new generation misses the cache and gets pixels again.
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    ASSERT_EQ(acquire(img, true), 1);
    EXPECT_NE(img.pixels, nullptr);
    gpu_hd_textures_release_image(&img);

    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.replacement_count, 1u);
    EXPECT_GE(d.matched_draws, 1u);
    EXPECT_EQ(d.ready_draws, 1u);

    // A fill over the texture: the draw no longer matches.
    gp0({0x02000000u, xy(640, 0), xy(16, 32)});
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(kTpage, 0, kClutY, kBox, 0, 0, &img), 0);
    EXPECT_EQ(img.lease, nullptr);

    // Another folder with the same replacement starts with nothing tracked.
    const fs::path other = tmp.path() / "other";
    fs::create_directories(other / "replacements");
    fs::copy_file(pack / "replacements" / dumped[0].filename(),
                  other / "replacements" / dumped[0].filename());
    send_texture();
    ASSERT_EQ(configure(other, 1, 0), 1) << err;
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(kTpage, 0, kClutY, kBox, 0, 0, &img), 0);
    send_texture();
    EXPECT_EQ(acquire(img), 1);
    gpu_hd_textures_release_image(&img);
}

int fail_writes(plat::FileStep step, const fs::path &) { return step == plat::FileStep::write ? ENOSPC : 0; }

TEST_F(SessionGpu, AFailedDumpWriteIsReportedOnceAndBlocksNothing) {
    const fs::path pack = tmp.path() / "pack";
    ASSERT_EQ(configure(pack, 0, 1), 1) << err;
    plat::set_file_fault_hook(fail_writes);
    testing::internal::CaptureStderr();
    send_texture();
    draw_sprite();
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err; // the old session's flush fails
    ASSERT_EQ(configure(pack, 0, 1), 1) << err;
    gpu_hd_textures_set_dump_enabled(0);
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gpu_hd_textures_dump_enabled(), 0);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("velkaroth: texture pack: ", 0), 0u) << out;
    EXPECT_TRUE(pngs(pack / "dumps").empty());
    for (const auto &e : fs::recursive_directory_iterator(pack))
        EXPECT_EQ(e.path().filename().string().find(".partial-"), std::string::npos) << e.path();
}

// A dumps folder that is a link leads out of the pack: nothing is written through it, and the
// refusal is said once, naming the folder, however many textures wanted dumping.
TEST_F(SessionGpu, ALinkedDumpsFolderIsRefusedOnceByName) {
    const fs::path pack = tmp.path() / "pack", outside = tmp.path() / "outside";
    fs::create_directories(pack / "replacements");
    fs::create_directories(outside);
    fs::create_symlink(outside, pack / "dumps");
    ASSERT_EQ(configure(pack, 0, 1), 1) << err;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) {
        send_texture();
        draw_sprite();
        gpu_hd_textures_set_dump_enabled(0);
        gpu_hd_textures_set_dump_enabled(1);
    }
    gpu_hd_textures_shutdown();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("velkaroth: texture pack: ", 0), 0u) << out;
    EXPECT_NE(out.find("\"" + (pack / "dumps").string() + "\" is a symbolic link"), std::string::npos) << out;
    EXPECT_TRUE(fs::is_empty(outside));
}

} // namespace
