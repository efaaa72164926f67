// Texupload keys: the name grammar case by case, the canonical spellings, and the XXH3-64 hashes
// of words, rectangles and palettes against the Python reference (python3-xxhash), which writes
// the names of chosen VRAM contents from the rules alone.
#include <sstream>

#include "textures_test_support.h"

namespace {

using namespace textest;

// Checks the key code from two sides: names written by hand must parse, or be refused, and format
// back to one canonical spelling, while hashes and whole names computed from a VRAM image must
// equal what the Python reference prints. The hash tests write the image to a temporary file
// first, so both sides work on the same halfwords. our_name then fills a key field by field from a
// case line and formats it, and the reference's own name is parsed back to close the loop.
const std::string kH1 = "0123456789ABCDEF", kH2 = "FEDCBA9876543210";
// Ten dash-separated fields, against seven for the C16 name below, which has no palette hash and
// no palette range. Both are already canonical (upper-case hashes, no padded decimals), so parsing
// and formatting must return them unchanged.
const std::string kP4 = "texupload-P4-" + kH1 + "-" + kH2 + "-64x256-0-0-64x256-P0-15";
const std::string kC16 = "texupload-C16-" + kH1 + "-16x16-0-0-16x16";

// One row of the grammar table. For a refused name the stem is not looked at.
struct NameCase {
    std::string name;
    bool ok;
    std::string stem; // what the key formats back to; empty: the name without its extension
};

// Replaces only the first occurrence, so the text to find has to include enough of its neighbours
// to hit the intended field: "16x16-0" picks the source size of kC16, not the equal part size at
// the end. The text must occur in the base, because replace throws when given npos.
std::string with_fields(std::string base, const std::string &from, const std::string &to) {
    const size_t at = base.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return base.replace(at, from.size(), to);
}

// Each accepted row is checked twice, by the return value and by formatting the parsed key back.
// That shows case, padding and extension leave no trace in the key.
TEST(TexuploadName, GrammarTable) {
    // A name of exactly 192 bytes: leading zeros pad a decimal field.
    std::string long192 = "texupload-C16-" + kH1 + "-16x16-0-0-16x16";
    // The match begins at the dash before the second offset, and the + 1 puts the zeros between
    // that dash and its digit. The plain name has 46 bytes, so 146 zeros are added and the field
    // still reads as 0.
    long192.insert(long192.find("-0-16x16") + 1, std::string(192 - long192.size(), '0'));
    ASSERT_EQ(long192.size(), 192u);
    // Most refused rows change one thing in a good name, and limits come in pairs that sit on both
    // sides of the edge. In a 256 wide page, offset 200 with width 56 ends at 256 and passes,
    // while width 57 ends at 257 and is refused. Source widths count halfwords but offsets and
    // part sizes count texels, which is why a P4 page is 64 wide.
    const NameCase cases[] = {
        {kP4 + ".png", true, kP4},
        {kP4, true, kP4}, // alias keys come without extension
        {kP4 + ".PNG", true, kP4},
        {kP4 + ".JpEg", true, kP4},
        {kP4 + ".webp", true, kP4},
        {kP4 + ".jpg", true, kP4},
        {kP4 + ".txt", false, ""},
        {kP4 + ".bmp", false, ""},
        {kP4 + ".txt.png", true, kP4}, // the last extension counts, the name ends at the first '.'
        {kP4 + ".png.txt", false, ""},
        {".png", false, ""},
        {"texupload-P4-0123456789abcdef-fedcba9876543210-64x256-0-0-64x256-P0-15.png", true, kP4},
        {"texupload-P4-" + kH1 + "-" + kH2 + "-064x0256-00-000-064x256-P00-015", true, kP4},
        {with_fields(kP4, "-P4-", "-ST-"), false, ""},
        {with_fields(kP4, "-P4-", "-STP4-"), true, with_fields(kP4, "-P4-", "-STP4-")},
        {with_fields(kP4, "-P4-", "-STST-"), false, ""},
        {with_fields(kP4, "-P4-", "-p4-"), false, ""},
        {with_fields(kC16, "-C16-", "-STC16-"), true, with_fields(kC16, "-C16-", "-STC16-")},
        {with_fields(kP4, "P0-15", "P0-16"), false, ""},                              // P4 stops at 15
        {with_fields(with_fields(kP4, "-P4-", "-P8-"), "P0-15", "P0-255"), true, ""}, // P8 takes the byte
        {with_fields(with_fields(kP4, "-P4-", "-P8-"), "P0-15", "P300-255"), false, ""},
        {with_fields(with_fields(kP4, "-P4-", "-P8-"), "P0-15", "P0-256"), false, ""},
        {with_fields(kP4, "P0-15", "P5-4"), false, ""}, // max below min
        {with_fields(kP4, "P0-15", "p0-15"), false, ""},
        {with_fields(kP4, "P0-15", "P-15"), false, ""},
        {with_fields(kP4, "P0-15", "0-15"), false, ""},
        {with_fields(kP4, "texupload-", "texpage-"), true, ""}, // a P4 page is 64 x 256
        {with_fields(with_fields(kP4, "texupload-", "texpage-"), "64x256-0-0", "64x128-0-0"), false, ""},
        {with_fields(with_fields(kP4, "texupload-", "texpage-"), "64x256-0-0", "128x256-0-0"), false, ""},
        {"texpage-P8-" + kH1 + "-" + kH2 + "-128x256-8-0-32x32-P0-255", true, ""},
        {"texpage-C16-" + kH1 + "-256x256-200-0-56x8", true, ""},
        {"texpage-C16-" + kH1 + "-256x256-200-0-57x8", false, ""},
        {"Texupload-C16-" + kH1 + "-16x16-0-0-16x16", false, ""},
        {"vram-write-C16-" + kH1 + "-16x16-0-0-16x16.png", false, ""},
        {with_fields(kP4, "-0-0-64x256", "-2-0-60x256"), false, ""}, // P4 offsets are multiples of 4
        {with_fields(kP4, "-0-0-64x256", "-4-0-60x256"), true, ""},
        {with_fields(kC16, "-0-0-16x16", "-3-0-13x16"), true, ""},  // C16 has no alignment rule
        {with_fields(kC16, "-0-0-16x16", "-3-0-14x16"), false, ""}, // past the area
        {with_fields(kC16, "-0-0-16x16", "-0-1-16x16"), false, ""},
        {"texupload-C16-" + kH1 + "-" + kH2 + "-16x16-0-0-16x16-P0-0", false, ""}, // C16 has 7 fields
        {"texupload-P8-" + kH1 + "-16x16-0-0-16x16", false, ""},                   // P8 has 10
        {with_fields(kC16, kH1, kH1.substr(1)), false, ""},
        {with_fields(kC16, kH1, kH1 + "0"), false, ""},
        {with_fields(kC16, kH1, "0x23456789ABCDEF"), false, ""},
        {with_fields(kC16, kH1, "0123456789ABCDEG"), false, ""},
        {with_fields(kC16, "-0-0-", "-+0-0-"), false, ""},
        {with_fields(kC16, "-0-0-", "--0-"), false, ""},
        {with_fields(kC16, "-0-0-", "- 0-0-"), false, ""},
        {with_fields(kC16, "-0-0-", "-65536-0-"), false, ""},
        {with_fields(kC16, "16x16-0", "0x16-0"), false, ""},
        {with_fields(kC16, "16x16-0", "16x0-0"), false, ""},
        {with_fields(kC16, "16x16-0", "16X16-0"), false, ""},
        {with_fields(kC16, "16x16-0", "16x16x-0"), false, ""},
        {with_fields(kC16, "16x16-0", "1025x16-0"), false, ""},
        {with_fields(kC16, "16x16-0", "1024x512-0"), true, ""},
        {with_fields(kC16, "16x16-0", "16x513-0"), false, ""},
        {with_fields(kC16, "16x16-0", "65536x16-0"), false, ""},
        {"sub/" + kC16 + ".png", false, ""},
        {"sub\\" + kC16 + ".png", false, ""},
        {long192, true, kC16},
        {long192 + "0", false, ""},
        {"", false, ""},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.name);
        TexuploadKey key{};
        // A marker value that shows whether a failed parse wrote to the record.
        key.hash = 0x5A5A;
        EXPECT_EQ(texupload_parse_name(c.name.c_str(), &key), c.ok ? 1 : 0);
        if (!c.ok) {
            EXPECT_EQ(key.hash, 0x5A5Au) << "a refused name leaves the record alone";
            // After a refusal there is no parsed key to format, so the stem check is skipped.
            continue;
        }
        std::string expect = c.stem;
        // Accepted rows with an empty stem have no extension, so find returns npos and substr
        // yields the whole name.
        if (expect.empty()) expect = c.name.substr(0, c.name.find('.'));
        EXPECT_EQ(texupload::stem(key), expect);
    }
    EXPECT_EQ(texupload_parse_name(nullptr, nullptr), 0);
    TexuploadKey key{};
    // A good name is still refused when there is no record to fill, so a null key cannot be used
    // just to test a name.
    EXPECT_EQ(texupload_parse_name(kP4.c_str(), nullptr), 0);
    EXPECT_EQ(texupload_parse_name(nullptr, &key), 0);
}

