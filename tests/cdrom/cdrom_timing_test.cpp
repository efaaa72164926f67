// Sector timing and delivery: the first sector and the period at each speed setting, overshoot,
// the held-back INT1, the bytes of each sector by register reads and by DMA channel 3 (checked
// against the LBA-named sectors mkdisc wrote and against the raw image file), sectors the image
// cannot supply, the lid, warm routes and the fast-mode hold.
#include <cstdio>
#include <fstream>

#include "cdrom_test_support.h"
#include "core/cycles.h"
#include "core/dma.h"
#include "core/memory.h"
#include "core/timeline.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;

class DriveTiming : public DriveTest {};

// The raw bytes 12..2351 of a sector as the image file holds them.
Bytes image_whole_sector(u32 lba) {
    std::ifstream f(disc_path("drive", "_single.bin"), std::ios::binary);
    Bytes raw(2352);
    // A raw sector is 2352 bytes; the 12 sync bytes at its start are dropped, which leaves the
    // 2340 that whole-sector mode delivers.
    f.seekg(std::streamoff(lba) * 2352);
    f.read(reinterpret_cast<char *>(raw.data()), 2352);
    return Bytes(raw.begin() + 12, raw.end());
}

// Advances to one cycle before and then to the cycle the next interrupt is due.
void expect_irq_after(u64 cycles, u8 type, const char *what) {
    // The count must be at least 1, since cycles - 1 is unsigned. Both halves together advance
    // exactly the given count, so calls can follow one another without drift.
    advance(cycles - 1);
    EXPECT_EQ(irq_type(), 0) << what << ": one cycle early";
    advance(1);
    EXPECT_EQ(irq_type(), type) << what;
}

// At 33,868,800 cycles and 75 sectors a second a single-speed period is 451,584 cycles, and double
// speed halves it. The first sector takes two periods, except at the instant rate, where it takes
// one: 564,480 / 32 = 17,640. Rate 4096 would give 137 and is raised to the floor of 500. Mode
// bits 40h and 08h keep real time whatever the divisor.
TEST_F(DriveTiming, FirstSectorAndPeriodFollowSpeedAndSettings) {
    struct Case {
        const char *name;
        u8 mode, cmd;
        i32 divisor, rate;
        u32 first, period;
    } const cases[] = {
        {"single speed", 0x00, 0x06, 1, 32, 903168, 451584},
        {"double speed", 0x80, 0x06, 1, 32, 451584, 225792},
        {"ReadS, whole sectors at single speed", 0x20, 0x1B, 1, 32, 903168, 451584},
        {"ReadS, whole sectors at double speed", 0xA0, 0x1B, 1, 32, 451584, 225792},
        {"divisor 2", 0x00, 0x06, 2, 32, 451584, 225792},
        {"instant rate 32", 0x00, 0x06, 0, 32, 17640, 17640},
        {"instant rate 4096 raised to 500", 0x80, 0x06, 0, 4096, 500, 500},
        {"XA mode keeps real time", 0x40, 0x06, 0, 32, 903168, 451584},
        {"filter mode at double speed keeps real time", 0x88, 0x1B, 4, 32, 451584, 225792},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        cdrom_set_speed_for_test(c.divisor);
        cdrom_set_instant_rate(c.rate);
        // The settings are made after the power-on, which puts the game speed and the rate back,
        // and before the read they are to govern.
        start_read(drive_disc().file_lba, c.mode, c.cmd);
        EXPECT_EQ(cdrom_cycles_to_irq(0xFF), c.first);
        expect_irq_after(c.first, 1, "first sector");
        EXPECT_EQ(response(), Bytes{0x22});
        ack();
        request(0x80);
        // Mode bit 20h selects 2340 bytes, 585 words; without it a sector is 2048 bytes, 512
        // words.
        EXPECT_EQ(cdrom_dma_sector_word_count(), (c.mode & 0x20) ? 585u : 512u);
        request(0x00);
        // Each INT1 is acknowledged before the next period starts, as otherwise the next sector
        // would be held back and the period could not be seen.
        for (int k = 0; k < 3; ++k) {
            expect_irq_after(c.period, 1, "next sector");
            ack();
        }
    }
}

