// The ImGui renderer of the menu model without any window or GL: an ImGui context of the test's
// own with its font atlas built, the display size and frame time set here, frames run by hand
// and the pointer fed through io.MousePos and io.MouseDown. Sizes are worked by hand from the
// layout's numbers (margin 48, at most 780 x 680, two panes from 640; the large layout's scale).
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "game_menu.h"
#include "launcher_theme.h"
#include "runtime_ui.h"
#include "runtime_ui_internal.h"
#include "runtime_ui_render.h"

namespace {

// A small client: values by key, a text that starts unset, and what was committed.
struct Client {
    std::map<std::string, int> values{{"v.toggle", 0}, {"v.range", 5}};
    std::string text;
    bool has_text = false;
    std::vector<std::string> commits;
};

int get_value(void *user, const MorvekRuntimeUiItem *item, int *out) {
    auto &v = static_cast<Client *>(user)->values;
    const auto it = v.find(item->key);
    if (it == v.end()) return 0;
    *out = it->second;
    return 1;
}
int set_value(void *user, const MorvekRuntimeUiItem *item, int value) {
    static_cast<Client *>(user)->values[item->key] = value;
    return 1;
}
int get_text(void *user, const MorvekRuntimeUiItem *, char *buffer, size_t capacity) {
    const Client *c = static_cast<Client *>(user);
    if (!c->has_text) return 0;
    std::snprintf(buffer, capacity, "%s", c->text.c_str());
    return 1;
}
int set_text(void *user, const MorvekRuntimeUiItem *, const char *text) {
    Client *c = static_cast<Client *>(user);
    c->commits.push_back(text);
    c->text = text;
    c->has_text = true;
    return 1;
}

MorvekRuntimeUiItem s_items[] = {
    {"v.toggle", "Video", "Smooth", nullptr, MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"v.range", "Video", "Level", nullptr, MORVEK_RUNTIME_UI_RANGE, 0, 10, 1, nullptr, 0, nullptr},
    {"v.name", "Video", "Name", nullptr, MORVEK_RUNTIME_UI_TEXT, 0, 0, 0, nullptr, 0, nullptr},
    {"a.mute", "Audio", "Mute", nullptr, MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"s.one", "System", "One", nullptr, MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
    {"e.one", "Extra", "Two", nullptr, MORVEK_RUNTIME_UI_TOGGLE, 0, 1, 1, nullptr, 0, nullptr},
};

constexpr int kEnter = 1, kEscape = 2;

class MenuImgui : public ::testing::Test {
  protected:
    Client client;
    MorvekRuntimeUi *ui = nullptr;
    ImGuiContext *ctx = nullptr;

    void make(u32 layout_flags = 0) {
        MorvekRuntimeUiDesc d{};
        d.title = "Game menu";
        d.items = s_items;
        d.item_count = std::size(s_items);
        d.user = &client;
        d.get_value = get_value;
        d.set_value = set_value;
        d.get_text = get_text;
        d.set_text = set_text;
        d.theme = "psx";
        d.layout_flags = layout_flags;
        ui = morvek_runtime_ui_create(&d);
        ASSERT_NE(ui, nullptr);
    }
    void display(float w, float h) {
        if (!ctx) {
            ctx = ImGui::CreateContext();
            ImGuiIO &io = ImGui::GetIO();
            io.IniFilename = nullptr;
            unsigned char *pixels = nullptr;
            int pw = 0, ph = 0;
            io.Fonts->GetTexDataAsRGBA32(&pixels, &pw, &ph);
            io.KeyMap[ImGuiKey_Enter] = kEnter;
            io.KeyMap[ImGuiKey_Escape] = kEscape;
            io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
        }
        ImGui::GetIO().DisplaySize = ImVec2(w, h);
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
    }
    void TearDown() override {
        if (ctx) ImGui::DestroyContext(ctx);
        morvek_runtime_ui_destroy(ui);
    }
    void frame() {
        ImGui::NewFrame();
        morvek_runtime_ui_render_imgui(ui);
        ImGui::Render();
    }
    // An active window whose name holds part (child windows carry their parent's name).
    ImGuiWindow *window(const char *part) {
        for (ImGuiWindow *w : GImGui->Windows)
            if (w->Active && std::strstr(w->Name, part)) return w;
        return nullptr;
    }
    void mouse(float x, float y, bool down) {
        ImGui::GetIO().MousePos = ImVec2(x, y);
        ImGui::GetIO().MouseDown[0] = down;
    }
    void click(float x, float y) {
        mouse(x, y, false);
        frame();
        mouse(x, y, true);
        frame();
        mouse(x, y, false);
        frame();
    }
    void key(int index) {
        ImGui::GetIO().KeysDown[index] = true;
        frame();
        ImGui::GetIO().KeysDown[index] = false;
        frame();
    }
    // The rows of the one-pane page by hovering down its middle (hovering selects a row): each
    // row's top is where the selection moves to it; the rows here are all one height.
    std::vector<float> row_centres() {
        ImGuiWindow *content = window("##content");
        if (!content) return {};
        const int count = morvek_runtime_ui_page_entry_count(ui);
        runtime_ui_select_row(ui, count - 1);
        std::vector<float> tops;
        int last = count - 1;
        const float x = content->WorkRect.Min.x + 60.0f;
        for (float y = content->WorkRect.Min.y; y < content->WorkRect.Max.y; y += 1.0f) {
            mouse(x, y, false);
            frame();
            const int row = runtime_ui_selected_row(ui);
            if (row != last && row == static_cast<int>(tops.size())) tops.push_back(y);
            last = row;
        }
        mouse(-FLT_MAX, -FLT_MAX, false);
        std::vector<float> centres;
        if (tops.size() < 2) return centres;
        const float pitch = tops[1] - tops[0];
        for (const float top : tops)
            centres.push_back(top + pitch * 0.5f);
        return centres;
    }
    // The text the frame drew, through ImGui's log.
    std::string drawn_text() {
        ImGui::NewFrame();
        ImGui::LogToClipboard(); // 1.86 keeps a buffer log only for its own clipboard use
        morvek_runtime_ui_render_imgui(ui);
        ImGui::LogFinish();
        ImGui::Render();
        const char *text = ImGui::GetClipboardText();
        return text ? text : "";
    }
};

TEST_F(MenuImgui, CompactWindowSizeAndPanesFollowTheDisplay) {
    make();
    morvek_runtime_ui_open(ui);
    display(700, 500);
    frame();
    ImGuiWindow *w = window("##morvek-runtime-ui");
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->Size.x, 652.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 452.0f);
    EXPECT_FLOAT_EQ(w->Pos.x, 24.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 24.0f);
    ImGuiWindow *sections = window("##sections");
    ASSERT_NE(sections, nullptr);
    EXPECT_FLOAT_EQ(sections->Size.x, 190.0f);
    EXPECT_NE(window("##items"), nullptr);
    EXPECT_EQ(window("##content"), nullptr);

    display(620, 500); // 572 wide: under the two-pane threshold
    frame();
    EXPECT_FLOAT_EQ(window("##morvek-runtime-ui")->Size.x, 572.0f);
    EXPECT_NE(window("##content"), nullptr);
    EXPECT_EQ(window("##sections"), nullptr);
    EXPECT_EQ(window("##items"), nullptr);

    display(1920, 1080); // capped at 780 x 680, still centred
    frame();
    w = window("##morvek-runtime-ui");
    EXPECT_FLOAT_EQ(w->Size.x, 780.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 680.0f);
    EXPECT_FLOAT_EQ(w->Pos.x, 570.0f);
    EXPECT_FLOAT_EQ(w->Pos.y, 200.0f);
}

// At the 780-wide compact size, with a font large enough that the hint and a status together
// overflow it, both end before "Resume": the status is cut to "..." where the room ends. Positions
// are the drawn vertices of the footer: the button's fill, the status's glyphs in the highlight.
TEST_F(MenuImgui, TheFooterTextsStopBeforeResume) {
    make();
    morvek_runtime_ui_open(ui);
    display(1920, 1080);
    ImGui::GetIO().FontGlobalScale = 1.2f;
    const char *status = "Applies after a quick restart on close";
    morvek_runtime_ui_set_status(ui, status);
    frame();
    ImGuiWindow *w = window("##morvek-runtime-ui");
    ASSERT_NE(w, nullptr);
    ASSERT_FLOAT_EQ(w->Size.x, 780.0f);
    const LauncherTheme t = launcher_theme_by_name("psx");
    const ImU32 button =
        ImGui::ColorConvertFloat4ToU32(ImVec4(t.button.r, t.button.g, t.button.b, t.button.a));
    const ImU32 highlight =
        ImGui::ColorConvertFloat4ToU32(ImVec4(t.highlight.r, t.highlight.g, t.highlight.b, t.highlight.a));
    const ImU32 dim =
        ImGui::ColorConvertFloat4ToU32(ImVec4(t.text_dim.r, t.text_dim.g, t.text_dim.b, t.text_dim.a));
    const float footer = w->Pos.y + w->Size.y - 2.0f * ImGui::GetFrameHeight();
    float resume_left = FLT_MAX, status_right = -1.0f, hint_right = -1.0f;
    const ImDrawData *dd = ImGui::GetDrawData();
    for (int l = 0; l < dd->CmdListsCount; ++l)
        for (const ImDrawVert &v : dd->CmdLists[l]->VtxBuffer) {
            if (v.pos.y < footer) continue;
            if (v.col == button) resume_left = std::min(resume_left, v.pos.x);
            if (v.col == highlight) status_right = std::max(status_right, v.pos.x);
            if (v.col == dim) hint_right = std::max(hint_right, v.pos.x);
        }
    ASSERT_LT(resume_left, w->Pos.x + w->Size.x) << "no Resume button in the footer";
    ASSERT_GT(status_right, 0.0f) << "no status drawn: " << drawn_text();
    EXPECT_LE(hint_right, resume_left);
    EXPECT_LE(status_right, resume_left) << "the status runs under Resume";
    const std::string text = drawn_text();
    EXPECT_NE(text.find("Applies after"), std::string::npos) << text;
    EXPECT_EQ(text.find(status), std::string::npos) << "drawn whole: " << text;
    EXPECT_NE(text.find("..."), std::string::npos) << text;
}

TEST_F(MenuImgui, LargeLayoutScalesItsMetrics) {
    make(1);
    morvek_runtime_ui_open(ui);
    display(1920, 1080);
    frame();
    ImGuiWindow *w = window("##morvek-runtime-ui");
    ASSERT_NE(w, nullptr);
    // margin 2 x max(20, 27) = 54; no cap beyond the display.
    EXPECT_FLOAT_EQ(w->Size.x, 1866.0f);
    EXPECT_FLOAT_EQ(w->Size.y, 1026.0f);
    ImGuiWindow *sections = window("##sections");
    ASSERT_NE(sections, nullptr);
    EXPECT_EQ(sections->Size.x, std::floor(0.2f * 1866.0f)); // ImGui floors a child's size
    // Rows of 92 (0.085 x 1080 = 91.8 raised to 92) a scaled spacing of 8 x 92 / 44 apart: hovering
    // down the list makes each section current in turn.
    std::vector<float> starts;
    int last = -1;
    const float x = (sections->WorkRect.Min.x + sections->WorkRect.Max.x) * 0.5f;
    for (float y = sections->WorkRect.Min.y; y < sections->WorkRect.Max.y; y += 1.0f) {
        mouse(x, y, false);
        frame();
        const int s = runtime_ui_current_section(ui);
        if (s != last && ImGui::GetIO().WantCaptureMouse) {
            starts.push_back(y);
            last = s;
        }
    }
    ASSERT_GE(starts.size(), 3u);
    EXPECT_NEAR(starts[2] - starts[1], 92.0f + 8.0f * 92.0f / 44.0f, 1.5f);
    EXPECT_EQ(runtime_ui_in_section(ui), 0); // hover mode keeps the in-section flag
}

TEST_F(MenuImgui, BackdropIsBlackAtTheDimmingAlpha) {
    make();
    morvek_runtime_ui_open(ui);
    display(700, 500);
    frame();
    ImDrawData *dd = ImGui::GetDrawData();
    ASSERT_GT(dd->CmdListsCount, 0);
    const ImDrawList *bg = dd->CmdLists[0];
    ASSERT_GE(bg->VtxBuffer.Size, 4);
    EXPECT_EQ(bg->VtxBuffer[0].col, IM_COL32(0, 0, 0, 150)); // round(0.5882 x 255), the model's default
    morvek_runtime_ui_set_backdrop(ui, 0.25f, 1.0f);
    frame();
    EXPECT_EQ(ImGui::GetDrawData()->CmdLists[0]->VtxBuffer[0].col, IM_COL32(0, 0, 0, 64));
}

TEST_F(MenuImgui, StatusCountdownFollowsTheFrameTime) {
    make();
    morvek_runtime_ui_open(ui);
    display(700, 500);
    for (const float dt : {1.0f / 60.0f, 1.0f / 30.0f}) {
        const int frames = dt < 0.02f ? 90 : 45;
        morvek_runtime_ui_set_status(ui, "Saved");
        ui->status_frames = 90;
        ui->status_accumulator = 0.0f;
        ImGui::GetIO().DeltaTime = dt;
        for (int i = 0; i < frames - 1; ++i)
            frame();
        int left = 0;
        runtime_ui_status(ui, &left, nullptr);
        EXPECT_GT(left, 0) << "dt " << dt;
        frame();
        runtime_ui_status(ui, &left, nullptr);
        EXPECT_EQ(left, 0) << "dt " << dt;
    }
}

TEST_F(MenuImgui, ClosedModelDrawsOnlyTheToast) {
    make();
    display(700, 500);
    frame();
    EXPECT_EQ(window("##morvek-runtime-ui-toast"), nullptr);
    morvek_runtime_ui_set_toast(ui, "Disc 2", "inserted");
    frame();
    frame(); // an auto-sized window places itself once it knows its size
    ImGuiWindow *toast = window("##morvek-runtime-ui-toast");
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(window("##morvek-runtime-ui"), toast); // the only menu window is the toast
    EXPECT_FLOAT_EQ(toast->Pos.y, 24.0f);
    EXPECT_NEAR(toast->Pos.x + toast->Size.x * 0.5f, 350.0f, 0.5f);
    EXPECT_EQ(ImGui::GetDrawData()->CmdListsCount, 1); // the toast's own: no backdrop
}

TEST_F(MenuImgui, ClicksSelectFlipAndStep) {
    make();
    morvek_runtime_ui_open(ui);
    display(620, 500);
    frame();
    ASSERT_EQ(morvek_runtime_ui_enter_section(ui, 0), 1);
    frame();
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    ImGuiWindow *content = window("##content");
    const float x = content->WorkRect.Min.x + 60.0f;

    click(x, rows[1]); // the range row: selected, not stepped
    EXPECT_EQ(runtime_ui_selected_row(ui), 1);
    EXPECT_EQ(client.values["v.range"], 5);

    click(x, rows[0]); // the toggle row flips
    EXPECT_EQ(runtime_ui_selected_row(ui), 0);
    EXPECT_EQ(client.values["v.toggle"], 1);

    // "+" is 38 wide, its right edge item_spacing (8) inside the row's.
    click(window("##content")->WorkRect.Max.x - 8.0f - 19.0f, rows[1]);
    EXPECT_EQ(client.values["v.range"], 6);
    EXPECT_EQ(runtime_ui_selected_row(ui), 1);
    click(window("##content")->WorkRect.Max.x - 8.0f - 38.0f - 6.0f - 19.0f, rows[1]); // "-"
    EXPECT_EQ(client.values["v.range"], 5);
}

TEST_F(MenuImgui, TextEntryCommitsOnEnterOnly) {
    make();
    morvek_runtime_ui_open(ui);
    display(620, 500);
    frame();
    ASSERT_EQ(morvek_runtime_ui_enter_section(ui, 0), 1);
    frame();
    const std::string shown = drawn_text();
    EXPECT_NE(shown.find("(not set)"), std::string::npos) << shown;
    const std::vector<float> rows = row_centres();
    ASSERT_EQ(rows.size(), 3u);
    const float x = window("##content")->WorkRect.Min.x + 60.0f;
    click(x, rows[2]);
    ASSERT_EQ(runtime_ui_text_entry(ui), 1);
    mouse(-FLT_MAX, -FLT_MAX, false);
    frame();
    frame(); // the field takes the focus
    for (const char c : std::string("Bob"))
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    frame();
    key(kEscape);
    EXPECT_EQ(runtime_ui_text_entry(ui), 0);
    EXPECT_TRUE(client.commits.empty());

    click(x, rows[2]);
    ASSERT_EQ(runtime_ui_text_entry(ui), 1);
    mouse(-FLT_MAX, -FLT_MAX, false);
    frame();
    frame();
    for (const char c : std::string("Ann"))
        ImGui::GetIO().AddInputCharacter(static_cast<unsigned>(c));
    frame();
    key(kEnter);
    EXPECT_EQ(runtime_ui_text_entry(ui), 0);
    ASSERT_EQ(client.commits.size(), 1u);
    EXPECT_EQ(client.commits[0], "Ann");
    EXPECT_NE(drawn_text().find("Ann"), std::string::npos);
}

TEST_F(MenuImgui, NothingWithoutAModelOrAContext) {
    make();
    morvek_runtime_ui_open(ui);
    morvek_runtime_ui_render_imgui(ui); // no context: nothing
    display(700, 500);
    ImGui::NewFrame();
    morvek_runtime_ui_render_imgui(nullptr);
    ImGui::Render();
    EXPECT_EQ(window("##morvek-runtime-ui"), nullptr);
}

} // namespace
