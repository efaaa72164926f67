// CHD containers against the cue/bin forms of the same discs: mkchd writes each test disc in every
// codec and map form, and the reader must give the same sectors, tracks and TOC fingerprint at
// every LBA; the map coder's numbering, run lengths and CRC against hand-built known answers; and
// the headers, maps and hunks that must be refused.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <sys/wait.h>

#include <zlib.h>

#include "cd_sector.h"
#include "chd_file.h"
#include "disc_fixture.h"

namespace disctest {
namespace {

using PS1::ISOReader;

struct Variant {
    const char *chd, *cue;
    enum Form { Raw, UserOnly } form;
    bool unstored_pregaps;
};

const Variant kVariants[] = {
    {"data_cycle", "data_single.cue", Variant::Raw, false},
    {"data_big_hunks", "data_multi.cue", Variant::Raw, false},
    {"data_small_hunks", "data_single.cue", Variant::Raw, false},
    {"data_zstd_chtr", "data_single.cue", Variant::Raw, false},
    {"data_plain", "data_single.cue", Variant::Raw, false},
    {"data_form1", "data_single.cue", Variant::UserOnly, false},
    {"data_form_mix", "data_single.cue", Variant::UserOnly, false},
    {"audio_stored", "audio_multi.cue", Variant::Raw, false},
    {"audio_unstored", "audio_single.cue", Variant::Raw, true},
    {"mode1_cooked", "mode1_single.cue", Variant::UserOnly, false},
    {"data_cdzl", "data_single.cue", Variant::Raw, false},
    {"data_cdlz", "data_single.cue", Variant::Raw, false},
    {"audio_cdfl", "audio_multi.cue", Variant::Raw, false},
};

class Chd : public DiscTest {};

bool in_pregap(const ISOReader &r, uint32_t lba) {
    for (int t = 1; t <= int(r.TrackCount()); ++t)
        if (lba >= r.TrackPregapLBA(t) && lba < r.TrackStartLBA(t)) return true;
    return false;
}

TEST_F(Chd, EveryFormReadsLikeItsCueSheet) {
    for (const Variant &v : kVariants) {
        SCOPED_TRACE(v.chd);
        ISOReader cue, chd;
        ASSERT_TRUE(cue.Open(built(v.cue).string()));
        ASSERT_TRUE(chd.Open(built(std::string(v.chd) + ".chd").string()));
        ASSERT_EQ(chd.GetSectorCount(), cue.GetSectorCount());
        ASSERT_EQ(chd.TrackCount(), cue.TrackCount());
        for (int t = 1; t <= int(cue.TrackCount()); ++t) {
            EXPECT_EQ(chd.TrackStartLBA(t), cue.TrackStartLBA(t)) << "track " << t;
            EXPECT_EQ(chd.TrackPregapLBA(t), cue.TrackPregapLBA(t)) << "track " << t;
            EXPECT_EQ(chd.TrackIsAudio(t), cue.TrackIsAudio(t)) << "track " << t;
        }
        EXPECT_EQ(chd.GetVolumeID(), cue.GetVolumeID());
        uint8_t a[2352], b[2352];
        for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
            const bool zeros = v.unstored_pregaps && in_pregap(cue, lba);
            ASSERT_TRUE(cue.ReadSector(lba, a));
            ASSERT_TRUE(chd.ReadSector(lba, b)) << lba;
            if (zeros) std::memset(a, 0, 2048);
            ASSERT_EQ(std::memcmp(a, b, 2048), 0) << "user data at LBA " << lba;
            const bool audio_or_raw = v.form == Variant::Raw || chd.TrackIsAudio(lba >= cue.TrackStartLBA(2) ? 2 : 1);
            if (v.form == Variant::Raw) {
                ASSERT_TRUE(cue.ReadRawSector(lba, a));
                ASSERT_TRUE(chd.ReadRawSector(lba, b)) << lba;
                if (zeros) std::memset(a, 0, 2352);
                ASSERT_EQ(std::memcmp(a, b, 2352), 0) << "raw sector at LBA " << lba;
            } else if (!audio_or_raw) {
                EXPECT_FALSE(chd.ReadRawSector(lba, b)) << "a cooked track has no raw sectors";
            }
        }
        // The TOC fingerprint comes from the same tracks and lead-out.
        EXPECT_EQ(VelkarothV4::disc_toc_text(chd), VelkarothV4::disc_toc_text(cue));
    }
}

// Identification of a CHD: serial, region and fingerprint as for its cue sheet; the CRC-32 runs
// over every raw sector in LBA order (zlib's CRC over the cue sheet's sectors is the oracle).
TEST_F(Chd, IdentificationFindsTheDiscAndChecksEveryRawSector) {
    for (const char *disc : {"data", "audio"}) {
        SCOPED_TRACE(disc);
        const Manifest m = manifest(disc);
        const std::string chd_name = std::string(disc) == "data" ? "data_cycle.chd" : "audio_stored.chd";
        const VelkarothV4::DiscIdentity id =
            VelkarothV4::identify_disc(built(chd_name), "", 0, false, true, nullptr);
        EXPECT_TRUE(id.error.empty()) << id.error;
        EXPECT_EQ(id.serial, m.serial);
        EXPECT_EQ(id.volume_id, m.volume_id);
        EXPECT_EQ(id.toc_fingerprint, m.toc_fingerprint);
        ISOReader cue;
        ASSERT_TRUE(cue.Open(built(std::string(disc) + "_multi.cue").string()));
        uLong crc = crc32(0, nullptr, 0);
        uint8_t raw[2352];
        for (uint32_t lba = 0; lba < cue.GetSectorCount(); ++lba) {
            ASSERT_TRUE(cue.ReadRawSector(lba, raw));
            crc = crc32(crc, raw, 2352);
        }
        ASSERT_TRUE(id.crc_computed);
        EXPECT_EQ(id.crc32, uint32_t(crc));
    }
}

// What each form puts in its map, so that every kind of entry is read somewhere.
TEST_F(Chd, TheFormsUseEveryKindOfMapEntry) {
    const struct {
        const char *chd;
        uint32_t codec0;
        std::vector<int> kinds; // map entry kinds that must occur
    } cases[] = {
        {"data_cycle", chd::kCdLzma, {0, 1, 2}},
        {"data_big_hunks", chd::kCdZlib, {0, chd::MapEntry::Uncompressed}},
        {"data_small_hunks", chd::kCdZlib, {0}},
        {"data_zstd_chtr", chd::kCdZstd, {0}},
        {"data_plain", 0, {chd::MapEntry::Uncompressed}},
        {"audio_stored", chd::kCdLzma, {2, chd::MapEntry::Self}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.chd);
        chd::File f;
        std::string why;
        ASSERT_TRUE(f.open(built(std::string(c.chd) + ".chd").string(), &why)) << why;
        EXPECT_EQ(f.codec(0), c.codec0);
        for (int k : c.kinds) {
            bool seen = false;
            for (const chd::MapEntry &e : f.map()) seen |= e.kind == k;
            EXPECT_TRUE(seen) << "kind " << k;
        }
    }
    // Sync and parity were dropped from data frames and put back (the sectors compare above).
    chd::File f;
    ASSERT_TRUE(f.open(built("data_cycle.chd").string()));
    std::vector<uint8_t> hunk(f.hunk_bytes());
    ASSERT_TRUE(f.read_hunk(3, hunk.data()));
    EXPECT_EQ(std::memcmp(hunk.data(), cd_sector::kSync, 12), 0);
}

// The parity generator against the discs mkdisc wrote with its own: every data sector's parity
// is reproduced exactly.
TEST_F(Chd, ParityOfEveryDataSectorIsReproduced) {
    for (const char *cue : {"data_single.cue", "mode1_single.cue"}) {
        SCOPED_TRACE(cue);
        ISOReader r;
        ASSERT_TRUE(r.Open(built(cue).string()));
        uint32_t checked = 0;
        uint8_t s[2352];
        for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba) {
            ASSERT_TRUE(r.ReadRawSector(lba, s));
            const bool form2 = s[15] == 2 && (s[18] & 0x20);
            if (std::memcmp(s, cd_sector::kSync, 12) != 0 || form2) continue;
            EXPECT_TRUE(cd_sector::regenerable(s)) << "LBA " << lba;
            ++checked;
        }
        EXPECT_GT(checked, 20u);
    }
}

