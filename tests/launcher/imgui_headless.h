// A Dear ImGui context of a test's own, without SDL or GL: atlas built, 1280 x 800, 1/60 s frames
// run by hand, the pointer fed through io.MousePos and io.MouseDown.
#ifndef PSX_TESTS_LAUNCHER_IMGUI_HEADLESS_H
#define PSX_TESTS_LAUNCHER_IMGUI_HEADLESS_H

#include <functional>

#include <imgui.h>

struct HeadlessImGui {
    ImGuiContext *ctx = nullptr;

    HeadlessImGui() {
        ctx = ImGui::CreateContext();
        ImGuiIO &io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.DisplaySize = ImVec2(1280, 800);
        io.DeltaTime = 1.0f / 60.0f;
        build_atlas();
    }
    ~HeadlessImGui() { ImGui::DestroyContext(ctx); }
    HeadlessImGui(const HeadlessImGui &) = delete;
    HeadlessImGui &operator=(const HeadlessImGui &) = delete;

    static void build_atlas() {
        unsigned char *px = nullptr;
        int w = 0, h = 0;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    }

    // One frame whose body runs inside a full-screen window.
    void frame(const std::function<void()> &body) {
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("##test", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
        body();
        ImGui::End();
        ImGui::Render();
    }

    // A click at p: a move on one frame, down on the next, up on the third; body runs in each.
    void click(ImVec2 p, const std::function<void()> &body) {
        ImGuiIO &io = ImGui::GetIO();
        io.MousePos = p;
        frame(body);
        io.MouseDown[0] = true;
        frame(body);
        io.MouseDown[0] = false;
        frame(body);
    }
};

#endif