// The device timeline's entry for the drive, worked out from the drive's rules, with guest time
// moving through the cycle service (which leaves the drive behind while it only counts down) and
// the registers written through the bus: a response is presented 5,000 cycles after it is set,
// and then nothing is due until the guest acknowledges; ReadN's first sector comes two sector
// periods after the command and each next one a period after the last, at single and at double
// speed; a sector arriving while the INT1 before it is unacknowledged is held back, and the
// acknowledge sets its INT1 500 cycles later.
TEST_F(DriveTiming, TheTimelineHoldsTheDrivesNextEvent) {
    constexpr u64 kNone = PSX_TL_NONE, kPresent = 5000;
    struct Case {
        const char *name;
        u8 mode;
        u64 period;
    } const cases[] = {{"single speed", 0x00, 451584}, {"double speed", 0x80, 225792}};
    // A reference into the live table, so each check sees the entry as it stands then and not a
    // copy from the start.
    const PsxTimelineEntry &e = g_psx_tl[PSX_TL_CDROM];
    const auto due = [&e] {
        psx_devices_mmio_sync(); // as a register access asks
        return e.due;
    };
    // The target must not lie behind the counter: the difference is unsigned and is narrowed to 32
    // bits.
    const auto go = [](u64 to) { psx_advance_cycles_fn(u32(to - psx_cycle_count)); };
    const auto bus = [](u32 reg, u8 v) { mmio_write8(0x1F801800u + reg, v); };
    const auto acknowledge = [&bus] {
        bus(0, 1);
        bus(3, 0x1F);
    };
    const auto write_command = [&bus](u8 cmd, std::initializer_list<u8> params) {
        bus(0, 0);
        for (u8 p : params)
            bus(2, p);
        bus(1, cmd);
    };
    // Bit 2 of i_stat is the drive's line to the interrupt controller. It is cleared at the end so
    // that the next call's early check starts from zero.
    const auto presented_at = [&go](u64 at) {
        go(at - 1);
        EXPECT_EQ(i_stat & 4u, 0u) << "presented a cycle early";
        go(at);
        EXPECT_EQ(i_stat & 4u, 4u) << "presented on its cycle";
        i_stat = 0;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        power_on();
        psx_advance_cycles_fn(1000); // the devices serviced once, at 1000
        u8 m[3];
        msf(drive_disc().file_lba, m);
        write_command(0x0E, {c.mode});
        EXPECT_EQ(due(), 1000 + kPresent) << "Setmode's answer";
        presented_at(1000 + kPresent);
        EXPECT_EQ(due(), kNone) << "nothing until the acknowledge";
        EXPECT_EQ(e.lazy, 1);
        acknowledge();
        write_command(0x02, {m[0], m[1], m[2]});
        // Setmode's answer was presented at 6,000 and Setloc is written on that same cycle, so its
        // own is due at 11,000.
        EXPECT_EQ(due(), 1000 + 2 * kPresent) << "Setloc's answer";
        presented_at(1000 + 2 * kPresent);
        acknowledge();
        const u64 read_at = psx_cycle_count;
        write_command(0x06, {});
        // The entry holds the nearest of the pending events: the answer 5,000 cycles away comes
        // before the sector two periods away.
        EXPECT_EQ(due(), read_at + kPresent) << "ReadN's first answer comes before its sector";
        presented_at(read_at + kPresent);
        EXPECT_EQ(due(), read_at + 2 * c.period) << "the first sector";
        acknowledge();
        // The acknowledge must not move the sector, which is counted from the command: at single
        // speed 11,000 + 903,168 = 914,168.
        EXPECT_EQ(due(), read_at + 2 * c.period);
        // The loop covers the sectors at two and three periods after the command, and leaves
        // sector at four, where the held-back one arrives.
        u64 sector = read_at + 2 * c.period;
        for (int k = 0; k < 2; ++k) {
            go(sector);
            EXPECT_EQ(due(), sector + kPresent) << "the sector's INT1";
            presented_at(sector + kPresent);
            EXPECT_EQ(due(), sector + c.period) << "the next sector";
            EXPECT_EQ(e.lazy, 1) << "counting down to it";
            if (k == 0) acknowledge(); // the second sector's INT1 stays unacknowledged
            sector += c.period;
        }
        go(sector);
        // With the earlier INT1 still unacknowledged the new sector has no presentation of its own
        // to wait for, so the entry goes straight to the next period.
        EXPECT_EQ(due(), sector + c.period) << "held back; the stream goes on";
        EXPECT_EQ(e.lazy, 1);
        go(sector + 1000);
        acknowledge();
        // The 500 cycles count from the acknowledge and not from the sector's arrival 1,000 cycles
        // earlier; the usual 5,000 to presentation come on top.
        const u64 acked = psx_cycle_count;
        EXPECT_EQ(due(), acked + 500) << "the held sector's INT1";
        go(acked + 500);
        EXPECT_EQ(due(), acked + 500 + kPresent);
        presented_at(acked + 500 + kPresent);
    }
}

