// Register sessions: the bytes a guest writes, the first response and its INT type, and the
// second response with the cycle it comes due, for every command of the drive, with and without a
// disc; then the queue, cancellation, the interrupt line's presentation rule, the FIFOs and the
// register decode. Expected bytes are hand-computed from the command table and the test disc's
// manifest (3 tracks, lead-out 399, track 2 at 254, track 3 at 369, serial SLES-01234).
#include <cstring>

#include "cdrom_test_support.h"
#include "core/memory.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;

struct Step {
    u8 cmd;
    Bytes params;
    u8 first_type;
    Bytes first;
    u8 second_type; // 0: no second response within 40,000,000 cycles
    u32 due;        // cycles after the command
    Bytes second;
};

struct Session {
    const char *name;
    const char *disc; // "" for no disc
    std::vector<Step> steps;
};

const Session kSessions[] = {
    {"getstat", "drive", {{0x01, {}, 3, {0x02}, 0, 0, {}}}},
    {"setloc valid, invalid and short",
     "drive",
     {{0x02, {0x00, 0x02, 0x00}, 3, {0x02}, 0, 0, {}},
      {0x02, {0x99, 0x59, 0x74}, 3, {0x02}, 0, 0, {}},
      {0x02, {0x00, 0x60, 0x00}, 5, {0x03, 0x10}, 0, 0, {}},
      {0x02, {0x0A, 0x00, 0x00}, 5, {0x03, 0x10}, 0, 0, {}},
      {0x02, {0x00, 0x02, 0x75}, 5, {0x03, 0x10}, 0, 0, {}},
      {0x02, {0x00, 0x02}, 3, {0x02}, 0, 0, {}}}},
    {"init", "drive", {{0x0A, {}, 3, {0x02}, 2, 131072, {0x02}}}},
    {"motor on while on, stop, motor on",
     "drive",
     {{0x07, {}, 5, {0x03, 0x20}, 0, 0, {}},
      {0x08, {}, 3, {0x02}, 2, 30000, {0x00}},
      {0x07, {}, 3, {0x00}, 2, 30000, {0x02}}}},
    {"pause idle", "drive", {{0x09, {}, 3, {0x02}, 2, 5000, {0x02}}}},
    {"getid", "drive", {{0x1A, {}, 3, {0x02}, 2, 33868, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}}}},
    {"getid on a disc without a known region",
     "plain",
     {{0x1A, {}, 3, {0x02}, 2, 33868, {0x02, 0, 0x20, 0, 0, 0, 0, 0}}}},
    {"readtoc", "drive", {{0x1E, {}, 3, {0x02}, 2, 30000000, {0x02}}}},
    {"gettn and gettd",
     "drive",
     {{0x13, {}, 3, {0x02, 0x01, 0x03}, 0, 0, {}},
      {0x14, {}, 3, {0x02, 0x00, 0x07}, 0, 0, {}},
      {0x14, {0x00}, 3, {0x02, 0x00, 0x07}, 0, 0, {}},
      {0x14, {0xAA}, 3, {0x02, 0x00, 0x07}, 0, 0, {}},
      {0x14, {0x01}, 3, {0x02, 0x00, 0x02}, 0, 0, {}},
      {0x14, {0x02}, 3, {0x02, 0x00, 0x05}, 0, 0, {}},
      {0x14, {0x03}, 3, {0x02, 0x00, 0x06}, 0, 0, {}},
      {0x14, {0x04}, 5, {0x03, 0x10}, 0, 0, {}},
      {0x14, {0x99}, 5, {0x03, 0x10}, 0, 0, {}}}},
    {"setfilter, setmode, getparam",
     "drive",
     {{0x0D, {0x01, 0x02}, 3, {0x02}, 0, 0, {}},
      {0x0E, {0xA8}, 3, {0x02}, 0, 0, {}},
      {0x0F, {}, 3, {0x02, 0xA8, 0x00, 0x01, 0x02}, 0, 0, {}},
      {0x0D, {0x07}, 3, {0x02}, 0, 0, {}},
      {0x0E, {}, 3, {0x02}, 0, 0, {}},
      {0x0F, {}, 3, {0x02, 0xA8, 0x00, 0x01, 0x02}, 0, 0, {}}}},
    {"mute and demute", "drive", {{0x0B, {}, 3, {0x02}, 0, 0, {}}, {0x0C, {}, 3, {0x02}, 0, 0, {}}}},
    {"test",
     "drive",
     {{0x19, {0x20}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, 0, {}},
      {0x19, {0x04}, 3, {0x02}, 0, 0, {}},
      {0x19, {}, 3, {0x02}, 0, 0, {}}}},
    {"unknown commands",
     "drive",
     {{0x00, {}, 5, {0x03}, 0, 0, {}},
      {0x04, {}, 5, {0x03}, 0, 0, {}},
      {0x05, {}, 5, {0x03}, 0, 0, {}},
      {0x12, {}, 5, {0x03}, 0, 0, {}},
      {0x17, {}, 5, {0x03}, 0, 0, {}},
      {0x18, {}, 5, {0x03}, 0, 0, {}},
      {0x1C, {}, 5, {0x03}, 0, 0, {}},
      {0x1D, {}, 5, {0x03}, 0, 0, {}},
      {0x1F, {}, 5, {0x03}, 0, 0, {}},
      {0xFF, {}, 5, {0x03}, 0, 0, {}}}},
    {"play in the data track, a data track, a missing track",
     "drive",
     {{0x03, {}, 3, {0x82}, 0, 0, {}},
      {0x03, {0x01}, 5, {0x83, 0x10}, 0, 0, {}},
      {0x03, {0x05}, 5, {0x83, 0x10}, 0, 0, {}}}},
    {"seek near, then far",
     "drive",
     {{0x02, {0x00, 0x02, 0x00}, 3, {0x02}, 0, 0, {}},
      {0x15, {}, 3, {0x42}, 2, 2048, {0x22}},
      {0x02, {0x00, 0x04, 0x00}, 3, {0x22}, 0, 0, {}},
      {0x16, {}, 3, {0x62}, 2, 1806336, {0x22}}}},
    {"getloc before any read",
     "drive",
     {{0x10, {}, 3, {0x00, 0x00, 0x00, 0x02, 0, 0, 0, 0}, 0, 0, {}},
      {0x11, {}, 3, {0x01, 0x01, 0, 0, 0, 0, 0, 0}, 0, 0, {}}}},
    {"no disc",
     "",
     {{0x01, {}, 3, {0x10}, 0, 0, {}},
      {0x03, {}, 5, {0x11}, 0, 0, {}},
      {0x06, {}, 5, {0x11}, 0, 0, {}},
      {0x1B, {}, 5, {0x11}, 0, 0, {}},
      {0x15, {}, 5, {0x15}, 0, 0, {}},
      {0x14, {}, 5, {0x11, 0x80}, 0, 0, {}},
      {0x13, {}, 3, {0x10, 0x01, 0x01}, 0, 0, {}},
      {0x0A, {}, 3, {0x10}, 2, 131072, {0x10}},
      {0x1A, {}, 3, {0x10}, 5, 33868, {0x18, 0x80}}}},
};

