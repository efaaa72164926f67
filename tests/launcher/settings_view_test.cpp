// The settings page in headless Dear ImGui frames over a model filled per case.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "settings.h"

namespace fs = std::filesystem;

namespace {

class SettingsFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        lf_probe_enable_for_test(true);
        launcher_model_init(&m_, nullptr, nullptr, "");
        theme_ = launcher_theme_by_name("dark");
        g_th = &theme_;
    }
    void TearDown() override { lf_probe_enable_for_test(false); }

    void draw(const std::function<void()> &body) {
        imgui_.frame(body);
        lf_probe_frame_end();
    }
    void display(const SettingsOffers &o) {
        draw([&] { draw_display_controls_for_test(&m_, theme_, o); });
    }
    bool shown(const char *id) { return lf_probe_find_for_test(id) != nullptr; }
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "<absent>";
    }
    void click(const char *id, const std::function<void()> &body) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        ASSERT_NE(it, nullptr) << id;
        const ImVec2 c((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        imgui_.click(c, [&] {
            body();
            lf_probe_frame_end();
        });
    }

    HeadlessImGui imgui_;
    LauncherModel m_{};
    LauncherTheme theme_{};
};

using settings_view = SettingsFixture;
using display_view = SettingsFixture;
using shader_presets = SettingsFixture;
using audio_view = SettingsFixture;
using small_panels = SettingsFixture;

TEST_F(display_view, TheLayoutFollowsTheOffersEveryFrame) {
    struct Case {
        const char *what;
        SettingsOffers offers;
        bool compact;
    };
    SettingsOffers none{}, skip{}, fmv{}, rewind{};
    skip.skip_fmv = true;
    fmv.fmv_filter = true;
    rewind.rewind = true;
    none.vsync = skip.vsync = true;
    const Case cases[] = {{"nothing offered", none, true},
                          {"skip FMVs alone", skip, false},
                          {"FMV filter", fmv, false},
                          {"rewind", rewind, false}};
    for (const Case &c : cases) {
        display(c.offers);
        EXPECT_EQ(display_layout_compact(&m_, c.offers), c.compact) << c.what;
        EXPECT_TRUE(shown("window_scale")) << c.what;
        // The compact layout's VSync is a checkbox, the full one's a combo.
        if (c.offers.vsync) {
            EXPECT_EQ(shown("vsync"), c.compact) << c.what;
            EXPECT_EQ(shown("vsync_mode"), !c.compact) << c.what;
        }
    }
}

TEST_F(display_view, ScaleZeroShowsOneXAndPickingPassesTheValue) {
    for (int scale : {0, 1}) {
        m_.settings.scale = scale;
        display({});
        EXPECT_EQ(text("window_scale"), "1x") << scale;
    }
    launcher_model_set_scale(&m_, 3);
    display({});
    EXPECT_EQ(text("window_scale"), "3x");
    EXPECT_EQ(m_.settings.scale, 3);
}

TEST_F(display_view, FmvFilteringIsNearestWhileAntialiasingIsOffered) {
    SettingsOffers o{};
    o.fmv_filter = true;
    m_.settings.aa_samples = 0;
    display(o);
    EXPECT_EQ(text("fmv_filter"), std::string(launcher_model_fmv_filter_label(&m_)));
    o.antialiasing = true;
    m_.game.fmv_filter_offered = 1;
    display(o);
    EXPECT_EQ(text("fmv_filter"), "Nearest");
    const LfProbeItem *b = lf_probe_find_for_test("fmv_filter");
    ASSERT_NE(b, nullptr);
    const int before = m_.settings.fmv_filter;
    click("fmv_filter", [&] { draw_display_controls_for_test(&m_, theme_, o); });
    EXPECT_EQ(m_.settings.fmv_filter, before) << "the disabled button must not cycle";
}

TEST_F(display_view, FrameInterpolationIsHiddenOnTheFirstRenderer) {
    SettingsOffers o{};
    o.frame_interp = true;
    for (int r : {0, 1}) {
        m_.settings.renderer_index = r;
        display(o);
        EXPECT_EQ(shown("fi"), r != 0) << r;
    }
}

TEST_F(display_view, RewindOffDisablesItsChildrenInTheSameFrame) {
    SettingsOffers o{};
    o.rewind = true;
    m_.game.rewind_offered = 1;
    m_.settings.rewind_enabled = 1;
    display(o);
    const int depth = m_.settings.rewind_depth;
    click("rewind_enabled", [&] { draw_display_controls_for_test(&m_, theme_, o); });
    EXPECT_EQ(m_.settings.rewind_enabled, 0);
    click("rewind_buffer", [&] { draw_display_controls_for_test(&m_, theme_, o); });
    EXPECT_EQ(m_.settings.rewind_depth, depth);
}

