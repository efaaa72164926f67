// The inline helper set: the cycle step and its load-delay model, the main-RAM load fast paths
// (costs, cancellation, routing to the slow path, the end of RAM), the unaligned-word merges, the
// stop at generated code's unaligned word and halfword accesses and scaled charging.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core.h"
#include "core/cyc_inline.h"
#include "core/lockstep.h"
#include "core/data_shards.h"
#include "core/dma.h"
#include "core/memory.h"
#include "debug.h"
#include "overlays.h"
#include "fakes/fake_devices.h"

namespace {

CPUState fresh_ctx() {
    CPUState c{};
    c.last_load_reg = 32;
    c.pending_load_reg = 32;
    c.read32 = psx_read_word;
    c.write32 = psx_write_word;
    return c;
}

void put_ram_word(u32 phys, u32 v) { std::memcpy(memory_get_ram_ptr() + phys, &v, 4); }

class InlineHelpers : public ::testing::Test {
  protected:
    CPUState ctx = fresh_ctx();
    void SetUp() override {
        unsetenv("PSX_LOAD_DELAY");
        fakes::reset();
        fakes::set_logging(false);
        psx_guest_time_test_support_reset();
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
        g_ls_mode = 0;
        ctx = fresh_ctx();
    }
    void TearDown() override {
        unsetenv("PSX_LOAD_DELAY");
        g_ls_mode = 0;
        psx_ram_reset_size_request();
        psx_ram_apply_size_request();
    }
    // Cycles an operation charges, committed or not.
    template <class F> u64 cost(F op) {
        const u64 before = psx_get_cycle_count();
        op();
        return psx_get_cycle_count() - before;
    }
};

TEST_F(InlineHelpers, StepAbsorbsClearsAndCommits) {
    struct Case {
        const char *what;
        u8 absorbing, absorb_count;
        u32 touched;
        u8 pending;
        u32 delay;
        u64 charged;
        u8 absorb_after; // counter of the absorbing register afterwards
        u8 absorbing_after;
    };
    const Case cases[] = {
        {"free issue cycle", 3, 2, 0, 32, 0, 0, 1, 3},
        {"charged issue cycle", 0, 0, 0, 32, 0, 1, 0, 0},
        {"bit 0 is ignored", 0, 3, 1, 32, 0, 0, 2, 0},
        {"using the register ends the overlap", 5, 4, 1u << 5, 32, 0, 0, 0, 5},
        {"pending load commits", 0, 0, 0, 6, 5, 1, 5, 6},
        {"commit ORs into the absorbing register", 1, 0, 0, 6, 5, 1, 0, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ctx.absorbing_reg = c.absorbing;
        ctx.load_counters[c.absorbing] = c.absorb_count;
        ctx.pending_load_reg = c.pending;
        ctx.pending_delay = c.delay;
        EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, c.touched); }), c.charged);
        EXPECT_EQ(ctx.absorbing_reg, c.absorbing_after);
        EXPECT_EQ(ctx.load_counters[ctx.absorbing_reg], c.absorb_after);
        EXPECT_EQ(ctx.pending_load_reg, 32u);
        EXPECT_EQ(ctx.last_load_reg, c.pending);
    }
}

TEST_F(InlineHelpers, BackToBackRamLoadsThenFiveFreeCycles) {
    put_ram_word(0x1000, 0x11223344);
    put_ram_word(0x1004, 0x55667788);
    u32 v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&ctx, 0x80001000, 4, 1u << 29); }), 8u); // 1 + 7
    EXPECT_EQ(v, 0x11223344u);
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&ctx, 0x80001004, 5, 1u << 29); }), 6u); // 1 + 5
    EXPECT_EQ(v, 0x55667788u);
    EXPECT_EQ(ctx.load_counters[4], 0u); // the second load cancelled the first one's grant
    EXPECT_EQ(ctx.pending_load_reg, 5u);
    EXPECT_EQ(ctx.pending_delay, 5u);
    // the step after the load commits it; then five steps that leave r5 alone are free
    const u64 want[] = {1, 0, 0, 0, 0, 0, 1};
    for (u64 w : want)
        EXPECT_EQ(cost([&] { psx_cyc_step(&ctx, 1u << 8); }), w);
}

TEST_F(InlineHelpers, LoadIntoThePendingDestinationCancelsItsGrant) {
    psx_cyc_load_word(&ctx, 0x80001000, 4, 0);
    EXPECT_EQ(cost([&] { psx_cyc_load_half(&ctx, 0x80001002, 4, 0); }), 6u);
    EXPECT_EQ(ctx.last_load_reg, 0u);
    EXPECT_EQ(ctx.load_counters[0], 0u);
    EXPECT_EQ(ctx.load_counters[4], 0u);
    EXPECT_EQ(ctx.pending_load_reg, 4u);
}

// What is not main RAM, or not unobserved, goes through the slow path and the bus.
TEST_F(InlineHelpers, LoadsOutsideRamTakeTheSlowPath) {
    put_ram_word(0x2000, 0xCAFEF00D);
    constexpr u32 kAny = 0xFFFFFFFFu; // another unit's memory: value not checked
    struct Case {
        u32 addr;
        int ls_mode;
        u64 charged;
        u32 value;
    };
    const Case cases[] = {
        {0x80002000, 0, 8, 0xCAFEF00D}, // fast path
        {0x00002000, 0, 8, 0xCAFEF00D}, {0xA0002000, 0, 8, 0xCAFEF00D},
        {0x1F800000, 0, 1, kAny}, // scratchpad: issue cycle only
        {0x80800000, 0, 5, kAny}, // beyond RAM: base 2 + first-load 2, no wait states
        {0x80002000, 2, 8, 0},    // lockstep replay answers from its record, not RAM
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr << " ls " << c.ls_mode);
        SetUp();
        g_ls_mode = c.ls_mode;
        u32 v = 1;
        EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&ctx, c.addr, 3, 0); }), c.charged);
        if (c.value != kAny) {
            EXPECT_EQ(v, c.value);
        }
    }
}

TEST_F(InlineHelpers, LoadDelayOffChargesNothingAndKeepsCounters) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_load_timing_test_support_reset();
    put_ram_word(0x3000, 0x01020304);
    ctx.absorbing_reg = 3;
    ctx.load_counters[3] = 2;
    ctx.pending_load_reg = 7;
    ctx.pending_delay = 5;
    const CPUState before = ctx;
    u32 v = 0;
    EXPECT_EQ(cost([&] { v = psx_cyc_load_word(&ctx, 0x80003000, 3, 1u << 3); }), 0u);
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(cost([&] { psx_cyc_load_half(&ctx, 0x80003002, 3, 1u << 3); }), 0u);
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
}

TEST_F(InlineHelpers, UnalignedLoadsMergeAndAreTimedAsOneWord) {
    put_ram_word(0x4000, 0x11223344);
    const u32 old = 0xAABBCCDD;
    const u32 lwl[4] = {0x44BBCCDD, 0x3344CCDD, 0x223344DD, 0x11223344};
    const u32 lwr[4] = {0x11223344, 0xAA112233, 0xAABB1122, 0xAABBCC11};
    for (u32 k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        SetUp();
        u32 v = 0;
        EXPECT_EQ(cost([&] { v = psx_lwl(&ctx, 0x80004000 + k, old, 6, 0); }), 8u);
        EXPECT_EQ(v, lwl[k]);
        EXPECT_EQ(ctx.pending_load_reg, 6u);
        EXPECT_EQ(cost([&] { v = psx_lwr(&ctx, 0x80004000 + k, old, 7, 0); }), 6u);
        EXPECT_EQ(v, lwr[k]);
    }
}

u32 s_mem_word;
std::vector<std::pair<u32, u32>> s_writes;
u32 fake_read32(u32) { return s_mem_word; }
void fake_write32(u32 addr, u32 v) { s_writes.push_back({addr, v}); }

TEST_F(InlineHelpers, UnalignedStoresMergeTheAlignedWord) {
    const u32 m = 0x11223344, rt = 0xAABBCCDD;
    const u32 swl[4] = {0x112233AA, 0x1122AABB, 0x11AABBCC, 0xAABBCCDD};
    const u32 swr[4] = {0xAABBCCDD, 0xBBCCDD44, 0xCCDD3344, 0xDD223344};
    ctx.read32 = fake_read32;
    ctx.write32 = fake_write32;
    s_mem_word = m;
    for (u32 k = 0; k < 4; ++k) {
        s_writes.clear();
        EXPECT_EQ(cost([&] {
                      psx_swl(&ctx, 0x80005000 + k, rt);
                      psx_swr(&ctx, 0x80005000 + k, rt);
                  }),
                  0u);
        const std::vector<std::pair<u32, u32>> want = {{0x80005000, swl[k]}, {0x80005000, swr[k]}};
        EXPECT_EQ(s_writes, want) << k;
    }
}

