// The BIOS high-level services over a synthetic image and event table in guest RAM: the plan, the
// event functions of the B0 vector with their results and cycle charges, the recording ring, and
// the boot skip. The image descriptors are made here, so the anchors can be 0 or not.
#include <gtest/gtest.h>

#include "core/bios.h"
#include "core/cycles.h"
#include "core/dispatch.h"
#include "core/memory.h"
#include "cpu_state.h"

namespace {

constexpr u32 kTable = 0x80008000u, kRet = 0x80000900u, kShell = 0x1FC01000u;

struct NestedCall {
    u32 pc, return_pc, ra;
    int count;
} g_nested;

void record_dispatch(CPUState *, u32) {}
void record_call(CPUState *ctx, u32 pc, u32 return_pc) { g_nested = {pc, return_pc, ctx->gpr[31], g_nested.count + 1}; }

PsxBiosImage g_image;
const PsxBiosBackend g_backend = {&g_image, record_dispatch, record_call, nullptr, 0, nullptr, 0};

class BiosHle : public ::testing::Test {
protected:
    void SetUp() override {
        g_image = PsxBiosImage{};
        g_image.deliver_event_ret = kRet;
        g_image.shell_entry_phys = kShell;
        g_image.image_id = "HLETEST";
        ASSERT_EQ(psx_bios_activate(&g_backend), 1);
        psx_bios_hle_configure(1, 1);
        psx_cpu_prepare(&ctx);
        set_table(kTable, 4 * 28);
        for (u32 a = 0; a < 4 * 28; a += 4) psx_write_word(kTable + a, 0);
        g_nested = {};
    }
    void TearDown() override { psx_bios_activate(psx_bios_bundled()); }
    static void set_table(u32 addr, u32 size) {
        psx_write_word(0xA0000120u, addr);
        psx_write_word(0xA0000124u, size);
    }
    static u32 status(u32 i) { return psx_read_word(kTable + 28 * i + 4); }
    // One B0 call through the hook: 1 when the host served it.
    int b0(u32 fn, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0) {
        ctx.gpr[9] = fn;
        ctx.gpr[4] = a0;
        ctx.gpr[5] = a1;
        ctx.gpr[6] = a2;
        ctx.gpr[7] = a3;
        ctx.gpr[31] = 0x80012345u;
        return bios_hle_dispatch(&ctx, 0xB0);
    }
    static u64 now() { return psx_cycle_count + g_psx_cyc_batch; }
    CPUState ctx;
};

TEST(BiosHlePlan, TiersNeedTheirAnchors) {
    const struct {
        PsxBiosHleRequest req;
        PsxBiosHlePlan plan;
    } cases[] = {
        // hle, keep intro, fast boot, event anchor, shell anchor, game entry
        {{1, 0, 0, 0, 1, 1}, {0, 1, 1, 0}}, // no DeliverEvent anchor: the tier refused, the skip on
        {{1, 0, 0, 1, 1, 1}, {1, 1, 0, 0}},
        {{1, 1, 0, 1, 1, 1}, {1, 0, 0, 0}}, // keep intro
        {{0, 0, 1, 1, 0, 1}, {0, 0, 0, 1}}, // fast boot without a shell anchor
        {{1, 0, 0, 1, 1, 0}, {1, 0, 0, 0}}, // no game entry: no skip to consider
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        PsxBiosHlePlan p;
        psx_bios_hle_plan(&p, &c.req);
        EXPECT_EQ(p.event_tier, c.plan.event_tier);
        EXPECT_EQ(p.boot_skip, c.plan.boot_skip);
        EXPECT_EQ(p.event_tier_refused, c.plan.event_tier_refused);
        EXPECT_EQ(p.boot_skip_refused, c.plan.boot_skip_refused);
    }
}

TEST_F(BiosHle, AnchorsOfZeroKeepTheTiersOffAndActivationTurnsThemOff) {
    EXPECT_EQ(psx_bios_hle_enabled(), 1);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "HLE (LLE fallback)");
    g_image.deliver_event_ret = 0;
    g_image.shell_entry_phys = 0;
    ASSERT_EQ(psx_bios_activate(&g_backend), 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    psx_bios_hle_configure(1, 1);
    EXPECT_EQ(psx_bios_hle_enabled(), 0);
    EXPECT_EQ(psx_bios_hle_boot_skip_enabled(), 0);
    EXPECT_STREQ(psx_bios_hle_backend_name(), "LLE (recompiled BIOS)");
    EXPECT_EQ(g_psx_bios_hle_hook, nullptr);
}

TEST_F(BiosHle, EventFunctionsWithTheirResultsAndCharges) {
    psx_write_word(kTable + 4, 0x2000u); // entries 0 and 1 in use
    psx_write_word(kTable + 28 + 4, 0x1000u);
    u64 t = now();
    ASSERT_EQ(b0(8, 0xF2000002u, 2, 0x2000u, 0), 1);
    EXPECT_EQ(ctx.gpr[2], 0xF1000002u);
    EXPECT_EQ(now() - t, 40u + 18u);
    EXPECT_EQ(status(2), 0x1000u);
    EXPECT_EQ(ctx.gpr[31], 0x80012345u);
    ASSERT_EQ(b0(12, 0xF1000003u), 1); // a free entry stays free, still 1
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(3), 0u);
    ASSERT_EQ(b0(12, 0xF1000002u), 1);
    t = now();
    ASSERT_EQ(b0(7, 0xF2000002u, 2), 1);
    EXPECT_EQ(now() - t, 36u + 12u * 4u);
    EXPECT_EQ(status(2), 0x4000u);
    ASSERT_EQ(b0(11, 0xF1000002u), 1);
    EXPECT_EQ(ctx.gpr[2], 1u);
    EXPECT_EQ(status(2), 0x2000u);
    ASSERT_EQ(b0(11, 0xF1000002u), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    ASSERT_EQ(b0(13, 0xF1000002u), 1);
    EXPECT_EQ(status(2), 0x1000u);
    ASSERT_EQ(b0(9, 0xF1000002u), 1);
    EXPECT_EQ(status(2), 0u);
    EXPECT_EQ(b0(10, 0xF1000002u), 0) << "WaitEvent stays BIOS code";
}

TEST_F(BiosHle, DeliverEventCallsHandlersAsNestedGuestCalls) {
    psx_write_word(kTable + 28 + 4, 0x2000u);
    psx_write_word(kTable + 28, 0xF0000003u);
    psx_write_word(kTable + 28 + 8, 0x20u);
    psx_write_word(kTable + 28 + 12, 0x1000u);
    psx_write_word(kTable + 28 + 16, 0x80020000u);
    ASSERT_EQ(b0(7, 0xF0000003u, 0x20u), 1);
    EXPECT_EQ(g_nested.count, 1);
    EXPECT_EQ(g_nested.pc, 0x80020000u);
    EXPECT_EQ(g_nested.return_pc, kRet);
    EXPECT_EQ(g_nested.ra, kRet);
    EXPECT_EQ(ctx.gpr[31], 0x80012345u) << "ra restored";
    ASSERT_EQ(b0(7, 0xF0000003u, 0x21u), 1);
    EXPECT_EQ(g_nested.count, 1) << "another spec";
}

TEST_F(BiosHle, ATableSizeOutOfRangeLeavesEveryCallToTheBios) {
    for (u32 size : {27u, 114716u}) {
        set_table(kTable, size);
        const u64 seq = psx_hle_ring_seq();
        EXPECT_EQ(b0(8, size, 2, 0x2000u, 0), 0);
        ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
        EXPECT_EQ(psx_hle_ring_entry(seq)->route, 0u);
    }
}

TEST_F(BiosHle, IdenticalCallsShareARecordAndTheThreadTellsThemApart) {
    ctx.gpr[9] = 0x2A;
    ctx.gpr[4] = 0x80030000u;
    ctx.gpr[31] = 0x80040000u;
    psx_write_word(0xA0000108u, 0); // no current thread
    const u64 seq = psx_hle_ring_seq();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(bios_hle_dispatch(&ctx, 0xA0), 0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 1);
    EXPECT_EQ(psx_hle_ring_entry(seq)->repeat, 10u);
    EXPECT_EQ(psx_hle_ring_entry(seq)->vec, 0xA0u);
    psx_write_word(0xA0000108u, 0x8000E000u);
    psx_write_word(0xA000E000u, 0x8000E100u);
    bios_hle_dispatch(&ctx, 0xA0);
    ASSERT_EQ(psx_hle_ring_seq(), seq + 2);
    EXPECT_EQ(psx_hle_ring_entry(seq + 1)->tcb, 0x8000E100u);
    EXPECT_EQ(psx_hle_ring_entry(psx_hle_ring_seq()), nullptr);
}

TEST_F(BiosHle, TheBootSkipFiresOnceUntilConfiguredAgain) {
    const u64 seq = psx_hle_ring_seq();
    ctx.gpr[2] = 77;
    EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 1);
    EXPECT_EQ(ctx.gpr[2], 0u);
    EXPECT_EQ(psx_hle_ring_entry(seq)->route, 2u);
    EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 0);
    EXPECT_EQ(bios_hle_dispatch(&ctx, 0x1FC01004u), 0);
    psx_bios_hle_configure(0, 1);
    EXPECT_EQ(bios_hle_dispatch(&ctx, kShell), 1);
    EXPECT_EQ(b0(8, 1, 2, 0x2000u, 0), 0) << "the event tier is off";
}

} // namespace
