// The hash-named pack: key texts, Hashes.ini lines, the folder shapes and their failure texts,
// the identity against the Python reference, upload tracking (wrap split, cuts, limits, the
// debug view), the "HDT1" blob against the reference and its refusals, draw matching over
// CRC-named files, and the decode cache with its thread.
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include "hd_texture_pack.h"
#include "textures_test_support.h"

namespace {

using namespace textest;

// Trailing line ends are dropped so that the output can be compared directly with hex text or used
// inside a file name.
std::string hd_reference(const std::vector<std::string> &args) {
    std::string out = reference(PSX_TEXTURES_HD_REFERENCE, args);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

struct HdDeleter {
    void operator()(HdTexturePack *p) const { hd_texture_pack_destroy(p); }
};
using HdPtr = std::unique_ptr<HdTexturePack, HdDeleter>;

// The error text starts as "x", so a successful create must clear it for the caller to see "". The
// return value and the pointer must agree; on failure the result is an empty HdPtr.
HdPtr open_hd(const fs::path &root, std::string *text = nullptr) {
    HdTexturePack *p = nullptr;
    char err[256] = "x";
    const int ok = hd_texture_pack_create(root.c_str(), &p, err, sizeof err);
    if (text) *text = err;
    EXPECT_EQ(ok != 0, p != nullptr);
    return HdPtr(p);
}

// Collects a rectangle row by row, wrapping at both VRAM edges: x 1020 with w 16 gives columns
// 1020 to 1023 and then 0 to 11 of the same row.
std::vector<u16> words_of(const std::vector<u16> &vram, u32 x, u32 y, u32 w, u32 h) {
    std::vector<u16> out;
    for (u32 r = 0; r < h; ++r)
        for (u32 c = 0; c < w; ++c)
            out.push_back(vram[((y + r) % 512) * 1024 + (x + c) % 1024]);
    return out;
}

// The words go to the reference as decimal arguments. The tests use the result both to check the
// hashes and to name pack files.
std::string crc_reference(const std::vector<u16> &words) {
    std::vector<std::string> args{"crc"};
    for (u16 w : words)
        args.push_back(std::to_string(w));
    return hd_reference(args);
}

TEST(HdPack, KeyTextsAndHashesIniLines) {
    // The texture hash fills the upper 32 bits and the palette hash the lower; "index" in any
    // letter case stands for 0xFFFFFFFF. Both halves take one to eight hex digits with a single
    // dash between them, and nothing is trimmed: " 1-1" is refused.
    const struct {
        const char *text;
        bool ok;
        u64 key;
    } keys[] = {
        {"0000001a-index", true, 0x1Aull << 32 | 0xFFFFFFFF},
        {"1A-INDEX", true, 0x1Aull << 32 | 0xFFFFFFFF},
        {"ff-0", true, 0xFFull << 32},
        {"000000ff-00000000", true, 0xFFull << 32},
        {"DeadBeef-12345678", true, 0xDEADBEEFull << 32 | 0x12345678},
        {"123456789-1", false, 0},
        {"1-123456789", false, 0},
        {"abc-def-01", false, 0},
        {"-1", false, 0},
        {"1-", false, 0},
        {"1- index", false, 0},
        {"1-indexx", false, 0},
        {"g-1", false, 0},
        {" 1-1", false, 0},
    };
    for (const auto &c : keys) {
        SCOPED_TRACE(c.text);
        u64 key = 0;
        EXPECT_EQ(hdpack::parse_key(c.text, key), c.ok);
        // For a refused text only the return value is checked, not what is left in key.
        if (c.ok) {
            EXPECT_EQ(key, c.key);
        }
    }

    // One line per rule: blanks and the carriage return are trimmed, an empty value leaves the
    // earlier alias in place, a bad key or a missing equals sign skips the line, a later duplicate
    // wins, and only the first equals sign splits.
    const std::map<u64, std::string> aliases = hdpack::parse_hashes_ini("# comment\n"
                                                                        "[section]\n"
                                                                        "  1a-INDEX =  name.png  \r\n"
                                                                        "1a-index=\n"
                                                                        "no equals sign\n"
                                                                        "zz-1 = bad key\n"
                                                                        "2-3 = first\n"
                                                                        "\t2-3=second\n"
                                                                        "4-5=a=b\n"
                                                                        "   \n"
                                                                        "6-7 = last line without newline");
    const std::map<u64, std::string> want = {{0x1Aull << 32 | 0xFFFFFFFF, "name.png"},
                                             {0x2ull << 32 | 3, "second"},
                                             {0x4ull << 32 | 5, "a=b"},
                                             {0x6ull << 32 | 7, "last line without newline"}};
    EXPECT_EQ(aliases, want);
}

TEST(HdPack, FolderShapesAndTheirFailureTexts) {
    testsupport::TempDir tmp;
    const fs::path &t = tmp.path();
    // Makes the parent folders as well, so a case can name a nested file in one call.
    auto file = [](const fs::path &p) {
        fs::create_directories(p.parent_path());
        spit(p, "not read at creation");
    };
    // make builds the folder under a fresh root and returns the path to open. folder_tail is the
    // last part of the folder the PNG files are taken from, or null where the pack must not open.
    struct Case {
        const char *what;
        std::function<fs::path(const fs::path &)> make;
        const char *text; // "" opens
        const char *folder_tail;
    };
    const Case cases[] = {
        {"PNG files in the root",
         [&](const fs::path &r) {
             file(r / "p" / "00abcdef-index.png");
             return r / "p";
         },
         "", "p"},
        {"Hashes.ini and one replacement folder",
         [&](const fs::path &r) {
             file(r / "p" / "Hashes.ini");
             file(r / "p" / "Game-Texture-Replacements" / "1-2.png");
             return r / "p";
         },
         "", "Game-Texture-Replacements"},
        {"two replacement folders",
         [&](const fs::path &r) {
             file(r / "p" / "Hashes.ini");
             file(r / "p" / "a-texture-replacements" / "1-2.png");
             file(r / "p" / "B-Texture-Replacements" / "1-2.png");
             return r / "p";
         },
         "pack root must contain exactly one *-texture-replacements directory", nullptr},
        {"Hashes.ini alone",
         [&](const fs::path &r) {
             file(r / "p" / "Hashes.ini");
             return r / "p";
         },
         "pack root must contain exactly one *-texture-replacements directory", nullptr},
        {"nothing",
         [&](const fs::path &r) {
             fs::create_directories(r / "p");
             return r / "p";
         },
         "no numeric PNGs or Hashes.ini + replacement directory found", nullptr},
        {"a replacement folder without PNG names",
         [&](const fs::path &r) {
             file(r / "p" / "Hashes.ini");
             file(r / "p" / "x-texture-replacements" / "1-2.jpg");
             return r / "p";
         },
         "replacement directory has no numeric PNGs", nullptr},
        {"a file",
         [&](const fs::path &r) {
             file(r / "f");
             return r / "f";
         },
         "HD asset root is not a directory", nullptr},
        {"missing", [&](const fs::path &r) { return r / "missing"; }, "HD asset root is not a directory",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case keeps the files of one shape from turning up in the next.
        testsupport::TempDir root;
        std::string text;
        HdPtr p = open_hd(c.make(root.path()), &text);
        // On success this also shows that the text was cleared, since open_hd fills it with "x"
        // beforehand.
        EXPECT_EQ(text, c.text);
        if (c.folder_tail) {
            ASSERT_TRUE(p);
            HdTexturePackInfo info;
            hd_texture_pack_get_info(p.get(), &info);
            EXPECT_EQ(fs::path(info.replacement_folder).filename(), c.folder_tail);
        }
    }

    // The root from the environment when none is given.
    HdTexturePack *p = nullptr;
    char err[128];
    // A value inherited from the caller's environment would otherwise open a pack here.
    unsetenv("VELKAROTH_HD_TEXTURE_ROOT");
    // An empty root counts as none given, just like the null pointer used further down.
    EXPECT_EQ(hd_texture_pack_create("", &p, err, sizeof err), 0);
    EXPECT_STREQ(err, "HD asset root is unset (VELKAROTH_HD_TEXTURE_ROOT)");
    file(t / "env" / "5-6.png");
    setenv("VELKAROTH_HD_TEXTURE_ROOT", (t / "env").c_str(), 1);
    EXPECT_EQ(hd_texture_pack_create(nullptr, &p, err, sizeof err), 1) << err;
    hd_texture_pack_destroy(p);
    // A root from the environment goes through the same directory test as one passed in.
    setenv("VELKAROTH_HD_TEXTURE_ROOT", (t / "env" / "5-6.png").c_str(), 1);
    EXPECT_EQ(hd_texture_pack_create(nullptr, &p, err, sizeof err), 0);
    EXPECT_STREQ(err, "HD asset root is not a directory");
    // The environment belongs to the whole process, so it is cleared again for the tests that
    // follow.
    unsetenv("VELKAROTH_HD_TEXTURE_ROOT");
    EXPECT_EQ(hd_texture_pack_create("x", nullptr, err, sizeof err), 0);
    EXPECT_STREQ(err, "out_pack is null");
}

TEST(HdPack, EntriesAliasesAmbiguityAndTheIdentity) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "pack";
    fs::create_directories(dir);
    // The first two names spell the same key, 0xff with palette 0. The last three are no entries:
    // two dashes, a wrong extension and a nine-digit hash. The upper-case .PNG extension does
    // count.
    for (const char *name : {"ff-0.png", "000000ff-00000000.png", "1a-index.PNG", "1A-2.png",
                             "DEADBEEF-12345678.png", "abc-def-01.png", "1-index.jpg", "123456789-1.png"})
        spit(dir / name, "x");
    fs::create_directories(dir / "7-7.png"); // a folder is no file
    spit(dir / "Hashes.ini", " 1a-INDEX = name.png \n9-9 = unused\n");
    HdPtr p = open_hd(dir);
    ASSERT_TRUE(p);
    HdTexturePackInfo info;
    hd_texture_pack_get_info(p.get(), &info);
    // Five files have valid names. Two of them share a key, which becomes the one ambiguous key
    // and is left out of the replacements, so three remain.
    EXPECT_EQ(info.png_files, 5u);
    EXPECT_EQ(info.ambiguous_keys, 1u);
    EXPECT_EQ(info.replacements, 3u);
    // 9-9 is counted although no file has that key.
    EXPECT_EQ(info.hashes_ini_keys, 2u);
    HdTextureLookup l;
    // The lookup gives 1 for a single file, 2 for an ambiguous key, 0 for no entry and -1 without
    // a pack.
    EXPECT_EQ(hd_texture_pack_lookup_for_test(p.get(), 0xff, 0, &l), 2);
    EXPECT_EQ(hd_texture_pack_lookup_for_test(p.get(), 0x1a, 0xFFFFFFFF, &l), 1);
    EXPECT_STREQ(l.alias, "name.png");
    EXPECT_EQ(hd_texture_pack_lookup_for_test(p.get(), 0x1a, 2, &l), 1);
    // The struct still holds "name.png" from the previous lookup, so a key without an alias must
    // overwrite it with an empty text.
    EXPECT_STREQ(l.alias, "");
    EXPECT_EQ(hd_texture_pack_lookup_for_test(p.get(), 0x1a, 3, &l), 0) << "no index fallback";
    EXPECT_EQ(hd_texture_pack_lookup_for_test(nullptr, 0x1a, 3, &l), -1);
    // This asks by texture hash alone: the file's palette, 12345678, is not given.
    EXPECT_EQ(hd_texture_pack_has_texture(p.get(), 0xDEADBEEF), 1);
    EXPECT_EQ(hd_texture_pack_has_texture(p.get(), 0x123), 0);
    char id[16];
    std::snprintf(id, sizeof id, "%08x", hd_texture_pack_identity(p.get()));
    // The reference works out the identity from the same folder on its own, so a change to how the
    // pack computes it must be made on both sides.
    EXPECT_EQ(id, hd_reference({"identity", dir.string()}));
}

TEST(HdPack, TrackingSplitsCutsAndForgetsTheOldestPastTheLimits) {
    HdTexturePack pack;
    std::vector<u16> words(1024 * 512, 7);
    // The rectangle runs past both edges: 1024 - 1000 leaves 24 columns and 512 - 500 leaves 12
    // rows, so it splits into four fragments.
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 1000, 500, 64, 32, words.data(), 64 * 32, nullptr), 1);
    ASSERT_EQ(pack.uploads.size(), 1u);
    // A fragment is its place and size in VRAM followed by its offset in the uploaded image. The
    // piece at (0, 0) starts at image offset (24, 12).
    const std::vector<hdpack::Fragment> wrap = {
        {1000, 500, 24, 12, 0, 0}, {0, 500, 40, 12, 24, 0}, {1000, 0, 24, 20, 0, 12}, {0, 0, 40, 20, 24, 12}};
    EXPECT_EQ(pack.uploads[0].fragments, wrap);
    // The fragments touch all four VRAM edges, so the rectangle around them is the whole VRAM.
    EXPECT_EQ(pack.uploads[0].bounds, (hdpack::Rect{0, 0, 1024, 512}));

