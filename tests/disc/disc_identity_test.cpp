// Disc identification: every built container against its manifest (serial, region, volume, TOC
// fingerprint and CRC-32 from the builder), the descriptor locations, the boot serial rules, the
// expected-serial match, and the netplay checks with their texts.
#include <sys/stat.h>

#include <cstring>

#include "disc_fixture.h"

namespace disctest {
namespace {

using VelkarothV4::DiscIdentity;
using VelkarothV4::identify_disc;
using VelkarothV4::NetplayDiscExpect;

// Adds one builder to the scratch folder of DiscTest: an image with a volume descriptor and a
// single boot file. A test picks the boot text itself, so a serial rule can be tried without a
// built disc and its manifest.
class DiscIdentityTest : public DiscTest {
  protected:
    // A 2048-byte image whose root holds SYSTEM.CNF with the given text, and more text at sector 30.
    fs::path cnf_image(const std::string &name, const std::string &cnf, const std::string &elsewhere = "") {
        // The root directory is at sector 18, the boot file at 20 and the loose text at 30. No
        // directory record points at 30, so that text can be found by scanning the data but not by
        // opening a file. The boot text must fit in the ten sectors before it (20480 bytes), or
        // the second copy overwrites its end.
        IsoImage img(40, 18, 2048);
        img.record(18, 0, "SYSTEM.CNF;1", 20, uint32_t(cnf.size()), false);
        std::memcpy(img.at(20, 0), cnf.data(), cnf.size());
        std::memcpy(img.at(30, 0), elsewhere.data(), elsewhere.size());
        img.save(tmp(name));
        return tmp(name);
    }
};

// Gives the expected region without asking the code under test. "SLES-00000" yields "PAL"; a
// prefix not listed yields "?", which matches no real region, so a built disc with another prefix
// fails its region check until the prefix is added here.
std::string region_of(const std::string &serial) {
    const std::string p = serial.substr(0, 4);
    if (p == "SLES") return "PAL";
    if (p == "SCUS") return "NTSC-U";
    if (p == "SLPS") return "NTSC-J";
    return "?";
}

TEST_F(DiscIdentityTest, BuiltContainersMatchTheirManifests) {
    const struct {
        const char *disc, *file, *container;
        bool via_cue;
    } cases[] = {
        {"data", "data_multi.cue", "multi_cue", true},
        {"data", "data_single.cue", "single_cue", true},
        {"data", "data.bin", "bin", false},
        {"data", "data.iso", "iso", false},
        {"audio", "audio_multi.cue", "multi_cue", true},
        {"audio", "audio_single.cue", "single_cue", true},
        {"mode1", "mode1_single.cue", "single_cue", true},
        {"mode1", "mode1.bin", "bin", false},
        {"mode1", "mode1.iso", "iso", false},
    };
    for (const auto &c : cases) {
        const Manifest m = manifest(c.disc);
        // Looked up per container, because the same disc has different bytes as a raw bin and as a
        // 2048-byte iso. The serial, volume, lead-out and TOC values below are shared by all
        // containers of a disc.
        const uint32_t crc = m.crc32(c.container);
        const DiscIdentity id = identify_disc(built(c.file), m.serial, crc, true, true, nullptr);
        EXPECT_EQ(id.error, "") << c.file;
        EXPECT_TRUE(id.opened && id.has_iso9660 && id.toc_opened) << c.file;
        EXPECT_EQ(id.volume_id, m.volume_id) << c.file;
        EXPECT_EQ(id.serial, m.serial) << c.file;
        EXPECT_EQ(id.region, region_of(m.serial)) << c.file;
        EXPECT_TRUE(id.expected_serial_given && id.serial_match) << c.file;
        EXPECT_EQ(id.track_count, int32_t(m.tracks.size())) << c.file;
        EXPECT_EQ(id.leadout_lba, m.leadout) << c.file;
        EXPECT_EQ(id.toc_fingerprint, m.toc_fingerprint) << c.file;
        EXPECT_TRUE(id.crc_computed && id.crc_check_requested && id.crc_match) << c.file;
        EXPECT_EQ(id.crc32, crc) << c.file;
        EXPECT_EQ(id.via_cue, c.via_cue) << c.file;
        EXPECT_TRUE(id.netplay_ok) << c.file;

        // The TOC text is compared as well as its fingerprint, since a differing text shows which
        // track is wrong where a differing hash cannot. A failed open ends the whole test here, so
        // the remaining rows are not run.
        PS1::ISOReader r;
        ASSERT_TRUE(r.Open(built(c.file).string()));
        EXPECT_EQ(VelkarothV4::disc_toc_text(r), m.toc_text) << c.file;
    }
    // An empty expected serial counts as not given, and serial_match then stays false instead of
    // passing by default. The CRC is still reported as computed when it disagrees with the
    // expected value.
    const DiscIdentity wrong = identify_disc(built("data.bin"), "", 1234, true, true, nullptr);
    EXPECT_TRUE(wrong.crc_computed);
    EXPECT_FALSE(wrong.crc_match);
    EXPECT_FALSE(wrong.expected_serial_given || wrong.serial_match);
    // With both flags off crc_match is false because nothing was compared, so a caller has to read
    // it together with crc_check_requested.
    const DiscIdentity no_crc = identify_disc(built("data.bin"), "", 0, false, false, nullptr);
    EXPECT_FALSE(no_crc.crc_computed || no_crc.crc_check_requested || no_crc.crc_match);
}

// The fingerprint of a single data track of 1000 sectors, hashed independently.
TEST_F(DiscIdentityTest, FingerprintOfABareTrack) {
    // The fill pattern rules out a descriptor: byte k of sector 16 is 112 + k, so bytes 1 to 5
    // read "qrstu" where "CD001" would stand. The file still opens as one data track, with its
    // lead-out at sector 1000.
    write_sectors(tmp("plain.iso"), 1000, 2048);
    const DiscIdentity id = identify_disc(tmp("plain.iso"), "SLUS-00001", 0, false, false, nullptr);
    EXPECT_TRUE(id.toc_opened && id.opened);
    EXPECT_FALSE(id.has_iso9660);
    EXPECT_EQ(id.track_count, 1);
    EXPECT_EQ(id.leadout_lba, 1000u);
    // A literal rather than a manifest value, so a change in how the fingerprint is formed fails
    // here even if the builder changes in step with the reader.
    EXPECT_EQ(id.toc_fingerprint, "06210444410f638a79266e8453424ef6947b5f8472e98bb86b8c292a67a5eb56");
    // An error text does not imply a failed open: opened is true here, and only the file system is
    // absent.
    EXPECT_EQ(id.error, "No ISO9660 CD001 header was found at the standard PS1 disc locations.");
    EXPECT_EQ(id.region, "NTSC-U"); // from the expected serial
}

TEST_F(DiscIdentityTest, DescriptorLocations) {
    // 2048-byte sectors: sector 16 needs the file to reach byte 34816.
    IsoImage img(17, 18, 2048);
    // The root at sector 18 lies past the end of this 17-sector file, so has_iso9660 depends on
    // the descriptor alone and not on a readable root directory.
    img.save(tmp("exact.iso"));
    EXPECT_TRUE(identify_disc(tmp("exact.iso"), "", 0, false, false, nullptr).has_iso9660);
    // The byte is dropped from a copy, because img must keep its whole descriptor for the raw case
    // below. At 34815 bytes sector 16 is incomplete and must not count.
    auto bytes = img.bytes;
    bytes.pop_back();
    write_file(tmp("short.iso"), bytes);
    EXPECT_FALSE(identify_disc(tmp("short.iso"), "", 0, false, false, nullptr).has_iso9660);

    // A raw image whose sector 16 is no descriptor, while byte 32768 holds one.
    std::vector<uint8_t> raw(20 * 2352, 0);
    // Byte 32768 is 16 * 2048, the place a 2048-byte layout would use. In 2352-byte sectors it
    // falls inside sector 13 (which starts at 30576), while sector 16 starts at 37632 and stays
    // zero, so the descriptor is found only if the plain byte offset is tried too.
    std::memcpy(raw.data() + 32768, img.at(16, 0), 2048);
    write_file(tmp("odd.bin"), raw);
    const DiscIdentity id = identify_disc(tmp("odd.bin"), "", 0, false, false, nullptr);
    EXPECT_TRUE(id.has_iso9660);
    EXPECT_EQ(id.volume_id, "HANDMADE");
}

TEST_F(DiscIdentityTest, BootSerial) {
    const std::string long_name(40, 'A');
    // The rows show the normal form: the underscore becomes a hyphen and the dot is dropped
    // wherever it stands, so SLES_12.345 gives SLES-12345. Four letters are needed, so SLE_1234.5
    // gives nothing although it has five digits. An unknown prefix such as ABCD keeps its serial
    // but gets an empty region.
    const struct {
        const char *cnf, *elsewhere, *serial, *region;
    } cases[] = {
        {"BOOT = cdrom:\\SLES_000.00;1\r\nTCB = 4\r\n", "", "SLES-00000", "PAL"},
        {"BOOT=cdrom:/EXE/SCUS_946.06;1", "", "SCUS-94606", "NTSC-U"},
        {"boot = CDROM:\\\\slps_123.45 arg", "", "SLPS-12345", "NTSC-J"},
        {"BOOT = cdrom:PSX.EXE;1", "BOOT = cdrom:\\SLED_111.22;1", "SLED-11122", "PAL"}, // from the data scan
        {"BOOT = cdrom:\\ABCD_123.45;1", "", "ABCD-12345", ""},
        {"BOOT = cdrom:\\SLES_12.345;1", "", "SLES-12345", "PAL"},
        {"BOOT = cdrom:\\SLE_1234.5;1", "", "", ""},
        {"BOOT = cdrom:\\AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\\SLES_000.00", "", "",
         ""}, // token too long
    };
    for (const auto &c : cases) {
        const DiscIdentity id =
            identify_disc(cnf_image("cnf.iso", c.cnf, c.elsewhere), "", 0, false, false, nullptr);
        // A boot line without a usable serial leaves the serial empty but does not make the file
        // system invalid.
        EXPECT_TRUE(id.has_iso9660) << c.cnf;
        EXPECT_EQ(id.serial, c.serial) << c.cnf;
        EXPECT_EQ(id.region, c.region) << c.cnf;
    }
}

// The boot line and the loose data carry different serials on purpose. SLES-00000 occurs only in
// the data and still matches, so the match accepts either source, in any letter case and in the
// SLES_000.00 spelling. The last row has a non-ASCII byte, which is negative where char is signed.
TEST_F(DiscIdentityTest, ExpectedSerial) {
    const fs::path p = cnf_image("x.iso", "BOOT = cdrom:\\SCUS_999.99;1", "data SLES_000.00 data");
    const struct {
        const char *expected;
        bool match;
    } cases[] = {{"SLES-00000", true},  {"sles-00000", true},  {"SCUS-99999", true},
                 {"SLES-12345", false}, {"SLES_000.00", true}, {"SLES-\xC0", false}};
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(p, c.expected, 0, false, false, nullptr);
        // The serial and region stay those of the boot line whichever serial was expected. The
        // expected one supplies the region only when the disc yields none, as in
        // FingerprintOfABareTrack.
        EXPECT_EQ(id.serial, "SCUS-99999");
        EXPECT_EQ(id.region, "NTSC-U");
        EXPECT_TRUE(id.expected_serial_given);
        EXPECT_EQ(id.serial_match, c.match) << c.expected;
    }
}

TEST_F(DiscIdentityTest, ImagesThatCannotBeRead) {
    // Opening a FIFO for reading blocks until a writer appears, so the image has to be rejected by
    // file type before a plain open, or this test hangs.
    ASSERT_EQ(::mkfifo(tmp("pipe.bin").c_str(), 0600), 0);
    write_text(tmp("gone.cue"), "FILE \"gone.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n");
    write_file(tmp("disc.chd"), std::vector<uint8_t>(100, 0));
    const struct {
        const char *name;
        std::string error;
    } cases[] = {
        {"missing.bin", "Could not open the disc image or its CUE-referenced BIN file."},
        {"pipe.bin", "Could not open the disc image or its CUE-referenced BIN file."},
        {"gone.cue", "The cue sheet \"gone.cue\" references files that are not next to it: \"gone.bin\"."},
        // the reader's own refusal, naming the container
        {"disc.chd",
         "The CHD image \"" + tmp("disc.chd").string() + "\" cannot be read: shorter than a header."},
    };
    for (const auto &c : cases) {
        // A CRC is requested here, yet crc_computed must stay false, since there are no bytes to
        // hash.
        const DiscIdentity id = identify_disc(tmp(c.name), "SLES-00000", 0, true, true, nullptr);
        EXPECT_EQ(id.error, c.error) << c.name;
        EXPECT_FALSE(id.opened || id.toc_opened || id.has_iso9660 || id.crc_computed) << c.name;
        EXPECT_EQ(id.toc_fingerprint, "") << c.name;
        EXPECT_TRUE(id.netplay_ok) << c.name; // no expectations given
        // Passing expectations that demand nothing differs from passing null: the TOC must then at
        // least open, so the same file is accepted above and refused here.
        NetplayDiscExpect none;
        const DiscIdentity held = identify_disc(tmp(c.name), "", 0, false, false, &none);
        if (std::string(c.name) != "disc.chd") {
            EXPECT_FALSE(held.netplay_ok) << c.name;
            EXPECT_EQ(held.netplay_message, "Disc TOC could not be opened for netplay.") << c.name;
        }
    }
}

TEST_F(DiscIdentityTest, NetplayExpectations) {
    const Manifest m = manifest("audio");
    // The sheet names a missing file, but broken.bin shares its stem, so the image is mounted
    // through the fallback and without the sheet. That is why require_cue refuses it below.
    write_text(tmp("broken.cue"), "FILE \"nowhere.bin\" BINARY\n");
    fs::copy_file(built("audio_single.bin"), tmp("broken.bin"));
    const auto expect = [](bool cue, int tracks, bool has_leadout, uint32_t leadout, std::string fp) {
        NetplayDiscExpect e;
        e.require_cue = cue;
        e.required_tracks = tracks;
        e.has_required_leadout = has_leadout;
        e.required_leadout_lba = leadout;
        e.required_disc_fp = std::move(fp);
        return e;
    };
    // Tracks are checked before the lead-out and the lead-out before the fingerprint: the row
    // asking for 5 tracks also has a wrong lead-out and fingerprint, yet reports just the tracks.
    // Zero tracks, has_leadout false and an empty fingerprint each mean no demand. The texts hold
    // the audio disc's 4 tracks and lead-out 384 literally, so they must change with that disc.
    const struct {
        fs::path disc;
        NetplayDiscExpect e;
        const char *message; // empty: accepted
    } cases[] = {
        {built("audio_multi.cue"), expect(true, 4, true, m.leadout, m.toc_fingerprint), ""},
        {built("audio_single.bin"), expect(true, 0, false, 0, ""), ""}, // mounted through its own cue
        {tmp("broken.cue"), expect(true, 0, false, 0, ""),
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {built("data.bin"), expect(true, 0, false, 0, ""),
         "Netplay requires the full .cue (with all track files), not a bare .bin / incomplete dump."},
        {built("audio_multi.cue"), expect(false, 5, true, 1, "x"),
         "Disc has 4 track(s); netplay requires 5 (use the supported multi-track .cue dump)."},
        {built("audio_multi.cue"), expect(false, 4, true, 385, "x"),
         "Disc lead-out LBA 384 != required 385."},
        {built("audio_multi.cue"), expect(false, 0, false, 0, "X" + m.toc_fingerprint.substr(1)),
         "Disc TOC fingerprint does not match this build's required dump."},
    };
    for (const auto &c : cases) {
        const DiscIdentity id = identify_disc(c.disc, "", 0, false, false, &c.e);
        EXPECT_EQ(id.netplay_ok, std::string(c.message).empty()) << c.disc;
        EXPECT_EQ(id.netplay_message, c.message) << c.disc;
    }
    // The fallback itself is still identified, from the bare image.
    const DiscIdentity fb = identify_disc(tmp("broken.cue"), "", 0, false, false, nullptr);
    // A bare image carries no track list, so the four-track disc shows up as one track, while its
    // file system and serial are still found.
    EXPECT_TRUE(fb.cue_fallback && fb.has_iso9660);
    EXPECT_EQ(fb.serial, m.serial);
    EXPECT_EQ(fb.track_count, 1);
}

} // namespace
} // namespace disctest
