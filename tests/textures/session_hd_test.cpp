// The session over a hash-named pack named by the Python reference, driven through the real GPU
// model: uploads by GP0 packets are tracked and matched, the image comes back pixel for pixel with
// the draw's origin, the residency blob restores the tracking and refuses what is not its own, restage
// re-tracks what VRAM still holds, a reload keeps the tracking, and the recent uploads keep
// their bounds.
#include <chrono>
#include <thread>

#include "gpu.h"
#include "hd_session_state.h"
#include "textures_test_support.h"

namespace {

using namespace textest;

// The lookup reports a miss for any key, so this renderer never claims to hold an image already.
const hdtex::RendererServices kQuiet = {[](int) {}, [] {}, [](u64, u64, u32 *, u32 *) { return 0; },
                                        [](const char *) {}};

// Packs two coordinates, or a width and height, into one GP0 word with the first in the low half:
// xy(16, 32) is 0x00200010.
u32 xy(int x, int y) { return u32(x & 0xFFFF) | u32(y & 0xFFFF) << 16; }

// Sends a CPU-to-VRAM copy: command, destination, size, then the halfwords two to a word, low half
// first. px has to hold w * h halfwords, because the GPU goes on taking words as pixel data until
// the rectangle is full.
void upload(int x, int y, int w, int h, const std::vector<u16> &px) {
    for (u32 word : {0xA0000000u, xy(x, y), xy(w, h)})
        gpu_write_gp0(word);
    // An odd count is padded with a zero halfword in the top of the last word.
    for (size_t i = 0; i < px.size(); i += 2)
        gpu_write_gp0(px[i] | u32(i + 1 < px.size() ? px[i + 1] : 0) << 16);
}

// Asks the reference script for the hash of the halfwords, passed as decimal arguments, so the
// expected names do not come from the code under test.
std::string crc_of(const std::vector<u16> &words) {
    std::vector<std::string> args{"crc"};
    for (u16 w : words)
        args.push_back(std::to_string(w));
    std::string out = reference(PSX_TEXTURES_HD_REFERENCE, args);
    // The result goes into a file name and is parsed as hex, so the line ending is stripped.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

constexpr u16 kTpage = 10; // 4-bit page at column 640
// U 8 to 39 and V 4 to 20, both ends included: a part strictly inside the 64 x 32 texture, so a
// match has to work by containment.
const i32 kBox[4] = {8, 4, 39, 20};

// Puts one replacement in the pack before a session exists; each test then calls configure itself,
// since the file must be there when the pack is opened.
class SessionHd : public ::testing::Test {
  protected:
    void SetUp() override {
        hdtex::set_renderer_for_test(&kQuiet);
        gr_install_backend_for_test(nullptr);
        gpu_init();
        for (u32 i = 0; i < 16; ++i)
            clut.push_back(u16(0x1234 + i * 77));
        // The product wraps modulo 2^32, which is well defined for u32, so the pattern is the same
        // on each run.
        for (u32 i = 0; i < 16 * 32; ++i)
            tex.push_back(u16(i * 2654435761u >> 7));
        t = crc_of(tex);
        p = crc_of(clut);
        fs::create_directories(pack);
        // The name is texture hash, dash, palette hash. 128 x 64 is twice the native 64 x 32.
        spit(pack / (t + "-" + p + ".png"), plain_png(128, 64));
    }
    void TearDown() override {
        // Ending a session still calls the renderer services, so the table is taken away only
        // afterwards.
        gpu_hd_textures_shutdown();
        hdtex::set_renderer_for_test(nullptr);
    }
    void send() {
        upload(0, 480, 16, 1, clut);
        upload(640, 0, 16, 32, tex);
    }
    // Retries while a draw has matched but its image is not decoded yet, for at least 4 seconds
    // (2000 waits of 2 ms). With matched_draws at zero there is nothing to wait for. Needs a live
    // session; on success the caller has to release img.
    int acquire(GpuHdTextureImage &img) {
        for (int i = 0; i < 2000; ++i) {
            if (gpu_hd_textures_acquire_draw_for_test(kTpage, 0, 480, kBox, 0, 0, &img)) return 1;
            if (!hdtex::s_state.session->stats.matched_draws) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return 0;
    }
    static u64 uploads() { return hd_texture_pack_tracking_upload_count(hdtex::s_state.session->hd_pack); }

    testsupport::TempDir tmp;
    // Initialised from tmp, so it must stay declared after it.
    fs::path pack = tmp.path() / "pack";
    std::vector<u16> clut, tex;
    std::string t, p;
    char err[256] = {};
};

TEST_F(SessionHd, UploadsMatchAndTheResidencyBlobCarriesTheTracking) {
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err), 1) << err;
    EXPECT_FALSE(fs::exists(pack / "dumps")) << "nothing under a hash-named pack is made";
    GpuHdTextureDiag d{};
    gpu_hd_textures_get_diag(&d);
    EXPECT_EQ(d.format, 1);
    EXPECT_EQ(d.replacement_count, 1u);

    send();
    GpuHdTextureImage img{};
    ASSERT_EQ(acquire(img), 1);
    EXPECT_EQ(img.kind, 1);
    // The texture hash fills the upper 32 bits of the key and the palette hash the lower 32.
    EXPECT_EQ(img.key, std::stoull(t, nullptr, 16) << 32 | std::stoull(p, nullptr, 16));
    EXPECT_EQ(img.width, 128u);
    EXPECT_EQ(img.row_bytes, 512u);
    // 16 halfwords of four 4-bit texels each give 64 across.
    EXPECT_EQ(img.native_w, 64u);
    EXPECT_EQ(img.native_h, 32u);
    EXPECT_EQ(img.origin_x, 0) << "U 8 lies at texel 8 of the upload";
    EXPECT_EQ(img.origin_y, 0);
    ASSERT_NE(img.pixels, nullptr);
    // The pattern plain_png draws: pixel (1, 1) is 8, 78, 148, 218 and starts at byte 516.
    for (u32 y = 0; y < 64; ++y)
        for (u32 x = 0; x < 128; ++x)
            for (u32 c = 0; c < 4; ++c)
                ASSERT_EQ(img.pixels[y * 512 + x * 4 + c], (x * 3 + y * 5 + c * 70) & 255) << x << "," << y;
    gpu_hd_textures_release_image(&img);
    // Only the texture is listed, although send() also uploaded the 16 x 1 palette.
    EXPECT_EQ(hdtex::recent_uploads(), (std::vector<std::array<u16, 4>>{{640, 0, 16, 32}}));
    send();
    EXPECT_EQ(hdtex::recent_uploads().size(), 1u) << "the same rectangle once";

    u8 *blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(gpu_hd_textures_residency_save(&blob, &len), 1);
    // The blob belongs to the caller and is released with free, so a copy is kept for the loads
    // below.
    std::vector<u8> saved(blob, blob + len);
    std::free(blob);
    ASSERT_GE(saved.size(), 16u);
    EXPECT_EQ(std::string(saved.begin(), saved.begin() + 4), "PHDR");
    // Counted before the reset, to compare with what the load brings back.
    const u64 tracked = uploads();
    gpu_hd_textures_reset_tracking();
    EXPECT_EQ(uploads(), 0u);

    const struct {
        const char *what;
        std::function<void(std::vector<u8> &)> edit;
    } refused[] = {
        {"15 bytes", [](std::vector<u8> &b) { b.resize(15); }},
        {"version 1", [](std::vector<u8> &b) { b[4] = 1; }},
        {"another magic", [](std::vector<u8> &b) { b[0] = 'Q'; }},
        {"another pack", [](std::vector<u8> &b) { b[12] ^= 1; }},
        {"other VRAM", [](std::vector<u8> &b) { b[8] ^= 1; }},
        {"a cut state", [](std::vector<u8> &b) { b.pop_back(); }},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.what);
        // A fresh copy each time, so one case's damage does not carry into the next.
        std::vector<u8> b = saved;
        c.edit(b);
        EXPECT_EQ(gpu_hd_textures_residency_load(b.data(), b.size()), 0);
        EXPECT_EQ(uploads(), 0u) << "tracking stays";
    }
    // Accepted because the reset dropped only the tracking and left VRAM as it was at the save.
    ASSERT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 1);
    EXPECT_EQ(uploads(), tracked);
    ASSERT_EQ(acquire(img), 1);
    gpu_hd_textures_release_image(&img);

    // A reload of the same folder keeps the tracking and the recent uploads.
    ASSERT_EQ(gpu_hd_textures_reload(err, sizeof err), 1) << err;
    EXPECT_EQ(uploads(), tracked);
    EXPECT_EQ(hdtex::recent_uploads().size(), 1u);

    // Restage re-tracks what VRAM still holds; after a fill over it, nothing.
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads(), 1u);
    ASSERT_EQ(acquire(img), 1);
    gpu_hd_textures_release_image(&img);
    // A GP0 fill with colour 0 over exactly the 16 x 32 halfwords of the texture.
    for (u32 word : {0x02000000u, xy(640, 0), xy(16, 32)})
        gpu_write_gp0(word);
    gpu_hd_textures_restage();
    EXPECT_EQ(uploads(), 0u);
    // Asked once, not through acquire(), which keeps retrying for as long as matched_draws is
    // non-zero.
    EXPECT_EQ(gpu_hd_textures_acquire_draw_for_test(kTpage, 0, 480, kBox, 0, 0, &img), 0);

    // VRAM changed since the save: the blob is refused.
    EXPECT_EQ(gpu_hd_textures_residency_load(saved.data(), saved.size()), 0);
}

