// CD audio into the SPU's CD input ring: XA-ADPCM sectors of the test disc (chosen ranges, filters
// and nibbles, mono and stereo at 37,800 and 18,900 Hz) decode to the frames the independent
// Python decoder wrote at build time, with and without Setfilter; Mute consumes and silences them;
// the volume matrix; the end of an XA file; CD-DA play with its samples, reports, auto-pause,
// continuation into the next track, the 16-sector backlog limit and INT4.
#include <algorithm>
#include <cstdio>
#include <fstream>

#include "cdrom_test_support.h"
#include "spu.h"

namespace {

using namespace cdtest;
using Bytes = std::vector<u8>;
using Frames = std::vector<u32>;

// CPU cycles per sector: 33,868,800 a second over 75 sectors gives 451,584, and double speed
// halves that.
constexpr u32 kSector1x = 451584, kSector2x = 225792;

// One stereo frame as the ring holds it, left in the low half. Going through u16 keeps a negative
// left sample from spreading its sign into the right one: frame(-1, 2) is 0x0002FFFF.
u32 frame(i32 l, i32 r) { return u32(u16(i16(l))) | u32(u16(i16(r))) << 16; }
// The cast to i16 restores the sign that the packed word does not carry.
i32 left(u32 f) { return i16(u16(f)); }
i32 right(u32 f) { return i16(u16(f >> 16)); }

// Looks at the ring through its snapshot, which does not drain it, so a test may call this
// repeatedly while the ring grows.
Frames ring_frames() {
    std::vector<u8> b(spu_cd_snapshot_bytes());
    spu_cd_snapshot_write(b.data());
    // Four bytes precede the frames in the snapshot, and each frame takes four more, low byte
    // first.
    Frames f((b.size() - 4) / 4);
    for (size_t i = 0; i < f.size(); ++i)
        f[i] = u32(b[4 + 4 * i]) | u32(b[5 + 4 * i]) << 8 | u32(b[6 + 4 * i]) << 16 | u32(b[7 + 4 * i]) << 24;
    return f;
}

// Reads a reference file in the same byte order as the ring. A file that cannot be opened gives no
// frames, so a caller should check the size or compare whole vectors.
Frames golden(const char *name) {
    std::ifstream in(std::string(PSX_CDROM_TEST_DISCS) + "/golden/" + name + ".pcm", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Frames f(bytes.size() / 4);
    for (size_t i = 0; i < f.size(); ++i) {
        const u8 *p = reinterpret_cast<const u8 *>(bytes.data()) + 4 * i;
        f[i] = u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24;
    }
    return f;
}

// The first letter of each volume is the source side and the second the output side. The registers
// take them in another order, rr before rl. Writing 0x20 makes the staged values take effect;
// without it they only wait. Bank 0 is selected again at the end.
void stage_matrix(u8 ll, u8 lr, u8 rl, u8 rr, bool apply = true) {
    bank(2);
    reg_write(2, ll);
    reg_write(3, lr);
    bank(3);
    reg_write(1, rr);
    reg_write(2, rl);
    if (apply) reg_write(3, 0x20);
    bank(0);
}

struct XaRun {
    u32 int1 = 0, int4 = 0;
};

// Reads `sectors` sectors of MUSIC.XA from its start at double speed, acknowledging whatever comes.
XaRun read_music(u8 mode, u32 sectors) {
    XaRun r;
    start_read(drive_disc().music_lba, mode);
    for (u32 k = 0; k < sectors; ++k) {
        // The first sector needs two periods and each later one a single period. One step per
        // sector lets its interrupt be counted and acknowledged before the next sector is due.
        advance(k == 0 ? 2 * kSector2x : kSector2x);
        const u8 t = irq_type();
        r.int1 += t == 1;
        r.int4 += t == 4;
        if (t) ack();
    }
    return r;
}

class DriveAudio : public DriveTest {};

TEST_F(DriveAudio, XaSectorsDecodeToTheReferenceFramesWithTheFilter) {
    const struct {
        int channel;
        const char *golden;
        // A 4-bit sector holds 18 * 224 = 4032 samples. In stereo at 37,800 Hz that is 2016
        // frames, or 2352 at 44,100 Hz (times 7/6). Mono doubles the count, and so does the halved
        // rate, hence 4704 and 9408.
        u32 frames_per_sector;
    } cases[] = {{0, "xa_filter_c0", 4704},
                 {1, "xa_filter_c1", 2352},
                 {2, "xa_filter_c2", 9408},
                 {3, "xa_filter_c3", 4704}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.golden);
        power_on();
        exchange(0x0D, {0x01, u8(c.channel)});
        // In the mode byte 0x80 is double speed, 0x40 sends XA audio to the SPU and 0x08 turns the
        // filter on; 0xC0 is the same without the filter.
        const XaRun r = read_music(0xC8, drive_disc().music_sectors);
        EXPECT_EQ(r.int1, 0u) << "audio sectors are not data";
        const Frames want = golden(c.golden);
        // The disc carries eight sectors of each channel. A reference that failed to load stops
        // here rather than in the comparison.
        ASSERT_EQ(want.size(), 8 * c.frames_per_sector);
        EXPECT_EQ(ring_frames(), want);
        EXPECT_TRUE(cdrom_xa_stream_active());
        EXPECT_FALSE(cdrom_load_in_progress()) << "streaming audio is not loading";
    }
}

TEST_F(DriveAudio, WithoutTheFilterEverySectorRestartsTheDecoderAndEightBitSectorsAreData) {
    const XaRun r = read_music(0xC0, drive_disc().music_sectors);
    EXPECT_EQ(ring_frames(), golden("xa_unfiltered"));
    // The 8-bit channel has eight sectors too: seven arrive with INT1 and the last brings INT4
    // instead.
    EXPECT_EQ(r.int1, 7u) << "the 8-bit channel's sectors are delivered as data";
    EXPECT_EQ(r.int4, 1u) << "its last sector ends the file";
}

TEST_F(DriveAudio, AnUndecodableChannelUnderTheFilterIsDropped) {
    // Same file, but a channel that yields no audio: with the filter on, its sectors are not
    // passed on as data either.
    exchange(0x0D, {0x01, 0x04});
    const XaRun r = read_music(0xC8, drive_disc().music_sectors);
    EXPECT_EQ(r.int1, 0u);
    EXPECT_EQ(r.int4, 1u) << "its end-of-file sector still ends the file";
    EXPECT_TRUE(ring_frames().empty());
}

TEST_F(DriveAudio, MuteConsumesXaSectorsAndPushesSilence) {
    for (u8 mode : {u8(0xC8), u8(0xC0)}) {
        SCOPED_TRACE(int(mode));
        power_on();
        exchange(0x0D, {0x01, 0x00});
        exchange(0x0B);
        const XaRun r = read_music(mode, drive_disc().music_sectors);
        const Frames got = ring_frames();
        // Muted sectors must push as many frames as audible ones. Checking the size first also
        // keeps an empty ring from passing the all-zero check.
        EXPECT_EQ(got.size(), mode == 0xC8 ? 8u * 4704 : golden("xa_unfiltered").size());
        EXPECT_EQ(std::count(got.begin(), got.end(), 0u), std::ptrdiff_t(got.size()));
        EXPECT_EQ(r.int1, mode == 0xC8 ? 0u : 7u) << "only the 8-bit sectors reach the guest as data";
    }
}

TEST_F(DriveAudio, MutedSectorsKeepTheDecoderHistory) {
    exchange(0x0D, {0x01, 0x00});
    exchange(0x0B);
    read_music(0xC8, 20); // four channel-0 sectors, muted
    exchange(0x0C);
    // Steps through the second 20 sectors of the same read. Calling read_music here would start
    // again from the first sector.
    for (int k = 0; k < 20; ++k) {
        advance(kSector2x);
        if (irq_type()) ack();
    }
    const Frames got = ring_frames(), want = golden("xa_filter_c0");
    ASSERT_EQ(got.size(), want.size());
    EXPECT_EQ(std::count(got.begin(), got.begin() + 4 * 4704, 0u), 4 * 4704);
    // ADPCM builds each sample on the two before it, so the second half matches the reference only
    // if the muted sectors were really decoded.
    EXPECT_TRUE(std::equal(got.begin() + 4 * 4704, got.end(), want.begin() + 4 * 4704))
        << "the unmuted sectors continue from the history the muted ones left";
}

TEST_F(DriveAudio, TheVolumeMatrixMixesAndSaturates) {
    const Frames base = golden("xa_filter_c1");
    struct Case {
        u8 ll, lr, rl, rr;
    } const cases[] = {
        {0x40, 0, 0, 0}, {0x80, 0x80, 0x80, 0x80}, {0x00, 0x80, 0x80, 0x00}, {0x20, 0x10, 0xFF, 0x01}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.ll) << " " << int(c.lr) << " " << int(c.rl) << " " << int(c.rr));
        power_on();
        stage_matrix(c.ll, c.lr, c.rl, c.rr);
        exchange(0x0D, {0x01, 0x01});
        read_music(0xC8, drive_disc().music_sectors);
        Frames want(base.size());
        bool saturated = false;
        for (size_t i = 0; i < base.size(); ++i) {
            const i32 l = left(base[i]), r = right(base[i]);
            // Each product is shifted before the sum, and that decides the rounding: samples 1 and
            // 1 at volume 0x40 give 0 + 0 = 0, whereas shifting the sum would give 1.
            const i32 wl = ((l * c.ll) >> 7) + ((r * c.rl) >> 7), wr = ((l * c.lr) >> 7) + ((r * c.rr) >> 7);
            saturated |= wl > 32767 || wr < -32768;
            want[i] = frame(std::clamp(wl, -32768, 32767), std::clamp(wr, -32768, 32767));
        }
        EXPECT_EQ(ring_frames(), want);
        // Makes sure the full mix really went past the 16-bit range, so that the clamping was put
        // to use.
        if (c.ll == 0x80 && c.rr == 0x80) {
            EXPECT_TRUE(saturated) << "the case reaches saturation";
        }
    }
    power_on();
    // Four zero volumes would silence everything if they took effect, so any leak of staged values
    // shows.
    stage_matrix(0x00, 0x00, 0x00, 0x00, false);
    exchange(0x0D, {0x01, 0x01});
    read_music(0xC8, drive_disc().music_sectors);
    EXPECT_EQ(ring_frames(), base) << "staged volumes change nothing until applied";
}

