// The launcher's font atlas in a headless context: which faces land in it, at which density,
// how colour emoji sprites are kept and copied, and how bad font files fall back.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imgui_headless.h"
#include "support/temp_dir.h"
#include "ui_compat.h"
#include "widgets.h"

namespace fs = std::filesystem;

namespace {

// PSX_TEST_FONTS has to be a string literal supplied by the build. These strings live at namespace
// scope, so the c_str() pointers taken from them below stay valid for the whole run.
const std::string kFonts = PSX_TEST_FONTS;
const std::string kBase = kFonts + "/LatoLatin-Regular.ttf";
const std::string kJapanese = kFonts + "/NotoSansJP-Subset.ttf";
const std::string kSymbols = kFonts + "/NotoSansSymbols2-Regular.ttf";
constexpr ImWchar kHiragana = 0x3042; // あ
constexpr ImWchar kStar = 0x2605;     // ★, in the symbols face only

// Members are built in the order they are declared, so the headless ImGui state comes up before
// anything else here and goes down last.
class Fonts : public ::testing::Test {
  protected:
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    testsupport::TempDir temp;
    // Must stay below temp, from which it is initialised.
    const fs::path dir = temp.path();

    // The sprite list and its pixel size are globals that outlive a fixture, so they are cleared
    // on both sides of each test. A size of 0 matches no real font size, so nothing counts as
    // already rendered.
    void SetUp() override {
        g_emoji_sprites.clear();
        g_emoji_px = 0;
        g_emoji_sprite_bytes = 0;
    }
    void TearDown() override {
        g_emoji_sprites.clear();
        g_emoji_px = 0;
    }
    // Looked up afresh on each call, because apply_scale leaves a new single font behind and a
    // pointer kept from before it may be stale.
    ImFont *font() { return ImGui::GetIO().Fonts->Fonts[0]; }
    // FindGlyph would hand back the fallback for a missing character and make it look present,
    // hence the variant that returns null.
    bool has(ImWchar c) { return font()->FindGlyphNoFallback(c) != nullptr; }
    std::string write(const char *name, const std::vector<uint8_t> &bytes) {
        const fs::path p = dir / name;
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before its path is handed out. An empty vector still creates an empty file.
        std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
        return p.string();
    }
};

TEST_F(Fonts, FacesMergeIntoOneFontAtTheThemeSize) {
    struct Case {
        const char *name;
        const char *base, *japanese, *symbols;
        bool latin_face, hiragana, star;
    };
    // A null path and an empty one both stand for "no face", so the rows mix the two.
    const Case cases[] = {
        {"no fonts", nullptr, nullptr, nullptr, false, false, false},
        {"base only", kBase.c_str(), "", nullptr, true, false, false},
        {"all three", kBase.c_str(), kJapanese.c_str(), kSymbols.c_str(), true, true, true},
        {"merges without a base", "", kJapanese.c_str(), kSymbols.c_str(), false, true, true},
    };
    for (const Case &c : cases) {
        apply_scale(theme, 1.0f, c.base, c.japanese, c.symbols, nullptr);
        ImFontAtlas *atlas = ImGui::GetIO().Fonts;
        // The context is shared by the rows, so a size of 1 also shows that each call replaces the
        // font of the row before.
        ASSERT_EQ(atlas->Fonts.Size, 1) << c.name;
        EXPECT_TRUE(atlas->IsBuilt()) << c.name;
        EXPECT_EQ(font()->FontSize, 18.0f) << c.name;
        // ConfigData points at the first face of the merged font. A name starting with ProggyClean
        // is ImGui's built-in font, which takes the base's place so that the other faces still
        // have something to merge into.
        EXPECT_EQ(std::string(font()->ConfigData->Name).find("ProggyClean") == 0, !c.latin_face) << c.name;
        EXPECT_EQ(has(kHiragana), c.hiragana) << c.name;
        EXPECT_EQ(has(kStar), c.star) << c.name;
        // Outside the ranges: the fallback glyph.
        EXPECT_EQ(font()->FindGlyph(0x0416), font()->FallbackGlyph) << c.name;
        float line = 0;
        ui.frame([&] { line = ImGui::GetFontSize(); });
        EXPECT_EQ(line, 18.0f) << c.name;
    }
}

TEST_F(Fonts, DensityRasterisesLargerAndLaysOutAtTheLogicalSize) {
    struct Case {
        float scale, raster;
    };
    // Zero and negative scales act as 1. A scale of 2 rasterises at 36 pixels and sets the font's
    // Scale to 0.5, so 36 x 0.5 lays out at 18.
    for (const Case &c : {Case{0.0f, 18.0f}, Case{-3.0f, 18.0f}, Case{1.0f, 18.0f}, Case{2.0f, 36.0f}}) {
        apply_scale(theme, c.scale, kBase.c_str(), nullptr, nullptr, nullptr);
        EXPECT_EQ(font()->FontSize, c.raster) << c.scale;
        EXPECT_FLOAT_EQ(font()->FontSize * font()->Scale, 18.0f) << c.scale;
        float w = 0;
        ui.frame([&] { w = ImGui::CalcTextSize("Play").x; });
        // Rebuilt at density 1 for a reference width. Advances taken from a larger raster need not
        // match exactly, hence the tolerance of one pixel.
        apply_scale(theme, 1.0f, kBase.c_str(), nullptr, nullptr, nullptr);
        float w1 = 0;
        ui.frame([&] { w1 = ImGui::CalcTextSize("Play").x; });
        EXPECT_NEAR(w, w1, 1.0f) << c.scale;
    }
}

TEST_F(Fonts, StyleComesFromTheTheme) {
    apply_scale(theme, 1.0f, nullptr, nullptr, nullptr, nullptr);
    const ImGuiStyle &s = ImGui::GetStyle();
    EXPECT_EQ(s.WindowPadding.x, 24.0f);
    EXPECT_EQ(s.FramePadding.x, 16.0f);
    EXPECT_EQ(s.ItemSpacing.y, 8.0f);
    EXPECT_EQ(s.FrameRounding, 6.0f);
    EXPECT_EQ(s.ChildRounding, 14.0f);
    EXPECT_EQ(s.FrameBorderSize, 1.0f);
    // The checks on theme colours read different channels, so a swapped r, g or b would show.
    EXPECT_EQ(s.Colors[ImGuiCol_WindowBg].x, theme.window_bg.r);
    EXPECT_EQ(s.Colors[ImGuiCol_Button].z, theme.button.b);
    EXPECT_EQ(s.Colors[ImGuiCol_CheckMark].y, theme.accent.g);
    EXPECT_EQ(s.Colors[ImGuiCol_NavHighlight].x, theme.cyan.r);
}

// A sprite filled by hand with one opaque colour, as if rendered at the current pixel size.
EmojiSprite filled(const char *utf8, ImWchar codepoint, int side, uint32_t rgb) {
    EmojiSprite s;
    s.utf8 = utf8;
    s.codepoint = codepoint;
    s.width = s.height = side;
    // Bytes go in as R, G, B, A: 0x123456 becomes 12 34 56 FF, four bytes for each of side x side
    // pixels.
    for (int i = 0; i < side * side; ++i)
        s.rgba.insert(s.rgba.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 0xFF});
    s.ready = true;
    return s;
}

