// The controller configuration page of one player: the input source with the saved gamepad's
// profile buttons and the deadzone, then the pak, mouse, motion and 3D-camera regions, the
// bindings, the Zapper and the assist or host shortcuts with fast-forward.
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls.h"
#include "frame/frame.h"
#include "launcher_binds.h"
#include "panels.h"
#include "sdl_layer.h"
#include "ui_compat.h"
#include "widgets.h"

namespace {

// Values of player_source. Any other value matches neither, which leaves the profile buttons
// disabled and the mouse region hidden.
constexpr int kSourceKeyboard = 1, kSourceGamepad = 2;
// Serves as both the Delete buttons' width and their distance from the right edge, so the two stay
// aligned when it changes.
constexpr float kDeleteWidth = 130.0f;
// Seconds, on ImGui's clock.
constexpr float kSaveShown = 2.5f;
// Shared by the rename buffers, copy_name and the input field, so a name holds at most 63 bytes
// and its terminator.
constexpr size_t kNameSize = 64;
// Full scale of the gyro output: the clamp and the meter both use it, and the readout's text
// repeats the number 1536.
constexpr float kGyroFull = 1536.0f;

// The position is the camera action's index, used for camera_labels and for starting a capture.
// Reordering the labels would put them beside the wrong bindings, and kPadDefaults must keep the
// same order.
constexpr const char *kActionLabels[12] = {
    "Look up", "Look down", "Look left",       "Look right",     "Roll left",  "Roll right",
    "Zoom in", "Zoom out",  "Sprites smaller", "Sprites larger", "Reset view", "Toggle Voxel 3D"};
constexpr const char *kPadDefaults[12] = {"Right stick up",
                                          "Right stick down",
                                          "Right stick left",
                                          "Right stick right",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-",
                                          "-"};

// The dialogs are redrawn every frame, so their open flags and text live here between frames, one
// pair for each profile.
bool s_snes_rename_open = false, s_n64_rename_open = false, s_rename_open = false;
char s_snes_rename_buf[kNameSize], s_n64_rename_buf[kNameSize], s_rename_buf[kNameSize];
// ImGui time until which the saved message shows; zero means it is not shown.
double s_n64_saved_until = 0;

bool profile_is(const LauncherModel *m, const char *id) {
    return m->profile && m->profile->id && !std::strcmp(m->profile->id, id);
}

void coloured(const LauncherColor &c, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(c));
    ImGui::TextUnformatted(text);
    ImGui::PopStyleColor();
}

// A wrap position of zero wraps at the right edge of the content region. The text is not treated
// as a format, so percent signs are literal.
void muted_wrapped(const LauncherTheme &t, const char *text) {
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(t.text_dim));
    ImGui::PushTextWrapPos(0.0f);
    ImGui::TextUnformatted(text);
    ImGui::PopTextWrapPos();
    ImGui::PopStyleColor();
}

// A row's muted label, then its control after the theme's label gap.
void row_label(const LauncherTheme &t, const char *label) {
    ImGui::AlignTextToFramePadding();
    coloured(t.text_dim, label);
    ImGui::SameLine(0, theme_role::gap_label(t));
}

// Refers to the last item drawn, so it must directly follow its control. ImGui does not report
// disabled items as hovered by default, so the disabled profile buttons show no tip.
void tooltip(const char *text) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// On the same line at the content's right edge less one Delete width, when that is right of here.
void same_line_right() {
    const float x = ImGui::GetWindowContentRegionMax().x - kDeleteWidth;
    ImGui::SameLine();
    // In a narrow window the target would lie left of the cursor; the button then simply follows
    // the previous one instead of covering it.
    if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
}

// The probe reads the last item, so it has to come before anything else is drawn. The separate id
// stays the same when the label is translated.
bool button_probed(const char *label, const char *id, ImVec2 size = ImVec2(0, 0)) {
    const bool pressed = ImGui::Button(label, size);
    lf_probe_last_item(id, label);
    return pressed;
}

