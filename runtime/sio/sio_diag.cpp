// The serial port's diagnostics: a ring of every routed byte, the card transactions, the
// interrupts raised, the guest's arming of interrupt 7 around card accesses, the immediate mode's
// arming audit, and the getters the debug server and the freeze watchdog read. None of it changes
// what the guest sees. The rings are fixed arrays indexed modulo their power-of-two capacity.
#include "core/cycles.h"
#include "core/interrupts.h"
#include "core/memory.h"
#include "debug.h"
#include "sio_internal.h"

using namespace sio;

namespace {

// Recorders copy the port's, the card's and the guest's state out of the shared globals into
// records, and the getters hand out the arrays themselves plus the index of the next write. A card
// transaction grows in sio_txn_cur from sio_txn_begin through one sio_txn_step per byte to
// sio_txn_end, which moves it into its ring. The handoff recorder stays quiet until a card access
// arms it. The arming audit keeps no history: it holds running totals and the latest values for
// each device.
PsxSioTraceRecord sio_trace_buf[PSX_SIO_TRACE_CAP];
u32 sio_trace_idx;

PsxSioHandoffRecord s_card_handoff[PSX_SIO_HANDOFF_CAP];
// The index wraps at the capacity while the count keeps rising, so a count above the capacity
// means the oldest records have been overwritten.
u32 s_card_handoff_idx, s_card_handoff_count;
int s_card_handoff_armed; // set by the first card access; nothing clears it

PsxSioTxnRecord sio_txn_buf[PSX_SIO_TXN_CAP];
// The sequence number is taken when a transaction opens and the index moves when one is stored, so
// a discarded transaction leaves a gap in the recorded numbers.
u32 sio_txn_idx, sio_txn_seq;
int sio_txn_open;
PsxSioTxnRecord sio_txn_cur; // the open record

PsxSioIrqRecord sio_irq_buf[PSX_SIO_IRQ_CAP];
u32 sio_irq_idx, sio_irq_seq;

PsxSioArmAudit s_card_arm_audit[3]; // card, controller, none

SioPort &s_p = g_sio_port;

// Kinds: 1 a read cut short after three bytes, 2 interrupt 7 unmasked, 3 interrupt 7 masked, 4 a
// byte sent, 5 an acknowledge interrupt. The armed flag is not tested here; callers decide whether
// to record.
void handoff_record(u8 kind, u8 byte) {
    PsxSioHandoffRecord &r = s_card_handoff[s_card_handoff_idx];
    r.kind = kind;
    r.byte = byte;
    r.imask = u16(i_mask & 0x7FFu);
    r.store_pc = g_debug_last_store_pc;
    r.guest_func = g_debug_current_func_addr;
    r.control = s_p.ctrl;
    r.status = s_p.stat;
    r.card_state = u32(g_sio_card.cur.state.load());
    r.cycle = psx_get_cycle_count();
    s_card_handoff_idx = (s_card_handoff_idx + 1) % PSX_SIO_HANDOFF_CAP;
    ++s_card_handoff_count;
}

} // namespace

// [SECTION] Recorders the port calls -------------------------------------------------------

u8 sio_probe_byte(void) {
    u32 w = 0;
    psx_peek_word(kProbeAddress & ~3u, &w);
    // The peek reads the aligned word, so the wanted byte is shifted down: 0x7514 is a multiple of
    // 4 and shifts by 0, while an address ending in 6 would shift by 16.
    return u8(w >> (8 * (kProbeAddress & 3u)));
}