// The backing store ends at 8 MiB: an unaligned access is taken at its aligned address, as the
// bus takes it, so the last word of RAM never reads past the end.
TEST_F(InlineHelpers, UnalignedLoadsAtTheEndOfRamMatchTheBus) {
    struct Case {
        int ram_8mb;
        u32 addr;
        u32 word; // the aligned word, in the active size
        u16 half;
    };
    const Case cases[] = {
        {1, 0x807FFFFE, 0xBBAA9988, 0xBBAA},
        {1, 0x807FFFFF, 0xBBAA9988, 0xBBAA},
        {0, 0x801FFFFD, 0x44332211, 0x2211},
        {0, 0x803FFFFF, 0x44332211, 0x4433}, // mirror of the last 2 MiB word
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.addr);
        SetUp();
        psx_mod_set_main_ram_8mb(c.ram_8mb);
        psx_ram_apply_size_request();
        put_ram_word(0x7FFFFC, 0xBBAA9988);
        put_ram_word(0x1FFFFC, 0x44332211);
        EXPECT_EQ(psx_cyc_load_word(&ctx, c.addr, 2, 0), c.word);
        EXPECT_EQ(psx_cyc_load_word(&ctx, c.addr, 2, 0), psx_read_word(c.addr));
        EXPECT_EQ(psx_cyc_load_half(&ctx, c.addr, 2, 0), c.half);
        EXPECT_EQ(psx_cyc_load_half(&ctx, c.addr, 2, 0), psx_read_half(c.addr));
    }
}

TEST_F(InlineHelpers, ScaledChargesCarryTheFraction) {
    psx_guest_cycle_scale_set(4);
    ASSERT_EQ(g_psx_gcs_recip_q16, 16384u);
    psx_next_service_cycle = 1000;
    const u64 unbatched[] = {0, 0, 0, 1};
    for (u64 w : unbatched)
        EXPECT_EQ(cost([] { psx_cyc_charge(1); }), w);
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    // with scaled batching the converted cycles wait in the batch below the limit
    g_psx_gcs_batch = 1;
    psx_devices_service_to_now();
    for (int i = 0; i < 8; ++i)
        psx_cyc_charge(1);
    EXPECT_EQ(g_psx_cyc_batch, 2u);
    psx_cyc_batch_flush();
    EXPECT_EQ(g_psx_cyc_batch, 0u);

    // unscaled charges of the out-of-line forms behave as the inline ones
    psx_guest_cycle_scale_set(1);
    EXPECT_EQ(cost([] { psx_cpu_charge_fn(3); }), 3u);
}

// The quiet value generated code keeps for the precise-slicing test: wherever the time test
// passes, psx_slice_may answers 0, and the test misses a 0 only within a block's length of the
// device deadline. Swept over every input psx_slice_may reads and times around the event.
TEST_F(InlineHelpers, SliceQuietAgreesWithSliceMay) {
    struct Saved {
        int slice = g_psx_precise_slice, mode = g_precise_mode, valid = g_psx_slice_event_valid;
        int margin = g_psx_slice_margin, always = g_psx_slice_always;
        u8 exc = in_exception;
        u64 at = g_psx_slice_event_at, count = psx_cycle_count, service = psx_next_service_cycle;
        u32 batch = g_psx_cyc_batch, stat = i_stat, mask = i_mask;
        u32 *acc = g_psx_cyc_local_acc;
        ~Saved() {
            g_psx_precise_slice = slice, g_precise_mode = mode, g_psx_slice_event_valid = valid;
            g_psx_slice_margin = margin, g_psx_slice_always = always, in_exception = exc;
            g_psx_slice_event_at = at, psx_cycle_count = count, psx_next_service_cycle = service;
            g_psx_cyc_batch = batch, i_stat = stat, i_mask = mask, g_psx_cyc_local_acc = acc;
        }
    } saved;
    struct State {
        const char *what;
        int slice, mode;
        u8 exc;
        int valid, margin, always;
        bool acc;
        u64 service; // the device deadline
        u32 sr, cause, stat, mask;
    };
    constexpr u64 kEvent = 1000000, kAfter = kEvent + 500;
    const State states[] = {
        {"quiet", 1, 0, 0, 1, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"margin", 1, 0, 0, 1, 7, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"margin beyond the event", 1, 0, 0, 1, 5000, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"deadline before the event", 1, 0, 0, 1, 0, 0, false, kEvent - 300, 0x401u, 0, 0, 0},
        {"deadline 0", 1, 0, 0, 1, 0, 0, false, 0, 0x401u, 0, 0, 0},
        {"leaders reported", 3, 0, 0, 1, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"inside a slice", 1, 1, 0, 1, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"inside an exception", 1, 0, 1, 1, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"leaders inside an exception", 3, 0, 1, 1, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"nothing remembered", 1, 0, 0, 0, 0, 0, false, kAfter, 0x401u, 0, 0, 0},
        {"settings not read", 1, 0, 0, 1, -1, -1, false, kAfter, 0x401u, 0, 0, 0},
        {"always", 1, 0, 0, 1, 0, 1, false, kAfter, 0x401u, 0, 0, 0},
        {"accumulator", 1, 0, 0, 1, 0, 0, true, kAfter, 0x401u, 0, 0, 0},
        {"line deliverable", 1, 0, 0, 1, 0, 0, false, kAfter, 0x401u, 0, 4, 4},
        {"line masked", 1, 0, 0, 1, 0, 0, false, kAfter, 0x401u, 0, 4, 2},
        {"line pending, SR off", 1, 0, 0, 1, 0, 0, false, kAfter, 0x400u, 0, 4, 4},
        {"line pending, IM2 off", 1, 0, 0, 1, 0, 0, false, kAfter, 0x001u, 0, 4, 4},
        {"software interrupt", 1, 0, 0, 1, 0, 0, false, kAfter, 0x101u, 0x100u, 0, 0},
        {"software interrupt masked", 1, 0, 0, 1, 0, 0, false, kAfter, 0x201u, 0x100u, 0, 0},
    };
    const u64 nows[] = {0, kEvent - 2000, kEvent - 1500, kEvent - 1010, kEvent - 1000, kEvent - 999, kEvent - 520,
                        kEvent - 500, kEvent - 308, kEvent - 300, kEvent - 40, kEvent - 20, kEvent - 8, kEvent - 7,
                        kEvent - 1, kEvent, kEvent + 5};
    const u32 lengths[] = {1, 2, 8, 19, 64};
    u32 acc_value = 3;
    int quiet_seen = 0;
    for (const State &st : states) {
        SCOPED_TRACE(st.what);
        g_psx_precise_slice = st.slice, g_precise_mode = st.mode, in_exception = st.exc;
        g_psx_slice_event_valid = st.valid, g_psx_slice_margin = st.margin, g_psx_slice_always = st.always;
        g_psx_cyc_local_acc = st.acc ? &acc_value : nullptr;
        g_psx_slice_event_at = kEvent;
        psx_next_service_cycle = st.service;
        ctx.cop0[PSX_COP0_SR] = st.sr, ctx.cop0[PSX_COP0_CAUSE] = st.cause, i_stat = st.stat, i_mask = st.mask;
        for (const u64 now : nows)
            for (const u32 batch : {0u, 3u})
                for (const u32 n : lengths) {
                    SCOPED_TRACE(testing::Message() << "now " << now << " batch " << batch << " n " << n);
                    psx_cycle_count = now - batch, g_psx_cyc_batch = batch;
                    const u64 q = psx_slice_quiet(&ctx);
                    const int may = psx_slice_may(&ctx, n), quiet = psx_slice_quiet_bt(q, 0, n);
                    quiet_seen += quiet;
                    if (quiet) {
                        EXPECT_EQ(may, 0);
                    }
                    const bool window = now < psx_next_service_cycle && now + n >= psx_next_service_cycle;
                    if (!window) {
                        EXPECT_EQ(quiet, !may);
                    }
                    // a loop's held-back cycles count as if they were in the batch, and its room
                    // for them answers the same
                    psx_cycle_count = now - batch, g_psx_cyc_batch = 0;
                    EXPECT_EQ(psx_slice_quiet_bt(q, batch, n), quiet);
                    // a loop's room with the quiet value: the room, and the time test with it
                    if (q && now >= batch) { // a counter that has not run below 0
                        for (const u32 bt : {batch, batch + 1, batch + 7}) {
                            const bool want = bt < psx_loop_room() && (!st.slice || psx_slice_quiet_bt(q, bt, n));
                            EXPECT_EQ(bt < psx_loop_room_q(q, n), want) << "bt " << bt;
                        }
                    }
                }
    }
    EXPECT_GT(quiet_seen, 100);
}

