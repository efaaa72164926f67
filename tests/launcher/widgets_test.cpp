// The launcher's chrome and panel widgets in a headless Dear ImGui frame, on the built-in font
// (monospaced, so widths are counted in characters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "imgui_headless.h"
#include "widgets.h"

namespace {

// Whether s is whole UTF-8: every lead byte followed by its continuation bytes.
bool valid_utf8(const std::string &s) {
    // The index jumps from lead byte to lead byte, so a continuation byte found where a lead
    // should be fails the string. An empty string skips the loop and counts as valid.
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // The shifts leave the marker bits of the lead: 0xC3 >> 5 is 6, so two bytes; 0xE2 >> 4 is
        // 14, so three. A stray continuation byte such as 0xA6 matches no branch and gives 0.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The length is checked before the inner loop, which keeps s[i + k] in range and fails a
        // string cut in the middle of a character.
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

// Measures with the current font, so it is called inside a ui.frame body.
float width(const char *s) { return ImGui::CalcTextSize(s).x; }

class Widgets : public ::testing::Test {
  protected:
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    // g_th points at the fixture's own theme, not at a copy, so a field that a test changes is
    // what the widgets read next.
    void SetUp() override { g_th = &theme; }
    // The theme dies with the fixture; clearing the pointer keeps it from dangling into the next
    // test.
    void TearDown() override { g_th = nullptr; }
};

TEST_F(Widgets, ElideLeftKeepsTheLongestTailThatFitsAtCharacterStarts) {
    struct Case {
        const char *text;
        const char *room; // the widest text that must fit (its width is the limit)
        // Capacity passed to elide_left, terminator included. It must not exceed the 64 bytes of
        // the out array below.
        size_t out_size;
        const char *want;
    };
    // The literals are split after \xA6 because a hex escape takes every hex digit that follows,
    // and e and f are hex digits. Small buffers count bytes: 5 holds the three-byte ellipsis, one
    // letter and the terminator; 3 cannot hold the ellipsis with its terminator, so the result is
    // empty. With "aéb" and 3, the two bytes of é and the terminator no longer fit after the a.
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
            // The filler keeps leftover zero bytes on the stack from passing as a terminator that
            // elide_left did not write.
            std::memset(out, 'Z', sizeof out);
            const char *r = elide_left(c.text, width(c.room), out, c.out_size);
            // The result is the caller's buffer even when the text fits unchanged.
            EXPECT_EQ(r, out);
            EXPECT_STREQ(out, c.want) << c.text << " in " << c.room;
            EXPECT_TRUE(valid_utf8(out)) << c.text;
        }
    });
}

TEST_F(Widgets, ElideLeftOnALongPathCutsAsLittleAsPossible) {
    // Each piece is 24 bytes long and mixes one-, two- and three-byte characters; the loop stops
    // after 43 pieces, at 1032 bytes.
    std::string path;
    while (path.size() < 1024)
        path += "/home/us\xC3\xA9r/\xE6\x97\xA5\xE6\x9C\xAC/games";
    ui.frame([&] {
        for (float max : {40.0f, 333.0f, 700.0f}) {
            // Larger than the path plus an ellipsis, so the width alone decides where the cut
            // falls.
            char out[2048];
            elide_left(path.c_str(), max, out, sizeof out);
            const std::string got = out;
            // Asserted, because the next step drops the first three bytes on the assumption that
            // they are the ellipsis.
            ASSERT_EQ(got.rfind("\xE2\x80\xA6", 0), 0u);
            const std::string tail = got.substr(3);
            EXPECT_TRUE(valid_utf8(got));
            EXPECT_EQ(path.compare(path.size() - tail.size(), tail.size(), tail), 0) << got;
            EXPECT_LE(width(out), max);
            // One more character would not fit.
            size_t more = path.size() - tail.size() - 1;
            // Starts at the byte just before the tail and backs up over continuation bytes to the
            // lead, so that a whole character is added and not a part of one.
            while ((static_cast<unsigned char>(path[more]) & 0xC0) == 0x80)
                --more;
            const std::string longer = "\xE2\x80\xA6" + path.substr(more);
            // Together with the upper limit checked above, this pins the tail as the longest one
            // that fits.
            EXPECT_GT(width(longer.c_str()), max);
        }
    });
}

