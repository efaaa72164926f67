// The VSync-query fast path's decisions against the scriptable devices: when it declines and
// counts why, the event horizon while the drive loads, the site lists, and what a handled call
// leaves in registers and memory. That the stand-in equals the routine's generated code is shown
// on a generated routine by the guest-level test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/cycles.h"
#include "core/memory.h"
#include "core/vsync_query.h"
#include "fakes/fake_devices.h"
#include "periphery_support.h"

namespace {

using namespace periphery;

constexpr u32 kFunc = kText + 0x400;
// These words lie outside the RAM that reset_core clears, so the fixture writes them itself before
// each test.
constexpr u32 kGpuPtr = 0x80090100u, kTimerPtr = 0x80090104u, kCache = 0x80090108u, kCounter = 0x8009010Cu;
constexpr u32 kCaller = 0x80031234u;
constexpr u32 kStack = 0x801FFF00u;

std::string stats() {
    char buf[1024];
    const int n = psx_vsync_query_hle_stats_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
}

// Sets up a call that the fast path accepts. Each test then changes one condition, so a different
// outcome can be put down to that change.
class VsyncQuery : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_core(&ctx);
        // The reset has to come before the configuration, since it drops the configured address.
        psx_vsync_query_hle_test_support_reset();
        psx_vsync_query_hle_configure(kFunc, kCounter, kGpuPtr, kTimerPtr, kCache);
        // The pointer words are part of the layout the fast path checks: with 0x1F801810 here
        // instead, the call is declined as fallback_layout.
        psx_host_write_word(kGpuPtr, 0x1F801814u);
        psx_host_write_word(kTimerPtr, 0x1F801110u);
        // A handled call returns this word in v1 and the counter's 777 in v0.
        psx_host_write_word(kCache, 0x1234u);
        psx_host_write_word(kCounter, 777u);
        // All ones in a0 is the query mode; with 0 the call is declined as fallback_mode.
        ctx.gpr[A0] = 0xFFFFFFFFu;
        ctx.gpr[RA] = kCaller;
        ctx.gpr[SP] = kStack;
        // s0 and s1 differ so that a swap in saving or restoring them would show.
        ctx.gpr[S0] = 0x50;
        ctx.gpr[S1] = 0x51;
    }
    void TearDown() override { psx_vsync_query_hle_test_support_reset(); }
    CPUState ctx{};
};

TEST_F(VsyncQuery, UnconfiguredOrOtherPcsAreNeverTaken) {
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc + 4), 0);
    psx_vsync_query_hle_test_support_reset();
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
    // With nothing configured, pc 0 must be declined too; a bare comparison with a zero address
    // would accept it.
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, 0), 0);
    // The two attempts since the reset leave calls at 0: a pc that does not match is not counted
    // as a call.
    EXPECT_EQ(stats(),
              "\"enabled\":1,\"horizon_enabled\":1,\"extra_horizon_enabled\":1,\"horizon_any\":0,\"calls\":0,"
              "\"handled\":0,\"fallback_mode\":0,\"fallback_diagnostic\":0,\"fallback_layout\":0,"
              "\"horizon_sites\":0,\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":0,"
              "\"extra_horizon_hits\":0,\"extra_horizon_cycles\":0");
}

// A declined call at the configured address counts in calls and under one reason, but not in
// handled. Being switched off has no counter of its own and shares fallback_mode.
TEST_F(VsyncQuery, DeclinesAndCountsWhy) {
    struct Case {
        const char *what;
        u32 a0;
        int enabled;
        u32 gpu_word;
        const char *counter;
    } cases[] = {
        {"another mode", 0, 1, 0x1F801814u, "\"fallback_mode\":1"},
        {"switched off", 0xFFFFFFFFu, 0, 0x1F801814u, "\"fallback_mode\":1"},
        {"other layout", 0xFFFFFFFFu, 1, 0x1F801810u, "\"fallback_layout\":1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case from zero counters, enabled again and with the right pointer word.
        SetUp();
        ctx.gpr[A0] = c.a0;
        psx_vsync_query_hle_set_enabled(c.enabled);
        psx_host_write_word(kGpuPtr, c.gpu_word);
        // The whole register file is compared with this copy, because after a decline the real
        // routine still has to run from untouched registers.
        const CPUState before = ctx;
        EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 0);
        EXPECT_EQ(std::memcmp(ctx.gpr, before.gpr, sizeof ctx.gpr), 0) << "nothing ran";
        EXPECT_NE(stats().find(c.counter), std::string::npos) << stats();
        EXPECT_NE(stats().find("\"calls\":1,\"handled\":0"), std::string::npos);
    }
}

