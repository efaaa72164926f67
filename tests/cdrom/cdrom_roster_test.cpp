// Start-up, the disc roster and swaps through the lid sequence, and the resident shortcuts that
// complete a read, or feed one sector, from bytes a mod already holds.
#include "cdrom_test_support.h"
#include "state.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;

class DriveRoster : public DriveTest {
  protected:
    void TearDown() override {
        cdrom_disc_roster_set(nullptr, 0, 0);
        savestate_set_disc_scope(0);
        DriveTest::TearDown();
    }
};

// Waits out the lid: the open report, then the two seconds until it closes.
void through_the_lid() {
    EXPECT_EQ(irq_type(), 5);
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
    ack();
    advance(67737600);
    exchange(0x01);
}

TEST_F(DriveRoster, ARefusedEntryKeepsEveryDiscsNumber) {
    const std::string longp(1024, 'x');
    std::vector<std::string> p;
    for (int i = 0; i < 10; ++i)
        p.push_back("disc" + std::to_string(i + 1) + ".cue");
    p[2] = longp;
    std::vector<const char *> ptrs;
    for (const std::string &s : p)
        ptrs.push_back(s.c_str());
    ptrs[5] = nullptr;
    testing::internal::CaptureStderr();
    EXPECT_EQ(cdrom_disc_roster_set(ptrs.data(), 10, 4), 6) << "eight examined, two refused";
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("disc 3 of the roster is refused"), std::string::npos) << log;
    EXPECT_NE(log.find("disc 6 of the roster is refused"), std::string::npos) << log;
    EXPECT_EQ(cdrom_disc_roster_count(), 8);
    EXPECT_EQ(cdrom_disc_selected(), 4);
    EXPECT_EQ(cdrom_disc_roster_path(0), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(9), nullptr);
    EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
    EXPECT_STREQ(cdrom_disc_roster_path(4), "disc4.cue")
        << "the discs after a refused one keep their numbers";
    EXPECT_STREQ(cdrom_disc_roster_path(8), "disc8.cue");
    EXPECT_EQ(cdrom_disc_select(3), 0) << "a refused entry cannot be selected";
    EXPECT_TRUE(cdrom_has_disc()) << "and nothing happened";
    const std::string ok(1023, 'y');
    const char *one[] = {ok.c_str()};
    EXPECT_EQ(cdrom_disc_roster_set(one, 1, 0), 1) << "1,023 bytes fit";
}