TEST_F(DriveAudio, TheEndOfAnXaFileGivesInt4AndAutoPauseStopsTheStream) {
    // The two modes differ only in 0x02, auto-pause.
    for (u8 mode : {u8(0xC2), u8(0xC0)}) {
        SCOPED_TRACE(int(mode));
        power_on();
        start_read(drive_disc().end_lba, mode);
        advance(2 * kSector2x);
        advance(kSector2x);
        advance(kSector2x);
        EXPECT_EQ(irq_type(), 4) << "after the third sector";
        // Motor and reading bits, in both modes: the answer still says reading even where
        // auto-pause has ended the stream by the snapshot below.
        EXPECT_EQ(response(), Bytes{0x22});
        ack();
        CdromDebugState st;
        cdrom_debug_snapshot(&st);
        EXPECT_EQ(st.reading, mode == 0xC0 ? 1u : 0u) << "auto-pause ends the stream";
        // The sector that ends the file is decoded as well, so three sectors of frames are there
        // in either mode.
        EXPECT_EQ(ring_frames().size(), 3u * 4704);
    }
}

TEST_F(DriveAudio, SetfilterAndSetmodeResetTheDecoder) {
    exchange(0x0D, {0x01, 0x00});
    read_music(0xC8, 6);
    EXPECT_TRUE(cdrom_xa_stream_active());
    // The same filter again: the command itself resets the decoder, not a change of its values.
    exchange(0x0D, {0x01, 0x00});
    EXPECT_FALSE(cdrom_xa_stream_active());
    EXPECT_FALSE(ring_frames().empty()) << "Setfilter leaves the SPU ring alone";
    exchange(0x0E, {0x80});
    EXPECT_TRUE(ring_frames().empty()) << "Setmode without XA clears it";
}

