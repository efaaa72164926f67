// The disc image reader against the discs mkdisc built: every container of one logical disc reads
// the same sectors with the same track table; then the layout rules, the sub-Q records, the formats
// of bare images and the images that must not open.
#include <sys/stat.h>

#include <array>
#include <cstring>

#include "disc_fixture.h"

namespace disctest {
namespace {

using PS1::ISOReader;

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | (v % 10)); }

class IsoReaderTest : public DiscTest {};

void expect_tracks(ISOReader &r, const Manifest &m, const std::string &what) {
    ASSERT_EQ(r.TrackCount(), m.tracks.size()) << what;
    EXPECT_EQ(r.GetSectorCount(), m.leadout) << what;
    for (const auto &t : m.tracks) {
        EXPECT_EQ(r.TrackStartLBA(t.number), t.start) << what << " track " << t.number;
        EXPECT_EQ(r.TrackPregapLBA(t.number), t.pregap) << what << " track " << t.number;
        EXPECT_EQ(r.TrackIsAudio(t.number), t.audio) << what << " track " << t.number;
    }
}

// The four containers of the data disc: identical user data at every LBA, identical raw sectors
// where the container has them, and each sector where its LBA says it is.
TEST_F(IsoReaderTest, EveryContainerOfTheDataDiscReadsTheSame) {
    const Manifest m = manifest("data");
    const char *names[] = {"data_multi.cue", "data_single.cue", "data.bin", "data.iso"};
    std::array<ISOReader, 4> readers;
    for (size_t i = 0; i < 4; ++i) {
        ASSERT_TRUE(readers[i].Open(built(names[i]).string())) << names[i];
        expect_tracks(readers[i], m, names[i]);
        EXPECT_EQ(readers[i].GetVolumeID(), m.volume_id) << names[i];
    }
    EXPECT_EQ(readers[0].GetBinPath(), built(m.data_file("multi_cue")).string());
    EXPECT_EQ(readers[2].GetBinPath(), built("data.bin").string());

    uint8_t raw[4][2352], user[4][2048];
    for (uint32_t lba = 0; lba < m.leadout; ++lba) {
        for (size_t i = 0; i < 4; ++i) {
            ASSERT_TRUE(readers[i].ReadSector(lba, user[i])) << names[i] << " lba " << lba;
            EXPECT_EQ(readers[i].ReadRawSector(lba, raw[i]), i < 3) << names[i] << " lba " << lba;
        }
        for (size_t i = 1; i < 4; ++i) {
            ASSERT_EQ(std::memcmp(user[0], user[i], 2048), 0) << names[i] << " lba " << lba;
            if (i < 3) {
                ASSERT_EQ(std::memcmp(raw[0], raw[i], 2352), 0) << names[i] << " lba " << lba;
            }
        }
        const uint32_t abs = lba + 150;
        const uint8_t header[4] = {bcd(abs / 4500), bcd(abs / 75 % 60), bcd(abs % 75), 2};
        ASSERT_EQ(std::memcmp(raw[0] + 12, header, 4), 0) << "lba " << lba;
        ASSERT_EQ(std::memcmp(raw[0] + 24, user[0], 2048), 0) << "lba " << lba;
    }
    // Sectors of the files that name their own LBA are found at that LBA.
    for (const auto &f : m.files) {
        if (!f.lba_fill) continue;
        for (uint32_t k = 0; k < f.sectors; ++k) {
            ASSERT_TRUE(readers[3].ReadSector(f.lba + k, user[0]));
            EXPECT_EQ(word0(user[0]), (f.lba + k) << 10) << f.path;
        }
    }
    for (auto &r : readers) {
        EXPECT_FALSE(r.ReadSector(m.leadout, user[0]));
        EXPECT_FALSE(r.ReadRawSector(m.leadout, raw[0]));
        EXPECT_FALSE(r.ReadSector(0, nullptr));
    }
}