// Inside a fast version the gate holds, and its stores ask only for the observers the gate
// leaves: with any one store observer on, either the gate is shut or the stores' own test refuses.
TEST_F(InlineHelpers, FastStoresAndTheGateCoverEveryStoreObserver) {
    const i32 icache_before = g_psx_icache_active;
    const int load_delay_before = g_psx_load_delay, poll_proof_before = g_psx_poll_proof;
    g_psx_cyc_bb_defer = 1;
    g_psx_icache_active = 1;
    g_psx_load_delay = 1;
    g_psx_poll_proof = 0;
    u32 sr = 0;
    u32 *const sr_before = g_psx_store_sr;
    g_psx_store_sr = &sr;
    void (*const flush_before)(void) = g_overlay_flush_pending_cycles;
    ASSERT_NE(psx_cyc_gen_plain(), 0u);
    ASSERT_TRUE(psx_ram_store_unobserved());
    ASSERT_TRUE(psx_ram_store_unobserved_gen());
    static int s_flushes;
    const struct {
        const char *what;
        void (*set)(int on);
    } observers[] = {
        {"render pass", [](int on) { g_psx_render_pass_active = on; }},
        {"lockstep", [](int on) { g_ls_mode = on; }},
        {"shard recording", [](int on) { g_ds_recording = on; }},
        {"last-store tracker", [](int on) { g_psx_track_last_store = on; }},
        {"DMA transfer", [](int on) { g_dma_exec_depth = on; }},
        {"host store", [](int on) { g_host_store_depth = on; }},
        {"debug store notes", [](int on) { g_debug_store_notes_armed = on; }},
    };
    for (const auto &o : observers) {
        o.set(1);
        EXPECT_FALSE(psx_ram_store_unobserved()) << o.what;
        EXPECT_FALSE(psx_cyc_gen_plain() && psx_ram_store_unobserved_gen()) << o.what;
        o.set(0);
    }
    // A native overlay's pending cycle flush observes no plain RAM store: the slow path flushes.
    g_overlay_flush_pending_cycles = +[] { ++s_flushes; };
    EXPECT_TRUE(psx_ram_store_unobserved());
    EXPECT_TRUE(psx_cyc_gen_plain() && psx_ram_store_unobserved_gen());
    g_overlay_flush_pending_cycles = nullptr;
    sr = PSX_SR_ISC; // cache isolation
    EXPECT_FALSE(psx_ram_store_unobserved());
    EXPECT_FALSE(psx_cyc_gen_plain() && psx_ram_store_unobserved_gen());
    g_psx_store_sr = sr_before;
    g_overlay_flush_pending_cycles = flush_before;
    g_psx_poll_proof = poll_proof_before;
    g_psx_load_delay = load_delay_before;
    g_psx_icache_active = icache_before;
    g_psx_cyc_bb_defer = 0;
}

// The per-instruction path keeps its quiet value across a store only while slicing remembers its
// event: a plain RAM store leaves the event alone, every other store forgets it before it is made.
TEST_F(InlineHelpers, OnlyAPlainStoreKeepsTheSlicingEvent) {
    const int valid_before = g_psx_slice_event_valid;
    static int s_slot_stores;
    ctx.write32 = psx_write_word;
    ctx.write16 = psx_write_half;
    ctx.write8 = psx_write_byte;
    const struct {
        const char *what;
        u32 addr;
        void (*set)(CPUState *c, int on);
        bool kept;
    } cases[] = {
        {"RAM", 0x80020040u, nullptr, true},
        {"RAM, uncached segment", 0xA0020050u, nullptr, true},
        {"scratchpad", 0x1F800010u, nullptr, false},
        {"last-store tracker on", 0x80020060u, [](CPUState *, int on) { g_psx_track_last_store = on; }, false},
        {"slots replaced", 0x80020070u,
         [](CPUState *c, int on) {
             c->write32 = on ? +[](u32, u32) { ++s_slot_stores; } : psx_write_word;
             c->write16 = on ? +[](u32, u32) { ++s_slot_stores; } : psx_write_half;
             c->write8 = on ? +[](u32, u32) { ++s_slot_stores; } : psx_write_byte;
         },
         false},
    };
    for (const auto &c : cases)
        for (const u32 width : {4u, 2u, 1u}) {
            SCOPED_TRACE(testing::Message() << c.what << ", width " << width);
            if (c.set) c.set(&ctx, 1);
            g_psx_slice_event_valid = 1;
            if (width == 4) psx_store_word(&ctx, c.addr, 0x11223344u);
            if (width == 2) psx_store_half(&ctx, c.addr, 0x5566u);
            if (width == 1) psx_store_byte(&ctx, c.addr, 0x77u);
            EXPECT_EQ(g_psx_slice_event_valid, c.kept ? 1 : 0);
            if (c.set) c.set(&ctx, 0);
        }
    EXPECT_EQ(s_slot_stores, 3);
    EXPECT_EQ(psx_read_byte(0x80020040u), 0x77u) << "the plain stores were made";
    g_psx_slice_event_valid = valid_before;
}

// Fast stores with the function's plain: the first reads the tests that do not depend on the
// address into it, and each store, the first or a later one, answers and stores as the bus-level
// store does, whichever width's slot is replaced or observer on.
TEST_F(InlineHelpers, FastStoresWithThePlainAnswerAsWithout) {
    static int s_slot_calls, s_flushes;
    ctx.write16 = psx_write_half;
    ctx.write8 = psx_write_byte;
    void (*const flush_before)(void) = g_overlay_flush_pending_cycles;
    const int track_before = g_psx_track_last_store;
    const u32 noted = 0x00034000u >> 12, saved_noted = g_ram_store_noted_pages[noted >> 5];
    g_ram_store_noted_pages[noted >> 5] |= 1u << (noted & 31);
    ram_store_slow_pages_refresh();
    const struct {
        const char *what;
        void (*set)(CPUState &c, int on);
        u32 bits; // the store bits the first store reads
    } configs[] = {
        {"nothing", [](CPUState &, int) {}, PSX_PLAIN_SW | PSX_PLAIN_SH | PSX_PLAIN_SB},
        {"half slot replaced",
         [](CPUState &c, int on) { c.write16 = on ? +[](u32, u32) { ++s_slot_calls; } : psx_write_half; },
         PSX_PLAIN_SW | PSX_PLAIN_SB},
        {"last-store tracker", [](CPUState &, int on) { g_psx_track_last_store = on; }, 0},
        {"overlay flush", [](CPUState &, int on) { g_overlay_flush_pending_cycles = on ? +[] { ++s_flushes; } : nullptr; },
         PSX_PLAIN_SW | PSX_PLAIN_SH | PSX_PLAIN_SB},
    };
    const u32 addrs[] = {0x80020010u, 0x80034008u, 0x80020014u, 0x1F800010u};
    for (const auto &cf : configs) {
        SCOPED_TRACE(cf.what);
        cf.set(ctx, 1);
        u32 plain = 1;
        bool first = true;
        for (const u32 a : addrs)
            for (const u32 size : {4u, 2u, 1u}) {
                SCOPED_TRACE(testing::Message() << size << " bytes at 0x" << std::hex << a);
                const u32 v = 0x55667788u ^ a ^ size;
                const auto store = [&](bool with_plain, u32 value) {
                    if (with_plain)
                        return size == 4   ? psx_store_word_gen_p(&ctx, &plain, a, value)
                               : size == 2 ? psx_store_half_gen_p(&ctx, &plain, a, value)
                                           : psx_store_byte_gen_p(&ctx, &plain, a, value);
                    // without it, the bus-level store: through the slot unless its own test
                    // finds the store plain
                    const bool own = size == 4   ? ctx.write32 == psx_write_word
                                     : size == 2 ? ctx.write16 == psx_write_half
                                                 : ctx.write8 == psx_write_byte;
                    const int slot = !(own && psx_ram_store_plain(a) && (size != 4 || psx_ram_word_store_plain_pc()));
                    if (size == 4)
                        psx_store_word(&ctx, a, value);
                    else if (size == 2)
                        psx_store_half(&ctx, a, value);
                    else
                        psx_store_byte(&ctx, a, value);
                    return slot;
                };
                const bool ram = (a & 0x1FFFFFFFu) < PSX_RAM_MAX;
                u8 *const at = memory_get_ram_ptr() + ((a & 0x1FFFFFFFu) & g_psx_ram_mask & ~(size - 1u));
                if (ram) std::memset(at, 0, size);
                const int calls0 = s_slot_calls;
                const int want = store(false, v);
                const int want_calls = s_slot_calls - calls0;
                u32 want_back = 0;
                if (ram) {
                    std::memcpy(&want_back, at, size);
                    std::memset(at, 0, size);
                }
                const int calls1 = s_slot_calls;
                EXPECT_EQ(store(true, v), want);
                EXPECT_EQ(s_slot_calls - calls1, want_calls);
                u32 back = 0;
                if (ram) std::memcpy(&back, at, size);
                EXPECT_EQ(back, want_back);
                if (first) {
                    EXPECT_EQ(plain, 1u | PSX_PLAIN_STORES_READ | cf.bits);
                }
                first = false;
            }
        cf.set(ctx, 0);
    }
    EXPECT_GT(s_slot_calls, 0);
    EXPECT_GT(s_flushes, 0) << "the stores that are not plain flush the pending cycles first";
    g_overlay_flush_pending_cycles = flush_before;
    g_psx_track_last_store = track_before;
    g_ram_store_noted_pages[noted >> 5] = saved_noted;
    ram_store_slow_pages_refresh();
}

