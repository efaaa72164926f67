/*
 * Drives the port by writing a byte, then stepping guest time one cycle at a time and peeking at
 * status after each step. Selecting stores a control word that sending reuses for its acknowledge,
 * so a control value written around select is overwritten at the next acknowledged byte. The other
 * helpers build card byte sequences and reduce or format results.
 */
#include "sio_driver.h"

#include <cstdio>

#include "core/cycles.h"
#include "core/memory.h"
#include "sio.h"

namespace siotest {

static u16 s_ctrl;

void reset_port() {
    sio_init();
    i_stat = 0;
    i_mask = 0;
    s_ctrl = 0;
}

void select(int slot, bool ack_irq) {
    s_ctrl = u16(kTxEn | kSelect | (ack_irq ? kAckIrq : 0) | (slot ? kSlot2 : 0));
    sio_write(kCtrl, s_ctrl);
}

void deselect() {
    s_ctrl = 0;
    sio_write(kCtrl, 0);
}

static void step() {
    ++psx_cycle_count;
    sio_advance(1);
}

void run_cycles(u32 cycles) {
    for (u32 i = 0; i < cycles; ++i)
        step();
}

Answer send(u8 byte) {
    Answer a{0, false, kNever, kNever, kNever};
    i_stat &= ~0x80u;
    sio_write(kData, byte);
    // Long enough for a waiting byte behind this one; the port is quiet well before.
    for (u32 c = 0; c <= 4000; ++c) {
        if (c) step();
        // Peeking keeps the acknowledge visible; real status reads would use up the two that see
        // it.
        const u16 st = sio_peek_stat();
        if (a.rx_at == kNever && (st & 0x0002)) a.rx_at = c;
        if (a.ack_at == kNever && (st & 0x0080)) a.ack_at = c;
        if (a.irq_at == kNever && (i_stat & 0x80u)) a.irq_at = c;
        // A lone acknowledged byte gives rx_at 1088 and ack_at 1088 + 170 = 1258; a write that
        // starts nothing stops after one step.
        if (c > 0 && !g_sio_timing_active) break;
    }
    // This read clears receive-present; left set, it would make the next byte's rx_at 0.
    a.value = u8(sio_read(kData));
    a.ack = a.ack_at != kNever;
    if (a.ack) {
        i_stat &= ~0x80u;
        sio_write(kCtrl, u16(s_ctrl | kAckBit));
    }
    return a;
}

std::vector<Answer> exchange(const std::vector<u8> &bytes) {
    std::vector<Answer> out;
    for (u8 b : bytes)
        out.push_back(send(b));
    return out;
}

std::vector<u8> values(const std::vector<Answer> &answers) {
    std::vector<u8> v;
    for (const Answer &a : answers)
        v.push_back(a.value);
    return v;
}

std::vector<bool> acks(const std::vector<Answer> &answers) {
    std::vector<bool> v;
    for (const Answer &a : answers)
        v.push_back(a.ack);
    return v;
}

u8 frame_checksum(u16 frame, const u8 data[128]) {
    // Frame 0x2A0 seeds the XOR with 0x02 ^ 0xA0 = 0xA2.
    u8 x = u8((frame >> 8) ^ (frame & 0xFF));
    for (int i = 0; i < 128; ++i)
        x ^= data[i];
    return x;
}

std::vector<u8> card_read_bytes(u16 frame) {
    std::vector<u8> b = {0x81, 'R', 0, 0, u8(frame >> 8), u8(frame)};
    // 6 + 4 + 128 + 2 = 140 bytes.
    b.resize(b.size() + 4 + 128 + 2, 0);
    return b;
}

std::vector<u8> card_write_bytes(u16 frame, const u8 data[128], int checksum_delta) {
    std::vector<u8> b = {0x81, 'W', 0, 0, u8(frame >> 8), u8(frame)};
    b.insert(b.end(), data, data + 128);
    b.push_back(u8(frame_checksum(frame, data) + checksum_delta));
    b.insert(b.end(), {0, 0, 0});
    return b;
}

const PsxSioTxnRecord &last_txn() {
    const PsxSioTxnRecord *ring = nullptr;
    u32 next = 0;
    sio_get_card_txns(&ring, &next, nullptr);
    // The mask wraps next 0 to the last slot, which needs a power-of-two capacity.
    return ring[(next - 1) & (PSX_SIO_TXN_CAP - 1)];
}

std::string hex(const std::vector<u8> &bytes) {
    std::string s;
    char buf[4];
    for (u8 b : bytes) {
        std::snprintf(buf, sizeof buf, "%02X ", b);
        s += buf;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

} // namespace siotest
