// Emoji scanning over UTF-8 text, and rendering sequences through the flag sheet and the colour
// emoji font.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <string>
#include <vector>

#include "launcher_services.h"
#include "present.h"
#include "support/temp_dir.h"

namespace {

// Checks the emoji scanner and renderer through their C entry points. Small builders turn code
// point lists into UTF-8, so a table row can name a sequence and give its expected place and
// length in bytes. The decoder is tested first, then the scanner that steps over text with whole
// sequences in view, and last the renderer, whose pictures are judged by size, hue and edge pixels
// instead of stored images. The pixel tests need a working colour font. The last test swaps the
// font path for the process, so it has to put the default back.
std::string utf8(uint32_t c) {
    std::string s;
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | c >> 6);
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | c >> 12);
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | c >> 18);
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
    return s;
}

std::string seq(std::initializer_list<uint32_t> cps) {
    std::string s;
    for (uint32_t c : cps)
        s += utf8(c);
    return s;
}

std::string repeat(const std::string &s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

// Borrows the string's own memory: the pointer is good while the string lives and is not changed,
// and the length has to be passed beside it.
const uint8_t *bytes(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

const std::string kZwj = utf8(0x200D);
// The joiner U+200D in an overlong four-byte form: 0x82 gives 2 << 12 = 0x2000 and 0x8D gives
// 0x0D. utf8() picks the shortest form and can't make it, hence the literal.
const std::string kZwj4 = "\xF0\x82\x80\x8D";
const std::string kThumbsMedium = seq({0x1F44D, 0x1F3FD});
// Three people with two joiners: 4 + 3 + 4 + 3 + 4 = 18 bytes, the length the scan table expects.
const std::string kFamily = seq({0x1F468, 0x200D, 0x1F469, 0x200D, 0x1F467});
// A black flag, five tag letters and the cancel tag, four bytes apiece, so 28 bytes in all.
// Without the cancel tag the scanner takes the flag's four bytes alone.
const std::string kEngland = seq({0x1F3F4, 0xE0067, 0xE0062, 0xE0065, 0xE006E, 0xE0067, 0xE007F});
const std::string kJapan = seq({0x1F1EF, 0x1F1F5});

} // namespace

// Malformed input gives U+FFFD and uses up one byte, so a caller that adds the result to its
// position always moves on. No input is the exception: it uses 0 bytes, and the caller has to stop
// on its own length. Surrogates, overlong forms and values over U+10FFFF come through as decoded.
TEST(emoji, DecodesLenientlyOneCharacterAtATime) {
    struct Case {
        std::string in;
        size_t remaining;
        uint32_t cp;
        size_t used;
    } cases[] = {
        {"", 0, 0, 0},
        {"A", 1, 0x41, 1},
        {"\xC3\xA9", 2, 0xE9, 2},
        {"\xC3\xA9", 1, 0xFFFD, 1}, // cut by the end of the text
        {"\xC3\x41", 2, 0xFFFD, 1},
        {"\x80", 1, 0xFFFD, 1}, // a lone continuation byte
        {"\xC0\x80", 2, 0, 2},  // overlong forms pass
        {"\xED\xA0\x80", 3, 0xD800, 3},
        {"\xE2\x82", 2, 0xFFFD, 1},
        {"\xF0\x9F\x98\x80", 4, 0x1F600, 4},
        {"\xF4\x90\x80\x80", 4, 0x110000, 4},
        {"\xF8\x80\x80\x80", 4, 0xFFFD, 1},
        {"\xFF", 1, 0xFFFD, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "case of " << c.in.size() << " bytes, cp " << c.cp);
        // Starts at a value no row expects, so a decoder that leaves cp unwritten fails, the empty
        // row included.
        uint32_t cp = 12345;
        // The length comes from the row and not from the string: one row holds both bytes of
        // U+00E9 but offers 1, and the decoder must not look at the second.
        EXPECT_EQ(utf8_decode(bytes(c.in), c.remaining, &cp), c.used);
        EXPECT_EQ(cp, c.cp);
    }
}

TEST(emoji, TextDefaultSetIsTheOneWhereTheVariationSelectorDecides) {
    for (uint32_t c : {0xA9u, 0xAEu, 0x2764u, 0x26CEu, 0x26E9u, 0x1F237u, 0x3299u})
        EXPECT_EQ(is_emoji_text_default(c), 1) << std::hex << c;
    // Near misses matter here: 0xA8 sits just below 0xA9 and 0x1F238 just above 0x1F237, so a
    // range one too wide at either place fails.
    for (uint32_t c : {0x41u, 0x231Au, 0x26F5u, 0x1F600u, 0x1F1EFu, 0xA8u, 0x1F238u})
        EXPECT_EQ(is_emoji_text_default(c), 0) << std::hex << c;
}

TEST(emoji, ScansWholeSequences) {
    // Positions and lengths are in bytes from the start of the text, also when start is not 0. In
    // the first row "a " puts the keycap at 2, and the digit's 1 byte plus 3 for U+20E3 make 4.
    // The joiner chain has 4 bytes for the first face and 3 + 4 for every further one, 4 + 3000 *
    // 7 = 21,004, so a long chain may be neither cut nor dropped.
    struct Case {
        const char *what;
        std::string text;
        size_t start;
        int found;
        size_t at, length;
    } cases[] = {
        {"keycap", "a 1" + utf8(0x20E3) + "b", 0, 1, 2, 4},
        {"keycap with selector", seq({'#', 0xFE0F, 0x20E3}), 0, 1, 0, 7},
        {"digits alone", "123 #*", 0, 0, 0, 0},
        {"keycap base and selector alone", seq({'1', 0xFE0F}), 0, 0, 0, 0},
        {"lone regional indicator", "x" + utf8(0x1F1EF) + "y", 0, 1, 1, 4},
        {"three regional indicators", seq({0x1F1EF, 0x1F1F5, 0x1F1FA}), 0, 1, 0, 8},
        {"the third alone", seq({0x1F1EF, 0x1F1F5, 0x1F1FA}), 8, 1, 8, 4},
        {"heart as text", utf8(0x2764), 0, 0, 0, 0},
        {"heart as emoji", seq({0x2764, 0xFE0F}), 0, 1, 0, 6},
        {"text-default with tone", seq({0x261D, 0xFE0F, 0x1F3FB}), 0, 1, 0, 10},
        {"tone without the selector stands alone", seq({0x261D, 0x1F3FB}), 0, 1, 3, 4},
        {"in both sets: emoji", utf8(0x26EA), 0, 1, 0, 3},
        {"thumbs up, medium tone", kThumbsMedium, 0, 1, 0, 8},
        {"a tone alone", utf8(0x1F3FD), 0, 1, 0, 4},
        {"one tone only", seq({0x1F44D, 0x1F3FD, 0x1F3FD}), 0, 1, 0, 8},
        {"selector then tone", seq({0x1F44D, 0xFE0F, 0x1F3FD}), 0, 1, 0, 11},
        {"tag flag", kEngland + "!", 0, 1, 0, 28},
        {"tags without the cancel tag", seq({0x1F3F4, 0xE0067, 0xE0062}), 0, 1, 0, 4},
        {"family", "hi " + kFamily + " there", 0, 1, 3, 18},
        {"trailing joiner", kFamily + kZwj, 0, 1, 0, 18},
        {"joiner before plain text", seq({0x1F468, 0x200D}) + "a", 0, 1, 0, 4},
        {"four-byte joiner", utf8(0x1F468) + kZwj4 + utf8(0x1F469), 0, 1, 0, 12},
        {"invalid bytes stepped over", "\xFF\x80\xC3" + utf8(0x1F600), 0, 1, 3, 4},
        {"cut at the end", "ab\xF0\x9F\x98", 0, 0, 0, 0},
        {"start past the emoji", "a" + utf8(0x1F600) + "b", 2, 0, 0, 0},
        {"start past the end", utf8(0x1F600), 9, 0, 0, 0},
        {"long tag run", utf8(0x1F3F4) + repeat(utf8(0xE0061), 5000), 0, 1, 0, 4},
        {"long joiner chain", utf8(0x1F600) + repeat(kZwj + utf8(0x1F600), 3000), 0, 1, 0, 4 + 3000 * 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 99 is no row's answer, so a hit that leaves either output unset is noticed. After a miss
        // the two values are not looked at.
        size_t at = 99, length = 99;
        ASSERT_EQ(morvek_emoji_scan(bytes(c.text), c.text.size(), c.start, &at, &length), c.found);
        if (c.found) {
            EXPECT_EQ(at, c.at);
            EXPECT_EQ(length, c.length);
        }
    }
    size_t at = 0, length = 0;
    const std::string smile = utf8(0x1F600);
    // A null text or a null output pointer counts as nothing found; the length of 4 given with the
    // null text must not lead to a read.
    EXPECT_EQ(morvek_emoji_scan(nullptr, 4, 0, &at, &length), 0);
    EXPECT_EQ(morvek_emoji_scan(bytes(smile), 4, 0, nullptr, &length), 0);
    EXPECT_EQ(morvek_emoji_scan(bytes(smile), 4, 0, &at, nullptr), 0);
}

namespace {

// Pixels of the image as hue sectors of 60 degrees, over clearly coloured opaque pixels.
std::set<int> hue_sectors(const MorvekEmojiImage &img) {
    std::set<int> sectors;
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t *p = img.pixels + i * 4;
        const int mx = std::max({p[0], p[1], p[2]}), mn = std::min({p[0], p[1], p[2]});
        // Faint and greyish pixels have no dependable hue. Dropping them also keeps mx - mn at 60
        // or more, so the divisions below can't divide by zero.
        if (p[3] < 200 || mx - mn < 60) continue;
        float h = 0;
        if (mx == p[0])
            h = 60.0f * static_cast<float>(p[1] - p[2]) / static_cast<float>(mx - mn);
        else if (mx == p[1])
            h = 120.0f + 60.0f * static_cast<float>(p[2] - p[0]) / static_cast<float>(mx - mn);
        else
            h = 240.0f + 60.0f * static_cast<float>(p[0] - p[1]) / static_cast<float>(mx - mn);
        // Hues on the blue side of red come out negative and are wrapped: (255, 0, 128) gives
        // about -30, then 330, which is sector 5. The modulo holds the result to 0 to 5.
        sectors.insert(static_cast<int>((h < 0 ? h + 360 : h) / 60) % 6);
    }
    return sectors;
}

// Distinct colours among clearly coloured opaque pixels: shading, not one flat tint or grey.
size_t saturated_colours(const MorvekEmojiImage &img) {
    std::set<uint32_t> colours;
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t *p = img.pixels + i * 4;
        // Edge pixels are left out by asking for full alpha, since blending at the rim would add
        // colours to a flat shape.
        if (p[3] == 255 && std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) >= 60)
            colours.insert(static_cast<uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
    }
    return colours.size();
}

// A partly covered pixel brighter than its alpha: no premultiplied image has one.
bool has_straight_edge(const MorvekEmojiImage &img) {
    for (int i = 0; i < img.width * img.height; ++i) {
        const uint8_t *p = img.pixels + i * 4;
        // The 40 leaves room for rounding: at alpha 100 a channel has to pass 140, while
        // premultiplied colour can't go over 100.
        if (p[3] > 0 && p[3] < 160 && std::max({p[0], p[1], p[2]}) > p[3] + 40) return true;
    }
    return false;
}

// Holds one rendered picture for a scope. The destructor frees it, also when a failed ASSERT
// returns from the test early, and ok keeps the renderer's result for the test to check.
struct Rendered {
    int ok;
    MorvekEmojiImage img{};
    Rendered(const std::string &s, int size) { ok = morvek_emoji_render(s.data(), s.size(), size, &img); }
    ~Rendered() { morvek_emoji_free(&img); }
};

} // namespace

