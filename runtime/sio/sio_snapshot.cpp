// The serial port's part of a machine snapshot: registers, the controller exchange, the card
// exchange with both slot contexts, the pacing and the motors, as one packed little-endian record
// of 549 bytes. The older 547, 545 and 537-byte layouts are read too. A record is parsed into a
// temporary and checked whole before anything changes, so a damaged one is refused, never half
// applied and never used to index outside a frame or a table.
#include <climits>
#include <cstring>

#include "core/timeline.h"
#include "sio_internal.h"

using namespace sio;

namespace {

constexpr u32 kLen = 549, kLenNoLock = 547, kLenNoJog = 545, kLenNoRumble = 537;
constexpr u32 kSectionEnds[5] = {10, 34, 471, 529, 549};

struct SnapFrame {
    u32 state;
    u8 cmd;
    u16 sector;
    u8 msb, lsb;
    u8 data[128];
    u32 idx;
    u8 checksum, flag;
};

// Every field of the record, in layout order, as plain values.
struct SnapImage {
    u8 tx, rx;
    u16 stat, mode, ctrl, baud;
    u8 pad_type, connected;
    u32 pad_state, selected_slot;
    u8 response[8];
    u8 len, idx, cmd, in_config;
    i16 type_req;
    u32 card_state, card_slot;
    SnapFrame cur; // its state is card_state
    SnapFrame slots[2];
    u32 active_device;
    u32 timing, shift_active;
    u8 shift_byte;
    u32 shift_left, tx_buffered;
    u8 tx_buffer;
    u32 shift_en, buffer_en, pending_ack, ack_left, pending_en, bus_owner, bus_idx, irq_pending, countdown,
        visible_reads;
    u8 irq_source, irq_slot, irq_delay, irq_mc_state;
    u32 irq_byte_seq;
    u8 rumble_map[6];
    u8 rumble_small, rumble_large, jog_last, jog_cmd, locked, analog_device;
};

// Walks the fields with a cursor: writing, reading, or (neither buffer) only counting. Fields
// beyond end are skipped, so an older, shorter record leaves the newer fields as they were.
struct Cursor {
    u8 *out;
    const u8 *in;
    u32 pos, end;
};

template <typename T> void field(Cursor &c, T &v) {
    constexpr u32 n = sizeof(T);
    if (c.pos + n <= c.end) {
        u64 bits = 0;
        if (c.out) {
            std::memcpy(&bits, &v, n);
            for (u32 i = 0; i < n; ++i)
                c.out[c.pos + i] = u8(bits >> (8 * i));
        } else if (c.in) {
            for (u32 i = 0; i < n; ++i)
                bits |= u64(c.in[c.pos + i]) << (8 * i);
            std::memcpy(&v, &bits, n);
        }
    }
    c.pos += n;
}

template <typename T, size_t N> void field(Cursor &c, T (&a)[N]) {
    for (T &v : a)
        field(c, v);
}

template <typename... T> void fields(Cursor &c, T &...v) { (field(c, v), ...); }

void frame_fields(Cursor &c, SnapFrame &f) {
    fields(c, f.cmd, f.sector, f.msb, f.lsb, f.data, f.idx, f.checksum, f.flag);
}

// A slot context: its state, then the same fields as the current context.
void sio_w_mcslot(Cursor &c, SnapFrame &f) {
    field(c, f.state);
    frame_fields(c, f);
}

void sio_snap_emit_pads(Cursor &c, SnapImage &s) {
    fields(c, s.pad_type, s.connected, s.pad_state, s.selected_slot, s.response, s.len, s.idx, s.cmd,
           s.in_config, s.type_req);
}

void sio_snap_emit_mc(Cursor &c, SnapImage &s) {
    fields(c, s.card_state, s.card_slot);
    frame_fields(c, s.cur);
    for (SnapFrame &f : s.slots)
        sio_w_mcslot(c, f);
    field(c, s.active_device);
}

void sio_snap_emit_fsm_pace(Cursor &c, SnapImage &s) {
    fields(c, s.timing, s.shift_active, s.shift_byte, s.shift_left, s.tx_buffered, s.tx_buffer, s.shift_en,
           s.buffer_en, s.pending_ack, s.ack_left, s.pending_en, s.bus_owner, s.bus_idx, s.irq_pending,
           s.countdown, s.visible_reads);
}

void sio_snap_emit(Cursor &c, SnapImage &s) {
    fields(c, s.tx, s.rx, s.stat, s.mode, s.ctrl, s.baud);
    sio_snap_emit_pads(c, s);
    sio_snap_emit_mc(c, s);
    sio_snap_emit_fsm_pace(c, s);
    fields(c, s.irq_source, s.irq_slot, s.irq_delay, s.irq_mc_state, s.irq_byte_seq, s.rumble_map,
           s.rumble_small, s.rumble_large, s.jog_last, s.jog_cmd, s.locked, s.analog_device);
}

u32 emitted_length() {
    SnapImage s{};
    Cursor c{nullptr, nullptr, 0, 0};
    sio_snap_emit(c, s);
    return c.pos;
}

bool accepted_length(u32 n) { return n == kLen || n == kLenNoLock || n == kLenNoJog || n == kLenNoRumble; }

// The live fields and the record's, paired once for both directions.
template <typename L, typename S> void pair(bool restore, L &live, S &snap) {
    if (restore)
        live = L(snap);
    else
        snap = S(live);
}

void sync_frame(bool restore, McFrame &f, SnapFrame &s) {
    pair(restore, f.state, s.state);
    pair(restore, f.cmd, s.cmd);
    pair(restore, f.sector, s.sector);
    pair(restore, f.msb, s.msb);
    pair(restore, f.lsb, s.lsb);
    if (restore)
        std::memcpy(f.data, s.data, 128);
    else
        std::memcpy(s.data, f.data, 128);
    pair(restore, f.data_idx, s.idx);
    pair(restore, f.checksum, s.checksum);
    pair(restore, f.flag, s.flag);
}

// Everything but the controller's motor tail, which the older layouts lack.
void sync(bool restore, SnapImage &s) {
    SioPort &p = g_sio_port;
    SioPad &pad = g_sio_pad;
    SioCard &card = g_sio_card;
    pair(restore, p.tx_data, s.tx);
    pair(restore, p.rx_data, s.rx);
    pair(restore, p.stat, s.stat);
    pair(restore, p.mode, s.mode);
    pair(restore, p.ctrl, s.ctrl);
    pair(restore, p.baud, s.baud);
    pair(restore, pad.type, s.pad_type);
    pair(restore, pad.connected, s.connected);
    pair(restore, pad.state, s.pad_state);
    pair(restore, p.selected_slot, s.selected_slot);
    if (restore)
        std::memcpy(pad.response, s.response, 8);
    else
        std::memcpy(s.response, pad.response, 8);
    pair(restore, pad.len, s.len);
    pair(restore, pad.idx, s.idx);
    pair(restore, pad.cmd, s.cmd);
    pair(restore, pad.in_config, s.in_config);
    pair(restore, pad.type_req, s.type_req);
    sync_frame(restore, card.cur, s.cur);
    pair(restore, card.slot, s.card_slot);
    sync_frame(restore, card.slots[0], s.slots[0]);
    sync_frame(restore, card.slots[1], s.slots[1]);
    pair(restore, p.active_device, s.active_device);
    pair(restore, g_sio_timing_active, s.timing);
    pair(restore, p.shift_active, s.shift_active);
    pair(restore, p.shift_byte, s.shift_byte);
    pair(restore, p.shift_remaining, s.shift_left);
    pair(restore, p.tx_buffered, s.tx_buffered);
    pair(restore, p.tx_buffer, s.tx_buffer);
    pair(restore, p.shift_ack_irq_en, s.shift_en);
    pair(restore, p.tx_buffer_ack_irq_en, s.buffer_en);
    pair(restore, p.pending_ack, s.pending_ack);
    pair(restore, p.ack_remaining, s.ack_left);
    pair(restore, p.pending_ack_irq_en, s.pending_en);
    pair(restore, p.bus_owner, s.bus_owner);
    pair(restore, p.bus_byte_index, s.bus_idx);
    pair(restore, p.irq_pending, s.irq_pending);
    pair(restore, p.irq_countdown, s.countdown);
    pair(restore, p.ack_visible_reads, s.visible_reads);
    pair(restore, p.irq_source, s.irq_source);
    pair(restore, p.irq_slot, s.irq_slot);
    pair(restore, p.irq_delay, s.irq_delay);
    pair(restore, p.irq_mc_state, s.irq_mc_state);
    pair(restore, p.irq_byte_seq, s.irq_byte_seq);
}

void capture(SnapImage &s) {
    const SioPad &pad = g_sio_pad;
    sync(false, s);
    s.card_state = s.cur.state;
    std::memcpy(s.rumble_map, pad.rumble_map, 6);
    s.rumble_small = pad.rumble_small;
    s.rumble_large = pad.rumble_large;
    s.jog_last = u8(pad.jog_last);
    s.jog_cmd = pad.jog_cmd;
    s.locked = pad.locked;
    s.analog_device = pad.analog_device;
}

// A card context the protocol can step from: a known state, a data index inside the frame, and
// the command that state belongs to.
bool frame_ok(const SnapFrame &f) {
    if (f.state > 22 || f.idx > 128) return false;
    if ((f.state == 10 || f.state == 14) && f.idx >= 128) return false;
    const bool r = f.cmd == 'R', w = f.cmd == 'W', s = f.cmd == 'S';
    if (f.state >= 2 && f.state <= 3) return r || w || s;
    if (f.state >= 4 && f.state <= 5) return r || w; // the sector address: Identify goes from 3 to 19
    if (f.state >= 6 && f.state <= 12) return r;
    if (f.state >= 13 && f.state <= 18) return w;
    if (f.state >= 19) return s;
    return true;
}

bool flag_ok(u32 v) { return v <= 1; }

bool image_ok(const SnapImage &s) {
    if (s.pad_type > 3 || (s.connected & ~1u) || s.pad_state > 2 || s.selected_slot > 1) return false;
    if (s.type_req < -1 || s.type_req > 3) return false;
    if (s.len <= 8 && s.idx > s.len) return false;
    if (s.card_slot > 1 || s.active_device > 2 || s.bus_owner > 3) return false;
    if (!frame_ok(s.cur) || !frame_ok(s.slots[0]) || !frame_ok(s.slots[1])) return false;
    if (!flag_ok(s.timing) || !flag_ok(s.shift_active) || !flag_ok(s.tx_buffered) || !flag_ok(s.shift_en) ||
        !flag_ok(s.buffer_en) || !flag_ok(s.pending_ack) || !flag_ok(s.pending_en) || !flag_ok(s.irq_pending))
        return false;
    if (s.shift_left > u32(kByteCycles) || s.ack_left > u32(kImmediateAck)) return false;
    if (s.countdown > u32(INT_MAX) || s.visible_reads > u32(kAckVisibleReads)) return false;
    if (s.tx_buffered && !s.shift_active) return false; // a byte waits only behind one in flight
    if ((s.shift_active || s.pending_ack) && !s.timing) return false;
    return true;
}

bool parse(const u8 *data, u32 length, SnapImage &s) {
    if (!data || !accepted_length(length)) return false;
    capture(s); // fields a shorter record lacks start from the running values
    Cursor c{nullptr, data, 0, length};
    sio_snap_emit(c, s);
    s.cur.state = s.card_state;
    return image_ok(s);
}

void commit(SnapImage &s, u32 length) {
    SioPort &p = g_sio_port;
    SioPad &pad = g_sio_pad;
    sync(true, s);
    pad.active_logical = p.selected_slot <= 1 ? p.selected_slot : -1;
    if (pad.len > 8) pad_go_idle();
    p.trace_seq = s.irq_byte_seq;

    static const u8 kOldRumbleMap[6] = {0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF};
    if (length == kLenNoRumble) {
        std::memcpy(pad.rumble_map, kOldRumbleMap, 6);
        pad.rumble_small = pad.rumble_large = 0;
    } else {
        std::memcpy(pad.rumble_map, s.rumble_map, 6);
        pad.rumble_small = s.rumble_small;
        pad.rumble_large = s.rumble_large;
    }
    if (length >= kLenNoLock) {
        pad.jog_last = i8(s.jog_last);
        pad.jog_cmd = s.jog_cmd;
    } else {
        pad.jog_last = 0;
        pad.jog_cmd = pad.jog_strength = 0;
    }
    if (length == kLen) {
        pad.locked = s.locked != 0;
        pad.analog_device = s.analog_device == 2 ? 2 : 1;
    } else {
        pad.locked = 0;
        pad.analog_device = pad.type == 2 ? 2 : 1;
    }
}

} // namespace

extern "C" {

u32 sio_snapshot_bytes(void) { return emitted_length(); }

void sio_snapshot_write(u8 *buffer) {
    if (!buffer) return;
    psx_timeline_sync(PSX_TL_SIO);
    SnapImage s{};
    capture(s);
    Cursor c{buffer, nullptr, 0, kLen};
    sio_snap_emit(c, s);
}

int sio_snapshot_validate(const u8 *data, u32 length) {
    SnapImage s{};
    return parse(data, length, s) ? 1 : 0;
}

int sio_snapshot_read(const u8 *data, u32 length) {
    SnapImage s{};
    if (!parse(data, length, s)) return 0;
    psx_timeline_touch(PSX_TL_SIO);
    commit(s, length);
    sio_note_card_activity();
    return 1;
}

void sio_snapshot_section_ends(u32 out[5]) {
    if (out) std::memcpy(out, kSectionEnds, sizeof kSectionEnds);
}

} // extern "C"
