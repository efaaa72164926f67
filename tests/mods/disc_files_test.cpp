// Disc files as the guest reads them: names looked up over patched sectors on a mkdisc volume,
// the three ways to read, the disc a resolver names, a failed guard, and directory records that
// do not hold together on volumes made here byte by byte.
#include "runtime_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "disc.h"

// The global operator new of this binary refuses any one allocation above the limit while a
// test sets one (for every test in it; 0: none), so that a directory's size claim shows if it is
// believed before the image is asked.
static std::size_t g_alloc_limit = 0;
void *operator new(std::size_t n) {
    if (g_alloc_limit && n > g_alloc_limit) throw std::bad_alloc();
    if (void *p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// The library's nothrow new (a sort's scratch buffer) is freed through the plain delete: it is
// replaced too, or a sanitizer's own would meet our free.
void *operator new(std::size_t n, const std::nothrow_t &) noexcept {
    if (g_alloc_limit && n > g_alloc_limit) return nullptr;
    return std::malloc(n ? n : 1);
}
// Out of line, so that the compiler never pairs an inlined free with its own idea of new.
[[gnu::noinline]] static void release(void *p) { std::free(p); }
void operator delete(void *p) noexcept { release(p); }
void operator delete(void *p, std::size_t) noexcept { release(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { release(p); }

namespace {

namespace fs = std::filesystem;
using namespace VelkarothV4;
using modrt::SessionTest;

// One directory record: extent, size, flags and name as ISO 9660 lays them out.
std::vector<uint8_t> record(uint32_t lba, uint32_t size, uint8_t flags, const std::string &name,
                            int length = -1) {
    std::vector<uint8_t> r(33 + name.size() + (name.size() % 2 == 0 ? 1 : 0), 0);
    const auto both = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            r[at + i] = uint8_t(v >> (8 * i));
            r[at + 7 - i] = uint8_t(v >> (8 * i));
        }
    };
    both(2, lba);
    both(10, size);
    r[25] = flags;
    r[32] = uint8_t(name.size());
    std::memcpy(&r[33], name.data(), name.size());
    r[0] = uint8_t(length < 0 ? r.size() : size_t(length));
    return r;
}

// A 2048-byte-sector volume of count sectors: the descriptor at 16, the root's records at 18.
fs::path volume(const fs::path &path, const std::vector<std::vector<uint8_t>> &records, uint32_t count = 24,
                uint32_t root_size = 2048, bool descriptor = true) {
    std::vector<uint8_t> image(size_t(count) * 2048, 0);
    uint8_t *pvd = &image[16 * 2048];
    pvd[0] = 1;
    std::memcpy(pvd + 1, descriptor ? "CD001" : "CD002", 5);
    const std::vector<uint8_t> root = record(18, root_size, 2, std::string(1, '\0'));
    std::memcpy(pvd + 156, root.data(), root.size());
    size_t at = 18 * 2048;
    for (const std::vector<uint8_t> &r : records) {
        std::memcpy(&image[at], r.data(), r.size());
        at += r.size();
    }
    std::memset(&image[20 * 2048], 0x5A, 2048);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    return path;
}

int g_progress = 0;

class DiscFiles : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(init()) << error_;
        mount(modrt::kDonorCue);
        g_progress = 0;
        mod_runtime_set_progress_hook([] { ++g_progress; });
    }
    void TearDown() override {
        mod_runtime_set_progress_hook(nullptr);
        SessionTest::TearDown();
    }
    void mount(const fs::path &image) { state().measured_disc_path = image; }
    // What each of the three ways to read gives for path: the extent's, the sectors' and the
    // copy's answer, with the error text.
    struct Reads {
        int extent = 0;
        uint32_t lba = 0, size = 0;
        bool sectors = false;
        std::string error;
        std::vector<uint8_t> bytes;
        int copied = 0;
    };
    static Reads read(const std::string &path, uint64_t maximum = 0) {
        Reads r;
        r.extent = psx_mod_disc_file_extent(path.c_str(), &r.lba, &r.size);
        uint32_t lba = 0, size = 0;
        r.sectors = mod_runtime_read_disc_file_sectors(path, maximum, r.bytes, lba, size, &r.error);
        u64 length = 0;
        std::vector<uint8_t> copy(1 << 15);
        r.copied = psx_mod_read_disc_file(path.c_str(), copy.data(), copy.size(), &length);
        return r;
    }
};

TEST_F(DiscFiles, NamesAreFoundAsTheGuestWouldFindThem) {
    PS1::ISOReader stock;
    PS1::ISOFileEntry readme;
    ASSERT_TRUE(stock.Open(modrt::kDonorCue.string()));
    ASSERT_TRUE(stock.FindFile("README.TXT", readme));
    const struct {
        const char *path;
        bool found;
    } cases[] = {
        {"README.TXT", true},      {"readme.txt", true},    {"/README.TXT", true},
        {"\\\\readme.txt/", true}, {"README.TXT;1", false}, {"README.TXT/X", false},
        {"DATA", false},           {"NOPE.TXT", false},     {"DATA/README.TXT", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Reads r = read(c.path);
        EXPECT_EQ(r.extent, c.found ? 1 : 0);
        EXPECT_EQ(r.sectors, c.found);
        EXPECT_EQ(r.copied, c.found ? 1 : 0);
        if (c.found) {
            EXPECT_EQ(r.lba, readme.lba);
            EXPECT_EQ(r.size, 11u);
            EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 11), "donor disc\n");
        } else {
            EXPECT_EQ(r.error, std::string(c.path) + ": not found on the disc");
        }
    }
}

