// Serial port 0: the register file, the routing of each sent byte to the controller or a memory
// card, the byte and acknowledge timing in guest cycles, interrupt 7, and the hold that keeps
// frame presentation back while a card exchange makes progress.
#include <algorithm>
#include <climits>
#include <cstdlib>

#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "core/mmio_quiet.h"
#include "core/timeline.h"
#include "debug.h"
#include "sio_internal.h"

using namespace sio;

SioPort g_sio_port;
SioCounters g_sio_counters;
i32 g_sio_timing_active;

static SioPort &s_p = g_sio_port;
static SioCounters &s_c = g_sio_counters;

static int s_pad_sync_rx = -1; // PSX_SIO_PAD_SYNC_RX; -1 until the first data write that gets through
static SioCardIdleHook s_card_idle_hook;
static bool s_card_was_active;

// Present hold: armed while a card exchange runs, with the byte count and cycle of arming.
static struct {
    bool armed;
    u32 seq;
    u64 cycle;
} s_hold;

// [SECTION] Helpers ---------------------------------------------------------------------------

static inline void set_stat(u16 bits) { s_p.stat |= bits; }
static inline void clear_stat(u16 bits) { s_p.stat &= u16(~bits); }

static void clear_pacing() {
    s_p.shift_active = 0;
    s_p.shift_byte = 0;
    s_p.shift_remaining = 0;
    s_p.shift_ack_irq_en = 0;
    s_p.tx_buffered = 0;
    s_p.tx_buffer = 0;
    s_p.tx_buffer_ack_irq_en = 0;
    s_p.pending_ack = 0;
    s_p.ack_remaining = 0;
    s_p.pending_ack_irq_en = 0;
}

static void clear_bus() {
    s_p.bus_owner = kBusNone;
    s_p.bus_byte_index = 0;
}

// What start-up and a reset written to control clear beyond the registers.
static void clear_exchange_state() {
    s_p.active_device = kDevNone;
    s_p.irq_pending = 0;
    s_p.irq_countdown = 0;
    s_p.ack_visible_reads = 0;
    clear_pacing();
    s_p.irq_source = s_p.irq_slot = s_p.irq_delay = s_p.irq_mc_state = 0;
    s_p.irq_byte_seq = 0;
    clear_bus();
    g_sio_timing_active = 0;
}

static void count_abort(u16 control) {
    ++s_c.mc_abort_count;
    s_c.mc_abort_state = u32(g_sio_card.cur.state.load());
    s_c.mc_abort_ctrl = control;
}

// The debug server is served from here too, so that it answers while the guest spins on the port.
static inline void count_access() {
    s_p.poll_counter = i32(u32(s_p.poll_counter) + 1);
    if (u32(s_p.poll_counter) % 1024u == 0) debug_server_poll();
}

static void set_irq_details(u8 source) {
    s_p.irq_source = source;
    s_p.irq_slot = u8(s_p.selected_slot);
    s_p.irq_delay = u8(kAckDelay);
    s_p.irq_mc_state = u8(g_sio_card.cur.state.load());
    s_p.irq_byte_seq = s_p.trace_seq;
}

static void raise_irq(int detail) {
    const u32 before = i_stat;
    psx_irq_raise(PSX_IRQ_SIO0, detail);
    event_ring_record_aux(kEvIrqRaised, kEvTag, u32(detail));
    sio_irq_ring_record(before);
}

static bool pad_sync_rx() {
    if (s_pad_sync_rx < 0) {
        const char *v = std::getenv("PSX_SIO_PAD_SYNC_RX");
        s_pad_sync_rx = (v && v[0] == '1') ? 1 : 0;
    }
    return s_pad_sync_rx != 0;
}

// [SECTION] Byte routing ----------------------------------------------------------------------

// No device answers: the guest sees an empty bus.
static void answer_nobody() {
    s_p.rx_data = 0xFF;
    set_stat(kStatIdle);
}

static inline void latch_slot() { s_p.selected_slot = (s_p.ctrl & kCtrlSlot) ? 1 : 0; }