TEST_F(display_view, TheHdPackShowsTheFoldersLastComponent) {
    const struct {
        const char *dir, *shown;
    } cases[] = {
        {"C:/packs/mypack/", "mypack/"}, {"C:/packs/mypack", "mypack"}, {"a\\b\\pack", "pack"}, {"", ""}};
    for (const auto &c : cases)
        EXPECT_EQ(display_folder_last_component(c.dir), c.shown) << c.dir;
    SettingsOffers o{};
    o.hd_pack = o.rewind = true;
    display(o);
    EXPECT_EQ(text("hd_pack_dir"), "(none selected)");
}

TEST_F(settings_view, ControlsStayAtLeast150WideInANarrowWindow) {
    ImGui::GetIO().DisplaySize = ImVec2(200, 800);
    display({});
    const LfProbeItem *s = lf_probe_find_for_test("window_scale");
    ASSERT_NE(s, nullptr);
    EXPECT_GE(s->max.x - s->min.x, 150.0f);
    EXPECT_GT(s->max.x, 200.0f) << s->min.x; // past the window's edge
    EXPECT_NEAR(s->min.x, ImGui::GetStyle().WindowPadding.x + ImGui::CalcTextSize("Window scale").x + 16.0f,
                1.0f);
    ImGui::GetIO().DisplaySize = ImVec2(1280, 800);
}

TEST_F(settings_view, AComboWithNoMatchShowsNothingAndKeepsTheValue) {
    const SettingsChoice table[] = {{1, "One"}, {2, "Two"}};
    int got = 0;
    draw([&] { got = settings_combo_row("Thing", theme_, "##thing", table, 2, 7); });
    EXPECT_EQ(got, 7);
    draw([&] { got = settings_combo_row("Thing", theme_, "##thing", table, -5, 7); });
    EXPECT_EQ(got, 7);
}

TEST_F(settings_view, TheVolumeHelpShowsInTheFirstHoveredFrame) {
    ImVec2 label_min;
    for (const char *label : {"Volume", "Window scale"}) {
        draw([&] {
            label_min = ImGui::GetCursorScreenPos();
            row_label_right(label, theme_, 150);
            ImGui::Button("x");
        });
        ImGui::GetIO().MousePos = ImVec2(label_min.x + 3, label_min.y + 5);
        bool tooltip = false;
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
    const fs::path root = fs::temp_directory_path() / ("psx-test-shaders-" + std::to_string(::getpid()));
    fs::remove_all(root);
    for (const char *f : {"crt/_old/test.glsl", ".git/x.glsl", "_draft.glslp", ".x.glsl", "_hidden/a.glsl",
                          "Crt_Soft-v2.GLSLP", "a_b.glsl", "notes.txt", "deep/er/one.glsl"}) {
        fs::create_directories((root / f).parent_path());
        std::ofstream(root / f) << "x";
    }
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
    fs::current_path(root);
    EXPECT_TRUE(shader_path_matches(g_shader_presets[0].path.c_str(), "a_b.glsl"));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), "gone.glsl"));
    EXPECT_FALSE(shader_path_matches(g_shader_presets[0].path.c_str(), ""));
    EXPECT_EQ(shader_stored_text(&m_, g_shader_presets[1].path), "Crt_Soft-v2.GLSLP");
    m_.game.platform_name = "SUPER NINTENDO";
    EXPECT_EQ(shader_stored_text(&m_, g_shader_presets[2].path), "assets/shaders/deep/er/one.glsl");
    fs::current_path(cwd);
    shader_presets_root_for_test("");
    fs::remove_all(root);
}

