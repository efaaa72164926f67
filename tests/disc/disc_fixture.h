// Shared by the disc tests: the discs mkdisc built for them with their manifests, a scratch folder
// per test, small file helpers, and 2048-byte images assembled sector by sector for the malformed
// cases no builder should make.
#ifndef PSX_TESTS_DISC_FIXTURE_H
#define PSX_TESTS_DISC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "disc.h"
#include "mod_disc_fake.h"
#include "support/temp_dir.h"

namespace disctest {

namespace fs = std::filesystem;

// A built test disc: its folder and what mkdisc says a reader must find on it.
struct Manifest {
    struct Track {
        int number;
        bool audio;
        uint32_t start, pregap, stored_pregap, sectors, postgap;
    };
    struct File {
        std::string path;
        uint32_t lba, size, sectors;
        bool xa, lba_fill;
    };
    std::string volume_id, serial, toc_fingerprint, toc_text;
    int data_mode = 0;
    uint32_t data_sectors = 0, leadout = 0;
    std::vector<Track> tracks;
    std::vector<File> files;
    std::string data_file(const std::string &container) const; // e.g. "single_cue"
    uint32_t crc32(const std::string &container) const;
    std::vector<std::pair<std::string, std::pair<std::string, uint32_t>>> containers;
};

fs::path built(const std::string &file);    // a file of the built test discs
Manifest manifest(const std::string &disc); // "data", "audio", "mode1"

std::vector<uint8_t> read_all(const fs::path &p);
void write_file(const fs::path &p, const std::vector<uint8_t> &bytes);
void write_text(const fs::path &p, const std::string &text);
// A file of n sectors of size bytes, byte k of sector s holding uint8_t(s * 7 + k).
void write_sectors(const fs::path &p, uint32_t n, uint32_t size);
// The first 32-bit little-endian word of a buffer.
uint32_t word0(const uint8_t *p);

// A file of size bytes that takes no disk space: head, then a hole (ftruncate).
void write_sparse(const fs::path &p, const std::vector<uint8_t> &head, uint64_t size);

// What a piece of work cost, run in a forked child so that neither the memory other tests left
// resident nor a hang reaches the test: its peak is the growth of the child's own resident
// high-water mark, and a child that outlives the watchdog is killed.
struct ChildRun {
    bool finished = false; // ended by itself before the watchdog
    bool passed = false;   // the work returned true
    uint64_t peak_growth_bytes = 0;
    std::string stderr_text; // what the child wrote to stderr
};
ChildRun run_in_child(const std::function<bool()> &work, int watchdog_seconds = 30);

// A 2048-byte image of n sectors with a primary volume descriptor at 16 naming the root at
// root_lba with root_size bytes; directory records are placed by hand.
class IsoImage {
  public:
    IsoImage(uint32_t sectors, uint32_t root_lba, uint32_t root_size);
    // Writes a directory record at byte offset of sector lba; returns its length.
    uint32_t record(uint32_t lba, uint32_t offset, const std::string &id, uint32_t extent, uint32_t size,
                    bool is_dir);
    uint8_t *at(uint32_t lba, uint32_t offset) { return bytes.data() + size_t(lba) * 2048 + offset; }
    void save(const fs::path &p) const { write_file(p, bytes); }
    std::vector<uint8_t> bytes;
};

// Every test starts with inactive mods and its own scratch folder.
class DiscTest : public ::testing::Test {
  protected:
    void SetUp() override { mod_disc_fake::reset(); }
    void TearDown() override { mod_disc_fake::reset(); }
    fs::path tmp(const std::string &name) const { return dir_.path() / name; }
    testsupport::TempDir dir_;
};

} // namespace disctest

#endif