class DriveRegs : public DriveTest {};

TEST_F(DriveRegs, SessionsGiveEveryResponseAndInterrupt) {
    for (const Session &s : kSessions) {
        power_on(s.disc);
        for (size_t i = 0; i < s.steps.size(); ++i) {
            const Step &st = s.steps[i];
            SCOPED_TRACE(testing::Message()
                         << s.name << ", step " << i << ", command " << std::hex << int(st.cmd));
            bank(0);
            for (u8 p : st.params)
                reg_write(2, p);
            reg_write(1, st.cmd);
            EXPECT_EQ(irq_type(), st.first_type);
            EXPECT_EQ(response(), st.first);
            ack();
            if (!st.second_type) {
                advance(40000000);
                EXPECT_EQ(irq_type(), 0) << "no second response";
                continue;
            }
            // the command also spends time for the SeekL/SeekP second response's 2048 cycles
            advance(st.due - 1);
            EXPECT_EQ(irq_type(), 0) << "one cycle early";
            advance(1);
            EXPECT_EQ(irq_type(), st.second_type);
            EXPECT_EQ(response(), st.second);
            ack();
        }
    }
}

// Play's first response shows stat bit 7 while no audio plays at a data position.
TEST_F(DriveRegs, PlayAtADataPositionSetsPlayingButPlaysNothing) {
    exchange(0x02, {0x00, 0x02, 0x00});
    EXPECT_EQ(exchange(0x03).bytes, Bytes{0x82});
    advance(451584 * 3);
    EXPECT_EQ(irq_type(), 0);
    EXPECT_EQ(exchange(0x11).bytes[0], 0x01) << "GetlocP reports track 1: no CD-DA";
}