TEST_F(shader_presets, TheFolderButtonHandsTheDesktopOneFileUrl) {
    const fs::path dir = fs::temp_directory_path() / ("psx-test-xdg-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "bin");
    {
        std::ofstream f(dir / "bin" / "xdg-open");
        f << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << (dir / "argv.tmp").string() << "'\nmv '"
          << (dir / "argv.tmp").string() << "' '" << (dir / "argv").string() << "'\n";
    }
    fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    shader_presets_root_for_test((dir / "my shaders").string());
    m_.game.shader_offered = 1;
    const auto row = [&] { draw_shader_row(&m_, theme_); };
    draw(row);
    click("shader_folder", row);
    for (int i = 0; i < 500 && !fs::exists(dir / "argv"); ++i)
        ::usleep(10000);
    ::setenv("PATH", old_path.c_str(), 1);
    std::ifstream in(dir / "argv");
    std::string count, url;
    std::getline(in, count);
    std::getline(in, url);
    EXPECT_EQ(count, "1");
    EXPECT_EQ(url.rfind("file://", 0), 0u) << url;
    EXPECT_NE(url.find("my%20shaders"), std::string::npos) << url;
    EXPECT_TRUE(fs::is_directory(dir / "my shaders")); // the folder is made first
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
        m_.profile = c.profile;
        draw([&] { draw_audio_controls(&m_, theme_); });
        EXPECT_EQ(shown("sample_rate"), c.shown) << c.profile->id;
    }
}

TEST_F(audio_view, VolumeStepsAreClampedAndADeviceCountWithoutAListDrawsNothing) {
    SettingsOffers o{};
    o.audio_device_count = 3; // and no list
    const struct {
        int start;
        bool plus;
        int end;
    } cases[] = {{100, true, 100}, {3, false, 0}, {50, true, 55}};
    for (const auto &c : cases) {
        m_.settings.volume = c.start;
        draw([&] { draw_audio_controls_for_test(&m_, theme_, o); });
        const LfProbeItem *v = lf_probe_find_for_test("volume");
        ASSERT_NE(v, nullptr);
        const ImVec2 p = c.plus ? ImVec2(v->max.x + 40, v->min.y + 8) : ImVec2(v->min.x - 30, v->min.y + 8);
        imgui_.click(p, [&] { draw_audio_controls_for_test(&m_, theme_, o); });
        EXPECT_EQ(m_.settings.volume, c.end) << c.start;
        EXPECT_FALSE(shown("audiodev"));
    }
    const char *const devices[] = {nullptr, "", "USB %s%n Headset"};
    o.audio_devices = devices;
    draw([&] { draw_audio_controls_for_test(&m_, theme_, o); });
    EXPECT_EQ(text("audiodev"), "(system default)");
}

TEST_F(small_panels, HotkeyColumnsAndTheDefaultSet) {
    for (auto [w, cols] :
         {std::pair{559.0f, 1}, {560.0f, 2}, {839.0f, 2}, {840.0f, 3}, {5000.0f, 3}, {-4.0f, 1}})
        EXPECT_EQ(hotkey_columns(w), cols) << w;
    m_.profile = nullptr;
    EXPECT_EQ(hotkeys_shown(&m_), 0x7FFu);
}

TEST_F(small_panels, SystemAndSolarTexts) {
    m_.profile = &kSystemProfilePsx;
    draw([&] { panel_system_draw(&m_, &theme_); });
    EXPECT_EQ(text("bios_value"), "OpenBIOS");
    EXPECT_EQ(text("use_openbios"), "disabled");
    m_.settings.solar_source = 0;
    m_.settings.solar_full_sun = 0;
    draw([&] { panel_solar_draw(&m_, &theme_); });
    EXPECT_EQ(text("solarcc"), "us");
    EXPECT_EQ(m_.settings.solar_country[0], '\0');
    EXPECT_EQ(text("solarfullsun"), "900");
    EXPECT_EQ(m_.settings.solar_full_sun, 0);
    m_.settings.solar_source = 1;
    draw([&] { panel_solar_draw(&m_, &theme_); });
    EXPECT_FALSE(shown("solarcc"));
}

TEST_F(display_view, AModForcingVsyncOffReplacesTheRowAndItsNameIsText) {
    struct Provider {
        static int count(void *) { return 1; }
        static int get(void *, int, MorvekLauncherCModFeature *f) {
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
    SettingsOffers o{};
    o.vsync = true;
    for (bool full : {false, true}) {
        o.rewind = full;
        display(o);
        EXPECT_EQ(text("vsync_overridden_note"), "Off while this mod is on: Crisp %s%n%x") << full;
        EXPECT_FALSE(shown("vsync")) << full;
        EXPECT_FALSE(shown("vsync_mode")) << full;
    }
    m_.game.mod_provider = nullptr;
}

TEST_F(small_panels, ALongNicknameStaysInItsBuffer) {
    std::memset(m_.settings.netplay_nickname, 'n', sizeof m_.settings.netplay_nickname - 1);
    draw([&] { panel_identity_draw(&m_, &theme_); });
    EXPECT_EQ(text("identity_name").size(), sizeof m_.settings.netplay_nickname - 1);
}

} // namespace
