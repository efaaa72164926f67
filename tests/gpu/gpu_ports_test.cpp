// GPU ports: the GP0 word state machine (commands, uploads, downloads, poly-lines), GP1
// display control, and what GPUSTAT and GPUREAD answer.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/memory.h"
#include "gpu_test_support.h"
#include "host.h"

using namespace gputest;

namespace {

// Writes words to GP0 and GP1 and checks the outcome in GPUSTAT, GPUREAD, VRAM or the recorded
// back-end calls. Each test starts from a freshly reset GPU. Several tests finish a transfer or a
// line and then send an E1h word: its low bits appear in GPUSTAT only if the state machine is
// decoding commands again, so the status shows where the transfer ended.
class GpuPorts : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(recording_backend()); }
    // VRAM is one array of 16-bit pixels in rows of 1024. The coordinates are not wrapped here, so
    // a test passes positions that are already wrapped.
    static u16 px(int x, int y) { return gpu_get_vram()[y * 1024 + x]; }
};

TEST_F(GpuPorts, CommandWordCounts) {
    struct Case {
        int op, words;
    };
    // The count includes the command word. A shaded, textured quad (3Ch) has colour, position and
    // texture words for four vertices, so 12. Poly-lines have no fixed length and give -1, and the
    // F0h to FEh codes listed give 0.
    const Case cases[] = {{0x00, 1},  {0x02, 3}, {0x1F, 1}, {0x20, 4},  {0x24, 7}, {0x28, 5},  {0x2C, 9},
                          {0x30, 6},  {0x34, 9}, {0x38, 8}, {0x3C, 12}, {0x40, 3}, {0x48, -1}, {0x50, 4},
                          {0x58, -1}, {0x60, 3}, {0x64, 4}, {0x68, 2},  {0x6C, 3}, {0x70, 2},  {0x74, 3},
                          {0x78, 2},  {0x7C, 3}, {0x80, 4}, {0xA0, 3},  {0xC0, 3}, {0xE1, 1},  {0xEF, 1},
                          {0xF0, 0},  {0xFE, 0}, {0xFF, 1}};
    for (const Case &c : cases)
        EXPECT_EQ(gpu_gp0_command_word_count(c.op), c.words) << std::hex << c.op;
}

TEST_F(GpuPorts, GpustatFields) {
    struct Case {
        const char *name;
        uint32_t gp0_word, gp1_word, mask, value;
    };
    // A word of 0 means that it is not sent. mask picks the bits a row is about. DMA direction 2
    // lands in bits 30-29 as 0x40000000 and also raises the request bit 25, which gives
    // 0x42000000.
    const Case cases[] = {
        {"reset", 0, 0, 0xFFFFFFFFu, 0x14800000u},
        {"draw mode", 0xE10007FFu, 0, 0x87FFu, 0x7FFu},
        {"texture disable", 0xE1000800u, 0, 0x8000u, 0x8000u},
        {"mask bits", 0xE6000003u, 0, 0x1800u, 0x1800u},
        {"display mode", 0, 0x080000FFu, 0x7F4000u, 0x7F4000u},
        {"dma direction", 0, 0x04000002u, 0x62000000u, 0x42000000u},
        {"display on", 0, 0x03000000u, 0x800000u, 0u},
    };
    for (const Case &c : cases) {
        // Reset for each row, so bits set by an earlier row cannot satisfy a later one.
        reset_gpu(recording_backend());
        if (c.gp0_word) gpu_write_gp0(c.gp0_word);
        if (c.gp1_word) gpu_write_gp1(c.gp1_word);
        EXPECT_EQ(gpu_read_gpustat() & c.mask, c.value) << c.name;
    }
}

TEST_F(GpuPorts, InformationRequestsAnswerThroughGpuread) {
    gp0({0xE2012345u, 0xE3000000u | 600u << 10 | 17u, 0xE4000000u | 200u << 10 | 300u, 0xE53FF800u});
    struct Case {
        uint32_t param, expect;
    };
    // The registers come back as the raw parameter bits of the words that set them. The drawing
    // offset is not sign-extended: y = -1 reads as 0x7FF << 11, which is 0x3FF800.
    const Case cases[] = {
        {2, 0x12345u}, {3, 600u << 10 | 17u}, {4, 200u << 10 | 300u}, {5, 0x3FF800u}, {7, 2u}, {8, 0u}};
    for (const Case &c : cases) {
        gpu_write_gp1(0x10000000u | c.param);
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << c.param;
        EXPECT_EQ(gpu_read_gpuread(), c.expect) << "the latch repeats";
    }
    // The 0 expected next is still the answer to request 8, the last one in the table.
    gpu_write_gp1(0x10000006u); // leaves the latch alone
    EXPECT_EQ(gpu_read_gpuread(), 0u);
}

