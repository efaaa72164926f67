// The dispatch road's two forms over the demo disc: 300 vertical blanks booted headless by the
// disc runner, once with the remembered road open and once with it shut (every PC through the
// whole step), leave the same dispatch tail (count and entries with their cycle stamps), the same
// stack-domain ring, the same bail count and the game marked as started at the same blank.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core/scheduler.h"
#include "debug.h"
#include "debug_recorders.h"
#include "disc_run.h"
#include "road_rings.h"

namespace {

constexpr u32 kBlanks = 300;

struct Seen : RoadRings {
    DiscRunResult run;
    u32 start_blank = 0; // the first blank at which the game had started; 0: never
    bool road_open_at_end = false;
};

u32 s_start_blank;
bool s_road_open_at_end;

// As the host frame loop does: the debug frame counter counts blanks, so records carry them.
void on_vblank(u32 n) {
    s_frame_count = n;
    if (!s_start_blank && fntrace_is_game_started()) s_start_blank = n;
    if (n == kBlanks) s_road_open_at_end = psx_switch_road_chain_open();
}

// The entry the demo's PS-X EXE header names (pc0 at 0x10), as the host arms the mark with.
u32 demo_entry() {
    std::ifstream f(DEMO_EXE, std::ios::binary);
    unsigned char h[0x14] = {};
    f.read(reinterpret_cast<char *>(h), sizeof h);
    return u32(h[0x10]) | u32(h[0x11]) << 8 | u32(h[0x12]) << 16 | u32(h[0x13]) << 24;
}

Seen run(bool shut) {
    psx_guest_time_test_support_reset();
    s_frame_count = 0;
    s_start_blank = 0;
    s_road_open_at_end = false;
    s_spdom_prev_sp = 0; // each run starts as the process's first did
    fntrace_set_game_range(demo_entry(), 0);
    g_psx_road_test_shut = shut ? 1 : 0;
    Seen s; // marks the rings
    DiscRunOptions o;
    o.rom = DEMO_ROM;
    o.disc = DEMO_DISC;
    o.text_image = DEMO_EXE;
    o.max_vblanks = kBlanks;
    o.on_vblank = on_vblank;
    s.run = rundisc_run(o);
    g_psx_road_test_shut = 0;
    fntrace_set_game_range(0, 0);
    s.start_blank = s_start_blank;
    s.road_open_at_end = s_road_open_at_end;
    s.take();
    return s;
}

TEST(RoadsDemo, BothRoadsRecordTheSameCallsOverThreeHundredBlanks) {
    const Seen open = run(false), shut = run(true);
    ASSERT_TRUE(open.run.booted) << open.run.error;
    ASSERT_TRUE(open.run.stopped && shut.run.stopped) << "both runs reach blank " << kBlanks;
    EXPECT_TRUE(open.road_open_at_end) << "the open run took the remembered road";
    EXPECT_FALSE(shut.road_open_at_end);
    EXPECT_EQ(open.run.vram_crcs, shut.run.vram_crcs) << "both runs showed the same pictures";
    EXPECT_GT(open.dispatches, 10000u) << "the demo makes calls";
    EXPECT_GT(open.start_blank, 0u) << "the game started";
    EXPECT_EQ(open.start_blank, shut.start_blank);
    EXPECT_GT(open.spdoms, 0u) << "the stack moved between domains";
    expect_same_road_rings(open, shut);
}

} // namespace