// [SECTION] CD-DA ---------------------------------------------------------------------------

struct Report {
    u32 lba;
    Bytes bytes;
};

// The report the drive must give for audio sector lba of track (start) at absolute frame A.
Bytes expected_report(u32 lba, u8 track, u32 start, u8 stat) {
    const u32 a = lba + 150, f = a % 75;
    // Reports alternate by the tens digit of the absolute frame: odd gives track-relative time,
    // flagged by 0x80 in the seconds, and even gives absolute time. With start 980, LBA 985 is
    // frame 1135, so f is 10 and the time bytes are 00 80 05; ten sectors on, f is 20 and they are
    // 00 15 20.
    const bool rel = (f / 10) & 1;
    // Before the track's start, in its pregap, the relative time is the distance still to go, so
    // it counts down.
    const u32 t = rel ? (lba > start ? lba - start : start - lba) : a;
    const u32 peak = lba & 0x7FFF; // the left samples of the sector all equal lba
    return {
        stat,        bcd(track), u8(lba >= start), bcd(t / 4500), u8(bcd((t / 75) % 60) + (rel ? 0x80 : 0)),
        bcd(t % 75), u8(peak),   u8(peak >> 8)};
}

TEST_F(DriveAudio, CddaPlaysTheDiscsSamplesWithReportsAndStopsAtTheLastTrack) {
    const DriveDisc &d = drive_disc();
    exchange(0x0E, {0x04});
    EXPECT_EQ(exchange(0x03, {0x02}).bytes, Bytes{0x82});
    std::vector<Report> got;
    u32 int4 = 0;
    // Here lba is the sector that the step has just played. The bound past the lead-out ends the
    // loop if INT4 never comes.
    for (u32 lba = d.track2_start; int4 == 0 && lba < d.leadout + 2; ++lba) {
        advance(kSector1x);
        const u8 t = irq_type();
        if (t == 1) got.push_back({lba, response()});
        if (t == 4) {
            ++int4;
            EXPECT_EQ(lba, d.leadout - 1) << "INT4 with the last sector of the last track";
            EXPECT_EQ(response(), Bytes{0x02});
        }
        if (t) ack();
    }
    EXPECT_EQ(int4, 1u);
    std::vector<Report> want;
    for (u32 lba = d.track2_start; lba < d.leadout; ++lba)
        if ((lba + 150) % 75 % 10 == 0) {
            // The pregap already counts as track 3, with index 0 until its start.
            const bool t3 = lba >= d.track3_pregap;
            want.push_back(
                {lba, expected_report(lba, t3 ? 3 : 2, t3 ? d.track3_start : d.track2_start, 0x82)});
        }
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].lba, want[i].lba);
        EXPECT_EQ(got[i].bytes, want[i].bytes) << "report at LBA " << want[i].lba;
    }
    const Frames ring = ring_frames();
    // 44,100 / 75 = 588 frames a sector; the exact total rules out a lost or repeated sector.
    ASSERT_EQ(ring.size(), 588u * (d.leadout - d.track2_start));
    for (u32 lba = d.track2_start; lba < d.leadout; ++lba)
        for (u32 k = 0; k < 588; k += 97) {
            i16 l, r;
            cdda_frame(lba, k, &l, &r);
            ASSERT_EQ(ring[588 * (lba - d.track2_start) + k], frame(l, r)) << "LBA " << lba << " frame " << k;
        }
}

