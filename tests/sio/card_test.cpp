// The memory card through the port's registers: read, write and identify transcripts with their
// acknowledges and timing, the FLAG byte, end codes for bad checksums and frames beyond the card,
// a write whose publish fails, exchanges cut short, and the transaction records.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform.h"
#include "sio.h"
#include "sio_driver.h"

using namespace siotest;
namespace fs = std::filesystem;

namespace {

std::vector<u8> file_frame(const fs::path &card, u16 frame) {
    std::ifstream f(card, std::ios::binary);
    std::vector<u8> out(128);
    f.seekg(std::streamoff(frame) * 128);
    f.read(reinterpret_cast<char *>(out.data()), 128);
    return out;
}

std::vector<u8> pattern(u8 seed) {
    std::vector<u8> d(128);
    for (int i = 0; i < 128; ++i)
        d[i] = u8(seed + i * 7);
    return d;
}

std::vector<u8> concat(std::vector<u8> a, const std::vector<u8> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class Card : public PortFixture {
  protected:
    void TearDown() override { Velkaroth::platform::set_file_fault_hook(nullptr); }

    static std::vector<Answer> run(const std::vector<u8> &bytes, int slot = 0) {
        select(slot);
        auto a = exchange(bytes);
        deselect();
        return a;
    }
    static std::vector<u8> read_frame(u16 frame, int slot = 0) {
        const auto a = values(run(card_read_bytes(frame), slot));
        return {a.begin() + 10, a.begin() + 138};
    }
    fs::path card1() const { return dir_.path() / "card1.mcd"; }
};

std::vector<bool> acked_but_last(size_t n) {
    std::vector<bool> v(n, true);
    v.back() = false;
    return v;
}

void expect_timing(const std::vector<Answer> &a) {
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].rx_at, 1088u) << "byte " << i;
        EXPECT_EQ(a[i].irq_at, a[i].ack ? 1258u : kNever) << "byte " << i;
    }
}