TEST(emoji, TheColourFontDrawsWholeSequencesAtTheAskedHeight) {
    // These stop the test at once when no colour font is in use, as the pixel checks below would
    // then fail for a reason that has nothing to do with drawing.
    ASSERT_STREQ(morvek_emoji_freetype_name(), "freetype");
    ASSERT_STREQ(morvek_emoji_backend_name(), "freetype");
    EXPECT_EQ(morvek_emoji_backend_available(), 1);

    Rendered thumbs(kThumbsMedium, 32);
    ASSERT_EQ(thumbs.ok, 1);
    EXPECT_EQ(thumbs.img.height, 32);
    EXPECT_GT(thumbs.img.width, 16);
    // A hand and a tone drawn as two pictures would be about 64 wide, so 40 shows that the tone
    // was merged into the hand.
    EXPECT_LE(thumbs.img.width, 40);
    EXPECT_GE(saturated_colours(thumbs.img), 8u);
    long red = 0, blue = 0; // a skin tone is warm: red over blue, whatever the font's byte order
    for (int i = 0; i < thumbs.img.width * thumbs.img.height; ++i) {
        // Weighted by alpha, so colour left in transparent pixels adds nothing to the sums.
        red += thumbs.img.pixels[i * 4] * thumbs.img.pixels[i * 4 + 3];
        blue += thumbs.img.pixels[i * 4 + 2] * thumbs.img.pixels[i * 4 + 3];
    }
    EXPECT_GT(red, blue * 3 / 2);
    // At the font's own strike height (128 for Debian's font) nothing is scaled, so the edges show
    // whether the colours were taken out of their premultiplied form.
    Rendered native(kThumbsMedium, 128);
    ASSERT_EQ(native.ok, 1);
    EXPECT_TRUE(has_straight_edge(native.img));

    // Ligatures of the font come out as one picture, not as their parts side by side.
    for (const std::string &s : {kFamily, kEngland, seq({'1', 0xFE0F, 0x20E3})}) {
        Rendered r(s, 32);
        ASSERT_EQ(r.ok, 1);
        EXPECT_EQ(r.img.height, 32);
        // Two parts side by side at height 32 would already take about 64 pixels, and the family
        // has three.
        EXPECT_LT(r.img.width, 2 * r.img.height);
    }
    Rendered rainbow(utf8(0x1F308), 32);
    EXPECT_GE(hue_sectors(rainbow.img).size(), 4u);
    Rendered tiny(utf8(0x1F600), 1), large(utf8(0x1F600), 300);
    // Packs both sizes into one number: height 1 and width 1 give 1 * 1000 + 1. The width must not
    // round down to 0 at the smallest size.
    EXPECT_EQ(tiny.img.height * 1000 + tiny.img.width, 1001);
    EXPECT_EQ(large.img.height, 300);
}

