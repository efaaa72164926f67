// The game and save panels and the set-up wizard on a headless Dear ImGui context with a model
// filled per case: the texts they show (read through the frame's probe), the memory cards' layout
// and block bar, a disabled card's opacity in the draw list, and new cards on disk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_model.h"
#include "panels.h"

namespace fs = std::filesystem;

namespace {

class Panels : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = ::testing::TempDir() + "launcher_panels.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        theme_ = launcher_theme_by_name("psx");
        g_th = &theme_;
        lf_probe_enable_for_test(true);
        ae_fill_psx_launcher_game_info(&game_, "Panels", "USA", 2, 0, 0, 0, 0, nullptr, 0);
        launcher_model_init(&m_, nullptr, &game_, "");
        g_picker = BuiltinPickerState{};
        g_game_visible_h = 700.0f;
    }
    void TearDown() override {
        g_picker = BuiltinPickerState{};
        lf_probe_enable_for_test(false);
        fs::remove_all(dir_);
    }
    void frame(const std::function<void()> &body) {
        imgui_.frame(body);
        lf_probe_frame_end();
    }
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "(absent)";
    }
    fs::path dir_;
    HeadlessImGui imgui_;
    LauncherTheme theme_{};
    MorvekLauncherCGameInfo game_{};
    LauncherModel m_{};
};
using game_panel = Panels;
using save_panel = Panels;
using wizard = Panels;

TEST_F(game_panel, TheGamePanelShowsTheVerdictAndTheBrowseButtons) {
    struct Case {
        int selected, verdict, locked;
        const char *verdict_text;
        bool browse;
    } cases[] = {
        {0, 0, 0, "No disc selected", true},
        {1, 0, 0, "Disc not recognized", true},
        {1, 1, 0, "Disc verified", true},
        {1, 2, 0, "Disc verified (warnings)", true},
        {1, 3, 0, "Disc verification failed", true},
        {1, 1, 1, "Disc verified", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.verdict_text);
        m_.rom_selected = c.selected;
        m_.disc.verdict = c.verdict;
        m_.rom_image_locked = c.locked;
        frame([&] { panel_game_draw(&m_, &theme_); });
        EXPECT_EQ(text("##verdict"), c.verdict_text);
        EXPECT_EQ(text("##browse_game") != "(absent)", c.browse);
        EXPECT_EQ(text("##browse_builtin") != "(absent)", c.browse) << "no dialog program here";
    }
    m_.rom_image_locked = 0;
    g_native_picker_failed = true;
    frame([&] { panel_game_draw(&m_, &theme_); });
    EXPECT_EQ(text("##browse_game"), "Browse For Disc");
    EXPECT_EQ(text("##browse_builtin"), "Browse For Disc (built-in)");
    g_native_picker_failed = false;
}

TEST_F(save_panel, MemoryCardsShareARowFrom608Pixels) {
    struct Case {
        float avail;
        int cards, per_row;
        float width;
    } cases[] = {{608, 2, 2, 300}, {607, 2, 1, 300}, {250, 2, 1, 250}, {250, 1, 1, 250}, {1000, 3, 3, 300}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.avail);
        int per_row = 0;
        float width = 0;
        save_card_layout(c.avail, 8.0f, c.cards, &per_row, &width);
        EXPECT_EQ(per_row, c.per_row);
        EXPECT_EQ(width, c.width);
    }
}

// The block bar counts bits 0..14 only; a removed card draws its bar at 40 % opacity.
TEST_F(save_panel, TheBlockBarAndADisabledCard) {
    m_.memcard_inspected[0] = m_.memcard_inspected[1] = 1;
    m_.memcard_used_blocks[0] = 0xFFFF;
    m_.memcard_used_blocks[1] = 0x0005;
    m_.settings.memcard_enabled[1] = -1;
    frame([&] { panel_save_draw(&m_, &theme_); });
    EXPECT_EQ(text("memcard_used0"), "15 / 15");
    EXPECT_EQ(text("memcard_used1"), "2 / 15");
    const ImU32 used_on = im_u32(theme_.accent), used_off = im_u32(theme_.accent, 0.4f);
    int on = 0, off = 0;
    for (const ImDrawList *dl :
         ImGui::GetDrawData()->CmdLists
             ? std::vector<ImDrawList *>(ImGui::GetDrawData()->CmdLists,
                                         ImGui::GetDrawData()->CmdLists + ImGui::GetDrawData()->CmdListsCount)
             : std::vector<ImDrawList *>{})
        for (const ImDrawVert &v : dl->VtxBuffer)
            on += v.col == used_on, off += v.col == used_off;
    EXPECT_GT(on, 0);
    EXPECT_GT(off, 0);
}

