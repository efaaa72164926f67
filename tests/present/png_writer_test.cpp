// The PNG writer against independent readers: stb_image decodes the pixels, zlib inflates the IDAT
// stream and recomputes the Adler-32 and every chunk CRC; the block layout and the small fixed
// values are worked by hand from the PNG and zlib formats.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <zlib.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "present.h"

namespace {

std::vector<u8> encode(const std::vector<u8> &pixels, u32 w, u32 h, u32 channels, int *ok = nullptr) {
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    const int r = png_write_channels(f, pixels.data(), w, h, channels);
    if (ok) *ok = r;
    fclose(f);
    std::vector<u8> out(buf, buf + len);
    free(buf);
    return out;
}

u32 be32(const u8 *p) { return (u32(p[0]) << 24) | (u32(p[1]) << 16) | (u32(p[2]) << 8) | p[3]; }

struct Chunk {
    std::string type;
    std::vector<u8> data;
    u32 crc;
};

// Splits a file into its chunks after the signature; fails the test on a malformed layout.
std::vector<Chunk> chunks_of(const std::vector<u8> &png) {
    static const u8 sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    std::vector<Chunk> out;
    EXPECT_GE(png.size(), 8u);
    EXPECT_EQ(0, memcmp(png.data(), sig, 8));
    size_t at = 8;
    while (at + 12 <= png.size()) {
        const u32 len = be32(&png[at]);
        EXPECT_LE(at + 12 + len, png.size());
        Chunk c{std::string(reinterpret_cast<const char *>(&png[at + 4]), 4),
                std::vector<u8>(png.begin() + at + 8, png.begin() + at + 8 + len), be32(&png[at + 8 + len])};
        out.push_back(c);
        at += 12 + len;
    }
    EXPECT_EQ(at, png.size());
    return out;
}

std::vector<u8> pattern(u32 w, u32 h, u32 channels) {
    std::vector<u8> px(size_t(w) * h * channels);
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = u8(i * 7 + (i >> 9) * 13);
    return px;
}

} // namespace

TEST(PngWriter, DecodersReadBackEveryPixelAndEveryCheck) {
    struct Case {
        u32 w, h, channels;
    } cases[] = {{1, 1, 3}, {3, 2, 3}, {640, 480, 3}, {300, 300, 3},
                 {1, 1, 4}, {3, 2, 4}, {640, 480, 4}, {300, 300, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
        const std::vector<u8> px = pattern(c.w, c.h, c.channels);
        int ok = 0;
        const std::vector<u8> png = encode(px, c.w, c.h, c.channels, &ok);
        ASSERT_EQ(ok, 1);

        int w = 0, h = 0, n = 0;
        u8 *dec = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, 0);
        ASSERT_NE(dec, nullptr) << stbi_failure_reason();
        EXPECT_EQ(u32(w), c.w);
        EXPECT_EQ(u32(h), c.h);
        EXPECT_EQ(u32(n), c.channels);
        EXPECT_EQ(0, memcmp(dec, px.data(), px.size()));
        stbi_image_free(dec);

        const std::vector<Chunk> ch = chunks_of(png);
        ASSERT_EQ(ch.size(), 3u);
        EXPECT_EQ(ch[0].type, "IHDR");
        EXPECT_EQ(ch[1].type, "IDAT");
        EXPECT_EQ(ch[2].type, "IEND");
        for (const Chunk &k : ch) {
            uLong crc = crc32(0, reinterpret_cast<const Bytef *>(k.type.data()), 4);
            if (!k.data.empty()) crc = crc32(crc, k.data.data(), uInt(k.data.size()));
            EXPECT_EQ(k.crc, u32(crc)) << k.type;
        }
        // zlib inflates the stream (and checks the Adler-32 itself) to the filtered image.
        const size_t filtered = size_t(c.h) * (1 + size_t(c.w) * c.channels);
        std::vector<u8> raw(filtered + 1);
        uLongf raw_len = uLongf(raw.size());
        ASSERT_EQ(uncompress(raw.data(), &raw_len, ch[1].data.data(), uLong(ch[1].data.size())), Z_OK);
        ASSERT_EQ(raw_len, filtered);
        const u8 *idat = ch[1].data.data();
        EXPECT_EQ(be32(idat + ch[1].data.size() - 4), u32(adler32(1, raw.data(), uInt(filtered))));
        // Uncompressed: 2 header bytes, 5 per stored block, the image and 4 check bytes.
        EXPECT_EQ(ch[1].data.size(), 2 + filtered + 5 * ((filtered + 65534) / 65535) + 4);
    }
}

