// The PlayStation keyboard table in headless Dear ImGui frames: duplicate marks with the other
// buttons in the tooltip, and right-click unbind refused while a capture runs.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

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

constexpr int kF10 = 67; // SDL's scancode of F10, unbound by default
// Button numbers of the PlayStation table. They also appear in the probe's ids: key_slot_6_0 is
// Cross's main slot and key_slot_5_1 is Circle's alternative.
constexpr int kCross = 6, kCircle = 5, kSquare = 7, kStart = 14;

// The folder comes before the paths built from it, and the Dear ImGui context before the theme and
// the model. The two files do not exist at first, so the table starts from the default bindings.
struct Table {
    BindsTempDir dir;
    std::string config = dir.file("config.ini"), keybinds = dir.file("keybinds.ini");
    HeadlessImGui ui;
    LauncherTheme theme = launcher_theme_by_name("psx");
    std::unique_ptr<LauncherModel> m = std::make_unique<LauncherModel>();
    explicit Table(const char *platform = "PLAYSTATION") {
        LauncherGameInfoView v;
        std::memset(&v, 0, sizeof v);
        v.platform_name = platform;
        v.player_count = 2;
        lm_model_init_view(m.get(), nullptr, &v, nullptr);
        testing::internal::CaptureStdout();
        launcher_binds_load(m.get(), config.c_str(), keybinds.c_str());
        testing::internal::GetCapturedStdout();
        // The global theme and the probe are set before a test can draw; the tables are checked
        // through the items the probe records.
        g_th = &theme;
        lf_probe_enable_for_test(true);
    }
    ~Table() { lf_probe_enable_for_test(false); }
    void draw() {
        ui.frame([&] { draw_binding_tables(m.get(), theme); });
        lf_probe_frame_end();
    }
    const LfProbeItem *item(const char *id) { return lf_probe_find_for_test(id); }
    std::string text(const char *id) {
        const LfProbeItem *it = item(id);
        return it ? it->text : "(absent)";
    }
    // The position is the middle of the item as last drawn, so a draw must come first. A missing
    // item ends only this helper, because the assertion returns from the function it stands in.
    void click(const char *id) {
        const LfProbeItem *it = item(id);
        ASSERT_NE(it, nullptr) << id;
        ui.click(ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2),
                 [&] { draw_binding_tables(m.get(), theme); });
        lf_probe_frame_end();
    }
    // Dear ImGui sees a click as a change between frames, so this takes three: the pointer over
    // the item, the right button (index 1) down, and the button up again. The last frame also
    // shows the result of the click.
    void right_click(const char *id) {
        const LfProbeItem *it = item(id);
        ASSERT_NE(it, nullptr) << id;
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2);
        draw();
        io.MouseDown[1] = true;
        draw();
        io.MouseDown[1] = false;
        draw();
    }
};

TEST(LauncherBindsTable, AKeyBoundTwiceIsMarkedAndNamesTheOtherButton) {
    Table t;
    // F10 goes into Cross's main slot and Circle's alternative, so the duplicate has to be found
    // across both columns; the two cells are then marked.
    launcher_binds_set_button_slot(t.m.get(), 1, kCross, 0, kF10);
    launcher_binds_set_button_slot(t.m.get(), 1, kCircle, 1, kF10);
    t.draw();
    EXPECT_EQ(t.text("key_slot_6_0"), "F10 [duplicate]");
    EXPECT_EQ(t.text("key_slot_5_1"), "F10 [duplicate]");
    const LfProbeItem *cross = t.item("key_slot_6_0");
    // The pointer rests on Cross's cell, and the next draw shows the tooltip. It names Circle
    // alone, not the button under the pointer.
    ImGui::GetIO().MousePos = ImVec2((cross->min.x + cross->max.x) / 2, (cross->min.y + cross->max.y) / 2);
    t.draw();
    EXPECT_EQ(t.text("bind_tooltip"), "Circle");

    // The names are the buttons' own, in binding order.
    launcher_binds_set_button_slot(t.m.get(), 1, kCircle, 1, 0);
    // Circle gave up the key just above, and Square (7) and Start (14) take it. The pointer has
    // not moved, so the tooltip is still Cross's and lists the two in number order.
    launcher_binds_set_button_slot(t.m.get(), 1, kSquare, 0, kF10);
    launcher_binds_set_button_slot(t.m.get(), 1, kStart, 1, kF10);
    t.draw();
    t.draw();
    EXPECT_EQ(t.text("bind_tooltip"), "Square, Start");
}