// The two hashes have their digits in opposite order, so a parser that mixed up the texture and
// palette fields would fail here.
TEST(TexuploadName, FieldsOfTheExampleName) {
    TexuploadKey k{};
    ASSERT_EQ(texupload_parse_name((kP4 + ".png").c_str(), &k), 1);
    EXPECT_EQ(k.kind, TEXUPLOAD_KIND_UPLOAD);
    EXPECT_EQ(k.format, TEXUPLOAD_P4);
    EXPECT_EQ(k.hash, 0x0123456789ABCDEFull);
    EXPECT_EQ(k.palette_hash, 0xFEDCBA9876543210ull);
    EXPECT_EQ(k.source_width, 64);
    EXPECT_EQ(k.source_height, 256);
    EXPECT_EQ(k.offset_x, 0);
    EXPECT_EQ(k.offset_y, 0);
    EXPECT_EQ(k.width, 64);
    EXPECT_EQ(k.height, 256);
    EXPECT_EQ(k.semi_transparent, 0);
    EXPECT_EQ(k.palette_min, 0);
    EXPECT_EQ(k.palette_max, 15);
    // Two spellings of one hash share a stem.
    TexuploadKey lower{};
    ASSERT_EQ(texupload_parse_name(
                  "texupload-P4-0123456789abcdef-fedcba9876543210-64x256-0-0-64x256-P0-15.png", &lower),
              1);
    EXPECT_EQ(texupload::stem(lower), texupload::stem(k));
}

