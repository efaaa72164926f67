// The BIOS dispatch loop over a hand-made table: canonical keys, the table search, chained bodies,
// the A0/B0/C0 stubs and their charges, nested calls and their return rules, broken call contracts,
// the high-level hook and the unknown-address stop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core.h"
#include "core/code_change.h"
#include "core/dispatch.h"
#include "core/scheduler.h"
#include "../../runtime/core/cycles_internal.h"
#include "fakes/fake_bios.h"
#include "support/temp_dir.h"

namespace {

std::vector<u32> g_trace;

// Each body records its key and leaves the next PC the test planned for it.
struct Plan {
    u32 key;
    u32 next_pc;
    u32 set_r29; // 0: leave alone
    u32 set_r31; // 0: leave alone
};
std::vector<Plan> g_plan;

void run_planned(CPUState *ctx, u32 key) {
    g_trace.push_back(key);
    for (const Plan &p : g_plan) {
        if (p.key != key) continue;
        if (p.set_r29) ctx->gpr[29] = p.set_r29;
        if (p.set_r31) ctx->gpr[31] = p.set_r31;
        ctx->pc = p.next_pc;
        return;
    }
    ctx->pc = 0;
}

const PsxBiosDispatchLayout *g_layout;

template <u32 K> void body(CPUState *ctx) { run_planned(ctx, K); }

// A nested guest call made by runtime code from inside a body, which the callee breaks.
void body_nested_caller(CPUState *ctx) {
    g_trace.push_back(0x1FC02000);
    ctx->gpr[31] = 0x80050000;
    psx_dispatch_impl(g_layout, ctx, 0xBFC03000, 0x80050000);
    // Generated code leaves at once when a bail unwinds.
}

const PsxDispatchEntry k_table[] = {
    {0x00000540, body<0x540>},       {0x00000548, body<0x548>},
    {0x00010008, body<0x10008>},     {0x00020000, body<0x20000>},
    {0x00060000, body<0x60000>},     {0x1FC00000, body<0x1FC00000>},
    {0x1FC01000, body<0x1FC01000>},  {0x1FC02000, body_nested_caller},
    {0x1FC03000, body<0x1FC03000>},  {0x1FC0A500, body<0x1FC0A500>},
    {0x1FC0FFF0, body<0x1FC0FFF0>},
};

// This game's BIOS layout: the kernel copied from ROM 0x1FC1E4D4 to RAM 0x500, ROM code from
// 0x1FC0A500 copied to RAM 0x30000.
const PsxBiosDispatchLayout k_layout = {k_table, sizeof k_table / sizeof k_table[0], 0x1FC1E4D4, 0x1FC22B74,
                                        0x500, 0x4BA0, 0x30000, 0x43D44, 0x1FC0A500};

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        psx_cpu_prepare(&ctx);
        ctx.gpr[29] = 0x801FFF00;
        g_trace.clear();
        g_plan.clear();
        g_layout = &k_layout;
        g_psx_dispatch_depth = 0;
        g_psx_call_bail = 0;
        g_psx_bios_hle_hook = nullptr;
        psx_guest_time_test_support_reset();
        psx_cycles_reset_for_boot();
        psx_icache_reset();
        // Kernel bodies run only once verified against the ROM: zero RAM and ROM there agree.
        std::memset(memory_get_ram_ptr(), 0, 0x1000);
        std::memset(memory_get_bios_ptr() + 0x1E4D4, 0, 0x100);
        ASSERT_EQ(psx_bios_activate(&fakes::fake_bios_backend), 1);
        psx_kernel_bless_reset_for_boot();
    }
    CPUState ctx;
};

TEST(DispatchKeys, CanonicalKeysAndSearch) {
    const struct { u32 pc, key; } cases[] = {
        {0xBFC1E51C, 0x548},      {0x80000548, 0x548},      {0x00000548, 0x548},
        {0xA0000548, 0x548},      {0x80200548, 0x548},      // 2 MiB mirror
        {0x80030000, 0x1FC0A500}, {0x80043D43, 0x1FC1E243}, {0x80043D44, 0x43D44},
        {0xBFC00000, 0x1FC00000}, {0xBFC22B74, 0x1FC22B74}, {0x9FC1E4D4, 0x500},
    };
    for (const auto &c : cases) EXPECT_EQ(psx_dispatch_bios_key(&k_layout, c.pc), c.key) << std::hex << c.pc;

    for (u32 i = 0; i < k_layout.count; ++i) EXPECT_EQ(psx_dispatch_bios_find(&k_layout, k_table[i].key), int(i));
    for (u32 key : {0u, 0x544u, 0x1FC0FFF4u, 0xFFFFFFFFu}) EXPECT_EQ(psx_dispatch_bios_find(&k_layout, key), -1);

    EXPECT_EQ(psx_is_dispatchable(0), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000048), 0);
    EXPECT_EQ(psx_is_dispatchable(0x80000040), 1);
}

TEST_F(Dispatch, ChainsBodiesUntilNoContinuation) {
    g_plan = {{0x1FC00000, 0xBFC1E51C, 0, 0}, {0x548, 0x80030000, 0, 0}};
    u64 hits = g_dispatch_static_hits;
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC00000, 0);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC00000, 0x548, 0x1FC0A500}));
    EXPECT_EQ(g_dispatch_static_hits - hits, 3u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.pc, 0u);
}

