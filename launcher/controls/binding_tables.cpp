// The PlayStation binding tables of the controller page: the gamepad table and the keyboard table
// with its Primary and Alternate slots, duplicate marks, right-click unbind and capture prompts.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "controls.h"
#include "frame/frame.h"
#include "launcher_binds.h"
#include "launcher_platform.h"
#include "sdl_layer.h"
#include "widgets.h"

namespace {

// The PlayStation tables lay these out as 3 columns of 8. With two key slots per button they make
// the 48 labels searched for duplicates.
constexpr int kButtons = 24;
// Seconds, added to ImGui::GetTime() to give the moment the saved note disappears.
constexpr float kSaveShown = 2.5f;
constexpr int kSourceGamepad = 2;

// End times of the two saved notes, one per table, so saving the keyboard profile does not
// announce a gamepad save. They start at 0, which counts as already expired.
double s_profile_saved_until = 0, s_kb_profile_saved_until = 0;

// Returns "?" for an index out of range, a missing profile or a missing name, so callers may pass
// capture_index or a layout entry without checking it first.
const char *button_name(const LauncherModel *m, int b) {
    if (b < 0 || b >= kButtons || !m->profile || !m->profile->pad_buttons ||
        b >= m->profile->pad_button_count)
        return "?";
    return m->profile->pad_buttons[b] ? m->profile->pad_buttons[b] : "?";
}

const char *or_unbound(const char *label) { return label && *label ? label : "(unbound)"; }

// The widest button name plus 20 pixels, but at least 90, so the bindings line up whatever names
// the profile uses.
float label_width(const LauncherModel *m) {
    float w = 0;
    for (int b = 0; b < kButtons; ++b)
        w = std::max(w, ImGui::CalcTextSize(button_name(m, b)).x);
    return std::max(90.0f, w + 20);
}

// Pads after the name so that the next widget starts at the same x in each row: a name 30 wide in
// a width of 90 leaves a gap of 60. The gap never drops below 6, even for a name that fills the
// width.
void name_cell(const LauncherModel *m, const LauncherTheme &t, int b, float w) {
    const char *name = button_name(m, b);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(t.text_dim));
    ImGui::TextUnformatted(name);
    ImGui::PopStyleColor();
    ImGui::SameLine(0, std::max(6.0f, w - ImGui::CalcTextSize(name).x));
}

void heading(const LauncherTheme &t, const char *title, int player) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(t)));
    ImGui::Text("%s - PLAYER %d", title, player);
    ImGui::PopStyleColor();
}

void warning(const LauncherTheme &t, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::warning(t)));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// Assist shortcut captures use the same index and pad fields, so they are excluded here. Otherwise
// capturing shortcut 3 would also mark button 3 in these tables.
bool capturing(const LauncherModel *m, int b, bool pad) {
    return m->capture_active && !m->assist_capture && m->capture_index == b && (m->capture_pad != 0) == pad;
}

// A capture begun while the player's pad is held first waits for it to come to rest.
void wait_if_held(LauncherModel *m, int index) {
    u32 pad = 0;
    if (m->capture_active && controls_player_pad(m, index, &pad) && !launcher_input_gamepad_at_rest(pad))
        m->capture_wait_release = 1;
}

// Takes the player number counted from 1, as the launcher_binds calls do, while
// controls_player_pad wants the index from 0, hence the player - 1 below. The pad flag selects
// which profile is saved and which note is shown.
void save_row(LauncherModel *m, int player, bool pad) {
    if (ImGui::Button("Map All Bindings")) {
        // The capture has to begin first, because wait_if_held does nothing unless a capture is
        // active.
        launcher_model_begin_map_all(m);
        if (pad) wait_if_held(m, player - 1);
    }
    lf_probe_last_item("map_all", "Map All Bindings");
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) launcher_binds_reset_player(m, player);
    // Places the 120 pixel Save button flush with the right edge of the window content.
    ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - 120);
    if (ImGui::Button("Save Profile", ImVec2(120, 0))) {
        if (pad) {
            launcher_binds_save_psx_gamepad(m, player);
            s_profile_saved_until = ImGui::GetTime() + kSaveShown;
        } else {
            launcher_binds_save_psx_keyboard(m, player);
            s_kb_profile_saved_until = ImGui::GetTime() + kSaveShown;
        }
    }
}