TEST(PngWriter, SmallestImageAndEndChunkAreTheFormatsOwnBytes) {
    const std::vector<u8> png = encode({0, 0, 0}, 1, 1, 3);
    const std::vector<Chunk> ch = chunks_of(png);
    ASSERT_EQ(ch.size(), 3u);
    const u8 ihdr[13] = {0, 0, 0, 1, 0, 0, 0, 1, 8, 2, 0, 0, 0};
    ASSERT_EQ(ch[0].data.size(), 13u);
    EXPECT_EQ(0, memcmp(ch[0].data.data(), ihdr, 13));
    // 78 01, one final stored block of LEN 4 / NLEN FFFB, the filtered bytes, Adler-32 0x00040001.
    const std::vector<u8> idat = {0x78, 0x01, 0x01, 0x04, 0x00, 0xFB, 0xFF, 0,
                                  0,    0,    0,    0x00, 0x04, 0x00, 0x01};
    EXPECT_EQ(ch[1].data, idat);
    const u8 iend[12] = {0, 0, 0, 0, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(png.size(), 12u);
    EXPECT_EQ(0, memcmp(&png[png.size() - 12], iend, 12));
    EXPECT_EQ(png.size(), 8 + 25 + (12 + 15) + 12u);
}

TEST(PngWriter, StoredBlocksSplitAtTheirLimit) {
    // Filtered sizes worked by hand: 255 rows of 1 + 64 x 4 bytes and 51 rows of 1 + 428 x 3 are
    // 65,535 (one final block); one row of 21,845 RGB pixels is 65,536 (a full block, then a final
    // block of 1, split inside the row); 480 rows of 1 + 640 x 3 are 922,080 (14 full blocks + 4,590).
    struct Case {
        u32 w, h, channels;
        u32 full_blocks, last_len;
    } cases[] = {
        {64, 255, 4, 0, 65535}, {428, 51, 3, 0, 65535}, {21845, 1, 3, 1, 1}, {640, 480, 3, 14, 4590}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "x" << c.channels);
        const std::vector<Chunk> ch = chunks_of(encode(pattern(c.w, c.h, c.channels), c.w, c.h, c.channels));
        ASSERT_EQ(ch.size(), 3u);
        const std::vector<u8> &z = ch[1].data;
        size_t at = 2;
        for (u32 i = 0; i <= c.full_blocks; ++i) {
            ASSERT_LT(at + 5, z.size());
            const bool last = i == c.full_blocks;
            EXPECT_EQ(z[at], last ? 1 : 0);
            const u32 len = z[at + 1] | (u32(z[at + 2]) << 8);
            const u32 nlen = z[at + 3] | (u32(z[at + 4]) << 8);
            EXPECT_EQ(len, last ? c.last_len : 65535u);
            EXPECT_EQ(nlen, (~len) & 0xFFFFu);
            at += 5 + len;
        }
        EXPECT_EQ(at + 4, z.size());
    }
}

TEST(PngWriter, RefusalsWriteNothing) {
    const std::vector<u8> px = pattern(4, 4, 4);
    struct Case {
        const char *what;
        u32 w, h, channels;
        bool fail_alloc;
    } cases[] = {{"zero width", 0, 4, 3, false},
                 {"zero height", 4, 0, 3, false},
                 {"two channels", 4, 4, 2, false},
                 {"failed allocation", 4, 4, 3, true},
                 {"stream past one chunk", 0x7FFFFFFFu, 4, 3, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        png_fail_next_alloc_for_test(c.fail_alloc);
        int ok = 1;
        const std::vector<u8> out = encode(px, c.w, c.h, c.channels, &ok);
        png_fail_next_alloc_for_test(0);
        EXPECT_EQ(ok, 0);
        EXPECT_TRUE(out.empty());
    }
}

TEST(PngWriter, FailingStreamReturnsZero) {
    // A stream opened for reading fails every write.
    FILE *f = fopen("/dev/null", "rb");
    ASSERT_NE(f, nullptr);
    const std::vector<u8> px = pattern(8, 8, 3);
    EXPECT_EQ(png_write_rgb(f, px.data(), 8, 8), 0);
    EXPECT_EQ(png_chunk(f, "IEND", nullptr, 0), 0);
    fclose(f);
    // A memory stream too small for the image runs out of room part-way.
    char small[64];
    FILE *m = fmemopen(small, sizeof small, "wb");
    ASSERT_NE(m, nullptr);
    setvbuf(m, nullptr, _IONBF, 0);
    EXPECT_EQ(png_write_rgb(m, px.data(), 8, 8), 0);
    fclose(m);
}