TEST_F(Widgets, NeonCtaPressesOnlyWhenEnabledAndDisabledNeverLooksHovered) {
    for (const bool enabled : {true, false}) {
        int pressed = 0;
        // The click lands inside the button, which spans x 50 to 260 and y 20 to 66. The results
        // are summed over the frames run, so a second press would show up as 2.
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
        // Dear ImGui finds the hovered window at the start of a frame from windows it already
        // knows, so a single frame could miss the hover.
        for (int f = 0; f < 2; ++f)
            ui.frame([&] {
                ImGui::SetCursorScreenPos(ImVec2(50, 20));
                neon_cta("##play", "", ImVec2(210, 46), enabled, false);
                // Drops the earlier frame's vertices, leaving the last frame's colours to compare.
                colours.clear();
                for (const ImDrawVert &v : ImGui::GetWindowDrawList()->VtxBuffer)
                    colours.push_back(v.col);
            });
        return colours;
    };
    // The first point is over the button and the second far outside it. The enabled pair below
    // shows that hovering does change the colours, so this equality is not empty.
    EXPECT_EQ(drawn(false, ImVec2(100, 40)), drawn(false, ImVec2(900, 700)));
    EXPECT_NE(drawn(true, ImVec2(100, 40)), drawn(true, ImVec2(900, 700)));
}

TEST_F(Widgets, BackdropScanlinesOnlyWhenTheThemeAsks) {
    for (const int scanlines : {0, 1}) {
        theme.scanlines = scanlines;
        // Starts at -1 so that a frame body that did not run cannot pass for zero vertices.
        int fg = -1;
        ui.frame([&] {
            draw_crt_background(ImVec2(0, 0), ImVec2(1280, 10));
            fg = ImGui::GetForegroundDrawList()->VtxBuffer.Size;
        });
        // A height of 10 with a line on every third row gives four lines, each a rectangle of four
        // vertices: 16 in all.
        EXPECT_EQ(fg, scanlines ? 4 * 4 : 0) << scanlines; // rows 0, 3, 6 and 9
    }
}

TEST_F(Widgets, EyebrowReservesItsTrackedWidth) {
    struct Case {
        const char *text;
        float extra; // the width beyond the 10-pixel bar lead
    };
    float glyph = 0;
    // Measured in a frame of its own, because the table below is computed from it.
    ui.frame([&] { glyph = width("M"); });
    // The 2.2 pixels of tracking follow each letter, the last one included, hence 4 times and not
    // 3.
    const Case cases[] = {{"", 0.0f}, {"GAME", 4 * (glyph + 2.2f)}};
    for (const Case &c : cases) {
        float w = 0;
        ui.frame([&] {
            eyebrow_tracked(c.text);
            // Dear ImGui reports the rectangle of the last item submitted, so this has to come
            // straight after the call.
            w = ImGui::GetItemRectSize().x;
        });
        EXPECT_NEAR(w, 10.0f + c.extra, 0.01f) << c.text;
    }
}

TEST_F(Widgets, TextsFromOutsideAreDrawnAsTheyAre) {
    // Used as a format, the %% would shrink to one character and %d would read an argument nobody
    // passed, so the drawn width would differ from the measured one.
    const char *outside = "100%% of %d"; // a status or file name, never a format
    float kv = 0, brow = 0, want = 0;
    ui.frame([&] {
        want = width(outside);
        if (ImGui::BeginTable("t", 3)) {
            kv_row("Disc", outside, theme, false, false);
            // Without a mark the value is the last item of the row, so this is the width of its
            // text.
            kv = ImGui::GetItemRectSize().x;
            ImGui::EndTable();
        }
        eyebrow_tracked(outside);
        brow = ImGui::GetItemRectSize().x;
    });
    EXPECT_EQ(kv, want);
    // The tracking is counted over the 11 characters of the raw text, both percent signs included.
    EXPECT_NEAR(brow, 10.0f + want + 11 * 2.2f, 0.01f);
}