TEST(TexuploadName, FormatNeedsRoomAndAValidKey) {
    TexuploadKey k{};
    ASSERT_EQ(texupload_parse_name(kC16.c_str(), &k), 1);
    // One byte more than the text, for the terminator. The call with kC16.size() below therefore
    // has room for every character but not for the zero.
    std::vector<char> buf(kC16.size() + 1);
    EXPECT_EQ(texupload_format_name(&k, buf.data(), buf.size()), 1);
    EXPECT_EQ(std::string(buf.data()), kC16);
    EXPECT_EQ(texupload_format_name(&k, buf.data(), kC16.size()), 0) << "one byte short: cut";
    EXPECT_EQ(texupload_format_name(&k, buf.data(), 0), 0);
    EXPECT_EQ(texupload_format_name(&k, nullptr, 10), 0);
    EXPECT_EQ(texupload_format_name(nullptr, buf.data(), buf.size()), 0);
    // Work on a copy and change one field at a time, so that each refusal has a single cause.
    TexuploadKey bad = k;
    bad.palette_min = 1; // C16 carries no palette
    EXPECT_EQ(texupload_format_name(&bad, buf.data(), buf.size()), 0);
    // An invalid key formats to the empty string, so a badly filled key in our_name shows up as a
    // name mismatch.
    EXPECT_EQ(texupload::stem(bad), "");
    bad = k;
    bad.kind = 2;
    EXPECT_EQ(texupload_key_valid(&bad), 0);
}

