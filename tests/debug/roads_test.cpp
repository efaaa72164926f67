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
#include "support/guest_run.h"

namespace {

struct Seen {
    u64 dispatches = 0, cycles = 0, bails = 0;
    std::vector<PsxDispatchTailEntry> tail;
    std::vector<PsxSpDomainRecord> spdom; // seq made relative to the run
    int exited = 0;
};

CPUState g_ctx;

Seen run(bool shut) {
    g_psx_road_test_shut = shut ? 1 : 0;
    s_spdom_prev_sp = 0; // each run starts as the process's first did
    const u64 tail0 = g_disp_tail_seq, sp0 = g_spdom_seq, bail0 = g_psx_bail_flattened;
    const guest_run::Run r = guest_run::run(&g_ctx, ROADS_ROM, ROADS_EXE);
    g_psx_road_test_shut = 0;
    Seen s;
    s.exited = r.exited;
    s.cycles = r.cycles;
    s.dispatches = g_disp_tail_seq - tail0;
    s.bails = g_psx_bail_flattened - bail0;
    for (u64 i = g_disp_tail_seq - PSX_DISP_TAIL_SIZE; i < g_disp_tail_seq; ++i)
        s.tail.push_back(g_disp_tail[i & (PSX_DISP_TAIL_SIZE - 1)]);
    const u64 n = g_spdom_seq - sp0 < PSX_SPDOM_SIZE ? g_spdom_seq - sp0 : PSX_SPDOM_SIZE;
    for (u64 i = g_spdom_seq - n; i < g_spdom_seq; ++i) {
        PsxSpDomainRecord rec = g_spdom_ring[i & (PSX_SPDOM_SIZE - 1)];
        rec.seq -= sp0;
        s.spdom.push_back(rec);
    }
    return s;
}

TEST(Roads, BothRoadsRecordTheSameCalls) {
    const Seen open = run(false), shut = run(true);
    ASSERT_EQ(open.exited, 1);
    ASSERT_EQ(shut.exited, 1);
    EXPECT_GT(open.dispatches, 1000u) << "the program makes calls";
    EXPECT_EQ(open.cycles, shut.cycles);
    EXPECT_EQ(open.dispatches, shut.dispatches);
    EXPECT_EQ(open.bails, shut.bails);
    ASSERT_EQ(open.tail.size(), shut.tail.size());
    for (size_t i = 0; i < open.tail.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(open.tail[i].target, shut.tail[i].target);
        EXPECT_EQ(open.tail[i].ra, shut.tail[i].ra);
        EXPECT_EQ(open.tail[i].sp, shut.tail[i].sp);
        EXPECT_EQ(open.tail[i].cycle, shut.tail[i].cycle);
    }
    ASSERT_EQ(open.spdom.size(), shut.spdom.size());
    for (size_t i = 0; i < open.spdom.size(); ++i)
        EXPECT_EQ(std::memcmp(&open.spdom[i], &shut.spdom[i], sizeof(PsxSpDomainRecord)), 0) << i;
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
