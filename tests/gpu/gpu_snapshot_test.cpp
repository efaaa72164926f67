// The GPU register snapshot: its layout and round trip, refusal of records that would put a
// transfer or the command buffer out of range, pass checkpoints, the state hash and the VRAM
// dirty-row mask.
#include <gtest/gtest.h>

#include <cstring>

#include "gpu_test_support.h"

using namespace gputest;

namespace {

class GpuSnapshot : public ::testing::Test {
  protected:
    void SetUp() override { reset_gpu(recording_backend()); }
    static std::vector<u8> take() {
        std::vector<u8> b((size_t)gpu_snapshot_bytes());
        gpu_snapshot_write(b.data());
        return b;
    }
    static void put32(std::vector<u8> &b, int off, uint32_t v) { std::memcpy(&b[(size_t)off], &v, 4); }
    static void put16(std::vector<u8> &b, int off, uint16_t v) { std::memcpy(&b[(size_t)off], &v, 2); }
};

TEST_F(GpuSnapshot, LayoutAndRoundTripMidUpload) {
    ASSERT_EQ(gpu_snapshot_bytes(), 288);
    gp0({0xE1000123u, 0xE3000000u | 5u << 10 | 7u, 0xE5000000u | 0x7FFu, 0xA0000000u, xy(100, 50), xy(4, 2),
         0x00020001u});
    std::vector<u8> snap = take();
    uint32_t v;
    std::memcpy(&v, &snap[0], 4);
    EXPECT_EQ(v, 3u) << "texpage_x";
    std::memcpy(&v, &snap[48], 4);
    EXPECT_EQ(v, 7u) << "draw_area_left";
    std::memcpy(&v, &snap[64], 4);
    EXPECT_EQ((int32_t)v, -1) << "draw_offset_x";
    std::memcpy(&v, &snap[140], 4);
    EXPECT_EQ(v, 2u) << "gp0_state";
    uint16_t h;
    std::memcpy(&h, &snap[248], 2);
    EXPECT_EQ(h, 4u) << "vram_write_w";
    std::memcpy(&v, &snap[280], 4);
    EXPECT_EQ(v & 0x200u, 0x200u) << "hold word marker";

    reset_gpu(recording_backend());
    ASSERT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1);
    EXPECT_EQ(take(), snap);
    EXPECT_EQ(recorded_calls().back(), "vram_upload_open 1");
    gp0({0x00040003u, 0x00060005u, 0x00080007u}); // the upload continues as pixel data
    EXPECT_EQ(gpu_get_vram()[50 * 1024 + 102], 3);
    EXPECT_EQ(gpu_get_vram()[51 * 1024 + 103], 8);
    EXPECT_EQ(gpu_read_gpustat() & 15, 3u);
}

TEST_F(GpuSnapshot, RefusesWrongSizesAndOutOfRangeState) {
    const std::vector<u8> good = take();
    struct Case {
        const char *name;
        int off, size;
        uint32_t value;
        int state;
    };
    const Case cases[] = {
        {"gp0_state 5", 140, 4, 5, -1},
        {"collected >= needed", 208, 4, 9, 1},
        {"needed > 16", 212, 4, 17, 1},
        {"upload width 0", 248, 2, 0, 2},
        {"upload width 1025", 248, 2, 1025, 2},
        {"upload col past width", 252, 2, 9, 2},
        {"upload row past height", 254, 2, 3, 2},
        {"download height 513", 270, 2, 513, -2},
        {"download col past width", 272, 2, 8, -2},
        {"24-bit span past the row", 276, 4, 1025, 0},
    };
    for (const Case &c : cases) {
        std::vector<u8> bad = good;
        if (c.state == 1) {
            put32(bad, 140, 1);
            put32(bad, 208, 1);
            put32(bad, 212, 9);
        } else if (c.state == 2) {
            put32(bad, 140, 2);
            put16(bad, 248, 8);
            put16(bad, 250, 2);
        } else if (c.state == -2) {
            put32(bad, 260, 1);
            put16(bad, 268, 8);
            put16(bad, 270, 2);
        }
        std::vector<u8> base = bad;
        EXPECT_EQ(gpu_snapshot_read(base.data(), (int)base.size()), 1) << c.name << " (base case)";
        reset_gpu(recording_backend());
        if (c.size == 4)
            put32(bad, c.off, c.value);
        else
            put16(bad, c.off, (uint16_t)c.value);
        EXPECT_EQ(gpu_snapshot_read(bad.data(), (int)bad.size()), 0) << c.name;
        EXPECT_EQ(take(), good) << c.name << " left the GPU changed";
    }
    std::vector<u8> big(289);
    std::memcpy(big.data(), good.data(), 288);
    EXPECT_EQ(gpu_snapshot_read(big.data(), 289), 0);
    EXPECT_EQ(gpu_snapshot_read(good.data(), 287), 0);
}

