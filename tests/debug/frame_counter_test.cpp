// The debug frame counter as the running program advances it: the GPU's vblank calls the host
// frame, which adds one at its start; nothing here sets the counter to a frame of its own. Over
// real vblanks: the per-frame Gouraud phase.
#include <gtest/gtest.h>

#include "debug.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "sio.h"
#include "spu.h"

namespace {

class FrameCounter : public ::testing::Test {
  protected:
    void SetUp() override {
        gpu_init();
        spu_init();
        sio_init();
        gpu_set_vblank_callback(sdl_vblank_present);
        gpu_write_gp1(0x03000000u);                           // display on
        gpu_write_gp1(0x06000000u | 0x260u | (0xC60u << 12)); // horizontal range
        gpu_write_gp1(0x07000000u | 16u | (256u << 10));      // vertical range
        gpu_write_gp1(0x08000000u | 1u);                      // 320 wide
    }
    void TearDown() override { gpu_set_vblank_callback(nullptr); }
};

TEST_F(FrameCounter, EveryVblankAdvancesItByOneAndItHasSixtyFourBits) {
    const u64 start = s_frame_count;
    for (u64 n = 1; n <= 5; ++n) {
        gpu_vblank_tick();
        EXPECT_EQ(s_frame_count, start + n);
    }
    s_frame_count = 0xFFFFFFFFull; // the count a run reaches after about two years at 60 Hz
    gpu_vblank_tick();
    EXPECT_EQ(s_frame_count, 0x100000000ull);
}

TEST_F(FrameCounter, TheGouraudPhaseEndsWithItsFrame) {
    gpu_vblank_tick();
    EXPECT_EQ(gpu_bg_phase_over(), 0);
    const u32 triangle[] = {0x30102030u, 0x00100010u, 0x00405060u, 0x00100040u, 0x00708090u, 0x00400010u};
    for (u32 w : triangle)
        gpu_write_gp0(w);
    EXPECT_EQ(gpu_bg_phase_over(), 1);
    gpu_vblank_tick();
    EXPECT_EQ(gpu_bg_phase_over(), 0) << "a new frame starts without a Gouraud polygon";
}

} // namespace