// A file read in whole sectors with a disc patch in its second sector, its size asked, a buffer
// one byte short, a maximum below its size; then a failed guard ends every read.
TEST_F(DiscFiles, AFileReadsWithThePlansPatches) {
    PS1::ISOReader stock;
    PS1::ISOFileEntry file;
    ASSERT_TRUE(stock.Open(modrt::kDonorCue.string()));
    ASSERT_TRUE(stock.FindFile("DATA/LBA.BIN", file));
    ModResolution r = plan('9');
    ModResolution::Write w;
    w.target = ModPatchTarget::disc_user;
    w.address = uint64_t(file.lba + 1) * 2048;
    const uint32_t word0 = (file.lba + 1) << 10;
    w.guard = {uint8_t(word0), uint8_t(word0 >> 8), uint8_t(word0 >> 16), uint8_t(word0 >> 24)};
    w.bytes = {0xCA, 0xFE, 0xF0, 0x0D};
    r.writes.push_back(w);
    ASSERT_TRUE(install(r)) << error_;

    // The stock words, the patch, and zeros past the file's end in its last sector.
    std::vector<uint8_t> want(10 * 2048);
    for (uint32_t i = 0; i < 20000 / 4; ++i) {
        const uint32_t v = ((file.lba + i / 512) << 10) | (i % 512);
        std::memcpy(&want[4 * i], &v, 4);
    }
    std::memcpy(&want[2048], w.bytes.data(), 4);
    const Reads all = read("data/lba.bin");
    ASSERT_TRUE(all.sectors) << all.error;
    ASSERT_EQ(all.bytes.size(), 20480u);
    EXPECT_EQ(std::vector<uint8_t>(all.bytes.begin(), all.bytes.begin() + 20000),
              std::vector<uint8_t>(want.begin(), want.begin() + 20000));

    std::vector<uint8_t> buffer(20000, 0xEE);
    u64 length = 7;
    g_progress = 0;
    EXPECT_EQ(psx_mod_read_disc_file("DATA/LBA.BIN", nullptr, 0, &length), 1);
    EXPECT_EQ(length, 20000u);
    EXPECT_EQ(psx_mod_read_disc_file("DATA/LBA.BIN", buffer.data(), 19999, &length), 0);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(20000, 0xEE)) << "nothing written";
    EXPECT_EQ(psx_mod_read_disc_file("DATA/LBA.BIN", buffer.data(), 20000, &length), 1);
    EXPECT_EQ(length, 20000u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(want.begin(), want.begin() + 20000));
    EXPECT_EQ(g_progress, 2) << "before the first sector and after the last";

    std::vector<uint8_t> bytes;
    uint32_t lba = 0, size = 0;
    std::string error;
    EXPECT_FALSE(mod_runtime_read_disc_file_sectors("DATA/LBA.BIN", 4096, bytes, lba, size, &error));
    EXPECT_EQ(error, "DATA/LBA.BIN: unsupported size 20000");
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(lba, file.lba);
    EXPECT_EQ(size, 20000u);

    state().disc_plan_rejected = true;
    const Reads after = read("README.TXT");
    EXPECT_EQ(after.extent + after.copied, 0);
    EXPECT_FALSE(after.sectors);
}