// A loop that charges only into its held-back cycles tests them against the room: the same
// answer as the block exit's idle test, the deadline 0 and past included.
TEST_F(InlineHelpers, LoopRoomIsTheExitFlushIdleTest) {
    const u64 count = psx_cycle_count, service = psx_next_service_cycle;
    const u32 batch = g_psx_cyc_batch;
    const struct {
        u64 count;
        u32 batch;
        u64 service;
    } cases[] = {{1000, 0, 1100}, {1000, 40, 1100}, {1000, 99, 1100}, {1000, 100, 1100}, {1100, 5, 1100},
                 {2000, 0, 1100}, {1000, 7, 0},     {0, 0, 1},          {5, 0x3FFFFFFFu, ~(u64)0}};
    for (const auto &c : cases) {
        psx_cycle_count = c.count, g_psx_cyc_batch = c.batch, psx_next_service_cycle = c.service;
        const u64 room = psx_loop_room();
        for (const u32 bt : {0u, 1u, 59u, 60u, 61u, 99u, 100u, 0xFFFFFFFFu}) {
            SCOPED_TRACE(testing::Message() << c.count << " + " << c.batch << " + " << bt << " against " << c.service);
            EXPECT_EQ(bt < room, psx_cyc_exit_flush_idle_gen_bt(bt) != 0);
        }
    }
    psx_cycle_count = count, g_psx_cyc_batch = batch, psx_next_service_cycle = service;
}

// A loop's interrupt check: every pass answers as psx_check_interrupts_quick would, and the
// counters, once counted, are those the check leaves, up to the maintenance poll's check.
TEST_F(InlineHelpers, LoopCheckTakesTheQuickExitsOfTheCheck) {
    struct Saved {
        u64 entry = s_irq_path_entry, sr = s_irq_path_fast_sr, none = s_irq_path_fast_none;
        u32 maintenance = s_fast_maintenance, stat = i_stat, mask = i_mask, off = g_psx_irq_quick_off;
        u8 exc = in_exception;
        int idle = g_idle_skip_enabled, save = g_psx_savestate_pending;
        i32 frozen = g_psx_guest_time_frozen;
        ~Saved() {
            s_irq_path_entry = entry, s_irq_path_fast_sr = sr, s_irq_path_fast_none = none;
            s_fast_maintenance = maintenance, i_stat = stat, i_mask = mask, g_psx_irq_quick_off = off;
            in_exception = exc, g_idle_skip_enabled = idle, g_psx_savestate_pending = save;
            g_psx_guest_time_frozen = frozen;
        }
    } saved;
    struct Case {
        const char *what;
        u32 sr, cause, stat, mask;
        u8 exc;
        int idle, save;
        i32 frozen;
        u32 quick_off;
    };
    const Case cases[] = {
        {"nothing pending", 0x401u, 0, 0, 0, 0, 0, 0, 0, 0},
        {"pending, interrupts off", 0x400u, 0, 4, 4, 0, 0, 0, 0, 0},
        {"pending, line masked in SR", 0x001u, 0, 4, 4, 0, 0, 0, 0, 0},
        {"pending and deliverable", 0x401u, 0, 4, 4, 0, 0, 0, 0, 0},
        {"software interrupt set", 0x101u, 0x100u, 0, 0, 0, 0, 0, 0, 0},
        {"software interrupt masked", 0x201u, 0x100u, 0, 0, 0, 0, 0, 0, 0},
        {"inside a handler", 0x401u, 0, 0, 0, 1, 0, 0, 0, 0},
        {"idle skip on", 0x401u, 0, 0, 0, 0, 1, 0, 0, 0},
        {"idle skip not read", 0x401u, 0, 0, 0, 0, -1, 0, 0, 0},
        {"save state pending", 0x401u, 0, 0, 0, 0, 0, 1, 0, 0},
        {"time frozen", 0x401u, 0, 0, 0, 0, 0, 0, 1, 0},
        {"quick exits off", 0x401u, 0, 0, 0, 0, 0, 0, 0, 1},
    };
    // from several counts before the poll's check, passes past it
    const u32 starts[] = {0, 5, 0x3FF0u, 0x3FFEu, 0x3FFFu, 0x7FFDu, 0xFFFFFFF0u};
    for (const Case &c : cases)
        for (const u32 start : starts) {
            SCOPED_TRACE(testing::Message() << c.what << ", maintenance count " << start);
            ctx.cop0[PSX_COP0_SR] = c.sr, ctx.cop0[PSX_COP0_CAUSE] = c.cause, i_stat = c.stat, i_mask = c.mask;
            in_exception = c.exc, g_idle_skip_enabled = c.idle, g_psx_savestate_pending = c.save;
            g_psx_guest_time_frozen = c.frozen, g_psx_irq_quick_off = c.quick_off;
            // the check itself, pass after pass, until it first answers 0
            s_irq_path_entry = 100, s_irq_path_fast_sr = 200, s_irq_path_fast_none = 300, s_fast_maintenance = start;
            std::vector<int> want;
            while (want.size() < 40 && (want.empty() || want.back())) want.push_back(psx_check_interrupts_quick(&ctx));
            const u64 entry = s_irq_path_entry, sr = s_irq_path_fast_sr, none = s_irq_path_fast_none;
            const u32 maintenance = s_fast_maintenance;
            // a loop's start after an edge of its function: where that edge's idle exit marked
            // the function's plain, the mark alone reads what the whole read finds
            for (const u32 gate : {0u, 1u}) {
                u32 plain = gate;
                s_fast_maintenance = start;
                (void)psx_check_interrupts_quick_p(&ctx, &plain);
                EXPECT_EQ((plain & PSX_PLAIN_IDLE_IRQ) != 0, gate && want[0] && !c.stat && !c.save);
                PsxLoopCheck whole, marked;
                psx_loop_check_read(&whole, &ctx);
                psx_loop_check_read_p(&marked, &ctx, plain);
                EXPECT_EQ(marked.left, whole.left);
                EXPECT_EQ(marked.from, whole.from);
                EXPECT_EQ(marked.sr, whole.sr);
            }
            // the loop's copy from the same start: its own test, and the back edge's one test
            // before it (which passes only with a quiet value, which without slicing the reset
            // gives, and where it does not pass changes nothing)
            for (const int edge : {0, 1, 2, 3}) {
                SCOPED_TRACE(edge == 0   ? "quick check"
                             : edge == 1 ? "back edge"
                             : edge == 2 ? "back edge, sliced, no quiet value"
                                         : "back edge, sliced, quiet");
                const int saved_slice = g_psx_precise_slice;
                g_psx_precise_slice = edge >= 2;
                const u64 quiet = edge == 3 ? 5000 : psx_quiet_reset();
                EXPECT_EQ(quiet, edge == 2 ? 0 : edge == 3 ? 5000 : ~(u64)0);
                s_irq_path_entry = 100, s_irq_path_fast_sr = 200, s_irq_path_fast_none = 300;
                s_fast_maintenance = start;
                PsxLoopCheck lc;
                psx_loop_check_read(&lc, &ctx);
                std::vector<int> got;
                int passed = 0;
                while (got.size() < want.size()) {
                    if (edge == 0) {
                        got.push_back(psx_loop_check_quick_save(&lc, g_psx_savestate_pending));
                    } else {
                        const PsxLoopCheck before = lc;
                        int save = -1;
                        const int r = psx_loop_pass_quick(&lc, &save, quiet);
                        EXPECT_EQ(save, g_psx_savestate_pending);
                        if (!r) {
                            EXPECT_EQ(lc.left, before.left);
                        }
                        passed += r;
                        got.push_back(r ? r : psx_loop_check_quick_save(&lc, save));
                    }
                    if (got.size() == want.size() / 2) psx_loop_check_count(&lc); // a call out on the way
                }
                psx_loop_check_count(&lc);
                g_psx_precise_slice = saved_slice;
                EXPECT_EQ(got, want);
                // where it may pass, it passes wherever the quick check would
                if (edge == 1 || edge == 3) {
                    EXPECT_EQ(passed, std::count(want.begin(), want.end(), 1));
                } else if (edge == 2) {
                    EXPECT_EQ(passed, 0);
                }
                EXPECT_EQ(s_irq_path_entry, entry);
                EXPECT_EQ(s_irq_path_fast_sr, sr);
                EXPECT_EQ(s_irq_path_fast_none, none);
                EXPECT_EQ(s_fast_maintenance, maintenance);
                EXPECT_EQ(lc.from, lc.left) << "counted twice or not at all";
            }
        }
}