extern "C" void sio_process_byte(u8 byte) {
    SioCard &card = g_sio_card;
    const u8 device_before = u8(s_p.active_device);
    const u8 card_before = u8(card.cur.state.load());
    const u8 countdown = u8(std::clamp<i32>(s_p.irq_countdown, 0, 255));
    u8 aborted = 0;
    bool card_takes = false;

    switch (s_p.active_device) {
    case kDevCard:
        if (card.cur.state != 0) {
            card_takes = true;
        } else if (byte == 0x81) {
            sio_txn_begin();
            card_takes = true;
        } else {
            s_p.active_device = kDevNone;
            latch_slot();
            if (byte == 0x01) {
                s_p.active_device = kDevPad;
                pad_process_byte(byte);
            } else {
                answer_nobody();
            }
        }
        break;
    case kDevPad:
        pad_process_byte(byte); // a card access needs a deselect first
        break;
    default:
        latch_slot();
        if (byte == 0x81) {
            card.cur = card.slots[s_p.selected_slot];
            if (card.cur.state != 0) {
                count_abort(s_p.ctrl);
                sio_txn_end(kTxnAbandoned);
                card.cur.state = 0;
                aborted = 1;
            }
            s_p.active_device = kDevCard;
            card.slot = s_p.selected_slot;
            ++s_c.mc_probe_count;
            s_c.mc_last_caller = g_debug_current_func_addr;
            sio_txn_begin();
            card_takes = true;
        } else if (byte == 0x01) {
            // A controller address byte suspends a card exchange into its slot's context.
            if (card.cur.state != 0 && (card.slot == 0 || card.slot == 1)) {
                card.slots[card.slot] = card.cur;
                card.cur.state = 0;
            }
            s_p.active_device = kDevPad;
            pad_process_byte(byte);
        } else {
            card.cur = card.slots[s_p.selected_slot];
            if (card.cur.state != 0 && s_p.selected_slot == card.slot) {
                s_p.active_device = kDevCard; // resume the suspended exchange
                sio_txn_begin();
                card_takes = true;
            } else {
                if (card.cur.state != 0) sio_txn_end(kTxnOtherSlot);
                card.cur.state = 0;
                answer_nobody();
            }
        }
        break;
    }

    if (card_takes) {
        const i32 state_before = card.cur.state;
        mc_process_byte(byte);
        if (sio_txn_is_open()) sio_txn_step(byte, state_before);
    }
    sio_diag_trace_byte(byte, card_before, device_before, aborted, countdown);
    ++s_p.trace_seq;
}

// [SECTION] Pacing ----------------------------------------------------------------------------

static void start_shift(u8 byte, i32 ack_irq_en) {
    s_p.shift_active = 1;
    s_p.shift_byte = byte;
    s_p.shift_remaining = kByteCycles;
    s_p.shift_ack_irq_en = ack_irq_en;
}

static void complete_byte() {
    const u8 byte = s_p.shift_byte;
    if (byte == 0x01 && mc_in_data_phase(g_sio_card.cur.state)) ++s_c.pad_bytes_in_card_data;
    sio_process_byte(byte);
    psx_timeline_note(PSX_TL_EV_SIO_BYTE, byte);
    ++s_c.shift_completes;
    s_p.shift_active = 0;
    set_irq_details(s_p.active_device == kDevCard ? 1 : 2);
    if (s_p.stat & kStatAck) {
        s_p.pending_ack = 1;
        s_p.ack_remaining = kAckDelay;
        s_p.pending_ack_irq_en = s_p.shift_ack_irq_en;
    }
    // The acknowledge shows only when it fires, 170 cycles on.
    const u16 without_ack = u16(s_p.stat & ~kStatAck);
    if (s_p.tx_buffered) {
        start_shift(s_p.tx_buffer, s_p.tx_buffer_ack_irq_en);
        s_p.tx_buffered = 0;
        ++s_p.bus_byte_index;
        ++s_c.buffer_promoted;
        if (s_p.bus_owner == kBusCard) ++s_c.buffer_promoted_during_card;
        s_p.stat = u16(without_ack | kStatRxReady | kStatTxDone);
    } else {
        s_p.stat = u16(without_ack | kStatTxReady | kStatRxReady | kStatTxDone);
    }
}

