// The replacement-image decoder: its limit table at and one past each limit, decoding against
// PIL (PNG of every kind, lossless WebP pixel-exact, JPEG within a tolerance), animated WebP
// refused at the check, and the decode bomb refused under the allocation ceiling while the
// largest 16-bit and interlaced PNGs still decode.
#include "texture_image.h"
#include "textures_test_support.h"

namespace {

using namespace textest;

std::vector<uint8_t> le32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// The header of a lossless WebP: enough for libwebp's feature check, nothing to decode.
std::vector<uint8_t> webp_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> vp8l = {0x2F};
    const std::vector<uint8_t> bits = le32((w - 1) | (h - 1) << 14);
    vp8l.insert(vp8l.end(), bits.begin(), bits.end());
    vp8l.resize(16, 0);
    std::vector<uint8_t> out = {'R', 'I', 'F', 'F'};
    const std::vector<uint8_t> riff = le32(uint32_t(4 + 8 + vp8l.size())),
                               chunk = le32(uint32_t(vp8l.size()));
    out.insert(out.end(), riff.begin(), riff.end());
    for (const char c : std::string("WEBPVP8L"))
        out.push_back(uint8_t(c));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), vp8l.begin(), vp8l.end());
    return out;
}

// A PNG cut after its IHDR: stb_image reads the size of a truecolour image from it alone.
std::vector<uint8_t> png_header(uint32_t w, uint32_t h) {
    std::vector<uint8_t> p = png(1, 1, 6, 8, [](uint32_t, uint32_t, uint32_t) { return 0u; });
    p.resize(33);
    for (int i = 0; i < 4; ++i) {
        p[16 + i] = uint8_t(w >> (24 - 8 * i));
        p[20 + i] = uint8_t(h >> (24 - 8 * i));
    }
    const uLong crc = crc32(0, p.data() + 12, 17);
    for (int i = 0; i < 4; ++i)
        p[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return p;
}

struct LimitCase {
    const char *what;
    std::vector<uint8_t> data;
    uint64_t budget;
    const char *error; // empty: passes the check
};

TEST(TextureImage, LimitTable) {
    const std::vector<uint8_t> small = plain_png(4, 4);
    std::vector<uint8_t> at_limit = small, past_limit = small;
    at_limit.resize(kTextureImageMaxEncoded, 0); // trailing bytes after IEND are never read
    past_limit.resize(kTextureImageMaxEncoded + 1, 0);
    const std::vector<uint8_t> jpeg7 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A};
    const std::vector<uint8_t> riff11 = {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'E', 'B'};
    std::vector<uint8_t> bad_ihdr = small;
    bad_ihdr[12] = 'X';
    std::vector<uint8_t> bad_webp = {'R', 'I', 'F', 'F', 20, 0, 0, 0, 'W', 'E', 'B', 'P'};
    bad_webp.resize(28, 0xEE);
    const uint64_t mib64 = 67108864;
    const LimitCase cases[] = {
        {"4 x 4", small, mib64, ""},
        {"64 MiB exactly", at_limit, mib64, ""},
        {"one byte more", past_limit, mib64, "texture image exceeds 64 MiB encoded limit"},
        {"one byte", {0x89}, mib64, "texture image must be PNG, JPEG, or WebP"},
        {"GIF", {'G', 'I', 'F', '8', '9', 'a', 0, 0}, mib64, "texture image must be PNG, JPEG, or WebP"},
        {"7 bytes of JPEG", jpeg7, mib64, "malformed JPEG texture image header"},
        {"11 bytes of RIFF", riff11, mib64, "texture image must be PNG, JPEG, or WebP"},
        {"PNG without IHDR", bad_ihdr, mib64, "malformed PNG texture image header"},
        {"RIFF WEBP without a picture", bad_webp, mib64, "malformed WebP texture image header"},
        {"PNG 8192 x 2048", png_header(8192, 2048), mib64, ""},
        {"PNG 8192 x 2049", png_header(8192, 2049), mib64 * 2,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"PNG 8193 x 1", png_header(8193, 1), mib64,
         "malformed PNG texture image header"}, // stb_image's own limit
        {"WebP 8192 x 2048", webp_header(8192, 2048), mib64, ""},
        {"WebP 8192 x 2049", webp_header(8192, 2049), mib64 * 2,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"WebP 8193 x 1", webp_header(8193, 1), mib64,
         "texture image dimensions exceed 8192 pixels per side"},
        {"WebP 1 x 8193", webp_header(1, 8193), mib64,
         "texture image dimensions exceed 8192 pixels per side"},
        {"4 x 4 in 64 bytes", small, 64, ""},
        {"4 x 4 in 63 bytes", small, 63, "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
        {"8192 x 2048 in one byte less", png_header(8192, 2048), mib64 - 1,
         "texture image exceeds decoded RGBA budget (maximum 64 MiB)"},
    };
    for (const LimitCase &c : cases) {
        SCOPED_TRACE(c.what);
        TextureImageProbe probe{7, 7, 7};
        std::string err = "old";
        const bool ok = texture_image_probe(c.data.data(), c.data.size(), c.budget, probe, err);
        EXPECT_EQ(ok, *c.error == 0);
        EXPECT_EQ(err, c.error);
        if (!ok) {
            EXPECT_EQ(probe.width | probe.height | probe.kind, 0) << "a refused probe is zeroed";
        }
    }
    TextureImageProbe probe{};
    std::string err;
    EXPECT_FALSE(texture_image_probe(nullptr, 0, mib64, probe, err));
    EXPECT_EQ(err, "texture image is empty");
    EXPECT_FALSE(texture_image_probe(small.data(), 0, mib64, probe, err));
    EXPECT_EQ(err, "texture image is empty");
    ASSERT_TRUE(texture_image_probe(small.data(), small.size(), mib64, probe, err));
    EXPECT_EQ(probe.width, 4);
    EXPECT_EQ(probe.height, 4);
    EXPECT_EQ(probe.kind, TEXTURE_IMAGE_PNG);
}

// A JPEG's Huffman table segment whose sixteen code counts add up to 512, more than a table holds.
std::vector<uint8_t> oversized_jpeg_table() {
    std::vector<uint8_t> t = {0xFF, 0xC4, 0x00, 0x13, 0x00};
    t.insert(t.end(), 16, 0x20);
    return t;
}

TEST(TextureImage, BrokenPayloadsFail) {
    std::vector<uint8_t> bad_zlib = plain_png(16, 16);
    bad_zlib[41] = 0x7F; // the zlib header's first byte names no known method
    std::vector<uint8_t> truncated = plain_png(64, 64);
    truncated.resize(60);
    // A 16 x 16 baseline frame of three components; then the table before it or after it.
    const std::vector<uint8_t> soi = {0xFF, 0xD8},
                               frame = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03,
                                        0x01, 0x11, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    std::vector<uint8_t> table_first = soi, table_later = soi;
    for (const auto &part : {oversized_jpeg_table(), frame})
        table_first.insert(table_first.end(), part.begin(), part.end());
    for (const auto &part : {frame, oversized_jpeg_table()})
        table_later.insert(table_later.end(), part.begin(), part.end());
    struct Case {
        const char *what;
        const std::vector<uint8_t> &data;
        const char *error;
    } cases[] = {
        {"zlib header damaged", bad_zlib, "malformed PNG/JPEG texture image payload"},
        {"IDAT cut short", truncated, "malformed PNG/JPEG texture image payload"},
        {"JPEG table of 512 codes before the frame", table_first, "malformed JPEG texture image header"},
        {"JPEG table of 512 codes after the frame", table_later, "malformed PNG/JPEG texture image payload"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        DecodedTextureImage image;
        image.width = 9;
        image.pixels.assign(10, 1);
        std::string err;
        EXPECT_FALSE(texture_image_decode(c.data.data(), c.data.size(), 1 << 20, image, err));
        EXPECT_EQ(err, c.error);
        EXPECT_EQ(image.width, 0u);
        EXPECT_TRUE(image.pixels.empty());
    }
}

// Empty IDAT chunks carry no data, wherever they are: the image is the same with them.
TEST(TextureImage, EmptyImageDataChunksChangeNothing) {
    const std::vector<uint8_t> plain = plain_png(5, 3);
    std::vector<uint8_t> empty = {0, 0, 0, 0, 'I', 'D', 'A', 'T'};
    const uLong crc = crc32(0, empty.data() + 4, 4);
    for (int i = 0; i < 4; ++i)
        empty.push_back(uint8_t(crc >> (24 - 8 * i)));
    std::vector<uint8_t> padded(plain.begin(), plain.begin() + 33); // signature and IHDR
    for (int i = 0; i < 2; ++i)
        padded.insert(padded.end(), empty.begin(), empty.end());
    padded.insert(padded.end(), plain.begin() + 33, plain.end());
    DecodedTextureImage want, got;
    std::string err;
    ASSERT_TRUE(texture_image_decode(plain.data(), plain.size(), 1 << 20, want, err)) << err;
    ASSERT_TRUE(texture_image_decode(padded.data(), padded.size(), 1 << 20, got, err)) << err;
    EXPECT_EQ(got.pixels, want.pixels);
}

// A JPEG whose scan names Huffman tables it never defined decodes with them empty, the same way
// whatever the heap held before: one flat grey block.
TEST(TextureImage, UndefinedJpegTablesDecodeAsEmptyOnes) {
    std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1); // every quantiser step 1
    const std::vector<uint8_t> rest = {
        0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, // 8 x 8 grey
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, // DC 0
        0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00, 0x3F, 0x00, // the scan: DC 1 and AC 1
        0x00, 0x00, 0x00, 0x00, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), rest.begin(), rest.end());
    DecodedTextureImage image;
    std::string err;
    ASSERT_TRUE(texture_image_decode(jpeg.data(), jpeg.size(), 1 << 20, image, err)) << err;
    EXPECT_EQ(image.width, 8u);
    EXPECT_EQ(image.height, 8u);
    ASSERT_EQ(image.pixels.size(), 8u * 8 * 4);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        ASSERT_EQ(image.pixels[i], i % 4 == 3 ? 255 : 128) << "byte " << i;
}