TEST_F(Fonts, HandFilledSpriteLandsAboveTheTextTopAndInTheAtlas) {
    // The glyph is found under 0xE000, the sprite's own code point, and not under the one its text
    // encodes.
    g_emoji_sprites.push_back(filled("\xF0\x9F\x98\x80", 0xE000, 24, 0x123456));
    g_emoji_px = 18; // already rendered at this size: kept as filled
    apply_scale(theme, 1.0f, kBase.c_str(), nullptr, nullptr, nullptr);
    const EmojiSprite &kept = g_emoji_sprites[0];
    ASSERT_TRUE(kept.ready);
    ASSERT_GE(kept.rect_id, 0);
    const ImFontGlyph *g = font()->FindGlyphNoFallback(0xE000);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->Y0, -3.0f); // (18 - 24) / 2
    // The sprite's width of 24 plus one pixel.
    EXPECT_EQ(g->AdvanceX, 25.0f);
    unsigned char *px = nullptr;
    int w = 0, h = 0;
    // The atlas owns the returned pixels, so they are not freed here.
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    const ImFontAtlasCustomRect *r = ImGui::GetIO().Fonts->GetCustomRectByIndex(kept.rect_id);
    // The last column of the first and last rows: a wrong stride or a copy cut short would miss
    // one of them.
    for (const int y : {0, 23}) {
        const unsigned char *p = px + (size_t(r->Y + y) * w + r->X + 23) * 4;
        EXPECT_EQ(p[0], 0x12);
        EXPECT_EQ(p[1], 0x34);
        EXPECT_EQ(p[2], 0x56);
    }
}

