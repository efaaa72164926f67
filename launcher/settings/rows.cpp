// The row widgets every settings section is built from: a right-aligned label with its help text
// and a control that ends at the right edge, at least 150 px wide.
#include <algorithm>
#include <cstring>

#include "frame/frame.h"
#include "settings.h"
#include "ui_compat.h"

using namespace theme_role;

namespace {

constexpr float kMinControl = 150.0f;

struct LabelHelp {
    const char *label, *help;
};
// The keys are untranslated and must equal the text given to row_label_right byte for byte; a
// label without an entry gets no tooltip.
constexpr LabelHelp kLabelHelp[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync", "Synchronize presentation with the display to reduce tearing. This does not increase game "
              "simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution",
     "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language",
     "Select the launcher interface language. The game's own language may be selected separately."},
};

// Measures the translated text, since that is what gets drawn; null and empty text count as 0 px.
float text_w(const char *s) { return (s && *s) ? ImGui::CalcTextSize(T(s)).x : 0.0f; }

} // namespace

// Call it with the cursor at the start of the row, before the label is drawn, because the free
// room is measured from there. With 8 px padding and a 30 px arrow, a widest choice of 300 gives
// 346; in a 400 px row with an 80 px label and a 12 px gap only 308 remain, so 308 is returned.
float settings_control_width(float widest, float label_w, bool combo, const LauncherTheme &theme) {
    const ImGuiStyle &st = ImGui::GetStyle();
    float natural = widest + 2.0f * st.FramePadding.x + (combo ? ImGui::GetFrameHeight() : 0.0f);
    natural = std::max(natural, kMinControl);
    const float room = ImGui::GetContentRegionAvail().x - label_w - gap_label(theme);
    return room < natural ? std::max(room, kMinControl) : natural;
}

void row_label_right(const char *label, const LauncherTheme &theme, float control_width) {
    ImGui::AlignTextToFramePadding();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::TextUnformatted(T(label));
    ImGui::PopStyleColor();
    if (ImGui::IsItemHovered()) {
        for (const LabelHelp &h : kLabelHelp)
            if (std::strcmp(h.label, label) == 0) {
                ImGui::BeginTooltip();
                ImGui::TextUnformatted(T(h.help));
                ImGui::EndTooltip();
                break;
            }
    }
    // Zero spacing puts the cursor right at the label's end, so avail counts everything up to the
    // right edge. With 500 px left and a 150 px control the cursor moves 350; when the control
    // does not fit, the gap wins and the control runs past the edge.
    ImGui::SameLine(0.0f, 0.0f);
    const float avail = ImGui::GetContentRegionAvail().x;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(gap_label(theme), avail - control_width));
}

int settings_combo_row(const char *label, const LauncherTheme &theme, const char *id,
                       const SettingsChoice *choices, int count, int current) {
    count = std::max(count, 0);
    const char *preview = "";
    float widest = 0.0f;
    for (int i = 0; i < count; ++i) {
        if (!*preview && choices[i].value == current && choices[i].label) preview = choices[i].label;
        widest = std::max(widest, text_w(choices[i].label));
    }
    const float width = settings_control_width(widest, text_w(label), true, theme);
    row_label_right(label, theme, width);
    ImGui::SetNextItemWidth(width);
    int result = current;
    if (ImGui::BeginCombo(id, *preview ? T(preview) : "")) {
        for (int i = 0; i < count; ++i) {
            const char *l = choices[i].label ? choices[i].label : "";
            // The index keeps the ids apart when two choices share a label.
            ImGui::PushID(i);
            if (ImGui::Selectable(T(l), choices[i].value == current)) result = choices[i].value;
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    return result;
}

// Folds one label after another into a running maximum, so the caller must set the float before
// the first call; a null user is ignored.
void settings_measure_label(const char *text, void *user) {
    float *widest = static_cast<float *>(user);
    if (widest) *widest = std::max(*widest, text_w(text));
}

// Measures all three labels, not just the chosen one, so the width stays put when the setting
// changes.
float vsync_combo_w(const LauncherTheme &theme) {
    const float widest = std::max({text_w("Off"), text_w("On"), text_w("Adaptive")});
    return settings_control_width(widest, text_w("VSync"), true, theme);
}