// The disc with CD audio, as one file per track and as one file: the same tracks, gaps and
// sectors; gaps the files do not hold read as zeros, audio samples name their LBA.
TEST_F(IsoReaderTest, AudioDiscContainersAgreeOnTracksAndGaps) {
    const Manifest m = manifest("audio");
    ISOReader multi, single;
    ASSERT_TRUE(multi.Open(built("audio_multi.cue").string()));
    ASSERT_TRUE(single.Open(built("audio_single.cue").string()));
    expect_tracks(multi, m, "multi");
    expect_tracks(single, m, "single");

    std::vector<bool> stored(m.leadout, false);
    for (const auto &t : m.tracks)
        for (uint32_t l = t.start - t.stored_pregap; l < t.start + t.sectors; ++l)
            stored[l] = true;

    uint8_t a[2352], b[2352], user[2048];
    for (uint32_t lba = 0; lba < m.leadout; ++lba) {
        ASSERT_TRUE(multi.ReadRawSector(lba, a)) << lba;
        ASSERT_TRUE(single.ReadRawSector(lba, b)) << lba;
        ASSERT_EQ(std::memcmp(a, b, 2352), 0) << lba;
        ASSERT_TRUE(single.ReadSector(lba, user)) << lba;
        const bool zero = std::all_of(a, a + 2352, [](uint8_t x) { return x == 0; });
        EXPECT_EQ(zero, !stored[lba]) << lba;
        if (lba >= m.data_sectors && stored[lba]) {
            // Frame j: left sample = LBA, right sample = j << 4 (LBA bits 16-19 below it).
            EXPECT_EQ(word0(a), lba & 0xFFFF) << lba;
            EXPECT_EQ(word0(a + 4 * 587), uint32_t(lba & 0xFFFF) | (587u << 4) << 16) << lba;
        }
    }
}

TEST_F(IsoReaderTest, SubChannelQ) {
    ISOReader r;
    ASSERT_TRUE(r.Open(built("audio_single.cue").string()));
    const struct {
        uint32_t lba;
        std::array<uint8_t, 12> q;
    } cases[] = {
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20}},
        {100, {0x41, 0x01, 0x01, 0x00, 0x01, 0x25, 0x00, 0x03, 0x25, 0x00, 0x50, 0x80}}, // track 2's pregap
        {200, {0x01, 0x02, 0x01, 0x00, 0x00, 0x06, 0x00, 0x04, 0x50, 0x00, 0xF4, 0x0E}},
        {250, {0x01, 0x02, 0x01, 0x00, 0x00, 0x56, 0x00, 0x05, 0x25, 0x00, 0x5A, 0xDB}}, // track 3's index 00
        {383, {0x01, 0x04, 0x01, 0x00, 0x00, 0x24, 0x00, 0x07, 0x08, 0x00, 0x0D, 0xC6}},
    };
    for (const auto &c : cases) {
        std::array<uint8_t, 12> q{};
        bool valid = false;
        ASSERT_TRUE(r.ReadSubChannelQ(c.lba, q.data(), &valid)) << c.lba;
        EXPECT_TRUE(valid);
        EXPECT_EQ(q, c.q) << c.lba;
    }
    bool valid = false;
    uint8_t q[12];
    EXPECT_FALSE(r.ReadSubChannelQ(0, nullptr, &valid));
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, nullptr));
    r.Close();
    EXPECT_FALSE(r.ReadSubChannelQ(0, q, &valid));
}

// A bare image is raw when it starts with the sync pattern, whatever its size.
TEST_F(IsoReaderTest, BareImageFormatComesFromItsFirstBytes) {
    write_sectors(tmp("cooked.img"), 2352, 2048); // a multiple of 2352 bytes, but no sync
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("cooked.img").string()));
    EXPECT_EQ(r.GetSectorCount(), 2352u);
    uint8_t user[2048], raw[2352];
    ASSERT_TRUE(r.ReadSector(5, user));
    EXPECT_EQ(user[0], uint8_t(5 * 7));
    EXPECT_FALSE(r.ReadRawSector(5, raw));
    EXPECT_EQ(r.GetVolumeID(), "");
    EXPECT_EQ(r.GetRootDirectory(), std::make_pair(0u, 0u));
    bool is_raw = true;
    EXPECT_TRUE(ISOReader::FirstFileIsRaw(tmp("cooked.img").string(), &is_raw));
    EXPECT_FALSE(is_raw);
    EXPECT_TRUE(ISOReader::FirstFileIsRaw(built("data_single.cue").string(), &is_raw));
    EXPECT_TRUE(is_raw);
    EXPECT_FALSE(ISOReader::FirstFileIsRaw(built("data.iso").string(), nullptr));

    // A trailing partial sector is ignored.
    auto bytes = read_all(built("data.bin"));
    bytes.resize(bytes.size() + 1000);
    write_file(tmp("tail.bin"), bytes);
    ASSERT_TRUE(r.Open(tmp("tail.bin").string()));
    EXPECT_EQ(r.GetSectorCount(), manifest("data").leadout);
    EXPECT_EQ(r.GetVolumeID(), "VELKTEST");
}

