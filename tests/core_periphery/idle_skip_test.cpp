// The idle-skip detector against the scriptable device timeline: a scripted loop visits the same
// check point every q cycles, doing per iteration what the case says (a register or memory counter
// step, a device access, an inner check point), with one root-counter event ahead. Which loops are
// skipped, when, how far, and what the counters are left at.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/cycles.h"
#include "core/idle_skip.h"
#include "core/memory.h"
#include "fakes/fake_devices.h"
#include "periphery_support.h"

namespace {

using namespace periphery;

constexpr u32 kLoop = kText + 0x100, kInner = kText + 0x120;
constexpr u32 kTimerIrq = 4;

struct Loop {
    u32 q = 10;  // cycles per iteration
    int reg = 0; // register stepped each iteration (0 = none)
    i32 reg_step = 0;
    u32 reg_start = 0;
    bool device = false; // a device register access per iteration
    bool mem = false;    // a word store of a counting-down value per iteration
    u32 mem_start = 50;
    bool listed = false; // the loop's check point is an audited counter site
    bool inner = false;  // an inner check point is passed each iteration
    int code = 0;        // what RAM holds at the two check points (see put_loop_code)
};

// The loop's code at its two check points, as the detector reads it back: 0 leaves RAM cleared
// (nops that never branch); 1 is a quiet wait on a word, as a wait for an event's status is:
//   kLoop:  lw v1, 4(v0); nop; bne v1, a0, kInner; nop
//   kInner: b kLoop; nop
// 2 is the same with a store in place of the nop, 3 with a call in the inner block.
enum : int { kCleared, kQuiet, kStores, kCalls };

u32 offset_to(u32 from_branch, u32 to) { return ((to - (from_branch + 4)) >> 2) & 0xFFFFu; }

void put_loop_code(int code) {
    if (code == kCleared) return;
    put_words(kLoop, {LW(V1, V0, 4), code == kStores ? SW(V1, V0, 8) : NOP, BNE(V1, A0, offset_to(kLoop + 8, kInner)),
                      NOP});
    put_words(kInner, {code == kCalls ? JAL(kText) : BEQ(0, 0, offset_to(kInner, kLoop)), NOP});
}

struct Outcome {
    int first_skip_visit = 0; // 0 = never skipped
    u64 cycle_after = 0;      // guest cycle right after the first skip
    u32 reg_after = 0, mem_after = 0;
    u64 skipped = 0;
    bool event_seen_at_skip = false;
};

class IdleSkip : public ::testing::Test {
  protected:
    void SetUp() override {
        unsetenv("PSX_IDLE_SKIP");
        unsetenv("PSX_IDLE_SKIP_EXT");
        reset_core(&ctx);
        g_idle_skip_enabled = 1;
        g_idle_skip_ext = 1;
        psx_idle_skip_set_host_writer(psx_host_write_word);
        psx_idle_skip_set_store_tracker(&g_psx_track_last_store, &g_guest_last_store_addr,
                                        &g_guest_last_store_val);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        psx_idle_skip_reset_detector(0);
        g_idle_skip_count = g_idle_skip_cycles = 0;
    }
    void TearDown() override {
        g_idle_skip_enabled = -1;
        g_idle_skip_ext = -1;
        psx_idle_skip_set_host_writer(nullptr);
        psx_idle_skip_set_store_tracker(nullptr, nullptr, nullptr);
        psx_idle_skip_set_store_counter_sites(nullptr, 0);
        g_psx_track_last_store = 0;
    }

