// Drives serial port 0 the way a guest driver does, through its registers, one guest cycle at a
// time, and records for every byte the answer, whether the device acknowledged, and the cycles
// (after the write) at which the answer, the acknowledge and interrupt 7 appeared.
#ifndef PSX_TESTS_SIO_DRIVER_H
#define PSX_TESTS_SIO_DRIVER_H

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sio.h"
#include "support/temp_dir.h"

namespace siotest {

constexpr u32 kData = 0x1F801040, kStat = 0x1F801044, kMode = 0x1F801048, kCtrl = 0x1F80104A,
              kBaud = 0x1F80104E;
constexpr u16 kTxEn = 0x0001, kSelect = 0x0002, kAckBit = 0x0010, kReset = 0x0040, kAckIrq = 0x1000,
              kSlot2 = 0x2000;
constexpr u32 kNever = 0xFFFFFFFFu;

struct Answer {
    u8 value;
    bool ack;
    u32 rx_at;  // cycle the answer was in the data register (status bit 1)
    u32 ack_at; // cycle status bit 7 rose, or kNever
    u32 irq_at; // cycle I_STAT bit 7 rose, or kNever
};

// A fresh port, controller and card protocol; I_STAT and I_MASK cleared.
void reset_port();

void select(int slot, bool ack_irq = true); // TXEN, select, slot bit, acknowledge interrupt enable
void deselect();

// Sends one byte and runs guest time until the port is quiet again; acknowledges an interrupt
// the way a driver does (I_STAT bit 7 and control bit 4).
Answer send(u8 byte);
std::vector<Answer> exchange(const std::vector<u8> &bytes);
std::vector<u8> values(const std::vector<Answer> &answers);
std::vector<bool> acks(const std::vector<Answer> &answers);

void run_cycles(u32 cycles); // guest time without a byte

// The bytes of a card read or write exchange of one frame.
std::vector<u8> card_read_bytes(u16 frame);
std::vector<u8> card_write_bytes(u16 frame, const u8 data[128], int checksum_delta = 0);
u8 frame_checksum(u16 frame, const u8 data[128]);

std::string hex(const std::vector<u8> &bytes);

// The newest record of the card transaction ring.
const PsxSioTxnRecord &last_txn();

// A fresh port with the pad plugged in and both cards blank in a folder of the test's own.
class PortFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        reset_port();
        memcard_set_extension_codec(nullptr, nullptr);
        memcard_init(dir_.path().c_str());
        sio_connect_pad(0);
    }
    testsupport::TempDir dir_;
};

} // namespace siotest

#endif