// Runs after the device has answered. The port and card then already hold the new states, which is
// why the caller has to pass in the earlier ones.
void sio_diag_trace_byte(u8 sent, u8 card_before, u8 device_before, u8 aborted, u8 countdown) {
    PsxSioTraceRecord &r = sio_trace_buf[sio_trace_idx];
    sio_trace_idx = (sio_trace_idx + 1) & (PSX_SIO_TRACE_CAP - 1);
    const SioCard &card = g_sio_card;
    r.seq = s_p.trace_seq;
    r.sent = sent;
    r.answer = s_p.rx_data;
    r.card_state_before = card_before;
    r.card_state_after = u8(card.cur.state.load());
    r.device_before = device_before;
    r.device_after = u8(s_p.active_device);
    r.control = s_p.ctrl;
    r.guest_func = g_debug_current_func_addr;
    r.aborted = aborted;
    r.countdown = countdown;
    r.in_exception = psx_get_in_exception() != 0;
    r.probe = sio_probe_byte();
    r.cop0_sr = memory_get_sr();
    r.slot_state[0] = u8(card.slots[0].state.load());
    r.slot_state[1] = u8(card.slots[1].state.load());
}

void sio_txn_begin(void) {
    if (sio_txn_open) return;
    // Clearing the record matters to sio_txn_step, which appends at length and takes a command
    // only while the stored one is 0.
    sio_txn_cur = PsxSioTxnRecord{};
    sio_txn_cur.seq = sio_txn_seq++;
    sio_txn_cur.first_byte = sio_txn_cur.last_byte = s_p.trace_seq;
    sio_txn_cur.func_start = sio_txn_cur.func_end = g_debug_current_func_addr;
    sio_txn_cur.slot = u8(g_sio_card.slot);
    // Stays -1 until the exchange gets past its address bytes, so a refused command shows no
    // frame.
    sio_txn_cur.frame = -1;
    sio_txn_open = 1;
}

int sio_txn_is_open(void) { return sio_txn_open; }

// Must follow the card's handling of the byte, since the answer and the new state are read from
// the globals. It writes to sio_txn_cur without testing that a record is open.
void sio_txn_step(u8 sent, i32 state_before) {
    PsxSioTxnRecord &r = sio_txn_cur;
    // A full frame read takes 140 bytes and a write 138, so both fit. In a longer exchange the
    // extra bytes are counted but not kept, and the count stops at 65,535 instead of wrapping.
    if (r.length < 256) {
        r.sent[r.length] = sent;
        r.answers[r.length] = s_p.rx_data;
    }
    if (r.length < 0xFFFF) ++r.length;
    r.last_byte = s_p.trace_seq;
    r.func_end = g_debug_current_func_addr;
    const McFrame &f = g_sio_card.cur;
    const i32 state = f.state;
    if (state_before == 0 && state == 1) ++r.address_acks;
    if (state_before == 1 && state == 2 && r.command == 0) r.command = sent;
    if (state >= 6) r.frame = i16(f.sector);
    // States 12, 18 and 22 are the last steps of a read, a write and an identify. Going from 1
    // back to 0 means the card did not know the command byte.
    if (state == 0 && (state_before == 12 || state_before == 18 || state_before == 22))
        sio_txn_end(kTxnCompleted);
    else if (state_before == 1 && state == 0)
        sio_txn_end(kTxnRefused);
}

// The open flag drops first on every path, so a second call for the same transaction does nothing.
// A discarded record also skips the handoff check below.
void sio_txn_end(u8 end_kind) {
    if (!sio_txn_open) return;
    sio_txn_open = 0;
    if (end_kind == kTxnDiscard) return;
    PsxSioTxnRecord &r = sio_txn_cur;
    r.end_state = u8(g_sio_card.cur.state.load());
    r.end_kind = end_kind;
    // The guest's read that stopped right after its command and one more byte.
    if (r.length == 3 && r.sent[0] == 0x81 && r.sent[1] == 0x52) {
        // Arming here lets the mask changes and bytes that follow the cut-short read be recorded
        // too.
        s_card_handoff_armed = 1;
        handoff_record(1, 0x52);
    }
    sio_txn_buf[sio_txn_idx] = r;
    sio_txn_idx = (sio_txn_idx + 1) & (PSX_SIO_TXN_CAP - 1);
}

// An address byte sent with select on arms the recorder. Once armed, 0x81 and the command letters
// R, S and W are recorded wherever they occur, so a data byte of 0x52 counts as well.
void sio_handoff_on_tx(u8 byte) {
    if (byte == 0x81 && (s_p.ctrl & kCtrlSelect)) {
        s_card_handoff_armed = 1;
        handoff_record(4, byte);
    } else if (s_card_handoff_armed && (byte == 0x81 || byte == 0x52 || byte == 0x53 || byte == 0x57)) {
        handoff_record(4, byte);
    }
}

