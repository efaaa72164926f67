// The instruction-cache model: miss costs by word offset, uncached fetches, eviction and
// segment-distinct tags, the PSX_ICACHE switch, isolated stores in tag-test and invalidate
// modes, lockstep replay, and the shadow states.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"
#include "core/lockstep.h"
#include "fakes/fake_devices.h"

namespace {

class ICache : public ::testing::Test {
  protected:
    CPUState ctx{};
    void SetUp() override {
        unsetenv("PSX_ICACHE");
        fakes::reset();
        fakes::set_logging(false);
        psx_guest_time_test_support_reset();
        g_ls_replay_active = 0;
        ctx = CPUState{};
        ctx.last_load_reg = ctx.pending_load_reg = 32;
        psx_icache_reset();
    }
    void TearDown() override {
        unsetenv("PSX_ICACHE");
        g_ls_replay_active = 0;
        psx_icache_test_support_reset();
    }
    u64 fetch(u32 pc) {
        const u64 before = psx_get_cycle_count();
        psx_icache_fetch(&ctx, pc);
        return psx_get_cycle_count() - before;
    }
};

// Words from the missed one to the end of the line are filled; the ones before it are not.
TEST_F(ICache, FirstFetchCostByWordOffset) {
    for (u32 w = 0; w < 4; ++w) {
        SCOPED_TRACE(w);
        SetUp();
        const u32 line = 0x80010000;
        EXPECT_EQ(fetch(line + 4 * w), 7u - w);
        for (u32 k = w; k < 4; ++k)
            EXPECT_EQ(fetch(line + 4 * k), 0u) << "word " << k;
        if (w) {
            EXPECT_EQ(fetch(line), 7u); // refills the whole line
        }
        for (u32 k = 0; k < 4; ++k)
            EXPECT_EQ(fetch(line + 4 * k), 0u) << "word " << k;
    }
}

TEST_F(ICache, FetchCostsAcrossAddresses) {
    struct Case {
        const char *what;
        u32 first, second;
        u64 second_cost; // cost of `second` right after `first` missed
    };
    const Case cases[] = {
        {"uncached ROM never fills", 0xBFC00000, 0xBFC00000, 4},
        {"uncached RAM never fills", 0xA0010000, 0xA0010000, 4},
        {"4 KiB apart share the entry", 0x80010000, 0x80011000, 7},
        {"segments are distinct tags", 0x00010000, 0x80010000, 7},
        {"next line is its own", 0x80010000, 0x80010010, 7},
        {"same line", 0x80010000, 0x8001000C, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fetch(c.first);
        EXPECT_EQ(fetch(c.second), c.second_cost);
    }
    SetUp(); // eviction goes both ways
    fetch(0x80010000);
    fetch(0x80011000);
    EXPECT_EQ(fetch(0x80010000), 7u);
}

TEST_F(ICache, MissEndsTheLoadOverlap) {
    ctx.absorbing_reg = 3;
    ctx.load_counters[3] = 4;
    fetch(0x80020000);
    EXPECT_EQ(ctx.absorbing_reg, 0u);
    EXPECT_EQ(ctx.load_counters[3], 0u);
    ctx.absorbing_reg = 3;
    ctx.load_counters[3] = 4;
    fetch(0x80020004); // a hit leaves it
    EXPECT_EQ(ctx.load_counters[3], 4u);
}

TEST_F(ICache, SwitchFromEnvironment) {
    struct Case {
        const char *value;
        u64 cost;
    };
    const Case cases[] = {{"0", 0}, {"0ff", 0}, {"1", 7}, {"", 7}, {"off", 7}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        SetUp();
        setenv("PSX_ICACHE", c.value, 1);
        psx_icache_test_support_reset();
        psx_icache_reset();
        EXPECT_EQ(psx_icache_enabled(), c.cost != 0);
        EXPECT_EQ(fetch(0x80030000), c.cost);
        EXPECT_EQ(fetch(0xBFC00000), c.cost ? 4u : 0u);
    }
}

TEST_F(ICache, ScaledMissCost) {
    psx_guest_cycle_scale_set(2);
    EXPECT_EQ(fetch(0x80040000), 3u); // 3.5, the half carried
    EXPECT_EQ(fetch(0x80040010), 4u);
}

// Cache control: bits 0-2 select an isolated-store mode, bit 2 is tag test, bit 11 enables
// the code cache.
TEST_F(ICache, IsolatedStoresRewriteTheLine) {
    struct Case {
        const char *what;
        u32 cache_ctrl, addr, value;
        u8 valid; // bit k: word k of the line at 0x80010000 is valid afterwards
    };
    const Case cases[] = {
        {"tag test sets valid bits", 0x804, 0x80010000, 5, 0x5},
        {"tag test, any word of the line", 0x804, 0x8001000C, 0xF, 0xF},
        {"tag test uses the stored lane", 0x804, 0x80010001, 0xF, 0x0},
        {"invalidate mode", 0x801, 0x80010004, 0xF, 0x0},
        {"code cache disabled: untouched", 0x004, 0x80010000, 0, 0xF},
        {"no isolation mode: untouched", 0x800, 0x80010000, 0, 0xF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fetch(0x80010000); // the whole line valid
        psx_icache_isc_store(c.cache_ctrl, c.addr, c.value);
        for (u32 k = 0; k < 4; ++k) // read the tags: a probing fetch would refill the line
            EXPECT_EQ(g_psx_icache_tv[k] == 0x80010000 + 4 * k, ((c.valid >> k) & 1) != 0) << "word " << k;
    }
    SetUp(); // a tag-test store installs the tag of its own address
    psx_icache_isc_store(0x804, 0x00050004, 0x2);
    EXPECT_EQ(fetch(0x00050004), 0u);
    EXPECT_EQ(fetch(0x80050004), 7u - 1);
}

TEST_F(ICache, LockstepReplayLeavesTheCacheAloneOutsideAShadowReplay) {
    g_ls_replay_active = 1;
    EXPECT_EQ(fetch(0x80060000), 0u);
    psx_icache_isc_store(0x801, 0x80060000, 0);
    g_ls_replay_active = 0;
    EXPECT_EQ(fetch(0x80060000), 7u); // nothing was filled during the replay

    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    g_ls_replay_active = 1;
    fetch(0x80070000); // a shadow replay runs the model
    EXPECT_EQ(g_psx_icache_tv[0], 0x80070000u);
    psx_icache_shadow_replay_end();
    g_ls_replay_active = 0;
}

TEST_F(ICache, ShadowRecordAndReplay) {
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0); // nothing recorded
    fetch(0x80010000);
    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 0);
    psx_icache_shadow_replay_end(); // not replaying: stays recorded
    fetch(0x80011000);              // live state moves on

    u32 live[1024];
    std::memcpy(live, g_psx_icache_tv, sizeof live);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    EXPECT_EQ(fetch(0x80010000), 0u); // the entry state is back
    fetch(0x80012000);
    psx_icache_shadow_replay_end();
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0); // idle again

    ASSERT_EQ(psx_icache_shadow_record_begin(), 1);
    ASSERT_EQ(psx_icache_shadow_replay_begin(), 1);
    fetch(0x80013000);
    psx_icache_shadow_abort();
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    EXPECT_EQ(psx_icache_shadow_record_begin(), 1);
    psx_icache_shadow_abort(); // from recorded: idle, tags unchanged
    EXPECT_EQ(std::memcmp(live, g_psx_icache_tv, sizeof live), 0);
    EXPECT_EQ(psx_icache_shadow_replay_begin(), 0);
}

TEST_F(ICache, OutOfLineEntriesFetchTheSame) {
    psx_icache_fetch_fn(&ctx, 0x80080000);
    const u64 before = psx_get_cycle_count();
    psx_icache_fetch_miss(&ctx, 0x80080004);
    EXPECT_EQ(psx_get_cycle_count() - before, 0u); // filled by the first fetch
}

} // namespace