static void fire_ack() {
    psx_timeline_note(PSX_TL_EV_SIO_ACK, 0);
    s_p.pending_ack = 0;
    set_stat(kStatAck);
    s_p.ack_visible_reads = kAckVisibleReads;
    if (!s_p.pending_ack_irq_en && !(s_p.ctrl & kCtrlAckIrq)) return;
    s_p.pending_ack_irq_en = 0;
    set_stat(kStatIrq);
    raise_irq(0);
    if (s_p.irq_source == 1 || s_p.bus_owner == kBusCard) sio_handoff_on_ack_irq();
    ++s_c.ack_fires;
}

// Walks budget cycles, taking the byte completions and acknowledges due inside it in cycle order;
// on a tie the byte completes first.
static void sio_pace_walk(i32 budget) {
    for (;;) {
        if (s_p.shift_active && s_p.shift_remaining <= 0) {
            complete_byte();
        } else if (s_p.pending_ack && s_p.ack_remaining <= 0) {
            fire_ack();
        } else {
            enum { kEnd, kShift, kAck } event = kEnd;
            i32 step = budget;
            if (s_p.shift_active && s_p.shift_remaining <= budget) {
                step = s_p.shift_remaining;
                event = kShift;
            }
            if (s_p.pending_ack &&
                (s_p.ack_remaining < step || (s_p.ack_remaining == step && event != kShift))) {
                step = s_p.ack_remaining;
                event = kAck;
            }
            budget -= step;
            if (s_p.shift_active) s_p.shift_remaining -= step;
            if (s_p.pending_ack) s_p.ack_remaining -= step;
            if (event == kEnd) break;
            if (event == kShift)
                complete_byte();
            else
                fire_ack();
        }
        if (!s_p.shift_active && !s_p.tx_buffered && !s_p.pending_ack) g_sio_timing_active = 0;
    }
    if (!s_p.shift_active && !s_p.tx_buffered && !s_p.pending_ack) g_sio_timing_active = 0;
    sio_note_card_activity();
}

// [SECTION] Register writes -------------------------------------------------------------------

// A controller byte answered at once, its acknowledge 1,258 cycles after the write.
static void write_data_immediate(u8 byte) {
    clear_pacing();
    s_p.bus_owner = kBusPad;
    ++s_p.bus_byte_index;
    g_sio_timing_active = 0;
    const u16 before = s_p.stat;
    sio_process_byte(byte);
    const bool scheduled = (s_p.stat & kStatAck) && (s_p.ctrl & kCtrlAckIrq);
    if (scheduled) {
        clear_stat(kStatTxReady | kStatTxDone | kStatAck);
        s_p.pending_ack = 1;
        s_p.ack_remaining = kImmediateAck;
        s_p.pending_ack_irq_en = 1;
        g_sio_timing_active = 1;
        event_ring_record_aux(kEvAckScheduled, kEvTag, u32(kImmediateAck));
        set_irq_details(2);
    } else {
        set_stat(kStatIdle);
    }
    sio_card_arm_audit_record(s_p.active_device, s_p.ctrl, before, s_p.stat, scheduled, s_p.irq_countdown);
}

static void write_data_paced(u8 byte) {
    if (s_p.bus_byte_index == 0) s_p.bus_owner = byte == 0x81 ? kBusCard : byte == 0x01 ? kBusPad : kBusOther;
    ++s_p.bus_byte_index;
    const i32 ack_irq_en = (s_p.ctrl & kCtrlAckIrq) ? 1 : 0;
    if (s_p.shift_active) {
        if (s_p.tx_buffered) {
            ++s_c.writes_dropped;
            return;
        }
        s_p.tx_buffered = 1;
        s_p.tx_buffer = byte;
        s_p.tx_buffer_ack_irq_en = ack_irq_en;
        clear_stat(kStatTxDone);
        ++s_c.writes_buffered;
        return;
    }
    start_shift(byte, ack_irq_en);
    clear_stat(kStatTxReady | kStatTxDone);
    g_sio_timing_active = 1;
}

static void write_data(u8 byte) {
    s_p.tx_data = byte;
    ++s_c.tx_writes;
    s_c.last_ctrl_on_tx = s_p.ctrl;
    sio_handoff_on_tx(byte);
    if (!(s_p.ctrl & kCtrlTxEnable)) {
        ++s_c.tx_gated;
        return;
    }
    const bool immediate = pad_sync_rx() && s_p.active_device != kDevCard &&
                           (byte == 0x01 || s_p.active_device == kDevPad || s_p.bus_owner == kBusPad);
    if (immediate)
        write_data_immediate(byte);
    else
        write_data_paced(byte);
}

