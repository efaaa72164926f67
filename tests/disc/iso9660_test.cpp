// ISO 9660 file access: the files mkdisc placed are found where its manifest says, and directories
// written by hand show how the walker treats padding, overruns and sizes it cannot trust.
#include <algorithm>
#include <cstring>

#include "cdrom.h"
#include "disc_fixture.h"

namespace disctest {
namespace {

using PS1::ISOFileEntry;
using PS1::ISOReader;

class Iso9660Test : public DiscTest {};

TEST_F(Iso9660Test, FilesAreWhereTheBuilderPutThem) {
    const Manifest m = manifest("data");
    ISOReader r;
    ASSERT_TRUE(r.Open(built("data.iso").string()));
    size_t checked = 0;
    for (const auto &f : m.files) {
        ISOFileEntry e;
        ASSERT_TRUE(r.FindFile(f.path, e)) << f.path;
        EXPECT_EQ(e.lba, f.lba) << f.path;
        EXPECT_EQ(e.size, f.size) << f.path;
        EXPECT_FALSE(e.is_directory) << f.path;
        EXPECT_EQ(r.GetFileSize(f.path), f.size) << f.path;
        ++checked;
    }
    EXPECT_GT(checked, 60u);

    ISOFileEntry a, b;
    for (const char *q : {"SYSTEM.CNF", "/SYSTEM.CNF", "system.cnf", "\\System.Cnf"}) {
        ASSERT_TRUE(r.FindFile(q, b)) << q;
        if (a.name.empty()) a = b;
        EXPECT_EQ(b.lba, a.lba) << q;
        EXPECT_EQ(b.name, "SYSTEM.CNF") << q;
    }
    EXPECT_FALSE(r.FindFile("SYSTEM.CNF;1", b)); // the query keeps its version, names do not
    EXPECT_TRUE(r.FindFile("movie\\intro.str", b));
    EXPECT_FALSE(r.FindFile("A/B/C.DAT", b));
    EXPECT_FALSE(r.FindFile("NOPE", b));
    EXPECT_EQ(r.GetFileSize("NOPE"), 0u);
}

TEST_F(Iso9660Test, DirectoriesOfTheDataDisc) {
    ISOReader r;
    ASSERT_TRUE(r.Open(built("data_single.cue").string()));
    const auto root = r.ListFiles("");
    std::vector<std::string> dirs;
    for (const auto &e : root)
        if (e.is_directory) dirs.push_back(e.name);
    EXPECT_EQ(dirs, (std::vector<std::string>{"DATA", "EMPTY", "MANY", "MOVIE", "XA"}));
    // Sixty files need more than one directory sector.
    const auto many = r.ListFiles("many");
    ASSERT_EQ(many.size(), 60u);
    EXPECT_EQ(many.front().name, "F00.DAT");
    EXPECT_EQ(many.back().name, "F59.DAT");
    EXPECT_TRUE(r.ListFiles("EMPTY").empty());
    EXPECT_TRUE(r.ListFiles("SYSTEM.CNF").empty()); // not a directory
    EXPECT_TRUE(r.ListFiles("MANY/X").empty());
}

TEST_F(Iso9660Test, ReadFileCopiesAtMostTheBuffer) {
    ISOReader r;
    ASSERT_TRUE(r.Open(built("data.bin").string()));
    std::vector<uint8_t> buf(8192, 0xEE);
    const uint64_t n = r.ReadFile("SYSTEM.CNF", buf.data(), buf.size());
    const std::string want = "BOOT = cdrom:\\SLES_000.00;1\r\nTCB = 4\r\nEVENT = 10\r\nSTACK = 801FFF00\r\n";
    ASSERT_EQ(n, want.size());
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + long(n)), want);

    ISOFileEntry e;
    ASSERT_TRUE(r.FindFile("DATA/LBA.BIN", e));
    ASSERT_EQ(e.size, 10000u);
    std::fill(buf.begin(), buf.end(), 0xEE);
    ASSERT_EQ(r.ReadFile("DATA/LBA.BIN", buf.data(), 2050), 2050u);
    EXPECT_EQ(word0(buf.data()), e.lba << 10);
    EXPECT_EQ(uint32_t(buf[2048] | buf[2049] << 8), ((e.lba + 1) << 10) & 0xFFFF); // the next sector's start
    EXPECT_EQ(buf[2050], 0xEE);
    EXPECT_EQ(r.ReadFile("DATA/LBA.BIN", nullptr, 10), 0u);
}

