// Verified media: one mkdisc disc in every container and a cartridge in every byte order load to
// the bytes and digest Python's hashlib gives for the canonical form, and each fault gives its
// message with nothing handed out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/hash.h"
#include "mod_packages.h"
#include "mod_test_support.h"
#include "support/watchdog.h"

#if !defined(PSX_MOD_SANITIZED)
#include "../../bench/proc_status.h"
#endif

using namespace VelkarothV4;

namespace {

// Donor media go through load_mod_media with a declared format, size and SHA-256, and the tests
// check what comes back: the canonical bytes on success, a fixed message and no buffer on failure.
// The load helper fills its result with stale values first, so an output that the loader forgot to
// set is caught. Expected sizes and digests come from the oracle file, which is computed apart
// from the code under test. A last test, left out of sanitizer builds, measures the memory that
// one load takes.
const std::filesystem::path kMedia = PSX_MOD_MEDIA;
using Media = std::shared_ptr<const std::vector<uint8_t>>;

// One call's complete result, so a test can check the flag, the buffer and the message against
// each other.
struct Loaded {
    bool ok = false;
    Media out;
    std::string error;
};

// Both outputs start out dirty, a one-byte buffer and the text "stale". A success must therefore
// clear the message and a failure must drop the buffer; neither can pass by being left alone.
Loaded load(const std::filesystem::path &path, std::string_view format, uint64_t size, std::string_view sha) {
    Loaded l;
    l.out = std::make_shared<const std::vector<uint8_t>>(1, 0); // must be reset
    l.error = "stale";
    l.ok = load_mod_media(path, format, size, sha, l.out, &l.error);
    return l;
}

} // namespace

// For each disc, the size and digest stay the same while the container changes, so every container
// must be reduced to the same run of 2048-byte sectors.
TEST(MediaDisc, EveryContainerLoadsTheDataTrack) {
    const auto oracle = modtest::media_oracle();
    const struct {
        const char *disc;
        std::vector<const char *> containers;
    } discs[] = {
        // Mode 2 with two CD-DA tracks after the data track: only the data track is loaded.
        {"donor_mode2",
         {"donor_mode2.iso", "donor_mode2_single.cue", "donor_mode2_multi.cue", "donor_mode2.chd"}},
        // Mode 1 alone, also as a bare raw image and as a CHD of cooked sectors.
        {"donor_mode1", {"donor_mode1.iso", "donor_mode1.bin", "donor_mode1_single.cue", "donor_mode1.chd"}},
    };
    for (const auto &d : discs) {
        // Checked before at(), which would throw on a missing name and end the test without saying
        // which disc was absent.
        ASSERT_TRUE(oracle.count(d.disc)) << d.disc;
        const modtest::OracleEntry &want = oracle.at(d.disc);
        const std::vector<uint8_t> iso = modtest::read_bytes(kMedia / (std::string(d.disc) + ".iso"));
        // This compares the fixture with the oracle before the image serves as the expected bytes,
        // so a stale image is not mistaken for a loader fault.
        ASSERT_EQ(iso.size(), want.size);
        for (const char *c : d.containers) {
            const Loaded l = load(kMedia / c, "psx-disc", want.size, want.sha256);
            ASSERT_TRUE(l.ok) << c << ": " << l.error;
            EXPECT_EQ(l.error, "") << c;
            ASSERT_TRUE(l.out) << c;
            // Wrapped in EXPECT_TRUE so that a mismatch names the container and does not print the
            // contents of two disc images.
            EXPECT_TRUE(*l.out == iso) << c;
        }
        // As a plain file the image is taken as it stands.
        const Loaded f = load(kMedia / (std::string(d.disc) + ".iso"), "file", want.size, want.sha256);
        EXPECT_TRUE(f.ok) << f.error;
    }
}

// One size and one digest serve all three files, since the digest is taken after the words are put
// into big-endian order. rom_z64.bin already has that order and so gives the expected bytes.
TEST(MediaRom, EveryByteOrderLoadsBigEndian) {
    const auto oracle = modtest::media_oracle();
    const modtest::OracleEntry &want = oracle.at("rom");
    const std::vector<uint8_t> big = modtest::read_bytes(kMedia / "rom_z64.bin");
    for (const char *name : {"rom_z64.bin", "rom_v64.bin", "rom_n64.bin"}) {
        const Loaded l = load(kMedia / name, "n64-rom", want.size, want.sha256);
        ASSERT_TRUE(l.ok) << name << ": " << l.error;
        EXPECT_TRUE(*l.out == big) << name;
    }
    // As a file, a swapped image is its own bytes and so not the big-endian digest.
    const Loaded swapped = load(kMedia / "rom_v64.bin", "file", want.size, want.sha256);
    EXPECT_FALSE(swapped.ok);
    EXPECT_EQ(swapped.error, "donor SHA-256 does not match");
}

