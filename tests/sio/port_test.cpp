// The port's registers and pacing: status bits around a byte, the acknowledge seen by exactly two
// status reads, a waiting byte and a dropped one, resets, the deadline query, the present hold,
// the snapshot-armed countdown, and the records the diagnostics keep.
#include <gtest/gtest.h>

#include <vector>

#include "../../runtime/core/cycles_internal.h"
#include "core/cycles.h"
#include "core/memory.h"
#include "core/timeline.h"
#include "sio.h"
#include "sio_driver.h"

using namespace siotest;

namespace {

using Port = PortFixture;

TEST_F(Port, RegisterFile) {
    EXPECT_EQ(sio_read(kStat), 0x0005u);
    EXPECT_EQ(sio_read(kData), 0xFFu) << "nothing received yet";
    sio_write(kMode, 0x1234000D);
    sio_write(kBaud, 0x0088);
    sio_write(kCtrl, 0x1000);
    EXPECT_EQ(sio_read(kMode), 0x000Du);
    EXPECT_EQ(sio_read(kBaud), 0x0088u);
    EXPECT_EQ(sio_read(kCtrl), 0x1000u);
    for (u32 off : {0x1u, 0x2u, 0x6u, 0xCu, 0x10u, 0x14u, 0x1Eu}) {
        sio_write(0x1F801040 + off, 0xFFFF);
        EXPECT_EQ(sio_read(0x1F801040 + off), 0u) << off;
    }
    EXPECT_EQ(sio_read(kStat), 0x0005u) << "status ignores writes";
    sio_write(kCtrl, 0x1043); // reset: the written value is not kept
    EXPECT_EQ(sio_read(kCtrl), 0u);
    EXPECT_EQ(sio_read(kMode), 0u);
    EXPECT_EQ(sio_read(kStat), 0x0005u);
}

TEST_F(Port, StatusAroundOneByte) {
    select(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_peek_stat() & 0x0007, 0) << "transmit ready and finished clear at once";
    run_cycles(1087);
    EXPECT_EQ(sio_peek_stat() & 0x0007, 0);
    run_cycles(1);
    EXPECT_EQ(sio_peek_stat() & 0x0287, 0x0007) << "answer in, acknowledge not yet";
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    run_cycles(169);
    EXPECT_EQ(i_stat & 0x80, 0u);
    run_cycles(1);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    // Seen by the first two status reads after it fired, gone on the third; bit 9 stays.
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0280u);
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0280u);
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0200u);
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0x0200u);
    sio_write(kCtrl, u16(sio_peek_ctrl() | kAckBit));
    EXPECT_EQ(sio_read(kStat) & 0x0280, 0u);
    EXPECT_EQ(sio_read(kData), 0xFFu);
    EXPECT_EQ(sio_read(kStat) & 0x0002, 0u) << "reading the data clears receive-present";
    EXPECT_EQ(sio_read(kData), 0xFFu) << "and pops nothing";
}

// A second byte waits for the first and starts when it completes; a third is lost.
TEST_F(Port, WaitingByteAndDroppedByte) {
    PsxSioPaceState before{};
    sio_get_pace_state(&before);
    select(0);
    sio_write(kData, 0x01);
    sio_write(kData, 0x42);
    EXPECT_EQ(sio_peek_stat() & 0x0004, 0);
    sio_write(kData, 0x00);
    run_cycles(1088);
    EXPECT_EQ(sio_peek_rx_data(), 0xFF);
    PsxSioPaceState mid{};
    sio_get_pace_state(&mid);
    EXPECT_EQ(mid.shift_active, 1) << "the waiting byte is in the shifter";
    EXPECT_EQ(mid.tx_buffered, 0);
    EXPECT_EQ(mid.shift_left, 1088);
    run_cycles(1088);
    EXPECT_EQ(sio_peek_rx_data(), 0x41);
    run_cycles(170);
    EXPECT_EQ(g_sio_timing_active, 0);
    PsxSioPaceState after{};
    sio_get_pace_state(&after);
    EXPECT_EQ(after.writes_buffered - before.writes_buffered, 1);
    EXPECT_EQ(after.writes_dropped - before.writes_dropped, 1);
    EXPECT_EQ(after.buffer_promoted - before.buffer_promoted, 1);
    deselect();
}