    // Runs the loop for up to `visits` visits with the event `event` cycles ahead.
    Outcome run(const Loop &l, u32 event, int visits = 40) {
        fakes::schedule(fakes::TIMERS, event, 0, kTimerIrq);
        if (l.listed) psx_idle_skip_set_store_counter_sites(&kLoop, 1);
        put_loop_code(l.code);
        Outcome o;
        ctx.gpr[l.reg] = l.reg_start;
        u32 mem = l.mem_start;
        for (int v = 1; v <= visits && !o.first_skip_visit; ++v) {
            const u64 before = g_idle_skip_count; // a skip may come at either check point
            if (l.inner) {
                psx_advance_cycles_fn(l.q / 2);
                psx_idle_note_check(&ctx, kInner);
                psx_advance_cycles_fn(l.q - l.q / 2);
            } else {
                psx_advance_cycles_fn(l.q);
            }
            if (l.reg) ctx.gpr[l.reg] += static_cast<u32>(l.reg_step);
            if (l.device) ++g_mmio_access_count;
            if (l.mem) psx_write_word(kData, mem--);
            psx_idle_note_check(&ctx, kLoop);
            if (g_idle_skip_count != before) {
                o.first_skip_visit = v;
                o.cycle_after = psx_get_cycle_count();
                o.event_seen_at_skip = (i_stat & (1u << kTimerIrq)) != 0;
            }
        }
        o.reg_after = ctx.gpr[l.reg];
        o.mem_after = ram_word(kData);
        o.skipped = g_idle_skip_cycles;
        return o;
    }
    CPUState ctx{};
};

TEST_F(IdleSkip, LoopsThatOnlyWaitAreSkippedAndNoOthers) {
    Loop spin;
    Loop device = spin;
    device.device = true;
    Loop by_two = spin;
    by_two.reg = T0, by_two.reg_step = -2, by_two.reg_start = 100;
    Loop two_regs = spin; // hi-lo style: a second register changes too
    two_regs.reg = T0, two_regs.reg_step = 1;
    Loop mem_unlisted = spin;
    mem_unlisted.mem = true;
    Loop inner_no_mem = spin;
    inner_no_mem.inner = true, inner_no_mem.listed = true;
    Loop inner_quiet = spin;
    inner_quiet.inner = true, inner_quiet.code = kQuiet;
    Loop inner_unread = inner_quiet, inner_stores = inner_quiet, inner_calls = inner_quiet;
    inner_unread.code = kCleared, inner_stores.code = kStores, inner_calls.code = kCalls;
    Loop inner_quiet_listed = inner_quiet;
    inner_quiet_listed.listed = true;
    Loop inner_counting = inner_quiet;
    inner_counting.reg = T0, inner_counting.reg_step = -1, inner_counting.reg_start = 100;
    struct Case {
        const char *what;
        Loop loop;
        u32 event;
        int skipped_at;
    } cases[] = {
        {"pure spin", spin, 10000, 6},
        {"device access each iteration", device, 10000, 0},
        {"counter down by 2", by_two, 10000, 0},
        {"register counting up", two_regs, 10000, 0},
        {"memory counter at an unlisted check point", mem_unlisted, 10000, 0},
        {"inner check points without a memory counter", inner_no_mem, 10000, 0},
        {"inner check points, the code read back quiet", inner_quiet, 10000, 6},
        {"inner check points, the code not a loop", inner_unread, 10000, 0},
        {"inner check points, the code stores", inner_stores, 10000, 0},
        {"inner check points, the code calls", inner_calls, 10000, 0},
        {"quiet code at an audited counter site", inner_quiet_listed, 10000, 6},
        {"quiet code with a counting register", inner_counting, 10000, 0},
        {"quiet code with a device access each iteration", [&] {
             Loop l = inner_quiet;
             l.device = true;
             return l;
         }(), 10000, 0},
        {"event farther than the largest skip", spin, 2000000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const Outcome o = run(c.loop, c.event);
        EXPECT_EQ(o.first_skip_visit, c.skipped_at);
        if (!c.skipped_at) {
            EXPECT_EQ(o.skipped, 0u);
        }
    }
}

TEST_F(IdleSkip, ASpinSkipsWholeIterationsToJustAfterTheEventAndAgainAfterFourMore) {
    const u32 q = 12, event = 10001;
    const Outcome o = run(Loop{q}, event);
    ASSERT_EQ(o.first_skip_visit, 6);
    EXPECT_TRUE(o.event_seen_at_skip) << "the skip reaches the event";
    EXPECT_GE(o.cycle_after, event);
    EXPECT_LT(o.cycle_after, event + q) << "whole iterations, rounded up";
    EXPECT_EQ(o.cycle_after % q, 0u);
    EXPECT_EQ(g_idle_skip_last_quantum, q);
    EXPECT_EQ(g_idle_skip_last_pc, kLoop);
    // The pattern survives the skip: four further identical iterations skip again.
    fakes::schedule(fakes::TIMERS, 5000, 0, kTimerIrq);
    const u64 count = g_idle_skip_count;
    int visits = 0;
    while (g_idle_skip_count == count && visits < 10) {
        psx_advance_cycles_fn(q);
        psx_idle_note_check(&ctx, kLoop);
        ++visits;
    }
    EXPECT_EQ(visits, 4);
}

TEST_F(IdleSkip, CountersStopOneAboveZero) {
    Loop reg;
    reg.reg = T0, reg.reg_step = -1, reg.reg_start = 100;
    Outcome o = run(reg, 100000);
    ASSERT_EQ(o.first_skip_visit, 6);
    EXPECT_EQ(o.reg_after, 1u) << "100 - 5 iterations run, then 93 skipped";
    EXPECT_EQ(o.skipped, 93u * reg.q);

    SetUp();
    Loop mem;
    mem.mem = true, mem.listed = true;
    o = run(mem, 100000);
    ASSERT_NE(o.first_skip_visit, 0);
    EXPECT_EQ(o.mem_after, 1u) << "the host writer leaves the counter at 1";
    EXPECT_EQ(g_guest_store_count > 0, true);
}

TEST_F(IdleSkip, AMemoryCounterLoopWithInnerCheckPointsStopsJustBeforeTheEvent) {
    Loop l;
    l.q = 20, l.mem = true, l.listed = true, l.inner = true, l.mem_start = 5000;
    const u32 event = 3000;
    const Outcome o = run(l, event);
    ASSERT_NE(o.first_skip_visit, 0);
    EXPECT_FALSE(o.event_seen_at_skip) << "rounded down: the event is still ahead";
    EXPECT_LT(o.cycle_after, event);
    EXPECT_GE(o.cycle_after + l.q, event);
    EXPECT_EQ(o.mem_after,
              5000u - static_cast<u32>(o.first_skip_visit) + 1 - static_cast<u32>(o.skipped / l.q));
}

// Both check points of the quiet loop are visited in turn, q = 20 cycles apart from each other's
// previous visit; the skip must leave every check point before the event untouched, so it stops
// short of it whichever check point it is made at, and the loop's own run meets the event.
TEST_F(IdleSkip, AQuietLoopWithInnerCheckPointsStopsJustBeforeTheEvent) {
    constexpr u32 q = 20, inner_at = 7;
    for (const u32 event : {3000u, 3007u, 3013u, 50001u}) {
        SCOPED_TRACE(event);
        SetUp();
        put_loop_code(kQuiet);
        fakes::schedule(fakes::TIMERS, event, 0, kTimerIrq);
        u64 at = 0;
        for (int v = 0; v < 40 && !at; ++v) {
            for (const u32 pc : {kInner, kLoop}) {
                psx_advance_cycles_fn(pc == kInner ? inner_at : q - inner_at);
                const u64 before = g_idle_skip_count;
                psx_idle_note_check(&ctx, pc);
                if (g_idle_skip_count != before) {
                    at = psx_get_cycle_count();
                    break;
                }
            }
        }
        ASSERT_NE(at, 0u) << "never skipped";
        EXPECT_EQ((i_stat >> kTimerIrq) & 1u, 0u) << "rounded down: the event is still ahead";
        EXPECT_LT(at, event);
        EXPECT_GE(at + q, event) << "no whole iteration left before the event";
        EXPECT_EQ(g_idle_skip_last_quantum, q);
        EXPECT_EQ(g_idle_skip_cycles % q, 0u);
    }
}

TEST_F(IdleSkip, NothingIsSkippedWhileSwitchedOff) {
    g_idle_skip_enabled = -1; // resolved from the environment: unset means off
    EXPECT_EQ(psx_idle_skip_is_enabled(), 0);
    EXPECT_EQ(run(Loop{}, 10000).first_skip_visit, 0);
    setenv("PSX_IDLE_SKIP", "1", 1);
    g_idle_skip_enabled = -1;
    EXPECT_EQ(psx_idle_skip_is_enabled(), 1);
    unsetenv("PSX_IDLE_SKIP");
    // Suppressed notes and a pending call bail forget the loop as well.
    g_idle_note_suppress = 1;
    EXPECT_EQ(run(Loop{}, 10000).first_skip_visit, 0);
    g_idle_note_suppress = 0;
}

} // namespace
