// The iso_ sector interface with a scripted mod runtime: the extent track after the image, sector
// patches, the mods' own CD-audio table, the refusals, and one host span per read.
#include <array>
#include <cstring>

#include "disc_fixture.h"

namespace disctest {
namespace {

// Tests through the C-style handle functions. The mod runtime is scripted by mod_disc_fake calls
// that take no handle, so what they set applies to a disc that is already open.
class IsoInterfaceTest : public DiscTest {
  protected:
    IsoDisc *open(const char *name) {
        // The path string is a temporary that lives until the end of this statement, so its
        // pointer is good for the duration of iso_open only.
        IsoDisc *d = iso_open(built(name).string().c_str());
        // This check is not fatal: after a failed open the test goes on with a null handle. The
        // caller owns the handle and has to close it.
        EXPECT_NE(d, nullptr) << name;
        return d;
    }
};

// Closes the handle on every way out of a test body, including the early return of a failed
// ASSERT. Null is accepted, as NoDisc shows for iso_close.
struct Closer {
    IsoDisc *d;
    ~Closer() { iso_close(d); }
};

TEST_F(IsoInterfaceTest, ExtentTrackAfterTheImage) {
    const Manifest m = manifest("audio");
    IsoDisc *d = open("audio_multi.cue");
    Closer c{d};
    ASSERT_EQ(iso_track_count(d), 4);
    mod_disc_fake::set_extent(400, 8);
    // The extent counts from its own start: 400 + 8 = 408. It also adds one data track behind the
    // image's four, with no pregap.
    EXPECT_EQ(iso_sector_count(d), 408u);
    EXPECT_EQ(iso_track_count(d), 5);
    EXPECT_EQ(iso_track_start_lba(d, 5), 400u);
    EXPECT_EQ(iso_track_pregap_lba(d, 5), 400u);
    EXPECT_EQ(iso_track_is_audio(d, 5), 0);
    EXPECT_EQ(iso_track_start_lba(d, 2), m.tracks[1].start);
    EXPECT_EQ(iso_track_is_audio(d, 2), 1);

    const struct {
        unsigned lba;
        std::array<uint8_t, 12> q;
    } cases[] = {
        {400, {0x41, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00, 0x07, 0x25, 0x00, 0x3C, 0xAE}},
        {403, {0x41, 0x05, 0x01, 0x00, 0x00, 0x03, 0x00, 0x07, 0x28, 0x00, 0xB2, 0x36}},
        {0, {0x41, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x30, 0x20}},
        {200, {0x01, 0x02, 0x01, 0x00, 0x00, 0x06, 0x00, 0x04, 0x50, 0x00, 0xF4, 0x0E}},
    };
    // Positions are in BCD and the absolute one adds 150 sectors: LBA 403 is 3 sectors into track
    // 5 and 553 in absolute terms, so 00:07:28. LBAs 0 and 200 must still give the image's own
    // records.
    for (const auto &k : cases) {
        std::array<uint8_t, 12> q{};
        int valid = 0;
        ASSERT_EQ(iso_read_subq(d, k.lba, q.data(), 12, &valid), 1) << k.lba;
        EXPECT_EQ(valid, 1);
        EXPECT_EQ(q, k.q) << k.lba;
    }
}

// On a 2048-byte image the extent still gives raw sectors; the image's own do not.
TEST_F(IsoInterfaceTest, ExtentSectorsInBothForms) {
    const Manifest m = manifest("data");
    IsoDisc *d = open("data.iso");
    Closer c{d};
    // Starting 10 sectors behind the image leaves a hole that belongs to neither, which the read
    // at leadout + 1 relies on.
    const uint32_t x = m.leadout + 10;
    mod_disc_fake::set_extent(x, 4);
    uint8_t user[2048], raw[2352];
    ASSERT_EQ(iso_read_sector(d, int(x + 1), user, 2048), 1);
    EXPECT_EQ(word0(user), (x + 1) << 10 | 0);
    ASSERT_EQ(iso_read_raw_sector(d, int(x + 1), raw, 2352), 1);
    EXPECT_EQ(raw[15], 2);
    // The raw form holds the same user data from byte 24 on, behind the sync, header and subheader
    // of a Mode 2 sector.
    EXPECT_EQ(std::memcmp(raw + 24, user, 2048), 0);
    EXPECT_EQ(iso_read_sector(d, 5, user, 2048), 1);
    EXPECT_EQ(iso_read_raw_sector(d, 5, raw, 2352), 0);
    EXPECT_EQ(iso_read_sector(d, int(m.leadout + 1), user, 2048), 0); // between image and extent
    EXPECT_EQ(iso_read_sector(d, -1, user, 2048), 0);
}

TEST_F(IsoInterfaceTest, PatchesAndSpans) {
    IsoDisc *d = open("data_single.cue");
    Closer c{d};
    // A patch offset counts within the buffer handed back, not within the raw sector: offset 0
    // changes the first user byte in one read and the first sync byte in the other. Offset 2351
    // shows up in the raw read alone.
    mod_disc_fake::set_patch(16, 0, 0x55);
    mod_disc_fake::set_patch(16, 2351, 0x66);
    uint8_t buf[2352];
    ASSERT_EQ(iso_read_sector(d, 16, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(std::memcmp(buf + 1, "CD001", 5), 0);
    ASSERT_EQ(iso_read_raw_sector(d, 16, buf, 2352), 1);
    EXPECT_EQ(buf[0], 0x55);
    EXPECT_EQ(buf[2351], 0x66);
    EXPECT_EQ(iso_read_sector(d, 100000, buf, 2352), 0); // failed reads are timed too

    // Short buffers are refused before anything is read.
    int valid = 0;
    EXPECT_EQ(iso_read_sector(d, 16, buf, 2047), 0);
    EXPECT_EQ(iso_read_raw_sector(d, 16, buf, 2351), 0);
    EXPECT_EQ(iso_read_cdda_sector(d, 16, buf, 2351), 0);
    EXPECT_EQ(iso_read_subq(d, 16, buf, 11, &valid), 0);
    EXPECT_EQ(iso_read_sector(d, 16, nullptr, 2048), 0);
    const auto &spans = mod_disc_fake::spans();
    // The two good reads and the failed one leave a span each, the refused calls none. Stopping
    // here on a wrong count keeps the indexing below in range.
    ASSERT_EQ(spans.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(spans[i].kind, 16);
    // The detail is the LBA asked for, even when the read fails.
    EXPECT_EQ(spans[0].detail, 16);
    EXPECT_EQ(spans[2].detail, 100000);
}

TEST_F(IsoInterfaceTest, NoDisc) {
    uint8_t buf[2352];
    int valid = 0;
    EXPECT_EQ(iso_open(nullptr), nullptr);
    EXPECT_EQ(iso_open(tmp("missing.cue").string().c_str()), nullptr);
    iso_close(nullptr);
    EXPECT_EQ(iso_read_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_raw_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_cdda_sector(nullptr, 0, buf, 2352), 0);
    EXPECT_EQ(iso_read_subq(nullptr, 0, buf, 12, &valid), 0);
    EXPECT_EQ(iso_sector_count(nullptr), 0u);
    // Without a disc the track count is still 1, while the sector count is 0.
    EXPECT_EQ(iso_track_count(nullptr), 1);
    EXPECT_EQ(iso_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_pregap_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_track_count(nullptr), 1);
    EXPECT_EQ(iso_cdda_track_start_lba(nullptr, 1), 0u);
    EXPECT_EQ(iso_cdda_track_is_audio(nullptr, 1), 0);
    EXPECT_EQ(iso_cdda_sector_count(nullptr), 0u);
}

TEST_F(IsoInterfaceTest, CdAudioView) {
    const Manifest m = manifest("audio");
    IsoDisc *d = open("audio_single.cue");
    Closer c{d};
    uint8_t a[2352], b[2352];
    // The image's own view while no mod supplies tracks.
    EXPECT_EQ(iso_cdda_track_count(d), 4);
    EXPECT_EQ(iso_cdda_track_start_lba(d, 3), m.tracks[2].start);
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, 3), m.tracks[2].pregap);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 3), 1);
    EXPECT_EQ(iso_cdda_sector_count(d), m.leadout);
    ASSERT_EQ(iso_read_cdda_sector(d, int(m.tracks[1].start), a, 2352), 1);
    EXPECT_EQ(word0(a), m.tracks[1].start);

