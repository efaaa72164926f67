// The settings page in headless Dear ImGui frames over a model filled per case.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "settings.h"
#include "ui_compat.h"

namespace fs = std::filesystem;

namespace {

// Draws settings panels in frames without a real window, then checks what the drawing code
// recorded in the probe under string ids. A case fills the model m_, runs a draw function through
// imgui_, closes the probe's frame and looks ids up; clicks and hovers are aimed at rectangles
// found the same way, so an id has to be drawn before it can be pressed. The model, the theme and
// ImGui's IO are shared by all frames of a case, and the probe, the clock and the preset root are
// reached through free functions, so cases put back what they swap.
class SettingsFixture : public ::testing::Test {
  protected:
    // gtest builds a new fixture object for each test, and g_th points into that object, so the
    // pointer has to be set again here every time.
    void SetUp() override {
        lf_probe_enable_for_test(true);
        launcher_model_init(&m_, nullptr, nullptr, "");
        theme_ = launcher_theme_by_name("dark");
        g_th = &theme_;
    }
    void TearDown() override { lf_probe_enable_for_test(false); }

    // The probe's frame is closed after the ImGui frame has ended, so a lookup that follows
    // describes the drawing just done.
    void draw(const std::function<void()> &body) {
        imgui_.frame(body);
        lf_probe_frame_end();
    }
    void display() {
        draw([&] { draw_display_controls(&m_, theme_); });
    }
    void audio() {
        draw([&] { draw_audio_controls(&m_, theme_); });
    }
    // A model as the host would hand over, before the case sets what the game offers.
    void fresh() { launcher_model_init(&m_, nullptr, nullptr, ""); }
    bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }
    // A missing id gives a marker instead of a null dereference. The marker also keeps "not drawn"
    // apart from "drawn with empty text" in a failure message.
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "<absent>";
    }
    // Presses the middle of the rectangle the id had in the last drawn frame: x from 10 to 50 is
    // pressed at 30. The caller must have drawn the same body before, or there is no rectangle to
    // aim at.
    void click(const char *id, const std::function<void()> &body) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        // A fatal assertion leaves only this helper. The test is marked as failed, but the calling
        // case carries on with its next line.
        ASSERT_NE(it, nullptr) << id;
        const ImVec2 c((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        // The frames are run by imgui_.click and not by draw(), so the body has to close the
        // probe's frame itself.
        imgui_.click(c, [&] {
            body();
            lf_probe_frame_end();
        });
    }

    // The colour most vertices inside id's rectangle were drawn in, in the last frame.
    ImU32 drawn_colour(const char *id) {
        // Returns 0 when the id was not drawn. It reads ImGui's draw data, which describes the
        // last rendered frame, so it must be called between frames and not from inside a body.
        const LfProbeItem *it = lf_probe_find_for_test(id);
        if (!it) return 0;
        std::map<ImU32, int> seen;
        const ImDrawData *d = ImGui::GetDrawData();
        for (int l = 0; d && l < d->CmdListsCount; ++l)
            for (const ImDrawVert &v : d->CmdLists[l]->VtxBuffer)
                if (v.pos.x >= it->min.x && v.pos.x <= it->max.x && v.pos.y >= it->min.y &&
                    v.pos.y <= it->max.y)
                    ++seen[v.col];
        // Zero doubles as "nothing chosen yet", so a fully zero colour wins only when no other was
        // seen. The map runs in ascending order and the comparison is strict, so of two equally
        // frequent colours the smaller value is kept.
        ImU32 best = 0;
        for (const auto &[col, n] : seen)
            if (!best || n > seen[best]) best = col;
        return best;
    }
    // The pointer over id's rectangle for one frame, once a growing panel has settled.
    void hover(const char *id, const std::function<void()> &body) {
        // The first frame refreshes the rectangle, since a panel may have moved or grown since the
        // last drawing; the pointer is then placed by the new position.
        draw(body);
        const LfProbeItem *it = lf_probe_find_for_test(id);
        ASSERT_NE(it, nullptr) << id;
        ImGui::GetIO().MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        draw(body);
        // The pointer is parked outside without another frame, so the probe still holds the
        // hovered frame and the caller can read the tooltip's text after this returns.
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
    }

    HeadlessImGui imgui_;
    LauncherModel m_{};
    // g_th points here during a test, so code given theme_ and code reading g_th see the same
    // object.
    LauncherTheme theme_{};
};

using settings_view = SettingsFixture;
using display_view = SettingsFixture;
using shader_presets = SettingsFixture;
using audio_view = SettingsFixture;
using small_panels = SettingsFixture;