TEST_F(SessionHd, RecentUploadsKeepTheNewest256) {
    ASSERT_EQ(gpu_hd_textures_configure(pack.c_str(), 1, 0, err, sizeof err), 1) << err;
    hdtex::Session *s = hdtex::s_state.session.get();
    // The hooks are driven directly here: a VRAM whose every 16 x 32 rectangle at these places holds
    // the known texture.
    std::vector<u16> vram(TEXUPLOAD_VRAM_HALFWORDS, 0);
    // Copies the texture to (x, y) row by row; a VRAM line is 1024 halfwords.
    auto place = [&](u32 x, u32 y) {
        for (u32 r = 0; r < 32; ++r)
            for (u32 c = 0; c < 16; ++c)
                vram[(y + r) * 1024 + x + c] = tex[r * 16 + c];
    };
    // Points the session at a local vector, so the GPU's own VRAM is bound again before the vector
    // goes away.
    gpu_hd_textures_bind_vram(vram.data());
    // 64 rectangles of 16 fill a 1024-wide row, then y moves down by 32. The last, i = 256, lands
    // at (0, 128).
    for (u32 i = 0; i < 257; ++i) {
        const u32 x = (i % 64) * 16, y = (i / 64) * 32;
        // The contents go in before the hook is told of the upload, as a real upload would leave
        // them.
        place(x, y);
        gpu_hd_textures_track_upload(int(x), int(y), 16, 32);
    }
    ASSERT_EQ(s->recent_uploads.size(), 256u);
    // The first rectangle, at (0, 0), was pushed out by the 257th, so the second one now leads.
    EXPECT_EQ(s->recent_uploads.front(), (std::array<u16, 4>{16, 0, 16, 32}));
    gpu_hd_textures_bind_vram(gpu_get_vram_ptr());
}

} // namespace