    // Refusals keep the serial counter.
    EXPECT_EQ(hd_texture_pack_track_upload(&pack, 0, 0, 0, 4, words.data(), 100, nullptr), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(&pack, 0, 0, 1025, 4, words.data(), words.size(), nullptr), 0);
    EXPECT_EQ(hd_texture_pack_track_upload(&pack, 0, 0, 8, 8, words.data(), 63, nullptr), 0);
    EXPECT_EQ(pack.next_serial, 2u);

    hd_texture_pack_reset_tracking(&pack);
    EXPECT_EQ(pack.uploads.size(), 0u);
    u32 hash = 0;
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 100, 100, 16, 16, words.data(), 256, &hash), 1);
    EXPECT_EQ(pack.uploads[0].serial, 2u) << "a reset keeps counting";
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 100, 100, 16, 16, words.data(), 256, &hash), 1);
    ASSERT_EQ(pack.uploads.size(), 1u) << "the same rectangle again replaces the first";
    EXPECT_EQ(pack.uploads[0].serial, 3u);

    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 200, 200, 32, 32, words.data(), 1024, nullptr), 1);
    // The hole covers 212 to 219 both ways. What is left comes as a full-width top and bottom,
    // then left and right beside the hole, and each piece keeps its offset in the image: the right
    // one starts at 220 - 200 = 20.
    hd_texture_pack_invalidate(&pack, 212, 212, 8, 8);
    const std::vector<hdpack::Fragment> ring = {{200, 200, 32, 12, 0, 0},
                                                {200, 220, 32, 12, 0, 20},
                                                {200, 212, 12, 8, 0, 12},
                                                {220, 212, 12, 8, 20, 12}};
    // Index 1, because the upload at (100, 100) is still tracked as the first.
    EXPECT_EQ(pack.uploads[1].fragments, ring);

    // The debug view of a point, and one whose object does not fit.
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 90, 90, 20, 20, words.data(), 400, nullptr), 1);
    char buf[512], want[512];
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(&pack, 105, 105, buf, sizeof buf), 1);
    std::snprintf(want, sizeof want,
                  "{\"serial\":5,\"hash\":\"%08x\",\"w\":20,\"h\":20,\"rect\":[90,90,20,20],\"src\":[0,0],"
                  "\"in_pack\":0}",
                  pack.uploads.back().texture_hash);
    EXPECT_STREQ(buf, want);
    // The object does not fit in 40 bytes, so it is not counted and the result is 0; a null buffer
    // gives the same.
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(&pack, 105, 105, buf, 40), 0);
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(&pack, 105, 105, nullptr, 40), 0);
    // The newer upload cut the older one around it.
    EXPECT_EQ(pack.uploads[0].fragments,
              (std::vector<hdpack::Fragment>{{100, 110, 16, 6, 0, 10}, {110, 100, 6, 10, 10, 0}}));

    // At most 8,192 uploads: the oldest go first.
    hd_texture_pack_reset_tracking(&pack);
    // The 8 x 4 tiles lie 128 to a row and 8,200 of them use 65 rows, so none overlaps another.
    // Only the limit can remove uploads here, and eight must go.
    for (u32 i = 0; i < 8200; ++i)
        ASSERT_EQ(hd_texture_pack_track_upload(&pack, (i % 128) * 8, (i / 128) * 4 % 512, 8, 4, words.data(),
                                               32, nullptr),
                  1);
    EXPECT_EQ(pack.uploads.size(), 8192u);
    u8 *blob = nullptr;
    size_t len = 0;
    EXPECT_EQ(hd_texture_pack_tracking_state_save(&pack, &blob, &len), 1) << "a save always fits";
    std::free(blob);
}

