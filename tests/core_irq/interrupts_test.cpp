// The interrupt controller: acknowledge and mask writes by lane, the CPU interrupt line in
// CAUSE, the vblank event (carry-over, no event inside a handler, the serial hold-off, both
// video standards) and the distance to the next enabled source.
#include <gtest/gtest.h>

#include "core/cycles.h"
#include "cycles_internal.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/timers.h"
#include "host.h"
#include "interrupts_internal.h"
#include "irq_fakes.h"

namespace {

using irqfake::dev;

const u32 kNtscFrame = 564480;
const u32 kPalFrame = 677376;

enum Width { W32, W16, W8 };

void bus_write(Width w, u32 addr, u32 value) {
    if (w == W32) mmio_write32(addr, value);
    if (w == W16) mmio_write16(addr, value);
    if (w == W8) mmio_write8(addr, value);
}

struct LaneCase {
    const char *name;
    u32 stat, mask; // before the write
    Width width;
    u32 addr, value;
    u32 want_stat, want_mask;
};

const LaneCase kLaneCases[] = {
    {"ack all ones keeps everything", 0x7FF, 0x001, W32, 0x1F801070, 0xFFFFFFFF, 0x7FF, 0x001},
    {"ack zero clears all eleven", 0x7FF, 0x7FF, W32, 0x1F801070, 0x00000000, 0x000, 0x7FF},
    {"ack ~1 clears only vblank", 0x7FF, 0x001, W32, 0x1F801070, 0xFFFFFFFE, 0x7FE, 0x001},
    {"ack never sets a bit", 0x000, 0x7FF, W32, 0x1F801070, 0xFFFFFFFF, 0x000, 0x7FF},
    {"ack byte 1 zero clears 8-10 only", 0x7FF, 0x700, W8, 0x1F801071, 0x00, 0x0FF, 0x700},
    {"ack byte 0 zero keeps 8-10", 0x7FF, 0x0FF, W8, 0x1F801070, 0x00, 0x700, 0x0FF},
    {"ack half 0 clears low lane", 0x7FF, 0x004, W16, 0x1F801070, 0xFFFB, 0x7FB, 0x004},
    {"ack upper half touches nothing", 0x7FF, 0x004, W16, 0x1F801072, 0x0000, 0x7FF, 0x004},
    {"mask keeps eleven bits", 0x001, 0x000, W32, 0x1F801074, 0xFFFF, 0x001, 0x7FF},
    {"mask byte 1 replaces its lane", 0x200, 0x0FF, W8, 0x1F801075, 0x02, 0x200, 0x2FF},
    {"mask half 0 replaces it", 0x004, 0x7FF, W16, 0x1F801074, 0x0004, 0x004, 0x004},
    {"mask upper half ignored bits", 0x004, 0x004, W16, 0x1F801076, 0xFFFF, 0x004, 0x004},
};

TEST_F(IrqTest, RegisterLanesAndTheInterruptLine) {
    for (const LaneCase &c : kLaneCases) {
        SCOPED_TRACE(c.name);
        i_stat = c.stat;
        i_mask = c.mask;
        cause = 0x30000100u; // other CAUSE bits must survive every refresh
        bus_write(c.width, c.addr, c.value);
        EXPECT_EQ(i_stat, c.want_stat);
        EXPECT_EQ(i_mask, c.want_mask);
        const u32 ip2 = (c.want_stat & c.want_mask) ? PSX_CAUSE_IP2 : 0;
        EXPECT_EQ(cause, 0x30000100u | ip2);
        EXPECT_EQ(mmio_read32(0x1F801070), c.want_stat);
        EXPECT_EQ(mmio_read32(0x1F801074), c.want_mask);
    }
}

TEST_F(IrqTest, MaskedRaiseStaysPendingUntilEnabled) {
    struct Case {
        int source;
        u32 want_bit;
    } const cases[] = {{0, 0x001}, {2, 0x004}, {10, 0x400}, {32 + 3, 0x008}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source);
        i_stat = 0;
        i_mask = 0;
        cause = 0;
        dev().notes.clear();
        psx_irq_raise(c.source, 7);
        EXPECT_EQ(i_stat, c.want_bit);
        EXPECT_EQ(cause & PSX_CAUSE_IP2, 0u);
        ASSERT_EQ(dev().notes.size(), 1u);
        EXPECT_EQ(dev().notes[0], (irqfake::Note{c.source, 7}));
        mmio_write32(0x1F801074, c.want_bit);
        EXPECT_EQ(cause & PSX_CAUSE_IP2, PSX_CAUSE_IP2);
        mmio_write32(0x1F801070, ~c.want_bit); // acknowledge drops the line again
        EXPECT_EQ(cause & PSX_CAUSE_IP2, 0u);
    }
}