// [SECTION] Known answers of the map coder --------------------------------------------------------

TEST(ChdMapCoder, CodesRunFromTheLongestAndTheCrcStartsAtAllOnes) {
    uint8_t len[16] = {1, 2, 2};
    uint16_t code[16] = {};
    ASSERT_TRUE(chd::assign_codes(len, code));
    EXPECT_EQ(code[1], 0b00);
    EXPECT_EQ(code[2], 0b01);
    EXPECT_EQ(code[0], 0b1);
    uint8_t over[16] = {1, 1, 1};
    EXPECT_FALSE(chd::assign_codes(over, code)) << "three one-bit codes do not fit";
    const uint8_t check[] = "123456789";
    EXPECT_EQ(chd::crc16(check, 9), 0x29B1); // start FFFFh, no final inversion
}

class BitStream {
  public:
    void put(uint32_t v, unsigned n) {
        for (unsigned i = n; i-- > 0;) {
            if (m_bits % 8 == 0) bytes.push_back(0);
            if (v >> i & 1) bytes.back() |= uint8_t(0x80 >> (m_bits % 8));
            ++m_bits;
        }
    }
    std::vector<uint8_t> bytes;

  private:
    size_t m_bits = 0;
};

void put_be(uint8_t *p, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) p[i] = uint8_t(v >> (8 * (n - 1 - i)));
}