TEST_F(Widgets, KvRowWithoutMarkLeavesTheThirdCellEmpty) {
    const auto drawn = [&](bool show, bool ok) {
        int vertices = 0;
        ui.frame([&] {
            if (ImGui::BeginTable("t", 3)) {
                kv_row("Disc", "SLES-00000", theme, show, ok);
                ImGui::TableSetColumnIndex(2);
                // Counts all the window's vertices so far, so two calls differ just by what the
                // row itself drew.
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

namespace {

TEST(HostAction, AsksForADiscAndANameBeforeTheHostDialog) {
    // Static because the static model below keeps a pointer to it after the test body ends.
    static const MorvekLauncherCNetplayCallbacks table{};
    struct Case {
        const char *name;
        bool offered, disc_ok;
        const char *nickname, *room;
        // 1 takes the LAN path, which sets lan_only; 2 takes the online path, which asks for the
        // lobby list.
        int mode;
        const char *status;
        bool name_dialog, host_dialog, lan_only, list;
        // Compared only when the host dialog is expected; the empty strings in the first two rows
        // are not checked.
        const char *room_after;
    };
    const Case cases[] = {
        {"no usable disc", true, false, "Ana", "", 2, "Mount the supported .cue dump before hosting.", false,
         false, false, false, ""},
        {"no name", true, true, "", "", 2, "", true, false, false, false, ""},
        {"LAN", true, true, "Ana", "", 1, "", false, true, true, false, "Ana's Lobby"},
        {"online", true, true, "Ana", "", 2, "Connecting to lobby server\xE2\x80\xA6", false, true, false,
         true, "Ana's Lobby"},
        {"typed lobby name", true, true, "Ana", "Night run", 1, "", false, true, true, false, "Night run"},
    };
    for (const Case &c : cases) {
        static LauncherModel m;
        launcher_model_init(&m, nullptr, nullptr, nullptr);
        m.profile = &kSystemProfilePsx; // a disc the host must have checked
        ASSERT_TRUE(m.profile && m.profile->disc_based);
        m.game.netplay_offered = c.offered;
        m.game.netplay = &table;
        // Without a disc these fields stay as launcher_model_init left them.
        if (c.disc_ok) {
            m.rom_selected = 1;
            m.disc.verdict = 1;
            m.disc.checked = 1;
            std::snprintf(m.disc.title_text, sizeof m.disc.title_text, "%s", "Demo");
        }
        std::snprintf(m.netplay_nickname, sizeof m.netplay_nickname, "%s", c.nickname);
        std::snprintf(m.netplay_room_name, sizeof m.netplay_room_name, "%s", c.room);
        // A leftover password, so the empty string expected at the end proves that opening the
        // host dialog clears it.
        std::snprintf(m.netplay_host_password, sizeof m.netplay_host_password, "%s", "old");
        // Cleared so that an expected empty status means the action wrote none.
        m.netplay_text[0] = '\0';
        m.netplay_mode = c.mode;
        launcher_host_action(&m);
        EXPECT_STREQ(m.netplay_text, c.status) << c.name;
        EXPECT_EQ(m.netplay_name_dialog != 0, c.name_dialog) << c.name;
        EXPECT_EQ(m.netplay_host_dialog != 0, c.host_dialog) << c.name;
        EXPECT_EQ(m.netplay_lan_only != 0, c.lan_only) << c.name;
        EXPECT_EQ(m.netplay_list_requested != 0, c.list) << c.name;
        if (c.host_dialog) {
            EXPECT_STREQ(m.netplay_room_name, c.room_after) << c.name;
            EXPECT_STREQ(m.netplay_host_password, "") << c.name;
        }
    }
}

} // namespace

namespace {

class SetupProgress : public Widgets {
  protected:
    // The dialog's colours drawn and its height, after two frames (the first places the pop-up).
    struct Drawn {
        std::vector<ImU32> colours;
        float height = 0;
    };
    Drawn draw(const char *status, float progress) {
        static LauncherModel m;
        launcher_model_init(&m, nullptr, nullptr, nullptr);
        m.job_running = 1;
        m.job_progress = progress;
        std::snprintf(m.status_text, sizeof m.status_text, "%s", status);
        Drawn d;
        for (int f = 0; f < 3; ++f)
            ui.frame([&] { draw_setup_progress_modal(&m, theme); });
        // If the dialog never appeared, the result keeps a height of 0 and no colours.
        if (ImGuiWindow *w = ImGui::FindWindowByName("Setup progress")) {
            for (const ImDrawVert &v : w->DrawList->VtxBuffer)
                d.colours.push_back(v.col);
            d.height = w->Size.y;
        }
        return d;
    }
    bool has(const Drawn &d, const LauncherColor &c) {
        // Compares packed values exactly, so the same colour drawn with another alpha is not a
        // match.
        return std::find(d.colours.begin(), d.colours.end(), im_u32(c)) != d.colours.end();
    }
};

TEST_F(SetupProgress, WarningsStandOutAndTheStatusAlwaysTakesTwoLines) {
    struct Case {
        const char *status;
        bool warning;
    };
    // Has to outlive the table, which holds its c_str().
    const std::string long_status(600, 'w'); // many lines at 480 wide, cut to two
    const Case cases[] = {
        {"Downloading 12 of 30 files", false},
        {"DO NOT unplug the controller", true},
        {"WARNING: low disk space", true},
        {"Please Do not close the window", true},
        {"please do not close the window", false}, // only the exact phrases count
        {"", false},
        {long_status.c_str(), false},
    };
    const float height = draw("short", 0.5f).height;
    // Without this, a dialog that never opened would give 0 everywhere and the height comparisons
    // would pass.
    ASSERT_GT(height, 0.0f);
    for (const Case &c : cases) {
        const Drawn d = draw(c.status, 0.25f);
        // The rows expecting false also show that nothing else in the dialog is drawn in this
        // orange.
        EXPECT_EQ(has(d, theme.orange), c.warning) << c.status;
        EXPECT_EQ(d.height, height) << c.status;
    }
    EXPECT_EQ(draw("short", -1.0f).height, height); // unknown progress: the bar sweeps in the same room
}

} // namespace