TEST_F(GpuPorts, UploadsWrapAndConsumeOddSizes) {
    // 3 x 1: the upper half of the second word is ignored and the transfer commits.
    gp0({0xA0000000u, xy(10, 5), xy(3, 1), 0x22221111u, 0xDEAD3333u});
    EXPECT_EQ(px(10, 5), 0x1111);
    EXPECT_EQ(px(12, 5), 0x3333);
    EXPECT_EQ(px(13, 5), 0);
    gpu_write_gp0(0xE1000000u); // decoded as a command again
    EXPECT_EQ(gpu_read_gpustat() & 0x7FF, 0u);

    // x = 1020, width 8, at the last row: columns 1020-1023 then 0-3, rows 511 then 0.
    std::vector<uint16_t> pixels(16);
    // Row 511 takes pixels 0 to 7 and row 0 takes 8 to 15. Column 1020 + 4 wraps to 0, so (0, 511)
    // holds 0x104 and (3, 0) holds the last pixel, 0x10F.
    for (int i = 0; i < 16; i++)
        pixels[i] = (uint16_t)(0x100 + i);
    upload(1020, 511, 8, 2, pixels);
    EXPECT_EQ(px(1020, 511), 0x100);
    EXPECT_EQ(px(1023, 511), 0x103);
    EXPECT_EQ(px(0, 511), 0x104);
    EXPECT_EQ(px(3, 0), 0x10F);
    bool committed = false;
    // The back end is given the rectangle as it was requested, not split at the edges, so it has
    // to wrap by itself.
    for (const std::string &line : recorded_calls())
        committed |= line.rfind("vram_transfer_in 1020 511 8 2", 0) == 0;
    EXPECT_TRUE(committed);
}

TEST_F(GpuPorts, UploadMaskBits) {
    gpu_get_vram()[0] = 0x8001;
    gpu_get_vram()[1] = 0x0002;
    gp0({0xE6000002u}); // check mask
    // Pixel 0 already has bit 15 set and is kept. Pixel 1 does not and is overwritten.
    upload(0, 0, 2, 1, {0x1234, 0x5678});
    EXPECT_EQ(px(0, 0), 0x8001);
    EXPECT_EQ(px(1, 0), 0x5678);
    // The word replaces both mask settings, so checking ends as setting begins. 0x0002 is then
    // stored as 0x8002.
    gp0({0xE6000001u}); // set mask
    upload(0, 0, 2, 1, {0x0001, 0x0002});
    EXPECT_EQ(px(0, 0), 0x8001);
    EXPECT_EQ(px(1, 0), 0x8002);
}

TEST_F(GpuPorts, DownloadsDeliverPixelsInPairs) {
    // Three pixels from column 1022 wrap round to column 0, so the download below has to wrap in
    // the same way.
    upload(1022, 0, 3, 1, {0xAAAA, 0xBBBB, 0xCCCC});
    gp0({0xC0000000u, xy(1022, 0), xy(3, 1)});
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 27));
    // The first pixel goes into the low half. With an odd count the last word has zero in its
    // upper half, and status bit 27 drops once that word is read.
    EXPECT_EQ(gpu_read_gpuread(), 0xBBBBAAAAu);
    EXPECT_EQ(gpu_read_gpuread(), 0x0000CCCCu);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 27));
    EXPECT_EQ(gpu_read_gpuread(), 0x0000CCCCu) << "latched after the end";
}

TEST_F(GpuPorts, PolylineTerminatorAndLongSegments) {
    // 0x55555555 after one vertex is a vertex; after two it ends the line.
    gp0({0x48FFFFFFu, xy(-673, -673), 0x55555555u, 0x55555555u});
    ASSERT_EQ(recorded_calls().size(), 2u); // semi setter, one segment
    EXPECT_EQ(recorded_calls()[1], "draw_line -673 -673 -683 -683 7fff");
    gpu_write_gp0(0xE1000001u);
    EXPECT_EQ(gpu_read_gpustat() & 15, 1u) << "the line ended";

    recorded_calls().clear();
    // The first segment is 1100 pixels wide and is dropped, but its end still becomes the start of
    // the next one. Without that the line would not go on from (500, 0).
    gp0({0x48000000u, xy(-600, 0), xy(500, 0), xy(500, 10), 0x50005000u});
    ASSERT_EQ(recorded_calls().size(), 2u);
    EXPECT_EQ(recorded_calls()[1], "draw_line 500 0 500 10 0000");

    recorded_calls().clear();
    // In a shaded line a colour comes before each vertex, so the terminator stands where the next
    // colour would be.
    gp0({0x580000FFu, xy(0, 0), 0x0000FF00u, xy(4, 0), 0x50005000u});
    ASSERT_EQ(recorded_calls().size(), 2u);
    EXPECT_EQ(recorded_calls()[1], "draw_shaded_line 0 0 001f 4 0 03e0");
}