// Mode 1 sectors carry their user data at byte 16, not 24.
TEST_F(IsoReaderTest, Mode1DiscReadsItsUserData) {
    const Manifest m = manifest("mode1");
    for (const char *name : {"mode1_single.cue", "mode1.bin", "mode1.iso"}) {
        ISOReader r;
        ASSERT_TRUE(r.Open(built(name).string())) << name;
        EXPECT_EQ(r.GetVolumeID(), m.volume_id) << name;
        uint8_t user[2048];
        ASSERT_TRUE(r.ReadSector(m.files.back().lba, user));
        EXPECT_EQ(word0(user), m.files.back().lba << 10) << name;
    }
}

// Sheets laid out by hand: where each track's region and index 01 fall, and the gaps.
TEST_F(IsoReaderTest, CueLayout) {
    write_sectors(tmp("a.bin"), 10, 2352);
    write_sectors(tmp("b.bin"), 200, 2352);
    const std::string head = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\n";
    const struct {
        const char *track2;
        uint32_t pregap, start, count;
    } cases[] = {
        {"TRACK 02 AUDIO\nINDEX 00 00:00:00\nINDEX 01 00:02:00\n", 10, 160, 210},
        {"TRACK 02 AUDIO\nPREGAP 00:02:00\nINDEX 01 00:00:00\n", 10, 160, 360},
        {"TRACK 02 AUDIO\nINDEX 01 00:00:50\nPOSTGAP 00:00:30\n", 60, 60, 240},
    };
    for (const auto &c : cases) {
        write_text(tmp("disc.cue"), head + c.track2);
        ISOReader r;
        ASSERT_TRUE(r.Open(tmp("disc.cue").string())) << c.track2;
        EXPECT_EQ(r.TrackCount(), 2u);
        EXPECT_EQ(r.TrackPregapLBA(2), c.pregap) << c.track2;
        EXPECT_EQ(r.TrackStartLBA(2), c.start) << c.track2;
        EXPECT_EQ(r.GetSectorCount(), c.count) << c.track2;
        EXPECT_TRUE(r.TrackIsAudio(2));
        uint8_t raw[2352];
        ASSERT_TRUE(r.ReadRawSector(12, raw)); // file b, sector 2 unless a gap stands there
        ASSERT_TRUE(r.ReadRawSector(c.count - 1, raw));
    }
    // The inserted pregap reads as zeros in both forms; file b resumes behind it.
    write_text(tmp("disc.cue"), head + cases[1].track2);
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("disc.cue").string()));
    uint8_t raw[2352], user[2048];
    memset(raw, 1, sizeof raw);
    memset(user, 1, sizeof user);
    ASSERT_TRUE(r.ReadRawSector(10, raw));
    ASSERT_TRUE(r.ReadSector(159, user));
    EXPECT_TRUE(std::all_of(raw, raw + 2352, [](uint8_t x) { return x == 0; }));
    EXPECT_TRUE(std::all_of(user, user + 2048, [](uint8_t x) { return x == 0; }));
    ASSERT_TRUE(r.ReadRawSector(161, raw));
    EXPECT_EQ(raw[0], uint8_t(1 * 7));

    // FILE lines without any INDEX 01: one data track over every file. Without a mode to go by,
    // files that do not start with the sync pattern hold 2048-byte sectors: 11 and 229 of them.
    write_text(tmp("disc.cue"), "FILE a.bin BINARY\nFILE b.bin BINARY\n");
    ASSERT_TRUE(r.Open(tmp("disc.cue").string()));
    EXPECT_EQ(r.TrackCount(), 1u);
    EXPECT_EQ(r.TrackStartLBA(1), 0u);
    EXPECT_FALSE(r.TrackIsAudio(1));
    EXPECT_EQ(r.GetSectorCount(), 240u);
    EXPECT_EQ(r.TrackStartLBA(7), 0u);
}

