// GPU diagnostics: the transfer histories, the shaded-quad capture, the register text dump
// and the texture-correction counters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

class GpuDiag : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(recording_backend()); }
};

TEST_F(GpuDiag, TransferHistories) {
    // The upload history keeps the first 128 transfers of the run only.
    const int first_new = gpu_get_a0_count();
    for (int i = first_new; i < 128; i++)
        upload(i, 0, 3, 1, {1, 2, 3});
    EXPECT_EQ(gpu_get_a0_count(), 128);
    int x, y, w, h, w0, w1, words;
    ASSERT_EQ(gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &words), 1);
    // If the history was full on entry, slot 127 belongs to an earlier test and its contents
    // cannot be predicted. Otherwise it holds three pixels, rounded up to two words, with the
    // first pixel in the low half.
    if (first_new < 128) {
        EXPECT_EQ(x, 127);
        EXPECT_EQ(words, 2);
        EXPECT_EQ(w0, 0x00020001);
    }
    // Saved because the next lookup writes into the same variables.
    const int before_words = words, before_x = x;
    upload(900, 0, 1, 1, {7}); // the 129th or later: not recorded
    EXPECT_EQ(gpu_get_a0_count(), 128);
    gpu_get_a0_history(127, &x, &y, &w, &h, &w0, &w1, &words);
    EXPECT_EQ(words, before_words);
    EXPECT_EQ(x, before_x);
    EXPECT_EQ(gpu_get_a0_history(128, &x, &y, &w, &h, &w0, &w1, &words), 0);
    EXPECT_EQ(gpu_get_a0_history(-1, &x, &y, &w, &h, &w0, &w1, &words), 0);

    // The read history keeps the newest 256; index 0 is the oldest kept.
    const u64 before = gpu_get_c0_total();
    // Each download is one pixel, and one read completes it before the next command. The 300 push
    // out whatever was there before, leaving numbers 44 to 299.
    for (int i = 0; i < 300; i++) {
        gp0({0xC0000000u, xy(i, 7), xy(1, 1)});
        gpu_read_gpuread();
    }
    // The total keeps rising past the history's size, so it is compared with its earlier value,
    // while the count stays at 256.
    EXPECT_EQ(gpu_get_c0_total(), before + 300);
    EXPECT_EQ(gpu_get_c0_count(), 256u);
    int func, r29, r17, res0, res1, results;
    ASSERT_EQ(gpu_get_c0_history(0, &x, &y, &w, &h, &func, &r29, &r17, &res0, &res1, &results), 1);
    EXPECT_EQ(x, 44) << "transfer number 45 of the 300";
    EXPECT_EQ(results, 1);
    ASSERT_EQ(gpu_get_c0_history(255, &x, &y, &w, &h, &func, &r29, &r17, &res0, &res1, &results), 1);
    EXPECT_EQ(x, 299);
    EXPECT_EQ(gpu_get_c0_history(256, &x, &y, &w, &h, &func, &r29, &r17, &res0, &res1, &results), 0);
}

TEST_F(GpuDiag, CommandKindCounters) {
    u64 a[5], b[5];
    gpu_get_gp0_stats(&a[0], &a[1], &a[2], &a[3], &a[4]);
    // Counters carry over from earlier work, so the test compares differences, never absolute
    // values.
    const u32 e7 = gpu_get_opcode_count(0xE7), words = (u32)gpu_get_gp0_count();
    // Seven commands in 15 words. The zeros after the fill and the triangle are parameters and
    // must not count as nops, and the E7h and 03h commands add to none of the five kinds.
    gp0({0x00000000u, 0x02000000u, 0, 0, 0x20000000u, 0, 0, 0, 0xE1000000u, 0xE7000000u, 0x03000000u,
         0xA0000000u, 0, xy(1, 1), 0});
    gpu_get_gp0_stats(&b[0], &b[1], &b[2], &b[3], &b[4]);
    const u64 want[5] = {1, 1, 1, 1, 1}; // nop, fill, draw, environment, copy (the upload)
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(b[i] - a[i], want[i]) << i;
    EXPECT_EQ(gpu_get_opcode_count(0xE7), e7 + 1);
    EXPECT_EQ((u32)gpu_get_gp0_count() - words, 15u);
}

// The same quad is sent four times: unarmed, armed, armed again, and after the read. Only the
// third may be held when the capture is read, and the fourth must not add to it.
TEST_F(GpuDiag, ShadedQuadCapture) {
    const uint32_t quad[] = {0x38000010u, xy(0, 0), 0x00000020u, xy(8, 0),
                             0x00000030u, xy(0, 8), 0x00000040u, xy(8, 8)};
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    gpu_arm_shaded_quad_capture();
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    gpu_arm_shaded_quad_capture(); // re-arming drops what was held
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    const GpuShadedQuadCapture *cap = nullptr;
    ASSERT_EQ(gpu_get_shaded_quad_capture(&cap), 1);
    EXPECT_EQ(cap[0].x[3], 8);
    // Colours are held without the command byte; this is the third colour word of the quad.
    EXPECT_EQ(cap[0].colour[2], 0x30u);
    for (uint32_t w : quad)
        gpu_write_gp0(w);
    EXPECT_EQ(gpu_get_shaded_quad_capture(&cap), 1) << "reading disarms";
}

TEST_F(GpuDiag, CosimDump) {
    // The offset's x field is 11 bits and signed, so all ones means -1, which the dump prints as
    // ffffffff.
    gp0({0xE5000000u | 0x7FFu});
    char buf[4096];
    gpu_cosim_dump(buf, sizeof buf);
    const std::string text = buf;
    // Searching backwards from position 0 can match only at the start, so this checks a prefix.
    EXPECT_EQ(text.rfind(" texpage_x 0 texpage_y 0", 0), 0u);
    EXPECT_NE(text.find(" draw_offset_x ffffffff "), std::string::npos);
    EXPECT_NE(text.find(" gp0_cmd_buf15 00000000 gp0_words_collected"), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    char small[2] = {'x', 'x'};
    // Room for one character and the terminator: strlen stays within the array only if the dump
    // cuts its text and still ends it.
    gpu_cosim_dump(small, 2);
    EXPECT_LE(std::strlen(small), 1u);
}

// The triangle is drawn once before correction is turned on and once with it on. Index 0 counts
// both, indices 2 and 3 rise by one, and index 1 must not move.
TEST_F(GpuDiag, TextureCorrectionCounters) {
    u64 c[5], d[5];
    const uint32_t tri[] = {0x24808080u, xy(0, 0),  0x78000000u, xy(16, 0),
                            0x00080010u, xy(0, 16), 0x00001000u};
    gpu_texture_correction_stats(&c[0], &c[1], &c[2], &c[3], &c[4]);
    for (uint32_t w : tri)
        gpu_write_gp0(w);
    gpu_texture_correction_set(1);
    EXPECT_EQ(gpu_texture_correction_enabled(), 1);
    for (uint32_t w : tri)
        gpu_write_gp0(w); // no source address
    // Turned off again before the counters are read, so the test does not end with correction
    // enabled.
    gpu_texture_correction_set(0);
    gpu_texture_correction_stats(&d[0], &d[1], &d[2], &d[3], &d[4]);
    EXPECT_EQ(d[0] - c[0], 2u);
    EXPECT_EQ(d[2] - c[2], 1u);
    EXPECT_EQ(d[3] - c[3], 1u);
    EXPECT_EQ(d[1], c[1]);
}

} // namespace