// A function's edges with its `plain`: pass after pass they answer as psx_check_interrupts_quick
// does, an idle exit marks an open gate's `plain`, the edges after it take the exit again from
// the mark, and once folded the counters are those the check leaves.
TEST_F(InlineHelpers, EdgeChecksWithThePlainAnswerAsTheQuickCheck) {
    struct Saved {
        u64 entry = s_irq_path_entry, sr = s_irq_path_fast_sr, none = s_irq_path_fast_none,
            again = s_irq_path_again;
        u32 maintenance = s_fast_maintenance, stat = i_stat, mask = i_mask, off = g_psx_irq_quick_off;
        u8 exc = in_exception;
        int idle = g_idle_skip_enabled, save = g_psx_savestate_pending, slice = g_psx_precise_slice;
        i32 frozen = g_psx_guest_time_frozen;
        ~Saved() {
            s_irq_path_entry = entry, s_irq_path_fast_sr = sr, s_irq_path_fast_none = none,
            s_irq_path_again = again;
            s_fast_maintenance = maintenance, i_stat = stat, i_mask = mask, g_psx_irq_quick_off = off;
            psx_irq_path_again_rebase();
            in_exception = exc, g_idle_skip_enabled = idle, g_psx_savestate_pending = save;
            g_psx_precise_slice = slice, g_psx_guest_time_frozen = frozen;
        }
    } saved;
    in_exception = 0, g_idle_skip_enabled = 0, g_psx_guest_time_frozen = 0, g_psx_irq_quick_off = 0;
    struct Case {
        const char *what;
        u32 sr, cause, stat, mask;
        int save;
        bool marks; // an open gate's first exit marks it
    };
    const Case cases[] = {
        {"nothing pending", 0x401u, 0, 0, 0, 0, true},
        {"pending, interrupts off", 0x400u, 0, 4, 4, 0, false},
        {"pending and deliverable", 0x401u, 0, 4, 4, 0, false},
        {"software interrupt set", 0x101u, 0x100u, 0, 0, 0, false},
        {"save state pending", 0x401u, 0, 0, 0, 1, false},
    };
    for (const Case &c : cases)
        for (const u32 start : {0u, 0x3FF0u, 0x3FFEu, 0x3FFFu})
            for (const u32 gate : {0u, 1u}) {
                SCOPED_TRACE(testing::Message()
                             << c.what << ", maintenance count " << start << ", gate " << gate);
                ctx.cop0[PSX_COP0_SR] = c.sr, ctx.cop0[PSX_COP0_CAUSE] = c.cause, i_stat = c.stat,
                i_mask = c.mask;
                g_psx_savestate_pending = c.save;
                s_irq_path_entry = 100, s_irq_path_fast_sr = 200, s_irq_path_fast_none = 300;
                s_irq_path_again = 0, s_fast_maintenance = start;
                psx_irq_path_again_rebase();
                std::vector<int> want;
                while (want.size() < 40 && (want.empty() || want.back()))
                    want.push_back(psx_check_interrupts_quick(&ctx));
                const u64 entry = s_irq_path_entry, sr = s_irq_path_fast_sr, none = s_irq_path_fast_none;
                const u32 maintenance = s_fast_maintenance;

                s_irq_path_entry = 100, s_irq_path_fast_sr = 200, s_irq_path_fast_none = 300;
                s_fast_maintenance = start;
                psx_irq_path_again_rebase();
                u32 plain = gate;
                std::vector<int> got;
                while (got.size() < want.size()) {
                    got.push_back(psx_check_interrupts_quick_p(&ctx, &plain));
                    if (got.size() == 1) {
                        EXPECT_EQ(plain, gate && got[0] && c.marks ? gate | PSX_PLAIN_IDLE_IRQ : gate);
                    }
                    if (got.size() == want.size() / 2) plain = gate; // the gate asked again after a call out
                }
                EXPECT_EQ(got, want);
                if (gate && c.marks && want.size() > 2) {
                    EXPECT_GT(psx_irq_path_again(), 0u) << "the mark was not used";
                }
                EXPECT_EQ(s_fast_maintenance, maintenance);
                psx_irq_path_fold();
                EXPECT_EQ(psx_irq_path_again(), 0u);
                EXPECT_EQ(s_irq_path_entry, entry);
                EXPECT_EQ(s_irq_path_fast_sr, sr);
                EXPECT_EQ(s_irq_path_fast_none, none);
            }
}

// A function's end with its `plain` leaves the time, the batch and the nesting as the plain end
// does: short of the deadline, at it, with nothing pending, nested, and with the gate shut.
TEST_F(InlineHelpers, AFunctionsEndWithItsPlainCommitsAsTheFlushDoes) {
    struct Case {
        const char *what;
        i32 depth;
        u32 batch, to_deadline;
    } const cases[] = {
        {"short of the deadline", 1, 40, 100}, {"at the deadline", 1, 100, 100},
        {"past the deadline", 1, 130, 100},    {"nothing pending", 1, 0, 100},
        {"nested", 2, 40, 100},
    };
    struct End {
        u64 count, service; // the service deadline moves where devices were serviced
        u32 batch, limit;
        i32 depth;
        bool operator==(const End &) const = default;
    };
    const i32 icache_before = g_psx_icache_active;
    const int load_delay_before = g_psx_load_delay, poll_proof_before = g_psx_poll_proof;
    for (const Case &c : cases)
        for (const bool gate : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.what << (gate ? ", gate open" : ", gate shut"));
            End ends[2];
            for (int way = 0; way < 2; ++way) {
                SetUp();
                g_psx_icache_active = 1, g_psx_load_delay = 1, g_psx_poll_proof = 0; // what the gate asks for
                psx_cycle_count = 1000;
                psx_next_service_cycle = 1000 + c.to_deadline;
                g_psx_cyc_bb_defer = c.depth;
                g_psx_cyc_batch = c.batch;
                const u32 plain = gate ? psx_cyc_gen_plain() : 0u;
                if (gate) {
                    ASSERT_EQ(plain, 1u);
                }
                if (way == 0)
                    psx_gen_leave();
                else
                    psx_gen_leave_pq(plain, 0);
                ends[way] = {psx_cycle_count, psx_next_service_cycle, g_psx_cyc_batch, g_psx_cyc_batch_limit,
                             g_psx_cyc_bb_defer};
            }
            EXPECT_TRUE(ends[0] == ends[1]) << "count " << ends[0].count << " / " << ends[1].count << ", batch "
                                            << ends[0].batch << " / " << ends[1].batch << ", deadline "
                                            << ends[0].service << " / " << ends[1].service;
            EXPECT_EQ(ends[1].depth, c.depth - 1);
        }
    g_psx_cyc_bb_defer = 0;
    g_psx_icache_active = icache_before, g_psx_load_delay = load_delay_before, g_psx_poll_proof = poll_proof_before;
}