TEST_F(save_panel, NewCardsAreCreatedButNeverReplaceAFile) {
    const std::string fresh = (dir_ / "fresh.mcd").string();
    PickRequest r; // what "New" hands over, answered with the path the user typed
    frame([&] { panel_save_draw(&m_, &theme_); });
    const LfProbeItem *it = lf_probe_find_for_test("memcard_new0");
    ASSERT_NE(it, nullptr);
    ImGuiIO &io = ImGui::GetIO();
    io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
    auto body = [&] { panel_save_draw(&m_, &theme_); };
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
    ASSERT_TRUE(g_picker.open);
    ASSERT_EQ(g_picker.kind, 1);
    builtin_picker_finish(fresh.c_str());
    EXPECT_EQ(fs::file_size(fresh), 131072u);
    EXPECT_STREQ(m_.settings.memcard_path[0], fresh.c_str());
    EXPECT_EQ(launcher_model_memcard_blocks_used(&m_, 0), 0);
    EXPECT_STREQ(m_.status_text, "");

    const std::string old = (dir_ / "old.mcd").string();
    std::ofstream(old) << "precious";
    frame(body);
    io.MouseDown[0] = true;
    frame(body);
    io.MouseDown[0] = false;
    frame(body);
    ASSERT_TRUE(g_picker.open);
    builtin_picker_finish(old.c_str());
    std::ifstream in(old);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes, "precious");
    EXPECT_NE(std::string(m_.status_text).find(old), std::string::npos) << m_.status_text;
    EXPECT_STREQ(m_.settings.memcard_path[0], fresh.c_str());
}

TEST_F(wizard, TheWizardSpeaksToTheConsoleFamilyAndTheFile) {
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    struct Case {
        const char *platform;
        int bios;
        const char *file;
        const char *intro_start, *track_warning;
    } cases[] = {
        {"Sony PSX", 1, "", "Panels needs a Disc to launch.", nullptr},
        {"psx gba", 0, "/d/GAME.BIN", "Panels needs a playable Disc before",
         "You picked a track image (.BIN)."},
        {"Nintendo - Game Boy Advance", 1, "", "Panels needs a Game Boy Advance BIOS dump", nullptr},
        {"snes", 0, "", "Panels needs a playable Super Nintendo Disc", nullptr},
        {"Genesis", 1, "/d/x.img", "Panels needs a BIOS image and a playable Disc", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.platform);
        m_.game.platform_name = c.platform;
        m_.game.bios_applies = c.bios;
        m_.rom_selected = c.file[0] != 0;
        std::snprintf(m_.rom_path, sizeof m_.rom_path, "%s", c.file);
        for (int i = 0; i < 2; ++i)
            frame([&] { draw_setup_wizard_modal(&m_, theme_); });
        EXPECT_EQ(text("##setup_heading"), "Setup required");
        EXPECT_EQ(text("##setup_intro").rfind(c.intro_start, 0), 0u) << text("##setup_intro");
        const std::string warn = text("##setup_track_warning");
        if (c.track_warning)
            EXPECT_EQ(warn.rfind(c.track_warning, 0), 0u) << warn;
        else
            EXPECT_EQ(warn, "(absent)");
        EXPECT_EQ(text("##setup_bios_path") != "(absent)", c.bios != 0);
    }
}

TEST_F(wizard, TheBuildToolsPageOffersTheUpdate) {
    m_.setup_active = 1;
    m_.wizard_shown = 1;
    m_.game.toolchain_step_offered = 1;
    m_.toolchain_step_done = 0;
    m_.toolchain_ready = 1;
    m_.toolchain_update_offered = 1;
    std::snprintf(m_.toolchain_current_version, sizeof m_.toolchain_current_version, "v1.2");
    m_.toolchain_offered_version[0] = 0;
    for (int i = 0; i < 2; ++i)
        frame([&] { draw_setup_wizard_modal(&m_, theme_); });
    EXPECT_EQ(text("##tc_versions"), "Installed: v1.2   Latest: \xE2\x80\x94");
    EXPECT_NE(text("Update##tc_next"), "(absent)");
    EXPECT_NE(text("Skip for now##tc_skip"), "(absent)");
    m_.toolchain_update_offered = 0;
    m_.toolchain_ready = 0;
    m_.toolchain_current_version[0] = 0;
    frame([&] { draw_setup_wizard_modal(&m_, theme_); });
    EXPECT_EQ(text("##tc_versions"), "(absent)");
    EXPECT_NE(text("Next##tc_next"), "(absent)");
    EXPECT_EQ(text("Skip for now##tc_skip"), "(absent)");
}

} // namespace