// The index is kept up to date upload by upload; a pack loaded from the same blob builds it whole.
// Both must then hold the same index and, under the same further uploads and writes, the same
// tracking, through wrapping rectangles, emptied uploads and the 8,192-upload limit.
TEST(HdPack, TheIncrementalIndexAnswersAsARebuiltOne) {
    std::vector<u16> words(1024 * 512);
    // The multiplier is odd, so 65,536 words in a row are all different. Uploads that start at
    // different offsets therefore begin with different words.
    for (size_t i = 0; i < words.size(); ++i)
        words[i] = u16(i * 40503u);
    u32 seed = 12345;
    // A small generator with a fixed seed makes a failing round repeat exactly. The low bits of
    // such a generator repeat quickly, so the lowest eight are dropped.
    auto next = [&seed](u32 n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    // The save allocates the blob and the caller frees it; the copy lets the tests compare whole
    // blobs by value.
    auto blob_of = [](HdTexturePack &p) {
        u8 *b = nullptr;
        size_t len = 0;
        EXPECT_EQ(hd_texture_pack_tracking_state_save(&p, &b, &len), 1);
        std::vector<u8> out(b, b + len);
        std::free(b);
        return out;
    };
    // The order inside a cell may depend on how the index was built, so each list is sorted first.
    // The serial map is copied into an ordered one, so that only its contents are compared.
    auto index_of = [](const HdTexturePack &p) {
        std::vector<std::vector<u64>> cells;
        for (const auto &c : p.cells) {
            std::vector<u64> v = c;
            std::sort(v.begin(), v.end());
            cells.push_back(v);
        }
        return std::make_pair(cells, std::map<u64, size_t>(p.by_serial.begin(), p.by_serial.end()));
    };
    HdTexturePack a;
    // a lives through all rounds and only ever updates its index, while b is loaded anew from a's
    // blob each time. Round 0 covers the empty pack.
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        const std::vector<u8> saved = blob_of(a);
        HdTexturePack b;
        ASSERT_EQ(hd_texture_pack_tracking_state_load(&b, saved.data(), saved.size()), 1);
        ASSERT_EQ(index_of(a), index_of(b));
        ASSERT_EQ(a.fragment_count, b.fragment_count);
        // Late rounds pile up small uploads past the limit; the others mix sizes and writes.
        const bool pile = round >= 9;
        // The three late rounds make 9,000 uploads of 4 x 4 with no other writes between them,
        // more than the 8,192 that are kept.
        for (int op = 0; op < (pile ? 3000 : 300); ++op) {
            const u16 x = u16(next(1024)), y = u16(next(512));
            // About three sizes in four are at most 64; the rest reach 700 x 400. Positions may
            // lie anywhere in VRAM, so many rectangles wrap.
            const u16 w = u16(pile ? 4 : 1 + next(next(4) ? 64 : 700)),
                      h = u16(pile ? 4 : 1 + next(next(4) ? 64 : 400));
            if (!pile && next(3) == 0) {
                hd_texture_pack_invalidate(&a, x, y, w, h);
                hd_texture_pack_invalidate(&b, x, y, w, h);
            } else {
                // Even the last start, 63 * 1024, leaves 459,776 words, enough for the largest
                // upload of 700 x 400 = 280,000.
                const size_t at = size_t(next(64)) * 1024;
                ASSERT_EQ(hd_texture_pack_track_upload(&a, x, y, w, h, words.data() + at, words.size() - at,
                                                       nullptr),
                          hd_texture_pack_track_upload(&b, x, y, w, h, words.data() + at, words.size() - at,
                                                       nullptr));
            }
        }
        // Equal blobs mean the same uploads, serials and fragments in the same order, not merely
        // equal counts.
        ASSERT_EQ(blob_of(a), blob_of(b));
    }
    EXPECT_EQ(a.uploads.size(), 8192u);
    const std::vector<u8> saved = blob_of(a);
    // A last comparison after the limit has dropped uploads, when positions in the list have
    // shifted and a stale index entry would show.
    HdTexturePack c;
    ASSERT_EQ(hd_texture_pack_tracking_state_load(&c, saved.data(), saved.size()), 1);
    EXPECT_EQ(index_of(a), index_of(c));
}