// Any one of the five listed offers is enough for the full layout; VSync alone leaves the compact
// one. The first row therefore expects the id "vsync" and no "vsync_mode", the supersampling row
// the reverse.
TEST_F(display_view, TheLayoutFollowsTheOffersEveryFrame) {
    struct Case {
        const char *what;
        // A pointer to member lets one loop set a different offer per row.
        i32 LauncherGameInfoView::*offer; // null: nothing beyond VSync
        bool vsync, compact;
    };
    const Case cases[] = {{"nothing offered", nullptr, true, true},
                          {"skip FMVs alone", &LauncherGameInfoView::skip_fmv_offered, true, false},
                          {"FMV filter", &LauncherGameInfoView::fmv_filter_offered, false, false},
                          {"rewind", &LauncherGameInfoView::rewind_offered, false, false},
                          {"supersampling", &LauncherGameInfoView::supersampling_offered, true, false},
                          {"antialiasing", &LauncherGameInfoView::antialiasing_offered, false, false}};
    for (const Case &c : cases) {
        // Without starting over, the skip FMV offer of the second row would still be set in the
        // later ones, and they would get the full layout whatever their own offer did.
        fresh();
        m_.game.vsync_offered = c.vsync;
        if (c.offer) m_.game.*c.offer = 1;
        display();
        EXPECT_EQ(display_layout_compact(&m_, settings_offers(&m_)), c.compact) << c.what;
        EXPECT_TRUE(shown("window_scale")) << c.what;
        // The compact layout's VSync is a checkbox, the full one's a combo.
        if (c.vsync) {
            EXPECT_EQ(shown("vsync"), c.compact) << c.what;
            EXPECT_EQ(shown("vsync_mode"), !c.compact) << c.what;
        }
    }
}

TEST_F(display_view, ScaleZeroShowsOneXAndPickingPassesTheValue) {
    // A stored 0 is displayed like 1. The setting itself is assigned directly here, while the 3
    // below goes through the model's setter.
    for (int scale : {0, 1}) {
        m_.settings.scale = scale;
        display();
        EXPECT_EQ(text("window_scale"), "1x") << scale;
    }
    launcher_model_set_scale(&m_, 3);
    display();
    EXPECT_EQ(text("window_scale"), "3x");
    EXPECT_EQ(m_.settings.scale, 3);
}

TEST_F(display_view, FmvFilteringIsNearestWhileAntialiasingIsOffered) {
    m_.game.fmv_filter_offered = 1;
    // No samples are selected, so the change to "Nearest" further down comes from the offer alone
    // and not from antialiasing being in use.
    m_.settings.aa_samples = 0;
    display();
    EXPECT_EQ(text("fmv_filter"), std::string(launcher_model_fmv_filter_label(&m_)));
    m_.game.antialiasing_offered = 1;
    display();
    EXPECT_EQ(text("fmv_filter"), "Nearest");
    const LfProbeItem *b = lf_probe_find_for_test("fmv_filter");
    // Checked here as well as in click(), because an assertion in the helper would not stop this
    // case, and the unchanged value below would then prove nothing.
    ASSERT_NE(b, nullptr);
    const int before = m_.settings.fmv_filter;
    click("fmv_filter", [&] { draw_display_controls(&m_, theme_); });
    EXPECT_EQ(m_.settings.fmv_filter, before) << "the disabled button must not cycle";
}

TEST_F(display_view, FrameInterpolationIsHiddenOnTheFirstRenderer) {
    m_.game.interpolation_offered = 1;
    // Index 0 hides the row even though the game offers interpolation; index 1 shows it.
    for (int r : {0, 1}) {
        m_.settings.renderer_index = r;
        display();
        EXPECT_EQ(shown("fi"), r != 0) << r;
    }
}

TEST_F(display_view, RewindOffDisablesItsChildrenInTheSameFrame) {
    m_.game.rewind_offered = 1;
    m_.settings.rewind_enabled = 1;
    display();
    // Kept from before the switch goes off, to compare with after the click on the child row.
    const int depth = m_.settings.rewind_depth;
    click("rewind_enabled", [&] { draw_display_controls(&m_, theme_); });
    EXPECT_EQ(m_.settings.rewind_enabled, 0);
    // The click needs a rectangle, so this also requires that the child row is still drawn while
    // disabled. Pressing it must leave the depth alone.
    click("rewind_buffer", [&] { draw_display_controls(&m_, theme_); });
    EXPECT_EQ(m_.settings.rewind_depth, depth);
}