TEST(MediaFailures, EachFaultGivesItsMessage) {
    const auto oracle = modtest::media_oracle();
    const modtest::OracleEntry disc = oracle.at("donor_mode1"), rom = oracle.at("rom");
    testsupport::TempDir dir;
    // The stream is a temporary, so the file is flushed and closed at the end of the statement,
    // before a row opens it.
    const auto put = [&](const char *name, const std::vector<uint8_t> &bytes) {
        const auto path = dir.path() / name;
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    };
    const auto fifo = dir.path() / "pipe.iso";
    // Opening a FIFO for reading blocks while no one has it open for writing. That makes it a
    // probe: a loader that opens the path before checking its arguments or the file's type hangs
    // here and does not return.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // Each cartridge breaks one rule. 64 zero bytes have an allowed length but no known byte
    // order, 60 is a multiple of 4 but below the minimum, and 66 is above the minimum but leaves 2
    // over when divided by 4.
    const auto zeros64 = put("zeros.z64", std::vector<uint8_t>(64, 0));
    const auto short_rom = put("short.z64", std::vector<uint8_t>(60, 0x80));
    const auto odd_rom = put("odd.z64", std::vector<uint8_t>(66, 0x80));
    // Twenty sectors are enough to contain sector 16, where ISO 9660 puts the first volume
    // descriptor, so the image fails for what that sector holds and not for being too short.
    const auto blank_iso = put("blank.iso", std::vector<uint8_t>(20 * 2048, 0));
    // The raw image with one sector's mode byte cleared.
    std::vector<uint8_t> raw = modtest::read_bytes(kMedia / "donor_mode1.bin");
    // A raw sector starts with 12 sync bytes and a 3-byte address, so the mode is at offset 15; in
    // sector 20 that is byte 47055. Sector 16 stays intact, so the volume is recognised and the
    // fault appears only while the data is read.
    raw[20 * 2352 + 15] = 0;
    const auto mode0 = put("mode0.bin", raw);
    const std::string sha = disc.sha256;
    // The same digest in capitals, which the loader must refuse. The cast is needed because
    // toupper is undefined for a negative char.
    const std::string upper = [&] {
        std::string s = sha;
        for (char &c : s)
            c = char(std::toupper(static_cast<unsigned char>(c)));
        return s;
    }();
    // A file whose size the file system states but whose reading gives less (a kernel attribute).
    const std::filesystem::path attribute = "/sys/kernel/profiling";

    // Each row keeps its other arguments well formed, so that only the fault it names can give the
    // message. The first rows pair a bad size or digest with the FIFO, which proves that those are
    // refused before the path is opened. The size limit is 512 MiB, or 536870912 bytes, and its
    // row is one byte above.
    const struct {
        const char *what;
        std::filesystem::path path;
        std::string format;
        uint64_t size;
        std::string sha256;
        std::string message;
    } rows[] = {
        {"size 0, the FIFO untouched", fifo, "file", 0, sha, "invalid donor size or SHA-256"},
        {"size past 512 MiB", fifo, "file", 536870913, sha, "invalid donor size or SHA-256"},
        {"upper-case digest", fifo, "psx-disc", disc.size, upper, "invalid donor size or SHA-256"},
        {"63 digits", fifo, "file", 1, sha.substr(1), "invalid donor size or SHA-256"},
        {"folder", dir.path(), "folder", 1, sha, "unsupported donor media format"},
        {"directory", dir.path(), "directory", 1, sha, "unsupported donor media format"},
        {"one byte more", kMedia / "donor_mode1.iso", "file", disc.size + 1, sha,
         "donor file size does not match"},
        {"one byte less", kMedia / "donor_mode1.iso", "file", disc.size - 1, sha,
         "donor file size does not match"},
        {"a FIFO has no size", fifo, "file", 1, sha, "donor file size does not match"},
        {"a folder has no size", dir.path(), "n64-rom", 4096, sha, "donor file size does not match"},
        {"cartridge below 64", short_rom, "n64-rom", 60, sha, "invalid N64 ROM size"},
        {"cartridge not whole words", odd_rom, "n64-rom", 66, sha, "invalid N64 ROM size"},
        {"short read", attribute, "file", 4096, sha, "cannot read complete donor file"},
        {"cartridge byte order", zeros64, "n64-rom", 64, sha, "unrecognized N64 ROM byte order"},
        {"disc missing", dir.path() / "none.cue", "psx-disc", disc.size, sha, "cannot open donor disc"},
        {"disc a FIFO", fifo, "psx-disc", disc.size, sha, "cannot open donor disc"},
        {"no volume descriptor", blank_iso, "psx-disc", 20 * 2048, sha,
         "donor disc is not a 2048-byte ISO9660 volume"},
        {"data track longer than declared", kMedia / "donor_mode1.iso", "psx-disc", disc.size + 2048, sha,
         "donor data-track size does not match"},
        {"bare image with audio tracks", kMedia / "donor_mode2_single.bin", "psx-disc",
         oracle.at("donor_mode2").size, sha, "donor data-track size does not match"},
        {"a sector of mode 0", mode0, "psx-disc", disc.size, sha, "donor volume contains a non-data sector"},
        {"a hunk that fails its check", kMedia / "donor_bad_hunk.chd", "psx-disc", disc.size, sha,
         "cannot read donor volume sector"},
        {"digest", kMedia / "donor_mode1.iso", "psx-disc", disc.size, rom.sha256,
         "donor SHA-256 does not match"},
        {"file digest", kMedia / "rom_z64.bin", "file", rom.size, sha, "donor SHA-256 does not match"},
    };
    // The short-read row depends on this: the attribute must state 4096 bytes, equal to the
    // declared size, to get past the size check and fail in the reading.
    ASSERT_TRUE(std::filesystem::is_regular_file(attribute) && std::filesystem::file_size(attribute) == 4096);
    // Turns a blocked open of the FIFO into a failure after 60 seconds; otherwise the test program
    // would wait for ever.
    testsupport::Watchdog watchdog("loading media rows, FIFOs among them", std::chrono::seconds(60));
    for (const auto &r : rows) {
        const Loaded l = load(r.path, r.format, r.size, r.sha256);
        EXPECT_FALSE(l.ok) << r.what;
        EXPECT_EQ(l.error, r.message) << r.what;
        EXPECT_FALSE(l.out) << r.what;
    }

    // A failed size query: the exception's own text, naming the file.
    const Loaded missing = load(dir.path() / "missing.bin", "file", 1, sha);
    EXPECT_FALSE(missing.ok);
    // The wording belongs to the standard library and may vary, so only the file's name is looked
    // for.
    EXPECT_NE(missing.error.find("missing.bin"), std::string::npos) << missing.error;
    EXPECT_FALSE(missing.out);
    // A null error pointer is allowed.
    Media out;
    EXPECT_FALSE(load_mod_media(fifo, "file", 0, sha, out, nullptr));
}

