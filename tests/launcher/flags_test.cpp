// The country-flag sheet over sheets the tests write, and the sheet the build assembles.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "launcher.h"
#include "launcher_services.h"
#include "platform.h"
#include "present.h"
#include "support/temp_dir.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include "third_party_begin.h"
#include <stb/stb_image_write.h>
#include "third_party_end.h"

namespace fs = std::filesystem;

namespace {

// Checks loading, lookup and scaling of flags held in one picture, a grid where two letters select
// a cell. Tests paint a Sheet in memory or assemble PNG bytes by hand, write the file to a
// temporary folder and load it with morvek_emoji_flags_load. The loaded sheet stays in place until
// another load succeeds, so a test loads its own before asking for cells. Rendered pixels belong
// to the caller and go back through morvek_emoji_free. The last two tests use the built sheet and
// the tool that makes such sheets.
struct Rgba {
    u8 r, g, b, a;
};

// A 26 x 26 grid of cells, all transparent until painted.
struct Sheet {
    int cell_w, cell_h;
    std::vector<u8> px;
    // Four bytes a pixel: cells of 10 x 5 give a 260 x 130 picture of 135,200 bytes.
    Sheet(int cw, int ch) : cell_w(cw), cell_h(ch), px(static_cast<size_t>(cw) * ch * 26 * 26 * 4, 0) {}
    int width() const { return cell_w * 26; }
    // The first letter picks the row of cells, the second the column. With 4 x 3 cells, ('U', 'S',
    // 3, 2) is row 20 x 3 + 2 = 62 and column 18 x 4 + 3 = 75, so byte (62 x 104 + 75) x 4 =
    // 26,092. Letters must be capitals and x, y inside the cell, as nothing is checked.
    u8 *at(char first, char second, int x, int y) {
        const size_t row = static_cast<size_t>((first - 'A') * cell_h + y);
        const size_t col = static_cast<size_t>((second - 'A') * cell_w + x);
        return &px[(row * static_cast<size_t>(width()) + col) * 4];
    }
    // Rgba is four single bytes in the picture's channel order, so it copies straight over one
    // pixel.
    void put(char first, char second, int x, int y, Rgba c) { std::memcpy(at(first, second, x, y), &c, 4); }
    void fill(char first, char second, Rgba c) {
        for (int y = 0; y < cell_h; ++y)
            for (int x = 0; x < cell_w; ++x)
                put(first, second, x, y, c);
    }
};

bool write_png(const fs::path &path, const u8 *px, int w, int h) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const int ok = png_write_channels(f, px, static_cast<u32>(w), static_cast<u32>(h), 4);
    // fclose is evaluated first, so the file is closed even when encoding failed, and an error
    // while flushing also counts as a failure.
    return std::fclose(f) == 0 && ok == 1;
}

void write_bytes(const fs::path &path, const std::vector<u8> &bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<u8> read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, the same as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// PNG stores its numbers with the highest byte first: 260 becomes 00 00 01 04.
void put_be32(std::vector<u8> &v, u32 x) {
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(static_cast<u8>(x >> s));
}

void chunk(std::vector<u8> &png, const char *type, const std::vector<u8> &data) {
    put_be32(png, static_cast<u32>(data.size()));
    // The length field counts the data alone, while the checksum covers the type and the data, so
    // it starts after the length. For IHDR that is a length of 13 and a checksum over 17 bytes.
    const size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, static_cast<u32>(crc32(0, &png[start], static_cast<uInt>(png.size() - start))));
}

// A PNG of any depth and colour type our writer does not make: rows of `row_bytes` each, filter 0.
std::vector<u8> png_of(int w, int h, u8 depth, u8 colour, size_t row_bytes, u8 sample,
                       const std::vector<u8> &palette) {
    std::vector<u8> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<u8> ihdr;
    put_be32(ihdr, static_cast<u32>(w));
    put_be32(ihdr, static_cast<u32>(h));
    // The three zeros are the compression method, the filter method and no interlacing.
    ihdr.insert(ihdr.end(), {depth, colour, 0, 0, 0});
    chunk(png, "IHDR", ihdr);
    if (!palette.empty()) chunk(png, "PLTE", palette);
    std::vector<u8> raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        // The row length comes from the caller and is not checked against the width, so a test can
        // make a picture whose data is shorter than its header claims.
        raw.insert(raw.end(), row_bytes, sample);
    }
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<u8> z(size);
    compress(z.data(), &size, raw.data(), static_cast<uLong>(raw.size()));
    // compressBound gives the worst case; compress writes the real length back into size, and the
    // buffer is cut to it so that IDAT carries no spare bytes.
    z.resize(size);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", {});
    return png;
}

