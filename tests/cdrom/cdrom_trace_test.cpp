// The drive's diagnostics: ring sequence numbers across a wrap, the command and sector histories,
// timing records and their statistics, read bursts by host frame, the loading query, and the
// bounded copy of the last sector.
#include <string>

#include "cdrom_test_support.h"
#include "debug.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;

class DriveTrace : public DriveTest {
  protected:
    void TearDown() override {
        // The host frame counter is a global that the tests set by hand; it goes back to zero so
        // that the next test does not inherit it.
        s_frame_count = 0;
        DriveTest::TearDown();
    }
};

TEST_F(DriveTrace, ReadersFindTheLiveRecordsOfAWrappedTraceBySequence) {
    cdrom_debug_clear_trace();
    // Each status read leaves one trace record, so this loop writes sequence numbers 0 to 69,999.
    for (int i = 0; i < 70000; ++i)
        status();
    const CdromTraceRecord *ring;
    ASSERT_EQ(cdrom_debug_get_trace(&ring), 70000u);
    // The ring holds 65,536 records, so 70,000 - 65,536 = 4,464 is the oldest still there. A
    // record sits at its sequence number modulo the capacity, and 69,999 has taken the slot of
    // 4,463.
    for (u64 i = 4464; i < 70000; ++i)
        ASSERT_EQ(ring[i % CDROM_TRACE_CAP].seq, i);
    EXPECT_NE(ring[4463 % CDROM_TRACE_CAP].seq, 4463u) << "overwritten";
    EXPECT_EQ(ring[69999 % CDROM_TRACE_CAP].kind, 'R');
    EXPECT_EQ(ring[69999 % CDROM_TRACE_CAP].a, 0x1F801800);
}