TEST_F(GpuSnapshot, HoldWordForms) {
    struct Case {
        uint32_t word, hold, skip;
    };
    const Case cases[] = {{0x002, 2, 1}, {0x302, 2, 1}, {0x202, 2, 0}, {0x000, 0, 0}};
    for (const Case &c : cases) {
        std::vector<u8> snap = take();
        put32(snap, 280, c.word);
        ASSERT_EQ(gpu_snapshot_read(snap.data(), (int)snap.size()), 1);
        EXPECT_EQ((uint32_t)gpu_depth24_present_hold_tick(), c.skip) << std::hex << c.word;
        uint32_t back;
        std::memcpy(&back, &take()[280], 4);
        EXPECT_EQ(back & 0xFF, c.hold);
    }
}

TEST_F(GpuSnapshot, CheckpointsAndHash) {
    // The hash is FNV-1a 64 over the record, then the poll count (0 after a reset).
    std::vector<u8> snap = take();
    u64 expect = 0x14650fb0739d0383ull;
    for (u8 b : snap)
        expect = (expect ^ b) * 0x100000001b3ull;
    EXPECT_EQ(gpu_pass_state_hash(), (expect ^ 0) * 0x100000001b3ull);

    gpu_pass_checkpoint_restore(); // nothing held: no effect
    gp0({0xE1000001u});
    const u64 h = gpu_pass_state_hash();
    ASSERT_EQ(gpu_pass_checkpoint_save(), 1);
    gp0({0xE1000002u, 0xE2000011u});
    EXPECT_NE(gpu_pass_state_hash(), h);
    gpu_pass_checkpoint_restore();
    EXPECT_EQ(gpu_pass_state_hash(), h);
    gp0({0xE1000003u});
    gpu_pass_checkpoint_restore(); // consumed: no effect
    EXPECT_EQ(gpu_read_gpustat() & 15, 3u);
}

TEST(VramDirty, TrackingRules) {
    gpu_vram_dirty_set_tracking(0);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    EXPECT_EQ(gpu_vram_dirty_any(), 1);
    gpu_vram_dirty_set_tracking(1);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 512);
    gpu_vram_dirty_clear();
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    EXPECT_EQ(gpu_vram_dirty_any(), 0);
    gpu_vram_dirty_mark_rect(0, 100, 0, 10);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 0);
    gpu_vram_dirty_mark_rows(510, 4);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 4);
    const u64 *m = gpu_vram_dirty_mask();
    EXPECT_EQ(m[7] >> 62, 3u);
    EXPECT_EQ(m[0] & 3u, 3u);
    gpu_vram_dirty_clear();
    sw_renderer_init(gpu_get_vram());
    sw_draw_flat_rect(0, 20, 4, 3, 0x1F);
    EXPECT_EQ(gpu_vram_dirty_row_count(), 3);
    gpu_vram_dirty_set_tracking(0);
}

} // namespace