TEST(HdPack, TheTrackingBlobMatchesTheReferenceAndRefusesEveryBrokenRule) {
    HdTexturePack pack;
    std::vector<u16> words(4096, 3);
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 10, 20, 16, 8, words.data(), 128, nullptr), 1);
    // Four columns fit before the right edge and four wrap to x 0, so this upload is stored with
    // two fragments.
    ASSERT_EQ(hd_texture_pack_track_upload(&pack, 1020, 0, 8, 2, words.data(), 16, nullptr), 1);
    // The write takes columns 12 to 15 over the full height and cuts the first upload into a left
    // piece of 2 columns and a right piece of 10, the latter at image offset 6.
    hd_texture_pack_invalidate(&pack, 12, 20, 4, 8);
    u8 *blob = nullptr;
    size_t len = 0;
    ASSERT_EQ(hd_texture_pack_tracking_state_save(&pack, &blob, &len), 1);
    std::vector<u8> bytes(blob, blob + len);
    std::free(blob);
    char h1[9], h2[9];
    std::snprintf(h1, sizeof h1, "%08x", pack.uploads[0].texture_hash);
    std::snprintf(h2, sizeof h2, "%08x", pack.uploads[1].texture_hash);
    // The arguments are the next serial and then, per upload, serial:hash:width:height:fragments,
    // with fragments separated by slashes.
    const std::string want =
        hd_reference({"hdt1", "3", std::string("1:") + h1 + ":16:8:10,20,2,8,0,0/16,20,10,8,6,0",
                      std::string("2:") + h2 + ":8:2:1020,0,4,2,0,0/0,0,4,2,4,0"});
    std::string got;
    for (u8 b : bytes) {
        char x[3];
        std::snprintf(x, sizeof x, "%02x", b);
        got += x;
    }
    EXPECT_EQ(got, want);
    // 0xABCD has two different bytes, so hashing the words in the wrong byte order would change
    // the result.
    const u16 four[] = {1, 2, 3, 0xABCD};
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08x", hd_texture_crc32_words_le(four, 4));
    EXPECT_EQ(crc_reference({1, 2, 3, 0xABCD}), crc);

    HdTexturePack other;
    ASSERT_EQ(hd_texture_pack_tracking_state_load(&other, bytes.data(), bytes.size()), 1);
    // The counter comes from the blob, so uploads made after a load continue from 3 and cannot
    // reuse serial 1 or 2.
    EXPECT_EQ(other.next_serial, 3u);
    ASSERT_EQ(other.uploads.size(), 2u);
    EXPECT_EQ(other.uploads[0].fragments, pack.uploads[0].fragments);

    // Offsets: header 0 magic, 4 version, 8 next serial, 16 count, 20 reserved; upload 0 at 24
    // (serial, hash at 32, w 36, h 38, count 40), its fragments at 44 and 56; upload 1 at 68.
    auto set16 = [](std::vector<u8> &b, size_t at, u32 v) {
        b[at] = u8(v);
        b[at + 1] = u8(v >> 8);
    };
    // Each edit breaks a single rule of a blob that is otherwise accepted. Source offset 15 plus
    // width 2 passes the upload's 16 columns, x 1023 plus 2 passes 1024, and moving the second
    // fragment to x 11 makes it share column 11 with the first.
    const struct {
        const char *what;
        std::function<void(std::vector<u8> &)> edit;
    } broken[] = {
        {"magic", [&](std::vector<u8> &b) { b[0] ^= 1; }},
        {"version 2", [&](std::vector<u8> &b) { b[4] = 2; }},
        {"next serial 0", [&](std::vector<u8> &b) { std::memset(&b[8], 0, 8); }},
        {"count above 8192", [&](std::vector<u8> &b) { set16(b, 16, 8193); }},
        {"reserved 1", [&](std::vector<u8> &b) { b[20] = 1; }},
        {"serial 0", [&](std::vector<u8> &b) { b[24] = 0; }},
        {"serial repeated", [&](std::vector<u8> &b) { b[68] = 1; }},
        {"serial equal to next", [&](std::vector<u8> &b) { b[68] = 3; }},
        {"width 0", [&](std::vector<u8> &b) { set16(b, 36, 0); }},
        {"height 513", [&](std::vector<u8> &b) { set16(b, 38, 513); }},
        {"no fragment", [&](std::vector<u8> &b) { set16(b, 40, 0); }},
        {"fragment w 0", [&](std::vector<u8> &b) { set16(b, 48, 0); }},
        {"fragment past the upload", [&](std::vector<u8> &b) { set16(b, 52, 15); }},
        {"fragment past VRAM", [&](std::vector<u8> &b) { set16(b, 44, 1023); }},
        {"overlapping fragments", [&](std::vector<u8> &b) { set16(b, 56, 11); }},
        {"one extra byte", [&](std::vector<u8> &b) { b.push_back(0); }},
        {"cut short", [&](std::vector<u8> &b) { b.pop_back(); }},
    };
    for (const auto &c : broken) {
        SCOPED_TRACE(c.what);
        // A fresh copy per case, so that the edits do not add up.
        std::vector<u8> b = bytes;
        c.edit(b);
        EXPECT_EQ(hd_texture_pack_tracking_state_check(b.data(), b.size()), 0);
        // other already holds two uploads, so a load that changed the tracking before it finished
        // checking would show in the count below.
        EXPECT_EQ(hd_texture_pack_tracking_state_load(&other, b.data(), b.size()), 0);
        EXPECT_EQ(other.uploads.size(), 2u) << "tracking stays";
    }

    u8 *empty = nullptr;
    // Without a pack the save still succeeds and gives the bare 24-byte header, whose next serial
    // is 1.
    ASSERT_EQ(hd_texture_pack_tracking_state_save(nullptr, &empty, &len), 1);
    EXPECT_EQ(len, 24u);
    EXPECT_EQ(empty[8], 1);
    std::free(empty);
}