// GetlocP after a seek: relative time P and absolute time P + 150 from the same P, the seek's
// target, track 1 index 1 while no CD-DA plays; the relative time is held at 0 before LBA 0.
// Answers worked by hand in BCD.
TEST_F(DriveRegs, GetlocPAfterASeekAnswersTheTargetInBothTimes) {
    const struct {
        u8 seek, m, s, f; // SeekL or SeekP to the BCD target m:s:f
        Bytes answer;
    } cases[] = {
        {0x15, 0x00, 0x02, 0x16, {0x01, 0x01, 0x00, 0x00, 0x16, 0x00, 0x02, 0x16}}, // P = 16
        {0x15, 0x00, 0x02, 0x00, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}}, // P = 0
        {0x16, 0x00, 0x03, 0x74, {0x01, 0x01, 0x00, 0x01, 0x74, 0x00, 0x03, 0x74}}, // P = 149
        {0x15, 0x00, 0x05, 0x33, {0x01, 0x01, 0x00, 0x03, 0x33, 0x00, 0x05, 0x33}}, // P = 258, in track 2
        {0x16, 0x00, 0x07, 0x41, {0x01, 0x01, 0x00, 0x05, 0x41, 0x00, 0x07, 0x41}}, // P = 416, no sector
        {0x15, 0x01, 0x00, 0x05, {0x01, 0x01, 0x00, 0x58, 0x05, 0x01, 0x00, 0x05}}, // P = 4355
        {0x15, 0x00, 0x01, 0x10, {0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x10}}, // P = -65
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << int(c.m) << ":" << int(c.s) << ":" << int(c.f));
        power_on();
        exchange(0x02, {c.m, c.s, c.f});
        EXPECT_EQ(exchange(c.seek).type, 3);
        EXPECT_EQ(wait_irq(4000000), 2) << "the seek completes";
        ack();
        EXPECT_EQ(exchange(0x11).bytes, c.answer);
    }
}

TEST_F(DriveRegs, ACommandWrittenWhileAnInterruptWaitsIsQueued) {
    command(0x01);
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(status() & 0x80, 0);
    command(0x0D, {0x05, 0x06}); // Setfilter, queued with its two parameters
    EXPECT_EQ(status() & 0x88, 0x88) << "queued, and the parameter FIFO is empty again";
    response();
    ack();
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(irq_type(), 3) << "the queued command ran at the acknowledge";
    ack();
    EXPECT_EQ(exchange(0x0F).bytes, (Bytes{0x02, 0x00, 0x00, 0x05, 0x06}));

    // two commands while the flag is set: only the second runs
    command(0x01);
    command(0x19, {0x20});
    command(0x0E, {0x80});
    ack();
    EXPECT_EQ(response(), Bytes{0x02});
    ack();
    EXPECT_EQ(exchange(0x0F).bytes[1], 0x80);
    advance(100000);
    EXPECT_EQ(irq_type(), 0);
}

TEST_F(DriveRegs, AQueuedCommandRunsAtTheNextAdvanceOnceTheFlagClears) {
    command(0x01);
    command(0x13);
    bank(1);
    reg_write(3, 0x07); // clears the flag: the acknowledge itself runs the queue
    EXPECT_EQ(irq_type(), 3);
    EXPECT_EQ(response(), (Bytes{0x02, 0x01, 0x03}));
}

