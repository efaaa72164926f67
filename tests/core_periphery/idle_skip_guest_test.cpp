// Idle skip on a guest spin-wait: the interrupt-counting corpus program waits in a loop for its
// handlers (vblank and root counter 2) to finish a window. With idle skipping on, it leaves the
// same results block and TTY output and takes the same interrupts as without, its cycle total
// within one loop iteration, and guest time really jumped; generated and interpreted alike.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/idle_skip.h"
#include "core/memory.h"
#include "support/guest_run.h"
#include "support/guest_variant.h"

namespace {

using guest_variant::Way;

guest_run::Run run(bool idle) {
    g_idle_skip_enabled = idle ? 1 : 0;
    psx_idle_skip_set_host_writer(psx_host_write_word);
    psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                    &g_guest_last_store_val);
    g_idle_skip_count = g_idle_skip_cycles = 0;
    CPUState ctx{};
    guest_run::Run r = guest_run::run(&ctx, ROAD_ROM, ROAD_EXE);
    g_idle_skip_enabled = -1;
    psx_idle_skip_set_host_writer(nullptr);
    psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
    g_psx_track_last_store = 0;
    return r;
}

class IdleGuest : public guest_variant::Fixture {};

TEST_P(IdleGuest, ASpinWaitSkippedEndsAsItDoesRunning) {
    const guest_run::Run plain = run(false);
    ASSERT_EQ(plain.exited, 1);
    EXPECT_EQ(g_idle_skip_count, 0u);
    const guest_run::Run skipped = run(true);
    ASSERT_EQ(skipped.exited, 1);
    EXPECT_GT(g_idle_skip_count, 10u);
    EXPECT_GT(g_idle_skip_cycles, plain.cycles / 2) << "most of the run was waiting";
    EXPECT_EQ(skipped.block, plain.block);
    EXPECT_EQ(skipped.tty, plain.tty);
    EXPECT_EQ(skipped.deliveries, plain.deliveries);
    EXPECT_EQ(skipped.vblank_deliveries, plain.vblank_deliveries);
    const u64 diff =
        skipped.cycles > plain.cycles ? skipped.cycles - plain.cycles : plain.cycles - skipped.cycles;
    EXPECT_LE(diff, g_idle_skip_last_quantum) << plain.cycles << " vs " << skipped.cycles;
}

INSTANTIATE_TEST_SUITE_P(, IdleGuest, ::testing::Values(Way::Generated, Way::Interpreted),
                         guest_variant::name);

} // namespace