TEST_F(Card, IdentifyAnswersAndFlag) {
    const auto a = run({0x81, 'S', 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(hex(values(a)), "FF 08 5A 5D 04 00 00 80");
    EXPECT_EQ(acks(a), acked_but_last(8));
    expect_timing(a);
    // A completed write clears FLAG on that slot only.
    const auto d = pattern(1);
    run(card_write_bytes(7, d.data()));
    EXPECT_EQ(hex(values(run({0x81, 'S', 0, 0, 0, 0, 0, 0}))), "FF 00 5A 5D 04 00 00 80");
    EXPECT_EQ(hex(values(run({0x81, 'S', 0, 0, 0, 0, 0, 0}, 1))), "FF 08 5A 5D 04 00 00 80");
}

// Frame 0 of a blank card: "MC", zeros, 0x0E; its checksum cancels to 0.
TEST_F(Card, ReadOfBlankFrameZero) {
    const u32 done = sio_get_mc_read_done();
    const auto a = run(card_read_bytes(0));
    std::vector<u8> frame0(128, 0);
    frame0[0] = 0x4D;
    frame0[1] = 0x43;
    frame0[127] = 0x0E;
    const auto want = concat(concat({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, 0x00, 0x00}, frame0), {0x00, 'G'});
    EXPECT_EQ(hex(values(a)), hex(want));
    EXPECT_EQ(acks(a), acked_but_last(140));
    expect_timing(a);
    EXPECT_EQ(sio_get_mc_read_done(), done + 1);
}

TEST_F(Card, WriteStoresPublishesAndReadsBack) {
    const auto d = pattern(0x30);
    const auto a = run(card_write_bytes(0x123, d.data()));
    const auto want = concat(concat({0xFF, 0x08, 0x5A, 0x5D, 0x00, 0x01, 0x23}, std::vector<u8>(127, 0)),
                             {0x00, 0x5C, 0x5D, 'G'});
    EXPECT_EQ(hex(values(a)), hex(want));
    EXPECT_EQ(acks(a), acked_but_last(138));
    expect_timing(a);
    EXPECT_EQ(file_frame(card1(), 0x123), d) << "on disk before the end code was answered";
    EXPECT_EQ(read_frame(0x123), d);
    EXPECT_EQ(memcard_last_flush_result(0), 0);
}

struct EndCase {
    const char *name;
    u16 frame;
    int checksum_delta;
    u8 end;
};

// Bad checksums and frames beyond the card leave the image as it was.
TEST_F(Card, WriteEndCodes) {
    const EndCase cases[] = {
        {"bad checksum", 0x40, 1, 'N'},
        {"frame 0x400", 0x400, 0, 0xFF},
        {"frame 0x400, bad checksum too", 0x400, 3, 0xFF},
    };
    for (const EndCase &c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = file_frame(card1(), 0x40);
        const auto d = pattern(9);
        EXPECT_EQ(values(run(card_write_bytes(c.frame, d.data(), c.checksum_delta))).back(), c.end);
        EXPECT_EQ(read_frame(0x40), before);
        EXPECT_EQ(file_frame(card1(), 0x40), before);
    }
}

TEST_F(Card, ReadBeyondTheCard) {
    const auto a = values(run(card_read_bytes(0x400)));
    EXPECT_EQ(hex({a.begin() + 8, a.begin() + 10}), "04 00");
    EXPECT_EQ(std::vector<u8>(a.begin() + 10, a.begin() + 138), std::vector<u8>(128, 0xFF));
    EXPECT_EQ(a[138], 0x04) << "checksum of 04 00 and 128 x FF";
    EXPECT_EQ(a[139], 0xFF) << "instead of 'G'";
}

int fail_renames(Velkaroth::platform::FileStep step, const fs::path &) {
    return step == Velkaroth::platform::FileStep::rename ? EACCES : 0;
}

// The image file cannot be replaced: 'N', the old file stays, the new frame lives on in memory
// and a later flush publishes it.
TEST_F(Card, WriteWhoseFileCannotBeReplaced) {
    const auto old = file_frame(card1(), 0x41);
    const auto d = pattern(0x77);
    Velkaroth::platform::set_file_fault_hook(fail_renames);
    EXPECT_EQ(values(run(card_write_bytes(0x41, d.data()))).back(), 'N');
    EXPECT_EQ(memcard_last_flush_result(0), -1);
    EXPECT_EQ(file_frame(card1(), 0x41), old);
    EXPECT_EQ(read_frame(0x41), d);
    EXPECT_NE(std::string(memcard_last_error(0)).find("cannot replace"), std::string::npos);
    Velkaroth::platform::set_file_fault_hook(nullptr);
    memcard_flush_all();
    EXPECT_EQ(memcard_last_flush_result(0), 0);
    EXPECT_EQ(file_frame(card1(), 0x41), d);
}

TEST_F(Card, EmptySlotAndRefusedCommand) {
    const PsxMemcardSlotPath paths[2] = {{nullptr, 1}, {nullptr, 0}};
    memcard_init_slots(dir_.path().c_str(), paths);
    const auto none = run({0x81, 'S', 0}, 1);
    EXPECT_EQ(hex(values(none)), "FF FF FF");
    EXPECT_EQ(acks(none), (std::vector<bool>{false, false, false}));

    const auto refused = run({0x81, 'A', 0});
    EXPECT_EQ(hex(values(refused)), "FF FF FF");
    EXPECT_EQ(acks(refused), (std::vector<bool>{true, false, false}));
    EXPECT_EQ(last_txn().end_kind, 5);
    EXPECT_EQ(sio_get_card_txn_live(), nullptr);
}

// Select dropped mid-read: the exchange is over, counted as abandoned, and the slot's FLAG kept.
TEST_F(Card, DeselectMidExchange) {
    const auto d = pattern(2);
    run(card_write_bytes(9, d.data()));
    const u32 aborts = sio_get_mc_abort_count();
    select(0);
    exchange({0x81, 'R', 0, 0, 0, 9, 0});
    EXPECT_EQ(sio_card_protocol_active(), 1);
    deselect();
    EXPECT_EQ(sio_card_protocol_active(), 0);
    EXPECT_EQ(sio_get_mc_abort_count(), aborts + 1);
    const PsxSioTxnRecord &r = last_txn();
    EXPECT_EQ(r.end_kind, 6);
    EXPECT_EQ(r.command, 'R');
    EXPECT_EQ(r.frame, 9);
    EXPECT_EQ(r.length, 7);
    EXPECT_EQ(hex(values(run({0x81, 'S', 0, 0, 0, 0, 0, 0}))), "FF 00 5A 5D 04 00 00 80");
}

TEST_F(Card, CompletedReadIsRecorded) {
    run(card_read_bytes(3));
    const PsxSioTxnRecord &r = last_txn();
    EXPECT_EQ(r.end_kind, 1);
    EXPECT_EQ(r.command, 'R');
    EXPECT_EQ(r.frame, 3);
    EXPECT_EQ(r.length, 140);
    EXPECT_EQ(r.address_acks, 1);
    EXPECT_EQ(r.sent[1], 'R');
    EXPECT_EQ(r.answers[139], 'G');
    EXPECT_EQ(r.last_byte - r.first_byte, 139u);
}

// A controller address byte that meets a card exchange with no device on the bus suspends the
// exchange into its slot's context; a later byte on the same slot resumes it where it stopped.
// Only a restored state puts the port there, so both moments are set up through snapshots.
TEST_F(Card, ExchangeSuspendedAndResumedAroundPadBytes) {
    sio_set_pad_state(0xFFF7);
    const auto d = pattern(0x10);
    ASSERT_EQ(memcard_write_sector(0, 0x22, d.data()), 0);
    select(0);
    exchange({0x81, 'R', 0, 0, 0, 0x22, 0, 0, 0, 0, 0, 0, 0}); // into the data, three bytes answered
    std::vector<u8> snap(sio_snapshot_bytes());
    const auto with_device = [&](u8 device) {
        sio_snapshot_write(snap.data());
        snap[467] = device; // active_device, low byte
        ASSERT_EQ(sio_snapshot_read(snap.data(), u32(snap.size())), 1);
    };
    with_device(0);
    const auto pad = values(exchange({0x01, 0x42, 0, 0, 0}));
    EXPECT_EQ(hex(pad), "FF 41 5A F7 FF");
    EXPECT_EQ(sio_card_protocol_active(), 1) << "the read waits in its slot's context";
    with_device(0);
    const auto rest = values(exchange(std::vector<u8>(128 - 3 + 2, 0)));
    deselect();
    EXPECT_EQ(hex({rest.begin(), rest.begin() + 125}), hex({d.begin() + 3, d.end()}));
    EXPECT_EQ(rest[125], frame_checksum(0x22, d.data()));
    EXPECT_EQ(rest[126], 'G');
}

} // namespace