TEST_F(GpuPorts, CommandBufferResetAbandonsUpload) {
    // The rectangle needs 256 pixels and gets two, so the GPU is in the middle of an upload when
    // the reset arrives.
    gp0({0xA0000000u, xy(0, 0), xy(16, 16), 0x11111111u});
    gpu_write_gp1(0x01000000u);
    gpu_write_gp0(0xE1000005u);
    EXPECT_EQ(gpu_read_gpustat() & 15, 5u);
    const auto &calls = recorded_calls();
    // The back end must hear that the upload is closed, or it would go on waiting for the
    // remaining pixels.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "vram_upload_open 0"), calls.end());
    EXPECT_EQ(px(0, 0), 0x1111) << "stored pixels stay";
}

TEST_F(GpuPorts, AcceptedOddCommandsAndFatalOnes) {
    gpu_write_gp1(0x09000001u); // accepted, ignored
    // Cleared first, so the interrupt bit seen below was raised by this command.
    i_stat = 0;
    gpu_write_gp0(0x1F000000u);
    EXPECT_TRUE(gpu_read_gpustat() & (1u << 24));
    EXPECT_TRUE(i_stat & 2u);
    gpu_write_gp1(0x02000000u);
    EXPECT_FALSE(gpu_read_gpustat() & (1u << 24));

    struct Case {
        bool gp1;
        uint32_t word;
        const char *message;
    };
    const Case cases[] = {
        {false, 0xF5123456u, "GPU GP0 unknown command 0xF5 (word 0xF5123456)"},
        {true, 0x20000001u, "GPU GP1 unknown command 0x20 (word 0x20000001)"},
        {true, 0x0A000000u, "GPU GP1 unknown command 0x0A (word 0x0A000000)"},
    };
    for (const Case &c : cases) {
        try {
            // Both writes throw on an unknown command, so the next line runs only when the halt
            // did not come.
            c.gp1 ? gpu_write_gp1(c.word) : gpu_write_gp0(c.word);
            ADD_FAILURE() << "no halt for " << std::hex << c.word;
        } catch (const GpuHalt &h) {
            EXPECT_STREQ(h.what(), c.message);
        }
    }
}

TEST_F(GpuPorts, VideoModeSetsTiming) {
    gpu_write_gp1(0x08000008u);
    // The CPU clock of 33868800 Hz divided by 50 gives 677376 cycles per frame, and divided by 60
    // gives 564480.
    EXPECT_EQ(g_psx_vblank_cycles, 677376u);
    EXPECT_EQ(g_psx_lines_per_frame, 314u);
    gpu_write_gp1(0x08000000u);
    EXPECT_EQ(g_psx_vblank_cycles, 564480u);
}

// The callback takes no argument, so the count has to live outside the test. The test zeroes it
// before use.
int s_presents;
void count_present() { s_presents++; }

TEST_F(GpuPorts, VblankRaisesLineZeroAndPresents) {
    gpu_set_vblank_callback(count_present);
    s_presents = 0;
    i_stat = 0;
    // Bit 31 changes with each vblank, so the test compares it with its earlier value and not with
    // a constant.
    const uint32_t lcf = gpu_read_gpustat() >> 31;
    gpu_vblank_tick();
    EXPECT_TRUE(i_stat & 1u);
    EXPECT_EQ(s_presents, 1);
    EXPECT_NE(gpu_read_gpustat() >> 31, lcf);
    // Arming alone presents nothing. The flush does it once and leaves nothing pending.
    gpu_vblank_arm_deferred_present();
    gpu_vblank_flush_present();
    EXPECT_EQ(s_presents, 2);
    EXPECT_EQ(gpu_vblank_present_pending(), 0);
    // The callback is kept outside the fixture, so it is removed before the ticks below and before
    // other tests tick.
    gpu_set_vblank_callback(nullptr);
    gpu_write_gp1(0x08000020u); // interlaced: the field follows the odd-line flag
    // Two ticks, so both values of the odd-line flag are seen. Bit 13 is its opposite each time.
    for (int i = 0; i < 2; i++) {
        gpu_vblank_tick();
        const uint32_t st = gpu_read_gpustat();
        EXPECT_NE((st >> 13) & 1, st >> 31);
    }
}

TEST_F(GpuPorts, ThousandthStatusReadResetsPollCount) {
    // The poll count is part of the state hash, so a single status read already changes the hash.
    // This read and the 999 in the loop make 1000.
    const u64 h0 = gpu_pass_state_hash();
    gpu_read_gpustat();
    EXPECT_NE(gpu_pass_state_hash(), h0);
    for (int i = 1; i < 1000; i++)
        gpu_read_gpustat();
    EXPECT_EQ(gpu_pass_state_hash(), h0) << "the counter wrapped to 0";
}

} // namespace