TEST_F(DriveRegs, ANewCommandCancelsTheSecondResponse) {
    exchange(0x0A);
    advance(1000);
    exchange(0x01);
    advance(200000);
    EXPECT_EQ(irq_type(), 0);
}

TEST_F(DriveRegs, TheSecondResponseWaitsForTheFirstAcknowledge) {
    command(0x1A);
    EXPECT_EQ(irq_type(), 3);
    advance(50000);
    EXPECT_EQ(irq_type(), 3) << "INT2 is held while INT3 is unacknowledged";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "nothing to do until the guest acknowledges";
    ack();
    EXPECT_EQ(irq_type(), 2) << "delivered by the acknowledge, which comes after its due cycle";
    EXPECT_EQ(response().size(), 8u);
}

TEST_F(DriveRegs, TheInterruptLineRisesFiveThousandCyclesLaterAndOnlyWhenEnabled) {
    command(0x01);
    bank(1);
    EXPECT_EQ(reg_read(3), 0xE3) << "the flag is visible at once";
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u);
    EXPECT_EQ(cdrom_cycles_to_irq(0), 0xFFFFFFFFu);
    advance(4999);
    EXPECT_EQ(i_stat & 4, 0u);
    advance(1);
    EXPECT_EQ(i_stat & 4, 4u);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 0xFFFFFFFFu) << "raised once per setting";
    i_stat = 0;
    advance(10000);
    EXPECT_EQ(i_stat & 4, 0u);
    ack();

    reg_write(2, 0x18); // the enable bits mask the flag's bits: none of INT3's two
    command(0x01);
    advance(20000);
    EXPECT_EQ(i_stat & 4, 0u) << "a disabled type never reaches the controller";
    EXPECT_EQ(irq_type(), 3);
    ack();
    bank(1);
    reg_write(2, 0x1F);
}

TEST_F(DriveRegs, AcknowledgeWithBit6ClearsTheParameterFifo) {
    bank(0);
    for (int i = 0; i < 17; ++i)
        reg_write(2, u8(i));
    EXPECT_EQ(status() & 0x18, 0x00) << "full: neither empty nor room";
    ack(0x40);
    EXPECT_EQ(status() & 0x18, 0x18);
}

TEST_F(DriveRegs, ResponseAndDataReadsBeyondTheirEndGiveZero) {
    command(0x01);
    EXPECT_EQ(reg_read(1), 0x02);
    EXPECT_EQ(reg_read(1), 0x00);
    EXPECT_EQ(reg_read(2), 0x00);
    EXPECT_EQ(cdrom_dma_read(), 0u);
    EXPECT_EQ(cdrom_read(0x1F801804u), 0u);
    cdrom_write(0x1F801804u, 0x01);
    EXPECT_EQ(status() & 3, 0) << "a write outside the four registers is ignored";
}

TEST_F(DriveRegs, StatusReportsTheBankAndTheFifos) {
    EXPECT_EQ(status(), 0x18) << "bank 0, parameter FIFO empty and not full";
    bank(3);
    EXPECT_EQ(status() & 3, 3);
    bank(0);
    command(0x13);
    EXPECT_EQ(status() & 0x20, 0x20);
}

TEST_F(DriveRegs, SectorWordCountFollowsTheModeAndTheFifo) {
    EXPECT_EQ(cdrom_dma_sector_word_count(), 512u);
    exchange(0x0E, {0x20});
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
}

TEST_F(DriveRegs, PauseWhileReadingWaitsForTheHeadAtItsSpeed) {
    struct Case {
        u8 mode;
        u32 delay;
    } const cases[] = {{0x00, 2249168}, {0x80, 1124584}};
    for (const Case &c : cases) {
        power_on();
        start_read(0, c.mode);
        exchange(0x09);
        advance(c.delay - 1);
        EXPECT_EQ(irq_type(), 0);
        advance(1);
        EXPECT_EQ(irq_type(), 2) << "mode " << int(c.mode);
        EXPECT_EQ(response(), Bytes{0x02}) << "reading bit cleared";
        ack();
    }
}

} // namespace
