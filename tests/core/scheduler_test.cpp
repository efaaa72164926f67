// The scheduler loop and its structured escapes, driven through the fake BIOS back end whose
// dispatcher plays the part of guest code.
#include <gtest/gtest.h>

#include <vector>

#include "core.h"
#include "core/bios.h"
#include "core/scheduler.h"
#include "fakes/fake_bios.h"
#include "support/temp_dir.h"

namespace {

// The dispatch hooks capture nothing, so they report through these two globals: g_ran keeps the
// PCs in the order they were dispatched, and g_step tells a hook which pass it is on.
std::vector<u32> g_ran;
int g_step;

class Scheduler : public ::testing::Test {
protected:
    // The lobby flag and the top-level resume mark outlive a run: the lobby test ends with its
    // flag still set. Both are cleared here so that no test depends on the one before it.
    void SetUp() override {
        psx_cpu_prepare(&ctx);
        ASSERT_EQ(psx_bios_activate(&fakes::fake_bios_backend), 1);
        g_ran.clear();
        g_step = 0;
        psx_clear_return_to_lobby();
        psx_scheduler_top_level_resume_clear();
    }
    void TearDown() override { fakes::bios_dispatch_hook = nullptr; }
    CPUState ctx;
};

TEST_F(Scheduler, TopLevelReturnEndsTheRun) {
    fakes::bios_dispatch_hook = [](CPUState *, u32 pc, u32) { g_ran.push_back(pc); };
    psx_scheduler_run(&ctx);
    // The hook returns normally, so a single entry shows that the loop ended instead of
    // dispatching a second time.
    EXPECT_EQ(g_ran, (std::vector<u32>{0xBFC00000}));
    EXPECT_EQ(g_sched_escape.code, u32{PSX_ESC_EXIT});
    EXPECT_EQ(g_in_scheduler_run, 0);
}

TEST_F(Scheduler, LobbyRequestFromGuestCodeLeavesAtOnce) {
    fakes::bios_dispatch_hook = [](CPUState *, u32 pc, u32) {
        g_ran.push_back(pc);
        psx_request_return_to_lobby();
        g_ran.push_back(0xDEAD); // never reached
    };
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_ran, (std::vector<u32>{0xBFC00000}));
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    EXPECT_EQ(g_sched_escape.code, u32{PSX_ESC_LOBBY});
}

TEST_F(Scheduler, LobbyRequestOutsideTheLoopOnlySetsTheFlag) {
    // No run is in progress here, so there is no loop to jump back to and the call has to return
    // to the test.
    psx_request_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 1);
    psx_clear_return_to_lobby();
    EXPECT_EQ(psx_return_to_lobby_requested(), 0);
}

// A restore asks to resume elsewhere from deep inside guest code: the frames in between are
// abandoned, their bookkeeping reset, and exactly that PC runs next.
TEST_F(Scheduler, ResumeAtRunsThatPcAndResetsAbandonedFrames) {
    fakes::bios_dispatch_hook = [](CPUState *c, u32 pc, u32) {
        g_ran.push_back(pc);
        EXPECT_EQ(c->pc, pc);
        // Only the first pass dirties the counters and asks for the resume. The second finds
        // g_step at 1 and goes on to the checks. Were the resume call to return, the first pass
        // would reach those checks too, with its counters still set.
        if (g_step++ == 0) {
            g_psx_dispatch_depth = 3;
            g_psx_call_bail = 1;
            g_psx_cyc_bb_defer = 2;
            psx_scheduler_resume_at(0x80012340);
        }
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_call_bail, 0);
        EXPECT_EQ(g_psx_cyc_bb_defer, 0);
        EXPECT_EQ(g_psx_cyc_batch, 0u);
    };
    psx_scheduler_run(&ctx);
    EXPECT_EQ(g_ran, (std::vector<u32>{0xBFC00000, 0x80012340}));
    // The mark is still set after the run has ended, which is why SetUp clears it.
    EXPECT_EQ(psx_scheduler_top_level_resume_active(), 1);
}

TEST(SchedulerDeathTest, NonDispatchableResumePcs) {
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd(dir.path());
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program.
    EXPECT_EXIT(psx_scheduler_resume_at(0), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x00000000");
    EXPECT_EXIT(psx_scheduler_resume_at(0x80000048), ::testing::ExitedWithCode(1),
                "savestate restore: non-dispatchable resume PC 0x80000048");
}

TEST(SchedulerDeathTest, StructuredFatalEscape) {
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd(dir.path());
    CPUState ctx;
    psx_cpu_prepare(&ctx);
    ASSERT_EQ(psx_bios_activate(&fakes::fake_bios_backend), 1);
    fakes::bios_dispatch_hook = [](CPUState *, u32, u32) {
        // The code is stored before the jump because the jump itself carries only the value 1. The
        // target is valid only while psx_scheduler_run is still on the stack, as it is inside a
        // hook.
        g_sched_escape.code = PSX_ESC_FATAL;
        longjmp(g_scheduler_jmpbuf, 1);
    };
    EXPECT_EXIT(psx_scheduler_run(&ctx), ::testing::ExitedWithCode(1), "scheduler: structured FATAL escape");
    // This test has no fixture and so no TearDown; without this line the hook would stay installed
    // for later tests.
    fakes::bios_dispatch_hook = nullptr;
}

} // namespace
