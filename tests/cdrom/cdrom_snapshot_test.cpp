// The drive's save-state section: its three forms and their lengths, every malformed field
// refused with the drive untouched, byte-identical write/read/write, a run split at a snapshot
// taken mid-read that equals the unsplit run, the lid re-opened by a restore, and the post-load
// boost.
#include <cstring>

#include "cdrom_test_support.h"
#include "core/cycles.h"
#include "spu.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;

Bytes snapshot() {
    Bytes b(cdrom_snapshot_bytes());
    cdrom_snapshot_write(b.data());
    return b;
}

Bytes cd_ring() {
    Bytes b(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(b.data());
    return b;
}

u32 get32(const Bytes &b, size_t off) {
    return u32(b[off]) | u32(b[off + 1]) << 8 | u32(b[off + 2]) << 16 | u32(b[off + 3]) << 24;
}

// A deterministic guest: every step advances 10,000 cycles and takes whatever the drive offers.
void guest_steps(int steps) {
    for (int i = 0; i < steps; ++i) {
        advance(10000);
        const u8 t = irq_type();
        if (!t) continue;
        response();
        ack();
        if (t == 1) {
            request(0x80);
            read_data(700);
        }
    }
}

// Mid-read at double speed over FILE.BIN, the FIFO half read, a held-back sector in the ring.
void busy_drive() {
    start_read(drive_disc().file_lba, 0x80);
    guest_steps(120);
    advance(225792);
}

class DriveSnapshot : public DriveTest {};

TEST_F(DriveSnapshot, ThreeFormsAreReadAndOtherLengthsRefused) {
    busy_drive();
    const Bytes s = snapshot();
    ASSERT_EQ(s.size(), 23744u);
    EXPECT_EQ(Bytes(s.begin() + 4935, s.begin() + 4939), (Bytes{'C', 'D', 'F', '2'}));
    EXPECT_EQ(Bytes(s.begin() + 23739, s.begin() + 23743), (Bytes{'C', 'D', 'F', '3'}));
    struct Case {
        u32 length;
        int ok;
    } const cases[] = {{4935, 1},  {23739, 1}, {23744, 1}, {4936, 0},
                       {23740, 0}, {23745, 0}, {0, 0},     {4934, 0}};
    Bytes padded = s;
    padded.resize(24000);
    for (const Case &c : cases)
        EXPECT_EQ(cdrom_snapshot_validate(padded.data(), c.length), c.ok) << c.length;
    EXPECT_EQ(cdrom_snapshot_validate(nullptr, 23744), 0);
    EXPECT_EQ(cdrom_snapshot_read(nullptr, 23744), 0);
}

TEST_F(DriveSnapshot, WriteReadWriteGivesTheSameBytes) {
    busy_drive();
    const Bytes a = snapshot();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), u32(a.size())), 1);
    EXPECT_EQ(snapshot(), a);
}

TEST_F(DriveSnapshot, TheBaseFormRebuildsTheRingFromTheDataFifo) {
    busy_drive();
    const Bytes a = snapshot();
    power_on();
    ASSERT_EQ(cdrom_snapshot_read(a.data(), 4935), 1);
    const Bytes b = snapshot();
    EXPECT_TRUE(std::equal(b.begin(), b.begin() + 4935, a.begin())) << "the base fields as saved";
    EXPECT_EQ(get32(b, 4939), 0u);
    EXPECT_EQ(get32(b, 4943), 0u);
    EXPECT_TRUE(std::equal(b.begin() + 4955, b.begin() + 4955 + 2340, a.begin() + 65))
        << "slot 0 is the FIFO";
    EXPECT_EQ(get32(b, 4955 + 2340), get32(a, 2405)) << "consumed up to the FIFO's position";
    EXPECT_EQ(get32(b, 4955 + 2344), get32(a, 2413));
    for (int k = 1; k < 8; ++k)
        EXPECT_EQ(get32(b, 4955 + 2348 * k + 2344), 0u) << "slot " << k << " empty";
}

TEST_F(DriveSnapshot, TheCdf2FormLeavesNoSetlocPending) {
    exchange(0x02, {0x00, 0x03, 0x00});
    const Bytes a = snapshot();
    ASSERT_EQ(a[23743], 1);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), 23739), 1);
    EXPECT_EQ(snapshot()[23743], 0);
    ASSERT_EQ(cdrom_snapshot_read(a.data(), 23744), 1);
    EXPECT_EQ(snapshot()[23743], 1);
}