// The exits taken again move only the maintenance count; every other step of it comes with a step
// of the blocked or the idle exit's count. What it has moved beyond those is what the fold adds,
// also where any of the counts wraps its low 32 bits.
TEST_F(InlineHelpers, ExitsTakenAgainAreTheMaintenanceStepsBeyondTheOthers) {
    const u64 entry0 = s_irq_path_entry, sr0 = s_irq_path_fast_sr, none0 = s_irq_path_fast_none, again0 = s_irq_path_again;
    const u32 maintenance0 = s_fast_maintenance, stat0 = i_stat, mask0 = i_mask;
    ctx.cop0[PSX_COP0_SR] = 0x401u, ctx.cop0[PSX_COP0_CAUSE] = 0, i_stat = 0, i_mask = 0;
    struct Case {
        const char *what;
        u32 maintenance;
        u64 sr, none;
    };
    const Case cases[] = {
        {"all from 0", 0, 0, 0},
        {"the maintenance count wraps", 0xFFFFFFF9u, 5, 7},
        {"the blocked count wraps its low half", 0x100u, 0x1FFFFFFFEull, 3},
        {"the idle count wraps its low half", 0x200u, 9, 0xFFFFFFFFull},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        s_irq_path_entry = 50, s_irq_path_fast_sr = c.sr, s_irq_path_fast_none = c.none;
        s_fast_maintenance = c.maintenance, s_irq_path_again = 0;
        psx_irq_path_again_rebase();
        const u32 marked = 1u | PSX_PLAIN_IDLE_IRQ;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(psx_check_interrupts_again(marked), 1);
        u32 plain = 1;
        ASSERT_EQ(psx_check_interrupts_quick_mark(&ctx, &plain), 1); // an idle exit
        EXPECT_EQ(psx_irq_path_again(), 3u);
        PsxLoopCheck blocked{0, 4, 1}; // a loop's four blocked exits
        psx_loop_check_count(&blocked);
        ASSERT_EQ(psx_check_interrupts_again(marked), 1);
        psx_irq_path_again_count(); // as the maintenance poll does
        EXPECT_EQ(s_irq_path_again, 4u);
        ASSERT_EQ(psx_check_interrupts_again(marked), 1);
        EXPECT_EQ(psx_irq_path_again(), 5u);
        psx_irq_path_fold();
        EXPECT_EQ(psx_irq_path_again(), 0u) << "the fold counts each once";
        EXPECT_EQ(s_irq_path_entry, 50u + 1 + 4 + 5);
        EXPECT_EQ(s_irq_path_fast_sr, c.sr + 4);
        EXPECT_EQ(s_irq_path_fast_none, c.none + 1 + 5);
        EXPECT_EQ(s_fast_maintenance, c.maintenance + 10u);
    }
    s_irq_path_entry = entry0, s_irq_path_fast_sr = sr0, s_irq_path_fast_none = none0, s_irq_path_again = again0;
    s_fast_maintenance = maintenance0, i_stat = stat0, i_mask = mask0;
    psx_irq_path_again_rebase();
}

// An edge that leaves the function after the whole check (here the maintenance poll) takes the
// gate's answer away, so that the function's end does not trust it; the quick exit keeps it.
TEST_F(InlineHelpers, AWholeCheckAtAnExitTakesTheGatesAnswerAway) {
    const u32 sr0 = ctx.cop0[PSX_COP0_SR], stat0 = i_stat, mask0 = i_mask, maintenance0 = s_fast_maintenance;
    const int save0 = g_psx_savestate_pending, idle0 = g_idle_skip_enabled;
    ctx.cop0[PSX_COP0_SR] = 0x401u, ctx.cop0[PSX_COP0_CAUSE] = 0, i_stat = 0, i_mask = 0;
    g_psx_savestate_pending = 0, g_idle_skip_enabled = 0;
    for (const u32 maintenance : {0u, 0x3FFFu}) {
        SCOPED_TRACE(testing::Message() << "maintenance count " << maintenance);
        s_fast_maintenance = maintenance;
        u32 plain = 1u | PSX_PLAIN_IDLE_IRQ;
        psx_edge_check_p(&ctx, 0x80010000u, &plain);
        EXPECT_EQ(plain, maintenance == 0 ? 1u | PSX_PLAIN_IDLE_IRQ : 0u);
    }
    psx_irq_path_fold();
    ctx.cop0[PSX_COP0_SR] = sr0, i_stat = stat0, i_mask = mask0, s_fast_maintenance = maintenance0;
    g_psx_savestate_pending = save0, g_idle_skip_enabled = idle0;
}

// A slice request that runs no slice flushes the batch on its way, and the devices it services
// can shut the gate (here a sampling hook turns conservative stepping on): the function's
// `plain` is then the gate's answer after the request, not the one from before it.
TEST_F(InlineHelpers, ASliceRequestThatRanNoSliceTakesTheGatesAnswerAgain) {
    const int slice0 = g_psx_precise_slice, valid0 = g_psx_slice_event_valid;
    const i32 icache0 = g_psx_icache_active;
    const int load_delay0 = g_psx_load_delay, poll_proof0 = g_psx_poll_proof;
    static bool s_shut;
    for (const bool shut : {false, true}) {
        SCOPED_TRACE(shut ? "the service shuts the gate" : "the gate stays open");
        SetUp();
        psx_cycle_sample_period = 1;
        psx_cycle_sample_hook = [](u64, u32) {
            if (s_shut) g_event_step_conservative = 1;
        };
        g_psx_icache_active = 1, g_psx_load_delay = 1, g_psx_poll_proof = 0;
        g_event_step_conservative = 0;
        s_shut = false;
        psx_cycle_count = 1000;
        psx_devices_service_to_now(); // arms the sampling from here
        g_psx_precise_slice = PSX_PRECISE_SLICE_ON;
        g_psx_slice_event_valid = 0; // nothing remembered: the request is made
        g_psx_cyc_bb_defer = 1;
        u32 plain = psx_cyc_gen_plain() | PSX_PLAIN_IDLE_IRQ;
        ASSERT_EQ(plain & 1u, 1u);
        psx_next_service_cycle = psx_cycle_count + 10;
        g_psx_cyc_batch = 20; // the request's flush reaches the deadline
        s_shut = shut;
        u64 quiet = 0;
        EXPECT_EQ(psx_slice_gen(&ctx, &quiet, &plain, 0x80010000u, 4u), 0) << "no event is near";
        EXPECT_EQ(g_psx_cyc_batch, 0u) << "the request flushed";
        EXPECT_EQ(plain, shut ? 0u : 1u);
    }
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
    g_event_step_conservative = 0;
    g_psx_cyc_bb_defer = 0;
    g_psx_precise_slice = slice0, g_psx_slice_event_valid = valid0;
    g_psx_icache_active = icache0, g_psx_load_delay = load_delay0, g_psx_poll_proof = poll_proof0;
}

// A save-state request made by another thread after an edge marked the `plain` is taken by the
// next whole check: the marked edges go on taking the exit again until the maintenance poll, and
// once the gate is asked again (after a call out) the standing request leaves no quick exit.
TEST_F(InlineHelpers, ASaveStateRequestIsTakenByTheNextWholeCheck) {
    const u32 sr0 = ctx.cop0[PSX_COP0_SR], cause0 = ctx.cop0[PSX_COP0_CAUSE], stat0 = i_stat, mask0 = i_mask;
    const int save0 = g_psx_savestate_pending, slice0 = g_psx_precise_slice, idle0 = g_idle_skip_enabled;
    const u32 maintenance0 = s_fast_maintenance;
    ctx.cop0[PSX_COP0_SR] = 0x401u, ctx.cop0[PSX_COP0_CAUSE] = 0, i_stat = 0, i_mask = 0;
    g_psx_savestate_pending = 0, g_psx_precise_slice = 0, s_fast_maintenance = 0, g_idle_skip_enabled = 0;
    u32 plain = 1;
    EXPECT_EQ(psx_check_interrupts_quick_p(&ctx, &plain), 1);
    EXPECT_EQ(plain, 1u | PSX_PLAIN_IDLE_IRQ);
    EXPECT_EQ(psx_check_interrupts_again(plain), 1);
    g_psx_savestate_pending = 1;
    EXPECT_EQ(psx_check_interrupts_again(plain), 1);
    // the maintenance poll's edge runs the whole check
    s_fast_maintenance = 0x3FFFu;
    EXPECT_EQ(psx_check_interrupts_again(plain), 0);
    EXPECT_EQ(s_fast_maintenance, 0x3FFFu);
    // the gate asked again: no quick exit, no mark, while the request stands
    s_fast_maintenance = 0;
    plain = 1;
    EXPECT_EQ(psx_check_interrupts_quick_p(&ctx, &plain), 0);
    EXPECT_EQ(plain, 1u);
    g_psx_savestate_pending = 0;
    EXPECT_EQ(psx_check_interrupts_quick_p(&ctx, &plain), 1);
    psx_irq_path_fold();
    ctx.cop0[PSX_COP0_SR] = sr0, ctx.cop0[PSX_COP0_CAUSE] = cause0, i_stat = stat0, i_mask = mask0;
    g_psx_savestate_pending = save0, g_psx_precise_slice = slice0, s_fast_maintenance = maintenance0;
    g_idle_skip_enabled = idle0;
}

