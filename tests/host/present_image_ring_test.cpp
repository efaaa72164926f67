// The present image ring: thumbnail widths, the ring wrapping at 600, freezing, refused pushes,
// box averaging of a small hand-made picture against averages worked out by hand, the RGB565
// packing and expansion, the environment switch, a failed allocation, and a reader racing pushes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "host_diag.h"

namespace {

struct PresentImageRing : testing::Test {
    void SetUp() override {
        unsetenv("PSX_PRESENT_IMAGE_RING");
        present_image_ring_reset_for_test(nullptr);
    }
    void TearDown() override {
        unsetenv("PSX_PRESENT_IMAGE_RING");
        present_image_ring_reset_for_test(nullptr);
    }
    // A thumbnail of width w, every pixel (r, g, b).
    static void push_solid(int frame, int w, u8 r, u8 g, u8 b) {
        std::vector<u8> px(static_cast<size_t>(w) * 120 * 4);
        for (size_t i = 0; i < px.size(); i += 4)
            px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = 255;
        present_image_ring_push(frame, px.data(), w, w * 4, 0);
    }
    static std::vector<u8> get(int frame, int *w) {
        u8 *p = nullptr;
        int h = 0;
        if (!present_image_ring_get_rgb(frame, &p, w, &h)) return {};
        EXPECT_EQ(h, 120);
        std::vector<u8> out(p, p + static_cast<size_t>(*w) * 120 * 3);
        std::free(p);
        return out;
    }
};

TEST_F(PresentImageRing, ThumbnailWidths) {
    const struct {
        int w, h, want;
    } cases[] = {{1280, 720, 213},  {320, 240, 160}, {640, 480, 160}, {1, 1000, 1},
                 {100000, 10, 720}, {0, 240, 0},     {320, 0, 0},     {-5, 240, 0}};
    for (const auto &c : cases)
        EXPECT_EQ(present_image_ring_thumb_w(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST_F(PresentImageRing, WrapsAt600FreezesAndRefusesBadPushes) {
    int oldest = -1, newest = -1, count = -1;
    EXPECT_EQ(present_image_ring_span(&oldest, &newest, &count), 0);
    EXPECT_EQ(oldest, 0);
    for (int f = 1; f <= 601; ++f)
        push_solid(f * 10, 4, 0, 0, 0);
    EXPECT_EQ(present_image_ring_span(&oldest, &newest, &count), 600);
    EXPECT_EQ(oldest, 20);
    EXPECT_EQ(newest, 6010);
    int seq_lo = 0, seq_hi = 0;
    EXPECT_EQ(present_image_ring_sequence_span(&seq_lo, &seq_hi), 601);
    EXPECT_EQ(seq_lo, 2);
    int w = 0;
    EXPECT_TRUE(get(10, &w).empty()); // the first was replaced by the 601st
    EXPECT_EQ(get(20, &w).size(), 4u * 120 * 3);
    u8 *p = nullptr;
    int frame = 0, h = 0;
    ASSERT_EQ(present_image_ring_get_sequence_rgb(601, &p, &w, &h, &frame), 1);
    std::free(p);
    EXPECT_EQ(frame, 6010);
    EXPECT_EQ(present_image_ring_get_sequence_rgb(1, &p, &w, &h, &frame), 0);
    EXPECT_EQ(present_image_ring_get_rgb(20, nullptr, &w, &h), 0);

    // Frozen: nothing changes; then refused inputs change nothing either.
    present_image_ring_set_frozen(1);
    EXPECT_EQ(present_image_ring_frozen(), 1);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    push_solid(7000, 4, 1, 1, 1);
    const u32 argb[4] = {};
    present_image_ring_push_argb(7001, argb, 2, 2, 2);
    present_image_ring_set_frozen(0);
    std::vector<u8> row(721 * 4 * 120);
    present_image_ring_push(7002, nullptr, 4, 16, 0);
    present_image_ring_push(7003, row.data(), 0, 16, 0);
    present_image_ring_push(7004, row.data(), 721, 721 * 4, 0);
    present_image_ring_push(7005, row.data(), 4, 15, 0); // row step below the width
    present_image_ring_push_argb(7006, nullptr, 2, 2, 2);
    present_image_ring_push_argb(7007, argb, 0, 2, 2);
    present_image_ring_push_argb(7008, argb, 2, -1, 2);
    present_image_ring_push_argb(7009, argb, 2, 2, 1);
    EXPECT_EQ(present_image_ring_span(&oldest, &newest, &count), 600);
    EXPECT_EQ(newest, 6010);
    EXPECT_EQ(present_image_ring_sequence_span(nullptr, nullptr), 601);
}

TEST_F(PresentImageRing, BoxAveragingOfAHandMadePicture) {
    // 3 x 240: the thumbnail is (360 + 120) / 240 = 2 wide; output row i covers source rows 2i and
    // 2i + 1, column 0 covers x = 0 and column 1 covers x = 1..2. Pixel (x, y): red 50x + 10 (y odd),
    // green y / 2, blue 255 - x.
    std::vector<u32> pic(4 * 240); // row step 4 pixels
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 3; ++x) {
            const u32 r = static_cast<u32>(50 * x + (y % 2) * 10), g = static_cast<u32>(y / 2), b = 255u - x;
            const u8 bytes[4] = {static_cast<u8>(b), static_cast<u8>(g), static_cast<u8>(r), 0xAA};
            std::memcpy(&pic[static_cast<size_t>(y) * 4 + x], bytes, 4);
        }
    present_image_ring_push_argb(5, pic.data(), 3, 240, 4);
    int w = 0;
    const std::vector<u8> out = get(5, &w);
    ASSERT_EQ(w, 2);
    for (int i = 0; i < 120; ++i) {
        // Averages: column 0 red (0 + 10) / 2 = 5, blue 255; column 1 red (50 + 60 + 100 + 110) / 4 = 80,
        // blue (254 + 254 + 253 + 253) / 4 = 253; green i. Expanded from RGB565 the low bits are zero.
        const u8 g = static_cast<u8>((i >> 2) << 2);
        const u8 want[6] = {0, g, 248, 80, g, 248};
        for (int k = 0; k < 6; ++k)
            ASSERT_EQ(out[static_cast<size_t>(i) * 6 + k], want[k]) << "row " << i << " byte " << k;
    }

    // 6 x 60: every output row and column covers one source pixel at least (rows repeat).
    std::vector<u32> small(6 * 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 6; ++x)
            small[static_cast<size_t>(y) * 6 + x] = static_cast<u32>(x * 40) << 16 | static_cast<u32>(y * 4)
                                                                                         << 8;
    present_image_ring_push_argb(6, small.data(), 6, 60, 6);
    const std::vector<u8> s = get(6, &w);
    ASSERT_EQ(w, 12); // (720 + 30) / 60
    // Row 3 is source row 1 (green 4), column 5 is source column 2 (red 80).
    EXPECT_EQ(s[(3 * 12 + 5) * 3], 80);
    EXPECT_EQ(s[(3 * 12 + 5) * 3 + 1], 4);
    EXPECT_EQ(s[(3 * 12 + 5) * 3 + 2], 0);
}

TEST_F(PresentImageRing, Rgb565PackingExpansionAndRowOrder) {
    // Row y of the source holds (0x87, 0x43, 0x21) on row 0 and white elsewhere; pushed bottom-up,
    // it becomes the thumbnail's last row.
    std::vector<u8> px(2 * 4 * 120, 0xFF);
    px[0] = 0x87, px[1] = 0x43, px[2] = 0x21, px[4] = 0x87, px[5] = 0x43, px[6] = 0x21;
    present_image_ring_push(1, px.data(), 2, 8, 0);
    present_image_ring_push(2, px.data(), 2, 8, 1);
    int w = 0;
    const std::vector<u8> top = get(1, &w), bottom = get(2, &w);
    const u8 dark[3] = {0x80, 0x40, 0x20}; // 16 << 3, 16 << 2, 4 << 3
    const u8 white[3] = {248, 252, 248};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(top[k], dark[k]);
        EXPECT_EQ(top[6 + k], white[k]);
        EXPECT_EQ(bottom[k], white[k]);
        EXPECT_EQ(bottom[119 * 6 + k], dark[k]);
    }
}

int s_alloc_calls;
void *failing_alloc(size_t) {
    ++s_alloc_calls;
    return nullptr;
}

TEST_F(PresentImageRing, OnByDefaultOffByTheEnvironmentOrAFailedAllocation) {
    EXPECT_EQ(present_image_ring_accepting(), 1);
    setenv("PSX_PRESENT_IMAGE_RING", "0", 1);
    present_image_ring_reset_for_test(nullptr);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    setenv("PSX_PRESENT_IMAGE_RING", "1", 1);
    present_image_ring_reset_for_test(nullptr);
    EXPECT_EQ(present_image_ring_accepting(), 1);

    unsetenv("PSX_PRESENT_IMAGE_RING");
    s_alloc_calls = 0;
    present_image_ring_reset_for_test(failing_alloc);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    push_solid(1, 4, 0, 0, 0);
    EXPECT_EQ(present_image_ring_accepting(), 0);
    EXPECT_EQ(s_alloc_calls, 1); // disabled for the run, not retried
    EXPECT_EQ(present_image_ring_span(nullptr, nullptr, nullptr), 0);
}

TEST_F(PresentImageRing, AReaderNeverGetsATornThumbnail) {
    ASSERT_EQ(present_image_ring_accepting(), 1);
    std::atomic<bool> go{false}, done{false};
    std::thread writer([&] {
        while (!go.load()) {
        }
        for (int f = 1; f <= 3000; ++f) {
            const u8 v = static_cast<u8>((f % 31) << 3);
            push_solid(f, 64, v, v, v);
        }
        done = true;
    });
    go = true;
    int whole = 0;
    while (!done.load() || whole == 0) {
        int lo = 0, hi = 0;
        const int seq = present_image_ring_sequence_span(&lo, &hi);
        if (!seq) continue;
        u8 *p = nullptr;
        int w = 0, h = 0, frame = 0;
        if (!present_image_ring_get_sequence_rgb(seq, &p, &w, &h, &frame)) continue;
        const u8 v = static_cast<u8>((frame % 31) << 3);
        bool torn = false;
        for (size_t k = 0; k < static_cast<size_t>(w) * 120 * 3; ++k)
            torn |= p[k] != (k % 3 == 1 ? static_cast<u8>(v & 0xFC) : v);
        std::free(p);
        ASSERT_FALSE(torn) << "frame " << frame;
        ++whole;
    }
    writer.join();
}

} // namespace