TEST(HdPack, DrawsMatchTheUploadThatCoversThemWithTheirPalette) {
    testsupport::TempDir tmp;
    std::vector<u16> vram = vram_image(5);
    // A 4-bit texture of 16 x 64 words at (64, 0) with its palette at (0, 480).
    const std::vector<u16> tex = words_of(vram, 64, 0, 16, 64);
    const std::vector<u16> pal = words_of(vram, 0, 480, 16, 1);
    const std::string t = crc_reference(tex), p = crc_reference(pal);
    const fs::path dir = tmp.path() / "pack";
    fs::create_directories(dir);
    // Two files for one texture: one for any palette and one for the exact palette. They let the
    // test tell the exact match from the fallback.
    spit(dir / (t + "-index.png"), plain_png(64, 64));
    spit(dir / (t + "-" + p + ".png"), plain_png(64, 64));
    HdPtr pack = open_hd(dir);
    ASSERT_TRUE(pack);
    ASSERT_EQ(hd_texture_pack_track_upload(pack.get(), 64, 0, 16, 64, tex.data(), tex.size(), nullptr), 1);

    HdTextureMatch m;
    // tpage 1: page x 64, 4-bit; U 8..39, V 4..20.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 8, 39, 4, 20, vram.data(),
                                                  vram.size(), &m),
              1);
    EXPECT_EQ(m.palette_hash, std::stoul(p, nullptr, 16)) << "the exact palette wins";
    // In 4-bit mode a word holds four texels, so U 8 is word 2 of the upload; V counts rows
    // directly.
    EXPECT_EQ(m.origin_x, 2);
    EXPECT_EQ(m.origin_y, 4);
    EXPECT_EQ(m.upload_width, 16);
    // Another palette falls back to "index"; a 15-bit draw never does.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 16, 480, 8, 39, 4, 20, vram.data(),
                                                  vram.size(), &m),
              1);
    EXPECT_EQ(m.palette_hash, 0xFFFFFFFFu);
    // The depth sits in bits 7 and 8 of tpage. At 15 bits a texel is one word, so U 0 to 15 fits
    // the 16-word upload and size is not the reason for the refusal.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1 | 2 << 7, 0, 480, 0, 15, 0, 3, vram.data(),
                                                  vram.size(), &m),
              0);
    // Depth 3 gives -1, which callers can tell apart from the 0 of a draw that found nothing.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1 | 3 << 7, 0, 480, 0, 15, 0, 3, vram.data(),
                                                  vram.size(), &m),
              -1);
    // Wider than the upload, or partly overwritten: no match.
    EXPECT_EQ(
        hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 0, 67, 0, 3, vram.data(), vram.size(), &m),
        0);
    // The word at (70, 10) is column 6, row 10 of the upload. U 8 to 39 uses columns 2 to 9, so a
    // draw that includes row 10 fails, while one starting at V 11 still matches.
    hd_texture_pack_invalidate(pack.get(), 70, 10, 1, 1);
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 8, 39, 4, 20, vram.data(),
                                                  vram.size(), &m),
              0);
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 8, 39, 11, 20, vram.data(),
                                                  vram.size(), &m),
              1);
    // A wrapping U range is two rectangles, both to be covered.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 60, 3, 11, 20, vram.data(),
                                                  vram.size(), &m),
              0);
    // A palette that wraps within its row.
    EXPECT_EQ(hd_texture_hash_clut(vram.data(), vram.size(), 1020, 480, 0),
              std::stoul(crc_reference(words_of(vram, 1020, 480, 16, 1)), nullptr, 16));

    // Two uploads that both cover the draw (as a loaded state may hold them) are ambiguous, and
    // the debug view lists the newer first.
    std::vector<u8> blob;
    // Tracking the same rectangle twice would replace the first upload, so this state can only
    // come from a blob. Its fragments overlap between two uploads, not within one, and the load
    // accepts that.
    const std::string hex =
        hd_reference({"hdt1", "9", "4:" + t + ":16:64:64,0,16,64,0,0", "7:" + t + ":16:64:64,0,16,64,0,0"});
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        blob.push_back(u8(std::stoul(hex.substr(i, 2), nullptr, 16)));
    ASSERT_EQ(hd_texture_pack_tracking_state_load(pack.get(), blob.data(), blob.size()), 1);
    // 2 reports the ambiguity, as the lookup does for a key with two files.
    EXPECT_EQ(hd_texture_pack_match_draw_for_test(pack.get(), 1, 0, 480, 8, 39, 4, 20, vram.data(),
                                                  vram.size(), &m),
              2);
    char buf[512];
    EXPECT_EQ(hd_texture_pack_debug_uploads_at(pack.get(), 70, 3, buf, sizeof buf), 2);
    // Both uploads give the same text apart from the serial; substr(1) drops the opening brace so
    // that the serial can be put in front.
    const std::string one =
        "{\"hash\":\"" + t + "\",\"w\":16,\"h\":64,\"rect\":[64,0,16,64],\"src\":[0,0],\"in_pack\":1}";
    EXPECT_EQ(std::string(buf), "{\"serial\":7," + one.substr(1) + ",{\"serial\":4," + one.substr(1));
}

