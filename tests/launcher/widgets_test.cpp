// The launcher's chrome and panel widgets in a headless Dear ImGui frame, on the built-in font
// (monospaced, so widths are counted in characters).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "imgui_headless.h"
#include "widgets.h"

namespace {

// Whether s is whole UTF-8: every lead byte followed by its continuation bytes.
bool valid_utf8(const std::string &s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

float width(const char *s) { return ImGui::CalcTextSize(s).x; }

class Widgets : public ::testing::Test {
  protected:
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    void SetUp() override { g_th = &theme; }
    void TearDown() override { g_th = nullptr; }
};

TEST_F(Widgets, ElideLeftKeepsTheLongestTailThatFitsAtCharacterStarts) {
    struct Case {
        const char *text;
        const char *room; // the widest text that must fit (its width is the limit)
        size_t out_size;
        const char *want;
    };
    const Case cases[] = {
        {"abcdef", "abcdef", 64, "abcdef"}, // fits: unchanged
        {"abcdef",
         "\xE2\x80\xA6"
         "ef",
         64,
         "\xE2\x80\xA6"
         "ef"},                             // room for the ellipsis and two
        {"abcdef", "", 64, "\xE2\x80\xA6"}, // room for nothing
        {"a", "", 64, "\xE2\x80\xA6"},      // one byte that does not fit
        {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
         "\xE2\x80\xA6"
         "ee",
         64, "\xE2\x80\xA6\xC3\xA9\xC3\xA9"}, // é: never cut inside
        {"x\xE6\x97\xA5\xE6\x9C\xAC",
         "\xE2\x80\xA6"
         "e",
         64, "\xE2\x80\xA6\xE6\x9C\xAC"}, // three-byte characters
        {"a\xC3\xA9"
         "b",
         "a\xC3\xA9"
         "b",
         3, "a"}, // fits, but the buffer cuts: at a character start
        {"abcdef",
         "\xE2\x80\xA6"
         "ef",
         5,
         "\xE2\x80\xA6"
         "f"}, // the buffer holds the ellipsis and one
        {"abcdef",
         "\xE2\x80\xA6"
         "ef",
         3, ""}, // no room for the ellipsis itself
    };
    ui.frame([&] {
        for (const Case &c : cases) {
            char out[64];
            std::memset(out, 'Z', sizeof out);
            const char *r = elide_left(c.text, width(c.room), out, c.out_size);
            EXPECT_EQ(r, out);
            EXPECT_STREQ(out, c.want) << c.text << " in " << c.room;
            EXPECT_TRUE(valid_utf8(out)) << c.text;
        }
    });
}

TEST_F(Widgets, ElideLeftOnALongPathCutsAsLittleAsPossible) {
    std::string path;
    while (path.size() < 1024)
        path += "/home/us\xC3\xA9r/\xE6\x97\xA5\xE6\x9C\xAC/games";
    ui.frame([&] {
        for (float max : {40.0f, 333.0f, 700.0f}) {
            char out[2048];
            elide_left(path.c_str(), max, out, sizeof out);
            const std::string got = out;
            ASSERT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u);
            const std::string tail = got.substr(3);
            EXPECT_TRUE(valid_utf8(got));
            EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << got;
            EXPECT_LE(width(out), max);
            // One more character would not fit.
            size_t more = path.size() - tail.size() - 1;
            while ((static_cast<unsigned char>(path[more]) & 0xC0) == 0x80)
                --more;
            const std::string longer = "\xE2\x80\xA6" + path.substr(more);
            EXPECT_GT(width(longer.c_str()), max);
        }
    });
}

TEST_F(Widgets, NeonCtaPressesOnlyWhenEnabledAndDisabledNeverLooksHovered) {
    for (const bool enabled : {true, false}) {
        int pressed = 0;
        ui.click(ImVec2(100, 40), [&] {
            ImGui::SetCursorScreenPos(ImVec2(50, 20));
            pressed += neon_cta("##play", "PLAY", ImVec2(210, 46), enabled, true);
        });
        EXPECT_EQ(pressed, enabled ? 1 : 0) << enabled;
    }
    // The vertices drawn with the pointer over the button and away from it.
    const auto drawn = [&](bool enabled, ImVec2 mouse) {
        ImGui::GetIO().MousePos = mouse;
        std::vector<ImU32> colours;
        for (int f = 0; f < 2; ++f)
            ui.frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(50, 20));
                neon_cta("##play", "", ImVec2(210, 46), enabled, false);
                colours.clear();
                for (const ImDrawVert &v : ImGui::GetWindowDrawList()->VtxBuffer)
                    colours.push_back(v.col);
            });
        return colours;
    };
    EXPECT_EQ(drawn(false, ImVec2(100, 40)), drawn(false, ImVec2(900, 700)));
    EXPECT_NE(drawn(true, ImVec2(100, 40)), drawn(true, ImVec2(900, 700)));
}

TEST_F(Widgets, BackdropScanlinesOnlyWhenTheThemeAsks) {
    for (const int scanlines : {0, 1}) {
        theme.scanlines = scanlines;
        int fg = -1;
        ui.frame([&] {
            draw_crt_background(ImVec2(0, 0), ImVec2(1280, 10));
            fg = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
        });
        EXPECT_EQ(fg, scanlines ? 4 * 4 : 0) << scanlines; // rows 0, 3, 6 and 9
    }
}

TEST_F(Widgets, EyebrowReservesItsTrackedWidth) {
    struct Case {
        const char *text;
        float extra; // the width beyond the 10-pixel bar lead
    };
    float glyph = 0;
    ui.frame([&] { glyph = width("M"); });
    const Case cases[] = {{"", 0.0f}, {"GAME", 4 * (glyph + 2.2f)}};
    for (const Case &c : cases) {
        float w = 0;
        ui.frame([&] {
            eyebrow_tracked(c.text);
            w = ImGui::GetItemRectSize().x;
        });
        EXPECT_NEAR(w, 10.0f + c.extra, 0.01f) << c.text;
    }
}

TEST_F(Widgets, KvRowWithoutMarkLeavesTheThirdCellEmpty) {
    const auto drawn = [&](bool show, bool ok) {
        int vertices = 0;
        ui.frame([&] {
            if (ImGui::BeginTable("t", 3)) {
                kv_row("Disc", "SLES-00000", theme, show, ok);
                ImGui::TableSetColumnIndex(2);
                vertices = ImGui::GetWindowDrawList()->VtxBuffer.Size;
                ImGui::EndTable();
            }
        });
        return vertices;
    };
    EXPECT_EQ(drawn(false, true), drawn(false, false));
    EXPECT_GT(drawn(true, true), drawn(false, true));
}

} // namespace