TEST_F(DriveTiming, AnOvershootIsMadeUpButNotAWholePeriod) {
    start_read(drive_disc().file_lba, 0x80);
    // The sector was due 1,000 cycles before the end of this advance, so the next is due in
    // 225,792 - 1,000 = 224,792 and the stream keeps its average rate.
    advance(451584 + 1000);
    EXPECT_EQ(irq_type(), 1);
    ack();
    expect_irq_after(225792 - 1000, 1, "one period minus the overshoot");
    ack();
    // This advance is 451,661 cycles, more than a period. The lateness is dropped instead of
    // carried over, so the next sector comes a full period after its end.
    advance(225792 * 2 + 77);
    EXPECT_EQ(irq_type(), 1);
    ack();
    expect_irq_after(225792, 1, "a whole period after an advance longer than a period");
}

TEST_F(DriveTiming, SectorsReadByRegisterCarryTheirBytes) {
    const u32 lba = drive_disc().file_lba;
    start_read(lba, 0x80);
    for (u32 k = 0; k < 3; ++k) {
        ASSERT_EQ(wait_irq(1000000), 1);
        EXPECT_EQ(response(), Bytes{0x22});
        ack();
        // Bit 7 of the request register makes the sector available at register 2; status bit 6
        // then shows that data bytes are left.
        request(0x80);
        EXPECT_EQ(status() & 0x40, 0x40);
        EXPECT_EQ(read_data(2048), lba_sector(lba + k)) << "sector " << k;
        EXPECT_EQ(status() & 0x40, 0) << "all read";
        // The bit has to fall and rise again to start the sector over; the bytes read after that
        // begin at offset 0.
        request(0x00);
        request(0x80);
        const Bytes want = lba_sector(lba + k);
        EXPECT_EQ(read_data(8), Bytes(want.begin(), want.begin() + 8))
            << "set again, the request bit offers the same sector from its first byte";
        request(0x00);
    }
    // Three sectors were delivered from lba, so the last is lba + 2.
    EXPECT_EQ(cdrom_get_delivered_lba(), i32(lba + 2));
}

TEST_F(DriveTiming, WholeSectorModeGivesHeaderSubheaderAndErrorBytes) {
    const u32 lba = drive_disc().file_lba + 5;
    // Mode A0h is double speed (80h) with whole sectors (20h).
    start_read(lba, 0xA0);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    request(0x80);
    EXPECT_EQ(cdrom_dma_sector_word_count(), 585u);
    EXPECT_EQ(read_data(2340), image_whole_sector(lba));
}

TEST_F(DriveTiming, SectorsByDmaArriveAtThePeriodsWithTheirBytes) {
    const u32 lba = drive_disc().file_lba;
    // Bit 15 of the DMA control register enables channel 3, the drive's; the other channels' bits
    // are kept as they were.
    dma_write(0x1F8010F0u, dma_read(0x1F8010F0u) | 0x8000u);
    start_read(lba, 0x80);
    const u64 start = now();
    for (u32 k = 0; k < 4; ++k) {
        // Each due cycle is worked out from the start and not from the sector before, so a small
        // error in the period would add up and show by the fourth.
        const u64 due = start + 451584 + 225792ull * k;
        advance(due - now() - 1);
        ASSERT_EQ(irq_type(), 0) << "sector " << k << " early";
        advance(1);
        ASSERT_EQ(irq_type(), 1) << "sector " << k;
        ack();
        request(0x80);
        // The targets lie 4,096 bytes apart, so a 2,048-byte sector cannot cover its neighbour and
        // each compare sees its own transfer.
        const u32 dst = 0x10000 + 0x1000 * k;
        dma_write(0x1F8010B0u, dst);
        dma_write(0x1F8010B4u, 0);
        // Address and block registers come first, because this write starts the channel. Bit 24 is
        // the busy bit, which reads back clear once the transfer has ended.
        dma_write(0x1F8010B8u, 0x11000000u);
        dma_advance(600);
        EXPECT_EQ(dma_read(0x1F8010B8u) & 0x01000000u, 0u) << "transfer done";
        const Bytes want = lba_sector(lba + k);
        EXPECT_EQ(Bytes(memory_get_ram_ptr() + dst, memory_get_ram_ptr() + dst + 2048), want)
            << "sector " << k;
        request(0x00);
    }
}