TEST_F(display_view, TheHdPackShowsTheFoldersLastComponent) {
    // A trailing slash stays with the name instead of giving an empty component, so
    // "C:/packs/mypack/" becomes "mypack/". Backslashes separate too, on whatever platform the
    // test runs, and an empty path stays empty.
    const struct {
        const char *dir, *shown;
    } cases[] = {
        {"C:/packs/mypack/", "mypack/"}, {"C:/packs/mypack", "mypack"}, {"a\\b\\pack", "pack"}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(display_folder_last_component(c.dir), c.shown) << c.dir;
    m_.game.hdpack_offered = m_.game.rewind_offered = 1;
    display();
    EXPECT_EQ(text("hd_pack_dir"), "(none selected)");
}

TEST_F(settings_view, ControlsStayAtLeast150WideInANarrowWindow) {
    // At 200 wide the label and a 150 wide control cannot both fit. The minimum width wins: a
    // control starting anywhere right of x = 50 ends past the window's edge.
    ImGui::GetIO().DisplaySize = ImVec2(200, 800);
    display();
    const LfProbeItem *s = lf_probe_find_for_test("window_scale");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->max.x - s->min.x, 150.0f);
    EXPECT_GT(s->max.x, 200.0f) << s->min.x; // past the window's edge
    // The control starts straight after its label: window padding, the measured text, then a gap
    // of 16. The tolerance of one pixel allows for rounding.
    EXPECT_NEAR(s->min.x, ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Window scale").x + 16.0f,
                1.0f);
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
}

TEST_F(settings_view, AComboWithNoMatchShowsNothingAndKeepsTheValue) {
    // The value 7 is in neither entry. The row must hand it back unchanged, so that merely drawing
    // the page does not replace a stored value the table does not know.
    const SettingsChoice table[] = {{1, "One"}, {2, "Two"}};
    int got = 0;
    draw([&] { got = settings_combo_row("Thing", theme_, "##thing", table, 2, 7); });
    EXPECT_EQ(got, 7);
    // A negative count must act like an empty table: no entry is matched and the value comes back
    // as it was.
    draw([&] { got = settings_combo_row("Thing", theme_, "##thing", table, -5, 7); });
    EXPECT_EQ(got, 7);
}

TEST_F(settings_view, TheVolumeHelpShowsInTheFirstHoveredFrame) {
    ImVec2 label_min;
    // "Volume" runs first on purpose of order: ImGui keeps the tooltip window after it was used
    // once, so in the second pass the window exists and only its Active flag tells whether it is
    // showing.
    for (const char *label : {"Volume", "Window scale"}) {
        // This frame only measures. The cursor position taken before the label is its top left
        // corner, and the pointer is put slightly inside it for the next frame.
        draw([&] {
            label_min = ImGui::GetCursorScreenPos();
            row_label_right(label, theme_, 150);
            ImGui::Button("x");
        });
        ImGui::GetIO().MousePos = ImVec2(label_min.x + 3, label_min.y + 5);
        bool tooltip = false;
        // Asked inside the body, after the row was drawn, because Active describes the frame in
        // progress. The label is hovered for the first time here, so a tooltip that waited for a
        // delay would be missed.
        draw([&] {
            row_label_right(label, theme_, 150);
            ImGui::Button("x");
            tooltip =
                ImGui::FindWindowByName("##Tooltip_00") && ImGui::FindWindowByName("##Tooltip_00")->Active;
        });
        EXPECT_EQ(tooltip, std::string(label) == "Volume") << label;
        ImGui::GetIO().MousePos = ImVec2(-1, -1);
    }
}