TEST(HdPack, DecodesOnItsThreadWithABoundedQueueAndFailsWhatIsNoImage) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "pack";
    fs::create_directories(dir);
    // The widths run from 8 to 47, so the decoded width shows which file was read.
    for (u32 i = 0; i < 40; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%x-0.png", i + 1);
        spit(dir / name, plain_png(8 + i, 4));
    }
    spit(dir / "100-0.png", "not an image");
    HdPtr pack = open_hd(dir);
    ASSERT_TRUE(pack);
    HdTexturePixels px;
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 0x999, 0), -1) << "no entry";
    // Asking for pixels that were never requested gives 0, not an error.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &px), 0);
    for (u32 i = 0; i < 40; ++i)
        EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), i + 1, 0), 0) << "queued, or the queue is full";
    // The request doubles as the poll: it gives 1 once the image is ready and asks again if a full
    // queue turned the key away before. The wait ends after about four seconds.
    for (int tries = 0; tries < 2000; ++tries) {
        if (hd_texture_pack_request_decode(pack.get(), 1, 0) == 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 1, 0, &px), 1);
    EXPECT_EQ(px.width, 8u);
    // The stride is in bytes: 8 pixels of 4 bytes.
    EXPECT_EQ(px.stride, 32u);
    // The handle holds the acquired pixels until this call, which also clears it.
    hd_texture_pixels_release(&px);
    EXPECT_EQ(px.handle, nullptr);

    hd_texture_pack_request_decode(pack.get(), 0x100, 0);
    int r = 0;
    // The first request may have met a full queue, so the loop keeps asking until the answer is no
    // longer 0.
    for (int tries = 0; tries < 2000 && (r = hd_texture_pack_request_decode(pack.get(), 0x100, 0)) == 0;
         ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(r, -1);
    // The failure is remembered: acquiring also gives -1 and not the 0 of an image still to come.
    EXPECT_EQ(hd_texture_pack_acquire_decoded(pack.get(), 0x100, 0, &px), -1);
}