// Renders, frees and hands back the size; {0, 0} when the render failed.
std::pair<int, int> render_size(char first, char second, int size) {
    MorvekEmojiImage img{};
    const int ok = morvek_emoji_flags_render(first, second, size, &img);
    // The size is copied out before the free, which empties the image.
    std::pair<int, int> wh{ok ? img.width : 0, ok ? img.height : 0};
    morvek_emoji_free(&img);
    return wh;
}

class flags : public ::testing::Test {
  protected:
    testsupport::TempDir dir_;
    fs::path save(const std::string &name, Sheet &s) {
        const fs::path p = dir_.path() / name;
        // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(write_png(p, s.px.data(), s.width(), s.cell_h * 26));
        return p;
    }
};

} // namespace

TEST_F(flags, LoadsOnlyPngSheetsOfWholeCellsAndKeepsTheOldOneOtherwise) {
    Sheet good(10, 5);
    good.fill('J', 'P', {200, 10, 10, 255});
    ASSERT_EQ(morvek_emoji_flags_load(save("good.png", good).c_str()), 1);
    EXPECT_EQ(morvek_emoji_flags_available(), 1);

    const fs::path d = dir_.path();
    // The height, 130, is 26 x 5, but 250 does not divide by 26, so only the width is at fault.
    std::vector<u8> wide(250 * 130 * 4, 255);
    ASSERT_TRUE(write_png(d / "250x130.png", wide.data(), 250, 130));
    std::vector<u8> small(13 * 13 * 4, 255);
    ASSERT_TRUE(write_png(d / "13x13.png", small.data(), 13, 13));
    // 260 x 130 would make whole cells, so this file is refused for its format and not its size.
    std::vector<u8> jpeg_px(260 * 130 * 3, 128);
    ASSERT_NE(stbi_write_jpg((d / "sheet.jpg").c_str(), 260, 130, 3, jpeg_px.data(), 90), 0);
    const std::vector<u8> whole = read_bytes(save("whole.png", good));
    write_bytes(d / "truncated.png",
                std::vector<u8>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    // The header claims 5200 x 5200 pixels, but each row carries one byte and its filter byte, so
    // the file stays small.
    std::vector<u8> huge = png_of(26 * 200, 26 * 200, 8, 6, 1, 0, {}); // claims 27 Mi pixels
    write_bytes(d / "huge.png", huge);
    write_bytes(d / "empty.png", {});
    fs::create_directory(d / "folder.png");
    const char *refused[] = {"250x130.png", "13x13.png", "sheet.jpg",  "truncated.png",
                             "huge.png",    "empty.png", "folder.png", "missing.png"};
    for (const char *name : refused) {
        SCOPED_TRACE(name);
        EXPECT_EQ(morvek_emoji_flags_load((d / name).c_str()), 0);
        // A height of 5 gives a width of 10 only from the good sheet's cells, so this shows that a
        // refused load did not disturb it.
        EXPECT_EQ(render_size('J', 'P', 5), std::make_pair(10, 5)); // the 10 x 5 cells stay
    }
    EXPECT_EQ(morvek_emoji_flags_load(""), 0);
    EXPECT_EQ(morvek_emoji_flags_load(nullptr), 0);
    EXPECT_EQ(morvek_emoji_flags_has('J', 'P'), 1);
}

TEST_F(flags, SixteenBitAndPaletteSheetsLoadAsEightBitRgba) {
    // Colour type 6 at 16 bits takes 8 bytes a pixel, so a row of the first picture is 52 x 8 =
    // 416 bytes.
    const fs::path d = dir_.path();
    // 52 x 52: cells of 2 x 2; every pixel opaque, so every cell holds a flag.
    write_bytes(d / "rgba16.png", png_of(52, 52, 16, 6, 52 * 8, 0xFF, {}));
    // The palette has a single colour and every index is 0. Without a transparency chunk, palette
    // colours are opaque, hence the alpha of 255 below.
    write_bytes(d / "palette.png", png_of(52, 52, 8, 3, 52, 0, {10, 20, 30}));
    for (const char *name : {"rgba16.png", "palette.png"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(morvek_emoji_flags_load((d / name).c_str()), 1);
        MorvekEmojiImage img{};
        // ZZ is the last cell of the grid, at the bottom right, so it is found only if the whole
        // picture was decoded at the right size.
        ASSERT_EQ(morvek_emoji_flags_render('Z', 'Z', 2, &img), 1);
        EXPECT_EQ(img.width, 2);
        EXPECT_EQ(img.pixels[3], 255);
        morvek_emoji_free(&img);
    }
}

TEST_F(flags, LettersFoldAndOnlyCellsWithPixelsHoldAFlag) {
    Sheet s(4, 3);
    s.fill('J', 'P', {1, 2, 3, 255});
    s.put('U', 'S', 3, 2, {0, 0, 0, 1}); // one barely visible pixel is enough
    s.fill('F', 'R', {9, 9, 9, 0});      // colour without alpha is not
    ASSERT_EQ(morvek_emoji_flags_load(save("s.png", s).c_str()), 1);
    struct Case {
        // The codes are ints of which the low byte counts: 'J' + 256 is 330, which narrows to 74,
        // 'J' again. '@' and '[' are the characters just before 'A' and just after 'Z', and P, J
        // shows that the order of the letters matters.
        int first, second, has;
    } cases[] = {{'J', 'P', 1}, {'j', 'P', 1}, {'j', 'p', 1}, {'J' + 256, 'P', 1}, {'U', 'S', 1},
                 {'F', 'R', 0}, {'P', 'J', 0}, {'1', 'A', 0}, {'[', 'A', 0},       {'@', 'P', 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << "," << c.second);
        EXPECT_EQ(morvek_emoji_flags_has(c.first, c.second), c.has);
        // The pixel pointer is not heap memory, so the free at the end of the loop works only
        // because render replaces it, also when it refuses.
        MorvekEmojiImage img{7, 7, reinterpret_cast<uint8_t *>(&img)}; // emptied before anything else
        EXPECT_EQ(morvek_emoji_flags_render(c.first, c.second, 6, &img), c.has);
        if (!c.has) {
            EXPECT_TRUE(img.width == 0 && img.height == 0 && img.pixels == nullptr);
        }
        morvek_emoji_free(&img);
    }
    MorvekEmojiImage img{};
    // A zero or negative height and a null output are refused even though the flag exists.
    EXPECT_EQ(morvek_emoji_flags_render('J', 'P', 0, &img), 0);
    EXPECT_EQ(morvek_emoji_flags_render('J', 'P', -3, &img), 0);
    EXPECT_EQ(morvek_emoji_flags_render('J', 'P', 6, nullptr), 0);
}

TEST_F(flags, ReadsExactlyTwoRegionalIndicators) {
    struct Case {
        std::vector<u8> bytes;
        size_t length;
        int ok;
        char first, second;
    } cases[] = {
        {{0xF0, 0x9F, 0x87, 0xAF, 0xF0, 0x9F, 0x87, 0xB5}, 8, 1, 'J', 'P'},
        {{0xF0, 0x9F, 0x87, 0xA6, 0xF0, 0x9F, 0x87, 0xBF}, 8, 1, 'A', 'Z'},
        {{0xF0, 0x9F, 0x87, 0xAF, 0xF0, 0x9F, 0x87, 0xB5, 0x20}, 9, 0, 0, 0},
        {{0xF0, 0x9F, 0x87, 0xAF, 0xF0, 0x9F, 0x87}, 7, 0, 0, 0},
        {{0xF0, 0x9F, 0x87, 0xA5, 0xF0, 0x9F, 0x87, 0xB5}, 8, 0, 0, 0},
        {{0xF0, 0x9F, 0x87, 0xAF, 0xF0, 0x9F, 0x87, 0xC0}, 8, 0, 0, 0},
        {{0xF0, 0x9F, 0x88, 0xAF, 0xF0, 0x9F, 0x87, 0xB5}, 8, 0, 0, 0},
    };
    // The second row shows A6 and BF as the last bytes of A and Z, so A5 and C0 fall just outside
    // the alphabet. One byte too many or too few also fails.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes.size());
        char a = '?', b = '?';
        const auto *text = reinterpret_cast<const char *>(c.bytes.data());
        ASSERT_EQ(morvek_emoji_flags_code(text, c.length, &a, &b), c.ok);
        // On a refusal both outputs keep the '?' they held, and the call below shows that null
        // outputs are accepted.
        EXPECT_EQ(a, c.ok ? c.first : '?');
        EXPECT_EQ(b, c.ok ? c.second : '?');
        EXPECT_EQ(morvek_emoji_flags_code(text, c.length, nullptr, nullptr), c.ok);
    }
    EXPECT_EQ(morvek_emoji_flags_code(nullptr, 8, nullptr, nullptr), 0);
}

TEST_F(flags, RendersAtTheAskedHeightInTheCellsProportion) {
    Sheet big(64, 48);
    big.fill('D', 'E', {0, 0, 0, 255});
    ASSERT_EQ(morvek_emoji_flags_load(save("big.png", big).c_str()), 1);
    EXPECT_EQ(render_size('D', 'E', 32), std::make_pair(43, 32)); // 32 x 64 / 48 + 0.5 = 43.17
    // 1 x 64 / 48 + 0.5 = 1.83, and the fraction is dropped.
    EXPECT_EQ(render_size('D', 'E', 1), std::make_pair(1, 1));
    EXPECT_EQ(render_size('D', 'E', 5000), std::make_pair(0, 0)); // past a 1,024-pixel image

    // Enlarging 4 x: every source row and column is repeated four times.
    Sheet s(3, 2);
    const Rgba colours[2][3] = {{{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}},
                                {{10, 20, 30, 255}, {40, 50, 60, 128}, {70, 80, 90, 255}}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            s.put('E', 'S', x, y, colours[y][x]);
    ASSERT_EQ(morvek_emoji_flags_load(save("s.png", s).c_str()), 1);
    MorvekEmojiImage img{};
    ASSERT_EQ(morvek_emoji_flags_render('E', 'S', 8, &img), 1);
    ASSERT_EQ(img.width, 12);
    ASSERT_EQ(img.height, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 12; ++x) {
            // Integer division finds the source pixel: output (7, 5) comes from column 1, row 1,
            // which is {40, 50, 60, 128}. That colour must return unchanged, not multiplied by its
            // alpha.
            const Rgba &c = colours[y / 4][x / 4];
            const u8 *p = img.pixels + (y * 12 + x) * 4;
            ASSERT_EQ(std::vector<u8>(p, p + 4), (std::vector<u8>{c.r, c.g, c.b, c.a})) << x << "," << y;
        }
    morvek_emoji_free(&img);
    EXPECT_EQ(img.pixels, nullptr);
    morvek_emoji_free(nullptr);
}

TEST_F(flags, ShrinkingWeighsColoursByCoverageAndAlphaByArea) {
    Sheet s(2, 2);
    s.put('N', 'L', 0, 0, {200, 100, 0, 255});
    s.put('N', 'L', 1, 0, {0, 100, 200, 102}); // 0.4 coverage
    s.put('N', 'L', 0, 1, {10, 20, 30, 0});    // invisible colour counts for nothing
    s.put('N', 'L', 1, 1, {0, 0, 0, 0});
    ASSERT_EQ(morvek_emoji_flags_load(save("s.png", s).c_str()), 1);
    MorvekEmojiImage img{};
    // The weight of the second pixel is 102 / 255 = 0.4, so green sums to 100 + 0.4 x 100 = 140. A
    // plain mean of the four would give 55, darkened by pixels nobody sees.
    ASSERT_EQ(morvek_emoji_flags_render('N', 'L', 1, &img), 1);
    ASSERT_EQ(img.width, 1);
    // S = 1.4: R = 200 / 1.4, G = 140 / 1.4, B = 80 / 1.4, A = 255 x 1.4 / 4, each rounded.
    EXPECT_EQ(std::vector<u8>(img.pixels, img.pixels + 4), (std::vector<u8>{143, 100, 57, 89}));
    morvek_emoji_free(&img);
}

TEST_F(flags, TheBuiltSheetHoldsDebiansFlagsInSixteenByElevenCells) {
    ASSERT_EQ(morvek_emoji_flags_load(PSX_FLAG_SHEET), 1);
    EXPECT_EQ(render_size('J', 'P', 11), std::make_pair(16, 11));
    EXPECT_EQ(morvek_emoji_flags_has('U', 'S'), 1);
    EXPECT_EQ(morvek_emoji_flags_has('Z', 'Z'), 0);
    // At its own height a flag comes back as the package drew it.
    int w = 0, h = 0;
    unsigned char *jp = launcher_image_load_rgba("/usr/share/flags/countries/16x11/jp.png", &w, &h);
    ASSERT_NE(jp, nullptr);
    // Checks both sides at once: 16 x 100 + 11.
    ASSERT_EQ(w * 100 + h, 1611);
    MorvekEmojiImage img{};
    ASSERT_EQ(morvek_emoji_flags_render('j', 'p', 11, &img), 1);
    // At the cell's own size nothing is resampled, so all 704 bytes must match, the colours under
    // transparent pixels included.
    EXPECT_EQ(std::memcmp(img.pixels, jp, 16 * 11 * 4), 0);
    morvek_emoji_free(&img);
    launcher_image_free(jp);
}

TEST_F(flags, TheSheetToolPlacesEachFlagByItsCodeAndLeavesTheRestTransparent) {
    const fs::path d = dir_.path();
    const std::string flags = "/usr/share/flags/countries/16x11/";
    // The name is a proper two-letter code but the content is no picture, while europeanunion.png
    // is the reverse, so each is skipped for its own reason.
    write_bytes(d / "xx.png", {'n', 'o', 't'});
    // The img folder does not exist yet, so the tool has to create it.
    const fs::path sheet = d / "img" / "flags.png";
    const auto run = [](const std::vector<std::string> &argv, const fs::path &log) {
        std::string err;
        Velkaroth::platform::ProcessOptions options;
        // Both streams go to one file, so the messages are found whichever stream the tool uses.
        options.stdout_file = options.stderr_file = log;
        const int64_t pid = Velkaroth::platform::spawn_process(argv, options, err);
        return pid > 0 ? Velkaroth::platform::wait_process(pid) : -1;
    };
    // Skipped inputs do not make the run fail: the exit status is 0 as long as the sheet is
    // written.
    ASSERT_EQ(run({FLAGSHEET_EXE, sheet.string(), flags + "jp.png", flags + "np.png",
                   flags + "europeanunion.png", (d / "xx.png").string()},
                  d / "log.txt"),
              0);
    const std::vector<u8> raw_log = read_bytes(d / "log.txt");
    const std::string log(raw_log.begin(), raw_log.end());
    EXPECT_NE(log.find("europeanunion.png: not named by a two-letter code"), std::string::npos) << log;
    EXPECT_NE(log.find("xx.png: not a readable picture"), std::string::npos) << log;
    EXPECT_NE(log.find("2 flags"), std::string::npos) << log;

    ASSERT_EQ(morvek_emoji_flags_load(sheet.c_str()), 1);
    EXPECT_EQ(morvek_emoji_flags_has('J', 'P'), 1);
    EXPECT_EQ(morvek_emoji_flags_has('N', 'P'), 1); // 9 x 11, centred in its cell
    EXPECT_EQ(morvek_emoji_flags_has('X', 'X'), 0);
    EXPECT_EQ(morvek_emoji_flags_has('E', 'U'), 0);
    EXPECT_EQ(render_size('N', 'P', 11), std::make_pair(16, 11));
    MorvekEmojiImage np{};
    ASSERT_EQ(morvek_emoji_flags_render('N', 'P', 11, &np), 1);
    // A flag 9 wide in a cell of 16 leaves 7 clear columns, 3 or 4 on each side, so the first
    // pixel is transparent.
    EXPECT_EQ(np.pixels[3], 0);                      // left of the centred narrow flag
    // Row 5, column 8 is pixel 88, and its alpha is byte 355.
    EXPECT_EQ(np.pixels[(5 * 16 + 8) * 4 + 3], 255); // its middle
    morvek_emoji_free(&np);

    // An output it cannot write fails and leaves nothing behind.
    write_bytes(d / "file", {});
    EXPECT_EQ(run({FLAGSHEET_EXE, (d / "file" / "flags.png").string(), flags + "jp.png"}, d / "log2.txt"), 1);
    EXPECT_FALSE(fs::exists(d / "file" / "flags.png.tmp"));
}