TEST(TexuploadHash, WordsAndRectanglesAgainstTheReference) {
    testsupport::TempDir tmp;
    const std::vector<u16> vram = vram_image(7);
    write_vram(tmp.path() / "vram.bin", vram);
    // The empty input, a single halfword, the lengths around one 1024-halfword VRAM row, a length
    // just past four rows, and the largest count accepted.
    const size_t counts[] = {0, 1, 1023, 1024, 1025, 4097, TEXUPLOAD_VRAM_HALFWORDS};
    std::vector<std::string> args{"words", (tmp.path() / "vram.bin").string()};
    for (const size_t n : counts)
        args.push_back(std::to_string(n));
    const std::vector<std::string> expect = lines(reference(args));
    // The loop indexes the reference's lines by case, so a short reply has to stop the test here.
    ASSERT_EQ(expect.size(), std::size(counts));
    for (size_t i = 0; i < std::size(counts); ++i) {
        // Sixteen digits and the terminator. The zero padding matters, since the comparison is on
        // text and a hash may begin with zeros.
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llX",
                      static_cast<unsigned long long>(texupload_hash_words_le(vram.data(), counts[i])));
        EXPECT_EQ(hex, expect[i]) << counts[i] << " halfwords";
    }
    EXPECT_EQ(texupload_hash_words_le(nullptr, 0), 0x2D06800538D394C2ull); // XXH3-64 of nothing
    // Zero is the answer to a refused call. A null pointer is fine with a count of 0, which gives
    // the hash of nothing, but not with a count of 1.
    EXPECT_EQ(texupload_hash_words_le(vram.data(), TEXUPLOAD_VRAM_HALFWORDS + 1), 0u);
    EXPECT_EQ(texupload_hash_words_le(nullptr, 1), 0u);
    // The whole of VRAM as one rectangle is the whole of VRAM as words.
    EXPECT_EQ(texupload_hash_rect(vram.data(), vram.size(), 0, 0, 1024, 512),
              texupload_hash_words_le(vram.data(), vram.size()));
    // 960 + 64 ends exactly at column 1024. The next two calls go one past the edge: 961 + 64 =
    // 1025 columns and 257 + 256 = 513 rows. Rectangles are refused there, not wrapped.
    EXPECT_NE(texupload_hash_rect(vram.data(), vram.size(), 960, 0, 64, 256), 0u);
    EXPECT_EQ(texupload_hash_rect(vram.data(), vram.size(), 961, 0, 64, 256), 0u);
    EXPECT_EQ(texupload_hash_rect(vram.data(), vram.size(), 0, 257, 64, 256), 0u);
    // The image has to hold all of VRAM even when the rectangle needs only its first halfword.
    EXPECT_EQ(texupload_hash_rect(vram.data(), TEXUPLOAD_VRAM_HALFWORDS - 1, 0, 0, 1, 1), 0u);
    EXPECT_EQ(texupload_hash_rect(vram.data(), vram.size(), 0, 0, 0, 1), 0u);
    EXPECT_EQ(texupload_hash_rect(vram.data(), vram.size(), 0, 0, 1, 0), 0u);
    EXPECT_EQ(texupload_hash_rect(nullptr, vram.size(), 0, 0, 1, 1), 0u);
}

// The same text goes to the reference and to our_name, so the field order has to suit both. Fields
// a case does not use, such as w and h of a texpage or the palette columns of C16, still need a
// number to keep the later ones in place.
struct KeyCase {
    const char *line; // kind format st x y w h offset_x offset_y width height clut_x clut_y pmin pmax
};

// The key the pack would compute for a case, built from our own hashes.
std::string our_name(const std::vector<u16> &vram, const std::string &line) {
    std::istringstream in(line);
    std::string kind, fmt;
    unsigned st, x, y, w, h, ox, oy, rw, rh, cx, cy, pmin, pmax;
    in >> kind >> fmt >> st >> x >> y >> w >> h >> ox >> oy >> rw >> rh >> cx >> cy >> pmin >> pmax;
    TexuploadKey k{};
    // Neither choice reports an unknown word: a kind other than texpage counts as an upload, and a
    // format other than P4 or P8 as C16.
    k.kind = kind == "texpage" ? TEXUPLOAD_KIND_PAGE : TEXUPLOAD_KIND_UPLOAD;
    k.format = fmt == "P4" ? TEXUPLOAD_P4 : fmt == "P8" ? TEXUPLOAD_P8 : TEXUPLOAD_C16;
    k.semi_transparent = u8(st);
    // 4 for P4, 2 for P8 and 1 for C16. It converts texel offsets and widths to halfwords; rows
    // need no conversion.
    const u32 tph = texupload::texels_per_halfword(k.format);
    if (k.kind == TEXUPLOAD_KIND_UPLOAD) {
        // An upload's hash covers the whole uploaded rectangle, whatever part of it the key names.
        k.hash = texupload_hash_rect(vram.data(), vram.size(), u16(x), u16(y), u16(w), u16(h));
        k.source_width = u16(w);
        k.source_height = u16(h);
    } else {
        // A page key states the full page as its source, 256 / 2 = 128 halfwords for P8, but
        // hashes only the named part. The P8 texpage case at 128, 256 with offset 64, 8 and size
        // 128x200 hashes 64 halfwords by 200 rows from 160, 264.
        k.source_width = u16(256 / tph);
        k.source_height = 256;
        k.hash = texupload_hash_rect(vram.data(), vram.size(), u16(x + ox / tph), u16(y + oy), u16(rw / tph),
                                     u16(rh));
    }
    k.offset_x = u16(ox);
    k.offset_y = u16(oy);
    k.width = u16(rw);
    k.height = u16(rh);
    // For C16 the palette fields keep the zeros from k{}; a C16 key with palette values is invalid
    // and would format to nothing.
    if (k.format != TEXUPLOAD_C16) {
        k.palette_min = u8(pmin);
        k.palette_max = u8(pmax);
        k.palette_hash =
            texupload_palette_hash(vram.data(), vram.size(), u16(cx), u16(cy), k.format, u8(pmin), u8(pmax));
    }
    return texupload::stem(k);
}

