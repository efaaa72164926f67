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

namespace {

constexpr u32 kBlanks = 300;

struct Seen {
    DiscRunResult run;
    u64 dispatches = 0, bails = 0, spdoms = 0;
    u32 start_blank = 0; // the first blank at which the game had started; 0: never
    bool road_open_at_end = false;
    std::vector<PsxDispatchTailEntry> tail;
    std::vector<PsxSpDomainRecord> spdom; // seq made relative to the run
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
    const u64 tail0 = g_disp_tail_seq, sp0 = g_spdom_seq, bail0 = g_psx_bail_flattened;
    DiscRunOptions o;
    o.rom = DEMO_ROM;
    o.disc = DEMO_DISC;
    o.text_image = DEMO_EXE;
    o.max_vblanks = kBlanks;
    o.on_vblank = on_vblank;
    Seen s;
    s.run = rundisc_run(o);
    g_psx_road_test_shut = 0;
    fntrace_set_game_range(0, 0);
    s.start_blank = s_start_blank;
    s.road_open_at_end = s_road_open_at_end;
    s.dispatches = g_disp_tail_seq - tail0;
    s.bails = g_psx_bail_flattened - bail0;
    s.spdoms = g_spdom_seq - sp0;
    for (u64 i = g_disp_tail_seq - PSX_DISP_TAIL_SIZE; i < g_disp_tail_seq; ++i)
        s.tail.push_back(g_disp_tail[i & (PSX_DISP_TAIL_SIZE - 1)]);
    const u64 n = s.spdoms < PSX_SPDOM_SIZE ? s.spdoms : PSX_SPDOM_SIZE;
    for (u64 i = g_spdom_seq - n; i < g_spdom_seq; ++i) {
        PsxSpDomainRecord rec = g_spdom_ring[i & (PSX_SPDOM_SIZE - 1)];
        rec.seq -= sp0;
        s.spdom.push_back(rec);
    }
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
    EXPECT_EQ(open.dispatches, shut.dispatches);
    EXPECT_EQ(open.bails, shut.bails);
    EXPECT_GT(open.start_blank, 0u) << "the game started";
    EXPECT_EQ(open.start_blank, shut.start_blank);
    ASSERT_EQ(open.tail.size(), shut.tail.size());
    for (size_t i = 0; i < open.tail.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(open.tail[i].target, shut.tail[i].target);
        EXPECT_EQ(open.tail[i].ra, shut.tail[i].ra);
        EXPECT_EQ(open.tail[i].sp, shut.tail[i].sp);
        EXPECT_EQ(open.tail[i].cycle, shut.tail[i].cycle);
    }
    EXPECT_GT(open.spdoms, 0u) << "the stack moved between domains";
    EXPECT_EQ(open.spdoms, shut.spdoms);
    ASSERT_EQ(open.spdom.size(), shut.spdom.size());
    for (size_t i = 0; i < open.spdom.size(); ++i)
        EXPECT_EQ(std::memcmp(&open.spdom[i], &shut.spdom[i], sizeof(PsxSpDomainRecord)), 0) << i;
}

} // namespace