TEST_F(DriveAudio, AutoPauseStopsAtTheEndOfTheTrack) {
    const DriveDisc &d = drive_disc();
    exchange(0x0E, {0x02});
    exchange(0x03, {0x02});
    // Plays all but the last sector of track 2. The two steps after it then pin INT4 to the very
    // cycle in which that sector ends.
    for (u32 lba = d.track2_start; lba + 1 < d.track3_pregap; ++lba)
        advance(kSector1x);
    advance(kSector1x - 1);
    EXPECT_EQ(irq_type(), 0);
    advance(1);
    EXPECT_EQ(irq_type(), 4) << "at the next track's region";
    EXPECT_EQ(response(), Bytes{0x02}) << "playing bit cleared";
}

TEST_F(DriveAudio, AReportIsSkippedWhileTheLastOneIsUnacknowledged) {
    const DriveDisc &d = drive_disc();
    exchange(0x0E, {0x04});
    exchange(0x03, {0x02});
    u32 lba = d.track2_start;
    // Runs up to the next sector whose frame is a multiple of ten, the one that brings a report.
    while ((lba + 150) % 75 % 10) {
        advance(kSector1x);
        ++lba;
    }
    advance(kSector1x);
    ASSERT_EQ(irq_type(), 1);
    const Bytes first = response();
    // One report falls due in these ten sectors and is dropped, not queued: after the
    // acknowledgement the next one describes lba + 20, not lba + 10.
    advance(u64(kSector1x) * 10);
    EXPECT_EQ(response(), Bytes{}) << "nothing new while the report waits";
    ack();
    advance(u64(kSector1x) * 10);
    EXPECT_EQ(irq_type(), 1);
    EXPECT_EQ(response(), expected_report(lba + 20, 2, d.track2_start, 0x82)) << "the report of 20 frames on";
}