TEST_F(Port, GatedWritesAndTransmitEnableFalling) {
    const u32 gated = sio_get_tx_gated();
    sio_write(kCtrl, kSelect); // no TXEN
    sio_write(kData, 0x01);
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_get_tx_gated(), gated + 1);
    EXPECT_EQ(sio_get_last_ctrl_on_tx(), kSelect);

    const u32 seq = sio_get_seq();
    select(0);
    sio_write(kData, 0x01);
    run_cycles(100);
    sio_write(kCtrl, kSelect); // TXEN falls with a byte in flight: it is cancelled
    EXPECT_EQ(g_sio_timing_active, 0);
    EXPECT_EQ(sio_peek_stat() & 0x0005, 0x0005);
    run_cycles(2000);
    EXPECT_EQ(sio_get_seq(), seq) << "nothing was routed";
}

TEST_F(Port, DeadlineQuery) {
    select(0);
    sio_write(kData, 0x01);
    EXPECT_EQ(sio_cycles_to_irq(0x7F), 0xFFFFFFFFu) << "mask bit 7 clear: no event, even with a byte in flight";
    EXPECT_EQ(sio_cycles_to_irq(0xFF), 1088u);
    run_cycles(1000);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 88u);
    run_cycles(88);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 170u);
    run_cycles(170);
    EXPECT_EQ(sio_cycles_to_irq(0xFFFFFFFFu), 0xFFFFFFFFu);
    const u64 with_work = sio_get_advance_with_work();
    run_cycles(10);
    EXPECT_EQ(sio_get_advance_with_work(), with_work) << "an idle port is not walked";
    deselect();
}

// The device timeline's entry for the port, worked out from the byte timing with guest time
// moving through the cycle service: a byte written at cycle 0 is done 1,088 cycles on and its
// acknowledge fires 170 after that; a second byte written behind it starts when the first is
// done. Between those events the port only counts down, busy or idle, and is left behind.
TEST_F(Port, TheTimelineHoldsThePortsNextEvent) {
    psx_guest_time_test_support_reset();
    const PsxTimelineEntry &e = g_psx_tl[PSX_TL_SIO];
    const auto due = [&e] {
        psx_devices_mmio_sync(); // as a register access asks
        return e.due;
    };
    const auto go = [](u64 to) { psx_advance_cycles_fn(u32(to - psx_cycle_count)); };
    select(0);
    EXPECT_EQ(due(), PSX_TL_NONE);
    EXPECT_EQ(e.lazy, 1);
    sio_write(kData, 0x01);
    EXPECT_EQ(due(), 1088u);
    EXPECT_EQ(e.lazy, 1);
    sio_write(kData, 0x42);
    EXPECT_EQ(due(), 1088u) << "the second byte waits behind the first";
    struct Step {
        u64 at, want_due;
        bool irq;
    } const steps[] = {
        {1088, 1088 + 170, false}, // first byte done: its acknowledge, then the second byte's end
        {1258, 2176, true},        // acknowledge and interrupt 7
        {2176, 2176 + 170, false}, // second byte done
        {2346, PSX_TL_NONE, true}, // its acknowledge: the port is idle
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.at);
        i_stat = 0;
        go(s.at - 1);
        EXPECT_EQ(due(), s.at) << "a cycle early";
        go(s.at);
        EXPECT_EQ(due(), s.want_due);
        EXPECT_EQ((i_stat & 0x80u) != 0, s.irq);
        if (s.irq) sio_write(kCtrl, u16(kTxEn | kSelect | kAckIrq | kAckBit));
    }
    EXPECT_EQ(e.lazy, 1);
    deselect();
    psx_guest_time_test_support_reset();
}

TEST_F(Port, PresentHoldFollowsCardProgress) {
    EXPECT_EQ(sio_hold_present_for_card(), 0);
    select(0);
    exchange({0x81, 'R', 0});
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 5644799;
    EXPECT_EQ(sio_hold_present_for_card(), 1);
    psx_cycle_count += 1;
    EXPECT_EQ(sio_hold_present_for_card(), 0) << "a stalled exchange stops holding";
    send(0);
    EXPECT_EQ(sio_hold_present_for_card(), 1) << "a new byte holds again";
    deselect();
    EXPECT_EQ(sio_hold_present_for_card(), 0);
}