static void reset_port() {
    SioCard &card = g_sio_card;
    if (sio_card_protocol_active()) {
        count_abort(s_p.ctrl);
        sio_txn_end(kTxnReset);
    }
    s_p.stat = kStatIdle;
    s_p.mode = 0;
    s_p.ctrl = 0;
    s_p.baud = 0;
    pad_go_idle();
    card.cur.state = 0;
    card.slots[0].state = 0;
    card.slots[1].state = 0;
    clear_exchange_state();
}

// Select falling ends the exchange: both protocols idle, pacing cancelled, the FLAG byte saved.
static void end_exchange() {
    SioCard &card = g_sio_card;
    const bool card_owns = s_p.active_device == kDevCard;
    if (card_owns && card.cur.state != 0) {
        count_abort(s_p.ctrl);
        sio_txn_end(kTxnEarly);
    }
    if (card_owns && (card.slot == 0 || card.slot == 1)) card.slots[card.slot].flag = card.cur.flag;
    card.cur.state = 0;
    mc_clear_exchange(card.slots[0]);
    mc_clear_exchange(card.slots[1]);
    pad_go_idle();
    s_p.active_device = kDevNone;
    clear_pacing();
    clear_bus();
    g_sio_timing_active = 0;
    set_stat(kStatIdle);
}

static void write_ctrl(u16 value) {
    const u16 old = s_p.ctrl;
    s_p.ctrl = value;
    if (value & kCtrlAck) {
        s_p.stat &= u16(~(kStatAck | kStatIrq));
        s_p.ack_visible_reads = 0;
    }
    if (value & kCtrlReset) {
        reset_port(); // the written value is not kept
        return;
    }
    const bool sel_old = old & kCtrlSelect, sel_new = value & kCtrlSelect;
    if (!sel_old && sel_new) clear_bus();
    if ((old & kCtrlTxEnable) && !(value & kCtrlTxEnable) &&
        (s_p.shift_active || s_p.tx_buffered || s_p.pending_ack)) {
        clear_pacing();
        if (!sel_new) clear_bus();
        g_sio_timing_active = 0;
        set_stat(kStatIdle);
    }
    if (sel_old && !sel_new) end_exchange();
}

// [SECTION] Entry points ----------------------------------------------------------------------