void sio_handoff_on_ack_irq(void) {
    if (s_card_handoff_armed) handoff_record(5, 0);
}

// Expects the interrupt to be raised already, as i_stat is read here as the after value. Card
// state, slot, source and delay come from the port's irq_ fields, not from the live card.
void sio_irq_ring_record(u32 istat_before) {
    PsxSioIrqRecord &r = sio_irq_buf[sio_irq_idx];
    sio_irq_idx = (sio_irq_idx + 1) & (PSX_SIO_IRQ_CAP - 1);
    r.seq = sio_irq_seq++;
    r.byte_seq = s_p.irq_byte_seq;
    r.istat_before = istat_before;
    r.istat_after = i_stat;
    r.card_state = s_p.irq_mc_state;
    r.device = u32(s_p.active_device);
    r.control = s_p.ctrl;
    r.guest_func = g_debug_current_func_addr;
    r.probe = sio_probe_byte();
    r.source = s_p.irq_source;
    r.slot = s_p.irq_slot;
    r.delay = s_p.irq_delay;
}

// Any device other than the card or the controller shares the third row.
PsxSioArmAudit *sio_arm_audit_slot(int device) {
    return &s_card_arm_audit[device == kDevCard ? 0 : device == kDevPad ? 1 : 2];
}

// [SECTION] Getters -------------------------------------------------------------------------