TEST_F(VsyncQuery, AHandledCallLeavesTheQueryResultAndTheSavedRegisters) {
    EXPECT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
    EXPECT_EQ(ctx.pc, kCaller);
    EXPECT_EQ(ctx.gpr[V0], 777u);
    EXPECT_EQ(ctx.gpr[V1], 0x1234u);
    EXPECT_EQ(ctx.gpr[S0], 0x50u);
    EXPECT_EQ(ctx.gpr[S1], 0x51u);
    EXPECT_EQ(ctx.gpr[SP], kStack);
    EXPECT_EQ(ctx.gpr[RA], kCaller);
    // The path uses a 32-byte frame, so sp is 0x801FFEE0 inside it and ra is saved at 0x801FFEF8.
    // The words stay in RAM after sp is back, as they would after the real routine.
    EXPECT_EQ(ram_word(kStack - 32 + 24), kCaller);
    EXPECT_EQ(ram_word(kStack - 32 + 20), 0x51u);
    EXPECT_EQ(ram_word(kStack - 32 + 16), 0x50u);
    // The eighth instruction of the routine, given as if the store had been executed there.
    EXPECT_EQ(g_debug_last_store_pc, kFunc + 28);
    // The clock starts at 0 in the fixture, so the count is what this one call cost.
    EXPECT_GT(psx_get_cycle_count(), 26u) << "at least one cycle per instruction of the path";
    EXPECT_NE(stats().find("\"calls\":1,\"handled\":1"), std::string::npos);
}

TEST_F(VsyncQuery, TheHorizonJumpsOnlyWhileLoadingForListedCallersAndWithinBounds) {
    // next_event and cdrom_irq are distances in cycles, and 0xFFFFFFFF leaves the drive's event
    // unscheduled. An event 30 or 40 cycles away is too close to jump to and one 2000000 away too
    // far. With 30 and 5000 the jump goes to the drive's 5000.
    struct Case {
        const char *what;
        int loading, listed;
        u32 next_event, cdrom_irq;
        u64 skipped;
    } cases[] = {
        {"the drive's interrupt when the nearest event is too close", 1, 1, 30, 5000, 5000},
        {"nothing when both are too close", 1, 1, 30, 40, 0},
        {"the nearest event", 1, 1, 3000, 0xFFFFFFFFu, 3000},
        {"nothing that far", 1, 1, 2000000, 0xFFFFFFFFu, 0},
        {"nothing while not loading", 0, 1, 3000, 0xFFFFFFFFu, 0},
        {"nothing for an unlisted caller", 1, 0, 3000, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fakes::set_read("cdrom_load_in_progress", static_cast<u32>(c.loading));
        fakes::schedule(fakes::IRQ, c.next_event);
        if (c.cdrom_irq != 0xFFFFFFFFu) fakes::schedule(fakes::CDROM, c.cdrom_irq);
        if (c.listed) psx_vsync_query_hle_add_event_horizon_site(kCaller);
        // The call is handled in all cases; the horizon decides only whether time is skipped as
        // well.
        ASSERT_EQ(psx_vsync_query_hle_try(&ctx, kFunc), 1);
        u64 hits = 0, cycles = 0;
        psx_vsync_query_hle_horizon_totals(&hits, &cycles);
        EXPECT_EQ(cycles, c.skipped);
        // One call makes at most one jump, so hits is 1 exactly when cycles were skipped.
        EXPECT_EQ(hits, c.skipped ? 1u : 0u);
    }
    // Callers found only in the extra list count there, while its switch is on.
    SetUp();
    fakes::set_read("cdrom_load_in_progress", 1);
    fakes::schedule(fakes::IRQ, 3000);
    psx_vsync_query_hle_add_extra_event_horizon_site(kCaller);
    // The first call runs with the switch off and must not jump. The second runs with it on and
    // supplies the single extra hit, while the main list's counters stay at 0.
    psx_vsync_query_hle_set_extra_horizon_enabled(0);
    psx_vsync_query_hle_try(&ctx, kFunc);
    psx_vsync_query_hle_set_extra_horizon_enabled(1);
    // Puts the query mode back for the second call, whatever the first left in a0.
    ctx.gpr[A0] = 0xFFFFFFFFu;
    psx_vsync_query_hle_try(&ctx, kFunc);
    EXPECT_NE(stats().find("\"horizon_hits\":0,\"horizon_cycles\":0,\"extra_horizon_sites\":1,"
                           "\"extra_horizon_hits\":1,"),
              std::string::npos)
        << stats();
}

TEST_F(VsyncQuery, SiteListsIgnoreZeroDuplicatesAndOverflow) {
    psx_vsync_query_hle_add_event_horizon_site(0);
    // Adds 0x80010000 up to 0x800100C0, which is 49 addresses for 48 places.
    for (u32 i = 0; i < 49; ++i)
        psx_vsync_query_hle_add_event_horizon_site(0x80010000u + 4 * i);
    psx_vsync_query_hle_add_event_horizon_site(0x80010000u);
    EXPECT_NE(stats().find("\"horizon_sites\":48,"), std::string::npos);
    // The 49th was dropped: a call from it does not jump.
    fakes::set_read("cdrom_load_in_progress", 1);
    fakes::schedule(fakes::IRQ, 3000);
    // 0x800100C0, the last address added. The drive is loading and the event at 3000 is within
    // bounds, so the missing list entry alone prevents the jump.
    ctx.gpr[RA] = 0x80010000u + 4 * 48;
    psx_vsync_query_hle_try(&ctx, kFunc);
    // Starts at 1 so that the 0 below proves it was written; the cycles output may be null.
    u64 hits = 1;
    psx_vsync_query_hle_horizon_totals(&hits, nullptr);
    EXPECT_EQ(hits, 0u);
}

} // namespace