TEST(emoji, RefusesWhatItCannotDrawWithinBounds) {
    const std::string smile = utf8(0x1F600);
    // The width rows pass the limit in different ways: 40 faces at 32 are about 1,280 pixels, 400
    // at 8 about 3,200, and 2,000 at 1 still about 2,000 at the smallest height.
    struct Case {
        const char *what;
        std::string text;
        int size;
    } cases[] = {
        {"wider than 1,024 pixels", repeat(smile, 40), 32},
        {"far wider", repeat(smile, 400), 8},
        {"longer than any picture", repeat(smile, 2000), 1},
        {"taller than 1,024 pixels", smile, 1025},
        {"a character the font lacks", "A", 32},
        {"plain text", "hello", 32},
        {"no size", smile, 0},
        {"negative size", smile, -4},
        {"no text", "", 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled with 5 x 5 beforehand to show that a refusal clears the caller's image instead of
        // leaving old sizes beside a null pointer.
        MorvekEmojiImage img{5, 5, nullptr};
        EXPECT_EQ(morvek_emoji_render(c.text.data(), c.text.size(), c.size, &img), 0);
        EXPECT_TRUE(img.width == 0 && img.height == 0 && img.pixels == nullptr);
        EXPECT_EQ(morvek_emoji_render_freetype(c.text.data(), c.text.size(), c.size, &img), 0);
    }
    MorvekEmojiImage img{};
    EXPECT_EQ(morvek_emoji_render(nullptr, 4, 32, &img), 0);
    EXPECT_EQ(morvek_emoji_render(smile.data(), smile.size(), 32, nullptr), 0);
    // The Win32 entry point can be called here too and just reports that it drew nothing.
    EXPECT_EQ(morvek_emoji_render_win32(smile.data(), smile.size(), 32, &img), 0);
}

TEST(emoji, FlagsComeFromTheSheetFirst) {
    testsupport::TempDir dir;
    // 52 x 52: a 2 x 2 cell for JP, half red and half transparent.
    std::vector<u8> px(52 * 52 * 4, 0);
    for (int y = 0; y < 2; ++y) {
        // The first letter picks the row and the second the column, in cells of 2 pixels. J is 9
        // and P is 15, so the pixel is at column 30 of rows 18 and 19, byte offsets (18 * 52 + 30)
        // * 4 = 3864 and 4072. The cell's right half stays transparent.
        u8 *p = &px[((('J' - 'A') * 2 + y) * 52 + ('P' - 'A') * 2) * 4];
        std::memcpy(p, "\xFF\x00\x00\xFF", 4);
    }
    const std::string path = (dir.path() / "flags.png").string();
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(png_write_channels(f, px.data(), 52, 52, 4), 1);
    // Closed before the load, because buffered bytes may not have reached the file until then.
    std::fclose(f);
    ASSERT_EQ(morvek_emoji_flags_load(path.c_str()), 1);

    Rendered flag(kJapan, 22);
    MorvekEmojiImage sheet{};
    ASSERT_EQ(morvek_emoji_flags_render('J', 'P', 22, &sheet), 1);
    ASSERT_EQ(flag.ok, 1);
    ASSERT_EQ(flag.img.width, sheet.width);
    ASSERT_EQ(flag.img.height, sheet.height);
    // Equal bytes show that the general renderer took the sheet's flag and not the font's. The
    // sizes are asserted first, since the compare reads the sheet's byte count from both buffers.
    EXPECT_EQ(std::memcmp(flag.img.pixels, sheet.pixels, static_cast<size_t>(sheet.width) * sheet.height * 4),
              0);
    morvek_emoji_free(&sheet);

    // A pair the sheet has no flag for goes to the font, which draws regional flags of its own.
    Rendered other(seq({0x1F1EB, 0x1F1F7}), 22);
    ASSERT_EQ(other.ok, 1);
    // The sheet holds nothing but red, which is one sector, so a second hue can only have come
    // from the font.
    EXPECT_GT(hue_sectors(other.img).size(), 1u);
}

TEST(emoji, WithoutAUsableFontNothingButTheSheetDraws) {
    testsupport::TempDir dir;
    const std::string junk = (dir.path() / "junk.ttf").string();
    std::ofstream(junk) << "not a font";
    const std::string thumbs = kThumbsMedium;
    // Three ways to have no usable font: no file, a file that is no font, and a real font without
    // colour emoji. The last must be turned down as well, not used for plain outlines.
    for (const std::string &font : {(dir.path() / "missing.ttf").string(), junk,
                                    std::string("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")}) {
        SCOPED_TRACE(font);
        morvek_emoji_set_font_path_for_test(font.c_str());
        EXPECT_STREQ(morvek_emoji_freetype_name(), "none");
        EXPECT_STREQ(morvek_emoji_backend_name(), "none");
        EXPECT_EQ(morvek_emoji_backend_available(), 0);
        MorvekEmojiImage img{};
        EXPECT_EQ(morvek_emoji_render(thumbs.data(), thumbs.size(), 32, &img), 0);
        EXPECT_EQ(morvek_emoji_render_freetype(thumbs.data(), thumbs.size(), 32, &img), 0);
        EXPECT_EQ(img.pixels, nullptr);
    }
    // Null brings the default font back within the same process, and the checks after it show that
    // an earlier failure is not remembered.
    morvek_emoji_set_font_path_for_test(nullptr);
    EXPECT_STREQ(morvek_emoji_backend_name(), "freetype");
    Rendered again(thumbs, 32);
    EXPECT_EQ(again.ok, 1);
}