extern "C" {

// Returns the port's running byte number, not an index into the ring. Either pointer may be null.
u32 sio_get_trace(const PsxSioTraceRecord **ring, u32 *next_index) {
    if (ring) *ring = sio_trace_buf;
    if (next_index) *next_index = sio_trace_idx;
    return s_p.trace_seq;
}

const PsxSioHandoffRecord *sio_get_card_handoff(u32 *next_index, u32 *count) {
    if (next_index) *next_index = s_card_handoff_idx;
    if (count) *count = s_card_handoff_count;
    return s_card_handoff;
}

u32 sio_card_handoff_cap(void) { return PSX_SIO_HANDOFF_CAP; }
int sio_card_handoff_armed(void) { return s_card_handoff_armed; }

// The XOR leaves only changed bits. Going from 0x01 to 0x81 records kind 2, while 0x81 to 0x89
// changes just bit 3 and records nothing.
void sio_card_handoff_on_imask(u32 old_mask, u32 new_mask) {
    if (!s_card_handoff_armed || !((old_mask ^ new_mask) & 0x80u)) return;
    handoff_record((new_mask & 0x80u) ? 2 : 3, 0);
}

// The result counts transactions begun, including one still open and any discarded, so it can
// exceed the number stored.
u32 sio_get_card_txns(const PsxSioTxnRecord **ring, u32 *next_index, int *open) {
    if (ring) *ring = sio_txn_buf;
    if (next_index) *next_index = sio_txn_idx;
    if (open) *open = sio_txn_open;
    return sio_txn_seq;
}

// Points at the record still being filled, so its contents change with the next byte.
const PsxSioTxnRecord *sio_get_card_txn_live(void) { return sio_txn_open ? &sio_txn_cur : nullptr; }

u32 sio_get_irq_ring(const PsxSioIrqRecord **ring, u32 *next_index) {
    if (ring) *ring = sio_irq_buf;
    if (next_index) *next_index = sio_irq_idx;
    return sio_irq_seq;
}

// Three rows of seven: the card at 0 to 6, the controller at 7 to 13, neither at 14 to 20. The
// controller's acks_scheduled is therefore out[8]. The countdown is not in the table.
void sio_get_card_arm_audit(u32 out[21]) {
    if (!out) return;
    for (int i = 0; i < 3; ++i) {
        const PsxSioArmAudit &a = s_card_arm_audit[i];
        const u32 row[7] = {a.bytes, a.acks_scheduled, a.bytes_without_ack, a.acked_irq_disabled,
                            a.control, a.status_before, a.status_after};
        for (int j = 0; j < 7; ++j)
            out[i * 7 + j] = row[j];
    }
}

i32 sio_get_card_arm_countdown_after(void) { return s_card_arm_audit[0].countdown; }

// Each call adds one to bytes and one to a single outcome counter, with a scheduled acknowledge
// taking precedence over the status bit. The caller gets a copy of the updated row.
PsxSioArmAudit sio_card_arm_audit_record(int device, u16 control, u16 status_before, u16 status_after,
                                         int scheduled, i32 countdown) {
    PsxSioArmAudit &a = *sio_arm_audit_slot(device);
    ++a.bytes;
    if (scheduled)
        ++a.acks_scheduled;
    else if (status_after & kStatAck)
        ++a.acked_irq_disabled;
    else
        ++a.bytes_without_ack;
    a.control = control;
    a.status_before = status_before;
    a.status_after = status_after;
    a.countdown = countdown;
    return a;
}

u32 sio_get_mc_probe_count(void) { return g_sio_counters.mc_probe_count; }
u32 sio_get_mc_ack_count(void) { return g_sio_card.ack_count; }
u32 sio_get_mc_cmd_count(void) { return g_sio_card.cmd_count; }
u32 sio_get_mc_read_count(void) { return g_sio_card.read_count; }
u32 sio_get_mc_read_done(void) { return g_sio_card.read_done; }
u32 sio_get_mc_last_caller(void) { return g_sio_counters.mc_last_caller; }
u32 sio_get_mc_abort_count(void) { return g_sio_counters.mc_abort_count; }
u32 sio_get_mc_abort_state(void) { return g_sio_counters.mc_abort_state; }
u32 sio_get_mc_abort_ctrl(void) { return g_sio_counters.mc_abort_ctrl; }
u32 sio_get_mc_max_state(void) { return g_sio_card.max_state.load(); }
u32 sio_get_tx_writes(void) { return g_sio_counters.tx_writes.load(); }
u32 sio_get_tx_gated(void) { return g_sio_counters.tx_gated; }
u16 sio_get_last_ctrl_on_tx(void) { return g_sio_counters.last_ctrl_on_tx; }
u64 sio_get_advance_called(void) { return g_sio_counters.advance_called; }
u64 sio_get_advance_with_work(void) { return g_sio_counters.advance_with_work; }

// The initializer is positional, so its order has to follow the struct's fields. The 1, the 64 and
// the two zeros are constants, not measurements.
void sio_get_pace_state(PsxSioPaceState *out) {
    if (!out) return;
    const SioCounters &c = g_sio_counters;
    *out = PsxSioPaceState{1,
                           64,
                           s_p.shift_active,
                           s_p.shift_remaining,
                           s_p.tx_buffered,
                           s_p.pending_ack,
                           s_p.ack_remaining,
                           s_p.bus_owner,
                           s_p.bus_byte_index,
                           i64(c.writes_buffered),
                           i64(c.writes_dropped),
                           0,
                           i64(c.buffer_promoted),
                           i64(c.buffer_promoted_during_card),
                           i64(c.pad_bytes_in_card_data),
                           0};
}

// The port fields read here are held in Relaxed because the freeze watchdog calls from its own
// thread.
void sio_get_freeze_diag(int *pending, int *countdown, u16 *status, u16 *control, int *card_active) {
    if (pending) *pending = s_p.irq_pending.load();
    if (countdown) *countdown = s_p.irq_countdown.load();
    if (status) *status = s_p.stat.load();
    if (control) *control = s_p.ctrl.load();
    if (card_active) *card_active = sio_card_protocol_active();
}

// Always reports zeros; no burst figures are gathered here.
void sio_get_burst_stats(PsxSioBurstStats *out) {
    if (out) *out = PsxSioBurstStats{};
}

void sr_record(u8 tag, u8 a, u8 b) { starvation_ring_record(tag, a, b, s_p.ctrl); }

} // extern "C"