TEST_F(shader_presets, TheWalkSkipsHiddenEntriesAndNamesTheRest) {
    // The process id keeps test runs going on at the same time out of each other's folders. Ids
    // get reused, so leftovers are removed before the folder is filled.
    const fs::path root = fs::temp_directory_path() / ("psx-test-shaders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // A leading dot or underscore hides a file, and a folder so named hides all below it:
    // "crt/_old/test.glsl" is dropped though "crt" is not hidden. The extension is matched in any
    // case, and "notes.txt" is no shader. Three remain, with folders joined into the name:
    // "deep/er/one.glsl" becomes "Deep Er One".
    for (const char *f : {"crt/_old/test.glsl", ".git/x.glsl", "_draft.glslp", ".x.glsl", "_hidden/a.glsl",
                          "Crt_Soft-v2.GLSLP", "a_b.glsl", "notes.txt", "deep/er/one.glsl"}) {
        fs::create_directories((root / f).parent_path());
        std::ofstream(root / f) << "x";
    }
    // The link points back at its own parent. A walk that followed it would list the same presets
    // again, or never end, and the exact list of three names would not match.
    fs::create_directory_symlink(root, root / "loop");
    shader_presets_root_for_test(root.string());
    refresh_shader_presets();
    std::vector<std::string> names;
    for (const auto &e : g_shader_presets)
        names.push_back(e.name);
    EXPECT_EQ(names, (std::vector<std::string>{"A B", "Crt Soft V2", "Deep Er One"}));
    ASSERT_FALSE(g_shader_presets.empty());
    // A stored text relative to the working folder matches; a missing file never does.
    const fs::path cwd = fs::current_path();
    // The relative texts below are resolved against the process's working folder, so it is moved
    // into the preset root for these checks.
    fs::current_path(root);
    EXPECT_TRUE(shader_path_matches(g_shader_presets[0].path.c_str(), "a_b.glsl"));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), "gone.glsl"));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), ""));
    // With the working folder at the root, the stored text is just the file name. For the platform
    // name set next, the text is instead the path below the root with "assets/shaders/" in front.
    EXPECT_EQ(shader_stored_text(&m_, g_shader_presets[1].path), "Crt_Soft-v2.GLSLP");
    m_.game.platform_name = "SUPER NINTENDO";
    EXPECT_EQ(shader_stored_text(&m_, g_shader_presets[2].path), "assets/shaders/deep/er/one.glsl");
    // The working folder belongs to the whole process, so it is moved out of the root before the
    // root is deleted.
    fs::current_path(cwd);
    shader_presets_root_for_test("");
    // remove_all deletes the "loop" link itself and does not follow it.
    fs::remove_all(root);
}

// A script named xdg-open is put first in PATH and records its arguments, so the case sees exactly
// what the button would hand to the desktop.
TEST_F(shader_presets, TheFolderButtonHandsTheDesktopOneFileUrl) {
    const fs::path dir = fs::temp_directory_path() / ("psx-test-xdg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    {
        // The inner block closes the stream, so the script is completely written before it is made
        // executable and run.
        std::ofstream f(dir / "bin" / "xdg-open");
        // The script writes the argument count, then one argument per line, to a temporary name
        // and renames it. The wait below looks for the final name, so it cannot read a half
        // written file.
        f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir / "argv.tmp").string() << "'\nmv '"
          << (dir / "argv.tmp").string() << "' '" << (dir / "argv").string() << "'\n";
    }
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    // Copied into a string because setenv may invalidate the pointer getenv returned, and the old
    // value is needed again afterwards.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    // The folder is not created here, and its name has a space, which tests both the creation and
    // the escaping.
    shader_presets_root_for_test((dir / "my shaders").string());
    m_.game.shader_offered = 1;
    const auto row = [&] { draw_shader_row(&m_, theme_); };
    draw(row);
    click("shader_folder", row);
    // The script may finish after the click returns, so this polls every 10 ms for up to about 5
    // seconds. On a timeout the reads below give empty strings and the checks fail.
    for (int i = 0; i < 500 && !fs::exists(dir / "argv"); ++i)
        ::usleep(10000);
    ::setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(dir / "argv");
    std::string count, url;
    std::getline(in, count);
    std::getline(in, url);
    // One argument means the space did not split the path in two; it has to arrive as %20 within a
    // single URL.
    EXPECT_EQ(count, "1");
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    EXPECT_NE(url.find("my%20shaders"), std::string::npos) << url;
    EXPECT_TRUE(fs::is_directory(dir / "my shaders")); // the folder is made first
    // No shader has been chosen in this model, so there is nothing to clear.
    EXPECT_EQ(text("shader_clear"), "disabled");
    shader_presets_root_for_test("");
    fs::remove_all(dir);
}

TEST_F(audio_view, TheSampleRateRowFollowsTheProfile) {
    const struct {
        const LauncherSystemProfile *profile;
        bool shown;
    } cases[] = {{&kSystemProfilePsx, false},
                 {&kSystemProfileNes, false},
                 {&kSystemProfileNds, false},
                 {&kSystemProfileSnes, true},
                 {&kSystemProfileGba, true}};
    for (const auto &c : cases) {
        // Only the profile changes between rows, on the same model, so the row's presence has to
        // follow from the profile and not from an offer.
        m_.profile = c.profile;
        draw([&] { draw_audio_controls(&m_, theme_); });
        EXPECT_EQ(shown("sample_rate"), c.shown) << c.profile->id;
    }
}

