// The menu model's software renderer, pixel by pixel: the panel, rows, separators and colours at
// 640 x 480 (k = 2) worked out by hand from the layout rules and the "psx" theme's colours, the
// 5 x 7 glyphs written here row by row, the hint and status rules, the toast's line limit and the
// refusals. The golden of the whole fallback image is beside the fallback menu's tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "host_osd.h"
#include "runtime_ui.h"

namespace {

// The psx theme's colours as bytes: channel x 255 rounded.
constexpr u32 kHighlight = 0xFF2E7DFF; // 0.18 0.49 1
constexpr u32 kPanel = 0xFF121826;     // 0.071 0.094 0.149
constexpr u32 kHeader = 0xFF212D45;    // 0.129 0.176 0.271
constexpr u32 kBorder = 0xFF283248;    // 0.157 0.196 0.282
constexpr u32 kText = 0xFFE8ECF5;      // 0.91 0.925 0.961
constexpr u32 kTextDim = 0xFF7E8AA3;   // 0.494 0.541 0.639
constexpr u32 kFill = 0xFF10151C;
// 0x10 0x15 0x1C each x 125 / 255 (the default dimming gives a = 130).
constexpr u32 kBackdrop = 0xFF070A0D;
// kPanel at alpha 238 over kBackdrop: (c x 238 + old x 17) / 255.
constexpr u32 kPanelOverBackdrop = 0xFF111724;

// Glyph rows top to bottom as the font's rules give them ("#" set).
const char *const kGlyphA[7] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
const char *const kGlyphQ[7] = {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."};
const char *const kGlyphC[7] = {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."};
const char *const kGlyphU[7] = {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
const char *const kGlyphDot[7] = {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."};
const char *const kGlyphSpace[7] = {".....", ".....", ".....", ".....", ".....", ".....", "....."};

int get_value(void *, const MorvekRuntimeUiItem *, int *out) {
    *out = 1;
    return 1;
}

MorvekRuntimeUiItem s_items[] = {
    {"media.disc", "Disc", "Selected disc", "Choose a disc, then select Insert disc and resume.",
     MORVEK_RUNTIME_UI_RANGE, 1, 2, 1, nullptr, 0, nullptr},
    {"media.plain", "Disc", "Plain", "", MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0, nullptr},
    {"system.resume", "Game", "Resume", "Return to your game.", MORVEK_RUNTIME_UI_ACTION, 0, 0, 0, nullptr, 0,
     nullptr},
};

struct Model {
    MorvekRuntimeUi *ui;
    explicit Model(const char *subtitle = "Mounted: Disc 1") {
        MorvekRuntimeUiDesc d{};
        d.title = "Game menu";
        d.subtitle = subtitle;
        d.items = s_items;
        d.item_count = 3;
        d.get_value = get_value;
        d.theme = "psx";
        ui = morvek_runtime_ui_create(&d);
    }
    ~Model() { morvek_runtime_ui_destroy(ui); }
};

struct Image {
    int w, h;
    std::vector<u32> px;
    Image(int width, int height, u32 fill = kFill)
        : w(width), h(height), px(static_cast<size_t>(width) * height, fill) {}
    u32 at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
    void render(MorvekRuntimeUi *ui) { morvek_runtime_ui_render_argb8888(ui, px.data(), w, h, w * 4); }
};

// Every pixel of a k-scaled glyph at (x, y): set bits in ink, the others equal to paper.
void expect_glyph(const Image &img, int x, int y, int k, const char *const rows[7], u32 ink, u32 paper) {
    for (int r = 0; r < 7 * k; ++r)
        for (int c = 0; c < 5 * k; ++c) {
            const u32 want = rows[r / k][c / k] == '#' ? ink : paper;
            ASSERT_EQ(img.at(x + c, y + r), want)
                << "glyph pixel column " << c << " row " << r << " at k " << k;
        }
}

// A closed model draws its toast only: one body line at (toast x + 4k, 8k) in `text`, the toast
// 6k + 8k wider than its one character and centred.
Image toast_image(const char *body, int width, int height) {
    Model m;
    morvek_runtime_ui_set_toast(m.ui, "", body);
    Image img(width, height, 0xFF000000);
    img.render(m.ui);
    return img;
}

TEST(MenuArgb, ThePanelRowsAndSeparatorsSitWhereTheLayoutPutsThem) {
    Model m;
    morvek_runtime_ui_open(m.ui);
    Image img(640, 480);
    img.render(m.ui);
    // k = 2: w = min(488, 616) = 488, x0 = 76, panel from y 12 to 467, outline 2 thick.
    struct Px {
        int x, y;
        u32 want;
        const char *what;
    } cases[] = {
        {10, 240, kBackdrop, "backdrop left of the panel"},
        {75, 240, kBackdrop, "the column before the panel"},
        {76, 240, kHighlight, "left outline"},
        {77, 240, kHighlight, "left outline, second column"},
        {78, 240, kPanelOverBackdrop, "panel inside the outline"},
        {563, 240, kHighlight, "right outline"},
        {561, 240, kPanelOverBackdrop, "inside the right outline"},
        {564, 240, kBackdrop, "right of the panel"},
        {300, 11, kBackdrop, "above the panel"},
        {300, 12, kHighlight, "top outline"},
        {300, 467, kHighlight, "bottom outline"},
        {300, 468, kBackdrop, "below the panel"},
        {92, 60, kBorder, "header separator at 30k from x0 + 8k"},
        {547, 61, kBorder, "its last pixel, w - 16k wide and k high"},
        {91, 60, kPanelOverBackdrop, "before the separator"},
        {548, 60, kPanelOverBackdrop, "after the separator"},
        {84, 70, kHeader, "selection band from x0 + 4k at the first row's top, 35k"},
        {555, 99, kHeader, "the band's far corner: w - 8k wide, 15k high"},
        {83, 70, kPanelOverBackdrop, "before the band"},
        {84, 100, kPanelOverBackdrop, "the second row, not selected"},
        {92, 404, kBorder, "footer separator at f - 4k = 468 - 56 - 8"},
    };
    for (const Px &c : cases)
        EXPECT_EQ(img.at(c.x, c.y), c.want) << c.what << " (" << c.x << ", " << c.y << ")";
    // The section list's rows: "DISC" selected in `text` at (92, 76), "GAME" in `text_dim` at
    // (92, 106); the selected row's ">" at x0 + w - 13k in `highlight`.
    const char *const kGlyphD[7] = {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."};
    const char *const kGlyphG[7] = {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"};
    const char *const kGlyphGt[7] = {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."};
    expect_glyph(img, 92, 76, 2, kGlyphD, kText, kHeader);
    expect_glyph(img, 92, 106, 2, kGlyphG, kTextDim, kPanelOverBackdrop);
    expect_glyph(img, 76 + 488 - 26, 76, 2, kGlyphGt, kHighlight, kHeader);
}

TEST(MenuArgb, GlyphsAreTheFontsRowsAtEachScale) {
    // Width 100: the toast is 14 (k 1) or 28 (k 2) wide at x 43 or 36; a 200-high image has k 1.
    const Image a1 = toast_image("A", 100, 200), a2 = toast_image("A", 100, 460);
    const u32 paper1 = a1.at(45, 6), paper2 = a2.at(40, 12);
    EXPECT_EQ(paper1, 0xFF101522u) << "the panel at alpha 230 over black: c x 230 / 255";
    expect_glyph(a1, 47, 8, 1, kGlyphA, kText, paper1);
    expect_glyph(a2, 44, 16, 2, kGlyphA, kText, paper2);
    const Image q1 = toast_image("?", 100, 200), q2 = toast_image("?", 100, 460);
    expect_glyph(q1, 47, 8, 1, kGlyphQ, kText, paper1);
    expect_glyph(q2, 44, 16, 2, kGlyphQ, kText, paper2);
    struct Same {
        const char *text, *as;
    } same[] = {
        {"a", "A"}, // lower case is upper case
        {"\xC8"
         "A",
         "A"},      // a byte of 200 takes no room
        {"*", "?"}, // inside the table, the fallback glyph
        {"@", "?"},
        {"~", "?"}, // beyond the table
    };
    for (const Same &s : same)
        EXPECT_EQ(toast_image(s.text, 100, 200).px, toast_image(s.as, 100, 200).px) << s.text;
}

TEST(MenuArgb, AWrappedHeaderMovesTheSeparatorAndRowsDown) {
    // 4k + 6k x (9 + 41) = 608 > w - 16k = 456: the subtitle goes to the second line.
    Model m("A subtitle long enough to need a new line");
    morvek_runtime_ui_open(m.ui);
    Image img(640, 480);
    img.render(m.ui);
    EXPECT_EQ(img.at(92, 80), kBorder) << "separator at 40k";
    // (547, 60) is the last pixel a separator at 30k would take, and a gap between glyphs of
    // the wrapped subtitle, which covers that line from 48k.
    EXPECT_EQ(img.at(547, 60), kPanelOverBackdrop) << "nothing at 30k";
    EXPECT_EQ(img.at(84, 90), kHeader) << "rows from 45k";
    EXPECT_EQ(img.at(84, 89), kPanelOverBackdrop);
}

TEST(MenuArgb, TheHintIsTheSelectedItemsHelpElseTheDefault) {
    Model m;
    morvek_runtime_ui_open(m.ui);
    ASSERT_TRUE(morvek_runtime_ui_enter_section(m.ui, 0)); // "Disc": "Selected disc", "Plain"
    Image img(640, 480);
    img.render(m.ui);
    // The hint at (x0 + 8k, f + 3k) = (92, 418): "Choose ..." starts with C.
    expect_glyph(img, 92, 418, 2, kGlyphC, kTextDim, kPanelOverBackdrop);
    morvek_runtime_ui_handle_input(m.ui, MORVEK_RUNTIME_UI_INPUT_DOWN, 1, 0); // "Plain": no help
    Image again(640, 480);
    again.render(m.ui);
    expect_glyph(again, 92, 418, 2, kGlyphU, kTextDim, kPanelOverBackdrop); // "UP/DOWN SELECT ..."
    // Its 47 characters in the 38 the panel holds: "UP/DOWN SELECT  LEFT/RIGHT CHANGE" and "...",
    // then nothing up to the panel's inner edge.
    for (int slot = 33; slot < 36; ++slot)
        expect_glyph(again, 92 + 12 * slot, 418, 2, kGlyphDot, kTextDim, kPanelOverBackdrop);
    for (int slot = 36; slot < 38; ++slot)
        expect_glyph(again, 92 + 12 * slot, 418, 2, kGlyphSpace, kTextDim, kPanelOverBackdrop);
}

TEST(MenuArgb, AStatusWiderThanThePanelStaysInsideIt) {
    Model m;
    morvek_runtime_ui_open(m.ui);
    morvek_runtime_ui_set_status(m.ui, "Disc changes are unavailable in this game mode.");
    Image img(640, 480);
    img.render(m.ui);
    // At y b - 12k = 444, from x0 + 8k = 92, clipped at 548: 38 of its 47 characters.
    int lit = 0, outside = 0, rightmost = 0;
    for (int y = 444; y < 458; ++y)
        for (int x = 78; x < 562; ++x)
            if (img.at(x, y) == kHighlight) {
                ++lit;
                outside += x < 92 || x >= 548;
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(lit, 0);
    EXPECT_EQ(outside, 0);
    EXPECT_LT(rightmost, 92 + 38 * 12) << "the 39th glyph would pass the clip";
    EXPECT_GE(rightmost, 92 + 37 * 12) << "the 38th glyph is drawn";
    for (int y = 444; y < 458; ++y)
        EXPECT_EQ(img.at(40, y), kBackdrop);
    // 35 of its characters and "...", right-aligned to 548: 38 glyphs from 548 - (38 x 12 - 2).
    for (int slot = 35; slot < 38; ++slot)
        expect_glyph(img, 94 + 12 * slot, 444, 2, kGlyphDot, kHighlight, kPanelOverBackdrop);
}

TEST(MenuArgb, AToastOfTenLinesDrawsEight) {
    // k 1: 8 lines make the toast 6 + 72 = 78 high from y 4, so its bottom outline is row 81.
    const Image img = toast_image("1\n2\n3\n4\n5\n6\n7\n8\n9\n10", 100, 200);
    EXPECT_EQ(img.at(50, 81), kHighlight);
    EXPECT_EQ(img.at(50, 82), 0xFF000000u);
    const Image stop = toast_image("1\n", 100, 200); // an empty remainder ends the list
    EXPECT_EQ(stop.at(50, 18), kHighlight) << "one line: 15 high";
    EXPECT_EQ(stop.at(50, 19), 0xFF000000u);
}

TEST(MenuArgb, BadImagesAreRefusedAndSmallOnesDrawClipped) {
    Model m;
    morvek_runtime_ui_open(m.ui);
    std::vector<u32> buf(16384 * 2, 0x12345678u);
    const std::vector<u32> untouched = buf;
    struct Bad {
        u32 *px;
        int w, h, stride;
    } bad[] = {
        {nullptr, 4, 4, 16},    {buf.data(), 0, 4, 16},        {buf.data(), 4, -1, 16},
        {buf.data(), 4, 4, 15}, {buf.data(), 16384, 1, 65536}, {buf.data(), 1, 16384, 4},
    };
    for (const Bad &b : bad) {
        morvek_runtime_ui_render_argb8888(m.ui, b.px, b.w, b.h, b.stride);
        EXPECT_EQ(buf, untouched) << b.w << " x " << b.h << " stride " << b.stride;
    }
    morvek_runtime_ui_render_argb8888(nullptr, buf.data(), 4, 4, 16);
    EXPECT_EQ(buf, untouched);
    // 30 x 20 in rows of 40 pixels: the padding and the rows after stay as they were.
    morvek_runtime_ui_set_toast(m.ui, "Title", "A body wider than the image");
    morvek_runtime_ui_render_argb8888(m.ui, buf.data(), 30, 20, 40 * 4);
    for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 40; ++x)
            if (x >= 30 || y >= 20) {
                ASSERT_EQ(buf[static_cast<size_t>(y) * 40 + x], 0x12345678u) << x << ", " << y;
            }
}

} // namespace