// A loop's stores: each answers as the plain-store test does for its address, whichever page the
// store before it went to, and a plain one lands in RAM (a later one in the same page, of a mirror
// too, where the masked address names) and in the loop's count.
// A page's bit set in one of the bitmaps the slow-store pages are made of, for one test.
class ScopedPageBit {
  public:
    ScopedPageBit(u32 *bitmap, u32 phys) : m_word(bitmap + (phys >> 17)), m_saved(*m_word) {
        *m_word |= 1u << ((phys >> 12) & 31);
        ram_store_slow_pages_refresh();
    }
    ~ScopedPageBit() {
        *m_word = m_saved;
        ram_store_slow_pages_refresh();
    }

  private:
    u32 *m_word;
    u32 m_saved;
};

// A loop's copy of the bus with every store width on the bus's own accessor.
PsxLoopBus loop_bus_of(CPUState &ctx) {
    ctx.write16 = psx_write_half;
    ctx.write8 = psx_write_byte;
    PsxLoopBus lb;
    psx_loop_bus_read(&lb, &ctx);
    return lb;
}

TEST_F(InlineHelpers, LoopStoresAnswerAsThePlainStoreTest) {
    const ScopedPageBit noted(g_ram_store_noted_pages, 0x00034000u), exec(g_dirty_ram_exec_page_bitmap, 0x00051000u);
    PsxLoopBus lb = loop_bus_of(ctx);
    // in turn: the same page again, a noted page, an executed page, mirrors and what is no RAM
    const u32 addrs[] = {0x80020010u, 0x80020FFCu, 0x80034000u, 0x80020020u, 0x00034FFCu,
                         0x80051008u, 0x80021000u, 0x80021FF0u, 0xA0020030u, 0x80220040u,
                         0x80220FFCu, 0x1F800000u, 0xC0020010u, 0x80020044u, 0xA0034008u};
    u32 plain_stores = 0;
    for (const u32 size : {4u, 2u, 1u})
        for (const u32 a : addrs) {
            SCOPED_TRACE(testing::Message() << size << " bytes at 0x" << std::hex << a);
            const u32 v = 0x11223344u ^ a;
            const u32 cut = size == 4 ? v : size == 2 ? v & 0xFFFFu : v & 0xFFu;
            const int want = psx_ram_store_plain(a);
            const int got = size == 4 ? psx_loop_store_word_at(&lb, 0x80010000u, a, v)
                            : size == 2 ? psx_loop_store_half(&lb, a, v)
                                        : psx_loop_store_byte(&lb, a, v);
            EXPECT_EQ(got, want);
            if (!got) continue;
            ++plain_stores;
            u32 back = 0;
            std::memcpy(&back, memory_get_ram_ptr() + ((a & 0x1FFFFFFFu) & g_psx_ram_mask & ~(size - 1u)), size);
            EXPECT_EQ(back, cut);
        }
    EXPECT_GT(plain_stores, 0u);
    EXPECT_EQ(lb.stores, plain_stores);
}

// A bulk run's store tests answer as the loop's store would for the same copy of the bus, and
// its stores land where the loop's do, counted as they are.
TEST_F(InlineHelpers, BulkStoresAnswerAndLandAsTheLoopStores) {
    const ScopedPageBit noted(g_ram_store_noted_pages, 0x00034000u);
    PsxLoopBus lb = loop_bus_of(ctx);
    const u32 addrs[] = {0x80020010u, 0x80020FFEu, 0x80034000u, 0x80020021u, 0x00034FFCu, 0x80021000u,
                         0xA0020030u, 0x80220040u, 0x1F800000u, 0xC0020010u, 0x80020044u, 0xA0034008u};
    for (const u32 size : {4u, 2u, 1u})
        for (const u32 a : addrs) {
            SCOPED_TRACE(testing::Message() << size << " bytes at 0x" << std::hex << a);
            const PsxLoopBus before = lb;
            const int can = size == 4   ? psx_loop_store_word_can(&before, a)
                            : size == 2 ? psx_loop_store_half_can(&before, a)
                                        : psx_loop_store_byte_can(&before, a);
            const u32 v = 0x11223344u ^ a;
            const int got = size == 4   ? psx_loop_store_word_at(&lb, 0x80010000u, a, v)
                            : size == 2 ? psx_loop_store_half(&lb, a, v)
                                        : psx_loop_store_byte(&lb, a, v);
            EXPECT_EQ(can, got);
            if (!can) continue;
            PsxLoopBus bulk = before;
            const u32 w = ~v, cut = size == 4 ? w : size == 2 ? w & 0xFFFFu : w & 0xFFu;
            if (size == 4)
                psx_loop_store_word_bulk(&bulk, a, w);
            else if (size == 2)
                psx_loop_store_half_bulk(&bulk, a, w);
            else
                psx_loop_store_byte_bulk(&bulk, a, w);
            u32 back = 0;
            std::memcpy(&back, memory_get_ram_ptr() + ((a & 0x1FFFFFFFu) & g_psx_ram_mask & ~(size - 1u)), size);
            EXPECT_EQ(back, cut);
            EXPECT_EQ(bulk.stores, before.stores + 1u);
        }
}

// Generated code's word and halfword accesses: an unaligned address fails the fast paths' one
// address test (a loop's page test and its bulk test too, even in the page its last store
// found plain) and is reported on the slow way with the access's PC, which stops the run before
// anything is stored; aligned ones in RAM stay on the fast paths.
TEST_F(InlineHelpers, GeneratedAccessesStopAtAnUnalignedAddress) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    PsxLoopBus lb = loop_bus_of(ctx);
    ASSERT_EQ(psx_loop_store_word_at(&lb, 0x80010000u, 0x80020010u, 1), 1);
    ASSERT_EQ(psx_loop_store_half(&lb, 0x80020014u, 1), 1);
    EXPECT_EQ(psx_loop_store_word_at(&lb, 0x80010000u, 0x80020012u, 1), 0);
    EXPECT_EQ(psx_loop_store_half(&lb, 0x80020015u, 1), 0);
    EXPECT_EQ(psx_loop_store_word_can(&lb, 0x80020011u), 0);
    EXPECT_EQ(psx_loop_store_half_can(&lb, 0x80020017u), 0);
    EXPECT_EQ(psx_loop_store_word_can(&lb, 0x80020018u), 1);
    EXPECT_EQ(psx_loop_store_byte(&lb, 0x80020013u, 1), 1) << "bytes have no alignment";

    put_ram_word(0x5000, 0x44332211u);
    u32 issue = 0, plain = 1;
    EXPECT_EQ(psx_cyc_load_word_settled(&ctx, 0x80005000u, 2, 0, &issue, 0x80031000u), 0x44332211u);
    EXPECT_EQ(psx_cyc_load_half_gen(&ctx, 0x80005002u, 2, 0, 0x80031000u), 0x4433u);
    const struct {
        const char *what;
        u32 addr;
        void (*access)(CPUState *c, u32 a);
    } cases[] = {
        {"lw", 0x80005002u,
         [](CPUState *c, u32 a) {
             u32 i = 0;
             (void)psx_cyc_load_word_deferred(c, a, 2, 0, &i, 0x80031008u);
         }},
        {"lw settled", 0x80005001u,
         [](CPUState *c, u32 a) {
             u32 i = 0;
             (void)psx_cyc_load_word_settled(c, a, 2, 0, &i, 0x80031008u);
         }},
        {"lh", 0x80005003u, [](CPUState *c, u32 a) { (void)psx_cyc_load_half_gen(c, a, 2, 0, 0x80031008u); }},
        {"sw", 0x80005006u, [](CPUState *c, u32 a) { psx_store_word(c, a, 0xDEADBEEFu); }},
        {"sh", 0x80005005u, [](CPUState *c, u32 a) { psx_store_half(c, a, 0xBEEFu); }},
        {"fast sw", 0x80005007u,
         [](CPUState *c, u32 a) {
             u32 p = 1;
             (void)psx_store_word_gen_p(c, &p, a, 0xDEADBEEFu);
         }},
        {"fast sh", 0x80005001u,
         [](CPUState *c, u32 a) {
             u32 p = 1;
             (void)psx_store_half_gen_p(c, &p, a, 0xBEEFu);
         }},
        {"loop sw slot", 0x80005002u, [](CPUState *c, u32 a) { psx_store_word_slot(c, a, 0xDEADBEEFu); }},
        {"loop sh slot", 0x80005003u, [](CPUState *c, u32 a) { psx_store_half_slot(c, a, 0xBEEFu); }},
    };
    g_debug_last_store_pc = 0x80031008u; // generated code writes it before every store
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        char want[64];
        std::snprintf(want, sizeof want, "ADEL: addr=0x%08X PC=0x80031008 ", c.addr);
        EXPECT_EXIT(c.access(&ctx, c.addr), ::testing::ExitedWithCode(1), want);
    }
    EXPECT_EQ(psx_store_word_gen_p(&ctx, &plain, 0x80020004u, 0x55667788u), 0) << "aligned: plain";
    EXPECT_EQ(psx_read_word(0x80020004u), 0x55667788u);
}