TEST_F(IrqTest, UnregisteredCauseIsLeftAlone) {
    psx_irq_set_cause_ptr(nullptr);
    i_mask = 1;
    psx_irq_raise(0, 0);
    EXPECT_EQ(cause, 0u);
    psx_irq_set_cause_ptr(&cause); // registering refreshes at once
    EXPECT_EQ(cause, PSX_CAUSE_IP2);
}

TEST_F(IrqTest, TwoAndAHalfPeriodsFireTwiceAndCarryTheRest) {
    elapse(kNtscFrame * 2 + kNtscFrame / 2);
    EXPECT_EQ(g_vblank_raise_count, 2u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), kNtscFrame / 2);
    EXPECT_EQ(interrupts_cycles_to_vblank(), kNtscFrame - kNtscFrame / 2);
    // the interrupt is pending before the GPU's frame work runs
    ASSERT_EQ(dev().istat_at_tick.size(), 2u);
    for (u32 s : dev().istat_at_tick)
        EXPECT_EQ(s & 1u, 1u);
}

TEST_F(IrqTest, FrameCountsOnBothStandards) {
    struct Case {
        int pal;
        u32 period, chunk, frames;
    } const cases[] = {{0, kNtscFrame, 4096, 60},
                       {1, kPalFrame, 4096, 50},
                       {0, kNtscFrame, 999983, 7},
                       {1, kPalFrame, 1, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pal=" << c.pal << " chunk=" << c.chunk);
        SetUp();
        psx_video_timing_set_pal(c.pal);
        ASSERT_EQ(g_psx_vblank_cycles, c.period);
        u64 left = static_cast<u64>(c.period) * c.frames;
        while (left) {
            const u32 step = left < c.chunk ? static_cast<u32>(left) : c.chunk;
            elapse(step);
            left -= step;
        }
        EXPECT_EQ(g_vblank_raise_count, c.frames);
        EXPECT_EQ(dev().istat_at_tick.size(), c.frames);
        EXPECT_EQ(interrupts_get_cycles_since_vblank(), 0u);
        EXPECT_EQ(interrupts_cycles_to_vblank(), c.period);
    }
}

TEST_F(IrqTest, NoVblankInsideAHandler) {
    in_exception = 1;
    elapse(kNtscFrame + 10);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    EXPECT_EQ(i_stat & 1u, 0u);
    EXPECT_EQ(interrupts_cycles_to_vblank(), 0u);
    in_exception = 0;
    interrupts_service_scheduled_events();
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 10u);
}

TEST_F(IrqTest, VblankResetsTheDispatchCount) {
    dispatch_count = 55;
    elapse(kNtscFrame);
    EXPECT_EQ(dispatch_count, 0u);
}

// A memory-card exchange holds the vblank until ten frame periods pass without serial progress.
TEST_F(IrqTest, SerialHoldOff) {
    struct Case {
        const char *name;
        int card_active;
        u32 progress_frame; // frame at which the serial sequence moves; 0 = never
        u32 frames_elapsed; // whole frames of time handed over, one at a time
        u64 want_events;
    } const cases[] = {
        {"no exchange fires every frame", 0, 0, 3, 3},     {"held just short of ten frames", 1, 0, 9, 0},
        {"fires the backlog at ten frames", 1, 0, 10, 10}, {"progress restarts the hold", 1, 4, 13, 0},
        {"and ends ten frames after it", 1, 4, 14, 14},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        dev().card_active = c.card_active;
        for (u32 f = 1; f <= c.frames_elapsed; ++f) {
            if (f == c.progress_frame) ++dev().sio_seq;
            elapse(kNtscFrame);
        }
        EXPECT_EQ(g_vblank_raise_count, c.want_events);
    }
}

