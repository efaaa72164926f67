// The debug frame counter as the running program advances it: the GPU's vblank calls the host
// frame, which adds one at its start; nothing here sets the counter to a frame of its own. Over
// real vblanks: the widescreen projection held at 4:3 until the game starts, a sprite tag that
// lives for its frame and the two after, and the per-frame Gouraud phase.
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "debug.h"
#include "gpu.h"
#include "gpu_widescreen.h"
#include "host.h"
#include "sio.h"
#include "spu.h"

namespace {

constexpr u32 kNode = 0x1000, kAnchor = 0x2000; // a linked-list node and the HUD anchor word

// A 20x20 monochrome quad, as GP0 takes it.
const std::vector<u32> kQuad = {0x28112233u, 0x00100010u, 0x00100020u, 0x00200010u, 0x00200020u};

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
        fntrace_restore_game_started(0);
    }
    void TearDown() override {
        gpu_set_vblank_callback(nullptr);
        fntrace_restore_game_started(0);
        g_video_aspect_num = 4;
        g_video_aspect_den = 3;
        g_ws_native_wide = 1;
        g_ws_engaged = 0;
        g_ws_anchor_addr = 0;
        g_ws_projection_mode = -1;
        gpu_ws_set_full_2d(0);
        gpu_ws_configure(4, 3, 0, 0, 0);
    }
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

TEST_F(FrameCounter, ASpriteTagLivesForItsFrameAndTheTwoAfter) {
    // A 16:9 game with 4:3 geometry widened, as start-up leaves it: held at 4:3 until it starts.
    g_video_aspect_num = 16;
    g_video_aspect_den = 9;
    g_ws_native_wide = 0;
    g_ws_anchor_addr = kAnchor;
    g_ws_engaged = 1;
    gpu_ws_set_full_2d(1); // counted as gameplay, so no scene is held at 4:3
    gpu_vblank_tick();
    EXPECT_EQ(ws_mode, 0) << "the game has not started";
    fntrace_restore_game_started(1);
    gpu_vblank_tick();
    EXPECT_EQ(g_ws_engaged, 0);
    EXPECT_EQ(ws_mode, 1);
    EXPECT_EQ(ws_xnum * 4, ws_xden * 3) << "16:9 narrows the world by 3/4";

    psx_write_word(kAnchor, 0xABCD0123u);
    psx_write_word(kNode, (static_cast<u32>(kQuad.size()) << 24) | 0xFFFFFFu);
    for (size_t i = 0; i < kQuad.size(); ++i)
        psx_write_word(kNode + 4 + 4 * static_cast<u32>(i), kQuad[i]);
    CPUState cpu{};
    cpu.read32 = psx_read_word;
    cpu.gpr[4] = kNode; // the node, as the game passes it
    psx_ws_sprite_tag(&cpu);
    gpu_set_gp0_source(kNode + 4);
    for (u32 w : kQuad)
        gpu_write_gp0(w);
    const int tagged[] = {1, 1, 1, 0, 0}; // the tag's frame, the two after, then gone
    for (size_t f = 0; f < std::size(tagged); ++f) {
        EXPECT_EQ(psx_ws_prim_is_tagged(), tagged[f]) << f << " frames after the tag";
        gpu_vblank_tick();
    }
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