extern "C" {

void sio_init(void) {
    psx_timeline_touch(PSX_TL_SIO);
    s_p.tx_data = 0;
    s_p.rx_data = 0xFF;
    s_p.stat = kStatIdle;
    s_p.mode = s_p.ctrl = s_p.baud = 0;
    s_p.selected_slot = 0;
    pad_init();
    mc_init();
    clear_exchange_state();
    sio_txn_end(kTxnDiscard);
    s_hold = {};
    s_card_was_active = false;
}

u32 sio_read(u32 addr) {
    psx_timeline_sync(PSX_TL_SIO); // a byte in flight has its own cycle to reach
    count_access();
    const bool ticks_quiet = sio_countdown_only();
    sio_tick(0);
    switch (addr & 0x1Fu) {
    case 0x0: {
        clear_stat(kStatRxReady); // nothing is popped: a second read returns the same byte
        const SioCard &card = g_sio_card;
        if (mc_in_data_phase(card.cur.state))
            card_data_writes_arm(s_p.rx_data, card.cur.state, card.cur.data_idx, card.slot);
        return s_p.rx_data;
    }
    case 0x4: {
        const u16 v = s_p.stat;
        if (s_p.ack_visible_reads > 0) {
            if (--s_p.ack_visible_reads == 0) clear_stat(kStatAck);
        } else if (ticks_quiet) { // the status changes only at the port's events
            ++g_mmio_quiet.accesses;
            ++g_mmio_quiet.sio;
        }
        return v;
    }
    case 0x8: return s_p.mode;
    case 0xA: return s_p.ctrl;
    case 0xE: return s_p.baud;
    default: return 0;
    }
}

void sio_write(u32 addr, u32 value) {
    psx_timeline_touch(PSX_TL_SIO);
    count_access();
    debug_server_log_sio_write(addr);
    switch (addr & 0x1Fu) {
    case 0x0: write_data(u8(value)); break;
    case 0x8: s_p.mode = u16(value); break;
    case 0xA: write_ctrl(u16(value)); break;
    case 0xE: s_p.baud = u16(value); break;
    default: break;
    }
    sio_tick(0);
    sio_note_card_activity();
}

void sio_tick(int cycles) {
    // a plain status read moves nothing the next event depends on; a walk or the countdown does
    if (cycles > 0 || s_p.irq_pending) psx_timeline_touch(PSX_TL_SIO);
    if (cycles > 0) sio_pace_walk(cycles);
    // Counted in calls, not cycles: only a restored older snapshot arms it.
    if (s_p.irq_pending && s_p.irq_countdown > 0) {
        --s_p.irq_countdown;
        if (s_p.irq_countdown == 0) {
            set_stat(kStatTxReady | kStatTxDone | kStatAck | kStatIrq);
            s_p.irq_pending = 0;
            s_p.ack_visible_reads = kAckVisibleReads;
            raise_irq(1);
        }
    }
}

void sio_tick_quantum(void) { sio_tick(64); }

void sio_note_quiet_reads(u64 reads) {
    const u32 before = u32(s_p.poll_counter);
    s_p.poll_counter = i32(before + u32(reads));
    // the debug poll each 1024th access would have made, once
    if (reads >= 1024u || (before % 1024u) + u32(reads) >= 1024u) debug_server_poll();
}

void sio_advance(u32 cycles) {
    if (cycles == 0) return;
    ++s_c.advance_called;
    if (!g_sio_timing_active) return;
    ++s_c.advance_with_work;
    sio_pace_walk(i32(std::min<u32>(cycles, INT_MAX)));
}

// The pacing walk takes each byte's end and acknowledge on its own cycle whatever the span it is
// given, and both are the port's events: the port may be left behind between them. The countdown
// a restored snapshot arms counts register accesses, not cycles, so it is asked every time.
int sio_countdown_only(void) { return !(s_p.irq_pending && s_p.irq_countdown > 0); }

u32 sio_cycles_to_irq(u32 mask) {
    u32 d = 0xFFFFFFFFu;
    if (!(mask & (1u << PSX_IRQ_SIO0))) return d;
    if (s_p.irq_pending && s_p.irq_countdown > 0) d = u32(s_p.irq_countdown.load());
    if (g_sio_timing_active) {
        if (s_p.pending_ack && s_p.ack_remaining > 0) d = std::min(d, u32(s_p.ack_remaining));
        if (s_p.shift_active && s_p.shift_remaining > 0) d = std::min(d, u32(s_p.shift_remaining));
    }
    return d;
}

int sio_hold_present_for_card(void) {
    if (!sio_card_protocol_active()) {
        s_hold.armed = false;
        return 0;
    }
    const u64 now = psx_get_cycle_count();
    if (s_hold.armed && s_hold.seq == s_p.trace_seq) return now - s_hold.cycle < kPresentHoldCycles ? 1 : 0;
    s_hold = {true, s_p.trace_seq, now};
    return 1;
}

int sio_card_protocol_active(void) {
    const SioCard &card = g_sio_card;
    return card.cur.state != 0 || card.slots[0].state != 0 || card.slots[1].state != 0;
}

u32 sio_get_seq(void) { return s_p.trace_seq; }
u16 sio_peek_stat(void) { return s_p.stat; }
u16 sio_peek_ctrl(void) { return s_p.ctrl; }
u8 sio_peek_rx_data(void) { return s_p.rx_data; }
int sio_peek_ack_visible_reads(void) { return s_p.ack_visible_reads; }

void sio_set_card_idle_hook(SioCardIdleHook hook) { s_card_idle_hook = hook; }

} // extern "C"

void sio_note_card_activity(void) {
    const bool active = sio_card_protocol_active() != 0;
    const bool ended = s_card_was_active && !active;
    s_card_was_active = active;
    if (ended && s_card_idle_hook) s_card_idle_hook();
}
