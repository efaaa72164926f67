// The root counters: clock sources and their remainders, targets and wrap, one-shot and repeat,
// pulse and toggle of the request bit, sync-mode bits that are stored and do nothing, mode
// reads that report the reached bits once, and the forecast of the next counter interrupt.
#include <gtest/gtest.h>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "core/timers.h"
#include "host.h"
#include "irq_fakes.h"

namespace {

using irqfake::dev;

u32 reg(u32 n, u32 r) { return 0x1F801100u + n * 0x10u + r; }

// Interrupts raised on counter n's source since the fake was cleared.
u32 raises(u32 n) {
    u32 k = 0;
    for (const irqfake::Note &note : dev().notes)
        if (note.source == static_cast<int>(4 + n) && note.detail == static_cast<int>(n)) ++k;
    return k;
}

struct CounterCase {
    const char *name;
    u32 n;
    int pal;
    u32 mode, target, start_count;
    u32 advance[2]; // two advances, as separate calls
    u32 want_count, want_mode, want_raises, want_frac;
};

const CounterCase kCases[] = {
    {"reset+irq at target, repeat", 0, 0, 0x0058, 100, 0, {250, 0}, 50, 0x0C58, 2, 0},
    {"same, one-shot drops its enables", 0, 0, 0x0018, 100, 0, {250, 0}, 50, 0x0C08, 1, 0},
    {"wrap irq from 0xFFFF", 1, 0, 0x0060, 0x8000, 0xFFFF, {1, 0}, 0, 0x1460, 1, 0},
    {"target and wrap in one run", 2, 0, 0x0070, 0x8000, 0, {0x10000, 0}, 0, 0x1C70, 2, 0},
    {"one-shot wrap raises once", 0, 0, 0x0020, 0, 0, {0x10000, 0x10000}, 0, 0x1C00, 1, 0},
    {"target 0 is reached at the wrap", 0, 0, 0x0000, 0, 0, {70000, 0}, 4464, 0x1C00, 0, 0},
    {"reset at target without irq", 1, 0, 0x0008, 10, 0, {25, 0}, 5, 0x0C08, 0, 0},
    {"no event before the target", 0, 0, 0x0010, 100, 0, {99, 0}, 99, 0x0410, 0, 0},
    {"sync bits stored, still free-running", 0, 0, 0x0007, 0, 0, {1000, 0}, 1000, 0x0407, 0, 0},
    {"counter 1 sync bits too", 1, 0, 0x0005, 0, 0, {1000, 0}, 1000, 0x0405, 0, 0},
    {"clock/8: 7 cycles give no tick", 2, 0, 0x0200, 0, 0, {7, 0}, 0, 0x0600, 0, 7},
    {"clock/8: the 8th cycle ticks", 2, 0, 0x0200, 0, 0, {7, 1}, 1, 0x0600, 0, 0},
    {"bit 8 is no clock choice on counter 2", 2, 0, 0x0100, 0, 0, {7, 0}, 7, 0x0500, 0, 0},
    {"dot clock divides by 5", 0, 0, 0x0100, 0, 0, {12, 0}, 2, 0x0500, 0, 2},
    {"bit 9 is no clock choice on counter 0", 0, 0, 0x0200, 0, 0, {12, 0}, 12, 0x0600, 0, 0},
    {"scanlines on NTSC", 1, 0, 0x0100, 0, 0, {2146 * 3 + 5, 0}, 3, 0x0500, 0, 5},
    {"scanlines on PAL", 1, 1, 0x0100, 0, 0, {2157 * 3 + 5, 0}, 3, 0x0500, 0, 5},
    {"scanline target irq", 1, 0, 0x0158, 2, 0, {2146 * 5, 0}, 1, 0x0D58, 2, 0},
};

TEST_F(IrqTest, CounterCases) {
    for (const CounterCase &c : kCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        psx_video_timing_set_pal(c.pal);
        timers_write(reg(c.n, 8), c.target);
        timers_write(reg(c.n, 4), c.mode);
        timers_write(reg(c.n, 0), c.start_count);
        u64 fired_before = 0; // power-on keeps the interrupt counts
        timers_get_debug(c.n, nullptr, nullptr, nullptr, &fired_before);
        for (u32 a : c.advance)
            timers_advance(a);
        u16 count = 0;
        u32 mode = 0;
        u64 fired = 0;
        timers_get_debug(c.n, &count, nullptr, &mode, &fired);
        u16 counts[3], targets[3];
        u32 modes[3], toggles[3], fracs[3];
        timers_get_snapshot(counts, modes, targets, toggles, fracs);
        EXPECT_EQ(count, c.want_count);
        EXPECT_EQ(fracs[c.n], c.want_frac);
        EXPECT_EQ(raises(c.n), c.want_raises);
        EXPECT_EQ(fired - fired_before, c.want_raises);
        EXPECT_EQ(timers_read(reg(c.n, 4)), c.want_mode);
        EXPECT_EQ(timers_read(reg(c.n, 4)), c.want_mode & ~0x1800u) << "reached bits report once";
        EXPECT_EQ(i_stat, c.want_raises ? 1u << (4 + c.n) : 0u);
    }
}

TEST_F(IrqTest, ToggleModeAlternatesTheRequestBit) {
    timers_write(reg(0, 8), 100);
    timers_write(reg(0, 4), 0x00D8);
    struct Step {
        u32 want_raises, want_request_bit;
    } const steps[] = {{1, 0}, {1, 0x400}, {2, 0}, {2, 0x400}};
    for (const Step &s : steps) {
        timers_advance(100);
        const u32 mode = timers_read(reg(0, 4));
        EXPECT_EQ(raises(0), s.want_raises);
        EXPECT_EQ(mode & 0x400u, s.want_request_bit);
        EXPECT_EQ(mode & 0x800u, 0x800u);
    }
}

TEST_F(IrqTest, ModeWriteRestartsTheCounter) {
    timers_write(reg(2, 4), 0x02D8); // clock/8, toggle
    timers_write(reg(2, 8), 1);
    timers_advance(8 + 3); // one toggle event, remainder 3
    timers_write(reg(2, 0), 77);
    u16 counts[3], targets[3];
    u32 modes[3], toggles[3], fracs[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    ASSERT_EQ(toggles[2], 1u);
    ASSERT_EQ(fracs[2], 3u);
    timers_write(reg(2, 4), 0x0201);
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    EXPECT_EQ(counts[2], 0u);
    EXPECT_EQ(toggles[2], 0u);
    EXPECT_EQ(fracs[2], 0u);
    EXPECT_EQ(modes[2], 0x0601u);
    EXPECT_EQ(targets[2], 1u);
}

// A byte write through the bus is a read-modify-write, so it consumes the reached bits too.
TEST_F(IrqTest, ByteWriteToModeReadsItFirst) {
    timers_write(reg(0, 8), 5);
    timers_write(reg(0, 4), 0x0058);
    timers_advance(7);
    mmio_write8(reg(0, 4) + 1, 0x00);
    EXPECT_EQ(timers_read(reg(0, 4)), 0x0458u);
    EXPECT_EQ(timers_read(reg(0, 0)), 0u);
}

TEST_F(IrqTest, RegistersOutsideTheWindowReadZero) {
    timers_write(reg(1, 0), 0x12345);
    timers_write(reg(1, 8), 0xABCDE);
    EXPECT_EQ(timers_read(reg(1, 0)), 0x2345u);
    EXPECT_EQ(timers_read(reg(1, 8)), 0xBCDEu);
    for (u32 addr : {reg(1, 0xC), reg(1, 2), 0x1F8010FCu, 0x1F801130u}) {
        timers_write(addr, 0xFFFF);
        EXPECT_EQ(timers_read(addr), 0u);
    }
    EXPECT_EQ(timers_read(reg(1, 0)), 0x2345u);
}

TEST_F(IrqTest, ForecastOfTheNextCounterInterrupt) {
    struct Case {
        const char *name;
        u32 n, mode, target, count, pre_advance, mask, want;
    } const cases[] = {
        {"masked", 0, 0x0050, 10, 0, 0, 0x000, 0xFFFFFFFFu},
        {"no enable", 0, 0x0040, 10, 0, 0, 0x070, 0xFFFFFFFFu},
        {"system clock target", 0, 0x0050, 10, 0, 0, 0x010, 10},
        {"dot clock target", 0, 0x0150, 10, 0, 0, 0x010, 50},
        {"dot clock minus remainder", 0, 0x0150, 10, 0, 3, 0x010, 47},
        {"target nearer than wrap", 1, 0x0070, 10, 0, 0, 0x020, 10},
        {"wrap nearer than target", 1, 0x0070, 0x8000, 0xFFF0, 0, 0x020, 16},
        {"wrap only", 1, 0x0060, 10, 0xFFF0, 0, 0x020, 16},
        {"scanlines", 1, 0x0150, 2, 0, 0, 0x020, 2 * 2146},
        {"clock/8", 2, 0x0250, 4, 0, 5, 0x040, 4 * 8 - 5},
        {"target equal to count is a full turn", 2, 0x0050, 9, 9, 0, 0x040, 0x10000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        timers_write(reg(c.n, 8), c.target);
        timers_write(reg(c.n, 4), c.mode);
        timers_write(reg(c.n, 0), c.count);
        timers_advance(c.pre_advance);
        EXPECT_EQ(timers_cycles_to_irq(c.mask), c.want);
    }
}

TEST_F(IrqTest, SnapshotRoundTripsAndRaisesNothing) {
    const u16 counts[3] = {1, 2, 3};
    const u32 modes[3] = {0x458, 0x1560, 0x8D8};
    const u16 targets[3] = {10, 20, 30};
    const u32 toggles[3] = {0, 1, 1};
    const u32 fracs[3] = {4, 2000, 7};
    timers_set_snapshot(counts, modes, targets, toggles, fracs);
    u16 c2[3], t2[3];
    u32 m2[3], g2[3], f2[3];
    timers_get_snapshot(c2, m2, t2, g2, f2);
    for (u32 n = 0; n < 3; ++n) {
        EXPECT_EQ(c2[n], counts[n]);
        EXPECT_EQ(m2[n], modes[n]);
        EXPECT_EQ(t2[n], targets[n]);
        EXPECT_EQ(g2[n], toggles[n]);
        EXPECT_EQ(f2[n], fracs[n]);
    }
    EXPECT_TRUE(dev().notes.empty());
    EXPECT_EQ(i_stat, 0u);
}

// The single-tick variant and the jumping advance agree on the same run.
TEST_F(IrqTest, TickVariantAgreesWithAdvance) {
    struct Run {
        u32 n, mode, target, cycles;
    } const runs[] = {{0, 0x0058, 100, 250}, {2, 0x0278, 3, 100}, {0, 0x0030, 0xFFF0, 0x10005}};
    for (const Run &r : runs) {
        SCOPED_TRACE(r.n);
        u16 want_count = 0, got_count = 0;
        u32 want_mode = 0, got_mode = 0;
        for (int variant = 0; variant < 2; ++variant) {
            SetUp();
            timers_write(reg(r.n, 8), r.target);
            timers_write(reg(r.n, 4), r.mode);
            if (variant == 0)
                timers_advance(r.cycles);
            else
                timers_tick(r.cycles);
            timers_get_debug(r.n, variant ? &got_count : &want_count, nullptr,
                             variant ? &got_mode : &want_mode, nullptr);
        }
        EXPECT_EQ(got_count, want_count);
        EXPECT_EQ(got_mode, want_mode);
    }
}

// The device timeline's entry for the counters, worked out from the counter rules: the cycle of
// the first enabled target or wrap after the writes (made at cycle 1000 through the bus, which
// asks the timeline again), and of the next one after it fired on exactly that cycle. Time moves
// through the cycle service, which leaves the counters behind between their events.
TEST_F(IrqTest, TheTimelineHoldsEachCountersNextEvent) {
    constexpr u64 kNone = PSX_TL_NONE;
    struct Case {
        const char *name;
        u32 n, mode, target, count; // count written after the mode; 0xFFFFFFFF: not written
        u64 want_due, want_next;
    } const cases[] = {
        {"system clock, target 100, reset, repeat", 0, 0x0058, 100, 0xFFFFFFFFu, 1100, 1200},
        {"the same one-shot: nothing after it", 0, 0x0018, 100, 0xFFFFFFFFu, 1100, kNone},
        {"dot clock: 10 ticks of 5 cycles", 0, 0x0158, 10, 0xFFFFFFFFu, 1050, 1100},
        {"scanlines: 3 lines of 2,146 cycles", 1, 0x0158, 3, 0xFFFFFFFFu, 7438, 13876},
        {"clock/8: 5 ticks of 8 cycles", 2, 0x0258, 5, 0xFFFFFFFFu, 1040, 1080},
        {"wrap only, from 0xFFF0", 0, 0x0060, 0, 0xFFF0u, 1016, 1016 + 0x10000},
        {"wrap before target, no reset", 0, 0x0070, 0x8000, 0xFFF0u, 1016, 1016 + 0x8000},
        {"counter 1 from count 90 to target 100", 1, 0x0050, 100, 90, 1010, 1010 + 0x10000},
        {"no interrupt enabled: no event", 2, 0x0008, 10, 0xFFFFFFFFu, kNone, kNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        psx_advance_cycles_fn(1000);
        mmio_write32(reg(c.n, 8), c.target);
        mmio_write32(reg(c.n, 4), c.mode);
        if (c.count != 0xFFFFFFFFu) mmio_write32(reg(c.n, 0), c.count);
        const PsxTimelineEntry &e = g_psx_tl[PSX_TL_TIMERS];
        EXPECT_EQ(e.due, c.want_due);
        EXPECT_EQ(e.lazy, 1) << "between events the counters only count";
        if (c.want_due == kNone) continue;
        psx_advance_cycles_fn(static_cast<u32>(c.want_due - 1 - psx_cycle_count));
        EXPECT_EQ(i_stat, 0u) << "a cycle early";
        psx_advance_cycles_fn(1);
        EXPECT_EQ(i_stat, 1u << (4 + c.n)) << "on its cycle";
        EXPECT_EQ(e.due, c.want_next);
    }
}

// What moves a counter's event: a count written later, the dot clock's remainder kept over it,
// and a change of video standard, after which the scanlines already counted keep the old length.
TEST_F(IrqTest, TheTimelineFollowsCountWritesAndTheVideoStandard) {
    const PsxTimelineEntry &e = g_psx_tl[PSX_TL_TIMERS];
    psx_advance_cycles_fn(1000);
    mmio_write32(reg(0, 8), 100);
    mmio_write32(reg(0, 4), 0x0058);
    psx_advance_cycles_fn(30);
    mmio_write32(reg(0, 0), 90);
    EXPECT_EQ(e.due, 1040u) << "10 ticks from the written count";

    SetUp();
    psx_advance_cycles_fn(1000);
    mmio_write32(reg(0, 8), 10);
    mmio_write32(reg(0, 4), 0x0158);
    psx_advance_cycles_fn(7); // one tick and 2 cycles towards the next
    mmio_write32(reg(0, 0), 0);
    EXPECT_EQ(e.due, 1007u + 50u - 2u);

    SetUp();
    psx_advance_cycles_fn(1000);
    mmio_write32(reg(1, 8), 3);
    mmio_write32(reg(1, 4), 0x0158);
    psx_advance_cycles_fn(1000); // 1,000 cycles of an NTSC line counted
    psx_devices_mmio_sync();     // the GP1 write that switches reaches the devices first
    psx_video_timing_set_pal(1);
    psx_devices_recompute_deadline();
    EXPECT_EQ(e.due, 2000u + 3u * 2157u - 1000u);
}

} // namespace