TEST_F(Fonts, SpritesRenderAgainOnlyWhenThePixelSizeChanges) {
    g_emoji_sprites.push_back(filled("not an emoji", 0xE001, 4, 0xABABAB));
    g_emoji_px = 18;
    apply_scale(theme, 1.0f, kBase.c_str(), nullptr, nullptr, nullptr);
    EXPECT_TRUE(g_emoji_sprites[0].ready); // same size: left as it was
    EXPECT_EQ(g_emoji_sprites[0].rgba.size(), 64u);
    theme.launcher_metric_1 = 20.0f; // the font size
    apply_scale(theme, 1.0f, kBase.c_str(), nullptr, nullptr, nullptr);
    EXPECT_EQ(g_emoji_px, 20);
    EXPECT_FALSE(g_emoji_sprites[0].ready); // rendered again, and this text draws nothing
    EXPECT_TRUE(g_emoji_sprites[0].rgba.empty());
    // With no rectangle in the atlas there is no glyph either; the one from the first call went
    // with the old atlas.
    EXPECT_EQ(g_emoji_sprites[0].rect_id, -1);
    EXPECT_EQ(font()->FindGlyphNoFallback(0xE001), nullptr);
}

TEST_F(Fonts, BadFontFilesFallBackWithoutAbort) {
    std::vector<uint8_t> lato;
    ASSERT_TRUE(ui_font_file_read(kBase.c_str(), lato));
    std::vector<uint8_t> far = lato;
    // A TrueType file starts with a 12-byte header, then table records whose bytes 8 to 11 are a
    // big-endian offset. Setting the top byte to 0x7F moves the first table about 2 GB in, far
    // beyond the end of the file.
    far[12 + 8] = 0x7F;
    const std::string bad[] = {
        (dir / "missing.ttf").string(),
        write("empty.ttf", {}),
        write("truncated.ttf", std::vector<uint8_t>(lato.begin(), lato.begin() + lato.size() / 3)),
        write("text.ttf", std::vector<uint8_t>(5000, 'x')),
        write("far.ttf", far),
        dir.string(), // a folder
    };
    for (const std::string &p : bad) {
        // The same bad path goes into all four slots, so the base, the merged faces and the emoji
        // face each have to turn it down.
        apply_scale(theme, 1.0f, p.c_str(), p.c_str(), p.c_str(), p.c_str());
        ASSERT_EQ(ImGui::GetIO().Fonts->Fonts.Size, 1) << p;
        EXPECT_EQ(std::string(font()->ConfigData->Name).find("ProggyClean"), 0u) << p;
        EXPECT_EQ(ImGui::GetIO().Fonts->ConfigData.Size, 1) << p; // nothing merged
        // The text ends in あ, which the built-in font lacks, so drawing goes through the fallback
        // glyph as well.
        ui.frame([] { ImGui::TextUnformatted("still draws \xE3\x81\x82"); });
    }
}

} // namespace