// A map assembled by hand: one codec entry, a short run (3 + 0) and a long run (19 + 16a + b with
// a = 1, b = 2) of the same type, then an uncompressed hunk and two self references.
TEST(ChdMapCoder, RunLengthsOfTheReferenceDecode) {
    // Type 0 in one bit, the two run symbols in three, the count symbols 1 and 2, uncompressed and
    // self in four: a complete code.
    uint8_t lengths[16] = {1, 4, 4, 0, 4, 4, 0, 3, 3};
    uint16_t codes[16];
    ASSERT_TRUE(chd::assign_codes(lengths, codes));
    BitStream bs;
    for (int s = 0; s < 16; ++s) {
        if (lengths[s] == 1) bs.put(1, 4), bs.put(1, 4);
        else bs.put(lengths[s], 4);
    }
    auto sym = [&](int s) { bs.put(codes[s], lengths[s]); };
    const uint32_t hunks = 1 + 3 + (19 + 16 + 2) + 1 + 2;
    sym(0);                  // hunk 0: codec 0
    sym(7), sym(0);          // hunks 1-3: a run of 3 + 0
    sym(8), sym(1), sym(2);  // hunks 4-40: a run of 19 + 16 + 2
    sym(4);                  // hunk 41: uncompressed
    sym(5), sym(5);          // hunks 42, 43: self references
    const uint32_t codec_hunks = 41, len_bits = 8, self_bits = 6;
    for (uint32_t i = 0; i < codec_hunks; ++i) bs.put(10 + i, len_bits), bs.put(0x1234 + i, 16);
    bs.put(0xBEEF, 16);
    bs.put(7, self_bits), bs.put(41, self_bits);

    const uint32_t hunk_bytes = 2448;
    std::vector<uint8_t> file(124 + 16 + bs.bytes.size(), 0);
    std::copy(bs.bytes.begin(), bs.bytes.end(), file.begin() + 140);
    const uint64_t first = file.size();
    uint64_t data_len = hunk_bytes;
    for (uint32_t i = 0; i < codec_hunks; ++i) data_len += 10 + i;
    file.resize(file.size() + data_len, 0);
    // The entries as the reader normalises them, for the map CRC.
    std::vector<uint8_t> entries;
    uint64_t at = first;
    auto entry = [&](uint8_t kind, uint32_t len, uint64_t off, uint16_t crc) {
        uint8_t e[12];
        e[0] = kind;
        put_be(e + 1, len, 3);
        put_be(e + 4, off, 6);
        put_be(e + 10, crc, 2);
        entries.insert(entries.end(), e, e + 12);
    };
    for (uint32_t i = 0; i < codec_hunks; ++i) {
        entry(0, 10 + i, at, uint16_t(0x1234 + i));
        at += 10 + i;
    }
    entry(4, hunk_bytes, at, 0xBEEF);
    entry(5, 0, 7, 0);
    entry(5, 0, 41, 0);
    uint8_t *h = file.data();
    std::memcpy(h, "MComprHD", 8);
    put_be(h + 8, 124, 4);
    put_be(h + 12, 5, 4);
    put_be(h + 16, chd::kCdZlib, 4);
    put_be(h + 32, uint64_t(hunks) * hunk_bytes, 8);
    put_be(h + 40, 124, 8);
    put_be(h + 56, hunk_bytes, 4);
    put_be(h + 60, 2448, 4);
    uint8_t *m = h + 124;
    put_be(m, bs.bytes.size(), 4);
    put_be(m + 4, first, 6);
    put_be(m + 10, chd::crc16(entries.data(), entries.size()), 2);
    m[12] = uint8_t(len_bits), m[13] = uint8_t(self_bits);
    testsupport::TempDir dir;
    const fs::path p = dir.path() / "map.chd";
    write_file(p, file);

    chd::File f;
    std::string why;
    ASSERT_TRUE(f.open(p.string(), &why)) << why;
    ASSERT_EQ(f.hunk_count(), hunks);
    for (uint32_t i = 0; i < codec_hunks; ++i) {
        EXPECT_EQ(f.map()[i].kind, 0) << i;
        EXPECT_EQ(f.map()[i].length, 10 + i) << i;
    }
    EXPECT_EQ(f.map()[41].kind, chd::MapEntry::Uncompressed);
    EXPECT_EQ(f.map()[41].crc, 0xBEEF);
    EXPECT_EQ(f.map()[42].kind, chd::MapEntry::Self);
    EXPECT_EQ(f.map()[42].offset, 7u);
    EXPECT_EQ(f.map()[43].offset, 41u);
}