TEST(TextureImage, DecodesAsPilDoes) {
    testsupport::TempDir tmp;
    reference({"images", tmp.path().string()});
    struct Case {
        const char *file;
        int tolerance; // largest difference of one channel from PIL's decode
    } cases[] = {
        {"rgba8.png", 0},
        {"rgb8.png", 0},
        {"grey8.png", 0},
        {"palette.png", 0},
        {"rgba16.png", 0},
        {"grey16.png", 0},
        {"interlaced.png", 0},
        {"interlaced16.png", 0},
        {"lossless.webp", 0},
        // stb_image and libjpeg round their inverse transforms differently: a few steps at most.
        {"photo.jpg", 12},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> data = slurp_bytes(tmp.path() / c.file);
        const std::vector<uint8_t> expect = slurp_bytes(tmp.path() / (std::string(c.file) + ".rgba"));
        DecodedTextureImage image;
        std::string err;
        ASSERT_TRUE(texture_image_decode(data.data(), data.size(), 1 << 20, image, err)) << err;
        EXPECT_EQ(image.width, 37u);
        EXPECT_EQ(image.height, 23u);
        ASSERT_EQ(image.pixels.size(), expect.size());
        int worst = 0;
        for (size_t i = 0; i < expect.size(); ++i)
            worst = std::max(worst, std::abs(int(image.pixels[i]) - int(expect[i])));
        EXPECT_LE(worst, c.tolerance);
    }
    // A WebP cut after its header passes the check and fails the decode.
    std::vector<uint8_t> cut = slurp_bytes(tmp.path() / "lossless.webp");
    cut.resize(40);
    {
        DecodedTextureImage image;
        std::string err;
        EXPECT_FALSE(texture_image_decode(cut.data(), cut.size(), 1 << 20, image, err));
        EXPECT_EQ(err, "malformed WebP texture image payload");
    }
    // An animated WebP never reaches its pixels.
    const std::vector<uint8_t> anim = slurp_bytes(tmp.path() / "animated.webp");
    TextureImageProbe probe{};
    DecodedTextureImage image;
    std::string err;
    EXPECT_FALSE(texture_image_probe(anim.data(), anim.size(), 1 << 20, probe, err));
    EXPECT_EQ(err, "animated WebP texture images are unsupported");
    EXPECT_FALSE(texture_image_decode(anim.data(), anim.size(), 1 << 20, image, err));
    EXPECT_EQ(err, "animated WebP texture images are unsupported");
}