// The vector stubs: which form, which target, and what their instructions cost (a cached vector
// misses the instruction cache once for its line; an uncached one pays 4 per fetch).
TEST_F(Dispatch, BiosCallVectorStubs) {
    const struct {
        u32 pc;
        u32 words[4];
        u32 target;
        u64 cycles;
    } cases[] = {
        {0x000000A0, {0x3C08BFC1, 0x2508FFF0, 0x01000008, 0}, 0xBFC0FFF0, 7 + 4},
        {0x800000B0, {0x24080540, 0x01000008, 0, 0}, 0x00000540, 7 + 3},
        {0xA00000C0, {0x3C08BFC1, 0x2508FFF0, 0x01000008, 0}, 0xBFC0FFF0, 4 * 4 + 4},
    };
    for (const auto &c : cases) {
        SetUp();
        u8 *ram = memory_get_ram_ptr();
        std::memcpy(ram + (c.pc & 0xFC), c.words, sizeof c.words);
        u64 before = psx_get_cycle_count();
        psx_dispatch_impl(&k_layout, &ctx, c.pc, 0);
        EXPECT_EQ(ctx.gpr[8], c.target) << std::hex << c.pc;
        EXPECT_EQ(psx_get_cycle_count() - before, c.cycles) << std::hex << c.pc;
        ASSERT_EQ(g_trace.size(), 1u);
        EXPECT_EQ(g_trace[0], psx_dispatch_bios_key(&k_layout, c.target));
    }
}

TEST_F(Dispatch, NestedCallReturnRules) {
    const u32 ret = 0x80010008;
    // The callee comes back with the caller's stack: the call is complete.
    g_plan = {{0x1FC01000, ret, 0, 0}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC01000, ret);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC01000}));
    EXPECT_EQ(ctx.pc, 0u);

    // Same return address with a deeper RAM stack: a deeper frame, so guest code runs on there.
    SetUp();
    g_plan = {{0x1FC01000, ret, 0x801FFE00, 0}, {0x10008, ret, 0x801FFF00, 0}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC01000, ret);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC01000, 0x10008}));
    EXPECT_EQ(ctx.pc, 0u);

    // A stack moved into the scratchpad with r31 = the return address counts as the return.
    SetUp();
    g_plan = {{0x1FC01000, ret, 0x1F8003F0, ret}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC01000, ret);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC01000}));
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, BrokenCallContractIsFlattenedAtTheOutermostLoop) {
    const u32 ret = 0x80010008;
    u64 first = g_psx_bail_first, flattened = g_psx_bail_flattened, resolved = g_psx_bail_resolved;
    // The callee "returns" (pc 0) with r31 elsewhere: the loop continues at the real return.
    g_plan = {{0x1FC01000, 0, 0, 0x80020000}, {0x20000, ret, 0, 0}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC01000, ret);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC01000, 0x20000}));
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
    EXPECT_EQ(g_psx_bail_resolved - resolved, 0u);
    EXPECT_EQ(g_psx_call_bail, 0);
}

TEST_F(Dispatch, NestedBailUnwindsToTheOutermostLoop) {
    u64 first = g_psx_bail_first, flattened = g_psx_bail_flattened;
    g_plan = {{0x1FC03000, 0, 0, 0x80060000}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC02000, 0);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC02000, 0x1FC03000, 0x60000}));
    EXPECT_EQ(g_psx_bail_first - first, 1u);
    EXPECT_EQ(g_psx_bail_flattened - flattened, 1u);
    EXPECT_EQ(g_psx_call_bail, 0);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Dispatch, HighLevelHookReturnsToR31) {
    g_psx_bios_hle_hook = [](CPUState *, u32 phys) { return phys == 0x1FC01000 ? 1 : 0; };
    ctx.gpr[31] = 0xBFC00000;
    g_plan = {{0x1FC00000, 0, 0, 0}};
    psx_dispatch_impl(&k_layout, &ctx, 0xBFC01000, 0);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x1FC00000}));
    g_psx_bios_hle_hook = nullptr;
}

TEST(DispatchDeathTest, UnknownAddressStopsTheRun) {
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd(dir.path());
    CPUState ctx;
    psx_cpu_prepare(&ctx);
    ctx.gpr[31] = 0x80012345;
    EXPECT_EXIT(psx_dispatch_impl(&k_layout, &ctx, 0xBFC00100, 0), ::testing::ExitedWithCode(1),
                "FAIL-FAST unknown dispatch: addr=0xBFC00100 phys=0x1FC00100 ra=0x80012345");
}

// The loop remembers its table searches by PC; a RAM size change folds mirrors differently, so
// a PC that reached a body through a 2 MiB mirror reaches no body with 8 MiB.
TEST_F(Dispatch, RememberedSearchesFollowTheRamSize) {
    const u32 mirror = 0x80200548; // 0x548 in 2 MiB, an address of its own in 8 MiB
    g_plan = {{0x548, 0, 0, 0}};
    psx_dispatch_impl(&k_layout, &ctx, mirror, 0);
    psx_dispatch_impl(&k_layout, &ctx, mirror, 0);
    EXPECT_EQ(g_trace, (std::vector<u32>{0x548, 0x548}));
    testsupport::TempDir dir;
    testsupport::ScopedChdir cd(dir.path());
    EXPECT_EXIT(
        {
            psx_mod_set_main_ram_8mb(1);
            psx_ram_apply_size_request();
            std::memset(memory_get_ram_ptr() + 0x200548, 0xFF, 4); // no instruction there either
            psx_dispatch_impl(&k_layout, &ctx, mirror, 0);
        },
        ::testing::ExitedWithCode(1), "FAIL-FAST unknown dispatch: addr=0x80200548");
    EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu); // the child's size change stays in the child
}

} // namespace