void saved_note(const LauncherTheme &t, double until) {
    if (ImGui::GetTime() >= until) return;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(t)));
    ImGui::TextUnformatted("Input Profile Saved!");
    ImGui::PopStyleColor();
}

const char *map_all_tail(const LauncherModel *m) { return m->map_all_active ? " \xE2\x80\x94 Map All" : ""; }

void psx_pad_table(LauncherModel *m, const LauncherTheme &t, int index) {
    const int player = index + 1;
    heading(t, "GAMEPAD BINDINGS", player);
    ImGui::Spacing();
    const float w = label_width(m);
    if (ImGui::BeginTable("psx_pad_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w + 140 + 16);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 3; ++col) {
                // The table fills row by row but the order array is stored column by column, 8
                // entries to a column. Row 2 of column 1 therefore reads entry 1 * 8 + 2 = 10.
                const int b = kPsxGamepadBindOrder[col * 8 + row];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                name_cell(m, t, b, w);
                // Read once, because a click below can change the capture state. The push and pop
                // of the accent colour must both go by the same value, or ImGui's style stack
                // would become unbalanced.
                const bool cap = capturing(m, b, true);
                const char *text =
                    cap ? (m->capture_wait_release ? "[ release button... ]" : "[ press a button... ]")
                        : or_unbound(m->pad_labels[index][b]);
                if (cap) ImGui::PushStyleColor(ImGuiCol_Button, im_colour(t.accent));
                if (ImGui::Button(text, ImVec2(140, 0))) {
                    // Clicking one cell ends a Map All run. The wait flag is cleared before the
                    // new capture begins and wait_if_held may then set it again; clearing it
                    // afterwards would lose that wait, and the button still held could be taken as
                    // the new binding.
                    m->map_all_active = 0;
                    m->capture_wait_release = 0;
                    launcher_model_begin_pad_capture(m, b);
                    wait_if_held(m, index);
                }
                if (cap) ImGui::PopStyleColor();
                char id[24];
                std::snprintf(id, sizeof id, "pad_slot_%d", b);
                lf_probe_last_item(id, text);
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    save_row(m, player, true);
    // The prompt is for gamepad captures only; key and assist captures share the active flag and
    // have their own messages.
    if (m->capture_active && m->capture_pad && !m->assist_capture) {
        char prompt[160];
        if (m->capture_wait_release)
            std::snprintf(prompt, sizeof prompt, "Release Button (Esc cancels, Backspace unbinds)%s",
                          map_all_tail(m));
        else
            std::snprintf(prompt, sizeof prompt, "Map an input to %s (Esc cancels, Backspace unbinds)%s",
                          button_name(m, m->capture_index), map_all_tail(m));
        warning(t, prompt);
        lf_probe_last_item("bind_prompt", prompt);
    }
    saved_note(t, s_profile_saved_until);
}

// How many of the player's 48 key labels read text.
int uses_of(const LauncherModel *m, int index, const char *text) {
    // Slots are counted, not buttons: a button with the same key in both its slots already counts
    // 2.
    int n = 0;
    for (int k = 0; k < kButtons; ++k)
        n += !std::strcmp(m->key_labels[index][k], text) + !std::strcmp(m->alt_key_labels[index][k], text);
    return n;
}

// The other buttons bound to text, this very slot left out, joined into at most 160 bytes.
std::string also_bound(const LauncherModel *m, int index, int b, int slot, const char *text) {
    std::string out;
    for (int k = 0; k < kButtons; ++k) {
        // Only the slot being asked about is skipped. The same button's other slot still counts,
        // so a button can be listed as a duplicate of itself.
        const bool primary = !(k == b && slot == 0) && !std::strcmp(m->key_labels[index][k], text);
        const bool alternate = !(k == b && slot == 1) && !std::strcmp(m->alt_key_labels[index][k], text);
        if (!primary && !alternate) continue;
        // A button is named once even if both its slots match.
        const std::string next = (out.empty() ? "" : ", ") + std::string(button_name(m, k));
        // Names are added whole or not at all: with 150 bytes gathered, a further 10 would reach
        // 160 and end the list. The result therefore stays below 160 bytes, and names after the
        // first that does not fit are dropped too.
        if (out.size() + next.size() >= 160) break;
        out += next;
    }
    return out;
}

// Draws one of a button's two key slots, 0 for primary and 1 for alternate. The caller must
// already have pushed the button's id, since only the slot number is pushed here and it repeats
// for each button.
void key_slot(LauncherModel *m, const LauncherTheme &t, int index, int b, int slot) {
    ImGui::PushID(slot);
    const char *label = slot ? m->alt_key_labels[index][b] : m->key_labels[index][b];
    // An empty slot may hold either an empty string or the literal "(unbound)". Both must count as
    // unbound, or all the empty slots would be marked as duplicates of one another.
    const bool bound = label[0] && std::strcmp(label, "(unbound)") != 0;
    const bool cap = capturing(m, b, false) && m->capture_slot == slot;
    // uses_of counts this slot as well, so 2 means that one other slot has the same label.
    const bool dup = !cap && bound && uses_of(m, index, label) >= 2;
    const char *text = cap ? "[ press... ]" : (bound ? label : (slot ? "-" : "(unbound)"));
    // Counts the colours pushed, so that the single pop below matches whichever branch ran,
    // including none.
    int colours = 0;
    if (cap) {
        ImGui::PushStyleColor(ImGuiCol_Button, im_colour(t.accent));
        ++colours;
    } else if (dup || (!bound && slot)) {
        ImGui::PushStyleColor(ImGuiCol_Text, im_colour(dup ? theme_role::warning(t) : t.text_dim));
        ++colours;
    }
    if (ImGui::Button(text, ImVec2(112, 0))) {
        m->map_all_active = 0;
        launcher_model_begin_capture_slot(m, b, slot);
    }
    // Taken while the button is still ImGui's last item; the tooltip further down relies on this
    // saved value.
    const bool hovered = ImGui::IsItemHovered();
    // Right-click clears the slot on release, but not during a capture, and not when there is
    // nothing to clear. The player number passed on counts from 1.
    if (ImGui::IsItemHovered() && ImGui::IsMouseReleased(ImGuiMouseButton_Right) && !m->capture_active &&
        bound)
        launcher_binds_set_button_slot(m, index + 1, b, slot, 0);
    ImGui::PopStyleColor(colours);
    char id[24];
    std::snprintf(id, sizeof id, "key_slot_%d_%d", b, slot);
    // The joined string is a temporary that lives until the call returns, so its pointer is valid
    // only during the call.
    lf_probe_last_item(id, dup ? (std::string(text) + " [duplicate]").c_str() : text);
    if (hovered && !cap) {
        const char *which = slot ? "Alternate" : "Primary";
        // Empty unless the label is a duplicate, which selects the shorter tooltip.
        const std::string others = dup ? also_bound(m, index, b, slot, label) : "";
        if (!others.empty())
            ImGui::SetTooltip(
                "%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), right-click to "
                "clear",
                which, text, others.c_str());
        else
            ImGui::SetTooltip("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear",
                              which, text);
        lf_probe("bind_tooltip", ImVec2(0, 0), ImVec2(0, 0), others.c_str());
    }
    ImGui::PopID();
}

void psx_key_table(LauncherModel *m, const LauncherTheme &t, int index) {
    const int player = index + 1;
    heading(t, "KEYBOARD BINDINGS", player);
    ImGui::SameLine();
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(t.text_dim));
    ImGui::TextUnformatted("  (click to rebind, right-click to clear; yellow = bound more than once)");
    ImGui::PopStyleColor();
    ImGui::Spacing();
    const float w = label_width(m);
    if (ImGui::BeginTable("psx_key_binds", 3, ImGuiTableFlags_SizingFixedFit)) {
        // Each column holds the name, two 112 pixel slots, the gap of 6 between them and 16 of
        // padding.
        for (int c = 0; c < 3; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, w + 224 + 6 + 16);
        for (int row = 0; row < 8; ++row)
            for (int col = 0; col < 3; ++col) {
                // The same column-by-column lookup as in the gamepad table, so a button sits in
                // the same cell in both.
                const int b = kPsxGamepadBindOrder[col * 8 + row];
                ImGui::TableNextColumn();
                ImGui::PushID(b);
                name_cell(m, t, b, w);
                key_slot(m, t, index, b, 0);
                ImGui::SameLine(0, 6);
                key_slot(m, t, index, b, 1);
                ImGui::PopID();
            }
        ImGui::EndTable();
    }
    ImGui::Spacing();
    save_row(m, player, false);
    // A capture started from the gamepad table or the assist page must not show a keyboard prompt
    // here.
    if (m->capture_active && !m->capture_pad && !m->assist_capture) {
        char prompt[200];
        std::snprintf(prompt, sizeof prompt, "Map %s to %s (Esc cancels, Backspace unbinds)%s",
                      m->capture_slot == 1 ? "an alternate key / mouse button" : "a key",
                      button_name(m, m->capture_index), map_all_tail(m));
        warning(t, prompt);
        lf_probe_last_item("bind_prompt", prompt);
    }
    saved_note(t, s_kb_profile_saved_until);
}

// Index from 0 of the player being auto-mapped, or -1 for none. Only that player's table advances
// the run, so showing another player pauses it without ending it.
int s_automap_player = -1;

// The profile rows give the layout's column count first (Super Nintendo 3, 4; N64 3, 6), whatever
// their field names say.
int layout_columns(const LauncherModel *m) { return m->profile->bind_order_rows; }
int layout_rows(const LauncherModel *m) { return m->profile->bind_order_columns; }

// The layout is used only if its grid holds exactly count cells, for example 3 columns by 4 rows
// for 12 buttons. This keeps the index computed in generic_table between 0 and count - 1. The
// profile is tested first because the two helpers dereference it.
bool has_layout(const LauncherModel *m, int count) {
    const LauncherSystemProfile *p = m->profile;
    return p && p->gamepad_bind_order && layout_columns(m) >= 1 && layout_rows(m) >= 1 &&
           layout_columns(m) * layout_rows(m) == count;
}

// The button a generic cell or Auto Map step names: through the layout order when there is one.
int layout_button(const LauncherModel *m, bool layout, int i) {
    // Pass layout as true only after has_layout has agreed, since the profile and its order array
    // are read unchecked.
    return layout ? m->profile->gamepad_bind_order[i] : i;
}

const char *key_or_unbound(int code) {
    const char *name = code > 0 ? psx_sdl_scancode_name(code) : "";
    return name && *name ? name : "(unbound)";
}

void stop_automap() {
    s_automap_i = -1;
    s_automap_player = -1;
}

// Draws a button's binding in one of three forms: several key slots, one gamepad binding or one
// key. With bindings_in_settings the text comes from the codes in settings, otherwise from the
// label arrays. Captures begin here but finish elsewhere, so the cell finds out on later frames
// through capturing().
void generic_cell(LauncherModel *m, const LauncherTheme &t, int index, int b, int slots, bool pad_mode) {
    ImGui::PushID(b);
    const bool models = m->bindings_in_settings;
    // The accent is popped before the click is handed back, so whatever the caller does with it
    // cannot upset the style stack.
    auto accent_button = [&](const char *text, float w, bool cap) {
        if (cap) ImGui::PushStyleColor(ImGuiCol_Button, im_colour(t.accent));
        const bool hit = ImGui::Button(text, ImVec2(w, 0));
        if (cap) ImGui::PopStyleColor();
        return hit;
    };
    char id[24];
    if (slots >= 2) {
        for (int j = 0; j < slots; ++j) {
            if (j) ImGui::SameLine(0, 6);
            ImGui::PushID(j);
            const bool cap = capturing(m, b, false) && m->capture_slot == j;
            const char *text = cap ? "[ press a key... ]"
                                   : or_unbound(j ? m->alt_key_labels[index][b] : m->key_labels[index][b]);
            if (accent_button(text, 118, cap)) launcher_model_begin_capture_slot(m, b, j);
            std::snprintf(id, sizeof id, "bind_%d_%d", b, j);
            lf_probe_last_item(id, text);
            ImGui::PopID();
        }
    } else if (pad_mode) {
        ImGui::PushID("pad");
        char label[48];
        settings_pad_label(m->settings.player_pads[index][b], label, sizeof label);
        const bool cap = capturing(m, b, true);
        const char *text =
            cap ? "[ press a button... ]" : (models ? label : or_unbound(m->pad_labels[index][b]));
        if (accent_button(text, 160, cap)) launcher_model_begin_pad_capture(m, b);
        std::snprintf(id, sizeof id, "bind_%d_0", b);
        lf_probe_last_item(id, text);
        ImGui::PopID();
    } else {
        const bool cap = capturing(m, b, false);
        const char *text = cap ? "[ press a key... ]"
                               : (models ? key_or_unbound(m->settings.player_keys[index][b])
                                         : or_unbound(m->key_labels[index][b]));
        if (accent_button(text, 160, cap)) launcher_model_begin_capture(m, b);
        std::snprintf(id, sizeof id, "bind_%d_0", b);
        lf_probe_last_item(id, text);
    }
    ImGui::PopID();
}

// Advances Auto Map by at most one button per call, and is called once per frame while the run's
// table is shown. A step begins only when the previous capture has ended and, in pad mode, the
// controller is at rest.
void automap_step(LauncherModel *m, int index, int count, bool layout, bool pad_mode) {
    // Checked before the capture test, so that Escape ends the whole run even while a step is
    // still listening.
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        stop_automap();
        return;
    }
    if (m->capture_active) return;
    u32 pad = 0;
    // Without this wait, the button just pressed for one step could still be down and be taken for
    // the next.
    if (pad_mode && controls_player_pad(m, index, &pad) && !launcher_input_gamepad_at_rest(pad)) return;
    // Reached only when no capture is active, so the last button's capture is finished before the
    // run ends.
    if (s_automap_i >= count) {
        stop_automap();
        return;
    }
    // The increment makes s_automap_i the number of steps begun. The status line therefore finds
    // the current button at s_automap_i - 1.
    const int target = layout_button(m, layout, s_automap_i++);
    if (pad_mode)
        launcher_model_begin_pad_capture(m, target);
    else
        launcher_model_begin_capture(m, target);
}