int g_idle_calls;
void count_idle() { ++g_idle_calls; }

TEST_F(Port, CardIdleHookAtEveryEndOfACardExchange) {
    g_idle_calls = 0;
    sio_set_card_idle_hook(count_idle);
    select(0);
    exchange(card_read_bytes(1)); // completed
    EXPECT_EQ(g_idle_calls, 1);
    exchange({0x81, 'S', 0});
    EXPECT_EQ(g_idle_calls, 1) << "still mid-exchange";
    deselect();
    EXPECT_EQ(g_idle_calls, 2);
    select(0);
    exchange({0x01, 0x42, 0, 0, 0});
    deselect();
    EXPECT_EQ(g_idle_calls, 2) << "controller exchanges do not count";
    sio_set_card_idle_hook(nullptr);
}

// Only restoring an older snapshot arms the countdown; it counts register accesses.
TEST_F(Port, SnapshotArmedInterruptCountsCalls) {
    std::vector<u8> s(sio_snapshot_bytes());
    sio_snapshot_write(s.data());
    s[517] = 1; // pending
    s[521] = 3; // countdown
    ASSERT_EQ(sio_snapshot_read(s.data(), u32(s.size())), 1);
    EXPECT_EQ(sio_cycles_to_irq(0x80), 3u);
    const u32 seq = sio_get_irq_ring(nullptr, nullptr);
    sio_read(kMode);
    sio_read(kMode);
    EXPECT_EQ(i_stat & 0x80, 0u);
    sio_tick(0);
    EXPECT_EQ(i_stat & 0x80, 0x80u);
    EXPECT_EQ(sio_peek_stat() & 0x0285, 0x0285);
    EXPECT_EQ(sio_peek_ack_visible_reads(), 2);
    EXPECT_EQ(sio_get_irq_ring(nullptr, nullptr), seq + 1);
    int pending = 1, countdown = 1, active = 1;
    u16 status = 0, control = 0;
    sio_get_freeze_diag(&pending, &countdown, &status, &control, &active);
    EXPECT_EQ(pending, 0);
    EXPECT_EQ(countdown, 0);
    EXPECT_EQ(status & 0x0285, 0x0285);
    EXPECT_EQ(active, 0);
}

TEST_F(Port, TraceAndHandoffRecords) {
    u32 hand_idx = 0, hand_count = 0;
    sio_get_card_handoff(&hand_idx, &hand_count);
    select(0);
    const u32 seq0 = sio_get_seq();
    exchange({0x81, 'R', 0}); // a read stopped after its command and one more byte
    deselect();
    EXPECT_EQ(sio_card_handoff_armed(), 1);
    const PsxSioTraceRecord *trace = nullptr;
    u32 next = 0;
    EXPECT_EQ(sio_get_trace(&trace, &next), seq0 + 3);
    const PsxSioTraceRecord &r = trace[(next - 2) & (PSX_SIO_TRACE_CAP - 1)];
    EXPECT_EQ(r.seq, seq0 + 1);
    EXPECT_EQ(r.sent, 'R');
    EXPECT_EQ(r.answer, 0x08);
    EXPECT_EQ(r.card_state_before, 1);
    EXPECT_EQ(r.card_state_after, 2);
    EXPECT_EQ(r.device_after, 2);

    sio_card_handoff_on_imask(0x00, 0x80);
    sio_card_handoff_on_imask(0x80, 0x81); // bit 7 unchanged: nothing
    sio_card_handoff_on_imask(0x81, 0x01);
    u32 idx = 0, count = 0;
    const PsxSioHandoffRecord *ring = sio_get_card_handoff(&idx, &count);
    // 4: 0x81 written with select on, then 'R'; 5: each card interrupt; 1: the exchange ended
    // after 81 52 xx; 2 and 3: the mask's bit 7 set and cleared.
    std::vector<u8> kinds;
    for (u32 i = hand_count; i < count; ++i)
        kinds.push_back(ring[i % PSX_SIO_HANDOFF_CAP].kind);
    EXPECT_EQ(kinds, (std::vector<u8>{4, 5, 4, 5, 5, 1, 2, 3}));
    EXPECT_EQ(sio_card_handoff_cap(), 256u);
}

} // namespace
