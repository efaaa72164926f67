// The lobby's headless fixture: a Dear ImGui context of its own, a model in a room of the scripted
// table, whole launcher frames through the router (view 7), and the pointer moved by hand.
#ifndef PSX_TESTS_LAUNCHER_LOBBY_TEST_H
#define PSX_TESTS_LAUNCHER_LOBBY_TEST_H

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>

#include "frame/frame.h"
#include "imgui_headless.h"
#include "lobby.h"
#include "netplay_fake.h"

class LobbyFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        theme_ = launcher_theme_by_name("psx");
        g_th = &theme_;
        lf_probe_enable_for_test(true);
        f.seat_room();
    }
    void TearDown() override { lf_probe_enable_for_test(false); }

    // Hana hosts from P1 (the user), Bob sits in P2; four seats.
    void host_and_guest() {
        f.members = {FakeNet::member(0, "Hana", 1, -1), FakeNet::member(1, "Bob", 1, 40)};
        f.members[0].host = 1;
        f.members[0].is_self = 1;
    }
    // The model in the room, with a usable copy of the game.
    LauncherModel *enter(const char *platform = "PLAYSTATION") {
        m = std::make_unique<NetModel>(&f.table, 1, platform);
        LauncherModel *lm = m->get();
        lm->in_lobby = 1;
        lm->view = 7;
        lm->rom_selected = 1;
        std::snprintf(lm->rom_size_text, sizeof lm->rom_size_text, "1.0 MB");
        lm->disc.verdict = 1;
        lm->bios_ok = 1;
        return lm;
    }
    void frame() {
        ImGui::NewFrame();
        draw_ui(m->get(), theme_, 1280, 0);
        if (extra_) extra_();
        ImGui::Render();
    }
    // A new scripted table in place (the model points at this one), for tables of cases.
    void fresh_table() {
        m.reset();
        f.~FakeNet();
        new (&f) FakeNet();
        f.seat_room();
    }
    void frames(int n) {
        for (int i = 0; i < n; ++i)
            frame();
    }
    static bool shown(const std::string &id) { return lf_probe_find_for_test(id.c_str()) != nullptr; }
    static std::string text(const std::string &id) {
        const LfProbeItem *it = lf_probe_find_for_test(id.c_str());
        return it ? it->text : "(absent)";
    }
    static ImVec2 centre(const std::string &id) {
        const LfProbeItem *it = lf_probe_find_for_test(id.c_str());
        EXPECT_NE(it, nullptr) << id;
        return it ? ImVec2((it->min.x + it->max.x) / 2, (it->min.y + it->max.y) / 2) : ImVec2(-1, -1);
    }
    void hover(const std::string &id) {
        ImGui::GetIO().MousePos = centre(id);
        frames(2);
    }
    // A press and release on the widget, one frame each after a hover frame.
    void click(const std::string &id) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = centre(id);
        frame();
        io.MouseDown[0] = true;
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
    }
    // A drag with the left button from one widget to another, in the steps Dear ImGui needs to
    // start the drag, show the target and deliver the drop.
    void drag(const std::string &from, const std::string &to) {
        ImGuiIO &io = ImGui::GetIO();
        const ImVec2 a = centre(from), b = centre(to);
        io.MousePos = a;
        frame();
        io.MouseDown[0] = true;
        frame();
        for (int i = 1; i <= 4; ++i) {
            io.MousePos = ImVec2(a.x + (b.x - a.x) * i / 4, a.y + (b.y - a.y) * i / 4);
            frame();
        }
        frame();
        io.MouseDown[0] = false;
        frame();
        io.MousePos = ImVec2(-1, -1);
        frame();
    }

    HeadlessImGui gui_;
    LauncherTheme theme_{};
    FakeNet f;
    std::unique_ptr<NetModel> m;
    std::function<void()> extra_; // drawn after the launcher in each frame
};

#endif