void generic_table(LauncherModel *m, const LauncherTheme &t, int index) {
    const int player = index + 1;
    const bool models = m->bindings_in_settings;
    const bool pad_binds = m->profile && m->profile->gamepad_bind_flag;
    // Bindings kept in settings have a single slot; otherwise a reported slot count below 2 is
    // treated as 1.
    const int slots = models ? 1 : (controls_kb_slots(m) >= 2 ? controls_kb_slots(m) : 1);
    launcher_binds_refresh(m);
    const bool pad_mode = (models || pad_binds) && m->settings.player_source[index] == kSourceGamepad;
    heading(t, models || pad_binds ? "INPUT BINDINGS" : "KEYBOARD BINDINGS", player);
    ImGui::Spacing();
    const int count = launcher_model_active_button_count(m, index);
    float w = 0;
    for (int b = 0; b < count; ++b)
        w = std::max(w, ImGui::CalcTextSize(button_name(m, b)).x);
    w = std::max(70.0f, w + 20);
    // Name, binding buttons, gap and padding. For a name width of 70 this gives 328 with two slots
    // and 246 with one.
    const float col_w = slots >= 2 ? w + 118 + 6 + 118 + 16 : w + 160 + 16;
    const bool layout = has_layout(m, count);
    // Without a layout, as many columns as fit are used, from 1 to 4: 800 pixels with a column
    // width of 246 gives 3.
    const int columns = layout ? layout_columns(m)
                               : std::clamp(static_cast<int>(ImGui::GetContentRegionAvail().x / col_w), 1, 4);
    if (ImGui::BeginTable("binds", columns, ImGuiTableFlags_SizingFixedFit)) {
        for (int c = 0; c < columns; ++c)
            ImGui::TableSetupColumn(nullptr, ImGuiTableColumnFlags_WidthFixed, col_w);
        const int rows = layout ? layout_rows(m) : 0;
        for (int i = 0; i < count; ++i) {
            // Cells are drawn along the rows while the order is stored down the columns. With 3
            // columns and 4 rows, cell 4 is row 1, column 1 and reads entry 1 + 1 * 4 = 5. Auto
            // Map walks the same array straight through, so it moves down each column in turn.
            const int b = layout ? m->profile->gamepad_bind_order[i / columns + (i % columns) * rows] : i;
            ImGui::TableNextColumn();
            name_cell(m, t, b, w);
            generic_cell(m, t, index, b, slots, pad_mode);
        }
        ImGui::EndTable();
    }
    lf_probe("binds_columns", ImVec2(0, 0), ImVec2(0, 0), std::to_string(columns).c_str());
    ImGui::Spacing();
    // Decided before the step runs. If that step ends the run, Cancel is still drawn for this
    // frame, and the status below tests the state afresh.
    const bool active = s_automap_i >= 0 && s_automap_player == index;
    if (active) {
        automap_step(m, index, count, layout, pad_mode);
        if (ImGui::Button("Cancel Auto Map")) stop_automap();
    } else {
        if (ImGui::Button("Auto Map All")) {
            // Only marks the run as started; the first capture begins on the next frame, when the
            // active branch calls automap_step.
            s_automap_i = 0;
            s_automap_player = index;
        }
        lf_probe_last_item("automap", "Auto Map All");
    }
    ImGui::SameLine();
    if (ImGui::Button("Reset to Defaults")) {
        // The two stores count players differently: the model call takes the index from 0, the
        // binds call the number from 1.
        if (models)
            launcher_model_reset_player_bindings(m, index);
        else
            launcher_binds_reset_player(m, player);
    }
    if (s_automap_i >= 0 && s_automap_player == index) {
        const int i = s_automap_i;
        // Step i asks for entry i - 1. Before the first step, when i is 0, button 0 is used
        // instead, which avoids reading entry -1.
        const int named = i >= 1 && i <= count ? layout_button(m, layout, i - 1) : 0;
        u32 pad = 0;
        char status[160];
        // Matches the wait in automap_step, so the release message shows while a held button is
        // what delays the next step.
        if (pad_mode && controls_player_pad(m, index, &pad) && !m->capture_active &&
            !launcher_input_gamepad_at_rest(pad)) {
            warning(t, "Auto Map - release the controller to continue");
            lf_probe_last_item("automap_status", "Auto Map - release the controller to continue");
        } else {
            std::snprintf(status, sizeof status, "Auto Map %d/%d - press %s%s", i, count,
                          button_name(m, named), pad_mode ? " on the controller" : "");
            ImGui::PushStyleColor(ImGuiCol_Text, im_colour(t.accent));
            ImGui::TextUnformatted(status);
            ImGui::PopStyleColor();
            lf_probe_last_item("automap_status", status);
        }
    } else if (m->capture_active) {
        // For a capture started by clicking a cell; during this player's Auto Map the status above
        // takes its place.
        warning(t, "Listening... (Esc cancels, Backspace unbinds)");
    }
}

} // namespace

void draw_binding_tables(LauncherModel *m, const LauncherTheme &t) {
    // Clamped because it indexes the per-player arrays: -1 becomes 0 and 9 becomes 7.
    const int index = std::clamp(m->config_player, 0, 7);
    // A missing profile or id also goes to the generic table, which copes without a profile.
    if (!m->profile || !m->profile->id || std::strcmp(m->profile->id, "psx")) {
        generic_table(m, t, index);
        return;
    }
    // The gamepad table needs both a gamepad source and a chosen device. A player set to gamepad
    // with an empty GUID gets the keyboard table.
    if (m->settings.player_source[index] == kSourceGamepad && m->settings.player_guid[index][0])
        psx_pad_table(m, t, index);
    else
        psx_key_table(m, t, index);
}