// The same file through every container and both data modes: the stock words and a user-stream
// patch, whether the image holds raw sectors (Mode 1 data at 16, Mode 2 at 24) or user data only.
TEST_F(DiscFiles, EveryContainerReadsThePatchedFile) {
    const struct {
        const char *image;
        uint32_t size;
    } cases[] = {
        {"donor_mode2_single.cue", 20000}, {"donor_mode2_multi.cue", 20000}, {"donor_mode2.iso", 20000},
        {"donor_mode2.chd", 20000},        {"donor_mode1_single.cue", 9000}, {"donor_mode1.bin", 9000},
        {"donor_mode1.iso", 9000},         {"donor_mode1.chd", 9000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.image);
        const fs::path image = modrt::kMedia / c.image;
        PS1::ISOReader stock;
        PS1::ISOFileEntry file;
        ASSERT_TRUE(stock.Open(image.string()));
        ASSERT_TRUE(stock.FindFile("DATA/LBA.BIN", file));
        mount(image);
        ModResolution r = plan('4');
        ModResolution::Write w;
        w.target = ModPatchTarget::disc_user;
        w.address = uint64_t(file.lba) * 2048 + 2044; // the first sector's last word
        const uint32_t last = file.lba << 10 | 511;
        w.guard = {uint8_t(last), uint8_t(last >> 8), uint8_t(last >> 16), uint8_t(last >> 24)};
        w.bytes = {0xCA, 0xFE, 0xF0, 0x0D};
        r.writes.push_back(w);
        ASSERT_TRUE(install(r)) << error_;
        std::vector<uint8_t> want(c.size);
        for (uint32_t i = 0; i < c.size / 4; ++i) {
            const uint32_t v = ((file.lba + i / 512) << 10) | (i % 512);
            std::memcpy(&want[4 * i], &v, 4);
        }
        std::memcpy(&want[2044], w.bytes.data(), 4);
        const Reads got = read("DATA/LBA.BIN");
        ASSERT_TRUE(got.sectors) << got.error;
        EXPECT_EQ(std::vector<uint8_t>(got.bytes.begin(), got.bytes.begin() + c.size), want);
    }
}