TEST_F(audio_view, VolumeStepsAreClampedAndADeviceCountWithoutAListDrawsNothing) {
    // The count and the list are separate fields, so the drawing code must check the pointer
    // before it trusts the count as a length.
    m_.game.audio_device_count = 3; // and no list
    const struct {
        int start;
        bool plus;
        int end;
    } cases[] = {{100, true, 100}, {3, false, 0}, {50, true, 55}};
    // The step is 5 and the result stays within 0 to 100: 50 goes to 55, 3 goes to 0 instead of
    // -2, and 100 stays.
    for (const auto &c : cases) {
        m_.settings.volume = c.start;
        audio();
        const LfProbeItem *v = lf_probe_find_for_test("volume");
        ASSERT_NE(v, nullptr);
        // The step buttons lie outside the probed rectangle, plus to its right and minus to its
        // left, so they are reached by fixed offsets. A change in the row's spacing can make these
        // clicks miss.
        const ImVec2 p = c.plus ? ImVec2(v->max.x + 40, v->min.y + 8) : ImVec2(v->min.x - 30, v->min.y + 8);
        imgui_.click(p, [&] { draw_audio_controls(&m_, theme_); });
        EXPECT_EQ(m_.settings.volume, c.end) << c.start;
        EXPECT_FALSE(shown("audiodev"));
    }
    // A null and an empty name have to be survived while the count is still 3. The model holds a
    // pointer to this local array, so it must live as long as frames are drawn.
    const char *const devices[] = {nullptr, "", "USB %s%n Headset"};
    m_.game.audio_devices = devices;
    audio();
    EXPECT_EQ(text("audiodev"), "(system default)");
}

TEST_F(small_panels, HotkeyColumnsAndTheDefaultSet) {
    // The values sit on both sides of each limit. They fit one column per 280 of width, held
    // between 1 and 3: 839 gives 2, 840 gives 3, 5000 still 3, and a negative width 1.
    for (auto [w, cols] :
         {std::pair{559.0f, 1}, {560.0f, 2}, {839.0f, 2}, {840.0f, 3}, {5000.0f, 3}, {-4.0f, 1}})
        EXPECT_EQ(hotkey_columns(w), cols) << w;
    m_.profile = nullptr;
    // Without a profile the mask has its eleven lowest bits set.
    EXPECT_EQ(hotkeys_shown(&m_), 0x7FFu);
}

TEST_F(small_panels, SystemAndSolarTexts) {
    m_.profile = &kSystemProfilePsx;
    draw([&] { panel_system_draw(&m_, &theme_); });
    EXPECT_EQ(text("bios_value"), "OpenBIOS");
    // With no BIOS file selected the bundled one is already in use, so the button is drawn but
    // cannot be pressed.
    EXPECT_EQ(text("use_openbios"), "disabled");
    m_.settings.solar_source = 0;
    m_.settings.solar_full_sun = 0;
    draw([&] { panel_solar_draw(&m_, &theme_); });
    EXPECT_EQ(text("solarcc"), "us");
    // "us" and 900 are defaults for display only. Drawing the panel must not write them into the
    // settings, which stay empty and 0.
    EXPECT_EQ(m_.settings.solar_country[0], '\0');
    EXPECT_EQ(text("solarfullsun"), "900");
    EXPECT_EQ(m_.settings.solar_full_sun, 0);
    // The other source has no use for a country row, so it disappears.
    m_.settings.solar_source = 1;
    draw([&] { panel_solar_draw(&m_, &theme_); });
    EXPECT_FALSE(shown("solarcc"));
}

TEST_F(display_view, AModForcingVsyncOffReplacesTheRowAndItsNameIsText) {
    // A minimal mod list with one enabled feature that forces VSync off. The callbacks are static,
    // so they can be stored as plain function pointers.
    struct Provider {
        static int count(void *) { return 1; }
        static int get(void *, int, MorvekLauncherCModFeature *f) {
            // The name contains printf conversions. If it were used as a format string anywhere on
            // the way to the screen, the text would change or memory would be read or written
            // wrongly.
            std::snprintf(f->name, sizeof f->name, "%s", "Crisp %s%n%x");
            f->enabled = 1;
            f->vsync_off = 1;
            return 1;
        }
    };
    MorvekLauncherCModProvider provider{};
    provider.feature_count = Provider::count;
    provider.feature_get = Provider::get;
    m_.game.mod_provider = &provider;
    m_.game.vsync_offered = 1;
    // Without rewind the layout is compact, with it full. The two draw VSync under different ids,
    // so both must show the note in its place.
    for (bool full : {false, true}) {
        m_.game.rewind_offered = full;
        display();
        EXPECT_EQ(text("vsync_overridden_note"), "Off while this mod is on: Crisp %s%n%x") << full;
        EXPECT_FALSE(shown("vsync")) << full;
        EXPECT_FALSE(shown("vsync_mode")) << full;
    }
    // The model holds a pointer to the local provider, so it is dropped before the provider goes
    // out of scope.
    m_.game.mod_provider = nullptr;
}