TEST_F(Iso9660Test, DirectoryRecords) {
    const struct {
        std::vector<uint8_t> head; // bytes 0 and 32 are set from len and id_len
        uint8_t len, id_len;
        const char *id;
        bool ok;
        const char *name;
    } cases[] = {
        {{}, 32, 1, "A", false, ""}, // too short to be a record
        {{}, 34, 0, "", false, ""},  // no identifier
        {{}, 34, 1, "\x00", true, "."},
        {{}, 34, 1, "\x01", true, ".."},
        {{}, 40, 6, "NAME;1", true, "NAME"},
        {{}, 40, 7, "A.B;1;2", true, "A.B"},
        {{}, 36, 3, "ABC", true, "ABC"},
        {{}, 40, 8, "TOOLONG1", false, ""}, // the identifier runs past the record
        {{}, 34, 255, "X", false, ""},
    };
    for (const auto &c : cases) {
        uint8_t rec[300] = {};
        rec[0] = c.len;
        rec[2] = 0x16;
        rec[10] = 0x00;
        rec[11] = 0x08;
        rec[25] = 2;
        rec[32] = c.id_len;
        std::memcpy(rec + 33, c.id, std::strlen(c.id) + (c.id_len == 1 ? 1 : 0));
        ISOFileEntry e;
        ASSERT_EQ(ISOReader::ParseDirectoryRecord(rec, e), c.ok) << int(c.len) << " " << c.id;
        if (!c.ok) continue;
        EXPECT_EQ(e.name, c.name);
        EXPECT_EQ(e.lba, 0x16u);
        EXPECT_EQ(e.size, 0x800u);
        EXPECT_TRUE(e.is_directory);
    }
    const uint8_t both[8] = {0x78, 0x56, 0x34, 0x12, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(ISOReader::Read733(both), 0x12345678u);
}

// Root at 18 over two sectors: a zero length byte inside a sector skips to the next one; a
// subfolder recorded with size 0 is read as one sector.
TEST_F(Iso9660Test, PaddingAndZeroSizedFolders) {
    IsoImage img(24, 18, 4096);
    uint32_t off = 0;
    off += img.record(18, off, std::string(1, '\0'), 18, 4096, true);
    off += img.record(18, off, std::string(1, '\1'), 18, 4096, true);
    off += img.record(18, off, "A.DAT;1", 22, 10, false);
    off += img.record(18, off, "SUB", 20, 0, true);
    img.record(18, 2048 - 60, "LATE.DAT;1", 23, 20, false); // after zero padding in mid-sector
    img.record(19, 0, "NEXT.DAT;1", 23, 30, false);
    const uint32_t in = img.record(20, 0, "IN.DAT;1", 21, 5, false);
    img.record(20, in, "NEAR.DAT;1", 21, 5, false);
    img.record(20, 2048 + 0, "BEYOND.DAT;1", 21, 5, false); // the second sector is never read
    img.save(tmp("hand.iso"));

    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("hand.iso").string()));
    std::vector<std::string> names;
    for (const auto &e : r.ListFiles(""))
        names.push_back(e.name);
    // The zero length behind SUB skips the rest of sector 18, LATE.DAT included.
    EXPECT_EQ(names, (std::vector<std::string>{"A.DAT", "SUB", "NEXT.DAT"}));
    names.clear();
    for (const auto &e : r.ListFiles("sub"))
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"IN.DAT", "NEAR.DAT"}));
}

// A record that runs past the last sector of the extent ends the listing; the entries before it
// are kept.
TEST_F(Iso9660Test, RecordCrossingTheExtentEnd) {
    IsoImage img(20, 18, 2048);
    uint32_t off = img.record(18, 0, "FIRST.DAT;1", 19, 1, false);
    off += img.record(18, off, "SECOND.DAT;1", 19, 1, false);
    // Records stretched by unused system-use bytes lead up to byte 2028.
    int pads = 0;
    while (off < 2028) {
        const uint32_t len = std::min<uint32_t>(255, 2028 - off);
        img.record(18, off, "PAD" + std::to_string(pads++), 19, 1, false);
        *img.at(18, off) = uint8_t(len);
        off += len;
    }
    img.record(18, 2028, "CROSS.DAT;1", 19, 1, false); // 44 bytes: 24 of them past the extent
    img.save(tmp("cross.iso"));
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("cross.iso").string()));
    const auto files = r.ListFiles("");
    ASSERT_EQ(files.size(), size_t(2 + pads));
    EXPECT_EQ(files[1].name, "SECOND.DAT");
    EXPECT_EQ(files.back().name, "PAD" + std::to_string(pads - 1));
}