TEST(LauncherBindsTable, RightClickUnbindsOnlyWithoutACapture) {
    Table t;
    // The label is copied because the model's buffer changes in place. The assertion makes sure
    // that Circle starts with a key, without which the unbinding could not be seen.
    const std::string before = t.m->key_labels[0][kCircle];
    ASSERT_NE(before, "(unbound)");
    t.draw();
    // The capture waits for Cross while the click lands on Circle, so a capture for one button
    // blocks unbinding on another. After cancelling, the same click works.
    launcher_model_begin_capture(t.m.get(), kCross);
    t.right_click("key_slot_5_0");
    EXPECT_EQ(t.m->key_labels[0][kCircle], before);
    launcher_model_cancel_capture(t.m.get());
    t.right_click("key_slot_5_0");
    EXPECT_EQ(t.text("key_slot_5_0"), "(unbound)");
}

TEST(LauncherBindsTable, APadCaptureShowsItsPromptInTheSlot) {
    Table t;
    // The pad column needs a gamepad as the source, so the GUID and source 2 are set before the
    // capture begins.
    std::strcpy(t.m->settings.player_guid[0], "0300aabbccdd");
    t.m->settings.player_source[0] = 2;
    launcher_model_begin_pad_capture(t.m.get(), kCross);
    // The flag is set by hand to show the state in which a button is still held; the prompt then
    // asks for its release before a new press.
    t.m->capture_wait_release = 1;
    t.draw();
    EXPECT_EQ(t.text("pad_slot_6"), "[ release button... ]");
    EXPECT_EQ(t.text("bind_prompt"), "Release Button (Esc cancels, Backspace unbinds)");
}

TEST(LauncherBindsTable, TheGenericTableTakesItsLayoutOrFitsTheWidth) {
    // The Super Nintendo table keeps three columns at both widths, while the Genesis table goes
    // from four to two to one as the width shrinks from 1280 to 560 to 200.
    const struct {
        const char *platform;
        float width;
        const char *columns;
    } rows[] = {{"SUPER NINTENDO", 1280, "3"},
                {"SUPER NINTENDO", 400, "3"},
                {"GENESIS", 1280, "4"},
                {"GENESIS", 560, "2"},
                {"GENESIS", 200, "1"}};
    for (const auto &r : rows) {
        Table t(r.platform);
        // The width is set after the Table is built, since that creates the context, and before
        // the draw that lays the columns out.
        ImGui::GetIO().DisplaySize.x = r.width;
        t.draw();
        EXPECT_EQ(t.text("binds_columns"), r.columns) << r.platform << " " << r.width;
    }
}

TEST(LauncherBindsTable, AutoMapWalksTheButtonsAndEscapeStopsIt) {
    Table t("SUPER NINTENDO");
    // The first draw gives the probe the button's position for the click. The draw after the click
    // shows the status, which counts from 1 while capture_index counts from 0.
    t.draw();
    t.click("automap");
    t.draw();
    EXPECT_EQ(t.text("automap_status"), "Auto Map 1/12 - press Up");
    EXPECT_TRUE(t.m->capture_active);
    EXPECT_EQ(t.m->capture_index, 0);
    // The event is zeroed and passed straight to the capture code, so the test needs neither SDL's
    // queue nor its video system.
    SDL_Event esc{};
    esc.type = SDL_KEYDOWN;
    esc.key.keysym.scancode = SDL_SCANCODE_ESCAPE;
    esc.key.keysym.sym = SDLK_ESCAPE;
    capture_route_event(t.m.get(), &esc);
    t.draw();
    EXPECT_FALSE(t.m->capture_active);
    EXPECT_EQ(t.text("automap_status"), "(absent)");
    // An index of -1 means that no walk is running; one left at 0 or above would mean that Escape
    // ended the capture but not the walk.
    EXPECT_EQ(s_automap_i, -1);
}

} // namespace