TEST_F(DriveTiming, ASectorArrivingDuringAnUnacknowledgedInt1IsHeldBackAndTheNewestWins) {
    const u32 lba = drive_disc().file_lba;
    CdromDebugState st0, st;
    cdrom_debug_snapshot(&st0); // the counters run on from start-up
    start_read(lba, 0x80);
    ASSERT_EQ(wait_irq(1000000), 1);
    // The first INT1 is left standing while two more sectors arrive. Both are held back, which
    // makes two pended, and the third sector replaces the second, which makes one lost.
    advance(225792);
    advance(225792);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_pended - st0.int1_pended, 2u);
    EXPECT_EQ(st.int1_lost - st0.int1_lost, 1u);
    EXPECT_EQ(st.pending_dataready, 1);
    ack();
    EXPECT_EQ(cdrom_cycles_to_irq(0xFF), 500u);
    expect_irq_after(500, 1, "held-back INT1");
    request(0x80);
    EXPECT_EQ(read_data(2048), lba_sector(lba + 2)) << "the newer sector";
}

// Whole-sector mode without a raw sector: the BCD position, mode 2, eight zero bytes, the user data.
Bytes synthesised_sector(u32 lba, const Bytes &user) {
    // With 2048 bytes of user data the result is 12 + 2048 = 2060 bytes, or 515 words.
    Bytes s(12, 0);
    msf(lba, s.data());
    s[3] = 0x02;
    s.insert(s.end(), user.begin(), user.end());
    return s;
}

// The sector the stream at lba offers first in mode A0h.
void first_whole_sector(u32 lba) {
    // On return the sector is already requested, so the caller can read its bytes at once. A
    // failed ASSERT leaves only this helper.
    start_read(lba, 0xA0);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    request(0x80);
}

TEST_F(DriveTiming, ASectorTheImageCannotSupplyIsZerosCountedAndLoggedOnce) {
    const u32 lba = drive_disc().leadout + 3;
    const u64 before = cdrom_unreadable_sector_count();
    // The capture starts before the read and ends after the second sector, so a second log line
    // would be caught too.
    testing::internal::CaptureStderr();
    first_whole_sector(lba);
    const Bytes want = synthesised_sector(lba, Bytes(2048, 0));
    EXPECT_EQ(cdrom_dma_sector_word_count(), 515u) << "a synthesised header and 2048 zero bytes";
    EXPECT_EQ(read_data(2060), want);
    // The stream goes on to leadout + 4, which cannot be supplied either: it raises the count to
    // two but adds no line to the log.
    request(0x00);
    ASSERT_EQ(wait_irq(1000000), 1);
    ack();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cdrom_unreadable_sector_count(), before + 2);
    char line[128];
    std::snprintf(line, sizeof line, "cdrom: sector %u cannot be read from the disc image; zeros delivered\n",
                  lba);
    EXPECT_EQ(log, line) << "the first one only, with its LBA";
}

TEST_F(DriveTiming, AnImageWithoutRawSectorsSynthesisesTheWholeSectorHeader) {
    // The power-on mounts no disc, and the .iso is then opened directly, since the fixture would
    // look for a cue sheet.
    power_on("");
    cdrom_init(disc_path("drive", ".iso").c_str());
    const u32 lba = drive_disc().file_lba + 1;
    first_whole_sector(lba);
    // The twelve header bytes are made up from the LBA, while the user data after them is the
    // image's own.
    EXPECT_EQ(read_data(2060), synthesised_sector(lba, lba_sector(lba)));
    EXPECT_EQ(exchange(0x10).bytes[3], 0x02) << "GetlocL: no raw header mode, so 02h";
}

