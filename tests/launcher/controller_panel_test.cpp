// The controller summary panel in headless Dear ImGui frames: the tab row and its fallback, and the
// input-source entries (a pad another player holds is disabled, a known pad unplugged is kept).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "binds_test_util.h"
#include "controls.h"
#include "frame/frame.h"
#include "imgui_headless.h"
#include "launcher_binds.h"
#include "launcher_model.h"

namespace {

struct Panel {
    BindsTempDir dir; // the pad stores a source choice touches; the binds layer keeps the paths
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Panel(int players) {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = "PLAYSTATION";
        v.player_count = players;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
        g_th = &theme;
        lf_probe_enable_for_test(true);
        g_pad_count = 0;
    }
    ~Panel() {
        lf_probe_enable_for_test(false);
        g_pad_count = 0;
    }
    template <class F> void draw(F body) {
        ui.frame(body);
        lf_probe_frame_end();
    }
    void panel() {
        draw([&] { panel_controller_draw(m.get(), &theme); });
    }
    std::string text(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        return it ? it->text : "(absent)";
    }
    void click(const char *id) {
        const LfProbeItem *it = lf_probe_find_for_test(id);
        ASSERT_NE(it, nullptr) << id;
        ui.click(ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2),
                 [&] { panel_controller_draw(m.get(), &theme); });
        lf_probe_frame_end();
    }
};

TEST(LauncherControllerView, TabsShowOnlyForSeveralPlayersAndFallBackToPlayerOne) {
    {
        Panel one(1);
        one.panel();
        EXPECT_EQ(one.text("ptab0"), "(absent)");
        EXPECT_EQ(one.text("configure"), "Configure");
    }
    Panel two(2);
    two.panel();
    EXPECT_EQ(two.text("ptab0"), "selected");
    two.click("ptab1");
    two.panel();
    EXPECT_EQ(two.text("ptab1"), "selected");
    two.m->player_count = 1; // fewer players than the chosen tab
    two.panel();
    two.m->player_count = 2;
    two.panel();
    EXPECT_EQ(two.text("ptab0"), "selected");
}

TEST(LauncherControllerView, APadHeldByPlayerOneIsDisabledForPlayerTwoAndKeptWhenUnplugged) {
    Panel p(2);
    launcher_model_set_source(p.m.get(), 0, 2, 7, "Arcade Stick", "0300aabbccdd");
    g_pads[0] = LauncherGamepadInfo{7, "Arcade Stick", "0300aabbccdd", 0, 0};
    g_pads[1] = LauncherGamepadInfo{8, "Gamepad", "0300eeff", 0, 0};
    g_pad_count = 2;
    p.draw([&] { draw_source_selectables(p.m.get(), 1); });
    EXPECT_EQ(p.text("src0"), "Arcade Stick [disabled]");
    EXPECT_EQ(p.text("src1"), "Controller");
    g_pad_count = 0;
    p.draw([&] { draw_source_selectables(p.m.get(), 0); });
    EXPECT_EQ(p.text("src0"), "Arcade Stick (disconnected)");
}

// Dear ImGui ends a label at "##": a pad's name from the device is drawn whole, in the entries and
// in the combo's preview. Each drawn glyph is four vertices.
TEST(LauncherControllerView, APadsNameIsDrawnWholeEvenWithHashes) {
    int vertices[2] = {};
    const char *const names[2] = {"Arcade", "Arcade##Stick"};
    for (int k = 0; k < 2; ++k) {
        Panel p(1);
        launcher_model_set_source(p.m.get(), 0, 2, 7, names[k], "0300aabbccdd");
        g_pads[0] = LauncherGamepadInfo{7, "", "0300aabbccdd", 0, 0};
        std::snprintf(g_pads[0].name, sizeof g_pads[0].name, "%s", names[k]);
        g_pad_count = 1;
        p.draw([&] {
            draw_source_selectables(p.m.get(), 0);
            ImGui::SetNextItemWidth(400);
            if (controls_begin_combo_text("##preview", p.m->pad_names[0])) ImGui::EndCombo();
        });
        vertices[k] = ImGui::GetDrawData()->TotalVtxCount;
        EXPECT_EQ(p.text("src0"), names[k]);
    }
    EXPECT_EQ(vertices[1] - vertices[0], 2 * 7 * 4) << "\"##Stick\" in the entry and in the preview";
}

} // namespace