// [SECTION] What must be refused ----------------------------------------------------------------

TEST_F(Chd, DamagedContainersAreRefused) {
    for (const char *name : {"bad_parent", "bad_meta_loop", "bad_map_crc"}) {
        ISOReader r;
        EXPECT_FALSE(r.Open(built(std::string(name) + ".chd").string())) << name;
        EXPECT_FALSE(r.IsOpen()) << name;
    }
    // A hunk whose bytes were changed opens, but its sectors do not read, also when asked again.
    ISOReader r;
    ASSERT_TRUE(r.Open(built("bad_hunk_crc.chd").string()));
    uint8_t s[2352];
    EXPECT_TRUE(r.ReadSector(0, s));
    EXPECT_FALSE(r.ReadSector(8, s)) << "hunk 1 (LBAs 8-15)";
    EXPECT_FALSE(r.ReadSector(9, s));
    EXPECT_TRUE(r.ReadSector(16, s));
}

TEST_F(Chd, CraftedHeadersAreRefused) {
    const std::vector<uint8_t> good = read_all(built("data_cycle.chd"));
    const struct {
        const char *name;
        size_t offset;
        int width;
        uint64_t value;
    } cases[] = {
        {"magic", 0, 1, 'N'},
        {"version 4", 12, 4, 4},
        {"header length", 8, 4, 0x6C},
        {"hunk size 0", 56, 4, 0},
        {"hunk size not frames", 56, 4, 2448 * 8 + 1},
        {"hunk size too large", 56, 4, 2448 * 215},
        {"unit size", 60, 4, 2352},
        {"logical size 0", 32, 8, 0},
        {"logical size past 99 minutes", 32, 8, 445501ull * 2448},
        {"map offset past the end", 40, 8, 1ull << 40},
        {"metadata offset past the end", 48, 8, 1ull << 40},
        {"a parent", 104, 1, 0x5A},
        {"an unknown codec", 16, 4, 0x7A6C6962}, // "zlib"
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        put_be(bytes.data() + c.offset, c.value, c.width);
        const fs::path p = tmp(std::string("crafted.chd"));
        write_file(p, bytes);
        ISOReader r;
        EXPECT_FALSE(r.Open(p.string()));
    }
    // Cut short: the header alone, and the map cut off.
    for (size_t keep : {size_t(100), size_t(124), good.size() - 8}) {
        const fs::path p = tmp("short.chd");
        write_file(p, std::vector<uint8_t>(good.begin(), good.begin() + long(keep)));
        ISOReader r;
        EXPECT_FALSE(r.Open(p.string())) << keep << " bytes";
    }
}