TEST(TexuploadHash, NamesOfVramContentsAgainstTheReference) {
    // Several rows end exactly on a border: a palette at 1008 has 1024 - 1008 = 16 entries left,
    // one at 1000 has 24, and the 1x1 texpage part reads the last halfword of VRAM at 1023, 511.
    const KeyCase cases[] = {
        {"texupload P4 0 0 0 16 64 0 0 64 64 0 480 0 15"},      // whole palette: 16 entries
        {"texupload P4 1 512 100 64 32 16 8 32 16 16 500 2 9"}, // part: 8 entries from the first
        {"texupload P8 0 100 50 128 128 0 0 256 128 0 490 0 255"},
        {"texupload P8 0 100 50 128 128 2 0 250 128 1008 491 0 255"}, // only 16 entries reach column 1023
        {"texupload P8 0 100 50 128 128 2 0 250 128 1000 491 10 40"}, // 31 entries wanted, 24 left
        {"texupload C16 0 1000 500 24 12 3 1 20 10 0 0 0 0"},
        {"texupload C16 1 0 0 1024 512 0 0 1024 512 0 0 0 0"},
        {"texpage P4 0 64 0 0 0 32 16 64 64 16 300 0 15"},
        {"texpage P8 1 128 256 0 0 64 8 128 200 32 300 4 200"},
        {"texpage C16 0 768 256 0 0 0 0 256 256 0 0 0 0"},
        {"texpage C16 0 768 256 0 0 255 255 1 1 0 0 0 0"},
    };
    testsupport::TempDir tmp;
    const std::vector<u16> vram = vram_image(99);
    write_vram(tmp.path() / "vram.bin", vram);
    std::string text;
    for (const KeyCase &c : cases)
        text += std::string(c.line) + "\n";
    // One case per line, so line i of the reply belongs to case i.
    spit(tmp.path() / "cases.txt", text);
    const std::vector<std::string> expect =
        lines(reference({"names", (tmp.path() / "vram.bin").string(), (tmp.path() / "cases.txt").string()}));
    ASSERT_EQ(expect.size(), std::size(cases));
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line);
        const std::string ours = our_name(vram, cases[i].line);
        EXPECT_EQ(ours, expect[i]);
        TexuploadKey back{};
        // The parser is also fed the reference's spelling, so its names must be readable and
        // already canonical, not merely equal to ours.
        ASSERT_EQ(texupload_parse_name((expect[i] + ".png").c_str(), &back), 1);
        EXPECT_EQ(texupload::stem(back), expect[i]);
    }
}

TEST(TexuploadHash, PaletteCountsFromTheFirstEntry) {
    const std::vector<u16> vram = vram_image(3);
    // A range 5..9 hashes entries 0..4 of the palette, never entries 5..9.
    EXPECT_EQ(texupload_palette_hash(vram.data(), vram.size(), 32, 10, TEXUPLOAD_P8, 5, 9),
              texupload_hash_rect(vram.data(), vram.size(), 32, 10, 5, 1));
    // P4 asks for 16 entries, but only columns 1020 to 1023 remain, so the hash covers 4 and does
    // not wrap to the next row.
    EXPECT_EQ(texupload_palette_hash(vram.data(), vram.size(), 1020, 10, TEXUPLOAD_P4, 0, 15),
              texupload_hash_rect(vram.data(), vram.size(), 1020, 10, 4, 1));
    // No palette to hash for C16, and a reversed range below: both give 0, as the other refused
    // hash calls do.
    EXPECT_EQ(texupload_palette_hash(vram.data(), vram.size(), 32, 10, TEXUPLOAD_C16, 0, 0), 0u);
    EXPECT_EQ(texupload_palette_hash(vram.data(), vram.size(), 32, 10, TEXUPLOAD_P4, 9, 5), 0u);
}

} // namespace
