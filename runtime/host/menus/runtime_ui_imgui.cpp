// The ImGui renderer of the menu model, for the Game menu over OpenGL: the backdrop, one centred
// window with the section list and the current page (two panes when wide enough), the footer with
// the status and "Resume", and the toast. It keeps no state of its own between frames; it changes
// the model only through the model's functions, and advances the status countdown by the frame
// time. Compact layout for keys and gamepads; large for touch.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include <imgui.h>

#include "game_menu.h"
#include "launcher_theme.h"
#include "runtime_ui_render.h"
#include "ui_compat.h"

namespace {

ImVec4 colour(const LauncherColor &c, float alpha_scale = 1.0f) {
    return ImVec4(c.r, c.g, c.b, c.a * alpha_scale);
}

// Texts inside a row are placed, not laid out: the row's selectable already took the space.
void text_at(ImVec2 at, const ImVec4 &c, const char *text) {
    ImGui::SetCursorScreenPos(at);
    ImGui::TextColored(c, "%s", text);
}

// The text when it fits in width pixels of the current font, else its longest start that leaves
// room for "..." after it (blanks before it dropped, whole UTF-8 characters kept); "" when not even
// the dots fit.
std::string fitted(const char *text, float width) {
    if (ImGui::CalcTextSize(text).x <= width) return text;
    if (ImGui::CalcTextSize("...").x > width) return "";
    std::string out = text;
    while (!out.empty()) {
        // One character off the end: its continuation bytes, then its first.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80)
            out.pop_back();
        if (!out.empty()) out.pop_back();
        std::string trimmed = out;
        while (!trimmed.empty() && trimmed.back() == ' ')
            trimmed.pop_back();
        if (ImGui::CalcTextSize((trimmed + "...").c_str()).x <= width) return trimmed + "...";
    }
    return "...";
}

// The layout's numbers for one frame.
struct Layout {
    bool large;
    LauncherTheme t; // metrics scaled in the large layout
    float margin, max_w, max_h, two_pane_at;
};

Layout layout_for(const MorvekRuntimeUi *ui, float w, float h) {
    Layout l{};
    l.large = (runtime_ui_layout_flags(ui) & 1u) != 0;
    l.t = launcher_theme_by_name(runtime_ui_theme(ui));
    const float m = std::min(w, h);
    if (!l.large) {
        l.margin = 48.0f;
        l.max_w = 780.0f;
        l.max_h = 680.0f;
        l.two_pane_at = 640.0f;
        return l;
    }
    const float s = std::clamp(0.085f * m, 92.0f, 124.0f) / l.t.row_height;
    for (float *v : {&l.t.item_spacing, &l.t.text_inset, &l.t.window_padding, &l.t.frame_rounding,
                     &l.t.window_rounding, &l.t.row_height})
        *v *= s;
    l.margin = 2.0f * std::max(20.0f, 0.025f * m);
    l.max_w = w;
    l.max_h = h;
    l.two_pane_at = 900.0f;
    return l;
}

void draw_toast(const MorvekRuntimeUi *ui, const Layout &l, float w) {
    const LauncherTheme &t = l.t;
    const char *title = runtime_ui_toast_title(ui), *body = runtime_ui_toast_body(ui);
    ImGui::SetNextWindowPos(ImVec2(w * 0.5f, t.window_padding), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
    ImGui::SetNextWindowBgAlpha(runtime_ui_opacity(ui) * 0.92f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.window_padding, t.text_inset));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(t.highlight, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                   ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoFocusOnAppearing |
                                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##morvek-runtime-ui-toast", nullptr, flags)) {
        if (title[0]) ImGui::TextColored(colour(t.highlight), "%s", title);
        if (title[0] && body[0]) ImGui::Separator();
        if (body[0]) ImGui::TextUnformatted(body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

// Hover mode (two panes) keeps the in-section flag; click mode (one pane) enters on a click.
void section_list(MorvekRuntimeUi *ui, const Layout &l, bool hover_mode) {
    const int count = runtime_ui_section_count(ui), current = runtime_ui_current_section(ui);
    for (int i = 0; i < count; ++i) {
        ImGui::PushID(i);
        const bool clicked =
            ImGui::Selectable(runtime_ui_section_name(ui, i), i == current, 0, ImVec2(0.0f, l.t.row_height));
        const bool hovered = ImGui::IsItemHovered();
        ImGui::PopID();
        if (clicked && !hover_mode) {
            morvek_runtime_ui_enter_section(ui, i);
            return;
        }
        if ((clicked || hovered) && i != current) {
            runtime_ui_select_section(ui, i);
            return; // the list changed under the loop
        }
    }
}

void value_text(const MorvekRuntimeUi *ui, const MorvekRuntimeUiItem *item, char *out, size_t capacity) {
    out[0] = '\0';
    if (item->kind == MORVEK_RUNTIME_UI_TEXT) {
        morvek_runtime_ui_current_text(ui, item, out, capacity);
        if (!out[0]) std::snprintf(out, capacity, "%s", "(not set)");
        return;
    }
    if (item->kind == MORVEK_RUNTIME_UI_ACTION) {
        std::snprintf(out, capacity, "%s", "OPEN");
        return;
    }
    int v = 0;
    if (!morvek_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, capacity, "%s", "Unavailable");
        return;
    }
    if (item->kind == MORVEK_RUNTIME_UI_TOGGLE) {
        std::snprintf(out, capacity, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == MORVEK_RUNTIME_UI_CHOICE && item->choices) {
        const char *text = nullptr;
        for (size_t k = 0; k < item->choice_count && !text; ++k) {
            const i64 cv = item->values ? item->values[k] : static_cast<i64>(item->min) + static_cast<i64>(k);
            if (cv == v) text = item->choices[k];
        }
        std::snprintf(out, capacity, "%s", text ? text : "Unavailable");
        return;
    }
    if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0)
        std::snprintf(out, capacity, "%.2fx", v / 100.0);
    else
        std::snprintf(out, capacity, "%d", v);
}

// One item row; false when the row's click changed the page (drawing stops for this frame).
bool item_row(MorvekRuntimeUi *ui, const Layout &l, const MorvekRuntimeUiItem *item, int row) {
    const LauncherTheme &t = l.t;
    const bool enabled = morvek_runtime_ui_item_enabled(ui, item) != 0;
    const bool selected = runtime_ui_in_section(ui) && runtime_ui_selected_row(ui) == row;
    const bool range = item->kind == MORVEK_RUNTIME_UI_RANGE,
               text_item = item->kind == MORVEK_RUNTIME_UI_TEXT;
    const bool has_help = item->help && item->help[0];
    char value[128];
    value_text(ui, item, value, sizeof value);

    if (!enabled) ImGui::BeginDisabled();
    const float row_h = t.row_height + (has_help ? t.item_spacing : 0.0f);
    const ImVec2 top_left = ImGui::GetCursorScreenPos();
    const float row_w = ImGui::GetContentRegionAvail().x, right = top_left.x + row_w;
    const bool clicked = ImGui::Selectable("##setting", selected,
                                           range || text_item ? kUiSelectableAllowOverlap : 0,
                                           ImVec2(0.0f, row_h));
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 after = ImGui::GetCursorScreenPos();

    const float bw = l.large ? std::max(76.0f, 0.9f * row_h) : 38.0f, gap = l.large ? 12.0f : 6.0f;
    const float area = range ? gap + 2.0f * bw + t.item_spacing : 0.0f;
    const float field_h =
        l.large ? std::max(0.72f * row_h, ImGui::GetFrameHeight()) : ImGui::GetFrameHeight();
    const float line_h = ImGui::GetTextLineHeight();
    const ImVec2 label_at(top_left.x + t.text_inset, top_left.y + t.item_spacing);
    text_at(label_at, enabled ? colour(t.text) : colour(t.text_dim, 0.65f), item->label);
    const bool editing = text_item && selected && runtime_ui_text_entry(ui);
    if (!editing) {
        const float vw = ImGui::CalcTextSize(value).x;
        text_at(ImVec2(right - t.text_inset - area - vw, label_at.y),
                selected && enabled ? colour(t.highlight) : colour(t.text_dim), value);
    }
    if (has_help) text_at(ImVec2(label_at.x, label_at.y + line_h + 2.0f), colour(t.text_dim), item->help);

    bool changed_page = false;
    if (editing) {
        size_t capacity = 0;
        char *buffer = runtime_ui_edit_buffer(ui, &capacity);
        const float fw = l.large ? std::clamp(0.42f * row_w, 240.0f, 520.0f) : 200.0f;
        ImGui::SetCursorScreenPos(ImVec2(right - t.text_inset - fw, top_left.y + (row_h - field_h) * 0.5f));
        ImGui::SetNextItemWidth(fw);
        if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
        if (l.large)
            ImGui::PushStyleVar(ImGuiStyleVar_FramePadding,
                                ImVec2(ImGui::GetStyle().FramePadding.x, (field_h - line_h) * 0.5f));
        const bool entered =
            ImGui::InputText("##edit", buffer, capacity,
                             ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue);
        if (l.large) ImGui::PopStyleVar();
        if (entered) {
            morvek_runtime_ui_commit_text(ui, item, buffer);
            runtime_ui_end_text_entry(ui);
        } else if (ImGui::IsItemDeactivated()) {
            runtime_ui_end_text_entry(ui); // Escape, or another item took the focus
        }
    }
    if (range && enabled) {
        const float x_plus = right - t.item_spacing - bw, x_minus = x_plus - gap - bw;
        const float y = top_left.y + (row_h - field_h) * 0.5f;
        ImGui::SetCursorScreenPos(ImVec2(x_minus, y));
        if (ImGui::Button("-", ImVec2(bw, field_h))) {
            runtime_ui_select_row(ui, row);
            morvek_runtime_ui_adjust_current(ui, -1, 1, 0);
        }
        ImGui::SetCursorScreenPos(ImVec2(x_plus, y));
        if (ImGui::Button("+", ImVec2(bw, field_h))) {
            runtime_ui_select_row(ui, row);
            morvek_runtime_ui_adjust_current(ui, 1, 1, 0);
        }
    }
    ImGui::SetCursorScreenPos(after);
    if (!enabled) ImGui::EndDisabled();

    if (clicked) {
        runtime_ui_select_row(ui, row);
        if (!range) morvek_runtime_ui_adjust_current(ui, 1, 1, 0);
        changed_page = !morvek_runtime_ui_is_open(ui);
    } else if (hovered && !selected) {
        runtime_ui_select_row(ui, row);
    }
    return !changed_page;
}

void page_rows(MorvekRuntimeUi *ui, const Layout &l) {
    const int count = morvek_runtime_ui_page_entry_count(ui);
    char name[128], label[160];
    for (int row = 0; row < count; ++row) {
        const MorvekRuntimeUiItem *item = morvek_runtime_ui_page_entry(ui, row, name, sizeof name);
        ImGui::PushID(row);
        bool go_on = true;
        if (!item && name[0]) {
            std::snprintf(label, sizeof label, "%s  >", name);
            const bool selected = runtime_ui_in_section(ui) && runtime_ui_selected_row(ui) == row;
            const bool clicked = ImGui::Selectable(label, selected, 0, ImVec2(0.0f, l.t.row_height));
            if (clicked) {
                runtime_ui_select_row(ui, row);
                go_on = !morvek_runtime_ui_enter_folder(ui, row);
            } else if (ImGui::IsItemHovered() && !selected) {
                runtime_ui_select_row(ui, row);
            }
        } else if (item) {
            go_on = item_row(ui, l, item, row);
        }
        ImGui::PopID();
        if (!go_on) return;
    }
}

void page(MorvekRuntimeUi *ui, const Layout &l, bool in_single_pane) {
    if (runtime_ui_folder_path(ui)[0] || in_single_pane) {
        if (ImGui::SmallButton("< Back")) {
            if (!morvek_runtime_ui_leave_folder(ui) && in_single_pane) morvek_runtime_ui_leave_section(ui);
            return;
        }
    }
    char title[256];
    morvek_runtime_ui_page_title(ui, title, sizeof title);
    if (in_single_pane)
        ImGui::TextUnformatted(title);
    else
        ImGui::TextColored(colour(l.t.highlight), "%s", title);
    ImGui::Separator();
    page_rows(ui, l);
}

void draw_menu(MorvekRuntimeUi *ui, const Layout &l, float w, float h) {
    const LauncherTheme &t = l.t;
    ImGuiIO &io = ImGui::GetIO();
    const float m = std::min(w, h);

    const int dim_alpha = static_cast<int>(std::lround(runtime_ui_dim(ui) * 255.0f));
    ImGui::GetBackgroundDrawList()->AddRectFilled(ImVec2(0.0f, 0.0f), ImVec2(w, h),
                                                  IM_COL32(0, 0, 0, dim_alpha));

    const ImVec2 size(std::min(w - l.margin, l.max_w), std::min(h - l.margin, l.max_h));
    ImGui::SetNextWindowPos(ImVec2(w * 0.5f, h * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(size, ImGuiCond_Always);

    const ImGuiStyle &style = ImGui::GetStyle();
    const float scrollbar = l.large ? std::max(30.0f, 1.5f * t.window_padding) : style.ScrollbarSize;
    const float grab = l.large ? std::max(30.0f, 1.5f * t.window_padding) : style.GrabMinSize;
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, t.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, t.frame_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, t.frame_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(t.window_padding, t.window_padding));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(t.item_spacing, t.item_spacing));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scrollbar);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    const float opacity = runtime_ui_opacity(ui);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colour(t.window_bg, 0.98f * opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, colour(t.panel, 0.96f * opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, colour(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(t.header));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(t.hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(t.accent_active));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(t.button));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(t.header));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(t.accent_active));

    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize |
                             ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoScrollbar |
                             ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings;
    if (!runtime_ui_text_entry(ui)) flags |= ImGuiWindowFlags_NoNavInputs;
    if (ImGui::Begin("##morvek-runtime-ui", nullptr, flags)) {
        if (l.large) {
            ImGui::SetWindowFontScale(1.0f);
            const float base = ImGui::GetFontSize(); // font size x font scale x global scale, window scale 1
            ImGui::SetWindowFontScale(std::clamp(std::clamp(0.036f * m, 34.0f, 48.0f) / base, 1.0f, 4.0f));
        }
        // Header.
        ImGui::TextColored(colour(t.highlight), "%s", runtime_ui_title(ui));
        const char *subtitle = runtime_ui_subtitle(ui);
        if (subtitle[0]) {
            ImGui::SameLine(ImGui::GetWindowWidth() - t.window_padding - ImGui::CalcTextSize(subtitle).x);
            ImGui::TextDisabled("%s", subtitle);
        }
        ImGui::Separator();

        const float button_h = l.large ? std::max(0.82f * t.row_height, ImGui::GetFrameHeight()) : 0.0f;
        const float footer = l.large ? 2.0f * t.item_spacing + button_h
                                     : ImGui::GetTextLineHeightWithSpacing() + t.window_padding + 2.0f;
        const float body_h = std::max(1.0f, ImGui::GetContentRegionAvail().y - footer);
        const float window_w = ImGui::GetWindowWidth();
        if (window_w >= l.two_pane_at) {
            const float sections_w = l.large ? std::clamp(0.2f * window_w, 280.0f, 520.0f) : 190.0f;
            if (ImGui::BeginChild("##sections", ImVec2(sections_w, body_h), true, 0))
                section_list(ui, l, true);
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0.0f, body_h), true, 0)) page(ui, l, false);
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0.0f, body_h), true, 0)) {
                if (runtime_ui_in_section(ui))
                    page(ui, l, true);
                else
                    section_list(ui, l, false);
            }
            ImGui::EndChild();
        }

        // Footer: the hint, then the status, each in the room left before "Resume".
        ImGui::Separator();
        float resume_w = 2.0f * t.window_padding + ImGui::CalcTextSize("Resume").x;
        if (l.large) resume_w = std::max(resume_w, 320.0f);
        const float resume_x = ImGui::GetWindowContentRegionMax().x - resume_w;
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        char hint[192];
        if (l.large)
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        else
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          runtime_ui_confirm_label(ui), runtime_ui_back_label(ui));
        ImGui::TextDisabled("%s", fitted(hint, resume_x - gap - ImGui::GetCursorPosX()).c_str());
        int frames = 0;
        const char *status = runtime_ui_status(ui, &frames, nullptr);
        if (frames > 0) {
            ImGui::SameLine();
            const std::string shown = fitted(status, resume_x - gap - ImGui::GetCursorPosX());
            if (!shown.empty()) ImGui::TextColored(colour(t.highlight), "%s", shown.c_str());
            runtime_ui_advance_status(ui, static_cast<double>(io.DeltaTime) * 60.0);
        }
        ImGui::SameLine(resume_x);
        if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) morvek_runtime_ui_close(ui);
    }
    ImGui::End();
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(7);
}

} // namespace

extern "C" void morvek_runtime_ui_render_imgui(MorvekRuntimeUi *ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    const ImGuiIO &io = ImGui::GetIO();
    const float w = io.DisplaySize.x, h = io.DisplaySize.y;
    if (w <= 0.0f || h <= 0.0f) return;
    const Layout l = layout_for(ui, w, h);
    if (morvek_runtime_ui_is_open(ui)) draw_menu(ui, l, w, h);
    if (morvek_runtime_ui_toast_visible(ui)) draw_toast(ui, l, w);
}
