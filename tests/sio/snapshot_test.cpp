// The port's snapshot: its layout at the documented offsets, the older lengths, a card write
// saved halfway and finished after the restore, and damaged records refused whole.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "sio.h"
#include "sio_driver.h"

using namespace siotest;

namespace {

class Snapshot : public PortFixture {
  protected:
    static std::vector<u8> take() {
        std::vector<u8> s(sio_snapshot_bytes());
        sio_snapshot_write(s.data());
        return s;
    }
    static u32 u32_at(const std::vector<u8> &s, size_t off) {
        return u32(s[off]) | u32(s[off + 1]) << 8 | u32(s[off + 2]) << 16 | u32(s[off + 3]) << 24;
    }
};

TEST_F(Snapshot, LengthsAndSectionEnds) {
    EXPECT_EQ(sio_snapshot_bytes(), 549u);
    u32 ends[5];
    sio_snapshot_section_ends(ends);
    EXPECT_EQ(std::vector<u32>(ends, ends + 5), (std::vector<u32>{10, 34, 471, 529, 549}));
    const auto s = take();
    for (u32 n = 0; n <= 600; ++n) {
        const bool ok = n == 549 || n == 547 || n == 545 || n == 537;
        std::vector<u8> buf(s);
        buf.resize(std::max<size_t>(n, 1));
        EXPECT_EQ(sio_snapshot_validate(buf.data(), n), ok ? 1 : 0) << n;
        EXPECT_EQ(sio_snapshot_read(buf.data(), n), ok ? 1 : 0) << n;
    }
    EXPECT_EQ(sio_snapshot_read(nullptr, 549), 0);
}

// Fields land at the offsets of the layout, little-endian.
TEST_F(Snapshot, LayoutOffsets) {
    sio_set_pad_type(0, 2, 0x80, 0x80, 0x80, 0x80);
    select(0);
    exchange({0x81, 'R', 0, 0, 0x01, 0x02, 0, 0, 0, 0, 0});
    sio_write(kData, 0x00); // a byte in the shifter
    const auto s = take();
    EXPECT_EQ(s[0], 0x00) << "sent byte";
    EXPECT_EQ(s[2] | s[3] << 8, sio_peek_stat());
    EXPECT_EQ(s[6] | s[7] << 8, sio_peek_ctrl());
    EXPECT_EQ(s[10], 2) << "JogCon";
    EXPECT_EQ(s[11], 1) << "connected";
    EXPECT_EQ(u32_at(s, 34), 10u) << "card state";
    EXPECT_EQ(s[42], 'R');
    EXPECT_EQ(s[43] | s[44] << 8, 0x0102) << "frame";
    EXPECT_EQ(s[45], 0x01);
    EXPECT_EQ(s[46], 0x02);
    EXPECT_EQ(u32_at(s, 175), 1u) << "data index";
    EXPECT_EQ(s[180], 0x08) << "FLAG";
    EXPECT_EQ(s[181 + 142], 0x08) << "slot 0 context FLAG";
    EXPECT_EQ(u32_at(s, 467), 2u) << "the card owns the exchange";
    EXPECT_EQ(u32_at(s, 471), 1u) << "timing active";
    EXPECT_EQ(u32_at(s, 475), 1u) << "byte in the shifter";
    EXPECT_EQ(u32_at(s, 480), 1088u) << "shifter cycles left";
    EXPECT_EQ(u32_at(s, 509), 1u) << "bus owner: card";
    EXPECT_EQ(s[531], 170) << "interrupt delay";
    EXPECT_EQ(std::vector<u8>(s.begin() + 537, s.begin() + 543), std::vector<u8>(6, 0xFF)) << "rumble map";
    EXPECT_EQ(s[548], 2) << "analog device";
    deselect();
}

// A save interrupted halfway by a snapshot: restored into a reset port, the rest of the bytes
// finish the same write, with the same answers and the same file.
TEST_F(Snapshot, CardWriteTakenMidwayFinishesAfterRestore) {
    std::vector<u8> data(128);
    for (int i = 0; i < 128; ++i)
        data[i] = u8(0xA0 ^ i);
    const auto bytes = card_write_bytes(0x2A0, data.data());
    const size_t cut = 70;
    select(0);
    exchange({bytes.begin(), bytes.begin() + cut});
    const auto snap = take();
    const auto straight = values(exchange({bytes.begin() + cut, bytes.end()}));
    deselect();
    EXPECT_EQ(straight.back(), 'G');

    reset_port(); // everything the snapshot carries is lost, then restored
    ASSERT_EQ(memcard_write_sector(0, 0x2A0, std::vector<u8>(128, 0).data()), 0);
    memcard_flush(0); // the file forgets the first write
    ASSERT_EQ(memcard_last_flush_result(0), 0);
    ASSERT_EQ(sio_snapshot_read(snap.data(), u32(snap.size())), 1);
    select(0); // the driver's own copy of the control word; the port sees no edge
    const auto restored = values(exchange({bytes.begin() + cut, bytes.end()}));
    deselect();
    EXPECT_EQ(hex(restored), hex(straight));
    std::ifstream f(dir_.path() / "card1.mcd", std::ios::binary);
    std::vector<u8> frame(128);
    f.seekg(0x2A0 * 128);
    f.read(reinterpret_cast<char *>(frame.data()), 128);
    EXPECT_EQ(frame, data);
}

// The oldest layout has no rumble map: small motor from parameter byte 0, large from byte 1.
TEST_F(Snapshot, OldestLayoutMapsBothMotors) {
    sio_set_pad_analog(0, 1, 0x80, 0x80, 0x80, 0x80);
    auto s = take();
    ASSERT_EQ(sio_snapshot_read(s.data(), 537), 1);
    select(0);
    exchange({0x01, 0x42, 0x00, 0x5E, 0x6F, 0, 0, 0, 0});
    deselect();
    u8 small = 0, large = 0;
    EXPECT_EQ(sio_get_pad_rumble(0, &small, &large), 0x5E);
    EXPECT_EQ(large, 0x6F);
}

TEST_F(Snapshot, ResponseLengthBeyondEightLeavesTheExchangeIdle) {
    select(0);
    exchange({0x01, 0x42}); // the controller is mid-response
    auto s = take();
    s[28] = 9;
    s[29] = 9;
    ASSERT_EQ(sio_snapshot_read(s.data(), u32(s.size())), 1);
    EXPECT_EQ(u32_at(take(), 12), 0u) << "controller state idle";
    EXPECT_EQ(take()[28], 0) << "length cleared";
    deselect();
}

struct Damage {
    const char *name;
    size_t offset;
    std::vector<u8> bytes;
};

// Damaged records are refused and change nothing.
TEST_F(Snapshot, DamagedRecordsAreRefusedWhole) {
    select(0);
    exchange({0x81, 'R', 0, 0, 0, 5, 0, 0, 0, 0, 0, 0});
    const auto good = take();
    const Damage cases[] = {
        {"data index beyond the frame", 175, {200, 0, 0, 0}},
        {"data index at the end while still sending data", 175, {128, 0, 0, 0}},
        {"unknown card state", 34, {23, 0, 0, 0}},
        {"card state that belongs to another command", 42, {'W'}},
        {"Identify at a sector address, which it never reaches", 34, {4, 0, 0, 0, 0, 0, 0, 0, 'S'}},
        {"card slot 2", 38, {2, 0, 0, 0}},
        {"slot context data index", 181 + 137, {129, 0, 0, 0}},
        {"controller type 4", 10, {4}},
        {"controller state 3", 12, {3, 0, 0, 0}},
        {"response index past its length", 29, {5}},
        {"requested type 9", 32, {9, 0}},
        {"device 3", 467, {3, 0, 0, 0}},
        {"shifter time beyond a byte", 480, {0x41, 0x04, 0, 0}},
        {"waiting byte without one in the shifter", 484, {1, 0, 0, 0}},
        {"visible reads 3", 525, {3, 0, 0, 0}},
    };
    for (const Damage &d : cases) {
        SCOPED_TRACE(d.name);
        std::vector<u8> bad(good);
        std::memcpy(bad.data() + d.offset, d.bytes.data(), d.bytes.size());
        EXPECT_EQ(sio_snapshot_validate(bad.data(), u32(bad.size())), 0);
        EXPECT_EQ(sio_snapshot_read(bad.data(), u32(bad.size())), 0);
        EXPECT_EQ(take(), good);
    }
    deselect();
}

} // namespace