// An index past the end of its file, or gaps that take the disc past 99:59:74 (LBA 449,850, the
// last time a CD can name), refuse the sheet with a line naming it: a huge PREGAP would otherwise
// give a tiny image any sector count.
TEST_F(IsoReaderTest, IndexesAndGapsPastWhatTheDiscHoldsAreRefused) {
    write_sectors(tmp("a.bin"), 10, 2352);
    write_sectors(tmp("b.bin"), 200, 2352);
    const std::string head = "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\nFILE b.bin BINARY\n";
    const struct {
        const char *track2;
        bool opens;
        uint32_t count;
    } cases[] = {
        {"TRACK 02 AUDIO\nINDEX 01 00:02:49\n", true, 210}, // b.bin's last sector, 199
        {"TRACK 02 AUDIO\nINDEX 01 00:02:50\n", false, 0},  // 200: past b.bin
        {"TRACK 02 AUDIO\nINDEX 00 00:03:00\nINDEX 01 00:01:00\n", false, 0},
        {"TRACK 02 AUDIO\nPREGAP 99:55:15\nINDEX 01 00:00:00\n", true, 449850}, // 449,640 + 210
        {"TRACK 02 AUDIO\nPREGAP 99:55:16\nINDEX 01 00:00:00\n", false, 0},
        {"TRACK 02 AUDIO\nPREGAP 400000:00:00\nINDEX 01 00:00:00\n", false, 0}, // 1.8e9 LBAs
        {"TRACK 02 AUDIO\nINDEX 01 00:00:00\nPOSTGAP 99:55:16\n", false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.track2);
        write_text(tmp("disc.cue"), head + c.track2);
        ISOReader r;
        ASSERT_EQ(r.Open(tmp("disc.cue").string()), c.opens) << r.GetError();
        EXPECT_EQ(r.GetSectorCount(), c.count);
        if (c.opens) {
            EXPECT_TRUE(r.GetError().empty());
            continue;
        }
        EXPECT_NE(r.GetError().find(tmp("disc.cue").string()), std::string::npos) << r.GetError();
        EXPECT_EQ(r.GetError().find('\n'), std::string::npos);
        EXPECT_EQ(r.TrackCount(), 0u);
    }
}

TEST_F(IsoReaderTest, ImagesThatDoNotOpen) {
    write_sectors(tmp("a.bin"), 4, 2352);
    write_file(tmp("empty.bin"), {});
    ASSERT_EQ(::mkfifo(tmp("pipe.bin").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(tmp("pipe.cue").c_str(), 0600), 0);
    fs::create_directories(tmp("folder.bin"));
    write_file(tmp("disc.chd"), std::vector<uint8_t>(4096, 0));
    const struct {
        const char *name;
        const char *sheet; // written to name when given
    } cases[] = {
        {"missing.bin", nullptr},
        {"empty.bin", nullptr},
        {"pipe.bin", nullptr},
        {"pipe.cue", nullptr},
        {"folder.bin", nullptr},
        {"disc.chd", nullptr}, // containers are not read yet
        {"wave.cue", "FILE a.bin WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"},
        {"m2336.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2336\nINDEX 01 00:00:00\n"},
        {"mixed.cue",
         "FILE a.bin BINARY\nTRACK 01 MODE1/2048\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:02\n"},
        {"nofile.cue", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"},
        {"gone.cue", "FILE a.bin BINARY\nFILE gone.bin BINARY\n"},
        {"fifo.cue", "FILE pipe.bin BINARY\n"},
        {"huge.cue", "FILE a.bin BINARY\nTRACK 01 MODE2/2352\nPREGAP 00:00:00\nINDEX 01 00:00:00\n"
                     "TRACK 02 AUDIO\nPREGAP 900000:00:00\nINDEX 01 00:00:01\n"},
    };
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("a.bin").string()));
    for (const auto &c : cases) {
        if (c.sheet) write_text(tmp(c.name), c.sheet);
        EXPECT_FALSE(r.Open(tmp(c.name).string())) << c.name;
        EXPECT_FALSE(r.IsOpen()) << c.name;
        EXPECT_EQ(r.GetSectorCount(), 0u) << c.name;
        EXPECT_EQ(r.TrackCount(), 0u) << c.name;
    }
}

} // namespace
} // namespace disctest