// A null name becomes an empty string, and a longer one is cut to fit the buffer.
void copy_name(char *buf, const char *name) { std::snprintf(buf, kNameSize, "%s", name ? name : ""); }

// Rebuilt on every draw, so it points at the static flag and buffer instead of holding them. The
// title is also the popup's ImGui id, so it must be the same from frame to frame.
struct RenameModal {
    bool *open;
    char *buf;
    const char *title, *prompt, *field, *cancel;
    void (*rename)(LauncherModel *, int, const char *);
};

// Called every frame for the current profile; the open flag decides whether anything is drawn. The
// typed text stays in the buffer until OK or Enter hands it to the rename callback, and Cancel
// leaves the stored name alone.
void rename_modal(LauncherModel *m, int player, const RenameModal &r) {
    if (!*r.open) return;
    // Opened here rather than in the button's handler, so that OpenPopup and BeginPopupModal run
    // in the same ImGui id scope.
    if (!ImGui::IsPopupOpen(r.title)) ImGui::OpenPopup(r.title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    if (!ImGui::BeginPopupModal(r.title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(r.prompt);
    ImGui::SetNextItemWidth(320);
    const bool enter = ImGui::InputText(r.field, r.buf, kNameSize, ImGuiInputTextFlags_EnterReturnsTrue);
    lf_probe_last_item("rename_field", r.buf);
    if (button_probed(r.cancel, "rename_cancel", ImVec2(120, 0))) {
        *r.open = false;
        // Closing the popup is not enough: with the flag still set, the next draw would open it
        // again.
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    ImGui::BeginDisabled(!r.buf[0]);
    const bool ok = button_probed("OK", "rename_ok", ImVec2(120, 0));
    ImGui::EndDisabled();
    // Disabling OK does not stop the Enter key in the field, so the empty name is tested again
    // here.
    if ((ok || enter) && r.buf[0]) {
        r.rename(m, player, r.buf);
        *r.open = false;
        ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
}

// Draws the save, rename and delete controls on the line of the source combo, and nothing for
// profiles other than these three. The index p is zero-based, while launcher_binds calls take
// player numbers from 1.
void profile_buttons(LauncherModel *m, const LauncherTheme &t, int p) {
    const int player = p + 1;
    const bool snes = profile_is(m, "snes"), n64 = profile_is(m, "n64"), psx = profile_is(m, "psx");
    if (!snes && !n64 && !psx) return;
    // A saved mapping belongs to one device, so the buttons need both a gamepad source and a
    // stored device id.
    const bool enabled = m->settings.player_source[p] == kSourceGamepad && m->settings.player_guid[p][0];
    ImGui::BeginDisabled(!enabled);
    if (snes) {
        ImGui::SameLine();
        if (button_probed("Save Profile", "profile_save")) launcher_binds_save_snes_gamepad(m, player);
        tooltip(
            "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
        ImGui::SameLine();
        if (button_probed("Rename", "profile_rename")) {
            // The dialog starts from the present name; the copy is made once, on the click, so
            // later frames do not overwrite what is being typed.
            copy_name(s_snes_rename_buf, m->pad_names[p]);
            s_snes_rename_open = true;
        }
        same_line_right();
        if (button_probed("Delete Profile", "profile_delete", ImVec2(kDeleteWidth, 0)))
            launcher_binds_delete_snes_gamepad(m, player);
        tooltip("Forget this controller's saved profile. The mapping in use is not changed.");
    } else if (n64) {
        ImGui::SameLine();
        if (button_probed(T("Save Profile"), "profile_save")) {
            launcher_binds_save_n64_gamepad(m, player);
            // Pressed at time 10.0, the message shows until 12.5.
            s_n64_saved_until = ImGui::GetTime() + kSaveShown;
        }
        tooltip(
            "Store this controller's mapping, name and deadzone so it comes back next time it is selected");
        ImGui::SameLine();
        if (button_probed(T("Rename Gamepad"), "profile_rename")) {
            copy_name(s_n64_rename_buf, m->pad_names[p]);
            s_n64_rename_open = true;
        }
        same_line_right();
        if (button_probed(T("Delete Gamepad"), "profile_delete", ImVec2(kDeleteWidth, 0)))
            launcher_binds_delete_n64_gamepad(m, player);
        tooltip("Forget this controller's saved mapping, name and deadzone.");
    } else {
        ImGui::SameLine();
        if (button_probed(T("Rename Gamepad"), "profile_rename")) {
            copy_name(s_rename_buf, m->pad_names[p]);
            s_rename_open = true;
        }
        ImGui::SameLine(ImGui::GetWindowContentRegionMax().x - kDeleteWidth);
        if (button_probed(T("Delete Gamepad"), "profile_delete", ImVec2(kDeleteWidth, 0)))
            launcher_binds_delete_psx_gamepad(m, player);
    }
    // The disabled scope ends before the message and the dialog, so neither is dimmed by it.
    ImGui::EndDisabled();
    if (n64 && ImGui::GetTime() < s_n64_saved_until) coloured(theme_role::link(t), "Input Profile Saved!");

    if (snes)
        rename_modal(m, player,
                     {&s_snes_rename_open, s_snes_rename_buf, "Rename Controller",
                      "Display name for this controller:", "##snes_rename_pad", "Cancel",
                      launcher_binds_rename_snes_gamepad});
    else if (n64)
        rename_modal(m, player,
                     {&s_n64_rename_open, s_n64_rename_buf, T("Rename Gamepad"),
                      T("Display name for this gamepad:"), "##n64_rename_pad", T("Cancel"),
                      launcher_binds_rename_n64_gamepad});
    else
        rename_modal(m, player,
                     {&s_rename_open, s_rename_buf, T("Rename Gamepad"), T("Display name for this gamepad:"),
                      "##rename_pad", T("Cancel"), launcher_binds_rename_psx_gamepad});
}

// Draws the source combo, the profile buttons beside it and the deadzone below. The player index
// is zero-based and shown to the user plus one.
void source_region(LauncherModel *m, const LauncherTheme &t, int p) {
    // A PlayStation pad that is selected but has no name yet gets the names loaded before the
    // heading and combo are drawn; the empty-name test skips the call once a name is present.
    if (profile_is(m, "psx") && m->settings.player_source[p] == kSourceGamepad &&
        m->settings.player_guid[p][0] && !m->pad_names[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(t)));
    ImGui::Text("%s %d", T("CONTROLLER - PLAYER"), p + 1);
    ImGui::PopStyleColor();
    ImGui::Spacing();
    row_label(t, T("Input source"));
    ImGui::SetNextItemWidth(200);
    const char *source = T(launcher_model_player_src_label(m, p));
    if (controls_begin_combo_text("##csrc", source)) {
        draw_source_selectables(m, p);
        ImGui::EndCombo();
    }
    lf_probe_last_item("csrc", source);
    profile_buttons(m, t, p);

    row_label(t, T("Deadzone"));
    ImGui::SetNextItemWidth(240);
    // The slider edits a copy, and the setter is called just when it changes. With 70 stored the
    // range is 0 to 100; once 40 is chosen, the next draw offers 0 to 50.
    int dz = m->settings.player_deadzone[p];
    // A stored deadzone above 50 keeps the long range until it is set back within 50.
    if (ImGui::SliderInt("##dz", &dz, 0, dz <= 50 ? 50 : 100, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
    lf_probe_last_item("deadzone", "");
}

void pak_region(LauncherModel *m, const LauncherTheme &t, int p) {
    eyebrow_tracked(T("CONTROLLER PAK"));
    // Scopes the picker's ids by player, so its ImGui state is not shared between two players'
    // pages.
    ImGui::PushID(p);
    pak_kind_picker(m, p, ImGui::GetContentRegionAvail().x);
    if (launcher_model_tpak_enabled(m, p)) {
        ImGui::Dummy(ImVec2(0, 8));
        pak_body_transfer(m, t, p);
    }
    ImGui::PopID();
}

// Returns null for a missing profile, a missing table or an index out of range, and a table entry
// may itself be null, so callers supply their own text.
const char *profile_button(const LauncherModel *m, int i) {
    if (!m->profile || !m->profile->pad_buttons || i < 0 || i >= m->profile->pad_button_count) return nullptr;
    return m->profile->pad_buttons[i];
}

void mouse_region(LauncherModel *m, const LauncherTheme &t) {
    eyebrow_tracked(T("MOUSE"));
    row_label(t, T("Sensitivity"));
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.mouse_sensitivity;
    if (ImGui::SliderFloat("##msens", &sens, 0.01f, 0.5f, "%.2f"))
        launcher_model_set_mouse_sensitivity(m, sens);
    // The boxes work on copies. A click calls the toggle, which acts on the stored setting, and
    // the next draw reads that setting back.
    bool invert_x = m->settings.mouse_invert_x != 0, invert_y = m->settings.mouse_invert_y != 0;
    if (ImGui::Checkbox(T("Invert X"), &invert_x)) launcher_model_toggle_mouse_invert_x(m);
    ImGui::SameLine();
    if (ImGui::Checkbox(T("Invert Y"), &invert_y)) launcher_model_toggle_mouse_invert_y(m);
    static const char *const kClicks[3] = {"Left click", "Right click", "Middle click"};
    // Without a profile the count is zero and each combo offers just None.
    const int count = m->profile ? m->profile->pad_button_count : 0;
    for (int k = 0; k < 3; ++k) {
        // The three combos share one label, so the click's index keeps their ids apart.
        ImGui::PushID(k);
        row_label(t, T(kClicks[k]));
        ImGui::SetNextItemWidth(200);
        const int bound = m->settings.mouse_binds[k];
        // A bind of -1 means none. A bind beyond this profile's buttons is also shown as None,
        // though the stored value is not changed: with 10 buttons, 12 previews as None.
        const char *name = bound >= 0 && bound < count ? profile_button(m, bound) : nullptr;
        const char *preview = name ? name : "None";
        if (ImGui::BeginCombo("##mbtn", preview)) {
            if (ImGui::Selectable("None", bound < 0)) launcher_model_set_mouse_bind(m, k, -1);
            for (int i = 0; i < count; ++i) {
                const char *button = profile_button(m, i);
                ImGui::PushID(i);
                // The question mark gives an unnamed button visible text, so it can still be
                // picked.
                if (ImGui::Selectable(button ? button : "?", bound == i))
                    launcher_model_set_mouse_bind(m, k, i);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        char id[16];
        std::snprintf(id, sizeof id, "mouse_bind_%d", k);
        lf_probe_last_item(id, preview);
        ImGui::PopID();
    }
}

// Draws a centred bar for n from -1 to 1; the caller clamps it, as nothing here stops a larger
// value from drawing outside the frame.
void gyro_meter(const LauncherTheme &t, float n, bool live) {
    const float w = std::min(ImGui::GetContentRegionAvail().x, 360.0f), h = 26.0f;
    const ImVec2 a = ImGui::GetCursorScreenPos();
    // Reserves the meter's space in the layout, since draw-list shapes take none. ImGui does not
    // accept a zero-sized item, hence the minimum width of 1.
    ImGui::InvisibleButton("##gyro_meter", ImVec2(std::max(w, 1.0f), h));
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 b(a.x + w, a.y + h);
    dl->AddRectFilled(a, b, im_u32(theme_role::panel_bg(t)), t.frame_rounding);
    dl->AddRect(a, b, im_u32(t.border), t.frame_rounding, 0, 1.0f);
    const float c = a.x + w * 0.5f;
    // Ticks stand at 20 and 40 percent of the width on both sides of a thicker centre line.
    for (int k = -2; k <= 2; ++k) {
        const float x = c + k * 0.2f * w;
        dl->AddLine(ImVec2(x, a.y + 7), ImVec2(x, b.y - 7), im_u32(k ? t.border : t.text_dim),
                    k ? 1.0f : 2.0f);
    }
    // Half the width is full scale: at 360 wide, n = 0.5 puts the marker 90 pixels right of the
    // centre.
    const float pos = c + w * n * 0.5f;
    // A negative value runs left from the centre, so the corners are ordered with min and max. At
    // zero there is no bar, just the marker.
    if (n != 0.0f)
        dl->AddRectFilled(ImVec2(std::min(c, pos), a.y + 9), ImVec2(std::max(c, pos), b.y - 9),
                          im_u32(t.accent), 3.0f);
    dl->AddLine(ImVec2(pos, a.y + 3), ImVec2(pos, b.y - 3),
                im_u32(live ? theme_role::success(t) : theme_role::warning(t)), 3.0f);
}

// Shows what the first pad's sensor would give at the chosen sensitivity. Without a pad or a
// sensor the rate is zero, so the meter rests at the centre and its marker takes the warning
// colour.
void motion_region(LauncherModel *m, const LauncherTheme &t) {
    eyebrow_tracked(T("MOTION"));
    row_label(t, T("Gyro sensitivity"));
    ImGui::SetNextItemWidth(200);
    float sens = m->settings.gyro_sensitivity;
    if (ImGui::SliderFloat("##gyrosens", &sens, 0.25f, 4.0f, "%.2fx"))
        launcher_model_set_gyro_sensitivity(m, sens);
    const LauncherGamepadInfo *pad = controls_player1_pad(m);
    const bool live = pad && pad->has_gyro;
    const float rate = live ? pad->gyro_z : 0.0f;
    // The sign is flipped, so a positive rate moves the meter left. At 2 rad/s and sensitivity 1
    // the output is -256, one sixth of full scale; the clamp keeps the meter's input within -1 to
    // 1.
    const float output = std::clamp(rate * -128.0f * m->settings.gyro_sensitivity, -kGyroFull, kGyroFull);
    ImGui::Spacing();
    // The missing pad is tested first, as the other two cases read through the pointer.
    const char *status =
        !pad ? "No gyro controller detected" : (!live ? "Selected controller has no gyro sensor" : pad->name);
    ImGui::TextUnformatted(status);
    lf_probe_last_item("gyro_status", status);
    gyro_meter(t, output / kGyroFull, live);
    ImGui::Text("Output %+.0f / 1536   Sensor %+.2f rad/s", static_cast<double>(output),
                static_cast<double>(rate));
    muted_wrapped(t,
                  "A compatible controller motion sensor is used automatically. Mouse drag remains available "
                  "as a fallback.");
}

// True as soon as one enabled feature is marked as a camera. A missing provider or callback means
// false, and a feature whose read fails is skipped.
bool camera_feature_enabled(const LauncherModel *m) {
    const auto *provider = static_cast<const MorvekLauncherCModProvider *>(m->game.mod_provider);
    if (!provider || !provider->feature_count || !provider->feature_get) return false;
    const int count = provider->feature_count(provider->context);
    for (int i = 0; i < count; ++i) {
        // Zeroed on each pass, so nothing carries over from the previous feature.
        MorvekLauncherCModFeature f{};
        if (provider->feature_get(provider->context, i, &f) && f.enabled && f.camera) return true;
    }
    return false;
}

// The refresh runs on each draw before the table reads camera_labels. A click only starts the
// capture; capture_route_event stores the key or cancels.
void camera_region(LauncherModel *m, const LauncherTheme &t) {
    launcher_binds_refresh_camera(m);
    eyebrow_tracked(T("3D CAMERA"));
    muted_wrapped(t,
                  "Active while the enabled Voxel mod is running. Right-stick look is the gamepad default; "
                  "keyboard actions use the numpad.");
    ImGui::Spacing();
    if (ImGui::BeginTable("camera_binds", 3, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.2f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableSetupColumn("Gamepad default", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        // The count must match the sizes of kActionLabels and kPadDefaults.
        for (int i = 0; i < 12; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            ImGui::TextUnformatted(kActionLabels[i]);
            ImGui::TableNextColumn();
            // Kept in a local because the button below may start a capture in mid-row. Testing the
            // model again at the pop could then remove a colour that was never pushed.
            const bool cap = m->camera_capture_active && m->camera_capture_index == i;
            const char *text = cap ? "[ press a key... ]" : m->camera_labels[i];
            if (cap) ImGui::PushStyleColor(ImGuiCol_Button, im_colour(t.accent));
            // The key's name is the label; the row's scope keeps its id.
            if (ImGui::Button(text, ImVec2(-FLT_MIN, 0))) launcher_model_begin_camera_capture(m, i);
            if (cap) ImGui::PopStyleColor();
            char id[16];
            std::snprintf(id, sizeof id, "camera_%d", i);
            lf_probe_last_item(id, text);
            ImGui::TableNextColumn();
            // The gamepad column is text to read, with no capture of its own.
            coloured(t.text_dim, kPadDefaults[i]);
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    if (ImGui::Button("Reset Camera Bindings")) launcher_binds_reset_camera(m);
    if (m->camera_capture_active)
        coloured(theme_role::warning(t), "Listening... (Esc cancels, Backspace unbinds)");
}

void zapper_region(LauncherModel *m, const LauncherTheme &t) {
    coloured(t.accent, "ZAPPER (LIGHT GUN)");
    ImGui::Spacing();
    coloured(t.text_dim, "The mouse is the Zapper: move to aim, left-click to fire.");
    ImGui::Dummy(ImVec2(0, 4));
    // As with the mouse options, the boxes edit copies and a click calls the model's toggle.
    bool mouse = m->zapper_mouse != 0, crosshair = m->zapper_crosshair != 0;
    if (ImGui::Checkbox("Mouse acts as the Zapper", &mouse)) launcher_model_toggle_zapper_mouse(m);
    if (ImGui::Checkbox("Show crosshair (hides the OS cursor)", &crosshair))
        launcher_model_toggle_zapper_crosshair(m);
}

// The fast-forward speed in the game's units, from a speed in whole multiples; the presets and the
// slider both stay within the game's bounds.
int ff_units(const LauncherModel *m, double x) {
    // Rounded, not truncated: with a divisor of 10, a slider value of 2.3 is just under 23 units
    // as a float and would otherwise become 22. The clamp needs ff_min to be no greater than
    // ff_max.
    const int v = static_cast<int>(std::lround(x * m->game.ff_divisor));
    return std::clamp(v, m->game.ff_min, m->game.ff_max);
}

// The setting is stored in the game's units and shown as a multiple of normal speed. The divisor
// must not be zero; assist_region calls this for divisors of 2 and up.
void fast_forward(LauncherModel *m, const LauncherTheme &t) {
    const float scale = static_cast<float>(m->game.ff_divisor);
    ui_separator_text("FAST FORWARD");
    const float lo = static_cast<float>(m->game.ff_min) / scale,
                hi = static_cast<float>(m->game.ff_max) / scale;
    float x = static_cast<float>(m->settings.fast_forward_speed) / scale;
    ImGui::SetNextItemWidth(220);
    bool changed = ImGui::SliderFloat("##ff_slider", &x, lo, hi, "%.1fx");
    tooltip("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play remains at the "
            "original speed.");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(120);
    // The |= always evaluates its right side. A short-circuiting test would leave the field
    // undrawn in each frame where the slider moves.
    changed |= ImGui::InputFloat("Speed", &x, 0.1f, 1.0f, "%.1f");
    tooltip("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC.");
    // Typed numbers are not bound by the slider's range, so they are clamped here. A NaN would
    // pass through the clamp and has no valid rounding, so it is dropped and the old speed stays.
    if (changed && std::isfinite(x)) m->settings.fast_forward_speed = ff_units(m, std::clamp(x, lo, hi));
    for (int k = 2; k <= 5; ++k) {
        char label[8], id[16];
        std::snprintf(label, sizeof label, "%dx", k);
        std::snprintf(id, sizeof id, "ff_preset_%d", k);
        if (k > 2) ImGui::SameLine();
        // A preset above the game's maximum selects that maximum: if the limit is 4x, the 5x
        // button gives 4x.
        if (button_probed(label, id)) m->settings.fast_forward_speed = ff_units(m, k);
        tooltip("Select this fast-forward speed preset.");
    }
    static const char *const kModes[2] = {"Hold", "Toggle"};
    int mode = m->host_settings.fast_forward_toggle_mode ? 1 : 0;
    if (ImGui::Combo("Shortcut mode", &mode, kModes, 2)) m->host_settings.fast_forward_toggle_mode = mode;
    tooltip("Hold: fast-forward while pressed. Toggle: press once to start and again to stop.");
    muted_wrapped(t,
                  "Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. Fast-forward "
                  "Toggle always switches on/off independently.");
}

// The key and pad cells of a row share one capture index, so the device kind decides which of them
// shows the prompt.
bool assist_capturing(const LauncherModel *m, int i, bool pad) {
    return m->capture_active && m->assist_capture && m->capture_index == i && (m->capture_pad != 0) == pad;
}

// Lists the shortcuts that belong to the whole launcher, so it looks at player 1's pad whichever
// player's page is open. Clicks start a capture, and the event router stores the result.
void assist_region(LauncherModel *m, const LauncherTheme &t) {
    const bool tools = m->assist_tools;
    ImGui::PushStyleColor(ImGuiCol_Text, im_colour(theme_role::link(t)));
    ImGui::TextUnformatted(tools ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS");
    ImGui::PopStyleColor();
    ImGui::SameLine();
    coloured(t.text_dim, tools ? "(global; requires Assist Tools)" : "(keyboard and controller)");
    // Also protects the division by ff_divisor inside.
    if (m->game.ff_divisor >= 2) fast_forward(m, t);

    const bool psx = profile_is(m, "psx");
    const bool p1_pad = m->settings.player_source[0] == kSourceGamepad;
    // PlayStation hides the column unless player 1 uses a gamepad that is connected; other
    // profiles keep it. Fixed before the table starts, since the column count, the headers and the
    // cells must all agree.
    const bool pad_column = !psx || (p1_pad && controls_player1_pad(m));
    bool single_button = false;
    if (ImGui::BeginTable("controller_assist_binds", pad_column ? 3 : 2, ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn("Action", ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn("Keyboard", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        if (pad_column) ImGui::TableSetupColumn("Controller", ImGuiTableColumnFlags_WidthStretch, 1.0f);
        ImGui::TableHeadersRow();
        // At most eight rows are drawn, even when the game reports more shortcuts.
        for (int i = 0; i < m->game.assist_count && i < 8; ++i) {
            ImGui::PushID(i);
            ImGui::TableNextRow();
            ImGui::TableNextColumn();
            const char *name = m->game.assist_names[i];
            ImGui::TextUnformatted(name ? name : "");
            ImGui::TableNextColumn();
            const int key = m->settings.assist_keys[i];
            const char *key_name = key > 0 ? psx_sdl_scancode_name(key) : "";
            // The prompt comes first, then the key's name. Zero, and a scancode SDL has no name
            // for, both show as unbound.
            const char *text = assist_capturing(m, i, false)
                                   ? "[ key... ]"
                                   : (key_name && *key_name ? key_name : "(unbound)");
            char id[32];
            std::snprintf(id, sizeof id, "cfg_assist_key_%d", i);
            // The two cells can show the same text, such as an unbound label, and ImGui derives a
            // button's id from its text, so each cell gets its own scope.
            ImGui::PushID("key");
            if (ImGui::Button(text, ImVec2(-FLT_MIN, 0))) launcher_model_begin_assist_capture(m, i, 0);
            lf_probe_last_item(id, text);
            ImGui::PopID();
            if (pad_column) {
                ImGui::TableNextColumn();
                const int code = m->settings.assist_pads[i];
                char label[96], shown[112];
                settings_pad_label(code, label, sizeof label);
                // Codes 1 to 999 are single inputs and 1000 up are chords, as assist_pad stores
                // them. So 105 is shown with the select prefix, while 1017 shows its label alone,
                // and 0 is unbound.
                const bool select_held = psx && code >= 1 && code <= 999;
                // Gathered over all rows, because the note about Select is chosen after the table.
                single_button |= select_held;
                std::snprintf(shown, sizeof shown, select_held ? "select + %s" : "%s", label);
                const char *pad_text = assist_capturing(m, i, true) ? "[ button... ]" : shown;
                std::snprintf(id, sizeof id, "cfg_assist_pad_%d", i);
                ImGui::PushID("pad");
                if (ImGui::Button(pad_text, ImVec2(-FLT_MIN, 0)))
                    launcher_model_begin_assist_capture(m, i, 1);
                lf_probe_last_item(id, pad_text);
                ImGui::PopID();
            }
            ImGui::PopID();
        }
        ImGui::EndTable();
    }
    // At most one note applies. The hidden-column texts can appear for PlayStation alone, as other
    // profiles always have the column, and they tell a disconnected pad from a different input
    // source.
    const char *note = nullptr;
    if (psx && pad_column && single_button)
        note =
            "Single-button shortcuts fire with Select held; capture two buttons together for a chord without "
            "Select.";
    else if (!pad_column)
        note = p1_pad ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                      : "Controller shortcuts hidden: set Player 1's input source to a gamepad.";
    if (note) {
        muted_wrapped(t, note);
        lf_probe_last_item("cfg_assist_note", note);
    }
    if (m->capture_active && m->assist_capture)
        coloured(theme_role::warning(t), "Listening... (Esc cancels, Backspace unbinds)");
}

// One bordered region of full width and its content's height, named for the tests' probe.
template <class F> void region(const char *id, F body) {
    ui_begin_child(id, ImVec2(0, 0), UiChild_Border | UiChild_AutoResizeY);
    body();
    // The child is ended whatever its begin call returned, as ImGui's own children require. Only
    // after that is the child the last item, so the probe comes last.
    ui_end_child();
    lf_probe_last_item(id, "");
}

} // namespace

// Kept outside the unnamed namespace because capture_route_event resets it when Escape cancels.
// The value -1 means that no Auto Map is under way.
int s_automap_i = -1;

// Draws the page from top to bottom, each region behind its own condition. A null model draws
// nothing.
void draw_controller_config_view(LauncherModel *m, const LauncherTheme &theme) {
    if (!m) return;
    // The same range as in route_of, so the page and a waiting capture work on the same player
    // even when config_player is out of range.
    const int p = std::clamp(m->config_player, 0, 7);
    // Read before the source region, whose combo can change it. The mouse region therefore follows
    // a new choice from the next draw on.
    const int source = m->settings.player_source[p];
    region("cfg_src", [&] { source_region(m, theme, p); });
    if (p < launcher_model_pak_ports(m)) region("cfg_pak", [&] { pak_region(m, theme, p); });
    if (m->game.mouse_offered && source == kSourceKeyboard)
        region("cfg_mouse", [&] { mouse_region(m, theme); });
    // Motion and camera are offered on the first player's page alone.
    if (p == 0 && m->motion_supported) region("cfg_motion", [&] { motion_region(m, theme); });
    if (p == 0 && camera_feature_enabled(m)) region("cfg_camera", [&] { camera_region(m, theme); });
    // Ends the page, so the Zapper and shortcut regions are left out together with the bindings.
    if (m->hide_bindings) return;
    region("cfg_binds", [&] { draw_binding_tables(m, theme); });
    if (m->game.zapper_offered) region("cfg_zapper", [&] { zapper_region(m, theme); });
    // The names table is tested here because assist_region indexes it without a check of its own.
    if (m->game.assist_count >= 1 && m->game.assist_names)
        region("cfg_assist_binds", [&] { assist_region(m, theme); });
}