TEST_F(small_panels, ALongNicknameStaysInItsBuffer) {
    // Fills the buffer except for its last byte, which must remain the terminator; the drawn name
    // has to be one shorter than the buffer, neither cut nor overrun.
    std::memset(m_.settings.netplay_nickname, 'n', sizeof m_.settings.netplay_nickname - 1);
    draw([&] { panel_identity_draw(&m_, &theme_); });
    EXPECT_EQ(text("identity_name").size(), sizeof m_.settings.netplay_nickname - 1);
}

TEST_F(display_view, OffersTheHostRecordHasNoPlaceForStayOffAndShowTheirRowsWhenSet) {
    struct Case {
        i32 LauncherGameInfoView::*offer;
        const char *row;
        i32 LauncherSettings::*setting;
        bool audio;
    };
    // Each row ties an offer to its row id and to the setting a click should change; audio says
    // which of the two pages draws it.
    const Case cases[] = {
        {&LauncherGameInfoView::supersampling_offered, "supersampling", &LauncherSettings::supersampling,
         false},
        {&LauncherGameInfoView::antialiasing_offered, "antialiasing", &LauncherSettings::aa_samples, false},
        {&LauncherGameInfoView::skip_fmv_offered, "skipfmv", &LauncherSettings::skip_fmv, false},
        {&LauncherGameInfoView::spu_hq_offered, "spuhq", &LauncherSettings::spu_hq, true},
    };
    MorvekLauncherCGameInfo record{}; // a record offering what it can place
    record.platform_name = "PLAYSTATION";
    record.has_rewind = record.has_vsync = record.has_shader = 1;
    for (const Case &c : cases) {
        // The model is rebuilt from the record for each row, so the offer set by hand for the
        // previous row is gone and the zero check below means something.
        launcher_model_init(&m_, nullptr, &record, "");
        EXPECT_EQ(m_.game.*c.offer, 0) << c.row;
        const std::function<void()> body = [&] {
            c.audio ? draw_audio_controls(&m_, theme_) : draw_display_controls(&m_, theme_);
        };
        draw(body);
        EXPECT_FALSE(shown(c.row)) << c.row;
        m_.game.*c.offer = 1;
        draw(body);
        ASSERT_TRUE(shown(c.row)) << c.row;
        const int before = m_.settings.*c.setting;
        click(c.row, body);
        // click() may draw several frames. A toggle applied twice would end where it began, so a
        // difference shows that the press was not counted a second time.
        EXPECT_NE(m_.settings.*c.setting, before) << c.row << ": one click, one change";
    }
    // The model still comes from the record, which sets no device list, so both the pointer and
    // the count have to be empty.
    EXPECT_EQ(m_.game.audio_devices, nullptr);
    EXPECT_EQ(m_.game.audio_device_count, 0);
}

TEST_F(audio_view, PickingAnOutputDeviceStoresItsName) {
    const char *const devices[] = {"Speakers", "USB %s%n Headset"};
    m_.game.audio_devices = devices;
    m_.game.audio_device_count = 2;
    audio();
    // This press only opens the list; the choice is made by the second click.
    click("audiodev", [&] { draw_audio_controls(&m_, theme_); });
    // The open combo lists "(system default)" then the names; the third row is the headset.
    ImGuiWindow *popup = ImGui::FindWindowByName("##Combo_00");
    ASSERT_NE(popup, nullptr);
    const float row = ImGui::GetTextLineHeightWithSpacing();
    // Two and a half rows down is the middle of the third row: with a row height of 17 that is
    // 42.5, inside 34 to 51. The position comes from ImGui's own popup window because it is the
    // popup's rows that are aimed at.
    imgui_.click(ImVec2(popup->Pos.x + 20, popup->DC.CursorStartPos.y + 2.5f * row), [&] {
        draw_audio_controls(&m_, theme_);
        lf_probe_frame_end();
    });
    // The name is stored, not the index. The extra frame below lets the closed combo show the new
    // value.
    EXPECT_STREQ(m_.settings.audio_device, "USB %s%n Headset");
    audio();
    EXPECT_EQ(text("audiodev"), "USB %s%n Headset");
}

