// The dispatch road's two forms see the same calls: a guest corpus program run once with the
// remembered road open and once with it shut (every PC through the whole step) leaves the same
// dispatch tail (count and entries, cycle stamps included), the same stack-domain records and
// the same bail count, with the same cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/scheduler.h"
#include "debug_recorders.h"
#include "fntrace_hooks.h"
#include "road_rings.h"
#include "support/guest_run.h"

namespace {

struct Seen : RoadRings {
    u64 cycles = 0;
    int exited = 0;
};

CPUState g_ctx;

Seen run(bool shut) {
    g_psx_road_test_shut = shut ? 1 : 0;
    s_spdom_prev_sp = 0; // each run starts as the process's first did
    Seen s; // marks the rings
    const guest_run::Run r = guest_run::run(&g_ctx, ROADS_ROM, ROADS_EXE);
    g_psx_road_test_shut = 0;
    s.exited = r.exited;
    s.cycles = r.cycles;
    s.take();
    return s;
}

TEST(Roads, BothRoadsRecordTheSameCalls) {
    const Seen open = run(false), shut = run(true);
    ASSERT_EQ(open.exited, 1);
    ASSERT_EQ(shut.exited, 1);
    EXPECT_GT(open.dispatches, 1000u) << "the program makes calls";
    EXPECT_EQ(open.cycles, shut.cycles);
    expect_same_road_rings(open, shut);
}

u64 s_mod_hook_calls;
void count_mod_hook(u32) { ++s_mod_hook_calls; }

// While the mod runtime's patch is pending every dispatch reaches its hook; once it is not, the
// remembered road runs some calls past it.
TEST(Roads, APendingModPatchSendsEveryDispatchToItsHook) {
    fntrace_set_mod_dispatch_hook(count_mod_hook);
    fntrace_set_mod_patch_pending(1);
    s_mod_hook_calls = 0;
    const Seen pending = run(false);
    const u64 pending_calls = s_mod_hook_calls;
    fntrace_set_mod_patch_pending(0);
    s_mod_hook_calls = 0;
    const Seen settled = run(false);
    fntrace_set_mod_dispatch_hook(nullptr);
    ASSERT_EQ(pending.exited, 1);
    EXPECT_GT(pending.dispatches, 1000u);
    EXPECT_EQ(pending_calls, pending.dispatches);
    EXPECT_LT(s_mod_hook_calls, settled.dispatches / 2) << "the open road passes the hook by";
}

} // namespace