TEST_F(DriveAudio, MuteSilencesCddaButReportsKeepTheDiscsPeak) {
    const DriveDisc &d = drive_disc();
    exchange(0x0B);
    exchange(0x0E, {0x04});
    exchange(0x03, {0x02});
    u32 lba = d.track2_start;
    u8 t = 0;
    while (!t) {
        advance(kSector1x);
        t = irq_type();
        ++lba;
    }
    const Bytes r = response();
    // The loop has already stepped past the reported sector, hence lba - 1. The peak comes from
    // the disc's samples, low byte first, even though the ring receives zeros.
    EXPECT_EQ(r[6] | r[7] << 8, int((lba - 1) & 0x7FFF));
    const Frames ring = ring_frames();
    EXPECT_EQ(std::count(ring.begin(), ring.end(), 0u), std::ptrdiff_t(ring.size()));
}

TEST_F(DriveAudio, AnAdvanceOfTwentyPeriodsPlaysSixteenSectorsThenWaitsOnePeriod) {
    exchange(0x03, {0x02});
    // One large step plays at most 16 sectors. The other four periods are dropped, not owed:
    // sector 17 comes a full period later, and not a cycle sooner.
    advance(u64(kSector1x) * 20);
    EXPECT_EQ(ring_frames().size(), 16u * 588);
    advance(kSector1x - 1);
    EXPECT_EQ(ring_frames().size(), 16u * 588);
    advance(1);
    EXPECT_EQ(ring_frames().size(), 17u * 588);
}

TEST_F(DriveAudio, GetlocPFollowsThePlayPosition) {
    const DriveDisc &d = drive_disc();
    exchange(0x03, {0x03});
    advance(u64(kSector1x) * 5);
    u8 rel[3], abs[3];
    // msf adds the 150 frames of lead-in, so they are taken off first. The unsigned difference
    // wraps and the addition wraps it back to 5.
    msf(5u - 150u, rel); // relative time 5 frames
    msf(d.track3_start + 5, abs);
    EXPECT_EQ(exchange(0x11).bytes, (Bytes{0x03, 0x01, rel[0], rel[1], rel[2], abs[0], abs[1], abs[2]}));
}

} // namespace