TEST_F(DriveTiming, TheLidReportWaitsForTheAcknowledgeAndTheShellBitForGetstat) {
    // An exchange would acknowledge at once; the bare command leaves its INT3 standing for the lid
    // report to wait behind.
    command(0x01); // INT3 left unacknowledged
    debug_force_cd_reinsert();
    EXPECT_FALSE(cdrom_has_disc());
    EXPECT_EQ(irq_type(), 3);
    response();
    ack();
    EXPECT_EQ(irq_type(), 5) << "the lid report follows the acknowledge";
    // 11h is the shell-open bit 10h with the error bit 01h; the second byte is the error code 08h.
    EXPECT_EQ(response(), (Bytes{0x11, 0x08}));
    ack();
    EXPECT_EQ(exchange(0x06).bytes, Bytes{0x11}) << "no disc while open";
    EXPECT_EQ(exchange(0x01).bytes, Bytes{0x11});
    // The lid stays open for two seconds of guest time, 2 * 33,868,800 cycles, and the disc is
    // back on exactly the last of them.
    advance(67737600 - 1);
    EXPECT_FALSE(cdrom_has_disc());
    advance(1);
    EXPECT_TRUE(cdrom_has_disc());
    // The shell bit outlasts the closing until a Getstat has reported it: 12h is that bit with the
    // motor bit 02h, and the next answer is 02h alone.
    EXPECT_EQ(exchange(0x01).bytes, Bytes{0x12}) << "the first Getstat still shows the shell bit";
    EXPECT_EQ(exchange(0x01).bytes, Bytes{0x02});
}

TEST_F(DriveTiming, WarmRoutesAreRegisteredWithinTheirLimitsAndSetTheRate) {
    const u32 entries[64] = {22, 30};
    // A route takes 1 to 64 entries, an arming LBA that is not negative and a list; a refusal
    // returns 0 and uses up no slot.
    EXPECT_EQ(cdrom_register_warm_route(100, entries, 0, 32), 0);
    EXPECT_EQ(cdrom_register_warm_route(100, entries, 65, 32), 0);
    EXPECT_EQ(cdrom_register_warm_route(-1, entries, 2, 32), 0);
    EXPECT_EQ(cdrom_register_warm_route(100, nullptr, 2, 32), 0);
    // A rate of 0 is accepted and becomes 1, as the statistics show.
    EXPECT_EQ(cdrom_register_warm_route(100, entries, 2, 0), 1);
    char json[1024];
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"rate\":1,"), std::string::npos) << json;
    // Fifteen more routes join the one above and fill the sixteen slots.
    for (int i = 1; i < 16; ++i)
        EXPECT_EQ(cdrom_register_warm_route(200 + i, entries, 2, 9999), 1);
    EXPECT_EQ(cdrom_register_warm_route(300, entries, 2, 32), 0) << "a 17th route";

    power_on();
    ASSERT_EQ(cdrom_register_warm_route(100, entries, 2, 64), 1);
    u8 m[3];
    // The Setloc to 100 arms the route, and the one to 22 matches its first entry; hence one match
    // and next_entry 1.
    for (u32 lba : {100u, 22u}) {
        msf(lba, m);
        exchange(0x02, {m[0], m[1], m[2]});
    }
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"active\":1,\"routes\":1,\"active_route\":0,\"arm_lba\":100,"
                                     "\"route_entries\":2,\"next_entry\":1,\"rate\":64,\"matches\":1,"),
              std::string::npos)
        << json;
    exchange(0x06);
    expect_irq_after(8820, 1, "a warm route's first sector is not doubled");
    ack();
    expect_irq_after(8820, 1, "564,480 / 64");
    // At 8,820 cycles a sector, five more would have fitted into this time. The INT1 is not
    // acknowledged, so the count stays at two and the whole stretch is booked as a single wait.
    advance(50000);
    EXPECT_EQ(irq_type(), 1) << "the route waits for the guest";
    cdrom_warm_route_stats_json(json, sizeof json);
    EXPECT_NE(std::string(json).find("\"sectors\":2,\"consumer_waits\":1,\"consumer_wait_cycles\":50000"),
              std::string::npos)
        << json;
}

TEST_F(DriveTiming, FastModeWaitsOneRealPeriodForAGuestThatHasNotTakenItsSector) {
    cdrom_set_speed_for_test(0);
    CdromDebugState st0, st;
    cdrom_debug_snapshot(&st0);
    start_read(drive_disc().file_lba, 0x00);
    expect_irq_after(17640, 1, "first sector at the instant rate");
    // The first INT1 stays unacknowledged. For one single-speed period the stream waits, and no
    // sector is pended behind it.
    advance(451584);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.accel_consumer_waits - st0.accel_consumer_waits, 1u);
    EXPECT_EQ(st.int1_pended, st0.int1_pended) << "held for one real sector period";
    // One more instant period of 17,640 cycles brings the next sector although the guest has still
    // not acknowledged; unlike a warm route, this wait has an end.
    advance(17640);
    cdrom_debug_snapshot(&st);
    EXPECT_EQ(st.int1_pended - st0.int1_pended, 1u) << "then the stream goes on";
}

} // namespace