uint64_t get_be(const uint8_t *p, int n) {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

// Whether the program can use a container: it opens, and every sector of it reads.
bool reader_takes(const fs::path &p) {
    ISOReader r;
    if (!r.Open(p.string())) return false;
    uint8_t s[2352];
    for (uint32_t lba = 0; lba < r.GetSectorCount(); ++lba)
        if (!r.ReadSector(lba, s)) return false;
    return true;
}

// chdverify's exit status (0 passes) and what it printed.
std::pair<int, std::string> chdverify(const fs::path &p) {
    const std::string command = "\"" PSX_CHDVERIFY "\" \"" + p.string() + "\" 2>&1";
    std::FILE *out = ::popen(command.c_str(), "r");
    if (!out) return {-1, "cannot run chdverify"};
    std::string text;
    char buf[512];
    while (std::fgets(buf, sizeof buf, out))
        text += buf;
    const int status = ::pclose(out);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// chdverify passes exactly the containers the reader takes: the built ones, good and damaged, and
// metadata chains changed by hand. The chain's entries are 16-byte heads (tag, flags, a 24-bit
// length, the 64-bit offset of the next entry) followed by their text.
TEST_F(Chd, ChdverifyPassesExactlyWhatTheReaderTakes) {
    struct Case {
        std::string name;
        fs::path file;
        bool usable;
    };
    std::vector<Case> cases;
    for (const Variant &v : kVariants)
        cases.push_back({v.chd, built(std::string(v.chd) + ".chd"), true});
    for (const char *bad : {"bad_parent", "bad_hunk_crc", "bad_meta_loop", "bad_map_crc"})
        cases.push_back({bad, built(std::string(bad) + ".chd"), false});

    const std::vector<uint8_t> three = read_all(built("audio_stored.chd")); // three tracks
    const uint64_t first = get_be(three.data() + 48, 8);
    const uint64_t second = get_be(three.data() + first + 8, 8);
    ASSERT_NE(second, 0u);
    const struct {
        const char *name;
        uint64_t entry, next; // the entry whose link changes, and where it then points
        bool usable;
    } links[] = {
        {"the first entry links to itself", first, first, false},
        {"the second entry links to itself", second, second, false},
        {"the second entry links back to the first", second, first, false},
        {"the first entry links past the end", first, three.size() + 64, false},
        {"the first entry links to the third, skipping track 2", first, get_be(three.data() + second + 8, 8),
         false},
        {"unchanged", first, second, true},
    };
    for (const auto &l : links) {
        std::vector<uint8_t> bytes = three;
        put_be(bytes.data() + l.entry + 8, l.next, 8);
        const fs::path p = tmp(std::string("link") + std::to_string(&l - links) + ".chd");
        write_file(p, bytes);
        cases.push_back({l.name, p, l.usable});
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [status, text] = chdverify(c.file);
        EXPECT_EQ(reader_takes(c.file), c.usable);
        EXPECT_EQ(status, c.usable ? 0 : 1) << text;
        EXPECT_NE(text.find(c.file.string() + (c.usable ? ": ok" : ": ")), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    }
}

} // namespace
} // namespace disctest