TEST_F(display_view, TheAspectRowTakesTheGamesLabelBadgeAndNote) {
    m_.game.aspect_bits = 2;
    display();
    EXPECT_EQ(text("aspect_label"), "Aspect ratio");
    EXPECT_FALSE(shown("aspect_badge"));
    const LfProbeItem *plain = lf_probe_find_for_test("aspect_ratio");
    ASSERT_NE(plain, nullptr);
    // Taken out as plain numbers before the next frame, to compare the row with and without a
    // badge.
    const float right = plain->max.x, width = plain->max.x - plain->min.x;

    m_.game.aspect_row_label = "Screen shape";
    m_.game.aspect_experimental = 1;
    m_.game.aspect_note = "Widens the 3D view %s%n";
    display();
    EXPECT_EQ(text("aspect_label"), "Screen shape");
    const LfProbeItem *button = lf_probe_find_for_test("aspect_ratio"),
                      *badge = lf_probe_find_for_test("aspect_badge");
    ASSERT_TRUE(button && badge);
    EXPECT_EQ(badge->text, "EXPERIMENTAL");
    // The button keeps its width and moves left to make room. If it spanned 300 to 500 and the
    // badge is 90 wide, the badge takes 410 to 500 and the button 202 to 402, with 8 between them.
    EXPECT_FLOAT_EQ(button->max.x - button->min.x, width);
    EXPECT_NEAR(badge->min.x, button->max.x + 8.0f, 0.5f);
    EXPECT_NEAR(badge->max.x, right, 0.5f) << "the badge ends where the button alone would";
    // The note shows on the badge after the normal hover delay, not before.
    static double s_now = 100.0;
    // The lambda captures nothing and can still read s_now because that is static. Time now moves
    // only when the case adds to it, so the delay is tested without waiting.
    ui_set_clock_for_test([] { return s_now; });
    ImGui::GetIO().MousePos = ImVec2((badge->min.x + badge->max.x) / 2, (badge->min.y + badge->max.y) / 2);
    // Advances the clock, draws one frame and asks for the tooltip inside it, while the Active
    // flag describes that frame.
    const auto tooltip_after = [&](double seconds) {
        bool shown_now = false;
        s_now += seconds;
        draw([&] {
            draw_display_controls(&m_, theme_);
            ImGuiWindow *t = ImGui::FindWindowByName("##Tooltip_00");
            shown_now = t && t->Active;
        });
        return shown_now;
    };
    // This first frame starts the hover at time zero. The next two land at 0.2 and 0.6 seconds, so
    // the delay must lie between them.
    tooltip_after(0.0);
    EXPECT_FALSE(tooltip_after(0.2));
    EXPECT_TRUE(tooltip_after(0.4));
    ImGui::GetIO().MousePos = ImVec2(-1, -1);
    // The clock hook outlives this test, so the normal clock is put back.
    ui_set_clock_for_test(nullptr);
}

// The label is drawn as text, conversions included. With no path the status line is built from the
// label and "OK" or "required"; with a path it is the model's own status text.
TEST_F(small_panels, TheSystemPanelNamesTheGamesOwnBios) {
    struct Case {
        const char *path;
        u8 ok, unexpected;
        const char *status, *value, *line;
        bool warn, clear;
    };
    // A warning colour is expected when the BIOS is not ok or when its image is unexpected: the
    // last row is ok and still warns. The clear flag marks the row that goes on to use the button;
    // it makes no claim about the button in the other rows.
    const Case cases[] = {
        {"", 1, 0, "", "Found automatically", "SCPH-1001 %s OK", false, false},
        {"", 0, 0, "", "Not selected", "SCPH-1001 %s required", true, false},
        {"/bios/a.bin", 1, 0, "Verified.", "/bios/a.bin", "Verified.", false, false},
        {"/bios/scph1001.bin", 1, 1, "Checksum differs", "/bios/scph1001.bin", "Checksum differs", true,
         true},
    };
    m_.game.bios_label = "SCPH-1001 %s";
    for (const Case &c : cases) {
        std::snprintf(m_.settings.bios_path, sizeof m_.settings.bios_path, "%s", c.path);
        m_.bios_ok = c.ok;
        m_.bios_unexpected_image = c.unexpected;
        std::snprintf(m_.bios_status, sizeof m_.bios_status, "%s", c.status);
        const auto body = [&] { panel_system_draw(&m_, &theme_); };
        draw(body);
        draw(body); // the panel grows to its content in the frame after
        EXPECT_EQ(text("bios_value"), c.value) << c.value;
        EXPECT_EQ(text("bios_status"), c.line) << c.value;
        const LauncherColor &want = c.warn ? theme_role::warning(theme_) : theme_role::success(theme_);
        // Both sides are compared as packed 32 bit colours. The line's glyphs supply most of the
        // vertices in its rectangle, so the most frequent colour is the text's.
        EXPECT_EQ(drawn_colour("bios_status"), ImGui::ColorConvertFloat4ToU32(im_colour(want))) << c.line;
        EXPECT_FALSE(shown("use_openbios")) << c.value;
        if (!c.clear) continue;
        // "Clear"'s tooltip names the BIOS as text.
        hover("bios_clear", body);
        EXPECT_EQ(
            text("system_tip"),
            "Forget this file and look for SCPH-1001 %s automatically (beside the game, then in bios/).");
        // hover() has just drawn the panel, so the button's rectangle is current. Clearing must
        // empty the stored path, not only change the display.
        click("bios_clear", body);
        EXPECT_STREQ(m_.settings.bios_path, "");
    }
}

