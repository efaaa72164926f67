// The Assist Tools page (the assist switch, whole-multiple fast-forward and the assist or host
// shortcut bindings) and the Credits page.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "controls.h"
#include "frame/frame.h"
#include "ui_compat.h"
#include "sdl_layer.h"
#include "widgets.h"

namespace {

// The value of settings.player_source that means a gamepad. binding_tables.cpp has its own copy,
// and the two must agree.
constexpr int kSourceGamepad = 2;

// A missing profile or id counts as no match, so callers need no null check of their own.
bool profile_is(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

// The text is drawn unformatted, so a percent sign in a description stays literal. A wrap position
// of 0 wraps at the edge of the content area.
void muted(const LauncherTheme &theme, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text_dim));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// Codes of 0 and below are unbound. A code for which the SDL layer has no name reads the same way,
// so the button never has an empty label.
const char *key_name(int code) {
    const char *name = code > 0 ? psx_sdl_scancode_name(code) : "";
    return name && *name ? name : "(unbound)";
}

// Controller page captures share capture_index and capture_pad with this page, so assist_capture
// must be tested too. Without it, capturing button 2 there would light up row 2 here.
bool capturing(const LauncherModel *m, int i, bool pad) {
    return m->capture_active && m->assist_capture && m->capture_index == i && (m->capture_pad != 0) == pad;
}

void assist_controls(LauncherModel *m, const LauncherTheme &theme) {
    const int count = m->game.assist_count;
    if (count <= 0) return;
    const bool tools = m->assist_tools;
    const bool psx = profile_is(m, "psx");
    const bool p1_pad = m->settings.player_source[0] == kSourceGamepad;
    // Profiles other than psx always get the controller column. For psx it needs Player 1 set to a
    // gamepad and that gamepad present, and the notes under the table explain which of the two is
    // lacking.
    const bool pad_column = !psx || (p1_pad && controls_player1_pad(m));

    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(theme)));
    ImGui::TextUnformatted(tools ? "ASSIST CONTROLS" : "HOST SHORTCUTS");
    ImGui::PopStyleColor();
    muted(theme, tools ? "Global controls; they only operate while Assist Tools is enabled."
                       : "Press a controller button or chord.");

    // Set while the rows are drawn and read after the table, so the Select note appears only when
    // some row shows such a binding.
    bool single_button = false;
    const ImGuiTableFlags flags = ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("assist_binds", pad_column ? 3 : 2, flags)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthFixed, 150.0f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthFixed, 180.0f);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthFixed, 180.0f);
        ImGui::TableHeadersRow();
        // At most 8 rows are drawn, even if the game reports more assists.
        for (int i = 0; i < count && i < 8; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const char *name = m->game.assist_names ? m->game.assist_names[i] : nullptr;
            ImGui::TextUnformatted(name ? name : "");
            ImGui::TableNextColumn();
            const char *key =
                capturing(m, i, false) ? "[ press a key... ]" : key_name(m->settings.assist_keys[i]);
            char id[48];
            std::snprintf(id, sizeof id, "assist_key_%d", i);
            // ImGui derives a widget's identity from its label. Both buttons of a row can read
            // "(unbound)", so each needs its own scope inside the row's id, which also keeps the
            // identity steady when the label turns into the prompt.
            ImGui::PushID("key");
            if (ImGui::Button(key, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 0);
            ImGui::PopID();
            lf_probe_last_item(id, key);
            if (pad_column) {
                ImGui::TableNextColumn();
                const int code = m->settings.assist_pads[i];
                char label[96], shown[112];
                settings_pad_label(code, label, sizeof label);
                // Under psx, codes 1 to 999 are single buttons that fire with Select held, so a
                // button labelled "X" is shown as "select + X". Other codes keep their label
                // unchanged.
                if (psx && code >= 1 && code <= 999) {
                    std::snprintf(shown, sizeof shown, "select + %s", label);
                    single_button = true;
                } else {
                    std::snprintf(shown, sizeof shown, "%s", label);
                }
                const char *text = capturing(m, i, true) ? "[ press a button... ]" : shown;
                std::snprintf(id, sizeof id, "assist_pad_%d", i);
                ImGui::PushID("pad");
                if (ImGui::Button(text, ImVec2(170, 0))) launcher_model_begin_assist_capture(m, i, 1);
                ImGui::PopID();
                lf_probe_last_item(id, text);
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // Stays null when there is nothing to explain, as when the column is shown and no
    // single-button shortcut is bound.
    const char *note = nullptr;
    if (psx && pad_column && single_button)
        note = "Single-button shortcuts fire with Select held; capture two buttons together for a chord "
               "without Select.";
    else if (!pad_column)
        note = !p1_pad ? "Controller shortcuts hidden: set Player 1's input source to a gamepad."
                       : "Controller shortcuts hidden: Player 1's gamepad is not connected.";
    if (note) {
        muted(theme, note);
        lf_probe_last_item("assist_note", note);
    }
    const char *reset = tools ? "Reset Assist Controls" : "Reset Host Shortcuts";
    if (ImGui::Button(reset)) launcher_model_reset_assist_bindings(m);
    lf_probe_last_item("assist_reset", reset);
    if (m->capture_active && m->assist_capture) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(theme)));
        ImGui::TextUnformatted("Listening... (Esc cancels, Backspace unbinds)");
        ImGui::PopStyleColor();
    }
}

} // namespace