TEST_F(DriveRoster, ASwapGoesThroughTheLidToTheOtherDisc) {
    const std::string a = disc_path("drive"), b = disc_path("other");
    const char *paths[] = {a.c_str(), b.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    EXPECT_EQ(cdrom_mounted_sector_count(), drive_disc().leadout);
    EXPECT_EQ(cdrom_mounted_track_count(), 3);
    ASSERT_EQ(cdrom_disc_select(2), 1);
    EXPECT_EQ(cdrom_disc_selected(), 2);
    EXPECT_STREQ(savestate_disc_scope(), "_disc2");
    EXPECT_EQ(cdrom_get_setloc_lba(), -1);
    through_the_lid();
    exchange(0x1A);
    advance(33868);
    EXPECT_EQ(response(), (Bytes{0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'})) << "the other disc's region";
    ack();
    start_read(21, 0x80);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    request(0x80);
    EXPECT_EQ(read_data(2048), lba_sector(21)) << "OTHER.BIN";
    EXPECT_EQ(cdrom_mounted_sector_count(), 30u);
}

TEST_F(DriveRoster, ASelectThatCannotOpenLeavesNoDisc) {
    const std::string a = disc_path("drive");
    const char *paths[] = {a.c_str(), "/nonexistent/disc2.cue"};
    cdrom_disc_roster_set(paths, 2, 1);
    EXPECT_EQ(cdrom_disc_select(2), 0);
    EXPECT_EQ(cdrom_disc_selected(), 0);
    through_the_lid();
    EXPECT_FALSE(cdrom_has_disc());
    EXPECT_EQ(exchange(0x01).bytes, Bytes{0x10});
}

TEST_F(DriveRoster, ARosterOfOneDiscHasNoSaveStateScope) {
    savestate_set_disc_scope(5);
    const std::string a = disc_path("drive");
    const char *paths[] = {a.c_str()};
    cdrom_disc_roster_set(paths, 1, 1);
    ASSERT_EQ(cdrom_disc_select(1), 1);
    EXPECT_STREQ(savestate_disc_scope(), "");
}

int s_copies;
int count_copy(void *) { return ++s_copies; }
int refuse_copy(void *) { return 0; }

// ReadN at lba in mode, its INT3 acknowledged, no sector read yet.
void quiet_readn(u32 lba, u8 mode) { start_read(lba, mode); }

TEST_F(DriveRoster, AResidentCompletionRefusesUnlessTheDriveIsQuietAndTheBytesMatch) {
    const u32 lba = drive_disc().file_lba;
    const Bytes last = lba_sector(lba + 3);
    struct Case {
        const char *name;
        u8 mode;
        bool unacked;
        int differ; // byte of the offered sector changed, -1 none
        int (*copy)(void *);
    } const cases[] = {
        {"single speed", 0x00, false, -1, count_copy},
        {"filter mode", 0x88, false, -1, count_copy},
        {"INT3 unacknowledged", 0xA0, true, -1, count_copy},
        {"one byte differs", 0xA0, false, 2047, count_copy},
        {"the copy refuses", 0xA0, false, -1, refuse_copy},
    };
    for (const Case &c : cases) {
        power_on();
        exchange(0x0E, {c.mode});
        u8 m[3];
        msf(lba, m);
        exchange(0x02, {m[0], m[1], m[2]});
        if (c.unacked)
            command(0x06);
        else
            exchange(0x06);
        Bytes offered = last;
        if (c.differ >= 0) offered[size_t(c.differ)] ^= 1;
        s_copies = 0;
        EXPECT_EQ(cdrom_resident_complete_read(lba, 4, offered.data(), c.copy, nullptr), 0) << c.name;
        EXPECT_EQ(s_copies, 0) << c.name;
        CdromDebugState st;
        cdrom_debug_snapshot(&st);
        EXPECT_EQ(st.reading, 1u) << c.name << ": the ordinary read goes on";
    }
}

TEST_F(DriveRoster, AResidentCompletionLeavesTheDriveAsAfterTheLastSector) {
    const u32 lba = drive_disc().file_lba;
    const Bytes last = lba_sector(lba + 3);
    quiet_readn(lba, 0xA0);
    s_copies = 0;
    ASSERT_EQ(cdrom_resident_complete_read(lba, 4, last.data(), count_copy, nullptr), 1);
    EXPECT_EQ(s_copies, 1);
    EXPECT_EQ(irq_type(), 0) << "no interrupt";
    EXPECT_EQ(status() & 0x40, 0x40);
    read_data(280);
    EXPECT_EQ(status() & 0x40, 0) << "280 error-correction bytes were left";
    u8 m[3];
    msf(lba + 3, m);
    const Bytes loc = exchange(0x10).bytes;
    EXPECT_EQ(Bytes(loc.begin(), loc.begin() + 4), (Bytes{m[0], m[1], m[2], 0x02}));
    exchange(0x06);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    request(0x00);
    request(0x80);
    msf(lba + 4, m);
    const Bytes whole = read_data(2340);
    EXPECT_EQ(Bytes(whole.begin(), whole.begin() + 3), (Bytes{m[0], m[1], m[2]}))
        << "continues at lba + count";
    EXPECT_EQ(Bytes(whole.begin() + 12, whole.begin() + 12 + 2048), lba_sector(lba + 4));
}

TEST_F(DriveRoster, AResidentFeedDeliversTheNextSectorAtOnce) {
    const u32 lba = drive_disc().file_lba;
    quiet_readn(lba, 0xA0);
    EXPECT_EQ(cdrom_resident_feed_sector(lba + 1, lba_sector(lba + 1).data()), 0) << "not the next sector";
    Bytes wrong = lba_sector(lba);
    wrong[100] ^= 0x80;
    EXPECT_EQ(cdrom_resident_feed_sector(lba, wrong.data()), 0) << "differs from the disc";
    ASSERT_EQ(cdrom_resident_feed_sector(lba, lba_sector(lba).data()), 1);
    EXPECT_EQ(irq_type(), 1);
    response();
    ack();
    request(0x80);
    const Bytes s = read_data(2060);
    EXPECT_EQ(Bytes(s.begin() + 12, s.end()), lba_sector(lba));
    EXPECT_EQ(cdrom_resident_feed_sector(lba + 1, lba_sector(lba + 1).data()), 1)
        << "accepted while the previous sector's error-correction bytes are unread";
    EXPECT_EQ(irq_type(), 1);
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 5000u)
        << "the next sector is timed from the fed one, the line from now";
}

} // namespace