TEST_F(small_panels, ClearAndUseOpenBiosSayWhatTheyDoPerProfile) {
    struct Case {
        const LauncherSystemProfile *profile;
        const char *path, *button, *tip;
    };
    // The tip says what happens without the selection, which differs by profile. The last row has
    // no path, so its button is disabled, and the tip must show on it all the same.
    const Case cases[] = {
        {&kSystemProfileGba, "/b/gba.bin", "bios_clear",
         "Remove this selection. A retail GBA BIOS is required before the game can launch."},
        {&kSystemProfileNes, "/b/disksys.rom", "bios_clear",
         "Stop using this BIOS and go back to the one included with this build."},
        {&kSystemProfilePsx, "/b/scph.bin", "use_openbios", "Switch to bundled OpenBIOS (no rebuild)."},
        {&kSystemProfilePsx, "", "use_openbios", "OpenBIOS is already selected."},
    };
    for (const Case &c : cases) {
        m_.profile = c.profile;
        std::snprintf(m_.settings.bios_path, sizeof m_.settings.bios_path, "%s", c.path);
        const auto body = [&] { panel_system_draw(&m_, &theme_); };
        draw(body);
        hover(c.button, body);
        EXPECT_EQ(text("system_tip"), c.tip) << c.profile->id << " " << c.path;
    }
}

TEST_F(small_panels, TheFmvOptimisationNeedsAReadableDiscAndNoRunningJob) {
    m_.profile = &kSystemProfilePsx;
    const auto body = [&] { panel_system_draw(&m_, &theme_); };
    draw(body);
    EXPECT_FALSE(shown("pgo_optimize")) << "without the host's hook nothing is offered";
    m_.game.pgo_optimize = [](const char *, char *, size_t, char *, size_t, MorvekLauncherCProgressFn,
                              void *) { return 0; };
    struct Case {
        u8 selected;
        const char *path, *size;
        u8 job;
        const char *state, *tip;
    };
    // A selected disc is not enough: a size text of "--" counts as unreadable and gives the same
    // tip as no disc. A running job disables the button even with a readable disc.
    const Case cases[] = {
        {0, "", "", 0, "disabled", "Select a disc image first."},
        {1, "/d/game.cue", "--", 0, "disabled", "Select a disc image first."},
        {1, "/d/game.cue", "1.00 MB (8 Mbit)", 1, "disabled", "A build job is already running."},
        {1, "/d/game.cue", "1.00 MB (8 Mbit)", 0, "enabled",
         "Instrument → play intro (~3 min) → rebuild with PGO. Uses existing generated C (no setup wizard)."},
    };
    for (const Case &c : cases) {
        m_.rom_selected = c.selected;
        std::snprintf(m_.rom_path, sizeof m_.rom_path, "%s", c.path);
        std::snprintf(m_.rom_size_text, sizeof m_.rom_size_text, "%s", c.size);
        m_.job_running = c.job;
        draw(body);
        EXPECT_EQ(text("pgo_optimize"), c.state) << c.tip;
        hover("pgo_optimize", body);
        EXPECT_EQ(text("system_tip"), c.tip);
    }
    // The loop's last row leaves a readable disc and no job, so the button is enabled here. The
    // flag starts at 0 to show that the click sets it.
    m_.confirm_pgo = 0;
    click("pgo_optimize", body);
    EXPECT_EQ(m_.confirm_pgo, 1) << "the click asks before it rebuilds";
    m_.job_running = 1;
    // The earlier click left this at 1, so it is reset; otherwise the check could not tell an
    // ignored click from an accepted one.
    m_.confirm_pgo = 0;
    click("pgo_optimize", body);
    EXPECT_EQ(m_.confirm_pgo, 0);
}

} // namespace