// The largest images decode within the ceiling their header gives; a tiny header over hundreds of
// MiB of deflated zeros does not.
TEST(DecodeBomb, RefusedUnderTheCeiling) {
    testsupport::TempDir tmp;
    reference({"bomb", (tmp.path() / "bomb.png").string(), "256"});
    const std::vector<uint8_t> bomb = slurp_bytes(tmp.path() / "bomb.png");
    ASSERT_GT(bomb.size(), 100000u);
    DecodedTextureImage image;
    std::string err;
    EXPECT_FALSE(texture_image_decode(bomb.data(), bomb.size(), kTextureImageMaxEncoded, image, err));
    EXPECT_EQ(err, "malformed PNG/JPEG texture image payload");
    const TextureImageAllocStats stats = texture_image_alloc_stats();
    std::printf("decode bomb of %zu bytes: ceiling %llu, peak %llu bytes\n", bomb.size(),
                static_cast<unsigned long long>(stats.ceiling), static_cast<unsigned long long>(stats.peak));
    EXPECT_LE(stats.peak, stats.ceiling);
    EXPECT_LE(stats.peak, 8u << 20);
}

TEST(DecodeBomb, LargestSixteenBitAndInterlacedPngsDecode) {
    const uint32_t w = 8192, h = 2048;
    const Sample sample = [](uint32_t x, uint32_t y, uint32_t c) {
        return ((x >> 4) * 97 + (y >> 3) * 13 + c * 4099) & 0xFFFF;
    };
    for (const bool interlace : {false, true}) {
        SCOPED_TRACE(interlace ? "16-bit, interlaced" : "16-bit");
        const std::vector<uint8_t> data = png(w, h, 6, 16, sample, interlace);
        ASSERT_FALSE(data.empty());
        DecodedTextureImage image;
        std::string err;
        ASSERT_TRUE(texture_image_decode(data.data(), data.size(), kTextureImageMaxEncoded, image, err))
            << err;
        const TextureImageAllocStats stats = texture_image_alloc_stats();
        std::printf("%ux%u%s: ceiling %llu, peak %llu bytes\n", w, h, interlace ? " interlaced" : "",
                    static_cast<unsigned long long>(stats.ceiling),
                    static_cast<unsigned long long>(stats.peak));
        EXPECT_LE(stats.peak, stats.ceiling);
        // A few times the decoded size, never more.
        EXPECT_LE(stats.ceiling, 8 * uint64_t(w) * h * 4 + 2 * data.size() + (2u << 20));
        ASSERT_EQ(image.width, w);
        ASSERT_EQ(image.height, h);
        for (const auto &[x, y] :
             {std::pair{0u, 0u}, {8191u, 0u}, {4097u, 1025u}, {8191u, 2047u}, {3u, 2046u}})
            for (uint32_t c = 0; c < 4; ++c)
                EXPECT_EQ(image.pixels[(size_t(y) * w + x) * 4 + c], sample(x, y, c) >> 8) << x << "," << y;
    }
}

} // namespace