TEST_F(DriveTrace, CommandHistoryHoldsTheFirstResponseAndQueuedCommands) {
    cdrom_debug_clear_command_history();
    command(0x19, {0x20});
    // The first command's INT3 has not been acknowledged, so this one is queued and recorded as
    // 'Q' instead of 'C'.
    command(0x01);
    const CdromCommandRecord *h;
    ASSERT_EQ(cdrom_debug_get_command_history(&h), 2u);
    EXPECT_EQ(h[0].kind, 'C');
    EXPECT_EQ(h[0].command, 0x19);
    EXPECT_EQ(h[0].param_count, 1);
    EXPECT_EQ(h[0].params[0], 0x20);
    EXPECT_EQ(h[0].response_count, 4);
    EXPECT_EQ(Bytes(h[0].response, h[0].response + 4), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(h[1].kind, 'Q');
    EXPECT_EQ(h[1].command, 0x01);
}

TEST_F(DriveTrace, SectorHistoryAndTimingRecordsFollowTheStream) {
    cdrom_debug_clear_sector_history();
    cdrom_timing_reset();
    // The total is taken as a base, and the records below are addressed from it, so the test does
    // not depend on where the numbering stands.
    const u64 t0 = cdrom_timing_total();
    const u32 lba = drive_disc().file_lba;
    start_read(lba, 0x80);
    for (int k = 0; k < 3; ++k) {
        // The step equals the double-speed period, so time lands exactly on each sector: the first
        // after two steps, the others after one. Steps of 1,000 would overshoot and the schedule
        // would not be exact.
        ASSERT_EQ(wait_irq(1000000, 225792), 1);
        if (k < 2) ack(); // acknowledged before the line rose
    }
    // An INT1 reaches the interrupt controller 5,000 cycles after it is set. Only the third is
    // left standing that long, hence three armed but one exposed.
    advance(5000); // the last INT1 reaches the controller
    ack();
    const CdromSectorRecord *s;
    ASSERT_EQ(cdrom_debug_get_sector_history(&s), 3u);
    EXPECT_EQ(s[2].lba, i32(lba + 2));
    EXPECT_EQ(s[2].length, 2048);
    EXPECT_EQ(s[2].delivered, 1);
    const Bytes want = lba_sector(lba + 2);
    EXPECT_EQ(Bytes(s[2].data, s[2].data + 128), Bytes(want.begin(), want.begin() + 128));
    ASSERT_EQ(cdrom_timing_total(), t0 + 3);
    CdTimingRecord r;
    // The three new records are t0 to t0 + 2, so this is the last sector's.
    ASSERT_EQ(cdrom_timing_record(t0 + 2, &r), 1);
    EXPECT_EQ(r.lba, i32(lba + 2));
    EXPECT_EQ(r.scheduled, r.start) << "on time";
    EXPECT_EQ(r.flags, CD_TIMING_DATA | CD_TIMING_ARMED | CD_TIMING_EXPOSED);
    EXPECT_EQ(r.exposure - r.arm, 5000u);
    char json[2048];
    cdrom_timing_stats_json(json, sizeof json);
    const std::string j = json;
    EXPECT_NE(
        j.find("\"stream_starts\":1,\"records\":3,\"dropped\":0,\"data_sectors\":3,\"schedule_exact\":3,"),
        std::string::npos)
        << j;
    EXPECT_NE(j.find("\"irq_armed\":3,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"intc_exposed\":1,\"exposure_delay_avg\":5000,\"exposure_delay_max\":5000,"),
              std::string::npos)
        << j;
    EXPECT_EQ(cdrom_timing_record(~0ull, &r), 0);
    EXPECT_EQ(cdrom_timing_record(t0 + 3, &r), 0) << "not written yet";
}

TEST_F(DriveTrace, ATimingRecordMoreThanTheRingBehindIsGone) {
    cdrom_set_speed_for_test(0);
    // 564,480 / 4096 is raised to the floor of 500 cycles, so each advance below can bring one
    // sector and 4,200 of them outrun the ring.
    cdrom_set_instant_rate(4096);
    start_read(drive_disc().file_lba, 0x80);
    const u64 t0 = cdrom_timing_total();
    testing::internal::CaptureStderr(); // the stream runs past the disc's end
    for (int i = 0; i < 4200; ++i) {
        advance(500);
        // Without the acknowledge the stream would stop to wait for the guest, and too few records
        // would be written.
        if (irq_type()) ack();
    }
    testing::internal::GetCapturedStderr();
    const u64 total = cdrom_timing_total();
    // This puts total - 4097 after t0, so that record was written by this very stream and can be
    // missing only because it was overwritten.
    ASSERT_GT(total, t0 + 4097);
    CdTimingRecord r;
    // The ring keeps the newest 4,096 records: total - 4096 is the oldest that can be read, and
    // the one before it is gone.
    EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
    EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
}

TEST_F(DriveTrace, BurstsSplitAfterThirtyQuietFramesAndTellTheHostItIsLoading) {
    const u32 bursts0 = cdrom_get_burst_total();
    s_frame_count = 1000;
    start_read(drive_disc().file_lba, 0x80);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    // Pause stops the stream, so no further sector arrives while the frame counter is moved by
    // hand.
    exchange(0x09);
    s_frame_count = 1030;
    exchange(0x06);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    exchange(0x09);
    EXPECT_EQ(cdrom_get_burst_total(), bursts0 + 1) << "30 frames later the burst goes on";
    // The last sector came in frame 1030: 1061 is 31 frames later and no longer loading, 1060 is
    // 30 and still is.
    s_frame_count = 1061;
    EXPECT_FALSE(cdrom_load_in_progress());
    s_frame_count = 1060;
    EXPECT_TRUE(cdrom_load_in_progress()) << "for 30 frames after the last sector";
    s_frame_count = 1061;
    exchange(0x06);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    EXPECT_EQ(cdrom_get_burst_total(), bursts0 + 2) << "31 frames later a new one starts";
    CdromBurst b[2];
    // The newest burst comes first. The older one spans frames 1000 to 1030 and holds the two
    // sectors read there.
    ASSERT_EQ(cdrom_get_bursts(b, 2), 2u);
    EXPECT_EQ(b[0].first_frame, 1061u);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[1].first_frame, 1000u);
    EXPECT_EQ(b[1].last_frame, 1030u);
    EXPECT_EQ(b[1].sectors, 2u);
    EXPECT_EQ(b[1].divisor, 1u);
    EXPECT_EQ(cdrom_get_bursts(b, 0), 0u);
}

TEST_F(DriveTrace, TheLastSectorCopyIsBounded) {
    const u32 lba = drive_disc().file_lba;
    start_read(lba, 0x80);
    ASSERT_EQ(wait_irq(1000000), 1);
    u8 out[2048];
    CdromLastSectorInfo info{};
    // From offset 2000 only 48 of the 2048 bytes remain, so the 100 asked for are cut to 48.
    EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, out, &info), 48u);
    const Bytes want = lba_sector(lba);
    EXPECT_EQ(Bytes(out, out + 48), Bytes(want.begin() + 2000, want.end()));
    EXPECT_EQ(info.last_sector_lba, i32(lba));
    EXPECT_EQ(info.last_sector_size, 2048);
    EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 1, out, nullptr), 0u);
    // In 32 bits this offset plus 100 wraps round to 99, so a limit tested on the sum alone would
    // let it through.
    EXPECT_EQ(cdrom_debug_copy_last_sector(0xFFFFFFFFu, 100, out, nullptr), 0u)
        << "no offset reads before it";
    EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, nullptr, nullptr), 0u);
}

} // namespace