#if !defined(PSX_MOD_SANITIZED)
// The medium is read once into one buffer of its size: the peak resident size grows by little more.
TEST(MediaMemory, PeakGrowsByTheDeclaredSizeOnly) {
    // 64 MiB, large enough that a second copy of the medium stands out clearly from the allowance
    // made below.
    constexpr uint64_t kSize = 64ull << 20;
    testsupport::TempDir dir;
    const auto path = dir.path() / "medium.bin";
    uint8_t digest[32];
    {
        // The block frees this buffer before the baseline is taken. If it lived on, its pages
        // would count in the starting figure and blur what the load itself adds.
        std::vector<uint8_t> bytes(kSize);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 2654435761u >> 13);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(kSize));
        psx_sha256_compute(bytes.data(), bytes.size(),
                           digest); // the core's digest: the expected value, not the subject
    }
    const std::string sha = hex_bytes(std::vector<uint8_t>(digest, digest + 32));
    {
        // Writing 5 to clear_refs makes Linux reset the peak resident size to the current one, so
        // the 64 MiB used above no longer count. The inner scope closes the stream, and so carries
        // out the write, before the figures are read.
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
    }
    const long before = proc_status_kib("VmRSS:");
    Media out;
    std::string error;
    ASSERT_TRUE(load_mod_media(path, "file", kSize, sha, out, &error)) << error;
    const long peak = proc_status_kib("VmHWM:");
    // A baseline of zero or less would mean that the status line could not be read, and the
    // comparison below would say nothing.
    ASSERT_GT(before, 0);
    // The limit is 65536 + 2048 = 67584 KiB: one buffer of the medium's size plus 2 MiB of slack.
    // A second full copy would add another 65536 KiB and fail.
    EXPECT_LE(peak - before, long(kSize >> 10) + 2048) << "peak rose by " << (peak - before) << " KiB";
}
#endif
