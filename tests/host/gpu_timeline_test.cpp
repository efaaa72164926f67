// The GPU timeline: entries stamped with the guest cycle count and the host frame, the bounds of
// what is still held, freezing, the kind names, and a reader racing the writer that must never
// take an entry whose slot was being reused.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/cycles.h"
#include "debug.h"
#include "host.h"
#include "host_diag.h"

namespace {

struct GpuTimeline : testing::Test {
    u64 cycles = 0, frames = 0;
    void SetUp() override {
        gpu_timeline_clear_for_test();
        cycles = psx_cycle_count, frames = s_frame_count;
    }
    void TearDown() override {
        gpu_timeline_clear_for_test();
        psx_cycle_count = cycles, s_frame_count = frames;
    }
};

TEST_F(GpuTimeline, EntriesCarryTheirStampsAndAreHeldFor32768Notes) {
    psx_cycle_count = 123456789012ull;
    s_frame_count = 0x1'0000'0005ull; // the entry keeps the low 32 bits
    gpu_timeline_note(9, 0xFFFFFFFFu, 7);
    GpuTimelineEntry e;
    ASSERT_EQ(gpu_timeline_get(0, &e), 1);
    EXPECT_EQ(e.cycle, 123456789012ull);
    EXPECT_EQ(e.frame, 5u);
    EXPECT_EQ(e.a, -1);
    EXPECT_EQ(e.b, 7);
    EXPECT_EQ(e.kind, 9);
    EXPECT_EQ(gpu_timeline_get(1, &e), 0); // not yet written
    EXPECT_EQ(gpu_timeline_get(0, nullptr), 0);

    for (u32 i = 1; i <= 32768; ++i) {
        psx_cycle_count = i;
        gpu_timeline_note(1, i, 0);
    }
    EXPECT_EQ(gpu_timeline_total(), 32769u);
    EXPECT_EQ(gpu_timeline_get(0, &e), 0); // 32,769 behind
    ASSERT_EQ(gpu_timeline_get(1, &e), 1); // 32,768 behind: the oldest held
    EXPECT_EQ(e.a, 1);
    ASSERT_EQ(gpu_timeline_get(32768, &e), 1);
    EXPECT_EQ(e.cycle, 32768u);

    gpu_timeline_set_frozen(1);
    gpu_timeline_note(2, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 32769u);
    gpu_timeline_set_frozen(0);
    gpu_timeline_note(2, 0, 0);
    EXPECT_EQ(gpu_timeline_total(), 32770u);
}

TEST_F(GpuTimeline, KindNames) {
    const char *const want[] = {"?",       "vblank",       "disp_start",   "draw_area", "ll_start", "ll_end",
                                "present", "present_skip", "disp_capture", "fill",      "?"};
    for (int k = 0; k <= 10; ++k)
        EXPECT_STREQ(gpu_timeline_kind_name(k), want[k]) << k;
    EXPECT_STREQ(gpu_timeline_kind_name(-1), "?");
    EXPECT_STREQ(gpu_timeline_kind_name(255), "?");
}

TEST_F(GpuTimeline, AReaderNeverTakesAnEntryBeingRewritten) {
    // Every note's values all derive from its own index, so a mixed entry shows.
    std::atomic<bool> go{false}, done{false};
    std::thread writer([&] {
        while (!go.load()) {
        }
        for (u32 i = 0; i < 2000000; ++i)
            gpu_timeline_note(static_cast<u8>(1 + i % 9), i, ~i);
        done = true;
    });
    u64 taken = 0;
    go = true;
    while (!done.load() || taken == 0) {
        // From the oldest held entries, the ones the writer reuses next, onwards.
        const u64 total = gpu_timeline_total();
        const u64 lo = total > 32768 ? total - 32768 : 0;
        for (u64 seq = lo; seq < total && seq < lo + 4096; ++seq) {
            GpuTimelineEntry e;
            if (!gpu_timeline_get(seq, &e)) continue;
            ASSERT_EQ(static_cast<u64>(static_cast<u32>(e.a)), seq);
            ASSERT_EQ(static_cast<u32>(e.b), ~static_cast<u32>(seq));
            ASSERT_EQ(e.kind, 1 + seq % 9);
            ++taken;
        }
    }
    writer.join();
    EXPECT_GT(taken, 0u);
}

} // namespace