TEST(HdPack, TheThirtyThirdRequestQueuesNothingAndDestroyWaitsForTheDecode) {
    testsupport::TempDir tmp;
    const fs::path dir = tmp.path() / "pack";
    fs::create_directories(dir);
    for (u32 i = 0; i < 34; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%x-0.png", i + 1);
        spit(dir / name, plain_png(64, 64));
    }
    HdPtr pack = open_hd(dir);
    ASSERT_TRUE(pack);
    // The thread starts with the first key; while the test holds the mutex it can take none.
    ASSERT_EQ(hd_texture_pack_request_decode(pack.get(), 1, 0), 0);
    // Waiting for key 1 to finish means its decode no longer occupies the thread when the queue is
    // filled by hand.
    for (int tries = 0; tries < 2000 && hd_texture_pack_request_decode(pack.get(), 1, 0) != 1; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    {
        // All 32 keys go in under one lock, so the thread cannot take some out while the queue is
        // still being filled. The items are made along with the queue entries, and all use the
        // same image file.
        std::lock_guard<std::mutex> hold(pack->mutex);
        for (u32 i = 2; i <= 33; ++i) {
            pack->items[u64(i) << 32].path = (dir / "1-0.png").string();
            pack->queue.push_back(u64(i) << 32);
        }
    }
    EXPECT_EQ(hd_texture_pack_request_decode(pack.get(), 34, 0), 0);
    {
        // The thread may be changing the items by now, so even this look needs the lock.
        std::lock_guard<std::mutex> hold(pack->mutex);
        EXPECT_EQ(pack->items.count(u64(34) << 32), 0u) << "the 33rd creates nothing";
    }
    pack.reset(); // waits for the decode in progress, drops the rest
}

} // namespace