void draw_assist_page(LauncherModel *m, const LauncherTheme &theme) {
    // Returns before the child window is opened, so the begin and end calls stay paired.
    if (!m) return;
    ui_begin_child("assist_tools_page", ImVec2(0, 0), UiChild_Border | UiChild_AutoResizeY);
    eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
    // The checkbox needs a bool while the model holds an int, so the value is copied in and
    // written back as 0 or 1 only on a click.
    bool on = m->assist_enabled != 0;
    if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->assist_enabled = on ? 1 : 0;
    ImGui::Dummy(ImVec2(0, 6));
    const char *desc = m->assist_description && *m->assist_description
                           ? m->assist_description
                           : "This optional host mode enables game-specific convenience features. The game "
                             "window should disclose when it is active.";
    muted(theme, desc);

    const int lo = m->game.ff_min, hi = m->game.ff_max;
    // The slider needs a real range: equal or reversed limits hide it, as does a divisor of 2 or
    // more.
    if (m->game.ff_divisor < 2 && lo < hi) {
        ImGui::Dummy(ImVec2(0, 8));
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(theme)));
        ImGui::TextUnformatted(T("FAST-FORWARD SPEED"));
        ImGui::PopStyleColor();
        muted(theme, "Target emulation speed while Fast-forward is held or latched.");
        ImGui::SetNextItemWidth(360);
        // ImGui lets a value typed into a slider pass its limits, so the result is clamped before
        // it is stored: with limits 2 and 8, a typed 20 becomes 8. The setting is written only
        // when the slider changes.
        int speed = m->settings.fast_forward_speed;
        if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, lo, hi, "%dx"))
            m->settings.fast_forward_speed = speed < lo ? lo : (speed > hi ? hi : speed);
        lf_probe_last_item("assist_ff_slider", "");
    }
    if (m->assist_controls) {
        ImGui::Dummy(ImVec2(0, 8));
        assist_controls(m, theme);
    }
    ui_end_child();
}

void draw_credits_page(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    ui_begin_child("credits_page", ImVec2(0, 0), UiChild_Border | UiChild_AutoResizeY);
    eyebrow_tracked(T("CREDITS"));
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme.text));
    ImGui::PushTextWrapPos(0.0f);
    // Null and empty credits both fall back to the placeholder, and the probe below receives the
    // same text as the screen.
    const char *text = m->credits_text && *m->credits_text ? m->credits_text
                                                           : "Credits have not been supplied for this title.";
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
    lf_probe_last_item("credits_text", text);
    ui_end_child();
}