// The passes a bulk run may make for an access: at most k, and while the access stays in the page
// it starts in, counted pass by pass.
TEST(LoopBulk, PagePassesStopWhereTheAccessLeavesItsPage) {
    for (const u32 a : {0x80010000u, 0x80010001u, 0x80010800u, 0x80010FF0u, 0x80010FFCu, 0x80010FFFu})
        for (const i32 step : {1, -1, 2, 4, -4, 12, 0x7FF, -0x800, 0x1000, -0x1000, 0x12345})
            for (const u32 k : {1u, 3u, 100u, 5000u}) {
                u32 n = 0;
                while (n < k && ((a + (u32)step * n) >> 12) == (a >> 12))
                    ++n;
                EXPECT_EQ(psx_loop_page_passes(k, a, step), n) << std::hex << a << " " << std::dec << step << " " << k;
            }
}

// A bulk run on one count makes the passes, charges and quick exits that asking the room and
// taking a quick exit after every pass would: the pass that leaves by the branch, by the count,
// by the room or by a save-state request standing when the run starts ends the run in both.
TEST(LoopBulk, OneCountRunsAsThePassByPassTests) {
    struct Case {
        u32 left, bt;
        u64 room;
        u32 n, not_taken_at; // 0: never
        bool save;
    };
    const Case cases[] = {
        {100, 0, 1u << 30, 7, 0, false},  {100, 0, 1u << 30, 7, 8, false}, {100, 0, 1u << 30, 7, 1, false},
        {3, 0, 1u << 30, 7, 0, false},    {0, 0, 1u << 30, 7, 0, false},   {100, 0, 50, 7, 0, false},
        {100, 0, 15, 7, 0, false},        {100, 0, 14, 7, 0, false},       {100, 10, 31, 7, 0, false},
        {100, 10, 32, 7, 0, false},       {5, 0, 50, 7, 0, false},         {100, 0, 50, 7, 3, false},
        {100, 0, 1u << 30, 17, 0, true},  {100, 0, 50, 3, 0, true},        {100, 0, 1u << 30, 7, 1, true},
        {0, 0, 1u << 30, 7, 0, true},     {0x3FFF, 5, 1ull << 40, 1, 0, false},
    };
    const int saved = g_psx_savestate_pending;
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " " << c.bt << " " << c.room << " " << c.n << " " << c.not_taken_at << " "
                                          << c.save);
        ASSERT_LT(c.bt + c.n, c.room) << "a run starts a pass short of the room";
        // pass by pass, the request asked at every back edge
        u32 left = c.left, bt = c.bt, passes = 0;
        for (u32 k = c.left + 1;;) {
            ++passes;
            bt += c.n;
            const bool taken = passes != c.not_taken_at;
            if (!taken || !--k || bt + c.n >= c.room) break;
            if (c.save) break;
            --left;
        }
        // on one count, the request read where the run starts
        g_psx_savestate_pending = c.save;
        PsxLoopCheck lc{};
        lc.left = c.left;
        u32 bt1 = c.bt, k = psx_loop_bulk_passes(c.left + 1, c.bt, c.room, c.n), pass = 0;
        g_psx_savestate_pending = saved;
        const u32 k0 = k;
        bool taken;
        for (;;) {
            ++pass;
            taken = pass != c.not_taken_at;
            if (!taken || !--k) break;
        }
        psx_loop_bulk_end(&lc, &bt1, k0 - k + !taken, c.n);
        EXPECT_EQ(pass, passes);
        EXPECT_EQ(bt1, bt);
        EXPECT_EQ(lc.left, left);
    }
}

// Steady passes that ask one count at their back edge go on exactly where asking the room and
// taking a quick exit would: the same passes, the same quick exits left, whichever runs out first.
TEST(LoopBulk, LeftFloorGoesOnAsTheRoomAndTheQuickExits) {
    struct Case {
        u32 left, bt;
        u64 room;
        u32 n;
    };
    const Case cases[] = {
        {100, 0, 1u << 30, 7}, {3, 0, 1u << 30, 7}, {0, 0, 1u << 30, 7},   {100, 0, 50, 7},  {100, 0, 15, 7},
        {100, 0, 14, 7},       {100, 0, 7, 7},      {100, 10, 31, 7},      {100, 10, 32, 7}, {5, 0, 50, 7},
        {6, 0, 50, 7},         {7, 0, 50, 7},       {100, 60, 50, 7},      {1, 0, 9, 1},     {0x3FFF, 5, 1ull << 40, 23},
        {0x3FFF, 5, 70000, 5}, {2, 0, 1ull << 40, 0x10000000u},
        // the room's quotient exactly at, just short of and far past a whole number of passes
        {1000, 0, 33 * 200 + 1, 33}, {1000, 0, 33 * 200, 33}, {1000, 4, 33 * 200 + 5, 33},
        {0xFFFFFFFFu, 3, 0xFFFFFFF0ull, 0x00FFFFFFu},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.left << " " << c.bt << " " << c.room << " " << c.n);
        u32 left = c.left, bt = c.bt, passes = 0;
        while (bt + (u64)c.n < c.room && left) {
            --left;
            bt += c.n;
            ++passes;
        }
        const u32 lf = psx_loop_left_floor(c.left, c.bt, c.room, c.n);
        u32 left1 = c.left, bt1 = c.bt, passes1 = 0;
        while (left1 > lf) {
            --left1;
            bt1 += c.n;
            ++passes1;
        }
        EXPECT_EQ(passes1, passes);
        EXPECT_EQ(left1, left);
        EXPECT_EQ(bt1, bt);
        // a standing save-state request leaves no quick exit: the first back edge asks in full
        const int saved = g_psx_savestate_pending;
        g_psx_savestate_pending = 1;
        EXPECT_EQ(psx_loop_left_floor(c.left, c.bt, c.room, c.n), c.left);
        g_psx_savestate_pending = saved;
    }
}

// The multiply unit's short forms under the gate: where they answer 0, the guest time and the
// ready cycle are what psx_muldiv_set / psx_muldiv_stall make, and those reached no deadline.
TEST_F(InlineHelpers, MuldivShortFormsMatchTheCalls) {
    const u64 count = psx_cycle_count, service = psx_next_service_cycle;
    const u32 batch = g_psx_cyc_batch;
    struct Case {
        u64 count;
        u32 batch;
        u64 service, ready;
    };
    const Case cases[] = {
        {1000, 0, 2000, 900},   {1000, 10, 2000, 1010}, {1000, 10, 2000, 1011}, {1000, 10, 2000, 1012},
        {1000, 10, 2000, 1047}, {1000, 10, 1047, 1047}, {1000, 10, 1046, 1047}, {1000, 10, 1048, 1047},
        {1000, 10, 1010, 1000}, {1000, 0, 0, 1005},     {1000, 0, 1000, 1005},  {1000, 5, ~(u64)0, 1000 + 0x20000},
    };
    auto start = [](const Case &c, CPUState &x) {
        psx_cycle_count = c.count, g_psx_cyc_batch = c.batch, psx_next_service_cycle = c.service;
        x.muldiv_ready = c.ready;
    };
    for (const Case &c : cases)
        for (const u32 lat : {0u, 1u, 7u, 37u, 2000u}) {
            SCOPED_TRACE(testing::Message() << c.count << " + " << c.batch << " against " << c.service << ", ready "
                                            << c.ready << ", latency " << lat);
            CPUState a = ctx, b = ctx;
            start(c, a);
            const int set_full = psx_muldiv_set_short_gen(&a, lat);
            const u64 set_now = psx_get_cycle_count(), set_ready = a.muldiv_ready;
            start(c, b);
            psx_muldiv_set(&b, lat);
            if (!set_full) {
                EXPECT_EQ(set_now, psx_get_cycle_count());
                EXPECT_EQ(set_ready, b.muldiv_ready);
                EXPECT_LT(set_now, c.service);
            } else {
                EXPECT_TRUE(c.service == 0 || c.count + c.batch >= c.service);
            }
            start(c, a);
            const int stall_full = psx_muldiv_stall_short_gen(&a);
            const u64 stall_now = psx_get_cycle_count(), stall_ready = a.muldiv_ready;
            start(c, b);
            psx_muldiv_stall(&b);
            if (!stall_full) {
                EXPECT_EQ(stall_now, psx_get_cycle_count());
                EXPECT_EQ(stall_ready, b.muldiv_ready);
                EXPECT_LT(stall_now, c.service);
            }
        }
    psx_cycle_count = count, g_psx_cyc_batch = batch, psx_next_service_cycle = service;
}

} // namespace