// A due vblank that is held back does not make the devices due at every cycle: guest time moves
// one cycle per charge, as instructions move it, and the devices are serviced only as their own
// events and the service cap ask. The held event fires on the cycle its hold ends.
TEST_F(IrqTest, HeldVblankIsServicedWhenItsHoldEnds) {
    const auto charge = [](u64 cycles) {
        for (u64 i = 0; i < cycles; ++i) psx_cpu_charge_fn(1);
    };
    const u64 most = 100000 / PSX_SERVICE_CAP + 4;

    // Inside a handler, until the handler's exit.
    psx_cycles_test_support_reset();
    g_plp_cycle_diag = 1;
    charge(kNtscFrame - 1);
    in_exception = 1;
    g_plp_svc_calls = 0;
    charge(100000);
    EXPECT_LE(g_plp_svc_calls, most);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    in_exception = 0;
    interrupts_vblank_hold_ended();
    charge(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 100000u) << "fired on the first cycle after the exit";

    // During a card exchange, until ten frame periods without serial progress.
    SetUp();
    psx_cycles_test_support_reset();
    g_plp_cycle_diag = 1;
    dev().card_active = 1;
    charge(kNtscFrame);
    g_plp_svc_calls = 0;
    charge(9ull * kNtscFrame - 1);
    EXPECT_LE(g_plp_svc_calls, 9ull * kNtscFrame / PSX_SERVICE_CAP + 4);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    charge(1);
    EXPECT_EQ(g_vblank_raise_count, 10u) << "the backlog fires on the hold-off's last cycle";

    // An exchange that ends early: the vblank fires on the next cycle, not at the hold-off.
    SetUp();
    psx_cycles_test_support_reset();
    dev().card_active = 1;
    charge(kNtscFrame + 500);
    EXPECT_EQ(g_vblank_raise_count, 0u);
    ASSERT_NE(dev().card_idle_hook, nullptr);
    dev().card_active = 0;
    dev().card_idle_hook();
    charge(1);
    EXPECT_EQ(g_vblank_raise_count, 1u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 501u);
    psx_cycles_test_support_reset();
}

TEST_F(IrqTest, AudioPumpRunsAfterEachVblank) {
    static int *pumps;
    pumps = &dev().audio_pumps;
    psx_set_midframe_audio_pump([] { ++*pumps; });
    elapse(kNtscFrame * 3);
    EXPECT_EQ(dev().audio_pumps, 3);
    psx_set_midframe_audio_pump(nullptr);
    elapse(kNtscFrame);
    EXPECT_EQ(dev().audio_pumps, 3);
}

// The sample event pumps audio exactly on 768-cycle boundaries, and only while the pump exists and
// the game has SPU interrupts on.
TEST_F(IrqTest, SpuSampleEvent) {
    static int *pumps;
    pumps = &dev().audio_pumps;
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "no pump";
    psx_set_midframe_audio_pump([] { ++*pumps; });
    EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), 0xFFFFFFFFu) << "SPU interrupts off";
    dev().spu_ctrl = 0x40;
    const struct { u64 cycle; u32 next; int pumps; } cases[] = {
        {1536, 768, 1}, {1537, 767, 0}, {2303, 1, 0}, {2304, 768, 1},
    };
    for (const auto &c : cases) {
        psx_cycle_count = c.cycle;
        dev().audio_pumps = 0;
        EXPECT_EQ(psx_spu_sample_event_cycles_to_next(), c.next) << c.cycle;
        psx_spu_sample_event_service();
        EXPECT_EQ(dev().audio_pumps, c.pumps) << c.cycle;
    }
    // A boundary reached by the committed count while cycles still wait in the batch is deferred.
    const u64 deferred = g_spu_sample_deferred_mismatches;
    psx_cycle_count = 3072;
    g_psx_cyc_batch = 5;
    dev().audio_pumps = 0;
    psx_spu_sample_event_service();
    EXPECT_EQ(dev().audio_pumps, 0);
    EXPECT_EQ(g_spu_sample_deferred_mismatches - deferred, 1u);
    g_psx_cyc_batch = 0;
    psx_set_midframe_audio_pump(nullptr);
}

TEST_F(IrqTest, CyclesToNextEnabledSource) {
    elapse(1000);
    timers_write(0x1F801108, 300);  // counter 0 target
    timers_write(0x1F801104, 0x58); // IRQ at target, repeat
    struct Case {
        u32 mask, want;
    } const cases[] = {
        {0x000, 0xFFFFFFFFu}, {0x001, kNtscFrame - 1000}, {0x010, 300},
        {0x011, 300},         {0x020, 0xFFFFFFFFu}, // counter 1 has no enable set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mask);
        i_mask = c.mask;
        EXPECT_EQ(cycles_to_next_event(), c.want);
    }
}

TEST_F(IrqTest, RestoreResyncKeepsControllerStateAndLeavesTheHandler) {
    elapse(1234);
    in_exception = 1;
    i_stat = 5;
    interrupts_resync_after_restore();
    EXPECT_EQ(in_exception, 0u);
    EXPECT_EQ(i_stat, 5u);
    EXPECT_EQ(interrupts_get_cycles_since_vblank(), 1234u);
}

} // namespace