// With a resolver, the disc it names; the derived disc stands in for the disc it came from.
TEST_F(DiscFiles, TheResolversDiscAndTheDerivedOne) {
    const fs::path dir = tmp_.path() / "derived";
    fs::create_directories(dir);
    std::string bin(fs::file_size(modrt::kDonorBin), '\0');
    std::ifstream(modrt::kDonorBin, std::ios::binary).read(bin.data(), std::streamsize(bin.size()));
    const size_t at = bin.find("donor disc\n");
    ASSERT_NE(at, std::string::npos);
    bin.replace(at, 5, "DONOR");
    std::ofstream(dir / "derived.bin", std::ios::binary) << bin;
    std::ofstream(dir / "derived.cue")
        << "FILE \"derived.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    fs::copy_file(modrt::kDonorBin, dir / "stock.bin");
    std::ofstream(dir / "stock.cue")
        << "FILE \"stock.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    state().effective_disc_path = dir / "derived.cue";
    static std::string answer;
    mod_runtime_set_mounted_disc_resolver([] { return answer.c_str(); }, [] { return 2; });
    const struct {
        std::string answer;
        std::string text;
    } cases[] = {
        {(modrt::kDonorCue.parent_path() / "." / modrt::kDonorCue.filename()).string(), "DONOR disc\n"},
        {(dir / "stock.cue").string(), "donor disc\n"},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.answer);
        answer = c.answer;
        const Reads r = read("README.TXT");
        EXPECT_EQ(r.sectors, !c.text.empty()) << r.error;
        if (r.sectors) {
            EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.begin() + 11), c.text);
        } else {
            EXPECT_EQ(r.error, "README.TXT: no disc mounted");
        }
    }
    EXPECT_EQ(psx_mod_mounted_disc(), 2);
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    EXPECT_EQ(psx_mod_mounted_disc(), 0);
}

// Directory records are outside input: each broken one fails the lookup with its text, and a
// size the image cannot hold fails before anything is made for it.
TEST_F(DiscFiles, BrokenVolumesFailWithTheirText) {
    const std::vector<uint8_t> good = record(20, 100, 0, "A.BIN;1");
    std::vector<uint8_t> filler = record(21, 1, 0, "F");
    filler.resize(250);
    filler[0] = 250;
    std::vector<uint8_t> short_record = record(20, 100, 0, ""); // the wanted name right after it
    short_record.resize(33);
    short_record[0] = 33;
    std::vector<uint8_t> name_past = good;
    name_past[32] = uint8_t(good.size());
    const struct {
        const char *name;
        std::vector<std::vector<uint8_t>> records;
        uint32_t root_size;
        bool descriptor;
        std::string error; // empty: found
    } cases[] = {
        {"a good record", {record(0, 0, 2, std::string(1, '\0')), good}, 2048, true, ""},
        {"a record of 33 bytes first", {short_record, good}, 2048, true, "not found on the disc"},
        {"a name past its record", {name_past}, 2048, true, "not found on the disc"},
        {"a record past the sector",
         {filler, filler, filler, filler, filler, filler, filler, filler, record(20, 100, 0, "A.BIN;1", 60)},
         2048,
         true,
         "not found on the disc"},
        {"a length-0 directory", {good}, 0, true, "not found on the disc"},
        {"no volume descriptor", {good}, 2048, false, "not found on the disc"},
        {"size 0", {record(20, 0, 0, "A.BIN")}, 2048, true, "unsupported size 0"},
        {"past 737,280,000", {record(20, 737280001, 0, "A.BIN")}, 2048, true, "unsupported size 737280001"},
        {"700 MB on a small image", {record(20, 700000000, 0, "A.BIN")}, 2048, true, "unreadable sector 24"},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        mount(volume(tmp_.path() / ("v" + std::to_string(n++) + ".iso"), c.records, 24, c.root_size,
                     c.descriptor));
        g_alloc_limit = 64u << 20;
        const Reads r = read("a.bin");
        g_alloc_limit = 0;
        EXPECT_EQ(r.sectors, c.error.empty()) << r.error;
        if (c.error.empty()) {
            EXPECT_EQ(r.extent, 1);
            EXPECT_EQ(r.lba, 20u);
            EXPECT_EQ(r.size, 100u);
            EXPECT_EQ(r.bytes, std::vector<uint8_t>(2048, 0x5A));
        } else {
            EXPECT_EQ(r.error, "a.bin: " + c.error);
            EXPECT_EQ(r.copied, 0);
            EXPECT_EQ(r.extent, c.error.rfind("unreadable", 0) == 0 ? 1 : 0) << "the place alone is known";
        }
    }
}

} // namespace