    // The three entries become tracks 2 to 4 behind data track 1, so track 3 is the one at 1050.
    // The sheet has four tracks too, so the start positions, not the count, tell the two tables
    // apart.
    mod_disc_fake::set_cdda_tracks(
        {{1000, 50, true, 0}, {1050, 20, false, m.tracks[1].start}, {1100, 10, true, 0}});
    EXPECT_EQ(iso_cdda_track_count(d), 4);
    EXPECT_EQ(iso_track_count(d), 4); // the image's own tracks stay as they are
    EXPECT_EQ(iso_cdda_track_is_audio(d, 1), 0);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 4), 1);
    EXPECT_EQ(iso_cdda_track_is_audio(d, 5), 0);
    EXPECT_EQ(iso_cdda_track_start_lba(d, 3), 1050u);
    EXPECT_EQ(iso_cdda_track_pregap_lba(d, 3), 1050u);
    // The end of the last entry: 1100 + 10.
    EXPECT_EQ(iso_cdda_sector_count(d), 1110u);
    ASSERT_EQ(iso_read_cdda_sector(d, 1005, a, 2352), 1); // held in memory
    EXPECT_EQ(word0(a), 1005u);
    ASSERT_EQ(iso_read_cdda_sector(d, 1052, a, 2352), 1); // read from the image
    // Sector 1052 is 2 into its entry, so it must match the image 2 sectors past that entry's
    // source position.
    ASSERT_EQ(iso_read_raw_sector(d, int(m.tracks[1].start + 2), b, 2352), 1);
    EXPECT_EQ(std::memcmp(a, b, 2352), 0);
    // The mods' table replaces the image's audio in this view, so an LBA that was readable before
    // the table was set now fails.
    EXPECT_EQ(iso_read_cdda_sector(d, int(m.tracks[1].start), a, 2352), 0); // outside the table
}

} // namespace
} // namespace disctest