// Sizes and positions come from the disc: a directory or file beyond the image is not read past
// it, and no buffer is sized by them.
TEST_F(Iso9660Test, ExtentsBeyondTheImage) {
    IsoImage img(22, 18, 2048);
    uint32_t off = img.record(18, 0, "HUGE", 19, 0xFFFFFFFFu, true);
    off += img.record(18, off, "EDGE", 21, 4096, true); // sectors 21 and 22 of 22
    off += img.record(18, off, "PART.DAT;1", 20, 5 * 2048, false);
    img.record(18, off, "NOWHERE.DAT;1", 0xFFFFFFF0u, 100, false);
    img.save(tmp("big.iso"));
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("big.iso").string()));
    EXPECT_EQ(r.ListFiles("").size(), 4u);
    EXPECT_TRUE(r.ListFiles("HUGE").empty());
    EXPECT_TRUE(r.ListFiles("EDGE").empty());
    EXPECT_TRUE(r.ListFilesByLBA(18, 0xFFFFFFFFu).empty());
    std::vector<uint8_t> buf(5 * 2048);
    EXPECT_EQ(r.ReadFile("PART.DAT", buf.data(), buf.size()), 2u * 2048); // sectors 20 and 21 exist
    EXPECT_EQ(r.ReadFile("NOWHERE.DAT", buf.data(), buf.size()), 0u);
    r.Close();
    EXPECT_TRUE(r.ListFiles("").empty());
    ISOFileEntry e;
    EXPECT_FALSE(r.FindFile("PART.DAT", e));
    EXPECT_EQ(r.ReadFile("PART.DAT", buf.data(), buf.size()), 0u);
}

// A directory may claim any size the sector count allows, and a sparse image makes the sector
// count cheap: an 8 GiB image whose root claims 4 GiB less a sector is refused before anything is
// read, however often it is walked, with one line naming the image.
TEST_F(Iso9660Test, AHugeDirectoryOfASparseImageIsNeverRead) {
    IsoImage img(19, 18, 0xFFFFF800u);
    img.record(18, 0, "SYSTEM.CNF;1", 17, 10, false);
    const fs::path p = tmp("sparse.iso");
    write_sparse(p, img.bytes, 8ull << 30);
    const ChildRun run = run_in_child([&] {
        ISOReader r;
        if (!r.Open(p.string()) || r.GetSectorCount() != 4194304u) return false;
        ISOFileEntry e;
        for (int i = 0; i < 3; ++i)
            if (!r.ListFiles("").empty() || r.FindFile("SYSTEM.CNF", e)) return false;
        const std::string &why = r.GetError();
        return why.find(p.string()) != std::string::npos && why.find('\n') == std::string::npos;
    });
    ASSERT_TRUE(run.finished) << "ended within the watchdog";
    EXPECT_TRUE(run.passed);
    EXPECT_LT(run.peak_growth_bytes, 64u << 20);
    // The drive mounts the image and says so once, however many walks looked for the boot file.
    const ChildRun drive = run_in_child([&] {
        cdrom_init(p.c_str());
        return cdrom_has_disc() == 1;
    });
    ASSERT_TRUE(drive.finished) << "ended within the watchdog";
    EXPECT_TRUE(drive.passed);
    EXPECT_EQ(std::count(drive.stderr_text.begin(), drive.stderr_text.end(), '\n'), 1) << drive.stderr_text;
    EXPECT_NE(drive.stderr_text.find(p.string()), std::string::npos) << drive.stderr_text;
}

// A directory is read up to 4 MiB, and the walks of one open image read 64 MiB of directories in
// all: sixteen walks of the largest, while the small folders of a real disc never come near it.
TEST_F(Iso9660Test, DirectoryWalksAreBoundedOneByOneAndInAll) {
    const uint32_t kCap = 4u << 20;
    for (const uint32_t size : {kCap, kCap + 1}) {
        IsoImage img(19, 18, size);
        img.record(18, 0, "A.DAT;1", 17, 10, false);
        const fs::path p = tmp("cap.iso");
        write_sparse(p, img.bytes, (18 + uint64_t(size) / 2048 + 2) * 2048); // the whole extent exists
        ISOReader r;
        ASSERT_TRUE(r.Open(p.string()));
        EXPECT_EQ(r.ListFiles("").size(), size == kCap ? 1u : 0u) << size;
        EXPECT_EQ(r.GetError().empty(), size == kCap) << r.GetError();
    }
    IsoImage img(19, 18, kCap);
    img.record(18, 0, "A.DAT;1", 17, 10, false);
    write_sparse(tmp("cap.iso"), img.bytes, (18 + kCap / 2048 + 2) * 2048);
    ISOReader r;
    ASSERT_TRUE(r.Open(tmp("cap.iso").string()));
    int found = 0;
    ISOFileEntry e;
    for (int i = 0; i < 40; ++i)
        found += r.FindFile("A.DAT", e) ? 1 : 0;
    EXPECT_EQ(found, 16);
    EXPECT_NE(r.GetError().find("no further directory is read"), std::string::npos) << r.GetError();
    ASSERT_TRUE(r.Open(tmp("cap.iso").string()));
    EXPECT_TRUE(r.FindFile("A.DAT", e)) << "a new open starts afresh";

    ASSERT_TRUE(r.Open(built("data.iso").string()));
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(r.FindFile("MANY/F59.DAT", e)) << i;
    EXPECT_TRUE(r.GetError().empty());
}

} // namespace
} // namespace disctest