TEST_F(DriveSnapshot, EveryMalformedFieldIsRefusedAndNothingChanges) {
    busy_drive();
    const Bytes good = snapshot();
    struct Case {
        const char *field;
        u32 offset, size, value;
    } const cases[] = {
        {"index_reg", 0, 1, 4},
        {"irq_enable", 3, 1, 0x20},
        {"irq_flag", 4, 1, 6},
        {"interrupt latch", 5, 4, 2},
        {"presentation delay", 17, 4, 0xFFFFFFFFu},
        {"param_count above 16", 37, 4, 17},
        {"param_count negative", 37, 4, 0xFFFFFFFFu},
        {"response_read past response_count", 57, 4, 17},
        {"response_count", 61, 4, 17},
        {"FIFO pos negative", 2405, 4, 0xFFFFFFFFu},
        {"FIFO size", 2413, 4, 2341},
        {"last_sector_size", 4761, 4, 2341},
        {"last_sector_lba", 4757, 4, 0x80000000u},
        {"have_raw", 4786, 1, 2},
        {"seek minute", 4792, 1, 100},
        {"seek frame", 4794, 1, 75},
        {"setloc lba", 4795, 4, 500000},
        {"reading", 4803, 4, 2},
        {"read second", 4811, 4, 60},
        {"read_cmd", 4820, 1, 0x07},
        {"muted", 4827, 1, 2},
        {"cdda track", 4832, 4, 100},
        {"xa end pending", 4848, 4, 3},
        {"xa history", 4860, 4, 40000},
        {"divisor", 4883, 4, 0xFFFFFFFFu},
        {"instant rate 0", 4891, 4, 0},
        {"instant rate above 4096", 4891, 4, 4097},
        {"pending active", 4896, 4, 2},
        {"pending delay", 4900, 4, 0xFFFFFFF0u},
        {"pending stage", 4904, 4, 7},
        {"queued count", 4925, 4, 17},
        {"queued valid", 4929, 4, 5},
        {"pending data-ready", 4933, 1, 2},
        {"CDF2 tag", 4935, 1, 'X'},
        {"ring read", 4939, 4, 8},
        {"ring write", 4943, 4, 0xFFFFFFFFu},
        {"held-back slot", 4947, 4, 9},
        {"held-back presentation code", 4951, 4, 502},
        {"slot 3 size", 4955 + 3 * 2348 + 2344, 4, 2341},
        {"slot 5 consumed above size", 4955 + 5 * 2348 + 2340, 4, 2341},
        {"slot 0 consumed negative", 4955 + 2340, 4, 0xFFFFFFFFu},
        {"CDF3 tag", 23742, 1, '4'},
        {"setloc_pending", 23743, 1, 2},
    };
    for (const Case &c : cases) {
        Bytes bad = good;
        for (u32 i = 0; i < c.size; ++i)
            bad[c.offset + i] = u8(c.value >> (8 * i));
        EXPECT_EQ(cdrom_snapshot_read(bad.data(), u32(bad.size())), 0) << c.field;
        EXPECT_EQ(snapshot(), good) << c.field << ": the drive kept its state";
    }
}

TEST_F(DriveSnapshot, ARunSplitAtASnapshotEqualsTheUnsplitRun) {
    for (const u8 mode : {u8(0x80), u8(0xC8)}) {
        SCOPED_TRACE(int(mode));
        const u32 lba = mode == 0x80 ? drive_disc().file_lba : drive_disc().music_lba;
        power_on();
        exchange(0x0D, {0x01, 0x01});
        start_read(lba, mode);
        guest_steps(77);
        const Bytes mid = snapshot(), mid_ring = cd_ring();
        guest_steps(300);
        const Bytes end = snapshot(), end_ring = cd_ring();

        power_on();
        psx_cycle_count = 12345; // deadlines travel as delays: any cycle will do
        ASSERT_EQ(cdrom_snapshot_read(mid.data(), u32(mid.size())), 1);
        ASSERT_EQ(spu_cd_snapshot_read(mid_ring.data(), u32(mid_ring.size())), 1);
        guest_steps(300);
        EXPECT_EQ(snapshot(), end);
        EXPECT_EQ(cd_ring(), end_ring);
    }
}

TEST_F(DriveSnapshot, ASectionSavedWithTheLidOpenReopensItWithoutAnInterrupt) {
    debug_force_cd_reinsert();
    ack();
    advance(1000000);
    const Bytes open = snapshot();
    power_on();
    ASSERT_EQ(cdrom_snapshot_read(open.data(), u32(open.size())), 1);
    EXPECT_FALSE(cdrom_has_disc());
    EXPECT_EQ(irq_type(), 0);
    advance(67737600 - 1);
    EXPECT_FALSE(cdrom_has_disc()) << "two full seconds from the restore";
    advance(1);
    EXPECT_TRUE(cdrom_has_disc());
    EXPECT_EQ(irq_type(), 0);
}

TEST_F(DriveSnapshot, ThePostLoadBoostCapsWaitsForItsVblanks) {
    exchange(0x02, {0x00, 0x30, 0x00});
    exchange(0x15); // far seek: 1,806,336 cycles
    const Bytes s = snapshot();
    power_on();
    ASSERT_EQ(cdrom_snapshot_read(s.data(), u32(s.size())), 1);
    cdrom_accelerate_after_savestate();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
    EXPECT_TRUE(cdrom_savestate_cd_wait_active());
    advance(4095);
    EXPECT_EQ(irq_type(), 0);
    advance(1);
    EXPECT_EQ(irq_type(), 2) << "the seek completes 4,096 cycles after the boost starts";
    ack();
    EXPECT_FALSE(cdrom_savestate_cd_wait_active());
    for (int i = 0; i < 200; ++i)
        cdrom_savestate_boost_vblank();
    EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
}

} // namespace
